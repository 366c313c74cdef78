/*
 * Converts the fiscal-drive service's records to and from JSON. The `toJson` methods build a
 * request from the inside out, with a receipt calling its items, location and references. The
 * `fromJson` methods go through the small readers at the top, which accept a missing or null key
 * and throw on a wrong type. A reader call whose result is dropped is therefore still a test of
 * that key.
 */
#include "core/tax/fds_models.h"

#include "core/tax/fiscal_values.h"

namespace {

// Readers of the strict answer rules. A missing or null key gives the
// default; another type than the key's own throws.
const Json* present(const Json& j, const char* key)
{
    if (!j.is_object())
        throw JsonReadError("FDS answer: expected an object");
    const auto it = j.find(key);
    return it == j.end() || it->is_null() ? nullptr : &*it;
}

QString text(const Json& j, const char* key)
{
    const Json* v = present(j, key);
    if (!v)
        return {};
    // Only objects and lists are refused; a number or a flag is turned into its text form, so a
    // sign sent as 123 reads as "123".
    if (v->is_object() || v->is_array())
        throw JsonReadError(std::string("FDS answer: expected a text for ") + key);
    return fiscal::textOf(*v);
}

qint64 integer(const Json& j, const char* key)
{
    // Zero can mean a missing key as well as a real zero; callers cannot tell which.
    return present(j, key) ? fiscal::wholeAt(j, key) : 0;
}

// Stricter than `text`: 0, 1 or "true" are refused, and only a JSON boolean passes.
bool flag(const Json& j, const char* key)
{
    const Json* v = present(j, key);
    if (!v)
        return false;
    if (!v->is_boolean())
        throw JsonReadError(std::string("FDS answer: expected a boolean for ") + key);
    return v->get<bool>();
}

// An accumulator object {"Sale", "Refund"}.
void saleRefund(const Json& j, const char* key)
{
    const Json* v = present(j, key);
    if (!v)
        return;
    if (!v->is_object())
        throw JsonReadError(std::string("FDS answer: expected an object for ") + key);
    integer(*v, "Sale");
    integer(*v, "Refund");
}

} // namespace

Json FdsLocation::toJson() const
{
    return Json{{"Latitude", latitude}, {"Longitude", longitude}};
}

Json FdsReceiptItem::toJson() const
{
    // Built step by step because "Labels", when there are any, belongs between "Barcode" and
    // "PackageCode". Two pieces at 5000 each are written as Price 10000 and Amount 2000: the price
    // already covers the line, and the amount counts thousandths.
    Json j{{"Name", name}, {"SPIC", spic}, {"Barcode", barcode}};
    if (!labels.isEmpty()) {
        Json list = Json::array();
        for (const auto& l : labels)
            list.push_back(l);
        j["Labels"] = std::move(list);
    }
    j["PackageCode"] = packageCode;
    j["OwnerType"] = ownerType;
    j["Price"] = price;
    j["Amount"] = amount;
    j["Discount"] = discount;
    j["Other"] = other;
    j["VATPercent"] = vatPercent;
    j["VAT"] = vat;
    return j;
}

Json FdsSaleReceiptInfo::toJson() const
{
    return Json{{"TerminalID", terminalId}, {"ReceiptSeq", receiptSeq}, {"DateTime", dateTime},
                {"FiscalSign", fiscalSign}};
}

Json FdsReceiptRequest::toJson() const
{
    // Started as an explicit array so that a receipt without items writes [] and not null.
    Json list = Json::array();
    for (const auto& item : items)
        list.push_back(item.toJson());
    Json j{
        {"ReceivedCash", receivedCash},
        {"ReceivedCard", receivedCard},
        {"Time", time},
        {"Type", type},
        {"Operation", operation},
        {"Location", location.toJson()},
        {"Items", std::move(list)},
    };
    // The references are left out entirely when unset, never written as null, and follow the fixed
    // keys in this order.
    if (refundInfo)
        j["RefundInfo"] = refundInfo->toJson();
    if (advanceContractId)
        j["AdvanceContractID"] = *advanceContractId;
    if (saleReceiptInfo)
        j["SaleReceiptInfo"] = saleReceiptInfo->toJson();
    return j;
}

// An empty object gives a result with empty texts and a sequence of 0, without an error. A caller
// that needs a field must test it.
FdsReceiptResult FdsReceiptResult::fromJson(const Json& j)
{
    FdsReceiptResult r;
    r.terminalId = text(j, "TerminalID");
    r.receiptSeq = integer(j, "ReceiptSeq");
    r.dateTime = text(j, "DateTime");
    r.fiscalSign = text(j, "FiscalSign");
    r.qrCodeUrl = text(j, "QRCodeURL");
    return r;
}

FdsDeviceInfo FdsDeviceInfo::fromJson(const Json& j)
{
    // Tested here so that the error names a device entry; `text` would report only a general one.
    if (!j.is_object())
        throw JsonReadError("FDS answer: a device entry is not an object");
    FdsDeviceInfo r;
    r.factoryId = text(j, "FactoryID");
    text(j, "ReaderName");
    text(j, "ATR");
    r.appletVersion = text(j, "AppletVersion");
    return r;
}

// Keeps the opening and closing times only. The totals, counts and other texts are read for their
// types, so a malformed one rejects the whole report.
FdsZReportInfo FdsZReportInfo::fromJson(const Json& j)
{
    saleRefund(j, "TotalCash");
    saleRefund(j, "TotalCard");
    saleRefund(j, "TotalVAT");
    text(j, "TerminalID");
    FdsZReportInfo r;
    r.openTime = text(j, "OpenTime");
    r.closeTime = text(j, "CloseTime");
    for (const char* key : {"TotalSaleCount", "TotalRefundCount", "FirstReceiptSeq", "LastReceiptSeq"})
        integer(j, key);
    text(j, "AcknowledgedTime");
    return r;
}

FdsFiscalModuleInfo FdsFiscalModuleInfo::fromJson(const Json& j)
{
    FdsFiscalModuleInfo r;
    r.appletVersion = text(j, "AppletVersion");
    r.terminalId = text(j, "TerminalID");
    text(j, "SyncChallenge");
    // A missing "Locked" reads as not locked.
    r.locked = flag(j, "Locked");
    flag(j, "POSLocked");
    flag(j, "POSAuth");
    text(j, "JCREVersion");
    return r;
}

FdsFiscalMemoryInfo FdsFiscalMemoryInfo::fromJson(const Json& j)
{
    // The spelling is the key's own in the answer. Since missing keys are accepted, a corrected
    // spelling would find nothing and silently switch the test off.
    saleRefund(j, "CashAccomulator");
    saleRefund(j, "CardAccomulator");
    saleRefund(j, "VATAccomulator");
    text(j, "TerminalID");
    FdsFiscalMemoryInfo r;
    r.receiptSeq = integer(j, "ReceiptSeq");
    r.lastOperationTime = text(j, "LastOperationTime");
    text(j, "FirstUnacknowledgedReceiptTime");
    r.zReportsCount = integer(j, "ZReportsCount");
    r.receiptsCount = integer(j, "ReceiptsCount");
    return r;
}

// Keeps no values. A missing or null "Items" passes, but one bad entry in the list throws for the
// whole answer.
FdsSyncResult FdsSyncResult::fromJson(const Json& j)
{
    if (const Json* items = present(j, "Items")) {
        if (!items->is_array())
            throw JsonReadError("FDS answer: expected a list for Items");
        for (const auto& item : *items) {
            if (!item.is_object())
                throw JsonReadError("FDS answer: a sync item is not an object");
            text(item, "TerminalID");
            integer(item, "ReceiptSeq");
            text(item, "CloseTime");
            text(item, "StatusText");
        }
    }
    integer(j, "SuccessfulsCount");
    return {};
}
