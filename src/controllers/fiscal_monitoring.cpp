/*
 * Loads the data of the fiscal report: receipts and day reports scanned from the local database on
 * a worker, or Z-reports and module state asked over the network. The settings are read at the
 * start of each Z-report and module load, and their fiscalType picks the branch. The network
 * clients are built per call and share one set of time-outs. Failures come back as empty
 * optionals, so a caller can tell "no answer" from "an empty list".
 */
#include "controllers/fiscal_monitoring.h"

#include "controllers/payment_controller.h"
#include "core/database/app_state_database.h"
#include "core/database/fiscal_request_database.h"
#include "core/database/isar_database.h"
#include "core/model/day_range.h"
#include "core/tax/qpos_service.h"
#include "core/tax/rahmat_service.h"
#include "core/utils/async.h"
#include "core/utils/json.h"

#include <QDate>

namespace {

// One set for the whole process, handed out by reference so that setTimeouts can overwrite it;
// clients are given it when they are built, on the next load.
PeerHttp::Timeouts& fiscalMonitoringTimeouts()
{
    static PeerHttp::Timeouts timeouts;
    return timeouts;
}

QVariantMap fiscalMonthMessage(int year, int month)
{
    // The last day comes from the calendar, so February 2024 runs from the 1st to the 29th.
    const int last = QDate(year, month, 1).daysInMonth();
    const DayRange window = dayRange(DateTime::local(year, month, 1), DateTime::local(year, month, last));
    return FiscalScan::message(IsarDatabase::instance().isar(), window.lower, window.upper);
}

// A url of spaces counts as not configured, and a real one loses the spaces around it.
QString fiscalModuleUrl(const std::optional<QString>& configured, const QString& fallback)
{
    return configured && !configured->trimmed().isEmpty() ? configured->trimmed() : fallback;
}

} // namespace

namespace FiscalMonitoring {

QList<PaymentController::AwaitingAnswer> receiptsAwaitingAnswer()
{
    FiscalRequestDatabase requests;
    return PaymentController::awaitingAnswers(requests);
}

// `key` is the one receiptsAwaitingAnswer gave with the line; both calls open the request database
// for themselves.
bool answerReceipt(qint64 key, bool receiptStands)
{
    FiscalRequestDatabase requests;
    return PaymentController::answerAwaiting(requests, key, receiptStands);
}

void setTimeouts(PeerHttp::Timeouts timeouts)
{
    fiscalMonitoringTimeouts() = timeouts;
}

QCoro::Task<QList<FiscalReceiptRow>> monthReceipts(int year, int month)
{
    // The message is built here, before the worker starts, and the worker's reply is turned back
    // into rows on return.
    co_return FiscalScan::rowsOf(co_await Async::runWorker(scanFiscalReceiptsIsolate, fiscalMonthMessage(year, month)));
}

QCoro::Task<ZReportLoad> zReports(int year, int month)
{
    const AppModel app = co_await AppStateDatabase().getApp();
    ZReportLoad load;
    if (app.fiscalType == QLatin1String("rahmat")) {
        QVariantMap message = fiscalMonthMessage(year, month);
        // The day reports are computed from orders here, so the scan needs the VAT rate from the
        // settings.
        message.insert(QStringLiteral("vatValue"), app.vatValue);
        QList<QposZReportInfo> reports =
            FiscalScan::reportsOf(co_await Async::runWorker(scanFiscalDayReportsIsolate, std::move(message)));
        // Counted before the move below empties the list.
        load.count = reports.size();
        load.reports = std::move(reports);
        co_return load;
    }
    QposService service(fiscalModuleUrl(app.fiscalDriveUrl, QposService::kDefaultBaseUrl), fiscalMonitoringTimeouts());
    const QposResponse<qint64> count = co_await service.getZReportCount();
    // Both fields stay none, which tells the page to keep what it had.
    if (!count.isSuccess() || !count.data)
        co_return load;
    // Set before any report is fetched, so the count survives a failure in the loop.
    load.count = *count.data;
    try {
        QList<QposZReportInfo> reports;
        // Indexes start at 0. With a count of 250, reports 0 to 99 are asked for while load.count
        // stays 250, so the list can be shorter than the count.
        for (qint64 i = 0; i < *count.data && i < 100; ++i) {
            const QposResponse<QposZReportInfo> report = co_await service.getZReportInfo(i);
            if (report.isSuccess() && report.data)
                reports.append(*report.data);
        }
        // Assigned only after the whole loop: an unreadable report throws past this line and the
        // partial list is dropped, leaving `reports` none.
        load.reports = std::move(reports);
    } catch (const JsonReadError& e) {
        qWarning().noquote() << QStringLiteral("fiscal report: Z-reports dropped: ") + QString::fromUtf8(e.what());
    }
    co_return load;
}

QCoro::Task<std::optional<QposFiscalInfo>> moduleInfo()
{
    const AppModel app = co_await AppStateDatabase().getApp();
    if (app.fiscalType == QLatin1String("rahmat")) {
        RahmatService service(fiscalModuleUrl(app.fiscalDriveUrl, RahmatService::kDefaultBaseUrl),
                              fiscalMonitoringTimeouts());
        const auto contragent = co_await service.getContragents();
        if (!contragent.success || !contragent.data)
            co_return std::nullopt;
        QposFiscalInfo info;
        info.terminalId = contragent.data->moduleGnkTerminalId;
        // The serial number falls back to the terminal id when the module gives no id of its own,
        // so both fields may show the same value.
        info.serialNumber = contragent.data->moduleTerminalId.isEmpty() ? contragent.data->moduleGnkTerminalId
                                                                         : contragent.data->moduleTerminalId;
        co_return info;
    }
    QposService service(fiscalModuleUrl(app.fiscalDriveUrl, QposService::kDefaultBaseUrl), fiscalMonitoringTimeouts());
    const QposResponse<QposFiscalInfo> info = co_await service.getInfo();
    if (info.isSuccess() && info.data)
        co_return std::move(*info.data);
    co_return std::nullopt;
}

} // namespace FiscalMonitoring
