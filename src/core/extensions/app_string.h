#pragma once
// Small text helpers.

#include <QString>

namespace AppString {
// Up to two letters of a name, in upper case: the first letters of the first
// two words, or the first two characters of a single word.
QString initials(const QString& text);
} // namespace AppString
