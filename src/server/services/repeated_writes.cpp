/*
 * Runs a write once per method, path and request id, and replays its stored answer to repeats.
 * handle() lists the request as running, calls the route and stores the answer, unless the mark
 * from markFor() already stored it inside the write's own transaction. settle() uses the same keys
 * and the same waiting to close an id whose write may not have run. Both rely on having no await
 * between looking up an id and claiming it, so two requests cannot both find it free.
 */
#include "server/services/repeated_writes.h"

#include "core/config/app_text.h"
#include "core/database/isar_database.h"
#include "core/database/request_answers.h"
#include "core/network/api.h"
#include "core/utils/async.h"
#include "core/utils/date_time.h"
#include "server/pin_access.h"

#include <QDebug>
#include <QTimer>

#include <qcoro/qcorosignal.h>

namespace {

constexpr qint64 kPruneEveryUs = 3600LL * 1000 * 1000;

// Kept with a stored answer, never sent: the bill the request was for.
const QByteArray kBillHeader = QByteArrayLiteral("x-till-bill");

// Drops the internal bill header, so a replayed answer carries the same headers as the first one.
HttpAnswer answerOf(const RequestAnswer& stored)
{
    HttpAnswer a;
    a.status = stored.status;
    for (const auto& h : stored.headers)
        if (h.first != kBillHeader)
            a.headers.append(h);
    a.body = stored.body;
    return a;
}

// The bill a stored answer was given for (empty: none named).
QByteArray billOfAnswer(const RequestAnswer& stored)
{
    for (const auto& h : stored.headers)
        if (h.first == kBillHeader)
            return h.second;
    return {};
}

// An empty bill adds no header, so billOfAnswer() later reads it as "none named" and the bill
// check is skipped.
void keepBill(RequestAnswer& answer, const QByteArray& bill)
{
    if (!bill.isEmpty())
        answer.headers.append({kBillHeader, bill});
}

// The id of a write used again for another bill than its first one.
HttpAnswer reusedIdAnswer()
{
    Json body = Json::object();
    body["error"] = "request_id_reused";
    body["message"] = appText(QStringLiteral("requestIdReused"));
    return HttpAnswer::json(body, 409);
}

} // namespace

RepeatedWrites::RepeatedWrites(PinAccess& access, QObject* parent)
    : QObject(parent), _access(&access)
{
}

bool RepeatedWrites::keeps(int status)
{
    // 428: the close asks the terminal's cashier a question; the same
    // request comes again with the answer.
    return status < 500 && status != 401 && status != 403 && status != 413 && status != 428 && status != 429;
}

// Names who sent the request by employee id rather than by PIN, so a stored answer holds no PIN.
// The prefix keeps an employee whose id is "admin" apart from the admin PIN. Without a matching
// PIN the name is empty.
QCoro::Task<QString> RepeatedWrites::actorOf(RequestPtr request)
{
    const QString pin = request->headerText("pin");
    if (pin.isEmpty())
        co_return QString();
    const std::optional<Employee> e = co_await _access->employeeOf(pin);
    if (e)
        co_return QStringLiteral("employee:") + e->id;
    const bool admin = co_await _access->isAdminPin(pin);
    if (admin)
        co_return QStringLiteral("admin");
    co_return QString();
}

void RepeatedWrites::pruneNow()
{
    const qint64 now = DateTime::nowUtc().microsecondsSinceEpoch();
    if (_lastPruneUs != 0 && now - _lastPruneUs < kPruneEveryUs)
        return;
    // Set before the attempt, so a failing prune also waits an hour for its next try.
    _lastPruneUs = now;
    try {
        RequestAnswers::prune(IsarDatabase::instance().isar());
    } catch (...) {
        qWarning().noquote() << "Old request ids not removed: " + Async::describeCurrentException();
    }
}

// Finds the running entry by the request's address, so it must be given the same request object
// that handle() passed on. The mark shares ownership of the entry and can outlive the table's hold
// on it.
OrderDatabase::WriteMark RepeatedWrites::markFor(const HttpRequest& request, HttpAnswer answer)
{
    const std::shared_ptr<Running> running = _byRequest.value(&request);
    if (!running)
        return {};
    return [running, answer = std::move(answer)](Isar& db, const Json& result) {
        RequestAnswer a;
        a.key = running->key;
        a.device = running->device;
        a.actor = running->actor;
        a.status = answer.status;
        a.headers = answer.headers;
        a.body = result.is_null() ? answer.body : json::dump(result);
        keepBill(a, running->bill);
        RequestAnswers::putInWriteTxn(db, a);
        // Tells handle() not to store the answer a second time; its own copy would lack the body
        // taken from the result.
        running->storedWithWrite = true;
    };
}

QByteArray RepeatedWrites::requestIdOf(const HttpRequest& request)
{
    const QByteArray id = request.header(ApiBase::kRequestIdHeader).trimmed();
    // An id of 200 bytes is honoured; one of 201 counts as no id, and the write then runs without
    // protection against repeats.
    return id.size() > 200 ? QByteArray() : id;
}

QCoro::Task<HttpAnswer> RepeatedWrites::handle(RequestPtr request, RouteHandler next)
{
    const QByteArray id = requestIdOf(*request);
    const bool write = request->method == "POST" || request->method == "PUT" || request->method == "DELETE";
    if (!write || id.isEmpty() || !IsarDatabase::instance().isOpen())
        co_return co_await next(std::move(request));

    const QString key = QString::fromLatin1(request->method) + QLatin1Char(' ') + request->path + QLatin1Char(' ')
                        + QString::fromUtf8(id);
    const QString actor = co_await actorOf(request);
    const QByteArray bill = _billOf ? _billOf(*request) : QByteArray();
    // The first one still runs: its answer is this one's too.
    while (_running.contains(key)) {
        // The signal comes for any key, so the loop checks again. Another waiter may also have
        // taken this key first, when the answer before it was not kept.
        const QString done = co_await qCoro(this, &RepeatedWrites::finished);
        Q_UNUSED(done);
    }
    if (const std::optional<RequestAnswer> first = RequestAnswers::find(IsarDatabase::instance().isar(), key)) {
        if (first->actor != actor)
            co_return HttpAnswer::error(QStringLiteral("unauthorized"), 403);
        const QByteArray firstBill = billOfAnswer(*first);
        // An answer stored for bill A is refused to a repeat naming bill B or no bill. An answer
        // stored without a bill is repeated whatever the request names.
        if (!firstBill.isEmpty() && firstBill != bill) {
            qWarning().noquote() << QStringLiteral("Repeated request %1 %2 for another bill: refused")
                                        .arg(QString::fromLatin1(request->method), request->path);
            co_return reusedIdAnswer();
        }
        qInfo().noquote() << QStringLiteral("Repeated request %1 %2: first answer given again")
                                 .arg(QString::fromLatin1(request->method), request->path);
        co_return answerOf(*first);
    }

    auto running = std::make_shared<Running>();
    running->key = key;
    running->device = request->remoteAddress.toString();
    running->actor = actor;
    running->bill = bill;
    _running.insert(key, running);
    // Serves only as a table key for markFor(); the request itself is moved into the route and is
    // not read through this pointer.
    const HttpRequest* raw = request.get();
    _byRequest.insert(raw, running);
    // Both entries go before the signal: a waiter that still found the key listed would wait
    // again, with no further signal due for it.
    auto leave = [this, key, raw] {
        _running.remove(key);
        _byRequest.remove(raw);
        Q_EMIT finished(key);
    };
    std::optional<HttpAnswer> answer;
    try {
        answer = co_await next(std::move(request));
    } catch (...) {
        // A thrown failure must free the key too, or each later repeat would wait for good.
        leave();
        throw;
    }
    // What the write stored with itself stays; any other answer worth
    // keeping is stored now.
    if (!running->storedWithWrite && keeps(answer->status)) {
        RequestAnswer a;
        a.key = key;
        a.device = running->device;
        a.actor = actor;
        a.status = answer->status;
        a.headers = answer->headers;
        a.body = answer->body;
        keepBill(a, bill);
        try {
            // Failing to store does not fail the request, since the write is already done; its
            // answer still goes out, but a repeat would run again.
            RequestAnswers::put(IsarDatabase::instance().isar(), a);
        } catch (...) {
            qWarning().noquote() << "Request id not kept: " + Async::describeCurrentException();
        }
    }
    // Old records go once the answer is on its way.
    QTimer::singleShot(0, this, &RepeatedWrites::pruneNow);
    // Comes after the storing, so that waiting repeats find the answer instead of running the
    // write themselves.
    leave();
    co_return std::move(*answer);
}

// The key must be built exactly as in handle(), or the two would not see each other's entries.
QCoro::Task<RepeatedWrites::Settled> RepeatedWrites::settle(RequestPtr request, QString method, QString path,
                                                            QString id, HttpAnswer refusal)
{
    const QString key = method + QLatin1Char(' ') + path + QLatin1Char(' ') + id;
    const QString actor = co_await actorOf(request);
    // The write still runs: its answer settles it.
    while (_running.contains(key)) {
        const QString done = co_await qCoro(this, &RepeatedWrites::finished);
        Q_UNUSED(done);
    }
    Settled settled;
    Isar& isar = IsarDatabase::instance().isar();
    if (const std::optional<RequestAnswer> first = RequestAnswers::find(isar, key)) {
        settled.ran = true;
        settled.answer = *first;
        co_return settled;
    }
    // Nothing ran under the id: from now on it is answered with the
    // refusal (no await between the look-up and this write).
    RequestAnswer& a = settled.answer;
    // No bill is kept with the refusal, so a late write under this id meets it whatever bill it
    // names. From another actor that write gets 403 instead, and does not run either.
    a.key = key;
    a.device = request->remoteAddress.toString();
    a.actor = actor;
    a.status = refusal.status;
    a.headers = refusal.headers;
    a.body = refusal.body;
    // Not caught, unlike in handle(): if the refusal cannot be stored, the caller must not be told
    // that the id is settled.
    RequestAnswers::put(isar, a);
    co_return settled;
}
