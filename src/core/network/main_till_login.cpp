/*
 * Asks the main till whose PIN was typed and sorts its HTTP answer into a PinCheck. checkPin does
 * the work: it sends the PIN with the token kept for that host and port, reads the status, and
 * keeps a new token from a 200 answer. employeeOfPin passes on just the employee, and deviceToken
 * reads the same token table. The table is held in memory, so it starts empty with each process.
 */
#include "core/network/main_till_login.h"

#include "core/network/network_manager.h"
#include "core/utils/json.h"

#include <QCoreApplication>
#include <QHash>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

#include <qcoro/qcoronetworkreply.h>

#include <algorithm>
#include <memory>

QCoro::Task<std::optional<Employee>> MainTillLogin::employeeOfPin(QString host, int port, QString pin,
                                                                  std::chrono::milliseconds timeout)
{
    PinCheck check = co_await checkPin(std::move(host), port, std::move(pin), timeout);
    co_return std::move(check.employee);
}

namespace {

// The token each main till gave this device at its last right PIN, by the
// main till's address.
QHash<QString, QByteArray>& mainTillDeviceTokens()
{
    static QHash<QString, QByteArray> tokens;
    return tokens;
}

} // namespace

QByteArray MainTillLogin::deviceToken(const QString& host, int port)
{
    // The key must be built exactly as in checkPin. A main till reached by two spellings of its
    // host has two entries.
    return mainTillDeviceTokens().value(host + QLatin1Char(':') + QString::number(port));
}

QCoro::Task<MainTillLogin::PinCheck> MainTillLogin::checkPin(QString host, int port, QString pin,
                                                            std::chrono::milliseconds timeout)
{
    PinCheck check;
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(host);
    url.setPort(port);
    url.setPath(QStringLiteral("/api/v1/me"));
    // Nothing is sent; the caller sees the same empty result as for a refusal.
    if (!url.isValid() || host.isEmpty())
        co_return check;

    static QPointer<QNetworkAccessManager> nam;
    if (!nam) {
        nam = newAppNetworkManager();
        nam->setProxy(QNetworkProxy::NoProxy);
    }
    QNetworkRequest request(url);
    request.setRawHeader("pin", pin.toUtf8());
    const QString tillKey = host + QLatin1Char(':') + QString::number(port);
    if (const QByteArray token = mainTillDeviceTokens().value(tillKey); !token.isEmpty())
        request.setRawHeader("device-token", token);
    request.setTransferTimeout(int(timeout.count()));
    // The coroutine may resume from within a signal of the reply, so the reply is deleted later,
    // from the event loop.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(nam->get(request),
                                                                   [](QNetworkReply* r) { r->deleteLater(); });
    co_await reply.get();
    // Without an HTTP answer the attribute is empty and gives 0, which ends as no employee below.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 429) {
        // Held back: the answer says for how long (a minute when it does not).
        bool ok = false;
        const qint64 seconds = reply->rawHeader("Retry-After").trimmed().toLongLong(&ok);
        // "30" gives 30 s and "999999" is cut to 86400 s. A missing, zero, negative or non-numeric
        // value gives 60 s.
        check.heldBackFor = std::chrono::seconds(ok && seconds > 0 ? std::min<qint64>(seconds, 24 * 3600) : 60);
        try {
            // The body only adds the reason. If it can't be read, the wait set above still stands.
            const Json body = json::parse(reply->readAll());
            const Json* error = body.is_object() ? json::find(body, "error") : nullptr;
            check.newLoginsRefused = error && error->is_string() && error->get<std::string>() == "new_logins_refused";
        } catch (...) {
        }
        co_return check;
    }
    if (reply->error() != QNetworkReply::NoError || status != 200)
        co_return check;
    // Kept before the body is read, so it stays even when the employee can't be parsed. An empty
    // token or one over 128 bytes leaves the earlier token in place.
    if (const QByteArray token = reply->rawHeader("device-token").trimmed(); !token.isEmpty() && token.size() <= 128)
        mainTillDeviceTokens().insert(tillKey, token);
    try {
        const Json body = json::parse(reply->readAll());
        if (body.is_object())
            check.employee = Employee::fromJson(body);
    } catch (...) {
    }
    co_return check;
}
