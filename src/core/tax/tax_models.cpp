/*
 * Converts the classifier's JSON records into product and package structs and back. The two
 * readers differ in strictness: a product accepts missing names and keeps several values as raw
 * JSON, while a package requires its keys. Writing uses the same key names as reading. displayName
 * works on a product already read and picks a title from its name fields.
 */
#include "core/tax/tax_models.h"

#include "core/tax/fiscal_values.h"

#include <cmath>

namespace {

// Empty text counts as absent, so a brand name of "" is read as none.
std::optional<QString> textOrNone(const Json& j, const char* key)
{
    const QString text = fiscal::textAt(j, key);
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

// Keeps the value in whatever JSON type it arrived, so that toJson can write it back unchanged. A
// key that is not found becomes null.
Json raw(const Json& j, const char* key)
{
    const Json* value = fiscal::valueAt(j, key);
    return value ? *value : Json(nullptr);
}

// Falls back to 0 instead of rejecting the hit. 3 and " 3 " give 3, 3.9 gives 3 and -3.9 gives -3,
// while the text "3.9", true and null give 0.
qint64 labelOf(const Json& j)
{
    const auto it = j.find("label");
    if (it == j.end())
        return 0;
    // Integers are taken first because is_number() is true for them as well, and a detour through
    // double would lose digits beyond 2^53.
    if (it->is_number_integer())
        return it->get<qint64>();
    if (it->is_number()) {
        const double d = it->get<double>();
        return std::isfinite(d) ? qint64(std::trunc(d)) : 0;
    }
    if (it->is_string()) {
        bool ok = false;
        const qint64 v = it->get<QString>().trimmed().toLongLong(&ok);
        return ok ? v : 0;
    }
    return 0;
}

bool usable(const std::optional<QString>& text)
{
    return text && !text->trimmed().isEmpty();
}

} // namespace

TaxProduct TaxProduct::fromJson(const Json& j)
{
    if (!j.is_object())
        throw JsonReadError("classifier hit is not an object");
    TaxProduct p;
    p.mxikCode = fiscal::textAt(j, "mxikCode");
    p.groupName = fiscal::textAt(j, "groupName");
    p.className = fiscal::textAt(j, "className");
    p.positionName = fiscal::textAt(j, "positionName");
    p.subPositionName = fiscal::textAt(j, "subPositionName");
    p.brandName = textOrNone(j, "brandName");
    p.attributeName = textOrNone(j, "attributeName");
    p.unitCode = raw(j, "unitCode");
    p.unitName = textOrNone(j, "unitName");
    p.commonUnitCode = raw(j, "commonUnitCode");
    p.commonUnitName = textOrNone(j, "commonUnitName");
    p.internationalCode = fiscal::textAt(j, "internationalCode");
    p.label = labelOf(j);
    p.units = raw(j, "units");
    p.myProduct = raw(j, "myProduct");
    p.packages = raw(j, "packages");
    return p;
}

Json TaxProduct::toJson() const
{
    return Json{
        {"mxikCode", mxikCode},
        {"groupName", groupName},
        {"className", className},
        {"positionName", positionName},
        {"subPositionName", subPositionName},
        {"brandName", json::orNull(brandName)},
        {"attributeName", json::orNull(attributeName)},
        {"unitCode", unitCode},
        {"unitName", json::orNull(unitName)},
        {"commonUnitCode", commonUnitCode},
        {"commonUnitName", json::orNull(commonUnitName)},
        {"internationalCode", internationalCode},
        {"label", label},
        {"units", units},
        {"myProduct", myProduct},
        {"packages", packages},
    };
}

QString TaxProduct::displayName() const
{
    // Runs from the most specific name to the broadest. The plain text fields are wrapped as
    // optionals so that one loop can test both kinds.
    const std::optional<QString> names[] = {attributeName, subPositionName, positionName, className, groupName};
    for (const auto& name : names) {
        if (!usable(name))
            continue;
        // With a blank attribute name, a sub-position name of " Milk " and the brand "Farm", the
        // result is "Milk · Farm".
        QString out = name->trimmed();
        if (usable(brandName))
            out += QStringLiteral(" · ") + brandName->trimmed();
        return out;
    }
    // This may be empty too, as fromJson does not insist on a code.
    return mxikCode;
}

TaxPackage TaxPackage::fromJson(const Json& j)
{
    TaxPackage p;
    // The first missing or mistyped key throws, so no half-filled package is returned.
    // TaxController::onProductPackages drops such an entry and goes on with the next.
    p.code = json::requireInt(j, "code");
    p.mxikCode = json::requireString(j, "mxikCode");
    p.nameUz = json::requireString(j, "nameUz");
    p.packageType = json::requireString(j, "packageType");
    p.nameRu = json::requireString(j, "nameRu");
    p.nameLat = json::requireString(j, "nameLat");
    return p;
}

Json TaxPackage::toJson() const
{
    return Json{{"code", code},     {"mxikCode", mxikCode}, {"nameUz", nameUz},
                {"packageType", packageType}, {"nameRu", nameRu}, {"nameLat", nameLat}};
}
