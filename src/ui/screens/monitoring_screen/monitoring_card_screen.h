#pragma once
// One report card of the dashboard: a white rounded box, tinted green while
// the pointer is over it, with the icon and the title (bold, one line, cut
// with an ellipsis) on top and the count, "more" and an arrow at the bottom
// right. A tap runs its action; a long press runs its long-press action
// when it has one.

#include "core/config/app_colors.h"
#include "ui/config/app_icons.h"

#include <QTimer>
#include <QWidget>

#include <functional>

class MonitoringCard : public QWidget {
    Q_OBJECT
public:
    using Action = std::function<void()>;
    MonitoringCard(const AppColors& colors, QString title, AppIcon icon, Action onTap, Action onLongPress = {},
                   QWidget* parent = nullptr);

    void setCount(qint64 count);
    void setTitle(const QString& title);
    qint64 count() const { return _count; }
    QString title() const { return _title; }

    // How long a press must be held to count as a long press.
    static constexpr int longPressMs = 500;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    AppColors _colors;
    QString _title;
    AppIcon _icon;
    Action _onTap;
    Action _onLongPress;
    qint64 _count = 0;
    bool _hover = false;
    bool _longPressed = false;
    QTimer _press;
};
