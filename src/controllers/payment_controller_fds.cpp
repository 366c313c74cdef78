// The FDS paths of the fiscal operations.

#include "controllers/payment_controller.h"

#include "core/tax/fds_secret_db.h"
#include "core/tax/fds_service.h"
#include "core/tax/fiscal_values.h"
#include "core/utils/async.h"
#include "core/utils/disk_full.h"

#include <QDebug>

#include <algorithm>
#include <cmath>

namespace {

// Absent optional text becomes an empty QString, so the receipt fields filled through this helper
// never need an optional of their own.
QString fdsOrEmpty(const std::optional<QString>& text)
{
    return text.value_or(QString());
}

// Picks by presence, not by content: a set but empty `a` still wins over `b`. An empty result
// means that neither is set or that the chosen text is itself empty.
QString fdsFirstSet(const std::optional<QString>& a, const std::optional<QString>& b)
{
    return a ? *a : fdsOrEmpty(b);
}

// Builds the receipt line of a charge that is not a product. `price` is the cost of the whole
// line, and VAT is taken from it before any discount; buildFdsReceiptItems works it out again when
// it spreads one.
FdsReceiptItem fdsFeeLine(const QString& name, qint64 price, const QString& spic, const QString& packageCode,
                          qint64 vatPercent)
{
    FdsReceiptItem item;
    item.name = name;
    item.spic = spic;
    item.packageCode = packageCode;
    item.price = price;
    // Quantities are in thousandths, as in buildFdsReceiptItems, so 1000 is one unit.
    item.amount = 1000;
    item.vatPercent = vatPercent;
    item.vat = fiscal::vatOf(double(price), vatPercent);
    return item;
}

// Copies the module's receipt into the type the controller's callers take. The sequence number
// turns into text on the way, 42 becoming "42".
QposReceiptInfo fromFds(const FdsReceiptResult& r)
{
    QposReceiptInfo info;
    info.terminalId = r.terminalId;
    info.receiptSeq = QString::number(r.receiptSeq);
    info.dateTime = r.dateTime;
    info.fiscalSign = r.fiscalSign;
    info.qrCodeUrl = r.qrCodeUrl;
    return info;
}

// The module issued nothing: no drive, or the transaction was never opened.
bool fdsRefused(const FdsResponse<FdsReceiptResult>& answer)
{
    // The match is on the error text itself, exact for the first message and by prefix for the
    // second, so rewording either one in the service silently changes the result. Any other
    // failure gives false, since a receipt may then exist.
    return !answer.success
           && (answer.errorText() == QLatin1String("FM topilmadi")
               || answer.errorText().startsWith(QLatin1String("GetTXID xato")));
}

// A late answer of the module, read as the request's own answer is.
template <typename Late>
FdsService::LateReceipt fdsLate(Late heard)
{
    // Without a listener an empty callback is handed on, rather than a lambda that would call an
    // empty `heard`.
    if (!heard)
        return {};
    // The lambda keeps its own copy of `heard`, so it does not depend on this function's frame
    // when the answer comes. It passes on the same pair that recordAnswer gets for a timely
    // answer: the receipt if there is one, and whether the module refused.
    return [heard](FdsResponse<FdsReceiptResult> answer) {
        heard(answer.success && answer.data ? std::optional<QposReceiptInfo>(fromFds(*answer.data)) : std::nullopt,
              fdsRefused(answer));
    };
}

} // namespace

// Reads the stored factory id and key anew on each call, so every operation starts with the
// current values. Either may be absent and is passed on as such; callers settle the id through
// ensureFactoryId. The caller owns the service and must keep it alive across its awaits.
QCoro::Task<std::unique_ptr<FdsService>> PaymentController::createFdsService() const
{
    FdsSecretDB secrets;
    const std::optional<QString> factoryId = co_await secrets.getFactoryId();
    const std::optional<QString> key = co_await secrets.getSecretKey();
    co_return std::make_unique<FdsService>(fiscalBaseUrl(), factoryId, key, _services.timeouts);
}

QString PaymentController::formatTimeFds() const
{
    // The stamp lies two seconds ahead of the clock: a request built at 12:00:00 carries 12:00:02.
    return fiscal::formatTime(DateTime::now().addSeconds(2));
}

// A missing coordinate is sent as 0, each one on its own, so a location is always present in the
// request.
FdsLocation PaymentController::fdsLocation() const
{
    return FdsLocation{_model->latitude.value_or(0), _model->longitude.value_or(0)};
}

// Gate before every receipt: true only if a Z-report is already open or was opened here. False
// covers a missing module, a cashier who declined, a failed opening and any exception, and the
// callers then send nothing.
QCoro::Task<bool> PaymentController::ensureZReportOpenFds(FdsService& service)
{
    try {
        const std::optional<QString> factoryId = co_await service.ensureFactoryId();
        if (!factoryId) {
            qInfo().noquote() << "FDS: FM topilmadi — ZReport ochib bo'lmaydi";
            errorToast(QStringLiteral("FM topilmadi"));
            co_return false;
        }
        const auto info = co_await service.getInfo(*factoryId);
        // A locked module is synchronised before its Z-report is read. A failed getInfo skips this
        // step, and the result of syncState is not examined; the Z-report calls below decide the
        // outcome.
        if (info.success && info.data && info.data->locked) {
            qInfo().noquote() << "FDS: FM locked — sync qilinmoqda...";
            co_await service.syncState(*factoryId);
        }
        const auto report = co_await service.getZReportInfo(*factoryId);
        // Open means an opening time with no closing time. An answer that failed or has no data
        // counts as not open and leads on to the opening below.
        if (report.success && report.data && !report.data->openTime.isEmpty() && report.data->closeTime.isEmpty())
            co_return true;
        // The cashier is asked only while the screen is there to show the question; otherwise the
        // report is opened without asking.
        if (screenMounted()) {
            const auto opened = co_await askToOpenZReport(true);
            if (!opened) {
                qInfo().noquote() << "FDS: Foydalanuvchi ZReport ochishni rad etdi";
                co_return false;
            }
        }
        qInfo().noquote() << "FDS: ZReport yopiq — ochilmoqda...";
        const auto opened = co_await service.openZReport(*factoryId);
        if (opened.success) {
            qInfo().noquote() << "FDS: ZReport muvaffaqiyatli ochildi";
            co_return true;
        }
        qInfo().noquote() << "FDS: ZReport ochish xato: " + opened.errorText();
        errorToast(QStringLiteral("Z-Hisobot ochishda xatolik: ") + opened.errorText());
        co_return false;
    } catch (...) {
        // Exceptions end here as a log line and a false result, without a toast.
        qInfo().noquote() << "FDS: ZReport tekshirishda xato: " + Async::describeCurrentException();
    }
    co_return false;
}

// Turns an order into receipt lines: products first, then percentage fees, then the place's fixed
// price, and last the discount over all of them. The discount must come last because its shares
// depend on the full list. The sale and the refund both use this, so their lines follow the same
// rules.
QCoro::Task<QList<FdsReceiptItem>> PaymentController::buildFdsReceiptItems(Order order)
{
    // One VAT rate serves every line, fees included.
    const qint64 p = fiscal::vatPercent(_model->vatValue);
    QList<FdsReceiptItem> items;
    double sum = 0;
    for (const OrderItem& line : order.products) {
        const Product& product = line.product;
        FdsReceiptItem item;
        item.name = product.name;
        item.spic = fdsOrEmpty(product.mxik);
        item.barcode = fdsOrEmpty(product.barcode);
        item.packageCode = fdsOrEmpty(product.package);
        // A marking code is attached only if it is not empty and the product is not a dispense
        // sale.
        if (line.markingCode && !line.markingCode->isEmpty() && !product.isDispenseSale)
            item.labels = {*line.markingCode};
        // The line's cost, not the unit price, cut to a whole number: 12000 at an amount of 1.5
        // gives a price of 18000 and a quantity of 1500.
        item.price = qint64(std::trunc(product.price * line.amount));
        item.amount = qint64(std::trunc(line.amount * 1000));
        item.vatPercent = p;
        item.vat = fiscal::vatOf(double(item.price), p);
        items.append(item);
        // Sums the costs before truncation, so fees are based on the exact total: two lines of
        // 10.6 are listed at 10 each but add 21.2 here.
        sum += product.price * line.amount;
    }
    const Place& place = order.place;
    // `percentNull` switches off both the place's own percentage and the service percentages. The
    // fixed price further down is charged regardless.
    if (!place.percentNull) {
        if (place.percent && *place.percent > 0) {
            // Based on the goods alone: 10 percent of 100000 adds a line of 10000. A fee that
            // truncates to zero gets no line.
            const qint64 fee = qint64(std::trunc(sum * *place.percent / 100));
            if (fee > 0) {
                items.append(fdsFeeLine(place.name + QStringLiteral(" (") + fiscal::percentLabel(*place.percent)
                                            + QStringLiteral("%)"),
                                        fee, fdsFirstSet(place.percentMxik, _model->feeMxik),
                                        fdsFirstSet(place.percentPackage, _model->feePackage), p));
            }
        }
        const QList<Percent> percents = co_await _services.servicePercents();
        for (const Percent& d : percents) {
            // The base here is the goods plus the place's fixed price, but not the percentage fee
            // above: goods of 100000 and a place price of 20000 make a base of 120000, whatever
            // the place's percentage added.
            const qint64 fee = qint64(std::trunc(d.percent / 100 * (sum + place.price.value_or(0))));
            if (fee < 1)
                continue;
            items.append(fdsFeeLine(d.name + QStringLiteral(" (") + fiscal::percentLabel(d.percent) + QStringLiteral("%)"),
                                    fee, fdsOrEmpty(_model->feeMxik), fdsOrEmpty(_model->feePackage), p));
        }
    }
    if (place.price && *place.price > 0) {
        items.append(fdsFeeLine(place.name, qint64(std::trunc(*place.price)), fdsFirstSet(place.priceMxik, _model->feeMxik),
                                fdsFirstSet(place.pricePackage, _model->feePackage), p));
    }

    // The order's discount spread over the lines by their share of the
    // total; every share is capped at what the line costs and at what is
    // left of the discount, so the shares never add up to more than it.
    if (order.discountAmount && *order.discountAmount > 0 && !items.isEmpty()) {
        // The discount is rounded to a whole number first, so the shares below are split from an
        // integer.
        const qint64 discount = fiscal::roundHalfAway(*order.discountAmount);
        qint64 total = 0;
        for (const auto& item : items)
            total += item.price;
        // Guards the division by `total` and skips a discount that rounded down to nothing.
        if (total > 0 && discount > 0) {
            // `running` adds up the rounded shares before the cap and `given` the shares after it.
            // The first sets the last line's remainder, the second what may still be handed out.
            qint64 running = 0;
            qint64 given = 0;
            for (qsizetype i = 0; i < items.size(); ++i) {
                FdsReceiptItem& item = items[i];
                qint64 share;
                if (i + 1 < items.size()) {
                    share = fiscal::roundHalfAway(double(item.price) / double(total) * double(discount));
                    running += share;
                } else {
                    // The last line takes the remainder, so rounding loses nothing: prices 30000,
                    // 20000 and 10000 with a discount of 1000 get 500, 333 and 167.
                    share = discount - running;
                }
                // Rounding up can overspend: four lines of 1 with a discount of 2 have raw shares
                // 1, 1, 1 and -1, and the clamp makes them 1, 1, 0 and 0. A discount above the
                // total is cut as well: two lines of 5000 with 12000 get 5000 each.
                share = std::clamp<qint64>(share, 0, std::min(item.price, discount - given));
                given += share;
                item.discount = share;
                // VAT is due on what is left after the discount, so the value set when the line
                // was built is replaced.
                item.vat = fiscal::vatOf(double(item.price - share), item.vatPercent);
            }
        }
    }
    co_return items;
}

// Registers the sale of an order. `order` is taken by value so that it outlives the suspensions.
// Nullopt means no receipt came back; exceptions are not caught here and reach the caller.
QCoro::Task<std::optional<QposReceiptInfo>> PaymentController::fiscalizeOrderFds(Order order)
{
    const auto service = co_await createFdsService();
    const auto zReportOpen = co_await ensureZReportOpenFds(*service);
    if (!zReportOpen)
        co_return std::nullopt;
    FdsReceiptRequest request;
    request.items = co_await buildFdsReceiptItems(order);
    const auto [cash, card] = calcPayments(order);
    request.receivedCash = cash;
    request.receivedCard = card;
    // Stamped after the Z-report prompt and the building of the items, so time spent waiting there
    // does not age the receipt.
    request.time = formatTimeFds();
    // Type 0 with operation 0 is an ordinary sale; the refund below keeps the type and sets the
    // operation to 1.
    request.type = 0;
    request.operation = 0;
    request.location = fdsLocation();
    // The request is recorded before it is sent. If recording throws, nothing has gone to the
    // module yet.
    co_await recordRequest();
    const auto answer = co_await service->saleReceipt(std::move(request), fdsLate(hearLate()));
    // Called for success and failure alike, before the branches below, so the recorded request
    // gets its outcome even when the cashier only sees an error.
    recordAnswer(answer.success && answer.data ? std::optional<QposReceiptInfo>(fromFds(*answer.data)) : std::nullopt,
                 fdsRefused(answer));
    if (answer.success && answer.data) {
        qInfo().noquote() << QStringLiteral("FDS: Receipt registered — seq=%1, fiscalSign=%2")
                                 .arg(answer.data->receiptSeq)
                                 .arg(answer.data->fiscalSign);
        co_await updateLastOfdSyncTime();
        co_return fromFds(*answer.data);
    }
    qInfo().noquote() << "FDS: SaleReceipt failed: " + answer.errorText();
    errorToast(QStringLiteral("Fiscal chek xatolik: ") + answer.errorText());
    co_return std::nullopt;
}

// Registers a single marked product as an advance receipt with no value, using the same Z-report
// gate as a sale.
QCoro::Task<std::optional<QposReceiptInfo>> PaymentController::sendAdvanceReceiptFds(QString markingCode,
                                                                                     Product product)
{
    const auto service = co_await createFdsService();
    const auto zReportOpen = co_await ensureZReportOpenFds(*service);
    if (!zReportOpen)
        co_return std::nullopt;
    FdsReceiptItem item;
    item.name = product.name;
    item.spic = fdsOrEmpty(product.mxik);
    item.barcode = fdsOrEmpty(product.barcode);
    item.packageCode = fdsOrEmpty(product.package);
    item.labels = {markingCode};
    // Price 1 less discount 1 leaves nothing to pay, which is why the VAT rate and amount are both
    // 0. The quantity of 1000 is one unit.
    item.price = 1;
    item.amount = 1000;
    item.discount = 1;
    item.vatPercent = 0;
    item.vat = 0;
    FdsReceiptRequest request;
    request.type = 1;
    request.operation = 0;
    request.time = formatTimeFds();
    request.location = fdsLocation();
    request.items = {item};
    const auto answer = co_await service->saleReceipt(std::move(request));
    if (answer.success && answer.data) {
        qInfo().noquote() << QStringLiteral("FDS AdvanceReceipt response: seq=%1, fiscalSign=%2")
                                 .arg(answer.data->receiptSeq)
                                 .arg(answer.data->fiscalSign);
        co_await updateLastOfdSyncTime();
        co_return fromFds(*answer.data);
    }
    qInfo().noquote() << "FDS: AdvanceReceipt failed: " + answer.errorText();
    errorToast(QStringLiteral("Avans chek xatolik: ") + answer.errorText());
    co_return std::nullopt;
}

// One line of an advance or credit payment of `amount`.
static FdsReceiptItem paymentLine(const QString& name, const Order& order, qint64 amount, qint64 p)
{
    FdsReceiptItem item;
    item.name = name;
    if (!order.products.isEmpty()) {
        item.spic = fdsOrEmpty(order.products.first().product.mxik);
        item.packageCode = fdsOrEmpty(order.products.first().product.package);
    }
    item.price = amount;
    item.amount = 1000;
    item.vatPercent = p;
    item.vat = fiscal::vatOf(double(amount), p);
    return item;
}

// Registers part of an order's payment, either an advance or a credit instalment. Nullopt means
// the Z-report was not open and nothing was sent; once the request is answered the result is
// always set and holds either the receipt or the error text.
QCoro::Task<std::optional<PaymentController::ModuleReceipt>>
PaymentController::sendPartialReceiptFds(PartialReceipt kind, Order order, qint64 amount)
{
    const auto service = co_await createFdsService();
    const auto zReportOpen = co_await ensureZReportOpenFds(*service);
    if (!zReportOpen)
        co_return std::nullopt;
    const bool advance = kind == PartialReceipt::advance;
    const qint64 p = fiscal::vatPercent(_model->vatValue);
    FdsReceiptRequest request;
    // The full amount is reported as cash, whatever means of payment the order carries.
    request.receivedCash = amount;
    request.receivedCard = 0;
    request.time = formatTimeFds();
    // Type 1 is the advance and type 2 the credit payment.
    request.type = advance ? 1 : 2;
    request.operation = 0;
    request.location = fdsLocation();
    const QString name = advance ? QStringLiteral("Bo'nak to'lov") : QStringLiteral("Bo'lib to'lash");
    request.items = {paymentLine(name, order, amount, p)};
    // An advance is tied to the order by its id, a credit payment to the sale receipt already
    // issued for that order. Missing details of that receipt go out as empty text and sequence 0.
    if (advance)
        request.advanceContractId = order.id;
    else
        request.saleReceiptInfo = FdsSaleReceiptInfo{fdsOrEmpty(order.fiscalTerminalId), order.fiscalReceiptSeq.value_or(0),
                                                     toDateTimeNS(fdsOrEmpty(order.fiscalDateTime)),
                                                     fdsOrEmpty(order.fiscalSign)};
    co_await recordRequest();
    const auto answer = co_await service->saleReceipt(std::move(request), fdsLate(hearLate()));
    recordAnswer(answer.success && answer.data ? std::optional<QposReceiptInfo>(fromFds(*answer.data)) : std::nullopt,
                 fdsRefused(answer));
    ModuleReceipt result;
    if (answer.success && answer.data) {
        result.info = fromFds(*answer.data);
        result.seq = QString::number(answer.data->receiptSeq);
    } else {
        // The error goes back to the caller instead of being shown in a toast here.
        result.error = answer.errorText();
    }
    co_return result;
}

// Registers a refund with the lines and payment split worked out from the order as for a sale.
// Nullopt stands for a closed Z-report, a failed answer or a caught exception; only a full disk
// leaves as an exception.
QCoro::Task<std::optional<QposReceiptInfo>> PaymentController::fiscalRefundOrderFds(Order order)
{
    try {
        const auto service = co_await createFdsService();
        const auto zReportOpen = co_await ensureZReportOpenFds(*service);
        if (!zReportOpen)
            co_return std::nullopt;
        FdsReceiptRequest request;
        request.items = co_await buildFdsReceiptItems(order);
        const auto [cash, card] = calcPayments(order);
        request.receivedCash = cash;
        request.receivedCard = card;
        request.time = formatTimeFds();
        request.type = 0;
        request.operation = 1;
        request.location = fdsLocation();
        // Names the receipt being refunded by terminal, sequence, time and fiscal sign, all taken
        // from the order.
        request.refundInfo = FdsRefundInfo{fdsOrEmpty(order.fiscalTerminalId), order.fiscalReceiptSeq.value_or(0),
                                           toDateTimeNS(fdsOrEmpty(order.fiscalDateTime)), fdsOrEmpty(order.fiscalSign)};
        co_await recordRequest();
        const auto answer = co_await service->saleReceipt(std::move(request), fdsLate(hearLate()));
        recordAnswer(answer.success && answer.data ? std::optional<QposReceiptInfo>(fromFds(*answer.data)) : std::nullopt,
                     fdsRefused(answer));
        if (answer.success && answer.data) {
            qInfo().noquote() << "FDS: Refund registered — seq=" + QString::number(answer.data->receiptSeq);
            successToast(QStringLiteral("Qaytarish cheki muvaffaqiyatli yozildi"));
            co_return fromFds(*answer.data);
        }
        qInfo().noquote() << "FDS: RefundReceipt failed: " + answer.errorText();
        errorToast(QStringLiteral("Qaytarish cheki xatolik: ") + answer.errorText());
    } catch (const DiskFullFailure&) {
        // No room for the request's record or its receipt's: the refund is
        // not stored, and the sheet tells the cashier so.
        throw;
    } catch (...) {
        // Any other exception is only logged, without a toast, and ends as nullopt.
        qInfo().noquote() << "FDS: fiscalRefundOrder error: " + Async::describeCurrentException();
    }
    co_return std::nullopt;
}

// Closes the Z-report: receipts are sent first, then the report is closed, then the closed report
// is sent. Every failure shows a toast and returns false.
QCoro::Task<bool> PaymentController::closeFiscalDayFds()
{
    QString error;
    try {
        const auto service = co_await createFdsService();
        const std::optional<QString> factoryId = co_await service->ensureFactoryId();
        if (!factoryId) {
            errorToast(QStringLiteral("FM topilmadi"));
            co_return false;
        }
        qInfo().noquote() << "FDS: Cheklar yuborilmoqda...";
        // The answer is not examined, so receipts that could not be sent do not stop the closing.
        co_await service->syncReceipts(*factoryId);
        qInfo().noquote() << "FDS: ZReport yopilmoqda...";
        const auto closed = co_await service->closeZReport(*factoryId);
        if (closed.success) {
            // Runs only once the module has confirmed the closing. An unsuccessful answer here
            // does not change the result.
            co_await service->syncZReports(*factoryId);
            qInfo().noquote() << "FDS: ZReport muvaffaqiyatli yopildi";
            successToast(QStringLiteral("Z-Hisobot muvaffaqiyatli yopildi"));
            co_return true;
        }
        qInfo().noquote() << "FDS: ZReport yopishda xato: " + closed.errorText();
        errorToast(QStringLiteral("Z-Hisobot yopishda xato: ") + closed.errorText());
        co_return false;
    } catch (...) {
        error = Async::describeCurrentException();
    }
    // Reached only from the catch above, which leaves the exception's text in `error`.
    qInfo().noquote() << "FDS: closeFiscalDay xato: " + error;
    errorToast(QStringLiteral("Z-Hisobot yopishda xato: ") + error);
    co_return false;
}

// Gathers the module's state from two requests. The general info is required, while the memory
// counters are optional and keep their defaults if that request fails. Failures give nullopt
// without a toast.
QCoro::Task<std::optional<QposFiscalInfo>> PaymentController::checkFiscalStatusFds()
{
    try {
        const auto service = co_await createFdsService();
        const std::optional<QString> factoryId = co_await service->ensureFactoryId();
        if (!factoryId)
            co_return std::nullopt;
        const auto info = co_await service->getInfo(*factoryId);
        const auto memory = co_await service->getFiscalMemoryInfo(*factoryId);
        if (!info.success || !info.data)
            co_return std::nullopt;
        QposFiscalInfo out;
        out.terminalId = info.data->terminalId;
        // The factory id used for the requests is what is reported as the serial number.
        out.serialNumber = *factoryId;
        out.appletVersion = info.data->appletVersion;
        if (memory.success && memory.data) {
            out.currentTime = memory.data->lastOperationTime;
            out.currentReceiptSeq = QString::number(memory.data->receiptSeq);
            out.receiptCount = memory.data->receiptsCount;
            out.zReportCount = memory.data->zReportsCount;
        }
        co_return out;
    } catch (...) {
        qInfo().noquote() << "FDS: checkFiscalStatus xato: " + Async::describeCurrentException();
    }
    co_return std::nullopt;
}

// Sends the receipts held by the module on demand. The sync time moves only on success; a missing
// module or an exception returns false without a toast, while an error answer shows one.
QCoro::Task<bool> PaymentController::syncFiscalReceiptsFds()
{
    try {
        const auto service = co_await createFdsService();
        const std::optional<QString> factoryId = co_await service->ensureFactoryId();
        if (!factoryId)
            co_return false;
        const auto synced = co_await service->syncReceipts(*factoryId);
        if (synced.success) {
            qInfo().noquote() << "FDS: Cheklar sinxronlandi";
            co_await updateLastOfdSyncTime();
            successToast(QStringLiteral("Cheklar muvaffaqiyatli sinxronlandi"));
            co_return true;
        }
        qInfo().noquote() << "FDS: Sinxronlash xato: " + synced.errorText();
        errorToast(QStringLiteral("Sinxronlash xato: ") + synced.errorText());
    } catch (...) {
        qInfo().noquote() << "FDS: syncFiscalReceipts xato: " + Async::describeCurrentException();
    }
    co_return false;
}
