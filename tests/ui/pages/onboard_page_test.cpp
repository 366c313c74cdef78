// The start page: which cards it shows, and the terminal connection form
// against a fake main till (probe, save, WebSocket restart, then a login
// whose PIN only the main till checks).

#include "ui/pages/shell_fixture.h"

#include "core/config/app_text.h"
#include "core/config/localization.h"
#include "core/database/category_database.h"
#include "core/database/product_database.h"
#include "providers/catalogue_providers.h"
#include "ui/pages/test_records.h"
#include "ui/app_root.h"
#include "ui/pages/login_page.h"
#include "ui/pages/onboard_page.h"
#include "ui/widgets/simple_button.h"
#include "ui/widgets/app_text_field.h"
#include "ui/widgets/text_controller.h"
#include "ui/widgets/virtual_keyboard.h"

#include "support/fake_peer_server.h"
#include "ui/support/widget_grab.h"
#include "ui/support/window_click.h"

using test::awaitTask;

#include <QImage>

#include <cmath>
#include <QLabel>
#include <QScopeGuard>
#include <QSet>

namespace {

// Every record made here shares the role id "r1", so employees from this helper differ in role by
// roleName alone.
Employee staff(const QString& id, const QString& name, const QString& role)
{
    Employee e;
    e.id = id;
    e.fullname = name;
    e.roleName = role;
    e.roleId = QStringLiteral("r1");
    return e;
}

// Turns the cells into plain strings so that one list comparison checks both which cells are there
// and their order. The square brackets keep the admin cell apart from an employee who happens to
// be called Admin.
QStringList titles(const QList<OnboardPage::Cell>& cells)
{
    QStringList t;
    for (const auto& c : cells)
        t << (c.admin ? QStringLiteral("[Admin]") : c.employee.fullname);
    return t;
}

// Adds to the shell fixture a way to open the start page at a given window size and a record of
// WebSocket restarts.
class OnboardTest : public ShellTest {
protected:
    // Settings have to be saved before this call, because the page picks its view from them and
    // from the window size: a default AppModel gives the connection form at 390x844 but cards at
    // 1280x800. The result of the wait is not passed on, so tests that depend on a certain view
    // assert it themselves.
    OnboardPage* openStartPage(QSize size)
    {
        navigator->resize(size);
        auto* page = new OnboardPage;
        AppRouter::open(navigator, page);
        waitUntil([page] { return page->view() != OnboardPage::View::loading; });
        return page;
    }
    // Addresses handed to the restart slot, in call order. It stays empty unless a test installs a
    // slot that appends to it.
    QStringList restarts;
};

} // namespace

// Calls gridCells directly, with no window or settings, so the filtering rule is checked apart
// from the page that draws it.
TEST(OnboardCells, AdminCardAndEmployeesByTheAddress)
{
    const QList<Employee> list = {staff("1", "Boss", "Admin"), staff("2", "Ali", "Ofitsant")};
    struct Case {
        std::optional<QString> apiUrl;
        QList<Employee> employees;
        QStringList cells;
    };
    // An unset address and a set but empty one are different cases. With nullopt the admin cell is
    // followed by both employees; with QString() the admin cell stays but Boss, whose role is
    // "Admin", drops out; with a filled address both the admin cell and Boss are gone and Ali
    // alone remains.
    const Case cases[] = {
        {std::nullopt, {}, {"[Admin]"}},
        {std::nullopt, list, {"[Admin]", "Boss", "Ali"}},
        {QString(), list, {"[Admin]", "Ali"}},
        {QStringLiteral("1.2.3"), list, {"Ali"}},
        {QStringLiteral("1.1.1.1"), list, {"Ali"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(titles(OnboardPage::gridCells(c.employees, c.apiUrl)), c.cells);
}

TEST_F(OnboardTest, AMainTillWithoutStaffShowsTheAdminCardThatOpensTheAdministratorLogin)
{
    AppModel model;
    model.pincode = QStringLiteral("1234");
    saveSettings(model);
    OnboardPage* page = openStartPage(QSize(1440, 1024));
    ASSERT_EQ(page->view(), OnboardPage::View::cards);
    const auto cards = navigator->findChildren<OnboardCard*>();
    // No employee was added, so the single card must be the admin one. The count is asserted
    // rather than expected because the next lines index cards[0].
    ASSERT_EQ(cards.size(), 1);
    EXPECT_EQ(cards[0]->title(), QStringLiteral("Admin"));
    cards[0]->tap();
    ASSERT_TRUE(waitUntil([&] { return topRoute() == QStringLiteral("LoginPageHarom"); }));
    EXPECT_EQ(navigator->depth(), 2); // pushed over the start page
}

TEST_F(OnboardTest, TheCardsLieOnAPictureSeenThroughFrostedGlass)
{
    AppModel model;
    model.pincode = QStringLiteral("1234");
    saveSettings(model);
    addEmployee(QStringLiteral("Dilnoza Karimova"), QStringLiteral("Kassir"), QStringLiteral("1111"));
    for (const QSize size : {QSize(1440, 1024), QSize(1280, 800)}) {
        OnboardPage* page = openStartPage(size);
        ASSERT_EQ(page->view(), OnboardPage::View::cards);
        // The condition never holds, so this is a fixed pause that gives the page time to paint
        // before the grab.
        waitUntil([] { return false; }, 50);
        // The strip along the top shows the picture behind it, blurred: its
        // colour changes along its length where a flat fill would not.
        QWidget* strip = find(QStringLiteral("onboardTopStrip"));
        ASSERT_NE(strip, nullptr);
        const QImage shown = navigator->grab().toImage();
        // The grabbed image is in device pixels while widget positions are logical. On a display
        // scaled by 2 the ratio is 2, and logical x = 8 is read at pixel 16.
        const double ratio = shown.width() / double(navigator->width());
        QSet<QRgb> colours;
        // Samples one row, 3 logical pixels below the top, at every eighth pixel. A strip 1280
        // wide gives 160 samples. The strip's own x is used unmapped, which relies on it starting
        // at the navigator's top left corner.
        for (int x = 0; x < strip->width(); x += 8)
            colours.insert(shown.pixel(int(x * ratio), int(3 * ratio)));
        // A plain fill would put a single colour in the set; more than eight leaves room for
        // slight variation without accepting a nearly flat strip.
        EXPECT_GT(colours.size(), 8) << "a flat strip";
        grabWidgetToPng(navigator, QStringLiteral("onboard_cards_%1x%2").arg(size.width()).arg(size.height()));
    }
}

TEST_F(OnboardTest, RefreshReadsEmployeesProductsAndCategoriesAgain)
{
    AppModel model;
    model.pincode = QStringLiteral("1234");
    saveSettings(model);
    OnboardPage* page = openStartPage(QSize(1440, 1024));
    ASSERT_EQ(page->view(), OnboardPage::View::cards);
    ProviderContainer& c = globalContainer();
    // True once the three providers hold a value. It is used both before the baseline is taken and
    // after the refresh, since a provider without a value would otherwise be counted as an empty
    // list.
    auto settled = [&] {
        return waitUntil([&] {
            return c.read(productsProvider).hasValue() && c.read(categoryProvider).hasValue()
                   && c.read(employeeProvider).hasValue();
        });
    };
    ASSERT_TRUE(settled());
    // The counts are taken as a baseline and later compared with plus one, so the test does not
    // depend on how many records the databases start with.
    const qsizetype products = c.read(productsProvider).valueOr({}).size();
    const qsizetype categories = c.read(categoryProvider).valueOr({}).size();

    Product p = testProduct(QStringLiteral("p1"), QStringLiteral("Plov"), 12000);
    // Product and category are written through their database classes, not through the providers
    // whose lists are compared below.
    awaitTask(ProductDatabase().set(p));
    Category k;
    k.id = QStringLiteral("k1");
    k.name = QStringLiteral("Taomlar");
    awaitTask(CategoryDatabase().set(k));
    addEmployee(QStringLiteral("Ali"), QStringLiteral("Ofitsant"), QStringLiteral("5678"));

    tap(find(QStringLiteral("refreshButton")));
    // While a provider reloads, valueOr({}) gives size 0, which also fails the comparison, so the
    // wait simply goes on until the new lists have arrived.
    ASSERT_TRUE(waitUntil([&] {
        return settled() && c.read(productsProvider).valueOr({}).size() == products + 1
               && c.read(categoryProvider).valueOr({}).size() == categories + 1;
    }));
    // Two cards: the admin card and Ali. The cards follow the employee list with a delay of their
    // own, hence a separate wait.
    EXPECT_TRUE(waitUntil([&] { return navigator->findChildren<OnboardCard*>().size() == 2; }));
}

TEST_F(OnboardTest, TheConnectionFormChecksAddressAndPortBeforeAnyRequest)
{
    saveSettings(AppModel());
    FakePeerServer till;
    OnboardPage* page = openStartPage(QSize(390, 844));
    ASSERT_EQ(page->view(), OnboardPage::View::connectionForm);
    grabWidgetToPng(navigator, QStringLiteral("connection_form_390x844_light"));
    const QString portMessage = QStringLiteral("Port 1-65535 oralig'ida bo'lishi kerak");
    struct Case {
        QString address, port, toast;
    };
    // Each row breaks one rule. The blank address comes with a good port, and the bad ports come
    // with a good address. 0 and 65536 lie just outside the range, and "80a" must be refused as a
    // whole rather than read as 80.
    const Case cases[] = {
        {QStringLiteral("   "), QStringLiteral("8080"), appText(QStringLiteral("enterAddress"))},
        {QStringLiteral("127.0.0.1"), QStringLiteral("0"), portMessage},
        {QStringLiteral("127.0.0.1"), QStringLiteral("65536"), portMessage},
        {QStringLiteral("127.0.0.1"), QStringLiteral("80a"), portMessage},
        {QStringLiteral("127.0.0.1"), QString(), portMessage},
    };
    for (const Case& c : cases) {
        // Four rows expect the same port message, so a toast left from the row before could be
        // mistaken for the new one, or make the list two long. The wait lets the dismissed toasts
        // really go.
        for (Toast* t : ShowToast::shown(navigator))
            t->dismiss();
        waitUntil([&] { return ShowToast::shown(navigator).isEmpty(); });
        page->addressController()->setText(c.address);
        page->portController()->setText(c.port);
        page->connectToServer();
        // Read straight after connectToServer with no wait: bad input has to be refused before the
        // call returns.
        EXPECT_EQ(toasts(), QStringList{c.toast}) << c.port.toStdString();
    }
    EXPECT_TRUE(till.requests().isEmpty());
    EXPECT_FALSE(settings().apiUrl);
}

TEST_F(OnboardTest, AnUnreachableOrFailingMainTillSavesNothing)
{
    saveSettings(AppModel());
    FakePeerServer till;
    // The server is reachable but answers 503, so an HTTP error status must count as a failed
    // probe even though the connection itself works.
    till.setRouteAnswer("GET", QStringLiteral("/api/v2/employees"), FakePeerServer::Answer::empty(503));
    OnboardPage* page = openStartPage(QSize(390, 844));
    page->addressController()->setText(QStringLiteral("127.0.0.1"));
    page->portController()->setText(QString::number(till.port()));
    page->connectToServer();
    ASSERT_TRUE(waitUntil([&] { return !toasts().isEmpty(); }));
    EXPECT_EQ(toasts(), QStringList{appText(QStringLiteral("internetConnectionError"))});
    // Exactly one request: a failed probe is not repeated behind the user's back.
    EXPECT_EQ(till.requestsTo("GET", QStringLiteral("/api/v2/employees")).size(), 1);
    EXPECT_FALSE(settings().apiUrl);
    EXPECT_EQ(navigator->depth(), 1); // the loading dialog is closed
}

TEST_F(OnboardTest, ATerminalConnectsThenItsEmployeesLogInThroughTheMainTill)
{
    saveSettings(AppModel());
    // Stands in for the real WebSocket restart: it notes the address and finishes at once, so no
    // socket is needed.
    AppServices::slots().restartWsClient = [this](QString address) -> QCoro::Task<> {
        restarts << address;
        co_return;
    };
    FakePeerServer till;
    Employee ali = staff(QStringLiteral("e-ali"), QStringLiteral("Ali"), QStringLiteral("Ofitsant"));
    Employee boss = staff(QStringLiteral("e-boss"), QStringLiteral("Boss"), QStringLiteral("admin"));
    till.setRouteAnswer("GET", QStringLiteral("/api/v2/employees"),
                        FakePeerServer::Answer::json(Json::array({ali.toJson(), boss.toJson()})));
    // Queued answers are served in order: the first PIN check is refused with 401 and the second
    // returns Ali's record. The fake does not compare PINs, which is why the headers sent are
    // checked at the end.
    till.enqueue("GET", QStringLiteral("/api/v1/me"), FakePeerServer::Answer::json(Json{{"error", "refused"}}, 401));
    till.enqueue("GET", QStringLiteral("/api/v1/me"), FakePeerServer::Answer::json(ali.toJson()));

    OnboardPage* page = openStartPage(QSize(390, 844));
    // Address and port are padded with spaces on purpose; the saved values below must come out
    // trimmed.
    page->addressController()->setText(QStringLiteral("  127.0.0.1 "));
    page->portController()->setText(QStringLiteral(" %1 ").arg(till.port()));
    page->connectToServer();
    ASSERT_TRUE(waitUntil([&] { return toasts().contains(appText(QStringLiteral("savedSuccessfully"))); }));
    EXPECT_EQ(settings().apiUrl, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(settings().localServerPort, qint64(till.port()));
    EXPECT_EQ(restarts, QStringList{QStringLiteral("127.0.0.1")});

    // The list now comes from the main till; the phone shows every employee.
    ASSERT_TRUE(waitUntil([&] { return navigator->findChildren<WebButton*>(QStringLiteral("employeeRow")).size() == 2; }));
    // Boss is counted among the two rows although gridCells would leave an admin out on a
    // terminal: the narrow layout uses employeeRow buttons instead of that grid.
    tap(navigator->findChildren<WebButton*>(QStringLiteral("employeeRow"))[0]);
    ASSERT_TRUE(waitUntil([&] { return topRoute() == QStringLiteral("LoginPageHarom"); }));
    auto* login = find<LoginPageHarom>(QStringLiteral("loginPage"));
    ASSERT_NE(login, nullptr);

    // No confirm button is pressed: entering the fourth digit is what starts the check.
    for (QChar d : QStringLiteral("9999"))
        login->addDigit(QString(d));
    ASSERT_TRUE(waitUntil([&] { return toasts().contains(appText(QStringLiteral("incorrectPincode"))); }));
    // The toast alone does not prove that the failed attempt is over. Digits of the next PIN are
    // entered only after the page stops being busy, so that none of them meets a check still in
    // progress.
    ASSERT_TRUE(waitUntil([&] { return !login->isBusy(); }));
    for (QChar d : QStringLiteral("4321"))
        login->addDigit(QString(d));
    ASSERT_TRUE(waitUntil([&] { return topRoute() == QStringLiteral("WaiterPage"); }));

    const auto checks = till.requestsTo("GET", QStringLiteral("/api/v1/me"));
    // Two requests for eight digits: the PIN is sent once per full entry, not once per digit.
    ASSERT_EQ(checks.size(), 2);
    EXPECT_EQ(checks[0].header("pin"), QByteArray("9999"));
    EXPECT_EQ(checks[1].header("pin"), QByteArray("4321"));
    // Requests to the main till now carry the logged-in PIN.
    EXPECT_EQ(Employees::sessionPin(), QStringLiteral("4321"));
}

// A settings record that cannot be read: the window says so in the user's
// words with a button that reads it again, never the reader's own message.
TEST_F(OnboardTest, ASettingsRecordThatCannotBeReadShowsTheErrorViewThatReadsItAgain)
{
    const std::shared_ptr<KeyValueBox> app = awaitTask(BoxStore::instance().open(AppStateDatabase::kBoxName));
    // The text breaks off inside "true", so the record exists but cannot be parsed. It is put
    // straight into the box because AppStateDatabase would write a well-formed record.
    awaitTask(app->put(AppStateDatabase::kKey, BoxValue(QStringLiteral("{\"shopName\": \"Kafe\", \"isDark\": tru"))));
    // The provider may still hold settings it read earlier; invalidating it makes it read the
    // broken record.
    globalContainer().invalidate(appStateProvider);
    navigator->resize(1280, 800);
    // Opened by hand instead of through openStartPage, because what to wait for here is the error
    // view and not a change of view().
    auto* page = new OnboardPage;
    AppRouter::open(navigator, page);
    QWidget* error = nullptr;
    // The condition assigns error as it polls, so the pointer is set when the wait succeeds. Being
    // found is not enough; the view must also be visible.
    ASSERT_TRUE(waitUntil([&] { return (error = test::findShown<QWidget>(navigator, QStringLiteral("appStateError")))
                                       && error->isVisible(); }));
    QStringList texts;
    // Hidden labels are left out, so the checks below concern just the text a user can see.
    for (QLabel* label : error->findChildren<QLabel*>())
        if (label->isVisible())
            texts << label->text();
    EXPECT_TRUE(texts.contains(appText(QStringLiteral("sorryErrorText")))) << texts.join(" | ").toStdString();
    for (const QString& text : texts)
        EXPECT_FALSE(text.contains(QStringLiteral("JSON"))) << text.toStdString();
    QWidget* again = error->findChild<QWidget*>(QStringLiteral("tryAgainButton"));
    ASSERT_NE(again, nullptr);
    grabWidgetToPng(navigator, QStringLiteral("settings_record_unreadable"));

    // Still unreadable: the view stays. Mended: the start page comes.
    const auto errorShown = [&] {
        QWidget* shown = test::findShown<QWidget>(navigator, QStringLiteral("appStateError"));
        return shown && shown->isVisible();
    };
    // This first tap comes while the record is still broken. The short pause gives the new read
    // time to fail before the view is checked.
    tap(again);
    waitUntil([] { return false; }, 50);
    EXPECT_TRUE(errorShown());
    // Replaces the broken text with a complete default record, so the next read succeeds.
    awaitTask(AppStateDatabase().updateApp(AppModel()));
    // The button is looked up again, since the failed retry may have rebuilt the error view and
    // left the earlier pointer stale.
    tap(test::findShown<QWidget>(navigator, QStringLiteral("tryAgainButton")));
    ASSERT_TRUE(waitUntil([&] { return page->view() == OnboardPage::View::cards; }));
    EXPECT_FALSE(errorShown());
}

// The terminal's connection form on a phone with the on-screen keyboards on,
// in the Uzbek (Latin) interface, by taps alone: the text keyboard opens in
// Latin letters, the port's keypad replaces it rather than lying over it,
// and after "Kirish" no keyboard is left over the employee list.
TEST_F(OnboardTest, TheConnectionFormsKeyboardsTypeLatinOneAtATimeAndGoWithTheForm)
{
    Localization& l10n = Localization::instance();
    const AppLocale before = l10n.locale();
    // The locale is set before the page opens, as the letter layout expected further down is that
    // of the Uzbek Latin interface.
    l10n.setLocale(AppLocale{QStringLiteral("uz"), QStringLiteral("UZ")});
    auto& keyboards = VirtualKeyboardController::instance();
    // Locale and keyboard controller are shared by the whole process. The guard puts them back
    // even when a failed ASSERT leaves the test early, so later tests start with the keyboards off
    // and the former language.
    const auto restore = qScopeGuard([&] {
        keyboards.hide();
        keyboards.setEnabled(false);
        l10n.setLocale(before);
    });
    AppModel model;
    model.showVirtualKeyboard = true;
    saveSettings(model);
    // The restart is of no interest in this test, so the slot does nothing; it must still return a
    // finished task.
    AppServices::slots().restartWsClient = [](QString) -> QCoro::Task<> { co_return; };
    FakePeerServer till;
    till.setRouteAnswer("GET", QStringLiteral("/api/v2/employees"),
                        FakePeerServer::Answer::json(Json::array(
                            {staff(QStringLiteral("e-ali"), QStringLiteral("Ali"), QStringLiteral("Ofitsant")).toJson()})));

    OnboardPage* page = openStartPage(QSize(390, 844));
    ASSERT_EQ(page->view(), OnboardPage::View::connectionForm);
    ASSERT_TRUE(keyboards.enabled());
    tap(find(QStringLiteral("addressField")));
    ASSERT_TRUE(waitUntil([&] { return keyboards.current() != nullptr; }));
    EXPECT_EQ(keyboards.current()->layoutKind(), VirtualKeyboard::Layout::latin);
    // Keys are found by name, "key_" plus the character, the dot included. The current keyboard is
    // asked for again before each tap rather than kept in a pointer.
    for (QChar c : QStringLiteral("127.0.0.1"))
        tap(keyboards.current()->keyWidget(QStringLiteral("key_") + c));
    EXPECT_EQ(page->addressController()->text(), QStringLiteral("127.0.0.1"));
    grabWidgetToPng(navigator, QStringLiteral("connection_form_keyboard_390x844"));

    // The port's keypad: the text keyboard closes first.
    tap(find(QStringLiteral("portField")));
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("numberKeyboardScreen")) != nullptr; }));
    EXPECT_EQ(keyboards.current(), nullptr) << "the text keyboard stays under the keypad";
    // The keypad slides in as a route; taps are held back until it has come to rest, so that they
    // land on the intended keys.
    test::waitForRouteTransitions(navigator, 5000);
    // Clears the port already in the field. Four presses suffice for up to four characters; a
    // longer preset would leave digits in front of the typed port and fail the comparison below.
    for (int i = 0; i < 4; ++i)
        tap(find(QStringLiteral("numKey_backspace")));
    for (QChar d : QString::number(till.port()))
        tap(find(QStringLiteral("numKey_") + d));
    tap(find(QStringLiteral("keypadSaveButton")));
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("numberKeyboardScreen")) == nullptr; }));
    EXPECT_EQ(page->portController()->text(), QString::number(till.port()));

    // "Kirish" with the text keyboard open: the employees come, the keyboard
    // goes with the form.
    tap(find(QStringLiteral("addressField")));
    // The keyboard has to be open at the moment of the tap; otherwise the later wait for it to be
    // gone would prove nothing.
    ASSERT_TRUE(waitUntil([&] { return keyboards.current() != nullptr; }));
    tap(find(QStringLiteral("connectButton")));
    ASSERT_TRUE(waitUntil([&] { return navigator->findChildren<WebButton*>(QStringLiteral("employeeRow")).size() == 1; }));
    ASSERT_TRUE(waitUntil([&] { return keyboards.current() == nullptr; }));
    EXPECT_EQ(settings().apiUrl, QStringLiteral("127.0.0.1"));
    grabWidgetToPng(navigator, QStringLiteral("connection_form_after_login_390x844"));
}

// A fresh second till at desktop size: its first screen (the new
// administrator PIN) leads to the connection form, which makes it a terminal
// of the main till; the start page then lists the main till's staff.
TEST_F(OnboardTest, AFreshTillBecomesATerminalAtDesktopSize)
{
    AppModel fresh;
    // Typed on the machine's keyboard.
    fresh.showVirtualKeyboard = false;
    saveSettings(fresh);
    AppServices::slots().restartWsClient = [this](QString address) -> QCoro::Task<> {
        restarts << address;
        co_return;
    };
    FakePeerServer till;
    till.setRouteAnswer("GET", QStringLiteral("/api/v2/employees"),
                        FakePeerServer::Answer::json(Json::array(
                            {staff(QStringLiteral("e-ali"), QStringLiteral("Ali"), QStringLiteral("Ofitsant")).toJson()})));
    // Both sizes walk to the form and back without connecting. The window then stays at 1280x800,
    // the last size, for the real connection after the loop.
    for (const QSize size : {QSize(1440, 1024), QSize(1280, 800)}) {
        SCOPED_TRACE(size.width());
        navigator->resize(size);
        Route::Options root;
        root.name = QStringLiteral("MyApp");
        // Replaces the whole route stack, so each size begins at the first screen whatever the
        // round before left open.
        navigator->replaceAll(new AppRoot, root);
        ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("connectAsTerminalButton")) != nullptr; }));
        QWidget* link = find(QStringLiteral("connectAsTerminalButton"));
        // The button's rectangle is mapped into navigator coordinates and must lie wholly inside
        // the window, which matters most at the lower height of 800.
        EXPECT_TRUE(navigator->rect().contains(QRect(link->mapTo(navigator, QPoint(0, 0)), link->size())));
        grabWidgetToPng(navigator, QStringLiteral("fresh_till_first_screen_%1").arg(size.width()));
        tap(link);
        ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("connectionForm")) != nullptr; }));
        grabWidgetToPng(navigator, QStringLiteral("fresh_till_connection_form_%1").arg(size.width()));
        // Back is the first screen again.
        tap(find(QStringLiteral("connectionBackButton")));
        ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("connectionForm")) == nullptr; }));
        EXPECT_NE(find(QStringLiteral("pinKey1")), nullptr);
    }
    tap(find(QStringLiteral("connectAsTerminalButton")));
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("connectionForm")) != nullptr; }));
    waitUntil([] { return false; }, 60);
    // The inner editor is tapped, not the outer field, so that it has the focus when the simulated
    // key presses arrive.
    tap(find<AppTextField>(QStringLiteral("addressField"))->editor());
    test::type(QStringLiteral("127.0.0.1"));
    tap(find<AppTextField>(QStringLiteral("portField"))->editor());
    // Ctrl+A selects the preset port so that typing replaces it. The address gets no such step
    // because it is expected to start empty.
    test::press(Qt::Key_A, Qt::ControlModifier);
    test::type(QString::number(till.port()));
    tap(find(QStringLiteral("connectButton")));
    ASSERT_TRUE(waitUntil([&] { return toasts().contains(appText(QStringLiteral("savedSuccessfully"))); }));
    EXPECT_EQ(settings().apiUrl, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(restarts, QStringList{QStringLiteral("127.0.0.1")});
    // The start page of a terminal: the main till's staff, no "Admin".
    ASSERT_TRUE(waitUntil([&] {
        const auto cards = navigator->findChildren<OnboardCard*>();
        // The size test comes before cards[0], so the list is not indexed while it is still empty
        // during the change of page.
        return find(QStringLiteral("connectionForm")) == nullptr && cards.size() == 1 && cards[0]->isVisible()
            && cards[0]->title() == QStringLiteral("Ali");
    }));
    // Connecting leaves no form or first screen underneath the start page.
    EXPECT_EQ(navigator->depth(), 1);
    grabWidgetToPng(navigator, QStringLiteral("fresh_till_now_a_terminal"));
}

// On every one of the start page's pictures, light or dark, the glass of a
// card behind the white names is dark enough to read them (4.5 : 1).
TEST_F(OnboardTest, WhiteNamesReadOnTheGlassOfEveryPicture)
{
    AppModel model;
    model.pincode = QStringLiteral("1234");
    saveSettings(model);
    addEmployee(QStringLiteral("Dilnoza Karimova"), QStringLiteral("Kassir"), QStringLiteral("1111"));
    // The chosen photo is static state of OnboardPage, so it is reset on every way out of the
    // test, or later tests would get the last picture tried here.
    const auto restore = qScopeGuard([] { OnboardPage::setBackdropPhoto(std::nullopt); });
    // Relative luminance as WCAG defines it: each channel is scaled to 0..1, made linear from
    // sRGB, then weighted. Black gives 0 and white gives 1.
    const auto light = [](QRgb rgb) {
        const auto linear = [](int c) {
            const double v = c / 255.0;
            return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(qRed(rgb)) + 0.7152 * linear(qGreen(rgb)) + 0.0722 * linear(qBlue(rgb));
    };
    for (int photo = 0; photo < 9; ++photo) {
        SCOPED_TRACE(photo);
        // Set before the page is opened, so that the page is built with this picture.
        OnboardPage::setBackdropPhoto(photo);
        OnboardPage* page = openStartPage(QSize(1440, 1024));
        ASSERT_EQ(page->view(), OnboardPage::View::cards);
        waitUntil([] { return false; }, 30);
        const QImage shown = navigator->grab().toImage();
        const double ratio = shown.width() / double(navigator->width());
        for (OnboardCard* card : navigator->findChildren<OnboardCard*>()) {
            // Cards that are not visible are not in the grabbed image; reading pixels at their
            // position would measure something else.
            if (!card->isVisible())
                continue;
            // The glass right of the name and above the bottom row, where
            // nothing is written.
            const QRect area(card->mapTo(navigator, QPoint(0, 0)), card->size());
            double sum = 0;
            int count = 0;
            // For a card of 300x200 at the origin, y runs from 20 to below 120 and x from 200 to
            // below 288 in steps of 3: 34 rows of 30 samples, 1020 in all.
            for (int y = area.top() + area.height() / 10; y < area.top() + area.height() * 6 / 10; y += 3)
                for (int x = area.left() + area.width() * 2 / 3; x < area.left() + area.width() * 24 / 25; x += 3) {
                    sum += light(shown.pixel(int(x * ratio), int(y * ratio)));
                    ++count;
                }
            // A card too small to give any sample would otherwise lead to a division by zero
            // below.
            ASSERT_GT(count, 0);
            // Contrast of white (1 + 0.05) against the mean luminance of the glass. A mean of 0.10
            // gives 7.0 and passes, 0.20 gives 4.2 and fails; the limit is about 0.183. As it is a
            // mean, single brighter pixels are tolerated.
            const double contrast = 1.05 / (sum / count + 0.05);
            EXPECT_GE(contrast, 4.5) << card->title().toStdString();
        }
        grabWidgetToPng(navigator, QStringLiteral("onboard_photo_%1").arg(photo));
    }
}
