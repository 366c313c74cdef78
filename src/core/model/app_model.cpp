/*
 * Turns the settings record into JSON and back. fromJson builds a record key by key: a few keys
 * are required, and the rest fall back to a default or stay unset. toJson writes the saved fields
 * in the order that jsonKeys lists, and the record's equality compares two toJson results, so a
 * field missing there is neither saved nor compared. A new setting therefore needs its key in
 * jsonKeys, a read in fromJson, a write in toJson and an initial value in the class, the last
 * matching the default used on reading. The small helpers above the class methods cover text
 * lists, unset numbers and whole numbers stored with a fraction.
 */
#include "core/model/app_model.h"

#include "core/network/terminal_session.h"

#include <cmath>
#include <limits>

namespace {

// Reads a list of texts; when optionalArray finds no array to give, the result is an empty list,
// so callers cannot tell a missing list from an empty one. The key is handed on to the reader of
// each element as well, not only to the lookup.
QStringList textList(const Json& j, const char* key)
{
    const Json* array = json::optionalArray(j, key);
    if (!array)
        return {};
    return json::listOf<QString>(*array, [key](const Json& e) { return json::asString(e, key); });
}

Json textListJson(const QStringList& list)
{
    // Starting from an explicit array makes an empty list come out as [] and not as null, which is
    // what a default-made Json holds.
    Json out = Json::array();
    for (const QString& s : list)
        out.push_back(s);
    return out;
}

// Any JSON number, the fraction cut off.
qint64 wholeNumberOr(const Json& j, const char* key, qint64 def)
{
    // Only an absent key takes the default. A value that is there goes on to the number readers,
    // so a wrong kind of value is not quietly replaced by the default.
    const Json* v = json::find(j, key);
    if (!v)
        return def;
    // Integers skip the detour through double, which is exact only up to 2^53: 9007199254740993
    // would come back as 9007199254740992.
    if (v->is_number_integer())
        return json::asInt(*v, key);
    const double d = json::asNumber(*v, key);
    // NaN would pass both range tests below, as every ordered comparison with it is false, and its
    // cast to qint64 is undefined. Infinities are refused here too instead of being clamped.
    if (!std::isfinite(d))
        throw JsonReadError(std::string("\"") + key + "\": expected a finite number");
    // The literal has no exact double and rounds up to 2^63, one above the largest qint64. The
    // test must therefore be >= and not >, because casting 2^63 itself is undefined. The largest
    // double below it, 2^63 - 1024, still fits.
    if (d >= 9223372036854775807.0)
        return std::numeric_limits<qint64>::max();
    // -2^63 is an exact double and equals the smallest qint64, so the bound itself loses nothing
    // here; only values below it are clamped.
    if (d <= -9223372036854775808.0)
        return std::numeric_limits<qint64>::min();
    // Cuts toward zero and does not round: 8080.9 gives 8080 and -1.5 gives -1. The range tests
    // above make the cast well defined.
    return qint64(std::trunc(d));
}

// An unset number is written as null, so its key stays in the output; 0 is a set value and is
// written as 0.
Json numberOrNull(const std::optional<double>& v)
{
    return v ? Json(*v) : Json(nullptr);
}

} // namespace

const QStringList& AppModel::jsonKeys()
{
    // Built on the first call and shared from then on, so the returned reference stays valid. The
    // list is kept by hand beside toJson: neither is derived from the other, so a key added,
    // renamed or moved in one must be changed in the other too.
    static const QStringList keys{
        "after", "canCahierDecrease", "isDark", "token", "role", "data", "refresh", "orderCount", "locale",
        "isMe", "notificationCount", "currentWarehouse", "shopName", "checkHeight", "checkWidth", "orderWidth",
        "orderHeight", "pincode", "shopAddress", "imagePath", "byeText", "printPhone", "isServerApp", "baseUrl",
        "apiUrl", "offline", "allowCancelOrder", "generalPrintName", "generalPrintUrl", "firstDecrease",
        "allowCloseWaiter", "useTax", "feePackage", "feeMxik", "useFiscal", "fiscalType", "fiscalDriveUrl",
        "shopInn", "fiscalSerialNumber", "latitude", "longitude", "rahmatTerminalId", "rahmatShiftId",
        "rahmatShiftClosedAt", "lastOfdSyncTime", "vatValue", "maxDiscountPercent", "printMxik", "receiptWidth",
        "receiptFontSize", "receiptBoldSize", "receiptHeaderSize", "receiptTotalSize", "receiptOrderNumSize",
        "receiptSmallSize", "receiptRowSpacing", "badgePrint", "badgeWidth", "badgeHeight", "canWaiterDecrease",
        "showVirtualKeyboard", "noCutCategoryPrint", "kitchenFontSize", "kitchenBoldSize", "kitchenShowPrice",
        "cancelReasons", "itemComments", "freeTableColor", "busyTableColor", "usePaymentTerminal",
        "terminalComPort", "terminalBaudRate", "telegramBotToken", "telegramUserIds", "telegramNotifyOrderClose",
        "telegramNotifyOrderCancel", "telegramNotifyItemDelete", "telegramNotifyLowStock",
        "telegramNotifyEmployeeLogin", "telegramNotifyLargeOrder", "telegramLargeOrderThreshold",
        "telegramLowStockThreshold", "useLocalPrint", "localServerPort",
    };
    return keys;
}

// Fills a local record and returns it only at the end, so an exception from any reader leaves the
// caller without a half-filled record. The run-time fields are not touched: cloudToken and
// providerRef are null in the result and have to be attached again by whoever needs them.
AppModel AppModel::fromJson(const Json& j)
{
    AppModel m;
    m.after = json::boolOr(j, "after", true);
    m.canCahierDecrease = json::boolOr(j, "canCahierDecrease", false);
    m.isDark = json::boolOr(j, "isDark", false);
    // These four texts and the two counters below have no fallback. toJson writes all six even for
    // a default-made record, so saved records carry them; JSON put together by hand must do the
    // same.
    m.token = json::requireString(j, "token");
    m.role = json::requireString(j, "role");
    m.data = json::requireString(j, "data");
    m.refresh = json::requireString(j, "refresh");
    m.orderCount = json::requireInt(j, "orderCount");
    m.locale = json::stringOr(j, "locale", QStringLiteral("uz"));
    m.isMe = json::boolOr(j, "isMe", false);
    m.notificationCount = json::requireInt(j, "notificationCount");
    m.currentWarehouse = json::optionalInt(j, "currentWarehouse");
    m.shopName = json::optionalString(j, "shopName");
    m.checkHeight = json::optionalString(j, "checkHeight");
    m.checkWidth = json::optionalString(j, "checkWidth");
    m.orderWidth = json::optionalString(j, "orderWidth");
    m.orderHeight = json::optionalString(j, "orderHeight");
    m.pincode = json::stringOr(j, "pincode");
    // This field and the next three are optional in the record but are read with a fallback text,
    // so they are always set after a read. toJson then writes a text for them, where a
    // default-made record writes null.
    m.shopAddress = json::stringOr(j, "shopAddress");
    m.imagePath = json::stringOr(j, "imagePath");
    m.byeText = json::stringOr(j, "byeText");
    m.printPhone = json::stringOr(j, "printPhone");
    m.baseUrl = json::stringOr(j, "baseUrl");
    m.apiUrl = json::optionalString(j, "apiUrl");
    // Has to come after apiUrl is read. A record whose flag disagrees with apiUrl changes on a
    // round trip: saved with the flag true and no apiUrl, it comes back false.
    m.isServerApp = m.apiUrl.has_value(); // the stored flag is not read
    m.offline = json::boolOr(j, "offline", true);
    m.allowCancelOrder = json::boolOr(j, "allowCancelOrder", false);
    m.generalPrintName = json::optionalString(j, "generalPrintName");
    m.generalPrintUrl = json::optionalString(j, "generalPrintUrl");
    m.firstDecrease = json::boolOr(j, "firstDecrease", false);
    m.allowCloseWaiter = json::boolOr(j, "allowCloseWaiter", true);
    m.useTax = json::boolOr(j, "useTax", false);
    m.feePackage = json::optionalString(j, "feePackage");
    m.feeMxik = json::optionalString(j, "feeMxik");
    m.useFiscal = json::boolOr(j, "useFiscal", false);
    m.fiscalType = json::stringOr(j, "fiscalType", QStringLiteral("qpos"));
    m.fiscalDriveUrl = json::optionalString(j, "fiscalDriveUrl");
    m.shopInn = json::optionalString(j, "shopInn");
    m.fiscalSerialNumber = json::optionalString(j, "fiscalSerialNumber");
    // Coordinates have no default, so an unknown position stays unset and is not mistaken for 0,
    // 0.
    m.latitude = json::optionalNumber(j, "latitude");
    m.longitude = json::optionalNumber(j, "longitude");
    m.rahmatTerminalId = json::optionalString(j, "rahmatTerminalId");
    m.rahmatShiftId = json::optionalString(j, "rahmatShiftId");
    m.rahmatShiftClosedAt = json::optionalString(j, "rahmatShiftClosedAt");
    m.lastOfdSyncTime = json::optionalString(j, "lastOfdSyncTime");
    // The numeric defaults from here on repeat the initial values in the class. Changing one side
    // only would make a fresh record differ from a stored one that lacks the key.
    m.vatValue = json::numberOr(j, "vatValue", 12);
    m.maxDiscountPercent = json::numberOr(j, "maxDiscountPercent", 50);
    m.printMxik = json::boolOr(j, "printMxik", false);
    m.receiptWidth = json::numberOr(j, "receiptWidth", 72);
    m.receiptFontSize = json::numberOr(j, "receiptFontSize", 9);
    m.receiptBoldSize = json::numberOr(j, "receiptBoldSize", 9);
    m.receiptHeaderSize = json::numberOr(j, "receiptHeaderSize", 16);
    m.receiptTotalSize = json::numberOr(j, "receiptTotalSize", 18);
    m.receiptOrderNumSize = json::numberOr(j, "receiptOrderNumSize", 12);
    m.receiptSmallSize = json::numberOr(j, "receiptSmallSize", 7.5);
    m.receiptRowSpacing = json::numberOr(j, "receiptRowSpacing", 4);
    m.badgePrint = json::boolOr(j, "badgePrint", false);
    m.badgeWidth = json::optionalNumber(j, "badgeWidth");
    m.badgeHeight = json::optionalNumber(j, "badgeHeight");
    m.canWaiterDecrease = json::boolOr(j, "canWaiterDecrease", false);
    m.showVirtualKeyboard = json::boolOr(j, "showVirtualKeyboard", true);
    m.noCutCategoryPrint = json::boolOr(j, "noCutCategoryPrint", false);
    m.kitchenFontSize = json::numberOr(j, "kitchenFontSize", 10);
    m.kitchenBoldSize = json::numberOr(j, "kitchenBoldSize", 12);
    m.kitchenShowPrice = json::boolOr(j, "kitchenShowPrice", false);
    m.cancelReasons = textList(j, "cancelReasons");
    m.itemComments = textList(j, "itemComments");
    m.freeTableColor = json::optionalString(j, "freeTableColor");
    m.busyTableColor = json::optionalString(j, "busyTableColor");
    m.usePaymentTerminal = json::boolOr(j, "usePaymentTerminal", false);
    m.terminalComPort = json::optionalString(j, "terminalComPort");
    m.terminalBaudRate = json::intOr(j, "terminalBaudRate", 115200);
    m.telegramBotToken = json::optionalString(j, "telegramBotToken");
    m.telegramUserIds = textList(j, "telegramUserIds");
    m.telegramNotifyOrderClose = json::boolOr(j, "telegramNotifyOrderClose", true);
    m.telegramNotifyOrderCancel = json::boolOr(j, "telegramNotifyOrderCancel", true);
    m.telegramNotifyItemDelete = json::boolOr(j, "telegramNotifyItemDelete", false);
    m.telegramNotifyLowStock = json::boolOr(j, "telegramNotifyLowStock", false);
    m.telegramNotifyEmployeeLogin = json::boolOr(j, "telegramNotifyEmployeeLogin", false);
    m.telegramNotifyLargeOrder = json::boolOr(j, "telegramNotifyLargeOrder", false);
    m.telegramLargeOrderThreshold = json::numberOr(j, "telegramLargeOrderThreshold", 1000000);
    m.telegramLowStockThreshold = json::numberOr(j, "telegramLowStockThreshold", 5);
    m.useLocalPrint = json::boolOr(j, "useLocalPrint", false);
    // The only setting read through wholeNumberOr, so a port stored as 8080.0 is accepted as 8080.
    // No port range is checked here: 70000 would pass through unchanged.
    m.localServerPort = wholeNumberOr(j, "localServerPort", 8080);
    return m;
}

// Writes every saved field, unset ones as null, so the set of keys never depends on the values.
// Equality runs through this method, which makes each comparison build two whole JSON objects. The
// two run-time fields are left out and so affect neither storage nor equality.
Json AppModel::toJson() const
{
    Json j = Json::object();
    j["after"] = after;
    j["canCahierDecrease"] = canCahierDecrease;
    j["isDark"] = isDark;
    j["token"] = token;
    j["role"] = role;
    j["data"] = data;
    j["refresh"] = refresh;
    j["orderCount"] = orderCount;
    j["locale"] = locale;
    j["isMe"] = isMe;
    j["notificationCount"] = notificationCount;
    j["currentWarehouse"] = json::orNull(currentWarehouse);
    j["shopName"] = json::orNull(shopName);
    j["checkHeight"] = json::orNull(checkHeight);
    j["checkWidth"] = json::orNull(checkWidth);
    j["orderWidth"] = json::orNull(orderWidth);
    j["orderHeight"] = json::orNull(orderHeight);
    j["pincode"] = pincode;
    j["shopAddress"] = json::orNull(shopAddress);
    j["imagePath"] = json::orNull(imagePath);
    j["byeText"] = json::orNull(byeText);
    j["printPhone"] = json::orNull(printPhone);
    // Written from the field as it stands, not worked out from apiUrl. Reading ignores it, but
    // equality does not: two records that differ only in this flag are unequal.
    j["isServerApp"] = isServerApp;
    j["baseUrl"] = baseUrl;
    j["apiUrl"] = json::orNull(apiUrl);
    j["offline"] = offline;
    j["allowCancelOrder"] = allowCancelOrder;
    j["generalPrintName"] = json::orNull(generalPrintName);
    j["generalPrintUrl"] = json::orNull(generalPrintUrl);
    j["firstDecrease"] = firstDecrease;
    j["allowCloseWaiter"] = allowCloseWaiter;
    j["useTax"] = useTax;
    j["feePackage"] = json::orNull(feePackage);
    j["feeMxik"] = json::orNull(feeMxik);
    j["useFiscal"] = useFiscal;
    j["fiscalType"] = fiscalType;
    j["fiscalDriveUrl"] = json::orNull(fiscalDriveUrl);
    j["shopInn"] = json::orNull(shopInn);
    j["fiscalSerialNumber"] = json::orNull(fiscalSerialNumber);
    j["latitude"] = numberOrNull(latitude);
    j["longitude"] = numberOrNull(longitude);
    j["rahmatTerminalId"] = json::orNull(rahmatTerminalId);
    j["rahmatShiftId"] = json::orNull(rahmatShiftId);
    j["rahmatShiftClosedAt"] = json::orNull(rahmatShiftClosedAt);
    j["lastOfdSyncTime"] = json::orNull(lastOfdSyncTime);
    j["vatValue"] = vatValue;
    j["maxDiscountPercent"] = maxDiscountPercent;
    j["printMxik"] = printMxik;
    j["receiptWidth"] = receiptWidth;
    j["receiptFontSize"] = receiptFontSize;
    j["receiptBoldSize"] = receiptBoldSize;
    j["receiptHeaderSize"] = receiptHeaderSize;
    j["receiptTotalSize"] = receiptTotalSize;
    j["receiptOrderNumSize"] = receiptOrderNumSize;
    j["receiptSmallSize"] = receiptSmallSize;
    j["receiptRowSpacing"] = receiptRowSpacing;
    j["badgePrint"] = badgePrint;
    j["badgeWidth"] = numberOrNull(badgeWidth);
    j["badgeHeight"] = numberOrNull(badgeHeight);
    j["canWaiterDecrease"] = canWaiterDecrease;
    j["showVirtualKeyboard"] = showVirtualKeyboard;
    j["noCutCategoryPrint"] = noCutCategoryPrint;
    j["kitchenFontSize"] = kitchenFontSize;
    j["kitchenBoldSize"] = kitchenBoldSize;
    j["kitchenShowPrice"] = kitchenShowPrice;
    // Lists are written as arrays even when empty, unlike unset optional texts, which become null.
    j["cancelReasons"] = textListJson(cancelReasons);
    j["itemComments"] = textListJson(itemComments);
    j["freeTableColor"] = json::orNull(freeTableColor);
    j["busyTableColor"] = json::orNull(busyTableColor);
    j["usePaymentTerminal"] = usePaymentTerminal;
    j["terminalComPort"] = json::orNull(terminalComPort);
    j["terminalBaudRate"] = terminalBaudRate;
    j["telegramBotToken"] = json::orNull(telegramBotToken);
    j["telegramUserIds"] = textListJson(telegramUserIds);
    j["telegramNotifyOrderClose"] = telegramNotifyOrderClose;
    j["telegramNotifyOrderCancel"] = telegramNotifyOrderCancel;
    j["telegramNotifyItemDelete"] = telegramNotifyItemDelete;
    j["telegramNotifyLowStock"] = telegramNotifyLowStock;
    j["telegramNotifyEmployeeLogin"] = telegramNotifyEmployeeLogin;
    j["telegramNotifyLargeOrder"] = telegramNotifyLargeOrder;
    j["telegramLargeOrderThreshold"] = telegramLargeOrderThreshold;
    j["telegramLowStockThreshold"] = telegramLowStockThreshold;
    j["useLocalPrint"] = useLocalPrint;
    j["localServerPort"] = localServerPort;
    return j;
}

// The presence test comes first because apiUrl is dereferenced in the second; without an address
// the till is no terminal. The decision about the address itself is left to TerminalSession, so
// that the rule has one home.
bool AppModel::alwaysWaiter() const
{
    return apiUrl && TerminalSession::isTerminal(*apiUrl);
}
