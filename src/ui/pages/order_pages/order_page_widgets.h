#pragma once
// Small pieces shared by the order-taking pages: their line glyphs, the
// round hover buttons of their headers and the text logo.

#include "core/config/app_colors.h"
#include "ui/widgets/simple_button.h"

#include <QColor>
#include <QRectF>

#include "ui/config/app_theme.h"

class QPainter;

enum class OrderGlyph {
    back, search, refresh, orders, person, pencil, priceTag, grid, list, exit, close, cart, menu, table, logout,
    language, monitoring
};

// Draws the glyph in `box` with strokes of `color`.
void drawOrderGlyph(QPainter& p, OrderGlyph glyph, const QRectF& box, const QColor& color);

// A round button of `diameter` pixels with a glyph, or a text in place of
// the glyph (initials), that fills light green under the pointer. `active`
// draws the border and glyph in the accent green.
class RoundHoverButton : public WebButton {
    Q_OBJECT
public:
    struct Options {
        AppColors colors;
        OrderGlyph glyph = OrderGlyph::search;
        QString text = {};     // shown instead of the glyph when not empty
        int diameter = 48;
        bool active = false;
        bool greenRing = false; // the profile button's ring
    };
    RoundHoverButton(Options options, Action onTap, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Options _options;
};

// "Tavrix" in the accent green, the text logo of the headers.
class TextLogo : public QWidget {
    Q_OBJECT
public:
    explicit TextLogo(double pixelSize, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double _px;
};
