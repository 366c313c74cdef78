#pragma once
// The product table of the administrator's order set page: the header bar
// and one painted row per product (picture, name, price, stock with its
// measure, size) over one model. A row is outlined and tinted green while
// the pointer is over it; a tap shows "productAddedToSet" and changes
// nothing.

#include "core/config/app_colors.h"
#include "core/model/product_models/product_model.h"

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>
#include <QWidget>

#include <functional>

class QVariantAnimation;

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

// The rows of the table: positions in one product list shared with the
// products' cell (no product is copied), so tens of thousands of products
// open at once in memory proportional to the catalogue.
class ProductTableModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    // The name (DisplayRole).
    QVariant data(const QModelIndex& index, int role) const override;

    // Shows `products` in their order.
    void setProducts(QList<Product> products);
    const Product& product(int row) const { return _products.at(row); }
    const QList<Product>& products() const { return _products; }
    // A cell's text, in the header's column order (the picture's column
    // gives the letter shown without a picture).
    QString text(int row, int column) const;

private:
    QList<Product> _products;
};

// One product row of the table, painted: the picture (or the name's first
// letter) in a rounded square, the name, price, stock and size, each on one
// line; a figure that does not fit is drawn smaller first (down to two
// thirds), then cut with an ellipsis. A `compact` row (a phone's list, under
// no header) shows the name on a line of its own and the price, stock and
// size under it. The row under the pointer is outlined and tinted green,
// fading in and out over 300 ms. What each row last drew cut short is kept
// in the property "cutTexts" (row -> texts), for the screens' tests.
class ProductRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    ProductRowDelegate(const AppColors& colors, bool compact, QObject* parent = nullptr);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // The rectangle of the row's card within the row's rectangle.
    static QRect cardRect(const QRect& row);
    // How far the row is hovered: 0 (not) to 1 (fully), while it fades.
    using HoverLevel = std::function<double(int row)>;
    void setHoverLevel(HoverLevel level) { _hoverLevel = std::move(level); }

private:
    AppColors _colors;
    bool _compact;
    HoverLevel _hoverLevel;
    QFont _nameFont;
    QFont _figureFont;
    QFont _sizeFont;
    QFont _detailsFont;
    QFont _letterFont;
};

// The table's list: a tap on a row shows "productAddedToSet"; the hovered
// row fades in and out.
class ProductTableView : public QListView {
    Q_OBJECT
public:
    ProductTableView(const AppColors& colors, bool compact, QWidget* parent = nullptr);
    ProductTableModel* productModel() const { return _model; }
    ProductRowDelegate* rowDelegate() const { return _delegate; }
    // The row under the pointer, or -1.
    int hoveredRow() const { return _hovered; }

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void hover(int row);
    double hoverLevel(int row) const;

    ProductTableModel* _model;
    ProductRowDelegate* _delegate;
    int _hovered = -1;
    int _left = -1; // the row fading out
    double _fade = 1; // 0 .. 1 of the current fade
    QVariantAnimation* _animation;
};
