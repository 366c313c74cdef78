#pragma once
// The terminal's line to its main till's event channel ("ws://" + host +
// ":" + (localServerPort + 1)).
//
// After `start` it keeps one connection: a lost or failed one is retried
// after 1, 2, 4 and 8 seconds and then every 15 seconds, until one succeeds.
// On every "connected" it catches up by event number ("sync" with the last
// number seen), replays the offline queue, copies the till's order presets
// into this device's settings and refreshes every order view. Order events
// refresh the places they name, 250 ms after the last of a burst.
//
// Only the current connection counts: the end of a connection this client
// closed itself never schedules a reconnect, and a connection that opens
// after its attempt gave up is closed at once. Every wait goes through
// Timers, so tests move time by hand.

#include "core/network/api.h"
#include "core/services/order_views.h"
#include "core/utils/json.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class OfflineQueueService;
#include <QWebSocket>

class WsClientService : public QObject {
    Q_OBJECT
public:
    struct Options {
        int connectTimeoutMs = 5000;
        int refreshDelayMs = 250;
        ApiBase api = ApiBase();
        OfflineQueueService* offlineQueue = nullptr; // none: the process's queue
    };

    static WsClientService& instance();
    explicit WsClientService(Options options, QObject* parent = nullptr);
    ~WsClientService() override;

    // Connects to the till at `serverHost` (the settings' apiUrl); nothing
    // when already running. Completes when the first attempt has ended.
    QCoro::Task<> start(QString serverHost);
    // Switches to another till at once; the last event number stays.
    QCoro::Task<> restart(QString serverHost);

    // The pause before the next attempt after `attempts` failed ones.
    static int reconnectDelaySeconds(int attempts) { return attempts >= 4 ? 15 : 1 << attempts; }

    bool isRunning() const { return _running; }
    bool isConnected() const { return _socket != nullptr; }
    qint64 lastSeq() const { return _lastSeq; }
    int reconnectAttempts() const { return _attempts; }
    const std::optional<QString>& serverHost() const { return _host; }

    // The refresh of the order views after events; by default the shared
    // refresh over the process's order views and the main till.
    using RefreshHook = std::function<QCoro::Task<>(QStringList placeIds)>;
    void setRefreshHook(RefreshHook hook) { _refresh = std::move(hook); }
    // Called once the till's presets were written into the settings (the
    // program's wiring points it at the settings cell); none: nothing.
    void setSettingsChangedHook(std::function<void()> hook) { _settingsChanged = std::move(hook); }

Q_SIGNALS:
    void connectedToTill();
    void disconnectedFromTill();
    // After each message was handled, with its "type" ("" when unreadable).
    void messageHandled(const QString& type);
    // After a refresh ran, with the places it was given.
    void refreshed(const QStringList& placeIds);
    // After the presets were copied into the settings.
    void presetsSynced();

private:
    QCoro::Task<> doConnect();
    void onDisconnected();
    void onMessage(const QString& text);
    void send(const Json& message);
    void refreshProviders(const QString& placeId);
    void flushPendingRefresh();
    QCoro::Task<> doRefreshProviders(QStringList places);
    QCoro::Task<> syncPresets();
    QCoro::Task<> flushOfflineQueue();
    void dropSocket(QWebSocket* socket);
    void closeCurrent();
    void cancelReconnect() { ++_reconnectGeneration; }

    Options _options;
    QPointer<QWebSocket> _socket;
    std::optional<QString> _host;
    qint64 _lastSeq = 0;
    int _attempts = 0;
    bool _running = false;
    quint64 _attemptId = 0;
    quint64 _reconnectGeneration = 0;
    quint64 _refreshGeneration = 0;
    QStringList _pendingPlaces;
    RefreshHook _refresh;
    std::function<void()> _settingsChanged;
};
