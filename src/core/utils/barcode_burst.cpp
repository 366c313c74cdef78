/*
 * Gathers typed characters in a buffer that a long pause empties and Enter hands out.
 */
#include "core/utils/barcode_burst.h"

std::optional<QString> BarcodeBurst::keyDown(qint64 nowMicros, bool isEnter, const QString& text)
{
    // Every key press counts for the timing, even one without a character.
    if (!_lastKeyMicros || nowMicros - *_lastKeyMicros > _options.maxKeyGapMicros)
        _buffer.clear();
    _lastKeyMicros = nowMicros;

    // With the default options, an Enter 80,001 microseconds after the last key finds the buffer
    // already cleared and returns nothing.
    if (isEnter)
        return flush();
    if (text.isEmpty())
        return std::nullopt;
    const ushort first = text.at(0).unicode();
    // Tab (9) adds nothing, yet the burst goes on.
    if (first < 32 || first == 127)
        return std::nullopt;
    _buffer += text;
    return std::nullopt;
}

std::optional<QString> BarcodeBurst::flush()
{
    QString scanned = _buffer;
    _buffer.clear();
    _lastKeyMicros.reset();
    if (scanned.size() >= _options.minLength)
        return scanned;
    return std::nullopt;
}
