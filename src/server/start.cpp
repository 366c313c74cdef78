/*
 * Runs the till's local HTTP server and ties the event channel to it. startServer calls startImpl,
 * which reads the settings, binds the HTTP port with retries, then starts the channel on the next
 * port and lets order changes flow to it; a bind that fails for good throws, so the channel never
 * opens without the HTTP server. The constructor wires a request's way in advance: the
 * middlewares, then the router with its PIN check, right check and guard against repeated writes.
 * Handlers report refusals by throwing, and serverErrorLoggingMiddleware turns each exception into
 * a status. The helpers in between read bodies and check discounts and order lines.
 */
#include "server/start.h"

#include "core/config/app_text.h"
#include "core/database/app_state_database.h"
#include "core/database/order_write_gate.h"
#include "core/database/record_request_check.h"
#include "core/model/order_models/order_model.h"
#include "core/network/api.h"
#include "core/network/terminal_session.h"
#include "core/services/logger_service.h"
#include "core/services/order_sync_service.h"
#include "core/utils/async.h"
#include "core/utils/date_time.h"
#include "core/utils/disk_full.h"
#include "core/utils/employee_roles.h"
#include "core/utils/timers.h"
#include "server/close_fiscal.h"
#include "server/http_listener.h"
#include "server/port_guard.h"
#include "server/routes/warehouse_router.h"
#include "server/services/ws_server.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHostInfo>
#include <QNetworkInterface>
#include <QStandardPaths>

#include <cmath>
#include <cstdio>
#include <string_view>

namespace {

void serverStartLog(const QString& line)
{
    // Without noquote, QDebug would put the line in quotation marks and escape the quotes inside
    // it.
    qInfo().noquote() << line;
}

// The local wall time a request line starts with, to the millisecond
// ("2024-05-01T10:00:00.000"). Local time comes from the kept offset of the
// quarter hour, not from the system zone at every request.
QString requestLogTime()
{
    const DateTime::Fields f = DateTime::now().fields();
    // The text takes 23 characters and its terminator for a four-digit year; snprintf cuts a
    // longer one short instead of writing past the array.
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", f.year, f.month, f.day, f.hour,
                  f.minute, f.second, f.millisecond);
    return QString::fromLatin1(text);
}

// Whether a main-till address names this device.
bool namesThisDevice(const QString& host)
{
    const QString h = host.trimmed();
    // QHostAddress is null for text that is not an IP address, which sends host names to the
    // comparisons at the end. No name is resolved: only "localhost" and the machine's own name
    // match, in either case.
    const QHostAddress a(h);
    if (!a.isNull())
        return a.isLoopback() || a == QHostAddress(QHostAddress::AnyIPv4)
               || QNetworkInterface::allAddresses().contains(a);
    return h.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0
           || h.compare(QHostInfo::localHostName(), Qt::CaseInsensitive) == 0;
}

} // namespace

// ---- helpers ----------------------------------------------------------------

Json parseJson(Json value)
{
    // A body may be JSON packed in a JSON string, even several times over: a string holding
    // {"a":1} is parsed again and gives the object. The loop ends because a string's content is
    // always shorter than its quoted form. A string whose content is not JSON makes the parse
    // throw, so a plain text value is never returned.
    while (value.is_string())
        value = json::parse(value.get<QString>());
    return value;
}

namespace {

// A body that is no JSON at all (a NaN or Infinity where a number belongs,
// a body cut off) is refused in the till's words, quoting nothing of it;
// one nested too deep is refused with its clear reason.
[[noreturn]] void throwUnreadableBody(const JsonReadError& e)
{
    // The JSON reader names a document past its nesting limit so.
    if (std::string_view(e.what()).find("nested deeper than") != std::string_view::npos)
        throw RequestBodyError(std::string("the request body is not readable JSON: ") + e.what());
    throw RequestValueError("the request body is not JSON");
}

} // namespace

// Parses one layer only: a body that is a JSON string comes back as that string, and parseBody
// does the unwrapping.
Json readBodyJson(const QByteArray& body)
{
    try {
        return json::parse(body);
    } catch (const JsonReadError& e) {
        throwUnreadableBody(e);
    }
}

Json parseBody(const HttpRequest& request)
{
    Json body = readBodyJson(request.body);
    // parseJson parses again, after readBodyJson has left its own try block, so a bad inner text
    // needs this second catch to be refused in the same words.
    try {
        return parseJson(std::move(body));
    } catch (const JsonReadError& e) {
        throwUnreadableBody(e);
    }
}

// Returns the text of the first rule broken, or nothing when the discount may stand. The order of
// the checks decides which text the user sees.
std::optional<QString> validateOrderDiscount(const Order& order, double maxDiscountPercent)
{
    // With none of the three fields set there is no discount to judge, and the order passes before
    // its price is looked at.
    if (!order.discountValue && !order.discountType && !order.discountAmount)
        return std::nullopt;
    if (order.discountValue && *order.discountValue < 0)
        return QStringLiteral("Chegirma qiymati manfiy bo'lishi mumkin emas");
    if (order.discountAmount && *order.discountAmount < 0)
        return QStringLiteral("Chegirma summasi manfiy bo'lishi mumkin emas");
    if (order.discountType && *order.discountType != QLatin1String("percent")
        && *order.discountType != QLatin1String("fixed"))
        return QStringLiteral("Noto'g'ri chegirma turi");
    // Comparing an empty optional with a text gives false, so an order without a type skips the
    // percent limits, as does a percent discount without a value.
    if (order.discountType == QStringLiteral("percent") && order.discountValue) {
        if (*order.discountValue > maxDiscountPercent) {
            // A whole limit is shown without decimals and any other with one: 15.0 gives "15",
            // 12.5 gives "12.5".
            const QString limit = std::floor(maxDiscountPercent) == maxDiscountPercent
                                      ? QString::number(qint64(maxDiscountPercent))
                                      : QString::number(maxDiscountPercent, 'f', 1);
            return QStringLiteral("Foiz chegirma ruxsat etilgan ") + limit + QStringLiteral("% dan yuqori");
        }
        // Matters when the configured limit is itself above 100: with a limit of 150, a discount
        // of 120 passes the check before and is refused here.
        if (*order.discountValue > 100)
            return QStringLiteral("Foiz chegirma 100% dan oshishi mumkin emas");
    }
    if (order.price < 0)
        return QStringLiteral("Chegirmadan keyin summa manfiy bo'lishi mumkin emas");
    return std::nullopt;
}

std::optional<QString> validateLineAmount(double amount, double price)
{
    // The product is tested as well, because two finite numbers can overflow: 1e200 times 1e200 is
    // infinite. Only finiteness is judged here, not the sign.
    if (!std::isfinite(amount) || !std::isfinite(price) || !std::isfinite(amount * price))
        return QStringLiteral("Mahsulot miqdori yoki summasi son emas");
    return std::nullopt;
}

std::optional<QString> validateOrderLines(const Order& order)
{
    double sum = 0;
    for (const OrderItem& line : order.products) {
        if (std::optional<QString> error = validateLineAmount(line.amount, line.product.price))
            return error;
        sum += line.amount * line.product.price;
    }
    // Lines that are each finite can still add up to infinity, such as two of 1e308. With an
    // amount of 1 the line check tests the sum itself. An order without lines has the sum 0 and
    // passes.
    return validateLineAmount(1, sum);
}

// ---- the server -------------------------------------------------------------

QCoro::Task<RouteRights::Sender> LocalServer::senderOf(RequestPtr request)
{
    const QString pin = request->headerText("pin");
    RouteRights::Sender sender;
    // The employee is looked up first; the administrator PIN is asked about only when no employee
    // has this PIN. A sender with neither set is somebody unknown.
    sender.employee = co_await _access.employeeOf(pin);
    if (!sender.employee)
        sender.administratorPin = co_await _access.isAdminPin(pin);
    co_return sender;
}

QCoro::Task<std::optional<Employee>> LocalServer::orderEmployeeOf(RequestPtr request)
{
    const RouteRights::Sender sender = co_await senderOf(std::move(request));
    if (sender.employee)
        co_return sender.employee;
    // The administrator PIN belongs to no employee record, so the built-in administrator stands in
    // and callers still get an employee. Nothing is returned only for a PIN that matched neither.
    if (sender.administratorPin)
        co_return LoggerService::builtInAdmin();
    co_return std::nullopt;
}

bool LocalServer::mayDecrease(const RouteRights::Sender& sender, const AppModel& settings)
{
    if (sender.isAdmin())
        return true;
    if (!sender.employee)
        return false;
    // Every employee who is neither an administrator nor a cashier falls under the waiter setting.
    return EmployeeRoles::isCashierSync(*sender.employee) ? settings.canCahierDecrease : settings.canWaiterDecrease;
}

// Only wires things together; no port is opened until startImpl. The channel, port guard and
// fiscalizer given in the options are used in place of the shared ones.
LocalServer::LocalServer(ServerOptions options, QObject* parent)
    : QObject(parent), _options(std::move(options)), _access(_options.throttle), _repeatedWrites(_access),
      _ws(_options.wsServer ? _options.wsServer : &WsServer::instance()),
      _guard(_options.portGuard ? _options.portGuard : &PortGuard::instance())
{
    _fiscalizer = _options.fiscalizer ? _options.fiscalizer : paymentControllerFiscalizer();
    _imagesFolder = _options.imagesFolder;
    if (_imagesFolder.isEmpty())
        _imagesFolder = QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
                            .filePath(QStringLiteral("images"));
    _router.setAccessCheck([this](RequestPtr r) { return _access.check(std::move(r)); });
    // A writing route asks the right its page asks on the till's screens.
    _router.setRightCheck([this](RequestPtr r, QByteArray method, QString pattern) -> QCoro::Task<std::optional<HttpAnswer>> {
        // Reading routes ask for no right here; the access check set above is what they pass.
        if (!RouteRights::writes(method))
            co_return std::nullopt;
        const std::optional<RouteRight> right = RouteRights::rightOf(method, pattern);
        const RouteRights::Sender sender = co_await senderOf(std::move(r));
        // A writing route without a listed right asks for the administrator's, so a newly added
        // route stays closed to others until its right is listed.
        const RouteRight asked = right.value_or(RouteRight::Admin);
        const bool held = co_await RouteRights::holds(sender, asked);
        if (held)
            co_return std::nullopt;
        co_return RouteRights::refusal(asked);
    });
    // A repeated request id is looked at only once the PIN passed.
    _router.setGuard([this](RequestPtr r, RouteHandler handler) {
        return _repeatedWrites.handle(std::move(r), std::move(handler));
    });
    _repeatedWrites.setBillOf(&LocalServer::closeBillOf);
    registerRoutes();
    // The error step must stay around the request log, which writes its line and rethrows;
    // otherwise a failed request would be logged but not turned into an answer.
    _pipeline.use(&LocalServer::serverErrorLoggingMiddleware);
    _pipeline.use(&LocalServer::corsMiddleware);
    _pipeline.use(&LocalServer::requestLoggingMiddleware);
    _pipeline.use([this](RequestPtr r, HttpPipeline::Next next) { return selfRelayGuard(std::move(r), std::move(next)); });
    _pipeline.setHandler([this](RequestPtr r) { return _router.route(std::move(r)); });
}

LocalServer::~LocalServer()
{
    // The callback given to the channel holds this object, and the channel may outlive it, so it
    // must be taken back. The flags are set at the end of startImpl, so a server that never got
    // that far leaves alone callbacks it did not set.
    if (_knowsChannel)
        _ws->setKnownDevice({});
    if (_broadcasting)
        OrderSyncService::instance().setBroadcaster({});
}

LocalServer& LocalServer::instance()
{
    // The application object owns the server. QPointer turns null when the application deletes it,
    // so a later call makes a new one instead of returning a dangling reference.
    static QPointer<LocalServer> server;
    if (!server)
        server = new LocalServer(ServerOptions{}, QCoreApplication::instance());
    return *server;
}

HttpListener* LocalServer::listener() const
{
    return _listener.data();
}

bool LocalServer::isServing() const
{
    return _listener != nullptr;
}

quint16 LocalServer::port() const
{
    // The port really bound, which differs from the requested one when that was 0; 0 here means
    // not serving.
    return _listener ? _listener->port() : 0;
}

void LocalServer::registerRoutes()
{
    registerCatalogueRoutes();
    // The warehouse routes come last.
    registerWarehouseRoutes(_router);
}

// Ends with _listener set, or throws after the last failed attempt. Between attempts the port
// guard is asked to free the port.
QCoro::Task<> LocalServer::serveWithRetry(quint16 port)
{
    const QString where = _options.address.toString();
    for (int attempt = 1; attempt <= kBindAttempts; ++attempt) {
        // Each attempt gets a fresh listener with its callbacks set before it listens, so the
        // first connection already meets them. A failed one is deleted at once rather than left to
        // its parent, or they would pile up.
        auto* listener = new HttpListener([this](RequestPtr r) { return handle(std::move(r)); }, _options.limits, this);
        listener->setKnownDevice([this](const QHostAddress& a) { return _access.isKnownDevice(a); });
        listener->setShowsRightPin([this](const QHostAddress& a, const QString& pin) {
            return _access.showedRightPin(a, pin);
        });
        const std::optional<HttpListener::BindError> error = listener->listenOn(_options.address, port);
        if (!error) {
            _listener = listener;
            serverStartLog(QStringLiteral("Server tinglamoqda %1:%2 (urinish %3)").arg(where).arg(listener->port()).arg(attempt));
            co_return;
        }
        delete listener;
        serverStartLog(QStringLiteral("Server bind xato (urinish %1/%2) port=%3 errno=%4: %5")
                .arg(attempt)
                .arg(kBindAttempts)
                .arg(port)
                .arg(error->code >= 0 ? QString::number(error->code) : QStringLiteral("null"),
                     error->message.isEmpty() ? QStringLiteral("null") : error->message));
        // After the last attempt neither the guard nor the wait would help, so giving up comes
        // before both. The flag tells startServer that the port was the cause.
        if (attempt == kBindAttempts) {
            serverStartLog(QStringLiteral("XATO: %1 portini ozod qilib bo'lmadi. Iltimos scripts/tavrix-fix-port.bat ni admin "
                               "sifatida ishga tushiring.")
                    .arg(port));
            _gaveUpOnPort = true;
            throw std::runtime_error(
                QStringLiteral("port %1 could not be bound: %2").arg(port).arg(error->message).toStdString());
        }
        // The wait grows with the attempt, 1000 ms after the first and 2000 ms after the second,
        // unless the guard freed the port, when 300 ms is enough.
        int waitMs = attempt * 1000;
        try {
            // A guard that throws is only logged: the port may come free by itself, so the next
            // attempt is still made.
            const auto freed = co_await _guard->ensurePortFree(port);
            if (freed) {
                serverStartLog(QStringLiteral("PortGuard %1 ni ozod qildi — qayta urinilmoqda").arg(port));
                waitMs = 300;
            } else {
                serverStartLog(QStringLiteral("PortGuard ozod qila olmadi — keyingi urinish kutilmoqda..."));
            }
        } catch (const std::exception& e) {
            serverStartLog(QStringLiteral("PortGuard kutilmagan xato — keyingi urinishga o'tilmoqda ") + QString::fromUtf8(e.what()));
        }
        co_await Timers::wait(waitMs);
    }
}

QCoro::Task<> LocalServer::startImpl()
{
    serverStartLog(QStringLiteral("Server running..."));
    // Room for many terminals without ever running out of descriptors.
    static const long descriptors = raiseDescriptorLimit();
    // The static initializer raises the limit once per process, however often a start is tried;
    // the value itself is not needed.
    Q_UNUSED(descriptors);
    const AppModel settings = co_await AppStateDatabase().getApp();
    const quint16 port = _options.port ? *_options.port : quint16(settings.localServerPort);
    // Kept before anything can fail on the port, because startServer names it when reporting a
    // failure.
    _requestedPort = port;
    // A terminal whose main till runs on this same machine would take the
    // main till's ports (both use `localServerPort`), or lose them to it:
    // it opens none of its own and reaches the main till directly.
    const QString mainTill = settings.apiUrl.value_or(QString());
    // All three must hold. A terminal given another port in its options still opens it, even with
    // the main till on this machine.
    if (TerminalSession::isTerminal(mainTill) && port == settings.localServerPort && namesThisDevice(mainTill)) {
        serverStartLog(QStringLiteral("Server: asosiy kassa shu qurilmada (%1:%2) — terminal o'z portini ochmaydi")
                           .arg(mainTill)
                           .arg(port));
        // This is a normal end, not a failure: nothing is serving, but gaveUpOnPort stays false,
        // so startServer reports nothing.
        co_return;
    }
    co_await serveWithRetry(port);
    // Only the instance that serves the settings' port names itself the
    // data folder's server (the port guard ends no other).
    if (!_options.port)
        _guard->recordThisInstance();
    // A free port picked by the system (tests) gives the channel a free one too.
    _ws->start(port == 0 ? 0 : quint16(port + 1));
    // Devices that showed a right PIN here keep their share of the channel.
    _ws->setKnownDevice([this](const QHostAddress& a) { return _access.isKnownDevice(a); });
    _knowsChannel = true;
    // Order changes reach the terminals while the channel runs.
    WsServer* ws = _ws;
    // The callback holds the channel and not this object. A channel whose bind failed does not
    // stop the start, so each order change asks whether it is running; while it is not, the change
    // is not broadcast.
    OrderSyncService::instance().setBroadcaster([ws](const QString& orderId, const QString& event, const QString& placeId) {
        if (ws->isRunning())
            ws->broadcastOrderEvent(orderId, event, placeId.isEmpty() ? std::nullopt : std::optional<QString>(placeId));
    });
    _broadcasting = true;
    serverStartLog(QStringLiteral("Server & WebSocket ready"));
}

ServerStartStatus& ServerStartStatus::instance()
{
    static ServerStartStatus status;
    return status;
}

void ServerStartStatus::setFailed(quint16 port)
{
    // Stored before the signal goes out, so a slot that asks the status already finds the port.
    _failedPort = port;
    Q_EMIT failed(port);
}

QCoro::Task<> startServer()
{
    // Every exception ends here, so a failed start is reported and logged but never reaches
    // whoever awaits this task.
    try {
        co_await LocalServer::instance().startImpl();
    } catch (...) {
        // Must be called inside the handler, while the exception is still the current one.
        const QString error = Async::describeCurrentException();
        Async::reportError(QStringLiteral("server-startup"), error);
        serverStartLog(QStringLiteral("Server start fatal: ") + error);
        // Only a port that stayed busy is told as one; any other failure
        // (a settings record that cannot be read, say) is told where it is.
        if (!LocalServer::instance().isServing() && LocalServer::instance().gaveUpOnPort())
            ServerStartStatus::instance().setFailed(LocalServer::instance().requestedPort());
    }
}

// ---- middleware ---------------------------------------------------------------

void LocalServer::addCorsHeaders(HttpAnswer& answer)
{
    answer.setHeader("Access-Control-Allow-Origin", "*");
    answer.setHeader("Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS");
    answer.setHeader("Access-Control-Allow-Headers", "Origin, Content-Type, Authorization, X-Requested-With");
}

void LocalServer::reportHandlerError(const HttpRequest& request, const QString& error)
{
    QString remote = request.headerText("x-forwarded-for");
    if (remote.isEmpty())
        remote = request.headerText("host");
    if (remote.isEmpty())
        remote = QStringLiteral("n/a");
    Async::reportError(QStringLiteral("server"), error,
                       {{QStringLiteral("method"), QString::fromLatin1(request.method)},
                        {QStringLiteral("url"), pathForLog(request.url.toString())},
                        {QStringLiteral("remote"), remote}});
}

// Gives each kind of failure its answer: 400 for a bad body or value, 409 for a stale copy, 413
// for a list too long, 507 for a full disk and 500 for the rest. Only the last group is reported
// as an error.
QCoro::Task<HttpAnswer> LocalServer::serverErrorLoggingMiddleware(RequestPtr request, HttpPipeline::Next next)
{
    QString error;
    std::optional<QString> unreadableBody;
    std::optional<QString> refused;
    bool diskFull = false;
    bool stale = false;
    bool tooLong = false;
    try {
        // The request is passed as a copy of the pointer, not moved, because the error report
        // below still needs it. Awaiting inside the try is what brings a handler's later
        // exceptions to these handlers.
        co_return co_await next(request);
    } catch (const RequestBodyError& e) {
        // The first handler that fits wins, so a type derived from another one here has to be
        // caught before its base.
        unreadableBody = QString::fromUtf8(e.what());
    } catch (const JsonReadError&) {
        // A body that is not JSON, or a value of the wrong kind where a
        // number (or any value) belongs.
        refused = appText(QStringLiteral("requestValueInvalid"));
    } catch (const SaleRefused& e) {
        // A number or payment line the till's own screens would not give.
        refused = e.text();
    } catch (const RecordCopyStale&) {
        stale = true;
    } catch (const RequestListTooLong&) {
        tooLong = true;
    } catch (const DiskFullFailure&) {
        // Whichever store met it: the object database, a box, the outbox.
        diskFull = true;
        error = Async::describeCurrentException();
    } catch (...) {
        error = Async::describeCurrentException();
    }
    if (unreadableBody)
        co_return HttpAnswer::error(*unreadableBody, 400);
    if (refused)
        co_return HttpAnswer::error(*refused, 400);
    if (stale)
        co_return HttpAnswer::error(appText(QStringLiteral("recordCopyStale")), 409);
    if (tooLong)
        co_return HttpAnswer::error(appText(QStringLiteral("listTooLong")), 413);
    if (diskFull) {
        // Nothing of the write was stored; the caller is told why (the crash
        // log, on the same full disk, is no place for it).
        qWarning().noquote() << "Request refused, the disk is full: " + error;
        co_return HttpAnswer::error(appText(QStringLiteral("mainTillDiskFull")), 507);
    }
    reportHandlerError(*request, error);
    Json body = Json::object();
    // The caller gets a fixed word; the exception's own text goes only to the error report.
    body["error"] = "internal_server_error";
    co_return HttpAnswer::json(body, 500);
}

QCoro::Task<HttpAnswer> LocalServer::corsMiddleware(RequestPtr request, HttpPipeline::Next next)
{
    HttpAnswer answer;
    // A browser's preflight request carries no PIN, so it is answered here, before the router's
    // access check could refuse it.
    if (request->method == "OPTIONS")
        answer = HttpAnswer::empty(200);
    else
        answer = co_await next(request);
    addCorsHeaders(answer);
    co_return answer;
}

QCoro::Task<HttpAnswer> LocalServer::requestLoggingMiddleware(RequestPtr request, HttpPipeline::Next next)
{
    QElapsedTimer timer;
    timer.start();
    // Taken before the handler runs: the line is written when the request ends but shows when it
    // began, so lines of overlapping requests may stand out of time order.
    const QString started = requestLogTime();
    // Query strings may carry personal data: the line names the path only.
    const QString target = QString::fromLatin1(request->method) + QLatin1Char(' ');
    try {
        HttpAnswer answer = co_await next(request);
        // The path is filled in last, so a "%" and digit inside it cannot be taken for the place
        // of a later value.
        serverStartLog(QStringLiteral("%1  %2ms %3[%4] %5")
                .arg(started)
                .arg(timer.elapsed())
                .arg(target)
                .arg(answer.status)
                .arg(request->path));
        co_return answer;
    } catch (...) {
        // The last three texts are filled in by one call, which does not search the inserted text
        // again: a path holding "%5" stays as it is and the error keeps its own place.
        serverStartLog(QStringLiteral("%1  %2ms %3%4 failed: %5")
                .arg(started)
                .arg(timer.elapsed())
                .arg(target, request->path, Async::describeCurrentException()));
        // Passes the same exception on, with its type intact, for serverErrorLoggingMiddleware to
        // choose the status by.
        throw;
    }
}

QCoro::Task<HttpAnswer> LocalServer::selfRelayGuard(RequestPtr request, HttpPipeline::Next next) const
{
    if (request->path.startsWith(QLatin1String("/api/"))) {
        const TerminalSession::Address address = co_await TerminalSession::address();
        // Compared with the port really bound, so a main till on this machine at another port
        // passes. The device test comes last because it may have to list the network interfaces.
        if (TerminalSession::isTerminal(address.apiUrl) && address.localServerPort == port()
            && namesThisDevice(address.apiUrl))
            co_return HttpAnswer::error(QStringLiteral("The main till address in the settings points to this "
                                                       "device itself"),
                                        502);
    }
    co_return co_await next(std::move(request));
}
