#pragma once

#include <QString>

namespace NullEmptyChecker {
// The text itself, or `fallback` when it is empty or exactly "null".
inline QString notNullOrEmpty(const QString& text, const QString& fallback)
{
    return (text.isEmpty() || text == QLatin1String("null")) ? fallback : text;
}
} // namespace NullEmptyChecker
