/*
 * Translates between the Qpos module's JSON and plain records, with fromJson for answers and
 * toJson for requests. Text fields are read leniently, so a missing one becomes empty, while
 * counts and totals must be whole numbers. A sale request builds its JSON from the toJson of its
 * items, its location and, for a refund, the original receipt's data.
 */
#include "core/tax/qpos_models.h"

#include "core/tax/fiscal_values.h"

using fiscal::wholeAt;

QposReceiptInfo QposReceiptInfo::fromJson(const Json& j)
{
    QposReceiptInfo r;
    r.appletVersion = fiscal::textAt(j, "AppletVersion");
    r.terminalId = fiscal::textAt(j, "TerminalID");
    r.receiptSeq = fiscal::textAt(j, "ReceiptSeq");
    r.dateTime = fiscal::textAt(j, "DateTime");
    r.fiscalSign = fiscal::textAt(j, "FiscalSign");
    r.qrCodeUrl = fiscal::textAt(j, "QRCodeURL");
    return r;
}

QposFiscalInfo QposFiscalInfo::fromJson(const Json& j)
{
    QposFiscalInfo r;
    r.terminalId = fiscal::textAt(j, "TerminalID");
    const auto serial = j.find("SerialNumber");
    // The presence of "SerialNumber" decides, not its content: when it is null the serial number
    // stays empty and "TerminalSN" is not consulted.
    r.serialNumber = serial != j.end() ? fiscal::textOf(*serial) : fiscal::textAt(j, "TerminalSN");
    r.appletVersion = fiscal::textAt(j, "AppletVersion");
    r.currentTime = fiscal::textAt(j, "CurrentTime");
    r.currentReceiptSeq = fiscal::textAt(j, "CurrentReceiptSeq");
    // A count of the wrong type throws here and abandons the whole record, including the texts
    // already read.
    r.receiptCount = wholeAt(j, "ReceiptCount");
    r.receiptMaxCount = wholeAt(j, "ReceiptMaxCount");
    r.zReportCount = wholeAt(j, "ZReportCount");
    r.zReportMaxCount = wholeAt(j, "ZReportMaxCount");
    return r;
}

QposZReportInfo QposZReportInfo::fromJson(const Json& j)
{
    QposZReportInfo r;
    r.terminalId = fiscal::textAt(j, "TerminalID");
    // Kept as text, so 17 and "17" both give "17"; the totals below accept only the first form.
    r.number = fiscal::textAt(j, "Number");
    r.openTime = fiscal::textAt(j, "OpenTime");
    r.closeTime = fiscal::textAt(j, "CloseTime");
    r.totalSaleCount = wholeAt(j, "TotalSaleCount");
    r.totalRefundCount = wholeAt(j, "TotalRefundCount");
    r.totalSaleCash = wholeAt(j, "TotalSaleCash");
    r.totalRefundCash = wholeAt(j, "TotalRefundCash");
    r.totalSaleCard = wholeAt(j, "TotalSaleCard");
    r.totalRefundCard = wholeAt(j, "TotalRefundCard");
    r.totalSaleVAT = wholeAt(j, "TotalSaleVAT");
    r.totalRefundVAT = wholeAt(j, "TotalRefundVAT");
    return r;
}

Json QposLocation::toJson() const
{
    // Each inner pair starts with a string, so the JSON library makes an object of the list and
    // not an array of arrays.
    return Json{{"Latitude", latitude}, {"Longitude", longitude}};
}

Json QposReceiptItem::toJson() const
{
    // No key is left out: an empty label or barcode is sent as "". The amount goes out in
    // thousandths, so 1500 means 1.5.
    return Json{
        {"Name", name},
        {"SPIC", spic},
        {"Barcode", barcode},
        {"Label", label},
        {"Units", units},
        {"PackageCode", packageCode},
        {"OwnerType", ownerType},
        {"Amount", amount},
        {"Price", price},
        {"Discount", discount},
        {"VATPercent", vatPercent},
        {"VAT", vat},
        {"Other", other},
        {"CommissionInfo", Json{{"TIN", ""}, {"PINFL", ""}}},
    };
}

Json QposRefundInfo::toJson() const
{
    return Json{{"TerminalID", terminalId}, {"ReceiptSeq", receiptSeq}, {"DateTime", dateTime},
                {"FiscalSign", fiscalSign}};
}

Json QposSaleRequest::toJson() const
{
    // Starting from an explicit array makes a request without items send [] and not null.
    Json list = Json::array();
    for (const auto& item : items)
        list.push_back(item.toJson());
    Json j{
        {"Cashier", "Kassir"},
        {"ReceiptNumber", receiptNumber},
        {"ReceivedCash", receivedCash},
        {"ReceivedCard", receivedCard},
        {"Time", time},
        {"Location", location.toJson()},
        {"Items", std::move(list)},
    };
    // The key's presence is the only difference between a refund and a sale body, so it is left
    // out entirely, not sent as null.
    if (refundInfo)
        j["RefundInfo"] = refundInfo->toJson();
    return j;
}
