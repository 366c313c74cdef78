#pragma once
// Small value rules shared by the fiscal module clients and the receipt
// flows: the text form of a JSON value, rounding, VAT, the modules' time
// form and the label of a percent.

#include "core/utils/date_time.h"
#include "core/utils/json.h"

#include <QString>

#include <optional>

namespace fiscal {

// A JSON value as text: a text unchanged, a number in its decimal form
// (integers without a fraction), true/false, the empty text for null, and
// the compact JSON of an object or a list.
QString textOf(const Json& value);
// The value under `key` (null included); none when absent or when
// `object` is no object.
const Json* valueAt(const Json& object, const char* key);
// textOf of the value under `key`; the empty text when absent or null, or
// when `object` is no object.
QString textAt(const Json& object, const char* key);
// The whole number under `key`: 0 when absent or null, or when `object` is
// no object; any other value throws JsonReadError.
qint64 wholeAt(const Json& object, const char* key);

// Nearest whole number, halves away from zero.
qint64 roundHalfAway(double value);
// VAT contained in `price` at the whole percent `percent`: 0 below 1 %.
qint64 vatOf(double price, qint64 percent);
// The whole part of the VAT setting (12.9 -> 12).
qint64 vatPercent(double vatValue);

// Local time as the modules write it: 2025-01-31 14:05:09 (the year as a
// plain number, every other field with two digits).
QString formatTime(const DateTime& time);
// Now, in that form.
QString nowText();

// A percent as a real in its shortest form with at least one decimal
// (10 -> "10.0", 12.5 -> "12.5").
QString percentLabel(double percent);

// The text with every "-", ":" and blank removed (2025-01-31 14:05:09 ->
// 20250131140509).
QString digitsOfDateTime(const QString& text);

// A receipt's local time as a module writes it (2025-01-31 14:05:09,
// 20250131140509, or ISO-8601); none when unreadable.
std::optional<DateTime> receiptTime(const QString& text);

} // namespace fiscal
