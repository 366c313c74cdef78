/*
 * Shows employees and roles in one list view that switches between two models, with one search
 * over both. refresh() takes both lists from their providers, onSearchQuery() keeps the matches of
 * each in separate lists, and refreshRows() decides which lists fill the models. _employeesTab
 * ties it together: it selects the model, the status, the meaning of a tapped row and what the add
 * button opens, so it must change together with the list's model, as setEmployeesTab() does.
 * Deletions go to EmployeeController, and the lists change when the watcher signals.
 */
#include "ui/pages/employee_pages/employee_page.h"

#include "controllers/catalogue_controllers.h"
#include "core/config/app_text.h"
#include "core/extensions/app_string.h"
#include "core/utils/json.h"
#include "providers/catalogue_providers.h"
#include "providers/provider_watcher.h"
#include "ui/screens/employee_screens/add_employee.h"
#include "ui/widgets/app_dialogs.h"
#include "ui/widgets/app_state_wrapper.h"
#include "ui/widgets/filter_chip.h"
#include "ui/widgets/list_page_parts.h"
#include "ui/widgets/record_list.h"
#include "ui/widgets/text_controller.h"

#include <QHBoxLayout>
#include <QListView>
#include <QStackedLayout>
#include <QVBoxLayout>

// Permissions are JSON values. Strings are taken as they are, without quotes, and anything else is
// written as its JSON text, so the number 7 becomes "7". The type is tested first because get_ref
// would throw on a value that is not a string.
QString EmployeePage::permissionsText(const Role& role)
{
    QStringList keys;
    for (const Json& p : role.permissions)
        keys << (p.is_string() ? json::fromUtf8(p.get_ref<const std::string&>()) : json::dumpString(p));
    const QString joined = keys.join(QStringLiteral(", "));
    // Covers the empty text, which stays empty, and a single character, so "a" gives "A". From two
    // characters on, only the first is changed and the rest keeps its case.
    if (joined.size() < 2)
        return joined.toUpper();
    return joined.left(1).toUpper() + joined.mid(1);
}

EmployeePage::EmployeePage(QWidget* parent)
    : QWidget(parent)
    , _watcher(new ProviderWatcher(globalContainer(), this))
    , _search(new TextController({}, this))
{
    setObjectName(QStringLiteral("EmployeePage"));
    setProperty("routeName", QStringLiteral("EmployeePage"));
    // Both models live as long as the page and are merely swapped in the view, so a rebuild or a
    // change of tab does not have to create them again.
    _employeeModel = new RecordListModel<Employee>(
        [](const Employee& e, int, int role) -> QVariant {
            switch (role) {
            case RecordRoles::Title: return e.fullname;
            case RecordRoles::Subtitle: return e.roleName;
            case RecordRoles::Leading: return AppString::initials(e.fullname);
            case RecordRoles::Key: return e.id;
            default: return {};
            }
        },
        {}, this);
    _roleModel = new RecordListModel<Role>(
        [](const Role& r, int, int role) -> QVariant {
            switch (role) {
            case RecordRoles::Title: return r.name;
            case RecordRoles::Subtitle: return permissionsText(r);
            case RecordRoles::Leading: return AppString::initials(r.name);
            case RecordRoles::Key: return r.id;
            default: return {};
            }
        },
        {}, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new AppStateWrapper([this](const AppColors& colors, const AppModel*) { return build(colors); }));
    // One handler serves both providers: a change in either reads both again.
    connect(_watcher, &ProviderWatcher::changed, this, &EmployeePage::refresh);
    refresh();
}

QWidget* EmployeePage::build(const AppColors& colors)
{
    _colors = colors;
    ActionRowDelegate::Style style;
    style.colors = colors;
    // The handler below depends on this order: action 0 is the pencil and 1 the bin. The same two
    // actions serve both tabs.
    style.actions = {{AppIcon::pencil, colors.textColor(), QStringLiteral("edit")},
                     {AppIcon::trash, AppColors::warning(), QStringLiteral("delete")}};
    style.height = 76;
    auto* delegate = new ActionRowDelegate(style);
    // The row number belongs to the model in view, so the tab is read at the moment of the tap and
    // not when the handler is made. The bounds are checked against that same model, since a
    // refresh may have shortened it.
    connect(delegate, &ActionRowDelegate::actionTapped, this, [this](int row, int action, const QRect&) {
        if (_employeesTab) {
            if (row < 0 || row >= _employeeModel->rowCount())
                return;
            const Employee e = _employeeModel->record(row);
            action == 0 ? editEmployee(e) : deleteEmployee(e);
        } else {
            if (row < 0 || row >= _roleModel->rowCount())
                return;
            const Role r = _roleModel->record(row);
            action == 0 ? editRole(r) : deleteRole(r);
        }
    });

    // The header and the tabs are put into one widget because listBody takes a single widget for
    // the head of the page.
    auto* head = new QWidget;
    auto* col = new QVBoxLayout(head);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    col->addWidget(ListPageParts::header(colors, appText(QStringLiteral("employees")), _search,
                                         [this](const QString& t) { onSearchQuery(t); }));
    auto* tabs = new QHBoxLayout;
    tabs->setContentsMargins(24, 0, 24, 12);
    tabs->setSpacing(8);
    // The chips start from _employeesTab, so a rebuild, for instance after a change of colours,
    // keeps the tab that was open.
    _employeesChip = new FilterChip(colors, appText(QStringLiteral("employees")), _employeesTab,
                                    FilterChip::Look::tab, [this] { setEmployeesTab(true); });
    _employeesChip->setObjectName(QStringLiteral("employeesTab"));
    _rolesChip = new FilterChip(colors, appText(QStringLiteral("roles")), !_employeesTab, FilterChip::Look::tab,
                                [this] { setEmployeesTab(false); });
    _rolesChip->setObjectName(QStringLiteral("rolesTab"));
    tabs->addWidget(_employeesChip);
    tabs->addWidget(_rolesChip);
    tabs->addStretch(1);
    col->addLayout(tabs);

    // The cast gives both branches one type, as the two models are unrelated instances of a
    // template. The add button's function reads _employeesTab when pressed, so it follows later
    // changes of tab.
    const ListPageParts::ListBody parts =
        ListPageParts::listBody(colors, head, _employeesTab ? static_cast<QAbstractItemModel*>(_employeeModel) : _roleModel,
                                delegate, [this] { _employeesTab ? editEmployee(std::nullopt) : editRole(std::nullopt); });
    _list = parts.list;
    _stack = parts.stack;
    // The new widgets know nothing of the data yet; this gives them the present rows and state.
    refreshRows();
    return parts.body;
}

void EmployeePage::refresh()
{
    const AsyncValue<QList<Employee>> employees = _watcher->watch(employeeProvider);
    const AsyncValue<QList<Role>> roles = _watcher->watch(roleProvider);
    // 1 is a value, 2 an error without a value, 0 neither yet, in the numbering of
    // ListPageParts::ListStatus. Each tab has its own status, so roles can be shown while the
    // employees are still loading.
    _employeeStatus = employees.hasValue() ? 1 : employees.hasError() ? 2 : 0;
    _roleStatus = roles.hasValue() ? 1 : roles.hasError() ? 2 : 0;
    // Both tabs share one error text, and the employees' error takes precedence.
    _error = employees.hasError() ? employees.errorText() : roles.errorText();
    _employees = employees.valueOr({});
    _roles = roles.valueOr({});
    // The found lists hold copies of records, so a search in progress is run again over the new
    // data. Otherwise a deleted or renamed employee would stay in the results as before.
    if (!_search->text().isEmpty())
        onSearchQuery(_search->text());
    refreshRows();
    Q_EMIT listsShown();
}

void EmployeePage::onSearchQuery(const QString& text)
{
    // Both kinds are searched whichever tab is open, so changing tabs needs no second search. The
    // text may stand anywhere in the name: "AN" finds both "Anna" and "Ivan".
    const QString query = text.toLower();
    _foundEmployees.clear();
    _foundRoles.clear();
    for (const Employee& e : _employees)
        if (e.fullname.toLower().contains(query))
            _foundEmployees.append(e);
    for (const Role& r : _roles)
        if (r.name.toLower().contains(query))
            _foundRoles.append(r);
    // The found lists are shown only while the search field holds more than spaces, because
    // refreshRows() looks at the field and not at the text passed in here.
    refreshRows();
}

void EmployeePage::setEmployeesTab(bool employees)
{
    // Set before refreshRows(), which picks the status and the empty state by it. The chips and
    // the list are tested because they are missing until build() has run.
    _employeesTab = employees;
    if (_employeesChip)
        _employeesChip->setSelected(employees);
    if (_rolesChip)
        _rolesChip->setSelected(!employees);
    if (_list)
        _list->setModel(employees ? static_cast<QAbstractItemModel*>(_employeeModel) : _roleModel);
    refreshRows();
}

bool EmployeePage::showsEmptyView() const
{
    // Index 3 is the empty view's place in the stack; without a stack the answer is false.
    return _stack && _stack->currentIndex() == 3;
}

void EmployeePage::refreshRows()
{
    // Typing only spaces counts as no search and shows the full lists, although onSearchQuery()
    // has by then looked for names containing those spaces.
    const bool searching = !_search->text().trimmed().isEmpty();
    // Both models are filled whichever tab is open, so the hidden one is up to date when
    // setEmployeesTab() puts it into the view.
    _employeeModel->setRecords(searching ? _foundEmployees : _employees);
    _roleModel->setRecords(searching ? _foundRoles : _roles);
    // A search that finds nothing, or a tab with nothing in it yet, shows
    // the empty view (a search that found only the other kind does not).
    const bool noResults = searching ? _foundEmployees.isEmpty() && _foundRoles.isEmpty()
                                     : (_employeesTab ? _employees.isEmpty() : _roles.isEmpty());
    const int status = _employeesTab ? _employeeStatus : _roleStatus;
    ListPageParts::showListState(_stack, ListPageParts::ListStatus(status), _error, noResults);
}

void EmployeePage::editEmployee(const std::optional<Employee>& employee)
{
    // Without an employee the editor opens for a new one; the add button uses it that way.
    // editRole() follows the same rule.
    pushDesktopModal(new AddEmployee(_colors, employee), this, ListPageParts::sheetWidth(this));
}

void EmployeePage::editRole(const std::optional<Role>& role)
{
    pushDesktopModal(new AddRole(_colors, role), this, ListPageParts::sheetWidth(this));
}

void EmployeePage::deleteEmployee(const Employee& employee)
{
    // The action carries the id alone and so does not depend on the page's lists, which a refresh
    // may replace meanwhile.
    const QString id = employee.id;
    ListPageParts::runAction<EmployeeController>(this, [id](EmployeeController& c) { return c.delete_(id); });
}

void EmployeePage::deleteRole(const Role& role)
{
    // Roles have no controller of their own here: they are deleted through EmployeeController as
    // well, by a separate method.
    const QString id = role.id;
    ListPageParts::runAction<EmployeeController>(this, [id](EmployeeController& c) { return c.deleteRole(id); });
}
