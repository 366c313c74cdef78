// Every door that writes a record takes only what the till's own screens
// give, and a record's state and stock change only by its own step: the
// main till's routes on loopback, with the till's own fiscal step and a Qpos
// module on loopback. A refused request is answered 400 in the till's words
// and stores nothing; places, products, ingredients, purchases, stock
// movements, counts, markings, moves, order opens and closes each have
// their table of cases.

#include "order_route_fixture.h"

#include "core/config/app_text.h"
#include "core/database/inventory_count_database.h"
#include "core/database/marking_database.h"
#include "core/database/recipe_database.h"
#include "core/database/shopping_database.h"
#include "core/database/warehouse_transaction_database.h"
#include "core/model/product_models/shopping_model.h"
#include "core/model/warehouse_models/inventory_count_model.h"
#include "core/model/warehouse_models/warehouse_transaction.h"
#include "server/close_fiscal.h"

#include "support/fake_fiscal_module.h"

#include <cmath>

// Each test seeds the till through its routes, sends a table of bodies, and then reads the
// databases back, because a 400 alone does not prove that nothing was stored. The rows of a table
// share one database, so a refused row that leaves something behind shows up in the totals and
// logs checked after the loop. In most tables a refused row spoils one figure and keeps the rest
// sound, which ties the refusal to that figure. The helpers build bodies from the till's own
// models and turn movements into a sum or a line of text.
class RecordDoorsTest : public OrderRouteTest {
protected:
    void SetUp() override
    {
        // Set ahead of the base SetUp, so the base's own preparation already runs with the payment
        // controller's fiscal step in place.
        fiscalizer = paymentControllerFiscalizer();
        OrderRouteTest::SetUp();
        // Saved after the base SetUp has run. The limit of 50 is what the discount test counts on:
        // 50 % is stored there, 90 % is refused, and the refusal quotes "50%".
        saveSettings([this](AppModel& m) {
            m.fiscalType = QStringLiteral("qpos");
            m.fiscalDriveUrl = module.baseUrl();
            m.maxDiscountPercent = 50;
        });
    }

    // Waits up to 5 seconds for the work that orders leave running after their answer. A fatal
    // failure in here returns from this helper only, so the calling test goes on and its own
    // checks still run.
    void settle() { ASSERT_TRUE(QTest::qWaitFor([] { return OrderDatabase::runningFollowUps() == 0; }, 5000)); }

    // A 400 in the till's words of `key`.
    static void expectRefused(const HttpResult& r, const char* key)
    {
        EXPECT_EQ(r.status, 400) << r.body.constData();
        // The words are compared only on a 400, so a wrong status gives one clear failure with the
        // body printed, not a second one about a missing error text.
        if (r.status == 400)
            EXPECT_EQ(json::stringOr(r.json(), "error").toStdString(),
                      appText(QString::fromLatin1(key)).toStdString());
    }

    // Goes through the Ingredient model's own map, so the body has the keys the till itself
    // writes; only the id, the stock and the unit price differ between cases.
    static Json ingredientBody(const QString& id, double quantity, std::optional<double> unitPrice)
    {
        Ingredient i;
        i.id = id;
        i.name = QStringLiteral("Rice");
        i.quantity = quantity;
        i.unitPrice = unitPrice;
        i.createdAt = DateTime::now();
        i.updatedAt = DateTime::now();
        return i.toMap();
    }
    // Reads the database directly, not through a route. The tests dereference the result
    // unchecked, which holds only because they ask for the rice they have seeded.
    std::optional<Ingredient> ingredient(const QString& id) { return test::awaitTask(RecipeDatabase().getIngredient(id)); }
    QList<WarehouseTransaction> movementsOf(const QString& id) { return WarehouseTransactionDatabase().getByIngredient(id); }
    // The movement log of the ingredient added up.
    double loggedStock(const QString& id)
    {
        // Amounts are signed, so a plain sum gives the stock: 100 bought, -5 wasted and 3 added by
        // hand make 98.
        double sum = 0;
        for (const WarehouseTransaction& m : movementsOf(id))
            sum += m.amount.get();
        return sum;
    }
    // "type amount@price,..." of the ingredient's movements, oldest first.
    std::string movementLog(const QString& id)
    {
        QList<WarehouseTransaction> all = movementsOf(id);
        // The text is compared whole, so the order must be fixed: a lower isarId is taken as the
        // earlier movement.
        std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.isarId < b.isarId; });
        QStringList out;
        // A movement without a unit price prints as -1, which no sound price can be. Doubles print
        // with six significant digits, so 14000 stays whole, but a figure of 1,000,000 would come
        // out as 1e+06.
        for (const WarehouseTransaction& m : all)
            out << QStringLiteral("%1 %2@%3").arg(m.type.get()).arg(m.amount.get()).arg(m.unitPrice.value_or(-1));
        return out.join(',').toStdString();
    }
    Json purchaseBody(const QString& id, const QString& ingredientId, double amount, std::optional<double> price,
                      std::optional<double> total = std::nullopt)
    {
        Shopping p;
        p.id = id;
        p.createdDate = DateTime::now();
        p.updatedDate = DateTime::now();
        RecipeItem line;
        // The line carries the ingredient as it is stored at this moment, with its present unit
        // price, beside the line's own price. The two can differ, which is what the test of a
        // purchase's own price needs. An unknown id gives a blank ingredient.
        line.ingredient = ingredient(ingredientId).value_or(Ingredient{});
        line.amount = amount;
        line.price = price;
        p.items = {line};
        // Without a given total the lines' worth is used, a missing price counting as 0: 10 at
        // 13,000 makes 130,000. A given total replaces it and need not agree with the lines.
        p.totalPrice = total.value_or(amount * price.value_or(0));
        return p.toMap();
    }

    // Built with the fixture, so its address is known before SetUp saves it in the settings. Each
    // test gets a new fixture and so a module without earlier receipts.
    FakeFiscalModule module{FakeFiscalModule::Type::qpos};
};

// A place's percent from 0 to 100 and its price not negative; a product's
// price and first stock finite and not negative. Refused: 400 in the till's
// words, nothing stored.
TEST_F(RecordDoorsTest, PlacesAndProductsTakeOnlyTheFiguresTheScreensGive)
{
    struct Case {
        const char* name;
        const char* path;
        Json body;
        const char* refusal; // none: stored
    };
    // The price key is left out when no price is given, so the percent rows are judged on the
    // percent alone.
    const auto place = [](double percent, std::optional<double> price = std::nullopt) {
        Json j{{"name", "T9"}, {"percent", percent}, {"percentNull", false}};
        if (price)
            j["price"] = *price;
        return j;
    };
    const auto product = [](const char* id, double price, double stock) {
        Json j = OS::product(id, "Juice", price).toJson();
        // The stock is written into the JSON after the model has made it, so figures such as -1e18
        // reach the route just as given.
        j["amount"] = stock;
        return j;
    };
    // The parent's 10 % is sound, so a refusal can come only from the child's -5: the check has to
    // go down into the children.
    Json child = place(10);
    child["children"] = Json::array({Json{{"name", "T9.1"}, {"id", "c1"}, {"percent", -5}}});
    // 1e18 and 1e300 are finite doubles, so those rows show that a figure is also refused for its
    // size, not just for being negative or infinite.
    const Case cases[] = {
        {"place at -90 %", "/api/v2/places", place(-90), "placePercentInvalid"},
        {"place at 101 %", "/api/v2/places", place(101), "placePercentInvalid"},
        {"place at 1e18 %", "/api/v2/places", place(1e18), "placePercentInvalid"},
        {"place priced -14,000", "/api/v2/places", place(10, -14000), "placePriceInvalid"},
        {"place priced 1e18", "/api/v2/places", place(10, 1e18), "placePriceInvalid"},
        {"place whose child is at -5 %", "/api/v2/places", child, "placePercentInvalid"},
        {"place at 10 % priced 5,000", "/api/v2/places", place(10, 5000), nullptr},
        {"product priced -5,000", "/api/v2/products", product("p1", -5000, 3), "priceInvalid"},
        {"product priced 1e18", "/api/v2/products", product("p2", 1e18, 3), "priceInvalid"},
        {"product with first stock -1e18", "/api/v2/products", product("p3", 5000, -1e18), "stockInvalid"},
        {"product with first stock 1e300", "/api/v2/products", product("p4", 5000, 1e300), "stockInvalid"},
        {"product priced 5,000 with 3 in stock", "/api/v2/products", product("p5", 5000, 3), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HttpResult r = send("POST", c.path, c.body, "9999");
        if (c.refusal)
            expectRefused(r, c.refusal);
        else
            EXPECT_EQ(r.status, 200) << r.body.constData();
    }
    QStringList places;
    for (const Place& p : test::awaitTask(PlaceDatabase().get()))
        places << QStringLiteral("%1 %2 %3").arg(p.name).arg(p.percent.value_or(-1)).arg(p.price.value_or(-1));
    places.sort();
    // All seven place rows post the name T9, so a refused one that was stored would add another T9
    // here. -1 marks a percent or price that is not set, as on the two places the fixture brings.
    EXPECT_EQ(places, QStringList({"T9 10 5000", "Table 1 -1 -1", "Terrace -1 -1"}));
    QStringList products;
    for (const Product& p : test::awaitTask(ProductDatabase().get()))
        products << QStringLiteral("%1 %2 %3").arg(p.id).arg(p.price).arg(p.amount);
    products.sort();
    // Only p5 joins the fixture's cake and tea; p1 to p4 were refused.
    EXPECT_EQ(products, QStringList({"cake 40000 10", "p5 5000 3", "tea 5000 10"}));
}

// Rice at 100, read; a purchase of 10 (110); the copy read before written
// back with its name changed keeps 110 and books nothing. A new
// ingredient's first stock and a unit price are finite and not negative.
TEST_F(RecordDoorsTest, AnIngredientsCopyNeverSetsItsStockAndTakesOnlyScreenFigures)
{
    ASSERT_EQ(send("POST", "/api/v2/ingredients", ingredientBody("rice", 100, 14000), "9999").status, 200);
    // Taken before the purchase, so this copy goes on saying 100 after the stock has become 110.
    const Json read = get("/api/v2/ingredients", "9999").json().at(0);
    ASSERT_EQ(send("POST", "/api/v2/shopping", purchaseBody("buy1", "rice", 10, 14000), "9999").status, 200);
    Json copy = read;
    copy["name"] = "Rice, long";
    // The id is already stored, so POST must treat the copy as an edit just as PUT does. Taking
    // the copy's quantity would put the stock back to 100, and booking the difference would add a
    // movement of -10; the quantity and the log below catch either.
    for (const char* method : {"PUT", "POST"}) {
        SCOPED_TRACE(method);
        EXPECT_EQ(send(method, "/api/v2/ingredients", copy, "9999").status, 200);
        EXPECT_EQ(ingredient("rice")->quantity, 110);
        EXPECT_EQ(ingredient("rice")->name, QStringLiteral("Rice, long"));
        // A new ingredient's first stock is itself booked as shopping_income, which is why the log
        // starts with 100@14000 and adds up to the stock.
        EXPECT_EQ(movementLog("rice"), "shopping_income 100@14000,shopping_income 10@14000");
    }

    struct Case {
        const char* name;
        Json body;
        const char* refusal;
    };
    // Built from the stored rice and so bearing its id, these two bodies test the price check on
    // an edit, while i1 to i5 test it on a new ingredient.
    Json negativePrice = read;
    negativePrice["unitPrice"] = -1000;
    Json hugePrice = read;
    hugePrice["unitPrice"] = 1e18;
    const Case cases[] = {
        {"new, first stock -50", ingredientBody("i1", -50, 1000), "stockInvalid"},
        {"new, first stock 1e18", ingredientBody("i2", 1e18, 1000), "stockInvalid"},
        {"new, first stock 1e300", ingredientBody("i3", 1e300, 1000), "stockInvalid"},
        {"new, unit price -1,000", ingredientBody("i4", 5, -1000), "priceInvalid"},
        {"new, unit price 1e18", ingredientBody("i5", 5, 1e18), "priceInvalid"},
        {"stored, unit price -1,000", negativePrice, "priceInvalid"},
        {"stored, unit price 1e18", hugePrice, "priceInvalid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectRefused(send("POST", "/api/v2/ingredients", c.body, "9999"), c.refusal);
    }
    // One ingredient left means i1 to i5 were not stored; the rice's price and logged stock show
    // that the two refused edits changed nothing either.
    EXPECT_EQ(get("/api/v2/ingredients", "9999").json().size(), 1u);
    EXPECT_EQ(ingredient("rice")->unitPrice.value_or(-1), 14000);
    EXPECT_EQ(loggedStock("rice"), 110);
    // Looks for movements as well as ingredients, since a first stock booked before the refusal
    // would leave a movement with no ingredient behind it.
    for (const char* id : {"i1", "i2", "i3", "i4", "i5"})
        EXPECT_TRUE(movementsOf(QString::fromLatin1(id)).isEmpty()) << id;
}

// A purchase buys: its amount above zero, its prices and total not
// negative. A sound one books its stock at the price it was bought at.
TEST_F(RecordDoorsTest, APurchaseBuysAndIsBookedAtItsOwnPrice)
{
    ASSERT_EQ(send("POST", "/api/v2/ingredients", ingredientBody("rice", 100, 14000), "9999").status, 200);
    struct Case {
        const char* name;
        double amount;
        std::optional<double> price;
        std::optional<double> total;
        const char* refusal;
    };
    // In the last row the amount and price are sound and the lines come to 130,000, so only the
    // total of -5 can cause the refusal.
    const Case cases[] = {
        {"amount -10", -10, 13000, std::nullopt, "purchaseAmountInvalid"},
        {"amount 0", 0, 13000, std::nullopt, "purchaseAmountInvalid"},
        {"amount 1e18", 1e18, 13000, std::nullopt, "purchaseAmountInvalid"},
        {"price -1,000", 10, -1000, std::nullopt, "priceInvalid"},
        {"price 1e18", 10, 1e18, std::nullopt, "priceInvalid"},
        {"total -5 for lines of 130,000", 10, 13000, -5, "purchaseTotalInvalid"},
    };
    int n = 0;
    // Every row gets an id of its own, bad1 to bad6, so none of them can pass for a repeat of the
    // one before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectRefused(send("POST", "/api/v2/shopping",
                           purchaseBody(QStringLiteral("bad%1").arg(++n), "rice", c.amount, c.price, c.total), "9999"),
                      c.refusal);
    }
    EXPECT_EQ(get("/api/v2/shopping", "9999").json().size(), 0u);
    // The unit price is checked along with the stock because a purchase that goes through changes
    // both, as the one below shows.
    EXPECT_EQ(ingredient("rice")->quantity, 100);
    EXPECT_EQ(ingredient("rice")->unitPrice.value_or(-1), 14000);

    // Bought at 13,000 while the rice was priced 14,000.
    ASSERT_EQ(send("POST", "/api/v2/shopping", purchaseBody("buy", "rice", 10, 13000), "9999").status, 200);
    // The purchase moves the stock from 100 to 110 and makes its own 13,000 the rice's unit price,
    // while the first stock stays in the log at 14,000. The ingredient copy inside the line still
    // said 14,000, so the booked price must come from the line.
    EXPECT_EQ(ingredient("rice")->quantity, 110);
    EXPECT_EQ(ingredient("rice")->unitPrice.value_or(-1), 13000);
    EXPECT_EQ(movementLog("rice"), "shopping_income 100@14000,shopping_income 10@13000");
}

// A caller's stock movement is a waste or a stock set by hand, of an
// ingredient the till keeps, within what it holds; the stock moves with it
// and its value is the till's unit price, so the log adds up to the stock.
TEST_F(RecordDoorsTest, AStockMovementMovesTheStockAndOnlyAsTheScreensDo)
{
    ASSERT_EQ(send("POST", "/api/v2/ingredients", ingredientBody("rice", 100, 14000), "9999").status, 200);
    struct Case {
        const char* name;
        const char* ingredientId;
        const char* type;
        double amount;
        const char* refusal; // none: booked
    };
    // The rice holds 100 until the last two rows, so a waste of 101 would leave -1 and is refused
    // as past the stock. The two booked rows come last and give 100 - 5 + 3 = 98.
    const Case cases[] = {
        {"order deduction naming no order", "rice", "order_deduction", -5, "movementKindInvalid"},
        {"purchase income without a purchase", "rice", "shopping_income", 5, "movementKindInvalid"},
        {"no kind", "rice", "", -5, "movementKindInvalid"},
        {"waste of an ingredient the till does not keep", "ghost", "waste", -5, "movementIngredientUnknown"},
        {"waste adding stock", "rice", "waste", 5, "stockInvalid"},
        {"waste of -1e18", "rice", "waste", -1e18, "stockInvalid"},
        {"adjustment of 1e18", "rice", "manual_adjustment", 1e18, "stockInvalid"},
        {"waste past the stock", "rice", "waste", -101, "movementPastStock"},
        {"waste of 5", "rice", "waste", -5, nullptr},
        {"stock raised by 3 by hand", "rice", "manual_adjustment", 3, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The name "Gold" and the unit price of 1e18 go with every row, the booked ones too. Those
        // are still answered 200, and the log shows 14000, so the body's price is ignored rather
        // than refused.
        const Json body{{"ingredientId", c.ingredientId}, {"ingredientName", "Gold"}, {"amount", c.amount},
                        {"type", c.type}, {"unitPrice", 1e18}};
        const HttpResult r = send("POST", "/api/v2/warehouse-transactions", body, "9999");
        if (c.refusal)
            expectRefused(r, c.refusal);
        else
            EXPECT_EQ(r.status, 200) << r.body.constData();
    }
    EXPECT_EQ(ingredient("rice")->quantity, 98);
    // The sum of the log is compared with the same 98 as the stock, so a movement written without
    // moving the stock, or the reverse, fails one of the two checks.
    EXPECT_EQ(loggedStock("rice"), 98);
    EXPECT_EQ(movementLog("rice"), "shopping_income 100@14000,waste -5@14000,manual_adjustment 3@14000");
    EXPECT_TRUE(movementsOf(QStringLiteral("ghost")).isEmpty());
}

// A count's figures are finite and not negative, and a count becomes
// completed only by its completion: one posted "completed" is refused and
// moves no stock.
TEST_F(RecordDoorsTest, ACountIsCompletedOnlyByItsCompletion)
{
    ASSERT_EQ(send("POST", "/api/v2/ingredients", ingredientBody("rice", 100, 14000), "9999").status, 200);
    // Builds a count of one line whose system quantity equals the seeded 100, so only the counted
    // figure and the status vary.
    const auto count = [](const char* id, double counted, const QString& status) {
        InventoryCountItem item;
        item.ingredientId = QStringLiteral("rice");
        item.ingredientName = QStringLiteral("Rice");
        item.systemQuantity = 100;
        item.actualQuantity = counted;
        item.unitPrice = 14000;
        return InventoryCount(QStringLiteral("Keeper"), {item}, status,
                              InventoryCount::Fields{.id = QString::fromLatin1(id)})
            .toJson();
    };
    struct Case {
        const char* name;
        Json body;
        const char* refusal;
    };
    // c1 and c4 have the same sound figures and differ only in status, so c1 can be refused only
    // for being posted as completed.
    const Case cases[] = {
        {"completed, 40 counted of 100", count("c1", 40, InventoryCount::statusCompleted), "countCompletedByCompletion"},
        {"draft, -40 counted", count("c2", -40, InventoryCount::statusDraft), "stockInvalid"},
        {"draft, 1e18 counted", count("c3", 1e18, InventoryCount::statusDraft), "stockInvalid"},
        {"draft, 40 counted", count("c4", 40, InventoryCount::statusDraft), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HttpResult r = send("POST", "/api/v2/inventory-counts", c.body, "9999");
        if (c.refusal)
            expectRefused(r, c.refusal);
        else
            EXPECT_EQ(r.status, 200) << r.body.constData();
    }
    const Json counts = get("/api/v2/inventory-counts", "9999").json();
    ASSERT_EQ(counts.size(), 1u);
    EXPECT_EQ(counts[0]["id"], "c4");
    EXPECT_EQ(counts[0]["status"], "draft");
    // The stored draft counted 40 against 100, yet the stock stays at 100 and no movement of -60
    // appears: saving a draft does not apply its difference.
    EXPECT_EQ(ingredient("rice")->quantity, 100);
    EXPECT_EQ(movementLog("rice"), "shopping_income 100@14000");
}

// A marking is registered in the warehouse or opened for sale by portions;
// sold and refunded come only from the sale and the refund.
TEST_F(RecordDoorsTest, AMarkingsStatusIsSetOnlyByTheSaleOrRefundThatMovesIt)
{
    // The status key is left out when none is given, which leaves the starting status to the till;
    // the checks below find it to be inWarehouse.
    const auto marking = [](const char* code, std::optional<const char*> status) {
        Json j{{"productId", "tea"}, {"productName", "Tea"}, {"barcode", "478"}, {"markingCode", code}};
        if (status)
            j["status"] = *status;
        return j;
    };
    for (const char* status : {"inSold", "inRefund", "bogus-state"}) {
        SCOPED_TRACE(status);
        expectRefused(send("POST", "/api/v2/markings", Json::array({marking("new", status)}), "9999"),
                      "markingStatusInvalid");
    }
    ASSERT_EQ(send("POST", "/api/v2/markings", Json::array({marking("m1", std::nullopt)}), "9999").status, 200);
    // The posted marking had no id, so the one the till gave it is looked up by its code; the
    // status route names a marking by that id.
    const QString id = MarkingDatabase().findByMarkingCode(QStringLiteral("m1"))->id;
    for (const char* status : {"inSold", "inRefund", "bogus-state"}) {
        SCOPED_TRACE(status);
        expectRefused(send("PUT", "/api/v2/markings/status", Json{{"id", id}, {"status", status}}, "9999"),
                      "markingStatusInvalid");
        EXPECT_EQ(MarkingDatabase().findByMarkingCode(QStringLiteral("m1"))->status, QStringLiteral("inWarehouse"));
    }
    // The one status change in this test that the route accepts: a marking in the warehouse is
    // opened.
    EXPECT_EQ(send("PUT", "/api/v2/markings/status", Json{{"id", id}, {"status", "opened"}}, "9999").status, 200);
    EXPECT_EQ(MarkingDatabase().findByMarkingCode(QStringLiteral("m1"))->status, QStringLiteral("opened"));
    // Only m1 exists, so none of the three refused posts of the code "new" was stored.
    EXPECT_EQ(MarkingDatabase().getAll().size(), 1);

    // A sold marking stays sold.
    MarkingDatabase().updateStatus(id, QStringLiteral("inSold"));
    // The same request was accepted while the marking was inWarehouse, so the route must look at
    // the stored status and not just at the one asked for.
    expectRefused(send("PUT", "/api/v2/markings/status", Json{{"id", id}, {"status", "opened"}}, "9999"),
                  "markingStatusInvalid");
    EXPECT_EQ(MarkingDatabase().findByMarkingCode(QStringLiteral("m1"))->status, QStringLiteral("inSold"));
}

// Tea x3 open on table 1: a move to a place the till does not keep is
// refused and leaves the bill on its table; a move to a kept place takes
// that place as the till keeps it, not the body's copy.
TEST_F(RecordDoorsTest, AnOrderMovesOnlyToAPlaceTheTillKeeps)
{
    const Order read = open(t1, {OS::line(tea, 3)});
    Json ghost = Place{}.toJson();
    ghost["id"] = "no-such-place";
    ghost["name"] = "ghost";
    ghost["percent"] = -90;
    // Bears the real id of table 2 with a false percent and name. Were the body believed, the bill
    // would move to a place at -90 %.
    Json t2Copy = t2.toJson();
    t2Copy["percent"] = -90;
    t2Copy["name"] = "Renamed";
    struct Case {
        const char* name;
        Json source;
        Json target;
        int status;
        const char* atT1;
        const char* atT2;
    };
    // The rows build on each other and must keep this order: the first leaves the bill on table 1,
    // the second takes it to table 2, and the third finds it there and must not disturb it. "-"
    // stands for a table without an open bill.
    const Case cases[] = {
        {"to a place the till does not keep", t1.toJson(), ghost, 400, "Teax3", "-"},
        {"to table 2 with the body's copy at -90 %", t1.toJson(), t2Copy, 200, "-", "Teax3"},
        {"swap with a place the till does not keep", ghost, t2.toJson(), 400, "-", "Teax3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HttpResult r = send("POST", "/api/v2/order-move", Json{{"source", c.source}, {"target", c.target}}, "1234");
        EXPECT_EQ(r.status, c.status) << r.body.constData();
        if (c.status == 400)
            EXPECT_EQ(json::stringOr(r.json(), "error"), appText(QStringLiteral("placeUnknown")));
        EXPECT_EQ(linesAt(t1.id).toStdString(), c.atT1);
        EXPECT_EQ(linesAt(t2.id).toStdString(), c.atT2);
    }
    const std::optional<Order> moved = stored(t2.id);
    ASSERT_TRUE(moved);
    // The same id shows that the bill itself moved and was not copied into a new order; its place
    // has table 2's kept name and no percent.
    EXPECT_EQ(moved->id, read.id);
    EXPECT_EQ(moved->place.name, t2.name);
    EXPECT_FALSE(moved->place.percent);
    // Goes through every stored order, because a bill put on the unknown place would not show in
    // the lines of table 1 or 2.
    int onGhost = 0;
    for (const OrderIsar& o : IsarDatabase::instance().isar().collection<OrderIsar>().filter().findAll())
        onGhost += o.place->id == QStringLiteral("no-such-place");
    EXPECT_EQ(onGhost, 0);
}

// Tea x3 (15,000), maxDiscountPercent 50: an open or an update stores no
// discount its close would refuse.
TEST_F(RecordDoorsTest, AnOpenOrUpdateStoresNoDiscountTheCloseWouldRefuse)
{
    struct Case {
        const char* name;
        const char* method;
        const char* type;
        double value;
        int status;
        bool limitWords; // refused in the words of the discount limit
    };
    // The two stored rows sit right at their bounds: 50 % equals the limit, and a fixed 15,000
    // equals the whole bill of 3 x 5,000. A fixed 20,000 is more than the bill and is refused.
    const Case cases[] = {
        {"open, 90 %", "POST", "percent", 90, 400, false},
        {"open, fixed 20,000", "POST", "fixed", 20000, 400, false},
        {"update, 90 %", "PUT", "percent", 90, 400, true},
        {"update, fixed 20,000", "PUT", "fixed", 20000, 400, false},
        {"open, 50 %", "POST", "percent", 50, 200, false},
        {"update, fixed 15,000", "PUT", "fixed", 15000, 200, false},
    };
    int minute = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Order> before = stored(t1.id);
        // A stored bill is sent back as it was read, with its version as the expected one, so that
        // the discount is what gets judged and not a stale copy. With no bill on the table a new
        // order is built.
        Order o = before.value_or(orderAt(t1, {OS::line(tea, 3)}));
        if (before)
            o.expectedUpdatedDate = before->updatedDate;
        // Gives each row a later date of its own, the minute padded to two digits: 10:01 for the
        // first row, 10:06 for the last.
        o.updatedDate = QStringLiteral("2024-05-01T10:%1:00.000").arg(minute++, 2, 10, QLatin1Char('0'));
        o.discountType = QString::fromLatin1(c.type);
        o.discountValue = c.value;
        const HttpResult r = send(c.method, "/api/v2/order/" + t1.id, o.toJson(), "5678");
        EXPECT_EQ(r.status, c.status) << r.body.constData();
        if (c.status == 400) {
            const QString words = json::stringOr(r.json(), "error");
            if (c.limitWords)
                EXPECT_TRUE(words.contains(QStringLiteral("50%"))) << words.toStdString();
            else
                EXPECT_EQ(words, appText(QStringLiteral("discountInvalid")));
            // After a refusal the table must be as it was: no bill where there was none, and the
            // old discount value on a bill that was there.
            const std::optional<Order> after = stored(t1.id);
            EXPECT_EQ(after.has_value(), before.has_value());
            if (after && before)
                EXPECT_EQ(after->discountValue.value_or(-1), before->discountValue.value_or(-1));
        }
    }
    const std::optional<Order> kept = stored(t1.id);
    ASSERT_TRUE(kept);
    // The last row's update replaced the 50 % stored by the row before it, so both the type and
    // the value must have changed.
    EXPECT_EQ(kept->discountType.value_or(QString()), QStringLiteral("fixed"));
    EXPECT_EQ(kept->discountValue.value_or(-1), 15000);
}

// A close whose body names another state than "completed" is a sale with
// its receipt: the module registers each one.
TEST_F(RecordDoorsTest, ACloseOfAnyStatusIsASaleWithItsReceipt)
{
    int n = 0;
    for (const char* status : {"cancelled", "refunded", "opened", "bogus"}) {
        SCOPED_TRACE(status);
        // Each status gets a new table, c1 to c4, and an order of its own, so the receipts counted
        // by order id cannot mix between rows.
        const Place place = OS::table(QStringLiteral("c%1").arg(++n), QStringLiteral("Table"));
        test::awaitTask(seedPlaces({place}));
        Order closing = open(place, {OS::line(tea, 3, place.id)});
        // The close names the version it has just opened, so it is not turned down as a conflict
        // before its status matters.
        closing.expectedUpdatedDate = closing.updatedDate;
        closing.status = QString::fromLatin1(status);
        const HttpResult r = httpRequest("POST", url("/api/v2/order-close/" + place.id),
                                         json::dump(closing.toJson()), withPin("5678"));
        // Work started by the close can outlast its answer, so the order and the receipts are read
        // only once it has ended.
        settle();
        EXPECT_EQ(r.status, 200) << r.body.constData();
        const std::optional<Order> sold = OrderDatabase().getOrderById(closing.id);
        ASSERT_TRUE(sold);
        EXPECT_EQ(sold->status.value_or(QString()), QStringLiteral("completed"));
        // Exactly one: a close taken for a cancellation would register none, and one registered
        // twice would give 2.
        EXPECT_EQ(module.receiptsOf(closing.id), 1);
        // The fiscal sign must also be on the stored order, so a receipt that only the module
        // knows of is not enough.
        EXPECT_TRUE(sold->fiscalSign && !sold->fiscalSign->isEmpty());
    }
}
