/*
 * Paints a sidebar row by hand on top of the button behaviour it inherits: the builder given to
 * WebButton yields no child, so paintEvent draws the background, glyph and text itself. Enter and
 * leave events, or a direct setPointerOver call, retarget a single animation. Its value, between 0
 * and 1, sets the strength of the hover shade.
 */
#include "ui/widgets/sidebar_item.h"

#include "core/config/app_colors.h"
#include "ui/config/app_fonts.h"

#include <QPainter>
#include <QVariantAnimation>

SidebarItem::SidebarItem(GlyphPainter glyph, QString text, bool selected, Style style, QWidget* parent)
    : WebButton([](bool) { return nullptr; }, parent)
    , _glyph(std::move(glyph))
    , _text(std::move(text))
    , _selected(selected)
    , _style(style)
{
    setFixedHeight(int(60 * style.scale));
    setCursor(Qt::PointingHandCursor);
    setProperty("selected", selected);
    _fade = new QVariantAnimation(this);
    _fade->setDuration(300);
    _fade->setStartValue(0.0);
    _fade->setEndValue(0.0);
    connect(_fade, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

void SidebarItem::enterEvent(QEnterEvent* event)
{
    WebButton::enterEvent(event);
    setPointerOver(true);
}

void SidebarItem::leaveEvent(QEvent* event)
{
    WebButton::leaveEvent(event);
    setPointerOver(false);
}

void SidebarItem::setPointerOver(bool over)
{
    if (_pointerOver == over)
        return;
    _pointerOver = over;
    fadeTo(over ? 1 : 0);
}

void SidebarItem::fadeTo(double value)
{
    _fade->stop();
    // Starting from the value reached so far keeps a reversal from jumping: a pointer that leaves
    // at 0.4 fades from 0.4 to 0, still over the full duration.
    _fade->setStartValue(_fade->currentValue().isValid() ? _fade->currentValue() : QVariant(0.0));
    _fade->setEndValue(value);
    _fade->start();
}

void SidebarItem::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect());
    const double s = _style.scale;
    p.setPen(Qt::NoPen);
    if (_selected) {
        p.setBrush(AppColors::primary());
        p.drawRoundedRect(r, 16 * s, 16 * s);
    } else if (const double h = _fade->currentValue().toDouble(); h > 0) {
        // With hoverAlpha 255, a fade value of 0.5 gives alpha 127.
        p.setBrush(QColor(0, 0, 0, int(_style.hoverAlpha * h)));
        p.drawRoundedRect(r, 16 * s, 16 * s);
    }
    const QColor ink = _selected ? QColor(Qt::white) : QColor(255, 255, 255, 178);
    const double icon = 24 * s;
    // At scale 1 the glyph starts at 20 and the text at 20 + 24 + 16 = 60.
    const double left = _style.showText ? 20 * s : (r.width() - icon) / 2;
    if (_glyph)
        _glyph(p, QRectF(left, (r.height() - icon) / 2, icon, icon), ink);
    if (!_style.showText)
        return;
    p.setPen(_style.dimIdleText ? ink : QColor(Qt::white));
    p.setFont(AppFonts::medium(17 * s));
    p.drawText(r.adjusted(left + icon + 16 * s, 0, -8, 0), Qt::AlignVCenter | Qt::AlignLeft, _text);
}
