#pragma once
// The product menu of one place: a search field, a row of category chips
// and a grid of product tiles, one tile per preset amount of a product and
// one of amount 1. A tap adds the tile's amount to the place's draft. A
// submitted search text longer than 5 characters is a scan.
//
// The tiles are one model (ProductTileModel) painted by a delegate in one
// grid view, so tens of thousands of products open and scroll at once;
// tests read the model.

#include "core/config/app_colors.h"
#include "core/model/category_model/category_model.h"
#include "core/model/place_models/place_model.h"
#include "core/model/product_models/product_model.h"

#include <QAbstractListModel>
#include <QFont>
#include <QFontMetrics>
#include <QHash>
#include <QPixmap>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QWidget>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

class AppModel;
class AppStateWrapper;
class ProviderWatcher;
class QHBoxLayout;
class QLabel;
class QStackedLayout;
class TextController;
#include "ui/widgets/tile_grid_view.h"

// One tile: a product of the tile list (named with its amount when the
// amount is not 1) and the amount a tap adds.
struct ProductTile {
    qsizetype source = 0; // index into ProductTiles::products
    double amount = 1;
};

// The tiles over their products; the products are shared, not copied.
struct ProductTiles {
    QList<Product> products;
    QList<ProductTile> tiles;
    qsizetype size() const { return tiles.size(); }
    // The product a tap on tile `i` adds (with the longer name of a preset).
    Product product(qsizetype i) const;
};

class ProductTileModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        NameRole = Qt::DisplayRole,
        IdRole = Qt::UserRole + 1,
        AmountRole,   // the tile's amount
        PriceRole,    // "12 000 UZS"
        BadgeRole,    // the stock, or the amount in the draft (phone)
        EndedRole,    // bool: the stock badge is red
        HighlightRole,
        DescriptionRole,
        ImageRole,    // the first picture's path
        StockRole,    // the stock and measure, lower-cased
    };

    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // Replaces the tiles; when they are the same products in the same order
    // only the shown values change (no new layout).
    void setTiles(ProductTiles tiles);
    const ProductTiles& tiles() const { return _tiles; }
    Product tileProduct(int row) const { return _tiles.product(row); }
    double tileAmount(int row) const { return _tiles.tiles.at(row).amount; }

    // Phone tiles: the badge is the amount in the draft and the tile is
    // highlighted while the draft holds the product.
    using DraftAmount = std::function<std::optional<double>(const QString& productId)>;
    void setPhone(bool phone, DraftAmount draftAmount);
    // The draft changed: the phone badges follow.
    void draftChanged();

private:
    ProductTiles _tiles;
    bool _phone = false;
    DraftAmount _draftAmount;
};

class ProductTileDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    ProductTileDelegate(TileGridView* view, const AppColors& colors, bool compact, QObject* parent = nullptr);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    // The tile's card (and, on full tiles, the picture's ground) for one
    // size, kept once painted: every tile of a grid has the same one.
    const QPixmap& card(QSize size, qreal dpr, bool highlighted) const;

    TileGridView* _view;
    AppColors _colors;
    bool _compact;
    mutable QHash<quint64, QPixmap> _cards;
    // The texts' fonts, made once: a font made per tile and paint costs
    // more than the tile's text.
    QFont _smallFont;
    QFont _nameFont;
    QFont _priceFont;
    QFont _descriptionFont;
    QFontMetrics _smallMetrics;
    QFontMetrics _nameMetrics;
    QFontMetrics _priceMetrics;
    mutable QFont _letterFont; // the picture's letter, for one tile size
    mutable double _letterSize = -1;
};

class OrderHalfPage : public QWidget {
    Q_OBJECT
public:
    OrderHalfPage(Place place, bool minimalistic, QWidget* parent = nullptr);

    // --- rules -------------------------------------------------------------

    // Search text (trimmed, lower-cased name contains it), else the selected
    // category's own products, else all.
    static QList<Product> buildFilterResult(const QList<Product>& products, const QString& search,
                                            const std::optional<Category>& category);
    // One tile per preset amount, in order, then one of amount 1.
    static ProductTiles buildExpandedProducts(const QList<Product>& products);
    // "Cola 0.5", "Cola 2.0": the name and the amount with at least one
    // decimal, for an amount other than 1.
    static Product tileProduct(const Product& product, double amount);
    static int getProductCount(const QList<Product>& products, const QString& categoryId);

    // --- state ---------------------------------------------------------------

    const Place& place() const { return _place; }
    bool minimalistic() const { return _minimalistic; }
    ProductTileModel* model() const { return _model; }
    TileGridView* grid() const { return _grid; }
    TextController* search() const { return _search; }
    const std::optional<Category>& selectedCategory() const { return _selected; }
    bool isSearchOpen() const { return _searchOpen; }
    // Whether the empty view is shown in place of the grid.
    bool showsEmptyView() const;

    void tapChip(const Category& category);
    void toggleSearch();
    // The search field's submit.
    void submitSearch();
    // A tap on the tile of `row` (what the grid does).
    void tapTile(int row);

Q_SIGNALS:
    // A tile tap has been handled to its end (tests, benchmarks).
    void tileTapHandled();

private:
    QWidget* build(const AppColors& colors, const AppModel* model);
    QWidget* buildChips(const AppColors& colors);
    // Puts a fresh chip row in place of the shown one (the counts changed).
    void rebuildChips();
    void refreshTiles();
    void refreshCounts();
    QCoro::Task<> addFromTile(Product product, double amount, bool phone);
    // Adds the taps waiting, one after the other, in the order they came.
    QCoro::Task<> addWaitingTaps();
    QCoro::Task<> placeStatusCheck();

    Place _place;
    bool _minimalistic;
    ProviderWatcher* _watcher;
    ProviderWatcher* _draftWatcher;
    AppStateWrapper* _wrapper;
    ProductTileModel* _model;
    QPointer<TileGridView> _grid;
    QPointer<QStackedLayout> _gridStack;
    QPointer<QLabel> _countLabel;
    QPointer<QWidget> _chips;
    AppColors _chipColors;
    QHash<QString, int> _chipCounts; // the counts the chips show
    QPointer<QWidget> _scrollLine;
    QPointer<QWidget> _floatingButton;
    TextController* _search;
    std::optional<Category> _selected;
    bool _searchOpen = false;
    bool _scrolled = false;
    bool _phone = false;
    QList<Product> _products;
    QList<Category> _categories;
    struct WaitingTap {
        Product product;
        double amount = 1;
    };
    QList<WaitingTap> _waitingTaps;
    bool _addingTaps = false;
};
