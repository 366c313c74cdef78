// The dashboard's sales figures: the formulas, the page-by-page worker and
// the workers that read the order file themselves, the printout summary and
// the per-day sums of one employee, over a real object database.

#include "../database/orders/order_store_fixture.h"

#include "controllers/monitoring_controller.h"
#include "core/database/isar_converters.h"
#include "core/database/order_percent_database.h"
#include "core/isolate/monitoring_isolate.h"
#include "core/isolate/time_range_filter.h"
#include "core/utils/json.h"

#include <QVariantList>

using test::awaitTask;

namespace {

// Orders are built in memory by sale() and then take one of two ways: maps() turns them into the
// messages the workers take, or put() stores them for the MonitoringStats queries, which read the
// database. Where both ways cover the same orders, their figures are compared. Prices are chosen
// so that the expected sums can be worked out by hand, mostly 110 with 10 % and 112 with 12 %.
class MonitoringStatsTest : public OrderStoreTest {
protected:
    void put(const Order& o) { storeRecord(o); }

    // The price is set on its own and not summed from product lines, so a test may give an order
    // lines that add up to something else, or none.
    static Order sale(const QString& created, double price, const QString& status = "completed",
                      const Employee& employee = person("w1", "Wally"))
    {
        Order o = newOrder(table(), {}, created);
        o.createdDate = created;
        o.status = status;
        o.employee = employee;
        o.price = price;
        return o;
    }

    // The workers take plain variant maps, so the orders go through their JSON form here.
    static QVariantList maps(const QList<Order>& orders)
    {
        QVariantList out;
        for (const Order& o : orders)
            out.append(json::toVariant(o.toJson()));
        return out;
    }

    static QVariantList percentItems(double percent)
    {
        return {QVariantMap{{"percent", percent}}};
    }
};

} // namespace

TEST(SalesFormulasTest, Table)
{
    struct Case {
        const char* name;
        double got;
        double want;
    };
    // The percent is contained in the price, not added to it: 110 * 10 / (100 + 10) = 10, and for
    // VAT 112 * 12 / (100 + 12) = 12.
    const Case cases[] = {
        {"markup 10 % contained in 110", SalesFormulas::productMargin(1, 110, 10), 10},
        {"two of them", SalesFormulas::productMargin(2, 110, 10), 20},
        {"service S = 10 on 110", SalesFormulas::servicePart(110, 10, false), 10},
        {"no service on a percentNull place", SalesFormulas::servicePart(110, 10, true), 0},
        {"no service percents", SalesFormulas::servicePart(110, 0, false), 0},
        {"fee 10 % on 110", SalesFormulas::feePart(110, 10.0), 10},
        {"no fee", SalesFormulas::feePart(110, std::nullopt), 0},
        {"VAT 12 in 112", SalesFormulas::vatContained(112, 12), 12},
        {"VAT 0", SalesFormulas::vatContained(112, 0), 0},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(c.got, c.want, 1e-9) << c.name;
}

TEST_F(MonitoringStatsTest, PrintoutSummaryRowsAndTotals)
{
    Employee waiter = person("w1", "Wally");
    // Set so that the check for an emptied PIN further down has something to find.
    waiter.pincode = "1234";
    const Employee idle = person("w2", "Idle");
    const Employee boss = person("b1", "Boss", "ADMIN");
    const Product plov = product("p1", "Plov", 110);

    // S = 10 on 110 with service: the summary gains 10, the waiter 11.
    Order served = sale("2025-06-01T10:00:00.000", 110);
    served.products = {line(plov, 1)};
    // Were the second cash line added as well, cash would come to 1054 instead of 55.
    served.paymentTypes = {Percent("cash", 55), Percent("card", 55), Percent("cash", 999), Percent("bitcoin", 7)};
    // A fee of 10 % on 110 counts even without service.
    Order fee = sale("2025-06-01T11:00:00.000", 110, "refunded");
    // Switches the service part off for this order, so whatever it adds to the percent sum comes
    // from the fee.
    fee.place.percentNull = true;
    fee.feePercent = 10;
    fee.products = {line(plov, 2)};
    Order bossOrder = sale("2025-06-01T12:00:00.000", 50, "opened", boss);
    bossOrder.place.price = 5000;

    QVariantMap message;
    message["orders"] = maps({served, fee, bossOrder});
    QVariantList employees;
    for (const Employee& e : {waiter, idle, boss})
        employees.append(json::toVariant(e.toJson()));
    message["employees"] = employees;
    // This worker reads the service percents under "percents"; calculateRangeStatsIsolate() reads
    // them under "percentItems".
    message["percents"] = percentItems(10);
    const QVariantMap answer = calculateMonitoringIsolate(message);

    // Service on 110, the fee on 110, and service on the boss's 50, which is about 4.55.
    EXPECT_NEAR(answer["orderPercentSumm"].toDouble(), 10 + 10 + 50 * 10.0 / 110, 1e-9);
    // 110 + 110 + 50: refunded and opened orders count too, and the place price of 5000 is kept
    // out of this total.
    EXPECT_DOUBLE_EQ(answer["ordersTotalSumm"].toDouble(), 270);
    EXPECT_DOUBLE_EQ(answer["placesTotalSumm"].toDouble(), 5000);
    EXPECT_EQ(answer["ordersCount"].toLongLong(), 3);

    const QVariantList rows = answer["employeesMonitoring"].toList();
    ASSERT_EQ(rows.size(), 4);
    QStringList keys;
    for (const QVariant& r : rows)
        keys << r.toMap()["key"].toString();
    // The employees keep the order they were given in, those without orders included, and the
    // administrator row comes last.
    EXPECT_EQ(keys, (QStringList{"w1", "w2", "b1", "admin"}));
    const QVariantMap wally = rows[0].toMap();
    EXPECT_EQ(wally["ordersCount"].toLongLong(), 2);
    EXPECT_DOUBLE_EQ(wally["total"].toDouble(), 220);
    EXPECT_NEAR(wally["earned"].toDouble(), 11 + 10, 1e-9);
    // No PIN leaves the worker.
    EXPECT_EQ(wally["employee"].toMap()["pincode"].toString(), "");
    EXPECT_EQ(rows[1].toMap()["ordersCount"].toLongLong(), 0);
    // The administrator row takes every "admin" role, the boss's own row too.
    EXPECT_EQ(rows[2].toMap()["ordersCount"].toLongLong(), 1);
    // The boss's order is in two rows, so the row counts add up to 4 for 3 orders; the rows must
    // not be summed to get the total.
    EXPECT_EQ(rows[3].toMap()["ordersCount"].toLongLong(), 1);
    EXPECT_EQ(rows[3].toMap()["employee"].toMap()["fullname"].toString(), "Admin");

    const QVariantList products = answer["productsMonitoring"].toList();
    // Both orders sell the same product, so its lines merge into one row: 1 + 2 = 3.
    ASSERT_EQ(products.size(), 1);
    EXPECT_DOUBLE_EQ(products[0].toMap()["item"].toMap()["amount"].toDouble(), 3);
    // The first line of a name counts once per order; unknown names none.
    const QVariantList payments = answer["paymentMonitoring"].toList();
    ASSERT_EQ(payments.size(), 2);
    QMap<QString, double> paid;
    for (const QVariant& p : payments)
        paid[p.toMap()["key"].toString()] = p.toMap()["sum"].toDouble();
    EXPECT_DOUBLE_EQ(paid["cash"], 55);
    EXPECT_DOUBLE_EQ(paid["card"], 55);
}

TEST_F(MonitoringStatsTest, PagesOfOrdersSumLikeOneRun)
{
    QList<Order> orders;
    // One order more than the page of 500 used below, so that the second page is not empty. The
    // different remainders mix markup, service, place price and fiscal sign in many combinations.
    for (int i = 0; i < 501; ++i) {
        Order o = sale(QStringLiteral("2025-06-01T10:%1:00.000").arg(i % 60, 2, 10, QLatin1Char('0')), 100 + i);
        o.products = {line(product("p", "P", 110 + i % 7), 1 + i % 3)};
        o.products[0].product.percent = double(i % 4) * 10;
        o.place.percentNull = i % 5 == 0;
        if (i % 7 == 0)
            o.place.price = 1000;
        if (i % 3 == 0)
            o.fiscalSign = "FS" + QString::number(i);
        orders.append(o);
    }
    QVariantMap first{{"orders", maps(orders.mid(0, 500))}, {"percentItems", percentItems(12)}};
    // The answer of one page is the message for the next: it carries the sums so far, and only the
    // orders and the percents are put in again. A worker that began from zero would report 1 order
    // here, not 501.
    QVariantMap second = calculateRangeStatsIsolate(first);
    second["orders"] = maps(orders.mid(500));
    second["percentItems"] = percentItems(12);
    const RangeStats twoRuns = RangeStats::fromMap(calculateRangeStatsIsolate(second));
    const RangeStats oneRun =
        RangeStats::fromMap(calculateRangeStatsIsolate({{"orders", maps(orders)}, {"percentItems", percentItems(12)}}));
    EXPECT_EQ(twoRuns.ordersCount, 501);
    EXPECT_NEAR(twoRuns.ordersSumm, oneRun.ordersSumm, 1e-6);
    EXPECT_NEAR(twoRuns.totalSumm, oneRun.totalSumm, 1e-6);
    EXPECT_NEAR(twoRuns.percentsSumm, oneRun.percentsSumm, 1e-6);
    EXPECT_NEAR(twoRuns.placePrice, oneRun.placePrice, 1e-6);
    EXPECT_NEAR(twoRuns.totalVatSumm, oneRun.totalVatSumm, 1e-6);
    // Every third i from 0 to 498 is fiscal, which makes 167; the other 334 are not.
    EXPECT_EQ(twoRuns.fiscalOrdersCount, 167);
    EXPECT_EQ(twoRuns.nonFiscalOrdersCount, 334);

    // VAT 12 on a fiscal 112 is 12; VAT 0 adds nothing.
    Order fiscal = sale("2025-06-01T10:00:00.000", 112);
    fiscal.fiscalSign = "FS";
    for (const auto& [vat, want] : {std::pair{12.0, 12.0}, std::pair{0.0, 0.0}}) {
        // The rate is passed in the message here; the page runs above give none.
        const QVariantMap m{{"orders", maps({fiscal})}, {"vatValue", vat}};
        EXPECT_NEAR(RangeStats::fromMap(calculateRangeStatsIsolate(m)).totalVatSumm, want, 1e-9) << vat;
    }
}

TEST_F(MonitoringStatsTest, StoredPeriodFiguresAndHalfOpenBounds)
{
    Percent service("Service", 10);
    // periodStats() takes no rates as arguments, so the service percent and the VAT must be in the
    // stores before it is called.
    awaitTask(OrderPercentDatabase().set(service));
    setSettings([](AppModel& m) { m.vatValue = 12; });
    QList<Order> inRange;
    // Exactly the first midnight, which is inside the period: the start is included, the end is
    // not.
    Order served = sale("2025-06-01T00:00:00.000", 110);
    Product marked = product("p1", "Plov", 110);
    marked.percent = 10;
    // Two at 110 with 10 % markup give a margin of 20, while the order's own price stays 110.
    served.products = {line(marked, 2)};
    served.fiscalSign = "FS1";
    Order noService = sale("2025-06-01T12:00:00.000", 220, "opened");
    noService.place.percentNull = true;
    noService.place.price = 5000;
    // The last fraction of the day's last second belongs to the day.
    Order late = sale("2025-06-01T23:59:59.500", 330);
    Order refunded = sale("2025-06-01T13:00:00.000", 440, "refunded");
    // Exactly the next midnight belongs to the next day only.
    Order nextDay = sale("2025-06-02T00:00:00.000", 1000);
    for (const Order& o : {served, noService, late, refunded, nextDay})
        put(o);

    const DateTime day = DateTime::local(2025, 6, 1);
    // With true, refunded orders stay out of the sales sums and are reported in figures of their
    // own.
    const RangeStats range = awaitTask(MonitoringStats::periodStats(day, day.startOfNextDay(), true));
    // The stored figures agree with the page worker over the same orders.
    const RangeStats pages = RangeStats::fromMap(calculateRangeStatsIsolate(
        {{"orders", maps({served, noService, late})}, {"percentItems", percentItems(10)}, {"vatValue", 12.0}}));
    EXPECT_EQ(range.ordersCount, 3);
    // 110 + 220 + 330; the refunded 440 and the next day's 1000 are left out.
    EXPECT_DOUBLE_EQ(range.ordersSumm, 660);
    EXPECT_NEAR(range.totalSumm, 20, 1e-9);
    // The 220 order has no service, so 440 remains, of which 40 is service.
    EXPECT_NEAR(range.percentsSumm, (110 + 330) * 10.0 / 110, 1e-9);
    EXPECT_DOUBLE_EQ(range.placePrice, 5000);
    EXPECT_DOUBLE_EQ(range.fiscalOrdersCount, 1);
    // Only the fiscal order carries VAT: 110 * 12 / 112, about 11.79.
    EXPECT_NEAR(range.totalVatSumm, 110 * 12.0 / 112, 1e-9);
    EXPECT_DOUBLE_EQ(range.refundedCount, 1);
    EXPECT_DOUBLE_EQ(range.refundedSumm, 440);
    RangeStats withoutRefunds = range;
    withoutRefunds.refundedCount = 0;
    withoutRefunds.refundedSumm = 0;
    EXPECT_EQ(withoutRefunds.ordersSumm, pages.ordersSumm);
    EXPECT_NEAR(withoutRefunds.percentsSumm, pages.percentsSumm, 1e-9);
    EXPECT_NEAR(withoutRefunds.totalVatSumm, pages.totalVatSumm, 1e-9);

    // A day counts its refunded orders like the others.
    const RangeStats dayStats = awaitTask(MonitoringStats::periodStats(day, day.startOfNextDay(), false));
    // With false the refunded order joins the rest, 660 + 440 = 1100, and the refund figures stay
    // 0.
    EXPECT_EQ(dayStats.ordersCount, 4);
    EXPECT_DOUBLE_EQ(dayStats.ordersSumm, 1100);
    EXPECT_DOUBLE_EQ(dayStats.refundedCount, 0);

    // An empty period.
    const DateTime empty = DateTime::local(2025, 5, 1);
    // No orders must give the same as a default RangeStats, with no figure left undefined by a
    // division by zero.
    EXPECT_EQ(awaitTask(MonitoringStats::periodStats(empty, empty.startOfNextDay(), true)), RangeStats());
}

TEST_F(MonitoringStatsTest, WeekAndEmployeeDays)
{
    // The two role names differ in case on purpose: both have to count as administrators.
    const Employee boss = person("b1", "Boss", "Admin");
    const Employee other = person("b2", "Chief", "ADMIN");
    const Employee waiter = person("w1", "Wally");
    // The latest of the waiter's first two days is stored first, so days listed in stored order
    // would fail.
    put(sale("2025-06-03T09:00:00.000", 100000, "cancelled", waiter));
    put(sale("2025-06-01T09:00:00.000", 150000, "refunded", waiter));
    put(sale("2025-06-01T18:00:00.000", 100000, "completed", waiter));
    put(sale("2025-06-03T23:59:59.900", 5, "completed", waiter));
    put(sale("2025-06-04T00:00:00.000", 7, "completed", waiter));
    put(sale("2025-06-02T10:00:00.000", 40, "completed", boss));
    put(sale("2025-06-02T11:00:00.000", 60, "completed", other));

    // Oldest day first, whatever the stored order; every status counts; the
    // end day's last fraction of a second is in.
    const auto days = awaitTask(
        MonitoringStats::employeeDays(DateTime::local(2025, 6, 1), DateTime::local(2025, 6, 4), waiter));
    // A day without sales gets no entry: the waiter sold nothing on 2 June, and his midnight sale
    // of 4 June is past the end.
    ASSERT_EQ(days.size(), 2);
    EXPECT_EQ(days[0], (MonitoringStats::EmployeeDay{"2025-06-01", 2, 250000}));
    EXPECT_EQ(days[1], (MonitoringStats::EmployeeDay{"2025-06-03", 2, 100005}));
    // "Admin" stands for every employee of that role.
    const auto admins = awaitTask(
        MonitoringStats::employeeDays(DateTime::local(2025, 6, 1), DateTime::local(2025, 6, 4), boss));
    ASSERT_EQ(admins.size(), 1);
    // Asked for one administrator, the answer holds both sales, 40 + 60.
    EXPECT_EQ(admins[0], (MonitoringStats::EmployeeDay{"2025-06-02", 2, 100}));

    // Seven days ending today; midnight counts on its own day only.
    const auto week = awaitTask(MonitoringStats::weeklySales(QDate(2025, 6, 4)));
    // Unlike employeeDays(), the week has an entry for each day, with 0 where nothing was sold.
    ASSERT_EQ(week.size(), 7);
    // Six days before 4 June, so index 3 is 1 June and index 5 is 3 June.
    EXPECT_EQ(week.first().first, "2025-05-29");
    EXPECT_EQ(week.last(), (std::pair<QString, double>{"2025-06-04", 7}));
    // The refunded 150000 is in this sum, as the cancelled 100000 is in that of 3 June.
    EXPECT_DOUBLE_EQ(week[3].second, 250000);
    EXPECT_DOUBLE_EQ(week[5].second, 100005);
    EXPECT_DOUBLE_EQ(week[0].second, 0);
}
