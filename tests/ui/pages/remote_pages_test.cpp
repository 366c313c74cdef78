// The terminal's remote list pages against a fake main till: page by page
// on scrolling to the end, one request at a time, the empty view after a
// failed first page.

#include "ui/pages/shell_fixture.h"

#include "core/utils/async.h"
#include "ui/pages/remote_pages/remote_list_page.h"
#include "ui/screens/order_screens/orders_widgets/order_card.h"
#include "ui/support/widget_grab.h"
#include "ui/widgets/record_list.h"

#include "support/fake_peer_server.h"
#include "support/terminal_session_scope.h"

#include <QScrollBar>
#include <QStackedWidget>

using Answer = FakePeerServer::Answer;

namespace {

// Builds a bare JSON array of `count` orders whose ids run from o0. Even indexes are opened and
// odd ones completed, so orderRows(2) gives o0 opened and o1 completed. A later, longer call
// repeats the same ids from the start, as a list read afresh would.
Json orderRows(int count)
{
    Json list = Json::array();
    for (int i = 0; i < count; ++i)
        list.push_back(Json{{"id", QStringLiteral("o%1").arg(i)},
                            {"status", i % 2 ? "completed" : "opened"},
                            {"price", 12000.0},
                            {"place", Json{{"id", "t1"}, {"name", "Stol 1"}}},
                            {"employee", Json{{"id", "e1"}, {"fullname", "Aziz Rahimov"},
                                              {"createdDate", "2026-12-01T09:00:00.000"}, {"roleId", "r1"},
                                              {"roleName", "Ofitsant"}}},
                            {"products", Json::array()},
                            {"createdDate", "2026-12-14T12:30:00.000"}});
    return list;
}

// `from` is the first number used, not an offset: categories(41, 5) gives c41 to c45. Consecutive
// pages therefore have to be asked for as 1, 21, 41 so that no row repeats or goes missing.
Json categories(int from, int count)
{
    Json list = Json::array();
    for (int i = from; i < from + count; ++i)
        list.push_back(Json{{"id", QStringLiteral("c%1").arg(i)}, {"name", QStringLiteral("Kategoriya %1").arg(i)}});
    return list;
}

// Fixture that ties a terminal session to a fake till. A test queues answers, shows a page, then
// checks both the rows the page holds and the requests the till received. Only pages passed to
// show() are deleted here; those opened through the navigator never reach `page`.
class RemotePagesTest : public ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        // The session is given the port of the fixture's own till, so the pages' requests reach
        // the queued answers. The last argument is the pin that the requests must carry.
        session = std::make_unique<TerminalSessionScope>(QStringLiteral("127.0.0.1"), till.port(), QStringLiteral("4826"));
    }
    void TearDown() override
    {
        // The page goes before the session it was shown under. A test may already have deleted it:
        // the QPointer is then null and the delete does nothing.
        delete page;
        session.reset();
        ShellTest::TearDown();
    }

    template <typename P>
    P* show(P* p)
    {
        // Only the latest page is remembered, so a test that shows a second one has to delete the
        // first itself.
        page = p;
        p->resize(900, 640);
        p->show();
        return p;
    }
    // Waits until the page counter has moved past `pageNumber` and no request is running. The
    // counter stands at the next page to ask for, so loaded(p, 1) means page 1 was answered. It
    // returns false on a timeout, so callers assert it.
    bool loaded(RemoteListPage* p, int pageNumber)
    {
        return waitUntil([&] { return p->page() > pageNumber && !p->isLoading(); });
    }
    static void scrollToEnd(RemoteListPage* p)
    {
        QScrollBar* bar = p->listView()->verticalScrollBar();
        // QScrollBar emits valueChanged only when the value changes. Stepping back by one first
        // makes the move to the end count as a scroll even when the bar already stands there.
        bar->setValue(bar->maximum() - 1);
        bar->setValue(bar->maximum());
    }
    // Lists the GET requests for `path` in the order received, each as "page/limit", for example
    // "2/20".
    QStringList pagesAsked(const QString& path) const
    {
        QStringList out;
        for (const auto& r : till.requestsTo("GET", path))
            out << r.query.queryItemValue("page") + "/" + r.query.queryItemValue("limit");
        return out;
    }

    FakePeerServer till;
    std::unique_ptr<TerminalSessionScope> session;
    QPointer<QWidget> page;
};

} // namespace

TEST_F(RemotePagesTest, PagesOfTwentyTwentyAndFiveGiveFortyFiveRowsInThreeRequests)
{
    const QString path = QStringLiteral("/api/v2/categories/list");
    till.enqueue("GET", path, Answer::json(categories(1, 20)));
    // The second page is held back: scrolling again while it loads asks nothing.
    till.enqueue("GET", path, Answer::stall());
    auto* p = show(new CategoryRemotePage);
    ASSERT_TRUE(loaded(p, 1));
    EXPECT_EQ(p->model()->rowCount(), 20);
    EXPECT_TRUE(p->hasMorePages());

    scrollToEnd(p);
    // Scrolling again proves something only once the second request is known to be waiting at the
    // till.
    ASSERT_TRUE(waitUntil([&] { return till.stalledCount() == 1; }));
    for (int i = 0; i < 3; ++i)
        scrollToEnd(p);
    // The condition is never true, so this simply waits out 50 ms, time for an unwanted third
    // request to show up before the count is checked.
    waitUntil([] { return false; }, 50);
    EXPECT_EQ(till.requestsTo("GET", path).size(), 2);
    // The first page came as a bare array, this one sits under "data"; the page has to read both
    // forms.
    till.releaseStalled(Answer::json(Json{{"data", categories(21, 20)}}));
    ASSERT_TRUE(loaded(p, 2));

    till.enqueue("GET", path, Answer::json(categories(41, 5)));
    scrollToEnd(p);
    ASSERT_TRUE(loaded(p, 3));
    // Five rows are fewer than the limit of 20, which marks the last page without a further, empty
    // request.
    EXPECT_FALSE(p->hasMorePages());
    scrollToEnd(p);
    waitUntil([] { return false; }, 50);

    EXPECT_EQ(pagesAsked(path), (QStringList{"1/20", "2/20", "3/20"}));
    // 20 + 20 + 5 rows, with the first and last names showing that the pages were appended in
    // order.
    ASSERT_EQ(p->categories().size(), 45);
    EXPECT_EQ(p->categories().first().name, QStringLiteral("Kategoriya 1"));
    EXPECT_EQ(p->categories().last().name, QStringLiteral("Kategoriya 45"));
    for (const auto& r : till.requests())
        EXPECT_EQ(r.header("pin"), "4826");
}

TEST_F(RemotePagesTest, AnEmptySecondPageEndsThePagingAndAFailedFirstPageShowsTheEmptyView)
{
    const QString path = QStringLiteral("/api/v2/products/list");
    till.enqueue("GET", path, Answer::json(Json::array()));
    Json products = Json::array();
    for (int i = 0; i < 20; ++i)
        products.push_back(Json{{"id", QStringLiteral("p%1").arg(i)}, {"name", "Osh"}, {"price", 45000}});
    auto* first = show(new ProductRemotePage);
    ASSERT_TRUE(loaded(first, 1));
    // The empty view, not the ring, after an empty first page.
    auto* stack = first->findChild<QStackedWidget*>("remoteListStack");
    ASSERT_NE(stack, nullptr);
    EXPECT_EQ(stack->currentWidget()->objectName(), QStringLiteral("emptyView"));
    // `first` and `stack` dangle from here on; `stack` is looked up again in the second page
    // below.
    delete page;

    // Drops the first page's request, so that the list checked below holds only those of the
    // second page.
    till.clearRequests();
    till.enqueue("GET", path, Answer::json(products));
    // A full page of 20 leaves open whether more follows, so only this empty answer ends the
    // paging.
    till.enqueue("GET", path, Answer::json(Json::array()));
    auto* p = show(new ProductRemotePage);
    ASSERT_TRUE(loaded(p, 1));
    scrollToEnd(p);
    ASSERT_TRUE(loaded(p, 2));
    EXPECT_EQ(pagesAsked(path), (QStringList{"1/20", "2/20"}));
    EXPECT_EQ(p->products().size(), 20);
    EXPECT_FALSE(p->hasMorePages());
    stack = p->findChild<QStackedWidget*>("remoteListStack");
    EXPECT_EQ(stack->currentIndex(), 2);
}

TEST_F(RemotePagesTest, UnreadableRowsKeepWhatIsShown)
{
    const QString path = QStringLiteral("/api/v2/customers/list");
    Json rows = Json::array();
    for (int i = 0; i < 20; ++i)
        rows.push_back(Json{{"id", QStringLiteral("u%1").arg(i)}, {"name", "Ali"}, {"phone", " +998 90 1234567 "}});
    till.enqueue("GET", path, Answer::json(rows));
    // Valid JSON with the wrong types: a number as id and an array as name. The 20 rows already
    // shown must stay, and the paging ends.
    till.enqueue("GET", path, Answer::json(Json::array({Json{{"id", 5}, {"name", Json::array()}}})));
    auto* p = show(new CustomerRemotePage);
    ASSERT_TRUE(loaded(p, 1));
    scrollToEnd(p);
    ASSERT_TRUE(loaded(p, 2));
    EXPECT_EQ(p->customers().size(), 20);
    EXPECT_FALSE(p->hasMorePages());
    // The phone was sent with a space on either side, yet exactly one space may stand between the
    // sign and the number.
    EXPECT_TRUE(p->model()->index(0).data(RecordRoles::Subtitle).toString().contains("☎ +998 90 1234567   "));
}

TEST_F(RemotePagesTest, OrderPageScreenshot)
{
    AppModel model;
    model.apiUrl = QStringLiteral("127.0.0.1");
    saveSettings(model);
    Json orders = Json::array();
    const QStringList places{"Zal 1 · Stol 3", "Zal 1 · Stol 5", "Terassa 2", "VIP 1", "Zal 2 · Stol 8", "Olib ketish"};
    // Six orders, below the limit of 20, so one answer is enough. Numbers run from 1041 to 1046
    // and prices from 85,000 to 147,500.
    for (int i = 0; i < places.size(); ++i)
        orders.push_back(Json{{"id", QStringLiteral("o%1").arg(i)},
                              {"orderNumber", QStringLiteral("%1").arg(1041 + i)},
                              {"status", "opened"},
                              {"price", 85000.0 + 12500.0 * i},
                              {"place", Json{{"id", QStringLiteral("t%1").arg(i)}, {"name", places[i]}}},
                              {"employee", Json{{"id", "e1"}, {"fullname", i % 2 ? "Aziz Rahimov" : "Dilnoza Karimova"},
                                                {"createdDate", "2026-12-01T09:00:00.000"}, {"roleId", "r1"},
                                                {"roleName", "Ofitsant"}}},
                              {"products", Json::array()},
                              {"createdDate", "2026-12-14T12:30:00.000"}});
    till.enqueue("GET", "/api/v2/orders/list", Answer::json(orders));
    useTranslationsForScreenshots();
    auto* p = new OrderRemotePage;
    AppRouter::open(navigator, p);
    ASSERT_TRUE(waitUntil([&] { return p->page() > 1 && !p->isLoading(); }));
    EXPECT_EQ(p->orders().size(), 6);
    EXPECT_EQ(p->model()->index(0).data(RecordRoles::Title).toString(), QStringLiteral("№ 1041 · Zal 1 · Stol 3"));
    waitUntil([] { return false; }, 100);
    grabWidgetToPng(navigator, QStringLiteral("order_remote_page"));
}

TEST_F(RemotePagesTest, APageClosedWhileItLoadsIsLeftAlone)
{
    const QString path = QStringLiteral("/api/v2/products/list");
    till.enqueue("GET", path, Answer::stall());
    auto* p = show(new ProductRemotePage);
    ASSERT_TRUE(waitUntil([&] { return till.stalledCount() == 1; }));
    EXPECT_TRUE(p->isLoading());
    // Closes the page while its request is still held at the till; `p` must not be used after
    // this.
    delete page;
    till.releaseStalled(Answer::json(categories(1, 20)));
    // The answer reaches a service the closed page no longer owns.
    waitUntil([] { return false; }, 100);
    // Counts requests to every path, so the late answer may not set off a follow-up of any kind.
    EXPECT_EQ(till.requests().size(), 1);
}

TEST_F(RemotePagesTest, OrderCardsAndAReloadOnceTheRouteAboveIsGone)
{
    AppModel model;
    model.apiUrl = QStringLiteral("127.0.0.1");
    saveSettings(model);
    const QString path = QStringLiteral("/api/v2/orders/list");
    till.enqueue("GET", path, Answer::json(orderRows(2)));
    auto* p = new OrderRemotePage;
    AppRouter::open(navigator, p);
    ASSERT_TRUE(waitUntil([&] { return p->page() > 1 && !p->isLoading(); }));
    EXPECT_EQ(p->findChildren<OrderCard*>().size(), 2);

    // Another page over it asks nothing; coming back starts over at page 1.
    till.enqueue("GET", path, Answer::json(orderRows(3)));
    // The call is left running rather than awaited; the wait for depth 2 below shows that the
    // second route is really on top.
    Async::unawaited(AppRouter::go(navigator, new QWidget), QStringLiteral("test"));
    ASSERT_TRUE(waitUntil([&] { return navigator->depth() == 2; }));
    waitUntil([] { return false; }, 50);
    EXPECT_EQ(till.requestsTo("GET", path).size(), 1);
    AppRouter::close(navigator);
    // Three orders rather than 2 + 3 = 5: the reload replaces the old rows instead of adding to
    // them.
    ASSERT_TRUE(waitUntil([&] { return p->orders().size() == 3 && !p->isLoading(); }));
    EXPECT_EQ(pagesAsked(path), (QStringList{"1/20", "1/20"}));
    // The cards of the first load have to be gone from the widget tree as well, not just from the
    // list of orders.
    EXPECT_EQ(p->findChildren<OrderCard*>().size(), 3);
}
