/*
 * Holds the logic of a stock-taking: creating one, valuing the difference of each item and
 * converting both to and from JSON. A new count gets its id and creation time in the constructor,
 * while one read from JSON must bring its own. Both ways end in the same constructor.
 */
#include "core/model/warehouse_models/inventory_count_model.h"

#include "core/model/json_dates.h"
#include "core/utils/uuid.h"

double InventoryCountItem::monetaryDifference() const
{
    // An item without a price adds nothing to a sum, even when its quantities differ.
    if (!unitPrice)
        return 0;
    // With 10 expected, 8 counted and a unit price of 5000 this gives (8 - 10) * 5000 = -10000.
    return (actualQuantity - systemQuantity) * *unitPrice;
}

InventoryCountItem InventoryCountItem::fromJson(const Json& j)
{
    InventoryCountItem i;
    i.ingredientId = json::requireString(j, "ingredientId");
    i.ingredientName = json::requireString(j, "ingredientName");
    i.measure = json::optionalString(j, "measure");
    i.systemQuantity = json::requireNumber(j, "systemQuantity");
    // A missing count reads as 0, the same as an ingredient counted and found to be out of stock.
    i.actualQuantity = json::numberOr(j, "actualQuantity", 0);
    i.unitPrice = json::optionalNumber(j, "unitPrice");
    i.note = json::optionalString(j, "note");
    return i;
}

Json InventoryCountItem::toJson() const
{
    Json j = Json::object();
    j["ingredientId"] = ingredientId;
    j["ingredientName"] = ingredientName;
    j["measure"] = json::orNull(measure);
    j["systemQuantity"] = systemQuantity;
    j["actualQuantity"] = actualQuantity;
    j["unitPrice"] = json::orNull(unitPrice);
    j["note"] = json::orNull(note);
    return j;
}

// Passes empty Fields, so the count gets a fresh id and the current time.
InventoryCount::InventoryCount(std::optional<QString> employeeName_,
                               QList<InventoryCountItem> items_, QString status_)
    : InventoryCount(std::move(employeeName_), std::move(items_), std::move(status_), Fields{})
{
}

InventoryCount::InventoryCount(std::optional<QString> employeeName_,
                               QList<InventoryCountItem> items_, QString status_, Fields f)
    : id(f.id ? *f.id : Uuid::v4())
    , createdDate(f.createdDate ? *f.createdDate : DateTime::now())
    , completedDate(f.completedDate)
    , status(std::move(status_))
    , note(std::move(f.note))
    , employeeName(std::move(employeeName_))
    , items(std::move(items_))
{
}

InventoryCount InventoryCount::fromJson(const Json& j)
{
    Fields f;
    f.id = json::requireString(j, "id");
    f.createdDate = jsonDates::require(j, "createdDate");
    f.completedDate = jsonDates::optional(j, "completedDate");
    // Only a missing status falls back to draft; the text is not compared with the known statuses.
    QString status = json::stringOr(j, "status", statusDraft);
    f.note = json::optionalString(j, "note");
    auto employeeName = json::optionalString(j, "employeeName");
    QList<InventoryCountItem> items;
    if (const Json* list = json::optionalArray(j, "items")) {
        items = json::listOf<InventoryCountItem>(*list, [](const Json& e) {
            // An entry that is not an object raises an error instead of being skipped, so a
            // damaged list is not read as a shorter one.
            if (!e.is_object())
                throw JsonReadError("\"items\": expected objects");
            return InventoryCountItem::fromJson(e);
        });
    }
    // The id and creation date were required above, so the constructor's defaults do not replace
    // them here.
    return InventoryCount(std::move(employeeName), std::move(items), std::move(status),
                          std::move(f));
}

Json InventoryCount::toJson() const
{
    Json j = Json::object();
    j["id"] = id;
    j["createdDate"] = createdDate.toIso8601();
    j["completedDate"] = jsonDates::orNull(completedDate);
    j["status"] = status;
    j["note"] = json::orNull(note);
    j["employeeName"] = json::orNull(employeeName);
    Json list = Json::array();
    for (const auto& item : items)
        list.push_back(item.toJson());
    j["items"] = std::move(list);
    return j;
}
