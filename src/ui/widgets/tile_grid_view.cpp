#include "ui/widgets/tile_grid_view.h"

#include "ui/config/scroll_behavior.h"

#include <QMouseEvent>
#include <QResizeEvent>
#include <QScrollBar>

#include <utility>

TileGridView::TileGridView(QWidget* parent)
    : QListView(parent)
{
    setObjectName(QStringLiteral("tileGrid"));
    setFrameShape(QFrame::NoFrame);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Scrolled by dragging and by the wheel; no bar, so the width the cells
    // share never changes while the grid lays itself out.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setViewMode(QListView::IconMode);
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    setResizeMode(QListView::Adjust);
    setMovement(QListView::Static);
    setUniformItemSizes(true);
    setMouseTracking(false);
    // The page's ground shows through the grid and its margins. A palette,
    // not a style sheet: a style sheet costs its parsing and polishing on
    // every grid built.
    viewport()->setAutoFillBackground(false);
    QPalette clear = palette();
    clear.setColor(QPalette::Base, Qt::transparent);
    setPalette(clear);
    enableKineticScrolling(this);
}

void TileGridView::setGridLayout(Layout layout)
{
    _layout = layout;
    relayoutCells();
}

QSize TileGridView::cellSize() const
{
    const int columns = std::max(1, _layout.columns);
    // The grid's own margin at the left, and a pixel the layout may round.
    const int width = viewport()->width() - _layout.gap - 2;
    const int cell = std::max(8, (width - _layout.gap * columns) / columns);
    const double ratio = _layout.aspectRatio > 0 ? _layout.aspectRatio : 1.0;
    return QSize(cell, std::max(8, int(cell / ratio)));
}

int TileGridView::rowAt(const QPoint& viewportPos) const
{
    const QModelIndex index = indexAt(viewportPos);
    return index.isValid() ? index.row() : -1;
}

void TileGridView::resizeEvent(QResizeEvent* event)
{
    QListView::resizeEvent(event);
    relayoutCells();
}

void TileGridView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        _pressRow = rowAt(event->position().toPoint());
    QListView::mousePressEvent(event);
}

void TileGridView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The view's own double click would swallow the release that follows
    // (no click comes of it): here the second press is a press like the
    // first, and its release a tap of its own.
    mousePressEvent(event);
}

void TileGridView::mouseReleaseEvent(QMouseEvent* event)
{
    const int pressed = std::exchange(_pressRow, -1);
    QListView::mouseReleaseEvent(event);
    // A drag that scrolled ends with a release far off any cell.
    if (event->button() == Qt::LeftButton && pressed >= 0 && rowAt(event->position().toPoint()) == pressed)
        Q_EMIT tapped(pressed);
}

void TileGridView::relayoutCells()
{
    // A grid cell is the item plus the gap; the item is drawn inside it.
    const QSize cell = cellSize();
    setGridSize(QSize(cell.width() + _layout.gap, cell.height() + _layout.gap));
    setSpacing(0);
    setViewportMargins(_layout.gap / 2, _layout.gap / 2, 0, 0);
    verticalScrollBar()->setSingleStep(std::max(8, cell.height() / 6));
}
