/*
 * Paints a floating add button whose hover growth is purely drawn: the widget keeps one fixed size
 * while an animated side length drives the painting. Pointer enter and leave retarget that
 * animation, and each new value asks for a repaint. Separately, an event filter on the host widget
 * keeps the button in its corner as the host is resized or shown.
 */
#include "ui/screens/order_screens/orders_widgets/add_order_btn.h"

#include "core/config/app_colors.h"
#include "core/utils/async.h"
#include "ui/config/app_router.h"
#include "ui/pages/page_routes.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

AddOrderBtn::AddOrderBtn(Action onTap, QWidget* parent) : SimpleButton(nullptr, parent), _size(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("addOrderButton"));
    setFixedSize(80, 80);
    setCursor(Qt::PointingHandCursor);
    _size->setDuration(150);
    _size->setStartValue(64.0);
    _size->setEndValue(64.0);
    connect(_size, &QVariantAnimation::valueChanged, this, [this] { update(); });
    setOnTap([this, onTap = std::move(onTap)] {
        if (onTap)
            onTap();
        else
            Async::unawaited(AppRouter::go(this, PageRoutes::waiterPage()), QStringLiteral("add order"));
    });
}

// `host` must not be null, and should be the button's parent, since move() works in parent
// coordinates. An 800x600 host with margin 24 puts the button at (696, 496).
void AddOrderBtn::floatOver(QWidget* host, int margin)
{
    _host = host;
    _margin = margin;
    host->installEventFilter(this);
    move(host->width() - width() - margin, host->height() - height() - margin);
    raise();
}

bool AddOrderBtn::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == _host && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) {
        move(_host->width() - width() - _margin, _host->height() - height() - _margin);
        raise();
    }
    // The host's events are only observed here; the base class decides whether they go on.
    return SimpleButton::eventFilter(watched, event);
}

void AddOrderBtn::grow(bool hovered)
{
    _size->stop();
    // Starting from the side reached so far lets a pointer that leaves mid-growth shrink the
    // button without a jump.
    _size->setStartValue(_size->currentValue().isValid() ? _size->currentValue() : QVariant(64.0));
    _size->setEndValue(hovered ? 80.0 : 64.0);
    _size->start();
}

void AddOrderBtn::enterEvent(QEnterEvent* event)
{
    SimpleButton::enterEvent(event);
    grow(true);
}

void AddOrderBtn::leaveEvent(QEvent* event)
{
    SimpleButton::leaveEvent(event);
    grow(false);
}

void AddOrderBtn::paintEvent(QPaintEvent*)
{
    const double side = _size->currentValue().isValid() ? _size->currentValue().toDouble() : 64.0;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Anchored at the bottom right: it grows up and to the left.
    const QRectF box(width() - side, height() - side, side, side);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 40));
    p.drawRoundedRect(box.translated(0, 2), 16, 16);
    p.setBrush(AppColors::primary());
    p.drawRoundedRect(box, 16, 16);
    p.setPen(QPen(Qt::white, 3.5, Qt::SolidLine, Qt::RoundCap));
    const QPointF c = box.center();
    // The plus scales with the square: arms of 12.8 pixels at 64, 16 at 80.
    const double arm = side * 0.2;
    p.drawLine(QPointF(c.x() - arm, c.y()), QPointF(c.x() + arm, c.y()));
    p.drawLine(QPointF(c.x(), c.y() - arm), QPointF(c.x(), c.y() + arm));
}
