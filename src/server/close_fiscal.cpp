#include "server/close_fiscal.h"

#include "controllers/payment_controller.h"
#include "core/config/app_text.h"
#include "core/database/fiscal_request_database.h"
#include "core/extensions/double_formatter.h"
#include "core/model/order_models/order_model.h"
#include "core/utils/async.h"
#include "core/utils/disk_full.h"

#include <QDebug>
#include <QSet>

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
// knowing (or holds by the cashier's answer, or registered for another sum):
// only the cashier may send another.
std::optional<FiscalRequestIsar> openSaleRequest(const Order& order)
{
    FiscalRequestDatabase requests;
    if (order.id.isEmpty() || !requests.available())
        return std::nullopt;
    std::optional<FiscalRequestIsar> latest = requests.latest(order.id, FiscalRequestKind::sale);
    if (latest && (*latest->state == FiscalRequestState::unknown || *latest->state == FiscalRequestState::standing))
        return latest;
    return requests.keptForAnotherSum(order.id, order.price);
}

// The orders whose terminal cashier chose a new receipt, while their close
// runs (NewReceiptChosen).
QSet<QString>& newReceiptOrders()
{
    static QSet<QString> ids;
    return ids;
}

QString closeQuestionText(const Order& order)
{
    // Named by the order's id, as the module's receipt names it: the same at
    // every ask (a counter sale takes a new number at each close).
    return QStringLiteral("#") + order.id + QStringLiteral(" (") + order.place.name + QStringLiteral(", ")
           + DoubleFormatter::priceUZS(order.price) + QStringLiteral("): ") + PaymentController::mayHaveRegisteredText()
           + QStringLiteral(". ") + appText(QStringLiteral("fiscalSendNewReceipt"));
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
    if (!receipt) {
        // Not "not issued" while the module may hold it: the cashier decides.
        if (openSaleRequest(sent))
            co_return FiscalOutcome{std::nullopt, closeQuestionText(sent), false, true};
        co_return failure(QStringLiteral("Fiskal chek chiqarilmadi"));
    }
    co_return FiscalOutcome{receiptOf(*receipt), std::nullopt, false};
}

NewReceiptChosen::NewReceiptChosen(QString orderId)
    : _orderId(std::move(orderId))
{
    if (!_orderId.isEmpty()) {
        qInfo().noquote() << "Fiscal: order " + _orderId + ": the cashier chose a new receipt";
        newReceiptOrders().insert(_orderId);
    }
}

NewReceiptChosen::~NewReceiptChosen()
{
    if (!_orderId.isEmpty())
        newReceiptOrders().remove(_orderId);
}

bool NewReceiptChosen::chosen(const QString& orderId)
{
    return !orderId.isEmpty() && newReceiptOrders().contains(orderId);
}

Fiscalizer paymentControllerFiscalizer()
{
    return [](Order order, AppModel settings) -> QCoro::Task<FiscalOutcome> {
        // No screen: the question whether to send a new receipt where the
        // module may have registered one is answered by the terminal's
        // cashier (the close sent again with the answer), else it is "no".
        const bool newReceipt = NewReceiptChosen::chosen(order.id);
        PaymentController controller(std::move(settings));
        controller.answerSendAgain(newReceipt);
        co_return co_await fiscalizeServerClose(std::move(order), controller);
    };
}
