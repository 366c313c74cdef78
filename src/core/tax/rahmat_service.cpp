/*
 * Posts operation requests to a fiscal module and fetches its contragents and receipts, giving
 * results as a RahmatResponse with either data or an error text. A reply passes through
 * `delivered`, which settles whether the body is JSON or text, then `extractData`, which refuses
 * error bodies and unwraps "data", and then a reader for the wanted record. Receipt and shift
 * operations share `operation` and `answerOf`; a late receipt answer enters at `answerOf` too, so
 * it is judged as a timely one would be. Paths are appended to the base address, which the
 * constructor normalizes once.
 */
#include "core/tax/rahmat_service.h"

#include "core/tax/fiscal_values.h"
#include "core/utils/async.h"

#include <QDebug>

namespace {

// Names the kind of body for the error text of an unexpected answer. The flag is tested first
// because a plain text body is also stored as a JSON string; the default branch takes signed and
// unsigned integers alike.
QString rahmatTypeName(const Json& value, bool isText)
{
    if (isText)
        return QStringLiteral("String");
    switch (value.type()) {
    case Json::value_t::null: return QStringLiteral("Null");
    case Json::value_t::array: return QStringLiteral("List");
    case Json::value_t::string: return QStringLiteral("String");
    case Json::value_t::boolean: return QStringLiteral("bool");
    case Json::value_t::number_float: return QStringLiteral("double");
    case Json::value_t::object: return QStringLiteral("Map");
    default: return QStringLiteral("int");
    }
}

// Plain text is logged as it came, since dumping it as JSON would add quotes and escapes. It
// relies on `delivered` storing a string whenever isText is set.
QString bodyForLog(const RahmatService::Delivered& answer)
{
    return answer.isText ? answer.body.get<QString>() : json::dumpString(answer.body);
}

} // namespace

RahmatService::RahmatService(QString baseUrl, PeerHttp::Timeouts timeouts)
    : _baseUrl(normalizeBaseUrl(baseUrl)),
      _http(timeouts, {{"Content-Type", "application/json; charset=utf-8"}, {"Accept", "application/json"}})
{
    // A receipt request is sent once: a drop is a failure, not a second sale.
    _http.setSendOnce(true);
}

// Reduces the address to the part before "/api/v1", because each request appends that path itself.
// "host/api/v1/" becomes "host"; without the cut, requests would go to "host/api/v1/api/v1/...".
QString RahmatService::normalizeBaseUrl(const QString& text)
{
    QString out = text.trimmed();
    // Trailing slashes must go before the suffix test, which would not match "/api/v1/". The 7 cut
    // below is the length of "/api/v1".
    while (out.endsWith(QLatin1Char('/')))
        out.chop(1);
    if (out.endsWith(QLatin1String("/api/v1")))
        out.chop(7);
    return out;
}

// JSON needs both a content type that names it and a body that parses; anything else is kept as
// text, so malformed JSON is still there to be logged.
RahmatService::Delivered RahmatService::delivered(const PeerHttpReply& reply)
{
    if (reply.contentType.contains(QLatin1String("json"), Qt::CaseInsensitive)) {
        // A blank JSON body becomes null, not text. An operation then fails as an unexpected
        // answer of type Null.
        if (reply.body.trimmed().isEmpty())
            return {Json(nullptr), false};
        if (std::optional<Json> j = reply.jsonBody())
            return {std::move(*j), false};
    }
    return {Json(reply.bodyText()), true};
}

// Expects an object. The two marks are checked independently: {"success": true, "code": 5} is
// still an error, while codes 0 and 200 pass. A mark of another type, such as "code" sent as text,
// is ignored.
bool RahmatService::isErrorBody(const Json& object)
{
    const auto success = object.find("success");
    if (success != object.end() && success->is_boolean() && !success->get<bool>())
        return true;
    const auto code = object.find("code");
    if (code != object.end() && code->is_number_integer()) {
        const qint64 c = code->get<qint64>();
        return c != 0 && c != 200;
    }
    return false;
}

// Gives none for an error body or text that is not JSON. The value may still be null, an array or
// a scalar, so callers check its type before use.
std::optional<Json> RahmatService::extractData(const Delivered& answer)
{
    Json body = answer.body;
    // Text is given a second chance as JSON, which lets an answer sent under another content type
    // be read all the same.
    if (answer.isText) {
        const QString text = answer.body.get<QString>();
        try {
            body = json::parse(text);
        } catch (const JsonReadError&) {
            qInfo().noquote() << "Rahmat: javob JSON emas: " + text;
            return std::nullopt;
        }
    }
    if (body.is_object()) {
        if (isErrorBody(body))
            return std::nullopt;
        // The presence of the key decides, not its value: {"data": null} gives a JSON null, and an
        // object without the key is itself the data.
        if (body.contains("data"))
            return body["data"];
        return body;
    }
    return body;
}

// Builds the failure text from what the body offers: {"code": 5, "message": "x"} gives "code=5 |
// x". A body that came as text, or is no object, is described by its type alone.
QString RahmatService::extractServerError(const Delivered& answer)
{
    if (answer.isText || !answer.body.is_object())
        return QStringLiteral("kutilmagan javob (%1)").arg(rahmatTypeName(answer.body, answer.isText));
    const Json& o = answer.body;
    QStringList parts;
    if (o.contains("code"))
        parts << QStringLiteral("code=") + fiscal::textOf(o["code"]);
    const QString message = fiscal::textAt(o, "message");
    if (!message.isEmpty())
        parts << message;
    // "data" is added only when it is a non-empty text; an object or array there would not serve
    // as a message.
    if (const auto data = o.find("data"); data != o.end() && data->is_string() && !data->get<QString>().isEmpty())
        parts << data->get<QString>();
    return parts.isEmpty() ? QStringLiteral("kutilmagan javob") : parts.join(QStringLiteral(" | "));
}

// For replies that are not ok: the text comes from the reply itself. The tag goes to the log only,
// so the caller's error does not name the operation.
template <typename T>
RahmatResponse<T> RahmatService::errorResponse(const QString& tag, const PeerHttpReply& reply)
{
    const QString text = reply.errorText();
    qInfo().noquote() << QStringLiteral("Rahmat: %1 error — %2").arg(tag, text);
    return RahmatResponse<T>::fail(text);
}

template <typename T>
RahmatResponse<T> RahmatService::failResponse(const QString& message)
{
    qInfo().noquote() << "Rahmat: " + message;
    return RahmatResponse<T>::fail(message);
}

// Judges a finished reply without waiting for anything, so it serves both the coroutine and the
// late callback. Exceptions from decoding or from `read` are caught here and become a failed
// response. `kind` appears only in the log, `code` in the log and in the error of an unexpected
// answer.
template <typename T, typename Read>
RahmatResponse<T> RahmatService::answerOf(qint64 code, const QString& kind, const PeerHttpReply& reply, Read read)
{
    try {
        if (!reply.ok())
            return errorResponse<T>(QStringLiteral("operation_%1").arg(code), reply);
        const Delivered answer = delivered(reply);
        qInfo().noquote() << QStringLiteral("Rahmat ← [%1] %2").arg(reply.status).arg(bodyForLog(answer));
        const std::optional<Json> data = extractData(answer);
        // The reader gets nothing but an object. For operation 1, a body of {"code": 5, "message":
        // "x"} ends here as "operation 1: code=5 | x".
        if (!data || !data->is_object())
            return failResponse<T>(QStringLiteral("operation %1: %2").arg(code).arg(extractServerError(answer)));
        return read(*data);
    } catch (...) {
        const QString error = Async::describeCurrentException();
        qInfo().noquote() << QStringLiteral("Rahmat: kutilmagan xato (%1): %2").arg(kind, error);
        return RahmatResponse<T>::fail(QStringLiteral("kutilmagan xato: ") + error);
    }
}

// The parameters are taken by value because the coroutine outlives the call expression: its frame
// must own them across the co_await.
template <typename T, typename Read>
QCoro::Task<RahmatResponse<T>> RahmatService::operation(RahmatOperationRequest request, QString kind, Read read,
                                                        PeerHttp::LateAnswer late)
{
    const qint64 code = request.moduleOperationType;
    const Json body = request.toJson();
    qInfo().noquote() << QStringLiteral("Rahmat → POST %1/api/v1/operations type=%2 body=%3")
                             .arg(_baseUrl)
                             .arg(code)
                             .arg(json::dumpString(body));
    const QUrl address(_baseUrl + QStringLiteral("/api/v1/operations"));
    PeerHttpReply reply;
    // The variant that listens on after a time-out is used only when there is a callback to hand
    // the answer to.
    if (late)
        reply = co_await _http.postHearingLate(address, json::dump(body), std::move(late));
    else
        reply = co_await _http.post(address, json::dump(body));
    co_return answerOf<T>(code, kind, reply, read);
}

QCoro::Task<RahmatResponse<RahmatReceiptResult>> RahmatService::operationWithReceipt(RahmatOperationRequest request,
                                                                                    LateReceipt late)
{
    // Captures nothing, so it can be copied into the late callback. Its own catch marks a failure
    // to read the record as "receipt parse xato", apart from the general error text of `answerOf`.
    const auto read = [](const Json& data) {
        try {
            return RahmatResponse<RahmatReceiptResult>::ok(RahmatReceiptResult::fromJson(data));
        } catch (...) {
            const QString error = Async::describeCurrentException();
            qInfo().noquote() << "Rahmat: parse xato (receipt): " + error;
            return RahmatResponse<RahmatReceiptResult>::fail(QStringLiteral("receipt parse xato: ") + error);
        }
    };
    PeerHttp::LateAnswer hear;
    if (late) {
        // The type is copied out now because `request` is moved away below. The callback holds its
        // own copies of code, reader and `late`, and nothing of this coroutine's frame, which may
        // be gone when the answer comes.
        const qint64 code = request.moduleOperationType;
        hear = [code, read, late](PeerHttpReply reply) {
            late(answerOf<RahmatReceiptResult>(code, QStringLiteral("receipt"), reply, read));
        };
    }
    co_return co_await operation<RahmatReceiptResult>(std::move(request), QStringLiteral("receipt"), read,
                                                      std::move(hear));
}

QCoro::Task<RahmatResponse<RahmatShiftInfo>> RahmatService::operationWithShiftInfo(RahmatOperationRequest request)
{
    co_return co_await operation<RahmatShiftInfo>(
        std::move(request), QStringLiteral("shift"), [](const Json& data) {
            // The shift may sit under "shiftData" or directly in the data; a missing or null key
            // selects the latter.
            const auto shiftData = data.find("shiftData");
            const bool nested = shiftData != data.end() && !shiftData->is_null();
            // Thrown outside the inner try, so it reaches the catch in `answerOf` and is reported
            // as "kutilmagan xato" rather than as a shift parse error.
            if (nested && !shiftData->is_object())
                throw JsonReadError("shiftData is not an object");
            const Json& shift = nested ? *shiftData : data;
            try {
                return RahmatResponse<RahmatShiftInfo>::ok(RahmatShiftInfo::fromJson(shift));
            } catch (...) {
                const QString error = Async::describeCurrentException();
                qInfo().noquote() << "Rahmat: parse xato (shift): " + error;
                return RahmatResponse<RahmatShiftInfo>::fail(QStringLiteral("shift parse xato: ") + error);
            }
        });
}

QCoro::Task<RahmatResponse<RahmatContragentInfo>> RahmatService::getContragents()
{
    qInfo().noquote() << QStringLiteral("Rahmat → GET %1/api/v1/contragents refresh=false").arg(_baseUrl);
    const PeerHttpReply reply = co_await _http.get(QUrl(_baseUrl + QStringLiteral("/api/v1/contragents")));
    if (!reply.ok())
        co_return errorResponse<RahmatContragentInfo>(QStringLiteral("getContragents"), reply);
    const Delivered answer = delivered(reply);
    qInfo().noquote() << QStringLiteral("Rahmat ← [%1] %2").arg(reply.status).arg(bodyForLog(answer));
    const std::optional<Json> data = extractData(answer);
    // Points into `data`, which must stay alive until the record is read. Either an object or the
    // first element of an array is taken; further elements are ignored, and an empty array is a
    // failure.
    const Json* object = nullptr;
    if (data && data->is_object())
        object = &*data;
    else if (data && data->is_array() && !data->empty() && data->front().is_object())
        object = &data->front();
    if (!object)
        co_return failResponse<RahmatContragentInfo>(QStringLiteral("GetContragents: ") + extractServerError(answer));
    co_return RahmatResponse<RahmatContragentInfo>::ok(RahmatContragentInfo::fromJson(*object));
}

QCoro::Task<RahmatResponse<QList<RahmatReceiptListItem>>> RahmatService::getReceipts()
{
    // The module answers at most a page of receipts per request: pages are
    // read until one comes back short, so that a busy module's later
    // receipts are not lost. A module that ignores "start" would hand back
    // the same page for ever: a page equal to the one before ends the read.
    QList<RahmatReceiptListItem> items;
    Json previousPage;
    // The limit bounds the number of requests even if full, differing pages keep coming; reaching
    // it ends the read with what has been gathered.
    for (int page = 0; page < kReceiptPagesLimit; ++page) {
        const int start = page * kReceiptPageSize;
        qInfo().noquote() << QStringLiteral("Rahmat → GET %1/api/v1/receipts start=%2 limit=%3")
                                 .arg(_baseUrl)
                                 .arg(start)
                                 .arg(kReceiptPageSize);
        const PeerHttpReply reply = co_await _http.get(QUrl(_baseUrl + QStringLiteral("/api/v1/receipts?start=%1&limit=%2")
                                                                           .arg(start)
                                                                           .arg(kReceiptPageSize)));
        // A failure on a later page drops the receipts already read: the caller gets an error, not
        // a partial list.
        if (!reply.ok())
            co_return errorResponse<QList<RahmatReceiptListItem>>(QStringLiteral("getReceipts"), reply);
        const Delivered answer = delivered(reply);
        std::optional<Json> data = extractData(answer);
        // The list may be the data itself or stand under "items"; an object without that key is a
        // failure. The new optional is built as a copy before the assignment replaces the object
        // it was taken from.
        if (data && data->is_object())
            data = data->contains("items") ? std::optional<Json>((*data)["items"]) : std::nullopt;
        if (!data || !data->is_array())
            co_return failResponse<QList<RahmatReceiptListItem>>(QStringLiteral("getReceipts: ") + extractServerError(answer));
        // Compared before anything is appended, otherwise a repeated page would enter the list
        // twice. An empty page is left to the short-page test below.
        if (page > 0 && !data->empty() && *data == previousPage)
            break;
        for (const auto& element : *data) {
            if (!element.is_object())
                continue;
            // One unreadable receipt is logged and left out, without losing the others.
            try {
                items.append(RahmatReceiptListItem::fromJson(element));
            } catch (...) {
                qInfo().noquote() << "Rahmat: receipts item parse xato: " + Async::describeCurrentException();
            }
        }
        // Counts the raw elements, not the receipts kept, so skipped entries do not make a full
        // page look like the last one.
        if (qsizetype(data->size()) < kReceiptPageSize)
            break;
        previousPage = std::move(*data);
    }
    co_return RahmatResponse<QList<RahmatReceiptListItem>>::ok(std::move(items));
}
