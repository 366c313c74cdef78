/*
 * Looks up headers and query values of a request and builds the answers that handlers return. One
 * linear search serves the header reads of both types and the replacing of an answer's header.
 * Errors, the success message and other JSON values pass through one chain that ends in the plain
 * text builder, which sets status, body and content type. An answer made of parts is built apart
 * from that chain and leaves `body` empty, so size and whole text take in both fields.
 */
#include "server/http_types.h"

namespace {

// Gives the index of the first match, so the earliest of several same-named headers wins; -1 when
// there is none.
qsizetype findHeader(const QList<HttpHeader>& headers, const QByteArray& name)
{
    for (qsizetype i = 0; i < headers.size(); ++i) {
        if (headers[i].first.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

} // namespace

QByteArray HttpRequest::header(const QByteArray& name) const
{
    const qsizetype i = findHeader(headers, name);
    // An absent header and one sent with an empty value look the same here; hasHeader tells them
    // apart.
    return i < 0 ? QByteArray() : headers[i].second;
}

bool HttpRequest::hasHeader(const QByteArray& name) const
{
    return findHeader(headers, name) >= 0;
}

QString HttpRequest::queryValue(const QString& key) const
{
    return query.queryItemValue(key, QUrl::FullyDecoded);
}

std::optional<qint64> HttpRequest::queryNumber(const QString& key, qint64 def, qint64 bound) const
{
    bool ok = false;
    // An absent key reads as empty text, which fails to parse and so gives `def`, as does a number
    // too large for qint64. With def 1 and bound 100, "abc" gives 1, "-100" gives -100 and "101"
    // gives none.
    const qint64 value = queryValue(key).toLongLong(&ok);
    if (!ok)
        return def;
    if (value > bound || value < -bound)
        return std::nullopt;
    return value;
}

QStringList HttpRequest::splitPath(const QByteArray& encodedPath)
{
    QStringList out;
    // Split before decoding: "/a//b%2Fc/" gives "a" and "b/c".
    for (const QByteArray& part : encodedPath.split('/')) {
        if (!part.isEmpty())
            out.append(QUrl::fromPercentEncoding(part));
    }
    return out;
}

HttpAnswer HttpAnswer::json(const Json& body, int status)
{
    return jsonText(json::dump(body), status);
}

HttpAnswer HttpAnswer::jsonText(QByteArray text, int status)
{
    // Qualified because the parameter `text` hides the function of that name.
    return HttpAnswer::text(std::move(text), status, "application/json");
}

HttpAnswer HttpAnswer::error(const QString& text, int status)
{
    Json j = Json::object();
    j["error"] = text;
    return json(j, status);
}

HttpAnswer HttpAnswer::success()
{
    Json j = Json::object();
    j["message"] = "success";
    return json(j);
}

HttpAnswer HttpAnswer::text(QByteArray body, int status, const QByteArray& contentType)
{
    HttpAnswer a;
    a.status = status;
    a.body = std::move(body);
    // With no content type given, the header is left out altogether.
    if (!contentType.isEmpty())
        a.headers.append(HttpHeader("Content-Type", contentType));
    return a;
}

HttpAnswer HttpAnswer::textParts(QList<QByteArray> parts, int status)
{
    HttpAnswer a;
    a.status = status;
    a.bodyParts = std::move(parts);
    a.headers.append(HttpHeader("Content-Type", "application/json"));
    return a;
}

qint64 HttpAnswer::bodySize() const
{
    qint64 n = body.size();
    for (const QByteArray& part : bodyParts)
        n += part.size();
    return n;
}

QByteArray HttpAnswer::wholeBody() const
{
    // Without parts the byte array is returned as it is, sharing its data instead of building a
    // joined copy.
    if (bodyParts.isEmpty())
        return body;
    QByteArray all;
    all.reserve(bodySize());
    all += body;
    for (const QByteArray& part : bodyParts)
        all += part;
    return all;
}

HttpAnswer HttpAnswer::empty(int status)
{
    HttpAnswer a;
    a.status = status;
    return a;
}

HttpAnswer HttpAnswer::html(const QByteArray& page)
{
    return text(page, 200, "text/html");
}

void HttpAnswer::setHeader(const QByteArray& name, const QByteArray& value)
{
    const qsizetype i = findHeader(headers, name);
    if (i >= 0) {
        // The first match keeps its position in the list and the spelling of its name.
        headers[i].second = value;
        // Any further copies of the same name go.
        for (qsizetype j = headers.size() - 1; j > i; --j) {
            // Walking down from the end keeps the indexes still to be visited valid after a
            // removal.
            if (headers[j].first.compare(name, Qt::CaseInsensitive) == 0)
                headers.removeAt(j);
        }
    } else {
        headers.append(HttpHeader(name, value));
    }
}

QByteArray HttpAnswer::header(const QByteArray& name) const
{
    const qsizetype i = findHeader(headers, name);
    return i < 0 ? QByteArray() : headers[i].second;
}

bool HttpAnswer::hasHeader(const QByteArray& name) const
{
    return findHeader(headers, name) >= 0;
}
