#include "core/services/printing/cups_print_service.h"

#include "core/services/printing/pdf_layout.h"

#include <QThreadPool>
#include <QtConcurrent>

#include <cups/cups.h>
#include <qcoro/qcorofuture.h>

#include <cmath>
#include <optional>
#include <stdexcept>

namespace {

using SpoolerClock = std::chrono::steady_clock;

// What a spooler call on a printing thread hands back: no exception crosses
// the thread, so the spooler's text reaches the caller whole.
struct SpoolerOutcome {
    QString error;
    QList<PrinterInfo> printers;
};

// Keeps a blocked read or write of the connection waiting until the
// deadline, then gives it up.
int spoolerKeepsWaiting(http_t*, void* data)
{
    return SpoolerClock::now() < *static_cast<SpoolerClock::time_point*>(data) ? 1 : 0;
}

// One connection to the spooler for one call, closed when it ends.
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
        _http = httpConnect2(host.constData(), port, nullptr, AF_UNSPEC, cupsEncryption(), 1, int(timeout.count()),
                             nullptr);
        if (!_http) {
            _error = QStringLiteral("the print service at %1 cannot be reached").arg(_where);
            return;
        }
        httpSetTimeout(_http, 0.2, &spoolerKeepsWaiting, &_deadline);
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
    // The spooler's text of the last failed step, or the time-out.
    QString lastError() const
    {
        if (SpoolerClock::now() >= _deadline)
            return QStringLiteral("no answer from the print service at %1 within %2 ms")
                .arg(_where)
                .arg(_timeout.count());
        const QString text = QString::fromUtf8(cupsLastErrorString());
        // A connection the spooler closed leaves only errno's "Success".
        if (text.isEmpty() || text == QLatin1String("Success"))
            return QStringLiteral("the print service at %1 closed the connection").arg(_where);
        return text;
    }

private:
    http_t* _http = nullptr;
    SpoolerClock::time_point _deadline;
    std::chrono::milliseconds _timeout;
    QString _where;
    QString _error;
};

bool spoolerFailed()
{
    return cupsLastError() > IPP_STATUS_OK_CONFLICTING;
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

// Empty when the queue takes jobs and prints them; otherwise why not: a
// stopped (paused) queue, one that refuses jobs, or a printer reported off.
QString queueRefusal(const SpoolerConnection& connection, const QByteArray& queue)
{
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printerUri(queue).constData());
    static const char* const wanted[] = {"printer-state", "printer-state-message", "printer-state-reasons",
                                         "printer-is-accepting-jobs"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 4, nullptr, wanted);
    ipp_t* response = cupsDoRequest(connection.http(), request, "/");
    if (!response || spoolerFailed()) {
        ippDelete(response);
        return connection.lastError();
    }
    QString refusal;
    ipp_attribute_t* state = ippFindAttribute(response, "printer-state", IPP_TAG_ENUM);
    ipp_attribute_t* accepting = ippFindAttribute(response, "printer-is-accepting-jobs", IPP_TAG_BOOLEAN);
    QStringList reasons;
    if (ipp_attribute_t* list = ippFindAttribute(response, "printer-state-reasons", IPP_TAG_KEYWORD)) {
        for (int i = 0; i < ippGetCount(list); ++i)
            reasons << QString::fromUtf8(ippGetString(list, i, nullptr));
    }
    const bool off = reasons.contains(QStringLiteral("offline-report")) || reasons.contains(QStringLiteral("offline"));
    if ((state && ippGetInteger(state, 0) == IPP_PSTATE_STOPPED) || off)
        refusal = QStringLiteral("the queue is stopped");
    else if (accepting && !ippGetBoolean(accepting, 0))
        refusal = QStringLiteral("the queue does not accept jobs");
    if (!refusal.isEmpty()) {
        const QString message = ippText(response, "printer-state-message");
        reasons.removeAll(QStringLiteral("none"));
        if (!message.isEmpty())
            refusal += QStringLiteral(" (") + message + QStringLiteral(")");
        else if (!reasons.isEmpty())
            refusal += QStringLiteral(" (") + reasons.join(QStringLiteral(", ")) + QStringLiteral(")");
    }
    ippDelete(response);
    return refusal;
}

// Sends one job; runs on a printing thread.
SpoolerOutcome sendJob(const QString& server, std::chrono::milliseconds timeout, const QString& queueName,
                       const QByteArray& pdf, const DirectPrintOptions& options)
{
    SpoolerOutcome outcome;
    const QByteArray queue = queueName.toUtf8();
    auto fail = [&](const QString& why) {
        outcome.error = QStringLiteral("printer ") + queueName + QStringLiteral(": ") + why;
        return outcome;
    };
    SpoolerConnection connection(server, timeout);
    if (!connection.http())
        return fail(connection.error());
    if (const QString refusal = queueRefusal(connection, queue); !refusal.isEmpty())
        return fail(refusal);

    // One Print-Job request to the queue: its attributes, then the document.
    const QByteArray uri = printerUri(queue);
    const QByteArray resource = "/printers/" + queue;
    ipp_t* request = ippNewRequest(IPP_OP_PRINT_JOB);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.constData());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, "Document");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, CUPS_FORMAT_PDF);
    if (!options.usePrinterSettings && options.pageSizePt.isValid()) {
        // The document's own page governs the job, whatever paper the queue
        // is set to.
        const QByteArray media = CupsPrintService::mediaOf(options.pageSizePt).toUtf8();
        cups_option_t* cupsOptions = nullptr;
        const int count = cupsAddOption("media", media.constData(), 0, &cupsOptions);
        cupsEncodeOptions2(request, count, cupsOptions, IPP_TAG_JOB);
        cupsFreeOptions(count, cupsOptions);
    }
    // The length counts the request's attributes and the document.
    http_status_t status = cupsSendRequest(connection.http(), request, resource.constData(),
                                           ippLength(request) + size_t(pdf.size()));
    if (status == HTTP_STATUS_CONTINUE)
        status = cupsWriteRequestData(connection.http(), pdf.constData(), size_t(pdf.size()));
    ipp_t* response = status == HTTP_STATUS_CONTINUE ? cupsGetResponse(connection.http(), resource.constData()) : nullptr;
    ippDelete(request);
    const bool accepted = response && !spoolerFailed() && ippFindAttribute(response, "job-id", IPP_TAG_INTEGER);
    ippDelete(response);
    if (!accepted)
        return fail(connection.lastError());
    return outcome;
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
    if (ipp_t* response = cupsDoRequest(connection.http(), ippNewRequest(IPP_OP_CUPS_GET_DEFAULT), "/")) {
        if (!spoolerFailed())
            defaultName = ippText(response, "printer-name");
        ippDelete(response);
    }
    ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
    static const char* const wanted[] = {"printer-name", "printer-info", "printer-location",
                                         "printer-make-and-model", "printer-state", "printer-is-accepting-jobs"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 6, nullptr, wanted);
    ipp_t* response = cupsDoRequest(connection.http(), request, "/");
    if (!response || spoolerFailed()) {
        // A spooler without queues answers "not found".
        if (cupsLastError() != IPP_STATUS_ERROR_NOT_FOUND)
            outcome.error = connection.lastError();
        ippDelete(response);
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
            current->isAvailable = current->isAvailable && ippGetInteger(attribute, 0) != IPP_PSTATE_STOPPED;
        } else if (key == "printer-is-accepting-jobs") {
            current->isAvailable = current->isAvailable && ippGetBoolean(attribute, 0);
        }
    }
    flush();
    ippDelete(response);
    return outcome;
}

} // namespace

CupsPrintService::CupsPrintService() : CupsPrintService(Config{}) {}

CupsPrintService::CupsPrintService(Config config) : _config(std::move(config)), _pool(std::make_unique<QThreadPool>())
{
    _pool->setMaxThreadCount(std::max(1, _config.threads));
    _pool->setObjectName(QStringLiteral("printing"));
}

CupsPrintService::~CupsPrintService() = default;

QString CupsPrintService::mediaOf(QSizeF pageSizePt)
{
    auto tenths = [](double points) { return QString::number(std::ceil(points / pdf::kPointsPerMm * 10 - 1e-6) / 10, 'f', 1); };
    return QStringLiteral("Custom.%1x%2mm").arg(tenths(pageSizePt.width()), tenths(pageSizePt.height()));
}

QCoro::Task<QList<PrinterInfo>> CupsPrintService::listPrinters()
{
    QFuture<SpoolerOutcome> listing =
        QtConcurrent::run(_pool.get(), [server = _config.server, timeout = _config.timeout] {
            return listQueues(server, timeout);
        });
    const SpoolerOutcome outcome = co_await listing;
    if (!outcome.error.isEmpty())
        throw std::runtime_error(outcome.error.toStdString());
    co_return outcome.printers;
}

QCoro::Task<bool> CupsPrintService::directPrint(PrinterInfo printer, QByteArray pdf, DirectPrintOptions options)
{
    // The address is the queue; the name is only what people read.
    const QString queue = printer.url;
    if (queue.isEmpty())
        throw std::runtime_error("printer " + printer.name.toStdString() + ": no printer address is set");
    QFuture<SpoolerOutcome> job =
        QtConcurrent::run(_pool.get(), [server = _config.server, timeout = _config.timeout, queue, pdf, options] {
            return sendJob(server, timeout, queue, pdf, options);
        });
    const SpoolerOutcome outcome = co_await job;
    if (!outcome.error.isEmpty())
        throw std::runtime_error(outcome.error.toStdString());
    co_return true;
}
