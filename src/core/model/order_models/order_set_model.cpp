/*
 * Converts order lines and open-order requests between their JSON, stored and in-memory forms. A
 * line carries its whole product, so its conversions hand that part on to Product; a request line
 * carries only a product id and an amount. A request is read and written as a whole, and its lines
 * go through OrderItemModel one by one. The two writers treat unset values differently: a line
 * leaves the key out, a request writes null.
 */
#include "core/model/order_models/order_set_model.h"

#include "core/model/order_models/order.h"

#include <cmath>

OrderItem OrderItem::fromJson(const Json& j)
{
    OrderItem item;
    item.product = Product::fromJson(json::requireObject(j, "product"));
    item.amount = json::requireNumber(j, "amount");
    item.placeId = json::requireString(j, "placeId");
    item.markingCode = json::optionalString(j, "markingCode");
    item.comment = json::optionalString(j, "comment");
    return item;
}

Json OrderItem::toJson() const
{
    // Five is the most keys written here: three always, two only when set.
    json::ObjectBuilder j(5);
    j["placeId"] = placeId;
    j["product"] = product.toJson();
    j["amount"] = amount;
    if (markingCode)
        j["markingCode"] = *markingCode;
    if (comment)
        j["comment"] = *comment;
    return j.take();
}

OrderItem OrderItem::fromIsar(const OrderItemIsar& isar)
{
    OrderItem item;
    // A stored line without a product is converted from a default ProductIsar, so the line is kept
    // and the empty link is never dereferenced.
    item.product = Product::fromIsar(isar.product ? *isar.product : ProductIsar());
    // Stored before the property existed: NaN, which no JSON form can hold.
    item.amount = std::isnan(isar.amount) ? 0.0 : isar.amount;
    item.placeId = isar.placeId;
    item.markingCode = isar.markingCode;
    item.comment = isar.comment;
    return item;
}

// Starts from a full copy and replaces only what is set in `changes`. That argument is taken by
// value, so its product and comment can be moved out without touching the caller's object.
OrderItem OrderItem::copyWith(Changes changes) const
{
    OrderItem item = *this;
    // This tests whether an amount was given, not its value: a given 0 does replace the old
    // amount.
    if (changes.amount)
        item.amount = *changes.amount;
    if (changes.product)
        item.product = std::move(*changes.product);
    // An unset comment means "keep the old one", so removing it needs its own flag. The flag wins:
    // with clearComment true and comment "no ice", the line ends up without a comment.
    if (changes.clearComment)
        item.comment.reset();
    else if (changes.comment)
        item.comment = std::move(changes.comment);
    return item;
}

OrderItemModel OrderItemModel::fromJson(const Json& j)
{
    OrderItemModel m;
    m.amount = json::requireNumber(j, "amount");
    m.productId = json::requireString(j, "productId");
    return m;
}

Json OrderItemModel::toJson() const
{
    Json j = Json::object();
    j["amount"] = amount;
    j["productId"] = productId;
    return j;
}

// Only the place and the items are required; the other fields are optional and stay unset when the
// request does not name them.
OrderModel OrderModel::fromJson(const Json& j)
{
    OrderModel m;
    m.note = json::optionalString(j, "note");
    m.id = json::optionalString(j, "id");
    m.placeId = json::requireString(j, "placeId");
    m.customerName = json::optionalString(j, "customerName");
    m.customerPhone = json::optionalString(j, "customerPhone");
    m.scheduledDate = json::optionalString(j, "scheduledDate");
    m.placeFatherId = json::optionalString(j, "placeFatherId");
    m.items = json::listOf<OrderItemModel>(json::requireArray(j, "items"),
                                           [](const Json& e) { return OrderItemModel::fromJson(e); });
    return m;
}

Json OrderModel::toJson() const
{
    Json j = Json::object();
    j["note"] = json::orNull(note);
    j["id"] = json::orNull(id);
    j["placeFatherId"] = json::orNull(placeFatherId);
    j["placeId"] = placeId;
    j["customerName"] = json::orNull(customerName);
    j["customerPhone"] = json::orNull(customerPhone);
    j["scheduledDate"] = json::orNull(scheduledDate);
    // Starting from an explicit array makes a request without lines write [] and not null, which
    // matters because fromJson requires an array under "items".
    Json list = Json::array();
    for (const OrderItemModel& item : items)
        list.push_back(item.toJson());
    j["items"] = std::move(list);
    return j;
}
