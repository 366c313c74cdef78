/*
 * Turns each fiscal-drive operation into one POST, with the drive's id and the arguments in the
 * address, and turns the reply into an FdsResponse. The public calls build their address with
 * url() and then use objectCall when a JSON object is expected or noDataCall when only the status
 * counts; the listing, the GetTXID step and the lock judge their replies themselves. A sale is
 * three dependent steps: find the drive, get a transaction id for the receipt, register that id.
 * Between calls an instance keeps the detected factory id and the last lock key the drive
 * accepted.
 */
#include "core/tax/fds_service.h"

#include "core/tax/fiscal_values.h"
#include "core/utils/async.h"

#include <QCryptographicHash>
#include <QDebug>

// The content type belongs to a client and not to a single call, hence two clients: _jsonHttp for
// the request with a JSON body, _http for the others. A setting that must hold for all requests
// has to be made on both.
FdsService::FdsService(QString baseUrl, std::optional<QString> factoryId, std::optional<QString> secretKey,
                       PeerHttp::Timeouts timeouts)
    : _baseUrl(std::move(baseUrl)), _factoryId(std::move(factoryId)), _secretKey(std::move(secretKey)),
      _http(timeouts), _jsonHttp(timeouts, {{"Content-Type", "application/json"}})
{
    // A receipt request is sent once: a drop is a failure, not a second sale.
    _http.setSendOnce(true);
    _jsonHttp.setSendOnce(true);
}

// Encodes the value only, so the key must be plain ASCII that needs no encoding. "2025-01-31
// 14:05:09" under DateTime gives DateTime=2025-01-31%2014%3A05%3A09; a "&" or "=" inside a value
// cannot split the query.
static QString queryItem(const char* key, const QString& value)
{
    return QString::fromLatin1(key) + QLatin1Char('=') + QString::fromLatin1(QUrl::toPercentEncoding(value));
}

// Joins plain text: a path that is followed by a factory id must itself end in "/".
QUrl FdsService::url(const QString& path, const QString& factoryId, const QString& query) const
{
    QString text = _baseUrl + path;
    // A null id, as listDevices passes, leaves the path as it is. An empty id gives the same
    // address, because it adds no characters.
    if (!factoryId.isNull())
        text += QString::fromLatin1(QUrl::toPercentEncoding(factoryId));
    if (!query.isEmpty())
        text += QLatin1Char('?') + query;
    // Tolerant parsing leaves valid percent escapes alone, so the id and the query values are not
    // encoded a second time.
    return QUrl(text, QUrl::TolerantMode);
}

QCoro::Task<PeerHttpReply> FdsService::post(QUrl url, std::optional<QByteArray> body) const
{
    co_return co_await _http.post(std::move(url), std::move(body));
}

// The log line names the operation and not the address. Adding the address would write the lock
// key to the log, since lockPos reports its failures here too.
template <typename T>
FdsResponse<T> FdsService::transportFailure(const QString& operation, const PeerHttpReply& reply)
{
    const QString text = reply.errorText();
    qInfo().noquote() << QStringLiteral("FDS: %1 error — %2").arg(operation, text);
    return FdsResponse<T>::fail(text);
}

// The transport check comes first so that its more precise text wins over "Unexpected response". A
// reply that passes ok() must still have status 200 and hold a JSON object, so `read` never sees
// another form; whatever `read` throws goes on to the caller.
template <typename T, typename Read>
FdsResponse<T> FdsService::objectOf(const QString& operation, const PeerHttpReply& reply, Read read)
{
    if (!reply.ok())
        return transportFailure<T>(operation, reply);
    const std::optional<Json> body = reply.jsonBody();
    if (reply.status != 200 || !body || !body->is_object())
        return FdsResponse<T>::fail(QStringLiteral("Unexpected response"));
    return FdsResponse<T>::ok(read(*body));
}

// The arguments are taken by value so that they live in the coroutine while the reply is awaited.
template <typename T, typename Read>
QCoro::Task<FdsResponse<T>> FdsService::objectCall(QString operation, QUrl url, Read read)
{
    const PeerHttpReply reply = co_await post(std::move(url));
    co_return objectOf<T>(operation, reply, read);
}

QCoro::Task<FdsResponse<FdsNone>> FdsService::noDataCall(QString operation, QUrl url)
{
    const PeerHttpReply reply = co_await post(std::move(url));
    if (!reply.ok())
        co_return transportFailure<FdsNone>(operation, reply);
    // The body is ignored. A status other than 200 fails with an empty text, so a caller that
    // shows the reason needs wording of its own.
    if (reply.status != 200)
        co_return FdsResponse<FdsNone>::fail(QString());
    co_return FdsResponse<FdsNone>::ok(FdsNone{});
}

QCoro::Task<FdsResponse<QList<FdsDeviceInfo>>> FdsService::listDevices()
{
    const PeerHttpReply reply = co_await post(url(QStringLiteral("/FiscalDrive/List"), QString()));
    if (!reply.ok())
        co_return transportFailure<QList<FdsDeviceInfo>>(QStringLiteral("ListDevices"), reply);
    const std::optional<Json> body = reply.jsonBody();
    // This reply is a JSON array, which objectCall would refuse. An empty array is a success with
    // an empty list, so callers must test for that as ensureFactoryId does.
    if (reply.status != 200 || !body || !body->is_array())
        co_return FdsResponse<QList<FdsDeviceInfo>>::fail(QStringLiteral("Unexpected response"));
    co_return FdsResponse<QList<FdsDeviceInfo>>::ok(json::listOf<FdsDeviceInfo>(*body, &FdsDeviceInfo::fromJson));
}

QCoro::Task<FdsResponse<QString>> FdsService::getTxId(QString factoryId, FdsReceiptRequest request)
{
    // Only this request has a body, so only it names its type.
    const PeerHttpReply reply = co_await _jsonHttp.post(url(QStringLiteral("/FiscalDrive/Receipt/GetTXID/"), factoryId),
                                                        json::dump(request.toJson()));
    if (!reply.ok())
        co_return transportFailure<QString>(QStringLiteral("GetTXID"), reply);
    // The id is the reply's body as text, not parsed as JSON. An empty body is refused here
    // because registerTxId would otherwise send an empty TXID.
    if (reply.status != 200 || reply.body.isEmpty())
        co_return FdsResponse<QString>::fail(QStringLiteral("Unexpected response"));
    co_return FdsResponse<QString>::ok(reply.bodyText());
}

QCoro::Task<FdsResponse<FdsReceiptResult>> FdsService::registerTxId(QString factoryId, QString txId, LateReceipt late)
{
    const QString query = queryItem("TXID", txId);
    const QString operation = QStringLiteral("RegisterTXID");
    const QUrl address = url(QStringLiteral("/FiscalDrive/Receipt/RegisterTXID/"), factoryId, query);
    if (!late)
        co_return co_await objectCall<FdsReceiptResult>(operation, address, &FdsReceiptResult::fromJson);
    // This handler can run after the coroutine has ended, so it holds copies of `operation` and
    // `late` and uses only the static objectOf. Capturing `this` or references would tie it to
    // objects that may be gone.
    PeerHttp::LateAnswer hear = [operation, late](PeerHttpReply reply) {
        // No awaiting caller is left to receive an exception at this point, whether reading the
        // answer or `late` itself throws it, so it ends as a log line.
        try {
            late(objectOf<FdsReceiptResult>(operation, reply, &FdsReceiptResult::fromJson));
        } catch (...) {
            qInfo().noquote() << "FDS: RegisterTXID late answer unreadable — " + Async::describeCurrentException();
        }
    };
    // With `late` given, a time-out failure returned here is not final: a success for the same
    // TXID can still follow through `late`.
    const PeerHttpReply reply = co_await _http.postHearingLate(address, std::nullopt, std::move(hear));
    co_return objectOf<FdsReceiptResult>(operation, reply, &FdsReceiptResult::fromJson);
}

QCoro::Task<FdsResponse<FdsReceiptResult>> FdsService::saleReceipt(FdsReceiptRequest request, LateReceipt late)
{
    const std::optional<QString> factoryId = co_await ensureFactoryId();
    if (!factoryId)
        co_return FdsResponse<FdsReceiptResult>::fail(QStringLiteral("FM topilmadi"));
    const FdsResponse<QString> tx = co_await getTxId(*factoryId, std::move(request));
    // Without an id there is nothing to register, so the sale stops here and `late` is never
    // called.
    if (!tx.success || !tx.data)
        co_return FdsResponse<FdsReceiptResult>::fail(QStringLiteral("GetTXID xato: ") + tx.errorText());
    // Only the registration gets `late`; an answer to GetTXID that comes after its time-out is not
    // passed on.
    FdsResponse<FdsReceiptResult> result = co_await registerTxId(*factoryId, *tx.data, std::move(late));
    // The registration is not repeated here. The logged TXID identifies the transaction that a
    // later attempt would have to name.
    if (!result.success)
        qInfo().noquote() << QStringLiteral("FDS: RegisterTXID xato, TXID=%1 — qayta urinish mumkin").arg(*tx.data);
    co_return result;
}

// Takes the clock anew at each call, so a Z report is opened or closed with the local time at
// which its address is built.
static QString dateTimeQuery()
{
    return queryItem("DateTime", fiscal::nowText());
}

QCoro::Task<FdsResponse<FdsNone>> FdsService::openZReport(QString factoryId)
{
    co_return co_await noDataCall(QStringLiteral("OpenZReport"),
                                  url(QStringLiteral("/FiscalDrive/ZReport/Open/"), factoryId, dateTimeQuery()));
}

QCoro::Task<FdsResponse<FdsNone>> FdsService::closeZReport(QString factoryId)
{
    co_return co_await noDataCall(QStringLiteral("CloseZReport"),
                                  url(QStringLiteral("/FiscalDrive/ZReport/Close/"), factoryId, dateTimeQuery()));
}

QCoro::Task<FdsResponse<FdsZReportInfo>> FdsService::getZReportInfo(QString factoryId)
{
    const QString query = queryItem("Index", QStringLiteral("0"));
    co_return co_await objectCall<FdsZReportInfo>(
        QStringLiteral("ZReportInfo"), url(QStringLiteral("/FiscalDrive/ZReport/Info/"), factoryId, query),
        &FdsZReportInfo::fromJson);
}

QCoro::Task<FdsResponse<FdsNone>> FdsService::syncState(QString factoryId)
{
    co_return co_await noDataCall(QStringLiteral("StateSync"), url(QStringLiteral("/FiscalDrive/State/Sync/"), factoryId));
}

QCoro::Task<FdsResponse<FdsFiscalModuleInfo>> FdsService::getInfo(QString factoryId)
{
    co_return co_await objectCall<FdsFiscalModuleInfo>(
        QStringLiteral("GetInfo"), url(QStringLiteral("/FiscalDrive/Info/"), factoryId), &FdsFiscalModuleInfo::fromJson);
}

QCoro::Task<FdsResponse<FdsFiscalMemoryInfo>> FdsService::getFiscalMemoryInfo(QString factoryId)
{
    co_return co_await objectCall<FdsFiscalMemoryInfo>(QStringLiteral("FiscalMemoryInfo"),
                                                       url(QStringLiteral("/FiscalDrive/FiscalMemory/Info/"), factoryId),
                                                       &FdsFiscalMemoryInfo::fromJson);
}

// Shared so that both sync calls ask for the same count. Each of them sends a single request and
// does not loop.
static QString itemsCountQuery()
{
    return queryItem("ItemsCount", QStringLiteral("32"));
}

QCoro::Task<FdsResponse<FdsSyncResult>> FdsService::syncReceipts(QString factoryId)
{
    co_return co_await objectCall<FdsSyncResult>(
        QStringLiteral("SyncReceipts"), url(QStringLiteral("/DataBase/Files/Sync/FullReceipts/"), factoryId, itemsCountQuery()),
        &FdsSyncResult::fromJson);
}

QCoro::Task<FdsResponse<FdsSyncResult>> FdsService::syncZReports(QString factoryId)
{
    co_return co_await objectCall<FdsSyncResult>(
        QStringLiteral("SyncZReports"), url(QStringLiteral("/DataBase/Files/Sync/ZReports/"), factoryId, itemsCountQuery()),
        &FdsSyncResult::fromJson);
}

// The digest covers the key's text, not the 32 bytes its hex digits stand for. A 64-digit key from
// FdsSecretDB::generateLockKey thus gives 128 characters: the key, then 64 digest digits.
QString FdsService::lockQueryValue(const QString& key)
{
    const QByteArray digest = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex();
    return key + QString::fromLatin1(digest);
}

QCoro::Task<FdsResponse<FdsNone>> FdsService::lockPos(QString factoryId, QString key)
{
    const QString query = queryItem("SecretKey", lockQueryValue(key));
    const PeerHttpReply reply = co_await post(url(QStringLiteral("/POS/Lock/"), factoryId, query));
    if (!reply.ok())
        co_return transportFailure<FdsNone>(QStringLiteral("POSLock"), reply);
    if (reply.status != 200)
        co_return FdsResponse<FdsNone>::fail(QStringLiteral("Lock failed"));
    // Set only after status 200, so a failed lock leaves the earlier key in place. This changes
    // the instance alone; storing the key is the work of FdsSecretDB::lockDrive.
    _secretKey = key;
    co_return FdsResponse<FdsNone>::ok(FdsNone{});
}

QCoro::Task<std::optional<QString>> FdsService::ensureFactoryId()
{
    // A copy: the compiler may move from a member named in co_return.
    if (_factoryId && !_factoryId->isEmpty())
        co_return std::optional<QString>(*_factoryId);
    // An empty known id counts as unknown and leads to a listing. A failed listing and an empty
    // one both end in none, so saleReceipt gives the same message for either.
    const auto devices = co_await listDevices();
    if (devices.success && devices.data && !devices.data->isEmpty()) {
        // Remembered so that later sales with this instance skip the listing; with several drives
        // the first one listed stays in use.
        _factoryId = devices.data->first().factoryId;
        qInfo().noquote() << "FDS: Auto-detected FactoryID: " + *_factoryId;
        co_return std::optional<QString>(*_factoryId);
    }
    qInfo().noquote() << "FDS: No FM devices found";
    co_return std::nullopt;
}
