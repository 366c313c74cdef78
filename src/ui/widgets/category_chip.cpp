/*
 * Measures the chip once in the constructor, fixes its size from that, and then paints everything
 * by hand in paintEvent. Selection, count and layout variant are set at construction and have no
 * setters, so a changed state needs a new chip. The offsets in paintEvent must fit the width
 * reserved by the constructor.
 */
#include "ui/widgets/category_chip.h"

#include "core/config/app_text.h"
#include "ui/config/app_fonts.h"

#include <QPainter>

CategoryChip::CategoryChip(const Category& c, int count, bool selected, bool withSquare, bool phone,
                           const AppColors& colors)
    : WebButton([this](bool) {
          // No child widget is built here; the callback only asks for a repaint, in which
          // paintEvent reads isHovered() for the border.
          update();
          return nullptr;
      })
    , _name(c.name.trimmed())
    , _count(count)
    , _selected(selected)
    , _square(withSquare)
    , _phone(phone)
    , _colors(colors)
{
    setCursor(Qt::PointingHandCursor);
    setProperty("selected", selected);
    const QFontMetrics fm(AppFonts::medium(15));
    // The wider of the two lines decides, and a phone leaves out the count line. With a name 90
    // wide, a count 70 wide and the square, the chip is 90 + 60 + 32 = 182 wide.
    const int text = std::max(fm.horizontalAdvance(_name),
                              phone ? 0 : QFontMetrics(AppFonts::regular(12)).horizontalAdvance(countText()));
    setFixedHeight(phone ? 44 : 64);
    setFixedWidth(text + (withSquare ? 48 + 12 : 0) + 32);
}

QString CategoryChip::countText() const
{
    return appText(QStringLiteral("productCount")) + QStringLiteral(": ") + QString::number(_count);
}

void CategoryChip::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
    const QColor green = AppColors::primary();
    p.setBrush(_selected ? green : (_colors.isDark() ? QColor(255, 255, 255, 16) : QColor(Qt::white)));
    p.setPen(_selected || isHovered() ? QPen(green, 1.5) : QPen(_colors.dividerColor(), 1));
    p.drawRoundedRect(r, 14, 14);
    const QColor ink = _selected ? QColor(Qt::white) : _colors.textColor();
    double x = r.left() + 16;
    if (_square) {
        const QRectF sq(r.left() + 8, r.center().y() - 24, 48, 48);
        p.setPen(Qt::NoPen);
        p.setBrush(_selected ? QColor(255, 255, 255, 60)
                             : (_colors.isDark() ? QColor(255, 255, 255, 20) : QColor(0xF2, 0xF4, 0xF5)));
        p.drawRoundedRect(sq, 10, 10);
        p.setPen(_selected ? QColor(Qt::white) : QColor(0x80, 0x80, 0x80));
        p.setFont(AppFonts::extraBold(20));
        // The name was trimmed in the constructor, so one made of spaces only also gets the bowl.
        p.drawText(sq, Qt::AlignCenter, _name.isEmpty() ? QStringLiteral("🍜") : _name.left(1));
        x = sq.right() + 12;
    }
    p.setPen(ink);
    p.setFont(AppFonts::medium(15));
    if (_phone) {
        p.drawText(QRectF(x, r.top(), r.right() - x, r.height()), Qt::AlignVCenter | Qt::AlignLeft, _name);
        return;
    }
    // On the 64 high chip the name stands on y = 36 and the count hangs from y = 34, which keeps
    // the two lines close together around the middle.
    p.drawText(QRectF(x, r.top() + 8, r.right() - x, r.height() / 2 - 4), Qt::AlignBottom | Qt::AlignLeft, _name);
    p.setFont(AppFonts::regular(12));
    p.setPen(_selected ? QColor(255, 255, 255, 220) : _colors.secondaryColor());
    p.drawText(QRectF(x, r.center().y() + 2, r.right() - x, r.height() / 2 - 8), Qt::AlignTop | Qt::AlignLeft,
               countText());
}
