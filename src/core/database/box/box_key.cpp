/*
 * Builds integer keys with a range check and orders keys by kind first, then by content.
 */
#include "core/database/box/box_key.h"

#include <limits>

BoxKey::BoxKey(int value) : BoxKey(qint64(value)) {}

BoxKey::BoxKey(qint64 value)
{
    // A negative int keeps its sign when widened, so -1 is refused here instead of wrapping to
    // 4294967295.
    if (value < 0 || value > qint64(std::numeric_limits<quint32>::max()))
        throw BoxError("Integer keys need to be in the range 0 - 0xFFFFFFFF.");
    _int = quint32(value);
}

std::strong_ordering BoxKey::operator<=>(const BoxKey& o) const
{
    if (_isText != o._isText)
        return _isText ? std::strong_ordering::greater : std::strong_ordering::less;
    if (!_isText)
        return _int <=> o._int;
    // Plain UTF-16 code-unit order, as the stored key order requires.
    const qsizetype n = std::min(_text.size(), o._text.size());
    const char16_t* a = reinterpret_cast<const char16_t*>(_text.constData());
    const char16_t* b = reinterpret_cast<const char16_t*>(o._text.constData());
    for (qsizetype i = 0; i < n; ++i) {
        if (a[i] != b[i])
            return a[i] < b[i] ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    // Reached when one text begins with the other: the shorter sorts first, "ab" before "abc".
    return _text.size() <=> o._text.size();
}
