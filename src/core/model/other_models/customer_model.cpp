/*
 * Converts customers from JSON and from their stored form, and writes them back to JSON. Reading
 * is lenient about the id, name, phone and dates, while writing puts out the same seven keys for
 * every customer, with null for unset optional values.
 */
#include "core/model/other_models/customer_model.h"

#include "core/model/order_models/order.h"

// A missing key and an unreadable text take the same path: whatever text stringOr returns goes to
// tryParse, whose result may be empty.
static std::optional<DateTime> lenientDate(const Json& j, const char* key)
{
    return DateTime::tryParse(json::stringOr(j, key));
}

Customer Customer::fromJson(const Json& j)
{
    Customer c;
    c.note = json::optionalString(j, "note");
    c.address = json::optionalString(j, "address");
    c.created = lenientDate(j, "created");
    c.updated = lenientDate(j, "updated");
    c.id = json::stringOr(j, "id");
    c.name = json::stringOr(j, "name");
    c.phone = json::stringOr(j, "phone");
    return c;
}

static Json customerDateOrNull(const std::optional<DateTime>& d)
{
    // Both branches are wrapped in Json because a text and nullptr have no common type for the
    // conditional operator.
    return d ? Json(d->toIso8601()) : Json(nullptr);
}

Json Customer::toJson() const
{
    Json j = Json::object();
    j["id"] = id;
    j["name"] = name;
    j["phone"] = phone;
    j["note"] = json::orNull(note);
    j["address"] = json::orNull(address);
    j["created"] = customerDateOrNull(created);
    j["updated"] = customerDateOrNull(updated);
    return j;
}

// The stored dates are taken over as they are; unlike in fromJson, no text is parsed.
Customer Customer::fromIsar(const CustomerIsar& isar)
{
    Customer c;
    c.name = isar.name;
    c.phone = isar.phone;
    c.id = isar.id;
    c.address = isar.address;
    c.updated = isar.updated;
    c.created = isar.created;
    c.note = isar.note;
    return c;
}
