/*
 * Reads loosely typed JSON fields, does the VAT and rounding arithmetic, and converts between
 * DateTime and the modules' time text. Both keyed readers, textAt and wholeAt, look their key up
 * through valueAt; textAt accepts any JSON type, while wholeAt is strict. The functions share no
 * state.
 */
#include "core/tax/fiscal_values.h"

#include <cmath>

#include <algorithm>

namespace fiscal {

QString textOf(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::null:
        return {};
    case Json::value_t::string:
        return value.get<QString>();
    case Json::value_t::boolean:
        return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    default:
        return json::dumpString(value);
    }
}

// The result points into `object`, so it is valid only while that object lives and is not changed.
const Json* valueAt(const Json& object, const char* key)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

QString textAt(const Json& object, const char* key)
{
    const Json* value = valueAt(object, key);
    return value ? textOf(*value) : QString();
}

qint64 wholeAt(const Json& object, const char* key)
{
    const Json* value = valueAt(object, key);
    if (!value || value->is_null())
        return 0;
    // The JSON type decides, not the value: 5 is accepted, while 5.0 and "5" throw.
    if (!value->is_number_integer())
        throw JsonReadError(std::string("expected a whole number for ") + key);
    return value->get<qint64>();
}

qint64 roundHalfAway(double value)
{
    return qint64(std::llround(value));
}

// The price already includes the tax, hence the division by percent + 100: 11200 at 12 % gives
// 11200 * 12 / 112 = 1200.
qint64 vatOf(double price, qint64 percent)
{
    if (percent < 1)
        return 0;
    return roundHalfAway(price * double(percent) / double(percent + 100));
}

qint64 vatPercent(double vatValue)
{
    return qint64(std::trunc(vatValue));
}

QString formatTime(const DateTime& time)
{
    const DateTime local = time.toLocal();
    return QStringLiteral("%1-%2-%3 %4:%5:%6")
        .arg(local.year())
        .arg(local.month(), 2, 10, QLatin1Char('0'))
        .arg(local.day(), 2, 10, QLatin1Char('0'))
        .arg(local.hour(), 2, 10, QLatin1Char('0'))
        .arg(local.minute(), 2, 10, QLatin1Char('0'))
        .arg(local.second(), 2, 10, QLatin1Char('0'));
}

QString nowText()
{
    return formatTime(DateTime::now());
}

QString percentLabel(double percent)
{
    return json::dumpString(Json(percent));
}

QString digitsOfDateTime(const QString& text)
{
    QString out = text;
    out.remove(QLatin1Char('-')).remove(QLatin1Char(':')).remove(QLatin1Char(' '));
    return out;
}

std::optional<DateTime> receiptTime(const QString& text)
{
    const QString digits = digitsOfDateTime(text.trimmed());
    // An ISO text such as 2025-01-31T14:05:09 keeps its "T", has 15 characters here and so goes on
    // to tryParse.
    if (digits.size() == 14 && std::all_of(digits.begin(), digits.end(), [](QChar c) { return c.isDigit(); })) {
        const auto at = [&](int from, int n) { return digits.mid(from, n).toInt(); };
        const int month = at(4, 2), day = at(6, 2), hour = at(8, 2), minute = at(10, 2), second = at(12, 2);
        // Fourteen digits with a field out of range, such as month 13, give none at once; tryParse
        // is not asked.
        if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59)
            return std::nullopt;
        return DateTime::local(at(0, 4), month, day, hour, minute, second);
    }
    return DateTime::tryParse(text.trimmed());
}

} // namespace fiscal
