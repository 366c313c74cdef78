#pragma once
// Turns the keystrokes of a keyboard-wedge barcode scanner into scans: a burst
// of printable characters, each at most `maxKeyGapMicros` after the previous
// key press, ended by Enter. The key-event hook of the screens feeds it.

#include <QString>
#include <QtGlobal>

#include <optional>

class BarcodeBurst {
public:
    struct Options {
        qint64 maxKeyGapMicros = 80'000; // 80 ms; exactly 80 ms continues a burst
        int minLength = 5;
    };

    BarcodeBurst() = default;
    explicit BarcodeBurst(Options options) : _options(options) {}

    // One key-down event (not a key repeat) at `nowMicros`. `text` is the
    // key's character text, empty for modifiers, arrows and function keys.
    // Returns the scanned text (untrimmed) when an Enter ends a long enough
    // burst.
    std::optional<QString> keyDown(qint64 nowMicros, bool isEnter, const QString& text);

    // Ends the current burst; returns its text when long enough.
    std::optional<QString> flush();

    const QString& buffer() const { return _buffer; }
    const Options& options() const { return _options; }

private:
    Options _options;
    QString _buffer;
    std::optional<qint64> _lastKeyMicros;
};
