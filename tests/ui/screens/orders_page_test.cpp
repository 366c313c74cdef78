/*
 * Follows orders from the database to the screen: the query that filters and pages them, the total
 * on a card, the list page and the detail sheet. The query tests store orders in a temporary
 * database, while the page tests replace loading with GatedSource, which holds each load until the
 * test releases it and so decides the order in which loads end. Small builders at the top supply
 * orders whose ids, dates and amounts the expectations rely on. The page reports its state through
 * isLoading(), hasError() and orders(), which the tests wait on before they look at widgets.
 */
#include "ui/support/screen_fixture.h"
#include "ui/support/widget_grab.h"

#include "core/database/isar_converters.h"
#include "core/database/isar_database.h"
#include "core/extensions/double_formatter.h"
#include "core/model/order_models/order.h"
#include "ui/screens/order_screens/orders_widgets/order_card.h"
#include "ui/screens/order_screens/orders_widgets/order_detail.h"
#include "ui/screens/order_screens/orders_widgets/orders_page.h"
#include "ui/widgets/app_dialogs.h"
#include "ui/widgets/app_state_wrapper.h"
#include "ui/widgets/state_views.h"

#include <QCalendarWidget>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QLineEdit>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include <qcoro/qcorotimer.h>

#include <memory>
#include <stdexcept>

namespace {

Product pricedProduct(const QString& id, const QString& name, double price)
{
    Product p;
    p.id = id;
    p.name = name;
    p.price = price;
    return p;
}

OrderItem productLine(const Product& p, double amount)
{
    OrderItem i;
    i.product = p;
    i.amount = amount;
    return i;
}

// Base order for the tests. The ids e1, t1 and p1 and the names "Aziz Rahimov" and "Stol 1" are
// what the search and filter cases look for, so a change here changes their results. No price is
// set.
Order order(const QString& id, const QString& status, const QString& createdDate)
{
    Order o;
    o.id = id;
    o.status = status;
    o.createdDate = createdDate;
    o.updatedDate = createdDate;
    o.employee.id = QStringLiteral("e1");
    o.employee.fullname = QStringLiteral("Aziz Rahimov");
    o.place.id = QStringLiteral("t1");
    o.place.name = QStringLiteral("Stol 1");
    o.products = {productLine(pricedProduct(QStringLiteral("p1"), QStringLiteral("Osh"), 12000), 3)};
    return o;
}

// Gives the hour on the current local day as ISO text. An OrdersFilter with no day set lists
// today's orders, so stored fixtures need a date that moves with the clock.
QString today(int hour)
{
    const DateTime now = DateTime::now();
    const QDate d = now.toLocal().toQDateTime().date();
    return DateTime::local(d.year(), d.month(), d.day(), hour).toIso8601();
}

// The 33 300 order: 2 × 10 000 and 1 × 5 000 at a place with price 3 000
// and percent 10 (service percents 10 in total).
Order fixtureOrder()
{
    Order o = order(QStringLiteral("fx"), QStringLiteral("completed"), today(12));
    // The lines alone come to 2 × 10 000 + 5 000 = 25 000; the place and the service percents
    // bring the order to 33 300.
    o.products = {productLine(pricedProduct(QStringLiteral("a"), QStringLiteral("Lag'mon"), 10000), 2),
                  productLine(pricedProduct(QStringLiteral("b"), QStringLiteral("Choy"), 5000), 1)};
    o.place.price = 3000;
    o.place.percent = 10;
    o.price = 33300; // as its close stored it
    return o;
}

} // namespace

// --- the query ---------------------------------------------------------------

class OrdersQueryTest : public ::testing::Test {
protected:
    void SetUp() override { isar = Isar::open(dir.path(), IsarDatabase::collectionSchemas()); }
    // Stores an order the way the database holds it. The receipt number is written onto the
    // converted record, so an omitted argument leaves the record without one.
    void store(const Order& o, std::optional<qint64> fiscalSeq = std::nullopt)
    {
        OrderIsar r = OrderToIsar::toIsar(o);
        r.fiscalReceiptSeq = fiscalSeq;
        auto orders = isar->collection<OrderIsar>();
        isar->writeTxn([&] { orders.put(r); });
    }
    // Returns the ids sorted, so a comparison shows which orders match and says nothing about
    // their order on the page.
    QStringList ids(const OrdersFilter& f, int page = 1)
    {
        QStringList out;
        for (const Order& o : OrdersQuery::loadPage(*isar, f, page))
            out.append(o.id);
        out.sort();
        return out;
    }

    // Declared before isar on purpose: members are destroyed in reverse order, so the database
    // closes before its directory is removed.
    QTemporaryDir dir;
    std::unique_ptr<Isar> isar;
};

TEST_F(OrdersQueryTest, StatusGroupsDayAndBoundSearch)
{
    // The notes come in pairs that differ only if % and _ are plain characters. As wildcards,
    // "50%" would also find "500 off" and "a_b" would also find "axb".
    Order opened = order(QStringLiteral("o1"), QStringLiteral("opened"), today(9));
    opened.note = QStringLiteral("50% off");
    Order completed = order(QStringLiteral("o2"), QStringLiteral("completed"), today(10));
    completed.note = QStringLiteral("500 off");
    Order cancelled = order(QStringLiteral("o3"), QStringLiteral("cancelled"), today(11));
    cancelled.note = QStringLiteral("a_b");
    Order refunded = order(QStringLiteral("o4"), QStringLiteral("refunded"), today(12));
    refunded.note = QStringLiteral("axb");
    Order quoted = order(QStringLiteral("o5"), QStringLiteral("completed"), today(13));
    quoted.customer = Customer();
    quoted.customer->name = QStringLiteral("O'g'il \"Ali\"");
    // The one order from another day; it may appear only when allDates is set.
    Order old = order(QStringLiteral("o6"), QStringLiteral("opened"), QStringLiteral("2025-03-05T10:00:00.000"));
    store(opened);
    // 42 is the receipt number that the whole-number search must find. It occurs in no note or
    // name here.
    store(completed, 42);
    store(cancelled);
    store(refunded);
    store(quoted);
    store(old);

    struct Case {
        const char* what;
        QString status;
        bool allDates;
        QString search;
        QStringList expected;
    };
    // The stored orders are the same for each row; only the filter changes. The 20-digit number
    // does not fit a 64-bit integer, so it must give an empty result and not an error or a wrapped
    // value.
    const QList<Case> cases = {
        {"new page: today's opened", "opened", false, "", {"o1"}},
        {"cancelled lists refunded too", "cancelled", false, "", {"o3", "o4"}},
        {"completed", "completed", false, "", {"o2", "o5"}},
        {"all of today", "all", false, "", {"o1", "o2", "o3", "o4", "o5"}},
        {"every day", "all", true, "", {"o1", "o2", "o3", "o4", "o5", "o6"}},
        {"% is literal", "all", false, "50%", {"o1"}},
        {"_ is literal", "all", false, "a_b", {"o3"}},
        {"quotes are plain text", "all", false, "O'g'il \"Ali\"", {"o5"}},
        {"case-sensitive", "all", false, "o'g'il", {}},
        {"employee name", "all", true, "Aziz", {"o1", "o2", "o3", "o4", "o5", "o6"}},
        {"place name", "all", false, "Stol", {"o1", "o2", "o3", "o4", "o5"}},
        {"whole number: fiscal receipt number", "all", false, "42", {"o2"}},
        {"number beyond 64 bits finds nothing", "all", false, "99999999999999999999", {}},
        {"spaces only set no text condition", "opened", false, "   ", {"o1"}},
        {"trimmed", "all", false, " a_b ", {"o3"}},
    };
    for (const Case& c : cases) {
        OrdersFilter f;
        f.status = c.status;
        f.allDates = c.allDates;
        f.search = c.search;
        EXPECT_EQ(ids(f), c.expected) << c.what;
    }

    OrdersFilter byPlace;
    byPlace.status = QStringLiteral("all");
    byPlace.placeId = QStringLiteral("t2");
    EXPECT_TRUE(ids(byPlace).isEmpty());
    byPlace.placeId = QStringLiteral("t1");
    // Six orders are at t1, but o6 is from another day and allDates is off, which leaves five.
    EXPECT_EQ(ids(byPlace).size(), 5);
    OrdersFilter byProduct;
    byProduct.status = QStringLiteral("all");
    // Matches on the product inside an order's lines; each stored order has one line with p1.
    byProduct.productId = QStringLiteral("p1");
    EXPECT_EQ(ids(byProduct).size(), 5);
    byProduct.productId = QStringLiteral("p9");
    EXPECT_TRUE(ids(byProduct).isEmpty());
}

TEST_F(OrdersQueryTest, PagesOfThirtyWithOpenOrdersFirstInsideAPage)
{
    // 31 orders a minute apart, one more than a page holds. The only open one, n00, is also the
    // oldest, so date order and open-first order disagree about where it belongs.
    for (int i = 0; i < 31; ++i) {
        // The first 11 characters are the date with its "T"; the time is added after them, so i =
        // 30 gives 08:30. Two-digit padding keeps the text order equal to the time order.
        const QString created = today(8) .left(11) + QStringLiteral("%1:%2:00.000").arg(8 + i / 60, 2, 10, QLatin1Char('0')).arg(i % 60, 2, 10, QLatin1Char('0'));
        store(order(QStringLiteral("n%1").arg(i, 2, 10, QLatin1Char('0')),
                    i == 0 ? QStringLiteral("opened") : QStringLiteral("completed"), created));
    }
    OrdersFilter f;
    f.status = QStringLiteral("all");
    const QList<Order> first = OrdersQuery::loadPage(*isar, f, 1);
    ASSERT_EQ(first.size(), 30);
    // The newest 30 (n01..n30), newest first; the open n00 is on page 2.
    EXPECT_EQ(first.front().id, QStringLiteral("n30"));
    // The cut into pages goes by date alone. If open orders were moved up before the cut, n00
    // would be on page 1 and n01 would be here.
    const QList<Order> second = OrdersQuery::loadPage(*isar, f, 2);
    ASSERT_EQ(second.size(), 1);
    EXPECT_EQ(second.front().id, QStringLiteral("n00"));

    QList<Order> page = {order("c", "completed", today(15)), order("o", "opened", today(9)),
                         order("x", "refunded", "not a date"), order("y", "confirmed", today(10))};
    // Confirmed counts as open: y (10:00) and o (09:00) come first, newest first, although c is
    // from 15:00. x, whose date cannot be read, goes last and does not break the sort.
    OrdersQuery::sortPage(page);
    QStringList sorted;
    for (const Order& o : page)
        sorted.append(o.id);
    EXPECT_EQ(sorted, (QStringList{"y", "o", "c", "x"}));
}

// --- totals --------------------------------------------------------------------

TEST(OrderCardTotals, TheOneOrderTotal)
{
    struct Case {
        const char* what;
        std::function<void(Order&)> change;
        std::optional<double> percents;
        double total;
        double discount;
    };
    // The 10 % fee is taken on the full total: 33 300 + 3 330 = 36 630. A fixed discount is cut to
    // what there is to pay, so 50 000 takes off 33 300 and the total stops at 0. Without service
    // percents the place's price and percent are left out as well, which leaves the 25 000 of the
    // lines.
    const QList<Case> cases = {
        {"lines, place price and percent, service percent", [](Order&) {}, 10, 33300, 0},
        {"fee 10 %", [](Order& o) { o.feePercent = 10; }, 10, 36630, 0},
        {"fixed discount above the total", [](Order& o) {
             o.discountType = QStringLiteral("fixed");
             o.discountValue = 50000;
         }, 10, 0, 33300},
        {"service percents unknown: the lines", [](Order&) {}, std::nullopt, 25000, 0},
        // Closed with an 80 % discount where the limit allowed it: what was
        // charged, not a figure computed again under today's limit.
        {"a closed order shows what it was charged", [](Order& o) {
             // 80 % of 33 300 is 26 640, which leaves 6 660. Both figures are stored on the order
             // and must be shown as they are.
             o.status = QStringLiteral("completed");
             o.discountType = QStringLiteral("percent");
             o.discountValue = 80;
             o.discountAmount = 26640;
             o.price = 6660;
         }, 10, 6660, 26640},
    };
    for (const Case& c : cases) {
        Order o = fixtureOrder();
        // Set before change() runs, so that the closed-order case can put the status back to
        // completed.
        o.status = QStringLiteral("opened"); // an open order's total is computed
        c.change(o);
        const OrderCard::Totals t = OrderCard::totals(o, c.percents);
        EXPECT_NEAR(t.total, c.total, 0.001) << c.what;
        EXPECT_NEAR(t.discount, c.discount, 0.001) << c.what;
    }
}

// --- screens -------------------------------------------------------------------

namespace {

// A source whose loads end when the test opens their gate.
struct GatedSource {
    // One load that has been asked for. The gate is shared with the waiting coroutine, so the
    // timer exists for as long as either side still needs it.
    struct Pending {
        std::shared_ptr<QTimer> gate;
        OrdersFilter filter;
        int page = 0;
    };
    // In the order the page asked; the index is what release() takes. Entries stay after their
    // release, so later loads keep counting up.
    QList<Pending> pending;
    // Read when a load resumes, not when it is asked for, so a test may change this and fail up to
    // the release.
    QList<Order> result;
    bool fail = false;

    OrdersPage::Source source()
    {
        OrdersPage::Source s;
        // The lambda reaches result and fail through this, so the GatedSource has to be alive
        // whenever a released load resumes.
        s.load = [this](OrdersFilter filter, int page) -> QCoro::Task<QList<Order>> {
            auto gate = std::make_shared<QTimer>();
            gate->setSingleShot(true);
            // Running (an idle timer does not hold an awaiter) until released.
            gate->start(60 * 60 * 1000);
            // Runs before the first suspension, so a test can check the request right after the
            // action that caused it, without waiting.
            pending.append({gate, filter, page});
            const QString search = filter.search;
            co_await *gate;
            if (fail)
                throw std::runtime_error("query failed");
            QList<Order> out;
            for (Order o : result) {
                // Stamps each order with the search text of its own load, which lets a test tell
                // whose result the page is showing.
                o.note = search;
                out.append(o);
            }
            co_return out;
        };
        // Matches the service percents of the 33 300 fixture, so cards show that total while the
        // order is open.
        s.servicePercentSum = [] { return std::optional<double>(10); };
        return s;
    }
    // Restarts the timer at zero. The load then goes on from the event loop and not inside this
    // call, so callers have to wait for the page afterwards.
    void release(int i) { pending[i].gate->start(0); }
};

// Index of the view the page shows in its stack; the test below expects 3 once orders are listed.
int shownIndex(OrdersPage* page)
{
    return page->findChild<QStackedWidget*>()->currentIndex();
}

} // namespace

using OrdersPageTest = ScreenTest;

TEST_F(OrdersPageTest, TheLatestLoadWinsAndAFailureShowsTheErrorView)
{
    GatedSource src;
    src.result = {fixtureOrder()};
    auto* page = new OrdersPage({}, src.source());
    AppRouter::open(navigator, page);
    ASSERT_EQ(src.pending.size(), 1);
    // A new page asks for opened orders without being told to.
    EXPECT_EQ(src.pending[0].filter.status, QStringLiteral("opened"));
    EXPECT_TRUE(page->isLoading());

    // The search starts its load at once, while the first one is still held: index 0 is the empty
    // search, index 1 is "Ali".
    page->findChild<QLineEdit*>(QStringLiteral("ordersSearch"))->setText(QStringLiteral("Ali"));
    ASSERT_EQ(src.pending.size(), 2);
    // The newer load ends first, then the older one: the newer one stays.
    src.release(1);
    QTRY_VERIFY(!page->isLoading());
    src.release(0);
    // The outdated load gets several rounds of events to arrive; checking at once could pass
    // simply because it had not ended yet.
    for (int i = 0; i < 5; ++i)
        settle();
    ASSERT_EQ(page->orders().size(), 1);
    // The older load would have left an empty note here.
    EXPECT_EQ(page->orders().front().note, QStringLiteral("Ali"));
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("ordersPageLabel"))->text(), QStringLiteral("1 (1 - 30)"));
    // One order is less than a full page, so there is no next button, and the first page has no
    // previous one.
    EXPECT_EQ(page->findChild<QPushButton*>(QStringLiteral("ordersNextPage")), nullptr);
    EXPECT_EQ(page->findChild<QPushButton*>(QStringLiteral("ordersPreviousPage")), nullptr);
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("orderCardTotal"))->text(), DoubleFormatter::priceUZS(33300));

    // "cancelled" shows as "refunded"; a failing query ends in the error view.
    src.fail = true;
    // Starts the third load, index 2. The flag is read on resume, so it is this load that throws.
    page->setStatus(QStringLiteral("cancelled"));
    EXPECT_EQ(page->findChild<QPushButton*>(QStringLiteral("ordersStatusButton"))->text(), QStringLiteral("refunded"));
    src.release(2);
    QTRY_VERIFY(!page->isLoading());
    EXPECT_TRUE(page->hasError());
    EXPECT_NE(qobject_cast<AppErrorScreen*>(page->findChild<QStackedWidget*>()->currentWidget()), nullptr);

    // A full page offers the next one; the next load asks for page 2.
    src.fail = false;
    // Exactly 30 orders fill a page, which is what makes the next button appear.
    src.result = QList<Order>(30, fixtureOrder());
    // "all_dates" is not an order status: the page turns it into the status "all" with the day
    // limit lifted.
    page->setStatus(QStringLiteral("all_dates"));
    EXPECT_TRUE(src.pending.last().filter.allDates);
    EXPECT_EQ(src.pending.last().filter.status, QStringLiteral("all"));
    src.release(3);
    QTRY_VERIFY(!page->isLoading());
    EXPECT_EQ(shownIndex(page), 3);
    tap(page->findChild<QPushButton*>(QStringLiteral("ordersNextPage")));
    // Read straight after the tap, because the request is recorded before the load suspends.
    EXPECT_EQ(src.pending.last().page, 2);
}

TEST_F(OrdersPageTest, ANarrowPageKeepsEachCardWithinItsWidth)
{
    // The page beside the folded sidebar of a phone-sized window: long
    // names give way, no card runs past the list's right edge.
    Order o = fixtureOrder();
    o.employee.fullname = QStringLiteral("Abdulazizxon Rahimberdiyev Shavkatovich");
    o.place.name = QStringLiteral("Katta zal, derazaning yonidagi stol 12");
    o.status = QStringLiteral("confirmed");
    GatedSource src;
    src.result = {o, o};
    auto* holder = new QWidget;
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    auto* page = new OrdersPage({}, src.source());
    row->addWidget(page);
    // Narrowed before the page is opened, so the cards are laid out at this width from the start.
    navigator->resize(294, 844);
    AppRouter::open(navigator, holder);
    src.release(int(src.pending.size()) - 1);
    QTRY_VERIFY(!page->isLoading());
    for (int i = 0; i < 5; ++i)
        settle();
    const QList<OrderCard*> cards = page->findChildren<OrderCard*>();
    ASSERT_EQ(cards.size(), 2);
    for (OrderCard* card : cards) {
        // Climbs to the nearest scroll area above the card, because its viewport is the visible
        // width that a card has to fit.
        QScrollArea* scroll = nullptr;
        for (QWidget* p = card->parentWidget(); p && !scroll; p = p->parentWidget())
            scroll = qobject_cast<QScrollArea*>(p);
        ASSERT_NE(scroll, nullptr);
        // The card's rectangle in viewport coordinates, so the frame and any widgets between card
        // and viewport are accounted for.
        const QRect inList(card->mapTo(scroll->viewport(), QPoint()), card->size());
        EXPECT_LE(inList.right(), scroll->viewport()->width()) << inList.right();
        auto* name = card->findChild<QLabel*>(QStringLiteral("orderCardEmployee"));
        // U+2026 is the ellipsis: the name is shortened, and the status beside it must stay
        // visible.
        EXPECT_TRUE(name->text().endsWith(QChar(0x2026))) << name->text().toStdString();
        EXPECT_TRUE(card->findChild<QLabel*>(QStringLiteral("orderCardStatus"))->isVisible());
    }
    grabWidgetToPng(navigator, QStringLiteral("orders_page_narrow"));
}

TEST_F(OrdersPageTest, TheDateMenuShowsItsCalendarOnTheFirstTapAndADayTappedNarrowsTheList)
{
    GatedSource src;
    src.result = {fixtureOrder()};
    auto* page = new OrdersPage({}, src.source());
    AppRouter::open(navigator, page);
    src.release(0);
    QTRY_VERIFY(!page->isLoading());

    tap(page->findChild<QPushButton*>(QStringLiteral("ordersDateButton")));
    QCalendarWidget* calendar = nullptr;
    // The calendar is looked up again on each try, since it may not exist until the menu has
    // opened. The pointer found last is used below.
    ASSERT_TRUE(test::waitFor([&] {
        calendar = page->findChild<QCalendarWidget*>(QStringLiteral("ordersDateCalendar"));
        return calendar && calendar->isVisible();
    }));
    // The first day of the month shown (the first "1" of the grid; the days
    // before it are the previous month's last ones).
    auto* days = calendar->findChild<QTableView*>();
    ASSERT_NE(days, nullptr);
    QModelIndex first;
    // Both loops stop at the first hit. The grid also runs on into the next month, whose own "1"
    // comes later and must not be taken.
    for (int row = 0; row < days->model()->rowCount() && !first.isValid(); ++row)
        for (int column = 0; column < days->model()->columnCount() && !first.isValid(); ++column)
            if (days->model()->index(row, column).data().toString() == QStringLiteral("1"))
                first = days->model()->index(row, column);
    ASSERT_TRUE(first.isValid());
    // Counted before the click, so that the check below proves that one day tapped starts exactly
    // one load.
    const int loads = int(src.pending.size());
    test::click(days->viewport(), days->visualRect(first).center());
    ASSERT_EQ(src.pending.size(), loads + 1);
    const QDate shown(calendar->yearShown(), calendar->monthShown(), 1);
    // The filter carries local midnight of the day tapped; the month comes from the calendar, so
    // the test holds on whatever date it runs.
    EXPECT_EQ(src.pending.last().filter.day, DateTime::local(shown.year(), shown.month(), shown.day()));
    EXPECT_FALSE(calendar->isVisible());
}

TEST_F(OrdersPageTest, ACardsShadowIsTheOneQtsDropShadowDraws)
{
    // A card drawn with its own shadow, then with Qt's drop shadow of the
    // same blur, offset and colour: the same pixels, on the first paint and
    // on one that finds its shadow made; grabbed on a shown stage, and drawn
    // alone on a clear picture as a grid of cards draws one to take its
    // shadow from it.
    struct Way {
        const char* what;
        bool dark;
        bool shown;
    };
    for (const Way way : {Way{"light, grabbed", false, true}, Way{"dark, grabbed", true, true},
                          Way{"light, drawn alone", false, false}}) {
        QWidget stage;
        stage.setAutoFillBackground(true);
        QPalette palette = stage.palette();
        palette.setColor(QPalette::Window, way.dark ? QColor(0x12, 0x12, 0x12) : QColor(0xF4, 0xF5, 0xF7));
        stage.setPalette(palette);
        stage.resize(420, 280);
        auto* card = new OrderCard(fixtureOrder(), AppColors(way.dark), 10, std::nullopt, &stage);
        // Leaves 15 pixels at the left and top, 45 at the right and 55 below, so the picture
        // includes the area round the card where its shadow falls.
        card->setGeometry(15, 15, 360, 210);
        if (way.shown)
            stage.show();
        // Two ways to draw. grab() takes the stage with its background. The hidden stage is
        // rendered onto a clear image with DrawChildren only, so its background is left out and
        // the shadow keeps its transparency.
        const auto draw = [&] {
            if (way.shown)
                return stage.grab().toImage();
            QImage image(stage.size(), QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            stage.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
            return image;
        };
        // The card's own effect has to be a QGraphicsDropShadowEffect or derive from it, since the
        // reference copies its blur, offset and colour from it.
        auto* own = qobject_cast<QGraphicsDropShadowEffect*>(card->graphicsEffect());
        ASSERT_NE(own, nullptr);
        const QImage first = draw();
        // The second picture covers the path that reuses the shadow made for the first.
        const QImage again = draw();
        auto* qts = new QGraphicsDropShadowEffect;
        qts->setBlurRadius(own->blurRadius());
        qts->setOffset(own->offset());
        qts->setColor(own->color());
        // Installing an effect deletes the one before it, so own is invalid from here on. Its
        // settings had to be copied, and both pictures taken, before this line.
        card->setGraphicsEffect(qts);
        const QImage expected = draw();
        // QImage compares pixel by pixel with no tolerance, so one differing shade fails.
        EXPECT_TRUE(first == expected) << way.what;
        EXPECT_TRUE(again == expected) << way.what;
    }
}

TEST_F(OrdersPageTest, DetailSheetTotalsAndAdministratorMenu)
{
    // 10 × 20 000 = 200 000; the 10 % discount takes 20 000 and leaves the 180 000 that is stored
    // and paid.
    Order o = order(QStringLiteral("d1"), QStringLiteral("completed"), today(14));
    o.isarId = 17;
    o.products = {productLine(pricedProduct(QStringLiteral("a"), QStringLiteral("Somsa"), 20000), 10)};
    o.discountType = QStringLiteral("percent");
    o.discountValue = 10;
    // As its close stored it.
    o.discountAmount = 20000;
    o.price = 180000;
    o.paymentTypes = {Percent(QStringLiteral("cash"), 180000)};
    Employee admin;
    // The role is written in capitals here and must still be recognised as administrator.
    admin.roleName = QStringLiteral("ADMIN");
    auto* sheet = new OrderDetail(o, QList<Percent>{}, admin);
    auto value = [&](const char* name) {
        auto* l = sheet->findChild<QLabel*>(QString::fromLatin1(name) + QStringLiteral("Value"));
        return l ? l->text() : QStringLiteral("<none>");
    };
    EXPECT_EQ(value("orderDetailDiscount"), QStringLiteral("- ") + DoubleFormatter::priceUZS(20000));
    EXPECT_EQ(value("orderDetailTotal"), DoubleFormatter::priceUZS(180000));
    EXPECT_EQ(value("orderDetailPayment"), DoubleFormatter::price(180000) + QStringLiteral(" UZS"));
    EXPECT_EQ(sheet->findChild<QWidget*>(QStringLiteral("orderDetailPayment"))->findChild<QLabel*>()->text(),
              QStringLiteral("Cash"));
    // The number shown is the database id, 17, and not the order's text id "d1".
    EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("orderDetailNumber"))->text(), QStringLiteral("ID: 17"));
    EXPECT_NE(sheet->findChild<QToolButton*>(QStringLiteral("orderDetailMenu")), nullptr);
    delete sheet;

    // A fee of 10 % on a stored price of 110 000 is 10 000; no payments, no block.
    Order fee = o;
    fee.discountValue.reset();
    fee.paymentTypes.clear();
    // The stored price already includes the fee, so the fee is taken back out: 110 000 × 10 / 110
    // = 10 000. Ten percent of the price itself would be 11 000.
    fee.feePercent = 10;
    fee.price = 110000;
    Employee cashier;
    cashier.roleName = QStringLiteral("Kassir");
    sheet = new OrderDetail(fee, QList<Percent>{}, cashier);
    EXPECT_EQ(value("orderDetailFee"), DoubleFormatter::priceUZS(10000));
    EXPECT_EQ(sheet->findChild<QWidget*>(QStringLiteral("orderDetailPayment")), nullptr);
    // The menu depends on the role: the same order shown to a cashier has none.
    EXPECT_EQ(sheet->findChild<QToolButton*>(QStringLiteral("orderDetailMenu")), nullptr);
    delete sheet;

    EXPECT_TRUE(OrderDetail::isAdmin(admin));
    EXPECT_FALSE(OrderDetail::isAdmin(std::nullopt));
    // A whole percent keeps one decimal place.
    EXPECT_EQ(OrderDetail::percentText(10), QStringLiteral("10.0"));
    EXPECT_EQ(OrderDetail::percentText(12.5), QStringLiteral("12.5"));
}

// Pictures of the orders page and the detail sheet, light and dark
// (written only with TILL_SCREENSHOT_DIR set).
TEST_F(OrdersPageTest, Screenshots)
{
    useTranslationsForScreenshots();
    const QStringList names = {"Aziz Rahimov", "Dilnoza Karimova", "Bekzod Tursunov", "Sardor Aliyev"};
    const QStringList statuses = {"opened", "opened", "confirmed", "completed", "completed", "cancelled", "refunded"};
    QList<Order> shown;
    // One order per status, an hour apart from 09:00. The four employees repeat, so i = 4 is the
    // first one again.
    for (int i = 0; i < statuses.size(); ++i) {
        Order o = fixtureOrder();
        o.id = QStringLiteral("s%1").arg(i);
        o.isarId = 120 + i;
        o.status = statuses[i];
        o.createdDate = today(9 + i);
        o.employee.id = QStringLiteral("e%1").arg(i % names.size());
        o.employee.fullname = names[i % names.size()];
        o.place.name = QStringLiteral("Stol %1").arg(i + 1);
        o.place.father = std::make_shared<Place>();
        o.place.father->name = i % 2 ? QStringLiteral("Zal") : QStringLiteral("Terassa");
        if (i == 4)
            o.fiscalReceiptSeq = 42;
        // This is the completed order that the detail sheet shows further down.
        if (i == 3) {
            o.discountType = QStringLiteral("percent");
            o.discountValue = 10;
        }
        shown.append(o);
    }
    for (bool dark : {false, true}) {
        StaticAppState state;
        StaticAppState::Snapshot snap = state.snapshot();
        snap.isDark = dark;
        state.set(snap);
        // The current state points at a local object, so it must be set back to nullptr before
        // this pass ends, as the last line of the loop does.
        AppStateSource::setCurrent(&state);
        GatedSource src;
        src.result = shown;
        auto* page = new OrdersPage([] {}, src.source());
        AppRouter::open(navigator, page);
        page->setStatus(QStringLiteral("all"));
        // Only the newest load is released. Opening the page and choosing "all" each ask for
        // orders, and the page shows the latest request.
        src.release(int(src.pending.size()) - 1);
        QTRY_VERIFY(!page->isLoading());
        settle();
        const QString suffix = dark ? QStringLiteral("_dark") : QStringLiteral("_light");
        grabWidgetToPng(navigator, QStringLiteral("orders_page") + suffix);

        Order detail = shown[3];
        detail.customer = Customer();
        detail.customer->name = QStringLiteral("Jasur");
        detail.customer->phone = QStringLiteral("+998 90 123 45 67");
        // 20 000 + 9 970 = 29 970, which is 33 300 less the 10 % discount, so the payments in the
        // picture add up.
        detail.paymentTypes = {Percent(QStringLiteral("cash"), 20000), Percent(QStringLiteral("card"), 9970)};
        Employee admin;
        admin.roleName = QStringLiteral("admin");
        pushDesktopModal(new OrderDetail(detail, QList<Percent>{Percent(QStringLiteral("Xizmat"), 10)}, admin),
                         navigator);
        // At least 400 ms of waiting and settling, to let the modal finish appearing before it is
        // grabbed.
        for (int i = 0; i < 20; ++i) {
            QTest::qWait(20);
            settle();
        }
        grabWidgetToPng(navigator, QStringLiteral("order_detail") + suffix);
        // Done while state and src are still in scope, so the change of page runs with both alive.
        AppRouter::open(navigator, new HomePage);
        settle();
        AppStateSource::setCurrent(nullptr);
    }
}
