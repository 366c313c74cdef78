// The order cells over a real object database: today's summary, the day's
// payment sums, half-open day bounds, the employee order sorting, and the
// category-grouping workers.

#include "../controllers/order_state_fixture.h"

#include "core/database/isar_converters.h"
#include "core/database/order_percent_database.h"
#include "core/isolate/order_isolates.h"
#include "core/utils/json.h"
#include "support/crash_capture.h"

#include <sqlite3.h>

using test::awaitTask;

namespace {

// Builds orders with fixed creation times, so every day bound is exact. The price is not worked
// out from the lines; tests that check sums set it themselves.
class OrderProvidersTest : public OrderStateTest {
protected:
    void put(const Order& o) { storeRecord(o); }

    // Takes a new order at the default table and then overwrites its status and employee. The
    // place and the payments are left for the test to fill in.
    static Order at(const QString& created, const QString& status, QList<OrderItem> lines,
                    const Employee& employee = person("e1", "Ali"))
    {
        Order o = newOrder(table(), std::move(lines), created);
        o.status = status;
        o.employee = employee;
        return o;
    }

    // The percent field holds the sum of money paid here, not a percentage.
    static Percent pay(const QString& name, double amount)
    {
        Percent p;
        p.name = name;
        p.percent = amount;
        return p;
    }
};

} // namespace

TEST_F(OrderProvidersTest, TodaySummaryAndPaymentSums)
{
    Product marked = product("a", "Plov", 12000);
    // 12 000 is 10 000 plus 20 percent, so the markup is 2 000 and not 20 percent of 12 000.
    marked.percent = 20; // 12 000 holds a markup of 2 000
    Place paid = table("t2", "Terrace");
    paid.price = 5000;
    Place free = table("t3", "Bar");
    free.price = 1000;
    free.percentNull = true;

    // Still open, yet it counts in the day's summary. Its place adds a price of 5 000 and allows
    // the service percent.
    Order open = at("2024-05-01T09:30:00.000", "opened", {line(marked, 1)});
    open.place = paid;
    open.price = 12000;
    Order sold = at("2024-05-01T12:00:00.000", "completed", {line(product("b", "Tea", 1000), 3)});
    sold.place = free;
    sold.price = 3000;
    sold.paymentTypes = {pay("cash", 1000), pay("uzcard", 500), pay("cash", 1500)};
    // The large sums make a mistake obvious: if this order were counted, the summary would rise by
    // 60 000 and so would the cash.
    Order refunded = at("2024-05-01T13:00:00.000", "refunded", {line(marked, 5)});
    refunded.price = 60000;
    refunded.paymentTypes = {pay("cash", 60000)};
    // Exactly the next midnight belongs to the next day only.
    Order tomorrow = at("2024-05-02T00:00:00.000", "completed", {line(marked, 1)});
    tomorrow.price = 12000;
    tomorrow.paymentTypes = {pay("card", 12000)};
    for (const Order& o : {open, sold, refunded, tomorrow})
        put(o);

    // Without service percents.
    TodayOrderStats stats = awaitTask(container().future(todayOrderStatsProvider));
    // Only the open and the sold order count: 12 000 + 3 000 in orders and 5 000 + 1 000 for the
    // places. The total of 2 000 is the markup of the one marked line, as Tea has none.
    EXPECT_EQ(stats.count, 2);
    EXPECT_DOUBLE_EQ(stats.ordersSumm, 15000);
    EXPECT_NEAR(stats.totalSumm, 2000, 1e-6);
    EXPECT_DOUBLE_EQ(stats.percentsSumm, 0);
    EXPECT_DOUBLE_EQ(stats.placePriceSumm, 6000);

    // Service percents of 10 take 12 000 × (1 − 100/110) of the place that
    // has no percentNull.
    Percent service;
    service.name = "service";
    service.percent = 10;
    awaitTask(OrderPercentDatabase().set(service));
    // The summary was computed before the percent was stored, so the cell has to be computed
    // again.
    container().invalidate(todayOrderStatsProvider);
    stats = awaitTask(container().future(todayOrderStatsProvider));
    // The price already contains the 10 percent, so the share is taken out of it: 12 000 − 12 000
    // / 1.1, about 1 090.91. The Bar's 3 000 adds nothing.
    EXPECT_NEAR(stats.percentsSumm, 12000 * (1 - 100.0 / 110), 1e-6);

    const QMap<QString, double> today = awaitTask(container().future(dayPaymentsProvider(DateTime::local(2024, 5, 1))));
    // Of the two "cash" lines of one order only the first counts.
    EXPECT_EQ(today, (QMap<QString, double>{{"cash", 1000}, {"uzcard", 500}}));
    const QMap<QString, double> next = awaitTask(container().future(dayPaymentsProvider(DateTime::local(2024, 5, 2))));
    // The order created exactly at midnight appears here and is missing from the sums of 1 May.
    EXPECT_EQ(next, (QMap<QString, double>{{"card", 12000}}));
    // The list of the day's orders includes the refunded one, which the summary and the payment
    // sums leave out.
    EXPECT_EQ(awaitTask(container().future(dayOrdersProvider(DateTime::local(2024, 5, 1)))).size(), 3);
    // Both days belong to the range, the last one included, so the order at midnight on 2 May is
    // found too.
    const OrderDateRange both{DateTime::local(2024, 5, 1), DateTime::local(2024, 5, 2)};
    const QList<Order> range = awaitTask(container().future(rangeOrdersProvider(both)));
    ASSERT_EQ(range.size(), 4);
    EXPECT_EQ(range[0].createdDate, "2024-05-02T00:00:00.000"); // newest first
    // Counts every stored order, whatever its day or status.
    EXPECT_EQ(awaitTask(container().future(orderLengthProvider)), 4);
}

// The day cells read only the fields of their own sums: each kind of scan
// gives the same sums as the whole scan, and passes over an order whose
// stored bytes cannot be read.
TEST_F(OrderProvidersTest, EachKindOfDayScanSumsTheSameAndPassesOverADamagedOrder)
{
    // A place with a price but without the service percent. The other orders use the default
    // table, so only their prices can carry the percent.
    Place free = table("t3", "Bar");
    free.price = 1000;
    free.percentNull = true;
    Order a = at("2024-05-01T09:00:00.000", "completed", {line(product("b", "Tea", 1000), 2)});
    a.place = free;
    a.price = 2000;
    a.paymentTypes = {pay("cash", 1500), pay("card", 500)};
    Order b = at("2024-05-01T10:00:00.000", "opened", {line(product("c", "Soup", 3000), 1)});
    b.price = 3000;
    // Has to be put last, because the statement below picks its row by the highest id. Its 9 000
    // is larger than the other two prices together, so counting it by mistake would show in the
    // sums.
    Order damaged = at("2024-05-01T11:00:00.000", "completed", {line(product("b", "Tea", 1000), 9)});
    damaged.price = 9000;
    damaged.paymentTypes = {pay("cash", 9000)};
    for (const Order& o : {a, b, damaged})
        put(o);
    Isar& isar = IsarDatabase::instance().isar();
    {
        // Damaged behind the database's back.
        sqlite3* db = nullptr;
        // A second, plain SQLite connection to the same file writes the bytes without passing
        // through the object database.
        ASSERT_EQ(sqlite3_open(isar.path().toUtf8().constData(), &db), SQLITE_OK);
        // The last one put.
        const char* sql = "UPDATE c_OrderIsar SET data = x'ff00' WHERE id = (SELECT max(id) FROM c_OrderIsar)";
        EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
        // Makes sure that exactly one row was overwritten, so the other two orders are still
        // readable.
        EXPECT_EQ(sqlite3_changes(db), 1);
        sqlite3_close(db);
    }

    // Has to exist before the first scan, since the report about the damaged order is made during
    // scanning.
    CrashCapture crashLog;
    const DateTime day = DateTime::local(2024, 5, 1);
    using OrderStats::DaySums;
    // The same day as start and end covers that whole day; 10 is the service percent. The two
    // readable orders give 2 000 + 3 000 = 5 000, and only the 3 000 carries the percent, about
    // 272.73.
    const OrderStats::DaysStats both = OrderStats::scanDays(isar, day, day, 10, DaySums::Both);
    EXPECT_EQ(both.summary.count, 2);
    EXPECT_DOUBLE_EQ(both.summary.ordersSumm, 5000);
    EXPECT_DOUBLE_EQ(both.summary.placePriceSumm, 1000);
    EXPECT_NEAR(both.summary.percentsSumm, 3000 * (1 - 100.0 / 110), 1e-6); // the bar has no percent
    EXPECT_EQ(both.payments, (QMap<QString, double>{{"cash", 1500}, {"card", 500}}));

    // The summary-only scan must agree with the full one in every sum and leave the payments
    // empty.
    const OrderStats::DaysStats summary = OrderStats::scanDays(isar, day, day, 10, DaySums::Summary);
    EXPECT_EQ(summary.summary.count, both.summary.count);
    EXPECT_DOUBLE_EQ(summary.summary.ordersSumm, both.summary.ordersSumm);
    EXPECT_DOUBLE_EQ(summary.summary.totalSumm, both.summary.totalSumm);
    EXPECT_DOUBLE_EQ(summary.summary.percentsSumm, both.summary.percentsSumm);
    EXPECT_DOUBLE_EQ(summary.summary.placePriceSumm, both.summary.placePriceSumm);
    EXPECT_TRUE(summary.payments.isEmpty());

    // The reverse: the payments match the full scan, while the summary keeps its zeros even though
    // two orders were read.
    const OrderStats::DaysStats payments = OrderStats::scanDays(isar, day, day, 10, DaySums::Payments);
    EXPECT_EQ(payments.payments, both.payments);
    EXPECT_EQ(payments.summary.count, 0);
    EXPECT_DOUBLE_EQ(payments.summary.ordersSumm, 0);

    // The damaged order is passed over but not in silence. The list is asserted not to be empty
    // before first() is used.
    ASSERT_FALSE(crashLog.lines.isEmpty());
    EXPECT_TRUE(crashLog.lines.first().contains("cannot be read")) << crashLog.lines.first().toStdString();
}

TEST_F(OrderProvidersTest, EmployeeOrdersSortByStatusThenNewestFirst)
{
    const Employee me = person("w1", "Wally");
    // Stored in mixed order, so neither the order of storing nor the time alone would give the
    // expected list. The two completed orders are there to show the sorting within one status.
    const QList<std::pair<QString, QString>> stored = {
        {"completed", "2024-05-01T08:00:00.000"}, {"opened", "2024-05-01T07:00:00.000"},
        {"cancelled", "2024-05-01T09:00:00.000"}, {"refunded", "2024-05-01T06:00:00.000"},
        {"completed", "2024-05-01T08:30:00.000"}, {"confirmed", "2024-05-01T07:30:00.000"},
    };
    for (const auto& [status, created] : stored) {
        Order o = at(created, status, {}, me);
        o.place = table(created, created); // one open order per place
        put(o);
    }
    // Another employee's order, whose time would fall between the others; it must not appear in
    // the list.
    put(at("2024-05-01T07:45:00.000", "opened", {}, person("x", "Other")));
    // The cell lists the orders of whoever is logged in, so the login comes before it is read.
    login(me);
    QStringList seen;
    for (const Order& o : awaitTask(container().future(employeeOrdersProvider)))
        seen << *o.status + " " + o.createdDate.mid(11, 5);
    // The status decides first: confirmed, opened, refunded, completed, cancelled. The time
    // matters only within one status, so 08:30 comes before 08:00, while the cancelled order is
    // the newest and still comes last.
    EXPECT_EQ(seen, (QStringList{"confirmed 07:30", "opened 07:00", "refunded 06:00", "completed 08:30",
                                 "completed 08:00", "cancelled 09:00"}));
}

TEST_F(OrderProvidersTest, WorkersGroupEveryLineByCategory)
{
    Category drinks;
    drinks.id = "c-drinks";
    drinks.name = "Drinks";
    Product tea = product("a", "Tea", 1000);
    tea.category = drinks;
    const Product bread = product("b", "Bread", 500); // no category

    // The two role names differ in case on purpose: both have to count as administrators.
    const Employee boss = person("a1", "Boss", "admin");
    const Employee otherBoss = person("a2", "Owner", "Admin");
    const Employee waiterOne = person("w1", "Wally");
    // The tea amounts are powers of two, so a sum tells exactly which lines were counted: 7 is 1 +
    // 2 + 4, and 15 adds the waiter's 8. The last order lies exactly on the next midnight.
    const QList<Order> orders = {
        at("2024-05-01T10:00:00.000", "completed", {line(tea, 1), line(bread, 2), line(tea, 2)}, boss),
        at("2024-05-01T11:00:00.000", "completed", {line(tea, 4)}, otherBoss),
        at("2024-05-01T12:00:00.000", "completed", {line(tea, 8)}, waiterOne),
        at("2024-05-02T00:00:00.000", "completed", {line(tea, 16)}, waiterOne),
    };
    // The workers take orders as plain variant maps, not as Order objects.
    QVariantList maps;
    for (const Order& o : orders)
        maps << json::toVariant(o.toJson());
    // A missing category or product gives an invalid QVariant, which reads as 0, so a wrong
    // grouping fails the check instead of stopping the test.
    auto amountOf = [](const QVariantMap& result, const QString& category, const QString& productId) {
        return result.value(category).toMap().value("products").toMap().value(productId).toMap().value("amount");
    };

    // An administrator counts every administrator's orders of the day;
    // several lines of one product add up.
    QVariantMap input{{"day", "2024-05-01T00:00:00.000"}, {"orders", maps},
                      {"currentEmployee", json::toVariant(boss.toJson())}, {"othersName", "Boshqalar"}};
    QVariantMap result = calculateProductOrderIsolate(input);
    EXPECT_EQ(amountOf(result, "c-drinks", "a").toDouble(), 7);
    // Bread has no category and goes into the "others" group, whose shown name is taken from
    // othersName in the input.
    EXPECT_EQ(amountOf(result, "others", "b").toDouble(), 2);
    const QVariantMap others = result.value("others").toMap().value("category").toMap();
    EXPECT_EQ(others.value("name").toString(), "Boshqalar");
    EXPECT_EQ(others.value("index").toInt(), 999);

    // A waiter counts only his own.
    input["currentEmployee"] = json::toVariant(waiterOne.toJson());
    result = calculateProductOrderIsolate(input);
    // Only the 8 of 1 May; his 16 belongs to the next day. He sold nothing without a category, so
    // the "others" group is not created at all.
    EXPECT_EQ(amountOf(result, "c-drinks", "a").toDouble(), 8);
    EXPECT_FALSE(result.contains("others"));

    // Everybody's, by day or by a range of days (its last day whole, the
    // next midnight not).
    QVariantMap all{{"day", "2024-05-02T00:00:00.000"}, {"orders", maps}};
    // No currentEmployee is given here, so nobody is filtered out.
    EXPECT_EQ(amountOf(calculateCategoryOrderIsolate(all), "c-drinks", "a").toDouble(), 16);
    // The day is still set to 2 May, but the range takes its place: the result is 15, not 16. For
    // the worker rangeEnd is an excluded bound, so the order at exactly 2 May 00:00 stays out.
    all["rangeStart"] = "2024-05-01T00:00:00.000";
    all["rangeEnd"] = "2024-05-02T00:00:00.000";
    EXPECT_EQ(amountOf(calculateCategoryOrderIsolate(all), "c-drinks", "a").toDouble(), 15);

    // Through the cell, in the worker.
    ProductOrderFilter filter{DateTime::local(2024, 5, 1), orders, boss, OrderDateRange{DateTime::local(2024, 5, 1),
                                                                                        DateTime::local(2024, 5, 1)}};
    // The cell's range names its last day instead, so 1 May to 1 May gives the same 15. The filter
    // carries the administrator, yet the waiter's 8 is counted as well.
    const QVariantMap viaCell = awaitTask(container().future(categoryOrdersProvider(filter)));
    EXPECT_EQ(amountOf(viaCell, "c-drinks", "a").toDouble(), 15);
}
