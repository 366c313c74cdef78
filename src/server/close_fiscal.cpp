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
    if (fiscal.isOfflineTooLong())
        co_return refusal(QStringLiteral("48 soatdan ortiq OFD bilan aloqa yo'q. Sinxronlashni amalga oshiring."));
    for (const OrderItem& line : order.products) {
        const bool unmarked = !line.markingCode || line.markingCode->isEmpty();
        if (line.product.requiresMarking && !line.product.isDispenseSale && unmarked)
            co_return refusal(QStringLiteral("'") + line.product.name
                              + QStringLiteral("' uchun markirovka kodi kiritilishi shart."));
    }
    const std::optional<QposFiscalInfo> status = co_await fiscal.checkFiscalStatus();
    if (status && status->receiptMaxCount > 0 && status->receiptCount >= status->receiptMaxCount)
        co_return refusal(QStringLiteral("Fiskal modul xotirasi to'lgan. Yangi chek yozib bo'lmaydi."));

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
