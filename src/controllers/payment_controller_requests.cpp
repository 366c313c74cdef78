// Receipt requests on record: what makes a receipt issued once across a
// kill, a late answer and a failed save (see payment_controller.h).

#include "controllers/payment_controller.h"

#include "core/config/app_text.h"
#include "core/database/fiscal_request_database.h"
#include "core/extensions/double_formatter.h"
#include "core/tax/fds_service.h"
#include "core/tax/fiscal_values.h"
#include "core/tax/qpos_service.h"
#include "core/tax/rahmat_service.h"
#include "core/utils/async.h"
#include "core/utils/disk_full.h"

#include <QDebug>
#include <QHash>
#include <QSet>

#include <cmath>

namespace {

// The operation code of a receipt kind in the Rahmat module's receipt list.
qint64 rahmatCodeOf(const QString& kind)
{
    if (kind == FiscalRequestKind::refund)
        return 4;
    if (kind == FiscalRequestKind::advance)
        return 8;
    if (kind == FiscalRequestKind::credit)
        return 10;
    return 3;
}

std::optional<qint64> seqNumber(const QString& text)
{
    bool ok = false;
    const qint64 n = text.trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

// The records of requests that a live operation of this till still waits
// for: no other operation settles or drops them. A request leaves the set
// when its operation has its answer or has given up on it (its time-out);
// what it left without an answer is then settled by the next operation.
QSet<qint64>& requestsAwaited()
{
    static QSet<qint64> keys;
    return keys;
}

// Receipts the module issued whose record the disk had no room for, by the
// key of their request. They live as long as the process and are written to
// their records before anything else is asked of the module, once there is
// room: the sale is then booked with its receipt, never asked about again,
// and no second receipt is sent for it.
QHash<qint64, QposReceiptInfo>& receiptsWithoutRoom()
{
    static QHash<qint64, QposReceiptInfo> kept;
    return kept;
}

// Writes the receipts kept in memory to their records; a full disk still
// leaves them kept and reaches the caller.
void storeReceiptsWithoutRoom(FiscalRequestDatabase& requests)
{
    QHash<qint64, QposReceiptInfo>& kept = receiptsWithoutRoom();
    for (auto it = kept.begin(); it != kept.end();) {
        requests.recordReceipt(it.key(), it.value());
        qInfo().noquote() << "Fiscal: a receipt kept while the disk was full is on record now — seq="
                + it.value().receiptSeq;
        it = kept.erase(it);
    }
}

QList<qint64> keysOf(const QList<FiscalRequestIsar>& requests)
{
    QList<qint64> keys;
    for (const FiscalRequestIsar& r : requests)
        keys.append(r.isarId);
    return keys;
}

QString kindWord(const QString& kind)
{
    if (kind == FiscalRequestKind::refund)
        return QStringLiteral("qaytarish");
    if (kind == FiscalRequestKind::advance)
        return QStringLiteral("bo'nak");
    if (kind == FiscalRequestKind::credit)
        return QStringLiteral("kredit");
    return QStringLiteral("savdo");
}

} // namespace

QString PaymentController::mayHaveRegisteredText()
{
    return appText(QStringLiteral("fiscalMayHaveRegistered"));
}

QString PaymentController::linesText(const Order& order)
{
    QStringList lines;
    for (const OrderItem& l : order.products)
        lines << l.product.name + QStringLiteral(" x") + QString::number(l.amount, 'g', 10);
    return lines.join(QStringLiteral(", "));
}

QString PaymentController::sendAgainQuestion(const Order& order, const QString& kind, bool threeAnswers)
{
    // The sale is named by its order id, which the module's receipt carries
    // and which stays the same at every retry of the sale; the sum and lines
    // are those the module was asked for.
    std::optional<FiscalRequestIsar> asked;
    FiscalRequestDatabase requests;
    if (!order.id.isEmpty() && requests.available())
        asked = requests.latest(order.id, kind);
    const double sum = asked ? asked->amount : order.price;
    const QString lines = asked ? asked->lines.value_or(QString()) : linesText(order);
    const QString now = linesText(order);
    const bool differs = asked && (!FiscalRequestDatabase::sameSum(asked->amount, order.price)
                                   || (asked->lines && *asked->lines != now));
    QString text = QStringLiteral("#") + order.id + QStringLiteral(" (") + order.place.name + QStringLiteral(", ")
                   + DoubleFormatter::priceUZS(sum) + (lines.isEmpty() ? QString() : QStringLiteral(": ") + lines)
                   + (kind == FiscalRequestKind::sale ? QString() : QStringLiteral(", ") + kindWord(kind))
                   + QStringLiteral("): ") + mayHaveRegisteredText() + QStringLiteral(". ");
    if (differs)
        text += appText(QStringLiteral("fiscalBillNow"))
                    .arg(DoubleFormatter::priceUZS(order.price) + (now.isEmpty() ? QString() : QStringLiteral(": ") + now))
                + QStringLiteral(". ");
    return text + appText(threeAnswers ? QStringLiteral("fiscalReceiptQuestion") : QStringLiteral("fiscalSendNewReceipt"));
}

QList<PaymentController::AwaitingAnswer> PaymentController::awaitingAnswers(FiscalRequestDatabase& requests)
{
    QList<AwaitingAnswer> out;
    if (!requests.available())
        return out;
    for (const FiscalRequestIsar& r : requests.listedForOwner()) {
        const QString head = QStringLiteral("#") + *r.orderId + QStringLiteral(" (") + DoubleFormatter::priceUZS(r.amount)
                             + QStringLiteral(", ") + kindWord(*r.kind)
                             + (r.lines && !r.lines->isEmpty() ? QStringLiteral(": ") + *r.lines : QString())
                             + QStringLiteral("): ");
        if (*r.state == FiscalRequestState::confirmed) {
            out.append({r.isarId, head + appText(QStringLiteral("fiscalConfirmedByCashier")), false});
            continue;
        }
        if (*r.state != FiscalRequestState::unknown) {
            // A cleared bill's receipt the module registered: on record for
            // the owner, nothing to answer.
            const QString seq = FiscalRequestDatabase::receiptOf(r).receiptSeq;
            out.append({r.isarId,
                        head + appText(QStringLiteral("fiscalBillClearedReceipt")).arg(seq.isEmpty() ? QStringLiteral("?") : seq),
                        false});
            continue;
        }
        out.append({r.isarId, head + mayHaveRegisteredText() + QStringLiteral(", ")
                                  + (r.billCleared ? appText(QStringLiteral("fiscalBillCleared")) + QStringLiteral(", ")
                                                   : QString())
                                  + appText(QStringLiteral("fiscalAwaitingAnswer"))});
    }
    return out;
}

QStringList PaymentController::awaitingAnswerLines(FiscalRequestDatabase& requests)
{
    QStringList lines;
    for (const AwaitingAnswer& a : awaitingAnswers(requests))
        lines << a.line;
    return lines;
}

bool PaymentController::answerAwaiting(FiscalRequestDatabase& requests, qint64 key, bool receiptStands)
{
    if (!requests.available())
        return false;
    const std::optional<FiscalRequestIsar> r = requests.get(key);
    const bool answered = requests.answer(key, receiptStands);
    if (answered && r)
        qInfo().noquote() << "Fiscal: request of order " + *r->orderId + " (" + kindWord(*r->kind) + "): the cashier answered "
                + (receiptStands ? QStringLiteral("the module holds its receipt")
                                 : QStringLiteral("the module registered no receipt"));
    return answered;
}

QCoro::Task<std::optional<QposReceiptInfo>> PaymentController::onRecord(QString kind, Order order, double amount,
                                                                        SendReceipt send)
{
    const std::shared_ptr<FiscalRequestDatabase> requests = _services.requests;
    if (!requests || !requests->available() || order.id.isEmpty())
        co_return co_await send();

    // A receipt the module gave while the disk had no room is recorded
    // first: it may be this sale's.
    storeReceiptsWithoutRoom(*requests);
    // Nothing new goes to the module before it has said what became of the
    // requests left without an answer.
    const bool settled = co_await settleUnanswered();
    if (!settled) {
        qInfo().noquote() << "Fiscal: unanswered receipt requests could not be settled — nothing sent";
        errorToast(QStringLiteral("Fiskal modul javob bermadi: oldingi chek holati aniqlanmadi"));
        co_return std::nullopt;
    }
    // A request whose bill is gone (cleared, or sold with another receipt)
    // is not this bill's: it stays listed for the owner, and never holds or
    // is asked about on another bill.
    if (const std::optional<FiscalRequestIsar> earlier = requests->latest(order.id, kind); earlier && !earlier->billCleared) {
        const bool kept = *earlier->state == FiscalRequestState::issued;
        if (kept && FiscalRequestDatabase::sameSum(earlier->amount, amount)) {
            const QposReceiptInfo receipt = FiscalRequestDatabase::receiptOf(*earlier);
            qInfo().noquote() << "Fiscal: order " + order.id + " keeps its " + kindWord(kind)
                    + " receipt — reusing seq=" + receipt.receiptSeq;
            co_return receipt;
        }
        // A receipt of another sum, one the module may have issued without
        // the till knowing, or one the cashier said it holds: only the
        // cashier sends another.
        qInfo().noquote() << "Fiscal: order " + order.id + ": " + mayHaveRegisteredText();
        const qint64 asked = earlier->isarId;
        const ReceiptAnswer answer = co_await askToSendAgain(order, kind);
        // The module's own answer may have come late while the cashier read
        // the question: the receipt it gave for this sum is the order's.
        if (const std::optional<FiscalRequestIsar> now = requests->get(asked);
            answer != ReceiptAnswer::notNow && now && *now->state == FiscalRequestState::issued && !now->billCleared
            && FiscalRequestDatabase::sameSum(now->amount, amount)) {
            const QposReceiptInfo receipt = FiscalRequestDatabase::receiptOf(*now);
            qInfo().noquote() << "Fiscal: order " + order.id + ": the module's answer came meanwhile — reusing seq="
                    + receipt.receiptSeq;
            co_return receipt;
        }
        if (answer == ReceiptAnswer::registered && kind == FiscalRequestKind::sale) {
            // The answer settles the request it was asked about, and only
            // while it still stands as it was asked.
            if (!requests->confirm(asked)) {
                errorToast(appText(QStringLiteral("fiscalAnsweredMeanwhile")));
                co_return std::nullopt;
            }
            qInfo().noquote() << "Fiscal: order " + order.id
                    + ": the cashier confirmed the module registered its receipt — booked, nothing sent";
            _confirmedByCashier = true;
            co_return std::nullopt;
        }
        if (answer != ReceiptAnswer::sendNew) {
            errorToast(mayHaveRegisteredText());
            co_return std::nullopt;
        }
        // A receipt the module gave for the bill as it was (another sum) is
        // the module's all the same: kept on record for the owner, never
        // booked on this sale. One the module may never have registered is
        // settled by the answer.
        if (*earlier->state == FiscalRequestState::issued)
            requests->markBillGone(asked);
        else
            requests->drop(asked);
    }

    _attempt = Attempt{order.id, kind, amount, std::nullopt, linesText(order)};
    std::optional<QposReceiptInfo> receipt;
    try {
        receipt = co_await send();
    } catch (...) {
        // A request that went out stays on record without an answer.
        endAttempt();
        throw;
    }
    endAttempt();
    co_return receipt;
}

void PaymentController::endAttempt()
{
    if (_attempt && _attempt->key)
        requestsAwaited().remove(*_attempt->key);
    _attempt.reset();
}

QCoro::Task<ReceiptAnswer> PaymentController::askToSendAgain(const Order& order, const QString& kind)
{
    if (!screenMounted() || !_screen->ask) {
        const ReceiptAnswer given = _sendAgainAnswer;
        co_return given;
    }
    if (kind == FiscalRequestKind::sale && _screen->askReceipt) {
        const QString title = QStringLiteral("Fiskal chek");
        const QString text = sendAgainQuestion(order, kind, true);
        const ReceiptAnswer answer = co_await _screen->askReceipt(title, text);
        co_return answer;
    }
    FiscalScreen::Question question{
        QStringLiteral("Fiskal chek"),
        sendAgainQuestion(order, kind),
        QStringLiteral("Yo'q"),
        QStringLiteral("Ha, yangi chek"),
        true,
    };
    const bool yes = co_await _screen->ask(std::move(question));
    co_return yes ? ReceiptAnswer::sendNew : ReceiptAnswer::notNow;
}

QCoro::Task<> PaymentController::recordRequest()
{
    if (!_attempt || _attempt->key || !_services.requests)
        co_return;
    FiscalRequestIsar request;
    request.orderId = _attempt->orderId;
    request.kind = _attempt->kind;
    request.amount = _attempt->amount;
    request.module = _model->fiscalType;
    request.lines = _attempt->lines;
    // The close has just asked the module's state (its refusal rules): that
    // number serves; otherwise the module is asked now.
    if (_statusSeq)
        request.lastReceiptSeq = *_statusSeq;
    else
        request.lastReceiptSeq = co_await moduleReceiptSeq();
    if (_attempt) {
        _attempt->key = _services.requests->record(std::move(request));
        requestsAwaited().insert(*_attempt->key);
    }
}

void PaymentController::recordAnswer(const std::optional<QposReceiptInfo>& receipt, bool refused)
{
    if (!_attempt || !_attempt->key || !_services.requests)
        return;
    const qint64 key = *_attempt->key;
    if (receipt && isIssuedReceipt(*receipt)) {
        try {
            _services.requests->recordReceipt(key, *receipt);
        } catch (const DiskFullFailure&) {
            // The receipt is issued: kept in memory until there is room,
            // and the failure reaches the sale, which stores nothing now.
            qWarning().noquote() << "Fiscal: no room to record the receipt of order " + _attempt->orderId
                    + " — kept until there is room, seq=" + receipt->receiptSeq;
            receiptsWithoutRoom().insert(key, *receipt);
            throw;
        }
    } else if (refused)
        _services.requests->drop(key);
    // Otherwise the module may have issued it: the record waits for the
    // next settling.
}

QCoro::Task<std::optional<QString>> PaymentController::moduleReceiptSeq()
{
    try {
        if (useFds()) {
            const auto service = co_await createFdsService();
            const std::optional<QString> factoryId = co_await service->ensureFactoryId();
            if (!factoryId)
                co_return std::nullopt;
            const auto memory = co_await service->getFiscalMemoryInfo(*factoryId);
            if (memory.success && memory.data)
                co_return QString::number(memory.data->receiptSeq);
            co_return std::nullopt;
        }
        if (useRahmat()) {
            const auto service = createRahmatService();
            RahmatOperationRequest report;
            report.moduleOperationType = 7;
            report.receiptGnkTime = fiscal::nowText();
            const auto shift = co_await service->operationWithShiftInfo(std::move(report));
            if (shift.success && shift.data)
                co_return QString::number(shift.data->currentReceiptSeq);
            co_return std::nullopt;
        }
        const auto service = createQposService();
        const auto info = co_await service->getInfo();
        if (info.code == 0 && info.data && !info.data->currentReceiptSeq.trimmed().isEmpty())
            co_return info.data->currentReceiptSeq.trimmed();
    } catch (...) {
        qInfo().noquote() << "Fiscal: module state unreadable: " + Async::describeCurrentException();
    }
    co_return std::nullopt;
}

QCoro::Task<bool> PaymentController::settleUnanswered()
{
    const std::shared_ptr<FiscalRequestDatabase> requests = _services.requests;
    QList<FiscalRequestIsar> open = requests->unanswered();
    // A request another operation still waits for is that operation's.
    open.removeIf([](const FiscalRequestIsar& r) { return requestsAwaited().contains(r.isarId); });
    if (open.isEmpty())
        co_return true;
    // Requests sent to another module than the one set now cannot be asked
    // about: the cashier decides on them.
    for (qsizetype i = open.size() - 1; i >= 0; --i) {
        if (open[i].module.value_or(QString()) != _model->fiscalType) {
            requests->markUnknown(open[i].isarId);
            FiscalRequestDatabase::askedAbout({open[i].isarId});
            open.removeAt(i);
        }
    }
    if (open.isEmpty())
        co_return true;
    if (useRahmat()) {
        const bool settledByList = co_await settleFromRahmatList(open);
        if (settledByList)
            co_return true;
    }
    // The module's receipt counter: unchanged since a request was recorded,
    // it issued nothing for it; moved on, it cannot tell which receipt.
    const std::optional<QString> now = co_await moduleReceiptSeq();
    if (!now)
        co_return false;
    FiscalRequestDatabase::askedAbout(keysOf(open));
    for (const FiscalRequestIsar& r : open) {
        if (r.lastReceiptSeq && seqNumber(*r.lastReceiptSeq) && seqNumber(*r.lastReceiptSeq) == seqNumber(*now)) {
            qInfo().noquote() << "Fiscal: request of order " + *r.orderId + " was not registered by the module";
            requests->drop(r.isarId);
        } else {
            qInfo().noquote() << "Fiscal: request of order " + *r.orderId + ": " + mayHaveRegisteredText();
            requests->markUnknown(r.isarId);
        }
    }
    co_return true;
}

PaymentController::LateAnswer PaymentController::hearLate() const
{
    if (!_attempt || !_attempt->key || !_services.requests)
        return {};
    return [services = _services, key = *_attempt->key, orderId = _attempt->orderId,
            kind = _attempt->kind](std::optional<QposReceiptInfo> receipt, bool refused) {
        Async::unawaited(settleLateAnswer(services, key, orderId, kind, std::move(receipt), refused),
                         QStringLiteral("fiscal late answer"));
    };
}

QCoro::Task<> PaymentController::settleLateAnswer(Services services, qint64 key, QString orderId, QString kind,
                                                  std::optional<QposReceiptInfo> receipt, bool refused)
{
    const std::shared_ptr<FiscalRequestDatabase> requests = services.requests;
    if (!requests || !requests->available())
        co_return;
    const QString what = QStringLiteral("Fiscal: the late answer of order ") + orderId + QStringLiteral(" (")
                         + kindWord(kind) + QStringLiteral(")");
    const std::optional<FiscalRequestIsar> asked = requests->get(key);
    if (receipt && isIssuedReceipt(*receipt)) {
        qInfo().noquote() << what + ": the module registered it — seq=" + receipt->receiptSeq;
        // A sale booked on the cashier's word keeps that word on record.
        if (asked && *asked->state != FiscalRequestState::confirmed) {
            try {
                requests->recordReceipt(key, *receipt);
            } catch (const DiskFullFailure&) {
                qWarning().noquote() << what + ": no room to record it — kept until there is room";
                receiptsWithoutRoom().insert(key, *receipt);
                co_return;
            }
        }
        if (kind == FiscalRequestKind::refund) {
            const bool booked = co_await bookLateRefund(services, orderId, *receipt, true);
            if (booked && requests->get(key))
                requests->drop(key);
        }
        co_return;
    }
    if (refused) {
        const bool open = asked
                          && (*asked->state == FiscalRequestState::sent || *asked->state == FiscalRequestState::unknown
                              || *asked->state == FiscalRequestState::standing);
        qInfo().noquote() << what + ": the module registered nothing";
        if (open)
            requests->drop(key);
        co_return;
    }
    qInfo().noquote() << what + " says nothing of its receipt — the request stays as it was";
}

QCoro::Task<bool> PaymentController::settleFromRahmatList(const QList<FiscalRequestIsar>& open)
{
    // The module's last receipt number first: a list that reaches it holds
    // every receipt issued since the requests were recorded.
    const std::optional<QString> nowText = co_await moduleReceiptSeq();
    const auto service = createRahmatService();
    const auto list = co_await service->getReceipts();
    if (!list.success || !list.data)
        co_return false;
    FiscalRequestDatabase::askedAbout(keysOf(open));
    const std::optional<qint64> now = nowText ? seqNumber(*nowText) : std::nullopt;
    bool reachesNow = false;
    for (const RahmatReceiptListItem& item : *list.data)
        reachesNow = reachesNow || (now && seqNumber(item.receiptSeq) == now);
    const std::shared_ptr<FiscalRequestDatabase> requests = _services.requests;
    for (const FiscalRequestIsar& r : open) {
        const std::optional<qint64> after = r.lastReceiptSeq ? seqNumber(*r.lastReceiptSeq) : std::nullopt;
        const RahmatReceiptListItem* found = nullptr;
        for (const RahmatReceiptListItem& item : *list.data) {
            if (item.orderId != *r.orderId || item.moduleOperationType != rahmatCodeOf(*r.kind)
                || item.fiscalSign.isEmpty() || item.receiptSeq.isEmpty())
                continue;
            const std::optional<qint64> seq = seqNumber(item.receiptSeq);
            if (after && (!seq || *seq <= *after))
                continue;
            if (!found || (seq && seqNumber(found->receiptSeq) && *seq < *seqNumber(found->receiptSeq)))
                found = &item;
        }
        if (found) {
            QposReceiptInfo receipt;
            receipt.terminalId = _model->rahmatTerminalId.value_or(QString());
            receipt.receiptSeq = found->receiptSeq;
            receipt.fiscalSign = found->fiscalSign;
            receipt.qrCodeUrl = found->qrCodeUrl;
            if (found->receipt)
                receipt.dateTime = fiscal::textAt(*found->receipt, "Time");
            qInfo().noquote() << "Rahmat: request of order " + *r.orderId + " was registered — seq="
                    + receipt.receiptSeq;
            requests->recordReceipt(r.isarId, receipt);
            if (*r.kind == FiscalRequestKind::refund)
                co_await bookLateRefund(_services, *r.orderId, receipt, false);
        } else if ((after && now && *after == *now) || (after && reachesNow)) {
            qInfo().noquote() << "Rahmat: request of order " + *r.orderId + " is not in the module's receipts";
            requests->drop(r.isarId);
        } else {
            qInfo().noquote() << "Rahmat: request of order " + *r.orderId + ": " + mayHaveRegisteredText();
            requests->markUnknown(r.isarId);
        }
    }
    co_return true;
}
