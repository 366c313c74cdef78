#include "core/services/printing/cups_print_service.h"

#include "core/services/printing/pdf_layout.h"

#include "core/utils/async.h"

#include <QSet>
#include <QThreadPool>
#include <QUrl>
#include <QUuid>
#include <QtConcurrent>

#include <cups/cups.h>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

namespace {
using SpoolerClock = std::chrono::steady_clock;
} // namespace

// When each queue of one printing service was last seen taking jobs: its
// state looked fit, or the printer took one of its jobs. A job to a queue
// seen so a moment ago is made without asking for the queue's state first;
// the look at its job after the document went catches a queue stopped
// since, and withdraws the job. Kitchen tickets of a rush go to a few
// printers, so on a slow print server this saves a round trip per ticket.
class CupsPrintService::QueuesSeenFit {
public:
    // How long a queue seen taking jobs is taken to still take them.
    explicit QueuesSeenFit(std::chrono::milliseconds fresh) : _fresh(fresh) {}

    void saw(const QByteArray& queue)
    {
        std::lock_guard lock(_mutex);
        _seen[queue] = SpoolerClock::now();
    }
    void forget(const QByteArray& queue)
    {
        std::lock_guard lock(_mutex);
        _seen.erase(queue);
    }
    bool recently(const QByteArray& queue)
    {
        std::lock_guard lock(_mutex);
        const auto found = _seen.find(queue);
        return found != _seen.end() && SpoolerClock::now() - found->second < _fresh;
    }

private:
    const std::chrono::milliseconds _fresh;
    std::mutex _mutex;
    std::map<QByteArray, SpoolerClock::time_point> _seen;
};

namespace {

// What a spooler call on a printing thread hands back: no exception crosses
// the thread, so the spooler's text reaches the caller whole.
struct SpoolerOutcome {
    QString error;
    // The job failed, but what went to the printer may still come out.
    bool mayStillPrint = false;
    // Then the job, "<queue>/<id>", to look at again.
    QString job;
    // The spooler's own last words on it (a state or status message),
    // without ours; empty when it said none.
    QString said;
    QList<PrinterInfo> printers;
    // The till's mark of a job asked for whose making was never answered:
    // the spooler may make it later, and it is withdrawn then.
    QString unanswered;
};

// Keeps a blocked read or write of the connection waiting until the
// deadline, then gives it up.
int spoolerKeepsWaiting(http_t*, void* data)
{
    return SpoolerClock::now() < *static_cast<SpoolerClock::time_point*>(data) ? 1 : 0;
}

// One connection to the spooler for one call, closed when it ends. Every
// request goes through call(), which keeps why the last one failed: the
// spooler's own status text, or what happened to the connection.
class SpoolerConnection {
public:
    SpoolerConnection(const QString& server, std::chrono::milliseconds timeout)
        : _deadline(SpoolerClock::now() + timeout), _timeout(timeout)
    {
        QByteArray host;
        int port = ippPort();
        if (server.isEmpty()) {
            host = cupsServer();
        } else if (server.startsWith(QLatin1Char('/'))) {
            host = server.toUtf8();
        } else {
            const qsizetype colon = server.lastIndexOf(QLatin1Char(':'));
            host = (colon > 0 ? server.left(colon) : server).toUtf8();
            if (colon > 0)
                port = server.mid(colon + 1).toInt();
        }
        _where = host.startsWith('/') ? QString::fromUtf8(host) : QStringLiteral("%1:%2").arg(QString::fromUtf8(host)).arg(port);
        _http = httpConnect2(host.constData(), port, nullptr, AF_UNSPEC, cupsEncryption(), 1,
                             int(std::max<qint64>(1, timeout.count())), nullptr);
        if (!_http) {
            _error = QStringLiteral("the print service at %1 cannot be reached").arg(_where);
            return;
        }
        waitAtMostTheTimeLeft();
    }
    ~SpoolerConnection()
    {
        if (_http)
            httpClose(_http);
    }
    SpoolerConnection(const SpoolerConnection&) = delete;
    SpoolerConnection& operator=(const SpoolerConnection&) = delete;

    http_t* http() const { return _http; }
    // Why the connection could not be made; empty when it was.
    QString error() const { return _error; }
    bool expired() const { return SpoolerClock::now() >= _deadline; }
    SpoolerClock::time_point deadline() const { return _deadline; }

    // Sends `request` (taken) and answers the spooler's response, or none
    // when it failed (lastError() says why). A response carrying a failed
    // status is deleted and counts as a failure too, unless `keepRefusal`.
    ipp_t* call(ipp_t* request, const char* resource, bool keepRefusal = false)
    {
        waitAtMostTheTimeLeft();
        ipp_t* response = cupsDoRequest(_http, request, resource);
        return settle(response, keepRefusal);
    }
    // The same for a request followed by a document.
    ipp_t* callWithDocument(ipp_t* request, const char* resource, const QByteArray& document)
    {
        waitAtMostTheTimeLeft();
        // The length counts the request's attributes and the document.
        http_status_t status = cupsSendRequest(_http, request, resource, ippLength(request) + size_t(document.size()));
        if (status == HTTP_STATUS_CONTINUE)
            status = cupsWriteRequestData(_http, document.constData(), size_t(document.size()));
        ipp_t* response = status == HTTP_STATUS_CONTINUE ? cupsGetResponse(_http, resource) : nullptr;
        ippDelete(request);
        return settle(response, false);
    }
    // The IPP status of the last response, or none when no response came.
    std::optional<ipp_status_t> lastStatus() const { return _status; }
    // The spooler's text of the last failed step, or what became of the
    // connection.
    QString lastError() const { return _failure; }

private:
    // The connection's time-out is the time left to the deadline, set anew
    // before each request. libcups waits for the body of an answer (each
    // part of it that is not there yet) for the whole time-out without
    // asking spoolerKeepsWaiting, and fails the call with EINVAL when that
    // runs out: a short time-out failed every answer whose body came a
    // moment after its header, as a late or distant print server's may.
    // Every other wait asks spoolerKeepsWaiting, which ends it at the
    // deadline; a body that stops coming can hold the call past it by at
    // most the time the request had taken when it stopped. Past the
    // deadline a request still waits a fifth of a second (no less: libcups
    // takes a time-out under a millisecond for a minute), so that an answer
    // already on its way is read.
    void waitAtMostTheTimeLeft()
    {
        const double left = std::chrono::duration<double>(_deadline - SpoolerClock::now()).count();
        httpSetTimeout(_http, std::max(0.2, left), &spoolerKeepsWaiting, &_deadline);
    }

    ipp_t* settle(ipp_t* response, bool keepRefusal)
    {
        if (!response) {
            _status.reset();
            _failure = transportFailure();
            return nullptr;
        }
        _status = ippGetStatusCode(response);
        if (*_status <= IPP_STATUS_OK_CONFLICTING) {
            _failure.clear();
            return response;
        }
        // The status message of this response, never a text left over from
        // an earlier call on this thread.
        ipp_attribute_t* message = ippFindAttribute(response, "status-message", IPP_TAG_TEXT);
        const char* text = message ? ippGetString(message, 0, nullptr) : nullptr;
        _failure = text && *text ? QString::fromUtf8(text) : QString::fromUtf8(ippErrorString(*_status));
        if (keepRefusal)
            return response;
        ippDelete(response);
        return nullptr;
    }

    QString transportFailure() const
    {
        if (expired())
            return QStringLiteral("no answer from the print service at %1 within %2 ms").arg(_where).arg(_timeout.count());
        const int error = _http ? httpError(_http) : 0;
        // libcups ends a wait on a connection the server closed, or whose
        // server ended, with EINVAL: that is no reason a cashier can read.
        if (error == EINVAL)
            return QStringLiteral("the print service at %1 stopped answering and ended the connection").arg(_where);
        if (error != 0 && error != EPIPE && error != ECONNRESET)
            return QStringLiteral("the connection to the print service at %1 failed: %2")
                .arg(_where, QString::fromLocal8Bit(strerror(error)));
        // A connection the spooler closed or cut mid-request.
        return QStringLiteral("the print service at %1 closed the connection before answering").arg(_where);
    }

    http_t* _http = nullptr;
    SpoolerClock::time_point _deadline;
    std::chrono::milliseconds _timeout;
    QString _where;
    QString _error;
    QString _failure;
    std::optional<ipp_status_t> _status;
};

// A request whose answers, and the messages of the jobs it makes, are in
// English whatever the till's locale: the spooler's words are kept as they
// stand (a grey line under our own), and a refusal is read by its words.
ipp_t* spoolerRequest(ipp_op_t operation)
{
    ipp_t* request = ippNewRequest(operation);
    if (ipp_attribute_t* language = ippFindAttribute(request, "attributes-natural-language", IPP_TAG_LANGUAGE))
        ippSetString(request, &language, 0, "en");
    return request;
}

QByteArray printerUri(const QByteArray& queue)
{
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(), "/printers/%s",
                     queue.constData());
    return QByteArray(uri);
}

QString ippText(ipp_t* response, const char* name)
{
    ipp_attribute_t* attribute = ippFindAttribute(response, name, IPP_TAG_ZERO);
    const char* value = attribute ? ippGetString(attribute, 0, nullptr) : nullptr;
    return value ? QString::fromUtf8(value) : QString();
}

QStringList ippKeywords(ipp_t* response, const char* name)
{
    QStringList out;
    if (ipp_attribute_t* list = ippFindAttribute(response, name, IPP_TAG_KEYWORD)) {
        for (int i = 0; i < ippGetCount(list); ++i)
            out << QString::fromUtf8(ippGetString(list, i, nullptr));
    }
    out.removeAll(QStringLiteral("none"));
    return out;
}

// What the spooler says of a queue and the device behind it.
struct QueueState {
    int state = IPP_PSTATE_IDLE;
    bool accepting = true;
    QStringList reasons;
    QString message;

    // The device is known to be off or not answering.
    bool deviceOff() const
    {
        for (const QString& reason : reasons)
            if (reason.startsWith(QLatin1String("offline")) || reason.startsWith(QLatin1String("timed-out"))
                || reason.startsWith(QLatin1String("shutdown")))
                return true;
        return false;
    }
    // The spooler is still trying to reach the device.
    bool connecting() const
    {
        for (const QString& reason : reasons)
            if (reason.startsWith(QLatin1String("connecting-to-device")))
                return true;
        return false;
    }
    // The backend reached the printer and sent it the document, or part of
    // it: bytes a printer has taken cannot be called back.
    bool dataSent() const
    {
        for (const QString& reason : reasons)
            if (reason.startsWith(QLatin1String("cups-waiting-for-job-completed")))
                return true;
        return sentWords(message);
    }
    static bool sentWords(const QString& text)
    {
        return text.contains(QLatin1String("Waiting for printer to finish"), Qt::CaseInsensitive)
               || text.contains(QLatin1String("Connected to printer"), Qt::CaseInsensitive)
               || text.contains(QLatin1String("Sending data to printer"), Qt::CaseInsensitive);
    }
    // The spooler's words alone: its message, else its reasons.
    QString words() const { return message.isEmpty() ? reasons.join(QStringLiteral(", ")) : message; }
    // The spooler's words on the device: its message, else its reasons.
    QString detail() const
    {
        if (!message.isEmpty())
            return QStringLiteral(" (") + message + QStringLiteral(")");
        if (!reasons.isEmpty())
            return QStringLiteral(" (") + reasons.join(QStringLiteral(", ")) + QStringLiteral(")");
        return {};
    }
};

std::optional<QueueState> queueState(SpoolerConnection& connection, const QByteArray& queue)
{
    ipp_t* request = spoolerRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printerUri(queue).constData());
    static const char* const wanted[] = {"printer-state", "printer-state-message", "printer-state-reasons",
                                         "printer-is-accepting-jobs"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 4, nullptr, wanted);
    ipp_t* response = connection.call(request, "/");
    if (!response)
        return std::nullopt;
    QueueState out;
    if (ipp_attribute_t* state = ippFindAttribute(response, "printer-state", IPP_TAG_ENUM))
        out.state = ippGetInteger(state, 0);
    if (ipp_attribute_t* accepting = ippFindAttribute(response, "printer-is-accepting-jobs", IPP_TAG_BOOLEAN))
        out.accepting = ippGetBoolean(accepting, 0);
    out.reasons = ippKeywords(response, "printer-state-reasons");
    out.message = ippText(response, "printer-state-message");
    ippDelete(response);
    return out;
}

// Empty when the queue takes jobs and prints them; otherwise why not: a
// stopped (paused) queue, one that refuses jobs, or a printer reported off.
QString queueRefusal(SpoolerConnection& connection, const QByteArray& queue, QString& said)
{
    const std::optional<QueueState> state = queueState(connection, queue);
    if (!state) {
        if (connection.lastStatus())
            said = connection.lastError();
        return connection.lastError();
    }
    said = state->words();
    if (state->state == IPP_PSTATE_STOPPED || state->deviceOff())
        return QStringLiteral("the queue is stopped") + state->detail();
    if (!state->accepting)
        return QStringLiteral("the queue does not accept jobs") + state->detail();
    return {};
}

struct JobState {
    int state = 0;
    QStringList reasons;
    QString message;
    // The queue the spooler says the job is on, and the till's mark on it.
    QString printerUri;
    QString uuid;
    // The pages the spooler counted as sent to the printer: its backend
    // counts a page once it has reached the printer.
    int impressions = 0;

    // The job is the one sent to `queue` with `mark`.
    bool is(const QByteArray& queue, const QString& mark) const
    {
        const QString path = QUrl(printerUri).path();
        return !mark.isEmpty() && uuid == mark
               && path == QStringLiteral("/printers/") + QString::fromUtf8(queue);
    }
    // The job reached its printer: what the printer took may have come out,
    // whatever became of the job afterwards.
    bool reachedPrinter() const;
};

std::optional<JobState> jobState(SpoolerConnection& connection, const QByteArray& queue, int jobId)
{
    ipp_t* request = spoolerRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printerUri(queue).constData());
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", jobId);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    static const char* const wanted[] = {"job-state",      "job-state-reasons", "job-state-message",
                                         "job-printer-state-message", "job-printer-uri", "job-uuid",
                                         "job-impressions-completed", "job-media-sheets-completed"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 8, nullptr, wanted);
    ipp_t* response = connection.call(request, "/");
    if (!response)
        return std::nullopt;
    JobState out;
    if (ipp_attribute_t* state = ippFindAttribute(response, "job-state", IPP_TAG_ENUM))
        out.state = ippGetInteger(state, 0);
    out.reasons = ippKeywords(response, "job-state-reasons");
    out.message = ippText(response, "job-printer-state-message");
    if (out.message.isEmpty())
        out.message = ippText(response, "job-state-message");
    out.printerUri = ippText(response, "job-printer-uri");
    out.uuid = ippText(response, "job-uuid");
    for (const char* counted : {"job-impressions-completed", "job-media-sheets-completed"})
        if (ipp_attribute_t* pages = ippFindAttribute(response, counted, IPP_TAG_INTEGER))
            out.impressions = std::max(out.impressions, ippGetInteger(pages, 0));
    ippDelete(response);
    return out;
}

bool JobState::reachedPrinter() const
{
    return impressions > 0 || QueueState::sentWords(message)
           || reasons.contains(QStringLiteral("cups-waiting-for-job-completed"));
}

QString jobStateWord(int state)
{
    switch (state) {
    case IPP_JSTATE_PENDING: return QStringLiteral("waiting");
    case IPP_JSTATE_HELD: return QStringLiteral("held");
    case IPP_JSTATE_PROCESSING: return QStringLiteral("processing");
    case IPP_JSTATE_STOPPED: return QStringLiteral("stopped");
    case IPP_JSTATE_CANCELED: return QStringLiteral("cancelled");
    case IPP_JSTATE_ABORTED: return QStringLiteral("aborted");
    case IPP_JSTATE_COMPLETED: return QStringLiteral("printed");
    default: return QStringLiteral("unknown");
    }
}

// What a withdrawal of a job given up came to.
enum class Withdrawal {
    // The spooler ended the job before it reached the printer.
    WillNotPrint,
    // It had printed (completed) before the withdrawal came.
    Printed,
    // Withdrawn, but the printer had already been reached (the withdrawal
    // came after the printer took the bytes, before the spooler marked the
    // job completed), or what became of it could not be read: it may have
    // printed, and it will not print later.
    MayHavePrinted,
    // Not withdrawn (the spooler could not be asked or refused): it may
    // still print.
    NotWithdrawn,
};

// What a job that has ended without completing came to: ended before its
// printer was reached, it did not print.
Withdrawal endedWithout(const JobState& state)
{
    return state.reachedPrinter() ? Withdrawal::MayHavePrinted : Withdrawal::WillNotPrint;
}

// Takes a job that was given up out of the spooler, on a connection of its
// own with `timeout`. An accepted withdrawal is not yet an answer: the
// printer may have taken the job a moment before it came. The job's final
// state is read after it: completed, it printed; cancelled or aborted, it
// did not print only when the spooler never reached the printer with it.
// `why` says why it could not be withdrawn.
Withdrawal withdrawJob(const QString& server, std::chrono::milliseconds timeout, const QByteArray& queue, int jobId,
                       QString& why)
{
    SpoolerConnection connection(server, timeout);
    if (!connection.http()) {
        why = connection.error();
        return Withdrawal::NotWithdrawn;
    }
    ipp_t* request = spoolerRequest(IPP_OP_CANCEL_JOB);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printerUri(queue).constData());
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", jobId);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    if (ipp_t* response = connection.call(request, "/")) {
        ippDelete(response);
        // Withdrawn: what the job came to, once the spooler has ended it.
        while (true) {
            const std::optional<JobState> state = jobState(connection, queue, jobId);
            if (!state) {
                why = connection.lastError();
                return Withdrawal::MayHavePrinted;
            }
            if (state->state == IPP_JSTATE_COMPLETED)
                return Withdrawal::Printed;
            if (state->state >= IPP_JSTATE_CANCELED)
                return endedWithout(*state);
            if (connection.expired()) {
                why = QStringLiteral("the job was still %1 after its withdrawal").arg(jobStateWord(state->state));
                return Withdrawal::MayHavePrinted;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    if (!connection.lastStatus()) {
        why = connection.lastError();
        return Withdrawal::NotWithdrawn;
    }
    // Refused: the job has ended. The spooler's refusal says how ("Job #208
    // is already completed - can't cancel."): a completed job came out of
    // the printer. Otherwise ask the job's state.
    const QString refusal = connection.lastError();
    why = refusal;
    if (connection.lastStatus() == IPP_STATUS_ERROR_NOT_POSSIBLE
        && refusal.contains(QLatin1String("already completed"), Qt::CaseInsensitive))
        return Withdrawal::Printed;
    const std::optional<JobState> state = jobState(connection, queue, jobId);
    if (!state)
        return Withdrawal::NotWithdrawn;
    if (state->state == IPP_JSTATE_COMPLETED)
        return Withdrawal::Printed;
    if (state->state >= IPP_JSTATE_CANCELED)
        return endedWithout(*state);
    return Withdrawal::NotWithdrawn;
}

// The jobs this till is sending or following, so that the clean-up of
// jobs left without a document never takes one of them.
class FollowedJobs {
public:
    static FollowedJobs& instance()
    {
        static FollowedJobs jobs;
        return jobs;
    }
    void add(const QByteArray& queue, int id)
    {
        std::lock_guard lock(_mutex);
        _jobs.insert({queue, id});
    }
    void remove(const QByteArray& queue, int id)
    {
        std::lock_guard lock(_mutex);
        _jobs.erase({queue, id});
    }
    bool contains(const QByteArray& queue, int id)
    {
        std::lock_guard lock(_mutex);
        return _jobs.count({queue, id}) > 0;
    }

private:
    std::mutex _mutex;
    std::set<std::pair<QByteArray, int>> _jobs;
};

struct FollowedJob {
    QByteArray queue;
    int id;
    FollowedJob(QByteArray q, int i) : queue(std::move(q)), id(i) { FollowedJobs::instance().add(queue, id); }
    ~FollowedJob() { FollowedJobs::instance().remove(queue, id); }
    FollowedJob(const FollowedJob&) = delete;
    FollowedJob& operator=(const FollowedJob&) = delete;
};

// A job asked for whose answer never came may still have been made by the
// spooler: it then waits in the queue without a document. Cancels this
// user's jobs named "Document" on `queue` that have no document, were made
// from `since` on (the spooler's clock, a second of slack) and are not
// followed by a print of this till. Answers how many it cancelled, or -1
// when the spooler could not be asked.
int cancelJobsWithoutDocument(const QString& server, std::chrono::milliseconds timeout, const QByteArray& queue,
                              std::time_t since)
{
    SpoolerConnection connection(server, timeout);
    if (!connection.http())
        return -1;
    ipp_t* request = spoolerRequest(IPP_OP_GET_JOBS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printerUri(queue).constData());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippAddBoolean(request, IPP_TAG_OPERATION, "my-jobs", 1);
    static const char* const wanted[] = {"job-id", "job-name", "number-of-documents", "time-at-creation"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 4, nullptr, wanted);
    ipp_t* response = connection.call(request, "/");
    if (!response)
        return -1;
    struct Found {
        int id = 0;
        QString name;
        int documents = -1;
        int created = 0;
    };
    QList<Found> found;
    Found current;
    auto flush = [&] {
        if (current.id > 0)
            found.append(current);
        current = {};
    };
    for (ipp_attribute_t* a = ippFirstAttribute(response); a; a = ippNextAttribute(response)) {
        const char* name = ippGetName(a);
        if (!name || ippGetGroupTag(a) != IPP_TAG_JOB) {
            flush();
            continue;
        }
        const QByteArray key(name);
        if (key == "job-id")
            current.id = ippGetInteger(a, 0);
        else if (key == "job-name")
            current.name = QString::fromUtf8(ippGetString(a, 0, nullptr));
        else if (key == "number-of-documents")
            current.documents = ippGetInteger(a, 0);
        else if (key == "time-at-creation")
            current.created = ippGetInteger(a, 0);
    }
    flush();
    ippDelete(response);
    int cancelled = 0;
    for (const Found& job : found) {
        if (job.name != QLatin1String("Document") || job.documents != 0 || job.created + 1 < since
            || FollowedJobs::instance().contains(queue, job.id))
            continue;
        ipp_t* cancel = spoolerRequest(IPP_OP_CANCEL_JOB);
        ippAddString(cancel, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printerUri(queue).constData());
        ippAddInteger(cancel, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job.id);
        ippAddString(cancel, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
        if (ipp_t* answer = connection.call(cancel, "/")) {
            ippDelete(answer);
            ++cancelled;
        }
    }
    return cancelled;
}

struct JobLimits {
    // How long the job may take, from when a printing thread took it, and
    // the latest a thread may take it (a thread free only later does not
    // start it: its caller has stopped waiting).
    std::chrono::milliseconds limit;
    SpoolerClock::time_point startBy;
    // Between two looks at the job.
    std::chrono::milliseconds poll;
    // The longest the withdrawal of a job given up may take.
    std::chrono::milliseconds withdraw;
};

// Sends one job and follows it until the spooler says it is printing or
// done; a job that does not get there within the limit is withdrawn from
// the spooler, so that what the caller is told is what comes out. Runs on a
// printing thread.
SpoolerOutcome sendJob(const QString& server, const JobLimits& limits, CupsPrintService::QueuesSeenFit& seenFit,
                       const QString& queueName, const QByteArray& pdf, const DirectPrintOptions& options)
{
    SpoolerOutcome outcome;
    const QByteArray queue = queueName.toUtf8();
    // What the spooler itself said last, kept apart from our words.
    QString said;
    auto fail = [&](const QString& why) {
        outcome.error = QStringLiteral("printer ") + queueName + QStringLiteral(": ") + why;
        outcome.said = said;
        return outcome;
    };

    // A job that waited for a free printing thread past its limit is not
    // started: its caller has stopped waiting.
    if (SpoolerClock::now() >= limits.startBy)
        return fail(QStringLiteral("no printing thread was free within %1 ms; nothing was sent").arg(limits.limit.count()));
    SpoolerConnection connection(server, limits.limit);
    if (!connection.http())
        return fail(connection.error());
    if (!seenFit.recently(queue)) {
        if (const QString refusal = queueRefusal(connection, queue, said); !refusal.isEmpty()) {
            seenFit.forget(queue);
            return fail(refusal);
        }
        seenFit.saw(queue);
    }

    // The job is made first and its document sent after: a job whose
    // creation was not answered in time never gets a document, so a
    // spooler that wakes up later has nothing of it to print.
    const QByteArray uri = printerUri(queue);
    const QByteArray resource = "/printers/" + queue;
    ipp_t* create = spoolerRequest(IPP_OP_CREATE_JOB);
    ippAddString(create, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.constData());
    ippAddString(create, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippAddString(create, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, "Document");
    // The till's own mark on the job: its number alone may be given again
    // to another job by a print server that lost its jobs.
    // The caller's mark, written down before the job was sent, when it gave one.
    const QString mark = options.mark.isEmpty()
                             ? QStringLiteral("urn:uuid:") + QUuid::createUuid().toString(QUuid::WithoutBraces)
                             : options.mark;
    ippAddString(create, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uuid", nullptr, mark.toUtf8().constData());
    if (!options.usePrinterSettings && options.pageSizePt.isValid()) {
        // The document's own page governs the job, whatever paper the queue
        // is set to.
        const QByteArray media = CupsPrintService::mediaOf(options.pageSizePt).toUtf8();
        cups_option_t* cupsOptions = nullptr;
        const int count = cupsAddOption("media", media.constData(), 0, &cupsOptions);
        cupsEncodeOptions2(create, count, cupsOptions, IPP_TAG_JOB);
        cupsFreeOptions(count, cupsOptions);
    }
    const std::time_t askedAt = std::time(nullptr);
    ipp_t* created = connection.call(create, resource.constData());
    ipp_attribute_t* id = created ? ippFindAttribute(created, "job-id", IPP_TAG_INTEGER) : nullptr;
    const int jobId = id ? ippGetInteger(id, 0) : 0;
    const bool answered = created != nullptr;
    ippDelete(created);
    if (jobId <= 0 && !answered && !connection.lastStatus()) {
        // No answer: a job the spooler made meanwhile would wait in the
        // queue for good without a document.
        // The request may have reached the spooler whole before the
        // connection was lost and be read by it only after: while the
        // spooler answers and no such job showed, it is looked for again
        // for as long as a withdrawal may take.
        const QString why = connection.lastError();
        const auto lookUntil = SpoolerClock::now() + limits.withdraw;
        int cancelled = cancelJobsWithoutDocument(server, limits.withdraw, queue, askedAt);
        while (cancelled == 0 && SpoolerClock::now() + limits.poll < lookUntil) {
            std::this_thread::sleep_for(limits.poll);
            cancelled = cancelJobsWithoutDocument(server, limits.withdraw, queue, askedAt);
        }
        // A stalled server may still read the request later and make the
        // job then: it is looked for by the till's mark and withdrawn.
        if (cancelled <= 0)
            outcome.unanswered = mark;
        return fail(why + (cancelled > 0 ? QStringLiteral("; the job made meanwhile was cancelled")
                                         : QStringLiteral("; no job was made, nothing will print")));
    }
    if (jobId <= 0) {
        if (connection.lastStatus()) {
            seenFit.forget(queue);
            said = connection.lastError();
        }
        return fail(answered ? QStringLiteral("the spooler made no job") : connection.lastError());
    }
    const FollowedJob followed(queue, jobId);
    // Whether a look at the job saw its data go out to the printer.
    bool dataSent = false;

    // From here on a job exists: one that is not known to print is withdrawn.
    auto giveUp = [&](const QString& why) {
        if (dataSent) {
            // The printer took (some of) the document: a withdrawal would
            // not call it back (a printer out of paper prints what it holds
            // when the paper is back). The job is left to end, and looked
            // at again later.
            outcome.mayStillPrint = true;
            outcome.job = QStringLiteral("%1/%2 %3").arg(queueName).arg(jobId).arg(mark);
            return fail(why + QStringLiteral("; job %1 went to the printer and may still print").arg(jobId));
        }
        QString withdrawal;
        switch (withdrawJob(server, limits.withdraw, queue, jobId, withdrawal)) {
        case Withdrawal::WillNotPrint:
            return fail(why + QStringLiteral("; job %1 was withdrawn and will not print").arg(jobId));
        case Withdrawal::Printed:
            // It came out after all: it counts as printed.
            outcome.error.clear();
            return outcome;
        case Withdrawal::MayHavePrinted:
            // Ended, so nothing is left to follow; but what the printer took
            // may have come out: a second copy may double it.
            outcome.mayStillPrint = true;
            return fail(why + QStringLiteral("; job %1 was withdrawn after it reached the printer and may have printed")
                                  .arg(jobId)
                        + (withdrawal.isEmpty() ? QString() : QStringLiteral(" (") + withdrawal + QStringLiteral(")")));
        case Withdrawal::NotWithdrawn: break;
        }
        outcome.mayStillPrint = true;
        outcome.job = QStringLiteral("%1/%2 %3").arg(queueName).arg(jobId).arg(mark);
        return fail(why + QStringLiteral("; job %1 could not be withdrawn and may still print: ").arg(jobId)
                    + withdrawal);
    };

    // A spooler that answers late still answers: a job made past the
    // limit gets no document.
    if (connection.expired())
        return giveUp(QStringLiteral("the print service made job %1 only after %2 ms").arg(jobId).arg(limits.limit.count()));

    ipp_t* send = spoolerRequest(IPP_OP_SEND_DOCUMENT);
    ippAddString(send, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.constData());
    ippAddInteger(send, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", jobId);
    ippAddString(send, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippAddString(send, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, CUPS_FORMAT_PDF);
    ippAddBoolean(send, IPP_TAG_OPERATION, "last-document", 1);
    ipp_t* sent = connection.callWithDocument(send, resource.constData(), pdf);
    if (!sent) {
        if (connection.lastStatus())
            said = connection.lastError();
        return giveUp(connection.lastError());
    }
    ippDelete(sent);

    // Followed until the spooler says the printer took the job (it is
    // completed). A job that stays "processing" has not reached its
    // printer: CUPS keeps the job of a switched-off network printer
    // processing, with no state reason, only the message that the printer
    // may not exist or is unavailable, and retries until it comes back.
    bool stateSeen = false;
    QString last = QStringLiteral("the job was not printed");
    const auto notPrinting = [&] { return QStringLiteral("not printed within %1 ms: ").arg(limits.limit.count()) + last; };
    // A look cut off by the limit: what the spooler last said of the job
    // tells the cashier more than the cut-off look (a slow spooler that
    // answered every look, behind a printer that is off).
    const auto lookFailed = [&] {
        if (connection.lastStatus())
            said = connection.lastError();
        return giveUp(stateSeen && connection.expired() ? notPrinting() : connection.lastError());
    };
    while (!connection.expired()) {
        const std::optional<JobState> job = jobState(connection, queue, jobId);
        if (!job)
            return lookFailed();
        if (job->state == IPP_JSTATE_COMPLETED) {
            seenFit.saw(queue);
            return outcome;
        }
        if (job->state == IPP_JSTATE_CANCELED || job->state == IPP_JSTATE_ABORTED) {
            said = job->message;
            // Ended at the server (cancelled there, or given up by it): a
            // job that had reached its printer may have printed.
            const bool reached = dataSent || job->reachedPrinter();
            outcome.mayStillPrint = reached;
            return fail(QStringLiteral("the spooler %1 job %2").arg(jobStateWord(job->state)).arg(jobId)
                        + (job->message.isEmpty() ? QString() : QStringLiteral(" (") + job->message + QStringLiteral(")"))
                        + (reached ? QStringLiteral(" after it reached the printer; it may have printed") : QString()));
        }
        const std::optional<QueueState> device = queueState(connection, queue);
        if (!device)
            return lookFailed();
        dataSent = dataSent || (job->state == IPP_JSTATE_PROCESSING
                                && (device->dataSent() || QueueState::sentWords(job->message)));
        said = !job->message.isEmpty() && !device->connecting() ? job->message : device->words();
        if (device->deviceOff()) {
            seenFit.forget(queue);
            return giveUp(QStringLiteral("the printer cannot be reached") + device->detail());
        }
        if (job->state == IPP_JSTATE_STOPPED || device->state == IPP_PSTATE_STOPPED) {
            seenFit.forget(queue);
            return giveUp(QStringLiteral("the queue stopped") + device->detail());
        }
        last = QStringLiteral("job %1 is %2, not taken by the printer").arg(jobId).arg(jobStateWord(job->state));
        if (device->connecting())
            last += QStringLiteral(", the printer cannot be reached") + device->detail();
        else if (!job->message.isEmpty())
            last += QStringLiteral(" (") + job->message + QStringLiteral(")");
        else if (job->state == IPP_JSTATE_PROCESSING)
            last += device->detail();
        stateSeen = true;
        const auto rest = connection.deadline() - SpoolerClock::now();
        std::this_thread::sleep_for(std::min<SpoolerClock::duration>(limits.poll, std::max(rest, SpoolerClock::duration::zero())));
    }
    return giveUp(notPrinting());
}

// Lists the queues; runs on a printing thread.
SpoolerOutcome listQueues(const QString& server, std::chrono::milliseconds timeout)
{
    SpoolerOutcome outcome;
    SpoolerConnection connection(server, timeout);
    if (!connection.http()) {
        outcome.error = connection.error();
        return outcome;
    }
    QString defaultName;
    if (ipp_t* response = connection.call(ippNewRequest(IPP_OP_CUPS_GET_DEFAULT), "/")) {
        defaultName = ippText(response, "printer-name");
        ippDelete(response);
    } else if (!connection.lastStatus()) {
        // No answer at all: the listing would wait the same way.
        outcome.error = connection.lastError();
        return outcome;
    }
    ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
    static const char* const wanted[] = {"printer-name", "printer-info", "printer-location",
                                         "printer-make-and-model", "printer-state", "printer-is-accepting-jobs"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 6, nullptr, wanted);
    ipp_t* response = connection.call(request, "/");
    if (!response) {
        // A spooler without queues answers "not found".
        if (connection.lastStatus() != IPP_STATUS_ERROR_NOT_FOUND)
            outcome.error = connection.lastError();
        return outcome;
    }
    std::optional<PrinterInfo> current;
    auto flush = [&] {
        if (current && !current->url.isEmpty())
            outcome.printers.append(*current);
        current.reset();
    };
    for (ipp_attribute_t* attribute = ippFirstAttribute(response); attribute;
         attribute = ippNextAttribute(response)) {
        const char* name = ippGetName(attribute);
        if (ippGetGroupTag(attribute) != IPP_TAG_PRINTER || !name) {
            flush();
            continue;
        }
        if (!current)
            current.emplace();
        const QByteArray key(name);
        const char* value = ippGetString(attribute, 0, nullptr);
        if (key == "printer-name") {
            current->url = QString::fromUtf8(value);
            current->name = current->url;
            current->isDefault = current->url == defaultName;
        } else if (key == "printer-info") {
            current->comment = QString::fromUtf8(value);
        } else if (key == "printer-location") {
            current->location = QString::fromUtf8(value);
        } else if (key == "printer-make-and-model") {
            current->model = QString::fromUtf8(value);
        } else if (key == "printer-state") {
            current->isPaused = ippGetInteger(attribute, 0) == IPP_PSTATE_STOPPED;
            current->isAvailable = current->isAvailable && !current->isPaused;
        } else if (key == "printer-is-accepting-jobs") {
            current->isAvailable = current->isAvailable && ippGetBoolean(attribute, 0);
        }
    }
    flush();
    ippDelete(response);
    return outcome;
}

} // namespace

namespace {

// A job reference "<queue>/<id> <mark>" taken apart; an id of 0 when it
// is not one.
struct JobReference {
    QByteArray queue;
    int id = 0;
    QString mark;

    explicit JobReference(const QString& job)
    {
        const qsizetype space = job.indexOf(QLatin1Char(' '));
        const QString where = space > 0 ? job.left(space) : job;
        mark = space > 0 ? job.mid(space + 1) : QString();
        const qsizetype slash = where.lastIndexOf(QLatin1Char('/'));
        if (slash <= 0)
            return;
        queue = where.left(slash).toUtf8();
        id = where.mid(slash + 1).toInt();
    }
};

// What the spooler says of the job referred to, on `connection`.
JobFate fateOf(SpoolerConnection& connection, const JobReference& job)
{
    if (job.id <= 0)
        return JobFate::Unknown;
    const std::optional<JobState> state = jobState(connection, job.queue, job.id);
    if (!state)
        // A spooler that no longer knows the job cannot tell what became of it.
        return connection.lastStatus() == IPP_STATUS_ERROR_NOT_FOUND ? JobFate::Unknown : JobFate::Pending;
    // The number given again to another job (of another queue, or made by
    // someone else): ours is not known any more.
    if (!state->is(job.queue, job.mark))
        return JobFate::Unknown;
    if (state->state == IPP_JSTATE_COMPLETED)
        return JobFate::Printed;
    // Ended without completing (cancelled or aborted at the server, after
    // the till gave it up): only a job that never reached its printer did
    // not print. What the printer took may have come out.
    if (state->state >= IPP_JSTATE_CANCELED)
        return state->reachedPrinter() ? JobFate::Unknown : JobFate::WillNotPrint;
    return JobFate::Pending;
}

// What became of a job given up as one that may still print; runs on a
// printing thread.
JobFate lookAtJob(const QString& server, std::chrono::milliseconds timeout, const QString& reference)
{
    const JobReference job(reference);
    if (job.id <= 0)
        return JobFate::Unknown;
    SpoolerConnection connection(server, timeout);
    if (!connection.http())
        return JobFate::Pending;
    return fateOf(connection, job);
}

// Withdraws a job given up as one that may still print, once the spooler
// shows it is still ours and not ended; runs on a printing thread.
JobFate withdrawLeftJob(const QString& server, std::chrono::milliseconds timeout, const QString& reference)
{
    const JobReference job(reference);
    if (job.id <= 0)
        return JobFate::Unknown;
    const JobFate before = lookAtJob(server, timeout, reference);
    if (before != JobFate::Pending)
        return before;
    QString why;
    switch (withdrawJob(server, timeout, job.queue, job.id, why)) {
    case Withdrawal::WillNotPrint: return JobFate::WillNotPrint;
    case Withdrawal::Printed: return JobFate::Printed;
    // Ended: whether it printed cannot be told.
    case Withdrawal::MayHavePrinted: return JobFate::Unknown;
    case Withdrawal::NotWithdrawn: break;
    }
    return lookAtJob(server, timeout, reference);
}

// This till's jobs of `queue`, ended ones too, with their marks; none when
// the server could not be asked (a server without jobs lists none).
struct MarkedListing {
    int id = 0;
    QString uuid;
    int state = 0;
    int documents = -1;
};
std::optional<QList<MarkedListing>> listMarkedJobs(SpoolerConnection& connection, const QByteArray& queue)
{
    ipp_t* request = spoolerRequest(IPP_OP_GET_JOBS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printerUri(queue).constData());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
    ippAddBoolean(request, IPP_TAG_OPERATION, "my-jobs", 1);
    static const char* const wanted[] = {"job-id", "job-uuid", "job-state", "number-of-documents"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 4, nullptr, wanted);
    ipp_t* response = connection.call(request, "/");
    if (!response)
        return connection.lastStatus() == IPP_STATUS_ERROR_NOT_FOUND ? std::optional<QList<MarkedListing>>(QList<MarkedListing>())
                                                                      : std::nullopt;
    QList<MarkedListing> found;
    MarkedListing current;
    auto flush = [&] {
        if (current.id > 0)
            found.append(current);
        current = {};
    };
    for (ipp_attribute_t* a = ippFirstAttribute(response); a; a = ippNextAttribute(response)) {
        const char* name = ippGetName(a);
        if (!name || ippGetGroupTag(a) != IPP_TAG_JOB) {
            flush();
            continue;
        }
        const QByteArray key(name);
        if (key == "job-id")
            current.id = ippGetInteger(a, 0);
        else if (key == "job-uuid")
            current.uuid = QString::fromUtf8(ippGetString(a, 0, nullptr));
        else if (key == "job-state")
            current.state = ippGetInteger(a, 0);
        else if (key == "number-of-documents")
            current.documents = ippGetInteger(a, 0);
    }
    flush();
    ippDelete(response);
    return found;
}

// The job of `queue` that carries `mark`, asked for after a restart; runs
// on a thread of the service.
MarkedJob findJobByMark(const QString& server, std::chrono::milliseconds timeout, const QString& queueName,
                        const QString& mark)
{
    const QByteArray queue = queueName.toUtf8();
    SpoolerConnection connection(server, timeout);
    if (!connection.http())
        return MarkedJob{.fate = JobFate::Pending, .notAsked = true};
    const std::optional<QList<MarkedListing>> listed = listMarkedJobs(connection, queue);
    if (!listed)
        return MarkedJob{.fate = JobFate::Pending, .notAsked = true};
    int id = 0;
    int documents = -1;
    for (const MarkedListing& job : *listed)
        if (job.uuid == mark) {
            id = job.id;
            documents = job.documents;
        }
    if (id > 0 && documents == 0) {
        // Made, but the till stopped before its document went: it would
        // wait there for good. Withdrawn, it will not print.
        QString why;
        const Withdrawal withdrawn = withdrawJob(server, timeout, queue, id, why);
        if (withdrawn == Withdrawal::WillNotPrint || withdrawn == Withdrawal::MayHavePrinted)
            return MarkedJob{.fate = JobFate::WillNotPrint, .made = true};
    }
    if (id <= 0)
        // Never made (the till stopped before the server took the request).
        return MarkedJob{.fate = JobFate::WillNotPrint};
    const QString reference = QStringLiteral("%1/%2 %3").arg(queueName).arg(id).arg(mark);
    MarkedJob found{.fate = fateOf(connection, JobReference(reference)), .made = true, .job = reference};
    if (found.fate == JobFate::Pending && connection.lastStatus() != IPP_STATUS_OK && !connection.lastError().isEmpty())
        found.notAsked = true;
    return found;
}

// Withdraws the jobs of `queue` that carry one of `marks` (jobs asked for
// whose making was never answered, made by the spooler only later); runs
// on a thread of its own. Answers the marks found (withdrawn or ended), or
// none when the spooler could not be asked.
std::optional<QSet<QString>> withdrawLateMadeJobs(const QString& server, std::chrono::milliseconds timeout,
                                                  const QByteArray& queue, const QSet<QString>& marks)
{
    SpoolerConnection connection(server, timeout);
    if (!connection.http())
        return std::nullopt;
    const std::optional<QList<MarkedListing>> listed = listMarkedJobs(connection, queue);
    if (!listed)
        return std::nullopt;
    QList<MarkedListing> found;
    for (const MarkedListing& job : *listed)
        if (marks.contains(job.uuid))
            found.append(job);
    QSet<QString> settled;
    for (const MarkedListing& job : found) {
        if (job.state >= IPP_JSTATE_CANCELED) {
            settled.insert(job.uuid);
            continue;
        }
        ipp_t* cancel = spoolerRequest(IPP_OP_CANCEL_JOB);
        ippAddString(cancel, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printerUri(queue).constData());
        ippAddInteger(cancel, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job.id);
        ippAddString(cancel, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
        if (ipp_t* answer = connection.call(cancel, "/")) {
            ippDelete(answer);
            settled.insert(job.uuid);
        } else if (connection.lastStatus()) {
            // Refused: it has ended meanwhile.
            settled.insert(job.uuid);
        }
    }
    return settled;
}

} // namespace

// Jobs asked for whose making was never answered: a stalled print server
// that reads the request later makes the job then, and it would wait there
// for good without a document. They are looked for by the till's mark
// every little while until found and withdrawn, or until `watchFor` passed.
class CupsPrintService::LateMadeJobs {
public:
    LateMadeJobs(QString server, std::chrono::milliseconds timeout, std::chrono::milliseconds every,
                 std::chrono::milliseconds watchFor)
        : _server(std::move(server)), _timeout(timeout), _every(every), _watchFor(watchFor)
    {
        _thread.setMaxThreadCount(1);
        _thread.setObjectName(QStringLiteral("printing clean-up"));
    }

    static void watch(std::shared_ptr<LateMadeJobs> self, QByteArray queue, QString mark)
    {
        self->_marks.append({std::move(queue), std::move(mark), SpoolerClock::now() + self->_watchFor});
        if (!self->_running) {
            self->_running = true;
            Async::unawaited(sweep(std::move(self)), QStringLiteral("printing"));
        }
    }
    // No sweep starts after this; a withdrawal under way is waited out (at
    // most its time-out), as the service's own pool waits out its prints:
    // one left running would still be talking to the spooler library while
    // the process ends.
    void stop()
    {
        _stopped = true;
        _thread.clear();
        _thread.waitForDone();
    }

    // Looks for every mark once now (the till is about to end): what a
    // stalled server made late is withdrawn before the till goes.
    static QCoro::Task<> sweepNow(std::shared_ptr<LateMadeJobs> self)
    {
        if (!self->_stopped && !self->_marks.isEmpty())
            co_await sweepOnce(self);
    }

private:
    struct Mark {
        QByteArray queue;
        QString mark;
        SpoolerClock::time_point until;
    };

    static QCoro::Task<> sweep(std::shared_ptr<LateMadeJobs> self)
    {
        while (!self->_stopped && !self->_marks.isEmpty()) {
            co_await QCoro::sleepFor(self->_every);
            if (self->_stopped)
                break;
            co_await sweepOnce(self);
            const auto now = SpoolerClock::now();
            self->_marks.removeIf([now](const Mark& m) { return now >= m.until; });
        }
        self->_running = false;
    }

    static QCoro::Task<> sweepOnce(std::shared_ptr<LateMadeJobs> self)
    {
        {
            QList<QByteArray> queues;
            for (const Mark& m : self->_marks)
                if (!queues.contains(m.queue))
                    queues.append(m.queue);
            for (const QByteArray& queue : queues) {
                QSet<QString> marks;
                for (const Mark& m : self->_marks)
                    if (m.queue == queue)
                        marks.insert(m.mark);
                QFuture<std::optional<QSet<QString>>> look = QtConcurrent::run(
                    &self->_thread, [server = self->_server, timeout = self->_timeout, queue, marks] {
                        return withdrawLateMadeJobs(server, timeout, queue, marks);
                    });
                const std::optional<QSet<QString>> settled = co_await look;
                if (self->_stopped)
                    co_return;
                if (!settled)
                    continue;
                for (const QString& mark : *settled)
                    qInfo().noquote() << "printer: a job made late for a print given up was withdrawn: queue"
                                      << QString::fromUtf8(queue) << "mark" << mark;
                self->_marks.removeIf([&](const Mark& m) { return m.queue == queue && settled->contains(m.mark); });
            }
        }
    }

    const QString _server;
    const std::chrono::milliseconds _timeout;
    const std::chrono::milliseconds _every;
    const std::chrono::milliseconds _watchFor;
    QThreadPool _thread;
    QList<Mark> _marks;
    bool _running = false;
    bool _stopped = false;
};

CupsPrintService::CupsPrintService() : CupsPrintService(Config{}) {}

CupsPrintService::CupsPrintService(Config config)
    : _config(std::move(config)), _pool(std::make_unique<QThreadPool>()), _listPool(std::make_unique<QThreadPool>()),
      _seenFit(std::make_shared<QueuesSeenFit>(_config.queueSeenFor)),
      _lateMade(std::make_shared<LateMadeJobs>(_config.server, _config.withdrawTimeout, _config.lateMadeLookEvery,
                                               _config.lateMadeWatch))
{
    _pool->setMaxThreadCount(std::max(1, _config.threads));
    _pool->setObjectName(QStringLiteral("printing"));
    _listPool->setMaxThreadCount(2);
    _listPool->setObjectName(QStringLiteral("printer listing"));
}

CupsPrintService::~CupsPrintService()
{
    _lateMade->stop();
}

QCoro::Task<> CupsPrintService::withdrawLateMade()
{
    co_await LateMadeJobs::sweepNow(_lateMade);
}

QCoro::Task<MarkedJob> CupsPrintService::findMarkedJob(QString queue, QString mark)
{
    QFuture<MarkedJob> look = QtConcurrent::run(
        _listPool.get(), [server = _config.server, timeout = _config.withdrawTimeout, queue, mark] {
            return findJobByMark(server, timeout, queue, mark);
        });
    co_return co_await look;
}

int CupsPrintService::documentsAtOncePerPrinter() const
{
    return std::max(1, _config.threadsPerPrinter);
}

QString CupsPrintService::mediaOf(QSizeF pageSizePt)
{
    auto tenths = [](double points) { return QString::number(std::ceil(points / pdf::kPointsPerMm * 10 - 1e-6) / 10, 'f', 1); };
    return QStringLiteral("Custom.%1x%2mm").arg(tenths(pageSizePt.width()), tenths(pageSizePt.height()));
}

QCoro::Task<QList<PrinterInfo>> CupsPrintService::listPrinters()
{
    QFuture<SpoolerOutcome> listing =
        QtConcurrent::run(_listPool.get(), [server = _config.server, timeout = _config.timeout] {
            return listQueues(server, timeout);
        });
    const SpoolerOutcome outcome = co_await listing;
    if (!outcome.error.isEmpty())
        throw std::runtime_error(outcome.error.toStdString());
    co_return outcome.printers;
}

QCoro::Task<JobFate> CupsPrintService::jobFate(QString job)
{
    QFuture<JobFate> look = QtConcurrent::run(
        _listPool.get(), [server = _config.server, timeout = _config.withdrawTimeout, job] {
            return lookAtJob(server, timeout, job);
        });
    co_return co_await look;
}

QCoro::Task<JobFate> CupsPrintService::withdrawJob(QString job)
{
    QFuture<JobFate> withdrawal = QtConcurrent::run(
        _listPool.get(), [server = _config.server, timeout = _config.withdrawTimeout, job] {
            return withdrawLeftJob(server, timeout, job);
        });
    co_return co_await withdrawal;
}

QCoro::Task<bool> CupsPrintService::directPrint(PrinterInfo printer, QByteArray pdf, DirectPrintOptions options)
{
    // The address is the queue; the name is only what people read.
    const QString queue = printer.url;
    if (queue.isEmpty())
        throw std::runtime_error("printer " + printer.name.toStdString() + ": no printer address is set");
    if (!_queuesServed.contains(queue)) {
        // A printer's lane holds at most threadsPerPrinter of its jobs at
        // once: with a share for every printer served, printers that are off
        // hold only their own shares, never the threads a working one needs.
        _queuesServed.insert(queue);
        const qsizetype shares = qsizetype(documentsAtOncePerPrinter()) * _queuesServed.size();
        _pool->setMaxThreadCount(int(std::max<qsizetype>(std::max(1, _config.threads), shares)));
    }
    const auto limit = options.limit.count() > 0 ? std::min(options.limit, _config.timeout) : _config.timeout;
    const JobLimits limits{.limit = limit,
                           .startBy = SpoolerClock::now() + limit,
                           .poll = _config.poll,
                           .withdraw = _config.withdrawTimeout};
    QFuture<SpoolerOutcome> job =
        QtConcurrent::run(_pool.get(), [server = _config.server, limits, seenFit = _seenFit, queue, pdf, options] {
            return sendJob(server, limits, *seenFit, queue, pdf, options);
        });
    const SpoolerOutcome outcome = co_await job;
    if (!outcome.unanswered.isEmpty())
        LateMadeJobs::watch(_lateMade, queue.toUtf8(), outcome.unanswered);
    if (outcome.mayStillPrint)
        throw PrintMayStillPrint(outcome.error.toStdString(), outcome.job, outcome.said);
    if (!outcome.error.isEmpty())
        throw PrintFailed(outcome.error.toStdString(), outcome.said);
    co_return true;
}
