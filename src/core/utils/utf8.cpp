/*
 * Turns UTF-16 text into UTF-8 bytes in one pass. The pointer form writes into a buffer the caller
 * has sized and returns the byte count; the QByteArray form allocates the worst case, calls the
 * other and trims the result to that count.
 */
#include "core/utils/utf8.h"

#include <cstring>

qint64 Utf8::encode(QStringView text, quint8* out)
{
    quint8* p = out;
    const qsizetype n = text.size();
    const char16_t* s = text.utf16();
    for (qsizetype i = 0; i < n; ++i) {
        // Four ASCII code units at a time: most stored text is ASCII.
        while (i + 4 <= n) {
            quint64 four;
            std::memcpy(&four, s + i, sizeof four);
            // The mask tests bits 7 to 15 of all four units at once, so one unit of 0x80 or more
            // sends the group to the general path below.
            if (four & 0xFF80FF80FF80FF80ULL)
                break;
            p[0] = quint8(s[i]);
            p[1] = quint8(s[i + 1]);
            p[2] = quint8(s[i + 2]);
            p[3] = quint8(s[i + 3]);
            p += 4;
            i += 4;
        }
        if (i == n)
            break;
        char32_t cp = s[i];
        if (cp < 0x80) {
            *p++ = quint8(cp);
            continue;
        }
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
                // Ten bits come from each half: 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 =
                // 0x1F600, written as F0 9F 98 80.
                cp = 0x10000 + ((cp - 0xD800) << 10) + (char32_t(s[i + 1]) - 0xDC00);
                ++i;
            } else {
                cp = 0xFFFD; // unpaired high surrogate
            }
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            cp = 0xFFFD; // unpaired low surrogate
        }
        if (cp < 0x800) {
            *p++ = quint8(0xC0 | (cp >> 6));
            *p++ = quint8(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            *p++ = quint8(0xE0 | (cp >> 12));
            *p++ = quint8(0x80 | ((cp >> 6) & 0x3F));
            *p++ = quint8(0x80 | (cp & 0x3F));
        } else {
            *p++ = quint8(0xF0 | (cp >> 18));
            *p++ = quint8(0x80 | ((cp >> 12) & 0x3F));
            *p++ = quint8(0x80 | ((cp >> 6) & 0x3F));
            *p++ = quint8(0x80 | (cp & 0x3F));
        }
    }
    return p - out;
}

QByteArray Utf8::encode(QStringView text)
{
    QByteArray out(text.size() * 3, Qt::Uninitialized);
    out.resize(encode(text, reinterpret_cast<quint8*>(out.data())));
    return out;
}
