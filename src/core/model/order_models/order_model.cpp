/*
 * Converts an order between its JSON form, its stored OrderIsar form and the in-memory record, and
 * makes changed copies of the record. fromJson and fromIsar build a record field by field, handing
 * nested objects to the conversions of their own types, and toJson writes it out again. copyWith
 * leaves the original alone and applies a set of optional replacements, while clearFiscal changes
 * the order in place. A new field has to be added to each conversion that should carry it, or it
 * is silently dropped there.
 */
#include "core/model/order_models/order_model.h"

#include "core/model/order_models/order.h"

#include <cmath>

// employee, price, products and place are read through the require helpers; the other keys are
// read through helpers that allow for their absence.
Order Order::fromJson(const Json& j)
{
    Order o;
    if (const Json* invoice = json::optionalObject(j, "paymentInvoice"))
        o.paymentInvoice = PaymentInvoice::fromJson(*invoice);
    // A missing list leaves paymentTypes empty, whereas the products array has to be present even
    // when it holds no lines.
    if (const Json* payments = json::optionalArray(j, "paymentTypes"))
        o.paymentTypes = json::listOf<Percent>(*payments,
                                               [](const Json& e) { return Percent::fromJson(e); });
    o.id = json::stringOr(j, "id");
    o.createdDate = json::stringOr(j, "createdDate");
    o.isarId = json::optionalInt(j, "isarId");
    o.updatedDate = json::stringOr(j, "updatedDate");
    if (const Json* customer = json::optionalObject(j, "customer"))
        o.customer = Customer::fromJson(*customer);
    o.employee = Employee::fromJson(json::requireObject(j, "employee"));
    o.status = json::optionalString(j, "status");
    o.realPrice = json::optionalNumber(j, "realPrice");
    o.price = json::requireNumber(j, "price");
    o.products = json::listOf<OrderItem>(json::requireArray(j, "products"),
                                         [](const Json& e) { return OrderItem::fromJson(e); });
    o.place = Place::fromJson(json::requireObject(j, "place"));
    o.note = json::optionalString(j, "note");
    o.scheduledDate = json::optionalString(j, "scheduledDate");
    o.orderNumber = json::optionalString(j, "orderNumber");
    o.fiscalSign = json::optionalString(j, "fiscalSign");
    o.fiscalQrUrl = json::optionalString(j, "fiscalQrUrl");
    o.fiscalTerminalId = json::optionalString(j, "fiscalTerminalId");
    o.fiscalDateTime = json::optionalString(j, "fiscalDateTime");
    o.fiscalAppletVersion = json::optionalString(j, "fiscalAppletVersion");
    o.fiscalReceiptId = json::optionalString(j, "fiscalReceiptId");
    o.discountType = json::optionalString(j, "discountType");
    o.expectedUpdatedDate = json::optionalString(j, "expectedUpdatedDate");
    o.feePercent = json::optionalNumber(j, "feePercent");
    o.discountValue = json::optionalNumber(j, "discountValue");
    o.discountAmount = json::optionalNumber(j, "discountAmount");
    o.fiscalReceiptSeq = json::optionalInt(j, "fiscalReceiptSeq");
    return o;
}

Json Order::toJson() const
{
    // 28 is the largest number of keys written below: 27 fixed ones plus expectedUpdatedDate.
    // Raise it when adding a key.
    json::ObjectBuilder j(28);
    j["isarId"] = json::orNull(isarId);
    j["feePercent"] = json::orNull(feePercent);
    j["place"] = place.toJson();
    j["id"] = id;
    j["createdDate"] = createdDate;
    j["updatedDate"] = updatedDate;
    j["customer"] = customer ? customer->toJson() : Json(nullptr);
    // Only the written copy loses the PIN; this method is const, so the record keeps its own.
    j["employee"] = employee.withoutPin().toJson();
    j["status"] = json::orNull(status);
    j["realPrice"] = json::orNull(realPrice);
    j["price"] = price;
    j["note"] = json::orNull(note);
    j["scheduledDate"] = json::orNull(scheduledDate);
    Json lines = Json::array();
    for (const OrderItem& item : products)
        lines.push_back(item.toJson());
    j["products"] = std::move(lines);
    Json payments = Json::array();
    for (const Percent& p : paymentTypes)
        payments.push_back(p.toJson());
    j["paymentTypes"] = std::move(payments);
    // An order with id "A1" and no number is written with orderNumber "A1". Reading that JSON back
    // gives a record whose number is set, so the absence does not survive the round trip.
    j["orderNumber"] = orderNumber ? *orderNumber : id;
    j["paymentInvoice"] = paymentInvoice ? paymentInvoice->toJson() : Json(nullptr);
    j["fiscalSign"] = json::orNull(fiscalSign);
    j["fiscalQrUrl"] = json::orNull(fiscalQrUrl);
    j["fiscalReceiptSeq"] = json::orNull(fiscalReceiptSeq);
    j["fiscalTerminalId"] = json::orNull(fiscalTerminalId);
    j["fiscalDateTime"] = json::orNull(fiscalDateTime);
    j["fiscalAppletVersion"] = json::orNull(fiscalAppletVersion);
    j["fiscalReceiptId"] = json::orNull(fiscalReceiptId);
    j["discountValue"] = json::orNull(discountValue);
    j["discountType"] = json::orNull(discountType);
    j["discountAmount"] = json::orNull(discountAmount);
    // Left out when unset, not written as null like the others. Orders from fromIsar or copyWith
    // never have it set.
    if (expectedUpdatedDate)
        j["expectedUpdatedDate"] = *expectedUpdatedDate;
    return j.take();
}

// A required real of a stored object reads as NaN when the object was
// stored before the property existed; the record holds 0 there, so that its
// JSON form (which has no NaN) reads back.
static double storedReal(double v)
{
    // NaN compares unequal even to itself, so an equality test could not find it. NaN gives 0.0,
    // and 12.5 stays 12.5.
    return std::isnan(v) ? 0.0 : v;
}

Order Order::fromIsar(const OrderIsar& isar)
{
    Order o;
    o.id = isar.id;
    o.isarId = isar.isarId;
    o.createdDate = isar.createdDate;
    // The stored date is optional but the record's is not, so an absent one becomes an empty text.
    o.updatedDate = isar.updatedDate.value_or(QString());
    o.scheduledDate = isar.scheduledDate;
    if (isar.customer)
        o.customer = Customer::fromIsar(*isar.customer);
    o.employee = Employee::fromIsar(isar.employee);
    o.status = isar.status;
    o.realPrice = isar.realPrice;
    // Only a required real needs this treatment; realPrice, feePercent and the discount values are
    // optional and simply stay absent.
    o.price = storedReal(isar.price);
    o.feePercent = isar.feePercent;
    o.note = isar.note;
    o.discountValue = isar.discountValue;
    o.discountType = isar.discountType;
    o.discountAmount = isar.discountAmount;
    o.place = Place::fromIsar(isar.place, true);
    o.orderNumber = isar.orderNumber;
    o.products.reserve(isar.products.size());
    for (const OrderItemIsar& line : isar.products)
        o.products.append(OrderItem::fromIsar(line));
    o.paymentTypes.reserve(isar.paymentTypes.size());
    for (const PercentIsar& p : isar.paymentTypes)
        o.paymentTypes.append(Percent(p.name, storedReal(p.amount)));
    if (isar.paymentInvoice)
        o.paymentInvoice = PaymentInvoice::fromIsar(*isar.paymentInvoice);
    o.fiscalSign = isar.fiscalSign;
    o.fiscalQrUrl = isar.fiscalQrUrl;
    o.fiscalReceiptSeq = isar.fiscalReceiptSeq;
    o.fiscalTerminalId = isar.fiscalTerminalId;
    o.fiscalDateTime = isar.fiscalDateTime;
    o.fiscalAppletVersion = isar.fiscalAppletVersion;
    o.fiscalReceiptId = isar.fiscalReceiptId;
    return o;
}

// For plain fields such as price: unwraps the given value into the field. It moves out of its
// argument, which does not affect the caller of copyWith because Changes is taken by value.
template <typename T>
static void replace(T& field, std::optional<T>& given)
{
    if (given)
        field = std::move(*given);
}

// For fields that are optional themselves, such as note. The overload above cannot deduce a single
// T when both arguments are the same optional type, so the call lands here. An omitted value keeps
// the field and never clears it.
template <typename T>
static void replace(std::optional<T>& field, std::optional<T>& given)
{
    if (given)
        field = std::move(given);
}

// With price given as 80 and note omitted, the copy has price 80 and the old note. An empty
// products list counts as given and removes all lines. Fields without an entry in Changes, such as
// id, isarId, createdDate and employee, are carried over.
Order Order::copyWith(Changes c) const
{
    Order o = *this;
    o.expectedUpdatedDate.reset();
    replace(o.customer, c.customer);
    replace(o.fiscalAppletVersion, c.fiscalAppletVersion);
    replace(o.fiscalDateTime, c.fiscalDateTime);
    replace(o.fiscalQrUrl, c.fiscalQrUrl);
    replace(o.fiscalReceiptId, c.fiscalReceiptId);
    replace(o.fiscalReceiptSeq, c.fiscalReceiptSeq);
    replace(o.fiscalSign, c.fiscalSign);
    replace(o.fiscalTerminalId, c.fiscalTerminalId);
    replace(o.note, c.note);
    replace(o.paymentTypes, c.paymentTypes);
    replace(o.place, c.place);
    replace(o.price, c.price);
    replace(o.products, c.products);
    replace(o.scheduledDate, c.scheduledDate);
    replace(o.status, c.status);
    replace(o.updatedDate, c.updatedDate);
    // The flag wins over a discountAmount passed in the same call. Without it only the amount can
    // change, as Changes has no entry for the discount's type or value.
    if (c.setDiscountToNull) {
        o.discountValue.reset();
        o.discountType.reset();
        o.discountAmount.reset();
    } else {
        replace(o.discountAmount, c.discountAmount);
    }
    // Here too the flag wins over an invoice given alongside it.
    if (c.setPaymentInvoiceToNull)
        o.paymentInvoice.reset();
    else
        replace(o.paymentInvoice, c.paymentInvoice);
    return o;
}

// copyWith can replace these fields but not empty them, so this is how they are dropped. A fiscal
// field added later must be reset here as well, or it would outlive the receipt it belongs to.
void Order::clearFiscal()
{
    fiscalSign.reset();
    fiscalQrUrl.reset();
    fiscalReceiptSeq.reset();
    fiscalTerminalId.reset();
    fiscalDateTime.reset();
    fiscalAppletVersion.reset();
    fiscalReceiptId.reset();
}
