/*
 * Paints icons onto transparent pixmaps at twice the requested size, so they stay sharp on dense
 * screens. Both overloads share one helper that prepares the pixmap and painter; one then hands
 * over to drawOrderGlyph, the other strokes its own shapes.
 */
#include "ui/pages/order_pages/orders_glyphs.h"

#include <QPainter>
#include <QPainterPath>

namespace {

template <typename Draw>
QPixmap paint(int size, Draw draw)
{
    QPixmap pm(size * 2, size * 2);
    // Set before the painter opens, so drawing happens in logical units: size 24 gives 48 x 48
    // pixels, yet the callback still draws in 0 to 24.
    pm.setDevicePixelRatio(2);
    // A new pixmap starts with undefined pixels, so it has to be cleared first.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    draw(p);
    return pm;
}

} // namespace

QPixmap ordersGlyphPixmap(OrderGlyph glyph, int size, const QColor& color)
{
    return paint(size, [&](QPainter& p) { drawOrderGlyph(p, glyph, QRectF(0, 0, size, size), color); });
}

QPixmap ordersGlyphPixmap(OrdersGlyph glyph, int size, const QColor& color)
{
    return paint(size, [&](QPainter& p) {
        // The pen scales with the grid: at size 36 the factor is 1.5 and the 1.8 stroke becomes
        // 2.7 wide.
        p.scale(size / 24.0, size / 24.0);
        p.setPen(QPen(color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        switch (glyph) {
        case OrdersGlyph::calendar:
            p.drawRoundedRect(QRectF(3.5, 5, 17, 15.5), 2.5, 2.5);
            p.drawLine(QPointF(3.5, 10), QPointF(20.5, 10));
            p.drawLine(QPointF(8, 3), QPointF(8, 7));
            p.drawLine(QPointF(16, 3), QPointF(16, 7));
            break;
        case OrdersGlyph::range:
            p.drawLine(QPointF(4, 8), QPointF(19, 8));
            p.drawPolyline(QPolygonF({QPointF(15, 4), QPointF(19, 8), QPointF(15, 12)}));
            p.drawLine(QPointF(20, 16), QPointF(5, 16));
            p.drawPolyline(QPolygonF({QPointF(9, 12), QPointF(5, 16), QPointF(9, 20)}));
            break;
        case OrdersGlyph::printer:
            p.drawPolyline(QPolygonF({QPointF(7, 8), QPointF(7, 3.5), QPointF(17, 3.5), QPointF(17, 8)}));
            p.drawRoundedRect(QRectF(3.5, 8, 17, 9), 2, 2);
            p.drawRect(QRectF(7, 14, 10, 6.5));
            break;
        case OrdersGlyph::shield: {
            QPainterPath path;
            path.moveTo(12, 3);
            path.lineTo(19.5, 6);
            path.cubicTo(19.5, 13, 16.5, 18, 12, 21);
            path.cubicTo(7.5, 18, 4.5, 13, 4.5, 6);
            // Closing draws the upper left edge, from (4.5, 6) back to the tip at (12, 3).
            path.closeSubpath();
            p.drawPath(path);
            p.drawPolyline(QPolygonF({QPointF(8.5, 12), QPointF(11, 14.5), QPointF(15.5, 9.5)}));
            break;
        }
        }
    });
}
