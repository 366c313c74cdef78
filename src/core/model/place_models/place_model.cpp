/*
 * Converts places, which link to a father and to children, between JSON, the stored form and
 * memory. Reading and writing JSON recurse along these links and carry a depth counter that stops
 * over-deep nesting with a JsonReadError. The writers also carry a list of the places already
 * written, so that a looped father chain ends. Conversion from the stored form follows children at
 * every level but at most one father.
 */
#include "core/model/place_models/place_model.h"

#include "core/model/order_models/order.h"

static std::optional<Json> optionalMap(const Json& j, const char* key)
{
    // The pointer leads into `j`, so the object is copied and the place does not depend on the
    // source staying alive.
    const Json* v = json::optionalObject(j, key);
    return v ? std::optional<Json>(*v) : std::nullopt;
}

// Places nest (father chain, children) no deeper than this. A body nested
// deeper is refused before it can exhaust the stack, here and in the writers
// and converters that follow the same links.
static constexpr int kMaxPlaceDepth = 256;

static void checkPlaceDepth(int depth)
{
    // The outermost place is depth 0, so depth 256 still passes and 257 throws: at most 256 links
    // can be followed from the start.
    if (depth > kMaxPlaceDepth)
        throw JsonReadError("place nested deeper than " + std::to_string(kMaxPlaceDepth) + " levels");
}

static Place readPlace(const Json& j, int depth);

Place Place::fromJson(const Json& j)
{
    return readPlace(j, 0);
}

static Place readPlace(const Json& j, int depth)
{
    // Checked before anything is read, so a body that is too deep stops here instead of recursing
    // further. Father and child links share the one counter: the father of a child of the
    // outermost place is at depth 2.
    checkPlaceDepth(depth);
    Place p;
    p.index = json::intOr(j, "index", 9999);
    p.updatedDate = json::stringOr(j, "updatedDate");
    if (const Json* father = json::optionalObject(j, "father"))
        p.father = std::make_shared<Place>(readPlace(*father, depth + 1));
    p.name = json::stringOr(j, "name");
    p.price = json::optionalReal(j, "price");
    p.percent = json::optionalReal(j, "percent");
    p.id = json::stringOr(j, "id");
    p.image = json::optionalString(j, "image");
    p.percentMxik = json::optionalString(j, "percentMxik");
    p.percentPackage = json::optionalString(j, "percentPackage");
    p.priceMxik = json::optionalString(j, "priceMxik");
    p.pricePackage = json::optionalString(j, "pricePackage");
    p.freeColor = json::optionalString(j, "freeColor");
    p.percentNull = json::boolOr(j, "percentNull", false);
    p.printerParams = optionalMap(j, "printerParams");
    p.closePrinterParams = optionalMap(j, "closePrinterParams");
    // Without this array `children` stays unset, which differs from an empty list in memory,
    // though toJson writes both as [].
    if (const Json* children = json::optionalArray(j, "children"))
        p.children = json::listOf<Place>(*children, [depth](const Json& e) { return readPlace(e, depth + 1); });
    return p;
}

static Json mapOrNull(const std::optional<Json>& m)
{
    return m ? *m : Json(nullptr);
}

// Writes the place without children and its father chain. A chain that
// leads back to a place already written ends there with a null father, so a
// looped chain cannot recurse for ever.
static Json writeWithoutChildren(const Place& p, QList<const Place*>& seen, int depth);

Json Place::toJson() const
{
    // Holds the place itself from the start, so a father chain that leads back to it ends in null.
    QList<const Place*> seen{this};
    Json j = Json::object();
    j["index"] = index;
    j["updatedDate"] = updatedDate;
    j["name"] = name;
    j["price"] = json::orNull(price);
    j["id"] = id;
    j["percent"] = json::orNull(percent);
    j["image"] = json::orNull(image);
    j["percentNull"] = percentNull;
    j["percentMxik"] = json::orNull(percentMxik);
    j["percentPackage"] = json::orNull(percentPackage);
    j["priceMxik"] = json::orNull(priceMxik);
    j["pricePackage"] = json::orNull(pricePackage);
    j["printerParams"] = mapOrNull(printerParams);
    j["closePrinterParams"] = mapOrNull(closePrinterParams);
    j["freeColor"] = json::orNull(freeColor);
    Json list = Json::array();
    if (children) {
        for (const Place& child : *children) {
            // Each child works on its own copy. With a shared list, two children pointing to the
            // same father object would differ: the first would write it, and the second would find
            // it already seen and write null.
            QList<const Place*> childSeen = seen;
            list.push_back(writeWithoutChildren(child, childSeen, 1));
        }
    }
    j["children"] = std::move(list);
    // `seen` still holds only this place here, because the children used copies. For A with father
    // B, whose father is A again, the result is A, then B, then a null father.
    j["father"] = (father && !seen.contains(father.get())) ? writeWithoutChildren(*father, seen, 1)
                                                            : Json(nullptr);
    return j;
}

// Starts with an empty list and depth 0 because writeWithoutChildren adds the place itself.
Json Place::toJsonWithoutChildren() const
{
    QList<const Place*> seen;
    return writeWithoutChildren(*this, seen, 0);
}

// Besides the children, this form also leaves out "index" and "updatedDate", which toJson writes
// for the outermost place only.
static Json writeWithoutChildren(const Place& p, QList<const Place*>& seen, int depth)
{
    checkPlaceDepth(depth);
    // Must come before the father is looked at, or a place that is its own father would be written
    // again. Places are compared by address, so two separate objects with the same id are both
    // written.
    seen.append(&p);
    Json j = Json::object();
    j["name"] = p.name;
    j["price"] = json::orNull(p.price);
    j["percent"] = json::orNull(p.percent);
    j["id"] = p.id;
    j["image"] = json::orNull(p.image);
    j["percentNull"] = p.percentNull;
    j["percentMxik"] = json::orNull(p.percentMxik);
    j["percentPackage"] = json::orNull(p.percentPackage);
    j["priceMxik"] = json::orNull(p.priceMxik);
    j["pricePackage"] = json::orNull(p.pricePackage);
    j["printerParams"] = mapOrNull(p.printerParams);
    j["closePrinterParams"] = mapOrNull(p.closePrinterParams);
    j["freeColor"] = json::orNull(p.freeColor);
    j["father"] = (p.father && !seen.contains(p.father.get()))
        ? writeWithoutChildren(*p.father, seen, depth + 1)
        : Json(nullptr);
    return j;
}

static std::optional<Json> storedMap(const std::optional<QString>& text)
{
    // An empty text counts as no settings, the same as an absent one; any other text must hold a
    // JSON object, so a stored "[]" throws.
    if (!text || text->isEmpty())
        return std::nullopt;
    Json m = json::parse(*text);
    if (!m.is_object())
        throw JsonReadError("stored place printer settings are not an object");
    return m;
}

// Fathers are followed one step at most, since both recursive calls pass false. For A with father
// B and grandfather C, converting A with includeFather gives A and B, and B has no father. Neither
// index nor updatedDate is set here, so they keep the values of a fresh Place.
Place Place::fromIsar(const PlaceIsar& isar, bool includeFather)
{
    Place p;
    p.printerParams = storedMap(isar.printerParams);
    p.closePrinterParams = storedMap(isar.closePrinterParams);
    if (isar.children) {
        QList<Place> children;
        children.reserve(isar.children->size());
        // Children are converted without a father, so a caller that needs the link from child to
        // parent has to set it.
        for (const PlaceIsar& child : *isar.children)
            children.append(fromIsar(child, false));
        p.children = std::move(children);
    }
    if (includeFather && isar.father)
        p.father = std::make_shared<Place>(fromIsar(*isar.father, false));
    p.name = isar.name;
    p.id = isar.id;
    p.image = isar.image;
    p.percentNull = isar.percentNull;
    p.price = isar.price;
    p.percent = isar.percent;
    p.percentMxik = isar.percentMxik;
    p.percentPackage = isar.percentPackage;
    p.priceMxik = isar.priceMxik;
    p.pricePackage = isar.pricePackage;
    p.freeColor = isar.freeColor;
    return p;
}
