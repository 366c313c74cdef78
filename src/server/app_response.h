#pragma once
// The answer record of the first-version routers and the list readers, and
// how it becomes an HTTP answer.
//
// toResponse: a status outside 200..299 answers that status with
// {"error": error} (null when none). Otherwise, with data present or no
// message, 200 with the JSON of the data ("null" when none); else the status
// with {"message": message}.
// toImageResponse: errors as above; otherwise 200 with the bytes, typed
// application/octet-stream, with the message as the attachment's file name.

#include "server/http_types.h"

#include <QByteArray>
#include <QString>

#include <optional>

struct AppResponse {
    std::optional<QString> error;
    std::optional<QString> message;
    int statusCode = 200;
    std::optional<Json> data;
    std::optional<QByteArray> bytes; // the file of an image answer

    static AppResponse ok(Json data) { return AppResponse{std::nullopt, std::nullopt, 200, std::move(data), {}}; }
    static AppResponse withMessage(QString message, int statusCode = 200)
    {
        return AppResponse{std::nullopt, std::move(message), statusCode, std::nullopt, {}};
    }
    static AppResponse failure(QString error, int statusCode)
    {
        return AppResponse{std::move(error), std::nullopt, statusCode, std::nullopt, {}};
    }

    bool isSuccess() const { return statusCode >= 200 && statusCode <= 299; }
    HttpAnswer toResponse() const;
    HttpAnswer toImageResponse() const;
};

// The elements of a JSON list at positions limit × (page − 1) up to, not
// including, limit × page; an empty list when that start is past the end or
// page or limit is below 1.
// Where page `page` of `limit` records starts; none for a page below 1, a
// limit below 1, or an offset past what a number holds.
std::optional<qint64> pageOffset(qint64 limit, qint64 page);
Json pageOfList(const Json& list, qint64 limit, qint64 page);
