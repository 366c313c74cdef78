// The report dashboard, the staff report and the salary calculator on real
// stores, driven as a user would: from the main page's sidebar, through the
// pickers, the cards and the popup menu, down to the saved workbooks read
// back with an independent reader.

#include "ui/pages/monitoring_fixture.h"
#include "ui/config/app_fonts.h"

#include "core/database/isar_converters.h"
#include "core/database/order_database.h"
#include "core/database/order_percent_database.h"
#include "core/model/order_models/order_cancellation.h"
#include "core/model/order_models/order_query.h"
#include "core/extensions/double_formatter.h"
#include "providers/order_percent_provider.h"
#include "ui/pages/main_page.h"
#include "ui/pages/monitoring_pages/monitoring_employees_page.h"
#include "ui/pages/monitoring_pages/monitoring_page.h"
#include "ui/pages/monitoring_pages/salary_calculation_dialog.h"
#include "ui/screens/chart_screens/monitoring_chart_screen.h"
#include "ui/screens/monitoring_screen/monitoring_card_screen.h"
#include "ui/screens/monitoring_screen/monitoring_page_items.h"
#include "ui/services/save_file_dialog.h"
#include "ui/support/widget_grab.h"
#include "ui/widgets/record_list.h"

#include "support/workbook_reader.h"
#include "ui/support/user_input.h"
#include "ui/support/window_click.h"

#include "core/config/localization.h"
#include "core/database/box/box_store.h"
#include "core/model/product_models/shopping_model.h"
#include "core/utils/worker_pool.h"
#include "providers/warehouse_providers.h"

#include <QScopeGuard>
#include <QSemaphore>
#include <QThreadPool>

#include <QAreaSeries>
#include <QCalendarWidget>
#include <QTableView>
#include <QToolButton>
#include <QBarCategoryAxis>
#include <QChartView>
#include <QListView>
#include <QLineSeries>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimeEdit>

using test::awaitTask;

namespace {

// Seeds orders, staff, service percents, purchases and cancellations straight into the stores,
// opens the screens and compares what they show with sums worked out by hand. The provider
// container is global and outlives a test, so the fixture invalidates the cached figures before a
// test and the percents again after it. Figures load on worker threads, so an action is followed
// by waitUntil, often on a QSignalSpy for figuresShown or calculated that must exist before the
// action. Two tests occupy every worker to show that the window's own loop does not do the
// reading. The data hangs on the current date, so a run that crosses midnight would mix two days.
class MonitoringPagesTest : public MonitoringTest {
protected:
    void SetUp() override
    {
        // The base set-up comes first; only then are the cached order, weekly and percent figures
        // dropped, so the first screen of the test computes them from this test's stores.
        StaffMoneyTest::SetUp();
        globalContainer().invalidate(todayOrderStatsProvider);
        globalContainer().invalidate(orderLengthProvider);
        globalContainer().invalidate(weeklySalesProvider);
        globalContainer().invalidate(orderPercentProvider);
    }
    void TearDown() override
    {
        // The answers given to saveDialogs capture locals of the test body by reference. Those
        // locals are gone once TearDown runs, so the answering stops before anything else is taken
        // down.
        saveDialogs.stop();
        StaffMoneyTest::TearDown();
        // Once the screens are gone: the service percents stored here must
        // not be read by the next test.
        globalContainer().invalidate(orderPercentProvider);
    }

    // Builds a local time of the current day as ISO text, the form the order records keep. The
    // date is read anew on each call.
    static QString todayAt(int hour, int minute = 0)
    {
        const QDate d = QDate::currentDate();
        return DateTime::local(d.year(), d.month(), d.day(), hour, minute).toIso8601();
    }

    // Writes an order straight into the collection and tells no provider about it. Orders put
    // before the dashboard opens are picked up by its first load; a later one shows once the test
    // invalidates orderLengthProvider itself. Creation and update time are the same, so it makes
    // no difference which of them a screen filters on.
    void putOrder(const QString& created, double price, const Employee& employee, const QString& status = "completed",
                  bool percentNull = false)
    {
        Order o;
        o.id = OrderDatabase::generateID();
        o.createdDate = created;
        o.updatedDate = created;
        o.status = status;
        o.employee = employee;
        o.price = price;
        o.place.id = QStringLiteral("t1");
        o.place.name = QStringLiteral("Table 1");
        // An order at a percentNull place carries no service part: it counts in the totals but
        // adds nothing to the service profit.
        o.place.percentNull = percentNull;
        Isar& isar = IsarDatabase::instance().isar();
        OrderIsar record = OrderToIsar::toIsar(o);
        // Everything but "opened" is stored as closed, so refunded and cancelled orders are closed
        // ones too.
        record.closed = status != QLatin1String("opened");
        isar.writeTxn([&] { isar.collection<OrderIsar>().put(record); });
    }

    // Stores a staff member and returns the record as read back, because the id that orders must
    // refer to is not set on the local object here. The match is by full name, so two members of
    // the same name in one test would both yield the first.
    Employee storeEmployee(const QString& name, const QString& role)
    {
        Employee e;
        e.fullname = name;
        e.roleName = role;
        // The pincode grows with the number of stored staff, e.g. 1000 for the first in an empty
        // store and 1001 for the next, which keeps the codes distinct within a test.
        e.pincode = QStringLiteral("%1").arg(1000 + storedEmployees().size());
        awaitTask(EmployeeDatabase().set(e));
        globalContainer().invalidate(employeeProvider);
        for (const Employee& s : storedEmployees())
            if (s.fullname == name)
                return s;
        // Reached only when the stored list has no such name; the caller then gets the local
        // object as it was filled in above.
        return e;
    }

    // The percent is contained in an order's price, not added to it: with 10 stored, an order of
    // 110 holds 110 * 10 / 110 = 10 of service. The provider is invalidated after the write so
    // that the next read sees the new value.
    void setServicePercent(double percent)
    {
        Percent p(QStringLiteral("Xizmat"), percent);
        awaitTask(OrderPercentDatabase().set(p));
        globalContainer().invalidate(orderPercentProvider);
    }

    // Searches the topmost route only, so a widget of the same name on a screen below is not taken
    // by mistake. It yields null while there is no route, no content or no such widget, which lets
    // waitUntil poll it directly.
    template <typename T>
    T* onTop(const QString& name)
    {
        return navigator->top() && navigator->top()->content() ? navigator->top()->content()->findChild<T*>(name)
                                                               : nullptr;
    }
    // Waits for the calendar to be on top, selects the day and confirms. A failed ASSERT here
    // returns from this helper, not from the test, which then goes on to its own checks.
    void pickDate(QDate day)
    {
        ASSERT_TRUE(waitUntil([&] { return onTop<QCalendarWidget>(QStringLiteral("datePickerCalendar")); }));
        onTop<QCalendarWidget>(QStringLiteral("datePickerCalendar"))->setSelectedDate(day);
        tap(onTop<QPushButton>(QStringLiteral("pickerOkButton")));
    }
    // The second step of the dashboard's day chip, after pickDate. The salary dialog's start and
    // end buttons ask for a date alone, so its test does not call this.
    void pickTime(QTime time)
    {
        ASSERT_TRUE(waitUntil([&] { return onTop<QTimeEdit>(QStringLiteral("timePickerEdit")); }));
        onTop<QTimeEdit>(QStringLiteral("timePickerEdit"))->setTime(time);
        tap(onTop<QPushButton>(QStringLiteral("pickerOkButton")));
    }

    // Receives the exported workbooks. The directory goes away with the fixture object, and gtest
    // makes a new fixture for each test, so no test finds another's file.
    QTemporaryDir out;
};

} // namespace

// Takes one set of three orders through three views: today as opened, a range starting at 00:15
// and the whole day picked at 00:00. The views differ in which orders they count, so the same data
// gives 2, 1 and 3 orders.
TEST_F(MonitoringPagesTest, DashboardShowsTodayThenADayPickedAfterMidnightAsARange)
{
    setServicePercent(10);
    const Employee waiter = storeEmployee(QStringLiteral("Wally"), QStringLiteral("waiter"));
    // Five past midnight lies inside today but before the 00:15 picked further down, so this order
    // tells the range view from the day view.
    putOrder(todayAt(0, 5), 110, waiter);
    // An open order at a percentNull place: it is in the totals of all three views and in the
    // service part of none.
    putOrder(todayAt(12), 220, waiter, QStringLiteral("opened"), true);
    putOrder(todayAt(13), 999, waiter, QStringLiteral("refunded"));

    MonitoringPage* page = openDashboard();
    ASSERT_NE(page, nullptr);
    // Today: the refunded order stays out of the totals.
    ASSERT_TRUE(waitUntil([&] { return page->items()->valueText(QStringLiteral("totalOrders")) == QStringLiteral("2"); }));
    // 110 + 220; the refunded 999 is not in it.
    EXPECT_EQ(page->items()->valueText(QStringLiteral("totalOrderSumm")), DoubleFormatter::priceUZS(330));
    // Only the 110 order has a service part: 110 * 10 / 110 = 10.
    EXPECT_EQ(page->items()->valueText(QStringLiteral("profitFromPercents")), DoubleFormatter::priceUZS(10));
    EXPECT_TRUE(page->periodLabel().endsWith(appText(QStringLiteral("reportsForDay"))));
    ASSERT_TRUE(waitUntil([&] { return page->card(3)->count() == 3; }));
    EXPECT_EQ(page->card(5)->count(), 2);

    // A day picked at 00:15 becomes the range from 00:15 to the end of that
    // day: the order at 00:05 is left out, the refunded one reported apart.
    QSignalSpy shown(page, &MonitoringPage::figuresShown);
    // The chip leads through two pickers, first the date and then the time, and the load starts
    // after the second one.
    tap(find(QStringLiteral("dayChip")));
    pickDate(QDate::currentDate());
    pickTime(QTime(0, 15));
    // Waiting for the signal and for the end of loading together keeps the checks below from
    // reading the figures of the view before.
    ASSERT_TRUE(waitUntil([&] { return shown.count() > 0 && !page->isLoading(); }));
    EXPECT_TRUE(page->isRange());
    EXPECT_EQ(*page->rangeStart(), DateTime::parse(todayAt(0, 15)));
    // The range ends at the start of the next day, not at 23:59, so the last moments of the day
    // belong to it.
    EXPECT_EQ(*page->rangeEnd(), DateTime::parse(todayAt(0)).startOfNextDay());
    EXPECT_TRUE(page->periodLabel().endsWith(appText(QStringLiteral("reportsForRange"))));
    // Of the three orders, the one at 00:05 lies before the start and the refunded one is reported
    // apart, which leaves the 220.
    EXPECT_EQ(page->items()->valueText(QStringLiteral("totalOrders")), QStringLiteral("1"));
    EXPECT_EQ(page->items()->valueText(QStringLiteral("totalOrderSumm")), DoubleFormatter::priceUZS(220));
    EXPECT_EQ(page->refundedCount(), 1);
    EXPECT_TRUE(page->card(10)->title().contains(DoubleFormatter::priceUZS(999)));
    // The loading dialog closed with the load.
    EXPECT_TRUE(waitUntil([&] { return navigator->depth() == 1; }));

    // The same day at 00:00 shows the whole day, refunded orders counted;
    // its service part uses the stored service percents even while their
    // cell has not loaded.
    globalContainer().invalidate(orderPercentProvider);
    // Without clearing, the signal from the range load would satisfy the next wait at once and the
    // old figures would be checked.
    shown.clear();
    tap(find(QStringLiteral("dayChip")));
    pickDate(QDate::currentDate());
    // Midnight exactly is the case that turns the pick into a whole day instead of a range.
    pickTime(QTime(0, 0));
    ASSERT_TRUE(waitUntil([&] { return shown.count() > 0 && !page->isLoading(); }));
    EXPECT_FALSE(page->isRange());
    EXPECT_EQ(page->items()->valueText(QStringLiteral("totalOrders")), QStringLiteral("3"));
    // 110 + 220 + 999, the refunded order included this time.
    EXPECT_EQ(page->items()->valueText(QStringLiteral("totalOrderSumm")), DoubleFormatter::priceUZS(1329));
    // The 220 is left out because its place is percentNull; the refunded 999 is counted, so the
    // service part is 1109 * 10 / 110, about 100.82.
    EXPECT_EQ(page->items()->valueText(QStringLiteral("profitFromPercents")),
              DoubleFormatter::priceUZS((110 + 999) * 10.0 / 110));
    EXPECT_TRUE(page->periodLabel().endsWith(appText(QStringLiteral("reportsForDay"))));

    // The weekly chart ends today with the day's total of every status, and
    // follows the orders as they change.
    auto* chart = page->findChild<MonitoringChartScreen*>();
    ASSERT_TRUE(waitUntil([&] { return chart->status() == 1; }));
    // One point per day, oldest first, which makes the last one today.
    ASSERT_EQ(chart->points().size(), 7);
    EXPECT_EQ(chart->points().last().second, 1329);
    // The store write alone does not move the chart; the invalidation on the next line does. The
    // last point then goes from 1329 to 1329 + 1000 = 2329.
    putOrder(todayAt(14), 1000, waiter);
    globalContainer().invalidate(orderLengthProvider); // what an order change does
    ASSERT_TRUE(waitUntil([&] { return chart->points().last().second == 2329; }));
}

// The purchases tile and card on a year of purchases: the tile sums the
// chosen day's purchases only (a purchase of last year that cannot be read
// does not blank it) and the card counts the readable ones, and neither
// decodes purchases on the event loop: while every worker is busy they
// wait, and they show once a worker is free.
TEST_F(MonitoringPagesTest, AYearOfPurchasesIsReadOffTheLoopAndOnlyForItsPeriod)
{
    // The purchases go into the box directly, past the provider, which is why both purchase
    // providers are invalidated once the entries are in.
    std::shared_ptr<KeyValueBox> box = awaitTask(BoxStore::instance().open(QStringLiteral("shopping")));
    QList<std::pair<BoxKey, Json>> entries;
    const QDate today = QDate::currentDate();
    for (int d = 0; d < 365; ++d) {
        const QDate day = today.addDays(-d);
        for (int k = 0; k < 3; ++k) {
            Shopping s;
            s.id = QStringLiteral("p%1-%2").arg(d).arg(k);
            s.createdDate = DateTime::local(day.year(), day.month(), day.day(), 9 + k, 30);
            s.updatedDate = s.createdDate;
            // The day number is part of each price, so a sum over the wrong day shows: today gives
            // 1000 + 2000 + 3000 = 6000, yesterday 1001 + 2001 + 3001 = 6003.
            s.totalPrice = 1000 * (k + 1) + d;
            entries.append({s.id, s.toMap()});
        }
    }
    // 400 days back is outside the 365 days filled above, so the unreadable entry shares its day
    // with no other purchase.
    const QDate lastYear = today.addDays(-400);
    const QString old = DateTime::local(lastYear.year(), lastYear.month(), lastYear.day(), 10, 0).toIso8601();
    // The items field holds text where a list belongs, so this entry cannot be decoded into a
    // purchase although its dates and price are in order.
    entries.append({QStringLiteral("broken"), Json{{"id", "broken"},
                                                   {"createdDate", old.toStdString()},
                                                   {"updatedDate", old.toStdString()},
                                                   {"totalPrice", 5},
                                                   {"items", "not a list"}}});
    awaitTask(box->putAllJson(entries));
    globalContainer().invalidate(shoppingProvider);
    globalContainer().invalidate(shoppingCountProvider);

    // Every worker busy.
    QThreadPool& pool = Async::workerPool();
    // One blocking task per thread the pool may run, so that work queued later has no thread to
    // start on.
    const int workers = pool.maxThreadCount();
    QSemaphore started;
    QSemaphore release;
    for (int i = 0; i < workers; ++i)
        pool.start([&] {
            started.release();
            release.acquire();
        });
    // Each blocker releases one permit when it begins to run, so getting all of them proves that
    // every worker is held and none is still waiting in the queue. The wait gives up after ten
    // seconds.
    ASSERT_TRUE(started.tryAcquire(workers, 10000));
    // Lets the workers go if an ASSERT below leaves the test early; otherwise they would stay
    // blocked for whatever uses the pool next. It is declared after the semaphores and so runs
    // before they are destroyed.
    auto freeWorkers = qScopeGuard([&] { release.release(workers); });

    MonitoringPage* page = openDashboard();
    ASSERT_NE(page, nullptr);
    // Turns the window's loop a fixed number of times instead of waiting for a result, since none
    // can come while the workers are held. A read done on this thread would have shown its figures
    // by the end of it.
    for (int i = 0; i < 50; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(page->items()->valueText(QStringLiteral("shopping")), DoubleFormatter::priceUZS(0));
    EXPECT_EQ(page->card(8)->count(), 0);

    // From here the workers are released by hand, so the guard must not hand out the permits a
    // second time.
    freeWorkers.dismiss();
    release.release(workers);
    // 365 days of three purchases make 1095; the unreadable entry is not counted and does not stop
    // the others from being counted.
    EXPECT_TRUE(waitUntil([&] { return page->card(8)->count() == 365 * 3; })) << page->card(8)->count();
    EXPECT_TRUE(waitUntil([&] {
        return page->items()->valueText(QStringLiteral("shopping")) == DoubleFormatter::priceUZS(6000);
    })) << page->items()->valueText(QStringLiteral("shopping")).toStdString();
}

// Today's figures and today's cancellation and discount cards are read off
// the window's thread: while every worker is busy the dashboard shows and
// its loop turns with none of them, and once a worker is free they show
// today's own (yesterday's cancellation and a refunded discounted order
// left out).
TEST_F(MonitoringPagesTest, TodaysFiguresAndCardsAreReadOffTheWindowsThread)
{
    // Two completed orders and a refunded one, so today's totals must come to 2 orders and 100 +
    // 200 = 300.
    const Employee waiter = storeEmployee(QStringLiteral("Wally"), QStringLiteral("waiter"));
    putOrder(todayAt(9), 100, waiter);
    putOrder(todayAt(10), 200, waiter);
    putOrder(todayAt(11), 300, waiter, QStringLiteral("refunded"));
    Isar& isar = IsarDatabase::instance().isar();
    QList<OrderIsar> orders = OrderIsarQuery(isar.collection<OrderIsar>()).findAll();
    // Gives a discount to the orders priced 200 and 300. The 300 one is refunded, so the discount
    // card has to end at 1, not 2.
    for (OrderIsar& o : orders)
        o.discountAmount = o.price.isSet() && *o.price >= 200 ? 10.0 : 0.0;
    const QDate yesterday = QDate::currentDate().addDays(-1);
    QList<OrderCancellationIsar> cancellations;
    // Two cancellations of today and one of yesterday at 23:59, a minute before today begins, to
    // test the day's lower edge closely.
    for (const QString& at : {todayAt(9, 30), todayAt(10, 30),
                              DateTime::local(yesterday.year(), yesterday.month(), yesterday.day(), 23, 59).toIso8601()}) {
        OrderCancellationIsar c;
        c.orderId = QStringLiteral("o1");
        c.placeId = QStringLiteral("t1");
        c.placeName = QStringLiteral("Table 1");
        c.productId = QStringLiteral("p1");
        c.productName = QStringLiteral("Osh");
        c.amount = 1;
        c.employeeId = waiter.id;
        c.employeeName = waiter.fullname;
        c.employeeRole = waiter.roleName;
        c.createdDate = at;
        cancellations << c;
    }
    // Orders and cancellations are written in one transaction, before the dashboard is opened.
    isar.writeTxn([&] {
        isar.collection<OrderIsar>().putAll(orders);
        isar.collection<OrderCancellationIsar>().putAll(cancellations);
    });

    QThreadPool& pool = Async::workerPool();
    const int workers = pool.maxThreadCount();
    QSemaphore started;
    QSemaphore release;
    // Holds every worker the same way as in the purchases test: each task reports that it runs and
    // then waits for release.
    for (int i = 0; i < workers; ++i)
        pool.start([&] {
            started.release();
            release.acquire();
        });
    ASSERT_TRUE(started.tryAcquire(workers, 10000));
    auto freeWorkers = qScopeGuard([&] { release.release(workers); });

    MonitoringPage* page = openDashboard();
    ASSERT_NE(page, nullptr);
    for (int i = 0; i < 50; ++i)
        QCoreApplication::processEvents();
    // Zeros are what the tiles and cards show before their first load, so they prove that nothing
    // was read on this thread.
    EXPECT_EQ(page->items()->valueText(QStringLiteral("totalOrders")), QStringLiteral("0"));
    EXPECT_EQ(page->card(9)->count(), 0);
    EXPECT_EQ(page->card(11)->count(), 0);

    freeWorkers.dismiss();
    release.release(workers);
    ASSERT_TRUE(waitUntil([&] { return page->items()->valueText(QStringLiteral("totalOrders")) == QStringLiteral("2"); }));
    EXPECT_EQ(page->items()->valueText(QStringLiteral("totalOrderSumm")), DoubleFormatter::priceUZS(300));
    // The two cards load independently of the totals above, so they get a wait of their own. On
    // failure the two counts are printed.
    EXPECT_TRUE(waitUntil([&] { return page->card(9)->count() == 2 && page->card(11)->count() == 1; }))
        << page->card(9)->count() << " cancellations, " << page->card(11)->count() << " discounted";
}

// The week's curve draws what was sold: a day without sales lies on 0 even
// next to a busy day, and the curve between two days stays between their
// totals.
TEST_F(MonitoringPagesTest, TheWeeklyCurveDrawsNoSalesOnDaysWithout)
{
    const Employee waiter = storeEmployee(QStringLiteral("Wally"), QStringLiteral("waiter"));
    // The curve has one x per day from 0 to 6, with today at 6, so three days ago lies at x = 3.
    const QDate busy = QDate::currentDate().addDays(-3);
    putOrder(DateTime::local(busy.year(), busy.month(), busy.day(), 12).toIso8601(), 5000, waiter);
    MonitoringPage* page = openDashboard();
    ASSERT_NE(page, nullptr);
    auto* chart = page->findChild<MonitoringChartScreen*>();
    ASSERT_TRUE(waitUntil([&] { return chart->status() == 1; }));
    auto* view = chart->findChild<QChartView*>(QStringLiteral("weeklyChartView"));
    ASSERT_NE(view, nullptr);
    // The chart's first series is an area; the curve itself is the area's upper edge.
    auto* area = qobject_cast<QAreaSeries*>(view->chart()->series().value(0));
    ASSERT_NE(area, nullptr);
    const QList<QPointF> drawn = area->upperSeries()->points();
    ASSERT_FALSE(drawn.isEmpty());
    double top = 0;
    for (const QPointF& p : drawn) {
        top = std::max(top, p.y());
        // Only the stretches next to the busy day, between x = 2 and x = 4, may rise. Any other
        // value than 0 would draw sales on days that had none.
        if (p.x() <= 2 || p.x() >= 4) {
            EXPECT_EQ(p.y(), 0) << "at x " << p.x();
        }
    }
    // The highest drawn point is the day's total exactly, so the smoothing does not overshoot the
    // peak either.
    EXPECT_EQ(top, 5000);

    // Between two days the curve keeps within their two totals and meets
    // each day's total at the day.
    const QList<double> totals = {100, 900, 900, 0, 300, 1200, 1100};
    // The totals hold the shapes on which a smoothed curve tends to overshoot: two equal
    // neighbours (900, 900), a drop to 0 and a peak (1200) beside a lower end.
    const QList<QPointF> curve = MonitoringChartScreen::curvePoints(totals, 12);
    for (const QPointF& p : curve) {
        // The index of the day to the left of the point. The last point, at x = 6, would ask for a
        // total at index 7, so the index is held at 5 and the point is compared with days 5 and 6.
        const int day = std::min(int(p.x()), int(totals.size()) - 2);
        EXPECT_GE(p.y(), std::min(totals[day], totals[day + 1])) << "at x " << p.x();
        EXPECT_LE(p.y(), std::max(totals[day], totals[day + 1])) << "at x " << p.x();
        // A whole x is a day itself, where the curve must meet the total exactly instead of merely
        // staying in the band.
        if (p.x() == std::floor(p.x())) {
            EXPECT_EQ(p.y(), totals[int(p.x())]) << "at x " << p.x();
        }
    }
}

// The day picker names months and weekdays in the language of the screens,
// and draws no day after today as one to pick.
TEST_F(MonitoringPagesTest, TheDayPickerSpeaksTheLanguageAndOffersNoDayAfterToday)
{
    Localization& l10n = Localization::instance();
    // The locale belongs to a shared instance, so the previous one is kept and put back at the end
    // of the test.
    const AppLocale before = l10n.locale();
    l10n.setLocale(AppLocale{QStringLiteral("ru"), QStringLiteral("RU")});
    MonitoringPage* page = openDashboard();
    ASSERT_NE(page, nullptr);
    test::clickOnWindow(find(QStringLiteral("dayChip")));
    ASSERT_TRUE(waitUntil([&] { return onTop<QCalendarWidget>(QStringLiteral("datePickerCalendar")); }));
    // The picker slides in from the side. Its pixels are read further down, so the slide has to be
    // over first.
    settleFor(sideSheetSlideMs);
    auto* calendar = onTop<QCalendarWidget>(QStringLiteral("datePickerCalendar"));
    const QDate today = QDate::currentDate();
    // The calendar itself refuses later days; that they also look unavailable is checked by the
    // pixels below.
    EXPECT_EQ(calendar->maximumDate(), today);
    EXPECT_EQ(calendar->locale().language(), QLocale::Russian);
    auto* month = calendar->findChild<QToolButton*>(QStringLiteral("qt_calendar_monthbutton"));
    ASSERT_NE(month, nullptr);
    // Russian month names have two forms, one for use with a day number and one for standing
    // alone. The button shows a month without a day, so the standalone form is expected.
    EXPECT_EQ(month->text(), QLocale(QLocale::Russian).standaloneMonthName(today.month()));

    // An earlier day's number is drawn in the calendar's ink; a later day
    // of the month is faded.
    auto* view = calendar->findChild<QTableView*>(QStringLiteral("qt_calendar_calendarview"));
    ASSERT_NE(view, nullptr);
    const QImage shot = view->viewport()->grab().toImage();
    // Returns the smallest sum of red, green and blue in a cell, from 0 for black to 765 for
    // white. A number drawn in strong ink pulls it down, a faded one leaves it higher.
    auto darkest = [&](const QRect& cell) {
        int least = 255 * 3;
        for (int y = cell.top(); y <= cell.bottom(); ++y)
            for (int x = cell.left(); x <= cell.right(); ++x) {
                // The cell is given in logical pixels and the image holds device pixels, so on a
                // screen with ratio 2 the point (10, 5) is read at (20, 10).
                const QColor c = shot.pixelColor(QPoint(x, y) * shot.devicePixelRatio());
                least = std::min(least, c.red() + c.green() + c.blue());
            }
        return least;
    };
    // On the first of the month there is no earlier day to look at, so the 1st, which is today,
    // stands in for it.
    const int earlierDay = std::max(1, today.day() - 1);
    std::optional<QRect> earlierCell, laterCell;
    // Row 0 of the calendar's model holds the weekday names, so the day numbers are searched from
    // row 1 on.
    for (int row = 1; row < view->model()->rowCount(); ++row)
        for (int col = 0; col < view->model()->columnCount(); ++col) {
            const QModelIndex i = view->model()->index(row, col);
            const int day = i.data().toInt();
            // The month's own days lie between its 1st and its last.
            const bool ownMonth = !(row <= 2 && day > 20) && !(row >= 4 && day < 10);
            // The grid also shows days of the neighbouring months: a 30 in row 1 belongs to the
            // month before and a 3 in row 5 to the month after. Taking those would compare the
            // wrong cells.
            if (!ownMonth)
                continue;
            if (day == earlierDay)
                earlierCell = view->visualRect(i);
            else if (day > today.day() && !laterCell)
                laterCell = view->visualRect(i);
        }
    ASSERT_TRUE(earlierCell.has_value());
    if (laterCell) { // none when today is the month's last day
        // The later day's darkest pixel must be lighter by more than 150 of the 765 steps, so a
        // slight difference in shade does not pass for fading.
        EXPECT_GT(darkest(*laterCell), darkest(*earlierCell) + 150);
    }
    // Cancelling closes the picker without choosing a day.
    test::clickOnWindow(onTop<QPushButton>(QStringLiteral("pickerCancelButton")));
    l10n.setLocale(before);
}

// Breaks a load on purpose, first on the dashboard and then in the salary dialog, and checks that
// both come back to rest. The salary part then repeats its calculation with the file restored, to
// show that a failure does not block the next attempt.
TEST_F(MonitoringPagesTest, AFailedLoadClearsItsBusyStateAndKeepsTheFigures)
{
    const Employee waiter = storeEmployee(QStringLiteral("Wally"), QStringLiteral("waiter"));
    putOrder(todayAt(9), 500, waiter);
    MonitoringPage* page = openDashboard();
    ASSERT_NE(page, nullptr);
    const DateTime today = DateTime::parse(todayAt(0));
    QSignalSpy shown(page, &MonitoringPage::figuresShown);
    page->onChooseRange(today, today.startOfNextDay());
    // A depth of 1 means that the loading dialog is gone and the dashboard is the only route left.
    // This first load must succeed, for its 500 is the figure that has to survive the failure.
    ASSERT_TRUE(waitUntil([&] { return shown.count() == 1 && navigator->depth() == 1; }));
    EXPECT_EQ(page->items()->valueText(QStringLiteral("totalOrderSumm")), DoubleFormatter::priceUZS(500));

    // The workers cannot open the order file: the loading dialog closes, the
    // error is shown and the last figures stay.
    const QString file = IsarDatabase::instance().isar().path();
    // The order file is renamed, not deleted, so that it can be put back with its orders for the
    // last calculation.
    ASSERT_TRUE(QFile::rename(file, file + QStringLiteral(".away")));
    page->onChooseRange(today.addDays(-1), today.startOfNextDay());
    // figuresShown arrives after a failed load as well, so a count of 2 marks the end of the
    // attempt and not its success.
    ASSERT_TRUE(waitUntil([&] { return shown.count() == 2 && !page->isLoading(); }));
    EXPECT_TRUE(waitUntil([&] { return navigator->depth() == 1; }));
    EXPECT_EQ(page->items()->valueText(QStringLiteral("totalOrderSumm")), DoubleFormatter::priceUZS(500));
    EXPECT_FALSE(toasts().isEmpty());

    auto* dialog = new SalaryCalculationDialog;
    pushDesktopModal(dialog, page, 700);
    settleFor(60);
    // The inputs are set through the dialog's own setters; going through the pickers is left to
    // the salary test.
    dialog->setEmployee(waiter);
    dialog->setStartDay(QDate::currentDate());
    dialog->setEndDay(QDate::currentDate());
    find<QLineEdit>(QStringLiteral("percentField"))->setText(QStringLiteral("10"));
    QSignalSpy done(dialog, &SalaryCalculationDialog::calculated);
    dialog->onCalculate();
    // Like figuresShown, calculated is also sent when the calculation fails. Success is told by
    // isResultShown and by the rows.
    ASSERT_TRUE(waitUntil([&] { return done.count() == 1; }));
    EXPECT_FALSE(dialog->isBusy());
    EXPECT_FALSE(dialog->isResultShown());
    ASSERT_TRUE(QFile::rename(file + QStringLiteral(".away"), file));

    // The next calculation goes through.
    dialog->onCalculate();
    ASSERT_TRUE(waitUntil([&] { return done.count() == 2; }));
    ASSERT_EQ(dialog->rows().size(), 1);
    // 10 % of the single order of 500.
    EXPECT_DOUBLE_EQ(dialog->rows()[0].salary, 50);
}

// Compares two ways of attributing orders. On screen the Admin row gathers every order of an admin
// role, while the workbook goes by employee id, so the same orders give different figures for
// Admin.
TEST_F(MonitoringPagesTest, StaffReportRowsAndItsWorkbook)
{
    setServicePercent(10);
    const Employee waiter = storeEmployee(QStringLiteral("Wally"), QStringLiteral("waiter"));
    const Employee chief = storeEmployee(QStringLiteral("Chief"), QStringLiteral("ADMIN"));
    Employee administrator; // the administrator has no record: empty id
    administrator.fullname = QStringLiteral("Admin");
    administrator.roleName = QStringLiteral("admin");
    // Wally gets a completed order and a cancelled one at a percentNull place. Chief has a record
    // and an admin role; the administrator has the role but an empty id.
    putOrder(todayAt(9), 110, waiter);
    putOrder(todayAt(10), 220, waiter, QStringLiteral("cancelled"), true);
    putOrder(todayAt(11), 55, chief);
    putOrder(todayAt(12), 330, administrator, QStringLiteral("refunded"));

    MonitoringPage* dashboard = openDashboard();
    ASSERT_NE(dashboard, nullptr);
    tap(dashboard->card(1));
    MonitoringEmployeesPage* page = nullptr;
    // The assignment inside the condition stores the page on each try. It counts as ready once it
    // exists and its status is 1, since the rows are filled only after the load.
    ASSERT_TRUE(waitUntil([&] { return (page = navigator->findChild<MonitoringEmployeesPage*>()) && page->status() == 1; }));
    const QList<StaffDayRow> rows = page->model()->records();
    // One row for each of the two stored staff and one for the administrator.
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0].employee.fullname, QStringLiteral("Wally"));
    // The cancelled order counts for the waiter: 110 + 220 = 330.
    EXPECT_EQ(rows[0].ordersCount, 2);
    EXPECT_DOUBLE_EQ(rows[0].ordersTotal, 330);
    EXPECT_NEAR(rows[0].servicePart, 10, 1e-9) << "no service part on a percentNull place";
    // The administrator row is last and takes every "admin" role.
    EXPECT_EQ(rows[2].employee.fullname, QStringLiteral("Admin"));
    EXPECT_EQ(rows[2].ordersCount, 2);
    // Chief's 55 and the administrator's 330. The role is matched without regard to case, as
    // Chief's is stored as "ADMIN".
    EXPECT_DOUBLE_EQ(rows[2].ordersTotal, 385);
    for (const StaffDayRow& r : rows)
        EXPECT_TRUE(r.employee.pincode.isEmpty());

    const QString path = out.filePath(QStringLiteral("staff.xlsx"));
    QString offered;
    // Stands in for the user in the save dialog: it notes the file name offered and answers with a
    // path in the temporary directory.
    saveDialogs.answerBy([&](const QString& name) {
        offered = name;
        return std::optional<QString>(path);
    });
    tap(find(QStringLiteral("exportButton")));
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(path); }));
    EXPECT_TRUE(offered.endsWith(QStringLiteral("_reports.xlsx")));
    const test::WorkbookRead book = test::readWorkbookWithPython(path);
    ASSERT_TRUE(book.error.isEmpty()) << book.error.toStdString();
    const QList<QStringList> sheet = book.sheet(QStringLiteral("Sheet1"));
    // A heading row and the three staff rows.
    ASSERT_EQ(sheet.size(), 4);
    EXPECT_EQ(sheet[0].value(0), QStringLiteral("Xodim nomi"));
    // The administrator first, with the orders of an empty employee id only.
    EXPECT_EQ(sheet[1].mid(0, 4), (QStringList{"Admin", "Admin", "1", "330"}));
    // Chief's 55 stands in his own row here and is not added to the Admin row, unlike on screen.
    EXPECT_EQ(sheet[3].mid(0, 4), (QStringList{"Chief", "ADMIN", "1", "55"}));
}

// Goes through the salary form as a user would, with orders on two days, one of them refunded and
// one in the last second of the end day, and follows the sums into the workbook.
TEST_F(MonitoringPagesTest, SalaryPerDayAndItsWorkbook)
{
    const Employee waiter = storeEmployee(QStringLiteral("Wally"), QStringLiteral("waiter"));
    const QDate today = QDate::currentDate();
    const QDate yesterday = today.addDays(-1);
    // Reaches down to milliseconds, which todayAt does not, for the order at the very end of the
    // day.
    const auto at = [](QDate d, int h, int m = 0, int s = 0, int ms = 0) {
        return DateTime::local(d.year(), d.month(), d.day(), h, m, s, ms).toIso8601();
    };
    putOrder(at(today, 9), 50000, waiter);
    putOrder(at(yesterday, 10), 150000, waiter, QStringLiteral("refunded"));
    putOrder(at(yesterday, 18), 100000, waiter);
    // Half a second before midnight: an end day that stopped at 23:59:59 would lose this 1000 and
    // give 50000 instead of 51000.
    putOrder(at(today, 23, 59, 59, 500), 1000, waiter);

    globalContainer().setState(currentEmployeeProvider, Employees::administrator());
    auto* staff = show(new MonitoringEmployeesPage);
    tap(find(QStringLiteral("salaryButton")));
    SalaryCalculationDialog* dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (dialog = navigator->findChild<SalaryCalculationDialog*>()) != nullptr; }));
    settleFor(60);
    Q_UNUSED(staff);

    // Nothing happens until every input is given.
    tap(find(QStringLiteral("calculateButton")));
    // The short wait gives a result that should not appear the time to appear, otherwise the check
    // could pass too early.
    settleFor(30);
    EXPECT_FALSE(dialog->isResultShown());

    choosePopup(QStringLiteral("employeeMenu"), 1); // "Admin" is entry 0
    ASSERT_TRUE(dialog->employee().has_value());
    EXPECT_EQ(dialog->employee()->fullname, QStringLiteral("Wally"));
    auto* percent = find<QLineEdit>(QStringLiteral("percentField"));
    percent->setFocus();
    // Typed as key presses, so the text passes through whatever the field does with input, which
    // setText would skip.
    QTest::keyClicks(percent, QStringLiteral("10"));
    tap(find(QStringLiteral("startDayButton")));
    pickDate(yesterday);
    // The first calendar must have left the top before the second button is tapped; otherwise the
    // next pickDate could find the old calendar and confirm that one.
    ASSERT_TRUE(waitUntil([&] { return navigator->top()->content() == nullptr || !onTop<QCalendarWidget>(QStringLiteral("datePickerCalendar")); }));
    settleFor(30);
    tap(find(QStringLiteral("endDayButton")));
    pickDate(today);
    settleFor(30);
    QSignalSpy done(dialog, &SalaryCalculationDialog::calculated);
    tap(find(QStringLiteral("calculateButton")));
    ASSERT_TRUE(waitUntil([&] { return done.count() == 1; }));
    EXPECT_FALSE(dialog->isBusy());
    ASSERT_TRUE(dialog->isResultShown());
    // One row per day in the span, both of which have orders.
    ASSERT_EQ(dialog->rows().size(), 2);
    // Oldest day first; the refunded order counts; 10 % of 250 000.
    EXPECT_EQ(dialog->rows()[0].date, yesterday.toString(QStringLiteral("yyyy-MM-dd")));
    // Yesterday's refunded 150000 and completed 100000, hence two orders and a sum of 250000.
    EXPECT_EQ(dialog->rows()[0].count, 2);
    EXPECT_DOUBLE_EQ(dialog->rows()[0].sum, 250000);
    EXPECT_DOUBLE_EQ(dialog->rows()[0].salary, 25000);
    // The last fraction of a second of the end day is in.
    EXPECT_DOUBLE_EQ(dialog->rows()[1].sum, 51000);
    EXPECT_TRUE(find(QStringLiteral("excelButton"))->isVisible());

    // The chosen path has no extension on purpose; the file is expected under the same path with
    // ".xlsx" added.
    const QString path = out.filePath(QStringLiteral("ish_haqi"));
    QString offered;
    saveDialogs.answerBy([&](const QString& name) {
        offered = name;
        return std::optional<QString>(path);
    });
    tap(find(QStringLiteral("excelButton")));
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(path + QStringLiteral(".xlsx")); }));
    // The suggested name contains the employee the salary was worked out for.
    EXPECT_EQ(offered, QStringLiteral("ish_haqi_Wally.xlsx"));
    const test::WorkbookRead book = test::readWorkbookWithPython(path + QStringLiteral(".xlsx"));
    ASSERT_TRUE(book.error.isEmpty()) << book.error.toStdString();
    EXPECT_EQ(book.sheetNames, (QStringList{"Sheet1", "Ish haqi"}));
    const QList<QStringList> sheet = book.sheet(QStringLiteral("Ish haqi"));
    // The employee and percent on the first row, the two days on the third and fourth, the total
    // on the fifth.
    ASSERT_EQ(sheet.size(), 5);
    EXPECT_EQ(sheet[0].mid(0, 4), (QStringList{appText("employee"), "Wally", appText("percent"), "10%"}));
    EXPECT_EQ(sheet[2].mid(0, 4),
              (QStringList{yesterday.toString(QStringLiteral("yyyy-MM-dd")), "2", "250000", "25000"}));
    // The totals of both days: 2 + 2 orders, 250000 + 51000 = 301000, and 25000 + 5100 = 30100.
    EXPECT_EQ(sheet[4].mid(0, 4), (QStringList{appText("total"), "4", "301000", "30100"}));

    // "recalculate" keeps the inputs and goes back to the form.
    tap(find(QStringLiteral("recalculateButton")));
    EXPECT_FALSE(dialog->isResultShown());
    EXPECT_EQ(percent->text(), QStringLiteral("10"));
}

// Fills a week with varied data and saves a picture of each screen. Its only assertions are that
// the screens load and the calculation ends; the pictures are not compared with anything.
TEST_F(MonitoringPagesTest, Screenshots)
{
    useTranslationsForScreenshots();
    setServicePercent(10);
    const Employee dilnoza = storeEmployee(QStringLiteral("Dilnoza Karimova"), QStringLiteral("Ofitsiant"));
    const Employee jasur = storeEmployee(QStringLiteral("Jasur Aliyev"), QStringLiteral("Ofitsiant"));
    storeEmployee(QStringLiteral("Malika Tosheva"), QStringLiteral("Kassir"));
    const QDate today = QDate::currentDate();
    for (int d = 0; d < 7; ++d) {
        const QDate day = today.addDays(-d);
        // The number of orders differs from day to day so that the curve has a shape: 4 today, 7
        // yesterday, 5 the day before, 8 the day before that.
        for (int i = 0; i < 4 + (d * 3) % 5; ++i) {
            const QString at = DateTime::local(day.year(), day.month(), day.day(), 9 + i, 10 * i).toIso8601();
            // Prices run from 85000 to 160000 in steps of 15000. The fourth order of each day is
            // refunded, and as every day has at least four, each day has one; every fourth order,
            // starting with the second, has no service percent.
            putOrder(at, 85000 + 15000 * ((i + d) % 6), i % 2 ? dilnoza : jasur, i == 3 ? "refunded" : "completed",
                     i % 4 == 1);
        }
    }
    MonitoringPage* page = openDashboard();
    ASSERT_NE(page, nullptr);
    auto* chart = page->findChild<MonitoringChartScreen*>();
    ASSERT_TRUE(waitUntil([&] { return chart->status() == 1; }));
    settleFor(200);
    grabWidgetToPng(navigator, QStringLiteral("monitoring_dashboard"));
    // The value is far beyond the end on purpose; the scroll bar holds it at its maximum, which
    // shows the bottom of the page.
    page->findChild<QScrollArea*>(QStringLiteral("monitoringScroll"))->verticalScrollBar()->setValue(100000);
    settleFor(100);
    grabWidgetToPng(navigator, QStringLiteral("monitoring_dashboard_cards"));

    tap(page->card(1));
    MonitoringEmployeesPage* staff = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (staff = navigator->findChild<MonitoringEmployeesPage*>()) && staff->status() == 1; }));
    settleFor(500);
    grabWidgetToPng(navigator, QStringLiteral("monitoring_staff"));

    tap(find(QStringLiteral("salaryButton")));
    SalaryCalculationDialog* dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (dialog = navigator->findChild<SalaryCalculationDialog*>()) != nullptr; }));
    // Lets the dialog settle for about a second in short turns before its picture is taken.
    for (int i = 0; i < 20; ++i)
        settleFor(50);
    grabWidgetToPng(navigator, QStringLiteral("monitoring_salary_form"));
    dialog->setEmployee(dilnoza);
    // Six days back and today make the seven days that were filled above.
    dialog->setStartDay(today.addDays(-6));
    dialog->setEndDay(today);
    find<QLineEdit>(QStringLiteral("percentField"))->setText(QStringLiteral("10"));
    QSignalSpy done(dialog, &SalaryCalculationDialog::calculated);
    dialog->onCalculate();
    ASSERT_TRUE(waitUntil([&] { return done.count() == 1; }));
    settleFor(100);
    grabWidgetToPng(navigator, QStringLiteral("monitoring_salary_result"));
}

// On a phone, light and dark: the week's days under the curve each have
// the room their label needs (no label cut), the chart is drawn in the
// theme's colours, and the staff rows show each whole name over its
// figures.
TEST_F(MonitoringPagesTest, OnAPhoneTheWeeksDaysAndTheStaffNamesReadWhole)
{
    const Employee dilnoza = storeEmployee(QStringLiteral("Dilnoza Karimova"), QStringLiteral("Ofitsiant"));
    storeEmployee(QStringLiteral("Abdurahmonov Jasurbek"), QStringLiteral("Kassir"));
    putOrder(DateTime::now().toIso8601(), 85000, dilnoza);
    // The size is set before the first page is opened, so both passes lay out their screens at
    // phone width from the start.
    navigator->resize(390, 844);
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        AppModel model;
        model.isDark = dark;
        // The theme is read from the saved settings, so it is saved and given time to spread
        // before the dashboard of this pass is opened.
        saveSettings(model);
        settleFor(60);
        MonitoringPage* page = openDashboard();
        ASSERT_NE(page, nullptr);
        auto* chart = page->findChild<MonitoringChartScreen*>();
        ASSERT_TRUE(waitUntil([&] { return chart->status() == 1; }));
        settleFor(300);
        auto* view = chart->findChild<QChartView*>(QStringLiteral("weeklyChartView"));
        ASSERT_NE(view, nullptr);
        auto* days = qobject_cast<QBarCategoryAxis*>(view->chart()->axes(Qt::Horizontal).value(0));
        ASSERT_NE(days, nullptr);
        const QStringList labels = chart->dayLabels();
        ASSERT_EQ(labels.size(), 7);
        // The axis gives each of the seven days an equal share of the plot's width, and a label
        // wider than its share would be cut.
        const double room = view->chart()->plotArea().width() / 7;
        for (const QString& label : labels)
            EXPECT_LE(QFontMetrics(days->labelsFont()).horizontalAdvance(label), room) << label.toStdString();
        // A set drops repeated labels, so seven entries left mean that no two days read the same.
        EXPECT_EQ(QSet<QString>(labels.begin(), labels.end()).size(), 7) << "each day its own label";
        // The expected colours are built from the theme of this pass, so a chart still drawn in
        // the other theme fails here.
        const AppColors colors(dark);
        EXPECT_EQ(view->chart()->backgroundBrush().color(), colors.cardColor());
        EXPECT_EQ(days->labelsBrush().color(), colors.textColor());
        grabWidgetToPng(navigator, QStringLiteral("monitoring_week_390x844_%1").arg(dark ? "dark" : "light"));

        tap(page->card(1));
        MonitoringEmployeesPage* staff = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (staff = navigator->findChild<MonitoringEmployeesPage*>()) && staff->status() == 1; }));
        // Measured where the person sees it: once the sheet has slid in and
        // its layouts have placed what it shows.
        ASSERT_TRUE(test::waitForRouteTransitions(navigator)) << "the sheet still slides";
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
        grabWidgetToPng(navigator, QStringLiteral("monitoring_staff_390x844_%1").arg(dark ? "dark" : "light"));
        // Its head: the title whole, the buttons under it, each whole in
        // the sheet.
        auto* title = staff->findChild<QLabel*>(QStringLiteral("pageTitle"));
        ASSERT_NE(title, nullptr);
        EXPECT_LE(QFontMetrics(title->font()).horizontalAdvance(title->text()), title->contentsRect().width());
        // The sheet and its buttons are brought into the navigator's coordinates, since rectangles
        // of different parents cannot be compared as they are.
        const QRect sheet(staff->mapTo(navigator, QPoint(0, 0)), staff->size());
        for (const char* name : {"salaryButton", "dayChip", "exportButton"}) {
            QWidget* w = staff->findChild<QWidget*>(QString::fromLatin1(name));
            ASSERT_NE(w, nullptr) << name;
            const QRect r(w->mapTo(navigator, QPoint(0, 0)), w->size());
            EXPECT_TRUE(sheet.contains(r) && navigator->rect().contains(r)) << name << " cut";
            // A button can lie wholly inside the sheet and still be narrower than its text needs,
            // so its width is also held against its size hint.
            EXPECT_GE(w->width(), w->sizeHint().width()) << name << " squeezed";
            // Position and size do not tell whether another widget lies on top, so the button's
            // middle is checked separately.
            EXPECT_TRUE(test::reaches(w, w->rect().center())) << name << " covered";
        }
        auto* list = staff->findChild<QListView*>(QStringLiteral("staffList"));
        ASSERT_NE(list, nullptr);
        // At least the two staff stored above and the administrator's row.
        ASSERT_GE(list->model()->rowCount(), 3);
        // The names are measured in this font, which has to be the one the rows draw them with, or
        // the widths below would mean nothing.
        const QFontMetrics names(AppFonts::extraBold(15));
        for (int row = 0; row < list->model()->rowCount(); ++row) {
            const QString name = list->model()->index(row, 0).data(RecordRoles::Title).toString();
            // The row's rectangle less its margins, 24 at the sides and 4 above and below, is the
            // card that nameRect divides up.
            const QRect card = list->visualRect(list->model()->index(row, 0)).adjusted(24, 4, -24, -4);
            EXPECT_LE(card.right(), list->viewport()->width()) << "the row is cut at the right";
            EXPECT_LE(names.horizontalAdvance(name), MonitoringEmployeesPage::nameRect(card).width())
                << name.toStdString();
        }
        // The staff page is closed before the next pass, where findChild on the navigator has to
        // find the new page and not this one with the old theme.
        AppRouter::close(staff);
        AppRouter::open(navigator, new QWidget);
        settleFor(60);
    }
}
