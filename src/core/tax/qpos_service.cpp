/*
 * Sends every Qpos operation as a POST to one address, with the operation named by "method" in the
 * JSON body and its arguments under "params". responseOf brings each reply to a common form of
 * code, message and raw data, and objectData or the calling method turns that data into its typed
 * result. Sales and refunds go through receiptCall, which can also hear an answer after the
 * time-out. Failures of transport or form become code -1, but a value of the wrong JSON type
 * throws JsonReadError.
 */
#include "core/tax/qpos_service.h"

#include "core/tax/fiscal_values.h"
#include "core/utils/async.h"

#include <QDebug>

QposService::QposService(QString baseUrl, PeerHttp::Timeouts timeouts)
    : _baseUrl(std::move(baseUrl)),
      _http(timeouts, {{"Content-Type", "application/json"}})
{
    // A receipt request is sent once: a drop is a failure, not a second sale.
    _http.setSendOnce(true);
}

// Code, message and status are copied in every case, the data only when the code is 0 and the data
// is an object. A "result" of true therefore gives isSuccess() without data, so callers must test
// both.
template <typename T, typename Read>
QposResponse<T> QposService::objectData(const QposResponse<Json>& raw, Read read)
{
    QposResponse<T> out;
    out.code = raw.code;
    out.message = raw.message;
    out.httpStatus = raw.httpStatus;
    if (raw.code == 0 && raw.data && raw.data->is_object())
        out.data = read(*raw.data);
    return out;
}

QposResponse<Json> QposService::responseOf(const QString& method, const PeerHttpReply& reply)
{
    QposResponse<Json> out;
    if (!reply.ok()) {
        // The text is the client's message or, when that is empty, the name of the failure; the
        // reply's body is not looked at.
        const QString text = reply.errorMessage.isEmpty() ? PeerHttpReply::failureName(reply.failure)
                                                          : reply.errorMessage;
        qInfo().noquote() << QStringLiteral("QPOS: %1 error — %2").arg(method, text);
        out.code = -1;
        out.message = text;
        out.httpStatus = reply.status;
        return out;
    }
    out.httpStatus = reply.status;
    const std::optional<Json> answer = reply.jsonBody();
    if (!answer || !answer->is_object()) {
        out.code = -1;
        out.message = QStringLiteral("Unexpected response format");
        return out;
    }
    // The presence of "result" alone means success: a "code" beside it is not read. Even a null
    // "result" gives code 0, with a JSON null as data.
    if (answer->contains("result")) {
        out.code = 0;
        out.message = QStringLiteral("OK");
        out.data = (*answer)["result"];
        return out;
    }
    const auto code = answer->find("code");
    // Answers without "result" are judged by "code", where 0 is a success too. A missing or null
    // code counts as failure, not as 0.
    if (code == answer->end() || code->is_null())
        out.code = -1;
    else if (code->is_number_integer())
        out.code = code->get<qint64>();
    else
        throw JsonReadError("Qpos answer: \"code\" is not a whole number");
    out.message = fiscal::textAt(*answer, "message");
    // Copied for failure codes as well. objectData drops it then; sendReceipt hands it on
    // unchanged.
    const auto data = answer->find("data");
    if (data != answer->end())
        out.data = *data;
    return out;
}

QCoro::Task<QposResponse<Json>> QposService::call(QString method, std::optional<Json> params)
{
    Json body{{"method", method}};
    // Without arguments the "params" key is absent, not null.
    if (params)
        body["params"] = *params;
    const PeerHttpReply reply = co_await _http.post(QUrl(_baseUrl + QStringLiteral("/api")), json::dump(body));
    co_return responseOf(method, reply);
}

QCoro::Task<QposResponse<QposReceiptInfo>> QposService::receiptCall(QString method, Json params, LateReceipt late)
{
    if (!late) {
        const auto raw = co_await call(method, std::move(params));
        co_return objectData<QposReceiptInfo>(raw, &QposReceiptInfo::fromJson);
    }
    const Json body{{"method", method}, {"params", std::move(params)}};
    // The handler may run after this coroutine has ended, so it owns copies of `method` and `late`
    // and does not use `this`.
    PeerHttp::LateAnswer hear = [method, late](PeerHttpReply reply) {
        // Nobody awaits this call, so an exception from the reading or from `late` is logged and
        // goes no further.
        try {
            late(objectData<QposReceiptInfo>(responseOf(method, reply), &QposReceiptInfo::fromJson));
        } catch (...) {
            qInfo().noquote() << QStringLiteral("QPOS: %1 late answer unreadable — %2")
                                     .arg(method, Async::describeCurrentException());
        }
    };
    // After a time-out this returns a failure while `hear` stays in wait, so a caller that gave
    // `late` must be ready for a failure followed by a success.
    const PeerHttpReply reply =
        co_await _http.postHearingLate(QUrl(_baseUrl + QStringLiteral("/api")), json::dump(body), std::move(hear));
    co_return objectData<QposReceiptInfo>(responseOf(method, reply), &QposReceiptInfo::fromJson);
}

QCoro::Task<QposResponse<QposReceiptInfo>> QposService::saleReceipt(QposSaleRequest request, LateReceipt late)
{
    co_return co_await receiptCall(QStringLiteral("SaleReceipt"), request.toJson(), std::move(late));
}

// Has no `late` parameter, so the caller cannot learn of an answer that comes after the time-out.
QCoro::Task<QposResponse<QposReceiptInfo>> QposService::advanceReceipt(QposSaleRequest request)
{
    const auto raw = co_await call(QStringLiteral("AdvanceReceipt"), request.toJson());
    co_return objectData<QposReceiptInfo>(raw, &QposReceiptInfo::fromJson);
}

QCoro::Task<QposResponse<QposReceiptInfo>> QposService::refundReceipt(QposRefundRequest request, LateReceipt late)
{
    co_return co_await receiptCall(QStringLiteral("RefundReceipt"), request.toJson(), std::move(late));
}

QCoro::Task<QposResponse<QString>> QposService::openZReport()
{
    const auto raw = co_await call(QStringLiteral("Api.OpenZReport"));
    QposResponse<QString> out{raw.code, raw.message, std::nullopt};
    // textOf takes any JSON form, where objectData would accept only an object: true becomes
    // "true" and null the empty text.
    if (raw.code == 0 && raw.data)
        out.data = fiscal::textOf(*raw.data);
    co_return out;
}

QCoro::Task<QposResponse<QString>> QposService::closeZReport()
{
    const auto raw = co_await call(QStringLiteral("Api.CloseZReport"));
    QposResponse<QString> out{raw.code, raw.message, std::nullopt};
    if (raw.code == 0 && raw.data)
        out.data = fiscal::textOf(*raw.data);
    co_return out;
}

QCoro::Task<QposResponse<QposZReportInfo>> QposService::getZReportInfo(qint64 number)
{
    Json params = Json::object();
    params["Number"] = number;
    const auto raw = co_await call(QStringLiteral("Api.ZReportInfo"), std::move(params));
    co_return objectData<QposZReportInfo>(raw, &QposZReportInfo::fromJson);
}

QCoro::Task<QposResponse<QposFiscalInfo>> QposService::getInfo()
{
    const auto raw = co_await call(QStringLiteral("Api.GetInfo"));
    // Logged before the typed reading, so the raw answer is on record even when fromJson throws on
    // one of its counts.
    if (raw.code == 0 && raw.data && raw.data->is_object())
        qInfo().noquote() << "QPOS GetInfo raw response: " + json::dumpString(*raw.data);
    co_return objectData<QposFiscalInfo>(raw, &QposFiscalInfo::fromJson);
}

QCoro::Task<QposResponse<qint64>> QposService::getZReportCount()
{
    const auto raw = co_await call(QStringLiteral("Api.GetZReportCount"));
    // An object without "Count", or with a null one, gives a count of 0; data that is no object
    // gives no count at all.
    co_return objectData<qint64>(raw, [](const Json& j) -> qint64 {
        const auto it = j.find("Count");
        if (it == j.end() || it->is_null())
            return 0;
        if (!it->is_number_integer())
            throw JsonReadError("Qpos answer: \"Count\" is not a whole number");
        return it->get<qint64>();
    });
}

// Passes the common form on unread, so the caller must check the type of the data itself.
QCoro::Task<QposResponse<Json>> QposService::sendReceipt()
{
    co_return co_await call(QStringLiteral("Api.SendReceipt"));
}
