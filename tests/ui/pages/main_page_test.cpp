// The administrator's shell: who may see it, its first page, the sidebar's
// entries and actions, and the terminal variants of its pages.

#include "ui/pages/shell_fixture.h"

#include "ui/pages/main_page.h"
#include "core/database/screen_database.h"
#include "ui/pages/page_routes.h"
#include "core/utils/employee_roles.h"
#include "ui/pages/order_pages/order_taking.h"


using test::awaitTask;

namespace {

class MainPageTest : public ShellTest {
protected:
    MainPage* openAs(const Employee& employee, const AppModel& model = AppModel())
    {
        saveSettings(model);
        globalContainer().setState(currentEmployeeProvider, employee);
        auto* page = new MainPage;
        AppRouter::open(navigator, page);
        waitUntil([] { return false; }, 30);
        return page;
    }
    QStringList entryNames() const
    {
        QStringList names;
        for (QWidget* w : navigator->findChildren<QWidget*>()) {
            if (w->objectName().startsWith(QStringLiteral("sidebar_")) && w->isVisibleTo(navigator))
                names << w->objectName().mid(8);
        }
        return names;
    }
};

QString shownTitle(MainPage* page)
{
    QWidget* p = page->currentPage();
    return p ? p->objectName() : QString();
}

} // namespace

TEST_F(MainPageTest, AnyoneButTheAdministratorIsSentBackToTheStartPage)
{
    for (const QString& role : {QStringLiteral("Kassir"), QString()}) {
        Employee e;
        e.fullname = QStringLiteral("Someone");
        e.roleName = role;
        openAs(e);
        ASSERT_TRUE(waitUntil([&] { return topRoute() == QStringLiteral("OnboardPage"); })) << role.toStdString();
    }
}

TEST_F(MainPageTest, OpensOnOrdersAndTheSidebarChoosesThePage)
{
    MainPage* page = openAs(Employees::administrator());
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
    waitUntil([] { return false; }, 50);
    EXPECT_FALSE(find(QStringLiteral("sidebar_fullScreen"))->property("selected").toBool());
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
        ASSERT_TRUE(waitUntil([&] { return shownTitle(page) == title; })) << title.toStdString();
    }
}

TEST_F(MainPageTest, FullScreenTakesOneTapWhateverTheStoredFlagSays)
{
    // The flag says full screen, the window is not (it opened normal).
    awaitTask(ScreenDatabase().set());
    ASSERT_TRUE(awaitTask(ScreenDatabase().get()));
    openAs(Employees::administrator());
    ASSERT_FALSE(navigator->window()->isFullScreen());
    tap(find(QStringLiteral("sidebar_fullScreen")));
    ASSERT_TRUE(waitUntil([&] { return navigator->window()->isFullScreen(); }));
    EXPECT_TRUE(awaitTask(ScreenDatabase().get()));
    tap(find(QStringLiteral("sidebar_fullScreen")));
    ASSERT_TRUE(waitUntil([&] { return !navigator->window()->isFullScreen(); }));
    ASSERT_TRUE(waitUntil([] { return !awaitTask(ScreenDatabase().get()); }));
}

TEST_F(MainPageTest, OnAPhoneTheSidebarStartsFoldedAndOpensOnItsHeader)
{
    navigator->resize(390, 844);
    openAs(Employees::administrator());
    auto* sidebar = find<AppSidebar>(QStringLiteral("appSidebar"));
    ASSERT_NE(sidebar, nullptr);
    EXPECT_FALSE(sidebar->isExpanded());
    EXPECT_LE(sidebar->width(), 390 / 3);
    tap(find(QStringLiteral("sidebarHeader")));
    ASSERT_TRUE(waitUntil([&] {
        sidebar = find<AppSidebar>(QStringLiteral("appSidebar"));
        return sidebar && sidebar->isExpanded();
    }));
}
