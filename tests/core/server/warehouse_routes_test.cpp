// The warehouse routes over the real warehouse stores.

#include "server_fixture.h"

#include <QUrl>

#include "core/database/inventory_count_database.h"
#include "core/database/marking_database.h"
#include "core/database/product_database.h"
#include "core/database/recipe_database.h"
#include "core/database/warehouse_transaction_database.h"
#include "core/model/product_models/recipe_item_model.h"
#include "core/model/product_models/shopping_model.h"
#include "core/model/warehouse_models/warehouse_transaction.h"

// Runs the warehouse routes against a started server and compares what they answer with what the
// stores then hold. The fixture freezes the clock at noon on 20 May 2024, stores an employee whose
// PIN is 1234 and one product, and only then starts the server. Tests send JSON with that PIN and
// read the result back through a GET route, or straight from the database when the route would
// filter or hide it. The frozen clock is shared by the whole fixture, and the default date window
// and the stamped dates both depend on it.
class WarehouseRoutesTest : public ServerTest {
protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        const qint64 us = DateTime::local(2024, 5, 20, 12, 0).microsecondsSinceEpoch();
        // The lambda holds its own copy of the time because it is called long after SetUp has
        // returned.
        Clock::setNowSource([us] { return us; });
        saveSettings();
        addEmployee("Keeper", "1234", "warehouse");
        // The product the markings are of.
        Product water;
        water.id = QStringLiteral("p1");
        water.name = QStringLiteral("Water");
        test::awaitTask(ProductDatabase().set(water));
        start();
    }
    // Leaves the "status" key out altogether when none is given, so that a test can see which
    // status the route fills in.
    Json markingBody(const char* code, std::optional<const char*> status = std::nullopt)
    {
        Json j{{"productId", "p1"}, {"productName", "Water"}, {"barcode", "478"}, {"markingCode", code}};
        if (status)
            j["status"] = *status;
        return j;
    }
    // Reads the collection directly, with no date window, so movements older than 30 days count
    // too. No sort is asked for: tests that index the list take it in the order of booking.
    QList<WarehouseTransaction> movements()
    {
        return IsarDatabase::instance().isar().collection<WarehouseTransaction>().filter().findAll();
    }
};

TEST_F(WarehouseRoutesTest, EveryRouteAsksForThePin)
{
    for (const char* path : {"/api/v2/ingredients", "/api/v2/shopping", "/api/v2/markings", "/api/v2/suppliers",
                             "/api/v2/inventory-counts", "/api/v2/warehouse-transactions"})
        EXPECT_EQ(get(path).status, 403) << path;
}

TEST_F(WarehouseRoutesTest, IngredientsPostAndPutAreOneSave)
{
    const Json flour{{"id", "i1"},       {"name", "Flour"}, {"quantity", 10.0}, {"unitPrice", 8000.0},
                     {"createdAt", "2024-05-01T09:00:00.000"}, {"updatedAt", "2024-05-01T09:00:00.000"}};
    EXPECT_EQ(send("POST", "/api/v2/ingredients", flour, "1234").json(), Json({{"message", "success"}}));
    // A new ingredient that arrives with a quantity books that quantity as its first movement.
    EXPECT_EQ(movements().size(), 1);
    EXPECT_EQ(send("PUT", "/api/v2/ingredients", flour, "1234").status, 200);
    EXPECT_EQ(movements().size(), 1); // same quantity: no second movement
    const HttpResult list = get("/api/v2/ingredients", "1234");
    EXPECT_EQ(list.header("Content-Type"), "application/json");
    ASSERT_EQ(list.json().size(), 1u);
    EXPECT_EQ(list.json()[0]["name"], "Flour");
    EXPECT_EQ(send("DELETE", "/api/v2/ingredients", Json{{"id", "i1"}}, "1234").status, 200);
    EXPECT_EQ(get("/api/v2/ingredients", "1234").json().size(), 0u);
    // A body without the required keys is refused (400) and stores nothing.
    EXPECT_EQ(send("POST", "/api/v2/ingredients", Json{{"id", "i2"}}, "1234").status, 400);
    // A delete without an "id" is refused as well, rather than answered as a success that removed
    // nothing.
    EXPECT_EQ(send("DELETE", "/api/v2/ingredients", Json::object(), "1234").status, 400);
}

TEST_F(WarehouseRoutesTest, MarkingsAreAddedOncePerCodeAndFoundByDecodedCode)
{
    // Stored beforehand so that the next request holds one code already known and two new ones.
    send("POST", "/api/v2/markings", Json::array({markingBody("stored")}), "1234");
    const HttpResult added = send("POST", "/api/v2/markings",
                                  Json::array({markingBody("stored"), markingBody("01 AB 21", "opened"),
                                               markingBody("third")}),
                                  "1234");
    // The count is the number of elements sent, 3, although only two of them are new; the list
    // below also has 3 entries, not 4. Comparing the raw body fixes the order of the keys too.
    EXPECT_EQ(added.body, R"({"message":"success","count":3})");
    const Json all = get("/api/v2/markings", "1234").json();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0]["status"], "inWarehouse");
    // The code holds spaces, sent as %20: it is found only if the path segment is decoded before
    // the lookup.
    const HttpResult byCode = get("/api/v2/markings/code/01%20AB%2021", "1234");
    ASSERT_EQ(byCode.status, 200);
    EXPECT_EQ(byCode.json()["status"], "opened");
    // The posted body had no id, so the one used for the status change has to come from the
    // answer.
    const QString id = byCode.json()["id"].get<QString>();
    QStringList keys;
    const Json marking = byCode.json();
    for (auto it = marking.begin(); it != marking.end(); ++it)
        keys << QString::fromStdString(it.key());
    // Compares the order of the keys as well as their names, so adding, renaming or moving a field
    // fails here.
    EXPECT_EQ(keys, QStringList({"id", "productId", "productName", "barcode", "markingCode", "status", "created", "updated"}));
    // A container is opened by the order screens' scan.
    EXPECT_EQ(send("PUT", "/api/v2/markings/status", Json{{"id", id}, {"status", "opened"}}, "9999").status, 200);
    EXPECT_EQ(get("/api/v2/markings/code/01%20AB%2021", "1234").json()["status"], "opened");
    EXPECT_EQ(get("/api/v2/markings/code/missing", "1234").json(), Json({{"error", "not_found"}}));
    EXPECT_EQ(get("/api/v2/markings/product/p1", "1234").json().size(), 3u);
    // One bad element stores nothing.
    const HttpResult bad = send("POST", "/api/v2/markings", Json::array({markingBody("fourth"), Json{{"barcode", "1"}}}), "1234");
    EXPECT_EQ(bad.status, 400);
    // The first element, "fourth", was valid by itself; the total staying at 3 shows that the
    // batch is stored whole or not at all.
    EXPECT_EQ(get("/api/v2/markings", "1234").json().size(), 3u);
}

TEST_F(WarehouseRoutesTest, StockMovements)
{
    const Json flour{{"id", "i1"},       {"name", "Flour"}, {"quantity", 10.0}, {"unitPrice", 8000.0},
                     {"createdAt", "2024-03-01T09:00:00.000"}, {"updatedAt", "2024-03-01T09:00:00.000"}};
    ASSERT_EQ(send("POST", "/api/v2/ingredients", flour, "1234").status, 200);
    // Sent without a date, so the server stamps it from the clock; the exact comparison further
    // down works only because the clock stands still.
    EXPECT_EQ(send("POST", "/api/v2/warehouse-transactions",
                   Json{{"ingredientId", "i1"}, {"amount", -2}, {"type", "waste"}}, "1234")
                  .status,
              200);
    send("POST", "/api/v2/warehouse-transactions",
         Json{{"ingredientId", "i1"}, {"amount", 5.5}, {"type", "manual_adjustment"},
              {"createdDate", "2024-03-01T10:00:00.000"}},
         "1234");
    const QList<WarehouseTransaction> stored = movements();
    ASSERT_EQ(stored.size(), 3);
    EXPECT_EQ(stored[1].type.get(), "waste");
    EXPECT_EQ(stored[1].createdDate.get(), DateTime::now().toIso8601());
    // Without both bounds: the last 30 days only.
    const Json recent = get("/api/v2/warehouse-transactions?start=2024-01-01", "1234").json();
    ASSERT_EQ(recent.size(), 2u);
    // 10 + (-2) = 8. The sum is compared so that the order of the two does not matter. The 10 is
    // in the window although the ingredient's createdAt is in March: its movement is dated by the
    // clock.
    EXPECT_EQ(recent[0]["amount"].get<double>() + recent[1]["amount"].get<double>(), 8.0); // the first 10, the waste
    QStringList keys;
    for (auto it = recent[0].begin(); it != recent[0].end(); ++it)
        keys << QString::fromStdString(it.key());
    EXPECT_EQ(keys, QStringList({"id", "ingredientId", "ingredientName", "amount", "type", "createdDate", "referenceId",
                                 "referenceName", "note", "supplierId", "unitPrice"}));
    // The end day counts in full: the same day as both bounds still finds the movement made at
    // 10:00.
    EXPECT_EQ(get("/api/v2/warehouse-transactions?start=2024-03-01&end=2024-03-01", "1234").json().size(), 1u);
    // 10 - 2 + 5.5 = 13.5: each posted movement also changes the ingredient's stock, whatever its
    // date.
    EXPECT_EQ(test::awaitTask(RecipeDatabase().getIngredient("i1"))->quantity, 13.5);
    EXPECT_EQ(get("/api/v2/warehouse-transactions?start=bad&end=2024-03-01", "1234").status, 500);
    EXPECT_EQ(send("POST", "/api/v2/warehouse-transactions", Json{{"ingredientId", "i1"}}, "1234").status, 400);
}

TEST_F(WarehouseRoutesTest, SuppliersByNameAndCountsNewestFirst)
{
    // Posted against the alphabet, so that the order of arrival cannot pass for sorting by name.
    for (const char* name : {"Zarina", "Anvar"})
        send("POST", "/api/v2/suppliers",
             Json{{"id", name}, {"name", name}, {"createdAt", "2024-05-01T09:00:00.000"}, {"updatedAt", "2024-05-01T09:00:00.000"}},
             "1234");
    const Json suppliers = get("/api/v2/suppliers", "1234").json();
    ASSERT_EQ(suppliers.size(), 2u);
    EXPECT_EQ(suppliers[0]["name"], "Anvar");
    send("DELETE", "/api/v2/suppliers", Json{{"id", "Anvar"}}, "1234");
    EXPECT_EQ(get("/api/v2/suppliers", "1234").json().size(), 1u);

    // The older count goes in first, and each id is its own date, so the id at the front tells
    // which one is newest.
    for (const char* day : {"2024-05-01T09:00:00.000", "2024-05-03T09:00:00.000"})
        send("POST", "/api/v2/inventory-counts",
             Json{{"id", day}, {"name", "Count"}, {"createdDate", day}, {"updatedDate", day}}, "1234");
    const Json counts = get("/api/v2/inventory-counts", "1234").json();
    ASSERT_EQ(counts.size(), 2u);
    EXPECT_EQ(counts[0]["id"], "2024-05-03T09:00:00.000");
}

// A terminal's purchase books what the same purchase on the till books:
// the movement, the raised stock and the price paid.
TEST_F(WarehouseRoutesTest, ATerminalsPurchaseRaisesStockLikeOneMadeOnTheTill)
{
    Ingredient flour;
    flour.id = flour.name = "flour";
    flour.quantity = 3;
    flour.unitPrice = 4000;
    // Saved as booked by the caller, which adds no movement of its own; the single movement
    // expected at the end is therefore the purchase's.
    test::awaitTask(RecipeDatabase().saveIngredient(flour, std::nullopt, StockBooking::BookedByCaller));
    RecipeItem line;
    // The line carries the ingredient as it was before the purchase, with quantity 3 and price
    // 4000; the new stock and price have to come from the line's amount and price.
    line.ingredient = flour;
    line.amount = 10;
    line.price = 5000;
    Shopping purchase;
    purchase.id = "s1";
    purchase.createdDate = DateTime::now();
    purchase.updatedDate = purchase.createdDate;
    purchase.items = {line};
    purchase.totalPrice = 50000;

    ASSERT_EQ(send("POST", "/api/v2/shopping", purchase.toMap(), "1234").status, 200);

    const std::optional<Ingredient> stored = test::awaitTask(RecipeDatabase().getIngredient("flour"));
    // 3 in stock + 10 bought = 13, and the price paid, 5000, replaces the old 4000.
    EXPECT_EQ(stored->quantity, 13);
    EXPECT_EQ(stored->unitPrice, 5000);
    ASSERT_EQ(movements().size(), 1);
    EXPECT_EQ(*movements()[0].amount, 10);
    EXPECT_EQ(get("/api/v2/shopping", "1234").json().size(), 1u);
}

TEST_F(WarehouseRoutesTest, ACompletedCountIsNotOverwritten)
{
    InventoryCount count(std::nullopt, {}, InventoryCount::statusCompleted, {.id = QStringLiteral("c1")});
    test::awaitTask(InventoryCountDatabase().saveCompletion(count));
    // The same count with the same id and only the status changed, so the conflict (409) can come
    // from nothing but the stored completion.
    Json reopened = count.toJson();
    reopened["status"] = "in_progress";
    EXPECT_EQ(send("POST", "/api/v2/inventory-counts", reopened, "1234").status, 409);
    EXPECT_EQ(get("/api/v2/inventory-counts", "1234").json()[0]["status"], "completed");
}

// "." and ".." are marking codes like any other, though an HTTP client drops
// them from a path: they are asked for as the query parameter "code".
TEST_F(WarehouseRoutesTest, DotMarkingCodesAreFoundByTheQueryForm)
{
    send("POST", "/api/v2/markings", Json::array({markingBody("."), markingBody(".."), markingBody("a b")}), "1234");
    for (const char* query : {"?code=.", "?code=%2E%2E", "?code=a%20b"}) {
        const HttpResult found = get(QStringLiteral("/api/v2/markings/code") + QString::fromLatin1(query), "1234");
        ASSERT_EQ(found.status, 200) << query;
        // Skips the 6 characters of "?code=" and decodes the rest: "?code=%2E%2E" gives "..", the
        // code as it was stored.
        EXPECT_EQ(found.json()["markingCode"], QUrl::fromPercentEncoding(QByteArray(query).mid(6)).toStdString());
    }
    // Three dots were never stored, so this is a plain miss; a request with no code at all gets
    // the same 404.
    EXPECT_EQ(get("/api/v2/markings/code?code=...", "1234").status, 404);
    EXPECT_EQ(get("/api/v2/markings/code", "1234").status, 404);
    // The code "." exists, yet without a PIN the answer is 403, so the query form asks for the PIN
    // like the other routes.
    EXPECT_EQ(get("/api/v2/markings/code?code=.").status, 403);
}
