/*
 * Builds two forms, one for an employee and one for a role, and hands what was entered to
 * EmployeeController. The text lives in controllers owned by each form, while the chosen role and
 * the selected permissions are kept as separate members that the widgets only mirror. The employee
 * form rebuilds its role menu whenever the watched role list changes, and the last menu entry
 * opens the role form on top. Both save methods fill a copy of the stored record, or a blank one,
 * and then choose between update and create.
 */
#include "ui/screens/employee_screens/add_employee.h"

#include "controllers/catalogue_controllers.h"
#include "core/config/app_text.h"
#include "providers/catalogue_providers.h"
#include "providers/provider_watcher.h"
#include "ui/widgets/app_buttons.h"
#include "ui/widgets/app_dialogs.h"
#include "ui/widgets/app_text_field.h"
#include "ui/widgets/custom_popup_menu.h"
#include "ui/widgets/filter_chip.h"
#include "ui/widgets/flow_layout.h"
#include "ui/widgets/list_page_parts.h"
#include "ui/widgets/state_views.h"
#include "ui/widgets/text_controller.h"
#include "ui/widgets/widget_controller_context.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace {

void addStaffLabel(QVBoxLayout* col, const AppColors& colors, const char* key)
{
    // key must be plain Latin-1 text. It is the key of a text, not the words shown.
    col->addWidget(ListPageParts::formLabel(colors, appText(QString::fromLatin1(key))));
}

// The staff sheets lie on the page's grey: their fields take the card colour,
// so that each shows where it is (a field of the sheet's own grey has no
// visible edge).
QColor staffFieldFill(const AppColors& colors)
{
    return colors.cardColor();
}

// The text controller stays with the form that passes it in; the field only works on it. The
// object name is set apart from the hint, so the field can be found whatever the language.
AppTextField* staffField(const AppColors& colors, TextController* text, const QString& hintKey, const QString& name)
{
    AppTextField::Options o;
    o.controller = text;
    o.colors = colors;
    o.fillColor = staffFieldFill(colors);
    o.hint = appText(hintKey);
    o.maxLines = 1;
    auto* field = new AppTextField(o);
    field->setObjectName(name);
    return field;
}

QString permissionKeyOf(const Json& p)
{
    // A permission that is not a string is compared by its JSON text. The type is tested first
    // because asking such a value for a string reference would throw.
    return p.is_string() ? json::fromUtf8(p.get_ref<const std::string&>()) : json::dumpString(p);
}

} // namespace

// ---------------------------------------------------------------- AddEmployee

AddEmployee::AddEmployee(const AppColors& colors, std::optional<Employee> employee, QWidget* parent)
    : QWidget(parent)
    , _colors(colors)
    , _employee(std::move(employee))
    , _name(new TextController(_employee ? _employee->fullname : QString(), this))
    , _phone(new TextController(_employee ? _employee->phone.value_or(QString()) : QString(), this))
    // A stored PIN is never shown: the field only sets a new one.
    , _pin(new TextController(QString(), this))
    , _roleText(new TextController(QString(), this))
    , _watcher(new ProviderWatcher(globalContainer(), this))
{
    // The initialisers above read _employee, not the parameter, which has been moved from. This
    // relies on _employee being declared before the text controllers in the class, as members are
    // initialised in order of declaration.
    setObjectName(QStringLiteral("AddEmployee"));
    ListPageParts::paintPageBackground(this, colors);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(24, 32, 24, 24);
    col->setSpacing(10);

    addStaffLabel(col, colors, "employeeNameLabel");
    col->addWidget(staffField(colors, _name, QStringLiteral("employeeNameHint"), QStringLiteral("employeeNameField")));
    addStaffLabel(col, colors, "employeePhoneLabel");
    col->addWidget(staffField(colors, _phone, QStringLiteral("employeePhoneHint"), QStringLiteral("employeePhoneField")));
    addStaffLabel(col, colors, "enterNewPincode");
    {
        AppTextField::Options o;
        o.controller = _pin;
        o.colors = colors;
        o.fillColor = staffFieldFill(colors);
        o.hint = appText(QStringLiteral("enterNewPincode"));
        o.maxLines = 1;
        o.maxLength = 4;
        o.numbersOnly = true;
        o.keyboardType = AppTextField::KeyboardType::number;
        auto* field = new AppTextField(o);
        field->setObjectName(QStringLiteral("employeePinField"));
        // The dots can be set only on a one-line editor. The cast gives null for another kind of
        // editor, and the field then stays as it was made.
        if (auto* line = qobject_cast<QLineEdit*>(field->editor()))
            line->setEchoMode(QLineEdit::Password);
        col->addWidget(field);
    }
    addStaffLabel(col, colors, "employeeRoleLabel");
    // An own layout keeps the place of the role field between its label and the stretch, so a
    // rebuilt field does not land at the end of the form.
    _roleSlot = new QVBoxLayout;
    _roleSlot->setContentsMargins(0, 0, 0, 0);
    col->addLayout(_roleSlot);
    col->addStretch(1);
    ConfirmCancelButton::Options b;
    b.colors = colors;
    b.onConfirm = [this] { save(); };
    col->addWidget(new ConfirmCancelButton(b));

    connect(_watcher, &ProviderWatcher::changed, this, &AddEmployee::rebuildRoleField);
    // The first call fills the slot; without it the form would have no role field until the role
    // list changed.
    rebuildRoleField();
}

// Replaces the whole role field by a menu, an error view or a progress view. The chosen role is
// not lost by this: _role and _roleText belong to the form, and the new field is attached to the
// same text controller.
void AddEmployee::rebuildRoleField()
{
    const AsyncValue<QList<Role>> roles = _watcher->watch(roleProvider);
    // Deletion waits for the event loop, so a call that came from the old field or its menu can
    // still return through it. The new field is already in the slot by then.
    if (_roleField)
        _roleField->deleteLater();
    QWidget* next = nullptr;
    if (roles.hasValue()) {
        QList<CustomPopupItem> items;
        const QList<Role> listed = roles.valueOr({});
        // The action captures its own copy of the role, because the list is local and gone long
        // before an entry is tapped.
        for (const Role& role : listed)
            items.append({role.name, AppIcon::checkCircle, [this, role] { chooseRole(role); }, std::nullopt});
        // Added outside the loop, so the menu offers this entry even when no role is stored yet.
        items.append({appText(QStringLiteral("addRole")), AppIcon::plus,
                      [this] { pushDesktopModal(new AddRole(_colors), this, ListPageParts::sheetWidth(this)); },
                      AppColors::primary()});
        AppTextField::Options o;
        o.controller = _roleText;
        o.colors = _colors;
        o.fillColor = staffFieldFill(_colors);
        o.hint = appText(QStringLiteral("employeeRoleHint"));
        o.maxLines = 1;
        // The text in this field comes from chooseRole and is not typed, hence picker mode without
        // a keyboard.
        o.pickerMode = true;
        o.noKeyboard = true;
        auto* field = new AppTextField(o);
        field->setObjectName(QStringLiteral("employeeRoleField"));
        auto* menu = new CustomPopupMenu(field, _colors, items);
        menu->setObjectName(QStringLiteral("employeeRoleMenu"));
        next = menu;
    } else if (roles.hasError()) {
        next = RefErrorScreen(_colors, roles.errorText());
    } else {
        next = RefLoadingScreen();
    }
    _roleField = next;
    _roleSlot->addWidget(next);
}

void AddEmployee::chooseRole(const Role& role)
{
    // Sets the value that save sends and the text the user sees. Both must change together, or the
    // form would show one role and store another.
    _role = role;
    _roleText->setText(role.name);
}

void AddEmployee::save()
{
    auto controller = std::make_shared<EmployeeController>(std::make_shared<WidgetControllerContext>(this));
    // The constructor chooses no role, not even for an existing employee, so chooseRole must have
    // been called before saving. Without a role the message is shown and nothing is sent.
    if (!_role) {
        controller->error(appText(QStringLiteral("roleInputError")));
        return;
    }
    Employee e;
    if (_employee) {
        // Starting from the stored employee keeps the values this form has no field for, such as
        // those that identify the record.
        e = *_employee;
        e.pincode = _pin->text();
    } else {
        e.pincode = _pin->text().trimmed();
    }
    // The role is written both as id and as name, taken from the same _role so that the two agree.
    e.fullname = _name->text();
    e.phone = _phone->text();
    e.roleId = _role->id;
    e.roleName = _role->name;
    const bool existing = _employee.has_value();
    // The action works on copies of the employee and the flag and does not capture the form, so
    // later typing cannot change what is being saved.
    ListPageParts::runAction<EmployeeController>(this, [e, existing](EmployeeController& c) {
        return existing ? c.update(e) : c.create(e);
    });
}

// ---------------------------------------------------------------- AddRole

AddRole::AddRole(const AppColors& colors, std::optional<Role> role, QWidget* parent)
    : QWidget(parent), _colors(colors), _role(std::move(role)), _name(new TextController(QString(), this))
{
    setObjectName(QStringLiteral("AddRole"));
    ListPageParts::paintPageBackground(this, colors);
    // The stored permissions are taken over as they are, including those no chip stands for. save
    // writes them back unless a tap removed them.
    if (_role) {
        _selected = _role->permissions;
        _name->setText(_role->name);
    }
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(24, 32, 24, 24);
    col->setSpacing(10);
    addStaffLabel(col, colors, "roleNameLabel");
    col->addWidget(staffField(colors, _name, QStringLiteral("roleNameHint"), QStringLiteral("roleNameField")));
    addStaffLabel(col, colors, "rolePermissionsLabel");
    auto* chipsHost = new QWidget;
    auto* chips = new FlowLayout(chipsHost, 8);
    for (const QString& key : Role::permissionList()) {
        auto* chip = new FilterChip(colors, appText(key), false, FilterChip::Look::filter, [this, key] { toggle(key); });
        chip->setObjectName(QStringLiteral("permission_") + key);
        chips->addWidget(chip);
        // Chips are stored in the order of Role::permissionList(), and refreshChips pairs the two
        // by index. A chip left out here would shift the state of those after it.
        _chips.append(chip);
    }
    col->addWidget(chipsHost);
    col->addStretch(1);
    ConfirmCancelButton::Options b;
    b.colors = colors;
    b.onConfirm = [this] { save(); };
    col->addWidget(new ConfirmCancelButton(b));
    // Each chip was made unselected, so this call is what marks the permissions of a stored role.
    refreshChips();
}

QStringList AddRole::selectedKeys() const
{
    QStringList keys;
    for (const Json& p : _selected)
        keys << permissionKeyOf(p);
    return keys;
}

void AddRole::toggle(const QString& key)
{
    // Only the first match is removed. If a stored role holds A, B, A, a tap on A leaves B, A and
    // its chip stays selected; a second tap clears it.
    for (qsizetype i = 0; i < _selected.size(); ++i) {
        if (permissionKeyOf(_selected[i]) == key) {
            _selected.removeAt(i);
            refreshChips();
            return;
        }
    }
    // Appending at the end keeps the order of tapping: a key taken out and selected again moves
    // behind the others.
    _selected.append(Json(key.toStdString()));
    refreshChips();
}

void AddRole::refreshChips()
{
    const QStringList keys = selectedKeys();
    const QStringList& all = Role::permissionList();
    // The second bound keeps the index inside the key list, and the null test passes over a chip
    // that has been deleted. The state always comes from _selected, so the chips hold no selection
    // of their own.
    for (qsizetype i = 0; i < _chips.size() && i < all.size(); ++i)
        if (_chips[i])
            _chips[i]->setSelected(keys.contains(all[i]));
}

void AddRole::save()
{
    Role r = _role.value_or(Role());
    r.name = _name->text().trimmed();
    // Uses the JSON values themselves rather than selectedKeys(), so an entry that is not a string
    // keeps its type.
    r.permissions = _selected;
    const bool existing = _role.has_value();
    ListPageParts::runAction<EmployeeController>(this, [r, existing](EmployeeController& c) {
        return existing ? c.updateRole(r) : c.createRole(r);
    });
}
