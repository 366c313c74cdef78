/*
 * Creates suppliers and converts them to and from JSON. A new supplier may leave its id and times
 * to the constructor, but JSON must supply them, so reading does not give a known supplier a new
 * identity.
 */
#include "core/model/warehouse_models/supplier_model.h"

#include "core/model/json_dates.h"
#include "core/utils/uuid.h"

Supplier::Supplier(QString name_) : Supplier(std::move(name_), Fields{}) {}

// The two times are filled independently: giving only createdAt still sets updatedAt to now, and
// with both missing the two clock readings may differ slightly.
Supplier::Supplier(QString name_, Fields f)
    : id(f.id ? *f.id : Uuid::v4())
    , name(std::move(name_))
    , phone(std::move(f.phone))
    , address(std::move(f.address))
    , contactPerson(std::move(f.contactPerson))
    , note(std::move(f.note))
    , createdAt(f.createdAt ? *f.createdAt : DateTime::now())
    , updatedAt(f.updatedAt ? *f.updatedAt : DateTime::now())
{
}

Supplier Supplier::fromJson(const Json& j)
{
    Fields f;
    f.id = json::requireString(j, "id");
    QString name = json::requireString(j, "name");
    f.phone = json::optionalString(j, "phone");
    f.address = json::optionalString(j, "address");
    f.contactPerson = json::optionalString(j, "contactPerson");
    f.note = json::optionalString(j, "note");
    f.createdAt = jsonDates::require(j, "createdAt");
    f.updatedAt = jsonDates::require(j, "updatedAt");
    return Supplier(std::move(name), std::move(f));
}

Json Supplier::toJson() const
{
    Json j = Json::object();
    j["id"] = id;
    j["name"] = name;
    // Absent details are written as null, so the key is present either way.
    j["phone"] = json::orNull(phone);
    j["address"] = json::orNull(address);
    j["contactPerson"] = json::orNull(contactPerson);
    j["note"] = json::orNull(note);
    j["createdAt"] = createdAt.toIso8601();
    j["updatedAt"] = updatedAt.toIso8601();
    return j;
}
