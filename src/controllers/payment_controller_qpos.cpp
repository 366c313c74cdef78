// The Qpos paths of the fiscal operations.

#include "controllers/payment_controller.h"

#include "core/tax/fiscal_values.h"
#include "core/tax/qpos_service.h"
#include "core/utils/async.h"
#include "core/utils/disk_full.h"

#include <QDebug>

#include <cmath>

namespace {

QString qposOrEmpty(const std::optional<QString>& text)
{
    return text.value_or(QString());
}

// A value that is present but empty is still taken from the first argument; the second one counts
// when the first has no value at all.
QString qposFirstSet(const std::optional<QString>& a, const std::optional<QString>& b)
{
    return a ? *a : qposOrEmpty(b);
}

// Makes a line for one unit of a fee. Amounts are in thousandths, as in buildReceiptItems, so 1000
// is one unit, and the price is the total of the line. The barcode and label keep their defaults.
QposReceiptItem qposFeeLine(const QString& name, qint64 price, const QString& spic, const QString& packageCode,
                        qint64 vatPercent)
{
    QposReceiptItem item;
    item.name = name;
    item.spic = spic;
    item.packageCode = packageCode;
    item.amount = 1000;
    item.price = price;
    item.vatPercent = vatPercent;
    item.vat = fiscal::vatOf(double(price), vatPercent);
    return item;
}

// The module answered that it issued nothing: its own failure code, or an
// answer outside 2xx. No answer at all leaves the receipt unknown.
bool qposRefused(const QposResponse<QposReceiptInfo>& answer)
{
    // Status 0 means that no HTTP answer came, so it is not an error status. Code -1 with status 0
    // is therefore not a refusal, code -1 with status 500 is one, and a code such as 5 is one
    // under any status.
    const bool errorStatus = answer.httpStatus != 0 && (answer.httpStatus < 200 || answer.httpStatus > 299);
    return (answer.code != 0 && answer.code != -1) || errorStatus;
}

// A late answer of the module, read as the request's own answer is.
template <typename Late>
QposService::LateReceipt qposLate(Late heard)
{
    // With no listener the service gets an empty callback instead of one that would call an empty
    // function.
    if (!heard)
        return {};
    // The listener is captured by copy: the callback can run after the operation that made it has
    // finished. Data counts only with code 0, the same test the direct answer goes through.
    return [heard](QposResponse<QposReceiptInfo> answer) {
        heard(answer.code == 0 ? answer.data : std::nullopt, qposRefused(answer));
    };
}

// Code 12 with the message "busy" becomes "[12] busy". The message is filled in last, so a percent
// sign in it is not taken for a placeholder.
QString codeText(qint64 code, const QString& message)
{
    return QStringLiteral("[%1] %2").arg(code).arg(message);
}

} // namespace

// Each operation makes its own service, so a changed address in the model applies from the next
// operation on. The caller owns it and has to keep it alive across its waits.
std::unique_ptr<QposService> PaymentController::createQposService() const
{
    return std::make_unique<QposService>(_model->fiscalDriveUrl.value_or(QposService::kDefaultBaseUrl),
                                         _services.timeouts);
}

// Turns the order into receipt lines with the amount in thousandths and the price as the total of
// the line, not of one unit: 1.5 of a product at 20000 gives amount 1500 and price 30000. The
// order is taken by value because the coroutine waits halfway and still reads it afterwards.
QCoro::Task<QList<QposReceiptItem>> PaymentController::buildReceiptItems(Order order)
{
    const qint64 p = fiscal::vatPercent(_model->vatValue);
    QList<QposReceiptItem> items;
    double sum = 0;
    for (const OrderItem& line : order.products) {
        const Product& product = line.product;
        QposReceiptItem item;
        item.name = product.name;
        item.spic = qposOrEmpty(product.mxik);
        item.barcode = qposOrEmpty(product.barcode);
        item.packageCode = qposOrEmpty(product.package);
        // The marking code goes along from one whole unit upward. A line of 0.5 is sent with an
        // empty label even when it has a code.
        item.label = line.amount >= 1 ? qposOrEmpty(line.markingCode) : QString();
        item.amount = qint64(std::trunc(line.amount * 1000));
        item.price = qint64(std::trunc(product.price * line.amount));
        item.vatPercent = p;
        // The tax is worked out from the truncated line total, the same figure that is sent as the
        // price, so the two agree.
        item.vat = fiscal::vatOf(double(item.price), p);
        items.append(item);
        sum += line.amount * product.price;
    }
    // The reference stays good across the wait below, since the order lives in this coroutine's
    // own frame.
    const Place& place = order.place;
    // When the flag is set, the service percents are not even fetched; the place's price further
    // down is still added.
    if (!place.percentNull) {
        if (place.percent && *place.percent > 0) {
            // Goods for 45000 at 10 percent give a fee of 4500. Fractions are dropped, and a fee
            // that comes to 0 gets no line.
            const qint64 fee = qint64(std::trunc(sum * (*place.percent * 0.01)));
            if (fee > 0) {
                items.append(qposFeeLine(place.name + QStringLiteral(" (") + fiscal::percentLabel(*place.percent)
                                         + QStringLiteral("%)"),
                                     fee, qposFirstSet(place.percentMxik, _model->feeMxik),
                                     qposFirstSet(place.percentPackage, _model->feePackage), p));
            }
        }
        const QList<Percent> percents = co_await _services.servicePercents();
        for (const Percent& d : percents) {
            // The base is goods plus the place's price, without the place's percent fee: 45000 and
            // 5000 at 10 percent give 5000.
            const qint64 fee = qint64(std::trunc(d.percent / 100 * (sum + place.price.value_or(0))));
            if (fee >= 1) {
                items.append(qposFeeLine(d.name + QStringLiteral(" (") + fiscal::percentLabel(d.percent) + QStringLiteral("%)"),
                                     fee, qposOrEmpty(_model->feeMxik), qposOrEmpty(_model->feePackage), p));
            }
        }
    }
    if (place.price && *place.price > 0) {
        items.append(qposFeeLine(place.name, qint64(std::trunc(*place.price)), qposFirstSet(place.priceMxik, _model->feeMxik),
                             qposFirstSet(place.pricePackage, _model->feePackage), p));
    }
    co_return items;
}

// Gate for the sale, advance and refund receipts: true means the report is open, either found so
// or opened here. The service is borrowed, so the caller must hold it until this ends. An
// exception is logged and comes out as false, which stops the caller before it sends anything.
QCoro::Task<bool> PaymentController::ensureZReportOpenQpos(QposService& service)
{
    try {
        const auto info = co_await service.getZReportInfo(0);
        // Open means a start time and no closing time. Any other answer, an error code included,
        // is treated as closed and leads to an attempt to open.
        if (info.code == 0 && info.data && info.data->closeTime.isEmpty() && !info.data->openTime.isEmpty())
            co_return true;
        // The cashier is asked when there is a screen to ask on. Without one the report is opened
        // straight away.
        if (screenMounted()) {
            const auto opened = co_await askToOpenZReport(false);
            if (!opened) {
                qInfo().noquote() << "QPOS: Foydalanuvchi ZReport ochishni rad etdi";
                co_return false;
            }
        }
        qInfo().noquote() << "QPOS: ZReport yopiq — ochilmoqda...";
        const auto opened = co_await service.openZReport();
        if (opened.code == 0) {
            qInfo().noquote() << "QPOS: ZReport muvaffaqiyatli ochildi";
            co_return true;
        }
        // The report being open already is what the caller needs, so this error counts as success.
        // It also covers an open report whose state could not be read above.
        if (opened.message.contains(QLatin1String("ALREADY_OPEN"))) {
            qInfo().noquote() << "QPOS: ZReport allaqachon ochiq";
            co_return true;
        }
        qInfo().noquote() << "QPOS: ZReport ochish xato: " + codeText(opened.code, opened.message);
        errorToast(QStringLiteral("Z-Hisobot ochishda xatolik: ") + opened.message);
        co_return false;
    } catch (...) {
        qInfo().noquote() << "QPOS: ZReport tekshirishda xato: " + Async::describeCurrentException();
    }
    co_return false;
}

// The sequence matters: open report, complete request, record of the request, sending, record of
// the answer. There is no handler here, so an exception from building, recording or sending passes
// to the caller, while a failure the module reports becomes a toast and an empty result.
QCoro::Task<std::optional<QposReceiptInfo>> PaymentController::fiscalizeOrderQpos(Order order)
{
    const auto service = createQposService();
    const auto zReportOpen = co_await ensureZReportOpenQpos(*service);
    if (!zReportOpen)
        co_return std::nullopt;
    const auto [cash, card] = calcPayments(order);
    QposSaleRequest request;
    request.receiptNumber = order.id;
    request.receivedCash = cash;
    request.receivedCard = card;
    request.time = fiscal::nowText();
    // Coordinates that are not set are sent as 0, 0.
    request.location = QposLocation{_model->latitude.value_or(0), _model->longitude.value_or(0)};
    request.items = co_await buildReceiptItems(order);
    // Recorded before sending, so that a request whose answer gets lost has already left a trace.
    // If this throws, nothing is sent.
    co_await recordRequest();
    const auto answer = co_await service->saleReceipt(std::move(request), qposLate(hearLate()));
    // Three outcomes are told apart: a receipt, a refusal, and neither. Code 0 without data under
    // status 200 is of the third kind: it is not recorded as refused, though the cashier sees an
    // error below.
    recordAnswer(answer.code == 0 ? answer.data : std::nullopt, qposRefused(answer));
    if (answer.code == 0 && answer.data) {
        // Both values go into one arg call, which fills them in a single pass, so text from the
        // module cannot be mistaken for a placeholder.
        qInfo().noquote() << QStringLiteral("QPOS: Receipt registered — seq=%1, fiscalSign=%2")
                                 .arg(answer.data->receiptSeq, answer.data->fiscalSign);
        co_return answer.data;
    }
    qInfo().noquote() << "QPOS: SaleReceipt failed: " + codeText(answer.code, answer.message);
    errorToast(QStringLiteral("Fiscal chek xatolik: ") + answer.message);
    co_return std::nullopt;
}

// Sends a receipt for a single marked product, with no order behind it: one unit at price 0 and
// tax 0, with the marking code as its label. Cash and card are left at their defaults. Unlike a
// sale, it does not go through recordRequest and recordAnswer.
QCoro::Task<std::optional<QposReceiptInfo>> PaymentController::sendAdvanceReceiptQpos(QString markingCode,
                                                                                      Product product)
{
    const auto service = createQposService();
    const auto zReportOpen = co_await ensureZReportOpenQpos(*service);
    if (!zReportOpen)
        co_return std::nullopt;
    QposReceiptItem item;
    item.name = product.name;
    item.spic = qposOrEmpty(product.mxik);
    item.barcode = qposOrEmpty(product.barcode);
    item.packageCode = qposOrEmpty(product.package);
    item.label = markingCode;
    item.amount = 1000;
    item.price = 0;
    item.vatPercent = fiscal::vatPercent(_model->vatValue);
    item.vat = 0;
    QposSaleRequest request;
    // There is no order id to use, so the number comes from the clock in milliseconds; the prefix
    // keeps it apart from a plain order id.
    request.receiptNumber = QStringLiteral("adv-") + QString::number(DateTime::now().millisecondsSinceEpoch());
    request.time = fiscal::nowText();
    request.location = QposLocation{_model->latitude.value_or(0), _model->longitude.value_or(0)};
    request.items = {item};
    const auto answer = co_await service->advanceReceipt(std::move(request));
    if (answer.code == 0 && answer.data) {
        qInfo().noquote() << "QPOS: Advance receipt — seq=" + answer.data->receiptSeq;
        co_return answer.data;
    }
    qInfo().noquote() << "QPOS: AdvanceReceipt failed: " + codeText(answer.code, answer.message);
    errorToast(QStringLiteral("Avans chek xatolik: ") + answer.message);
    co_return std::nullopt;
}

// Mirrors the sale: the same line builder and the same payments, plus a block that points to the
// original receipt. The report is checked outside the try block, and a stop there returns an empty
// result.
QCoro::Task<std::optional<QposReceiptInfo>> PaymentController::fiscalRefundOrderQpos(Order order)
{
    const auto service = createQposService();
    const auto zReportOpen = co_await ensureZReportOpenQpos(*service);
    if (!zReportOpen)
        co_return std::nullopt;
    try {
        const auto [cash, card] = calcPayments(order);
        QposRefundRequest request;
        // The suffix keeps the refund's number different from the sale's: order 42 becomes
        // "42-refund".
        request.receiptNumber = order.id + QStringLiteral("-refund");
        request.receivedCash = cash;
        request.receivedCard = card;
        request.time = fiscal::nowText();
        request.location = QposLocation{_model->latitude.value_or(0), _model->longitude.value_or(0)};
        request.items = co_await buildReceiptItems(order);
        // Filled by position, so the sequence has to match the struct's fields. Whatever the order
        // lacks of its original receipt goes out as an empty string.
        request.refundInfo = QposRefundInfo{
            qposOrEmpty(order.fiscalTerminalId),
            order.fiscalReceiptSeq ? QString::number(*order.fiscalReceiptSeq) : QString(),
            qposOrEmpty(order.fiscalDateTime),
            qposOrEmpty(order.fiscalSign),
        };
        co_await recordRequest();
        const auto answer = co_await service->refundReceipt(std::move(request), qposLate(hearLate()));
        recordAnswer(answer.code == 0 ? answer.data : std::nullopt, qposRefused(answer));
        if (answer.code == 0 && answer.data) {
            qInfo().noquote() << "QPOS: Refund registered — seq=" + answer.data->receiptSeq;
            successToast(QStringLiteral("Qaytarish cheki muvaffaqiyatli yozildi"));
            co_return answer.data;
        }
        qInfo().noquote() << "QPOS: RefundReceipt failed: " + codeText(answer.code, answer.message);
        errorToast(QStringLiteral("Qaytarish cheki xatolik: ") + answer.message);
    } catch (const DiskFullFailure&) {
        // No room for the request's record or its receipt's: the refund is
        // not stored, and the sheet tells the cashier so.
        throw;
    } catch (...) {
        // Any exception other than a full disk ends here as a log entry and an empty result.
        qInfo().noquote() << "QPOS: fiscalRefundOrder error: " + Async::describeCurrentException();
    }
    co_return std::nullopt;
}

// Sends the pending receipts, then closes the report. It does not go through
// ensureZReportOpenQpos, since opening a report merely to close it would serve no purpose.
QCoro::Task<bool> PaymentController::closeFiscalDayQpos()
{
    QString error;
    try {
        const auto service = createQposService();
        qInfo().noquote() << "QPOS: Cheklar yuborilmoqda...";
        // Has to come before the close. A failure code in its answer does not hold the close up;
        // an exception does, because it jumps to the handler.
        co_await service->sendReceipt();
        qInfo().noquote() << "QPOS: ZReport yopilmoqda...";
        const auto closed = co_await service->closeZReport();
        if (closed.code != 0) {
            qInfo().noquote() << "QPOS: ZReport yopishda xato: " + codeText(closed.code, closed.message);
            errorToast(QStringLiteral("Z-Hisobot yopishda xato: ") + closed.message);
            co_return false;
        }
        qInfo().noquote() << "QPOS: ZReport muvaffaqiyatli yopildi";
        successToast(QStringLiteral("Z-Hisobot muvaffaqiyatli yopildi"));
        co_return true;
    } catch (...) {
        error = Async::describeCurrentException();
    }
    qInfo().noquote() << "QPOS: closeFiscalDay xato: " + error;
    errorToast(QStringLiteral("Z-Hisobot yopishda xato: ") + error);
    co_return false;
}

// A quiet query: failures go to the log without a toast, and the Z report is neither checked nor
// opened.
QCoro::Task<std::optional<QposFiscalInfo>> PaymentController::checkFiscalStatusQpos()
{
    try {
        const auto service = createQposService();
        const auto info = co_await service->getInfo();
        // The data is passed on as it is, so even a successful answer can give an empty result.
        if (info.code == 0)
            co_return info.data;
        qInfo().noquote() << "QPOS: checkFiscalStatus xato: " + codeText(info.code, info.message);
    } catch (...) {
        qInfo().noquote() << "QPOS: checkFiscalStatus xato: " + Async::describeCurrentException();
    }
    co_return std::nullopt;
}

QCoro::Task<bool> PaymentController::syncFiscalReceiptsQpos()
{
    try {
        const auto service = createQposService();
        const auto sent = co_await service->sendReceipt();
        if (sent.code != 0) {
            qInfo().noquote() << "QPOS: Sinxronlash xato: " + codeText(sent.code, sent.message);
            errorToast(QStringLiteral("Sinxronlash xato: ") + sent.message);
            co_return false;
        }
        qInfo().noquote() << "QPOS: Cheklar sinxronlandi";
        // Moved forward after code 0 only, so a failed sync keeps the earlier time.
        co_await updateLastOfdSyncTime();
        successToast(QStringLiteral("Cheklar muvaffaqiyatli sinxronlandi"));
        co_return true;
    } catch (...) {
        qInfo().noquote() << "QPOS: syncFiscalReceipts xato: " + Async::describeCurrentException();
    }
    co_return false;
}
