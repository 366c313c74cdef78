#pragma once
// The product table of the administrator's order set page: the header bar
// and one row per product (picture, name, price, stock with its measure,
// size). A row is outlined and tinted green while the pointer is over it;
// a tap shows "productAddedToSet" and changes nothing.

#include "core/config/app_colors.h"
#include "core/model/product_models/product_model.h"

#include <QWidget>

class Box;

// Column shares of the table: picture 1, name 2, price 1, amount 1, size 1.
namespace ProductTable {
inline constexpr int columnShares[5] = {1, 2, 1, 1, 1};
// The amount cell: the stock rounded to whole thousands-spaced units, a
// space and the measure (nothing when the product has none).
QString amountText(const Product& product);
// The size, or " - " without one.
QString sizeText(const Product& product);
} // namespace ProductTable

class ProductsTableHeader : public QWidget {
    Q_OBJECT
public:
    explicit ProductsTableHeader(const AppColors& colors, QWidget* parent = nullptr);
};

class ProductCard : public QWidget {
    Q_OBJECT
public:
    // A `compact` card (a phone's list, without the table's head) shows the
    // name on a line of its own and the price, stock and size under it.
    ProductCard(const Product& product, const AppColors& colors, bool compact = false, QWidget* parent = nullptr);
    const Product& product() const { return _product; }
    bool isHovered() const { return _hovered; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void setHovered(bool hovered);

    Product _product;
    AppColors _colors;
    Box* _box;
    bool _hovered = false;
};
