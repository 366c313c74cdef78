/*
 * Paints the icons, round buttons and text logo of the order pages with QPainter, without image
 * files. The glyphs are described on a grid of 24 by 24 units that drawOrderGlyph scales to the
 * box it is given, so one drawing serves every size. RoundHoverButton chooses its colours from its
 * options and the hover state on each paint, then draws either its text or a glyph in the middle.
 * None of the painting changes any state, so a repaint is enough to show a new hover state.
 */
#include "ui/pages/order_pages/order_page_widgets.h"

#include "ui/config/app_fonts.h"
#include "ui/config/app_router.h"
#include "ui/config/app_theme.h"

#include <QPainter>
#include <QPainterPath>

void drawOrderGlyph(QPainter& p, OrderGlyph g, const QRectF& box, const QColor& color)
{
    // Paired with the restore at the end: the caller gets back its own transform, pen and brush. A
    // case must therefore leave by break, not by return.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(box.topLeft());
    // The pen is scaled along with the shapes: its 1.8 units become 3.6 pixels in a box of 48. A
    // box that isn't square stretches the glyph.
    p.scale(box.width() / 24.0, box.height() / 24.0);
    p.setPen(QPen(color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    switch (g) {
    case OrderGlyph::back:
        p.drawLine(QPointF(19, 12), QPointF(5, 12));
        p.drawPolyline(QPolygonF({QPointF(11, 6), QPointF(5, 12), QPointF(11, 18)}));
        break;
    case OrderGlyph::search:
        // Given a point, drawEllipse takes centre and radii. The circle ends about 4.2 units from
        // its centre on the diagonal, near 14.7, so the handle starts at 15.
        p.drawEllipse(QPointF(10.5, 10.5), 6, 6);
        p.drawLine(QPointF(15, 15), QPointF(20, 20));
        break;
    case OrderGlyph::refresh: {
        // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock. The
        // arc runs from 60 to 340 degrees, which leaves a gap of 80 at the right for the arrow
        // head.
        p.drawArc(QRectF(4, 4, 16, 16), 60 * 16, 280 * 16);
        p.drawPolyline(QPolygonF({QPointF(16, 3), QPointF(16.5, 6.5), QPointF(13, 7)}));
        break;
    }
    case OrderGlyph::orders:
        p.drawRoundedRect(QRectF(5, 3, 14, 18), 2, 2);
        p.drawLine(QPointF(8, 8), QPointF(16, 8));
        p.drawLine(QPointF(8, 12), QPointF(16, 12));
        p.drawLine(QPointF(8, 16), QPointF(13, 16));
        break;
    case OrderGlyph::person:
        p.drawEllipse(QPointF(12, 8), 4, 4);
        // Only the upper half of the ellipse is drawn, from y 20 up to y 14, as the shoulders.
        p.drawArc(QRectF(5, 14, 14, 12), 0, 180 * 16);
        break;
    case OrderGlyph::pencil:
        p.drawPolygon(QPolygonF({QPointF(4, 20), QPointF(5, 15), QPointF(16, 4), QPointF(20, 8), QPointF(9, 19)}));
        p.drawLine(QPointF(14, 6), QPointF(18, 10));
        break;
    case OrderGlyph::priceTag:
        p.drawPolygon(QPolygonF({QPointF(3, 12), QPointF(12, 3), QPointF(21, 3), QPointF(21, 12), QPointF(12, 21)}));
        p.drawEllipse(QPointF(16.5, 7.5), 1.5, 1.5);
        break;
    case OrderGlyph::grid:
        // The squares cover 4 to 11 and 13 to 20 in both directions, which leaves a gap of 2 and
        // an even margin of 4.
        for (double x : {4.0, 13.0})
            for (double y : {4.0, 13.0})
                p.drawRoundedRect(QRectF(x, y, 7, 7), 1.5, 1.5);
        break;
    case OrderGlyph::list:
        for (double y : {6.0, 12.0, 18.0}) {
            p.drawRoundedRect(QRectF(4, y - 2, 4, 4), 1, 1);
            p.drawLine(QPointF(11, y), QPointF(20, y));
        }
        break;
    // Both values share one drawing, so a change here shows in both.
    case OrderGlyph::exit:
    case OrderGlyph::logout:
        p.drawPolyline(QPolygonF({QPointF(10, 4), QPointF(4, 4), QPointF(4, 20), QPointF(10, 20)}));
        p.drawLine(QPointF(9, 12), QPointF(20, 12));
        p.drawPolyline(QPolygonF({QPointF(16, 8), QPointF(20, 12), QPointF(16, 16)}));
        break;
    case OrderGlyph::close:
        p.drawLine(QPointF(6, 6), QPointF(18, 18));
        p.drawLine(QPointF(18, 6), QPointF(6, 18));
        break;
    case OrderGlyph::cart:
        p.drawPolyline(QPolygonF({QPointF(3, 4), QPointF(6, 4), QPointF(8, 15), QPointF(19, 15), QPointF(21, 7),
                                  QPointF(7, 7)}));
        p.drawEllipse(QPointF(9, 19), 1.5, 1.5);
        p.drawEllipse(QPointF(17, 19), 1.5, 1.5);
        break;
    case OrderGlyph::menu:
        for (double y : {6.0, 12.0, 18.0})
            p.drawLine(QPointF(4, y), QPointF(20, y));
        break;
    case OrderGlyph::table:
        p.drawLine(QPointF(4, 9), QPointF(20, 9));
        p.drawLine(QPointF(12, 9), QPointF(12, 19));
        p.drawLine(QPointF(8, 19), QPointF(16, 19));
        p.drawLine(QPointF(3, 13), QPointF(3, 19));
        p.drawLine(QPointF(21, 13), QPointF(21, 19));
        break;
    case OrderGlyph::language:
        p.drawEllipse(QPointF(12, 12), 8.5, 8.5);
        p.drawEllipse(QRectF(8.5, 3.5, 7, 17));
        p.drawLine(QPointF(3.5, 12), QPointF(20.5, 12));
        break;
    case OrderGlyph::monitoring:
        p.drawLine(QPointF(5, 20), QPointF(5, 13));
        p.drawLine(QPointF(10, 20), QPointF(10, 8));
        p.drawLine(QPointF(15, 20), QPointF(15, 11));
        p.drawLine(QPointF(20, 20), QPointF(20, 4));
        break;
    }
    p.restore();
}

// The callback given to WebButton builds no child widget: it asks for a repaint and returns null,
// and paintEvent draws the whole face.
RoundHoverButton::RoundHoverButton(Options options, Action onTap, QWidget* parent)
    : WebButton([this](bool) {
          update();
          return nullptr;
      },
                parent)
    , _options(std::move(options))
{
    setFixedSize(_options.diameter, _options.diameter);
    setCursor(Qt::PointingHandCursor);
    setOnTap(std::move(onTap));
}

void RoundHoverButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A border of 1.2 pixels reaches 0.6 outside the ellipse; the inset of one pixel leaves room
    // for it.
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
    const QColor accent = AppColors::primary();
    QColor fill = _options.colors.isDark() ? QColor(255, 255, 255, 16) : QColor(Qt::white);
    if (isHovered())
        fill = QColor(accent.red(), accent.green(), accent.blue(), 40);
    const QColor ink = _options.active ? accent : _options.colors.textColor();
    // Either option turns the border to the accent colour, but only active colours the glyph as
    // well.
    p.setPen(QPen(_options.active || _options.greenRing ? accent : _options.colors.dividerColor(),
                  _options.greenRing ? 2.5 : 1.2));
    p.setBrush(fill);
    p.drawEllipse(r);
    // A text replaces the glyph, hence the early return. At a diameter of 48 the circle is 46 wide
    // and the font size about 15.6.
    if (!_options.text.isEmpty()) {
        p.setPen(_options.greenRing ? accent : ink);
        p.setFont(AppFonts::extraBold(r.height() * 0.34));
        p.drawText(r, Qt::AlignCenter, _options.text);
        return;
    }
    // The glyph takes half the circle's width, 23 pixels for a button of 48, and is centred by
    // hand.
    const double icon = r.width() * 0.5;
    drawOrderGlyph(p, _options.glyph, QRectF(r.center().x() - icon / 2, r.center().y() - icon / 2, icon, icon), ink);
}

TextLogo::TextLogo(double pixelSize, QWidget* parent)
    : QWidget(parent)
    , _px(pixelSize)
{
    setObjectName(QStringLiteral("textLogo"));
    // The size follows from the font size alone, the text isn't measured: 20 gives 80 by 30. A
    // longer text would need a larger factor than 4.
    setFixedSize(int(pixelSize * 4), int(pixelSize * 1.5));
}

void TextLogo::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setPen(AppColors::primary());
    p.setFont(AppFonts::extraBold(_px));
    p.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Tavrix"));
}
