/*
 * Turns doubles into text for prices and quantities. Prices are rounded, printed as whole digits
 * and then grouped. Quantities take either whole digits or the shortest round-trip text, and that
 * text also decides whether a small fraction is dropped. NaN and infinity are answered before any
 * digits are made.
 */
#include "core/extensions/double_formatter.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

namespace {

// Decimal digits of a whole-valued double (any size), without "-0".
QString wholeText(double whole)
{
    // Also true for -0.0, which "%.0f" would print as "-0"; price(-0.4) rounds to it.
    if (whole == 0)
        return QStringLiteral("0");
    // The largest double has 309 digits, so sign and terminator fit too.
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.0f", whole);
    return QString::fromLatin1(buf);
}

QString groupThousands(const QString& digits)
{
    // The sign is set aside because it would count as a character: "-123" would become "- 123".
    const bool negative = digits.startsWith(QLatin1Char('-'));
    const QString body = negative ? digits.mid(1) : digits;
    QString out;
    out.reserve(body.size() + body.size() / 3 + 1);
    for (qsizetype i = 0; i < body.size(); ++i) {
        out += body[i];
        const qsizetype after = body.size() - i - 1;
        // Counts the digits still to come: in "1234567" a space follows the 1 (6 left) and the 4
        // (3 left).
        if (after > 0 && after % 3 == 0)
            out += QLatin1Char(' ');
    }
    return negative ? QLatin1Char('-') + out : out;
}

} // namespace

QString DoubleFormatter::price(double value)
{
    if (!std::isfinite(value))
        return QStringLiteral("0");
    return groupThousands(wholeText(std::round(value)));
}

QString DoubleFormatter::priceUZS(double value)
{
    return price(value) + QStringLiteral(" UZS");
}

QString DoubleFormatter::shortestText(double value)
{
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    if (value == 0)
        return std::signbit(value) ? QStringLiteral("-0.0") : QStringLiteral("0.0");

    // Shortest round-trip digits and the decimal exponent.
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
    const std::string sci(buf, res.ptr);
    const auto ePos = sci.find('e');
    std::string digits = sci.substr(0, ePos);
    digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
    const int exponent = std::stoi(sci.substr(ePos + 1));
    const int k = int(digits.size());
    const int n = exponent + 1; // the decimal point sits after n digits

    std::string out = value < 0 ? "-" : "";
    // 1500 gives digits "15", k = 2, n = 4: two zeros are added, "1500.0".
    if (k <= n && n <= 21) {
        out += digits + std::string(size_t(n - k), '0') + ".0";
    } else if (0 < n && n <= 21) {
        // 12.5 gives "125" with n = 2, split into "12" and "5".
        out += digits.substr(0, size_t(n)) + "." + digits.substr(size_t(n));
    } else if (-6 < n && n <= 0) {
        // 0.05 gives "5" with n = -1: one zero goes after the point. 1e-7 has n = -6 and takes the
        // exponent form below.
        out += "0." + std::string(size_t(-n), '0') + digits;
    } else {
        out += digits.substr(0, 1);
        if (k > 1)
            out += "." + digits.substr(1);
        out += "e";
        out += n - 1 >= 0 ? "+" : "-";
        out += std::to_string(std::abs(n - 1));
    }
    return QString::fromStdString(out);
}

QString DoubleFormatter::toMeasure(double value)
{
    // Not a quantity at all: shown as nothing counted rather than failing.
    if (!std::isfinite(value))
        return QStringLiteral("0");
    if (value == std::trunc(value))
        return wholeText(value);
    const QString text = shortestText(value);
    const qsizetype dot = text.lastIndexOf(QLatin1Char('.'));
    // Tests the text, not the value: 1.004 has "004" after the point and is cut to "1", while 1.01
    // goes on to the rounding.
    if (dot >= 0 && text.mid(dot + 1).startsWith(QLatin1String("00")))
        return wholeText(std::trunc(value));
    const double rounded = std::round(value * 1000) / 1000;
    // A tiny value such as -1e-7 has no point in its text, so it gets here and rounds to -0.0; the
    // test for zero keeps the sign out of the result.
    return rounded == 0 ? QStringLiteral("0.0") : shortestText(rounded);
}
