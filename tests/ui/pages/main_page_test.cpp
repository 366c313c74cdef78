// The administrator's shell: who may see it, its first page, the sidebar's
// entries and actions, and the terminal variants of its pages.

#include "ui/pages/shell_fixture.h"

#include "ui/pages/main_page.h"
#include "core/config/asset_paths.h"
#include "core/config/localization.h"
#include "core/database/screen_database.h"
#include "ui/pages/page_routes.h"
#include "core/utils/employee_roles.h"
#include "ui/pages/order_pages/order_taking.h"
#include "ui/support/widget_grab.h"
#include "ui/support/window_input.h"
#include "ui/widgets/sidebar_item.h"

#include <QApplication>
#include <QImage>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <QtTest/qtestspontaneevent.h>


using test::awaitTask;

namespace {

// Helpers shared by the tests below. The window, the route stack and the global providers come
// from the shell fixture, so a helper here only prepares them and reads back what is on screen.
class MainPageTest : public ShellTest {
protected:
    // The settings and the current employee are stored before the page is constructed, so it finds
    // both whenever it first reads them. The returned page is of use only while its route stays:
    // for a refused employee the start page takes over, and the caller waits on the route instead.
    MainPage* openAs(const Employee& employee, const AppModel& model = AppModel())
    {
        saveSettings(model);
        globalContainer().setState(currentEmployeeProvider, employee);
        auto* page = new MainPage;
        AppRouter::open(navigator, page);
        // The condition never holds, so the call runs to its limit and simply gives the event loop
        // time to open the route and lay it out. Its result is ignored on purpose.
        waitUntil([] { return false; }, 30);
        return page;
    }
    // Names come in the order of the widget tree, and a caller that compares the whole list
    // therefore checks the order of the entries as well as their presence.
    QStringList entryNames() const
    {
        QStringList names;
        for (QWidget* w : navigator->findChildren<QWidget*>()) {
            // The underscore keeps out "sidebarSettings" and "sidebarHeader". isVisibleTo asks
            // whether an entry is hidden on purpose, so one merely scrolled out of view still
            // counts. The prefix has 8 characters: "sidebar_orders" gives "orders".
            if (w->objectName().startsWith(QStringLiteral("sidebar_")) && w->isVisibleTo(navigator))
                names << w->objectName().mid(8);
        }
        return names;
    }
};

// An empty string stands for no current page, so a wait on a title just keeps polling until a page
// is there.
QString shownTitle(MainPage* page)
{
    QWidget* p = page->currentPage();
    return p ? p->objectName() : QString();
}

} // namespace

TEST_F(MainPageTest, AnyoneButTheAdministratorIsSentBackToTheStartPage)
{
    // A named role other than the administrator's, then no role at all: an empty role name must be
    // refused too.
    for (const QString& role : {QStringLiteral("Kassir"), QString()}) {
        Employee e;
        e.fullname = QStringLiteral("Someone");
        e.roleName = role;
        openAs(e);
        ASSERT_TRUE(waitUntil([&] { return topRoute() == QStringLiteral("OnboardPage"); })) << role.toStdString();
    }
}

// The sidebar speaks the chosen language to its last entry, with the
// shipped tables: the shift page's entry and the money ledger's among them.
TEST_F(MainPageTest, TheSidebarEntriesSpeakTheChosenLanguage)
{
    // The localization object is shared by the whole process, so its locale, folder and state are
    // noted here and put back at the end for the tests that follow.
    Localization& l10n = Localization::instance();
    const AppLocale before = l10n.locale();
    const bool wasInitialized = l10n.isInitialized();
    const QString folder = l10n.translationsFolder();
    l10n.setTranslationsFolder(AssetPaths::file(QStringLiteral("translations")));
    l10n.initialize();
    struct Case {
        AppLocale locale;
        QString shift, ledger;
    };
    const Case cases[] = {
        {AppLocale{QStringLiteral("ru"), QStringLiteral("RU")}, QStringLiteral("Смена"), QStringLiteral("Транзакции")},
        {AppLocale{QStringLiteral("en"), QStringLiteral("US")}, QStringLiteral("Shift"), QStringLiteral("Transactions")},
        {AppLocale{QStringLiteral("uz"), QStringLiteral("UZ")}, QStringLiteral("Smena"), QStringLiteral("Tranzaksiyalar")},
    };
    // The language is set before each new page, so every round reads a sidebar built under its own
    // locale.
    for (const Case& c : cases) {
        l10n.setLocale(c.locale);
        openAs(Employees::administrator());
        ASSERT_NE(find(QStringLiteral("sidebar_Smena")), nullptr);
        EXPECT_EQ(find(QStringLiteral("sidebar_Smena"))->toolTip(), c.shift) << c.locale.tag().toStdString();
        EXPECT_EQ(find(QStringLiteral("sidebar_transactions"))->toolTip(), c.ledger) << c.locale.tag().toStdString();
    }
    // If tables were loaded before, they are read again from their old folder. If not,
    // initializing from an empty directory takes the place of the shipped tables, and the last
    // call puts the folder path back without loading, so nothing points at the temporary directory
    // once it is deleted.
    l10n.setLocale(before);
    QTemporaryDir none;
    l10n.setTranslationsFolder(wasInitialized ? folder : none.path());
    l10n.initialize();
    l10n.setTranslationsFolder(folder);
}

TEST_F(MainPageTest, OpensOnOrdersAndTheSidebarChoosesThePage)
{
    MainPage* page = openAs(Employees::administrator());
    // Page indexes do not follow the sidebar's order: orders is the first entry but has index 2,
    // while orderProducts, the second, has index 1.
    EXPECT_EQ(page->pageIndex(), 2);
    EXPECT_EQ(shownTitle(page), QStringLiteral("OrdersPage"));
    // The cloud entry stays hidden while the till is offline (the default).
    EXPECT_EQ(entryNames(), (QStringList{"orders", "orderProducts", "transactions", "meals", "productParams", "warehouse",
                                         "Categories", "places", "reports", "Smena", "employees", "customers",
                                         "fullScreen", "logout", "actions"}));

    tap(find(QStringLiteral("sidebar_warehouse")));
    ASSERT_TRUE(waitUntil([&] { return shownTitle(page) == QStringLiteral("WarehousePage"); }));
    EXPECT_TRUE(find(QStringLiteral("sidebar_warehouse"))->property("selected").toBool());
    tap(find(QStringLiteral("sidebarSettings")));
    ASSERT_TRUE(waitUntil([&] { return shownTitle(page) == QStringLiteral("SettingsPageScreen"); }));

    // The order set page of the whole draft has its entry.
    tap(find(QStringLiteral("sidebar_orderProducts")));
    ASSERT_TRUE(waitUntil([&] { return page->pageIndex() == 1 && page->currentPage()
                                       && page->currentPage()->inherits("OrderSetPage"); }));

    // Full screen never takes the selected colour; logout opens the start
    // page with nobody logged in and the draft emptied.
    tap(find(QStringLiteral("sidebar_fullScreen")));
    // A fixed pause, because the check that follows is for something that must not happen: waiting
    // for "not selected" would succeed at once, before the tap had any effect.
    waitUntil([] { return false; }, 50);
    EXPECT_FALSE(find(QStringLiteral("sidebar_fullScreen"))->property("selected").toBool());
    // One line goes into the draft first and is counted, so that the empty draft after logout is
    // known to be logout's work. The draft is read through static calls and can be checked once
    // the main page is gone.
    OrderItem line;
    line.product.id = QStringLiteral("p1");
    line.product.amount = 5;
    line.amount = 1;
    line.placeId = QStringLiteral("t1");
    OrderTaking::addItem(line, page);
    ASSERT_EQ(OrderTaking::draftLines().size(), 1);
    tap(find(QStringLiteral("sidebar_logout")));
    ASSERT_TRUE(waitUntil([&] { return topRoute() == QStringLiteral("OnboardPage"); }));
    EXPECT_FALSE(EmployeeRoles::isAdmin(globalContainer().read(currentEmployeeProvider)));
    EXPECT_TRUE(OrderTaking::draftLines().isEmpty());
}

TEST_F(MainPageTest, CloudEntryWhenOnlineAndTerminalVariantsOfFourPages)
{
    // One model switches both things: going online brings in the cloud entry, and the address of a
    // main till turns this one into a terminal.
    AppModel model;
    model.offline = false;
    model.apiUrl = QStringLiteral("10.0.0.5");
    MainPage* page = openAs(Employees::administrator(), model);
    EXPECT_TRUE(entryNames().contains(QStringLiteral("cloudData")));
    // The measures are kept by the main till's own store.
    EXPECT_FALSE(entryNames().contains(QStringLiteral("productParams")));
    const QList<std::pair<QString, QString>> terminalPages = {{"orders", "OrderRemotePage"},
                                                               {"Categories", "CategoryRemotePage"},
                                                               {"meals", "ProductRemotePage"},
                                                               {"customers", "CustomerRemotePage"},
                                                               {"employees", "EmployeePage"}};
    for (const auto& [entry, title] : terminalPages) {
        tap(find(QStringLiteral("sidebar_") + entry));
        // The init-capture is needed because a C++17 lambda cannot capture a structured binding by
        // name.
        ASSERT_TRUE(waitUntil([&, &title = title] { return shownTitle(page) == title; })) << title.toStdString();
    }
}

TEST_F(MainPageTest, FullScreenTakesOneTapWhateverTheStoredFlagSays)
{
    // The flag says full screen, the window is not (it opened normal).
    awaitTask(ScreenDatabase().set());
    ASSERT_TRUE(awaitTask(ScreenDatabase().get()));
    openAs(Employees::administrator());
    ASSERT_FALSE(navigator->window()->isFullScreen());
    // The window's real state must decide. Toggling the stored flag would turn true into false
    // here and leave the window normal, so a second tap would be needed.
    tap(find(QStringLiteral("sidebar_fullScreen")));
    ASSERT_TRUE(waitUntil([&] { return navigator->window()->isFullScreen(); }));
    EXPECT_TRUE(awaitTask(ScreenDatabase().get()));
    tap(find(QStringLiteral("sidebar_fullScreen")));
    ASSERT_TRUE(waitUntil([&] { return !navigator->window()->isFullScreen(); }));
    // Polled with a fresh read each time, since the window can leave full screen before the new
    // flag is stored.
    ASSERT_TRUE(waitUntil([] { return !awaitTask(ScreenDatabase().get()); }));
}

TEST_F(MainPageTest, OnAPhoneTheSidebarStartsFoldedAndOpensOnItsHeader)
{
    // The size is set before the page opens, because the test is about the state the sidebar
    // starts in at phone width.
    navigator->resize(390, 844);
    openAs(Employees::administrator());
    auto* sidebar = find<AppSidebar>(QStringLiteral("appSidebar"));
    ASSERT_NE(sidebar, nullptr);
    EXPECT_FALSE(sidebar->isExpanded());
    // At most a third of the window: 130 of 390.
    EXPECT_LE(sidebar->width(), 390 / 3);
    tap(find(QStringLiteral("sidebarHeader")));
    // Looked up again on every poll, as unfolding may replace the widget and leave the earlier
    // pointer stale.
    ASSERT_TRUE(waitUntil([&] {
        sidebar = find<AppSidebar>(QStringLiteral("appSidebar"));
        return sidebar && sidebar->isExpanded();
    }));
}

TEST_F(MainPageTest, TheSidebarKeepsItsPlaceAndFillsOnlyTheEntryUnderThePointer)
{
    navigator->resize(1280, 800);
    MainPage* page = openAs(Employees::administrator());
    // Searched anew on each call, because choosing an entry brings a page with a sidebar of its
    // own. The cast gives both returns the same type, which the lambda's deduced return type
    // requires.
    const auto sidebar = [&] {
        for (auto* s : navigator->findChildren<AppSidebar*>())
            if (s->isVisible())
                return s;
        return static_cast<AppSidebar*>(nullptr);
    };
    const auto entry = [&](const char* name) {
        return sidebar()->findChild<SidebarItem*>(QStringLiteral("sidebar_") + QString::fromLatin1(name));
    };
    QScrollBar* bar = sidebar()->entryList()->verticalScrollBar();
    // A precondition for the rest: with nothing to scroll, the wheel could not move an entry away
    // from the pointer.
    ASSERT_TRUE(waitUntil([&] { return bar->maximum() > 0; })) << "the entries do not fit at 1280 x 800";

    // The pointer rests on "orders"; the wheel moves the list under it.
    SidebarItem* orders = entry("orders");
    test::moveOnWindow(orders);
    ASSERT_TRUE(orders->isPointerOver());
    // Fixed before any scrolling. Later the centre of "orders" lies elsewhere, while the pointer
    // has stayed here.
    const QPoint pointer = orders->mapTo(navigator, orders->rect().center());
    // One notch is 120 units, and a negative value scrolls down: wheel(1) sends -120, wheel(20) a
    // single event of -2400.
    const auto wheel = [&](int steps) {
        QWheelEvent event(pointer, navigator->mapToGlobal(pointer), QPoint(), QPoint(0, -120 * steps), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        // As the platform delivers a wheel: Qt passes a wheel the widget
        // under the pointer ignores on to its parents only then.
        // (sendEvent would mark it as not from the platform again).
        QSpontaneKeyEvent::setSpontaneous(&event);
        QApplication::instance()->notify(navigator->windowHandle(), &event);
        QCoreApplication::processEvents();
    };
    wheel(1);
    ASSERT_TRUE(waitUntil([&] { return bar->value() > 0; }));
    // No mouse move was sent since the wheel, so the hover state has to follow from the scrolling
    // alone.
    EXPECT_FALSE(orders->isPointerOver()) << "the entry that moved away is not filled";
    QWidget* hit = navigator->childAt(pointer);
    SidebarItem* under = nullptr;
    // childAt gives the deepest widget, which may be a part inside an entry, so the parents are
    // climbed until an entry is found. Outside the entries the result stays null and the next
    // assertion stops the test.
    for (QWidget* w = hit; w && !under; w = w->parentWidget())
        under = dynamic_cast<SidebarItem*>(w);
    ASSERT_NE(under, nullptr);
    ASSERT_NE(under, orders);
    EXPECT_TRUE(under->isPointerOver()) << under->objectName().toStdString();
    int filled = 0;
    for (SidebarItem* item : sidebar()->findChildren<SidebarItem*>())
        filled += item->isPointerOver();
    EXPECT_EQ(filled, 1);

    // Down to the last entry, chosen: the new page keeps the sidebar where
    // it was, with the chosen entry in view.
    wheel(20);
    ASSERT_TRUE(waitUntil([&] { return bar->value() == bar->maximum(); }));
    const int scrolled = bar->value();
    test::clickOnWindow(entry("actions"));
    ASSERT_TRUE(waitUntil([&] { return page->pageIndex() == 14 && entry("actions") && entry("actions")->isSelected(); }));
    // The earlier bar belongs to the sidebar of the first page, so the position is compared on the
    // bar found now.
    QScrollBar* newBar = sidebar()->entryList()->verticalScrollBar();
    ASSERT_TRUE(waitUntil([&] { return newBar->value() == scrolled; })) << newBar->value() << " of " << newBar->maximum();
    QPoint at;
    EXPECT_TRUE(test::windowPointOf(entry("actions"), at));
    // The entry's rectangle in viewport coordinates. It must lie inside completely, so an entry
    // cut off at the edge fails.
    const QRect shown(entry("actions")->mapTo(sidebar()->entryList()->viewport(), QPoint()), entry("actions")->size());
    EXPECT_TRUE(sidebar()->entryList()->viewport()->rect().contains(shown));
}

TEST_F(MainPageTest, TheSettingsCardShowsAPersonSquareAndTheSettingsPicture)
{
    AppModel model;
    model.shopName = QStringLiteral("Choyxona");
    openAs(Employees::administrator(), model);
    QWidget* card = find(QStringLiteral("sidebarSettings"));
    ASSERT_NE(card, nullptr);
    const QImage image = card->grab().toImage();
    // Counts nearly white pixels, lightness above 230 of 255. The area is in image pixels, and its
    // right and bottom edges are inclusive, as QRect defines them.
    const auto whiteIn = [&](const QRect& area) {
        int white = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                white += QColor(image.pixel(x, y)).lightness() > 230;
        return white;
    };
    // On a scaled display the grabbed image has more pixels than the card has units, so every
    // offset is multiplied. At a ratio of 2 the strip for the picture starts 112 pixels from the
    // right edge, is 96 wide and ends 16 short of it.
    const double ratio = image.width() / double(card->width());
    const int h = image.height();
    // The settings picture at the right end, after the texts.
    EXPECT_GT(whiteIn(QRect(int(image.width() - 56 * ratio), 0, int(48 * ratio), h)), 20);
    // The person square at the left: its corner is filled green where a
    // round badge of the same size would leave the card's dark.
    const QColor square(image.pixel(int(17 * ratio), h / 2 - int(14 * ratio)));
    // The sample lies 17 units from the left and 14 above the middle. Both limits must hold, so a
    // pale colour with strong green but also strong red does not pass.
    EXPECT_EQ(square.green() > 150 && square.red() < 60, true) << square.name().toStdString();
    grabWidgetToPng(find(QStringLiteral("appSidebar")), QStringLiteral("sidebar_settings_card"));
}
