#pragma once
// The light and dark colour sets of the screens, and the colours that order
// lists derive from a status or a name.

#include <QColor>
#include <QPalette>
#include <QString>

class AppColors {
public:
    // Colours that mean the same in both sets.
    static constexpr QRgb primaryRgb = 0xFF0BC266; // main buttons, selection, free tables
    static constexpr QRgb warningRgb = 0xFFD05333; // delete icons and warning marks

    explicit AppColors(bool isDark = false, int animationMs = 300)
        : _isDark(isDark), _animationMs(animationMs)
    {
    }

    bool isDark() const { return _isDark; }
    // Duration of the screens' animations (side sheets, hover fills).
    int animationMs() const { return _animationMs; }

    QColor scaffoldBgColor() const;
    QColor accentColor() const;
    QColor buttonColor() const;
    QColor dividerColor() const;
    QColor appBarColor() const;
    QColor cardColor() const;
    // Text and icons on the page background.
    QColor textColor() const;
    QColor buttonTextColor() const;
    // Muted text, icons and borders (hints, subtitles).
    QColor secondaryColor() const;
    // The 1-pixel border of image tiles and the keypad display.
    QColor outlineColor() const;

    static QColor primary() { return QColor::fromRgba(primaryRgb); }
    static QColor warning() { return QColor::fromRgba(warningRgb); }

    // The toolkit palette of this set: page background, cards, text, buttons.
    QPalette palette() const;

    bool operator==(const AppColors& other) const
    {
        return _isDark == other._isDark && _animationMs == other._animationMs;
    }

private:
    bool _isDark;
    int _animationMs;
};

// Order status colour: "completed" green, "cancelled" red, "opened" orange,
// "confirmed" blue, anything else grey; the status is compared in lower case.
QColor colorFromStatus(const QString& status);

// A colour that is always the same for the same text; each channel lies in
// 0..199 and light colours are darkened so that white text stays readable.
QColor generateColorFromString(const QString& text);
