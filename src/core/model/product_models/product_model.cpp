/*
 * Reads and writes catalogue products as JSON, builds them from their stored form and counts them
 * by category. fromJson has a default for each absent field except the name. toJson may put a
 * fresh id or date into the output, but the product it is called on stays as it was. The category
 * counts are kept per thread together with the list they belong to, so a repeated call with the
 * same list costs no new pass.
 */
#include "core/model/product_models/product_model.h"

#include "core/database/order_database.h"
#include "core/model/order_models/order.h"
#include "core/utils/date_time.h"

#include <cmath>

// The text form of a list element: text as it is, other values as written.
static QString textForm(const Json& v)
{
    // dumpString would put quotes around a text, so texts are returned directly. An element
    // "a.png" stays a.png, and a number 12 becomes the text 12.
    if (v.is_string())
        return json::fromUtf8(v.get_ref<const std::string&>());
    return json::dumpString(v);
}

// A finite number, or `def` when absent, null, not-a-number or infinite.
static double finiteNumberOr(const Json& j, const char* key, double def)
{
    // A not-a-number amount must not get through: comparisons with it are false, so
    // Product::stockCovers would accept a line of any size.
    const std::optional<double> v = json::optionalNumber(j, key);
    return (v && std::isfinite(*v)) ? *v : def;
}

Product Product::fromJson(const Json& j)
{
    Product p;
    p.name = json::requireString(j, "name");
    p.cratedDate = json::optionalString(j, "cratedDate");
    p.updatedDate = json::optionalString(j, "updatedDate");
    p.description = json::optionalString(j, "description");
    // Without the key, images stays an empty optional, which is not the same as an empty list:
    // toJson writes null for the first and [] for the second.
    if (const Json* images = json::optionalArray(j, "images"))
        p.images = json::listOf<QString>(*images, textForm);
    p.oldImage = json::optionalString(j, "oldImage");
    p.measure = json::optionalString(j, "measure");
    p.color = json::optionalString(j, "color");
    p.size = json::optionalString(j, "size");
    p.price = finiteNumberOr(j, "price", 0);
    // The default is 1, not 0, as in the field's own initialiser, so a counted product without an
    // amount still covers a line of one.
    p.amount = finiteNumberOr(j, "amount", 1);
    p.percent = finiteNumberOr(j, "percent", 0);
    // A missing id is accepted here and reads as empty; toJson then writes a generated one in its
    // place.
    p.id = json::stringOr(j, "id");
    p.productId = json::optionalString(j, "productId");
    p.mxik = json::optionalString(j, "mxik");
    p.package = json::optionalString(j, "package");
    p.barcode = json::optionalString(j, "barcode");
    if (const Json* category = json::optionalObject(j, "category"))
        p.category = Category::fromJson(*category);
    p.unlimited = json::boolOr(j, "unlimited", false);
    p.requiresMarking = json::boolOr(j, "requiresMarking", false);
    p.isDispenseSale = json::boolOr(j, "isDispenseSale", false);
    p.index = json::intOr(j, "index", 9999);
    if (const Json* amounts = json::optionalArray(j, "presetAmounts"))
        p.presetAmounts = json::listOf<double>(
            *amounts, [](const Json& e) { return json::asNumber(e, "presetAmounts"); });
    p.useRecipeCost = json::boolOr(j, "useRecipeCost", false);
    return p;
}

Json Product::toJson() const
{
    // 24 is the number of keys set below and has to follow them when one is added or removed.
    json::ObjectBuilder j(24);
    j["name"] = name;
    // The current time goes into the output only. Two calls on a product without dates can
    // therefore give different texts, so their results are no test of whether the product changed.
    j["cratedDate"] = cratedDate ? *cratedDate : DateTime::now().toIso8601();
    j["updatedDate"] = updatedDate ? *updatedDate : DateTime::now().toIso8601();
    j["description"] = json::orNull(description);
    if (images) {
        Json list = Json::array();
        for (const QString& image : *images)
            list.push_back(image);
        j["images"] = std::move(list);
    } else {
        j["images"] = nullptr;
    }
    j["measure"] = json::orNull(measure);
    j["color"] = json::orNull(color);
    j["size"] = json::orNull(size);
    j["package"] = json::orNull(package);
    j["mxik"] = json::orNull(mxik);
    j["barcode"] = json::orNull(barcode);
    j["price"] = price;
    j["amount"] = amount;
    j["percent"] = percent;
    // A new id only for a product that has none.
    j["id"] = (id.isEmpty() || id == QLatin1String("null")) ? OrderDatabase::generateID() : id;
    j["productId"] = json::orNull(productId);
    j["category"] = category ? category->toJson() : Json(nullptr);
    j["unlimited"] = unlimited;
    j["requiresMarking"] = requiresMarking;
    j["isDispenseSale"] = isDispenseSale;
    j["oldImage"] = json::orNull(oldImage);
    j["index"] = index;
    if (presetAmounts) {
        Json list = Json::array();
        for (double a : *presetAmounts)
            list.push_back(a);
        j["presetAmounts"] = std::move(list);
    } else {
        j["presetAmounts"] = nullptr;
    }
    j["useRecipeCost"] = useRecipeCost;
    return j.take();
}

Product Product::copyWith(const QString& newName) const
{
    // Everything but the name is copied, the id included, so the result still counts as the same
    // product wherever ids are compared.
    Product p = *this;
    p.name = newName;
    return p;
}

Product Product::fromIsar(const ProductIsar& isar)
{
    // Fields not assigned below keep their defaults: oldImage and presetAmounts stay empty, index
    // is 9999 and useRecipeCost is false. A product read this way and one read by fromJson can
    // differ in these.
    Product p;
    p.name = isar.name;
    p.cratedDate = isar.cratedDate;
    p.updatedDate = isar.updatedDate;
    p.description = isar.description;
    p.images = isar.images;
    p.measure = isar.measure;
    p.color = isar.color;
    p.size = isar.size;
    p.price = isar.price;
    p.amount = isar.amount;
    p.percent = isar.percent;
    p.id = isar.id;
    p.productId = isar.productId;
    p.mxik = isar.mxik;
    p.package = isar.package;
    p.barcode = isar.barcode;
    if (isar.category)
        p.category = Category::fromIsar(*isar.category);
    p.unlimited = isar.unlimited;
    p.requiresMarking = isar.requiresMarking;
    p.isDispenseSale = isar.isDispenseSale;
    return p;
}

// Products without a category are left out, and a category without products gets no entry, so a
// caller must treat a missing key as 0. Three products with the categories a, a and none give just
// a = 2.
QHash<QString, int> productCountsByCategory(const QList<Product>& products)
{
    // The menu and the products page count the same kept product list every
    // time they are built. The list counted last is held here, so its data
    // cannot change in place (a change elsewhere makes a copy first): the same
    // data means the same counts.
    thread_local QList<Product> countedList;
    // Each thread has its own list and counts, so no lock is needed, but each thread also makes
    // its own first pass.
    thread_local QHash<QString, int> countedCounts;
    // Only the address of the data and the size are compared, not the products. An equal list held
    // in other memory is counted again, which costs time but gives the same result. An empty list
    // skips the check, as its data pointer tells nothing about which list it is.
    if (!products.isEmpty() && products.constData() == countedList.constData()
        && products.size() == countedList.size())
        return countedCounts;
    QHash<QString, int> counts;
    for (const Product& p : products) {
        if (p.category)
            ++counts[p.category->id];
    }
    // The list and its counts must be replaced together, since the check above takes the counts as
    // belonging to this list. The assignment shares the data and does not copy the products.
    countedList = products;
    countedCounts = counts;
    return counts;
}
