#pragma once
// The three monospaced fonts of the printed documents (receipts, kitchen
// tickets, reports, shift printouts), loaded once from the asset files.

#include <QFont>
#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

class FontUtils {
public:
    static FontUtils& instance();

    // Loads fonts/NotoSansMono-Bold.ttf, -Medium.ttf and -Regular.ttf, one
    // after the other. Throws std::runtime_error when a file cannot be loaded.
    // Needs a QGuiApplication.
    QCoro::Task<> init();
    bool isReady() const { return _regular && _bold && _medium; }

    // Each throws std::logic_error when used before init has completed.
    QFont regular() const;
    QFont bold() const;
    QFont medium() const;

private:
    FontUtils() = default;
    std::optional<QFont> _regular;
    std::optional<QFont> _bold;
    std::optional<QFont> _medium;
};

// Registers a font file with the process and returns a font of its family
// at the weight given. Throws std::runtime_error when it cannot be loaded.
QFont loadFontFile(const QString& path, QFont::Weight weight);
