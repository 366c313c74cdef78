/*
 * Turns left-button mouse events into taps, double taps and long presses around one child widget.
 * A press arms the state, a long press or double tap marks it consumed, and the release taps only
 * if the press is still unconsumed and ends inside the button. WebButton adds hover by having its
 * builder make a new child whenever the pointer enters or leaves.
 */
#include "ui/widgets/simple_button.h"

#include <QMetaMethod>
#include <QMouseEvent>
#include <QPointer>
#include <QVBoxLayout>

SimpleButton::SimpleButton(QWidget* child, QWidget* parent) : QWidget(parent)
{
    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(0, 0, 0, 0);
    _layout->setSpacing(0);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    _longPressTimer.setSingleShot(true);
    _longPressTimer.setInterval(longPressMs);
    connect(&_longPressTimer, &QTimer::timeout, this, [this] {
        if (!_pressed || !_onLongPress)
            return;
        // Set before the action runs, so that the release that follows does not also count as a
        // tap.
        _consumed = true;
        _onLongPress();
    });
    if (child)
        setChild(child);
}

void SimpleButton::setChild(QWidget* child)
{
    if (_child == child)
        return;
    if (_child) {
        _layout->removeWidget(_child);
        // Deletion waits for the event loop, so a child replaced during its own event handling is
        // not destroyed under it.
        _child->deleteLater();
    }
    _child = child;
    // Presses on the content that the content does not take (labels,
    // boxes) reach the button.
    if (_child)
        _layout->addWidget(_child);
}

void SimpleButton::setInsets(const QMargins& insets)
{
    _layout->setContentsMargins(insets);
}

void SimpleButton::press()
{
    _pressed = true;
    _consumed = false;
    if (_onLongPress)
        _longPressTimer.start();
}

bool SimpleButton::takesPresses() const
{
    return _onTap || _onDoubleTap || _onLongPress
           || isSignalConnected(QMetaMethod::fromSignal(&SimpleButton::tapped));
}

void SimpleButton::mousePressEvent(QMouseEvent* event)
{
    // A button without an action is content of the control around it (a
    // tile inside a menu button): the press goes on to that control.
    if (event->button() != Qt::LeftButton || !takesPresses())
        return QWidget::mousePressEvent(event);
    event->accept();
    press();
}

void SimpleButton::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !takesPresses())
        return QWidget::mouseDoubleClickEvent(event);
    event->accept();
    if (!_onDoubleTap) {
        // Without a double-tap action, quick taps are each a tap.
        press();
        return;
    }
    // Qt sends press, release, double click, release: the first release has already tapped, and
    // marking this press consumed keeps the second from tapping too.
    _pressed = true;
    _consumed = true;
    _longPressTimer.stop();
    _onDoubleTap();
}

void SimpleButton::mouseMoveEvent(QMouseEvent* event)
{
    // Leaving the button cancels only the long press; coming back before the release still gives a
    // tap.
    if (_pressed && !rect().contains(event->position().toPoint()))
        _longPressTimer.stop();
    event->accept();
}

void SimpleButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !takesPresses())
        return QWidget::mouseReleaseEvent(event);
    event->accept();
    _longPressTimer.stop();
    const bool wasPressed = std::exchange(_pressed, false);
    if (!wasPressed || _consumed || !rect().contains(event->position().toPoint()))
        return;
    // A slot connected to tapped may delete the button, so the guard is checked before _onTap is
    // read.
    QPointer<SimpleButton> self(this);
    Q_EMIT tapped();
    if (self && _onTap)
        _onTap();
}

WebButton::WebButton(Builder builder, QWidget* parent) : SimpleButton(nullptr, parent), _builder(std::move(builder))
{
    setAttribute(Qt::WA_Hover);
    if (_builder)
        setChild(_builder(false));
}

void WebButton::setHovered(bool hovered)
{
    if (_hovered == hovered)
        return;
    _hovered = hovered;
    if (_builder)
        setChild(_builder(hovered));
}

void WebButton::enterEvent(QEnterEvent* event)
{
    SimpleButton::enterEvent(event);
    setHovered(true);
}

void WebButton::leaveEvent(QEvent* event)
{
    SimpleButton::leaveEvent(event);
    setHovered(false);
}
