#pragma once
// Zero-padded decimal digits written straight into a UTF-16 buffer: the
// digits of the date stamps and of the time-based ids, which records and
// outbox entries take by the hundred.

#include <QtGlobal>

// Writes `v` (0 or more) as `width` digits at `out` and gives the position
// after them.
inline char16_t* putDecimalDigits(char16_t* out, qint64 v, int width)
{
    for (int i = width - 1; i >= 0; --i) {
        out[i] = char16_t(u'0' + v % 10);
        v /= 10;
    }
    return out + width;
}
