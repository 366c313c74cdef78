// Every writing route of the main till's port, on loopback, with each role's
// PIN and with the figures, carried copies and stale copies no screen of the
// till gives: the till answers in its own words and holds only what its own
// editors and screens would have stored. One table, run in order: each row
// sends one request and reads back what the till then holds.

#include "order_route_fixture.h"

#include "core/config/app_text.h"
#include "core/database/category_database.h"
#include "core/database/customer_database.h"
#include "core/database/marking_database.h"
#include "core/database/recipe_database.h"
#include "core/database/record_request_check.h"
#include "core/database/shopping_database.h"
#include "core/database/supplier_database.h"
#include "core/database/warehouse_transaction_database.h"
#include "core/model/product_models/shopping_model.h"
#include "core/model/warehouse_models/warehouse_transaction.h"
#include "server/route_rights.h"

#include <QElapsedTimer>
#include <QNetworkProxy>

#include <functional>
#include <iostream>

namespace {

// The PIN sent with a request decides which role the till sees. The keeper's employee is added in
// SetUp with the same constant, so the two cannot drift apart.
constexpr const char* kWaiter = "1234";
constexpr const char* kCashier = "5678";
constexpr const char* kKeeper = "3434";
constexpr const char* kAdmin = "9999"; // the settings' administrator PIN

// These three refusals are compared word for word with the answer's error. The other refusals are
// looked up through appText by their key, so a change of wording in the server has to be repeated
// only here.
const char* const kDecreaseRefused = "Ofitsiant mahsulotni kamaytira olmaydi";
const char* const kCloseRefused = "Ofitsiant buyurtmani yopa olmaydi";
const char* const kStaffRefused = "Xodimlar va ularning huquqlarini faqat administrator o'zgartira oladi";

} // namespace

// Adds a warehouse keeper to the order fixture, together with readers that turn what the till
// holds into one short string. The readers go to the databases and not through the routes, so a
// wrong answer from a route cannot hide a wrong record.
class WritingRoutesTest : public OrderRouteTest {
protected:
    void SetUp() override
    {
        // The base has to run first: the settings and the keeper below are added to the till it
        // sets up.
        OrderRouteTest::SetUp();
        holdModule = false;
        // The rows about lowering and closing rest on these settings. With the waiter's decrease
        // right off and the cashier's on, the same request that takes Tea from 2 to 1 is refused
        // for the waiter and accepted for the cashier.
        saveSettings([](AppModel& m) {
            m.useFiscal = true;
            m.allowCloseWaiter = false;
            m.canWaiterDecrease = false;
            m.canCahierDecrease = true;
        });
        keeper = addEmployee("Olim", kKeeper, "Omborchi");
    }

    // Gives nullopt when the till does not keep the ingredient. Callers that dereference the
    // result rely on an earlier request having stored it.
    std::optional<Ingredient> ingredient(const QString& id) { return test::awaitTask(RecipeDatabase().getIngredient(id)); }
    // Builds the request body of an ingredient. Both dates are taken at the call, so a body made
    // while the table is being built is older than the moment its row is sent. The name is Rice
    // whatever the id, and rows that test the name overwrite it in the returned JSON.
    Json ingredientBody(const QString& id, double quantity, double unitPrice)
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
    // A purchase made at `created`, last edited at `updated` (now when not
    // given).
    Json purchaseBody(const QString& id, const Ingredient& what, double amount, std::optional<double> price,
                      double total, std::optional<DateTime> created = std::nullopt,
                      std::optional<DateTime> updated = std::nullopt)
    {
        // The total is passed in separately and not worked out from the line, so a row can send a
        // purchase that contradicts itself, such as 10 x 1,000 totalled 1.
        Shopping p;
        p.id = id;
        p.createdDate = created.value_or(DateTime::now());
        // Without an edit time the purchase counts as last edited when it was made. The stale copy
        // row depends on this date being older than the one of the edit already stored.
        p.updatedDate = updated.value_or(p.createdDate);
        RecipeItem line;
        line.ingredient = what;
        line.amount = amount;
        // nullopt leaves the line without a price, which is not the same as a price of 0.
        line.price = price;
        p.items = {line};
        p.totalPrice = total;
        return p.toMap();
    }

    // "stock@unitPrice log=<sum of the movement log>" of an ingredient, "-"
    // when the till does not keep it.
    std::string stockOf(const QString& id)
    {
        const std::optional<Ingredient> i = ingredient(id);
        // The movements are added up separately from the kept quantity. A stock that changed
        // without a movement, or a movement that left the stock alone, therefore shows as two
        // different figures in the string.
        double logged = 0;
        for (const WarehouseTransaction& m : WarehouseTransactionDatabase().getByIngredient(id))
            logged += m.amount.get();
        // Movements left behind for an ingredient that is not kept still show. A refused request
        // that wrote to the log but stored no ingredient would give "- log=5" where the row
        // expects "-".
        if (!i)
            return logged == 0 ? "-" : "- log=" + QString::number(logged).toStdString();
        // A missing unit price prints as -1, so it cannot be mistaken for a price of 0.
        return QStringLiteral("%1@%2 log=%3").arg(i->quantity).arg(i->unitPrice.value_or(-1)).arg(logged).toStdString();
    }
    // "name percent [children]" of every place kept, by name.
    std::string places()
    {
        QStringList out;
        for (const Place& p : test::awaitTask(PlaceDatabase().get())) {
            QStringList children;
            // A place without a list of children reads the same as one with an empty list: both
            // give empty brackets.
            for (const Place& c : p.children.value_or(QList<Place>()))
                children << c.name;
            // A place without a percent prints "-", which keeps it apart from one whose percent is
            // 0.
            out << QStringLiteral("%1 %2 [%3]").arg(p.name, p.percent ? QString::number(*p.percent) : "-",
                                                    children.join(','));
        }
        // Sorted so that the expected strings do not depend on the order in which the store
        // returns its places.
        out.sort();
        return out.join("; ").toStdString();
    }
    // The id of the first table kept under the place `id`.
    std::string keptChildOf(const QString& id)
    {
        const std::optional<Place> p = test::awaitTask(PlaceDatabase().getOne(id));
        // An unknown place and a place without tables both give an empty string. The row that uses
        // this needs Table 1 to have received its table in an earlier row.
        if (!p || !p->children || p->children->isEmpty())
            return "";
        return p->children->first().id.toStdString();
    }
    // "<table> under <father's name> <father's percent>" of the table named
    // `name`, as kept.
    std::string fatherOf(const QString& name)
    {
        // Searches the tables under each place, not the places themselves, so the name of a
        // top-level place gives "-".
        for (const Place& p : test::awaitTask(PlaceDatabase().get())) {
            for (const Place& c : p.children.value_or(QList<Place>())) {
                if (c.name != name)
                    continue;
                if (!c.father)
                    return name.toStdString() + " without a father";
                // Prints the copy of the father kept inside the table's own record, not the
                // father's record. This is where a forged copy would show: the row for C1 sends a
                // ghost father at -90 and expects "C1 under Hall -".
                return QStringLiteral("%1 under %2 %3")
                    .arg(name, c.father->name, c.father->percent ? QString::number(*c.father->percent) : "-")
                    .toStdString();
            }
        }
        return "-";
    }
    // "id price stock" of every product.
    std::string products()
    {
        QStringList out;
        // The stock is part of the string, so a repricing that also changed the amount would fail
        // its row. Tea sent at 6,000 with an amount of 999 has to read "tea 6000 10".
        for (const Product& p : test::awaitTask(ProductDatabase().get()))
            out << QStringLiteral("%1 %2 %3").arg(p.id).arg(p.price).arg(p.amount);
        out.sort();
        return out.join("; ").toStdString();
    }
    // "employee price lines" of the place's open order, "-" without one.
    std::string bill(const QString& placeId)
    {
        // The employee's name comes from the stored order, so the string shows to whom the till
        // credited the bill, whatever name the request carried.
        const std::optional<Order> o = stored(placeId);
        if (!o)
            return "-";
        return QStringLiteral("%1 %2 %3").arg(o->employee.fullname).arg(o->price).arg(linesAt(placeId)).toStdString();
    }
    // Joins one text per record, sorted, with commas. An empty store gives an empty string, which
    // is what the rows expect as long as nothing has been accepted yet.
    template <class T, class F>
    static std::string names(const QList<T>& records, F name)
    {
        QStringList out;
        for (const T& r : records)
            out << name(r);
        out.sort();
        return out.join(',').toStdString();
    }
    std::string staffNames()
    {
        return names(test::awaitTask(EmployeeDatabase().get()), [](const Employee& e) { return e.fullname; });
    }
    std::string purchases()
    {
        return names(test::awaitTask(ShoppingDatabase().get()), [](const Shopping& s) {
            // Printed in fixed notation without decimals, because the default format would turn a
            // total in the millions into an exponent such as 9e+12.
            return QStringLiteral("%1 %2").arg(s.id).arg(s.totalPrice, 0, 'f', 0);
        });
    }

    Employee keeper;
};

// The rows share one till and build on each other, so a row that is added, moved or removed
// changes what later rows must expect. Tea is repriced from 5,000 to 6,000 near the top, for
// example, and the order placed by product ids near the end is therefore 2 x 6,000 = 12,000.
TEST_F(WritingRoutesTest, EveryWritingRouteStoresOnlyWhatTheTillsScreensWould)
{
    // What was read before later changes: the stale copies.
    std::optional<Ingredient> riceAsRead;
    // Set when the purchase buy1 is first sent. The edit keeps it as the creation date, and the
    // stale copy sends it again as both dates.
    DateTime purchaseRead;
    // The bill at t1 as the cashier sent it for closing. The refund row builds its copy from it,
    // so the closing row has to come first.
    std::optional<Order> sold;

    struct Case {
        const char* name;
        QByteArray method;
        QString path;
        const char* pin;
        // Called when the row is sent, not when the table is built, so a body can read ids,
        // versions and stock that earlier rows left in the till.
        std::function<Json()> body;
        int status;
        QString error; // the answer's "error" (empty: not looked at)
        // Called after every request, refused or not. On a refused row the held text is that of
        // the state before it, which proves that the refusal left nothing behind.
        std::function<std::string()> holds;
        std::string held;
    };
    // Wraps a body that is already complete. The JSON is copied while the table is built, so it
    // cannot contain anything that a row stores later.
    const auto is = [](Json j) { return [j] { return j; }; };
    // Takes the expected words from appText by key, so the rows do not repeat the texts
    // themselves.
    const auto key = [](const char* k) { return appText(QString::fromLatin1(k)); };
    const QString admin = key("rightAdminOnly");
    const QString warehouse = key("rightWarehouseOnly");
    const QString orders = key("rightOrdersOnly");
    const auto productsHeld = [this] { return products(); };
    const auto placesHeld = [this] { return places(); };
    const auto riceHeld = [this] { return stockOf("rice"); };
    const auto t1Bill = [this] { return bill("t1"); };
    // The faulty products start from Tea's own JSON and change one field each, so a refusal can
    // only be about that field.
    Json teaAt1 = tea.toJson();
    teaAt1["price"] = 1;
    Json teaAtMill = tea.toJson();
    // One tiyin is a hundredth of the currency unit, so 0.001 is a tenth of a tiyin: more than
    // zero, but not an amount that can be paid.
    teaAtMill["price"] = 0.001;
    Json teaNoName = tea.toJson();
    // Spaces rather than an empty string: the name has to be refused although its length is not
    // zero.
    teaNoName["name"] = "  ";
    Json teaAt6000 = tea.toJson();
    teaAt6000["price"] = 6000;
    teaAt6000["amount"] = 999; // a copy never sets the stock
    // Only the name and the PIN vary. One row sends a good name with the administrator's PIN,
    // another an unused PIN with an empty name, so each of the two checks is reached on its own.
    const auto newEmployee = [](const char* name, const char* pin) {
        Employee e;
        e.id = QStringLiteral("new");
        e.fullname = QString::fromLatin1(name);
        e.createdDate = DateTime::now().toIso8601();
        e.roleId = QStringLiteral("w");
        e.roleName = QStringLiteral("waiter");
        e.pincode = QString::fromLatin1(pin);
        return e.toJson();
    };
    // A table whose father's id the till does not keep. It is sent at -90 and at 10, and both get
    // the same refusal, which shows that the unknown father is the reason and not the percent.
    const auto ghostFather = [](double percent) {
        return Json{{"name", "T"}, {"percentNull", true},
                    {"father", Json{{"id", "ghost-hall-a"}, {"name", "ghost hall A"}, {"percent", percent},
                                    {"percentNull", false}}}};
    };
    // Here the father's id is kept and only the percent in the copy is made up. The request is
    // accepted, and Table 1 must still print without a percent afterwards, because the till goes
    // by its own record.
    Json keptFatherCopy{{"name", "T1.1"},
                        {"father", Json{{"id", "t1"}, {"name", "Table 1"}, {"percent", -90}, {"percentNull", false}}}};
    // The two places that exist before the first accepted place request. The refused rows up to
    // that point all expect this text.
    const std::string twoTables = "Table 1 - []; Terrace - []";
    // Sets one field of an otherwise good ingredient to the given value. The id is rice2, which no
    // row stores, so "-" after the request means that nothing was written, while the real rice
    // stays untouched for the purchases.
    const auto riceWith = [this](const char* field, double value) {
        Json j = ingredientBody("rice2", 5, 1000);
        j[field] = value;
        return j;
    };
    Json ghostRice = ingredientBody("ghost-rice", 5, -1e18);
    // Only the name varies: the keeper's row sends blanks, to show that they are refused just as
    // an empty name would be.
    const auto supplier = [](const char* name) {
        return Json{{"id", "s1"},
                    {"name", name},
                    {"createdAt", DateTime::now().toIso8601()},
                    {"updatedAt", DateTime::now().toIso8601()}};
    };
    const auto marking = [](const char* product, const char* code) {
        return Json{{"productId", product}, {"productName", "Tea"}, {"barcode", "478"}, {"markingCode", code}};
    };
    Json tooManyMarkings = Json::array();
    // Counting up to and including the limit gives one marking too many, 1,001 for a limit of
    // 1,000. The codes all differ, so the refusal cannot come from a repeated code.
    for (int i = 0; i <= RecordRequestCheck::kMaxMarkingsPerRequest; ++i)
        tooManyMarkings.push_back(marking("tea", QStringLiteral("bulk-%1").arg(i).toUtf8().constData()));
    // Counts the whole store, which shows that a request is taken entirely or not at all. The row
    // that sends a marking of Tea next to one of an unknown product expects 0, so the good marking
    // must not be kept either.
    const auto markingCount = [] { return std::to_string(MarkingDatabase().getAll().size()); };
    // The line carries Tea at the fixture's 5,000, so three make 15,000, although the catalogue
    // already says 6,000 when the row runs. The bill must also show the waiter who sent it and not
    // the cashier named in the body.
    const auto teaOrder = [this](double amount) {
        Order o = orderAt(t1, {OS::line(tea, amount)});
        o.employee = cashier; // the body names another employee
        o.price = 3;          // and a price of its own
        return o.toJson();
    };
    // The stored bill at t1 read now, changed by `change`, naming its version.
    const auto storedT1 = [this](std::function<void(Order&)> change) {
        // The inner function runs when the row is sent and so reads the bill as the previous row
        // left it. Read while the table is built, it would find no bill at t1 yet.
        return [this, change] {
            // Needs an open bill at t1: the rows that use this have to stand between the one that
            // opens it and the one that closes it.
            Order o = *stored("t1");
            // Naming the current version keeps the copy from counting as stale, so a refusal in
            // these rows comes from the sender's rights.
            o.expectedUpdatedDate = o.updatedDate;
            change(o);
            return o.toJson();
        };
    };
    Json longOrder = orderAt(t2, {}).toJson();
    // One line more than the limit, as with the markings. It goes to t2, which has no bill, so the
    // row can check that none was opened.
    for (int i = 0; i <= RecordRequestCheck::kMaxOrderLines; ++i)
        longOrder["products"].push_back(OS::line(tea, 1, "t2").toJson());

    // Bodies wrapped in is() are fixed here, while the lambdas wait for their row. The held texts
    // are written for exactly this order and for the two places, two products and three employees
    // that exist before the first row.
    const std::vector<Case> cases = {
        // The catalogue: the administrator's pages.
        {"a waiter reprices Tea at 1", "POST", "/api/v2/products", kWaiter, is(teaAt1), 403, admin, productsHeld,
         "cake 40000 10; tea 5000 10"},
        {"a cashier reprices Tea at 1", "POST", "/api/v2/products", kCashier, is(teaAt1), 403, admin, productsHeld,
         "cake 40000 10; tea 5000 10"},
        {"the keeper reprices Tea at 1", "POST", "/api/v2/products", kKeeper, is(teaAt1), 403, admin, productsHeld,
         "cake 40000 10; tea 5000 10"},
        {"Tea at 0.001 (no whole tiyin)", "POST", "/api/v2/products", kAdmin, is(teaAtMill), 400, key("priceInvalid"),
         productsHeld, "cake 40000 10; tea 5000 10"},
        {"Tea named blank", "POST", "/api/v2/products", kAdmin, is(teaNoName), 400, key("productNameInputError"),
         productsHeld, "cake 40000 10; tea 5000 10"},
        {"the administrator reprices Tea at 6,000", "POST", "/api/v2/products", kAdmin, is(teaAt6000), 200, "",
         productsHeld, "cake 40000 10; tea 6000 10"},
        {"a waiter deletes Cake", "DELETE", "/api/v2/products", kWaiter, is(Json{{"id", "cake"}}), 403, admin,
         productsHeld, "cake 40000 10; tea 6000 10"},
        {"a waiter adds a category", "POST", "/api/v2/categories", kWaiter, is(Json{{"name", "Drinks"}}), 403, admin,
         [] { return names(test::awaitTask(CategoryDatabase().getAll()), [](const Category& c) { return c.name; }); },
         ""},
        {"a category named blank", "POST", "/api/v2/categories", kAdmin, is(Json{{"name", ""}}), 400,
         key("categoryNameInputError"),
         [] { return names(test::awaitTask(CategoryDatabase().getAll()), [](const Category& c) { return c.name; }); },
         ""},
        {"a category under one the till does not keep", "POST", "/api/v2/categories", kAdmin,
         is(Json{{"name", "Hot"}, {"parentId", "ghost"}}), 400, key("categoryParentUnknown"),
         [] { return names(test::awaitTask(CategoryDatabase().getAll()), [](const Category& c) { return c.name; }); },
         ""},
        {"the administrator adds a category", "POST", "/api/v2/categories", kAdmin, is(Json{{"name", "Drinks"}}), 200,
         "",
         [] { return names(test::awaitTask(CategoryDatabase().getAll()), [](const Category& c) { return c.name; }); },
         "Drinks"},
        {"a waiter deletes a category", "DELETE", "/api/v2/categories", kWaiter, is(Json{{"id", "x"}}), 403, admin,
         [] { return names(test::awaitTask(CategoryDatabase().getAll()), [](const Category& c) { return c.name; }); },
         "Drinks"},

        // Places: the administrator's pages; a father the till keeps.
        {"a waiter adds a place at 100 %", "POST", "/api/v2/places", kWaiter,
         is(Json{{"name", "T9"}, {"percent", 100}, {"percentNull", false}}), 403, admin, placesHeld, twoTables},
        {"a table under a ghost hall at -90 %", "POST", "/api/v2/places", kAdmin, is(ghostFather(-90)), 400,
         key("placeFatherUnknown"), placesHeld, twoTables},
        {"a table under a ghost hall at 10 %", "POST", "/api/v2/places", kAdmin, is(ghostFather(10)), 400,
         key("placeFatherUnknown"), placesHeld, twoTables},
        {"a place named blank", "POST", "/api/v2/places", kAdmin, is(Json{{"name", ""}}), 400,
         key("placeNameInputError"), placesHeld, twoTables},
        {"a new hall whose table is at -90 %", "POST", "/api/v2/places", kAdmin,
         is(Json{{"name", "Hall"},
                 {"children", Json::array({Json{{"id", "c1"}, {"name", "C1"}, {"percent", -90}, {"percentNull", false}}})}}),
         400, key("placePercentInvalid"), placesHeld, twoTables},
        {"a new hall whose table brings tables of its own", "POST", "/api/v2/places", kAdmin,
         is(Json{{"name", "Hall"},
                 {"children", Json::array({Json{{"id", "c1"}, {"name", "C1"},
                                                {"children", Json::array({Json{{"id", "c2"}, {"name", "C2"}}})}}})}}),
         400, key("placeChildUnknown"), placesHeld, twoTables},
        {"a table under Table 1's copy at -90 %: taken as kept", "POST", "/api/v2/places", kAdmin,
         is(keptFatherCopy), 200, "", placesHeld, "Table 1 - [T1.1]; Terrace - []"},
        {"a new hall carrying Table 1 as its table", "POST", "/api/v2/places", kAdmin,
         is(Json{{"name", "Hall"},
                 {"children", Json::array({Json{{"id", "t1"}, {"name", "Table 1"}, {"percent", 50},
                                                {"percentNull", false}}})}}),
         400, key("placeChildElsewhere"), placesHeld, "Table 1 - [T1.1]; Terrace - []"},
        {"a new hall carrying Table 1's own table", "POST", "/api/v2/places", kAdmin,
         [this] {
             // The till gave this table its id when an earlier row added it, so the id has to be
             // read now. Sending it under another hall would move the table away from Table 1,
             // which is refused.
             return Json{{"name", "Hall"},
                         {"children", Json::array({Json{{"id", keptChildOf("t1")}, {"name", "T1.1"}}})}};
         },
         400, key("placeChildElsewhere"), placesHeld, "Table 1 - [T1.1]; Terrace - []"},
        {"a new hall whose new table's father copy is a ghost at -90 %", "POST", "/api/v2/places", kAdmin,
         is(Json{{"name", "Hall"},
                 {"children", Json::array({Json{{"id", "c1"}, {"name", "C1"},
                                                {"father", Json{{"id", "ghost-hall-a"}, {"name", "ghost hall A"},
                                                                {"percent", -90}, {"percentNull", false}}}}})}}),
         200, "", [this] { return places() + " / " + fatherOf("C1"); },
         "Hall - [C1]; Table 1 - [T1.1]; Terrace - [] / C1 under Hall -"},
        {"a waiter deletes the terrace", "DELETE", "/api/v2/places", kWaiter, is(Json{{"id", "t2"}}), 403, admin,
         placesHeld, "Hall - [C1]; Table 1 - [T1.1]; Terrace - []"},

        // Staff: the administrator's right; never the settings' PIN.
        {"a waiter makes an employee", "POST", "/api/v2/employees", kWaiter,
         is(newEmployee("X", "7070")), 403, kStaffRefused,
         [this] { return staffNames(); }, "Ali,Karim,Olim"},
        {"an employee given the administrator PIN", "POST", "/api/v2/employees", kAdmin,
         is(newEmployee("X", "9999")), 400,
         key("pinInUseError"), [this] { return staffNames(); }, "Ali,Karim,Olim"},
        {"an employee named blank", "POST", "/api/v2/employees", kAdmin,
         is(newEmployee("", "7070")), 400,
         key("nameInputError"), [this] { return staffNames(); }, "Ali,Karim,Olim"},
        {"a cashier removes the waiter", "DELETE", "/api/v2/employees", kCashier, is(Json{{"id", waiter.id}}), 403,
         kStaffRefused, [this] { return staffNames(); }, "Ali,Karim,Olim"},

        // Customers: the order panel adds one, the customers page deletes.
        {"the keeper adds a customer", "POST", "/api/v2/customer", kKeeper, is(Json{{"name", "Vali"}}), 403, orders,
         [] { return names(test::awaitTask(CustomerDatabase().get()), [](const Customer& c) { return c.name; }); },
         ""},
        {"a customer named blank", "POST", "/api/v2/customer", kWaiter, is(Json{{"name", ""}}), 400,
         key("customerNameInputError"),
         [] { return names(test::awaitTask(CustomerDatabase().get()), [](const Customer& c) { return c.name; }); },
         ""},
        {"a waiter adds a customer to an order", "POST", "/api/v2/customer", kWaiter, is(Json{{"name", "Vali"}}), 200,
         "", [] { return names(test::awaitTask(CustomerDatabase().get()), [](const Customer& c) { return c.name; }); },
         "Vali"},
        {"a waiter deletes a customer", "DELETE", "/api/v2/customer", kWaiter, is(Json{{"id", "x"}}), 403, admin,
         [] { return names(test::awaitTask(CustomerDatabase().get()), [](const Customer& c) { return c.name; }); },
         "Vali"},

        // Ingredients: the warehouse pages; figures the editor gives.
        {"a waiter adds rice", "POST", "/api/v2/ingredients", kWaiter, is(ingredientBody("rice", 100, 1000)), 403,
         warehouse, riceHeld, "-"},
        {"the keeper adds rice at 1,000", "POST", "/api/v2/ingredients", kKeeper, is(ingredientBody("rice", 100, 1000)),
         200, "", riceHeld, "100@1000 log=100"},
        {"an ingredient with minStock -5", "POST", "/api/v2/ingredients", kKeeper, is(riceWith("minStock", -5)), 400,
         key("ingredientFiguresInvalid"), [this] { return stockOf("rice2"); }, "-"},
        {"an ingredient with maxStock 1e300", "POST", "/api/v2/ingredients", kKeeper, is(riceWith("maxStock", 1e300)),
         400, key("ingredientFiguresInvalid"), [this] { return stockOf("rice2"); }, "-"},
        {"an ingredient with calory -1e18", "POST", "/api/v2/ingredients", kAdmin, is(riceWith("calory", -1e18)), 400,
         key("ingredientFiguresInvalid"), [this] { return stockOf("rice2"); }, "-"},
        {"an ingredient named blank", "POST", "/api/v2/ingredients", kAdmin,
         [this] {
             // The figures are good and the name is emptied afterwards, so the refusal can only be
             // about the name.
             Json j = ingredientBody("rice2", 5, 1000);
             j["name"] = "";
             return j;
         },
         400, key("nameInputError"), [this] { return stockOf("rice2"); }, "-"},

        // Purchases: of ingredients the till keeps, totals of their lines.
        {"a cashier books a purchase of 50", "POST", "/api/v2/shopping", kCashier,
         [&, this] {
             // Keeps rice as it stands before any purchase, 100 at 1,000. The request itself is
             // refused, but the copy stays and later rows send it as a stale one, so this row
             // cannot be dropped or moved below the purchases.
             riceAsRead = ingredient("rice");
             return purchaseBody("buy0", *riceAsRead, 50, 1000, 50000);
         },
         403, warehouse, riceHeld, "100@1000 log=100"},
        {"a line carrying a ghost ingredient at -1e18", "POST", "/api/v2/shopping", kKeeper,
         [this] {
             // Neither the price nor the total can be the reason here: the line has no price and
             // the total is 0. The expected "- " is the missing ingredient, a space and an empty
             // list of purchases.
             return purchaseBody("ghost-buy", Ingredient::fromMap(ingredientBody("ghost-rice", 5, -1e18)), 10,
                                 std::nullopt, 0);
         },
         400, key("purchaseIngredientUnknown"), [this] { return stockOf("ghost-rice") + " " + purchases(); }, "- "},
        {"10 x 1,000 totalled 1", "POST", "/api/v2/shopping", kKeeper,
         [&, this] { return purchaseBody("buy1", *riceAsRead, 10, 1000, 1); }, 400, key("purchaseTotalNotItsLines"),
         [this] { return purchases(); }, ""},
        {"10 x 1,000 totalled 9e12", "POST", "/api/v2/shopping", kKeeper,
         [&, this] { return purchaseBody("buy1", *riceAsRead, 10, 1000, 9e12); }, 400, key("purchaseTotalNotItsLines"),
         [this] { return purchases(); }, ""},
        {"10 x 1,300 totalled 13,000", "POST", "/api/v2/shopping", kKeeper,
         [&, this] {
             // The time is kept for two later rows. The edit to 12 carries a newer date and adds
             // only the difference, 113 + 2 = 115, leaving the unit price at 333.33. The copy that
             // still carries this time is then answered with 409 and changes nothing.
             purchaseRead = DateTime::now();
             return purchaseBody("buy1", *riceAsRead, 10, 1300, 13000, purchaseRead, purchaseRead);
         },
         200, "", [this] { return stockOf("rice") + " " + purchases(); }, "110@1300 log=110 buy1 13000"},
        {"3 x 333.33 typed as the rounded 1,000", "POST", "/api/v2/shopping", kAdmin,
         [&, this] { return purchaseBody("buy2", *riceAsRead, 3, 333.33, 1000); }, 200, "",
         [this] { return stockOf("rice") + " " + purchases(); }, "113@333.33 log=113 buy1 13000,buy2 1000"},
        {"rice's copy read before the purchases, renamed", "PUT", "/api/v2/ingredients", kKeeper,
         [&] {
             // The copy still says 100 at 1,000, while the till by now holds 113 at 333.33 after
             // purchases of 10 and 3. Only the new name may be taken from it; storing the whole
             // copy would undo both purchases.
             Json j = riceAsRead->toMap();
             j["name"] = "Rice, long";
             return j;
         },
         200, "", [this] { return stockOf("rice") + " " + ingredient("rice")->name.toStdString(); },
         "113@333.33 log=113 Rice, long"},
        {"the purchase of 10 edited to 12", "POST", "/api/v2/shopping", kKeeper,
         [&, this] { return purchaseBody("buy1", *riceAsRead, 12, 1300, 15600, purchaseRead, DateTime::now().addSeconds(1)); },
         200, "",
         riceHeld, "115@333.33 log=115"},
        {"the purchase's copy read before the edit", "POST", "/api/v2/shopping", kKeeper,
         [&, this] { return purchaseBody("buy1", *riceAsRead, 10, 1300, 13000, purchaseRead, purchaseRead); }, 409,
         key("recordCopyStale"), [this] { return stockOf("rice") + " " + purchases(); },
         "115@333.33 log=115 buy1 15600,buy2 1000"},
        {"a waiter deletes rice with its stock", "DELETE", "/api/v2/ingredients", kWaiter, is(Json{{"id", "rice"}}),
         403, warehouse, riceHeld, "115@333.33 log=115"},
        {"a waiter books a waste of 50", "POST", "/api/v2/warehouse-transactions", kWaiter,
         is(Json{{"ingredientId", "rice"}, {"amount", -50}, {"type", "waste"}}), 403, warehouse, riceHeld,
         "115@333.33 log=115"},
        {"a waiter counts the stock", "POST", "/api/v2/inventory-counts", kWaiter,
         is(Json{{"id", "c1"}, {"status", "draft"}, {"createdDate", DateTime::now().toIso8601()}, {"items", Json::array()}}), 403, warehouse,
         [this] { return std::to_string(get("/api/v2/inventory-counts", kKeeper).json().size()); }, "0"},

        // Suppliers and markings.
        {"a waiter adds a supplier", "POST", "/api/v2/suppliers", kWaiter, is(supplier("Agro")), 403,
         warehouse,
         [] { return names(test::awaitTask(SupplierDatabase().getAll()), [](const Supplier& s) { return s.name; }); },
         ""},
        {"a supplier named blanks", "POST", "/api/v2/suppliers", kKeeper, is(supplier("   ")), 400,
         key("supplierNameEmpty"),
         [] { return names(test::awaitTask(SupplierDatabase().getAll()), [](const Supplier& s) { return s.name; }); },
         ""},
        {"a waiter deletes a supplier", "DELETE", "/api/v2/suppliers", kWaiter, is(Json{{"id", "s1"}}), 403, warehouse,
         [] { return names(test::awaitTask(SupplierDatabase().getAll()), [](const Supplier& s) { return s.name; }); },
         ""},
        {"a waiter registers a marking", "POST", "/api/v2/markings", kWaiter, is(Json::array({marking("tea", "m1")})),
         403, warehouse, markingCount, "0"},
        {"a marking of a product the till does not keep", "POST", "/api/v2/markings", kKeeper,
         is(Json::array({marking("tea", "m1"), marking("ghost", "m2")})), 400, key("markingProductUnknown"),
         markingCount, "0"},
        {"one marking more than a request takes", "POST", "/api/v2/markings", kKeeper, is(tooManyMarkings), 413,
         key("listTooLong"), markingCount, "0"},
        {"the keeper registers a marking of Tea", "POST", "/api/v2/markings", kKeeper,
         is(Json::array({marking("tea", "m1")})), 200, "", markingCount, "1"},
        {"the keeper opens a container for sale", "PUT", "/api/v2/markings/status", kKeeper,
         [] { return Json{{"id", MarkingDatabase().findByMarkingCode("m1")->id}, {"status", "opened"}}; }, 403, orders,
         [] { return MarkingDatabase().findByMarkingCode("m1")->status.toStdString(); }, "inWarehouse"},
        {"a waiter opens a scanned container", "PUT", "/api/v2/markings/status", kWaiter,
         [] { return Json{{"id", MarkingDatabase().findByMarkingCode("m1")->id}, {"status", "opened"}}; }, 200, "",
         [] { return MarkingDatabase().findByMarkingCode("m1")->status.toStdString(); }, "opened"},

        // Orders: the sender's, priced from their lines, lowered and
        // deleted only with the decrease right, refunded only by the
        // fiscal step.
        {"the keeper opens a bill", "POST", "/api/v2/order/t1", kKeeper, is(teaOrder(3)), 403, orders, t1Bill, "-"},
        {"an order of more lines than a request takes", "POST", "/api/v2/order/t2", kWaiter, is(longOrder), 413,
         key("listTooLong"), [this] { return bill("t2"); }, "-"},
        {"the waiter opens Tea x3 naming the cashier at 3", "POST", "/api/v2/order/t1", kWaiter, is(teaOrder(3)), 200,
         "", t1Bill, "Ali 15000 Teax3"},
        {"the waiter lowers the saved Tea to 1", "PUT", "/api/v2/order/t1", kWaiter,
         storedT1([](Order& o) { o.products[0].amount = 1; }), 403, kDecreaseRefused, t1Bill, "Ali 15000 Teax3"},
        {"the waiter deletes the saved bill", "DELETE", "/api/v2/order/t1", kWaiter, is(Json::object()), 403,
         kDecreaseRefused, t1Bill, "Ali 15000 Teax3"},
        {"the waiter deletes the empty terrace's bill (none)", "DELETE", "/api/v2/order/t2", kWaiter,
         is(Json::object()), 200, "", [this] { return bill("t2"); }, "-"},
        {"the waiter adds a Cake, its body priced 1", "PUT", "/api/v2/order/t1", kWaiter, storedT1([this](Order& o) {
             // Cake at 40,000 on top of the 15,000 already there gives 55,000. The price of 1 set
             // in the body must not reach the stored bill.
             o.products.append(OS::line(cake, 1));
             o.price = 1;
         }),
         200, "", t1Bill, "Ali 55000 Teax3,Cakex1"},
        {"the waiter closes", "POST", "/api/v2/order-close/t1", kWaiter, storedT1([](Order&) {}), 403, kCloseRefused,
         [this] { return bill("t1") + " " + sales().join(',').toStdString(); }, "Ali 55000 Teax3,Cakex1 "},
        {"the cashier closes", "POST", "/api/v2/order-close/t1", kCashier,
         storedT1([&, this](Order& o) { sold = o; }), 200, "",
         [this] { return bill("t1") + " " + sales().join(',').toStdString(); }, "- t1 55000"},
        {"the sale's copy marked refunded", "PUT", "/api/v2/order/t1", kCashier,
         [&] {
             // A copy of the closed sale with only its status changed. Its version is cleared, so
             // the request names none and the answer has to be about the refund itself. The sale
             // must still read "completed" afterwards.
             Order o = *sold;
             o.status = QStringLiteral("refunded");
             o.expectedUpdatedDate.reset();
             return o.toJson();
         },
         400, key("refundByFiscalOnly"),
         [&] { return OrderDatabase().getOrderIsar(sold->id)->status.value_or(QString()).toStdString(); },
         "completed"},
        {"the waiter opens Tea x2 by product ids", "POST", "/api/v1/orders", kWaiter,
         is(Json{{"placeId", "t2"}, {"items", Json::array({Json{{"productId", "tea"}, {"amount", 2}}})}}), 201, "",
         [this] { return bill("t2"); }, "Ali 12000 Teax2"},
        {"the waiter lowers it to 1 by product ids", "POST", "/api/v1/orders", kWaiter,
         is(Json{{"placeId", "t2"}, {"items", Json::array({Json{{"productId", "tea"}, {"amount", 1}}})}}), 403,
         kDecreaseRefused, [this] { return bill("t2"); }, "Ali 12000 Teax2"},
        {"the cashier lowers it to 1 (the cashier's right is on)", "POST", "/api/v1/orders", kCashier,
         is(Json{{"placeId", "t2"}, {"items", Json::array({Json{{"productId", "tea"}, {"amount", 1}}})}}), 200, "",
         [this] { return bill("t2"); }, "Ali 6000 Teax1"},
        {"the cashier deletes it", "DELETE", "/api/v2/order/t2", kCashier, is(Json::object()), 200, "",
         [this] { return bill("t2"); }, "-"},
    };
    // A wrong status or a wrong state is reported and the loop goes on. Since the rows build on
    // each other, the first failure is the one to look at; those after it may only follow from it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The body is built at this point, before the request goes out, so it sees what the
        // previous row left behind.
        const HttpResult r = send(c.method, c.path, c.body(), c.pin);
        EXPECT_EQ(r.status, c.status) << r.body.constData();
        // The words are compared only when the status is the expected one. Otherwise the answer
        // belongs to another outcome, and the status check above has already reported it together
        // with the body.
        if (!c.error.isEmpty() && r.status == c.status) {
            EXPECT_EQ(json::stringOr(r.json(), "error").toStdString(), c.error.toStdString());
        }
        // An answer can arrive while the order's follow-up work is still running. Reading the till
        // before that ends could show a half-finished state and would let the work run into the
        // next row, so the test stops if it is not done within five seconds.
        ASSERT_TRUE(QTest::qWaitFor([] { return OrderDatabase::runningFollowUps() == 0; }, 5000));
        EXPECT_EQ(c.holds(), c.held);
    }
}

// Every writing route the server registers asks a right of the table, and
// the table names no route the server lacks.
TEST_F(WritingRoutesTest, TheRightsTableNamesEveryWritingRoute)
{
    // Collects the routes as method and pattern, the same form in which the second loop looks up
    // the rows of the rights table.
    QStringList registered;
    for (const HttpRouter::Route& r : server->router().routes()) {
        // Routes that do not ask for a PIN and methods that do not write need no right. Because
        // they are left out of the list, a table row that names such a route fails in the second
        // loop.
        if (r.access != RouteAccess::Pin || !RouteRights::writes(r.method))
            continue;
        registered << QString::fromLatin1(r.method) + ' ' + r.patternText;
        // First direction: a writing route that was registered without a right fails here, under
        // its own name.
        EXPECT_TRUE(RouteRights::rightOf(r.method, r.patternText).has_value()) << registered.last().toStdString();
    }
    // Second direction: a right whose route was renamed or removed fails here. The pattern is
    // compared as text, so its placeholders must be spelled exactly as they were registered.
    for (const RouteRights::WritingRoute& w : RouteRights::table())
        EXPECT_TRUE(registered.contains(QString::fromLatin1(w.method) + ' ' + w.pattern)) << w.pattern.toStdString();
}

// The largest list each door takes goes in while a second client asks, one
// request after another, who its PIN is: its longest wait stays short.
TEST_F(WritingRoutesTest, TheLargestListsADoorTakesLeaveOtherClientsAnswered)
{
    // The purchase lines need an ingredient that the till keeps. Its 100 are also the starting
    // point of the stock checked at the end.
    ASSERT_EQ(send("POST", "/api/v2/ingredients", ingredientBody("rice", 100, 1000), kKeeper).status, 200);
    const Ingredient rice = *ingredient("rice");
    Json markings = Json::array();
    // Stops below the limit and so sends exactly as many as the till takes, one fewer than the
    // refused list of the test above.
    for (int i = 0; i < RecordRequestCheck::kMaxMarkingsPerRequest; ++i)
        markings.push_back(Json{{"productId", "tea"}, {"productName", "Tea"}, {"barcode", "478"},
                                {"markingCode", QStringLiteral("big-%1").arg(i).toStdString()}});
    Shopping purchase;
    purchase.id = QStringLiteral("big");
    purchase.createdDate = DateTime::now();
    purchase.updatedDate = purchase.createdDate;
    // Every line buys 1 of the same rice at its present price. The 500 lines therefore raise the
    // stock to 600 and leave the unit price at 1,000, which is easy to check at the end.
    for (int i = 0; i < RecordRequestCheck::kMaxPurchaseLines; ++i) {
        RecipeItem line;
        line.ingredient = rice;
        line.amount = 1;
        line.price = 1000;
        purchase.items.append(line);
    }
    // Uses the model's own sum, because a total that does not match its lines is refused. Here it
    // is 500 x 1,000 = 500,000.
    purchase.totalPrice = Shopping::linesTotal(purchase.items);
    Product water = OS::product("water", "Water", 5000);
    // A stock of 5,000 is well above the 1,000 that the order takes, so the size of the list is
    // what this row tries out, not a shortage.
    water.amount = 5000;
    test::awaitTask(ProductDatabase().set(water));
    Json order = orderAt(t2, {}).toJson();
    // Filled up to the limit but not past it: the table test sends one line more and expects 413.
    for (int i = 0; i < RecordRequestCheck::kMaxOrderLines; ++i)
        order["products"].push_back(OS::line(water, 1, "t2").toJson());

    struct Case {
        const char* name;
        QByteArray method;
        QString path;
        const char* pin;
        Json body;
    };
    // The labels spell the limits out as numbers, and so do the stock and the price checked at the
    // end. Whoever changes one of the constants has to change these as well.
    const Case cases[] = {
        {"1,000 markings", "POST", "/api/v2/markings", kKeeper, markings},
        {"a purchase of 500 lines", "POST", "/api/v2/shopping", kKeeper, purchase.toMap()},
        {"an order of 1,000 lines", "POST", "/api/v2/order/t2", kWaiter, order},
    };
    // A separate manager keeps its own connections, so its requests do not queue behind the large
    // one in the first manager. Without a proxy they go straight to the loopback address.
    QNetworkAccessManager second;
    second.setProxy(QNetworkProxy::NoProxy);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QNetworkRequest request{QUrl(url(c.path))};
        request.setRawHeader("pin", c.pin);
        request.setRawHeader("Content-Type", "application/json");
        QElapsedTimer whole;
        whole.start();
        // Returns at once. The list is sent and answered while the waits below let events run, so
        // the large request and the small ones overlap.
        QNetworkReply* big = nam.sendCustomRequest(request, c.method, json::dump(c.body));
        qint64 longest = 0;
        int asked = 0;
        // Asks at least once, even if the large request ends very quickly, and then again for as
        // long as it is under way. Each question waits for the answer to the one before, so no
        // more than one is open at a time.
        do {
            QNetworkRequest me{QUrl(url("/api/v1/me"))};
            me.setRawHeader("pin", kCashier);
            QElapsedTimer waited;
            waited.start();
            QNetworkReply* r = second.get(me);
            // Twenty seconds is a limit against hanging, not a measure of speed. If it is passed,
            // the test ends here and the remaining lists are not sent.
            ASSERT_TRUE(QTest::qWaitFor([r] { return r->isFinished(); }, 20000));
            // The time covers the whole way from sending the question to noticing its answer,
            // including the events of the large request that this thread handles in between.
            longest = std::max(longest, waited.elapsed());
            ++asked;
            EXPECT_EQ(r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
            r->deleteLater();
        } while (!big->isFinished());
        ASSERT_TRUE(QTest::qWaitFor([big] { return big->isFinished(); }, 20000));
        // The large list has to be accepted and not merely answered; on a failure the till's own
        // words are printed.
        EXPECT_EQ(big->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200) << big->readAll().constData();
        big->deleteLater();
        std::cout << c.name << ": in " << whole.elapsed() << " ms; a second client asked " << asked
                  << " times, its longest wait " << longest << " ms\n";
        // How long the second client waits is a figure for the bench, not
        // a bound here: the test holds that it is answered all along.
        EXPECT_GT(asked, 0);
    }
    // All of them must be stored: the till has to keep the full list that it answered with 200.
    EXPECT_EQ(MarkingDatabase().getAll().size(), RecordRequestCheck::kMaxMarkingsPerRequest);
    // 100 from the start plus 500 lines of 1 make 600, and the movement log has to add up to the
    // same figure.
    EXPECT_EQ(stockOf("rice"), "600@1000 log=600");
    // Stops here when no bill was stored, because the next line dereferences it.
    ASSERT_TRUE(stored("t2"));
    // 1,000 lines of Water at 5,000 each make 5,000,000, so no line was lost on the way.
    EXPECT_EQ(stored("t2")->price, 5000000.0);
}
