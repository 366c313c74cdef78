#pragma once
// The catalogue's products section of the administrator's main page: a
// header (title, search, reorder and menu-mode buttons), a pinned row of
// category chips and a grid of product cards over one model, so tens of
// thousands of products open and filter at once. The add button and a tap
// on a card show the product editor in place of the list.
//
// The search result is computed again from the stored products whenever
// they are read again, so what the grid shows is never older than the
// store. The names are lower-cased once per read of the products, not on
// every key, and the grid's model shows positions in the one product list
// the store handed out: a key copies no product.

#include "core/config/app_colors.h"
#include "core/model/category_model/category_model.h"
#include "core/model/product_models/product_model.h"

#include <QPointer>
#include <QWidget>

#include <optional>

#include <qcoro/qcorotask.h>

class AddProductPage;
class AppStateWrapper;
class ProductTileModel;
class ProviderWatcher;
class QHBoxLayout;
class QStackedLayout;
class RoundIconButton;
class TextController;
class TileGridView;

class ProductsPage : public QWidget {
    Q_OBJECT
public:
    explicit ProductsPage(QWidget* parent = nullptr);

    // --- rules -------------------------------------------------------------

    // Each product's name lower-cased, in list order.
    static QStringList lowerCasedNames(const QList<Product>& products);
    // The positions of the products whose lower-cased name (`lowerNames`)
    // contains the lower-cased text (as typed), in list order.
    static QList<qsizetype> searchProducts(const QStringList& lowerNames, const QString& text);
    // The positions in `products` the grid shows for the search result, the
    // search text and the selected category id (empty: all).
    static QList<qsizetype> buildFilterResult(const QList<Product>& products, const QList<qsizetype>& searchResult,
                                              const QString& searchText, const QString& categoryId);
    // The products whose own category has this id; empty id: all.
    static int getProductCount(const QList<Product>& products, const QString& categoryId);
    // The whole list with its new indexes after the reorder sheet returned
    // `ordered`: all products renumbered by it when no category is selected,
    // else the category's products take their places in the new order
    // among the others and every product is renumbered.
    static QList<Product> reorderedProducts(const QList<Product>& products, const QList<Product>& ordered,
                                            const QString& categoryId);

    // --- state -------------------------------------------------------------

    void onSearchChanges(const QString& text);
    void selectCategory(const QString& categoryId);
    const QString& selectedCategoryId() const { return _categoryId; }
    // Positions in the product list.
    const QList<qsizetype>& searchResult() const { return _searchResult; }
    QList<Product> shownProducts() const;
    // The grid's model: one row per shown product.
    ProductTileModel* model() const { return _model; }
    TileGridView* grid() const { return _grid; }
    TextController* search() const { return _search; }
    bool showsEmptyView() const;
    bool menuMode() const { return _menuMode; }

    // The editor shown in place of the list (none while the list shows).
    AddProductPage* editor() const;
    void openEditor(const std::optional<Product>& product);
    void tapProduct(int row);

    // The reorder sheet of the shown category (or all products).
    void openReorder();
    QCoro::Task<> saveOrder(QList<Product> ordered);
    void toggleMenuMode();

Q_SIGNALS:
    // The products were read and shown (tests, benchmarks).
    void productsShown();

private:
    QWidget* build(const AppColors& colors);
    void refresh();
    void refreshGrid();
    void refreshChips();
    void closeEditor();

    ProviderWatcher* _watcher;
    QStackedLayout* _stack;
    AppStateWrapper* _wrapper;
    ProductTileModel* _model;
    TextController* _search;
    QPointer<TileGridView> _grid;
    QPointer<QWidget> _empty;
    QPointer<QHBoxLayout> _chips;
    QPointer<QWidget> _shadow;
    QPointer<RoundIconButton> _modeButton;
    QPointer<AddProductPage> _editor;
    AppColors _colors;
    QList<Product> _products;
    std::optional<QStringList> _lowerNames; // of _products, once searched
    const QStringList& lowerNames();
    QList<Category> _categories;
    QList<qsizetype> _searchResult;
    QString _categoryId;
    bool _menuMode = false;
    bool _phone = false;
};
