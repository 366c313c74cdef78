// The PIN login: typing on the pad and the keyboard, the first
// administrator PIN, refusals with their audit entries, and the first page
// each role opens.

#include "ui/pages/shell_fixture.h"

#include "core/database/role_database.h"
#include "core/config/app_text.h"
#include "ui/pages/login_page.h"
#include "core/database/isar_converters.h"
#include "core/database/isar_database.h"
#include "core/model/order_models/order.h"
#include "ui/screens/order_screens/orders_widgets/order_card.h"
#include "ui/screens/order_screens/orders_widgets/orders_page.h"
#include "ui/support/widget_grab.h"

#include "support/loopback_socket.h"
#include "support/main_till_process.h"

#include <QKeyEvent>
#include <QGridLayout>
#include <QScrollArea>

#include <algorithm>
#include <cmath>

#include <sys/socket.h>
#include <unistd.h>

using test::awaitTask;

namespace {

class LoginTest : public ShellTest {
protected:
    LoginPageHarom* open(const AppModel& model, bool admin, std::optional<Employee> employee = std::nullopt)
    {
        auto* page = new LoginPageHarom(model, AppColors(model.isDark), admin, std::move(employee));
        AppRouter::open(navigator, page);
        waitUntil([] { return false; }, 30);
        return page;
    }
    void key(QWidget* page, int code, Qt::KeyboardModifiers mods = {}, const QString& text = {})
    {
        QKeyEvent press(QEvent::KeyPress, code, mods, text);
        QCoreApplication::sendEvent(page, &press);
    }
    void typeOnPad(const QString& digits)
    {
        for (QChar d : digits)
            tap(find(QStringLiteral("pinKey") + d));
    }
};

} // namespace

TEST_F(LoginTest, PadAndKeyboardTypeAtMostFourDigitsAndTheFourthSubmits)
{
    AppModel model;
    model.pincode = QStringLiteral("2580");
    saveSettings(model);
    QPointer<LoginPageHarom> page = open(model, true);
    EXPECT_EQ(page->titleKey(), QStringLiteral("enterPincode"));

    typeOnPad(QStringLiteral("12"));
    key(page, Qt::Key_A, {}, QStringLiteral("a")); // letters are ignored
    key(page, Qt::Key_Return);                     // fewer than four: nothing
    EXPECT_EQ(page->pin(), QStringLiteral("12"));
    key(page, Qt::Key_Backspace);
    tap(find(QStringLiteral("pinBackspace")));
    tap(find(QStringLiteral("pinBackspace"))); // on an empty PIN: nothing
    EXPECT_EQ(page->pin(), QString());

    // Top-row and keypad digits alike; the fourth submits by itself and a
    // fifth, typed before the check starts (the check waits for the next
    // frame), is ignored.
    key(page, Qt::Key_2, {}, QStringLiteral("2"));
    typeOnPad(QStringLiteral("5"));
    key(page, Qt::Key_8, Qt::KeypadModifier, QStringLiteral("8"));
    key(page, Qt::Key_1, Qt::KeypadModifier, QStringLiteral("1"));
    key(page, Qt::Key_9, {}, QStringLiteral("9"));
    EXPECT_EQ(page->pin(), QStringLiteral("2581"));
    EXPECT_TRUE(find(QStringLiteral("pinBox3"))->property("filled").toBool());

    // Wrong: the toast, the PIN cleared, a failed login recorded.
    ASSERT_TRUE(waitUntil([&] { return !toasts().isEmpty(); }));
    EXPECT_EQ(toasts(), QStringList{appText(QStringLiteral("incorrectPincode"))});
    ASSERT_TRUE(waitUntil([&] { return page && page->pin().isEmpty() && !page->isBusy(); }));
    ASSERT_TRUE(waitUntil([&] { return audit().size() == 1; }));
    EXPECT_TRUE(audit()[0].startsWith(QStringLiteral("fail app")));

    typeOnPad(QStringLiteral("2580"));
    ASSERT_TRUE(waitUntil([&] { return topRoute() == QStringLiteral("MainPage"); }));
    EXPECT_EQ(awaitTask(EmployeeDatabase::getCurrent()), QStringLiteral("employee.id"));
    EXPECT_EQ(globalContainer().read(currentEmployeeProvider).roleName, QStringLiteral("admin"));
    EXPECT_EQ(audit(), (QStringList{audit()[0], QStringLiteral("enter app Admin")}));
}

TEST_F(LoginTest, TheMainPageComesOnWithTodaysOrdersAlreadyOnIt)
{
    AppModel model;
    model.pincode = QStringLiteral("2580");
    saveSettings(model);
    Isar& isar = IsarDatabase::instance().isar();
    for (int i = 0; i < 3; ++i) {
        Order o;
        o.id = QStringLiteral("today-%1").arg(i);
        o.status = QStringLiteral("opened");
        o.createdDate = DateTime::now().addMicroseconds(-qint64(i + 1) * 60'000'000).toIso8601();
        o.updatedDate = o.createdDate;
        o.employee.fullname = QStringLiteral("Aziz Rahimov");
        o.place.name = QStringLiteral("Stol %1").arg(i + 1);
        OrderIsar record = OrderToIsar::toIsar(o);
        isar.writeTxn([&] { isar.collection<OrderIsar>().put(record); });
    }
    // On a desktop window three cards a row, on a phone one: the main page
    // is laid out for the window before its cards are made.
    struct Window {
        QSize size;
        int columns;
    };
    for (const Window window : {Window{QSize(1440, 1024), 3}, Window{QSize(390, 844), 1}}) {
        navigator->resize(window.size);
        open(model, true);
        // What the main page held at the moment it took the PIN page's
        // place: no loading view and no empty grid filled a moment later.
        bool seen = false;
        bool loading = true;
        int cards = -1;
        int widestColumn = -1;
        const QMetaObject::Connection watch = QObject::connect(navigator, &AppNavigator::routesChanged, navigator, [&] {
            if (seen || topRoute() != QStringLiteral("MainPage"))
                return;
            seen = true;
            auto* orders = navigator->top()->content()->findChild<OrdersPage*>();
            loading = !orders || orders->isLoading();
            auto* list = orders ? orders->findChild<QScrollArea*>(QStringLiteral("ordersScroll")) : nullptr;
            QWidget* grid = list ? list->widget() : nullptr;
            cards = grid ? int(grid->findChildren<OrderCard*>().size()) : 0;
            auto* cells = grid ? qobject_cast<QGridLayout*>(grid->layout()) : nullptr;
            for (OrderCard* card : grid ? grid->findChildren<OrderCard*>() : QList<OrderCard*>{}) {
                int row = 0, column = 0, rows = 0, columns = 0;
                if (cells && cells->indexOf(card) >= 0)
                    cells->getItemPosition(cells->indexOf(card), &row, &column, &rows, &columns);
                widestColumn = std::max(widestColumn, column);
            }
        });
        typeOnPad(QStringLiteral("2580"));
        ASSERT_TRUE(waitUntil([&] { return seen; }));
        QObject::disconnect(watch);
        EXPECT_FALSE(loading) << window.size.width();
        EXPECT_EQ(cards, 3) << window.size.width();
        EXPECT_EQ(widestColumn, window.columns - 1) << window.size.width();
        for (OrderCard* card : navigator->top()->content()->findChildren<OrderCard*>())
            EXPECT_TRUE(card->isVisible());
        grabWidgetToPng(navigator, QStringLiteral("main_page_after_pin_%1").arg(window.size.width()));
    }
}

TEST_F(LoginTest, TheFirstFourDigitsBecomeTheAdministratorPin)
{
    saveSettings(AppModel());
    QPointer<LoginPageHarom> page = open(settings(), true);
    EXPECT_EQ(page->titleKey(), QStringLiteral("enterNewPincode"));
    typeOnPad(QStringLiteral("0071"));
    ASSERT_TRUE(waitUntil([&] { return topRoute() == QStringLiteral("MainPage"); }));
    // Kept as a hash of the four digits, leading zeros included.
    EXPECT_TRUE(PinHash::matches(settings().pincode, QStringLiteral("0071")));
    EXPECT_FALSE(PinHash::matches(settings().pincode, QStringLiteral("71")));
    EXPECT_EQ(audit(), QStringList{QStringLiteral("enter app Admin")});
}

TEST_F(LoginTest, EmployeeCardsRefuseAdministratorsAndWrongPins)
{
    saveSettings(AppModel());
    const Employee boss = addEmployee(QStringLiteral("Boss"), QStringLiteral("ADMIN"), QStringLiteral("1111"));
    const Employee ali = addEmployee(QStringLiteral("Ali"), QStringLiteral("Ofitsant"), QStringLiteral("2222"));
    struct Case {
        Employee employee;
        QString pin;
    };
    for (const Case& c : {Case{boss, QStringLiteral("1111")}, Case{ali, QStringLiteral("2223")}}) {
        // The card pre-selects the employee; the failure is theirs.
        globalContainer().setState(currentEmployeeProvider, c.employee);
        QPointer<LoginPageHarom> page = open(settings(), false, c.employee);
        typeOnPad(c.pin);
        ASSERT_TRUE(waitUntil([&] { return page && !page->isBusy() && page->pin().isEmpty(); }));
        EXPECT_EQ(topRoute(), QStringLiteral("LoginPageHarom"));
    }
    ASSERT_TRUE(waitUntil([&] { return audit().size() == 2; }));
    EXPECT_EQ(audit(), (QStringList{QStringLiteral("fail app Boss"), QStringLiteral("fail app Ali")}));
}

TEST_F(LoginTest, ARightPinOpensTheFirstPageOfTheRole)
{
    saveSettings(AppModel());
    Role both;
    both.name = QStringLiteral("Kassa-ombor");
    both.permissions = {Json("cashier"), Json("warehouse")};
    const Role stored = awaitTask(RoleDatabase().set(both));
    struct Case {
        QString role;
        QString roleId;
        QString page;
    };
    const Case cases[] = {
        {QStringLiteral("Kassir"), QStringLiteral("r1"), QStringLiteral("CashierPage")},
        {QStringLiteral("Omborchi"), QStringLiteral("r1"), QStringLiteral("WarehouseDashboardPage")},
        {QStringLiteral("Ofitsant"), QStringLiteral("r1"), QStringLiteral("WaiterPage")},
        {QStringLiteral("Kassa-ombor"), stored.id, QStringLiteral("WarehouseDashboardPage")},
    };
    int n = 0;
    for (const Case& c : cases) {
        const QString pin = QStringLiteral("%1").arg(4000 + ++n);
        const Employee e = addEmployee(c.role + QStringLiteral(" one"), c.role, pin, c.roleId);
        open(settings(), false, e);
        typeOnPad(pin);
        ASSERT_TRUE(waitUntil([&] { return topRoute() == c.page; })) << c.role.toStdString();
        EXPECT_EQ(awaitTask(EmployeeDatabase::getCurrent()), e.id);
        EXPECT_EQ(globalContainer().read(currentEmployeeProvider).id, e.id);
    }
    EXPECT_EQ(audit().size(), 4);
}

TEST_F(LoginTest, ATerminalHeldBackForWrongPinsSaysHowLongItMustWait)
{
    // The main till holds a device back after two wrong PINs for its window
    // of 15 minutes.
    Employee ali;
    ali.id = QStringLiteral("e-ali");
    ali.fullname = QStringLiteral("Ali");
    ali.roleName = QStringLiteral("Ofitsant");
    ali.roleId = QStringLiteral("r1");
    ali.pincode = QStringLiteral("4321");
    test::MainTillProcess till(Json{{"settings", Json{{"pincode", "9999"}}}, {"employees", Json::array({ali.toJson()})}});
    till.setLimits(Json{{"pinMaxFailures", 2}});
    ASSERT_TRUE(till.start()) << till.output().constData();
    AppModel terminal;
    terminal.apiUrl = QStringLiteral("127.0.0.1");
    terminal.localServerPort = till.port();
    saveSettings(terminal);
    ali.pincode.clear(); // a terminal's list carries no PINs

    QPointer<LoginPageHarom> page = open(settings(), false, ali);
    for (const QString& wrong : {QStringLiteral("0000"), QStringLiteral("0001")}) {
        typeOnPad(wrong);
        ASSERT_TRUE(waitUntil([&] { return page && !page->isBusy() && page->pin().isEmpty(); }));
    }
    EXPECT_TRUE(toasts().contains(appText(QStringLiteral("incorrectPincode"))));
    // Now even the right PIN is not checked: the waiter reads that the
    // device must wait, and how long, not that the PIN is wrong.
    const QString heldBack = appText(QStringLiteral("pinAttemptsHeldBack")).arg(15);
    typeOnPad(QStringLiteral("4321"));
    ASSERT_TRUE(waitUntil([&] { return toasts().contains(heldBack); })) << toasts().join('|').toStdString();
    ASSERT_TRUE(waitUntil([&] { return page && !page->isBusy(); }));
    EXPECT_EQ(topRoute(), QStringLiteral("LoginPageHarom"));
}

namespace {
double luminance(QColor c)
{
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}
double contrast(QColor a, QColor b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}
} // namespace

// The PIN boxes and keys stand out from the page in both themes: along a
// line through a box, the page ground and the box's edge differ at 3 : 1 or
// more.
TEST_F(LoginTest, PinBoxesAndKeysAreSetOffFromThePage)
{
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        AppModel model;
        model.pincode = QStringLiteral("2580");
        model.isDark = dark;
        saveSettings(model);
        open(model, true);
        for (const QString& name : {QStringLiteral("pinBox0"), QStringLiteral("pinKey4")}) {
            QWidget* w = find(name);
            ASSERT_NE(w, nullptr) << name.toStdString();
            const QImage shot = navigator->grab().toImage();
            const QPoint left = w->mapTo(navigator, QPoint(0, w->height() / 2));
            const QColor ground = shot.pixelColor(left - QPoint(4, 0));
            double best = 1;
            for (int dx = 0; dx < 4; ++dx)
                best = std::max(best, contrast(ground, shot.pixelColor(left + QPoint(dx, 0))));
            EXPECT_GE(best, 3.0) << name.toStdString();
        }
    }
}

namespace {

Employee loginTerminalEmployee(const QString& id, const QString& name, const QString& pin)
{
    Employee e;
    e.id = id;
    e.fullname = name;
    e.roleName = QStringLiteral("Ofitsant");
    e.roleId = QStringLiteral("r1");
    e.pincode = pin;
    return e;
}

// One request to the main till from a device of the shop's network (a
// loopback address of its own); the whole answer.
QByteArray loginAskFrom(const char* from, quint16 port, const QByteArray& path, const QByteArray& pin)
{
    const int fd = test::connectFromLoopback(from, port);
    if (fd < 0)
        return {};
    test::sendAllBytes(fd, "GET " + path + " HTTP/1.1\r\nHost: till\r\n" + (pin.isEmpty() ? QByteArray() : "pin: " + pin + "\r\n")
                               + "Connection: close\r\n\r\n");
    QByteArray answer;
    char buffer[4096];
    for (ssize_t n = 0; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
        answer.append(buffer, n);
    ::close(fd);
    return answer;
}

// A wrong PIN sent by another device; the status of the answer.
int loginGuessFrom(const char* from, quint16 port, const QByteArray& pin)
{
    const QByteArray answer = loginAskFrom(from, port, "/api/v1/me", pin);
    return answer.startsWith("HTTP/1.1 ") ? answer.mid(9, 3).toInt() : 0;
}

// The employee as the main till's list gives it to a terminal (no PIN, the
// till's own id).
Employee loginListedEmployee(quint16 port, const QString& name)
{
    const QByteArray answer = loginAskFrom("127.0.0.9", port, "/api/v2/employees", {});
    const Json list = json::parse(answer.mid(answer.indexOf("\r\n\r\n") + 4));
    for (const Json& e : list) {
        if (e.value("fullname", std::string()) == name.toStdString())
            return Employee::fromJson(e);
    }
    return Employee();
}

} // namespace

// Someone on the network spends the main till's budget of wrong PINs: a
// terminal that never logged anyone in is refused, and its waiter reads
// that the main till takes no new logins for now, not that this device
// mistyped; a terminal in use changes its shift as ever.
TEST_F(LoginTest, WhilePinsAreGuessedANewTerminalIsToldWhyAndATerminalInUseChangesShift)
{
    useTranslationsForScreenshots(QStringLiteral("uz-UZ"));
    const Employee ali = loginTerminalEmployee(QStringLiteral("e-ali"), QStringLiteral("Ali"), QStringLiteral("4321"));
    const Employee bea = loginTerminalEmployee(QStringLiteral("e-bea"), QStringLiteral("Bea"), QStringLiteral("8765"));
    const auto withoutPin = [](Employee e) {
        e.pincode.clear(); // a terminal's list carries no PINs
        return e;
    };
    const auto spendTheBudget = [](quint16 port) {
        for (const char* from : {"127.0.0.2", "127.0.0.3", "127.0.0.4"})
            EXPECT_EQ(loginGuessFrom(from, port, "0000"), 403) << from;
    };
    const auto useTill = [&](test::MainTillProcess& till) {
        AppModel terminal;
        terminal.apiUrl = QStringLiteral("127.0.0.1");
        terminal.localServerPort = till.port();
        saveSettings(terminal);
    };
    const Json seed{{"settings", Json{{"pincode", "9999"}}}, {"employees", Json::array({ali.toJson(), bea.toJson()})}};
    const QString ownFault = appText(QStringLiteral("pinAttemptsHeldBack")).arg(15);

    // A new terminal.
    {
        test::MainTillProcess till(seed);
        till.setLimits(Json{{"pinTillMaxFailures", 3}});
        ASSERT_TRUE(till.start()) << till.output().constData();
        useTill(till);
        spendTheBudget(till.port());
        QPointer<LoginPageHarom> page = open(settings(), false, withoutPin(ali));
        typeOnPad(QStringLiteral("4321"));
        const QString refused = appText(QStringLiteral("mainTillRefusesNewLogins")).arg(15);
        ASSERT_TRUE(waitUntil([&] { return toasts().contains(refused); })) << toasts().join('|').toStdString();
        grabWidgetToPng(navigator, QStringLiteral("login_new_logins_refused"));
        if (!qEnvironmentVariable("TILL_SCREENSHOT_DIR").isEmpty()) {
            navigator->resize(390, 844);
            waitUntil([] { return false; }, 100);
            grabWidgetToPng(navigator, QStringLiteral("login_new_logins_refused_phone"));
            navigator->resize(1440, 1024);
        }
        EXPECT_FALSE(toasts().contains(ownFault));
        ASSERT_TRUE(waitUntil([&] { return page && !page->isBusy(); }));
        EXPECT_EQ(topRoute(), QStringLiteral("LoginPageHarom"));
        closeToasts();
    }

    // A terminal where Ali logged in before the guessing: Bea takes over.
    {
        test::MainTillProcess till(seed);
        till.setLimits(Json{{"pinTillMaxFailures", 3}});
        ASSERT_TRUE(till.start()) << till.output().constData();
        useTill(till);
        open(settings(), false, loginListedEmployee(till.port(), ali.fullname));
        typeOnPad(QStringLiteral("4321"));
        ASSERT_TRUE(waitUntil([&] { return topRoute() == QStringLiteral("WaiterPage"); }))
            << toasts().join('|').toStdString() << till.output().right(3000).constData();
        spendTheBudget(till.port());
        const Employee listedBea = loginListedEmployee(till.port(), bea.fullname);
        ASSERT_FALSE(listedBea.id.isEmpty());
        open(settings(), false, listedBea);
        typeOnPad(QStringLiteral("8765"));
        ASSERT_TRUE(waitUntil([&] {
            return topRoute() == QStringLiteral("WaiterPage")
                   && globalContainer().read(currentEmployeeProvider).id == listedBea.id;
        })) << toasts().join('|').toStdString();
        EXPECT_EQ(awaitTask(EmployeeDatabase::getCurrent()), listedBea.id);
        EXPECT_FALSE(toasts().contains(ownFault));
    }
}
