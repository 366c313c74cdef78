/*
 * Wraps one content widget in a zero-margin layout and paints a rounded, optionally bordered
 * ground behind it. The fill, border and radius setters store their value and call update(), and
 * paintEvent builds the shape from what is stored. Padding goes to the layout's margins instead,
 * so it moves the content but not the painted shape.
 */
#include "ui/widgets/box.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

Box::Box(QWidget* content, QWidget* parent) : QWidget(parent)
{
    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(0, 0, 0, 0);
    _layout->setSpacing(0);
    if (content)
        setContent(content);
}

// The old content leaves the layout at once but is destroyed through deleteLater, so a handler
// still running inside it can finish first. Null leaves the box empty.
void Box::setContent(QWidget* content)
{
    if (_content) {
        _layout->removeWidget(_content);
        _content->deleteLater();
    }
    _content = content;
    if (_content)
        _layout->addWidget(_content);
}

void Box::setFill(const QColor& fill)
{
    _fill = fill;
    update();
}

void Box::setBorder(const QColor& color, double width)
{
    _borderColor = color;
    _borderWidth = width;
    update();
}

void Box::setRadius(double radius)
{
    setCornerRadii(radius, radius, radius, radius);
}

void Box::setCornerRadii(double topLeft, double topRight, double bottomRight, double bottomLeft)
{
    _radii[0] = topLeft;
    _radii[1] = topRight;
    _radii[2] = bottomRight;
    _radii[3] = bottomLeft;
    update();
}

void Box::setPadding(const QMargins& padding)
{
    _layout->setContentsMargins(padding);
}

void Box::paintEvent(QPaintEvent*)
{
    if (_fill.alpha() == 0 && (_borderColor.alpha() == 0 || _borderWidth <= 0))
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A pen is centred on its path, so half its width is kept free on each side; otherwise the
    // widget's edge would cut the border.
    const double inset = _borderWidth / 2.0;
    const QRectF r = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    // Caps each radius at half the shorter side so that two corners cannot overlap: a 100 x 40 box
    // with a border of 2 leaves 98 x 38, so a radius of 50 is drawn as 19.
    const double maxR = std::min(r.width(), r.height()) / 2.0;
    auto rad = [&](int i) { return std::min(_radii[i], maxR); };
    QPainterPath path;
    path.moveTo(r.left() + rad(0), r.top());
    path.lineTo(r.right() - rad(1), r.top());
    path.arcTo(QRectF(r.right() - 2 * rad(1), r.top(), 2 * rad(1), 2 * rad(1)), 90, -90);
    path.lineTo(r.right(), r.bottom() - rad(2));
    path.arcTo(QRectF(r.right() - 2 * rad(2), r.bottom() - 2 * rad(2), 2 * rad(2), 2 * rad(2)), 0, -90);
    path.lineTo(r.left() + rad(3), r.bottom());
    path.arcTo(QRectF(r.left(), r.bottom() - 2 * rad(3), 2 * rad(3), 2 * rad(3)), -90, -90);
    path.lineTo(r.left(), r.top() + rad(0));
    path.arcTo(QRectF(r.left(), r.top(), 2 * rad(0), 2 * rad(0)), 180, -90);
    path.closeSubpath();
    p.fillPath(path, _fill);
    if (_borderColor.alpha() > 0 && _borderWidth > 0) {
        p.setPen(QPen(_borderColor, _borderWidth));
        p.drawPath(path);
    }
}
