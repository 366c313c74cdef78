#include "server/app_response.h"

namespace {

HttpAnswer errorAnswer(const AppResponse& r)
{
    Json j = Json::object();
    j["error"] = r.error ? Json(*r.error) : Json(nullptr);
    return HttpAnswer::json(j, r.statusCode);
}

} // namespace

HttpAnswer AppResponse::toResponse() const
{
    if (!isSuccess())
        return errorAnswer(*this);
    if (!message || data)
        return HttpAnswer::json(data ? *data : Json(nullptr), 200);
    Json j = Json::object();
    j["message"] = *message;
    return HttpAnswer::json(j, statusCode);
}

HttpAnswer AppResponse::toImageResponse() const
{
    // A refusal of the image route is JSON and says so: a client that asked
    // for a file must not take it for the file's text.
    if (!isSuccess())
        return errorAnswer(*this);
    HttpAnswer a = HttpAnswer::text(bytes.value_or(QByteArray()), 200, "application/octet-stream");
    QString name = message.value_or(QString());
    // The file name travels inside a quoted header value.
    name.remove(QLatin1Char('"')).remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
    a.setHeader("Content-Disposition", "attachment; filename=\"" + name.toUtf8() + "\"");
    return a;
}

std::optional<qint64> pageOffset(qint64 limit, qint64 page)
{
    qint64 offset = 0;
    if (limit < 1 || page < 1 || __builtin_mul_overflow(limit, page - 1, &offset))
        return std::nullopt;
    return offset;
}

Json pageOfList(const Json& list, qint64 limit, qint64 page)
{
    Json out = Json::array();
    if (!list.is_array() || limit < 1 || page < 1)
        return out;
    const qint64 count = qint64(list.size());
    const std::optional<qint64> start = pageOffset(limit, page);
    if (!start || *start >= count)
        return out;
    const qint64 end = std::min(count, *start + std::min(limit, count));
    for (qint64 i = *start; i < end; ++i)
        out.push_back(list[size_t(i)]);
    return out;
}
