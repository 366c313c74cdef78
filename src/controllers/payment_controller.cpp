/*
 * Routes fiscal work to the FDS, Rahmat or Qpos path and holds the steps those paths share. A sale
 * or refund takes the lock of its order, rereads the stored order and then goes through onRecord,
 * which decides whether the module is asked; advances and credits do the same without the reread.
 * Closing the day and the start-up sync first settle requests that still lack an answer. Small
 * converters carry receipt fields between QposReceiptInfo and Order, and settings changes leave as
 * differences against _written. Databases and order updates are reached through the Services
 * functions, so a test can swap them.
 */
#include "controllers/payment_controller.h"

#include "core/config/app_text.h"

#include "core/database/order_write_gate.h"

#include "controllers/order_controller.h"
#include "core/cloud/tavrix_payment_services.h"
#include "core/database/app_database.h"
#include "core/database/app_state_database.h"
#include "core/database/box/key_value_box.h"
#include "core/database/fiscal_request_database.h"
#include "core/database/isar_database.h"
#include "core/database/order_database.h"
#include "core/database/order_percent_database.h"
#include "core/model/order_models/order_query.h"
#include "core/tax/fds_service.h"
#include "core/tax/fiscal_values.h"
#include "core/tax/qpos_service.h"
#include "core/tax/rahmat_service.h"
#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "core/utils/keyed_async_mutex.h"

#include <QDebug>
#include <QSet>

#include <cmath>
#include <vector>

namespace {

// One fiscal operation per order at a time: a second one (a sale, advance,
// credit or refund of the same order) waits for the first and then sees
// what it left (a receipt on record, a stored order).
KeyedAsyncMutex& fiscalOrderLocks()
{
    // A function static, shared by the whole process: each action makes its own controller, so a
    // lock kept as a member would not hold two actions on one order apart.
    static KeyedAsyncMutex locks;
    return locks;
}

// Takes the order's lock into `held` (nothing for an order without an id).
QCoro::Task<> lockFiscalOrder(QString orderId, std::vector<KeyedAsyncMutex::Lock>& held)
{
    // Without this return, unrelated orders that have no id yet would queue behind one another
    // under the empty key.
    if (orderId.isEmpty())
        co_return;
    // This check only feeds the log line; the waiting itself happens in the lock call below.
    if (fiscalOrderLocks().isActive(orderId))
        qInfo().noquote() << "Fiscal: order " + orderId + " is being fiscalised already — waiting for it";
    // The lock is handed over through the caller's vector so that it lives as long as the caller's
    // coroutine frame, past the end of this helper. A caller must therefore declare the vector
    // before its first step that needs protection and keep it until it returns.
    held.push_back(co_await fiscalOrderLocks().lock(orderId));
}

bool hasText(const std::optional<QString>& text)
{
    return text && !text->isEmpty();
}

} // namespace

// The database objects are made inside the lambdas, at the moment of a call, so building the
// defaults opens or reads nothing through them. The time-outs are not set here and keep the
// defaults of their own type.
PaymentController::Services PaymentController::defaultServices()
{
    Services s;
    // The order store's list: on a terminal the main till's.
    s.servicePercents = []() -> QCoro::Task<QList<Percent>> { co_return co_await OrderPercentDatabase().get(); };
    s.saveSettings = [](AppStateDatabase::Change change) -> QCoro::Task<> {
        co_await AppStateDatabase().changeApp(std::move(change));
    };
    s.storedOrder = [](QString id) -> QCoro::Task<std::optional<Order>> {
        // A closed object database counts as "no such order": a sale then finds no earlier receipt
        // to reuse, and a refund goes on with the copy its caller passed in.
        if (!IsarDatabase::instance().isOpen())
            co_return std::nullopt;
        std::optional<OrderIsar> stored =
            OrderIsarQuery(GetOrderIsarCollection::orderIsars(IsarDatabase::instance().isar())).idEqualTo(id).findFirst();
        if (!stored)
            co_return std::nullopt;
        co_return Order::fromIsar(*stored);
    };
    s.updateOrder = [](Order order) -> QCoro::Task<> { co_await OrderController::onUpdateOrder(std::move(order)); };
    s.paymentServices = [] { return std::make_shared<TavrixPaymentServices>(); };
    // One request store is made per set of services, and copies of the services share it through
    // the pointer.
    s.requests = std::make_shared<FiscalRequestDatabase>();
    return s;
}

PaymentController::PaymentController(std::optional<FiscalScreen> screen, std::shared_ptr<AppModel> model,
                                     Services services)
    : _screen(std::move(screen)), _model(std::move(model)), _services(std::move(services))
{
    // The baseline for saveSettings: what the caller had already changed in the record before this
    // point is not seen as a change and is not written by this controller.
    if (_model)
        _written = *_model;
    // Fills the gaps of a partly given set of services, so a test can replace one function and
    // leave the rest. `requests` is left out on purpose: a null store is a valid choice there and
    // means receipts are asked without a record.
    const Services defaults = defaultServices();
    if (!_services.servicePercents)
        _services.servicePercents = defaults.servicePercents;
    if (!_services.saveSettings)
        _services.saveSettings = defaults.saveSettings;
    if (!_services.storedOrder)
        _services.storedOrder = defaults.storedOrder;
    if (!_services.updateOrder)
        _services.updateOrder = defaults.updateOrder;
    if (!_services.paymentServices)
        _services.paymentServices = defaults.paymentServices;
}

PaymentController::PaymentController(std::optional<FiscalScreen> screen, std::shared_ptr<AppModel> model)
    : PaymentController(std::move(screen), std::move(model), defaultServices())
{
}

// The record moves into a shared pointer of its own, so the sync time and terminal fields set
// during the action reach the settings store but not the caller's object.
PaymentController::PaymentController(AppModel model)
    : PaymentController(std::nullopt, std::make_shared<AppModel>(std::move(model)))
{
}

// --- shared members ------------------------------------------------------------

QString PaymentController::fiscalBaseUrl() const
{
    // An address in the settings wins for all three modules; the loopback ports below apply only
    // when none is set, one default per module.
    if (_model->fiscalDriveUrl)
        return *_model->fiscalDriveUrl;
    if (useFds())
        return QStringLiteral("http://127.0.0.1:3449");
    if (useRahmat())
        return QStringLiteral("http://127.0.0.1:12346");
    return QStringLiteral("http://127.0.0.1:2040");
}

QString PaymentController::formatTime(const DateTime& time)
{
    return fiscal::formatTime(time);
}

qint64 PaymentController::toTiyin(double amount)
{
    return fiscal::roundHalfAway(amount * 100);
}

QString PaymentController::toDateTimeNS(const QString& text)
{
    return fiscal::digitsOfDateTime(text);
}

// A screen that gives no `mounted` function counts as mounted; no screen at all counts as not
// mounted. The toast and question helpers rely on this one test, so they need no separate check
// for a missing screen.
bool PaymentController::screenMounted() const
{
    return _screen && (!_screen->mounted || _screen->mounted());
}

void PaymentController::errorToast(const QString& text) const
{
    if (screenMounted() && _screen->toast)
        _screen->toast(FiscalScreen::ToastKind::error, text);
}

void PaymentController::successToast(const QString& text) const
{
    if (screenMounted() && _screen->toast)
        _screen->toast(FiscalScreen::ToastKind::success, text);
}

QCoro::Task<bool> PaymentController::askToOpenZReport(bool receiptIcon)
{
    // The answer is also yes when the screen has closed meanwhile or offers no `ask` function, so
    // a receipt under way is not stopped by a question nobody can see.
    if (!screenMounted() || !_screen->ask)
        co_return true;
    FiscalScreen::Question question{
        QStringLiteral("Z-Hisobot yopiq"),
        QStringLiteral("Chek yozish uchun yangi Z-Hisobot ochish kerak. Ochilsinmi?"),
        QStringLiteral("Yo'q"),
        QStringLiteral("Ha, ochilsin"),
        receiptIcon,
    };
    const bool yes = co_await _screen->ask(std::move(question));
    co_return yes;
}

QCoro::Task<> PaymentController::saveSettings()
{
    // A receipt that is registered stays registered: a settings record that
    // cannot be saved is reported, never turned into a failed receipt.
    // Only the fields this controller changed go on top of the stored
    // record.
    const AppModel now = *_model;
    // The difference is taken from the copy `now`, not from the live record, because the caller
    // shares the record and may change it while the write is pending.
    AppStateDatabase::Change change = AppStateDatabase::changesBetween(_written, now);
    // Moved forward before the co_await: a field changed during the write then differs from this
    // baseline and goes out with the next save.
    _written = now;
    try {
        co_await _services.saveSettings(std::move(change));
    } catch (...) {
        Async::reportError(QStringLiteral("Fiscal"),
                           QStringLiteral("settings not saved: ") + Async::describeCurrentException());
    }
}

QCoro::Task<> PaymentController::updateLastOfdSyncTime()
{
    _model->lastOfdSyncTime = DateTime::now().toIso8601();
    co_await saveSettings();
}

// Works on a copy and leaves the order passed in as it was; storing the result is up to the
// caller.
Order PaymentController::applyReceipt(const Order& order, const QposReceiptInfo& receipt)
{
    Order out = order;
    out.fiscalSign = receipt.fiscalSign;
    out.fiscalQrUrl = receipt.qrCodeUrl;
    bool ok = false;
    // The module gives the number as text while the order keeps an integer. " 42 " becomes 42; an
    // empty or non-numeric text leaves the field unset, and refunds and credits then treat the
    // order as having no receipt.
    const qint64 seq = receipt.receiptSeq.trimmed().toLongLong(&ok);
    out.fiscalReceiptSeq = ok ? std::optional<qint64>(seq) : std::nullopt;
    out.fiscalTerminalId = receipt.terminalId;
    out.fiscalDateTime = receipt.dateTime;
    out.fiscalAppletVersion = receipt.appletVersion;
    // An empty receipt id is stored as absent, so the order does not carry an id that is set but
    // blank.
    out.fiscalReceiptId = receipt.receiptId.isEmpty() ? std::nullopt : std::optional<QString>(receipt.receiptId);
    return out;
}

Order PaymentController::refundedCopy(const Order& order, const QposReceiptInfo& refund)
{
    // Goes through applyReceipt so that the receipt number is parsed by the same rule as for a
    // sale. Five of the seven fields are then taken over; the applet version and the receipt id
    // stay those of the sale.
    const Order applied = applyReceipt(order, refund);
    Order out = order;
    out.status = QStringLiteral("refunded");
    out.fiscalSign = applied.fiscalSign;
    out.fiscalQrUrl = applied.fiscalQrUrl;
    out.fiscalReceiptSeq = applied.fiscalReceiptSeq;
    out.fiscalTerminalId = applied.fiscalTerminalId;
    out.fiscalDateTime = applied.fiscalDateTime;
    return out;
}

// The reverse of applyReceipt: absent fields turn into empty texts, so a receipt rebuilt from an
// order can be put to isIssuedReceipt like a fresh one.
QposReceiptInfo PaymentController::receiptOf(const Order& order)
{
    QposReceiptInfo r;
    r.appletVersion = order.fiscalAppletVersion.value_or(QString());
    r.terminalId = order.fiscalTerminalId.value_or(QString());
    r.receiptSeq = order.fiscalReceiptSeq ? QString::number(*order.fiscalReceiptSeq) : QString();
    r.dateTime = order.fiscalDateTime.value_or(QString());
    r.fiscalSign = order.fiscalSign.value_or(QString());
    r.qrCodeUrl = order.fiscalQrUrl.value_or(QString());
    r.receiptId = order.fiscalReceiptId.value_or(QString());
    return r;
}

// --- dispatcher --------------------------------------------------------------

bool PaymentController::isIssuedReceipt(const QposReceiptInfo& receipt)
{
    // Both parts are trimmed first, so an answer of blanks counts as missing. A sign without a
    // number is refused just like a number without a sign.
    return !receipt.fiscalSign.trimmed().isEmpty() && !receipt.receiptSeq.trimmed().isEmpty();
}

const QString& PaymentController::noReceiptText()
{
    static const QString text = QStringLiteral("modul chek ma'lumotini qaytarmadi");
    return text;
}

// Must run while the order's lock is held, since its answer is only good as long as no other
// operation can register a receipt for that order. The order passed in supplies just the id and
// the price to compare; the receipt comes from the stored record.
QCoro::Task<std::optional<QposReceiptInfo>> PaymentController::reuseIssuedReceipt(const Order& order)
{
    if (order.id.isEmpty())
        co_return std::nullopt;
    const std::optional<Order> stored = co_await _services.storedOrder(order.id);
    // A receipt kept for another sum is not this sale's: the cashier is
    // asked before anything is sent.
    if (!stored || !OrderWriteGate::keptReceiptServes(*stored, order.price, _services.requests.get()))
        co_return std::nullopt;
    co_return receiptOf(*stored);
}

QCoro::Task<std::optional<QposReceiptInfo>> PaymentController::fiscalizeOrder(Order order)
{
    std::vector<KeyedAsyncMutex::Lock> held;
    // The lock comes before the lookup. The other way round, two closes of one order could both
    // find no receipt and both send a sale.
    co_await lockFiscalOrder(order.id, held);
    std::optional<QposReceiptInfo> issued = co_await reuseIssuedReceipt(order);
    if (issued) {
        qInfo().noquote() << "Fiscal: order " + order.id + " already has a fiscal receipt — reusing seq="
                + issued->receiptSeq;
        co_return issued;
    }
    const double sum = order.price;
    const QString kind = FiscalRequestKind::sale;
    // Named values: g++ 12 may destroy a temporary made inside a co_await
    // expression twice.
    const SendReceipt send = [this, order]() { return fiscalizeOrderOnce(order); };
    // `send` is handed over rather than called: onRecord may give back a kept receipt or stop
    // after the cashier's answer, and then the module gets no sale request.
    std::optional<QposReceiptInfo> receipt = co_await onRecord(kind, order, sum, send);
    if (receipt && !isIssuedReceipt(*receipt)) {
        qInfo().noquote() << "Fiscal: the module answered success without a receipt — not a receipt";
        errorToast(QStringLiteral("Fiscal chek xatolik: ") + noReceiptText());
        co_return std::nullopt;
    }
    co_return receipt;
}

// Picks the module and nothing more: no lock, no lookup, no record of its own. Call it only from
// the `send` function given to onRecord, or a retry could register the sale twice.
QCoro::Task<std::optional<QposReceiptInfo>> PaymentController::fiscalizeOrderOnce(Order order)
{
    if (useFds())
        co_return co_await fiscalizeOrderFds(std::move(order));
    if (useRahmat())
        co_return co_await fiscalizeOrderRahmat(std::move(order));
    co_return co_await fiscalizeOrderQpos(std::move(order));
}

// Works from a marking code and a product, so there is no order id to lock or to look up an
// earlier receipt by.
QCoro::Task<std::optional<QposReceiptInfo>> PaymentController::sendAdvanceReceipt(QString markingCode, Product product)
{
    if (useFds())
        co_return co_await sendAdvanceReceiptFds(std::move(markingCode), std::move(product));
    co_return co_await sendAdvanceReceiptQpos(std::move(markingCode), std::move(product));
}

// Returns false both when the cashier chooses to wait and when the module's own close fails; in
// the first case no close request has been sent.
QCoro::Task<bool> PaymentController::closeFiscalDay()
{
    // What the module issued for requests left without an answer is asked
    // first (a refund it registered late is booked now).
    if (_services.requests && _services.requests->available()) {
        // A failure to settle does not stop the close: it is logged, and the requests still open
        // are put to the cashier below.
        const bool settled = co_await settleUnanswered();
        if (!settled)
            qInfo().noquote() << "Fiscal: shift close: the module could not say what became of earlier requests";
    }
    // A receipt the module may have registered stays on record; the cashier
    // reads each one before the day's report and chooses whether the report
    // closes now (the fiscal page settles them).
    if (_services.requests && _services.requests->available()) {
        // Read after settling, so a request the module has just explained is no longer listed.
        const QStringList lines = awaitingAnswerLines(*_services.requests);
        for (const QString& line : lines)
            qInfo().noquote() << "Fiscal: shift close: " + line;
        // Without a mounted screen the lines go to the log alone and the day is closed without a
        // question.
        if (!lines.isEmpty() && screenMounted() && _screen->ask) {
            FiscalScreen::Question question{
                QStringLiteral("Fiskal chek"),
                appText(QStringLiteral("fiscalShiftCloseQuestion")) + QStringLiteral("\n\n")
                    + lines.join(QStringLiteral("\n")),
                QStringLiteral("Yo'q"),
                QStringLiteral("Ha"),
                true,
            };
            const bool closeAnyway = co_await _screen->ask(std::move(question));
            if (!closeAnyway) {
                qInfo().noquote() << "Fiscal: shift close: the Z report waits for the receipts on record";
                co_return false;
            }
        }
    }
    if (useFds())
        co_return co_await closeFiscalDayFds();
    if (useRahmat())
        co_return co_await closeFiscalDayRahmat();
    co_return co_await closeFiscalDayQpos();
}

// Under Qpos this gives none with a console line and no toast, before taking the order's lock. The
// amount is passed on unchanged as a whole number.
QCoro::Task<std::optional<QposReceiptInfo>> PaymentController::fiscalizeCreditPayment(Order order, qint64 amount)
{
    if (useFds() || useRahmat())
        co_return co_await fiscalizePartialPayment(PartialReceipt::credit, std::move(order), amount);
    qInfo().noquote() << "Credit receipts are only supported with FDS or Rahmat";
    co_return std::nullopt;
}

QCoro::Task<std::optional<QposReceiptInfo>> PaymentController::fiscalizeAdvancePayment(Order order, qint64 amount)
{
    if (useFds() || useRahmat())
        co_return co_await fiscalizePartialPayment(PartialReceipt::advance, std::move(order), amount);
    qInfo().noquote() << "Advance receipts are only supported with FDS or Rahmat";
    co_return std::nullopt;
}

// Advance and credit differ here in the precondition, the record's kind and the texts; the rest is
// one flow. The module's own answer is kept beside onRecord's result because the latter carries
// neither the error text nor the number for the log.
QCoro::Task<std::optional<QposReceiptInfo>> PaymentController::fiscalizePartialPayment(PartialReceipt kind,
                                                                                     Order order, qint64 amount)
{
    std::vector<KeyedAsyncMutex::Lock> held;
    co_await lockFiscalOrder(order.id, held);
    // Read once and captured below, because the settings record is shared: a change while the lock
    // or the cashier is awaited must not pair one module's checks with another module's request.
    const bool fds = useFds();
    const bool advance = kind == PartialReceipt::advance;
    const QString module = fds ? QStringLiteral("FDS") : QStringLiteral("Rahmat");
    // A credit refers to the sale's receipt (Rahmat sends its fiscal sign).
    if (!advance && (!order.fiscalReceiptSeq || (!fds && !order.fiscalSign))) {
        // Reached by a credit without a receipt number, and under Rahmat also by one without a
        // fiscal sign. An order with number 42 and no sign passes for FDS but stops here for
        // Rahmat.
        qInfo().noquote() << module + QStringLiteral(": order has no fiscal receipt — cannot create credit");
        co_return std::nullopt;
    }
    // The module's answer, when a request went out (none: a kept receipt
    // came back, or nothing was sent).
    auto answered = std::make_shared<std::optional<ModuleReceipt>>();
    const QString kindText = advance ? FiscalRequestKind::advance : FiscalRequestKind::credit;
    const double sum = double(amount);
    const SendReceipt send = [this, fds, kind, order, amount, answered]() -> QCoro::Task<std::optional<QposReceiptInfo>> {
        // Written through the shared pointer because std::function copies its closure; a plain
        // captured optional would be filled in the copy and stay empty outside.
        if (fds)
            *answered = co_await sendPartialReceiptFds(kind, order, amount);
        else
            *answered = co_await sendPartialReceiptRahmat(kind, order, amount);
        if (!*answered)
            co_return std::nullopt;
        // A copy: g++ 12 moves from the operand of co_return.
        const std::optional<QposReceiptInfo> info = (*answered)->info;
        co_return info;
    };
    const std::optional<QposReceiptInfo> kept = co_await onRecord(kindText, order, sum, send);
    // With no answer from the module there is nothing to report below, so onRecord's result
    // stands: a kept receipt, or none.
    if (!*answered)
        co_return kept;
    std::optional<ModuleReceipt> answer = std::move(*answered);
    const QString what = advance ? QStringLiteral("Advance") : QStringLiteral("Credit");
    // A success without sign or number is rewritten as an error, so it takes the same log and
    // toast path as a refusal by the module.
    if (answer->info && !isIssuedReceipt(*answer->info)) {
        answer->info.reset();
        answer->error = noReceiptText();
    }
    if (answer->info) {
        qInfo().noquote() << module + QStringLiteral(": ") + what + QStringLiteral(" registered — seq=") + answer->seq;
        // Done for a newly registered receipt only. A kept one returned earlier, as it proves no
        // fresh contact with the module.
        co_await updateLastOfdSyncTime();
        const std::optional<QposReceiptInfo> info = answer->info;
        co_return info;
    }
    qInfo().noquote() << module + QStringLiteral(": ") + what + QStringLiteral("Receipt failed: ") + answer->error;
    const QString prefix = advance ? QStringLiteral("Bo'nak cheki xatolik: ") : QStringLiteral("Kredit cheki xatolik: ");
    errorToast(prefix + answer->error);
    co_return std::nullopt;
}

QCoro::Task<std::optional<QposFiscalInfo>> PaymentController::checkFiscalStatus()
{
    std::optional<QposFiscalInfo> status;
    if (useFds())
        status = co_await checkFiscalStatusFds();
    else if (useRahmat())
        status = co_await checkFiscalStatusRahmat();
    else
        status = co_await checkFiscalStatusQpos();
    // A receipt requested next in this action records this number.
    const QString seq = status ? status->currentReceiptSeq.trimmed() : QString();
    // Spelling out the inner optional type matters: the outer one is then set even when no number
    // came, meaning "asked, no number". Assigning a bare nullopt would clear the outer one and
    // read as "not asked yet". An empty or failed status thus also replaces the number of an
    // earlier query.
    _statusSeq = seq.isEmpty() ? std::nullopt : std::optional<QString>(seq);
    co_return status;
}

bool PaymentController::isOfflineTooLong() const
{
    if (!_model->useFiscal || !_model->lastOfdSyncTime)
        return false;
    // A time that is missing or cannot be parsed does not block sales; only a readable one can.
    const std::optional<DateTime> last = DateTime::tryParse(*_model->lastOfdSyncTime);
    if (!last)
        return false;
    const qint64 elapsedUs = DateTime::now().microsecondsSinceEpoch() - last->microsecondsSinceEpoch();
    // The stored time lies in the future, as after the clock was set back; this counts as not
    // offline.
    if (elapsedUs < 0)
        return false;
    // Integer division drops the started hour: 47 h 59 min gives 47 and passes, while 48 h exactly
    // gives 48 and is refused.
    const qint64 hours = elapsedUs / (qint64(3600) * 1000000);
    return hours >= 48;
}

QCoro::Task<bool> PaymentController::syncFiscalReceipts()
{
    if (useFds())
        co_return co_await syncFiscalReceiptsFds();
    if (useRahmat())
        co_return co_await syncFiscalReceiptsRahmat();
    co_return co_await syncFiscalReceiptsQpos();
}

QCoro::Task<> PaymentController::startupSync()
{
    // Requests an earlier run left without an answer are asked of the module
    // first: what it issued is booked, what it did not is dropped, and the
    // rest stay listed for the cashier.
    if (_services.requests && _services.requests->available()) {
        const bool settled = co_await settleUnanswered();
        if (!settled)
            qDebug().noquote() << "Fiscal: Startup — the module could not say what became of earlier requests";
    }
    // Module failures thrown in the three branches end in the debug log, so a page can start this
    // sync without handling errors from them.
    try {
        if (useFds()) {
            const auto service = co_await createFdsService();
            const std::optional<QString> factoryId = co_await service->ensureFactoryId();
            // Without a factory id there is no module to address, so the sync ends here.
            if (!factoryId) {
                qDebug().noquote() << "FDS: Startup — FM topilmadi";
                co_return;
            }
            qDebug().noquote() << "FDS: Startup — cheklar sinxronlanmoqda...";
            const auto synced = co_await service->syncReceipts(*factoryId);
            if (synced.success)
                qDebug().noquote() << "FDS: Startup sinxronlash tugadi";
            else
                qDebug().noquote() << "FDS: Startup sinxronlash xato: " + synced.errorText();
            co_return;
        }
        if (useRahmat()) {
            // Rahmat is asked for a report through the shift-info call instead of an upload of
            // receipts, and only its success or error text is used.
            const auto service = createRahmatService();
            RahmatOperationRequest report;
            report.moduleOperationType = 7;
            report.receiptCashierName = QStringLiteral("Kassir");
            report.receiptGnkTime = fiscal::nowText();
            qDebug().noquote() << "Rahmat: Startup — X-hisobot olinmoqda...";
            const auto shift = co_await service->operationWithShiftInfo(std::move(report));
            if (shift.success)
                qDebug().noquote() << "Rahmat: Startup X-hisobot OK";
            else
                qDebug().noquote() << "Rahmat: Startup X-hisobot xato: " + shift.error;
            co_return;
        }
        const auto service = createQposService();
        qDebug().noquote() << "QPOS: Startup — cheklar sinxronlanmoqda...";
        const auto sent = co_await service->sendReceipt();
        // Qpos reports success as code 0; other codes are logged with their message.
        if (sent.code != 0)
            qDebug().noquote() << QStringLiteral("QPOS: Startup sinxronlash xato: [%1] %2").arg(sent.code).arg(sent.message);
        else
            qDebug().noquote() << "QPOS: Startup sinxronlash tugadi";
    } catch (...) {
        qDebug().noquote() << "Fiscal: Startup sync error: " + Async::describeCurrentException();
    }
}

QCoro::Task<std::optional<QposReceiptInfo>> PaymentController::fiscalRefundOrder(Order order)
{
    std::vector<KeyedAsyncMutex::Lock> held;
    // Taken before the stored order is read, so a refund that waited for another one sees the
    // "refunded" status the first has stored and stops.
    co_await lockFiscalOrder(order.id, held);
    // The stored order decides, not the copy a screen holds: a copy taken
    // before an earlier refund still says "completed".
    if (!order.id.isEmpty()) {
        // When no such order is stored, the caller's copy is used as it is.
        std::optional<Order> stored = co_await _services.storedOrder(order.id);
        if (stored)
            order = std::move(*stored);
    }
    // A sale without a receipt number has nothing to reverse at the module; the caller gets none
    // and no toast appears.
    if (!order.fiscalReceiptSeq) {
        qInfo().noquote() << "Fiscal: order has no fiscal receipt — skipping refund";
        co_return std::nullopt;
    }
    if (order.status == QStringLiteral("refunded")) {
        // The refund is stored: a receipt kept for its retry is booked.
        if (_services.requests && _services.requests->available()) {
            // Only a request in the issued state is dropped, since its receipt can serve no
            // further retry. One still without an answer stays on record, because the module may
            // yet say what became of it.
            if (const auto kept = _services.requests->latest(order.id, FiscalRequestKind::refund);
                kept && *kept->state == FiscalRequestState::issued)
                _services.requests->drop(kept->isarId);
        }
        qInfo().noquote() << "Fiscal: order already refunded — skipping";
        errorToast(QStringLiteral("Bu buyurtma allaqachon qaytarilgan"));
        co_return std::nullopt;
    }
    // The price is that of the stored order when there is one, so a retry arrives with the same
    // order, kind and sum and can be given the refund receipt kept from the first try.
    const double sum = order.price;
    const QString kind = FiscalRequestKind::refund;
    const SendReceipt send = [this, order]() -> QCoro::Task<std::optional<QposReceiptInfo>> {
        if (useFds())
            co_return co_await fiscalRefundOrderFds(order);
        if (useRahmat())
            co_return co_await fiscalRefundOrderRahmat(order);
        co_return co_await fiscalRefundOrderQpos(order);
    };
    // The sale's markings are given back by the write that stores the
    // refund, not by its receipt: a refund the till could not store leaves
    // them sold.
    std::optional<QposReceiptInfo> result = co_await onRecord(kind, order, sum, send);
    co_return result;
}

// Static, with the services taken by value, so it can finish after the controller that sent the
// refund is gone. `lock` is false for a caller that already holds this order's lock and would
// otherwise wait for itself.
QCoro::Task<bool> PaymentController::bookLateRefund(Services services, QString orderId, QposReceiptInfo receipt,
                                                  bool lock)
{
    std::vector<KeyedAsyncMutex::Lock> held;
    if (lock)
        co_await lockFiscalOrder(orderId, held);
    bool booked = false;
    std::optional<QString> failure;
    try {
        const std::optional<Order> stored = co_await services.storedOrder(orderId);
        // These tests make the booking happen once: a second late answer finds the order refunded
        // and changes nothing. An order without a sale receipt is left alone as well.
        if (stored && stored->status != QStringLiteral("refunded") && stored->fiscalReceiptSeq) {
            co_await services.updateOrder(refundedCopy(*stored, receipt));
            // Set only after the update has returned; a failed write jumps to the catch and the
            // function gives false.
            booked = true;
            qInfo().noquote() << "Fiscal: the late refund of order " + orderId + " is booked — seq=" + receipt.receiptSeq;
        } else {
            qInfo().noquote() << "Fiscal: the late refund of order " + orderId + " books nothing: "
                    + (stored ? QStringLiteral("it is refunded already or has no sale receipt")
                              : QStringLiteral("no such sale is stored"));
        }
    } catch (...) {
        failure = Async::describeCurrentException();
    }
    // Not stored now: its receipt stays on record, and the refund's retry
    // books it without a second receipt.
    if (failure)
        qWarning().noquote() << "Fiscal: the late refund of order " + orderId + " is not booked yet: " + *failure;
    co_return booked;
}

// The checks that need no module run first, so a sale refused for its age limit or a missing
// marking costs no status query. The first rule broken supplies the text; later ones are not
// looked at.
QCoro::Task<std::optional<QString>> fiscalCloseRefusal(const Order& order, FiscalOperations& fiscal)
{
    if (fiscal.isOfflineTooLong())
        co_return QStringLiteral("48 soatdan ortiq OFD bilan aloqa yo'q. Sinxronlashni amalga oshiring.");
    for (const OrderItem& line : order.products) {
        // An absent code and an empty one both count as unmarked. A line sold as a dispense sale
        // passes without a code even when its product requires marking.
        const bool unmarked = !line.markingCode || line.markingCode->isEmpty();
        if (line.product.requiresMarking && !line.product.isDispenseSale && unmarked) {
            const QString text = QStringLiteral("'") + line.product.name
                                 + QStringLiteral("' uchun markirovka kodi kiritilishi shart.");
            co_return text;
        }
    }
    // With PaymentController this query also notes the module's last receipt number, which the
    // receipt requested next records.
    const std::optional<QposFiscalInfo> status = co_await fiscal.checkFiscalStatus();
    // A maximum of 0 means no usable limit and does not refuse. With a maximum of 500, a count of
    // 499 passes and 500 is refused. A status that could not be read does not refuse either.
    if (status && status->receiptMaxCount > 0 && status->receiptCount >= status->receiptMaxCount)
        co_return QStringLiteral("Fiskal modul xotirasi to'lgan. Yangi chek yozib bo'lmaydi.");
    co_return std::nullopt;
}
