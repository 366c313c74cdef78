#include "server/close_fiscal.h"

#include "controllers/payment_controller.h"
#include "core/config/app_text.h"
#include "core/database/fiscal_request_database.h"
#include "core/extensions/double_formatter.h"
#include "core/model/order_models/order_model.h"
#include "core/utils/async.h"

#include <QDebug>

#include <cmath>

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
// knowing (or registered for another sum): only the cashier may send
// another.
std::optional<FiscalRequestIsar> openSaleRequest(const Order& order)
{
    FiscalRequestDatabase requests;
    if (order.id.isEmpty() || !requests.available())
        return std::nullopt;
    std::optional<FiscalRequestIsar> latest = requests.latest(order.id, FiscalRequestKind::sale);
    if (!latest)
        return std::nullopt;
    const QString state = *latest->state;
    if (state == FiscalRequestState::unknown
        || (state == FiscalRequestState::issued && !FiscalRequestDatabase::sameSum(latest->amount, order.price)))
        return latest;
    return std::nullopt;
}

QString closeQuestionText(const Order& order)
{
    const QString number = order.orderNumber && !order.orderNumber->isEmpty() ? *order.orderNumber : order.id;
    return QStringLiteral("#") + number + QStringLiteral(" (") + order.place.name + QStringLiteral(", ")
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
    try {
        receipt = co_await fiscal.fiscalizeOrder(std::move(order));
    } catch (...) {
        error = Async::describeCurrentException();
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

void cashierChoseNewReceipt(const Order& order)
{
    if (const std::optional<FiscalRequestIsar> open = openSaleRequest(order)) {
        qInfo().noquote() << "Fiscal: order " + order.id + ": the cashier chose a new receipt";
        FiscalRequestDatabase().drop(open->isarId);
    }
}

Fiscalizer paymentControllerFiscalizer()
{
    return [](Order order, AppModel settings) -> QCoro::Task<FiscalOutcome> {
        PaymentController controller(std::move(settings));
        co_return co_await fiscalizeServerClose(std::move(order), controller);
    };
}
