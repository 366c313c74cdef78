/*
 * Shows the logged-in employee's own settings and saves them in one of two ways. The constructor
 * reads the employee once and fills the text controllers from it; save() starts runSave(), which
 * works from those controllers. An administrator's PIN goes to the settings record through
 * AppStateDatabase, while other employees have name, phone and PIN changed on a copy that is
 * published to the provider and passed to EmployeeController. The keyboard switch does not wait
 * for the save button: each flip is applied at once and then stored.
 */
#include "ui/screens/settings/employee_settings_screen.h"

#include "controllers/catalogue_controllers.h"
#include "core/config/app_text.h"
#include "core/database/app_state_database.h"
#include "core/database/employee_database.h"
#include "core/model/app_model.h"
#include "core/utils/async.h"
#include "core/utils/employee_roles.h"
#include "core/utils/pin_hash.h"
#include "providers/app_state_provider.h"
#include "providers/catalogue_providers.h"
#include "providers/employee_provider.h"
#include "ui/config/app_fonts.h"
#include "ui/config/app_icons.h"
#include "ui/config/app_router.h"
#include "ui/pages/page_routes.h"
#include "ui/pages/shell_common.h"
#include "ui/screens/settings/app_updater_screen.h"
#include "ui/screens/settings/settings_sections.h"
#include "ui/widgets/app_buttons.h"
#include "ui/widgets/app_dialogs.h"
#include "ui/widgets/app_state_wrapper.h"
#include "ui/widgets/app_text_field.h"
#include "ui/widgets/list_page_parts.h"
#include "ui/widgets/show_toast.h"
#include "ui/widgets/simple_button.h"
#include "ui/widgets/text_controller.h"
#include "ui/widgets/virtual_keyboard.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// Null when no app state source is current, so callers need a default.
const AppModel* employeeSettingsModel()
{
    AppStateSource* source = AppStateSource::current();
    return source ? source->snapshot().model : nullptr;
}

// The stored PIN matches the typed one; an unset PIN matches only nothing typed.
bool employeeSettingsPinMatches(const QString& stored, const QString& typed)
{
    return stored.isEmpty() ? typed.isEmpty() : PinHash::matches(stored, typed);
}

} // namespace

EmployeeSettingsScreen::EmployeeSettingsScreen(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("EmployeeSettingsScreen"));
    setProperty("routeName", QStringLiteral("EmployeeSettingsScreen"));
    // The read can throw std::logic_error; the sheet then opens on a placeholder employee instead
    // of failing. It comes first because the controllers below take their text from _employee.
    try {
        _employee = globalContainer().read(currentEmployeeProvider);
    } catch (const std::logic_error&) {
        _employee = Employees::placeholder();
    }
    const AppColors colors = AppStateSource::currentColors();
    const AppModel* model = employeeSettingsModel();
    const bool terminal = model && model->alwaysWaiter();
    // The controllers are made even on a terminal, where their fields are not shown. runSave()
    // still reads them, and there it finds the loaded name and phone and two empty PINs, so the
    // PIN stays unchanged.
    _name = new TextController(_employee.fullname, this);
    _phone = new TextController(_employee.phone.value_or(QString()), this);
    _oldPin = new TextController(QString(), this);
    _newPin = new TextController(QString(), this);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 24);
    outer->setSpacing(16);
    const Shell::ScrollColumn scrolled = Shell::scrollColumn(QMargins(0, 0, 0, 0), 14, true);
    QScrollArea* scroll = scrolled.scroll;
    QVBoxLayout* col = scrolled.column;

    // Header: back, name, version badge.
    auto* head = new QHBoxLayout;
    head->setSpacing(12);
    head->addWidget(new AppBackButton);
    auto* who = Shell::label(_employee.fullname, AppFonts::weighted(700, 20), colors.textColor());
    who->setObjectName(QStringLiteral("employeeSettingsName"));
    head->addWidget(who, 1);
    // A tap offers the update; a long press checks the connection.
    head->addWidget(appVersionBadge(this, colors, [this] { pushDesktopModal(new NetworkConnection, this); }));
    col->addLayout(head);

    if (!terminal) {
        // Adds one labelled field to the column; label and hint are text keys, name is the object
        // name. It captures by reference, so it may be called only inside this constructor.
        const auto field = [&](const QString& name, const QString& label, const QString& hint, TextController* c,
                               bool pin) {
            col->addWidget(Shell::label(appText(label), AppFonts::weighted(700, 15), colors.textColor()));
            AppTextField::Options o{.controller = c, .colors = colors, .hint = appText(hint)};
            if (pin) {
                o.maxLength = 4;
                o.numbersOnly = true;
            }
            auto* f = new AppTextField(o);
            f->setObjectName(name);
            if (pin)
                if (auto* line = qobject_cast<QLineEdit*>(f->editor()))
                    line->setEchoMode(QLineEdit::Password);
            col->addWidget(f);
        };
        field(QStringLiteral("employeeNameField"), QStringLiteral("employeeNameLabel"), QStringLiteral("employeeNameHint"),
              _name, false);
        field(QStringLiteral("employeePhoneField"), QStringLiteral("employeePhoneLabel"), QStringLiteral("employeePhoneHint"),
              _phone, false);
        field(QStringLiteral("oldPinField"), QStringLiteral("oldPincodeLabel"), QStringLiteral("oldPincodeHint"), _oldPin, true);
        field(QStringLiteral("newPinField"), QStringLiteral("newPincodeLabel"), QStringLiteral("enterNewPincode"), _newPin, true);
    }

    // The language chooser of the settings.
    col->addWidget(PageRoutes::languageBar());

    // The on-screen keyboard, stored at each flip.
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("keyboardCard"));
    card->setStyleSheet(QStringLiteral("QFrame#keyboardCard { background: %1; border-radius: 14px; }")
                            .arg(colors.cardColor().name()));
    auto* cardRow = new QHBoxLayout(card);
    cardRow->setContentsMargins(16, 8, 16, 8);
    // Without a settings record the switch starts on.
    auto* tile = new SwitchTile(colors, appText(QStringLiteral("showVirtualKeyboard")), QString(),
                                model ? model->showVirtualKeyboard : true, [this](bool on) { setVirtualKeyboard(on); });
    tile->switchButton()->setObjectName(QStringLiteral("virtualKeyboardSwitch"));
    cardRow->addWidget(tile);
    col->addWidget(card);

    // The till's addresses and port.
    col->addWidget(new NetworkInterfaceScreen);
    col->addStretch(1);
    outer->addWidget(scroll, 1);

    ConfirmCancelButton::Options buttons{.colors = colors};
    buttons.confirmText = appText(QStringLiteral("save"));
    buttons.onConfirm = [this] { save(); };
    outer->addWidget(new ConfirmCancelButton(buttons));
}

EmployeeSettingsScreen::~EmployeeSettingsScreen() = default;

void EmployeeSettingsScreen::setVirtualKeyboard(bool on)
{
    VirtualKeyboardController::instance().setEnabled(on);
    // The coroutine takes `on` as a parameter because a parameter is copied into its frame. A
    // capture would live in the temporary lambda, which is gone when the coroutine resumes after
    // the write.
    Async::unawaited(
        [](bool on) -> QCoro::Task<> {
            AppStateDatabase::Change change = [on](AppModel& r) { r.showVirtualKeyboard = on; };
            co_await AppStateDatabase().changeApp(std::move(change));
            // Comes after the write, or readers could fetch the old record again.
            globalContainer().invalidate(appStateProvider);
        }(on),
        QStringLiteral("employee settings keyboard"));
}

void EmployeeSettingsScreen::save()
{
    Async::unawaited(runSave(), QStringLiteral("employee settings save"));
}

QCoro::Task<> EmployeeSettingsScreen::runSave()
{
    // The sheet can be destroyed while a co_await is pending, so self is tested after each wait
    // before a member or a signal is used.
    QPointer<EmployeeSettingsScreen> self(this);
    const QString oldPin = _oldPin->text().trimmed();
    const QString newPin = _newPin->text().trimmed();
    const bool pinGiven = newPin.size() == 4;

    if (EmployeeRoles::isAdmin(_employee)) {
        AppStateDatabase store;
        // Read from the store and not from the snapshot, so that the typed PIN is checked against
        // the record as stored now.
        AppModel model = co_await store.getApp();
        if (!self)
            co_return;
        if (pinGiven && !employeeSettingsPinMatches(model.pincode, oldPin)) {
            ShowToast::error(self, appText(QStringLiteral("incorrectPincode")));
            co_return;
        }
        if (pinGiven) {
            AppStateDatabase::Change change = [newPin](AppModel& r) { r.pincode = newPin; };
            co_await store.changeApp(std::move(change));
        }
        // Done before self is tested: the stored record may have changed even when the sheet is
        // gone, and readers have to load it again.
        globalContainer().invalidate(appStateProvider);
        if (!self)
            co_return;
        // The toast goes to the window: the sheet is gone by then.
        QPointer<QWidget> window(AppNavigator::of(self));
        // The window is looked up before this call, since the sheet may no longer lead to it once
        // closed.
        AppRouter::close(self);
        if (window)
            ShowToast::success(window, appText(QStringLiteral("update")));
        Q_EMIT self->saved();
        co_return;
    }

    // Edits go to a copy, so a refusal below leaves _employee and the provider as they were. No
    // wait has happened on this path yet, so the toasts can still use `this`.
    Employee employee = _employee;
    // The current PIN is checked only when a new one is given; name and phone alone can be saved
    // without it.
    if (pinGiven && !employeeSettingsPinMatches(employee.pincode, oldPin)) {
        ShowToast::error(this, appText(QStringLiteral("incorrectPincode")));
        co_return;
    }
    const QString name = _name->text().trimmed();
    // Refused before anything changes: the logged-in employee must stay the
    // stored one.
    if (name.isEmpty()) {
        ShowToast::error(this, appText(QStringLiteral("nameInputError")));
        co_return;
    }
    // The length is four by now, so this is left to refuse entries such as "12a4".
    if (pinGiven && !PinHash::isWellFormed(newPin)) {
        ShowToast::error(this, appText(QStringLiteral("pinFormatError")));
        co_return;
    }
    if (pinGiven)
        employee.pincode = newPin;
    employee.phone = _phone->text().trimmed();
    employee.fullname = name;
    globalContainer().setState(currentEmployeeProvider, employee);
    ListPageParts::runAction<EmployeeController>(this, [employee](EmployeeController& c) { return c.update(employee); });
    // Works from the coroutine's own copy, so it can finish even if the sheet is destroyed
    // meanwhile; only the signal is left out then.
    co_await EmployeeDatabase::saveCurrent(employee.id);
    if (self)
        Q_EMIT self->saved();
}
