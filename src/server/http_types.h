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
    // The number of the connection it came on (0: not known).
    quint64 connection = 0;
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

// What one connection of the local server may send, and how long it may
// take. Times are totals, not gaps: bytes that trickle in do not extend them.
struct HttpLimits {
    // The largest request body any route needs.
    qint64 maxBodyBytes = 16 * 1024 * 1024;
    // The largest request head (request line and headers).
    qsizetype maxHeadBytes = 64 * 1024;
    // A connection with no request under way for this long is closed; while
    // its client is taking an answer, the time counts from the last bytes it
    // took.
    int idleTimeoutMs = 60'000;
    // A head must be complete this long after its first byte came.
    int headTimeoutMs = 10'000;
    // A body must be complete within this time plus its length at the
    // rate below, counted from the end of its head.
    int bodyGraceMs = 10'000;
    qint64 minBodyBytesPerSecond = 256 * 1024;
    // A closing connection whose client takes nothing of its last answer
    // for this long is cut off (a client that is taking it never is: the
    // time counts from the last bytes it took).
    int closeGraceMs = 5'000;
    // Open connections per remote address, and in all (0: a share of the
    // process's descriptor limit).
    int maxConnectionsPerAddress = 64;
    int maxConnections = 0;
    // Bytes of bodies being received at once, per remote address and in all.
    qint64 maxPendingBodyBytesPerAddress = 32 * 1024 * 1024;
    qint64 maxPendingBodyBytes = 128 * 1024 * 1024;
    // Answers not yet taken by a client, beyond what the kernel holds for
    // it: past this, its next request waits (and is not read).
    qint64 maxUnsentBytes = 8 * 1024;
    // Each socket's send buffer in the kernel (the system doubles it for its
    // own book-keeping), small answers and large alike; 0 leaves it to the
    // kernel's tuning.
    int kernelSendBytes = 32 * 1024;
    // Each socket's receive buffer in the kernel (doubled by the system as
    // well): what a client may send ahead of what the till reads; 0 leaves
    // it to the kernel's tuning.
    int kernelReceiveBytes = 16 * 1024;
    // Bytes read off a socket ahead of the parser.
    qint64 readAheadBytes = 8 * 1024;
};

struct HttpAnswer {
    int status = 200;
    QList<HttpHeader> headers;
    QByteArray body;
    // More of the body after `body`: the parts of a large text that many
    // readers share (the whole catalogue), each written to a reader's socket
    // as it is, never copied per reader.
    QList<QByteArray> bodyParts;

    qint64 bodySize() const;
    // `body` and `bodyParts` as one text (a copy).
    QByteArray wholeBody() const;

    // JSON text of `body`, typed Content-Type "application/json" (every
    // JSON answer says so, an error in the till's words included).
    static HttpAnswer json(const Json& body, int status = 200);
    // A JSON text made elsewhere (a stored record's own text), typed as json
    // gives it.
    static HttpAnswer jsonText(QByteArray text, int status = 200);
    // {"error": text}
    static HttpAnswer error(const QString& text, int status);
    // {"message":"success"}
    static HttpAnswer success();
    static HttpAnswer text(QByteArray body, int status = 200, const QByteArray& contentType = {});
    // A JSON body made of parts (a large list many readers share), typed
    // as json gives it.
    static HttpAnswer textParts(QList<QByteArray> parts, int status = 200);
    static HttpAnswer empty(int status);
    static HttpAnswer html(const QByteArray& page);

    // Sets a header, replacing any of the same name (case ignored).
    void setHeader(const QByteArray& name, const QByteArray& value);
    QByteArray header(const QByteArray& name) const;
    bool hasHeader(const QByteArray& name) const;
};
