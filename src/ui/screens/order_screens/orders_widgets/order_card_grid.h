#pragma once
// A scrolling grid of order cards, `columns` a row, with room below the
// last row. The employee orders pages and the terminal's order list show
// their orders in it; the cards are made anew on every setOrders.

#include "core/config/app_colors.h"
#include "core/model/order_models/order_model.h"

#include <QScrollArea>

#include <optional>

// A thin, rounded vertical scroll bar for the order lists.
QString thinScrollBarStyle();

class OrderCardGrid : public QScrollArea {
    Q_OBJECT
public:
    explicit OrderCardGrid(int columns = 3, QWidget* parent = nullptr);

    // `percentSum`: the service percents for the card totals (none: the
    // lines' sum); `cardColor`: the cards' fill (none: the theme's).
    void setOrders(const QList<Order>& orders, const AppColors& colors, std::optional<double> percentSum,
                   std::optional<QColor> cardColor = std::nullopt);
    void setColumns(int columns) { _columns = std::max(1, columns); }
    int cardCount() const { return _count; }

private:
    int _columns;
    int _count = 0;
};
