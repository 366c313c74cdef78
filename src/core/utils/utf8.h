#pragma once
// UTF-8 encoding of the till's texts. An unpaired surrogate is written as
// U+FFFD, so the bytes stored or sent are always valid UTF-8.

#include <QByteArray>
#include <QStringView>

namespace Utf8 {
// Writes the UTF-8 form of `text` to `out` (3 bytes per code unit is always
// enough) and returns the number of bytes written.
qint64 encode(QStringView text, quint8* out);
QByteArray encode(QStringView text);
} // namespace Utf8
