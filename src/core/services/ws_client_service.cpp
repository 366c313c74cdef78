/*
 * Keeps one WebSocket to the main till alive and turns what arrives on it into refreshed views,
 * sent offline work and copied presets. `doConnect` makes the connection, frames go through
 * `onMessage`, and each loss or failure ends in `onDisconnected`, which schedules the next
 * `doConnect`. Since these steps wait, work started earlier can wake up late, so counters tell it
 * apart: `_attemptId` for connection attempts, `_reconnectGeneration` and `_refreshGeneration` for
 * timers. After a wait in `doConnect`, the attempt number and `_running` must be compared again
 * before the service's state is touched.
 */
#include "core/services/ws_client_service.h"

#include "core/database/app_state_database.h"
#include "core/network/terminal_session.h"
#include "core/services/offline_queue_service.h"
#include "core/utils/async.h"
#include "core/utils/timers.h"

#include <QCoreApplication>
#include <QDebug>
#include <QNetworkProxy>
#include <QWebSocket>

#include <QDeadlineTimer>

#include <qcoro/qcorosignal.h>

#include <memory>

namespace {

void wsClientLog(const QString& line)
{
    qInfo().noquote() << line;
}

// Label handed over with each detached task started here.
const QString kWsClientSource = QStringLiteral("ws-client");

// A key that is not found gives an empty list, so the caller cannot tell a missing list from an
// empty one.
QStringList wsTextList(const Json& data, const char* key)
{
    const Json* list = json::find(data, key);
    if (!list)
        return {};
    return json::listOf<QString>(*list, [](const Json& e) { return json::asString(e); });
}

} // namespace

WsClientService& WsClientService::instance()
{
    // The service is a child of the application object and dies with it. The QPointer then turns
    // null, so a later application gets a new service instead of a dangling pointer.
    static QPointer<WsClientService> service;
    if (!service)
        service = new WsClientService(Options{}, QCoreApplication::instance());
    return *service;
}

WsClientService::WsClientService(Options options, QObject* parent)
    : QObject(parent), _options(std::move(options))
{
    // Writes kept for a login go once someone has logged in here.
    connect(&TerminalLogins::instance(), &TerminalLogins::loggedIn, this, [this] {
        // Without a connection nothing is lost by skipping: the next "connected" message flushes
        // the queue anyway.
        if (_running && isConnected())
            Async::unawaited(flushOfflineQueue(), kWsClientSource);
    });
}

WsClientService::~WsClientService()
{
    // Cleared before the socket closes, so that nothing on the way out can schedule another
    // attempt.
    _running = false;
    closeCurrent();
}

QCoro::Task<> WsClientService::start(QString serverHost)
{
    if (_running)
        co_return;
    // Stays true when the first attempt fails, because the retries depend on it. A second `start`
    // therefore does nothing, and only `restart` changes the host.
    _running = true;
    _host = serverHost;
    wsClientLog(QStringLiteral("WsClient: starting, server=") + serverHost);
    co_await doConnect();
}

QCoro::Task<> WsClientService::restart(QString serverHost)
{
    wsClientLog(QStringLiteral("WsClient: restarting with server=") + serverHost);
    // Voids everything still pending for the old till: the reconnect timer, the delayed refresh
    // and the places gathered for it. It also works when the service was never started.
    cancelReconnect();
    ++_refreshGeneration;
    _pendingPlaces.clear();
    _running = false;
    _attempts = 0;
    ++_attemptId; // an attempt in flight no longer counts
    closeCurrent();
    _running = true;
    _host = serverHost;
    co_await doConnect();
}

// Ends a socket without a closing handshake. The signals are cut first because `abort` can emit
// `disconnected` at once, which would otherwise re-enter the handlers here. Deletion is deferred
// since the caller may be running inside a signal of this very socket.
void WsClientService::dropSocket(QWebSocket* socket)
{
    if (!socket)
        return;
    QObject::disconnect(socket, nullptr, this, nullptr);
    socket->abort();
    socket->deleteLater();
}

void WsClientService::closeCurrent()
{
    QWebSocket* socket = _socket;
    // Cleared before closing, so `isConnected` is already false and a handler comparing its socket
    // with `_socket` no longer matches.
    _socket = nullptr;
    if (!socket)
        return;
    QObject::disconnect(socket, nullptr, this, nullptr);
    socket->close();
    socket->deleteLater();
}

// One connection attempt, from reading the port to the replay of early frames. A failure of the
// current attempt goes to `onDisconnected` and so to a retry; a superseded attempt leaves
// silently, as a retry from it would compete with the newer one.
QCoro::Task<> WsClientService::doConnect()
{
    if (!_running || !_host)
        co_return;
    closeCurrent();
    // Takes a new number, which makes any attempt still waiting stale.
    const quint64 attempt = ++_attemptId;
    const QString host = *_host;

    QString address;
    try {
        const TerminalSession::Address settings = co_await TerminalSession::address();
        // The event channel is one port above the HTTP port: with 8080 configured the socket goes
        // to 8081, while `syncPresets` asks 8080.
        address = QStringLiteral("ws://%1:%2").arg(host).arg(settings.localServerPort + 1);
    } catch (...) {
        const QString error = Async::describeCurrentException();
        if (attempt != _attemptId)
            co_return;
        wsClientLog(QStringLiteral("WsClient: connect failed: ") + error);
        onDisconnected();
        co_return;
    }
    if (attempt != _attemptId || !_running)
        co_return;
    wsClientLog(QStringLiteral("WsClient: connecting to ") + address + QStringLiteral(" ..."));

    auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    socket->setProxy(QNetworkProxy::NoProxy);
    // Frames that come before this attempt is done are kept for it.
    auto early = std::make_shared<QStringList>();
    // Connected before `open`, so no frame can slip by. Until `_socket` is this socket its frames
    // are only collected; the list is shared because the handler and this coroutine both use it.
    connect(socket, &QWebSocket::textMessageReceived, this, [this, socket, early](const QString& text) {
        if (socket == _socket)
            onMessage(text);
        else
            early->append(text);
    });
    // The socket is a child of this service, so a null guard after a wait also covers the service
    // being destroyed. No member may be touched then.
    QPointer<QWebSocket> guard(socket);
    socket->open(QUrl(address));
    // Until it connects, fails (back to unconnected) or the time is up.
    const QDeadlineTimer deadline(_options.connectTimeoutMs);
    while (socket->state() != QAbstractSocket::ConnectedState) {
        // The state changes several times on the way to connected, so each wait gets only what is
        // left of one deadline. If a change comes after 1200 of 5000 ms, the next wait lasts at
        // most 3800 ms.
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            break;
        const auto changed = co_await qCoro(socket, &QWebSocket::stateChanged, std::chrono::milliseconds(left));
        if (!guard)
            co_return;
        if (!changed || *changed == QAbstractSocket::UnconnectedState)
            break;
    }
    const bool opened = socket->state() == QAbstractSocket::ConnectedState;
    if (attempt != _attemptId || !_running) {
        // Gave up or superseded: this connection never becomes current.
        dropSocket(socket);
        co_return;
    }
    if (!opened || socket->state() != QAbstractSocket::ConnectedState) {
        // UnknownSocketError is what a socket reports when no specific error was recorded, so it
        // is described here as a timeout.
        const QString error = socket->error() == QAbstractSocket::UnknownSocketError
                                  ? QStringLiteral("no connection within %1 ms").arg(_options.connectTimeoutMs)
                                  : socket->errorString();
        dropSocket(socket);
        wsClientLog(QStringLiteral("WsClient: connect failed: ") + error);
        onDisconnected();
        co_return;
    }

    // From here on the connection is current. The failure counter goes back to zero only now, so
    // that repeated failed attempts keep lengthening the pause.
    _socket = socket;
    _attempts = 0;
    wsClientLog(QStringLiteral("WsClient: CONNECTED"));
    // A loss may be reported by this signal, by `error` or by both. The first handler clears
    // `_socket` and cuts the signals, so `onDisconnected` runs once for each loss.
    connect(socket, &QWebSocket::disconnected, this, [this, socket] {
        if (socket != _socket)
            return;
        wsClientLog(QStringLiteral("WsClient: connection closed"));
        _socket = nullptr;
        dropSocket(socket);
        onDisconnected();
    });
    connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, [this, socket](QAbstractSocket::SocketError) {
        if (socket != _socket)
            return;
        wsClientLog(QStringLiteral("WsClient: error: ") + socket->errorString());
        _socket = nullptr;
        dropSocket(socket);
        onDisconnected();
    });
    Q_EMIT connectedToTill();
    // Replayed after `connectedToTill`, so listeners learn of the connection before its first
    // message. The socket is compared for each frame because handling one may replace the
    // connection.
    const QStringList pending = std::exchange(*early, {});
    for (const QString& text : pending)
        if (socket == _socket)
            onMessage(text);
}

// Tells listeners first, then plans the retry. The pause uses the counter before it is raised: the
// first failure reads 0, waits 1 << 0 = 1 second and logs attempt 1; the fourth reads 3 and waits
// 8.
void WsClientService::onDisconnected()
{
    Q_EMIT disconnectedFromTill();
    if (!_running)
        return;
    const int delay = reconnectDelaySeconds(_attempts);
    ++_attempts;
    wsClientLog(QStringLiteral("WsClient: reconnecting in %1s (attempt %2)").arg(delay).arg(_attempts));
    // Raises the generation so that a timer set earlier finds another number and does nothing,
    // leaving one live reconnect timer.
    cancelReconnect();
    const quint64 generation = _reconnectGeneration;
    Timers::singleShot(delay * 1000, this, [this, generation] {
        if (generation == _reconnectGeneration)
            Async::unawaited(doConnect(), kWsClientSource);
    });
}

// Reads one frame and acts by its "type". Required fields are read before `_lastSeq` changes, so a
// malformed message leaves the number as it was. An unknown type changes nothing but is still
// reported through `messageHandled`.
void WsClientService::onMessage(const QString& text)
{
    QString type;
    try {
        const Json message = json::parse(text);
        if (!message.is_object())
            throw JsonReadError("the message is not an object");
        type = json::requireString(message, "type");
        if (type == QLatin1String("connected")) {
            const qint64 seq = json::requireInt(message, "seq");
            // With 40 seen and the till at 45, "sync" asks for what followed 40, and `_lastSeq`
            // stays 40 until an answer moves it. On a first connection (0), or when the till's
            // number is not higher, the till's number is simply taken over.
            if (_lastSeq > 0 && _lastSeq < seq) {
                Json sync = Json::object();
                sync["type"] = "sync";
                sync["lastSeq"] = _lastSeq;
                send(sync);
            } else {
                _lastSeq = seq;
            }
            Async::unawaited(flushOfflineQueue(), kWsClientSource);
            Async::unawaited(syncPresets(), kWsClientSource);
            refreshProviders(QString());
        } else if (type == QLatin1String("ping")) {
            send(Json{{"type", "pong"}});
        } else if (type == QLatin1String("order_event")) {
            const Json& event = json::requireObject(message, "event");
            const qint64 seq = json::requireInt(event, "seq");
            const std::optional<QString> placeId = json::optionalString(event, "placeId");
            // A late event with a lower number must not move the position back, or the next sync
            // would ask for events already handled.
            _lastSeq = std::max(_lastSeq, seq);
            wsClientLog(QStringLiteral("WsClient: order_event placeId=") + placeId.value_or(QStringLiteral("null")));
            refreshProviders(placeId.value_or(QString()));
        } else if (type == QLatin1String("missed_events")) {
            const Json& events = json::requireArray(message, "events");
            const qint64 seq = json::requireInt(message, "seq");
            _lastSeq = seq;
            wsClientLog(QStringLiteral("WsClient: %1 missed events").arg(events.size()));
            refreshProviders(QString());
        } else if (type == QLatin1String("full_refresh_needed")) {
            _lastSeq = json::requireInt(message, "seq");
            wsClientLog(QStringLiteral("WsClient: full refresh needed"));
            refreshProviders(QString());
        } else if (type == QLatin1String("sync_complete")) {
            _lastSeq = json::requireInt(message, "seq");
        }
    } catch (...) {
        wsClientLog(QStringLiteral("WsClient: message parse error: ") + Async::describeCurrentException());
        // An emptied type is how listeners recognise a message that failed.
        type.clear();
    }
    Q_EMIT messageHandled(type);
}

// Drops the message when there is no connection; nothing is queued for later.
void WsClientService::send(const Json& message)
{
    if (!_socket)
        return;
    try {
        _socket->sendTextMessage(json::dumpString(message));
    } catch (...) {
        wsClientLog(QStringLiteral("WsClient: send error: ") + Async::describeCurrentException());
    }
}

// Gathers places and restarts the wait. With a delay of 250 ms, calls at 0, 100 and 200 ms give
// one refresh at 450 ms. An empty id adds no place but still triggers the refresh.
void WsClientService::refreshProviders(const QString& placeId)
{
    if (!placeId.isEmpty() && !_pendingPlaces.contains(placeId))
        _pendingPlaces.append(placeId);
    const quint64 generation = ++_refreshGeneration;
    Timers::singleShot(_options.refreshDelayMs, this, [this, generation] {
        if (generation == _refreshGeneration)
            flushPendingRefresh();
    });
}

void WsClientService::flushPendingRefresh()
{
    // Empties the list before the refresh starts, so places named while it runs go into the next
    // one.
    QStringList places = std::exchange(_pendingPlaces, {});
    Async::unawaited(doRefreshProviders(std::move(places)), kWsClientSource);
}

QCoro::Task<> WsClientService::doRefreshProviders(QStringList places)
{
    // The refresh may outlast the service, so the pointer is tested before the signal. `refreshed`
    // is emitted after a failed refresh too.
    QPointer<WsClientService> self(this);
    try {
        if (_refresh)
            co_await _refresh(places);
        else
            co_await OrderViewRefresh::refreshPlaces(places, OrderViewRefresh::Side::terminal, OrderViews::process(),
                                                     OrderViewRefresh::defaultReader());
    } catch (...) {
        wsClientLog(QStringLiteral("WsClient: refresh error: ") + Async::describeCurrentException());
    }
    if (self)
        Q_EMIT refreshed(places);
}

QCoro::Task<> WsClientService::syncPresets()
{
    if (!_host)
        co_return;
    QPointer<WsClientService> self(this);
    try {
        const TerminalSession::Address settings = co_await TerminalSession::address();
        const QString base = QStringLiteral("http://%1:%2").arg(*_host).arg(settings.localServerPort);
        const ApiBase api = _options.api;
        const std::optional<ApiResponse> answer = co_await api.get(base, QStringLiteral("/api/v2/presets"));
        if (!answer || !answer->isSuccess() || answer->data.is_null())
            co_return;
        Json data = answer->data;
        // The body may arrive as JSON held in a text, which then needs a second parse.
        if (data.is_string())
            data = json::parse(json::asString(data));
        if (!data.is_object())
            throw JsonReadError("the presets are not an object");
        // Everything is read before the settings are loaded, so an answer that fails to parse
        // changes nothing.
        const QStringList reasons = wsTextList(data, "cancelReasons");
        const QStringList comments = wsTextList(data, "itemComments");
        const std::optional<QString> freeColor = json::optionalString(data, "freeTableColor");
        const std::optional<QString> busyColor = json::optionalString(data, "busyTableColor");

        AppStateDatabase db;
        // The stored settings are loaded and written back whole, which keeps the fields not set
        // here. The lists are replaced even by empty ones, while a colour the till does not send
        // keeps its stored value.
        AppModel app = co_await db.getApp();
        app.cancelReasons = reasons;
        app.itemComments = comments;
        if (freeColor)
            app.freeTableColor = freeColor;
        if (busyColor)
            app.busyTableColor = busyColor;
        co_await db.updateApp(app);
        if (self && _settingsChanged)
            _settingsChanged();
        wsClientLog(QStringLiteral("WsClient: presets synced (%1 reasons, %2 comments)").arg(reasons.size()).arg(comments.size()));
        if (self)
            Q_EMIT presetsSynced();
    } catch (...) {
        wsClientLog(QStringLiteral("WsClient: presets sync error: ") + Async::describeCurrentException());
    }
}

// Runs on each "connected" message and after a login. A failed flush is logged and does not affect
// the connection.
QCoro::Task<> WsClientService::flushOfflineQueue()
{
    OfflineQueueService& queue = _options.offlineQueue ? *_options.offlineQueue : OfflineQueueService::instance();
    if (!_host)
        co_return;
    // What an earlier run left on disk counts too.
    co_await queue.load();
    if (queue.isEmpty())
        co_return;
    wsClientLog(QStringLiteral("WsClient: flushing %1 queued operations").arg(queue.length()));
    try {
        co_await queue.flushAll(*_host);
    } catch (...) {
        wsClientLog(QStringLiteral("WsClient: flushOfflineQueue error: ") + Async::describeCurrentException());
    }
}
