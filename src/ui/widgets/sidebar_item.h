#pragma once
// One entry of a dark sidebar: a row with rounded corners, accent green with
// white ink when selected, darkened under the pointer (faded in and out over
// 300 ms), a 24-unit glyph and, unless narrow, the entry's text after it.
// The administrator's sidebar and the cashier page's tabs both use it.

#include "ui/widgets/simple_button.h"

#include <QColor>
#include <QString>

#include <functional>

class QPainter;
class QRectF;
class QVariantAnimation;

class SidebarItem : public WebButton {
public:
    // Draws the entry's glyph into `box` in `ink`.
    using GlyphPainter = std::function<void(QPainter& painter, const QRectF& box, const QColor& ink)>;
    struct Style {
        double scale = 1;
        // False: the glyph alone, centred (a collapsed sidebar, a phone's rail).
        bool showText = true;
        // The black under the pointer at its strongest (0..255).
        int hoverAlpha = 255;
        // The text of an entry not selected in the glyph's dimmed ink rather
        // than white.
        bool dimIdleText = false;
    };

    SidebarItem(GlyphPainter glyph, QString text, bool selected, Style style, QWidget* parent = nullptr);

    bool isSelected() const { return _selected; }
    // Whether the entry is drawn as lying under the pointer. The sidebar sets
    // it when its list scrolls under a pointer that stays where it is (no
    // enter or leave comes then).
    bool isPointerOver() const { return _pointerOver; }
    void setPointerOver(bool over);

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void fadeTo(double value);

    GlyphPainter _glyph;
    QString _text;
    bool _selected;
    Style _style;
    bool _pointerOver = false;
    QVariantAnimation* _fade;
};
