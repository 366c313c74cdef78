/*
 * Fetches one page of a list over HTTP and reduces the differing shapes of the answer to a plain
 * list of JSON values. The address is read from the terminal session once and kept in the object,
 * then joined with the path and the paging query. A bare list, a list encoded as text and an
 * object holding a list under "data" are unpacked; other shapes give an empty list. Exceptions end
 * in one handler that fills _lastFailure, which callers read to tell a failed request from an
 * empty page.
 */
#include "core/services/remote_data_service.h"

#include "core/utils/async.h"

#include <QDebug>

namespace {

void remoteDataLog(const QString& line)
{
    qInfo().noquote() << line;
}

QString kindOf(const Json& v)
{
    if (v.is_array())
        return QStringLiteral("List");
    if (v.is_object())
        return QStringLiteral("Map");
    if (v.is_string())
        return QStringLiteral("String");
    if (v.is_null())
        return QStringLiteral("Null");
    return QStringLiteral("Other");
}

// Copies the elements in their order, so the result does not depend on the lifetime of the answer
// it was taken from.
QList<Json> elements(const Json& array)
{
    QList<Json> out;
    out.reserve(qsizetype(array.size()));
    for (const Json& e : array)
        out.append(e);
    return out;
}

} // namespace

RemoteDataService::RemoteDataService(ApiBase api)
    : _api(std::move(api))
{
}

QString RemoteDataService::baseAddress(const QString& apiUrl, int port)
{
    const QString host = apiUrl.startsWith(QLatin1String("http")) ? apiUrl : QStringLiteral("http://") + apiUrl;
    return host + QLatin1Char(':') + QString::number(port);
}

QCoro::Task<QList<Json>> RemoteDataService::fetchData(QString path, int page)
{
    QString address;
    // Cleared before anything can fail, so the text belongs to this call and not to an earlier
    // one.
    _lastFailure.clear();
    try {
        // Assigned only once the read has succeeded: if it throws, _settings stays unset and the
        // next fetch tries again.
        if (!_settings)
            _settings = co_await TerminalSession::address();
        if (_settings->apiUrl.isEmpty()) {
            remoteDataLog(QStringLiteral("RemoteDataService: baseUrl is empty"));
            co_return QList<Json>();
        }
        const QString base = baseAddress(_settings->apiUrl, _settings->localServerPort);
        QString relative = path;
        // Leading slashes go so that exactly one is put back: "//orders" with page 2 becomes
        // "/orders?page=2&limit=20".
        while (relative.startsWith(QLatin1Char('/')))
            relative.remove(0, 1);
        const QString target = QStringLiteral("/") + relative + QStringLiteral("?page=%1&limit=%2").arg(page).arg(kPageSize);
        address = base + QStringLiteral("/") + relative;

        const std::optional<ApiResponse> answer = co_await _api.get(base, target);
        if (!answer)
            throw std::runtime_error("no answer");
        if (!answer->isSuccess())
            throw std::runtime_error(QStringLiteral("status %1").arg(answer->statusCode).toStdString());
        remoteDataLog(QStringLiteral("Response Status: %1").arg(answer->statusCode));
        // A success status other than 200 gives an empty list but leaves _lastFailure empty,
        // unlike the throws above.
        if (answer->statusCode != 200) {
            remoteDataLog(QStringLiteral("RemoteDataService: Error %1 - %2").arg(answer->statusCode).arg(answer->statusMessage));
            co_return QList<Json>();
        }

        Json data = answer->data;
        // The list may arrive as JSON text inside a string: "[1,2]" is parsed again and gives two
        // elements.
        if (data.is_string()) {
            try {
                const Json decoded = json::parse(json::asString(data));
                if (decoded.is_array())
                    co_return elements(decoded);
            } catch (const JsonReadError&) {
                // Text that is no JSON list is no list.
            }
            co_return QList<Json>();
        }
        if (data.is_array()) {
            remoteDataLog(QStringLiteral("Data is List. Length: %1").arg(data.size()));
            if (!data.empty())
                remoteDataLog(QStringLiteral("First item: ") + dataForLog(data.front()));
            co_return elements(data);
        }
        if (data.is_object()) {
            const Json* inner = json::find(data, "data");
            if (inner && inner->is_array()) {
                remoteDataLog(QStringLiteral("Data is Map with 'data' key. Inner Type: ") + kindOf(*inner));
                remoteDataLog(QStringLiteral("Inner List Length: %1").arg(inner->size()));
                if (!inner->empty())
                    remoteDataLog(QStringLiteral("First inner item: ") + dataForLog(inner->front()));
                co_return elements(*inner);
            }
        }
        co_return QList<Json>();
    } catch (...) {
        // If the settings could not be read, address is still empty here, and the text then rests
        // on the exception alone.
        _lastFailure = pathForLog(address) + QStringLiteral(": ") + Async::describeCurrentException();
        remoteDataLog(QStringLiteral("RemoteDataService: Exception fetching ") + pathForLog(address) + QStringLiteral(" ")
            + Async::describeCurrentException());
    }
    co_return QList<Json>();
}
