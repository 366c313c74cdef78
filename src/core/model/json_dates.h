#pragma once
// Date-time fields of the record JSON forms: written as ISO-8601 text, read
// strictly (a text that is no date-time fails the read).

#include "core/utils/date_time.h"
#include "core/utils/json.h"

#include <optional>

namespace jsonDates {

// Required date-time text; absent, null, not text or unreadable fails.
DateTime require(const Json& j, const char* key);
// Absent or null gives no date; any other value must be readable text.
std::optional<DateTime> optional(const Json& j, const char* key);
// ISO-8601 text of the date, or null.
Json orNull(const std::optional<DateTime>& dt);

} // namespace jsonDates
