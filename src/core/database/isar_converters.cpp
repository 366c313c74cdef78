/*
 * Builds stored objects from in-memory records by copying fields one by one and handing nested
 * records to the converter of their own type: an order brings its customer, invoice, employee,
 * place and lines, and a line its product and category. Optional parts are converted only when
 * present. Nothing is written to the database here and no state is kept between calls. Only the
 * place conversion carries a visited set and a depth, because places link both down to children
 * and up to a father.
 */
#include "core/database/isar_converters.h"

#include "core/model/order_models/order.h"
#include "core/model/order_models/order_model.h"
#include "core/model/transaction_model/transaction_isar.h"
#include "core/model/transaction_model/transaction_model.h"

// A field that is not copied here keeps the default of OrderIsar, so a new field of Order needs
// its own line to be stored.
OrderIsar OrderToIsar::toIsar(const Order& o)
{
    OrderIsar s;
    s.isarId = isarAutoIncrement;
    s.closed = false;
    s.id = o.id;
    s.createdDate = o.createdDate;
    s.updatedDate = o.updatedDate;
    s.scheduledDate = o.scheduledDate;
    s.status = o.status;
    s.realPrice = o.realPrice;
    s.price = o.price;
    s.feePercent = o.feePercent;
    s.note = o.note;
    s.orderNumber = o.orderNumber;
    s.discountValue = o.discountValue;
    s.discountType = o.discountType;
    s.discountAmount = o.discountAmount;
    s.fiscalSign = o.fiscalSign;
    s.fiscalQrUrl = o.fiscalQrUrl;
    s.fiscalReceiptSeq = o.fiscalReceiptSeq;
    s.fiscalTerminalId = o.fiscalTerminalId;
    s.fiscalDateTime = o.fiscalDateTime;
    s.fiscalAppletVersion = o.fiscalAppletVersion;
    s.fiscalReceiptId = o.fiscalReceiptId;
    if (o.customer)
        s.customer = CustomerToIsar::toIsar(*o.customer);
    if (o.paymentInvoice)
        s.paymentInvoice = PaymentInvoiceToIsar::toIsar(*o.paymentInvoice);
    s.employee = EmployeeToIsar::toIsar(o.employee);
    s.place = PlaceToIsarSafe::toIsar(o.place);
    s.products.reserve(o.products.size());
    for (const OrderItem& line : o.products)
        s.products.append(OrderItemToIsar::toIsar(line));
    s.paymentTypes.reserve(o.paymentTypes.size());
    // The record's `percent` becomes the stored `amount`: a line with percent 40 is stored with
    // amount 40 under the same name.
    for (const Percent& p : o.paymentTypes)
        s.paymentTypes.append(PercentIsar{.amount = p.percent, .name = p.name});
    return s;
}

OrderItemIsar OrderItemToIsar::toIsar(const OrderItem& item)
{
    OrderItemIsar s;
    // The line holds a converted copy of the product as it is now, not just a reference by id.
    s.product = ProductToIsar::toIsar(item.product);
    s.amount = item.amount;
    s.placeId = item.placeId;
    s.markingCode = item.markingCode;
    s.comment = item.comment;
    return s;
}

ProductIsar ProductToIsar::toIsar(const Product& p)
{
    ProductIsar s;
    s.name = p.name;
    s.id = p.id;
    s.barcode = p.barcode;
    s.package = p.package;
    s.mxik = p.mxik;
    s.cratedDate = p.cratedDate;
    s.updatedDate = p.updatedDate;
    s.description = p.description;
    s.measure = p.measure;
    s.color = p.color;
    s.size = p.size;
    s.price = p.price;
    s.amount = p.amount;
    s.percent = p.percent;
    s.productId = p.productId;
    s.unlimited = p.unlimited;
    s.requiresMarking = p.requiresMarking;
    s.isDispenseSale = p.isDispenseSale;
    s.images = p.images;
    if (p.category)
        s.category = CategoryToIsar::toIsar(*p.category);
    return s;
}

CategoryIsar CategoryToIsar::toIsar(const Category& c)
{
    CategoryIsar s;
    s.id = c.id;
    s.name = c.name;
    s.index = c.index;
    s.parentId = c.parentId;
    s.icon = c.icon;
    // Absent settings become the text {} here, whereas storedMapText leaves a place's absent map
    // null.
    s.printerParams = c.printerParams ? json::dumpString(*c.printerParams) : QStringLiteral("{}");
    // The list is assigned only when the category has one. Each child goes through this same
    // function, so grandchildren are converted too.
    if (c.subcategories) {
        QList<CategoryIsar> children;
        children.reserve(c.subcategories->size());
        for (const Category& child : *c.subcategories)
            children.append(toIsar(child));
        s.subcategories = std::move(children);
    }
    return s;
}

static std::optional<QString> storedMapText(const std::optional<Json>& map)
{
    return map ? std::optional<QString>(json::dumpString(*map)) : std::nullopt;
}

// Same limit as the place's JSON reader and the stored-object reader.
static constexpr int kMaxStoredPlaceDepth = 256;

// Does the work behind both public overloads. The set serves the whole walk, not one branch, so
// the first meeting in walk order gets the full copy. For a place A with a child B whose father is
// A: A is entered in the set, then B, then B's father A is found there and returned flat, and the
// walk ends.
static PlaceIsar placeToIsar(const Place& p, QSet<QString>& visited, int depth)
{
    // The top place has depth 0, so 256 levels below it pass and the next one throws, which
    // abandons the whole conversion, an order's included. The visited set already ends loops; this
    // limit stops a long chain of places with different ids from exhausting the stack.
    if (depth > kMaxStoredPlaceDepth)
        throw IsarError(QStringLiteral("Place nested deeper than %1 levels").arg(kMaxStoredPlaceDepth));
    PlaceIsar s;
    s.id = p.id;
    s.name = p.name;
    s.price = p.price;
    s.percent = p.percent;
    s.percentNull = p.percentNull;
    s.percentMxik = p.percentMxik;
    s.percentPackage = p.percentPackage;
    s.priceMxik = p.priceMxik;
    s.pricePackage = p.pricePackage;
    s.printerParams = storedMapText(p.printerParams);
    s.closePrinterParams = storedMapText(p.closePrinterParams);
    // Places are told apart by id alone, so a second place with the same id is stored flat even if
    // its other fields differ.
    if (visited.contains(p.id))
        return s;
    // Must come before the descent: a child that links back to this place has to find it in the
    // set, or the two would call each other until the depth limit throws.
    visited.insert(p.id);
    s.image = p.image;
    s.freeColor = p.freeColor;
    if (p.children) {
        QList<PlaceIsar> children;
        children.reserve(p.children->size());
        for (const Place& child : *p.children)
            children.append(placeToIsar(child, visited, depth + 1));
        s.children = std::move(children);
    }
    if (p.father)
        s.father = placeToIsar(*p.father, visited, depth + 1);
    return s;
}

// The set belongs to the caller. Passing the same one to several calls makes places converted in
// an earlier call come out flat in a later one.
PlaceIsar PlaceToIsarSafe::toIsar(const Place& p, QSet<QString>& visited)
{
    return placeToIsar(p, visited, 0);
}

PlaceIsar PlaceToIsarSafe::toIsar(const Place& place)
{
    // A fresh set for each call, so the given place itself is converted in full.
    QSet<QString> visited;
    return toIsar(place, visited);
}

EmployeeIsar EmployeeToIsar::toIsar(const Employee& e)
{
    EmployeeIsar s;
    s.id = e.id;
    s.fullname = e.fullname;
    s.createdDate = e.createdDate;
    s.phone = e.phone;
    s.description = e.description;
    s.roleId = e.roleId;
    s.roleName = e.roleName;
    s.pincode = QString();
    return s;
}

CustomerIsar CustomerToIsar::toIsar(const Customer& c)
{
    CustomerIsar s;
    s.id = c.id;
    s.name = c.name;
    s.phone = c.phone;
    s.address = c.address;
    s.note = c.note;
    s.created = c.created;
    s.updated = c.updated;
    return s;
}

PaymentInvoiceIsar PaymentInvoiceToIsar::toIsar(const PaymentInvoice& p)
{
    PaymentInvoiceIsar s;
    s.id = p.id;
    s.branchId = p.branchId;
    s.orderId = p.orderId;
    s.invoiceUuid = p.invoiceUuid;
    s.invoiceId = p.invoiceId;
    s.amount = p.amount;
    s.status = p.status;
    s.cardPan = p.cardPan;
    s.ps = p.ps;
    s.receiptUrl = p.receiptUrl;
    s.checkoutUrl = p.checkoutUrl;
    s.shortLink = p.shortLink;
    s.ofdReceiptUrl = p.ofdReceiptUrl;
    s.paymentTime = p.paymentTime;
    s.createdAt = p.createdAt;
    return s;
}

TransactionIsar TransactionToIsar::toIsar(const Transaction& t)
{
    TransactionIsar s;
    s.id = t.id;
    s.createdDate = t.createdDate;
    s.paymentType = t.paymentType;
    s.note = t.note;
    s.value = t.value;
    s.category = t.category;
    if (t.order)
        s.orderId = t.order->id;
    if (t.employee)
        s.employee = EmployeeToIsar::toIsar(*t.employee);
    // A missing list and an empty one both add no payment lines, so the stored object does not
    // tell them apart.
    if (t.paymentTypes) {
        s.paymentTypes.reserve(t.paymentTypes->size());
        for (const Percent& p : *t.paymentTypes)
            s.paymentTypes.append(PercentIsar{.amount = p.percent, .name = p.name});
    }
    return s;
}
