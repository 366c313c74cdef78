#pragma once
// The settings record of a till: shop and receipt texts, network mode and
// port, order rules, tax and fiscal settings, printers, kitchen and badge
// printing, Telegram and table colours. Stored whole as one JSON text (84
// keys, always all written, in a fixed order) in box "app" under key "data".
//
// A default-made record is the fresh record that stands in while nothing is
// stored. The PIN and the bot token are secrets: nothing here logs them.

#include "core/utils/json.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

struct CloudToken;
class ProviderContainer;

class AppModel {
public:
    bool after = true;
    bool canCahierDecrease = false;
    bool isDark = false;
    QString token; // URL of the default receipt printer
    QString role = QStringLiteral("admin");
    QString data;
    QString refresh; // name of the default receipt printer
    qint64 orderCount = 0;
    QString locale = QStringLiteral("uz");
    bool isMe = false;
    qint64 notificationCount = 0;
    std::optional<qint64> currentWarehouse;
    std::optional<QString> shopName;
    std::optional<QString> checkHeight;
    std::optional<QString> checkWidth;
    std::optional<QString> orderWidth;
    std::optional<QString> orderHeight;
    QString pincode; // administrator PIN; empty until set
    std::optional<QString> shopAddress;
    std::optional<QString> imagePath;
    std::optional<QString> byeText;
    std::optional<QString> printPhone;
    bool isServerApp = false; // read back as "apiUrl is present"
    QString baseUrl;
    std::optional<QString> apiUrl; // the main till this till works against
    bool offline = true;
    bool allowCancelOrder = false;
    std::optional<QString> generalPrintName;
    std::optional<QString> generalPrintUrl;
    bool firstDecrease = false;
    bool allowCloseWaiter = true;
    bool useTax = false;
    std::optional<QString> feePackage;
    std::optional<QString> feeMxik;
    bool useFiscal = false;
    QString fiscalType = QStringLiteral("qpos");
    std::optional<QString> fiscalDriveUrl;
    std::optional<QString> shopInn;
    std::optional<QString> fiscalSerialNumber;
    std::optional<double> latitude;
    std::optional<double> longitude;
    std::optional<QString> rahmatTerminalId;
    std::optional<QString> rahmatShiftId;
    std::optional<QString> rahmatShiftClosedAt;
    std::optional<QString> lastOfdSyncTime;
    double vatValue = 12;
    double maxDiscountPercent = 50;
    bool printMxik = false;
    double receiptWidth = 72;
    double receiptFontSize = 9;
    double receiptBoldSize = 9;
    double receiptHeaderSize = 16;
    double receiptTotalSize = 18;
    double receiptOrderNumSize = 12;
    double receiptSmallSize = 7.5;
    double receiptRowSpacing = 4;
    bool badgePrint = false;
    std::optional<double> badgeWidth;
    std::optional<double> badgeHeight;
    bool canWaiterDecrease = false;
    bool showVirtualKeyboard = true;
    bool noCutCategoryPrint = false;
    double kitchenFontSize = 10;
    double kitchenBoldSize = 12;
    bool kitchenShowPrice = false;
    QStringList cancelReasons;
    QStringList itemComments;
    std::optional<QString> freeTableColor; // RRGGBB
    std::optional<QString> busyTableColor; // RRGGBB
    bool usePaymentTerminal = false;
    std::optional<QString> terminalComPort;
    qint64 terminalBaudRate = 115200;
    std::optional<QString> telegramBotToken;
    QStringList telegramUserIds;
    bool telegramNotifyOrderClose = true;
    bool telegramNotifyOrderCancel = true;
    bool telegramNotifyItemDelete = false;
    bool telegramNotifyLowStock = false;
    bool telegramNotifyEmployeeLogin = false;
    bool telegramNotifyLargeOrder = false;
    double telegramLargeOrderThreshold = 1000000;
    double telegramLowStockThreshold = 5;
    bool useLocalPrint = false;
    qint64 localServerPort = 8080;

    // Run-time only, never saved: the cloud sign-in record attached by the
    // settings provider (absent on records read directly from the box).
    std::shared_ptr<const CloudToken> cloudToken;
    // Run-time only, never saved: the state container of the view that last
    // built itself from this record (set by the settings wrapper of the
    // screens), through which code holding only the record refreshes cells.
    mutable ProviderContainer* providerRef = nullptr;

    // The JSON keys in the order they are written.
    static const QStringList& jsonKeys();

    // Throws JsonReadError on a missing required key or a value of the wrong
    // kind.
    static AppModel fromJson(const Json& j);
    Json toJson() const;

    // The till is a terminal of another till: `apiUrl` is present and at
    // least 7 characters long. Every part of the system asks this one test.
    bool alwaysWaiter() const;

    // Equal in every saved field (run-time fields are not compared).
    bool operator==(const AppModel& o) const { return toJson() == o.toJson(); }
};
