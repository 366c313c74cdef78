#include "core/tax/fiscal_values.h"

#include <cmath>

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
    if (!value->is_number_integer())
        throw JsonReadError(std::string("expected a whole number for ") + key);
    return value->get<qint64>();
}

qint64 roundHalfAway(double value)
{
    return qint64(std::llround(value));
}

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

} // namespace fiscal
