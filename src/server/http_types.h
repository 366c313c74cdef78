#pragma once
// One request of the local server as its handlers see it, and one answer.
//
// The request is copied out of Qt's request object before any handler
// awaits anything: Qt reuses that object for the next request on the same
// connection. Path segments are percent-decoded one by one, so an encoded
// "/" (%2F) stays inside its segment.

#include "core/utils/json.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>

#include <memory>
#include <optional>

using HttpHeader = QPair<QByteArray, QByteArray>;

struct HttpRequest {
    QByteArray method;         // "GET", "POST", ...
    QUrl url;                  // the full requested address
    QString path;              // the decoded path, "/" at least
    QStringList segments;      // decoded path segments, empty ones left out
    QUrlQuery query;
    QList<HttpHeader> headers; // as sent
    QByteArray body;
    QHostAddress remoteAddress;
    QHash<QString, QString> params; // path parameters of the matched route

    // Header lookups ignore the case of the name; empty when absent.
    QByteArray header(const QByteArray& name) const;
    bool hasHeader(const QByteArray& name) const;
    QString headerText(const QByteArray& name) const { return QString::fromUtf8(header(name)); }
    QString param(const QString& name) const { return params.value(name); }
    QString queryValue(const QString& key) const;
    bool hasQuery(const QString& key) const { return query.hasQueryItem(key); }
    // A whole number of the query: `def` when absent or not a whole number;
    // none when it lies beyond plus or minus `bound`.
    std::optional<qint64> queryNumber(const QString& key, qint64 def, qint64 bound) const;

    // Splits an encoded path into decoded segments.
    static QStringList splitPath(const QByteArray& encodedPath);
};

// The largest page number and page size a list route takes.
inline constexpr qint64 kMaxListPage = 1'000'000'000;
inline constexpr qint64 kMaxListLimit = 1'000'000;

using RequestPtr = std::shared_ptr<const HttpRequest>;

// What one connection of the local server may send.
struct HttpLimits {
    // The largest request body any route needs.
    qint64 maxBodyBytes = 16 * 1024 * 1024;
    // A connection on which nothing arrives for this long is closed.
    int idleTimeoutMs = 60'000;
};

struct HttpAnswer {
    int status = 200;
    QList<HttpHeader> headers;
    QByteArray body;

    // JSON text of `body`; with `contentType` the header
    // Content-Type "application/json".
    static HttpAnswer json(const Json& body, int status = 200, bool contentType = false);
    // {"error": text}
    static HttpAnswer error(const QString& text, int status);
    // {"message":"success"}
    static HttpAnswer success();
    static HttpAnswer text(QByteArray body, int status = 200, const QByteArray& contentType = {});
    static HttpAnswer empty(int status);
    static HttpAnswer html(const QByteArray& page);

    // Sets a header, replacing any of the same name (case ignored).
    void setHeader(const QByteArray& name, const QByteArray& value);
    QByteArray header(const QByteArray& name) const;
    bool hasHeader(const QByteArray& name) const;
};
