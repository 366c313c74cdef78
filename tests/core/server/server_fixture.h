#pragma once
// The local server on a free loopback port over real stores in a temporary
// folder, with its own event channel, and a plain HTTP client that talks to
// it over the wire. Escaped errors are recorded instead of logged.

#include "../database/stores/store_fixture.h"

#include "core/database/app_state_database.h"
#include "core/database/employee_database.h"
#include "core/network/network_manager.h"
#include "core/utils/async.h"
#include "server/services/event_log.h"
#include "server/services/ws_server.h"
#include "server/start.h"

#include <QDir>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

struct HttpResult {
    int status = 0;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;

    bool hasHeader(const QByteArray& name) const
    {
        for (const auto& h : headers)
            if (h.first.compare(name, Qt::CaseInsensitive) == 0)
                return true;
        return false;
    }
    QByteArray header(const QByteArray& name) const
    {
        for (const auto& h : headers)
            if (h.first.compare(name, Qt::CaseInsensitive) == 0)
                return h.second;
        return {};
    }
    Json json() const { return json::parse(body); }
};

// One request over a real socket; waits on a nested loop (tests only) for
// the answer. The limit only keeps a till that never answers from hanging
// the suite: a busy machine may take long over a large answer, and a
// request still unanswered at the limit fails the test as such rather than
// passing an empty answer on.
inline HttpResult httpRequest(const QByteArray& method, const QString& url, const QByteArray& body = {},
                              const QList<QPair<QByteArray, QByteArray>>& headers = {}, int limitMs = 60000)
{
    static QPointer<QNetworkAccessManager> nam;
    if (!nam) {
        nam = newAppNetworkManager();
        nam->setProxy(QNetworkProxy::NoProxy);
    }
    QNetworkRequest request{QUrl(url)};
    for (const auto& h : headers)
        request.setRawHeader(h.first, h.second);
    if (!body.isEmpty() && !request.hasRawHeader("Content-Type"))
        request.setRawHeader("Content-Type", "application/json");
    QNetworkReply* reply = nam->sendCustomRequest(request, method, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec();
    if (!reply->isFinished()) {
        ADD_FAILURE() << method.constData() << ' ' << url.toStdString() << ": no answer within " << limitMs
                      << " ms";
        reply->abort();
    }
    HttpResult r;
    r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    r.body = reply->readAll();
    r.headers = reply->rawHeaderPairs();
    reply->deleteLater();
    return r;
}

class RecordingCrashSink : public CrashSink {
public:
    struct Entry {
        QString source;
        QString message;
        QVariantMap context;
    };
    void report(const QString& source, const QString& message, const QVariantMap& context = {}) override
    {
        entries.append({source, message, context});
    }
    QList<Entry> entries;
};

class ServerTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        Async::setCrashSink(&crashes);
        ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("images")));
        makeServer();
    }

    // (Re)builds the server and its channel with the fixture's options.
    void makeServer()
    {
        server.reset();
        channel.reset();
        WsServer::Options channelLimits = channelOptions;
        channelLimits.heartbeatMs = heartbeatMs;
        channel = std::make_unique<WsServer>(eventLog, channelLimits, nullptr);
        ServerOptions options;
        options.address = QHostAddress::LocalHost;
        options.imagesFolder = imagesFolder();
        options.port = 0;
        options.wsServer = channel.get();
        options.throttle = throttle;
        options.limits = limits;
        options.fiscalizer = fiscalizer;
        server = std::make_unique<LocalServer>(options);
    }

    void TearDown() override
    {
        server.reset();
        channel.reset();
        Async::setCrashSink(nullptr);
        StoreTest::TearDown();
    }

    void start() { test::awaitTask(server->startImpl()); }

    QString imagesFolder() const { return dir.filePath(QStringLiteral("images")); }
    QString url(const QString& path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(server->port()).arg(path); }

    HttpResult get(const QString& path, const QByteArray& pin = {})
    {
        return httpRequest("GET", url(path), {}, withPin(pin));
    }
    HttpResult send(const QByteArray& method, const QString& path, const Json& body, const QByteArray& pin = {})
    {
        return httpRequest(method, url(path), json::dump(body), withPin(pin));
    }
    static QList<QPair<QByteArray, QByteArray>> withPin(const QByteArray& pin)
    {
        if (pin.isEmpty())
            return {};
        return {{"pin", pin}};
    }

    // Settings with the administrator PIN, and a stored employee.
    void saveSettings(const std::function<void(AppModel&)>& change = {})
    {
        AppModel m = test::awaitTask(AppStateDatabase().getApp());
        m.pincode = QStringLiteral("9999");
        if (change)
            change(m);
        test::awaitTask(AppStateDatabase().updateApp(m));
    }
    Employee addEmployee(const QString& name, const QString& pin, const QString& role = QStringLiteral("waiter"))
    {
        Employee e;
        e.fullname = name;
        e.pincode = pin;
        e.roleName = role;
        e.roleId = role;
        return test::awaitTask(EmployeeDatabase().set(e));
    }

    int heartbeatMs = 5000;
    WsServer::Options channelOptions{QHostAddress::LocalHost, 5000};
    PinAccess::Throttle throttle{};
    HttpLimits limits{};
    // How the close route registers a sale; none: the till's own way.
    Fiscalizer fiscalizer;
    RecordingCrashSink crashes;
    EventLog eventLog;
    std::unique_ptr<WsServer> channel;
    std::unique_ptr<LocalServer> server;
};
