#include "server/close_fiscal.h"

#include "controllers/payment_controller.h"
#include "core/config/app_text.h"
#include "core/database/fiscal_request_database.h"
#include "core/extensions/double_formatter.h"
#include "core/model/order_models/order_model.h"
#include "core/utils/async.h"
#include "core/utils/disk_full.h"

#include <QDebug>
#include <QHash>

#include <cmath>
#include <exception>

namespace {

FiscalOutcome refusal(const QString& text)
{
    return FiscalOutcome{std::nullopt, text, true};
}

FiscalOutcome failure(const QString& text)
{
    return FiscalOutcome{std::nullopt, text, false};
}

// The order's sale request the module may have registered without the till
// knowing (no answer came, or it cannot tell, or it holds the receipt by the
// cashier's answer, or registered it for another sum):
// only the cashier may send another.
std::optional<FiscalRequestIsar> openSaleRequest(const Order& order)
{
    FiscalRequestDatabase requests;
    if (order.id.isEmpty() || !requests.available())
        return std::nullopt;
    std::optional<FiscalRequestIsar> latest = requests.latest(order.id, FiscalRequestKind::sale);
    if (latest && latest->billCleared)
        return std::nullopt;
    // `sent`: the module took the request and its answer never came (it
    // answered after the till's limit, or dropped the connection).
    if (latest
        && (*latest->state == FiscalRequestState::sent || *latest->state == FiscalRequestState::unknown
            || *latest->state == FiscalRequestState::standing))
        return latest;
    return requests.keptForAnotherSum(order.id, order.price);
}

// The answers terminal cashiers gave for orders whose close runs
// (NewReceiptChosen).
QHash<QString, ReceiptAnswer>& answeredOrders()
{
    static QHash<QString, ReceiptAnswer> answers;
    return answers;
}


FiscalReceipt receiptOf(const QposReceiptInfo& r)
{
    return FiscalReceipt{r.fiscalSign, r.qrCodeUrl, r.receiptSeq, r.terminalId, r.dateTime, r.appletVersion,
                         r.receiptId};
}

} // namespace

QCoro::Task<FiscalOutcome> fiscalizeServerClose(Order order, FiscalOperations& fiscal)
{
    const std::optional<QString> refused = co_await fiscalCloseRefusal(order, fiscal);
    if (refused)
        co_return refusal(*refused);

    std::optional<QposReceiptInfo> receipt;
    QString error;
    const Order sent = order;
    std::exception_ptr diskFull;
    try {
        receipt = co_await fiscal.fiscalizeOrder(std::move(order));
    } catch (const DiskFullFailure&) {
        diskFull = std::current_exception();
    } catch (...) {
        error = Async::describeCurrentException();
    }
    if (diskFull) {
        // Not a module failure: the till had no room to record the request
        // or its receipt (a receipt issued is kept until there is room).
        // The close answers it as every door answers a full disk.
        std::rethrow_exception(diskFull);
    }
    if (!error.isEmpty()) {
        qWarning().noquote() << "Server QPOS fiscal error: " + error;
        co_return failure(QStringLiteral("Fiskal chek xatosi: ") + error);
    }
    if (!receipt && fiscal.confirmedByCashier())
        co_return FiscalOutcome{std::nullopt, std::nullopt, false, false, true};
    if (!receipt) {
        // Not "not issued" while the module may hold it: the cashier decides.
        if (openSaleRequest(sent))
            co_return FiscalOutcome{std::nullopt, PaymentController::sendAgainQuestion(sent, FiscalRequestKind::sale, true), false, true};
        co_return failure(QStringLiteral("Fiskal chek chiqarilmadi"));
    }
    co_return FiscalOutcome{receiptOf(*receipt), std::nullopt, false};
}

NewReceiptChosen::NewReceiptChosen(QString orderId, ReceiptAnswer answer)
    : _orderId(answer == ReceiptAnswer::notNow ? QString() : std::move(orderId))
{
    if (!_orderId.isEmpty()) {
        qInfo().noquote() << "Fiscal: order " + _orderId + ": the cashier answered that the module "
                + (answer == ReceiptAnswer::registered ? QStringLiteral("registered the receipt")
                                                       : QStringLiteral("did not register it: a new receipt"));
        answeredOrders().insert(_orderId, answer);
    }
}

NewReceiptChosen::~NewReceiptChosen()
{
    if (!_orderId.isEmpty())
        answeredOrders().remove(_orderId);
}

ReceiptAnswer NewReceiptChosen::chosen(const QString& orderId)
{
    return orderId.isEmpty() ? ReceiptAnswer::notNow : answeredOrders().value(orderId, ReceiptAnswer::notNow);
}

Fiscalizer paymentControllerFiscalizer()
{
    return [](Order order, AppModel settings) -> QCoro::Task<FiscalOutcome> {
        // No screen: the question about a receipt the module may have
        // registered is answered by the terminal's cashier (the close sent
        // again with the answer), else it is "not now".
        const ReceiptAnswer answer = NewReceiptChosen::chosen(order.id);
        PaymentController controller(std::move(settings));
        controller.answerSendAgain(answer);
        co_return co_await fiscalizeServerClose(std::move(order), controller);
    };
}
