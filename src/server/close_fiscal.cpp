#include "server/close_fiscal.h"

#include "controllers/payment_controller.h"
#include "core/model/order_models/order_model.h"
#include "core/utils/async.h"

#include <QDebug>

namespace {

FiscalOutcome refusal(const QString& text)
{
    return FiscalOutcome{std::nullopt, text, true};
}

FiscalOutcome failure(const QString& text)
{
    return FiscalOutcome{std::nullopt, text, false};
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
    try {
        receipt = co_await fiscal.fiscalizeOrder(std::move(order));
    } catch (...) {
        error = Async::describeCurrentException();
    }
    if (!error.isEmpty()) {
        qWarning().noquote() << "Server QPOS fiscal error: " + error;
        co_return failure(QStringLiteral("Fiskal chek xatosi: ") + error);
    }
    if (!receipt)
        co_return failure(QStringLiteral("Fiskal chek chiqarilmadi"));
    co_return FiscalOutcome{receiptOf(*receipt), std::nullopt, false};
}

Fiscalizer paymentControllerFiscalizer()
{
    return [](Order order, AppModel settings) -> QCoro::Task<FiscalOutcome> {
        PaymentController controller(std::move(settings));
        co_return co_await fiscalizeServerClose(std::move(order), controller);
    };
}
