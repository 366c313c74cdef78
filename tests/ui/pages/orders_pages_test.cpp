// The orders pages on real stores: the employee's own orders with their day
// and range filters, the administrator's order set page with its checkout
// panel, the orders page's filter menus and where an order card leads.

#include "ui/pages/shell_fixture.h"
#include "ui/support/widget_grab.h"

#include "core/cloud/models/payment_invoice.h"
#include "core/database/isar_converters.h"
#include "core/database/order_database.h"
#include "core/database/product_database.h"
#include "core/extensions/double_formatter.h"
#include "core/model/order_models/order.h"
#include "core/tax/qpos_models.h"
#include "providers/catalogue_providers.h"
#include "providers/order_providers.h"
#include "ui/pages/main_page.h"
#include "ui/pages/order_pages/employee_orders_page.h"
#include "ui/pages/order_pages/order_set_page.h"
#include "ui/pages/order_pages/order_taking.h"
#include "ui/pages/test_records.h"
#include "ui/screens/order_screens/orders_widgets/order_card.h"
#include "ui/screens/order_screens/orders_widgets/order_card_grid.h"
#include "ui/screens/order_screens/orders_widgets/order_complete_screen.h"
#include "ui/screens/order_screens/orders_widgets/order_detail.h"
#include "ui/screens/order_screens/orders_widgets/order_payment_screen.h"
#include "ui/widgets/app_dialogs.h"
#include "ui/screens/order_screens/orders_widgets/orders_page.h"
#include "ui/screens/products_screens/product_card.h"
#include "ui/support/window_input.h"
#include "ui/widgets/app_buttons.h"
#include "ui/widgets/app_text_field.h"
#include "ui/widgets/text_controller.h"
#include "ui/widgets/state_views.h"

#include "core/utils/async.h"

#include <QCalendarWidget>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <QScrollBar>
#include <QSet>
#include <QTimeEdit>
#include <QToolButton>

#include <algorithm>

using test::awaitTask;

namespace {

// Small builders make products, draft lines and orders; the fixture puts orders straight into the
// Isar store, and the tests then open a page or sheet on the shell's navigator and drive it by
// taps, typed keys or direct calls. Records go in before the page that shows them is opened. Pages
// load and routes change over the event loop, so most results are awaited with waitUntil() and
// compared afterwards. The date, sorting and order correction rules are tested without any window,
// on plain Order values.
Product ordersProduct(const QString& id, const QString& name, double price)
{
    Product p = testProduct(id, name, price);
    // Unlimited by default, so stock plays no part. A test that needs a shown amount sets this
    // back to false, as those with Guruch and Tort do.
    p.unlimited = true;
    return p;
}

// The place id sits on the line itself, which lets one addMultiple() call carry lines for several
// places' drafts.
OrderItem line(const Product& p, double amount, const QString& placeId)
{
    OrderItem i;
    i.product = p;
    i.amount = amount;
    i.placeId = placeId;
    return i;
}

// Builds an order of a single line with amount 1 and the order's own price, so line total and
// order price agree. The default employee e1 is the one SetUp() logs in; passing another id makes
// an order that the employee's own page has to leave out. The updated date starts equal to the
// created one.
Order order(const QString& id, const QString& status, const DateTime& created, double price,
            const QString& employeeId = QStringLiteral("e1"))
{
    Order o;
    o.id = id;
    o.status = status;
    o.createdDate = created.toIso8601();
    o.updatedDate = o.createdDate;
    o.price = price;
    o.employee.id = employeeId;
    o.employee.fullname = QStringLiteral("Aziz Rahimov");
    o.place.id = QStringLiteral("t1");
    o.place.name = QStringLiteral("Stol 1");
    o.products = {line(ordersProduct(QStringLiteral("p1"), QStringLiteral("Osh"), price), 1, QStringLiteral("t1"))};
    return o;
}

// Fixture for the tests that need stores, a logged-in employee and a navigator. It starts each
// test with empty drafts and with the product, place and employee order cells unread.
class OrdersPagesTest : public ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        // The base SetUp() runs first, so the cells invalidated here are read again from this
        // test's stores and not from those of the test before.
        ProviderContainer& c = globalContainer();
        c.invalidate(productsProvider);
        c.invalidate(placesProvider);
        c.invalidate(employeeOrdersProvider);
        c.invalidate(employeeOrdersRangeProvider);
        OrderTaking::clearAllForLogout();
        Employee e;
        e.id = QStringLiteral("e1");
        e.fullname = QStringLiteral("Aziz Rahimov");
        e.roleName = QStringLiteral("admin");
        c.setState(currentEmployeeProvider, e);
    }
    void TearDown() override
    {
        // Drafts live outside the fixture, so they are emptied before the base takes the shell
        // down; otherwise their lines would reach the next test.
        OrderTaking::clearAllForLogout();
        ShellTest::TearDown();
    }
    // Writes the order straight into the collection inside a write transaction, without going
    // through OrderController. No provider is told about it, so call this before opening the page
    // that should list the order.
    void store(const Order& o)
    {
        Isar& isar = IsarDatabase::instance().isar();
        auto orders = isar.collection<OrderIsar>();
        OrderIsar r = OrderToIsar::toIsar(o);
        isar.writeTxn([&] { orders.put(r); });
    }
    // Tells only that no load is running, not which filter the shown orders belong to. After a
    // change of filter the tests therefore wait for the expected number of orders as well.
    bool settled(EmployeeOrdersView* page)
    {
        return waitUntil([&] { return !page->shown().loading; });
    }
    // The content of the top route (a dialog).
    template <typename T>
    T* onTop(const QString& name)
    {
        // Looks only inside the top route's content, so a widget of the same name on a route below
        // is not picked up. Gives null when there is no route, no content or no match, which makes
        // it usable as a wait condition.
        return navigator->top() && navigator->top()->content() ? navigator->top()->content()->findChild<T*>(name)
                                                               : nullptr;
    }
};

} // namespace

// ------------------------------------------------------------------ employee orders

TEST(EmployeeOrdersDates, SortedOpenThenCompletedThenCancelledNewestFirstKeepingTiesInOrder)
{
    // id, status, created; unreadable dates count as 2000-01-01.
    const std::vector<std::tuple<QString, QString, QString>> given{
        {"c-old", "completed", "2025-03-05T09:00:00.000"},
        {"x-new", "cancelled", "2025-03-05T12:00:00.000"},
        {"o-bad", "opened", "not a date"},
        {"c-new", "completed", "2025-03-05T11:00:00.000"},
        {"o-new", "confirmed", "2025-03-05T10:00:00.000"},
        {"c-tie1", "completed", "2025-03-05T10:30:00.000"},
        {"u-mid", "", "2025-03-05T09:30:00.000"},
        {"c-tie2", "completed", "2025-03-05T10:30:00.000"},
        {"x-old", "cancelled", "1999-12-31T23:00:00.000"},
        {"x-bad", "cancelled", ""},
    };
    QList<Order> orders;
    for (const auto& [id, status, created] : given) {
        Order o;
        o.id = id;
        // An empty status in the table means the order keeps the default status of a new Order;
        // u-mid shows that such an order is sorted among the open ones.
        if (!status.isEmpty())
            o.status = status;
        o.createdDate = created;
        orders.append(o);
    }
    OrderStats::sortEmployeeOrders(orders);
    QStringList ids;
    for (const Order& o : orders)
        ids << o.id;
    // Open orders come first: 10:00, 09:30, then the unreadable date. Completed ones follow from
    // 11:00 down to 09:00, with the two of 10:30 in the order given. Among the cancelled, x-bad
    // counts as 2000-01-01 00:00 and so stands one hour ahead of x-old from 1999-12-31 23:00,
    // which pins the substitute date down.
    EXPECT_EQ(ids, (QStringList{"o-new", "u-mid", "o-bad", "c-new", "c-tie1", "c-tie2", "c-old", "x-new", "x-bad",
                                "x-old"}));
}

TEST(EmployeeOrdersDates, RangeTextDayBoundsAndTheOneMinuteRange)
{
    const OrderDateRange range{DateTime::local(2025, 3, 5, 9), DateTime::local(2025, 3, 5, 18, 30)};
    EXPECT_EQ(EmployeeOrders::formatRange(range), QStringLiteral("05.03 09:00 — 05.03 18:30"));

    const OrderDateRange day = EmployeeOrders::dayToRange(QDate(2025, 3, 5));
    EXPECT_EQ(day.start, DateTime::local(2025, 3, 5));
    EXPECT_EQ(day.end, DateTime::local(2025, 3, 6).addMicroseconds(-1)) << "next midnight belongs to the next day";

    const DateTime start = DateTime::local(2025, 3, 5, 9);
    // An end that is not later than the start is replaced by the start plus 60 seconds. From
    // 09:00, both an end at 09:00 and one at 08:00 give 09:01, while 10:00 is kept as chosen.
    EXPECT_EQ(EmployeeOrders::finishRange(start, start).end, start.addSeconds(60)) << "equal";
    EXPECT_EQ(EmployeeOrders::finishRange(start, start.addSeconds(-3600)).end, start.addSeconds(60)) << "before";
    EXPECT_EQ(EmployeeOrders::finishRange(start, start.addSeconds(3600)).end, start.addSeconds(3600)) << "after";
}

TEST_F(OrdersPagesTest, EmployeeOrdersDayRangeAndSum)
{
    // The page without a filter lists today's orders only, so this one has to carry the current
    // time; the others have fixed dates in March 2025 and appear only under a filter.
    const DateTime now = DateTime::now();
    store(order(QStringLiteral("today"), QStringLiteral("opened"), now, 10000));
    store(order(QStringLiteral("m1"), QStringLiteral("completed"), DateTime::local(2025, 3, 5, 10), 20000));
    store(order(QStringLiteral("m2"), QStringLiteral("cancelled"), DateTime::local(2025, 3, 5, 11), 5000));
    store(order(QStringLiteral("m3"), QStringLiteral("refunded"), DateTime::local(2025, 3, 5, 12), 3000));
    store(order(QStringLiteral("other"), QStringLiteral("completed"), DateTime::local(2025, 3, 5, 13), 7000,
                QStringLiteral("e2")));
    // Midnight of 6 March is one microsecond past the end of 5 March's range, so this order must
    // be missing from that day's list.
    store(order(QStringLiteral("m6"), QStringLiteral("completed"), DateTime::local(2025, 3, 6), 1000));

    auto* page = new EmployeeOrdersPage;
    AppRouter::open(navigator, page);
    ASSERT_TRUE(settled(page));
    ASSERT_EQ(page->shown().orders.size(), 1);
    EXPECT_FALSE(find(QStringLiteral("employeeOrdersSum"))->isVisible()) << "today's view shows no sum";
    EXPECT_FALSE(find(QStringLiteral("employeeOrdersClearButton"))->isVisible());

    page->setDay(QDate(2025, 3, 5));
    // Waiting for the count as well as for the end of loading keeps the old list of one order from
    // being taken for the new one. The three are m1, m2 and m3.
    ASSERT_TRUE(waitUntil([&] { return !page->shown().loading && page->shown().orders.size() == 3; }));
    // Cancelled and refunded orders count in the sum; another employee's do not.
    EXPECT_DOUBLE_EQ(page->shown().sum, 28000);
    auto* sum = find<QLabel>(QStringLiteral("employeeOrdersSum"));
    EXPECT_TRUE(sum->isVisible());
    EXPECT_TRUE(sum->text().contains(DoubleFormatter::priceUZS(28000)));
    EXPECT_TRUE(sum->text().contains(QStringLiteral("(3)")));
    EXPECT_TRUE(find<QPushButton>(QStringLiteral("employeeOrdersDayButton"))->text().contains(QStringLiteral("05-")));
    EXPECT_EQ(page->findChildren<OrderCard*>().size(), 3);

    const OrderDateRange range{DateTime::local(2025, 3, 5, 9), DateTime::local(2025, 3, 5, 18, 30)};
    page->setRange(range);
    EXPECT_FALSE(page->chosenDay().has_value()) << "a range clears the day";
    EXPECT_TRUE(find<QPushButton>(QStringLiteral("employeeOrdersRangeButton"))->text().contains(
        QStringLiteral("05.03 09:00 — 05.03 18:30")));
    page->setDay(QDate(2025, 3, 6));
    EXPECT_FALSE(page->chosenRange().has_value()) << "a day clears the range";

    tap(find(QStringLiteral("employeeOrdersClearButton")));
    // 6 March also holds exactly one order, m6, so the count alone does not tell today's list from
    // that one. The filter flag and the hidden sum checked next do.
    ASSERT_TRUE(waitUntil([&] { return !page->shown().loading && page->shown().orders.size() == 1; }));
    EXPECT_FALSE(page->isFiltered());
    EXPECT_FALSE(find(QStringLiteral("employeeOrdersSum"))->isVisible());

    // The phone form: a banner while filtered; a tap on it clears the filter.
    auto* mobile = new EmployeeOrdersMobilePage(AppColors(false));
    AppRouter::open(navigator, mobile);
    ASSERT_TRUE(settled(mobile));
    EXPECT_FALSE(find(QStringLiteral("employeeOrdersBanner"))->isVisible());
    mobile->setDay(QDate(2025, 3, 5));
    // Label and banner are checked without a wait: they follow the choice of a day at once and do
    // not depend on the orders having been loaded.
    EXPECT_TRUE(mobile->filterLabel().startsWith(QStringLiteral("2025, 05-")));
    EXPECT_TRUE(find(QStringLiteral("employeeOrdersBanner"))->isVisible());
    tap(find(QStringLiteral("employeeOrdersBanner")));
    EXPECT_FALSE(mobile->isFiltered());
}

TEST_F(OrdersPagesTest, EmployeeOrdersCardsAreMadeAsTheirRowsScrollIntoViewAndATapOpensThatOrder)
{
    // 90 of today's orders: 30 rows of three, far more than the page shows.
    const DateTime today = DateTime::now().startOfDay();
    // The times run from 01:00 for y0 to 02:29 for y89, one minute apart. They all fall on today's
    // date whatever the hour of the run, and as no two are equal the list has one possible order,
    // with y89 first.
    for (int i = 0; i < 90; ++i)
        store(order(QStringLiteral("y%1").arg(i), QStringLiteral("completed"), today.addSeconds(3600 + 60 * i), 1000));
    auto* page = new EmployeeOrdersPage;
    AppRouter::open(navigator, page);
    ASSERT_TRUE(waitUntil([&] { return !page->shown().loading && page->shown().orders.size() == 90; }));
    const QList<Order> listed = page->shown().orders;
    auto* grid = find<OrderCardGrid>(QStringLiteral("orderCardGrid"));
    ASSERT_NE(grid, nullptr);
    QWidget* view = grid->viewport();
    // Counts only visible cards, so a card object that exists but is hidden is not taken as shown.
    const auto made = [&] {
        QList<OrderCard*> cards;
        for (OrderCard* c : grid->findChildren<OrderCard*>())
            if (c->isVisible())
                cards << c;
        return cards;
    };
    // The cards wholly in view, top row first, left to right.
    const auto inView = [&] {
        // A card cut by the upper or lower edge of the viewport is left out, because its whole
        // rectangle has to lie inside.
        QList<OrderCard*> cards;
        for (OrderCard* c : made())
            if (view->rect().contains(QRect(c->mapTo(view, QPoint(0, 0)), c->size())))
                cards << c;
        // findChildren() follows the order of the child objects, which need not match their places
        // on the screen, so the cards are sorted by position: by row first, then by column within
        // a row.
        std::sort(cards.begin(), cards.end(), [&](OrderCard* a, OrderCard* b) {
            const QPoint pa = a->mapTo(view, QPoint(0, 0));
            const QPoint pb = b->mapTo(view, QPoint(0, 0));
            return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
        });
        return cards;
    };
    // Shows the cards in view in the list's order from its first one.
    const auto inListOrder = [&](const QList<OrderCard*>& cards) {
        // Finds where the first card's order stands in the full list, then requires the other
        // cards to follow it without a gap. If the first card is entry 30, nine cards must be
        // entries 30 to 38. An order that is not in the list leaves the position at -1 and gives
        // false. The cards must not be empty, since the first one is read unchecked; the callers
        // wait for nine beforehand.
        qsizetype at = -1;
        for (qsizetype i = 0; i < listed.size() && at < 0; ++i)
            if (listed[i].id == cards.first()->order().id)
                at = i;
        for (qsizetype i = 0; i < cards.size(); ++i)
            if (at < 0 || at + i >= listed.size() || cards[i]->order().id != listed[at + i].id)
                return false;
        return true;
    };
    ASSERT_TRUE(waitUntil([&] { return inView().size() >= 9; }));
    // Nine cards in view are three full rows. The extra 100 ms let further rows be made too, so
    // that the set below holds every card made before scrolling.
    waitUntil([] { return false; }, 100);
    QSet<QString> madeFirst;
    for (OrderCard* c : made())
        madeFirst << c->order().id;
    // 45 is half of the 90 orders: a grid that made all its cards at once would fail here, while
    // one that keeps a few rows beyond the view still passes.
    EXPECT_LT(madeFirst.size(), 45) << "only the rows near the view have cards";
    EXPECT_EQ(inView().first()->order().id, listed.first().id);
    EXPECT_TRUE(inListOrder(inView()));

    // The wheel over the cards moves the list on, to rows that had no cards.
    const auto firstInView = [&] {
        const QList<OrderCard*> cards = inView();
        return cards.isEmpty() ? QString() : cards.first()->order().id;
    };
    QScrollBar* bar = grid->verticalScrollBar();
    // Scrolls until the first card wholly in view is one that did not exist before, at most 60
    // times. An empty id is not in the set either and would end the loop early, so each turn waits
    // until some card is wholly in view again.
    for (int turns = 0; turns < 60 && madeFirst.contains(firstInView()); ++turns) {
        test::wheel(grid, 5);
        waitUntil([&] { return !firstInView().isEmpty(); }, 1000);
    }
    ASSERT_GT(bar->value(), 0);
    ASSERT_TRUE(waitUntil([&] { return inView().size() >= 9; }));
    const QList<OrderCard*> scrolled = inView();
    EXPECT_FALSE(madeFirst.contains(scrolled.first()->order().id)) << "made when its row came into view";
    EXPECT_TRUE(inListOrder(scrolled));

    // A tap on one of them opens that order.
    const Order chosen = scrolled[4]->order();
    tap(scrolled[4]->findChild<QPushButton*>(QStringLiteral("orderCardButton")));
    ASSERT_TRUE(waitUntil([&] { return navigator->findChild<OrderDetail*>() != nullptr; }));
    auto* number = navigator->findChild<OrderDetail*>()->findChild<QLabel*>(QStringLiteral("orderDetailNumber"));
    ASSERT_NE(number, nullptr);
    // The order() helper sets no isarId. The listed order has one because it was read back from
    // the store, and that is the number the detail sheet shows.
    ASSERT_TRUE(chosen.isarId.has_value());
    EXPECT_EQ(number->text(), QStringLiteral("ID: ") + QString::number(*chosen.isarId));
}

TEST_F(OrdersPagesTest, ACardsShadowIsDrawnUnderItOnceMadeAndUnderTheCardsOfAGridShownAgain)
{
    // Two columns in an odd width: a card size no other grid of the
    // program has drawn.
    const QList<Order> orders{order(QStringLiteral("s1"), QStringLiteral("completed"), DateTime::now(), 1000),
                              order(QStringLiteral("s2"), QStringLiteral("opened"), DateTime::now(), 2000)};
    // What the window shows: whether the first card is drawn (a pixel just
    // inside its top edge differs from one well below it, past any shadow),
    // and whether its shadow is (a pixel just under it differs too).
    struct Seen {
        bool card = false;
        bool shadow = false;
    };
    // The grid on a page of the theme's background, as the pages hold it.
    struct Shown {
        // The page is declared before the grid and so exists when the constructor's layout hands
        // the grid over to it. From then on the page owns the grid and deletes it when this struct
        // goes out of scope.
        QWidget page;
        OrderCardGrid* grid = new OrderCardGrid(2);
        Shown()
        {
            // The page fills itself with one flat colour, so any difference between two pixels
            // outside the card comes from the shadow.
            page.setAutoFillBackground(true);
            auto* column = new QVBoxLayout(&page);
            column->setContentsMargins(0, 0, 0, 0);
            column->addWidget(grid);
        }
    };
    const auto seen = [](Shown& shown) {
        const QList<OrderCard*> cards = shown.grid->widget()->findChildren<OrderCard*>();
        // A blank result stands for nothing drawn yet, so the waits simply ask again.
        if (cards.isEmpty())
            return Seen{};
        const QRect card(cards.first()->mapTo(&shown.page, QPoint(0, 0)), cards.first()->size());
        // Takes the pixels from the screen instead of rendering the widget anew, because a fresh
        // render would show what could be drawn and not what the window holds.
        const QImage picture = shown.page.screen()->grabWindow(shown.page.winId()).toImage();
        // A picture of another size than the page would put the sample points in the wrong places,
        // so it counts as nothing seen.
        if (picture.size() != shown.page.size())
            return Seen{};
        // Three points on the card's middle column are compared: 4 pixels inside the top edge, 4
        // below the bottom edge and 40 below it. The last is plain background, and each of the
        // others has to differ from it.
        const QColor below = picture.pixelColor(card.center().x(), card.bottom() + 40);
        return Seen{picture.pixelColor(card.center().x(), card.top() + 4) != below,
                    picture.pixelColor(card.center().x(), card.bottom() + 4) != below};
    };
    // Waits for the card only, not for its shadow, so that each caller can check the shadow with a
    // wait of its own.
    const auto show = [&](Shown& shown) {
        shown.page.resize(733, 520);
        shown.page.show();
        shown.grid->setOrders(orders, AppColors(false), std::nullopt);
        return waitUntil([&] { return seen(shown).card; });
    };

    Shown first;
    ASSERT_TRUE(show(first));
    EXPECT_TRUE(waitUntil([&] { return seen(first).shadow; })) << "the shadow is drawn once made";

    // The same page width gives cards of the same size as in the first grid, which is still open.
    // This covers the case where the shadow for that size already exists when the cards are made.
    Shown again;
    ASSERT_TRUE(show(again));
    EXPECT_TRUE(waitUntil([&] { return seen(again).shadow; })) << "the shadow kept from the grid before";
}

TEST_F(OrdersPagesTest, RangePickersCancelledOnTheLastStepKeepTheFilter)
{
    auto* page = new EmployeeOrdersPage;
    AppRouter::open(navigator, page);
    ASSERT_TRUE(settled(page));
    const OrderDateRange before{DateTime::local(2025, 3, 5, 9), DateTime::local(2025, 3, 5, 18, 30)};
    page->setRange(before);

    // Goes through the four dialogs of a range: start date, start time, end date, end time. The
    // start is 1 April 12:00 in both calls; only the end time and the last button differ. A failed
    // ASSERT leaves just this lambda, so the checks after the call still run.
    auto pick = [&](bool okOnLastTime, QTime endTime) {
        tap(find(QStringLiteral("employeeOrdersRangeButton")));
        ASSERT_TRUE(waitUntil([&] { return onTop<QCalendarWidget>(QStringLiteral("datePickerCalendar")); }));
        onTop<QCalendarWidget>(QStringLiteral("datePickerCalendar"))->setSelectedDate(QDate(2025, 4, 1));
        tap(onTop<QPushButton>(QStringLiteral("pickerOkButton")));
        ASSERT_TRUE(waitUntil([&] { return onTop<QTimeEdit>(QStringLiteral("timePickerEdit")); }));
        onTop<QTimeEdit>(QStringLiteral("timePickerEdit"))->setTime(QTime(12, 0));
        tap(onTop<QPushButton>(QStringLiteral("pickerOkButton")));
        // The end date picker has the same object name as the start date picker. Waiting for the
        // time picker in between is what makes sure that this is the second calendar and not the
        // first one still open.
        ASSERT_TRUE(waitUntil([&] { return onTop<QCalendarWidget>(QStringLiteral("datePickerCalendar")); }));
        // The end date cannot lie before the start date.
        EXPECT_EQ(onTop<QCalendarWidget>(QStringLiteral("datePickerCalendar"))->minimumDate(), QDate(2025, 4, 1));
        onTop<QCalendarWidget>(QStringLiteral("datePickerCalendar"))->setSelectedDate(QDate(2025, 4, 1));
        tap(onTop<QPushButton>(QStringLiteral("pickerOkButton")));
        ASSERT_TRUE(waitUntil([&] { return onTop<QTimeEdit>(QStringLiteral("timePickerEdit")); }));
        onTop<QTimeEdit>(QStringLiteral("timePickerEdit"))->setTime(endTime);
        tap(onTop<QPushButton>(okOnLastTime ? QStringLiteral("pickerOkButton") : QStringLiteral("pickerCancelButton")));
        ASSERT_TRUE(waitUntil([&] { return navigator->depth() == 1; }));
        // The dialogs are gone when the depth is 1; the short pause gives the page time to take
        // over their result before the caller reads it.
        waitUntil([] { return false; }, 20);
    };
    pick(false, QTime(15, 0));
    ASSERT_TRUE(page->chosenRange().has_value());
    EXPECT_EQ(*page->chosenRange(), before) << "cancelled on the end time";

    // The end time 11:00 lies before the start time 12:00 on the same day, so the range is
    // finished as 12:00 to 12:01. The date picker's minimum cannot prevent this, since it compares
    // days only.
    pick(true, QTime(11, 0));
    ASSERT_TRUE(page->chosenRange().has_value());
    EXPECT_EQ(page->chosenRange()->start, DateTime::local(2025, 4, 1, 12));
    EXPECT_EQ(page->chosenRange()->end, DateTime::local(2025, 4, 1, 12, 1)) << "an end before the start";
}

// ------------------------------------------------------------------ order set page

TEST_F(OrdersPagesTest, OrderSetPageSearchAndTheCheckoutPanel)
{
    Product osh = ordersProduct(QStringLiteral("p1"), QStringLiteral("Osh"), 12000);
    Product choy = ordersProduct(QStringLiteral("p2"), QStringLiteral("Choy"), 1500);
    Product guruch = ordersProduct(QStringLiteral("p3"), QStringLiteral("Guruch"), 0);
    // The fraction, the zero price and the limited stock each reach a special case of the table:
    // 2.5 is shown rounded as 3 kg, and a price of 0 as a dash. The stock has to be limited for
    // the amount to be shown.
    guruch.amount = 2.5;
    guruch.measure = QStringLiteral("kg");
    guruch.unlimited = false;
    for (const Product& p : {osh, choy, guruch})
        awaitTask(ProductDatabase().set(p));
    globalContainer().invalidate(productsProvider);

    // Pushed over the start page: a button that closed the top route would
    // show here as a shallower stack.
    auto* page = new OrderSetPage;
    Async::unawaited(AppRouter::go(navigator, page), QStringLiteral("test"));
    ASSERT_TRUE(waitUntil([&] { return page->shownProducts().size() == 3; }));
    EXPECT_EQ(page->completeScreen(), nullptr) << "an empty draft shows the empty view";

    ASSERT_TRUE(waitUntil([&] { return page->table() && page->table()->isVisible(); }));
    const ProductTableModel* rows = page->table()->productModel();
    // The row is looked up by product id, so the test does not rely on how the table sorts. A
    // missing product gives -1, and the assertion below stops the test before that is used as a
    // row.
    const int guruchRow = [&] {
        for (int row = 0; row < rows->rowCount(); ++row)
            if (rows->product(row).id == QStringLiteral("p3"))
                return row;
        return -1;
    }();
    ASSERT_GE(guruchRow, 0);
    EXPECT_EQ(rows->text(guruchRow, 3), QStringLiteral("3 kg"));
    EXPECT_EQ(rows->text(guruchRow, 4), QStringLiteral(" - "));

    // The pointer over a row marks it; a click on it says the product was
    // added and changes nothing.
    ProductTableView* table = page->table();
    // visualRect() gives viewport coordinates, so both the move and the click go to the viewport.
    // The pointer is moved first because the row's mark comes from hovering, not from the click.
    const QRect second = table->visualRect(rows->index(1, 0));
    test::moveOnWindow(table->viewport(), second.center());
    ASSERT_TRUE(waitUntil([&] { return table->hoveredRow() == 1; }));
    test::click(table->viewport(), second.center());
    ASSERT_TRUE(waitUntil([&] { return toasts().contains(appText(QStringLiteral("productAddedToSet"))); }));
    EXPECT_EQ(topRoute(), QStringLiteral("OrderSetPage"));
    EXPECT_EQ(page->shownProducts().size(), 3);

    auto* search = qobject_cast<QLineEdit*>(page->findChild<AppTextField*>(QStringLiteral("orderSetSearch"))->editor());
    ASSERT_NE(search, nullptr);
    // Replaces the text by key presses, as a user would, so the field's own change handling runs.
    // An empty text leaves the field cleared.
    auto type = [search](const QString& text) {
        search->selectAll();
        QTest::keyClick(search, Qt::Key_Backspace);
        QTest::keyClicks(search, text);
    };
    type(QStringLiteral("zzz"));
    EXPECT_TRUE(page->shownProducts().isEmpty()) << "no match: the empty view";
    // Only Osh matches, although typed in capitals: the search does not look at case.
    type(QStringLiteral("OSH"));
    ASSERT_EQ(page->shownProducts().size(), 1);
    type(QStringLiteral("   "));
    EXPECT_EQ(page->shownProducts().size(), 3) << "spaces match every product";
    type(QString());
    EXPECT_EQ(page->shownProducts().size(), 3);

    // 3 × 12 000 and 2 × 1 500 in two places' drafts.
    OrderTaking::addMultiple({line(osh, 3, QStringLiteral("t1")), line(choy, 2, QStringLiteral("t2"))}, navigator);
    ASSERT_TRUE(waitUntil([&] { return page->completeScreen() != nullptr; }));
    OrderCompleteScreen* panel = page->completeScreen();
    EXPECT_EQ(panel->findChild<QLabel*>(QStringLiteral("orderCompleteTotal"))->text(), DoubleFormatter::priceUZS(39000));
    EXPECT_EQ(panel->paidSumText(), DoubleFormatter::price(39000) + QStringLiteral(" UZS"));

    // A typed sum stays until the draft changes.
    panel->findChild<AppTextField*>(QStringLiteral("orderCompletePaid"))->controller()->setText(QStringLiteral("50000"));
    EXPECT_EQ(panel->paidSumText(), QStringLiteral("50000"));
    // One more tea, for a third place, brings 39000 to 40500. The panel pointer is kept on
    // purpose: the same panel has to take in the change and put the new total over the typed
    // 50000.
    OrderTaking::addMultiple({line(choy, 1, QStringLiteral("t3"))}, navigator);
    ASSERT_TRUE(waitUntil([&] { return panel->total() == 40500; }));
    EXPECT_EQ(panel->paidSumText(), DoubleFormatter::price(40500) + QStringLiteral(" UZS"));

    EXPECT_TRUE(panel->printing());
    tap(panel->findChild<QWidget*>(QStringLiteral("orderCompletePrinting")));
    EXPECT_FALSE(panel->printing());
    tap(panel->findChild<QWidget*>(QStringLiteral("orderCompletePrinting")));
    EXPECT_TRUE(panel->printing());

    // The button pair has no action and closes nothing.
    const int depth = navigator->depth();
    tap(panel->findChild<ConfirmCancelButton*>()->confirmButton());
    tap(panel->findChild<ConfirmCancelButton*>()->cancelButton());
    waitUntil([] { return false; }, 50);
    EXPECT_EQ(navigator->depth(), depth);
    EXPECT_EQ(topRoute(), QStringLiteral("OrderSetPage"));

    // Emptied and filled again: a fresh panel.
    OrderTaking::clearAllForLogout();
    // The panel goes with the last draft line, so the pointer taken earlier must not be used from
    // here on. The checks below ask the page for its panel again.
    ASSERT_TRUE(waitUntil([&] { return page->completeScreen() == nullptr; }));
    OrderTaking::addMultiple({line(osh, 1, QStringLiteral("t1"))}, navigator);
    ASSERT_TRUE(waitUntil([&] { return page->completeScreen() != nullptr; }));
    EXPECT_EQ(page->completeScreen()->total(), 12000);
}

TEST_F(OrdersPagesTest, OrderSetPricesAndAmountsShowWholeBesideTheSidebar)
{
    Product somsa = ordersProduct(QStringLiteral("p1"), QStringLiteral("Somsa"), 35000);
    // A price of seven digits and a stock of 12500 are the wide texts that have to fit in their
    // columns; Somsa is the ordinary row beside them.
    Product tort = ordersProduct(QStringLiteral("p2"), QStringLiteral("Tort"), 1250000);
    tort.amount = 12500;
    tort.measure = QStringLiteral("dona");
    tort.unlimited = false;
    for (const Product& p : {somsa, tort})
        awaitTask(ProductDatabase().set(p));
    globalContainer().invalidate(productsProvider);
    AppRouter::open(navigator, new MainPage);
    waitUntil([] { return false; }, 30);
    // The page is reached through the sidebar of the main page because the sidebar takes width
    // from the table. Opened alone, the table would be wider and the texts would fit more easily.
    tap(find(QStringLiteral("sidebar_orderProducts")));
    OrderSetPage* page = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        page = navigator->findChild<OrderSetPage*>();
        return page && page->table() && page->table()->isVisible() && page->table()->productModel()->rowCount() == 2;
    }));
    useTranslationsForScreenshots();
    for (const bool dark : {false, true})
    for (const QSize size : {QSize(1280, 800), QSize(1440, 1024)}) {
        AppModel model = settings();
        model.isDark = dark;
        saveSettings(model);
        navigator->resize(size);
        waitUntil([] { return false; }, 60);
        // The page is looked up again after each change of theme and size instead of being kept
        // from the round before, and the wait lasts until its table shows both products.
        ASSERT_TRUE(waitUntil([&] {
            page = find<OrderSetPage>(QStringLiteral("OrderSetPage"));
            return page && page->table() && page->table()->isVisible() && page->table()->productModel()->rowCount() == 2;
        }));
        grabWidgetToPng(navigator, QStringLiteral("order_set_prices_%1x%2_%3")
                                       .arg(size.width())
                                       .arg(size.height())
                                       .arg(dark ? QStringLiteral("dark") : QStringLiteral("light")));
        // Every row's price and stock are drawn whole (smaller if need be).
        ProductTableView* table = page->table();
        // The delegate notes under this property, for each row it paints, the texts it had to cut.
        // Clearing it drops the notes of earlier paints, and repaint() paints at once, so the map
        // read next belongs to the current size and theme.
        table->rowDelegate()->setProperty("cutTexts", QVariant());
        table->viewport()->repaint();
        const QVariantMap cut = table->rowDelegate()->property("cutTexts").toMap();
        // Both rows must have been painted. Without this check an empty map would let the loop
        // below pass without testing anything.
        ASSERT_EQ(cut.size(), 2) << "rows painted at " << size.width() << "x" << size.height();
        for (auto it = cut.cbegin(); it != cut.cend(); ++it)
            EXPECT_TRUE(it.value().toStringList().isEmpty())
                << it.value().toStringList().join('|').toStdString() << " at " << size.width() << "x" << size.height();
    }
}

// ------------------------------------------------------------------ orders page and cards

TEST_F(OrdersPagesTest, PlaceDrillDownAndTheBuiltInAdministrator)
{
    QList<OrdersFilter> loads;
    OrdersPage::Source source;
    // Stands in for the order store: it records each filter and answers with no orders. The
    // coroutine never suspends, so a filter is already in the list when the call that caused the
    // load returns, and the counts below need no wait.
    source.load = [&loads](OrdersFilter filter, int) -> QCoro::Task<QList<Order>> {
        loads.append(filter);
        co_return QList<Order>();
    };
    addEmployee(QStringLiteral("Dilnoza Karimova"), QStringLiteral("Kassir"), QStringLiteral("1111"));
    auto* page = new OrdersPage({}, source);
    AppRouter::open(navigator, page);
    ASSERT_TRUE(waitUntil([&] { return !page->isLoading(); }));

    Place table;
    table.id = QStringLiteral("t7");
    table.name = QStringLiteral("Stol 7");
    Place hall;
    hall.id = QStringLiteral("h1");
    hall.name = QStringLiteral("Zal");
    hall.children = QList<Place>{table};

    const qsizetype before = loads.size();
    page->choosePlaceEntry(hall);
    EXPECT_EQ(loads.size(), before) << "a hall with tables loads nothing";
    EXPECT_EQ(page->placeLabel(), QStringLiteral("Zal"));
    auto* placeMenu = find<QMenu>(QStringLiteral("ordersPlaceButtonMenu"));
    // The menu is filled when it is about to show. Sending the signal by hand refreshes its
    // entries without opening a popup on the screen.
    Q_EMIT placeMenu->aboutToShow();
    ASSERT_EQ(placeMenu->actions().size(), 2) << "all and the hall's table";
    // Entry 0 stands for all places and entry 1 for the table. Only choosing the table starts a
    // load, with the table's id and not the hall's.
    placeMenu->actions().at(1)->trigger();
    ASSERT_EQ(loads.size(), before + 1);
    EXPECT_EQ(loads.last().placeId, std::optional<QString>(QStringLiteral("t7")));
    EXPECT_EQ(page->placeLabel(), QStringLiteral("Stol 7"));
    Q_EMIT placeMenu->aboutToShow();
    // Choosing all drops both the table and the hall it was reached through, so the next filter
    // carries no place and the menu is back at the top level.
    placeMenu->actions().at(0)->trigger();
    EXPECT_FALSE(loads.last().placeId.has_value());
    EXPECT_FALSE(page->drillDownPlace().has_value());
    EXPECT_FALSE(page->chosenPlace().has_value());

    auto* employeeMenu = find<QMenu>(QStringLiteral("ordersEmployeeButtonMenu"));
    // The signal is sent again on every try, since the menu takes in the employees known at that
    // moment. The three entries are all, the built-in administrator and the cashier added above.
    ASSERT_TRUE(waitUntil([&] {
        Q_EMIT employeeMenu->aboutToShow();
        return employeeMenu->actions().size() == 3;
    }));
    EXPECT_EQ(employeeMenu->actions().at(1)->text(), QStringLiteral("Admin"));
    employeeMenu->actions().at(1)->trigger();
    // An optional that holds an empty string is not the same as an empty optional: the first asks
    // for the orders of the administrator, whose id is empty, the second for those of everyone.
    EXPECT_EQ(loads.last().employeeId, std::optional<QString>(QString())) << "the built-in administrator's empty id";
    employeeMenu->actions().at(2)->trigger();
    EXPECT_EQ(page->employeeLabel(), QStringLiteral("Dilnoza Karimova"));
    EXPECT_EQ(page->page(), 1);

    // Without an add action (the administrator's page) the add button opens the waiter page.
    tap(find(QStringLiteral("addOrderButton")));
    ASSERT_TRUE(waitUntil([&] { return topRoute() == QStringLiteral("WaiterPage"); }));
}

TEST_F(OrdersPagesTest, AnOpenOrdersCardLeadsToItsPlacesMenuPageAClosedOneToTheDetailSheet)
{
    // The two statuses stand for the two groups: confirmed counts as open and refunded as closed.
    Order open = order(QStringLiteral("o1"), QStringLiteral("confirmed"), DateTime::now(), 12000);
    Order closed = order(QStringLiteral("o2"), QStringLiteral("refunded"), DateTime::now(), 12000);
    auto* host = new QWidget;
    auto* layout = new QHBoxLayout(host);
    layout->addWidget(new OrderCard(open, AppColors(false), 10));
    layout->addWidget(new OrderCard(closed, AppColors(false), 10));
    AppRouter::open(navigator, host);
    const QList<OrderCard*> cards = host->findChildren<OrderCard*>();
    ASSERT_EQ(cards.size(), 2);

    // Cards are added in the order open, closed, so index 1 is the refunded one. It is tapped
    // first, and its sheet is closed again before the other card is used, so that the second tap
    // does not land on a covering sheet.
    tap(cards[1]->findChild<QPushButton*>(QStringLiteral("orderCardButton")));
    ASSERT_TRUE(waitUntil([&] { return navigator->findChild<OrderDetail*>() != nullptr; }));
    AppRouter::close(navigator);
    ASSERT_TRUE(waitUntil([&] { return navigator->depth() == 1; }));

    tap(cards[0]->findChild<QPushButton*>(QStringLiteral("orderCardButton")));
    ASSERT_TRUE(waitUntil([&] { return topRoute() == QStringLiteral("MenuPage"); }));
}

// On a phone the detail sheet's lines keep a gap between a long product
// name and the line's total: the name goes on to further lines, whole,
// and the total is read whole beside it.
TEST_F(OrdersPagesTest, OnAPhoneALongProductNameWrapsClearOfItsLineTotal)
{
    navigator->resize(390, 844);
    Order closed = order(QStringLiteral("o3"), QStringLiteral("completed"), DateTime::now(), 1250000);
    // Replaces the helper's single line. The long name comes with an equally demanding total, 12 ×
    // 1250000 = 15000000, so both compete for the width of one row, while the second line is a
    // short one to compare with.
    closed.products = {
        line(ordersProduct(QStringLiteral("p7"), QStringLiteral("Shashlik (qo'y go'shti) piyoz va pomidor salati bilan, katta porsiya"),
                           1250000),
             12, QStringLiteral("t1")),
        line(ordersProduct(QStringLiteral("p8"), QStringLiteral("Osh"), 45000), 1, QStringLiteral("t1"))};
    auto* host = new QWidget;
    auto* layout = new QHBoxLayout(host);
    layout->addWidget(new OrderCard(closed, AppColors(false), 10));
    AppRouter::open(navigator, host);
    auto* card = host->findChild<OrderCard*>();
    ASSERT_NE(card, nullptr);
    tap(card->findChild<QPushButton*>(QStringLiteral("orderCardButton")));
    OrderDetail* sheet = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (sheet = navigator->findChild<OrderDetail*>()) != nullptr; }));
    // The positions are measured after the slide has ended; during it the sheet's place in the
    // window is still changing.
    waitUntil([] { return false; }, sideSheetSlideMs + 100);
    grabWidgetToPng(navigator, QStringLiteral("order_detail_long_name_390x844"));
    // All boxes are mapped to the navigator, so those of labels with different parents can be
    // compared directly.
    const QRect sheetBox(sheet->mapTo(navigator, QPoint(0, 0)), sheet->size());

    const QList<QWidget*> lines = sheet->findChildren<QWidget*>(QStringLiteral("orderDetailLine"));
    ASSERT_EQ(lines.size(), 2);
    for (QWidget* row : lines) {
        auto* name = row->findChild<QLabel*>(QStringLiteral("orderDetailLineName"));
        auto* total = row->findChild<QLabel*>(QStringLiteral("orderDetailLineTotal"));
        ASSERT_TRUE(name && total);
        SCOPED_TRACE(name->text().toStdString());
        const QRect nameBox(name->mapTo(navigator, QPoint(0, 0)), name->size());
        const QRect totalBox(total->mapTo(navigator, QPoint(0, 0)), total->size());
        // QRect::right() is the last pixel inside the box, so a difference of 8 means at least 7
        // free pixels between name and total.
        EXPECT_GE(totalBox.left() - nameBox.right(), 8) << "the name runs into its total";
        // heightForWidth() is the height the wrapped text needs at the label's present width. A
        // lower label would hide its last lines.
        EXPECT_GE(name->height(), name->heightForWidth(name->width())) << "the name is cut";
        EXPECT_GE(total->width(), QFontMetrics(total->font()).horizontalAdvance(total->text()));
        EXPECT_TRUE(sheetBox.contains(totalBox)) << totalBox.right() << " past " << sheetBox.right();
    }
}

// ------------------------------------------------------------------ detail sheet corrections

TEST(OrderDetailCorrections, MenuEntriesPaymentLinesRefundCopyAndFiscalData)
{
    // Leaves the invoice away altogether unless a status is given, so that having no invoice and
    // having an unpaid one can be tested as separate cases.
    auto make = [](const QString& status, std::optional<qint64> seq, std::optional<QString> invoice) {
        Order o;
        o.id = QStringLiteral("d1");
        o.status = status;
        o.fiscalReceiptSeq = seq;
        if (invoice) {
            o.paymentInvoice = PaymentInvoice();
            o.paymentInvoice->status = *invoice;
        }
        return o;
    };
    const QStringList base = {QStringLiteral("delete"), QStringLiteral("paymentType")};
    struct Case {
        const char* what;
        Order order;
        bool useFiscal;
        QStringList extra;
    };
    // The extra entries follow from the order's state. A receipt is offered for a completed order
    // without a receipt number while fiscalisation is on, a fiscal refund for a completed order
    // that has a number, and the payment refund for an invoice with the status success. The first
    // two entries are there in every case, and the order of the list counts in the comparison.
    const QList<Case> cases = {
        {"completed without a receipt, fiscalisation on", make("completed", {}, {}), true, {"fiscalReceipt"}},
        {"completed without a receipt, fiscalisation off", make("completed", {}, {}), false, {}},
        {"a receipt offers the refund whatever the setting", make("completed", 42, {}), false, {"fiscalRefund"}},
        {"refunded: neither", make("refunded", 42, {}), true, {}},
        {"paid invoice", make("cancelled", {}, QStringLiteral("success")), false, {"paymentRefunded"}},
        {"invoice not paid", make("cancelled", {}, QStringLiteral("progress")), false, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OrderDetail::adminActions(c.order, c.useFiscal), base + c.extra) << c.what;

    const Order paid = make("completed", {}, QStringLiteral("success"));
    const DateTime now = DateTime::local(2026, 12, 14, 12);
    // The invoice belongs to the online payment and lives only as long as one of the lines is
    // online. With 1000 in cash it is dropped; with 600 online and 400 in cash it stays. The time
    // is passed in, which lets the updated date be compared exactly.
    const Order cash = OrderDetail::withPaymentLines(paid, {Percent(QStringLiteral("cash"), 1000)}, now);
    EXPECT_FALSE(cash.paymentInvoice.has_value()) << "no online line: the invoice goes";
    EXPECT_EQ(cash.paymentTypes.size(), 1);
    EXPECT_EQ(cash.updatedDate, now.toIso8601());
    const Order online = OrderDetail::withPaymentLines(
        paid, {Percent(QStringLiteral("online"), 600), Percent(QStringLiteral("cash"), 400)}, now);
    EXPECT_TRUE(online.paymentInvoice.has_value());

    Order sold = make("completed", 42, {});
    sold.fiscalAppletVersion = QStringLiteral("1.4");
    sold.fiscalSign = QStringLiteral("SALE");
    QposReceiptInfo refund;
    // The receipt number arrives as text, while the order keeps it as a number. When it cannot be
    // read, the copy has no number at all and does not keep the sale's 42, which would pair the
    // refund's sign with the wrong receipt.
    refund.receiptSeq = QStringLiteral("not a number");
    refund.fiscalSign = QStringLiteral("REFUND");
    refund.appletVersion = QStringLiteral("9.9");
    const Order refunded = OrderDetail::refundedCopy(sold, refund);
    EXPECT_EQ(refunded.status, QStringLiteral("refunded"));
    EXPECT_EQ(refunded.fiscalSign, QStringLiteral("REFUND"));
    EXPECT_FALSE(refunded.fiscalReceiptSeq.has_value()) << "a number that does not read is left out";
    EXPECT_EQ(refunded.fiscalAppletVersion, QStringLiteral("1.4")) << "kept from the sale";

    QStringList values;
    for (const auto& pair : OrderDetail::fiscalDebugPairs(Order()))
        values << pair.second;
    // An order without fiscal data still gives all seven pairs, each with a dash as its value.
    EXPECT_EQ(values, QStringList(7, QStringLiteral("—")));
}

TEST_F(OrdersPagesTest, NewPaymentLinesAreStoredWithoutTheInvoiceAndCloseTheSheet)
{
    Order o = order(QStringLiteral("pay1"), QStringLiteral("completed"), DateTime::now(), 30000);
    o.paymentTypes = {Percent(QStringLiteral("online"), 30000)};
    o.paymentInvoice = PaymentInvoice();
    o.paymentInvoice->status = QStringLiteral("success");
    store(o);
    Employee admin;
    admin.roleName = QStringLiteral("Admin");
    // An empty page as the bottom route makes the starting depth 1, so the last check can tell
    // that both the sheet and the payment editor have closed.
    AppRouter::open(navigator, new QWidget);
    pushDesktopModal(new OrderDetail(o, QList<Percent>{}, admin), navigator);
    ASSERT_TRUE(waitUntil([&] { return navigator->findChild<OrderDetail*>() != nullptr; }));

    auto* actions = find<QMenu>(QStringLiteral("orderDetailActions"));
    ASSERT_NE(actions, nullptr);
    actions->findChild<QAction*>(QStringLiteral("paymentType"))->trigger();
    ASSERT_TRUE(waitUntil([&] { return navigator->findChild<OrderPaymentScreen*>() != nullptr; }));
    auto* editor = navigator->findChild<OrderPaymentScreen*>();
    // The steps build on each other: the online line is removed, the type and sum of the new line
    // are set, add() turns them into a line, and only save() writes the order. With the online
    // line gone, the stored invoice has to go as well.
    editor->remove(0);
    editor->selectType(QStringLiteral("cash"));
    editor->findChild<AppTextField*>(QStringLiteral("paymentSumField"))->controller()->setText(QStringLiteral("30000"));
    editor->add();
    editor->save();

    // The order is read from the store anew on each try, because saving runs on after save()
    // returns. The optional is tested first, since the order may not be found.
    ASSERT_TRUE(waitUntil([&] {
        const std::optional<Order> stored = OrderDatabase().getOrderById(QStringLiteral("pay1"));
        return stored && stored->paymentTypes.size() == 1 && stored->paymentTypes.front().name == QStringLiteral("cash");
    }));
    EXPECT_FALSE(OrderDatabase().getOrderById(QStringLiteral("pay1"))->paymentInvoice.has_value());
    EXPECT_TRUE(waitUntil([&] { return navigator->findChild<OrderDetail*>() == nullptr && navigator->depth() == 1; }));
}

TEST_F(OrdersPagesTest, PaymentLinesChangedOnASheetOpenedBeforeARefundKeepTheRefund)
{
    Order sold = order(QStringLiteral("fr1"), QStringLiteral("completed"), DateTime::now(), 30000);
    sold.paymentTypes = {Percent(QStringLiteral("cash"), 30000)};
    sold.fiscalSign = QStringLiteral("SALE-SIGN");
    sold.fiscalReceiptSeq = 41;
    sold.fiscalTerminalId = QStringLiteral("T-1");
    sold.fiscalDateTime = QStringLiteral("20261216120000");
    sold.fiscalQrUrl = QStringLiteral("https://ofd.example/sale");
    {
        // Written by hand instead of with store(), because the record also has to be marked as
        // closed, which is a field of the stored form and not set by the conversion helper of the
        // fixture.
        Isar& isar = IsarDatabase::instance().isar();
        OrderIsar record = OrderToIsar::toIsar(sold);
        record.closed = true;
        isar.writeTxn([&] { isar.collection<OrderIsar>().put(record); });
    }

    // The administrator opens the sold order's detail sheet from its card.
    auto* host = new QWidget;
    auto* layout = new QHBoxLayout(host);
    layout->addWidget(new OrderCard(sold, AppColors(false), 10));
    layout->addStretch(1);
    AppRouter::open(navigator, host);
    tap(host->findChild<OrderCard*>()->findChild<QPushButton*>(QStringLiteral("orderCardButton")));
    ASSERT_TRUE(waitUntil([&] { return navigator->findChild<OrderDetail*>() != nullptr; }));
    // The taps further down aim at places on the screen, so the sheet has to be at rest first.
    test::waitForRouteTransitions(navigator, 5000);

    // Meanwhile the till's own fiscal refund is stored on that order.
    QposReceiptInfo refund;
    refund.receiptSeq = QStringLiteral("42");
    refund.fiscalSign = QStringLiteral("REFUND-SIGN");
    refund.terminalId = QStringLiteral("T-1");
    refund.dateTime = QStringLiteral("20261216130000");
    refund.qrCodeUrl = QStringLiteral("https://ofd.example/refund");
    // The refund is built from the order as sold and stored through the controller while the sheet
    // stays open. The sheet was opened with the order from before the refund, so saving that copy
    // as it is would bring back the completed status and receipt 41.
    awaitTask(OrderController::onUpdateOrder(OrderDetail::refundedCopy(sold, refund)));
    ASSERT_EQ(OrderDatabase().getOrderById(QStringLiteral("fr1"))->status, QStringLiteral("refunded"));

    // On the open sheet: menu, payment lines, the cash line away, card for the rest, save.
    tap(find<QToolButton>(QStringLiteral("orderDetailMenu")));
    auto* menu = navigator->findChild<OrderDetail*>()->findChild<QMenu*>(QStringLiteral("orderDetailActions"));
    ASSERT_TRUE(waitUntil([&] { return menu && menu->isVisible(); }));
    QAction* paymentLines = menu->findChild<QAction*>(QStringLiteral("paymentType"));
    ASSERT_NE(paymentLines, nullptr);
    // A menu action is no widget of its own, so the click goes to the menu, at the middle of the
    // area the action takes up there.
    test::click(menu, menu->actionGeometry(paymentLines).center());
    ASSERT_TRUE(waitUntil([&] { return topRoute() == QStringLiteral("OrderPaymentScreen"); }));
    test::waitForRouteTransitions(navigator, 5000);
    auto* editor = navigator->findChild<OrderPaymentScreen*>();
    auto* addPanel = editor->findChild<QWidget*>(QStringLiteral("paymentAddPanel"));
    tap(find(QStringLiteral("paymentRemove0")));
    // The panel for a new line appears once the removed cash line leaves 30000 uncovered, and
    // hides again when the card line covers it. No sum is typed: the panel fills in the rest by
    // itself, which the stored 30000 confirms.
    ASSERT_TRUE(waitUntil([&] { return addPanel->isVisible(); }));
    tap(find(QStringLiteral("paymentTypeField")));
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("popupMenu")) != nullptr; }));
    tap(find(QStringLiteral("popupItem1"))); // card
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("popupMenu")) == nullptr; }));
    tap(find(QStringLiteral("paymentAddButton")));
    ASSERT_TRUE(waitUntil([&] { return !addPanel->isVisible(); }));
    tap(find(QStringLiteral("paymentSaveButton")));

    // Waits for the card line and not for the status, which was already refunded before the sheet
    // was saved and would end the wait too early.
    ASSERT_TRUE(waitUntil([&] {
        const std::optional<Order> stored = OrderDatabase().getOrderById(QStringLiteral("fr1"));
        return stored && stored->paymentTypes.size() == 1 && stored->paymentTypes.front().name == QStringLiteral("card");
    }));
    EXPECT_TRUE(waitUntil([&] { return navigator->findChild<OrderDetail*>() == nullptr; }));
    // The stored order has to join both changes: the payment line from the sheet, and the status,
    // sign, receipt number 42, time and receipt address from the refund stored in the meantime.
    const Order stored = *OrderDatabase().getOrderById(QStringLiteral("fr1"));
    EXPECT_DOUBLE_EQ(stored.paymentTypes.front().percent, 30000);
    EXPECT_EQ(stored.status, QStringLiteral("refunded"));
    EXPECT_EQ(stored.fiscalSign.value_or(QString()).toStdString(), "REFUND-SIGN");
    EXPECT_EQ(stored.fiscalReceiptSeq, std::optional<qint64>(42));
    EXPECT_EQ(stored.fiscalDateTime.value_or(QString()).toStdString(), "20261216130000");
    EXPECT_EQ(stored.fiscalQrUrl.value_or(QString()).toStdString(), "https://ofd.example/refund");
}
