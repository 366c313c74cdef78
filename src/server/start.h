#pragma once
// The local HTTP server of every device: start-up with retry on a busy port,
// the middleware chain (error logging, CORS, request logging, router), the
// access rule and the table of routes.
//
// Program start-up calls startServer() without waiting; it binds
// `localServerPort` of the settings (8080) with up to four attempts, then
// starts the event channel on the next port. The server never stops.
//
// Handlers copy what they need out of the request (it is theirs, by shared
// pointer) and may await stores; requests interleave on the one event loop.

#include "core/services/receipt_question.h"
#include "core/model/app_model.h"
#include "server/http_router.h"
#include "server/pin_access.h"
#include "server/route_rights.h"
#include "server/services/repeated_writes.h"

#include <QHostAddress>
#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <optional>

class HttpListener;
class PortGuard;
class WsServer;
struct Order;

// A fiscal receipt registered for a terminal's close.
struct FiscalReceipt {
    QString fiscalSign;
    QString qrCodeUrl;
    QString receiptSeq;
    QString terminalId;
    QString dateTime;
    QString appletVersion;
    QString receiptId;
};

// What registering a close's sale gave: a receipt, or why there is none.
struct FiscalOutcome {
    std::optional<FiscalReceipt> receipt;
    std::optional<QString> error;
    // True when the till's rules refused the close (offline too long, a
    // missing marking code, full receipt memory) rather than the module failing.
    bool refused = false;
    // The module may have registered this sale's receipt and cannot tell:
    // `error` is the question for the cashier who sent the close.
    bool askCashier = false;
    // The cashier answered that the module registered it: the sale is
    // booked without a new receipt, its request kept on record as confirmed
    // by the cashier.
    bool confirmedByCashier = false;
};

// Registers the sale of an order being closed, as a close on the till does.
using Fiscalizer = std::function<QCoro::Task<FiscalOutcome>(Order order, AppModel settings)>;

struct ServerOptions {
    // Production listens on all IPv4 interfaces; tests on loopback.
    QHostAddress address = QHostAddress::AnyIPv4;
    // Where product images are kept; empty: "images" in the
    // application-support folder.
    QString imagesFolder;
    PinAccess::Throttle throttle{};
    // Null: the process-wide ones.
    PortGuard* portGuard = nullptr;
    WsServer* wsServer = nullptr;
    // Body size and idle time-out of every connection.
    HttpLimits limits{};
    // Takes the place of the settings' port (tests bind a free one).
    std::optional<quint16> port;
    // How the close route registers a sale; none: through a PaymentController
    // without a screen, with the till's close rules (close_fiscal.h).
    Fiscalizer fiscalizer;
};

class LocalServer : public QObject {
    Q_OBJECT
public:
    static constexpr int kBindAttempts = 4;

    explicit LocalServer(ServerOptions options = {}, QObject* parent = nullptr);
    ~LocalServer() override;

    // The process-wide server that startServer runs.
    static LocalServer& instance();

    // Binds (with retry) and starts the event channel; throws when the port
    // stays busy after the fourth attempt.
    QCoro::Task<> startImpl();
    // Up to four bind attempts with the port guard between them.
    QCoro::Task<> serveWithRetry(quint16 port);

    // The whole chain for one request.
    QCoro::Task<HttpAnswer> handle(RequestPtr request) const { return _pipeline.handle(std::move(request)); }

    bool isServing() const;
    quint16 port() const;
    // The port start-up asked for (0 before it ran).
    quint16 requestedPort() const { return _requestedPort; }
    // Whether start-up gave up on a port that stayed busy (and not on
    // something else, such as a settings record it could not read).
    bool gaveUpOnPort() const { return _gaveUpOnPort; }
    HttpRouter& router() { return _router; }
    PinAccess& access() { return _access; }
    // The socket end of the HTTP port (none before it serves).
    HttpListener* listener() const;
    WsServer& ws() const { return *_ws; }
    const QString& imagesFolder() const { return _imagesFolder; }

    // Middleware of the chain.
    static QCoro::Task<HttpAnswer> serverErrorLoggingMiddleware(RequestPtr request, HttpPipeline::Next next);
    static QCoro::Task<HttpAnswer> corsMiddleware(RequestPtr request, HttpPipeline::Next next);
    static QCoro::Task<HttpAnswer> requestLoggingMiddleware(RequestPtr request, HttpPipeline::Next next);
    // A terminal whose main-till address names this very server would send
    // every store call back to itself: such requests are refused with 502.
    QCoro::Task<HttpAnswer> selfRelayGuard(RequestPtr request, HttpPipeline::Next next) const;

    // POST "/api/v2/orders": validates, fiscalises and saves a terminal's close.
    QCoro::Task<HttpAnswer> closeOrder(RequestPtr request);
    // Who sent a request whose PIN passed: its employee, or the settings'
    // administrator PIN (as the built-in administrator).
    QCoro::Task<RouteRights::Sender> senderOf(RequestPtr request);
    // The employee an order written by the request is stored under.
    QCoro::Task<std::optional<Employee>> orderEmployeeOf(RequestPtr request);
    // Whether the sender may lower or delete a saved bill: the
    // administrator always, a cashier with the cashier's decrease right, any
    // other employee with the waiter's.
    static bool mayDecrease(const RouteRights::Sender& sender, const AppModel& settings);
    // How a close sells once its place is held and its order priced: the
    // fiscal step (while the module is on), then the stored sale with its
    // stock, income and customer receipt, the request's id kept with it.
    // Every close route sells through here; each says a sale in its own words.
    struct HeldSale {
        bool skipFiscal = false;
        bool skipPrint = false;
        // The cashier's answer to the question a close of this sale got.
        ReceiptAnswer receiptAnswer = ReceiptAnswer::notNow;
        // The answer of a stored sale.
        HttpAnswer sold = HttpAnswer::success();
    };
    QCoro::Task<HttpAnswer> sellHeldOrder(RequestPtr request, Order order, OrderDatabase::CloseHold& hold,
                                          AppModel settings, HeldSale sale);
    // The bill a close request is for (its place, its order's id and the
    // amounts of its lines per product), which a request id used again must
    // name too; empty for any other request.
    static QByteArray closeBillOf(const HttpRequest& request);
    // POST "/api/v2/order-close-settle/<placeId>" {requestId, orderId}: what
    // became of a terminal's close of the place sent under that request id
    // ({"sold": true, "soldOrder": ...}), or {"sold": false}, after which
    // that id never sells.
    QCoro::Task<HttpAnswer> settleClose(RequestPtr request);
    // Order bodies of the order routes large enough to be read on a worker
    // instead of the loop, so far (counted when handed to the worker).
    static qint64 orderBodiesReadOnWorkers();

    // The three CORS headers.
    static void addCorsHeaders(HttpAnswer& answer);
    // A failed handler told to the crash log under "server", with the
    // request's method, path (no query) and remote. Every route that
    // catches its own failure reports it through here.
    static void reportHandlerError(const HttpRequest& request, const QString& error);

private:
    void registerRoutes();
    void registerCatalogueRoutes();
    void registerOrderRoutes();
    void registerFirstVersionRoutes();
    void registerFirstVersionOrderRoutes();

    ServerOptions _options;
    QString _imagesFolder;
    HttpRouter _router;
    HttpPipeline _pipeline;
    PinAccess _access;
    // Repeated terminal writes answered once (after the PIN check).
    RepeatedWrites _repeatedWrites;
    QPointer<HttpListener> _listener;
    WsServer* _ws;
    PortGuard* _guard;
    Fiscalizer _fiscalizer;
    bool _broadcasting = false;
    bool _knowsChannel = false;
    quint16 _requestedPort = 0;
    bool _gaveUpOnPort = false;
};

// Whether the process's server got its port. Once its start-up gave up on
// a port that stayed busy (another till, or another program, holds it), the
// screens say so where the user looks; the log alone is not enough.
class ServerStartStatus : public QObject {
    Q_OBJECT
public:
    static ServerStartStatus& instance();
    // The port that could not be had; none while serving or starting.
    std::optional<quint16> failedPort() const { return _failedPort; }
    void setFailed(quint16 port);
    // Forgets a failure (tests).
    void reset() { _failedPort.reset(); }

Q_SIGNALS:
    void failed(quint16 port);

private:
    std::optional<quint16> _failedPort;
};

// Runs the process-wide server's start-up; never throws: a failure goes to
// the crash log ("server-startup") and the console ("Server start fatal: "),
// and a port that stayed busy to ServerStartStatus.
QCoro::Task<> startServer();

// A request body nested deeper than any JSON read allows. Escaping a
// handler it answers 400 with its text, which never quotes the body.
class RequestBodyError : public JsonReadError {
public:
    using JsonReadError::JsonReadError;
};
// A request body that is not JSON at all. Escaping a handler it answers 400
// in the till's words, which never quote the body.
class RequestValueError : public JsonReadError {
public:
    using JsonReadError::JsonReadError;
};
// The body of a request as JSON; throws RequestBodyError when it is nested
// too deep, and RequestValueError when it is not JSON.
Json readBodyJson(const QByteArray& body);

// A JSON text (at any depth of such wrapping) decoded to the document it
// holds; any other value as it is. Throws JsonReadError on text that is not JSON.
Json parseJson(Json value);
// The body of a request as JSON, unwrapped with parseJson.
Json parseBody(const HttpRequest& request);

// The error text for an order whose discount is not acceptable, or none.
std::optional<QString> validateOrderDiscount(const Order& order, double maxDiscountPercent);
// The error text for an order with a line whose amount, price or sum is not
// a finite number (a sum too large for a number counts), or none.
std::optional<QString> validateOrderLines(const Order& order);
// The same test for one line's amount and price.
std::optional<QString> validateLineAmount(double amount, double price);
