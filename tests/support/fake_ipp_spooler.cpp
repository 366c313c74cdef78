/*
 * Plays the server side of IPP inside the test process. Until stall() removes it, a responder on
 * the peer server sees each HTTP request first and decides whether to handle it now, answer it
 * late or keep it for thaw(). Handling means decoding the body as an IPP message, switching on its
 * operation and encoding the reply into an HTTP body. Job history sits in two lists: _created has
 * a record of each accepted job and gives out ids by position, while jobs has separate copies of
 * those that got a document. A state change has to reach both, which is what setJobState() is for.
 */
#include "support/fake_ipp_spooler.h"

#include <cups/cups.h>

#include <QTimer>

#include <cstring>
#include <utility>

namespace {

// A cursor over a request body it does not own, so the body must outlive it. Once the IPP message
// is decoded, `at` marks where the document data begins.
struct IppReader {
    const QByteArray* bytes;
    qsizetype at = 0;
};

// Hands over no more than is left: with 10 bytes left and 16 wanted it copies 10, and the next
// call returns 0, telling the IPP library that the input has ended.
ssize_t readIppBytes(void* context, ipp_uchar_t* buffer, size_t wanted)
{
    auto* reader = static_cast<IppReader*>(context);
    const qsizetype n = std::min<qsizetype>(qsizetype(wanted), reader->bytes->size() - reader->at);
    std::memcpy(buffer, reader->bytes->constData() + reader->at, size_t(n));
    reader->at += n;
    return n;
}

ssize_t writeIppBytes(void* context, ipp_uchar_t* buffer, size_t size)
{
    static_cast<QByteArray*>(context)->append(reinterpret_cast<const char*>(buffer), qsizetype(size));
    return ssize_t(size);
}

// IPP_TAG_ZERO matches an attribute of any value type, so names, keywords and URIs can all be read
// this way. A missing attribute gives a null QString.
QString ippString(ipp_t* message, const char* name)
{
    ipp_attribute_t* attribute = ippFindAttribute(message, name, IPP_TAG_ZERO);
    const char* value = attribute ? ippGetString(attribute, 0, nullptr) : nullptr;
    return value ? QString::fromUtf8(value) : QString();
}

// The failure is set inside the IPP message only; answer() still sends it with HTTP status 200,
// because IPP carries its own status.
void refuse(ipp_t* response, ipp_status_t status, const char* message)
{
    ippSetStatusCode(response, status);
    ippAddString(response, IPP_TAG_OPERATION, IPP_TAG_TEXT, "status-message", nullptr, message);
}

} // namespace

FakeIppSpooler::FakeIppSpooler()
{
    peer.setResponder([this](const FakePeerServer::Request& request) -> std::optional<FakePeerServer::Answer> {
        // Other methods fall through to the peer's queued, fixed and default answers.
        if (request.method != "POST")
            return std::nullopt;
        // Tested before the delay and before answer(), so a frozen request changes no job until
        // thaw() runs it.
        if (_frozen) {
            _backlog.append(request);
            return FakePeerServer::Answer::stall();
        }
        if (_delayMs > 0) {
            // Handled now, answered later.
            const FakePeerServer::Answer late = answer(request);
            const QByteArray body = request.body;
            // The timer finds its request among the held ones by comparing bodies; answering the
            // others with stall() leaves them held for their own timers.
            QTimer::singleShot(_delayMs, &peer, [this, body, late] {
                peer.releaseStalled([&](const FakePeerServer::Request& held) {
                    return held.body == body ? late : FakePeerServer::Answer::stall();
                });
            });
            return FakePeerServer::Answer::stall();
        }
        return answer(request);
    });
}

void FakeIppSpooler::freeze()
{
    _frozen = true;
}

void FakeIppSpooler::thaw()
{
    _frozen = false;
    // Handled in the order they came, whether their client still waits.
    const QList<FakePeerServer::Request> backlog = std::exchange(_backlog, {});
    // The whole backlog is run before anything is released, so a request takes effect even if its
    // client has gone. The body then links each answer to its held connection; a held request that
    // matches no backlog entry has its connection closed.
    QList<QPair<QByteArray, FakePeerServer::Answer>> answers;
    for (const FakePeerServer::Request& request : backlog)
        answers.append({request.body, answer(request)});
    peer.releaseStalled([&answers](const FakePeerServer::Request& request) {
        for (const auto& [body, answer] : answers)
            if (body == request.body)
                return answer;
        return FakePeerServer::Answer::drop();
    });
}

QList<FakeIppSpooler::Job> FakeIppSpooler::printed() const
{
    QList<Job> out;
    for (const Job& job : jobs)
        if (job.state == IPP_JSTATE_COMPLETED)
            out.append(job);
    return out;
}

FakeIppSpooler::Queue* FakeIppSpooler::queue(const QString& name)
{
    for (Queue& q : _queues)
        if (q.name == name)
            return &q;
    return nullptr;
}

// Changes the queue record only: an unknown name is ignored, and jobs keep the state they had.
// Print-Job and Send-Document read the queue's state at the moment a document arrives.
void FakeIppSpooler::setQueueState(const QString& name, int state, const QString& message)
{
    if (Queue* q = queue(name)) {
        q->state = state;
        q->stateMessage = message;
    }
}

// Ids start at 1 and follow the order of _created, so job 3 is _created[2]. The entry in jobs is a
// separate copy and is searched by id; a job still without a document has none there.
void FakeIppSpooler::setJobState(int id, int state)
{
    if (id >= 1 && id <= _created.size())
        _created[id - 1].state = state;
    for (Job& job : jobs)
        if (job.id == id)
            job.state = state;
}

QString FakeIppSpooler::server() const
{
    return peer.host() + QStringLiteral(":") + QString::number(peer.port());
}

void FakeIppSpooler::stall()
{
    // Without a responder, requests skip the IPP handling and go to the peer's routes; where no
    // route answers, the default answer holds them.
    peer.setResponder({});
    peer.setDefaultAnswer(FakePeerServer::Answer::stall());
}

const FakeIppSpooler::Queue* FakeIppSpooler::queue(const QString& name) const
{
    for (const Queue& q : _queues)
        if (q.name == name)
            return &q;
    return nullptr;
}

// Applies the effects of one request to the job lists and builds its answer. Each return path has
// to free the request message, and the response too once it exists, so the cases below leave the
// switch with break instead of returning.
FakePeerServer::Answer FakeIppSpooler::answer(const FakePeerServer::Request& http)
{
    ipp_t* request = ippNew();
    IppReader reader{&http.body};
    // IPP_STATE_DATA means the attributes were read up to their end tag, so reader.at is then the
    // first document byte. A body cut short before that gets HTTP 400.
    if (ippReadIO(&reader, &readIppBytes, 1, nullptr, request) != IPP_STATE_DATA) {
        ippDelete(request);
        return FakePeerServer::Answer::empty(400);
    }
    const QByteArray document = http.body.mid(reader.at);
    // Decided after decoding, since the operation is known only then, and before the switch, so a
    // dropped request leaves no job behind.
    if (_dropped.contains(int(ippGetOperation(request)))) {
        ippDelete(request);
        return FakePeerServer::Answer::drop();
    }
    ipp_t* response = ippNewResponse(request);
    const QString uri = ippString(request, "printer-uri");
    // Takes what follows the first "/printers/", so a URI ending in "/printers/Till" gives "Till".
    // A URI without that part gives an empty name.
    const QString name = uri.section(QStringLiteral("/printers/"), 1);
    const Queue* target = queue(name);

    switch (ippGetOperation(request)) {
    case IPP_OP_CUPS_GET_DEFAULT:
        refuse(response, IPP_STATUS_ERROR_NOT_FOUND, "No default printer.");
        break;
    case IPP_OP_CUPS_GET_PRINTERS:
        if (_queues.isEmpty())
            refuse(response, IPP_STATUS_ERROR_NOT_FOUND, "No destinations added.");
        for (const Queue& q : _queues) {
            // Starts a new attribute group for each queue; without it the attributes of several
            // queues would run together as one printer.
            ippAddSeparator(response);
            ippAddString(response, IPP_TAG_PRINTER, IPP_TAG_NAME, "printer-name", nullptr, q.name.toUtf8().constData());
            ippAddInteger(response, IPP_TAG_PRINTER, IPP_TAG_ENUM, "printer-state", q.state);
            ippAddBoolean(response, IPP_TAG_PRINTER, "printer-is-accepting-jobs", q.accepting);
        }
        break;
    case IPP_OP_GET_PRINTER_ATTRIBUTES:
        if (!target) {
            refuse(response, IPP_STATUS_ERROR_NOT_FOUND, "The printer or class does not exist.");
            break;
        }
        // What CUPS's own client needs to take the queue as a destination.
        ippAddString(response, IPP_TAG_PRINTER, IPP_TAG_NAME, "printer-name", nullptr, name.toUtf8().constData());
        ippAddString(response, IPP_TAG_PRINTER, IPP_TAG_URI, "printer-uri-supported", nullptr,
                     uri.toUtf8().constData());
        ippAddInteger(response, IPP_TAG_PRINTER, IPP_TAG_ENUM, "printer-type", CUPS_PRINTER_LOCAL);
        ippAddString(response, IPP_TAG_PRINTER, IPP_TAG_MIMETYPE, "document-format-supported", nullptr,
                     "application/pdf");
    {
        // A job printing to a switched-off device keeps the queue busy
        // trying to reach it.
        bool busy = false;
        for (const Job& job : jobs)
            busy = busy || (job.queue == name && job.state == IPP_JSTATE_PROCESSING);
        // Example: a job sent to an idle queue with an unreachable device is processing, so the
        // queue reports state 4, "connecting-to-device" and the unreachable message. Cancelling
        // that job makes busy false, and the stored state 3 and "none" show again.
        const bool connecting = busy && !target->deviceReachable;
        QStringList reasons = target->reasons;
        QString message = target->stateMessage;
        if (connecting) {
            // "none" says there is no reason at all, so it cannot stand beside another one.
            reasons.removeAll(QStringLiteral("none"));
            reasons.append(QStringLiteral("connecting-to-device"));
            if (message.isEmpty())
                message = QStringLiteral("The printer is unreachable at this time.");
        }
        ippAddInteger(response, IPP_TAG_PRINTER, IPP_TAG_ENUM, "printer-state", busy ? 4 : target->state);
        ippAddBoolean(response, IPP_TAG_PRINTER, "printer-is-accepting-jobs", target->accepting);
        ippAddString(response, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-state-message", nullptr,
                     message.toUtf8().constData());
        for (const QString& reason : reasons)
            ippAddString(response, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "printer-state-reasons", nullptr,
                         reason.toUtf8().constData());
        break;
    }
    case IPP_OP_PRINT_JOB:
    case IPP_OP_CREATE_JOB:
        if (!target) {
            refuse(response, IPP_STATUS_ERROR_NOT_FOUND, "The printer or class does not exist.");
        } else if (!target->accepting) {
            refuse(response, IPP_STATUS_ERROR_NOT_ACCEPTING_JOBS, "Destination is not accepting jobs.");
        } else {
            // Entries are never removed from _created, so its size plus one is always an unused
            // id: after two jobs the next is 3.
            const int id = int(_created.size()) + 1;
            _created.append({name, ippString(request, "job-name"), ippString(request, "media"), {}, id,
                             IPP_JSTATE_PENDING});
            if (ippGetOperation(request) == IPP_OP_PRINT_JOB) {
                _created.last().document = document;
                // Appended before setJobState(), which would otherwise find no copy in jobs to
                // update.
                jobs.append(_created.last());
                if (target->state != IPP_PSTATE_STOPPED)
                    setJobState(id, target->deviceReachable ? IPP_JSTATE_COMPLETED : IPP_JSTATE_PROCESSING);
            }
            ippAddInteger(response, IPP_TAG_JOB, IPP_TAG_INTEGER, "job-id", id);
            // Read after the state change: Print-Job answers 9 on a reachable queue, 5 on an
            // unreachable one and 3 on a stopped one, while Create-Job answers 3.
            ippAddInteger(response, IPP_TAG_JOB, IPP_TAG_ENUM, "job-state", _created.last().state);
        }
        break;
    case IPP_OP_SEND_DOCUMENT: {
        ipp_attribute_t* id = ippFindAttribute(request, "job-id", IPP_TAG_INTEGER);
        // A missing job-id gives -1 and an id of 0 gives -1 as well, so both fail the range check
        // below.
        const int index = id ? ippGetInteger(id, 0) - 1 : -1;
        if (index < 0 || index >= _created.size()) {
            refuse(response, IPP_STATUS_ERROR_NOT_FOUND, "Job does not exist.");
            break;
        }
        if (_created[index].state != IPP_JSTATE_PENDING) {
            refuse(response, IPP_STATUS_ERROR_NOT_POSSIBLE, "Job is not pending.");
            break;
        }
        Job job = _created[index];
        job.document = document;
        jobs.append(job);
        // The queue stored with the job decides what happens to the document, not the printer-uri
        // of this request.
        const Queue* on = queue(job.queue);
        if (on && on->state != IPP_PSTATE_STOPPED)
            setJobState(job.id, on->deviceReachable ? IPP_JSTATE_COMPLETED : IPP_JSTATE_PROCESSING);
        ippAddInteger(response, IPP_TAG_JOB, IPP_TAG_INTEGER, "job-id", index + 1);
        break;
    }
    case IPP_OP_GET_JOB_ATTRIBUTES:
    case IPP_OP_CANCEL_JOB: {
        ipp_attribute_t* id = ippFindAttribute(request, "job-id", IPP_TAG_INTEGER);
        const int index = id ? ippGetInteger(id, 0) - 1 : -1;
        if (index < 0 || index >= _created.size()) {
            refuse(response, IPP_STATUS_ERROR_NOT_FOUND, "Job does not exist.");
            break;
        }
        const int state = _created[index].state;
        if (ippGetOperation(request) == IPP_OP_GET_JOB_ATTRIBUTES) {
            ippAddInteger(response, IPP_TAG_JOB, IPP_TAG_ENUM, "job-state", state);
            ippAddString(response, IPP_TAG_JOB, IPP_TAG_KEYWORD, "job-state-reasons", nullptr,
                         state == IPP_JSTATE_PROCESSING ? "job-printing"
                         : state == IPP_JSTATE_COMPLETED ? "job-completed-successfully"
                         : state == IPP_JSTATE_CANCELED ? "job-canceled-by-user" : "none");
        } else if (state >= IPP_JSTATE_CANCELED) {
            // States from 7 up are final, so they are refused: cancelling job 2 after it printed
            // says "Job #2 is already completed - can't cancel."
            const QByteArray text = QStringLiteral("Job #%1 is already %2 - can't cancel.")
                                        .arg(index + 1)
                                        .arg(state == IPP_JSTATE_COMPLETED ? "completed"
                                             : state == IPP_JSTATE_CANCELED ? "canceled" : "aborted")
                                        .toUtf8();
            refuse(response, IPP_STATUS_ERROR_NOT_POSSIBLE, text.constData());
        } else {
            // Reached by pending and processing jobs. Ending a processing job can also free its
            // queue, since busy is worked out from the jobs on each query.
            setJobState(index + 1, IPP_JSTATE_CANCELED);
        }
        break;
    }
    default:
        break;
    }
    QByteArray body;
    // Writing starts with the message header only from the idle state.
    ippSetState(response, IPP_STATE_IDLE);
    ippWriteIO(&body, &writeIppBytes, 1, nullptr, response);
    ippDelete(response);
    ippDelete(request);
    FakePeerServer::Answer out;
    out.status = 200;
    out.headers = {{"Content-Type", "application/ipp"}};
    out.body = body;
    return out;
}
