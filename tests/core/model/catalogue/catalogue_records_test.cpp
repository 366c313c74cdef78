/*
 * Checks how the catalogue records (products, categories, places, employees, roles, customers) are
 * read from JSON and written back. Input text goes through catalogueJson into a record's fromJson,
 * and toJson output goes through dumpCatalogue to be compared character by character, so key
 * order, explicit nulls and number form all count as part of the format. Tests that depend on the
 * current time replace the shared source in Clock and hand back an empty one when finished. The
 * place tests also link records through shared pointers, to cover trees, loops and very deep
 * chains.
 */
#include "core/model/category_model/category_model.h"
#include "core/model/employee_models/employee_model.h"
#include "core/model/employee_models/role_model.h"
#include "core/model/other_models/customer_model.h"
#include "core/model/place_models/place_model.h"
#include "core/model/product_models/product_model.h"
#include "core/model/product_params_models/product_params.h"
#include "core/utils/clock.h"
#include "core/utils/uuid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

Json catalogueJson(const char* text)
{
    return json::parse(QByteArray(text));
}

std::string dumpCatalogue(const Json& v)
{
    return json::dump(v).toStdString();
}

// Freezes Clock at one moment for the life of the object. The destructor installs an empty source
// rather than the previous one, so two of these must not be nested.
struct CatalogueClock {
    explicit CatalogueClock(const DateTime& at)
    {
        const qint64 us = at.microsecondsSinceEpoch();
        // The microseconds are captured by value, so the source does not depend on the caller's
        // DateTime staying alive.
        Clock::setNowSource([us] { return us; });
    }
    ~CatalogueClock() { Clock::setNowSource({}); }
};

// Each reader fails on each of these inputs.
struct FailCase {
    const char* name;
    // Type-erased so that one table can hold readers of unrelated record types. The record that is
    // read is dropped, since only the exception matters.
    std::function<void(const Json&)> read;
    const char* input;
};

TEST(CatalogueReadersTest, RefuseMissingAndMistypedValues)
{
    const auto product = [](const Json& v) { Product::fromJson(v); };
    const auto category = [](const Json& v) { Category::fromJson(v); };
    const auto place = [](const Json& v) { Place::fromJson(v); };
    const auto employee = [](const Json& v) { Employee::fromJson(v); };
    const auto role = [](const Json& v) { Role::fromJson(v); };
    const auto customer = [](const Json& v) { Customer::fromJson(v); };
    // Each row is meant to fail for the reason in its name, so the required fields are filled in
    // around the fault: the number pin row carries all the other employee fields. A whole number
    // written as a real, such as 3.0, is still refused for an index. Faults inside a nested
    // father, child or category must surface from the outer reader too.
    const FailCase cases[] = {
        {"product without name", product, "{}"},
        {"product text price", product, R"({"name":"Tea","price":"12"})"},
        {"product real index", product, R"({"name":"Tea","index":3.0})"},
        {"product text flag", product, R"({"name":"Tea","unlimited":"yes"})"},
        {"product preset not list", product, R"({"name":"Tea","presetAmounts":1})"},
        {"product preset text", product, R"({"name":"Tea","presetAmounts":[1,"2"]})"},
        {"product bad category", product, R"({"name":"Tea","category":{"id":"c"}})"},
        {"category without name", category, R"({"id":"c"})"},
        {"category real index", category, R"({"name":"A","index":1.5})"},
        {"category printer not map", category, R"({"name":"A","printerParams":"x"})"},
        {"place number name", place, R"({"name":5})"},
        {"place bad father", place, R"({"father":{"index":2.0}})"},
        {"place bad child", place, R"({"children":[{"percentNull":"no"}]})"},
        {"place text price", place, R"({"price":"5000"})"},
        {"employee without createdDate", employee,
         R"({"fullname":"A","id":"e","roleId":"r","roleName":"admin"})"},
        {"employee null roleName", employee,
         R"({"fullname":"A","createdDate":"","id":"e","roleId":"r","roleName":null})"},
        {"employee number pin", employee,
         R"({"fullname":"A","createdDate":"","id":"e","roleId":"r","roleName":"x","pincode":1234})"},
        {"role without id", role, R"({"name":"Kassir"})"},
        {"role permissions not list", role, R"({"name":"K","id":"r","permissions":"cashier"})"},
        {"customer number phone", customer, R"({"phone":998})"},
        {"customer number created", customer, R"({"created":20240101})"},
    };
    // The expectation is non-fatal, so one run reports each failing row, identified by its name.
    for (const auto& c : cases)
        EXPECT_THROW(c.read(catalogueJson(c.input)), JsonReadError) << c.name;
}

// Covers three ways of ending up with a default: an absent key, an explicit null and a number that
// is not finite.
TEST(ProductTest, ReadDefaultsAndWidening)
{
    const Product p = Product::fromJson(catalogueJson(R"({"name":"Tea"})"));
    EXPECT_EQ(p.price, 0.0);
    EXPECT_EQ(p.amount, 1.0);
    EXPECT_EQ(p.percent, 0.0);
    EXPECT_EQ(p.id, "");
    EXPECT_EQ(p.index, 9999);
    EXPECT_FALSE(p.unlimited || p.requiresMarking || p.isDispenseSale || p.useRecipeCost);
    EXPECT_FALSE(p.images || p.category || p.presetAmounts);

    // The integer price 12 widens to 12.0, the null amount falls back to 1.0 just as an absent one
    // does, and the number 1 in images becomes the text "1". The last is a leniency of images
    // only: text among the preset amounts is refused in the table above.
    const Product q = Product::fromJson(
        catalogueJson(R"({"name":"Tea","price":12,"amount":null,"index":3,"images":[1,"b.png"],
              "presetAmounts":[1,0.5]})"));
    EXPECT_EQ(q.price, 12.0);
    EXPECT_EQ(q.amount, 1.0);
    EXPECT_EQ(q.index, 3);
    EXPECT_EQ(*q.images, (QStringList{"1", "b.png"}));
    EXPECT_EQ(*q.presetAmounts, (QList<double>{1.0, 0.5}));

    // JSON text has no form for NaN or infinity, so the values are put into the parsed object
    // directly. Each field falls back to its own default, hence 0.0 for price but 1.0 for amount.
    Json nonFinite = catalogueJson(R"({"name":"Tea"})");
    nonFinite["price"] = std::nan("");
    nonFinite["amount"] = INFINITY;
    const Product r = Product::fromJson(nonFinite);
    EXPECT_EQ(r.price, 0.0);
    EXPECT_EQ(r.amount, 1.0);
}

// With the clock frozen, the missing dates come out as a known text. The id is the literal text
// "null", which the writer treats like a missing id and replaces with a generated one.
TEST(ProductTest, GoldenTextWithSubstitutedDatesAndId)
{
    CatalogueClock clock(DateTime::local(2024, 5, 1, 9, 30));
    Product p;
    p.name = "Tea";
    p.id = "null";
    p.price = 5000;
    const Json first = p.toJson();
    const QString id = QString::fromStdString(first["id"].get<std::string>());
    EXPECT_EQ(Uuid::version(id), 1);
    // The generated id differs from run to run, so its version is checked first and then a fixed
    // word takes its place in a copy. The key keeps its position, so the order can still be
    // compared.
    Json golden = first;
    golden["id"] = "ID";
    EXPECT_EQ(dumpCatalogue(golden),
              R"({"name":"Tea","cratedDate":"2024-05-01T09:30:00.000",)"
              R"("updatedDate":"2024-05-01T09:30:00.000","description":null,"images":null,)"
              R"("measure":null,"color":null,"size":null,"package":null,"mxik":null,)"
              R"("barcode":null,"price":5000.0,"amount":1.0,"percent":0.0,"id":"ID",)"
              R"("productId":null,"category":null,"unlimited":false,"requiresMarking":false,)"
              R"("isDispenseSale":false,"oldImage":null,"index":9999,"presetAmounts":null,)"
              R"("useRecipeCost":false})");
    // The record keeps its own values; a second writing picks a new id.
    EXPECT_EQ(p.id, "null");
    EXPECT_FALSE(p.cratedDate);
    // The clock is still frozen here, so the two ids must differ by something other than the time.
    EXPECT_NE(p.toJson()["id"], first["id"]);
    // An empty id is replaced in the same way as "null", while a real id such as "p1" passes
    // through untouched.
    p.id = "";
    EXPECT_EQ(Uuid::version(QString::fromStdString(p.toJson()["id"].get<std::string>())), 1);
    p.id = "p1";
    EXPECT_EQ(p.toJson()["id"], "p1");
}

TEST(ProductTest, AProductThatHasAnIdTakesNoNewOne)
{
    // A new time-based id reads the clock; the dates are given.
    int clockReads = 0;
    // The source refers to a local counter, so it has to be removed before this function returns.
    Clock::setNowSource([&] {
        ++clockReads;
        return DateTime::local(2024, 5, 1, 9, 30).microsecondsSinceEpoch();
    });
    // Both dates are supplied because the writer fills missing ones from the clock. With them
    // present, a clock read could only come from needlessly making an id.
    const Product p = Product::fromJson(catalogueJson(R"({"name":"Tea","cratedDate":"2024-01-01T00:00:00.000",)"
                                          R"("updatedDate":"2024-01-01T00:00:00.000","id":"p1"})"));
    EXPECT_EQ(p.toJson()["id"], "p1");
    Clock::setNowSource({});
    EXPECT_EQ(clockReads, 0);
}

TEST(ProductTest, JsonRoundTripKeepsEveryField)
{
    // The text is already in the writer's form: its key order, reals with a decimal point, and an
    // explicit null for each unset category field. Only then can the output equal the input
    // without any normalising.
    const char* text =
        R"({"name":"Tea","cratedDate":"2024-01-01T00:00:00.000","updatedDate":"2024-01-02T00:00:00.000",)"
        R"("description":"hot","images":["a.png","b.png"],"measure":"kg","color":"red","size":"L",)"
        R"("package":"1","mxik":"0210","barcode":"478","price":1.5,"amount":2.0,"percent":10.0,)"
        R"("id":"p","productId":"pp","category":{"name":"Drinks","id":"c","parentId":null,)"
        R"("printerParams":{},"icon":null,"updatedDate":"","index":2},"unlimited":true,)"
        R"("requiresMarking":true,"isDispenseSale":true,"oldImage":"o.png","index":4,)"
        R"("presetAmounts":[0.5,1.0],"useRecipeCost":true})";
    EXPECT_EQ(dumpCatalogue(Product::fromJson(catalogueJson(text)).toJson()), text);
}

TEST(ProductParamsTest, KeyOrder)
{
    EXPECT_EQ(dumpCatalogue(ProductMeasure{"m", "kg"}.toJson()), R"({"id":"m","name":"kg"})");
    EXPECT_EQ(dumpCatalogue(ProductSize{"s", "L", std::nullopt}.toJson()),
              R"({"id":"s","name":"L","description":null})");
    // The initialiser order is id, name, code, but the written order is id, code, name, so the
    // keys cannot be derived from the member order.
    EXPECT_EQ(dumpCatalogue(ProductColor{"c", "Red", "#f00"}.toJson()),
              R"({"id":"c","code":"#f00","name":"Red"})");
}

TEST(CategoryTest, ReadDefaultsAndGoldenText)
{
    Category c = Category::fromJson(catalogueJson(R"({"name":"Drinks"})"));
    EXPECT_EQ(c.index, 9999);
    EXPECT_EQ(c.id, "");
    EXPECT_FALSE(c.parentId || c.icon || c.subcategories);
    // A missing map is read as an empty object and not left unset, unlike parentId and icon.
    EXPECT_EQ(*c.printerParams, Json::object());
    EXPECT_EQ(c.updatedDate, "");

    // Subcategories live in memory only. One is attached here to show that the writer leaves the
    // key out, so reading the text back gives a category without them.
    c.subcategories = QList<Category>{Category::fromJson(catalogueJson(R"({"name":"Tea"})"))};
    const std::string text = dumpCatalogue(c.toJson());
    EXPECT_EQ(text, R"({"name":"Drinks","id":"","parentId":null,"printerParams":{},)"
                    R"("icon":null,"updatedDate":"","index":9999})");
    EXPECT_FALSE(Category::fromJson(catalogueJson(text.c_str())).subcategories);
}

TEST(PlaceTest, PriceIsRealAndIntegerIsWidened)
{
    EXPECT_EQ(*Place::fromJson(catalogueJson(R"({"price":5000.0})")).price, 5000.0);
    EXPECT_EQ(*Place::fromJson(catalogueJson(R"({"price":5000})")).price, 5000.0);
    // An explicit null leaves the price unset; it does not turn into zero.
    EXPECT_FALSE(Place::fromJson(catalogueJson(R"({"price":null})")).price);
}

// The tree is Building, then Hall, then the table T1 with two seats. The outermost place is
// written in full, while its fathers and children use a shorter form without index, updatedDate
// and children.
TEST(PlaceTest, TreeGoldenTextAndReadBack)
{
    auto building = std::make_shared<Place>();
    building->name = "Building";
    building->id = "b";
    auto hall = std::make_shared<Place>();
    hall->name = "Hall";
    hall->id = "h";
    // Set to something other than the default, so that the loss of the index shows after reading
    // back: 1 goes in and 9999 comes out.
    hall->index = 1;
    hall->father = building;
    Place table;
    table.name = "T1";
    table.id = "t1";
    table.father = hall;
    table.price = 5000;
    table.printerParams = catalogueJson(R"({"name":"P","model":"m","url":"u"})");
    Place seat1, seat2;
    seat1.id = "s1";
    seat2.id = "s2";
    table.children = QList<Place>{seat1, seat2};

    // The run of keys that the short form writes after the id, shared by the expected text of
    // seats and fathers.
    const std::string without =
        R"("image":null,"percentNull":false,"percentMxik":null,"percentPackage":null,)"
        R"("priceMxik":null,"pricePackage":null,"printerParams":null,"closePrinterParams":null,)"
        R"("freeColor":null)";
    // Builds the expected text for the first seat. The second is made from it by replacing the
    // first "s1", which is the id because nothing earlier in the text contains those characters.
    const std::string seat = [&](const char* id) {
        return std::string(R"({"name":"","price":null,"percent":null,"id":")") + id + "\","
            + without + R"(,"father":null})";
    }("s1");
    const std::string golden =
        R"({"index":9999,"updatedDate":"","name":"T1","price":5000.0,"id":"t1","percent":null,)"
        R"("image":null,"percentNull":false,"percentMxik":null,"percentPackage":null,)"
        R"("priceMxik":null,"pricePackage":null,"printerParams":{"name":"P","model":"m","url":"u"},)"
        R"("closePrinterParams":null,"freeColor":null,"children":[)"
        + seat + "," + std::string(seat).replace(seat.find("s1"), 2, "s2") + "],"
        + R"("father":{"name":"Hall","price":null,"percent":null,"id":"h",)" + without
        + R"(,"father":{"name":"Building","price":null,"percent":null,"id":"b",)" + without
        + R"(,"father":null}}})";
    const Json written = table.toJson();
    EXPECT_EQ(dumpCatalogue(written), golden);

    const Place back = Place::fromJson(written);
    // A fatal check, because the lines below dereference both fathers.
    ASSERT_TRUE(back.father && back.father->father);
    EXPECT_EQ(back.father->index, 9999); // index not carried by the father's form
    EXPECT_EQ(back.father->father->name, "Building");
    EXPECT_EQ(back.children->size(), 2);
    // A seat's short form has no children key, so the list is unset after reading, which differs
    // from an empty list.
    EXPECT_FALSE(back.children->at(0).children);

    // An unset list on the outermost place is written as [], so a round trip turns unset into an
    // empty list.
    Place bare;
    const Json bareJson = bare.toJson();
    EXPECT_EQ(bareJson["children"], Json::array());
    EXPECT_EQ(Place::fromJson(bareJson).children->size(), 0);
}

// Two places are each other's father. Writing a gives a, then b, then null where a would come
// round again, and the form without children must stop at the same point.
TEST(PlaceTest, LoopedFatherChainIsWrittenOnce)
{
    auto a = std::make_shared<Place>();
    auto b = std::make_shared<Place>();
    a->id = "a";
    b->id = "b";
    a->father = b;
    b->father = a;
    const Json written = a->toJson();
    EXPECT_EQ(written["father"]["id"], "b");
    EXPECT_TRUE(written["father"]["father"].is_null());
    EXPECT_EQ(a->toJsonWithoutChildren()["father"]["father"], nullptr);
    b->father.reset(); // break the cycle
}

TEST(PlaceTest, NestingDeeperThanTheLimitIsRefusedNotACrash)
{
    // {"id":"t","father":{"id":"t","father":...}} or the same through children.
    auto nested = [](const char* link, int depth) {
        // Built from the inside out: the leaf is wrapped depth times, so a depth of 256 means 257
        // places joined by 256 links.
        Json place = Json{{"id", "leaf"}};
        for (int i = 0; i < depth; ++i) {
            Json parent = Json{{"id", "t"}};
            // Converted to a string because comparing two char pointers would compare addresses.
            if (std::string(link) == "children")
                parent[link] = Json::array({std::move(place)});
            else
                parent[link] = std::move(place);
            place = std::move(parent);
        }
        return place;
    };
    // 256 links are the most the reader accepts and 257 the fewest it refuses. 20000 shows that
    // the refusal comes before the recursion could exhaust the stack, for either kind of link.
    for (const char* link : {"father", "children"}) {
        EXPECT_NO_THROW(Place::fromJson(nested(link, 256))) << link;
        for (int depth : {257, 20000}) {
            // Caught by hand rather than with EXPECT_THROW, so that the message can be checked and
            // not only the type.
            try {
                Place::fromJson(nested(link, depth));
                ADD_FAILURE() << link << " " << depth << " was read";
            } catch (const JsonReadError& e) {
                EXPECT_TRUE(QString::fromUtf8(e.what()).contains("nested deeper than 256")) << e.what();
            }
        }
    }

    // A chain linked in code is refused by the writers as well.
    auto top = std::make_shared<Place>();
    std::shared_ptr<Place> at = top;
    // Makes 300 links, well past the limit of 256, without going through the reader.
    for (int i = 0; i < 300; ++i) {
        at->father = std::make_shared<Place>();
        at = at->father;
    }
    EXPECT_THROW(top->toJson(), JsonReadError);
    EXPECT_THROW(top->toJsonWithoutChildren(), JsonReadError);
    // Taken apart link by link: a 300-deep chain of shared fathers would
    // otherwise be destroyed recursively too.
    while (top) {
        // The exchange empties the first place's father before that place is released, so its
        // destructor has no chain to follow. The returned pointer keeps the rest alive: top moves
        // to the second place, then the third, until it is null.
        top = std::exchange(top->father, nullptr);
    }
}

TEST(EmployeeTest, ReadAndGoldenText)
{
    const Employee e = Employee::fromJson(
        catalogueJson(R"({"fullname":"Ali","createdDate":"2024-01-01T00:00:00.000","id":"e1",)"
          R"("roleId":"r1","roleName":"admin"})"));
    // A missing pincode is read as empty text and written as such, whereas phone and description
    // stay unset and are written as null.
    EXPECT_EQ(e.pincode, "");
    EXPECT_FALSE(e.phone || e.description);
    EXPECT_EQ(dumpCatalogue(e.toJson()),
              R"({"fullname":"Ali","createdDate":"2024-01-01T00:00:00.000","description":null,)"
              R"("phone":null,"id":"e1","roleName":"admin","roleId":"r1","pincode":""})");
}

TEST(RoleTest, PermissionsAndFixedList)
{
    // Absent permissions give an empty list, which is written as [] and not as null.
    const Role r = Role::fromJson(catalogueJson(R"({"name":"Kassir","id":"r"})"));
    EXPECT_TRUE(r.permissions.isEmpty());
    EXPECT_EQ(dumpCatalogue(r.toJson()), R"({"id":"r","name":"Kassir","permissions":[]})");
    // Only the list itself is type-checked. Its elements are kept as they came, so the number 1
    // survives next to the text.
    const Role mixed = Role::fromJson(catalogueJson(R"({"name":"K","id":"r","permissions":["cashier",1]})"));
    EXPECT_EQ(dumpCatalogue(mixed.toJson()), R"({"id":"r","name":"K","permissions":["cashier",1]})");
    EXPECT_EQ(Role::permissionList(), (QStringList{"ofitsant", "cashier", "warehouse"}));
}

TEST(CustomerTest, LenientDatesAndGoldenText)
{
    // No customer field is required, so an empty object is a valid record.
    const Customer empty = Customer::fromJson(catalogueJson("{}"));
    EXPECT_EQ(empty.id, "");
    EXPECT_FALSE(empty.created || empty.updated);

    // Date text that cannot be parsed leaves the date unset instead of failing, although a number
    // in its place is refused. A bare day is read as midnight and written without a zone mark.
    const Customer c = Customer::fromJson(
        catalogueJson(R"({"id":"c","name":"Vali","phone":"+998","created":"2024-03-05",)"
          R"("updated":"not a date"})"));
    EXPECT_FALSE(c.updated);
    EXPECT_EQ(dumpCatalogue(c.toJson()), R"({"id":"c","name":"Vali","phone":"+998","note":null,)"
                                R"("address":null,"created":"2024-03-05T00:00:00.000","updated":null})");

    // A time with an offset is converted to UTC: 10:00 at +05:00 becomes 05:00 and is written with
    // a trailing Z.
    const Customer z = Customer::fromJson(catalogueJson(R"({"created":"2024-03-05T10:00:00+05:00"})"));
    EXPECT_TRUE(z.created->isUtc());
    EXPECT_EQ(z.toJson()["created"], "2024-03-05T05:00:00.000Z");
}

} // namespace
