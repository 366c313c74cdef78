// The till as the program starts it: the window and the bar of documents
// that did not print made first, then the start-up in its order over a data
// folder that holds a café (a cashier with her PIN, a hall's tables, drinks
// and meals), and the cashier's taps on the shown window at her pace. The
// app's steady clock, which the double-tap guard and the failures bar go
// by, is moved by the test between taps instead of sleeping.

#include "ui/app_program.h"
#include "ui/app_window.h"

#include "core/config/app_colors.h"
#include "core/config/app_text.h"
#include "core/config/localization.h"
#include "controllers/payment_controller.h"
#include "core/database/app_state_database.h"
#include "core/database/box/box_store.h"
#include "core/database/category_database.h"
#include "core/database/employee_database.h"
#include "core/database/fiscal_request_database.h"
#include "core/database/isar_database.h"
#include "core/database/order_database.h"
#include "core/database/place_database.h"
#include "core/database/product_database.h"
#include "core/database/transactions_database.h"
#include "core/utils/date_time.h"
#include "core/services/printing/print_failures.h"
#include "core/services/printing/till_order_printing.h"
#include "core/services/secret_store.h"
#include "core/utils/pin_hash.h"
#include "providers/app_state_provider.h"
#include "providers/catalogue_providers.h"
#include "providers/employee_provider.h"
#include "providers/provider.h"
#include "ui/app_services.h"
#include "ui/config/app_fonts.h"
#include "ui/config/app_router.h"
#include "ui/pages/monitoring_pages/monitoring_fiscal_page.h"
#include "ui/pages/monitoring_pages/monitoring_page.h"
#include "ui/screens/monitoring_screen/monitoring_card_screen.h"
#include "ui/pages/order_pages/menu_page.h"
#include "ui/pages/transactions_page/transactions_page.h"
#include "ui/screens/settings/settings_page_screen.h"
#include "ui/pages/order_pages/order_taking.h"
#include "ui/screens/order_screens/order_half_page.h"
#include "ui/screens/order_screens/order_item_card.h"
#include "ui/screens/order_screens/order_items_page.h"
#include "ui/widgets/app_buttons.h"
#include "ui/widgets/app_text_field.h"
#include "ui/widgets/app_state_wrapper.h"
#include "ui/widgets/number_keyboard.h"
#include "ui/widgets/print_failures_panel.h"
#include "ui/widgets/virtual_keyboard.h"
#include "ui/widgets/tile_grid_view.h"

#include "server/pin_access.h"
#include "support/await_task.h"
#include "support/fake_fiscal_module.h"
#include "support/fake_print_service.h"
#include "support/log_capture.h"
#include "support/manual_timers.h"
#include "ui/pages/test_records.h"
#include "ui/support/user_input.h"
#include "ui/support/window_click.h"
#include "ui/support/widget_grab.h"

#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QMap>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <tuple>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

using test::awaitTask;

namespace {

Category startCategory(const QString& name)
{
    Category c;
    c.name = name;
    c.updatedDate = QStringLiteral("2026-12-01T08:00:00.000");
    return c;
}

class ProgramStartTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(noTexts.isValid());
        iterations = PinHash::defaultIterations();
        PinHash::setDefaultIterations(1000);
        AppServices::reset();
        AppServices::slots().startServer = []() -> QCoro::Task<> { co_return; };
        AppServices::slots().startTelegramBot = []() -> QCoro::Task<> { co_return; };
        SecretStore::setProcess(std::make_shared<FileSecretStore>(dir.filePath(QStringLiteral("secrets"))));
        installSessionSources();
        PrintFailures::instance().clear();
        if (hasGlobalContainer())
            OrderTaking::clearAllForLogout();
        OrderItemsPage::paymentRefreshDelayMs = 0;
        // As in a new process, the texts are not loaded before the start.
        Localization& l10n = Localization::instance();
        localeBefore = l10n.locale();
        textsFolder = l10n.translationsFolder();
        // Loaded with words, not only initialised (an earlier test of this
        // process may have left empty tables).
        textsLoadedBefore = l10n.isInitialized() && l10n.text(QStringLiteral("transactions")) != QLatin1String("transactions");
        if (l10n.isInitialized()) {
            l10n.setTranslationsFolder(noTexts.path());
            l10n.initialize();
        }
    }
    void TearDown() override
    {
        program.reset();
        VirtualKeyboardController::instance().setEnabled(false);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        PrintFailures::instance().clear();
        if (hasGlobalContainer())
            OrderTaking::clearAllForLogout();
        OrderItemsPage::paymentRefreshDelayMs = 300;
        AppStateSource::setCurrent(nullptr);
        IsarDatabase::instance().close();
        BoxStore::reset();
        SecretStore::setProcess({});
        AppServices::reset();
        PinHash::setDefaultIterations(iterations);
        // The tables as they were: the program's start loaded the shipped
        // texts, and the tests after this one read keys where none were
        // loaded.
        Localization& l10n = Localization::instance();
        // The start reads them off the loop: once read they are put in
        // place, the tests after this one running or not.
        if (started)
            test::waitFor([&] { return l10n.text(QStringLiteral("transactions")) != QLatin1String("transactions"); }, 8000);
        l10n.setPreferencesFile(QString());
        if (!textsLoadedBefore)
            l10n.setTranslationsFolder(noTexts.path());
        else
            l10n.setTranslationsFolder(textsFolder);
        l10n.initialize();
        l10n.setTranslationsFolder(textsFolder);
        l10n.setLocale(localeBefore);
    }

    // Starts the program as main() does, over a café's data, and shows its
    // window at `size`.
    void start(QSize size)
    {
        program = std::make_unique<AppProgram>();
        StartupOptions o = program->startupOptions(defaultStartupOptions());
        o.console = [](const QString&) {};
        o.appSupportDir = [this] { return std::optional<QString>(dir.path()); };
        o.enableLaunchAtStartup = []() -> QCoro::Task<> { co_return; };
        // The texts are read from where the program keeps them.
        o.initLocalization = [folder = textsFolder, load = o.initLocalization](QString preferences) -> QCoro::Task<> {
            Localization::instance().setTranslationsFolder(folder);
            co_await load(preferences);
        };
        const auto initBoxes = o.initBoxStore;
        o.initBoxStore = [initBoxes, dark = dark, keyboards = keyboards, receipts = receiptPrinter,
                          adjust = startSettings](QString folder) {
            initBoxes(folder);
            AppModel settings;
            settings.shopName = QStringLiteral("Choyxona");
            settings.pincode = QStringLiteral("1357");
            settings.isDark = dark;
            settings.showVirtualKeyboard = keyboards;
            if (receipts) {
                settings.token = QStringLiteral("ipp://receipt");
                settings.refresh = QStringLiteral("Kassa");
            }
            if (adjust)
                adjust(settings);
            awaitTask(AppStateDatabase().updateApp(settings));
        };
        const auto openObjects = o.initObjectDatabase;
        o.initObjectDatabase = [openObjects](QString appDir) -> QCoro::Task<> {
            co_await openObjects(appDir);
            co_await storeCafe();
        };
        const auto create = o.createContainer;
        o.createContainer = [create]() -> ProviderContainer& {
            if (!hasGlobalContainer())
                return create();
            // A container left by an earlier test of this process reads
            // this test's stores.
            ProviderContainer& c = globalContainer();
            c.invalidate(appStateProvider);
            c.invalidate(employeeProvider);
            c.invalidate(savedEmployeeProvider);
            c.invalidate(currentEmployeeProvider);
            c.invalidate(placesProvider);
            c.invalidate(productsProvider);
            c.invalidate(categoryProvider);
            c.invalidate(minimalisticMenuProvider);
            c.invalidate(placeStatusProvider);
            return c;
        };
        started = true;
        awaitTask(runStartup(std::move(o)));
        AppWindow& window = program->window();
        ASSERT_TRUE(test::waitFor([&] { return window.isVisible(); }));
        window.resize(size);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    static QCoro::Task<> storeCafe()
    {
        Employee cashier;
        cashier.id = QStringLiteral("e-dilnoza");
        cashier.fullname = QStringLiteral("Dilnoza");
        cashier.roleName = QStringLiteral("Kassir");
        cashier.roleId = QStringLiteral("r1");
        cashier.pincode = QStringLiteral("2468");
        cashier.createdDate = QStringLiteral("2026-12-01T09:00:00.000");
        co_await EmployeeDatabase().set(cashier);
        const Category drinks = co_await CategoryDatabase().set(startCategory(QStringLiteral("Ichimliklar")));
        const Category meals = co_await CategoryDatabase().set(startCategory(QStringLiteral("Taomlar")));
        drinksId() = drinks.id;
        const QStringList drinkNames{QStringLiteral("Choy (ko'k)"), QStringLiteral("Choy (qora)"), QStringLiteral("Kompot"),
                                     QStringLiteral("Limonad")};
        const QStringList mealNames{QStringLiteral("Osh"), QStringLiteral("Lag'mon"), QStringLiteral("Somsa"),
                                    QStringLiteral("Manti"), QStringLiteral("Shashlik"), QStringLiteral("Sho'rva"),
                                    QStringLiteral("Norin"), QStringLiteral("Chuchvara")};
        int n = 0;
        for (const auto& [names, category] : {std::pair{drinkNames, drinks}, std::pair{mealNames, meals}}) {
            for (const QString& name : names) {
                ++n;
                Product p = stockedProduct(QStringLiteral("p%1").arg(n), name, 5000 + 1000 * n, 100);
                p.category = category;
                co_await ProductDatabase().set(p);
            }
        }
        QList<Place> tables;
        for (int i = 1; i <= 12; ++i)
            tables << namedPlace(QStringLiteral("t%1").arg(i), QStringLiteral("Stol %1").arg(i));
        co_await seedPlaces(tables);
    }

    // The id the store gave the drinks.
    static QString& drinksId()
    {
        static QString id;
        return id;
    }
    AppWindow& window() { return program->window(); }
    AppNavigator* pages() { return window().navigator(); }
    QString topRoute() { return pages()->top() ? pages()->top()->name() : QString(); }
    template <typename T = QWidget>
    T* shown(const QString& name)
    {
        return test::findShown<T>(&window(), name);
    }
    template <typename T = QWidget>
    T* waitShown(const QString& name)
    {
        T* w = nullptr;
        EXPECT_TRUE(test::waitFor([&] { return (w = shown<T>(name)) != nullptr; }, 8000))
            << name.toStdString() << " never showed; the top route is " << topRoute().toStdString();
        return w;
    }

    // A press and release on the shown window at `pos`, the press `gapMs`
    // after the last release on the app's steady clock and on the events'
    // own: a cashier's tap, without a wall-clock pause.
    void tapAt(QPoint pos, int gapMs = 300)
    {
        QWindow* handle = window().windowHandle();
        clock.advance(gapMs);
        QTest::mousePress(handle, Qt::LeftButton, {}, pos, std::max(1, gapMs));
        clock.advance(40);
        QTest::mouseRelease(handle, Qt::LeftButton, {}, pos, 40);
        // QTest moves the events' clock past the double-click time after a
        // release; a cashier's next press does not wait that long.
        QTest::lastMouseTimestamp -= QTest::mouseDoubleClickInterval;
        QCoreApplication::processEvents();
    }
    // Taps the control at `at` (its centre by default), once it is shown and
    // nothing lies over it there.
    void tap(QWidget* w, int gapMs = 300, std::optional<QPoint> at = std::nullopt)
    {
        ASSERT_NE(w, nullptr);
        // Where the cashier sees it: once the routes have slid in.
        ASSERT_TRUE(test::waitForRouteTransitions(pages())) << "a route still slides";
        const QPoint local = at.value_or(w->rect().center());
        QString why;
        ASSERT_TRUE(test::reaches(w, local, &why)) << w->objectName().toStdString() << ": " << why.toStdString();
        tapAt(w->mapTo(&window(), local), gapMs);
    }
    void tapNamed(const QString& name, int gapMs = 300) { tap(waitShown(name), gapMs); }
    // Lets what a tap started run, the app's clock standing still.
    static void settle(int ms = 150) { test::waitFor([] { return false; }, ms); }

    // From the first screen to the cashier's page by her card and PIN.
    void logInAsCashier()
    {
        tapNamed(QStringLiteral("employeeCard"));
        ASSERT_TRUE(test::waitFor([&] { return topRoute() == "LoginPageHarom"; }, 8000)) << topRoute().toStdString();
        settle(300);
        for (QChar d : QStringLiteral("2468"))
            tapNamed(QStringLiteral("pinKey") + d);
        ASSERT_TRUE(test::waitFor([&] { return topRoute() == "CashierPage"; }, 8000)) << topRoute().toStdString();
        settle(300);
    }

    // From the first screen to the administrator's main page by the
    // till's PIN.
    void logInAsAdministrator()
    {
        tapNamed(QStringLiteral("adminCard"));
        ASSERT_TRUE(test::waitFor([&] { return topRoute() == "LoginPageHarom"; }, 8000)) << topRoute().toStdString();
        settle(300);
        for (QChar d : QStringLiteral("1357"))
            tapNamed(QStringLiteral("pinKey") + d);
        ASSERT_TRUE(test::waitFor([&] { return topRoute() == "MainPage"; }, 8000)) << topRoute().toStdString();
        settle(300);
    }
    QString theme() const { return dark ? QStringLiteral("dark") : QStringLiteral("light"); }

    // The cells of a grid, in window coordinates.
    QList<QRect> cellsOf(TileGridView* grid)
    {
        QList<QRect> cells;
        for (int row = 0; row < grid->model()->rowCount(); ++row) {
            const QRect r = grid->visualRect(grid->model()->index(row, 0));
            cells << QRect(grid->viewport()->mapTo(&window(), r.topLeft()), r.size());
        }
        return cells;
    }
    TileGridView* shownPlaces(int count)
    {
        TileGridView* grid = nullptr;
        EXPECT_TRUE(test::waitFor([&] {
            grid = shown<TileGridView>(QStringLiteral("placeGrid"));
            return grid && grid->model()->rowCount() == count
                   && grid->visualRect(grid->model()->index(count - 1, 0)).width() > 0;
        }, 8000));
        return grid;
    }
    // The menu page on top with its product tiles laid out.
    MenuPage* shownMenu(int products)
    {
        MenuPage* page = nullptr;
        EXPECT_TRUE(test::waitFor([&] {
            page = pages()->top() ? qobject_cast<MenuPage*>(pages()->top()->content()) : nullptr;
            OrderHalfPage* menu = page ? page->productMenu() : nullptr;
            return menu && menu->grid()->isVisible() && menu->model()->rowCount() == products
                   && menu->grid()->visualRect(menu->model()->index(products - 1, 0)).width() > 0
                   && pages()->findChild<OrderItemsPage*>();
        }, 8000));
        return page;
    }
    QRect tileOf(MenuPage* page, const QString& name)
    {
        OrderHalfPage* menu = page->productMenu();
        for (int row = 0; row < menu->model()->rowCount(); ++row)
            if (menu->model()->tileProduct(row).name == name)
                return cellsOf(menu->grid()).value(row);
        ADD_FAILURE() << "no tile " << name.toStdString();
        return {};
    }
    static double amountOn(OrderItemsPage* panel)
    {
        double sum = 0;
        for (int row = 0; row < panel->model()->rowCount(); ++row)
            sum += panel->model()->row(row).line.amount;
        return sum;
    }

    // The settings record's theme at the start.
    bool dark = false;
    // Whether the on-screen keyboards (the number keypad among them) are on.
    bool keyboards = false;
    // Whether the till prints its bills on a receipt printer of its own.
    bool receiptPrinter = false;
    // More of the settings record the till starts with.
    std::function<void(AppModel&)> startSettings;
    QTemporaryDir dir;
    QTemporaryDir noTexts;
    ManualTimers clock;
    std::unique_ptr<AppProgram> program;
    int iterations = 0;
    AppLocale localeBefore;
    QString textsFolder;
    bool textsLoadedBefore = false;
    bool started = false;
};

} // namespace

// A cashier's quick taps on the order road each count: a table, then a
// product 300 ms later; a category chip, then a tile; "Saqlash", then
// "Yopish". Only the second half of a double tap on a table, 80 to 150 ms
// after the first and on the same spot, is dropped: it lands on the
// product the first half brought under the finger and adds nothing.
TEST_F(ProgramStartTest, ACashiersQuickTapsCountAndOnlyTheSecondHalfOfADoubleTapIsDropped)
{
    start(QSize(1280, 800));
    logInAsCashier();
    tapNamed(QStringLiteral("cashierTab_places"));
    TileGridView* places = shownPlaces(12);
    ASSERT_NE(places, nullptr);
    const QList<QRect> tables = cellsOf(places);

    // A table, then a product 300 ms after the finger was lifted.
    tapAt(tables[0].center());
    MenuPage* page = shownMenu(12);
    ASSERT_NE(page, nullptr);
    auto* panel = pages()->findChild<OrderItemsPage*>();
    const QString firstTable = page->place().id;
    tapAt(tileOf(page, QStringLiteral("Osh")).center(), 300);
    ASSERT_TRUE(test::waitFor([&] { return amountOn(panel) == 1; })) << "the product after the table added no line";

    // The chip "Ichimliklar", then "Choy (ko'k)" 300 ms later.
    tapNamed(QStringLiteral("categoryChip_") + drinksId());
    ASSERT_TRUE(test::waitFor([&] { return page->productMenu()->model()->rowCount() == 4; }));
    const QRect tea = tileOf(page, QStringLiteral("Choy (ko'k)"));
    tapAt(tea.center(), 300);
    ASSERT_TRUE(test::waitFor([&] { return amountOn(panel) == 2; })) << "the tile after the chip added no line";
    grabWidgetToPng(&window(), QStringLiteral("program_cashier_two_lines_1280"));

    // "Saqlash", then "Yopish" 300 ms later.
    tapNamed(QStringLiteral("panelSaveButton"));
    ASSERT_TRUE(test::waitFor([&] { return panel->openOrder().has_value(); }, 8000)) << "not saved";
    tapNamed(QStringLiteral("panelCloseButton"), 300);
    ASSERT_TRUE(test::waitFor([&] { return !awaitTask(OrderDatabase().getPlaceOrder(firstTable)); }, 8000))
        << "the close after the save did not count";

    // Back to the tables. Where a table lies over a product tile of its
    // menu page, a double tap on it opens the page and adds nothing.
    if (topRoute() == "MenuPage")
        tapNamed(QStringLiteral("backButton"));
    ASSERT_TRUE(test::waitFor([&] { return topRoute() == "CashierPage"; }, 8000)) << topRoute().toStdString();
    std::optional<QPoint> spot;
    {
        tapAt(tables[1].center());
        MenuPage* menu = shownMenu(12);
        ASSERT_NE(menu, nullptr);
        const QList<QRect> tiles = cellsOf(menu->productMenu()->grid());
        for (int t = 1; t < tables.size() && !spot; ++t)
            for (const QRect& tile : tiles) {
                const QRect both = tables[t].intersected(tile);
                if (both.width() >= 24 && both.height() >= 24) {
                    spot = both.center();
                    break;
                }
            }
        tapNamed(QStringLiteral("backButton"));
        ASSERT_TRUE(test::waitFor([&] { return topRoute() == "CashierPage"; }, 8000));
    }
    ASSERT_TRUE(spot) << "no table lies over a product tile";
    for (const int gap : {80, 150}) {
        SCOPED_TRACE(gap);
        shownPlaces(12);
        tapAt(*spot, 400);
        MenuPage* opened = shownMenu(12);
        ASSERT_NE(opened, nullptr);
        OrderItemsPage* bill = pages()->findChild<OrderItemsPage*>();
        const double before = amountOn(bill);
        tapAt(*spot, gap);
        settle();
        EXPECT_EQ(amountOn(bill), before) << "the second half of the double tap went onto the bill";
        EXPECT_EQ(OrderTaking::draftLinesOf(opened->place().id).size(), 0);
        tapNamed(QStringLiteral("backButton"), 400);
        ASSERT_TRUE(test::waitFor([&] { return topRoute() == "CashierPage"; }, 8000));
    }
}

// The products the start loads in the background, and that a cashier's
// first table tap after her PIN shows on its menu, are decoded on a worker:
// the window's thread decodes none of them, and the menu shows them all.
TEST_F(ProgramStartTest, ACashiersFirstTableShowsTheMenuDecodedOffTheWindowsThread)
{
    const qint64 onLoopBefore = ProductDatabase::productsDecodedOnLoop();
    start(QSize(1280, 800));
    logInAsCashier();
    tapNamed(QStringLiteral("cashierTab_places"));
    TileGridView* places = shownPlaces(12);
    ASSERT_NE(places, nullptr);
    tapAt(cellsOf(places)[0].center());
    MenuPage* page = shownMenu(12);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->productMenu()->model()->rowCount(), 12);
    EXPECT_EQ(ProductDatabase::productsDecodedOnLoop() - onLoopBefore, 0) << "products decoded on the window's thread";
}

// The bar of documents that did not print is made with the window, before
// the start loads the texts: from the first start its bar and its rows'
// buttons read the till's words, no text is formatted from a key, and the
// folded bar leaves the cashier's "Chiqish" free to be tapped.
TEST_F(ProgramStartTest, TheFailuresBarSpeaksFromTheFirstStartAndLeavesTheCashierHerLogout)
{
    LogCapture log;
    start(QSize(1280, 800));
    EXPECT_TRUE(log.matching(QStringLiteral("Argument missing")).isEmpty()) << log.text().toStdString();
    logInAsCashier();

    for (int i = 1; i <= 2; ++i) {
        PrintFailure failure;
        failure.what = QStringLiteral("kitchen");
        failure.subject = QStringLiteral("Oshxona cheki #%1, Stol %1").arg(i);
        failure.detail = QStringLiteral("The printer is not connected.");
        failure.at = QDateTime::currentDateTime();
        PrintFailures::instance().add(failure, []() -> QCoro::Task<> { co_return; });
    }
    PrintFailuresPanel* panel = program->printFailures();
    ASSERT_TRUE(test::waitFor([&] { return panel->isVisible(); }));
    clock.advance(1000);
    const QString bar = panel->bar()->titleLabel()->text();
    EXPECT_TRUE(bar.startsWith(appText(QStringLiteral("printFailuresTitle")) + QStringLiteral(": 2"))) << bar.toStdString();
    EXPECT_NE(appText(QStringLiteral("printFailuresTitle")), QStringLiteral("printFailuresTitle"));
    grabWidgetToPng(&window(), QStringLiteral("program_failures_bar_cashier_1280"));

    // The rows' buttons, opened from the bar.
    tap(panel->bar());
    ASSERT_TRUE(test::waitFor([&] { return panel->expanded() && panel->list()->isVisible(); }));
    for (const auto& [which, key] : {std::pair{PrintFailuresDelegate::Button::Seen, "printSeen"},
                                     std::pair{PrintFailuresDelegate::Button::SendAgain, "printSendAgain"}}) {
        const QString words = panel->list()->rows()->title(which);
        EXPECT_EQ(words, appText(QString::fromLatin1(key)));
        EXPECT_NE(words, QString::fromLatin1(key));
    }
    grabWidgetToPng(&window(), QStringLiteral("program_failures_open_1280"));
    tap(panel->bar());
    ASSERT_TRUE(test::waitFor([&] { return !panel->expanded(); }));

    // The folded bar lies over no control: "Chiqish" logs her out.
    QWidget* logout = waitShown(QStringLiteral("cashierLogout"));
    ASSERT_NE(logout, nullptr);
    const QRect barRect(panel->mapTo(&window(), QPoint(0, 0)), panel->size());
    EXPECT_FALSE(barRect.intersects(QRect(logout->mapTo(&window(), QPoint(0, 0)), logout->size())));
    tap(logout);
    ASSERT_TRUE(test::waitFor([&] { return topRoute() == "OnboardPage"; }, 8000)) << topRoute().toStdString();
    EXPECT_TRUE(panel->isVisible());
}

// The strip kept for the failures bar along the window's bottom is as high
// as the bar, at whatever size the window is resized to and back, before
// any failure and once the bar shows: a resize changes it by not a pixel.
TEST_F(ProgramStartTest, TheFailuresStripKeepsItsHeightThroughResizes)
{
    start(QSize(1280, 800));
    logInAsCashier();
    auto* strip = window().findChild<QWidget*>(QStringLiteral("printFailuresStrip"));
    ASSERT_NE(strip, nullptr);
    ASSERT_TRUE(test::waitFor([&] { return strip->isVisible(); }));
    PrintFailuresPanel* panel = program->printFailures();
    const QList<QSize> sizes{QSize(1280, 800), QSize(390, 844), QSize(1280, 800), QSize(1300, 810),
                             QSize(1280, 800), QSize(390, 844), QSize(1440, 1024), QSize(1280, 800)};
    // The strip's height at each size before any failure: the bar, once
    // shown, takes the same room at that size.
    QMap<int, int> heightAt; // by the window's size
    for (const bool failing : {false, true}) {
        SCOPED_TRACE(failing ? "a failure listed" : "no failure");
        if (failing) {
            PrintFailure failure;
            failure.what = QStringLiteral("kitchen");
            failure.subject = QStringLiteral("Oshxona cheki #7, Stol 3");
            failure.detail = QStringLiteral("The printer is not connected.");
            failure.at = QDateTime::currentDateTime();
            PrintFailures::instance().add(failure, []() -> QCoro::Task<> { co_return; });
            ASSERT_TRUE(test::waitFor([&] { return panel->isVisible(); }));
        }
        for (const QSize size : sizes) {
            window().resize(size);
            ASSERT_TRUE(test::waitFor([&] { return window().size() == size; }));
            settle(100);
            SCOPED_TRACE(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()).toStdString());
            EXPECT_EQ(strip->geometry().bottom(), window().height() - 1);
            EXPECT_EQ(strip->width(), window().width());
            const int key = size.width() * 10000 + size.height();
            if (!heightAt.contains(key))
                heightAt.insert(key, strip->height());
            EXPECT_EQ(strip->height(), heightAt.value(key)) << "the strip changed its height after a resize";
            if (failing) {
                // The bar fills its strip but for its insets.
                EXPECT_EQ(panel->height() + 16, strip->height());
                EXPECT_EQ(panel->geometry().bottom() + 8, strip->geometry().bottom());
            }
            std::printf("%s, %dx%d: strip %d px high\n", failing ? "failing" : "quiet", size.width(), size.height(),
                        strip->height());
        }
    }
}

namespace {

// The same start in the light and the dark theme.
class ProgramStartThemes : public ProgramStartTest, public ::testing::WithParamInterface<bool> {};

// Whether `area` of `shot` holds a mark that reads on `ground` (one pixel at
// least 100 apart in lightness).
bool startMarkReadsOn(const QImage& shot, const QRect& area, const QColor& ground)
{
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (std::abs(shot.pixelColor(x, y).lightness() - ground.lightness()) >= 100)
                return true;
    return false;
}

} // namespace

// The same bar on a phone and on a large desktop window, as a cashier with
// failures listed sees it (pictures to look at), and what it leaves free.
TEST_P(ProgramStartThemes, TheFailuresBarKeepsToItsOwnStripOnAPhoneAndALargeWindow)
{
    dark = GetParam();
    start(QSize(1440, 1024));
    logInAsCashier();
    PrintFailure failure;
    failure.what = QStringLiteral("kitchen");
    failure.subject = QStringLiteral("Oshxona cheki #7, Stol 3");
    failure.detail = QStringLiteral("The printer is not connected.");
    failure.at = QDateTime::currentDateTime();
    PrintFailures::instance().add(failure, []() -> QCoro::Task<> { co_return; });
    PrintFailuresPanel* panel = program->printFailures();
    ASSERT_TRUE(test::waitFor([&] { return panel->isVisible(); }));
    clock.advance(1000);
    for (const QSize size : {QSize(1440, 1024), QSize(390, 844)}) {
        SCOPED_TRACE(size.width());
        window().resize(size);
        settle(300);
        const QRect barRect(panel->mapTo(&window(), QPoint(0, 0)), panel->size());
        // Every route ends above the bar.
        for (Route* r : pages()->routes()) {
            if (!r->frame() || !r->frame()->isVisible() || !r->content())
                continue;
            const QRect content(r->content()->mapTo(&window(), QPoint(0, 0)), r->content()->size());
            EXPECT_FALSE(content.intersects(barRect)) << r->name().toStdString();
        }
        // The strip is the pages' colour, light or dark, under the bar.
        auto* strip = window().findChild<QWidget*>(QStringLiteral("printFailuresStrip"));
        ASSERT_NE(strip, nullptr);
        EXPECT_TRUE(strip->isVisible());
        EXPECT_EQ(strip->palette().color(QPalette::Window), AppColors(dark).scaffoldBgColor());
        EXPECT_EQ(strip->geometry().bottom(), window().height() - 1);
        EXPECT_EQ(strip->width(), window().width());
        // Under the bar, not over it: the bar still takes a tap.
        EXPECT_TRUE(test::reaches(panel->bar(), panel->bar()->rect().center()));
        grabWidgetToPng(&window(), QStringLiteral("program_failures_bar_cashier_%1_%2").arg(size.width()).arg(theme()));
        tap(panel->bar());
        ASSERT_TRUE(test::waitFor([&] { return panel->expanded() && panel->list()->isVisible(); }));
        grabWidgetToPng(&window(), QStringLiteral("program_failures_open_%1_%2").arg(size.width()).arg(theme()));
        {
            // The opened list is a card of the theme, its words reading on it.
            const QImage shot = window().grab().toImage();
            PrintFailuresList* list = panel->list();
            const QRect row = list->visualRect(list->model()->index(0, 0));
            const QPoint corner = list->viewport()->mapTo(&window(), row.topLeft() + QPoint(4, 4));
            const QColor card = AppColors(dark).cardColor();
            EXPECT_LT(std::abs(shot.pixelColor(corner).lightness() - card.lightness()), 40)
                << "the row's ground " << shot.pixelColor(corner).name().toStdString();
            const QRect words(list->viewport()->mapTo(&window(), row.topLeft() + QPoint(12, 12)), QSize(row.width() - 24, 18));
            EXPECT_TRUE(startMarkReadsOn(shot, words, card));
        }
        tap(panel->bar());
        ASSERT_TRUE(test::waitFor([&] { return !panel->expanded(); }));
    }
}

namespace {

// The same cashier's road on a desk and on a phone.
class ProgramStartSizes : public ProgramStartTest, public ::testing::WithParamInterface<QSize> {};

QRect rectIn(QWidget* window, QWidget* w)
{
    return QRect(w->mapTo(window, QPoint(0, 0)), w->size());
}

} // namespace

// A saved bill's kitchen ticket waits on a printer that does not answer;
// the cashier reaches for "Chop etish" just as the ticket's time-out ends and
// the first failure of the day arrives. Its strip was kept from the start:
// "Chop etish" stands where she saw it, her tap prints the bill and the
// table stays open, not sold. A notice of PINs guessed from the network that
// comes meanwhile moves nothing either.
TEST_P(ProgramStartSizes, TheFirstFailureMovesNoButtonUnderTheCashiersFinger)
{
    const QSize size = GetParam();
    receiptPrinter = true;
    FakePrinting printing;
    printing.settings.generalPrintUrl = QStringLiteral("ipp://kitchen");
    printing.settings.generalPrintName = QStringLiteral("Oshxona");
    printing.service->setMode(FakePrintService::Mode::Hang);
    // The ticket's time-out is ended by the test, not by a clock.
    PrintingContext::Scope printScope(printing.context(std::chrono::minutes(10)));
    TillOrderPrinting tillPrinting;
    OrderPrinting::setInstance(&tillPrinting);
    const auto noPrinting = qScopeGuard([] {
        OrderPrinting::setInstance(nullptr);
        PinGuessing::instance().setActive(false);
    });

    start(QSize(1280, 800));
    logInAsCashier();
    tapNamed(QStringLiteral("cashierTab_places"));
    TileGridView* places = shownPlaces(12);
    ASSERT_NE(places, nullptr);
    tapAt(cellsOf(places)[1].center());
    MenuPage* page = shownMenu(12);
    ASSERT_NE(page, nullptr);
    const QString table = page->place().id;
    auto* panel = pages()->findChild<OrderItemsPage*>();
    tapAt(tileOf(page, QStringLiteral("Osh")).center(), 300);
    ASSERT_TRUE(test::waitFor([&] { return amountOn(panel) == 1; }));
    tapNamed(QStringLiteral("panelSaveButton"));
    ASSERT_TRUE(test::waitFor([&] { return panel->openOrder().has_value(); }, 8000)) << "not saved";
    ASSERT_TRUE(test::waitFor([&] { return printing.service->attempts.size() == 1; }, 8000))
        << "no kitchen ticket went to the printer";
    if (size != QSize(1280, 800)) {
        // The same bill, opened again in a phone's window.
        tapNamed(QStringLiteral("backButton"));
        ASSERT_TRUE(test::waitFor([&] { return topRoute() == "CashierPage"; }, 8000)) << topRoute().toStdString();
        window().resize(size);
        settle(300);
        places = shownPlaces(12);
        ASSERT_NE(places, nullptr);
        tapAt(cellsOf(places)[1].center());
        ASSERT_TRUE(test::waitFor([&] { return topRoute() == "MenuPage"; }, 8000)) << topRoute().toStdString();
    }
    QWidget* print = waitShown(QStringLiteral("panelPrintButton"));
    ASSERT_NE(print, nullptr);
    settle(300);
    PrintFailuresPanel* failures = program->printFailures();
    ASSERT_FALSE(failures->isVisible());
    const QRect printWas = rectIn(&window(), print);
    grabWidgetToPng(&window(), QStringLiteral("program_print_before_failure_%1").arg(size.width()));

    // The ticket's wait ends unprinted: the first failure arrives.
    printing.service->failHanging();
    ASSERT_TRUE(test::waitFor([&] { return failures->isVisible(); }, 8000)) << "no failure arrived";
    grabWidgetToPng(&window(), QStringLiteral("program_print_after_failure_%1").arg(size.width()));
    EXPECT_EQ(rectIn(&window(), print), printWas) << "the first failure moved the button";
    const QRect barAt = rectIn(&window(), failures);
    EXPECT_FALSE(barAt.intersects(printWas));

    // 100 ms after the bar came, a tap where "Chop etish" stood prints the
    // bill; the table stays open with its one line.
    const qsizetype attempts = printing.service->attempts.size();
    EXPECT_TRUE(test::reaches(print, print->mapFrom(&window(), printWas.center())));
    tapAt(printWas.center(), 100);
    EXPECT_TRUE(test::waitFor([&] { return printing.service->attempts.size() > attempts; }, 8000))
        << "the tap did not print the bill";
    settle(300);
    const std::optional<Order> held = awaitTask(OrderDatabase().getPlaceOrder(table));
    ASSERT_TRUE(held.has_value()) << "the table was sold";
    EXPECT_EQ(held->products.size(), 1);
    std::printf("%dx%d: \"Chop etish\" %d,%d-%d,%d before and after the first failure; a tap at (%d,%d) 100 ms "
                "after the bar came printed (%d print calls) and the table holds %s x%g, %g, open\n",
                size.width(), size.height(), printWas.left(), printWas.top(), printWas.right(), printWas.bottom(),
                printWas.center().x(), printWas.center().y(), int(printing.service->attempts.size()),
                qPrintable(held->products.value(0).product.name), held->products.value(0).amount, held->price);
    EXPECT_EQ(topRoute(), QStringLiteral("MenuPage"));

    // PINs guessed from the network: the notice waits for the page to
    // change, and the button stays where it is.
    PinGuessing::instance().setActive(true, {QStringLiteral("192.168.1.50")});
    settle(150);
    EXPECT_EQ(rectIn(&window(), print), printWas) << "the notice moved the button";
    auto* guessing = window().findChild<QLabel*>(QStringLiteral("pinGuessingBanner"));
    ASSERT_NE(guessing, nullptr);
    EXPECT_FALSE(guessing->isVisible());
    tapNamed(QStringLiteral("backButton"));
    ASSERT_TRUE(test::waitFor([&] { return topRoute() == "CashierPage"; }, 8000)) << topRoute().toStdString();
    EXPECT_TRUE(test::waitFor([&] { return guessing->isVisible(); })) << "the notice never showed";
}

INSTANTIATE_TEST_SUITE_P(Size, ProgramStartSizes, ::testing::Values(QSize(1280, 800), QSize(390, 844)),
                         [](const ::testing::TestParamInfo<QSize>& info) {
                             return std::to_string(info.param.width()) + "x" + std::to_string(info.param.height());
                         });

// The administrator fills a new purchase in its sheet and, reaching for
// something beside it, taps outside: the sheet asks first. "Davom etish"
// keeps the purchase as typed; "Yopish" drops it.
TEST_P(ProgramStartThemes, AnOutsideTapAsksBeforeDroppingATypedPurchase)
{
    dark = GetParam();
    start(QSize(1280, 800));
    logInAsAdministrator();
    tapNamed(QStringLiteral("sidebar_warehouse"));
    tapNamed(QStringLiteral("warehouseTab3"));
    tapNamed(QStringLiteral("addButton"));
    QWidget* sheet = waitShown(QStringLiteral("AddShoppingScreen"));
    ASSERT_NE(sheet, nullptr);
    settle(500);
    const QString sheetRoute = topRoute();
    const AppColors colors(dark);
    const auto apart = [](const QColor& a, const QColor& b) { return std::abs(a.lightness() - b.lightness()) >= 100; };

    // The ingredient picker over it: its search field reads in the theme,
    // and a tap beside it (nothing typed) just closes it.
    tapNamed(QStringLiteral("ingredientField"));
    ASSERT_NE(waitShown(QStringLiteral("ChooseIngredientScreen")), nullptr);
    settle(500);
    auto* search = waitShown<AppTextField>(QStringLiteral("searchField"));
    ASSERT_NE(search, nullptr);
    EXPECT_TRUE(apart(search->effectiveFill(), colors.textColor())) << search->effectiveFill().name().toStdString();
    grabWidgetToPng(&window(), QStringLiteral("program_ingredient_picker_1280_") + theme());
    // A till with no ingredients: "Ma'lumot topilmadi" reads on the page.
    QWidget* picker = waitShown(QStringLiteral("ChooseIngredientScreen"));
    ASSERT_NE(picker, nullptr);
    if (auto* none = picker->findChild<QLabel*>(QStringLiteral("emptyText")); none && none->isVisible()) {
        const QImage shot = window().grab().toImage();
        const QRect words(none->mapTo(&window(), QPoint(0, 0)), none->size());
        EXPECT_TRUE(startMarkReadsOn(shot, words, shot.pixelColor(words.topLeft())))
            << "the words " << none->palette().color(QPalette::WindowText).name().toStdString();
    }
    tapAt(QPoint(60, 400));
    ASSERT_TRUE(test::waitFor([&] { return topRoute() == sheetRoute; }, 30000)) << topRoute().toStdString();
    settle(300);

    auto* invoiceField = waitShown<AppTextField>(QStringLiteral("invoiceField"));
    ASSERT_NE(invoiceField, nullptr);
    QWidget* editor = invoiceField->editor();
    ASSERT_NE(editor, nullptr);
    tap(editor);
    ASSERT_TRUE(test::waitFor([&] { return editor->hasFocus(); }));
    test::type(QStringLiteral("F-920"));
    const auto invoice = [&] { return invoiceField->controller()->text(); };
    ASSERT_EQ(invoice(), QStringLiteral("F-920"));
    grabWidgetToPng(&window(), QStringLiteral("program_purchase_typed_1280_") + theme());
    // Its words read on their grounds in either theme: the fields' texts
    // (the chosen ingredient's name among them) on the fields, and the
    // sheet in the pages' colour, not a light grey under a dark till.
    for (const QString& name : {QStringLiteral("ingredientField"), QStringLiteral("amountField"),
                               QStringLiteral("invoiceField"), QStringLiteral("noteField")}) {
        auto* field = waitShown<AppTextField>(name);
        ASSERT_NE(field, nullptr);
        EXPECT_TRUE(apart(field->effectiveFill(), colors.textColor())) << name.toStdString();
    }
    const QImage shot = window().grab().toImage();
    const QPoint blank = sheet->mapTo(&window(), QPoint(sheet->width() / 2, sheet->height() - 120));
    EXPECT_TRUE(!apart(shot.pixelColor(blank), colors.scaffoldBgColor()) || !dark)
        << "the sheet's ground " << shot.pixelColor(blank).name().toStdString();

    // Outside the sheet, at the window's left.
    const QPoint outside(60, 400);
    ASSERT_LT(outside.x(), sheet->mapTo(&window(), QPoint(0, 0)).x());
    tapAt(outside);
    ASSERT_TRUE(test::waitFor([&] { return topRoute() == "QuestionDialog"; }, 30000))
        << "the sheet went without asking; the top route is " << topRoute().toStdString();
    grabWidgetToPng(&window(), QStringLiteral("program_purchase_asks_1280_") + theme());
    tapNamed(QStringLiteral("questionNoButton"));
    ASSERT_TRUE(test::waitFor([&] { return topRoute() == sheetRoute; }, 30000)) << topRoute().toStdString();
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(invoice(), QStringLiteral("F-920"));

    tapAt(outside);
    ASSERT_TRUE(test::waitFor([&] { return topRoute() == "QuestionDialog"; }, 30000)) << topRoute().toStdString();
    tapNamed(QStringLiteral("questionYesButton"));
    EXPECT_TRUE(test::waitFor([&] { return topRoute() == "MainPage"; }, 30000)) << topRoute().toStdString();
}

// A number field's keypad sheet, opened from the purchase sheet with the
// on-screen keyboards on: a hardware keyboard gives it what its keys give
// (an address typed into it is dropped), and a field opened with a value is
// replaced by the first key, not added to.
TEST_F(ProgramStartTest, TheNumberKeypadTakesOnlyItsKeysAndReplacesTheValueItOpensWith)
{
    keyboards = true;
    start(QSize(1280, 800));
    logInAsAdministrator();
    tapNamed(QStringLiteral("sidebar_warehouse"));
    tapNamed(QStringLiteral("warehouseTab3"));
    tapNamed(QStringLiteral("addButton"));
    ASSERT_NE(waitShown(QStringLiteral("AddShoppingScreen")), nullptr);
    settle(500);
    auto* amountField = waitShown<AppTextField>(QStringLiteral("amountField"));
    ASSERT_NE(amountField, nullptr);
    const auto amount = [&] { return amountField->controller()->text(); };
    const auto openKeypad = [&]() -> NumberKeyboardScreen* {
        tap(amountField->editor());
        auto* keypad = waitShown<NumberKeyboardScreen>(QStringLiteral("numberKeyboardScreen"));
        settle(500);
        return keypad;
    };
    const auto closeKeypad = [&] {
        tapNamed(QStringLiteral("keypadSaveButton"));
        ASSERT_TRUE(test::waitFor([&] { return !shown(QStringLiteral("numberKeyboardScreen")); }, 30000));
    };

    NumberKeyboardScreen* keypad = openKeypad();
    ASSERT_NE(keypad, nullptr);
    for (const char* key : {"0", ".", "1", "5"})
        tapNamed(QStringLiteral("numKey_") + QString::fromLatin1(key));
    EXPECT_EQ(keypad->displayedText(), QStringLiteral("0.15"));
    test::type(QStringLiteral("https://tavrix/api"));
    EXPECT_EQ(keypad->displayedText(), QStringLiteral("0.15")) << "the keypad took keys it has none for";
    test::type(QStringLiteral("5"));
    EXPECT_EQ(keypad->displayedText(), QStringLiteral("0.155"));
    closeKeypad();
    EXPECT_EQ(amount(), QStringLiteral("0.155"));

    // Opened again over its value: the first key starts a new one.
    keypad = openKeypad();
    ASSERT_NE(keypad, nullptr);
    EXPECT_EQ(keypad->displayedText(), QStringLiteral("0.155"));
    tapNamed(QStringLiteral("numKey_2"));
    EXPECT_EQ(keypad->displayedText(), QStringLiteral("2"));
    test::type(QStringLiteral("5"));
    EXPECT_EQ(keypad->displayedText(), QStringLiteral("25"));
    closeKeypad();
    EXPECT_EQ(amount(), QStringLiteral("25"));
    // From a hardware keyboard alone, the same.
    keypad = openKeypad();
    ASSERT_NE(keypad, nullptr);
    test::type(QStringLiteral("7,5"));
    EXPECT_EQ(keypad->displayedText(), QStringLiteral("7.5"));
    closeKeypad();
    EXPECT_EQ(amount(), QStringLiteral("7.5"));
}

// A bill paid part in cash, part by card books one entry of both kinds: the
// money page's breakdown names it in the till's own words as it starts,
// beside "Naqd" (no English key on the page).
TEST_F(ProgramStartTest, TheMoneyPageNamesAPaymentOfCashAndCardInTheTillsWords)
{
    start(QSize(1280, 800));
    const QDate today = QDate::currentDate();
    const auto at = [&](int hour) {
        return DateTime::local(today.year(), today.month(), today.day(), hour, 0).toIso8601();
    };
    for (const auto& [kind, sum, hour] : {std::tuple{QStringLiteral("cash"), 20000.0, 9},
                                          std::tuple{QStringLiteral("cash, card"), 35000.0, 10}}) {
        Transaction t;
        t.createdDate = at(hour);
        t.paymentType = kind;
        t.value = sum;
        awaitTask(TransactionsDatabase().set(t));
    }
    logInAsAdministrator();
    tapNamed(QStringLiteral("sidebar_transactions"));
    TransactionsPage* page = nullptr;
    ASSERT_TRUE(test::waitFor([&] {
        page = pages()->findChild<TransactionsPage*>();
        return page && page->isVisible() && !page->isLoading();
    }, 8000));
    QWidget* breakdown = nullptr;
    ASSERT_TRUE(test::waitFor([&] { return (breakdown = shown(QStringLiteral("paymentBreakdown"))) != nullptr; }, 8000));
    settle(300);
    QStringList names;
    for (QLabel* label : breakdown->findChildren<QLabel*>(QStringLiteral("breakdownName")))
        names << label->text();
    grabWidgetToPng(&window(), QStringLiteral("program_ledger_joined_payment_1280"));
    const QString cash = appText(QStringLiteral("cash")), card = appText(QStringLiteral("card"));
    ASSERT_NE(cash, QStringLiteral("cash"));
    const QString both = cash.left(1).toUpper() + cash.mid(1) + QStringLiteral(", ") + card;
    names.sort();
    EXPECT_EQ(names, QStringList({cash.left(1).toUpper() + cash.mid(1), both})) << names.join('|').toStdString();
}

namespace {

// Whether `text` wrapped at word ends in `width` loses no part of a word.
bool wrapsAtWordEnds(const QFont& font, int width, const QString& text)
{
    const QFontMetrics fm(font);
    for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        if (fm.horizontalAdvance(word) > width)
            return false;
    return true;
}

} // namespace

// The administrator's money page in a phone's window, in the till's own
// Uzbek as it starts: the title reads "Tranzaksiyalar" whole, not under the export
// button. The settings hub's tiles beside it hold their titles and
// subtitles whole, wrapped at word ends.
TEST_P(ProgramStartThemes, OnAPhoneTheLedgersTitleAndTheSettingsTilesReadWhole)
{
    dark = GetParam();
    // A phone-sized window lists the staff for a terminal's login: the
    // administrator logs in on the till's window, which is then narrowed.
    start(QSize(1440, 1024));
    logInAsAdministrator();
    window().resize(390, 844);
    settle(300);
    tapNamed(QStringLiteral("sidebar_transactions"));
    TransactionsPage* page = nullptr;
    ASSERT_TRUE(test::waitFor([&] {
        page = pages()->findChild<TransactionsPage*>();
        return page && page->isVisible() && !page->isLoading();
    }, 8000));
    settle(300);
    grabWidgetToPng(&window(), QStringLiteral("program_ledger_390x844_") + theme());

    auto* title = page->findChild<QLabel*>(QStringLiteral("pageTitle"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), QStringLiteral("Tranzaksiyalar"));
    EXPECT_LE(QFontMetrics(title->font()).horizontalAdvance(title->text()), title->contentsRect().width())
        << "drawn in " << title->font().pixelSize() << " px in " << title->contentsRect().width() << " px";
    QWidget* exportButton = page->findChild<QWidget*>(QStringLiteral("exportButton"));
    ASSERT_NE(exportButton, nullptr);
    const QRect titleBox(title->mapTo(&window(), QPoint(0, 0)), title->size());
    const QRect exportBox(exportButton->mapTo(&window(), QPoint(0, 0)), exportButton->size());
    EXPECT_FALSE(titleBox.intersects(exportBox));
    EXPECT_TRUE(window().rect().contains(titleBox));
    EXPECT_TRUE(test::reaches(exportButton, exportButton->rect().center()));

    // The settings hub: every tile tall enough for its texts wrapped at
    // word ends in the room beside its icon and chevron, no word cut.
    tapNamed(QStringLiteral("sidebarSettings"));
    ASSERT_TRUE(test::waitFor([&] { return pages()->findChildren<SettingsTile*>().size() >= 11; }, 8000));
    settle(300);
    grabWidgetToPng(&window(), QStringLiteral("program_settings_hub_390x844_") + theme());
    const QFont titleFont = AppFonts::extraBold(17);
    const QFont subtitleFont = AppFonts::regular(14);
    int shown = 0;
    for (SettingsTile* tile : pages()->findChildren<SettingsTile*>()) {
        if (!tile->isVisibleTo(&window()))
            continue;
        ++shown;
        const QString words = tile->title();
        const QString subtitle = tile->accessibleDescription();
        EXPECT_NE(words, subtitle);
        const int room = tile->width() - 16 - 44 - 16 - 48;
        EXPECT_TRUE(wrapsAtWordEnds(titleFont, room, words)) << words.toStdString();
        EXPECT_TRUE(wrapsAtWordEnds(subtitleFont, room, subtitle)) << subtitle.toStdString();
        const QRect box(0, 0, room, 10000);
        const int need = 12 + QFontMetrics(titleFont).boundingRect(box, Qt::TextWordWrap, words).height() + 2
                         + QFontMetrics(subtitleFont).boundingRect(box, Qt::TextWordWrap, subtitle).height() + 12;
        EXPECT_GE(tile->height(), need) << words.toStdString() << " / " << subtitle.toStdString();
    }
    EXPECT_GE(shown, 11);

    // The desktop's picture of the same ledger.
    window().resize(1440, 1024);
    tapNamed(QStringLiteral("sidebar_transactions"));
    ASSERT_TRUE(test::waitFor([&] {
        page = pages()->findChild<TransactionsPage*>();
        return page && page->isVisible() && !page->isLoading();
    }, 8000));
    settle(300);
    grabWidgetToPng(&window(), QStringLiteral("program_ledger_1440x1024_") + theme());
}

INSTANTIATE_TEST_SUITE_P(Theme, ProgramStartThemes, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Dark" : "Light");
                         });

namespace {

// The shown answer button `name` of the request `key` on the fiscal page.
QWidget* fiscalAnswerButton(QWidget* root, const QString& name, qint64 key)
{
    for (QWidget* w : root->findChildren<QWidget*>(name))
        if (w->isVisible() && w->property("requestKey").toLongLong() == key)
            return w;
    return nullptr;
}

} // namespace

// A sale and a refund whose receipts the module may have registered, left
// without an answer: the administrator answers each on the fiscal page's
// module tab, by taps on the shown window after the program's start. "The
// receipt is registered" keeps the sale's request as the module's (a close of
// that order never sends another without asking); "not registered" settles
// the refund's as one the module issued nothing for. Each leaves the list,
// the shift's close tells of neither, and a request still awaited by its
// operation is neither listed nor touched.
TEST_F(ProgramStartTest, AReceiptTheModuleMayHaveRegisteredIsAnsweredOnTheFiscalPage)
{
    FakeFiscalModule module(FakeFiscalModule::Type::qpos);
    start(QSize(1280, 800));
    awaitTask(AppStateDatabase().changeApp([url = module.baseUrl()](AppModel& r) {
        r.fiscalType = QStringLiteral("qpos");
        r.fiscalDriveUrl = url;
    }));
    FiscalRequestDatabase requests;
    const auto leave = [&](const QString& orderId, const QString& kind, double amount) {
        FiscalRequestIsar r;
        r.orderId = orderId;
        r.kind = kind;
        r.amount = amount;
        r.module = QStringLiteral("qpos");
        return requests.record(r);
    };
    const qint64 sale = leave(QStringLiteral("counter-7"), FiscalRequestKind::sale, 2019);
    requests.markUnknown(sale);
    const qint64 refund = leave(QStringLiteral("order-9"), FiscalRequestKind::refund, 35000);
    requests.markUnknown(refund);
    const qint64 awaited = leave(QStringLiteral("counter-8"), FiscalRequestKind::sale, 5000);
    ASSERT_EQ(PaymentController::awaitingAnswerLines(requests).size(), 2);

    logInAsAdministrator();
    tapNamed(QStringLiteral("sidebar_reports"));
    MonitoringPage* dashboard = nullptr;
    ASSERT_TRUE(test::waitFor([&] { return (dashboard = pages()->findChild<MonitoringPage*>()) && dashboard->isVisible(); },
                              8000));
    settle(300);
    // The fiscal card lies below the fold: the wheel brings it up.
    for (int i = 0; i < 20 && !test::reaches(dashboard->card(7), dashboard->card(7)->rect().center()); ++i)
        test::wheel(dashboard, 1);
    settle(300);
    tap(dashboard->card(7));
    MonitoringFiscalPage* page = nullptr;
    ASSERT_TRUE(test::waitFor([&] { return (page = pages()->findChild<MonitoringFiscalPage*>()) && page->isVisible(); },
                              8000));
    test::waitFor([&] { return !page->isLoading(); }, 8000);
    settle(300);
    tapNamed(QStringLiteral("tabFiscalModule"));
    ASSERT_TRUE(test::waitFor([&] { return !page->isLoading() && shown(QStringLiteral("receiptsAwaitingAnswer")); }, 8000));
    settle(300);
    const auto listed = [&] {
        QStringList lines;
        for (QLabel* l : page->findChildren<QLabel*>(QStringLiteral("receiptAwaitingAnswer")))
            if (l->isVisible())
                lines << l->text();
        return lines;
    };
    ASSERT_EQ(listed().size(), 2) << listed().join(QStringLiteral(" | ")).toStdString();
    grabWidgetToPng(&window(), QStringLiteral("program_fiscal_awaiting_1280x800"));

    // The sale's receipt stands.
    QWidget* stands = fiscalAnswerButton(page, QStringLiteral("receiptStandsButton"), sale);
    ASSERT_NE(stands, nullptr);
    tap(stands);
    QLabel* question = waitShown<QLabel>(QStringLiteral("confirmQuestion"));
    ASSERT_NE(question, nullptr);
    EXPECT_TRUE(question->text().contains(QStringLiteral("#counter-7 ("))) << question->text().toStdString();
    grabWidgetToPng(&window(), QStringLiteral("program_fiscal_answer_asked_1280x800"));
    settle(300);
    tapNamed(QStringLiteral("confirmYesButton"));
    ASSERT_TRUE(test::waitFor([&] { return listed().size() == 1; }, 8000)) << listed().join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(listed().first().startsWith(QStringLiteral("#order-9 ("))) << listed().first().toStdString();
    EXPECT_EQ(*requests.get(sale)->state, FiscalRequestState::standing);
    settle(300);

    // The refund's was never registered.
    QWidget* none = nullptr;
    ASSERT_TRUE(test::waitFor([&] { return (none = fiscalAnswerButton(page, QStringLiteral("receiptNotRegisteredButton"), refund)); },
                              8000));
    tap(none);
    ASSERT_NE(waitShown(QStringLiteral("confirmQuestion")), nullptr);
    settle(300);
    tapNamed(QStringLiteral("confirmYesButton"));
    ASSERT_TRUE(test::waitFor([&] { return !shown(QStringLiteral("receiptsAwaitingAnswer")); }, 8000));
    EXPECT_TRUE(listed().isEmpty());
    EXPECT_FALSE(requests.get(refund).has_value());
    grabWidgetToPng(&window(), QStringLiteral("program_fiscal_answered_1280x800"));

    // Nothing is left for the shift's close to tell; the awaited one is its
    // operation's.
    EXPECT_TRUE(PaymentController::awaitingAnswerLines(requests).isEmpty());
    ASSERT_TRUE(requests.get(awaited).has_value());
    EXPECT_EQ(*requests.get(awaited)->state, FiscalRequestState::sent);
}

// A Rahmat till whose settings hold a typed serial: the cashier's first
// sale after the start learns the module's own serial number, which the
// till keeps in the settings record. The administrator's first opening of
// the fiscal sheet then shows the serial the record holds, not the one the
// till read at its start.
TEST_F(ProgramStartTest, TheFiscalSheetsFirstOpeningAfterASaleShowsTheStoredSerial)
{
    FakeFiscalModule module(FakeFiscalModule::Type::rahmat);
    startSettings = [&](AppModel& r) {
        r.useFiscal = true;
        r.fiscalType = QStringLiteral("rahmat");
        r.fiscalDriveUrl = module.baseUrl();
        r.fiscalSerialNumber = QStringLiteral("VK-TYPED-1");
    };
    start(QSize(1280, 800));
    logInAsCashier();
    tapNamed(QStringLiteral("cashierTab_places"));
    TileGridView* places = shownPlaces(12);
    ASSERT_NE(places, nullptr);
    tapAt(cellsOf(places)[0].center());
    MenuPage* menu = shownMenu(12);
    ASSERT_NE(menu, nullptr);
    auto* panel = pages()->findChild<OrderItemsPage*>();
    const QString table = menu->place().id;
    tapAt(tileOf(menu, QStringLiteral("Osh")).center());
    ASSERT_TRUE(test::waitFor([&] { return amountOn(panel) == 1; }));
    tapNamed(QStringLiteral("panelSaveButton"));
    ASSERT_TRUE(test::waitFor([&] { return panel->openOrder().has_value(); }, 8000)) << "not saved";
    tapNamed(QStringLiteral("panelCloseButton"));
    ASSERT_TRUE(test::waitFor([&] { return !awaitTask(OrderDatabase().getPlaceOrder(table)); }, 8000)) << "not sold";
    ASSERT_EQ(module.receipts.size(), 1);
    ASSERT_TRUE(test::waitFor([&] {
        return awaitTask(AppStateDatabase().getApp()).fiscalSerialNumber == std::optional<QString>(QStringLiteral("SN1"));
    }, 8000)) << "the module's serial was not stored";
    settle(300);
    if (topRoute() == "MenuPage")
        tapNamed(QStringLiteral("backButton"));
    ASSERT_TRUE(test::waitFor([&] { return topRoute() == "CashierPage"; }, 8000)) << topRoute().toStdString();
    settle(300);
    tapNamed(QStringLiteral("cashierLogout"));
    settle(300);
    logInAsAdministrator();
    tapNamed(QStringLiteral("sidebarSettings"));
    tapNamed(QStringLiteral("settingsTile_payment"));
    ASSERT_NE(waitShown<AppTextField>(QStringLiteral("fiscalSerialField")), nullptr);
    const auto serialShown = [&] {
        auto* field = shown<AppTextField>(QStringLiteral("fiscalSerialField"));
        return field ? field->controller()->text() : QStringLiteral("<none>");
    };
    EXPECT_TRUE(test::waitFor([&] { return serialShown() == QStringLiteral("SN1"); }, 30000))
        << serialShown().toStdString();
    grabWidgetToPng(&window(), QStringLiteral("program_fiscal_sheet_serial_1280x800"));
}
