/*
 * Takes a four-digit PIN from the pad or the keyboard, checks it and opens the page that fits the
 * person. Digits gather in _pin, the fourth one calls onNextPressed(), and that starts
 * Check::run() as a coroutine nobody waits for. _busy locks the input meanwhile. The page can be
 * closed during any wait, so the check copies what it needs at the start and reaches the page, the
 * navigator and the route through guarded pointers. A successful check first saves who is logged
 * in, then sets the current employee, writes the log entry and only then opens a page.
 */
#include "ui/pages/login_page.h"

#include "core/config/app_text.h"
#include "core/database/app_state_database.h"
#include "core/database/employee_database.h"
#include "core/network/main_till_login.h"
#include "core/network/terminal_session.h"
#include "core/services/crash_log_service.h"
#include "core/services/logger_service.h"
#include "core/utils/async.h"
#include "core/utils/employee_roles.h"
#include "core/utils/pin_hash.h"
#include "providers/app_state_provider.h"
#include "providers/app_updater_provider.h"
#include "providers/provider_watcher.h"
#include "providers/employee_provider.h"
#include "ui/config/app_fonts.h"
#include "ui/config/app_icons.h"
#include "ui/config/app_router.h"
#include "ui/config/app_theme.h"
#include "ui/pages/main_page.h"
#include "ui/pages/onboard_page.h"
#include "ui/pages/page_routes.h"
#include "ui/pages/shell_common.h"
#include "ui/widgets/app_buttons.h"
#include "ui/widgets/show_toast.h"
#include "ui/widgets/simple_button.h"

#include <QDebug>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const QColor kLoginAccent = QColor::fromRgba(AppColors::primaryRgb);

QColor keyFill(const AppColors& c)
{
    return c.isDark() ? QColor(0x2C, 0x34, 0x36) : QColor(Qt::white);
}
QColor keyText(const AppColors& c)
{
    return c.isDark() ? Qt::white : Qt::black;
}
// The edge of the boxes and keys: the fill alone is barely set off from the
// page, the edge stands out from the page and the fill at 3 : 1 or more.
QColor keyEdge(const AppColors& c)
{
    return c.isDark() ? QColor(0x6B, 0x76, 0x7A) : QColor(0x78, 0x82, 0x8C);
}
// The outline is 1.5 wide and drawn centred on its path, so the path is moved in by half of that,
// 0.75. A box of 68 gets a path of 66.5 and its edge ends exactly at the border instead of being
// cut off. The painter is left without a pen: what is drawn next has no outline, and text needs a
// pen set again.
void drawKeyFace(QPainter& p, const QRectF& r, const AppColors& c)
{
    p.setPen(QPen(keyEdge(c), 1.5));
    p.setBrush(keyFill(c));
    p.drawRoundedRect(r.adjusted(0.75, 0.75, -0.75, -0.75), 16, 16);
    p.setPen(Qt::NoPen);
}

// One round box of the PIN: filled with a green dot when its digit is typed.
class PinBox : public QWidget {
public:
    PinBox(const AppColors& colors, QWidget* parent = nullptr)
        : QWidget(parent)
        , _colors(colors)
    {
        setFixedSize(68, 68);
    }
    void setFilled(bool filled)
    {
        // Every typed digit passes through all the boxes, so those that do not change skip the
        // repaint.
        if (_filled == filled)
            return;
        _filled = filled;
        // Mirrors the state as a property that can be read through a plain QWidget, since this
        // class is not visible outside the file.
        setProperty("filled", filled);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        drawKeyFace(p, QRectF(rect()), _colors);
        if (_filled) {
            p.setBrush(kLoginAccent);
            p.drawEllipse(QRectF(rect()).center(), 11, 11);
        }
    }

private:
    AppColors _colors;
    bool _filled = false;
};

// One key of the pad: a rounded tile with a digit or the backspace icon.
class PinKey : public SimpleButton {
public:
    // An empty digit makes this the backspace key. The class only draws; what a tap does is set by
    // the owner through setOnTap().
    PinKey(const AppColors& colors, const QString& digit, QWidget* parent = nullptr)
        : SimpleButton(nullptr, parent)
        , _colors(colors)
        , _digit(digit)
    {
        setFixedSize(110, 84);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        drawKeyFace(p, QRectF(rect()), _colors);
        if (_digit.isEmpty()) {
            // The pixmap is made for the screen's pixel ratio to stay sharp. It measures 30 in
            // logical units, so moving it back by 15 each way centres it.
            const QPixmap icon = appIconPixmap(AppIcon::backspace, 30, keyText(_colors), devicePixelRatioF());
            p.drawPixmap(QRectF(rect()).center() - QPointF(15, 15), icon);
            return;
        }
        p.setPen(keyText(_colors));
        p.setFont(AppFonts::medium(30));
        p.drawText(rect(), Qt::AlignCenter, _digit);
    }

private:
    AppColors _colors;
    QString _digit;
};


} // namespace

// ---------------------------------------------------------------------------

LoginHalfPage::LoginHalfPage(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("loginHalfPage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 28, 32, 28);
    auto* top = new QHBoxLayout;
    _back = new AppBackButton();
    _back->setObjectName(QStringLiteral("loginBackButton"));
    top->addWidget(_back);
    top->addStretch();
    auto* contact = Shell::label(appText(QStringLiteral("contactWithUs")) + QStringLiteral(": ") + Shell::kSupportPhone,
                          AppFonts::medium(16), Qt::white);
    contact->setObjectName(QStringLiteral("contactLine"));
    top->addWidget(contact);
    layout->addLayout(top);
    layout->addStretch();
    // The installed version as the updater knows it; nothing while it is
    // being read or when it cannot be.
    auto* version = Shell::label(QString(), AppFonts::medium(14), QColor(255, 255, 255, 200));
    version->setObjectName(QStringLiteral("versionLabel"));
    version->hide();
    layout->addWidget(version, 0, Qt::AlignHCenter);
    // The watcher is a child of the label, and the label is also the context of the connection
    // below, so both end together with the label and the function never runs with a dead pointer.
    auto* versionWatch = new ProviderWatcher(globalContainer(), version);
    const auto showVersion = [version, versionWatch] {
        const AsyncValue<AppUpdateState> state = versionWatch->watch(appUpdaterProvider);
        // The value is read only after hasValue(). A known state with an empty version counts as
        // unknown too, so a bare "v" is not shown.
        const bool known = state.hasValue() && !state.value()->current.isEmpty();
        version->setText(known ? QStringLiteral("v") + state.value()->current : QString());
        version->setVisible(known);
    };
    connect(versionWatch, &ProviderWatcher::changed, version, showVersion);
    // The signal reports only later changes, so the state at hand is read once here.
    showVersion();
}

void LoginHalfPage::showEvent(QShowEvent* event)
{
    // Asked on each showing and not in the constructor, where the widget has not yet been placed
    // in a window or route.
    QWidget::showEvent(event);
    // Only where there is a page below to go back to.
    _back->setVisible(AppRouter::canGoBack(this));
}

void LoginHalfPage::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), kLoginAccent);
    // The logo: the name in white, 40 % of the window wide.
    const QWidget* w = window();
    // The size is 5 % of the whole window's width, not of this half, and at least 28: a window
    // 1280 wide gives 64, one of 560 or less gives 28.
    QFont font = AppFonts::extraBold(qMax(28.0, w->width() * 0.05));
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(rect(), Qt::AlignCenter, QStringLiteral("Tavrix"));
}

// ---------------------------------------------------------------------------

LoginPageHarom::LoginPageHarom(AppModel model, AppColors colors, bool isAdmin, std::optional<Employee> employee,
                               QWidget* parent)
    : QWidget(parent)
    , _model(std::move(model))
    , _colors(colors)
    , _isAdmin(isAdmin)
    , _employee(std::move(employee))
{
    setObjectName(QStringLiteral("loginPage"));
    // Lets the page itself hold the keyboard focus, without which keyPressEvent() would get no
    // digits.
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, _colors.scaffoldBgColor());
    setPalette(pal);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    _half = new LoginHalfPage;
    row->addWidget(_half, 1);

    auto* right = new QWidget;
    right->setObjectName(QStringLiteral("loginPad"));
    auto* col = new QVBoxLayout(right);
    col->setAlignment(Qt::AlignCenter);
    col->setSpacing(20);
    if (_employee && !_isAdmin) {
        auto* who = Shell::label(_employee->fullname, AppFonts::medium(18), _colors.secondaryColor());
        who->setObjectName(QStringLiteral("loginEmployeeName"));
        col->addWidget(who, 0, Qt::AlignHCenter);
    }
    auto* title = Shell::label(appText(titleKey()), AppFonts::extraBold(28), _colors.textColor());
    title->setObjectName(QStringLiteral("loginTitle"));
    col->addWidget(title, 0, Qt::AlignHCenter);

    auto* boxes = new QHBoxLayout;
    boxes->setSpacing(16);
    // The number of boxes must equal the PIN length of 4 that addDigit(), onLoginPressed() and
    // onNextPressed() test for. The order in _boxes is the order of the digits.
    for (int i = 0; i < 4; ++i) {
        auto* box = new PinBox(_colors);
        box->setObjectName(QStringLiteral("pinBox%1").arg(i));
        boxes->addWidget(box);
        _boxes << box;
    }
    col->addLayout(boxes);
    col->addSpacing(12);

    auto* pad = new QGridLayout;
    pad->setSpacing(14);
    const QStringList digits = {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"),
                                QStringLiteral("4"), QStringLiteral("5"), QStringLiteral("6"),
                                QStringLiteral("7"), QStringLiteral("8"), QStringLiteral("9")};
    // The index gives the place in rows of three: "6" has index 5 and lands in row 1, column 2,
    // counted from 0.
    for (int i = 0; i < digits.size(); ++i) {
        auto* key = new PinKey(_colors, digits[i]);
        key->setObjectName(QStringLiteral("pinKey") + digits[i]);
        // The digit is copied into the function, as the loop and its list are gone by the time the
        // key is tapped.
        key->setOnTap([this, d = digits[i]] { addDigit(d); });
        pad->addWidget(key, i / 3, i % 3);
    }
    auto* zero = new PinKey(_colors, QStringLiteral("0"));
    zero->setObjectName(QStringLiteral("pinKey0"));
    zero->setOnTap([this] { addDigit(QStringLiteral("0")); });
    pad->addWidget(zero, 3, 1);
    // The empty digit makes it draw the backspace icon. With "0" in the middle column, the left
    // place of the last row stays free.
    auto* back = new PinKey(_colors, QString());
    back->setObjectName(QStringLiteral("pinBackspace"));
    back->setOnTap([this] { backspace(); });
    pad->addWidget(back, 3, 2);
    col->addLayout(pad);
    // A fresh till may be a second one: it becomes a terminal of the main
    // till from the connection form instead of a main till of its own.
    if (_isAdmin && _model.pincode.isEmpty() && !isTerminal()) {
        // The link goes with the same state in which a typed PIN would be stored as the
        // administrator's. Once a PIN exists, or the till is a terminal already, it is not made.
        auto* link = Shell::label(appText(QStringLiteral("connectAsTerminal")), AppFonts::medium(16),
                                  AppColors::primary());
        link->setAlignment(Qt::AlignCenter);
        link->setWordWrap(true);
        link->setContentsMargins(12, 10, 12, 10);
        auto* connect = new SimpleButton(link);
        connect->setObjectName(QStringLiteral("connectAsTerminalButton"));
        connect->setCursor(Qt::PointingHandCursor);
        connect->setOnTap([this] {
            Async::unawaited(AppRouter::go(this, new OnboardPage(OnboardPage::Opening::connectionForm)),
                             QStringLiteral("login"));
        });
        col->addWidget(connect, 0, Qt::AlignHCenter);
    }
    row->addWidget(right, 1);
}

LoginPageHarom::~LoginPageHarom() = default;

// An empty stored PIN means none has been chosen yet, and the title asks for a new one.
// Check::run() makes the same test to decide between storing and comparing.
QString LoginPageHarom::titleKey() const
{
    return _model.pincode.isEmpty() ? QStringLiteral("enterNewPincode") : QStringLiteral("enterPincode");
}

// Read from the settings copied in at construction, so the answer does not change while this page
// is open.
bool LoginPageHarom::isTerminal() const
{
    return _model.alwaysWaiter();
}

void LoginPageHarom::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    updateHalf();
    // Takes the focus on each showing, so a PIN can be typed on a keyboard without a click on the
    // page first.
    setFocus(Qt::OtherFocusReason);
}

void LoginPageHarom::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    updateHalf();
}

// Judged by the size of the window and not of this widget, so it is worked out again on showing,
// when the page sits in its final window, and on each resize.
void LoginPageHarom::updateHalf()
{
    // The left half only on tablet and desktop screens.
    _half->setVisible(getDeviceType(QSizeF(window()->size())) != DeviceType::mobile);
}

void LoginPageHarom::refreshBoxes()
{
    // Two digits typed fill boxes 0 and 1 and clear 2 and 3. The cast holds because the
    // constructor puts nothing but PinBox objects into _boxes.
    for (int i = 0; i < _boxes.size(); ++i)
        static_cast<PinBox*>(_boxes[i])->setFilled(i < _pin.size());
}

void LoginPageHarom::addDigit(const QString& digit)
{
    // Digits are dropped while a check runs and once four are there, so _pin never grows beyond
    // the boxes.
    if (_busy || _pin.size() >= 4)
        return;
    _pin += digit;
    refreshBoxes();
    if (_pin.size() == 4) {
        // After the next frame, so the fourth box shows filled first.
        const QString typed = _pin;
        // The timer carries its own copy of the PIN, so a Backspace pressed before it fires does
        // not alter what is checked. With the page as its context, it does not fire after the page
        // is gone. If Enter has started the check first, the _busy test in onNextPressed() drops
        // this second call.
        QTimer::singleShot(0, this, [this, typed] { onNextPressed(typed); });
    }
}

void LoginPageHarom::backspace()
{
    // While a check runs, the typed digits stay as they are; fail() clears them if the PIN is
    // refused.
    if (_busy || _pin.isEmpty())
        return;
    _pin.chop(1);
    refreshBoxes();
}

// The fourth digit starts the check by itself, so Enter matters when four digits are still
// standing, as after a check that ended in an exception: it then tries the same PIN again.
void LoginPageHarom::onLoginPressed()
{
    if (_pin.size() == 4)
        onNextPressed(_pin);
}

std::optional<QString> LoginPageHarom::digitFromKeyEvent(const QKeyEvent* event)
{
    // The key code is tried first: Key_7 lies 7 above Key_0, which gives '7'. The event's text is
    // the second source, for events whose code is no digit key but whose text is a single digit.
    const int key = event->key();
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return QString(QChar('0' + (key - Qt::Key_0)));
    const QString text = event->text();
    if (text.size() == 1) {
        bool ok = false;
        text.toInt(&ok);
        if (ok)
            return text;
    }
    return std::nullopt;
}

void LoginPageHarom::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Backspace:
        backspace();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        onLoginPressed();
        return;
    default:
        break;
    }
    // Keys that are neither a digit nor handled above go to QWidget, which ignores them so that a
    // parent can act on them.
    if (const auto digit = digitFromKeyEvent(event)) {
        addDigit(*digit);
        return;
    }
    QWidget::keyPressEvent(event);
}

// The check of one typed PIN. It runs on the page's behalf and touches the
// page only while it is still shown.
struct LoginPageHarom::Check {
    static LoggerService::Entry actorEntry(const Employee& actor)
    {
        LoggerService::Entry entry;
        entry.actor = actor;
        return entry;
    }

    // Stores the id and lets the saved-employee cell settle on it, so that
    // its late first load cannot replace the login that follows.
    static QCoro::Task<> saveCurrent(QString id)
    {
        // The save has to be finished before the cell is invalidated, or its reload could still
        // read the former id.
        co_await EmployeeDatabase::saveCurrent(id);
        globalContainer().invalidate(savedEmployeeProvider);
        (void)co_await globalContainer().future(savedEmployeeProvider);
    }

    static QCoro::Task<> fail(QPointer<LoginPageHarom> page, QString text = {})
    {
        if (page) {
            // Without a text of its own, the message is the one for a wrong PIN. The page is
            // emptied and unlocked before the log entry is awaited, so the writing of the log does
            // not hold up the next attempt.
            ShowToast::error(page, text.isEmpty() ? appText(QStringLiteral("incorrectPincode")) : text);
            page->_pin.clear();
            page->_busy = false;
            page->refreshBoxes();
        }
        // The entry names whoever is the current employee at this moment, which need not be the
        // person whose PIN was asked for.
        const Employee actor = globalContainer().read(currentEmployeeProvider);
        co_await LoggerService::save(ActionType::fail, LogType::app, actorEntry(actor));
        // Tested again because the page may have closed during the wait for the log.
        if (page)
            page->update();
    }

    static QCoro::Task<> loginAdministrator(QPointer<AppNavigator> nav, QPointer<Route> asked, QString pin)
    {
        const Employee admin = Employees::administrator();
        // The administrator has no employee id to save, so a fixed marker is stored in its place.
        co_await saveCurrent(Employees::kAdministratorMarker);
        globalContainer().setState(currentEmployeeProvider, admin);
        Employees::setSessionPin(pin);
        co_await LoggerService::save(ActionType::enter, LogType::app, actorEntry(admin));
        // The page may have been rebuilt by the new settings meanwhile; the
        // window's navigator is still there.
        if (nav)
            openMainPage(nav, asked);
    }

    // The main page is made hidden in the window, below the PIN page that
    // stays in view, and replaces it once its first page has made what it
    // shows: the work is spread over turns of the loop and the main page
    // appears whole.
    // Only while the PIN page's route that asked is still open: a main page
    // made after the cashier left the PIN page is dropped, never opened over
    // what is shown now.
    static void openMainPage(AppNavigator* nav, QPointer<Route> asked)
    {
        auto* page = new MainPage(nav);
        // A hidden page is not sized by the window, so it is given the navigator's size in advance
        // and is laid out as it will appear.
        page->layOutHidden(nav->rect().size());
        // The function below runs later, when the window or the new page may already be gone;
        // guarded pointers let it notice and do nothing.
        QPointer<AppNavigator> window(nav);
        QPointer<MainPage> made(page);
        page->whenPageMade([window, made, asked] {
            if (!window || !made)
                return;
            // A route that has finished may not have been removed yet, and one that was removed
            // may not be marked, so both are tested. A missing route also drops the page. It is
            // deleted later and not at once because this function is called on behalf of that very
            // page.
            if (asked && !asked->isFinished() && window->routes().contains(asked.data()))
                AppRouter::open(window, made);
            else
                made->deleteLater();
        });
    }

    static QCoro::Task<> run(QPointer<LoginPageHarom> page, QString pin)
    {
        // The page is used without a test here: onNextPressed() calls this directly with a living
        // page, and nothing has been awaited yet. Everything needed later is copied now, because
        // after the first wait the page may be gone.
        const AppModel model = page->_model;
        const bool terminal = page->isTerminal();
        // When the page was opened for the administrator, an employee passed along with it is
        // ignored.
        const std::optional<Employee> employee = page->_isAdmin ? std::nullopt : page->_employee;
        const QPointer<AppNavigator> nav = AppNavigator::of(page);
        const QPointer<Route> asked = nav ? nav->routeOf(page) : nullptr;

        if (employee) {
            // Someone with the administrator role cannot log in as a listed employee. The attempt
            // ends before the PIN is compared and shows the same message as a wrong PIN.
            if (EmployeeRoles::isAdmin(*employee)) {
                co_await fail(page);
                co_return;
            }
            bool matches = false;
            if (terminal) {
                // A terminal does not compare the PIN with its own copy of the employee but asks
                // the main till at the stored address.
                const TerminalSession::Address address = co_await AppStateDatabase::terminalAddress();
                const MainTillLogin::PinCheck check =
                    co_await MainTillLogin::checkPin(address.apiUrl, address.localServerPort, pin);
                if (check.heldBackFor) {
                    // Nothing was checked: the device must wait, and says how
                    // long and why (its own wrong PINs, or PINs guessed from
                    // the network, which is nothing done here).
                    const qint64 minutes = std::max<qint64>(1, (check.heldBackFor->count() + 59) / 60);
                    const QString why = check.newLoginsRefused ? QStringLiteral("mainTillRefusesNewLogins")
                                                               : QStringLiteral("pinAttemptsHeldBack");
                    co_await fail(page, appText(why).arg(minutes));
                    co_return;
                }
                // The main till answers with the employee the PIN belongs to. The ids are compared
                // so that a colleague's valid PIN does not open this employee's login, and no
                // employee in the answer means no match.
                matches = check.employee && check.employee->id == employee->id;
            } else {
                matches = co_await PinHash::matchesOffLoop(employee->pincode, pin);
            }
            if (!matches) {
                qDebug().noquote() << "pincode mismatch for " + employee->fullname;
                co_await fail(page);
                co_return;
            }
            // Both roles are settled before anything is saved, so an exception in these lookups
            // leaves the former login in place.
            const bool cashier = co_await EmployeeRoles::isCashier(*employee);
            const bool warehouse = co_await EmployeeRoles::isWarehouse(*employee);
            qDebug().noquote() << QStringLiteral("Role check: roleName='%1', isCashier=%2, isWarehouse=%3")
                                      .arg(employee->roleName, cashier ? "true" : "false",
                                           warehouse ? "true" : "false");
            co_await saveCurrent(employee->id);
            Employees::setSessionPin(pin);
            globalContainer().setState(currentEmployeeProvider, *employee);
            co_await LoggerService::save(ActionType::enter, LogType::app, actorEntry(*employee));
            // Without a navigator the login still counts and is logged; only the opening of a page
            // is left out.
            if (!nav)
                co_return;
            // The order sets the precedence: someone who is both warehouse and cashier gets the
            // warehouse page, and someone who is neither gets the waiter's.
            QWidget* first = warehouse ? PageRoutes::warehouseDashboardPage()
                             : cashier ? PageRoutes::cashierPage()
                                       : PageRoutes::waiterPage();
            AppRouter::open(nav, first);
            co_return;
        }

        // From here on it is the administrator's login, which a terminal refuses. This must come
        // before the test for an empty PIN, or a terminal without one would store the typed digits
        // as a new administrator PIN.
        if (terminal) {
            co_await fail(page);
            co_return;
        }
        if (!model.pincode.isEmpty()) {
            const auto matches = co_await PinHash::matchesOffLoop(model.pincode, pin);
            if (!matches) {
                co_await fail(page);
                co_return;
            }
            co_await loginAdministrator(nav, asked, pin);
            co_return;
        }
        // No PIN exists yet, so the typed one becomes the administrator's. The change is applied
        // to the record handed in by changeApp() and not to the copy in model, so the other
        // settings are not overwritten with older values.
        AppStateDatabase::Change change = [pin](AppModel& r) { r.pincode = pin; };
        co_await AppStateDatabase().changeApp(std::move(change));
        // The PIN is stored by now, so an exception thrown while the settings are being reloaded
        // is not allowed to stop the login.
        try {
            globalContainer().invalidate(appStateProvider);
        } catch (...) {
        }
        co_await loginAdministrator(nav, asked, pin);
    }
};

void LoginPageHarom::onNextPressed(const QString& pin)
{
    // Both the timer of the fourth digit and the Enter key lead here; the first to arrive sets
    // _busy and the other is turned away.
    if (_busy || pin.size() != 4)
        return;
    _busy = true;
    QPointer<LoginPageHarom> self(this);
    // The lambda captures nothing and takes the page and the PIN as parameters by value.
    // Parameters are kept in the coroutine's frame, while captures would live in the lambda
    // object, which is destroyed at the end of this statement, before the check is over.
    Async::unawaited(
        [](QPointer<LoginPageHarom> self, QString pin) -> QCoro::Task<> {
            // Exceptions are caught inside the coroutine so that the lines after it still run;
            // otherwise _busy would stay set and the page would take no more digits.
            try {
                co_await Check::run(self, pin);
            } catch (...) {
                qDebug().noquote() << "login error" << Async::describeCurrentException();
            }
            // Reached after a login, a refusal and an exception alike, so checkFinished says that
            // the check is over and not how it ended. After a successful login the page may
            // already be gone.
            if (self) {
                self->_busy = false;
                Q_EMIT self->checkFinished();
            }
        }(self, pin),
        QStringLiteral("login"));
}
