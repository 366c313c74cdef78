#pragma once
// A box with a fill, a border, rounded corners and inner spacing around one
// content widget.

#include <QColor>
#include <QMargins>
#include <QWidget>

class QVBoxLayout;

class Box : public QWidget {
    Q_OBJECT
public:
    explicit Box(QWidget* content = nullptr, QWidget* parent = nullptr);

    void setContent(QWidget* content);
    QWidget* content() const { return _content; }
    void setFill(const QColor& fill);
    QColor fill() const { return _fill; }
    void setBorder(const QColor& color, double width = 1.0);
    // The same radius on all corners, or one per corner (top-left, top-right,
    // bottom-right, bottom-left).
    void setRadius(double radius);
    void setCornerRadii(double topLeft, double topRight, double bottomRight, double bottomLeft);
    void setPadding(const QMargins& padding);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* _layout;
    QWidget* _content = nullptr;
    QColor _fill = Qt::transparent;
    QColor _borderColor = Qt::transparent;
    double _borderWidth = 0;
    double _radii[4] = {0, 0, 0, 0};
};
