#include "core/network/main_till_login.h"

#include "core/network/network_manager.h"
#include "core/utils/json.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

#include <qcoro/qcoronetworkreply.h>

#include <memory>

QCoro::Task<std::optional<Employee>> MainTillLogin::employeeOfPin(QString host, int port, QString pin,
                                                                  std::chrono::milliseconds timeout)
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(host);
    url.setPort(port);
    url.setPath(QStringLiteral("/api/v1/me"));
    if (!url.isValid() || host.isEmpty())
        co_return std::nullopt;

    static QPointer<QNetworkAccessManager> nam;
    if (!nam) {
        nam = newAppNetworkManager();
        nam->setProxy(QNetworkProxy::NoProxy);
    }
    QNetworkRequest request(url);
    request.setRawHeader("pin", pin.toUtf8());
    request.setTransferTimeout(int(timeout.count()));
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(nam->get(request),
                                                                   [](QNetworkReply* r) { r->deleteLater(); });
    co_await reply.get();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || status != 200)
        co_return std::nullopt;
    try {
        const Json body = json::parse(reply->readAll());
        if (!body.is_object())
            co_return std::nullopt;
        co_return Employee::fromJson(body);
    } catch (...) {
        co_return std::nullopt;
    }
}
