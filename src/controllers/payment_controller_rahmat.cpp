// The Rahmat paths of the fiscal operations, with their receipt lines and
// requests.

#include "controllers/payment_controller.h"

#include "core/tax/fiscal_values.h"
#include "core/tax/rahmat_service.h"
#include "core/utils/async.h"
#include "core/utils/disk_full.h"
#include "core/utils/uuid.h"

#include <QDebug>

#include <algorithm>
#include <cmath>

namespace {

QString rahmatOrEmpty(const std::optional<QString>& text)
{
    return text.value_or(QString());
}

// A late answer of the module, read as the request's own answer is.
template <typename Late, typename Convert>
RahmatService::LateReceipt rahmatLate(Late heard, Convert convert)
{
    // An absent listener is passed on as an empty callback.
    if (!heard)
        return {};
    // Both the listener and the converter are copied in, because the answer may arrive once the
    // requesting coroutine is gone.
    return [heard, convert](RahmatResponse<RahmatReceiptResult> answer) {
        // Among failures, an error that begins with "operation " is a refusal; any other leaves
        // the receipt unknown. The test depends on that exact prefix, and the three direct answers
        // below use the same one, so all four have to change together.
        heard(answer.success && answer.data ? std::optional<QposReceiptInfo>(convert(*answer.data)) : std::nullopt,
              !answer.success && answer.error.startsWith(QLatin1String("operation ")));
    };
}

// Keeps the absence of a value, unlike a fallback to an empty string, so a fee without codes
// leaves these fields unset.
std::optional<QString> firstOf(const std::optional<QString>& a, const std::optional<QString>& b)
{
    return a ? a : b;
}

bool rahmatHasText(const std::optional<QString>& text)
{
    return text && !text->isEmpty();
}

// The module reports an empty shift with one of these parts in its error.
bool isEmptyShiftError(const QString& text)
{
    // The comparison is case-sensitive. The parts are converted from UTF-8 because they hold
    // Cyrillic letters, which a Latin-1 comparison would not match.
    for (const char* part : {"Z-отчёт пуст", "не было продаж", "Z-otchyot", "пуст"}) {
        if (text.contains(QString::fromUtf8(part)))
            return true;
    }
    return false;
}

// A fee is one unit, so unit price and total are equal, and the amount keeps its fraction. Without
// a code the classifier becomes an empty string while ikpu stays unset. The tax fields, discount
// and package name are filled in later, by the common loop in buildRahmatReceiptItems.
RahmatReceiptItem feeItem(const QString& name, double amount, const std::optional<QString>& code,
                          const std::optional<QString>& package)
{
    RahmatReceiptItem item;
    item.classifierClassCode = rahmatOrEmpty(code);
    item.ikpu = code;
    item.productName = name;
    item.packageCode = package;
    item.productPackage = package;
    item.productPrice = amount;
    item.totalProductPrice = amount;
    item.count = 1;
    item.isBottling = false;
    return item;
}

} // namespace

// Made anew for each operation and owned by the calling coroutine, which keeps it alive across its
// waits.
std::unique_ptr<RahmatService> PaymentController::createRahmatService() const
{
    return std::make_unique<RahmatService>(fiscalBaseUrl(), _services.timeouts);
}

// A coordinate that is not set becomes 0, so each receipt request carries a location.
RahmatLocation PaymentController::rahmatLocation() const
{
    return RahmatLocation{_model->latitude.value_or(0), _model->longitude.value_or(0)};
}

// Brings the module's answer into the type the Qpos paths return, so callers handle one kind of
// receipt. It is passed to rahmatLate as a plain function pointer and must therefore work without
// a controller instance.
QposReceiptInfo PaymentController::rahmatToQposInfo(const RahmatReceiptResult& r)
{
    QposReceiptInfo info;
    info.appletVersion = r.receiptGnkAppletVersion;
    info.terminalId = r.receiptGnkTerminalId;
    info.receiptSeq = r.receiptGnkReceiptSeq;
    info.dateTime = r.receiptGnkDateTime;
    info.fiscalSign = r.receiptGnkFiscalSign;
    info.qrCodeUrl = r.receiptGnkQrCodeUrl;
    info.receiptId = r.receiptId;
    return info;
}

// Builds product lines, then fee lines, then fills the shared fields on all of them, and lastly
// spreads the discount. Unlike the Qpos lines, these carry the price of one unit next to the line
// total, and nothing is truncated: 1.5 at 20000 gives count 1.5, price 20000 and total 30000.
QCoro::Task<QList<RahmatReceiptItem>> PaymentController::buildRahmatReceiptItems(Order order)
{
    const qint64 p = fiscal::vatPercent(_model->vatValue);
    QList<RahmatReceiptItem> items;
    double sum = 0;
    for (const OrderItem& line : order.products) {
        const Product& product = line.product;
        RahmatReceiptItem item;
        item.classifierClassCode = rahmatOrEmpty(product.mxik);
        item.ikpu = rahmatOrEmpty(product.mxik);
        // An empty code counts as none, and both fields then stay unset. The amount plays no part
        // here, so a line below one unit keeps its mark.
        if (rahmatHasText(line.markingCode)) {
            item.productMark = line.markingCode;
            item.productLabel = line.markingCode;
        }
        item.productName = product.name;
        if (product.barcode) {
            item.productBarcode = product.barcode;
            item.productBarcodesBarcode = product.barcode;
        }
        // Less than one whole unit is reported as bottling: 0.5 is, 1 is not.
        item.isBottling = line.amount < 1;
        item.packageCode = product.package;
        item.productPackage = product.package;
        item.productPrice = product.price;
        item.count = line.amount;
        item.totalProductPrice = line.amount * product.price;
        items.append(item);
        sum += line.amount * product.price;
    }
    const Place& place = order.place;
    if (!place.percentNull) {
        // The fee itself is tested, not its whole part, so a fee of 0.4 gets a line here where the
        // Qpos builder would drop it.
        if (place.percent && *place.percent > 0 && sum * (*place.percent * 0.01) > 0) {
            items.append(feeItem(place.name + QStringLiteral(" (") + fiscal::percentLabel(*place.percent) + QStringLiteral("%)"),
                                 sum * (*place.percent * 0.01), firstOf(place.percentMxik, _model->feeMxik),
                                 firstOf(place.percentPackage, _model->feePackage)));
        }
        const QList<Percent> percents = co_await _services.servicePercents();
        // Goods plus the place's price; the percent fee added just above is not part of it.
        const double base = sum + place.price.value_or(0);
        for (const Percent& d : percents) {
            const double amount = (d.percent / 100) * base;
            if (amount > 0) {
                items.append(feeItem(d.name + QStringLiteral(" (") + fiscal::percentLabel(d.percent) + QStringLiteral("%)"),
                                     amount, _model->feeMxik, _model->feePackage));
            }
        }
    }
    if (place.price && *place.price > 0) {
        items.append(feeItem(place.name, *place.price, firstOf(place.priceMxik, _model->feeMxik),
                             firstOf(place.pricePackage, _model->feePackage)));
    }
    // Runs after the last line has been added, so products and fees get the same tax rate and
    // defaults. A line added below this loop would miss them.
    for (auto& item : items) {
        item.productVatPercent = p;
        item.productWithoutVat = p == 0;
        // Stays 0 even for an order with a discount: the reduction below goes straight into the
        // totals and unit prices.
        item.productDiscount = 0;
        item.other = 0;
        item.noCheckMark = false;
        item.productPackageName = QStringLiteral("dona");
    }

    // The discount spread over the lines in hundredths; every share is
    // capped at the line's total and at what is left of the discount.
    if (order.discountAmount && *order.discountAmount > 0 && !items.isEmpty()) {
        const double discount = *order.discountAmount;
        // Added up from the lines, fees included, so the shares are proportions of what is on the
        // receipt and not of the order's price.
        double total = 0;
        for (const auto& item : items)
            total += item.totalProductPrice;
        // Keeps the division below from having a zero divisor when all lines are free.
        if (total > 0) {
            // Two counters: running adds up the shares as computed, given adds up what was really
            // taken off after the cap.
            double running = 0;
            double given = 0;
            for (qsizetype i = 0; i < items.size(); ++i) {
                RahmatReceiptItem& item = items[i];
                const double lineTotal = item.totalProductPrice;
                double d;
                if (i + 1 < items.size()) {
                    // The share follows the line's part of the total, rounded to hundredths. Three
                    // lines of 100 with a discount of 100 get 33.33, 33.33 and, through the
                    // last-line branch, 33.34; their totals become 66.67, 66.67 and 66.66.
                    d = double(fiscal::roundHalfAway(lineTotal / total * discount * 100)) / 100;
                    running += d;
                } else {
                    // The last line takes the remainder, so rounding does not leave a hundredth
                    // over. With a single line that is the whole discount.
                    d = double(fiscal::roundHalfAway((discount - running) * 100)) / 100;
                }
                // Rounding up can use the discount up early. Four lines of 1 with a discount of
                // 0.02 each round to 0.01: the first two take it all, the third finds 0 left, and
                // the last computes -0.01, which the clamp turns into 0.
                const double left = double(fiscal::roundHalfAway((discount - given) * 100)) / 100;
                // The inner max keeps the upper bound from falling below 0, since std::clamp is
                // undefined with its bounds reversed. A discount larger than the receipt brings
                // each line down to 0 and no further.
                d = std::clamp(d, 0.0, std::max(0.0, std::min(lineTotal, left)));
                given += d;
                item.totalProductPrice = lineTotal - d;
                // The unit price follows the reduced total so that the two still agree: 2 at 50
                // less 33.33 gives a total of 66.67 and a price of 33.335. A count of 0 would
                // divide by zero, so such a line keeps its price.
                if (item.count > 0)
                    item.productPrice = item.totalProductPrice / item.count;
            }
        }
    }
    co_return items;
}

// Forgets the shift id and saves that at once. The next receipt gets one again through
// ensureShiftOpenRahmat.
QCoro::Task<> PaymentController::invalidateRahmatShiftCache()
{
    _model->rahmatShiftId.reset();
    co_await saveSettings();
}

// Asks two sources in turn, the contragents and then the shift report, and stores what it finds in
// the model, from where receiptRequest reads it. An empty id in a successful answer counts as no
// answer. It shows no toast; telling the cashier is left to the caller.
QCoro::Task<std::optional<QString>> PaymentController::ensureRahmatTerminalId(RahmatService& service)
{
    const auto contragents = co_await service.getContragents();
    if (contragents.success && contragents.data && !contragents.data->moduleGnkTerminalId.isEmpty()) {
        const QString id = contragents.data->moduleGnkTerminalId;
        // An id not yet set also differs, so the first id found is logged as well, with nothing on
        // the left of the arrow.
        if (_model->rahmatTerminalId != id) {
            qInfo().noquote() << QStringLiteral("Rahmat: terminal_id yangilandi: %1 → %2")
                                     .arg(rahmatOrEmpty(_model->rahmatTerminalId), id);
        }
        _model->rahmatTerminalId = id;
        // The serial number is replaced when the module names one; an empty answer does not wipe
        // the stored one.
        if (!contragents.data->moduleTerminalId.isEmpty())
            _model->fiscalSerialNumber = contragents.data->moduleTerminalId;
        co_return id;
    }
    qInfo().noquote() << QStringLiteral("Rahmat: contragents javob bermadi (%1) — X-hisobotdan urinamiz")
                             .arg(contragents.error);
    // Carries just the type and the time: the terminal id is what is being looked for, so it
    // cannot be sent along.
    RahmatOperationRequest report;
    report.moduleOperationType = 7;
    report.receiptGnkTime = fiscal::nowText();
    const auto shift = co_await service.operationWithShiftInfo(std::move(report));
    if (shift.success && shift.data && !shift.data->terminalId.isEmpty()) {
        _model->rahmatTerminalId = shift.data->terminalId;
        co_await saveSettings();
        qInfo().noquote() << "Rahmat: terminal_id X-hisobotdan olindi: " + shift.data->terminalId;
        const QString id = shift.data->terminalId;
        co_return id;
    }
    qInfo().noquote() << "Rahmat: terminal_id olib bo'lmadi";
    co_return std::nullopt;
}

// No opening request is sent. A known terminal id is taken as proof that the module is reachable,
// and that counts as an open shift. It has to run before receiptRequest, which copies the terminal
// and shift ids it leaves in the model.
QCoro::Task<bool> PaymentController::ensureShiftOpenRahmat(RahmatService& service)
{
    const std::optional<QString> terminalId = co_await ensureRahmatTerminalId(service);
    if (terminalId) {
        // The nil UUID serves as the shift id of every receipt; closeFiscalDayRahmat sends the
        // same one.
        _model->rahmatShiftId = Uuid::nil();
        co_return true;
    }
    qInfo().noquote() << "Rahmat: FM aloqa yo'q — contragents javob bermadi";
    errorToast(QStringLiteral("FM aloqa yo'q. Fiskal modul serveri ishlamayapti."));
    co_return false;
}

// The fields every receipt request carries.
static RahmatOperationRequest receiptRequest(qint64 code, const AppModel& model, const Order& order,
                                             RahmatLocation location)
{
    RahmatOperationRequest r;
    r.moduleOperationType = code;
    r.receiptGnkTime = fiscal::nowText();
    // Both ids are copied as they stand in the model at this moment, so a request made before the
    // shift check could carry old or missing ones.
    r.terminalId = model.rahmatTerminalId;
    r.shiftId = model.rahmatShiftId;
    r.queueNumber = order.id;
    r.location = location;
    return r;
}

// Shift check, request, record, sending, record of the answer, in that sequence. There is no
// handler, so exceptions reach the caller; a failure the module reports ends in a toast and an
// empty result.
QCoro::Task<std::optional<QposReceiptInfo>> PaymentController::fiscalizeOrderRahmat(Order order)
{
    const auto service = createRahmatService();
    const auto shiftOpen = co_await ensureShiftOpenRahmat(*service);
    if (!shiftOpen)
        co_return std::nullopt;
    RahmatOperationRequest request = receiptRequest(3, *_model, order, rahmatLocation());
    request.items = co_await buildRahmatReceiptItems(order);
    const auto [cash, card] = calcPayments(order);
    // The sum comes from the payments, not from the receipt lines, so it equals cash plus card by
    // construction.
    request.receiptSum = toTiyin(double(cash + card));
    request.receiptGnkReceivedCash = toTiyin(double(cash));
    request.receiptGnkReceivedCard = toTiyin(double(card));
    // The record is written first, so a receipt whose answer never arrives can still be traced. An
    // exception here stops the sale before it is sent.
    co_await recordRequest();
    const auto answer = co_await service->operationWithReceipt(std::move(request), rahmatLate(hearLate(), &PaymentController::rahmatToQposInfo));
    // A success without data is stored as neither a receipt nor a refusal, which leaves the
    // outcome open.
    recordAnswer(answer.success && answer.data ? std::optional<QposReceiptInfo>(rahmatToQposInfo(*answer.data))
                                               : std::nullopt,
                 !answer.success && answer.error.startsWith(QLatin1String("operation ")));
    if (answer.success && answer.data) {
        qInfo().noquote() << QStringLiteral("Rahmat: Receipt registered — seq=%1, fiscalSign=%2, receiptId=%3")
                                 .arg(answer.data->receiptGnkReceiptSeq, answer.data->receiptGnkFiscalSign,
                                      answer.data->receiptId);
        co_await updateLastOfdSyncTime();
        co_return rahmatToQposInfo(*answer.data);
    }
    qInfo().noquote() << "Rahmat: SaleReceipt failed: " + answer.error;
    // After a failure the remembered shift is no longer relied on; the next attempt checks the
    // module anew.
    co_await invalidateRahmatShiftCache();
    errorToast(QStringLiteral("Fiscal chek xatolik: ") + answer.error);
    co_return std::nullopt;
}

// Sends a receipt for a part of the order's price: the advance kind or the other one, which refers
// back to an earlier receipt. An empty result means the shift check failed, and that has already
// been shown as a toast. A failure of the module comes back in the error field without a toast, so
// the caller has to look at it and report it.
QCoro::Task<std::optional<PaymentController::ModuleReceipt>>
PaymentController::sendPartialReceiptRahmat(PartialReceipt kind, Order order, qint64 amount)
{
    const auto service = createRahmatService();
    const auto shiftOpen = co_await ensureShiftOpenRahmat(*service);
    if (!shiftOpen)
        co_return std::nullopt;
    const bool advance = kind == PartialReceipt::advance;
    const qint64 sum = toTiyin(double(amount));
    RahmatOperationRequest request = receiptRequest(advance ? 8 : 10, *_model, order, rahmatLocation());
    // A partial receipt lists no products; the amount is described by the payment block instead.
    request.items = QList<RahmatReceiptItem>();
    request.receiptSum = sum;
    // The whole part payment is reported as cash, and card is 0.
    request.receiptGnkReceivedCash = sum;
    request.receiptGnkReceivedCard = 0;
    if (advance) {
        // Filled by position. For 30000 out of a price of 100000, the advance block carries 30000,
        // 30000, 0 and 100000, each converted by toTiyin, and has no earlier receipt to name.
        request.payment = RahmatPaymentBlock{QStringLiteral("avance"), sum, sum, 0, toTiyin(order.price), std::nullopt,
                                             std::nullopt};
    } else {
        // The same figures here give 0, 30000, 30000 and 100000, followed by the sign and number
        // of the receipt already stored in the order.
        request.payment = RahmatPaymentBlock{QStringLiteral("credit"), 0, sum, sum, toTiyin(order.price),
                                             order.fiscalSign, order.fiscalReceiptSeq};
        // The earlier sign is sent twice, in the payment block and in the request itself. The
        // advance kind leaves this field unset.
        request.receiptGnkFiscalSign = order.fiscalSign;
    }
    co_await recordRequest();
    const auto answer = co_await service->operationWithReceipt(std::move(request), rahmatLate(hearLate(), &PaymentController::rahmatToQposInfo));
    recordAnswer(answer.success && answer.data ? std::optional<QposReceiptInfo>(rahmatToQposInfo(*answer.data))
                                               : std::nullopt,
                 !answer.success && answer.error.startsWith(QLatin1String("operation ")));
    ModuleReceipt result;
    if (answer.success && answer.data) {
        result.info = rahmatToQposInfo(*answer.data);
        // Kept beside the converted info, so the caller can read the receipt number without going
        // into it.
        result.seq = answer.data->receiptGnkReceiptSeq;
    } else {
        result.error = answer.error;
    }
    co_return result;
}

// Sends the sale's lines and payments again with a reference to the original receipt. Missing
// reference data stops it before the module is contacted, where the Qpos refund sends empty
// strings. Failures end in a toast and an empty result, except a full disk, which is passed on.
QCoro::Task<std::optional<QposReceiptInfo>> PaymentController::fiscalRefundOrderRahmat(Order order)
{
    // The three texts must be non-empty and the number must be present. The refund block below
    // reads all four without a further check, so this test must stay ahead of it.
    if (!rahmatHasText(order.fiscalTerminalId) || !order.fiscalReceiptSeq || !rahmatHasText(order.fiscalSign)
        || !rahmatHasText(order.fiscalDateTime)) {
        qInfo().noquote() << "Rahmat: refund — asl chekning fiskal ma'lumotlari to'liq emas";
        errorToast(QStringLiteral("Qaytarish uchun asl chek fiskal ma'lumotlari yetishmaydi"));
        co_return std::nullopt;
    }
    const auto service = createRahmatService();
    const auto shiftOpen = co_await ensureShiftOpenRahmat(*service);
    if (!shiftOpen)
        co_return std::nullopt;
    QString error;
    try {
        RahmatOperationRequest request = receiptRequest(4, *_model, order, rahmatLocation());
        // The same builder as for the sale, so fees and discount shares come out alike as long as
        // the order and the service percents have not changed.
        request.items = co_await buildRahmatReceiptItems(order);
        const auto [cash, card] = calcPayments(order);
        request.receiptSum = toTiyin(double(cash + card));
        request.receiptGnkReceivedCash = toTiyin(double(cash));
        request.receiptGnkReceivedCard = toTiyin(double(card));
        // Optional: the original receipt is already identified by the refund block, so an order
        // without this id can still be refunded.
        if (rahmatHasText(order.fiscalReceiptId))
            request.receiptSaleId = order.fiscalReceiptId;
        request.refundInfo = RahmatRefundInfo{*order.fiscalTerminalId, *order.fiscalReceiptSeq,
                                              toDateTimeNS(*order.fiscalDateTime), *order.fiscalSign};
        co_await recordRequest();
        const auto answer = co_await service->operationWithReceipt(std::move(request), rahmatLate(hearLate(), &PaymentController::rahmatToQposInfo));
        recordAnswer(answer.success && answer.data ? std::optional<QposReceiptInfo>(rahmatToQposInfo(*answer.data))
                                                   : std::nullopt,
                     !answer.success && answer.error.startsWith(QLatin1String("operation ")));
        if (answer.success && answer.data) {
            qInfo().noquote() << "Rahmat: Refund registered — seq=" + answer.data->receiptGnkReceiptSeq;
            co_await updateLastOfdSyncTime();
            successToast(QStringLiteral("Qaytarish cheki muvaffaqiyatli yozildi"));
            co_return rahmatToQposInfo(*answer.data);
        }
        qInfo().noquote() << "Rahmat: RefundReceipt failed: " + answer.error;
        errorToast(QStringLiteral("Qaytarish cheki xatolik: ") + answer.error);
        co_return std::nullopt;
    } catch (const DiskFullFailure&) {
        // No room for the request's record or its receipt's: the refund is
        // not stored, and the sheet tells the cashier so.
        throw;
    } catch (...) {
        // The text is taken while the exception is being handled; the log entry and the toast
        // follow once the handler is left.
        error = Async::describeCurrentException();
    }
    qInfo().noquote() << "Rahmat: fiscalRefundOrder error: " + error;
    errorToast(QStringLiteral("Qaytarish cheki xatolik: ") + error);
    co_return std::nullopt;
}

// Does what invalidateRahmatShiftCache does and also notes the time of closing, so it belongs to a
// shift that has ended and not to one merely in doubt.
QCoro::Task<> PaymentController::markRahmatShiftClosed()
{
    _model->rahmatShiftId.reset();
    _model->rahmatShiftClosedAt = DateTime::now().toIso8601();
    co_await saveSettings();
}

// Closes the shift and treats a shift without sales as closed too. The model is marked before the
// cashier is told, so the message appears once the new state is saved.
QCoro::Task<bool> PaymentController::closeFiscalDayRahmat()
{
    QString error;
    try {
        const auto service = createRahmatService();
        // The result is not needed: the call refreshes the id in the model. If neither source
        // answers, the id remembered from before is used, or an empty string if there is none.
        co_await ensureRahmatTerminalId(*service);
        RahmatOperationRequest request;
        request.moduleOperationType = 2;
        request.receiptGnkTime = fiscal::nowText();
        request.terminalId = rahmatOrEmpty(_model->rahmatTerminalId);
        // Copied from the field just set, so the line above has to come first.
        request.moduleGnkId = request.terminalId;
        request.shiftId = Uuid::nil();
        // Reuses the text instead of asking the clock again, so both times are the same even if a
        // second passes in between.
        request.receiptGnkDateTime = request.receiptGnkTime;
        qInfo().noquote() << "Rahmat: Smena yopilmoqda...";
        const auto answer = co_await service->operationWithShiftInfo(std::move(request));
        if (answer.success) {
            co_await markRahmatShiftClosed();
            qInfo().noquote() << "Rahmat: Smena muvaffaqiyatli yopildi";
            co_await updateLastOfdSyncTime();
            successToast(QStringLiteral("Z-Hisobot muvaffaqiyatli yopildi"));
            co_return true;
        }
        // The module refuses to close a shift without sales. Nothing is left to close, so the
        // local state is marked closed and the caller gets true, but the time of the last sync is
        // not moved.
        if (isEmptyShiftError(answer.error)) {
            co_await markRahmatShiftClosed();
            qInfo().noquote() << "Rahmat: Smena bo'sh — lokal holatda yopilgan deb belgilandi";
            successToast(QStringLiteral("Smenada sotuv bo'lmagani uchun Z-hisobot yopilmadi (bo'sh smena)"));
            co_return true;
        }
        qInfo().noquote() << "Rahmat: Smena yopishda xato: " + answer.error;
        errorToast(QStringLiteral("Z-Hisobot yopishda xato: ") + answer.error);
        co_return false;
    } catch (...) {
        error = Async::describeCurrentException();
    }
    qInfo().noquote() << "Rahmat: closeFiscalDay xato: " + error;
    errorToast(QStringLiteral("Z-Hisobot yopishda xato: ") + error);
    co_return false;
}

// Reads the module's state from the shift report and, if that fails, a shorter one from the
// contragents. Along the way it can fill in ids missing from the model. The result uses the Qpos
// type, so callers need not know which module answered.
QCoro::Task<std::optional<QposFiscalInfo>> PaymentController::checkFiscalStatusRahmat()
{
    QString error;
    try {
        const auto service = createRahmatService();
        RahmatOperationRequest report;
        report.moduleOperationType = 7;
        report.receiptGnkTime = fiscal::nowText();
        const auto shift = co_await service->operationWithShiftInfo(std::move(report));
        if (shift.success && shift.data) {
            // Refers into the local answer, which stays in the coroutine's frame across the save
            // below.
            const RahmatShiftInfo& s = *shift.data;
            // The terminal id stands in when the report gives no serial number.
            const QString serial = s.fiscalSerialNumber.isEmpty() ? s.terminalId : s.fiscalSerialNumber;
            // Fills a gap and does not replace an id that is already there; ensureRahmatTerminalId
            // is where a changed id gets overwritten.
            if (!s.terminalId.isEmpty() && !rahmatHasText(_model->rahmatTerminalId)) {
                _model->rahmatTerminalId = s.terminalId;
                co_await saveSettings();
            }
            QposFiscalInfo out;
            out.terminalId = s.terminalId;
            out.serialNumber = serial;
            out.appletVersion = s.appletVersion;
            out.currentReceiptSeq = QString::number(s.currentReceiptSeq);
            co_return out;
        }
        qInfo().noquote() << "Rahmat: X-hisobot olishda xato: " + shift.error;
        // This source has no applet version and no receipt number, so those two fields keep their
        // defaults in the result.
        const auto contragents = co_await service->getContragents();
        if (contragents.success && contragents.data && !contragents.data->moduleGnkTerminalId.isEmpty()) {
            const QString id = contragents.data->moduleGnkTerminalId;
            const QString serial =
                contragents.data->moduleTerminalId.isEmpty() ? id : contragents.data->moduleTerminalId;
            // Spares a write of the settings when the module reports what is already stored.
            bool changed = false;
            if (!rahmatHasText(_model->rahmatTerminalId)) {
                _model->rahmatTerminalId = id;
                changed = true;
            }
            if (_model->fiscalSerialNumber != serial) {
                _model->fiscalSerialNumber = serial;
                changed = true;
            }
            if (changed)
                co_await saveSettings();
            QposFiscalInfo out;
            out.terminalId = id;
            out.serialNumber = serial;
            co_return out;
        }
        // Shows the error of the report, which was tried first, and not that of the fallback.
        errorToast(QStringLiteral("X-hisobot xato: ") + shift.error);
        co_return std::nullopt;
    } catch (...) {
        error = Async::describeCurrentException();
    }
    qInfo().noquote() << "Rahmat: checkFiscalStatus xato: " + error;
    errorToast(QStringLiteral("FM holat xato: ") + error);
    co_return std::nullopt;
}

// Makes no separate call to send receipts, unlike the Qpos path. An answer from the module, to the
// report or else to the contragents request, is taken as the sign that syncing works.
QCoro::Task<bool> PaymentController::syncFiscalReceiptsRahmat()
{
    QString error;
    try {
        const auto service = createRahmatService();
        RahmatOperationRequest report;
        report.moduleOperationType = 7;
        report.receiptGnkTime = fiscal::nowText();
        const auto shift = co_await service->operationWithShiftInfo(std::move(report));
        // Nothing is read from the report, so success is enough and its data is not asked for.
        if (shift.success) {
            qInfo().noquote() << "Rahmat: X-hisobot olindi — sync OK";
            co_await updateLastOfdSyncTime();
            successToast(QStringLiteral("Cheklar muvaffaqiyatli sinxronlandi"));
            co_return true;
        }
        const auto contragents = co_await service->getContragents();
        // Both requests have failed by now. The report's error is the one shown, as it came first.
        if (!contragents.success || !contragents.data) {
            qInfo().noquote() << "Rahmat: Sinxronlash xato: " + shift.error;
            errorToast(QStringLiteral("Sinxronlash xato: ") + shift.error);
            co_return false;
        }
        qInfo().noquote() << "Rahmat: X-hisobot mavjud emas — contragents orqali sync tekshirildi";
        // The fallback moves the sync time as well, but the toast says that syncing is under way
        // rather than done.
        co_await updateLastOfdSyncTime();
        successToast(QStringLiteral("Cheklar avtomatik sinxronlanmoqda"));
        co_return true;
    } catch (...) {
        error = Async::describeCurrentException();
    }
    qInfo().noquote() << "Rahmat: syncFiscalReceipts xato: " + error;
    errorToast(QStringLiteral("Sinxronlash xato: ") + error);
    co_return false;
}
