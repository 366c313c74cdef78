/*
 * Reads and writes date fields of JSON records; both readers share one parser and differ only in
 * how they treat a field that json::find does not yield.
 */
#include "core/model/json_dates.h"

namespace jsonDates {

static DateTime parseOrFail(const Json& v, const char* key)
{
    const QString text = json::asString(v, key);
    // A parse failure is rethrown as JsonReadError naming the key, so callers handle one error
    // type for missing and unreadable dates.
    try {
        return DateTime::parse(text);
    } catch (const DateParseError&) {
        throw JsonReadError(std::string("\"") + key + "\": not a date-time");
    }
}

DateTime require(const Json& j, const char* key)
{
    const Json* v = json::find(j, key);
    if (!v)
        throw JsonReadError(std::string("\"") + key + "\": missing");
    return parseOrFail(*v, key);
}

std::optional<DateTime> optional(const Json& j, const char* key)
{
    const Json* v = json::find(j, key);
    if (!v)
        return std::nullopt;
    return parseOrFail(*v, key);
}

Json orNull(const std::optional<DateTime>& dt)
{
    return dt ? Json(dt->toIso8601()) : Json(nullptr);
}

} // namespace jsonDates
