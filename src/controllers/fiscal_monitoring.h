#pragma once
// What the fiscal report reads: the month's fiscalised orders, the month's
// Z-reports and the state of the fiscal module.
//
// Which module is asked follows the settings' `fiscalType`, read afresh for
// each load: "rahmat" builds one day report per day from the month's
// fiscalised orders and asks the Rahmat service for its contragent; any
// other value asks the QPOS interface at `fiscalDriveUrl` (an FDS till
// answers there too). Months are [first day 00:00, first day of the next
// month 00:00).

#include "controllers/payment_controller.h"
#include "core/isolate/fiscal_isolates.h"
#include "core/network/peer_http.h"
#include "core/tax/qpos_models.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>

namespace FiscalMonitoring {

// The month's fiscalised orders, newest first.
QCoro::Task<QList<FiscalReceiptRow>> monthReceipts(int year, int month);

// A Z-report load. `count` is none when the module gave no count (the page
// keeps what it had); `reports` is none when the collection failed after
// the count came (the page keeps its list and takes the count).
struct ZReportLoad {
    std::optional<qint64> count;
    std::optional<QList<QposZReportInfo>> reports;
};
// At most the first 100 reports are asked for, one request after another; a
// report whose request fails is left out.
QCoro::Task<ZReportLoad> zReports(int year, int month);

// The module's state, or none when it did not answer with one.
QCoro::Task<std::optional<QposFiscalInfo>> moduleInfo();

// The receipts the module may have registered that no sale booked and no
// cashier answered yet, one line each naming the order and its sum, with the
// key of its request.
QList<PaymentController::AwaitingAnswer> receiptsAwaitingAnswer();
// The cashier's answer to one of them (see PaymentController::answerAwaiting).
bool answerReceipt(qint64 key, bool receiptStands);

// The module clients' time-outs (tests shorten them).
void setTimeouts(PeerHttp::Timeouts timeouts);

} // namespace FiscalMonitoring
