#include "ui/screens/order_screens/orders_widgets/order_card_grid.h"

#include "ui/screens/order_screens/orders_widgets/order_card.h"

#include <QGridLayout>
#include <QScrollBar>

QString thinScrollBarStyle()
{
    return QStringLiteral("QScrollBar:vertical { width: 6px; background: transparent; margin: 0; } "
                          "QScrollBar::handle:vertical { background: rgba(128, 128, 128, 110); border-radius: 3px; "
                          "min-height: 32px; } "
                          "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; } "
                          "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }");
}

OrderCardGrid::OrderCardGrid(int columns, QWidget* parent) : QScrollArea(parent), _columns(std::max(1, columns))
{
    setObjectName(QStringLiteral("orderCardGrid"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }")
                  + thinScrollBarStyle());
    setWidget(new QWidget);
}

void OrderCardGrid::setOrders(const QList<Order>& orders, const AppColors& colors, std::optional<double> percentSum,
                              std::optional<QColor> cardColor)
{
    const int scrolled = verticalScrollBar()->value();
    auto* grid = new QWidget;
    grid->setObjectName(QStringLiteral("orderCardGridBody"));
    auto* layout = new QGridLayout(grid);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(16);
    for (int i = 0; i < orders.size(); ++i) {
        auto* card = new OrderCard(orders[i], colors, percentSum, cardColor);
        card->setMinimumHeight(170);
        layout->addWidget(card, i / _columns, i % _columns);
    }
    for (int c = 0; c < _columns; ++c)
        layout->setColumnStretch(c, 1);
    // Room below the last row.
    const int rows = int((orders.size() + _columns - 1) / _columns);
    layout->setRowMinimumHeight(rows, 80);
    layout->setRowStretch(rows, 1);
    delete takeWidget();
    setWidget(grid);
    _count = int(orders.size());
    verticalScrollBar()->setValue(scrolled);
}
