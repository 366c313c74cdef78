#pragma once
// Identifiers: 36-character lower-case UUID text with hyphens.
//  v1 - time-based: catalogue and order ids;
//  v4 - random: suppliers, inventory counts, markings;
//  v7 - time-ordered: cloud batch ids;
//  v8 - change ids: the first twelve hex digits are the UTC year, month,
//       day, hour and minute in decimal, the last five the second and the
//       millisecond.
// Time and randomness come from Clock and IdSource.

#include <QString>

namespace Uuid {
QString v1();
QString v4();
QString v7();
QString v8();
// True for 8-4-4-4-12 lower-case hex text.
bool isWellFormed(const QString& text);
// The version digit of well-formed text, or -1.
int version(const QString& text);
inline const QString nil() { return QStringLiteral("00000000-0000-0000-0000-000000000000"); }
} // namespace Uuid
