/*
 * Turns typed records into the JSON bodies a fiscal module is sent and reads its answers back into
 * typed records. The operation writer builds the outer object and calls the writers of its lines,
 * location and payment block; an optional that is unset writes no key, so an unset sum stays
 * distinct from a sum of 0. The readers fetch fields through the fiscal lookups and pass numeric
 * ones through asInt, so a number sent as text still counts. A listed receipt is read in two
 * stages: its outer fields first, then the receipt object that one of them carries as JSON text.
 */
#include "core/tax/rahmat_models.h"

#include "core/tax/fiscal_values.h"

#include <cmath>

// Never fails: whatever cannot be read as a number becomes 0, so a caller cannot tell a missing
// value from a real zero.
qint64 rahmat::asInt(const Json* value)
{
    if (!value)
        return 0;
    // Integers are taken before the general number test, because a detour through double would
    // round values beyond 2^53.
    if (value->is_number_integer())
        return value->get<qint64>();
    if (value->is_number())
        return qint64(std::trunc(value->get<double>()));
    if (value->is_string()) {
        const QString text = value->get<QString>().trimmed();
        bool ok = false;
        // The whole-number reading comes first to keep every digit of a long integer. " 12 " gives
        // 12 here, while "1500.75" fails and goes on to the real reading, which cuts it to 1500;
        // "-2.9" becomes -2.
        const qint64 whole = text.toLongLong(&ok);
        if (ok)
            return whole;
        const double real = text.toDouble(&ok);
        // Text such as "inf" or "nan" can be read as a double, but casting it to an integer is
        // undefined, hence the finiteness test.
        return ok && std::isfinite(real) ? qint64(std::trunc(real)) : 0;
    }
    return 0;
}

// Unlike asInt, this keeps unreadable input apart from zero: "0" gives 0.0, "abc" gives none. A
// JSON null, boolean, array or object gives none as well.
std::optional<double> rahmat::asDoubleOrNull(const Json* value)
{
    if (!value)
        return std::nullopt;
    if (value->is_number())
        return value->get<double>();
    if (value->is_string()) {
        bool ok = false;
        const double real = value->get<QString>().trimmed().toDouble(&ok);
        return ok ? std::optional<double>(real) : std::nullopt;
    }
    return std::nullopt;
}

Json RahmatLocation::toJson() const
{
    return Json{{"Latitude", latitude}, {"Longitude", longitude}};
}

Json RahmatReceiptItem::toJson() const
{
    Json j{
        {"classifier_class_code", classifierClassCode},
        {"product_name", productName},
        {"product_price", productPrice},
        {"total_product_price", totalProductPrice},
        {"product_discount", productDiscount},
        {"product_without_vat", productWithoutVat},
        {"count", count},
        {"product_vat_percent", productVatPercent},
        {"other", other},
        {"is_bottling", isBottling},
        {"no_check_mark", noCheckMark},
    };
    // An empty mark or label counts as unset. The optionals after these two are tested for
    // presence only, so an empty string in them is still written.
    if (productMark && !productMark->isEmpty())
        j["product_mark"] = *productMark;
    if (productLabel && !productLabel->isEmpty())
        j["product_label"] = *productLabel;
    if (productBarcode)
        j["product_barcode"] = *productBarcode;
    // The list is built with Json::array so that the single barcode entry stays wrapped in an
    // array.
    if (productBarcodesBarcode)
        j["product_barcodes"] = Json::array({Json{{"type", nullptr}, {"barcode", *productBarcodesBarcode}}});
    if (ikpu)
        j["ikpu"] = *ikpu;
    if (packageCode)
        j["packageCode"] = *packageCode;
    if (productPackage)
        j["product_package"] = *productPackage;
    j["product_package_name"] = productPackageName;
    return j;
}

// The four sums are written even when they are 0; only the two references to a receipt depend on
// being set.
Json RahmatPaymentBlock::toJson() const
{
    Json j{{"type", type}, {"avansed", avansed}, {"paid", paid}, {"credited", credited}, {"total_sum", totalSum}};
    if (receiptGnkFiscalSign)
        j["receipt_gnk_fiscalsign"] = *receiptGnkFiscalSign;
    if (receiptGnkReceiptSeq)
        j["receipt_gnk_receiptseq"] = *receiptGnkReceiptSeq;
    return j;
}

Json RahmatOperationRequest::toJson() const
{
    Json j{
        {"module_operation_type", moduleOperationType},
        {"receipt_cashier_name", receiptCashierName},
        {"receipt_gnk_time", receiptGnkTime},
    };
    if (receiptSum)
        j["receipt_sum"] = *receiptSum;
    if (receiptGnkReceivedCash)
        j["receipt_gnk_receivedcash"] = *receiptGnkReceivedCash;
    if (receiptGnkReceivedCard)
        j["receipt_gnk_receivedcard"] = *receiptGnkReceivedCard;
    if (terminalId) {
        j["receipt_gnk_terminalid"] = *terminalId;
        j["module_gnk_terminalid"] = *terminalId;
    }
    if (shiftId)
        j["shift_id"] = *shiftId;
    if (moduleGnkId)
        j["module_gnk_id"] = *moduleGnkId;
    if (receiptGnkDateTime)
        j["receipt_gnk_datetime"] = *receiptGnkDateTime;
    if (queueNumber)
        j["queue_number"] = *queueNumber;
    // A list that is set but empty writes "items": [], while an unset list writes no key.
    if (items) {
        Json list = Json::array();
        for (const auto& item : *items)
            list.push_back(item.toJson());
        j["items"] = std::move(list);
    }
    if (location)
        j["location"] = location->toJson();
    if (receiptSaleId)
        j["receipt_sale_id"] = *receiptSaleId;
    // Either source is enough to create the block. With only a sale id of "77" it is
    // {"ReceiptSaleId": "77"}, and the same id also stands at the top level; with a refund
    // reference too, it holds five keys.
    if (refundInfo || receiptSaleId) {
        Json info = Json::object();
        if (refundInfo) {
            info["TerminalID"] = refundInfo->terminalId;
            info["ReceiptSeq"] = refundInfo->receiptSeq;
            info["DateTime"] = refundInfo->dateTime;
            info["FiscalSign"] = refundInfo->fiscalSign;
        }
        if (receiptSaleId)
            info["ReceiptSaleId"] = *receiptSaleId;
        j["RefundInfo"] = std::move(info);
    }
    if (payment)
        j["payment"] = payment->toJson();
    // This sign belongs to the operation itself; the payment block has its own field under the
    // same key, one level down.
    if (receiptGnkFiscalSign)
        j["receipt_gnk_fiscalsign"] = *receiptGnkFiscalSign;
    return j;
}

// All fields are kept as text, the receipt sequence included, whereas RahmatShiftInfo reads that
// same key as an integer.
RahmatReceiptResult RahmatReceiptResult::fromJson(const Json& j)
{
    RahmatReceiptResult r;
    r.receiptId = fiscal::textAt(j, "receipt_id");
    r.receiptGnkTerminalId = fiscal::textAt(j, "receipt_gnk_terminalid");
    r.receiptGnkReceiptSeq = fiscal::textAt(j, "receipt_gnk_receiptseq");
    r.receiptGnkFiscalSign = fiscal::textAt(j, "receipt_gnk_fiscalsign");
    r.receiptGnkAppletVersion = fiscal::textAt(j, "receipt_gnk_appletversion");
    r.receiptGnkDateTime = fiscal::textAt(j, "receipt_gnk_datetime");
    r.receiptGnkQrCodeUrl = fiscal::textAt(j, "receipt_gnk_qrcodeurl");
    return r;
}

RahmatShiftInfo RahmatShiftInfo::fromJson(const Json& j)
{
    RahmatShiftInfo r;
    // The serial number lies two levels down, at fiscalData.result.fiscalSn. If either level is
    // missing or is no object, it stays empty and the rest is still read.
    if (const Json* data = fiscal::valueAt(j, "fiscalData"); data && data->is_object()) {
        if (const Json* result = fiscal::valueAt(*data, "result"); result && result->is_object())
            r.fiscalSerialNumber = fiscal::textAt(*result, "fiscalSn");
    }
    // The module's own terminal id is preferred; the receipt's one is used only when the first is
    // missing or null. An empty string counts as present and gives no fallback.
    const Json* moduleId = fiscal::valueAt(j, "module_gnk_terminalid");
    r.terminalId = moduleId && !moduleId->is_null() ? fiscal::textOf(*moduleId)
                                                   : fiscal::textAt(j, "receipt_gnk_terminalid");
    r.appletVersion = fiscal::textAt(j, "receipt_gnk_appletversion");
    r.currentReceiptSeq = rahmat::asInt(fiscal::valueAt(j, "receipt_gnk_receiptseq"));
    return r;
}

RahmatContragentInfo RahmatContragentInfo::fromJson(const Json& j)
{
    return {fiscal::textAt(j, "module_gnk_terminalid"), fiscal::textAt(j, "module_terminalid")};
}

RahmatReceiptListLine RahmatReceiptListLine::fromJson(const Json& j)
{
    // The values fill the struct by position, so their order must match its fields: name, amount,
    // vat.
    return {fiscal::textAt(j, "Name"), rahmat::asInt(fiscal::valueAt(j, "Amount")),
            rahmat::asInt(fiscal::valueAt(j, "VAT"))};
}

// Gives 0 when there are no lines, which is also the case when the inner receipt could not be
// decoded.
qint64 RahmatReceiptListItem::totalVatTiyin() const
{
    qint64 sum = 0;
    for (const auto& line : lines)
        sum += line.vat;
    return sum;
}

RahmatReceiptListItem RahmatReceiptListItem::fromJson(const Json& j)
{
    RahmatReceiptListItem r;
    const QString inner = fiscal::textAt(j, "Receipt");
    // The receipt arrives as JSON inside a text field. If that text does not parse, or is not an
    // object, `receipt` stays unset and reading goes on with the outer fields.
    if (!inner.isEmpty()) {
        try {
            Json decoded = json::parse(inner);
            if (decoded.is_object())
                r.receipt = std::move(decoded);
        } catch (const JsonReadError&) {
        }
    }
    r.moduleOperationType = rahmat::asInt(fiscal::valueAt(j, "ModuleOperationType"));
    r.fiscalSign = fiscal::textAt(j, "FiscalSign");
    r.receiptSeq = fiscal::textAt(j, "ReceiptSeq");
    r.orderId = fiscal::textAt(j, "OrderId");
    r.qrCodeUrl = fiscal::textAt(j, "QRCodeURL");
    // Time, cash, card and lines come from the inner receipt alone; without it they keep their
    // defaults.
    if (r.receipt) {
        const Json& rec = *r.receipt;
        if (const Json* time = fiscal::valueAt(rec, "Time"); time && time->is_string()) {
            QString text = time->get<QString>();
            // When the text has no T, its first blank, the one between day and clock, is turned
            // into T before parsing.
            if (!text.contains(QLatin1Char('T'))) {
                const qsizetype blank = text.indexOf(QLatin1Char(' '));
                if (blank >= 0)
                    text[blank] = QLatin1Char('T');
            }
            r.time = DateTime::tryParse(text);
        }
        r.receivedCash = rahmat::asInt(fiscal::valueAt(rec, "ReceivedCash"));
        r.receivedCard = rahmat::asInt(fiscal::valueAt(rec, "ReceivedCard"));
        if (const Json* items = fiscal::valueAt(rec, "Items"); items && items->is_array()) {
            for (const auto& item : *items) {
                // Entries that are no objects are passed over, so there may be fewer lines than
                // "Items" has elements.
                if (item.is_object())
                    r.lines.append(RahmatReceiptListLine::fromJson(item));
            }
        }
    }
    return r;
}
