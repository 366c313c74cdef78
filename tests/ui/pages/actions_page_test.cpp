// The activity page over a real audit log: pages of twenty reached from the
// sidebar, the day, action and subject filters, and order entries that open
// the order or say it is gone.

#include "ui/support/user_input.h"
#include "ui/pages/shell_fixture.h"

#include "core/config/app_text.h"
#include "core/model/order_models/order_model.h"
#include "core/utils/employee_roles.h"
#include "core/utils/json.h"
#include "ui/pages/action_pages/actions_page.h"
#include "ui/pages/main_page.h"
#include "ui/support/widget_grab.h"

#include <QLabel>
#include <QListView>

using test::awaitTask;

namespace {

// Writes audit entries straight into the database and then works the page as a user would, by taps
// on named widgets and list rows. The entries are stored before the page opens, so that its first
// load finds them.
class ActionsPageTest : public ShellTest {
protected:
    // Each call writes one entry in a transaction of its own. The optional fields stay unset
    // unless given, and withEmployee = false makes an entry that names nobody.
    void storeEntry(const DateTime& at, const QString& action, const QString& log, std::optional<QString> itemId = {},
                    std::optional<QString> newValue = {}, bool withEmployee = true)
    {
        AuditLogIsar e;
        e.createdDate = at;
        e.actionType = action;
        e.logType = log;
        e.itemId = std::move(itemId);
        e.newValue = std::move(newValue);
        if (withEmployee) {
            EmployeeIsar who;
            who.fullname = QStringLiteral("Dilnoza");
            e.employee = who;
        }
        Isar& isar = IsarDatabase::instance().isar();
        auto logs = isar.collection<AuditLogIsar>();
        isar.writeTxn([&] { logs.put(e); });
    }
    ActionsPage* openPage()
    {
        auto* page = new ActionsPage;
        AppRouter::open(navigator, page);
        EXPECT_TRUE(waitUntil([&] { return !page->isLoading(); }));
        return page;
    }
    void waitLoaded(ActionsPage* page)
    {
        // Straight after a tap the new load may not have begun, and isLoading() would still be
        // false from the load before. The pause of 20 ms gives it time to start, so that the wait
        // below is for the right load.
        waitUntil([] { return false; }, 20);
        ASSERT_TRUE(waitUntil([&] { return !page->isLoading(); }));
    }
    QString position() const
    {
        // Without the label the result is an empty string, so a comparison fails with a readable
        // message where a null pointer would crash.
        auto* l = find<QLabel>(QStringLiteral("activityPosition"));
        return l ? l->text() : QString();
    }
    void choosePopup(ActionsPage* page, const QString& menu, int index)
    {
        // The popup's items are named by position: 0 stands for "all" in the action menu, and the
        // real choices start at 1. The item is waited for because the popup need not be there as
        // soon as the tap returns.
        tap(find(menu));
        const QString item = QStringLiteral("popupItem") + QString::number(index);
        ASSERT_TRUE(waitUntil([&] { return find(item) != nullptr; })) << menu.toStdString();
        tap(find(item));
        waitLoaded(page);
    }
    void tapRow(ActionsPage* page, int row)
    {
        QListView* list = page->list();
        // A row is no widget of its own, so the click goes to the viewport at the middle of the
        // row's rectangle; the row has to be in view. The pause that follows also gives an
        // unwanted reaction time to appear where a test expects none.
        test::click(list->viewport(), list->visualRect(list->model()->index(row, 0)).center());
        waitUntil([] { return false; }, 30);
    }
};

} // namespace

TEST_F(ActionsPageTest, SidebarOpensPagesOfTwentyNewestFirst)
{
    const DateTime start = DateTime::local(2026, 12, 1, 9);
    // The entries lie one minute apart, so number 44 is the newest and must come first. Pages of
    // twenty split the 45 into 20, 20 and 5, which gives the positions "1 - 20", "21 - 40" and "41
    // - 45".
    for (int i = 0; i < 45; ++i)
        storeEntry(start.addSeconds(i * 60), i % 2 ? QStringLiteral("create") : QStringLiteral("update"),
                   QStringLiteral("product"));
    globalContainer().setState(currentEmployeeProvider, Employees::administrator());
    AppRouter::open(navigator, new MainPage);
    waitUntil([] { return false; }, 30);
    tap(find(QStringLiteral("sidebar_actions")));
    ActionsPage* page = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (page = find<ActionsPage>(QStringLiteral("ActionsPage"))) != nullptr; }));
    waitLoaded(page);

    ASSERT_EQ(page->entries().size(), 20);
    EXPECT_EQ(page->entries().first().createdDate, start.addSeconds(44 * 60));
    EXPECT_EQ(position(), "1 - 20");
    grabWidgetToPng(navigator, "activity_log");
    tap(find("activityPrevious")); // nothing before the first page
    waitLoaded(page);
    EXPECT_EQ(page->page(), 0);
    for (const char* expected : {"21 - 40", "41 - 45"}) {
        tap(find("activityNext"));
        waitLoaded(page);
        EXPECT_EQ(position(), expected);
    }
    // On the last page the button is absent, not merely disabled, and it returns after a step
    // back.
    EXPECT_EQ(find("activityNext"), nullptr);
    EXPECT_EQ(page->entries().last().createdDate, start);
    tap(find("activityPrevious"));
    waitLoaded(page);
    EXPECT_EQ(position(), "21 - 40");
    EXPECT_NE(find("activityNext"), nullptr);
}

TEST_F(ActionsPageTest, DayActionAndSubjectNarrowTheLog)
{
    const DateTime day = DateTime::local(2026, 12, 10);
    // The four entries sit on and around the edges of the day: its first moment belongs to it and
    // the next midnight does not. Of the four, the filter keeps the one at midnight and the one at
    // 01:00.
    storeEntry(day.addMicroseconds(-1), "create", "order");        // the day before, at its last moment
    storeEntry(day, "create", "order");                            // midnight belongs to its own day
    storeEntry(day.addSeconds(3600), "delete", "product");
    storeEntry(day.startOfNextDay(), "create", "order");           // the next day
    ActionsPage* page = openPage();
    ASSERT_EQ(page->entries().size(), 4);

    page->chooseDay(QDate(2026, 12, 10));
    waitLoaded(page);
    ASSERT_EQ(page->entries().size(), 2);
    // The newest comes first, so the entry of midnight is the last of the two.
    EXPECT_EQ(page->entries().last().createdDate, day);
    EXPECT_NE(find("activityDateClear"), nullptr);

    // The action "create" (third entry of the menu) chosen twice stays chosen.
    for (int i = 0; i < 2; ++i) {
        choosePopup(page, "activityActionMenu", 3);
        EXPECT_EQ(page->actionType(), QStringLiteral("create"));
        // The filters add up: two entries are creates of other days and one of this day is a
        // delete, which leaves the one at midnight.
        ASSERT_EQ(page->entries().size(), 1);
    }
    // The subject "order" (first of its menu) chosen twice clears it.
    choosePopup(page, "activityLogMenu", 1);
    EXPECT_EQ(page->logType(), QStringLiteral("order"));
    choosePopup(page, "activityLogMenu", 1);
    EXPECT_EQ(page->logType(), std::nullopt);
    choosePopup(page, "activityActionMenu", 0); // all actions
    // The day still holds after the other two filters are cleared, so two entries come back and
    // not four.
    EXPECT_EQ(page->entries().size(), 2);

    tap(find("activityDateClear"));
    waitLoaded(page);
    EXPECT_EQ(page->day(), std::nullopt);
    EXPECT_EQ(page->entries().size(), 4);
}

TEST_F(ActionsPageTest, AnOrderEntryOpensTheOrderOrSaysItIsGone)
{
    Order deleted;
    deleted.id = QStringLiteral("order-gone");
    deleted.price = 25000;
    const DateTime at = DateTime::local(2026, 12, 1, 9);
    // The order is not stored as an order in this test; its JSON in this entry is what the detail
    // can be shown from. Entries are stored oldest first and listed newest first, so this one
    // becomes row 2, the unreadable one row 1 and the product row 0.
    storeEntry(at, "delete", "order", QStringLiteral("order-gone"), json::dumpString(deleted.toJson()));
    storeEntry(at.addSeconds(60), "delete", "order", QStringLiteral("order-x"), QStringLiteral("{not json"));
    storeEntry(at.addSeconds(120), "create", "product", QStringLiteral("p1"), std::nullopt, false);
    ActionsPage* page = openPage();
    ASSERT_EQ(page->entries().size(), 3);

    tapRow(page, 0); // a product entry: nothing happens
    EXPECT_EQ(find("orderDetail"), nullptr);
    EXPECT_TRUE(toasts().isEmpty());
    tapRow(page, 1);
    // The whole list is compared, so this also shows that the tap on the product row added no
    // toast of its own.
    EXPECT_EQ(toasts(), QStringList{appText("Buyurtma topilmadi") + ": order-x"});
    tapRow(page, 2);
    // The same kind of entry as row 1, but with JSON that can be read: the detail opens in place
    // of a toast.
    ASSERT_TRUE(waitUntil([&] { return find("orderDetail") != nullptr; }));
}
