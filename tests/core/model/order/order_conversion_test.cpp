#include "order_fixtures.h"

#include "core/database/isar_converters.h"
#include "core/model/order_models/order.h"

#include <gtest/gtest.h>

// The fixtures are used unqualified in this file only (the unity build
// compiles it together with other test files).
namespace order_conversion_test {
using namespace orderFixtures;

namespace {

TEST(OrderConversionTest, RoundTripWithEveryOptionalAbsentThenPresent)
{
    for (const Order& o : {bareOrder(), fullOrder()}) {
        const OrderIsar stored = OrderToIsar::toIsar(o);
        EXPECT_EQ(stored.isarId, isarAutoIncrement);
        EXPECT_FALSE(stored.closed);
        EXPECT_EQ(stored.employee->pincode, "");
        Order back = Order::fromIsar(stored);
        // The key comes from the stored object; the round trip has none.
        EXPECT_EQ(*back.isarId, isarAutoIncrement);
        back.isarId.reset();
        EXPECT_EQ(back.employee.pincode, "");
        back.employee.pincode = o.employee.pincode;
        EXPECT_EQ(json::dump(back.toJson()).toStdString(),
                  json::dump(expectedAfterStore(o)).toStdString());
    }
}

TEST(OrderConversionTest, PaymentLinesKeepTheirNamesAndDropIds)
{
    Order o = bareOrder();
    o.paymentTypes = {Percent(" Naqd", 15000, "id", "u")};
    const OrderIsar stored = OrderToIsar::toIsar(o);
    EXPECT_EQ(stored.paymentTypes.at(0).name, " Naqd");
    EXPECT_EQ(stored.paymentTypes.at(0).amount, 15000.0);
    const Percent back = Order::fromIsar(stored).paymentTypes.at(0);
    EXPECT_EQ(back.name, " Naqd");
    EXPECT_EQ(back.id, "");
    EXPECT_EQ(back.updatedDate, "");
}

TEST(OrderConversionTest, SnapshotDefaults)
{
    Category c;
    c.name = "Drinks";
    c.printerParams.reset();
    const CategoryIsar stored = CategoryToIsar::toIsar(c);
    EXPECT_EQ(*stored.printerParams, "{}");
    EXPECT_FALSE(stored.subcategories);
    CategoryIsar noIndex = stored;
    noIndex.index.reset();
    EXPECT_EQ(Category::fromIsar(noIndex).index, 9999);
    EXPECT_EQ(*Category::fromIsar(noIndex).printerParams, Json::object());
    noIndex.printerParams = "[1]";
    EXPECT_THROW(Category::fromIsar(noIndex), JsonReadError);

    // A line stored without a product reads as the empty product.
    OrderItemIsar line;
    line.amount = 2;
    const OrderItem item = OrderItem::fromIsar(line);
    EXPECT_EQ(item.product.name, "");
    EXPECT_EQ(item.product.price, 0.0);
    EXPECT_EQ(item.product.amount, 0.0);
    EXPECT_FALSE(item.product.unlimited || item.product.requiresMarking);

    PlaceIsar emptyText;
    emptyText.printerParams = "";
    EXPECT_FALSE(Place::fromIsar(emptyText).printerParams);
}

TEST(PlaceConversionTest, LoopsEndInFlatCopies)
{
    // A's father is B and B's father is A.
    auto a = std::make_shared<Place>(place("a", "A"));
    auto b = std::make_shared<Place>(place("b", "B"));
    a->image = "a.png";
    a->freeColor = "ffffff";
    a->father = b;
    b->father = a;
    const PlaceIsar stored = PlaceToIsarSafe::toIsar(*a);
    EXPECT_EQ(*stored.image, "a.png");
    EXPECT_EQ(*stored.freeColor, "ffffff");
    ASSERT_TRUE(stored.father);
    EXPECT_EQ(stored.father->id, "b");
    ASSERT_TRUE(stored.father->father);
    const PlaceIsar& flat = *stored.father->father;
    EXPECT_EQ(flat.id, "a");
    EXPECT_FALSE(flat.image || flat.freeColor || flat.children || flat.father);

    // A father that lists the place among its children: the child entry met
    // through the father is flat.
    Place table = place("t", "T");
    auto hall = std::make_shared<Place>(place("h", "H"));
    hall->children = QList<Place>{table};
    table.father = hall;
    const PlaceIsar fromTable = PlaceToIsarSafe::toIsar(table);
    ASSERT_TRUE(fromTable.father && fromTable.father->children);
    EXPECT_EQ(fromTable.father->children->at(0).id, "t");
    EXPECT_FALSE(fromTable.father->children->at(0).father);

    b->father.reset(); // break the cycle of the records
}

TEST(PlaceConversionTest, ReadBackOneFatherLevel)
{
    const Order o = fullOrder();
    const Place back = Place::fromIsar(PlaceToIsarSafe::toIsar(o.place));
    ASSERT_TRUE(back.father);
    EXPECT_EQ(back.father->id, "h1");
    EXPECT_FALSE(back.father->father);
    EXPECT_EQ(back.children->at(0).id, "s1");
    EXPECT_FALSE(back.children->at(0).father);
    EXPECT_EQ(*back.closePrinterParams, Json::object());
    EXPECT_EQ(back.index, 9999);
}

} // namespace

} // namespace order_conversion_test
