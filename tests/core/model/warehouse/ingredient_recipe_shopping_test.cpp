/*
 * Checks the JSON forms of ingredients, recipe lines and purchases. The three are nested: a
 * purchase holds recipe lines and a line holds an ingredient, so an error deep inside must fail
 * the outer read. The tests start from ingredientJson or purchase, change a fresh copy and then
 * compare fields, whole records or the written text.
 */
#include "core/model/product_models/ingredient_model.h"
#include "core/model/product_models/recipe_item_model.h"
#include "core/model/product_models/shopping_model.h"
#include "core/utils/json.h"

#include <gtest/gtest.h>

namespace {

Json parse(const char* text) { return json::parse(QByteArray(text)); }

// Holds only the five required keys, so tests can add optional ones or remove one of these. The
// quantity is an integer to be widened, and updatedAt has microseconds.
Json ingredientJson()
{
    return parse(R"({"id":"ing-1","name":"Un","quantity":3,"createdAt":"2024-05-01T09:30:00.000",
                     "updatedAt":"2024-05-02T10:00:00.000123"})");
}

TEST(IngredientTest, WritesFifteenKeysInOrder)
{
    Ingredient i;
    i.id = "ing-1";
    i.name = "Un";
    i.quantity = 12;
    i.unitPrice = 5000;
    i.createdAt = DateTime::local(2024, 5, 1, 9, 30);
    i.updatedAt = DateTime::local(2024, 5, 2, 10, 0, 0, 0, 123);
    i.measure = "kg";
    i.minStock = 2.5;
    // Microseconds are written only when there are some: createdAt ends in .000, while updatedAt,
    // with 123 microseconds, ends in .000123. Absent fields keep their keys as null.
    EXPECT_EQ(json::dump(i.toMap()),
              R"({"id":"ing-1","name":"Un","image":null,"quantity":12.0,"unitPrice":5000.0,)"
              R"("calory":null,"measure":"kg","createdAt":"2024-05-01T09:30:00.000",)"
              R"("updatedAt":"2024-05-02T10:00:00.000123","recipeId":null,"supplierId":null,)"
              R"("minStock":2.5,"maxStock":null,"sku":null,"category":null})");
}

TEST(IngredientTest, ReadsRequiredOptionalAndWidenedNumbers)
{
    Json j = ingredientJson();
    j["unitPrice"] = 12000; // an integer price is widened
    j["calory"] = 52.5;
    j["maxStock"] = 40;
    j["sku"] = "A-1";
    const Ingredient i = Ingredient::fromMap(j);
    EXPECT_EQ(i.quantity, 3.0);
    EXPECT_EQ(i.unitPrice, 12000.0);
    EXPECT_EQ(i.calory, 52.5);
    EXPECT_EQ(i.maxStock, 40.0);
    EXPECT_EQ(i.sku, QString("A-1"));
    EXPECT_FALSE(i.image.has_value());
    EXPECT_FALSE(i.minStock.has_value());
    EXPECT_EQ(i.updatedAt, DateTime::local(2024, 5, 2, 10, 0, 0, 0, 123));

    j["calory"] = 7; // calories too
    EXPECT_EQ(Ingredient::fromMap(j).calory, 7.0);
}

TEST(IngredientTest, RefusesMissingOrWrongValues)
{
    struct Case {
        const char* key;
        Json value; // null means: remove the key
    };
    const Case cases[] = {
        {"id", nullptr},           {"name", nullptr},        {"quantity", nullptr},
        {"createdAt", nullptr},    {"updatedAt", nullptr},   {"createdAt", "yesterday"},
        {"quantity", "3"},         {"unitPrice", "12000"},   {"id", 5},
        {"measure", 1},            {"minStock", true},       {"updatedAt", 20240501},
    };
    for (const auto& c : cases) {
        // Each case changes a new copy, so one fault never hides another. Rows with nullptr test a
        // missing key, not a key that holds null.
        Json j = ingredientJson();
        if (c.value.is_null())
            j.erase(c.key);
        else
            j[c.key] = c.value;
        EXPECT_THROW(Ingredient::fromMap(j), JsonReadError) << c.key << " = " << c.value.dump();
    }
}

TEST(IngredientTest, RoundTripsToTheMicrosecond)
{
    Ingredient i = Ingredient::fromMap(ingredientJson());
    i.image = "img.png";
    i.calory = 0.1;
    i.unitPrice = 1234.5678;
    i.recipeId = "r";
    i.supplierId = "s";
    i.category = "Sabzavot";
    // The count ends in 123457, that is 123 milliseconds and 457 microseconds past the second, so
    // a writer that stops at milliseconds would fail the comparison.
    i.createdAt = DateTime::fromMicrosecondsSinceEpoch(1714537800123457);
    // The record goes through real text, so 0.1 and 1234.5678 must be written with enough digits
    // to read back as the same doubles.
    EXPECT_EQ(Ingredient::fromMap(json::parse(json::dump(i.toMap()))), i);
}

TEST(RecipeItemTest, WritesSixKeysAndNullByproducts)
{
    Json j = Json::object();
    j["ingredient"] = ingredientJson();
    j["amount"] = 0.25;
    const RecipeItem r = RecipeItem::fromMap(j);
    // A missing list stays absent and is not turned into an empty one; it is then written as null.
    EXPECT_FALSE(r.byproducts.has_value());
    const Json out = r.toJson();
    std::vector<std::string> keys;
    for (auto it = out.begin(); it != out.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"amount", "ingredient", "price", "bruttoAmount",
                                              "yieldPercent", "byproducts"}));
    EXPECT_TRUE(out["byproducts"].is_null());
    EXPECT_EQ(out["ingredient"], Ingredient::fromMap(ingredientJson()).toMap());
}

TEST(RecipeItemTest, ReadsByproductsInOrderAndRefusesBadOnes)
{
    // The sample numbers agree with each other: 80 percent of 1.25 is the amount, 1.
    Json j = Json::object();
    j["ingredient"] = ingredientJson();
    j["amount"] = 1;
    j["bruttoAmount"] = 1.25;
    j["yieldPercent"] = 80;
    j["byproducts"] = parse(R"([{"ingredientId":"b1","ingredientName":"Suyak","amount":0.2},
                                {"ingredientId":"b2","ingredientName":"Yog'","amount":1,"price":300}])");
    const RecipeItem r = RecipeItem::fromMap(j);
    ASSERT_TRUE(r.byproducts.has_value());
    ASSERT_EQ(r.byproducts->size(), 2);
    EXPECT_EQ(r.byproducts->at(1).ingredientId, "b2");
    EXPECT_EQ(r.byproducts->at(1).price, 300.0);
    EXPECT_FALSE(r.byproducts->at(0).price.has_value());
    EXPECT_EQ(json::dump(r.byproducts->at(0).toJson()),
              R"({"ingredientId":"b1","ingredientName":"Suyak","amount":0.2,"price":null})");
    // Writing and reading again must keep the order of the byproducts as well as the absent price
    // of the first one.
    EXPECT_EQ(RecipeItem::fromMap(r.toJson()), r);

    // Each bad line starts again from j, so it has a single fault: first an entry that is not an
    // object, then one without ingredientName.
    Json bad = j;
    bad["byproducts"] = parse(R"([1])");
    EXPECT_THROW(RecipeItem::fromMap(bad), JsonReadError);
    bad = j;
    bad["byproducts"] = parse(R"([{"ingredientId":"b1","amount":1}])");
    EXPECT_THROW(RecipeItem::fromMap(bad), JsonReadError);
    bad = j;
    bad["ingredient"].erase("createdAt"); // a bad ingredient fails the line
    EXPECT_THROW(RecipeItem::fromMap(bad), JsonReadError);
}

Shopping purchase()
{
    // All lines start from the same ingredient and differ only in id and amount, so a total can
    // only be right if lines are matched by id.
    auto line = [](const char* ingredientId, double amount) {
        RecipeItem r;
        r.ingredient = Ingredient::fromMap(ingredientJson());
        r.ingredient.id = ingredientId;
        r.amount = amount;
        r.price = 1000;
        return r;
    };
    Shopping s;
    s.id = "sh-1";
    s.createdDate = DateTime::local(2024, 5, 1, 9, 30);
    s.updatedDate = DateTime::local(2024, 5, 1, 9, 31);
    // The total is not the sum over the lines, which would be 11 times 1000. A reader that worked
    // it out again would not give back 5000.
    s.totalPrice = 5000;
    s.items = {line("a", 2.5), line("b", 7), line("a", 1.5)};
    s.supplierName = "Bozor";
    return s;
}

TEST(ShoppingTest, TotalsTheAmountOfOneIngredient)
{
    const Shopping s = purchase();
    // Both lines of a are added, 2.5 + 1.5. These values are exact in binary, so an exact
    // comparison of doubles is fine here.
    EXPECT_EQ(s.getTotalAmount("a"), 4.0);
    EXPECT_EQ(s.getTotalAmount("b"), 7.0);
    // An id that is not in the purchase gives 0 and no error. Ids are compared with case, so A
    // does not match a.
    EXPECT_EQ(s.getTotalAmount("c"), 0.0);
    EXPECT_EQ(s.getTotalAmount("A"), 0.0);
}

TEST(ShoppingTest, WritesNineKeysAndReadsBack)
{
    const Shopping s = purchase();
    const Json j = s.toMap();
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "createdDate", "updatedDate", "totalPrice",
                                              "items", "note", "supplierId", "supplierName",
                                              "invoiceNumber"}));
    EXPECT_EQ(json::dump(j["createdDate"]), R"("2024-05-01T09:30:00.000")");
    EXPECT_EQ(json::dump(j["totalPrice"]), "5000.0");
    EXPECT_TRUE(j["note"].is_null());
    EXPECT_EQ(Shopping::fromMap(j), s);
}

TEST(ShoppingTest, RefusesMissingKeysAndBadLines)
{
    for (const char* key : {"id", "createdDate", "updatedDate", "totalPrice", "items"}) {
        // A fresh purchase on each pass makes sure that exactly one key is missing.
        Json j = purchase().toMap();
        j.erase(key);
        EXPECT_THROW(Shopping::fromMap(j), JsonReadError) << key;
    }
    Json j = purchase().toMap();
    // Only the middle line is wrong, yet the whole purchase is refused; bad lines are not skipped.
    j["items"][1]["amount"] = "7";
    EXPECT_THROW(Shopping::fromMap(j), JsonReadError);
    j = purchase().toMap();
    j["totalPrice"] = 5000; // an integer total is widened
    EXPECT_EQ(Shopping::fromMap(j).totalPrice, 5000.0);
}

} // namespace
