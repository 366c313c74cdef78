/*
 * Picks screen colours from the dark flag and derives list colours from text. The getters choose
 * between fixed values, and palette() gathers them into Qt roles, so a changed getter also changes
 * widgets that draw from the palette. The free functions need no AppColors object: one maps a
 * status word, the other seeds a small generator from a name.
 */
#include "core/config/app_colors.h"

QColor AppColors::scaffoldBgColor() const
{
    return QColor::fromRgba(_isDark ? 0xFF121212 : 0xFFF1F3F6);
}

QColor AppColors::accentColor() const
{
    if (_isDark)
        return QColor::fromRgba(0xFF2A2A2A);
    QColor c = QColor::fromRgba(0xFFEAEAEA);
    // The light accent is translucent, so what lies behind it shows through; the dark one is
    // opaque. outlineColor() inherits both.
    c.setAlphaF(0.7f);
    return c;
}

QColor AppColors::buttonColor() const
{
    return QColor::fromRgba(_isDark ? 0xFF09B1EC : 0xFF9EFFCE);
}

QColor AppColors::dividerColor() const
{
    return QColor::fromRgba(_isDark ? 0xFF616161 : 0xFFE0E0E0);
}

QColor AppColors::appBarColor() const
{
    return QColor::fromRgba(_isDark ? 0xFF121212 : 0xFF1B2728);
}

QColor AppColors::cardColor() const
{
    return QColor::fromRgba(_isDark ? 0xFF1E1E1E : 0xFFFFFFFF);
}

QColor AppColors::textColor() const
{
    return _isDark ? QColor(Qt::white) : QColor(Qt::black);
}

QColor AppColors::buttonTextColor() const
{
    return textColor();
}

QColor AppColors::secondaryColor() const
{
    return QColor::fromRgba(_isDark ? 0xFFABABAB : 0xFF969BA7);
}

QColor AppColors::outlineColor() const
{
    return accentColor();
}

QPalette AppColors::palette() const
{
    QPalette p;
    const QColor text = textColor();
    // setColor without a colour group sets active, inactive and disabled alike, so disabled
    // widgets get no greyed text from here.
    p.setColor(QPalette::Window, scaffoldBgColor());
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, cardColor());
    p.setColor(QPalette::AlternateBase, scaffoldBgColor());
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::PlaceholderText, secondaryColor());
    p.setColor(QPalette::Button, buttonColor());
    p.setColor(QPalette::ButtonText, buttonTextColor());
    p.setColor(QPalette::Highlight, primary());
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::ToolTipBase, cardColor());
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::Mid, dividerColor());
    p.setColor(QPalette::Link, primary());
    return p;
}

QColor colorFromStatus(const QString& status)
{
    const QString s = status.toLower();
    // The standard material colours of these names.
    if (s == QLatin1String("completed"))
        return QColor::fromRgba(0xFF4CAF50);
    if (s == QLatin1String("cancelled"))
        return QColor::fromRgba(0xFFF44336);
    if (s == QLatin1String("opened"))
        return QColor::fromRgba(0xFFFF9800);
    if (s == QLatin1String("confirmed"))
        return QColor::fromRgba(0xFF2196F3);
    return QColor::fromRgba(0xFF9E9E9E);
}

namespace {
// A small deterministic generator (SplitMix64), so the colour of a name is
// the same in every run and on every till.
class SeededRandom {
public:
    explicit SeededRandom(quint64 seed) : _state(seed) {}
    int nextInt(int bound)
    {
        // The mixing relies on unsigned arithmetic wrapping at 64 bits; signed overflow would be
        // undefined.
        _state += 0x9E3779B97F4A7C15ull;
        quint64 z = _state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        return int(z % quint64(bound));
    }

private:
    quint64 _state;
};
} // namespace

QColor generateColorFromString(const QString& text)
{
    quint64 seed = 0;
    // The sum ignores order, so "AB" and "BA" both give 65 + 66 = 131 and share a colour; an empty
    // text starts from 0.
    for (QChar c : text)
        seed += c.unicode();
    SeededRandom random(seed);
    int r = random.nextInt(200);
    int g = random.nextInt(200);
    int b = random.nextInt(200);
    // Weighted brightness: 190, 180, 20 gives 56.81 + 105.66 + 2.28 = 164.75, above 150, so the
    // result is 140, 130, 0, with blue stopped at zero.
    if (0.299 * r + 0.587 * g + 0.114 * b > 150) {
        r = std::max(0, r - 50);
        g = std::max(0, g - 50);
        b = std::max(0, b - 50);
    }
    return QColor(r, g, b);
}
