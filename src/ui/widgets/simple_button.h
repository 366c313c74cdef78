#pragma once
// The click targets of the screens. `SimpleButton` shows no pressed or
// hovered look of its own; most clickable rows, cards and menu entries are
// built on it. `WebButton` rebuilds its content when the pointer enters or
// leaves it (a look only: every action works by touch alone).

#include <QTimer>
#include <QWidget>

#include <functional>

class QVBoxLayout;

class SimpleButton : public QWidget {
    Q_OBJECT
public:
    using Action = std::function<void()>;

    explicit SimpleButton(QWidget* child = nullptr, QWidget* parent = nullptr);

    void setChild(QWidget* child);
    QWidget* child() const { return _child; }

    void setOnTap(Action action) { _onTap = std::move(action); }
    void setOnDoubleTap(Action action) { _onDoubleTap = std::move(action); }
    void setOnLongPress(Action action) { _onLongPress = std::move(action); }
    bool hasOnTap() const { return bool(_onTap); }
    // Whether presses stop here: a button with no action and no listener
    // passes them on to its parent.
    bool takesPresses() const;
    // Inner spacing around the content.
    void setInsets(const QMargins& insets);

    // Time a press must be held to count as a long press.
    static constexpr int longPressMs = 500;

Q_SIGNALS:
    void tapped();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void press();

    QWidget* _child = nullptr;
    QVBoxLayout* _layout = nullptr;
    Action _onTap;
    Action _onDoubleTap;
    Action _onLongPress;
    QTimer _longPressTimer;
    bool _pressed = false;
    bool _consumed = false; // the press already ran a long-press or double-tap action
};

class WebButton : public SimpleButton {
    Q_OBJECT
public:
    using Builder = std::function<QWidget*(bool hovered)>;
    explicit WebButton(Builder builder, QWidget* parent = nullptr);
    bool isHovered() const { return _hovered; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void setHovered(bool hovered);
    Builder _builder;
    bool _hovered = false;
};
