// A terminal's catalogue stores against a fake main till on loopback: the
// four lists come from the main till with the "pin" header; other stores
// and every write stay on the terminal's own boxes.

#include "store_fixture.h"

#include "core/database/category_database.h"
#include "core/database/customer_database.h"
#include "core/database/employee_database.h"
#include "core/database/place_database.h"
#include "core/database/product_database.h"
#include "core/database/role_database.h"
#include "core/services/offline_queue_service.h"

#include "support/fake_peer_server.h"
#include "support/terminal_session_scope.h"

using namespace std::chrono_literals;
using Answer = FakePeerServer::Answer;
using test::awaitTask;

namespace {

// Runs the terminal-side stores over real HTTP against a scripted server on loopback. The fixture
// points the session at that server; stores built with a box name, api and queue then fetch their
// lists from it with get(). Each test scripts the answers first, with enqueue or one default
// answer, and runs every store call to its end with awaitTask. It then checks the result and,
// where it matters, the requests the server saw, the queue or the outbox.
class CatalogueTerminalTest : public StoreTest {
protected:
    CatalogueTerminalTest() { session.setAddress(till.host(), till.port()); }

    FakePeerServer till;
    TerminalSessionScope session;
    ApiBase api{ApiBase::Timeouts{2000ms, 2000ms}};
    // Built on api and declared after it, so it is destroyed first.
    OfflineQueueService queue{api};
};

// Goes through Product::toJson, so the keys are those the model itself writes. The result serves
// both as a server answer and, through fromJson, as a product to store.
Json productJson(const QString& id, const QString& name)
{
    Product p;
    p.id = id;
    p.name = name;
    p.cratedDate = "2024-05-01T08:00:00.000";
    p.updatedDate = "2024-05-01T08:00:00.000";
    return p.toJson();
}

} // namespace

TEST_F(CatalogueTerminalTest, TheFourListsComeFromTheMainTillWithThePin)
{
    session.setPin("4826");
    // The main till answers JSON, as a body or as JSON text.
    till.enqueue("GET", "/api/v2/products", Answer::json(Json::array({productJson("p1", "Cola")})));
    Employee waiter;
    waiter.id = "e1";
    waiter.fullname = "Vali";
    waiter.roleName = "Waiter";
    till.enqueue("GET", "/api/v2/employees",
                 Answer::text(json::dump(Json::array({waiter.toJson()})), 200, "application/json"));
    // A flat list: the terminal builds no tree.
    till.enqueue("GET", "/api/v2/categories",
                 Answer::json(Json::array({Json{{"id", "A"}, {"name", "A"}}, Json{{"id", "B"}, {"name", "B"}, {"parentId", "A"}}})));
    Place hall;
    hall.id = "h1";
    hall.name = "Hall";
    Place table;
    table.id = "t1";
    table.name = "T1";
    // The table travels inside the hall, so the answer holds one root place and T1 is reached only
    // through its children.
    hall.children = QList<Place>{table};
    till.enqueue("GET", "/api/v2/places", Answer::json(Json::array({hall.toJson()})));

    // The store is a temporary that lives until the end of this statement. awaitTask finishes the
    // task within it, so the coroutine never outlives its store.
    const QList<Product> products = awaitTask(ProductDatabase(ProductDatabase::kBoxName, api, &queue).get());
    ASSERT_EQ(products.size(), 1);
    EXPECT_EQ(products[0].name, "Cola");
    const QList<Employee> employees = awaitTask(EmployeeDatabase(EmployeeDatabase::kBoxName, api, &queue).get());
    ASSERT_EQ(employees.size(), 1);
    EXPECT_EQ(employees[0].fullname, "Vali");
    const QList<Category> categories = awaitTask(CategoryDatabase(CategoryDatabase::kBoxName, api, &queue).get());
    ASSERT_EQ(categories.size(), 2);
    // B names A as its parent, yet A comes back without subcategories: the list is passed on as it
    // arrived.
    EXPECT_FALSE(categories[0].subcategories);
    const QList<Place> places = awaitTask(PlaceDatabase(PlaceDatabase::kBoxName, api, &queue).get());
    ASSERT_EQ(places.size(), 1);
    ASSERT_TRUE(places[0].children);
    EXPECT_EQ(places[0].children->first().id, "t1");

    QStringList lines;
    for (const FakePeerServer::Request& r : till.requests()) {
        lines << r.line();
        EXPECT_EQ(r.header("pin"), "4826") << r.line().toStdString();
    }
    // Comparing the whole list proves the order and also that each get() made exactly one request.
    EXPECT_EQ(lines, QStringList({"GET /api/v2/products", "GET /api/v2/employees", "GET /api/v2/categories",
                                  "GET /api/v2/places"}));
    EXPECT_EQ(ProductDatabase().endpoint(), "/api/v2/products");
    EXPECT_EQ(CustomerDatabase().endpoint(), "/api/v2/customer");
}

TEST_F(CatalogueTerminalTest, BeforeAnyLoginTheListsAreAskedWithoutPin)
{
    till.setDefaultAnswer(Answer::json(Json::array()));
    EXPECT_TRUE(awaitTask(EmployeeDatabase(EmployeeDatabase::kBoxName, api, &queue).get()).isEmpty());
    // An empty result alone proves little, since a failed request gives one too. The count shows
    // the till was really asked, and guards the index below.
    ASSERT_EQ(till.requests().size(), 1);
    EXPECT_FALSE(till.requests()[0].hasHeader("pin"));
}

TEST_F(CatalogueTerminalTest, AnErrorStatusOrNoAnswerGivesEmptyListsAndQueuesNothing)
{
    // The terminal's own box has a product; it is not what a terminal lists.
    awaitTask(ProductDatabase().set(Product::fromJson(productJson("local", "Local"))));

    // The last case has a success status but no body, and it also ends as an empty list.
    for (const Answer& answer : {Answer::json(Json{{"error", "not found"}}, 404),
                                 Answer::text("boom", 500), Answer::empty(201)}) {
        till.setDefaultAnswer(answer);
        EXPECT_TRUE(awaitTask(ProductDatabase(ProductDatabase::kBoxName, api, &queue).get()).isEmpty())
            << answer.status;
    }

    // The stalled request ends only by timeout, so shorter limits keep the test quick.
    ApiBase impatient{ApiBase::Timeouts{1000ms, 100ms}};
    till.setDefaultAnswer(Answer::stall());
    EXPECT_TRUE(awaitTask(PlaceDatabase(PlaceDatabase::kBoxName, impatient, &queue).get()).isEmpty());
    till.close(); // switched off
    EXPECT_TRUE(awaitTask(EmployeeDatabase(EmployeeDatabase::kBoxName, impatient, &queue).get()).isEmpty());
    EXPECT_TRUE(awaitTask(CategoryDatabase(CategoryDatabase::kBoxName, impatient, &queue).get()).isEmpty());
    // Six fetches have failed by now: three by answer, one by stall and two against the closed
    // till. None may be left for a later retry.
    EXPECT_TRUE(queue.isEmpty());
}

TEST_F(CatalogueTerminalTest, AnAnswerThatIsNoListIsAnError)
{
    // Valid JSON with a success status, but an object instead of an array. Unlike an error status
    // this is not turned into an empty list; the exception comes out of awaitTask.
    till.setDefaultAnswer(Answer::json(Json{{"message", "success"}}));
    EXPECT_THROW(awaitTask(ProductDatabase(ProductDatabase::kBoxName, api, &queue).get()), JsonReadError);
}

TEST_F(CatalogueTerminalTest, WritesAndTheOtherStoresStayOnTheTerminal)
{
    // An empty list as the answer makes a wrong route visible: getAll() below would give 0
    // products instead of 1 if it asked the till.
    till.setDefaultAnswer(Answer::json(Json::array()));
    ProductDatabase products(ProductDatabase::kBoxName, api, &queue);
    awaitTask(products.set(Product::fromJson(productJson("p1", "Cola"))));
    EXPECT_TRUE(awaitTask(products.getProductById("p1")));
    EXPECT_EQ(awaitTask(products.getAll()).size(), 1);

    // Customers and roles have no terminal mode: they stay in this device's boxes.
    CustomerDatabase customers;
    Customer ali;
    ali.name = "Ali";
    awaitTask(customers.set(ali));
    EXPECT_EQ(awaitTask(customers.get()).size(), 1);
    RoleDatabase roles;
    awaitTask(roles.set(Role{.name = "Waiter"}));
    EXPECT_EQ(awaitTask(roles.get()).size(), 1);

    EXPECT_TRUE(till.requests().isEmpty());
    // One entry for each write: the product, the customer and the role.
    EXPECT_EQ(outbox().size(), 3);
}
