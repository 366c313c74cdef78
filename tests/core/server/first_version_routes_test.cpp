// The first-version routes' own PIN rules and reads.

#include "server_fixture.h"

#include "core/database/box/key_value_box.h"
#include "core/database/isar_converters.h"
#include "core/model/order_models/order.h"
#include "core/model/order_models/order_model.h"

// Checks which PINs the first-version routes accept and what they return. SetUp stores a shop name
// and address and two employees, kept as members so that tests can compare ids and give orders an
// owner. Records go straight into the box or the order collection before start(), and the routes
// are then only read.
class FirstVersionRoutesTest : public ServerTest {
protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        saveSettings([](AppModel& m) {
            m.shopName = QStringLiteral("Choyxona");
            m.shopAddress = QStringLiteral("Chilonzor 5");
        });
        ali = addEmployee("Ali", "1234");
        vali = addEmployee("Vali", "5678");
    }
    Employee ali;
    Employee vali;
};

TEST_F(FirstVersionRoutesTest, StateMeAndCategoriesApplyTheirOwnPinRules)
{
    auto box = test::awaitTask(AppDatabase::openBox(QStringLiteral("categories")));
    // Written through the box as raw JSON, so a key outside the usual record can reach the store
    // and be looked for in the answer.
    test::awaitTask(box->putJson(QStringLiteral("c1"), Json{{"name", "Drinks"}, {"id", "c1"}, {"custom", 1}}));
    start();
    struct Case {
        const char* path;
        QByteArray pin;
        int status;
    };
    // The two PIN kinds are not ranked: state takes 9999 and refuses 1234, me does the reverse,
    // and categories accepts 9999 where places refuses it.
    for (const Case& c : {Case{"/api/v1/state", "9999", 200}, Case{"/api/v1/state", "1234", 403},
                          Case{"/api/v1/me", "9999", 403}, Case{"/api/v1/me", "1234", 200},
                          Case{"/api/v1/categories", "9999", 200}, Case{"/api/v1/places", "9999", 403},
                          Case{"/api/v1/products", "5678", 200}})
        EXPECT_EQ(get(c.path, c.pin).status, c.status) << c.path << " " << c.pin.constData();
    EXPECT_EQ(get("/api/v1/state", "9999").body, R"({"title":"Choyxona","address":"Chilonzor 5"})");
    EXPECT_EQ(get("/api/v1/me", "5678").json()["id"].get<QString>(), vali.id);
    // Categories as stored, unknown keys included.
    EXPECT_EQ(get("/api/v1/categories", "1234").json()[0]["custom"], 1);
}

TEST_F(FirstVersionRoutesTest, OrdersOfThePinsEmployeeComeFromTheOrderCollection)
{
    auto& isar = IsarDatabase::instance().isar();
    // Ali owns o1 and o3, Vali owns o2. The dates are equal, so only the owner can explain which
    // orders come back.
    for (const auto& [id, who] : {std::pair{"o1", ali}, std::pair{"o2", vali}, std::pair{"o3", ali}}) {
        Order o;
        o.id = QString::fromLatin1(id);
        o.createdDate = QStringLiteral("2024-05-01T10:00:00.000");
        o.updatedDate = o.createdDate;
        o.employee = who;
        OrderIsar stored = OrderToIsar::toIsar(o);
        isar.writeTxn([&] { isar.collection<OrderIsar>().put(stored); });
    }
    start();
    const Json mine = get("/api/v1/orders", "1234").json();
    ASSERT_EQ(mine.size(), 2u);
    EXPECT_EQ(mine[0]["id"], "o1");
    EXPECT_EQ(mine[1]["id"], "o3");
    // The order carries its employee's record, but the PIN in it goes out as empty text.
    EXPECT_EQ(mine[0]["employee"]["pincode"], "");
    // A PIN that is neither Ali's nor Vali's is refused, not answered with an empty list.
    EXPECT_EQ(get("/api/v1/orders", "9999").status, 403);
}
