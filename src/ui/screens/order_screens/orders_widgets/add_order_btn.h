#pragma once
// The floating add button of the order lists: a green rounded square with a
// plus that grows from 64 to 80 pixels while the pointer is over it. A tap
// runs the given action, or opens the waiter page when there is none.
// Object name "addOrderButton".

#include "ui/widgets/simple_button.h"

#include <QPointer>

class QVariantAnimation;

class AddOrderBtn : public SimpleButton {
    Q_OBJECT
public:
    explicit AddOrderBtn(Action onTap = {}, QWidget* parent = nullptr);

    // Keeps the button at the bottom right corner of `host`, `margin` away.
    void floatOver(QWidget* host, int margin = 24);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void grow(bool hovered);

    QVariantAnimation* _size;
    QPointer<QWidget> _host;
    int _margin = 24;
};
