/*
 * Paints a clickable dashboard card by hand and tells a tap from a long press with a single-shot
 * timer. A left press starts the timer. If it fires before the release, the long-press action runs
 * and _longPressed makes the release skip the tap; otherwise the release stops the timer and may
 * run the tap. Hover, title and count are plain state read by paintEvent, so their setters and
 * handlers store the value and schedule a repaint.
 */
#include "ui/screens/monitoring_screen/monitoring_card_screen.h"

#include "core/config/app_text.h"
#include "ui/config/app_fonts.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

MonitoringCard::MonitoringCard(const AppColors& colors, QString title, AppIcon icon, Action onTap, Action onLongPress,
                               QWidget* parent)
    : QWidget(parent)
    , _colors(colors)
    , _title(std::move(title))
    , _icon(icon)
    , _onTap(std::move(onTap))
    , _onLongPress(std::move(onLongPress))
{
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setMinimumHeight(120);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    _press.setSingleShot(true);
    _press.setInterval(longPressMs);
    // The flag is set before the action runs, so a release that arrives while the action is still
    // busy already sees it. With no long-press action the flag stays false, and a hold of any
    // length still ends as a tap.
    connect(&_press, &QTimer::timeout, this, [this] {
        if (_onLongPress) {
            _longPressed = true;
            _onLongPress();
        }
    });
}

void MonitoringCard::setCount(qint64 count)
{
    if (_count == count)
        return;
    _count = count;
    update();
}

void MonitoringCard::setTitle(const QString& title)
{
    _title = title;
    update();
}

void MonitoringCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The one-pixel inset keeps the whole outline inside the widget, as the pen is centred on the
    // path.
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    QPainterPath path;
    path.addRoundedRect(box, 16, 16);
    p.fillPath(path, _colors.cardColor());
    if (_hover) {
        QColor tint = QColor::fromRgba(0xFF0BC266);
        tint.setAlphaF(0.08);
        p.fillPath(path, tint);
    }
    p.setPen(QPen(_colors.dividerColor(), 1));
    p.drawPath(path);

    const QRectF iconBox(box.left() + 16, box.top() + 16, 40, 40);
    QPainterPath iconPath;
    iconPath.addRoundedRect(iconBox, 10, 10);
    QColor iconBg = AppColors::primary();
    iconBg.setAlphaF(0.12);
    p.fillPath(iconPath, iconBg);
    const int iconSize = 22;
    p.drawPixmap(QPointF(iconBox.center().x() - iconSize / 2.0, iconBox.center().y() - iconSize / 2.0),
                 appIconPixmap(_icon, iconSize, AppColors::primary(), devicePixelRatioF()));

    p.setFont(AppFonts::extraBold(16));
    p.setPen(_colors.textColor());
    // The 28 is the 12 px gap after the icon plus a 16 px right margin. On a 300 px wide card the
    // icon ends at 57, so the title runs from 69 to 283, with the box edge at 299.
    const QRectF titleRect(iconBox.right() + 12, iconBox.top(), box.right() - iconBox.right() - 28, iconBox.height());
    p.drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(p.font()).elidedText(_title, Qt::ElideRight, int(titleRect.width())));

    // This strip is measured from the box's bottom edge and filled from right to left: an 18 px
    // arrow, a 6 px gap, "more" at its measured width, a 12 px gap, then the count in whatever
    // width is left.
    const QRectF bottom(box.left() + 16, box.bottom() - 44, box.width() - 32, 32);
    const QPixmap arrow = appIconPixmap(AppIcon::arrowForward, 18, AppColors::primary(), devicePixelRatioF());
    p.drawPixmap(QPointF(bottom.right() - 18, bottom.center().y() - 9), arrow);
    p.setFont(AppFonts::medium(14));
    p.setPen(AppColors::primary());
    const QString more = appText(QStringLiteral("more"));
    const QFontMetrics fm(p.font());
    const QRectF moreRect(bottom.right() - 24 - fm.horizontalAdvance(more), bottom.top(), fm.horizontalAdvance(more),
                          bottom.height());
    p.drawText(moreRect, Qt::AlignRight | Qt::AlignVCenter, more);
    p.setFont(AppFonts::extraBold(22));
    p.setPen(_colors.textColor());
    p.drawText(QRectF(bottom.left(), bottom.top(), moreRect.left() - bottom.left() - 12, bottom.height()),
               Qt::AlignRight | Qt::AlignVCenter, QString::number(_count));
}

void MonitoringCard::enterEvent(QEnterEvent*)
{
    _hover = true;
    update();
}

void MonitoringCard::leaveEvent(QEvent*)
{
    _hover = false;
    update();
}

void MonitoringCard::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // Each left press starts unmarked, so a flag left by a hold whose release never came here
    // cannot swallow the next tap.
    _longPressed = false;
    _press.start();
}

void MonitoringCard::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    _press.stop();
    // Dragging off the card before releasing cancels the tap. It does not cancel a hold, because
    // pointer moves leave the timer running.
    if (!_longPressed && rect().contains(event->position().toPoint()) && _onTap)
        _onTap();
    _longPressed = false;
}
