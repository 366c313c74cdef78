/*
 * Builds sample records and predicts the JSON that one of them gives after it has been stored and
 * read back. The small builders feed bareOrder, fullOrder fills in the rest on top of bareOrder,
 * and expectedAfterStore takes either result and returns what a round trip is compared with. Each
 * call makes new objects, so a test may change its record freely; only copies of one order share
 * their father places, which are held by shared pointer.
 */
#pragma once
// Records of an order with every optional field absent, and with every
// optional field present, for the conversion and collection tests.

#include "core/model/order_models/order_model.h"

namespace orderFixtures {

// The PIN is not empty, so a check can tell a PIN that was dropped from one that was never set.
inline Employee employee(const QString& id = "e1", const QString& name = "Ali Valiyev")
{
    Employee e;
    e.id = id;
    e.fullname = name;
    e.createdDate = "2024-01-01T08:00:00.000";
    e.roleId = "r1";
    e.roleName = "cashier";
    e.pincode = "1234";
    return e;
}

inline Place place(const QString& id = "t1", const QString& name = "Table 1")
{
    Place p;
    p.id = id;
    p.name = name;
    return p;
}

inline Product product(const QString& id = "p1", const QString& name = "Tea")
{
    Product p;
    p.id = id;
    p.name = name;
    p.price = 5000;
    p.amount = 10;
    return p;
}

// Both dates take the same text, so a caller that passes createdDate moves them together.
inline Order bareOrder(const QString& id = "o1", const QString& createdDate = "2024-05-01T09:30:00.000")
{
    Order o;
    o.id = id;
    o.createdDate = createdDate;
    o.updatedDate = createdDate;
    o.employee = employee();
    o.place = place();
    o.price = 0;
    return o;
}

// Every optional field of the order and of what it embeds is present.
inline Order fullOrder()
{
    Order o = bareOrder();
    // The key does not survive a conversion, so expectedAfterStore resets it before the
    // comparison.
    o.isarId = 5;
    o.scheduledDate = "2024-05-01T12:00:00.000";
    Customer c;
    c.id = "c1";
    c.name = "Vali";
    c.phone = "+998901234567";
    c.address = "Chilonzor";
    c.note = "regular";
    // The last argument is microseconds, so this time ends in .000250. One UTC and one local time
    // cover both kinds.
    c.created = DateTime::utc(2024, 3, 5, 10, 0, 0, 0, 250);
    c.updated = DateTime::local(2024, 4, 1, 12);
    o.customer = c;
    o.employee.phone = "+998";
    o.employee.description = "day shift";
    o.status = "opened";
    o.realPrice = 16500.5;
    o.price = 15000;
    o.feePercent = 10;
    o.note = "no sugar";
    o.discountValue = 10;
    o.discountType = "percent";
    o.discountAmount = 1500;

    // The chain has three levels, table, hall and building. That is one more than a read gives
    // back, so the building shows where the chain is cut.
    auto hall = std::make_shared<Place>(place("h1", "Hall"));
    hall->father = std::make_shared<Place>(place("b1", "Building"));
    o.place.father = hall;
    o.place.image = "t1.png";
    o.place.freeColor = "00ff00";
    o.place.percentNull = true;
    o.place.price = 5000;
    o.place.percent = 12.5;
    o.place.percentMxik = "pm";
    o.place.percentPackage = "pp";
    o.place.priceMxik = "prm";
    o.place.pricePackage = "prp";
    o.place.printerParams = Json{{"name", "Kitchen"}, {"model", "x"}, {"url", "u"}};
    // An empty object is not the same as an absent one and has to come back as an empty object.
    o.place.closePrinterParams = Json::object();
    o.place.children = QList<Place>{place("s1", "Seat 1")};

    o.orderNumber = "5";
    Product p = product();
    p.barcode = "4780001";
    p.package = "1";
    p.mxik = "02101001";
    p.cratedDate = "2024-01-01T00:00:00.000";
    p.updatedDate = "2024-01-02T00:00:00.000";
    p.description = "hot";
    p.images = QStringList{"a.png", "b.png"};
    p.measure = "cup";
    p.color = "green";
    p.size = "L";
    p.percent = 20;
    p.productId = "pp1";
    p.unlimited = true;
    p.requiresMarking = true;
    p.isDispenseSale = true;
    Category drinks;
    drinks.id = "c1";
    drinks.name = "Drinks";
    drinks.index = 2;
    drinks.parentId = "root";
    drinks.icon = "cup";
    drinks.printerParams = Json{{"name", "Bar"}};
    Category tea;
    tea.id = "c2";
    tea.name = "Tea";
    // Tea has a list with nothing in it, not a missing list, which covers the empty case one level
    // down.
    tea.subcategories = QList<Category>{};
    drinks.subcategories = QList<Category>{tea};
    p.category = drinks;
    OrderItem line;
    line.product = p;
    line.amount = 3;
    line.placeId = "t1";
    line.markingCode = "010478";
    line.comment = "hot";
    o.products = {line};
    o.paymentTypes = {Percent("Naqd", 10000), Percent("debt", 5000)};
    PaymentInvoice inv;
    inv.id = "i1";
    inv.branchId = "b";
    inv.orderId = "o1";
    inv.invoiceUuid = "u";
    inv.invoiceId = "7";
    inv.amount = 15000;
    inv.status = "success";
    inv.cardPan = "8600****1234";
    inv.ps = "uzcard";
    inv.receiptUrl = "r";
    inv.checkoutUrl = "c";
    inv.shortLink = "s";
    inv.ofdReceiptUrl = "ofd";
    inv.paymentTime = DateTime::utc(2024, 5, 1, 4, 35);
    inv.createdAt = DateTime::local(2024, 5, 1, 9, 31);
    o.paymentInvoice = inv;
    o.fiscalSign = "sign";
    o.fiscalQrUrl = "qr";
    o.fiscalReceiptSeq = 42;
    o.fiscalTerminalId = "term";
    o.fiscalDateTime = "20240501093500";
    o.fiscalAppletVersion = "1.0";
    o.fiscalReceiptId = "rid";
    o.expectedUpdatedDate = "2024-05-01T09:29:00.000";
    return o;
}

// Works in place and goes down the whole tree; it ends at a category whose list is absent or
// empty. Call it on a copy, as the old dates are lost.
inline void clearUpdatedDates(Category& c)
{
    c.updatedDate.clear();
    if (c.subcategories)
        for (Category& child : *c.subcategories)
            clearUpdatedDates(child);
}

// What a record keeps through the stored form: everything but the key, the
// version baseline, the product's catalogue-only fields, and the place's
// index, update time and grandfather.
inline Json expectedAfterStore(Order o)
{
    o.isarId.reset();
    o.expectedUpdatedDate.reset();
    for (OrderItem& line : o.products) {
        // These fields are put to the values that a product read from storage has, whatever the
        // caller had set.
        line.product.index = 9999;
        line.product.useRecipeCost = false;
        line.product.oldImage.reset();
        line.product.presetAmounts.reset();
        if (line.product.category)
            clearUpdatedDates(*line.product.category);
    }
    // The order came by value, but its father pointer still leads to the caller's place. The
    // father is therefore copied before its own father is cut off; a reset through the pointer
    // would remove the building from the caller's order too.
    if (o.place.father) {
        Place father = *o.place.father;
        father.father.reset();
        o.place.father = std::make_shared<Place>(father);
    }
    return o.toJson();
}

} // namespace orderFixtures
