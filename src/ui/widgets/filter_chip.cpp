/*
 * Draws a rounded chip whose colours and font weight follow from its look and selection, with an
 * optional icon before the label. The setters store a value and repaint, and those that change the
 * width also call updateGeometry(). sizeHint and paintEvent share the same font sizes and icon
 * allowance, so a change to one must be made in the other.
 */
#include "ui/widgets/filter_chip.h"

#include "ui/config/app_fonts.h"

#include <QPainter>
#include <QPainterPath>

FilterChip::FilterChip(const AppColors& colors, const QString& label, bool selected, Look look, Action onTap,
                       QWidget* parent)
    : SimpleButton(nullptr, parent), _colors(colors), _label(label), _selected(selected), _look(look)
{
    setOnTap(std::move(onTap));
    setCursor(Qt::PointingHandCursor);
    // The fixed policy makes layouts use exactly sizeHint(), so the chip neither stretches nor
    // shrinks.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void FilterChip::setLabel(const QString& label)
{
    _label = label;
    updateGeometry();
    update();
}

void FilterChip::setSelected(bool selected)
{
    // No updateGeometry() is needed: sizeHint measures with the medium font whether selected or
    // not, so a tap does not shift neighbouring chips.
    _selected = selected;
    update();
}

void FilterChip::setIcon(AppIcon icon)
{
    _icon = icon;
    updateGeometry();
    update();
}

QSize FilterChip::sizeHint() const
{
    const QFontMetrics fm(AppFonts::medium(_look == Look::tab ? 15 : 14));
    // A label 60 wide with an icon gives 60 + 48 + 24 = 132 x 44 as a tab and 60 + 32 + 24 = 116 x
    // 38 in the other looks.
    return QSize(fm.horizontalAdvance(_label) + (_look == Look::tab ? 48 : 32) + (_icon ? 24 : 0),
                 _look == Look::tab ? 44 : 38);
}

void FilterChip::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor green = AppColors::primary();
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(box, 12, 12);
    QColor ground = Qt::transparent;
    QColor border = Qt::transparent;
    QColor ink = _colors.secondaryColor();
    bool strong = false;
    switch (_look) {
    case Look::tab:
        if (_selected) {
            ground = green;
            ink = Qt::white;
            strong = true;
        }
        break;
    case Look::filter:
        if (_selected) {
            ground = green;
            ground.setAlphaF(0.10);
            border = green;
            border.setAlphaF(0.30);
            ink = green;
            strong = true;
        } else {
            ground = _colors.cardColor();
        }
        break;
    case Look::danger:
        // This look ignores the selection and is always tinted and strong.
        ground = AppColors::warning();
        ground.setAlphaF(0.10);
        ink = AppColors::warning();
        strong = true;
        break;
    }
    p.fillPath(path, ground);
    if (border.alpha() > 0) {
        p.setPen(QPen(border, 1));
        p.drawPath(path);
    }
    p.setPen(ink);
    p.setFont(strong ? AppFonts::medium(_look == Look::tab ? 15 : 14) : AppFonts::regular(_look == Look::tab ? 15 : 14));
    QRect text = rect();
    if (_icon) {
        const QFontMetrics fm(p.font());
        // Icon and label are centred as one group, with 18 for the icon and 6 for the gap. At 116
        // wide with a label of 60 the group is 84 wide, so the icon starts at 16 and the text at
        // 40.
        const int width = fm.horizontalAdvance(_label) + 24;
        const int left = (rect().width() - width) / 2;
        p.drawPixmap(QRect(left, (height() - 18) / 2, 18, 18),
                     appIconPixmap(*_icon, 18, ink, devicePixelRatioF()));
        text = QRect(left + 24, 0, width - 24, height());
    }
    p.drawText(text, Qt::AlignCenter, _label);
}
