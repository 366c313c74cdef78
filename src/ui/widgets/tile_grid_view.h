#pragma once
// A grid of equal cells painted by a delegate over a list model: a fixed
// number of columns, a gap between cells and a width-to-height ratio. The
// cells follow the view's width; only the rows in view are painted, so a
// grid of tens of thousands of entries opens and scrolls at once. Dragging
// scrolls with momentum; a tap on a cell emits `tapped` with its row. Every
// press and release on one cell is a tap, however quickly it follows the
// last: a cashier's second tap within the double-click time counts too.

#include <QListView>

class TileGridView : public QListView {
    Q_OBJECT
public:
    struct Layout {
        int columns = 3;
        int gap = 16;              // between cells and around the grid
        double aspectRatio = 1.0;  // cell width / height
    };

    explicit TileGridView(QWidget* parent = nullptr);

    void setGridLayout(Layout layout);
    const Layout& gridLayout() const { return _layout; }
    // The size of one cell at the current width.
    QSize cellSize() const;
    // The row at a point of the viewport, or -1.
    int rowAt(const QPoint& viewportPos) const;

Q_SIGNALS:
    void tapped(int row);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void relayoutCells();
    Layout _layout;
    int _pressRow = -1;
};
