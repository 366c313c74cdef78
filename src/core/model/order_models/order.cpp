/*
 * Builds the schema descriptions that tie stored property names to struct members, for orders and
 * for the objects kept inside them. OrderIsar is the root and the one collection here; it embeds a
 * customer, an employee, a place, an invoice, payment lines and order lines, and an order line in
 * turn embeds a product with its category. Each schema() creates its description on the first call
 * and hands out the same object afterwards. The names are plain text separate from the members, so
 * renaming a member leaves the stored name as it was.
 */
#include "core/model/order_models/order.h"

// Schemas of the order collection and its embedded types. Property ids
// follow the alphabetical order of the names; the properties are listed here
// in that order for the reader's convenience.

const IsarSchema<ProductInfoIsar>& ProductInfoIsar::schema()
{
    // C++ runs the initialiser of a function-local static once, on the first call, and makes other
    // threads that arrive meanwhile wait. Callers therefore share one schema object, and the
    // returned reference stays valid until statics are destroyed at exit. The other schema methods
    // rely on the same rule.
    static const auto s = isarEmbeddedSchema<ProductInfoIsar>(QStringLiteral("ProductInfoIsar"), {
        isarProperty("data", &ProductInfoIsar::data),
        isarProperty("id", &ProductInfoIsar::id),
        isarProperty("name", &ProductInfoIsar::name),
    });
    return s;
}

// This type is recursive: subcategories holds further CategoryIsar values, so a category with one
// child that has one child of its own is three nested objects of this same schema. parentId is
// plain text and nests nothing.
const IsarSchema<CategoryIsar>& CategoryIsar::schema()
{
    // Entering this function again while s is still being initialised is undefined behaviour in
    // C++. The subcategories property refers to this very schema, so its target must not be
    // resolved while the list is being built. The same holds for variants in ProductIsar and for
    // children and father in PlaceIsar.
    static const auto s = isarEmbeddedSchema<CategoryIsar>(QStringLiteral("CategoryIsar"), {
        isarProperty("icon", &CategoryIsar::icon),
        isarProperty("id", &CategoryIsar::id),
        isarProperty("index", &CategoryIsar::index),
        isarProperty("name", &CategoryIsar::name),
        isarProperty("parentId", &CategoryIsar::parentId),
        isarProperty("printerParams", &CategoryIsar::printerParams),
        isarProperty("subcategories", &CategoryIsar::subcategories),
    });
    return s;
}

// A product refers to three object types: category is one optional CategoryIsar, informations a
// list of ProductInfoIsar, and variants a list of ProductIsar itself. price, amount and percent
// are plain doubles, so the struct cannot express their absence, while an optional such as barcode
// can.
const IsarSchema<ProductIsar>& ProductIsar::schema()
{
    // The text "cratedDate" is the property's name in the schema and matches the member's
    // spelling. id and productId are two separate properties, the first required and the second
    // optional.
    static const auto s = isarEmbeddedSchema<ProductIsar>(QStringLiteral("ProductIsar"), {
        isarProperty("amount", &ProductIsar::amount),
        isarProperty("barcode", &ProductIsar::barcode),
        isarProperty("category", &ProductIsar::category),
        isarProperty("color", &ProductIsar::color),
        isarProperty("colorCode", &ProductIsar::colorCode),
        isarProperty("cratedDate", &ProductIsar::cratedDate),
        isarProperty("description", &ProductIsar::description),
        isarProperty("id", &ProductIsar::id),
        isarProperty("images", &ProductIsar::images),
        isarProperty("informations", &ProductIsar::informations),
        isarProperty("isDispenseSale", &ProductIsar::isDispenseSale),
        isarProperty("measure", &ProductIsar::measure),
        isarProperty("mxik", &ProductIsar::mxik),
        isarProperty("name", &ProductIsar::name),
        isarProperty("package", &ProductIsar::package),
        isarProperty("percent", &ProductIsar::percent),
        isarProperty("price", &ProductIsar::price),
        isarProperty("productId", &ProductIsar::productId),
        isarProperty("requiresMarking", &ProductIsar::requiresMarking),
        isarProperty("size", &ProductIsar::size),
        isarProperty("tagnumber", &ProductIsar::tagnumber),
        isarProperty("unlimited", &ProductIsar::unlimited),
        isarProperty("updatedDate", &ProductIsar::updatedDate),
        isarProperty("variants", &ProductIsar::variants),
    });
    return s;
}

// amount is a required real, so it can read back as NaN from an object stored without it.
// Order::fromIsar turns that into 0 when it copies a payment line.
const IsarSchema<PercentIsar>& PercentIsar::schema()
{
    static const auto s = isarEmbeddedSchema<PercentIsar>(QStringLiteral("PercentIsar"), {
        isarProperty("amount", &PercentIsar::amount),
        isarProperty("name", &PercentIsar::name),
    });
    return s;
}

// phone and description are optional but start out holding an empty text, so a default-constructed
// employee has a value there, not an absent one. To store them as absent, they must be reset
// explicitly.
const IsarSchema<EmployeeIsar>& EmployeeIsar::schema()
{
    static const auto s = isarEmbeddedSchema<EmployeeIsar>(QStringLiteral("EmployeeIsar"), {
        isarProperty("createdDate", &EmployeeIsar::createdDate),
        isarProperty("description", &EmployeeIsar::description),
        isarProperty("fullname", &EmployeeIsar::fullname),
        isarProperty("id", &EmployeeIsar::id),
        isarProperty("phone", &EmployeeIsar::phone),
        isarProperty("pincode", &EmployeeIsar::pincode),
        isarProperty("roleId", &EmployeeIsar::roleId),
        isarProperty("roleName", &EmployeeIsar::roleName),
    });
    return s;
}

// created and updated are DateTime values here, whereas the createdDate and updatedDate of an
// order are text, so the two kinds cannot be compared without a conversion.
const IsarSchema<CustomerIsar>& CustomerIsar::schema()
{
    static const auto s = isarEmbeddedSchema<CustomerIsar>(QStringLiteral("CustomerIsar"), {
        isarProperty("address", &CustomerIsar::address),
        isarProperty("created", &CustomerIsar::created),
        isarProperty("id", &CustomerIsar::id),
        isarProperty("name", &CustomerIsar::name),
        isarProperty("note", &CustomerIsar::note),
        isarProperty("phone", &CustomerIsar::phone),
        isarProperty("updated", &CustomerIsar::updated),
    });
    return s;
}

// A place contains its own type in two ways: children is an optional list, and father is a single
// place held through Nested, because a struct cannot contain itself by value. The IsarField
// specialisation for Nested stores father as an optional object: an empty one is written as a null
// pointer and adds 0 to the size estimate, a filled one adds 3 plus the estimate of the object.
const IsarSchema<PlaceIsar>& PlaceIsar::schema()
{
    static const auto s = isarEmbeddedSchema<PlaceIsar>(QStringLiteral("PlaceIsar"), {
        isarProperty("children", &PlaceIsar::children),
        isarProperty("closePrinterParams", &PlaceIsar::closePrinterParams),
        isarProperty("father", &PlaceIsar::father),
        isarProperty("freeColor", &PlaceIsar::freeColor),
        isarProperty("id", &PlaceIsar::id),
        isarProperty("image", &PlaceIsar::image),
        isarProperty("name", &PlaceIsar::name),
        isarProperty("percent", &PlaceIsar::percent),
        isarProperty("percentMxik", &PlaceIsar::percentMxik),
        isarProperty("percentNull", &PlaceIsar::percentNull),
        isarProperty("percentPackage", &PlaceIsar::percentPackage),
        isarProperty("price", &PlaceIsar::price),
        isarProperty("priceMxik", &PlaceIsar::priceMxik),
        isarProperty("pricePackage", &PlaceIsar::pricePackage),
        isarProperty("printerParams", &PlaceIsar::printerParams),
    });
    return s;
}

// product is optional, so a line can be stored without one, while amount and placeId are required.
// The amount of the line and the amount inside its embedded product are separate stored values;
// changing one does not touch the other.
const IsarSchema<OrderItemIsar>& OrderItemIsar::schema()
{
    static const auto s = isarEmbeddedSchema<OrderItemIsar>(QStringLiteral("OrderItemIsar"), {
        isarProperty("amount", &OrderItemIsar::amount),
        isarProperty("comment", &OrderItemIsar::comment),
        isarProperty("markingCode", &OrderItemIsar::markingCode),
        isarProperty("placeId", &OrderItemIsar::placeId),
        isarProperty("product", &OrderItemIsar::product),
    });
    return s;
}

// amount is a 64-bit integer here, while the order's price and its payment lines are doubles, so
// comparing them needs a conversion. id, invoiceId and invoiceUuid are three distinct required
// texts.
const IsarSchema<PaymentInvoiceIsar>& PaymentInvoiceIsar::schema()
{
    static const auto s = isarEmbeddedSchema<PaymentInvoiceIsar>(QStringLiteral("PaymentInvoiceIsar"), {
        isarProperty("amount", &PaymentInvoiceIsar::amount),
        isarProperty("branchId", &PaymentInvoiceIsar::branchId),
        isarProperty("cardPan", &PaymentInvoiceIsar::cardPan),
        isarProperty("checkoutUrl", &PaymentInvoiceIsar::checkoutUrl),
        isarProperty("createdAt", &PaymentInvoiceIsar::createdAt),
        isarProperty("id", &PaymentInvoiceIsar::id),
        isarProperty("invoiceId", &PaymentInvoiceIsar::invoiceId),
        isarProperty("invoiceUuid", &PaymentInvoiceIsar::invoiceUuid),
        isarProperty("ofdReceiptUrl", &PaymentInvoiceIsar::ofdReceiptUrl),
        isarProperty("orderId", &PaymentInvoiceIsar::orderId),
        isarProperty("paymentTime", &PaymentInvoiceIsar::paymentTime),
        isarProperty("ps", &PaymentInvoiceIsar::ps),
        isarProperty("receiptUrl", &PaymentInvoiceIsar::receiptUrl),
        isarProperty("shortLink", &PaymentInvoiceIsar::shortLink),
        isarProperty("status", &PaymentInvoiceIsar::status),
    });
    return s;
}

// isarId is passed apart from the property list because it is the collection's key, starting as
// isarAutoIncrement; id is an ordinary text property with an index of its own.
const IsarSchema<OrderIsar>& OrderIsar::schema()
{
    // The second list describes the indexes. Each names its property by text that the compiler
    // does not check against the list above, so a renamed property must be changed in both. The
    // unique index lets an id text belong to one stored order. A hash index serves equality, such
    // as status equal to "opened", but no ranges. updatedDate and scheduledDate are indexed
    // without regard to letter case.
    static const auto s = isarCollectionSchema<OrderIsar>(
        QStringLiteral("OrderIsar"), QStringLiteral("isarId"), &OrderIsar::isarId,
        {
            isarProperty("closed", &OrderIsar::closed),
            isarProperty("createdDate", &OrderIsar::createdDate),
            isarProperty("customer", &OrderIsar::customer),
            isarProperty("discountAmount", &OrderIsar::discountAmount),
            isarProperty("discountType", &OrderIsar::discountType),
            isarProperty("discountValue", &OrderIsar::discountValue),
            isarProperty("employee", &OrderIsar::employee),
            isarProperty("feePercent", &OrderIsar::feePercent),
            isarProperty("fiscalAppletVersion", &OrderIsar::fiscalAppletVersion),
            isarProperty("fiscalDateTime", &OrderIsar::fiscalDateTime),
            isarProperty("fiscalQrUrl", &OrderIsar::fiscalQrUrl),
            isarProperty("fiscalReceiptId", &OrderIsar::fiscalReceiptId),
            isarProperty("fiscalReceiptSeq", &OrderIsar::fiscalReceiptSeq),
            isarProperty("fiscalSign", &OrderIsar::fiscalSign),
            isarProperty("fiscalTerminalId", &OrderIsar::fiscalTerminalId),
            isarProperty("id", &OrderIsar::id),
            isarProperty("note", &OrderIsar::note),
            isarProperty("orderNumber", &OrderIsar::orderNumber),
            isarProperty("paymentInvoice", &OrderIsar::paymentInvoice),
            isarProperty("paymentTypes", &OrderIsar::paymentTypes),
            isarProperty("place", &OrderIsar::place),
            isarProperty("price", &OrderIsar::price),
            isarProperty("products", &OrderIsar::products),
            isarProperty("realPrice", &OrderIsar::realPrice),
            isarProperty("scheduledDate", &OrderIsar::scheduledDate),
            isarProperty("status", &OrderIsar::status),
            isarProperty("updatedDate", &OrderIsar::updatedDate),
        },
        {
            {.property = QStringLiteral("id"), .type = IsarIndexType::Hash, .unique = true},
            // A value index: the day and range queries compare the text in
            // order, which a hash cannot answer.
            {.property = QStringLiteral("createdDate"), .type = IsarIndexType::Value},
            {.property = QStringLiteral("updatedDate"), .type = IsarIndexType::Hash, .caseSensitive = false},
            {.property = QStringLiteral("status"), .type = IsarIndexType::Hash},
            {.property = QStringLiteral("closed"), .type = IsarIndexType::Value},
            {.property = QStringLiteral("scheduledDate"), .type = IsarIndexType::Hash, .caseSensitive = false},
            {.property = QStringLiteral("discountValue"), .type = IsarIndexType::Value},
            {.property = QStringLiteral("discountAmount"), .type = IsarIndexType::Value},
        });
    return s;
}
