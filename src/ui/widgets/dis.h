#pragma once
// Inset shortcuts (left, top, right, bottom in logical pixels) and bold title
// labels.

#include <QFont>
#include <QMargins>
#include <QString>

#include <optional>

class QLabel;
class QWidget;

class Dis {
public:
    static QMargins all(int value) { return QMargins(value, value, value, value); }
    // A side whose own value is 0 takes `lr` (left and right) or `tb` (top
    // and bottom).
    static QMargins only(int left = 0, int right = 0, int top = 0, int bottom = 0, int lr = 0, int tb = 0)
    {
        return QMargins(left ? left : lr, top ? top : tb, right ? right : lr, bottom ? bottom : tb);
    }
    static QMargins right(int value) { return QMargins(0, 0, value, 0); }
    static QMargins top(int value) { return QMargins(0, value, 0, 0); }
};

// A bold title in font "Extra-Bold" inside insets. Each returns a new widget
// holding a label whose object name is "appText".
class AppText {
public:
    static QWidget* bold14(const QString& text);
    static QWidget* bold16(const QString& text);
    static QWidget* bold24(const QString& text);
    // At 18; `padding` replaces the zero insets and `font` the whole style.
    static QWidget* bold18(const QString& text, QMargins padding = {}, std::optional<QFont> font = std::nullopt);
};
