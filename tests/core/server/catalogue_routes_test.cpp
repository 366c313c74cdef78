// Catalogue, staff, list, image, preset and page routes.

#include "server_fixture.h"

#include "core/config/app_text.h"
#include "core/database/box/key_value_box.h"
#include "core/database/category_database.h"
#include "core/database/customer_database.h"
#include "core/database/isar_converters.h"
#include "core/database/product_database.h"
#include "core/model/order_models/order.h"
#include "core/model/order_models/order_model.h"
#include "server/routes/products_router.h"

#include <QFile>
#include <QTcpSocket>
#include <QTest>

#include <unistd.h>

// Sends HTTP requests to a server running inside the test and checks what its routes answer and
// what they leave in the store. A test first puts records, settings or image files in place, by
// the database classes, the raw boxes or the disk, then calls start() and talks to the routes.
// SetUp saves settings and adds one employee with PIN 1234, and the writes here are sent with PIN
// 9999. Some tests also write to the store behind the running server's back, so a list must follow
// the store and not just the requests. The tests of the full product list read it over raw
// sockets, because several answers must be under way at once.
class CatalogueRoutesTest : public ServerTest {
protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        saveSettings();
        addEmployee("Ali", "1234");
    }

    // Waits for the store, so the product is there when the next line runs, even with the server
    // already started. Leaving out images stores no list at all, which differs from passing an
    // empty one; the image test uses both.
    void putProduct(const QString& id, const QString& name, std::optional<QStringList> images = std::nullopt)
    {
        Product p;
        p.id = id;
        p.name = name;
        p.price = 5000;
        p.images = std::move(images);
        test::awaitTask(ProductDatabase().set(p));
    }

    // Hands the path back so that a file can be written and named in one expression. The file
    // closes when f goes out of scope, so the bytes are on disk before the caller uses the path.
    // An ASSERT cannot stand here because the method returns a value.
    QString writeImage(const QString& path, const QByteArray& bytes = "IMG")
    {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }
};

TEST_F(CatalogueRoutesTest, CreateAndDeleteRecords)
{
    start();
    // The empty id asks the server to choose one. The same record is posted twice and must become
    // two categories with different ids.
    const Json category{{"name", "Drinks"}, {"id", ""}};
    EXPECT_EQ(send("POST", "/api/v2/categories", category, "9999").json(), Json({{"message", "success"}}));
    // A body sent as a JSON string holding the record (as terminals send it).
    EXPECT_EQ(send("POST", "/api/v2/categories", Json(json::dumpString(category)), "9999").status, 200);
    const Json categories = get("/api/v2/categories").json();
    ASSERT_EQ(categories.size(), 2u);
    EXPECT_NE(categories[0]["id"], categories[1]["id"]);

    const Json product{{"id", "p1"}, {"name", "Tea"}, {"price", 5000.0}};
    // Here the id is given, so the second post replaces the first and the list still holds one
    // product.
    send("POST", "/api/v2/products", product, "9999");
    send("POST", "/api/v2/products", product, "9999");
    EXPECT_EQ(get("/api/v2/products").json().size(), 1u);

    Customer vali;
    vali.name = QStringLiteral("Vali");
    vali.phone = QStringLiteral("+998");
    test::awaitTask(CustomerDatabase().set(vali));
    // A delete that names no id answers 200 yet removes nothing, which the count of one on the
    // next check proves.
    const HttpResult noId = send("DELETE", "/api/v2/customer", Json::object(), "9999");
    EXPECT_EQ(noId.status, 200);
    EXPECT_EQ(get("/api/v2/customer", "1234").json().size(), 1u);
    // The record was stored without an id set by the test, so the id to delete is read back from
    // the list.
    const QString customerId = get("/api/v2/customer", "1234").json()[0]["id"].get<QString>();
    send("DELETE", "/api/v2/customer", Json{{"id", customerId}}, "9999");
    EXPECT_EQ(get("/api/v2/customer", "1234").json().size(), 0u);
}

// Two terminals add a table each to a hall, both from the copy of the hall
// they read before either table existed: both tables stay.
TEST_F(CatalogueRoutesTest, TablesAddedFromOneOldCopyOfTheirHallAllStay)
{
    start();
    ASSERT_EQ(send("POST", "/api/v2/places", Json{{"name", "Hall"}}, "9999").status, 200);
    // This copy, with no children, goes out as the father of all three tables. If the server
    // stored the father as sent, a later add would wipe out the tables before it and only Table 3
    // would be left.
    const Json hall = get("/api/v2/places").json()[0];
    ASSERT_TRUE(hall["children"].empty());
    for (const char* name : {"Table 1", "Table 2", "Table 3"}) {
        const HttpResult added = send("POST", "/api/v2/places", Json{{"name", name}, {"father", hall}}, "9999");
        EXPECT_EQ(added.status, 200) << name;
    }

    const Json places = get("/api/v2/places").json();
    // Tables belong inside their hall, so the top level still counts one place after three more
    // posts.
    ASSERT_EQ(places.size(), 1u);
    QStringList tables;
    for (const Json& child : places[0]["children"])
        tables << child["name"].get<QString>();
    EXPECT_EQ(tables, (QStringList{"Table 1", "Table 2", "Table 3"}));
    EXPECT_EQ(places[0]["name"], "Hall");
}

// A create that fails in its store answers 400 in the till's words; the
// store's own text goes to the crash log with who asked and what, as every
// failed handler's does. A body that is not JSON, or a PIN the staff store
// refuses, is the caller's: 400 in the till's words too.
TEST_F(CatalogueRoutesTest, FailedWriteAnswers400InTheTillsWordsAndLogsItsOwnText)
{
    start();
    // The body is well-formed JSON, so this failure comes later than that of the malformed body
    // further down, and unlike that one it is logged.
    const QByteArray product = json::dump(Json{{"id", QString(300, QLatin1Char('p'))}, {"name", "Tea"}});
    const HttpResult r = httpRequest("POST", url("/api/v2/products?token=secret"), product,
                                     {{"pin", "9999"}, {"x-forwarded-for", "10.0.0.9"}});
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, json::dump(Json{{"error", appText(QStringLiteral("mainTillWriteFailed"))}}));
    ASSERT_EQ(crashes.entries.size(), 1);
    EXPECT_FALSE(crashes.entries[0].message.isEmpty());
    // The check for a non-empty message has to come with this one: an empty text counts as
    // contained in any body.
    EXPECT_FALSE(r.body.contains(crashes.entries[0].message.toUtf8()));
    EXPECT_EQ(crashes.entries[0].source, "server");
    EXPECT_EQ(crashes.entries[0].context.value("method").toString(), "POST");
    // The caller is taken from the forwarded header, not from the connection the request came in
    // on.
    EXPECT_EQ(crashes.entries[0].context.value("remote").toString(), "10.0.0.9");
    // The request carried a query with a token. Ending at the bare path shows that the query is
    // cut off before the address is logged.
    EXPECT_TRUE(crashes.entries[0].context.value("url").toString().endsWith("/api/v2/products"))
        << crashes.entries[0].context.value("url").toString().toStdString();

    const HttpResult notJson = httpRequest("POST", url("/api/v2/employees"), "{not json", {{"pin", "9999"}});
    EXPECT_EQ(notJson.status, 400);
    EXPECT_EQ(notJson.body, json::dump(Json{{"error", appText(QStringLiteral("requestValueInvalid"))}}));
    const HttpResult badPin = send("POST", "/api/v2/employees", Json{{"fullname", "X"}, {"pincode", "12"}}, "9999");
    EXPECT_EQ(badPin.status, 400);
    // Still the one entry from the failed store write: neither the malformed body nor the refused
    // PIN adds to the crash log.
    EXPECT_EQ(crashes.entries.size(), 1);
}

TEST_F(CatalogueRoutesTest, ListPages)
{
    // 45 products fill two pages of 20 and leave 5 for the third. Ids are padded to two digits so
    // that their text order is their number order, which makes p40 the first on page 3.
    for (int i = 0; i < 45; ++i)
        putProduct(QStringLiteral("p%1").arg(i, 2, 10, QLatin1Char('0')), QStringLiteral("Product %1").arg(i));
    {
        auto box = test::awaitTask(AppDatabase::openBox(QStringLiteral("categories")));
        for (int i = 0; i < 25; ++i)
            test::awaitTask(box->putJson(QStringLiteral("c%1").arg(i, 2, 10, QLatin1Char('0')),
                                         Json{{"name", "C"}, {"id", QStringLiteral("c%1").arg(i, 2, 10, QLatin1Char('0'))}}));
    }
    auto& orders = IsarDatabase::instance().isar();
    // The minute grows with i, so o25 is the newest. The ids are not padded, so sorting by id
    // would give another order than sorting by date, and the checks below can tell the two apart.
    for (int i = 1; i <= 25; ++i) {
        Order o;
        o.id = QStringLiteral("o%1").arg(i);
        o.createdDate = QStringLiteral("2024-05-01T10:%1:00.000").arg(i, 2, 10, QLatin1Char('0'));
        o.updatedDate = o.createdDate;
        o.status = QStringLiteral("completed");
        OrderIsar stored = OrderToIsar::toIsar(o);
        orders.writeTxn([&] { orders.collection<OrderIsar>().put(stored); });
    }
    start();
    auto count = [&](const QString& path) { return get(path, "1234").json().size(); };
    EXPECT_EQ(count("/api/v2/products/list"), 20u);
    EXPECT_EQ(count("/api/v2/products/list?page=2"), 20u);
    EXPECT_EQ(count("/api/v2/products/list?page=3"), 5u);
    EXPECT_EQ(count("/api/v2/products/list?page=4"), 0u);
    // A page that is not a number is read as page 1.
    EXPECT_EQ(get("/api/v2/products/list?page=abc", "1234").json()[0]["id"], "p00");
    EXPECT_EQ(get("/api/v2/products/list?page=3", "1234").json()[0]["id"], "p40");
    // Zero is a number, so it is not turned into page 1 as abc is: the answer is an empty list.
    EXPECT_EQ(count("/api/v2/products/list?page=0"), 0u);

    const Json cats1 = get("/api/v2/categories/list", "1234").json();
    ASSERT_EQ(cats1.size(), 20u);
    EXPECT_EQ(cats1[0]["id"], "c00");
    EXPECT_EQ(count("/api/v2/categories/list?page=2"), 5u);

    const Json page2 = get("/api/v2/orders/list?page=2&limit=10", "1234").json();
    // Newest first with 10 a page, page 1 takes o25 down to o16, so page 2 runs from o15 down to
    // o6.
    ASSERT_EQ(page2.size(), 10u);
    EXPECT_EQ(page2[0]["id"], "o15"); // 11th newest of 25
    EXPECT_EQ(page2[9]["id"], "o6");
    // With an empty PIN the order list is refused, not answered as an empty list.
    EXPECT_EQ(get("/api/v2/orders/list", "").status, 403);
}

// A raw socket asks for 5,000 products while the test keeps making small requests, and the number
// answered before the list is complete shows whether the server still attends to others.
TEST_F(CatalogueRoutesTest, ALargeCatalogueIsListedWithoutHoldingTheLoop)
{
    {
        QList<std::pair<BoxKey, Json>> products;
        for (int i = 0; i < 5'000; ++i) {
            Product p;
            // Five digits keep the text order of the keys equal to the number order, which the
            // page check at the end relies on.
            p.id = QStringLiteral("p%1").arg(i, 5, 10, QLatin1Char('0'));
            p.name = QStringLiteral("Product %1").arg(i);
            p.price = 1000 + i;
            products.append({BoxKey(p.id), p.toJson()});
        }
        auto box = test::awaitTask(AppDatabase::openBox(QStringLiteral("products")));
        test::awaitTask(box->putAllJson(std::move(products)));
    }
    start();
    // The open full list on a connection of its own...
    QTcpSocket full;
    QByteArray received;
    bool done = false;
    QObject::connect(&full, &QTcpSocket::readyRead, [&] { received += full.readAll(); });
    // The request asks for the connection to be closed, so the disconnect marks the end of the
    // answer. It arrives as a signal, so in the loop below done can change only while get() lets
    // events through.
    QObject::connect(&full, &QTcpSocket::disconnected, [&] { done = true; });
    full.connectToHost(QHostAddress::LocalHost, server->port());
    ASSERT_TRUE(full.waitForConnected(5000));
    full.write("GET /api/v2/products HTTP/1.1\r\nHost: till\r\nConnection: close\r\n\r\n");
    // ...while another client is served, one request after the other.
    int served = 0;
    // Twenty answers are proof enough, so the loop stops there even if the list is still coming.
    // If the list were made in one go, it would be finished after few answers and the count would
    // stay under 10.
    while (!done && served < 20) {
        if (get("/").status != 200)
            break;
        ++served;
    }
    EXPECT_GE(served, 10) << "answers to others while the list was made";
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 60'000));
    ASSERT_TRUE(received.startsWith("HTTP/1.1 200")) << received.left(60).constData();
    // Counted in the text: reading 5,000 products back would take the test
    // longer than the till.
    const auto products = [](const QByteArray& text) { return text.count("\"id\":\"p"); };
    EXPECT_EQ(products(received), 5'000);
    EXPECT_TRUE(received.contains(R"("name":"Product 2345")"));
    // The same text again while nothing changed; a change shows at once.
    EXPECT_EQ(products(get("/api/v2/products").body), 5'000);
    // Written straight to the store and not through a route, so the kept text must notice changes
    // that no request made.
    putProduct(QStringLiteral("p99999"), QStringLiteral("Last"));
    EXPECT_EQ(products(get("/api/v2/products").body), 5'001);

    // A page reads its twenty.
    const Json page = get("/api/v2/products/list?page=200", "1234").json();
    ASSERT_EQ(page.size(), 20u);
    // Page 200 skips 199 times 20, or 3,980 records, and ids start at p00000, so it runs from
    // p03980 to p03999.
    EXPECT_EQ(page[0]["id"], "p03980");
    EXPECT_EQ(page[19]["id"], "p03999");
}

namespace {

// One reader of the full product list on a connection of its own.
struct ListReader {
    // The handlers hold this object's address, so it must stay where it was made. The request is
    // written without waiting for the connection: Qt keeps it and sends it once connected. Thus
    // several readers can be set up before the event loop runs.
    explicit ListReader(quint16 port)
    {
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] { received += socket.readAll(); });
        QObject::connect(&socket, &QTcpSocket::disconnected, [this] { done = true; });
        socket.connectToHost(QHostAddress::LocalHost, port);
        socket.write("GET /api/v2/products HTTP/1.1\r\nHost: till\r\nConnection: close\r\n\r\n");
    }
    // Cuts the answer after the blank line that ends its headers, so it makes sense only once the
    // reader is done.
    QByteArray body() const { return received.mid(received.indexOf("\r\n\r\n") + 4); }
    QTcpSocket socket;
    QByteArray received;
    bool done = false;
};

// Readers are held by pointer because growing the vector would otherwise move them, and their
// handlers point back at them. No events are processed here, so the requests go out close
// together.
std::vector<std::unique_ptr<ListReader>> listReaders(int n, quint16 port)
{
    std::vector<std::unique_ptr<ListReader>> readers;
    for (int i = 0; i < n; ++i)
        readers.push_back(std::make_unique<ListReader>(port));
    return readers;
}

// Runs the event loop until the last reader has been disconnected. A reader whose connection never
// ends makes this false after 60 seconds.
bool allRead(const std::vector<std::unique_ptr<ListReader>>& readers)
{
    return QTest::qWaitFor([&] { return std::all_of(readers.begin(), readers.end(), [](const auto& r) { return r->done; }); },
                           60'000);
}

} // namespace

TEST_F(CatalogueRoutesTest, ReadersOfTheFullListShareOneBuildAndAChangeMakesOneMore)
{
    {
        QList<std::pair<BoxKey, Json>> products;
        // 1,000 products make two parts. Both products changed later, p00007 and p00008, fall in
        // the first part, so a change should cost one part and not two.
        for (int i = 0; i < 1'000; ++i) {
            Product p;
            p.id = QStringLiteral("p%1").arg(i, 5, 10, QLatin1Char('0'));
            p.name = QStringLiteral("Product %1").arg(i);
            p.description = QStringLiteral("A product of the catalogue, number %1").arg(i);
            p.price = 1000 + i;
            products.append({BoxKey(p.id), p.toJson()});
        }
        auto box = test::awaitTask(AppDatabase::openBox(QStringLiteral("products")));
        test::awaitTask(box->putAllJson(std::move(products)));
    }
    start();
    // The counters are static and may already have been raised by other tests, so the checks
    // compare with their values at this point.
    const qint64 before = ProductsRouter::listTextBuilds();
    const qint64 partsBefore = ProductsRouter::listPartsWritten();
    // Readers that come together while no text is kept: one build for all.
    const auto first = listReaders(6, server->port());
    ASSERT_TRUE(allRead(first));
    EXPECT_EQ(ProductsRouter::listTextBuilds(), before + 1);
    EXPECT_EQ(ProductsRouter::listPartsWritten(), partsBefore + 2); // 500 records a part
    for (const auto& r : first) {
        ASSERT_TRUE(r->received.startsWith("HTTP/1.1 200")) << r->received.left(60).constData();
        EXPECT_EQ(r->body(), first.front()->body());
    }
    EXPECT_EQ(first.front()->body().count("\"id\":\"p"), 1'000);
    // The count above looks at text only. Parsing shows that the separately written parts join
    // into one valid array.
    EXPECT_EQ(json::parse(first.front()->body()).size(), 1'000u);

    // A change, readers, and another change while their build is under
    // way (or just done) with more readers: one build for each change.
    putProduct(QStringLiteral("p00007"), QStringLiteral("Changed once"));
    const auto second = listReaders(4, server->port());
    // The second change must wait until the build for the first has been counted. Made earlier, it
    // could be taken up by that same build, and the total would end at two builds and not three.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ProductsRouter::listTextBuilds() == before + 2; }, 60'000));
    putProduct(QStringLiteral("p00008"), QStringLiteral("Changed twice"));
    const auto third = listReaders(4, server->port());
    ASSERT_TRUE(allRead(second));
    ASSERT_TRUE(allRead(third));
    // One build for the first readers and one for each of the two changes, though 14 readers
    // asked.
    EXPECT_EQ(ProductsRouter::listTextBuilds(), before + 3);
    // Each text after a change shares with the one before it every part
    // whose records did not change: one part written a change.
    EXPECT_EQ(ProductsRouter::listPartsWritten(), partsBefore + 4);
    for (const auto& r : second) {
        EXPECT_TRUE(r->body().contains(R"("name":"Changed once")"));
        EXPECT_EQ(json::parse(r->body()).size(), 1'000u);
    }
    // These readers came after the second change, so a text kept from before it would be wrong for
    // them; they must see both new names.
    for (const auto& r : third) {
        EXPECT_TRUE(r->body().contains(R"("name":"Changed once")"));
        EXPECT_TRUE(r->body().contains(R"("name":"Changed twice")"));
    }
}

TEST_F(CatalogueRoutesTest, ProductImagesComeOnlyFromTheImagesFolder)
{
    // The ending is in capitals on purpose: the content type must still come out as image/png.
    const QString inside = writeImage(imagesFolder() + "/tea.PNG", "PNGBYTES");
    writeImage(imagesFolder() + "/cake.webp");
    const QString outside = writeImage(dir.filePath("secret.jpg"));
    // The link has its name inside the folder and its target outside. The result is asserted
    // because without the link the request would get its 404 merely for a missing file.
    ASSERT_EQ(::symlink(outside.toUtf8().constData(), (imagesFolder() + "/link.jpg").toUtf8().constData()), 0);
    putProduct("tea", "Tea", QStringList{inside});
    // A bare file name is looked up in the images folder, while tea above names its file by full
    // path.
    putProduct("cake", "Cake", QStringList{QStringLiteral("cake.webp")});
    putProduct("out", "Out", QStringList{outside});
    // Begins with the folder's own path and then climbs out of it, so comparing the start of the
    // text would not be enough to refuse it.
    putProduct("dots", "Dots", QStringList{imagesFolder() + "/../secret.jpg"});
    putProduct("link", "Link", QStringList{imagesFolder() + "/link.jpg"});
    putProduct("none", "None");
    putProduct("empty", "Empty", QStringList{});
    start();

    const HttpResult tea = get("/api/v2/image/tea");
    EXPECT_EQ(tea.status, 200);
    EXPECT_EQ(tea.body, "PNGBYTES");
    EXPECT_EQ(tea.header("Content-Type"), "image/png");
    EXPECT_EQ(tea.header("Cache-Control"), "public, max-age=3600");
    EXPECT_EQ(get("/api/v2/image/cake").header("Content-Type"), "image/webp");
    // Files outside the folder, products without images and an unknown product get the same empty
    // 404, so the answer does not tell which case it was.
    for (const char* id : {"out", "dots", "link", "none", "empty", "unknown"}) {
        const HttpResult r = get(QStringLiteral("/api/v2/image/") + id);
        EXPECT_EQ(r.status, 404) << id;
        EXPECT_TRUE(r.body.isEmpty()) << id;
    }

    // The first-version image route reads only header "path".
    const HttpResult byHeader = httpRequest("GET", url("/api/v1/image/x"), {}, {{"pin", "1234"}, {"path", inside.toUtf8()}});
    EXPECT_EQ(byHeader.status, 200);
    EXPECT_EQ(byHeader.body, "PNGBYTES");
    EXPECT_EQ(byHeader.header("Content-Disposition"), "attachment; filename=\"tea.PNG\"");
    // The file name in the address does not help: without the header the route asks for a path.
    const HttpResult noPath = get("/api/v1/image/tea.PNG", "1234");
    EXPECT_EQ(noPath.json(), Json({{"error", "imagePathRequired"}}));
    const HttpResult escaped = httpRequest("GET", url("/api/v1/image/x"), {}, {{"pin", "1234"}, {"path", outside.toUtf8()}});
    EXPECT_EQ(escaped.status, 404);
    EXPECT_EQ(escaped.json(), Json({{"error", "imageNotFound"}}));
    // Its refusals are JSON and say so.
    for (const HttpResult* refusal : {&noPath, &escaped})
        EXPECT_EQ(refusal->header("Content-Type"), "application/json");
}

TEST_F(CatalogueRoutesTest, PresetsAndPages)
{
    // Saved before the server starts. The free table colour is left alone, so it must appear in
    // the answer as null and not be dropped.
    saveSettings([](AppModel& m) {
        m.cancelReasons = {QStringLiteral("Mijoz voz kechdi")};
        m.itemComments = {QStringLiteral("Achchiq"), QStringLiteral("Muzsiz")};
        m.busyTableColor = QStringLiteral("FF0000");
    });
    start();
    const HttpResult presets = get("/api/v2/presets");
    EXPECT_EQ(presets.header("Content-Type"), "application/json");
    // Compared as text, so the order of the keys and the lack of spaces are part of what is
    // checked.
    EXPECT_EQ(presets.body,
              R"({"cancelReasons":["Mijoz voz kechdi"],"itemComments":["Achchiq","Muzsiz"],"freeTableColor":null,"busyTableColor":"FF0000"})");
    for (const char* page : {"/", "/menu", "/api/v1/docs"}) {
        const HttpResult r = get(page);
        EXPECT_EQ(r.status, 200) << page;
        EXPECT_EQ(r.header("Content-Type"), "text/html") << page;
    }
    EXPECT_TRUE(get("/").body.contains("Tavrix Server Status"));
    EXPECT_TRUE(get("/menu").body.contains("<title>Tavrix Menu</title>"));
}

TEST_F(CatalogueRoutesTest, DocumentationPageListsTheTenRequestsClosed)
{
    start();
    const QString page = QString::fromUtf8(get("/api/v1/docs").body);
    EXPECT_EQ(page.count(QStringLiteral("class=\"request-box\"")), 10);
    // As many hidden blocks as request boxes: the page opens with its requests folded.
    EXPECT_EQ(page.count(QStringLiteral("style=\"display: none;\"")), 10);
    const QStringList names = {"Get Places", "Get Categories", "Get Products", "Get Orders", "Get Place State",
                               "Open order for place", "Close place order", "Get Employee",
                               "Get Organization State", "Get image"};
    qsizetype at = 0;
    for (const QString& n : names) {
        // Searching onward from the last heading checks the order as well as the presence. A
        // heading not found sets at to -1, which Qt takes as the last character, so the names
        // after it fail too; the first failure is the one to read.
        const qsizetype i = page.indexOf(QStringLiteral(">") + n + QStringLiteral("</h2>"), at);
        EXPECT_GT(i, at) << n.toStdString();
        at = i;
    }
    EXPECT_TRUE(page.contains(QStringLiteral("\"Image bytes\"")));
    EXPECT_FALSE(page.contains(QStringLiteral("application/octet-stream")));
    EXPECT_TRUE(page.contains(QStringLiteral("Request headers: {Content-Type: application/json, pin: XXXX}")));
}
