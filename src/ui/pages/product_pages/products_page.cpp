/*
 * Shows the products as a grid that a search text and a category chip narrow down, and swaps in
 * the editor over the same stacked layout. refresh() reads products, menu mode and categories from
 * their providers, then rebuilds the chips and the grid; typing and chip taps start further down
 * the same path. A search result is a list of positions in _products, so it has to be computed
 * again whenever that list is replaced. The static functions hold the rules and touch no widget.
 * Saving an order or switching the menu mode goes to the store, and the page follows through
 * refresh().
 */
#include "ui/pages/product_pages/products_page.h"

#include "core/config/app_text.h"
#include "core/database/product_database.h"
#include "core/utils/async.h"
#include "providers/catalogue_providers.h"
#include "providers/provider_watcher.h"
#include "ui/config/scroll_behavior.h"
#include "ui/pages/order_pages/order_page_widgets.h"
#include "ui/screens/order_screens/order_half_page.h"
#include "ui/screens/products_screens/add_product_page.h"
#include "ui/widgets/app_dialogs.h"
#include "ui/widgets/app_state_wrapper.h"
#include "ui/widgets/category_chip.h"
#include "ui/widgets/list_page_parts.h"
#include "ui/widgets/reorder_dialog.h"
#include "ui/widgets/state_views.h"
#include "ui/widgets/text_controller.h"
#include "ui/widgets/tile_grid_view.h"

#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QVBoxLayout>

// ------------------------------------------------------------------ rules

QStringList ProductsPage::lowerCasedNames(const QList<Product>& products)
{
    QStringList names;
    names.reserve(products.size());
    for (const Product& p : products)
        names.append(p.name.toLower());
    return names;
}

QList<qsizetype> ProductsPage::searchProducts(const QStringList& lowerNames, const QString& text)
{
    // An empty text is contained in every name, so it yields all positions.
    const QString needle = text.toLower();
    QList<qsizetype> rows;
    for (qsizetype i = 0; i < lowerNames.size(); ++i) {
        if (lowerNames.at(i).contains(needle))
            rows.append(i);
    }
    return rows;
}

QList<qsizetype> ProductsPage::buildFilterResult(const QList<Product>& products, const QList<qsizetype>& searchResult,
                                                 const QString& searchText, const QString& categoryId)
{
    // A blank text switches the search off and searchResult is ignored, whatever it still holds
    // from an earlier search. With a real text, an empty searchResult means no rows.
    const bool searching = !searchText.trimmed().isEmpty();
    const auto shown = [&](qsizetype i) {
        const Product& p = products.at(i);
        // A product without a category shows only while no category is selected.
        return categoryId.isEmpty() || (p.category && p.category->id == categoryId);
    };
    QList<qsizetype> rows;
    if (searching) {
        for (qsizetype i : searchResult) {
            // The bound skips positions that a longer, earlier list may have left in the result.
            if (i < products.size() && shown(i))
                rows.append(i);
        }
        return rows;
    }
    // Without a category every product is shown, so the full size is known; with one the number is
    // unknown and nothing is reserved.
    rows.reserve(categoryId.isEmpty() ? products.size() : 0);
    for (qsizetype i = 0; i < products.size(); ++i) {
        if (shown(i))
            rows.append(i);
    }
    return rows;
}

int ProductsPage::getProductCount(const QList<Product>& products, const QString& categoryId)
{
    if (categoryId.isEmpty())
        return int(products.size());
    return int(std::count_if(products.begin(), products.end(),
                             [&](const Product& p) { return p.category && p.category->id == categoryId; }));
}

QList<Product> ProductsPage::reorderedProducts(const QList<Product>& products, const QList<Product>& ordered,
                                               const QString& categoryId)
{
    QList<Product> merged;
    if (categoryId.isEmpty()) {
        // Here the returned list becomes the whole result, so it must hold every product: one left
        // out of it is missing from the result too.
        merged = ordered;
    } else {
        qsizetype next = 0;
        for (const Product& p : products) {
            const bool inCategory = p.category && p.category->id == categoryId;
            // Places held by other categories stay put. With A and C in the category, B outside
            // it, the list A, B, C and the new order C, A give C, B, A. The size check keeps a
            // shorter ordered list from being read past its end.
            merged.append(inCategory && next < ordered.size() ? ordered.at(next++) : p);
        }
    }
    // Every product is renumbered from 0, also those that did not move, so the indexes have no
    // gaps or duplicates.
    for (qsizetype i = 0; i < merged.size(); ++i)
        merged[i].index = i;
    return merged;
}

// ------------------------------------------------------------------ page

namespace {
// The shade under the chip row while the grid is scrolled.
class ProductsChipShadow : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override
    {
        QLinearGradient shade(0, 0, 0, height());
        shade.setColorAt(0, QColor(0, 0, 0, 40));
        shade.setColorAt(1, QColor(0, 0, 0, 0));
        QPainter(this).fillRect(rect(), shade);
    }
};

// The menu mode changes only the aspect ratio; the columns depend on the phone flag alone.
TileGridView::Layout productsPageGridLayout(bool phone, bool menuMode)
{
    return {.columns = phone ? 2 : 4, .gap = 12, .aspectRatio = menuMode ? 2.0 : 1.2};
}
} // namespace

ProductsPage::ProductsPage(QWidget* parent)
    : QWidget(parent)
    , _watcher(new ProviderWatcher(globalContainer(), this))
    , _model(new ProductTileModel(this))
    , _search(new TextController({}, this))
{
    setObjectName(QStringLiteral("ProductsPage"));
    setProperty("routeName", QStringLiteral("ProductsPage"));
    _stack = new QStackedLayout(this);
    _wrapper = new AppStateWrapper([this](const AppColors& colors, const AppModel*) { return build(colors); });
    _stack->addWidget(_wrapper);
    connect(_watcher, &ProviderWatcher::changed, this, &ProductsPage::refresh);
    // The first read. It can run before build() has made any widgets, which is why the refresh
    // functions check their QPointers first.
    refresh();
}

QWidget* ProductsPage::build(const AppColors& colors)
{
    _colors = colors;
    // Measured here and kept, so refresh() can lay the grid out again for the same kind of screen
    // when the menu mode changes.
    _phone = screenSizesOf(this).deviceType() == DeviceType::mobile;
    auto* body = new QWidget;
    ListPageParts::paintPageBackground(body, colors);
    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    auto* reorder = new RoundIconButton(colors, AppIcon::reorder, false, [this] { openReorder(); });
    reorder->setObjectName(QStringLiteral("reorderButton"));
    auto* mode = new RoundIconButton(colors, AppIcon::gridView, _menuMode, [this] { toggleMenuMode(); });
    mode->setObjectName(QStringLiteral("menuModeButton"));
    _modeButton = mode;
    col->addWidget(ListPageParts::header(colors, appText(QStringLiteral("meals")), _search,
                                         [this](const QString& t) { onSearchChanges(t); }, {reorder, mode}));

    auto* chipScroll = new QScrollArea;
    chipScroll->setObjectName(QStringLiteral("categoryChips"));
    chipScroll->setFrameShape(QFrame::NoFrame);
    chipScroll->setWidgetResizable(true);
    chipScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    chipScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    chipScroll->setFixedHeight(80);
    HorizontalScrollBehavior::install(chipScroll);
    auto* chipRow = new QWidget;
    auto* chips = new QHBoxLayout(chipRow);
    chips->setContentsMargins(24, 6, 24, 6);
    chips->setSpacing(8);
    chipScroll->setWidget(chipRow);
    // The page's ground shows behind the chips.
    chipScroll->viewport()->setAutoFillBackground(false);
    // Has to follow setWidget(), which turns the widget's background filling on.
    chipRow->setAutoFillBackground(false);
    _chips = chips;
    col->addWidget(chipScroll);
    auto* shadow = new ProductsChipShadow;
    shadow->setObjectName(QStringLiteral("chipShadow"));
    shadow->setFixedHeight(3);
    shadow->hide();
    _shadow = shadow;
    col->addWidget(shadow);

    auto* empty = new AppEmptyWidget;
    empty->setObjectName(QStringLiteral("emptyView"));
    empty->hide();
    _empty = empty;
    col->addWidget(empty);

    auto* grid = new TileGridView;
    grid->setObjectName(QStringLiteral("productGrid"));
    grid->setGridLayout(productsPageGridLayout(_phone, _menuMode));
    grid->setModel(_model);
    grid->setItemDelegate(new ProductTileDelegate(grid, colors, _menuMode, grid));
    connect(grid, &TileGridView::tapped, this, &ProductsPage::tapProduct);
    connect(grid->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        // The shade appears once the grid is scrolled by more than 100 and goes again at 100 or
        // less.
        if (_shadow)
            _shadow->setVisible(value > 100);
    });
    _grid = grid;
    col->addWidget(grid, 1);
    new FloatingAddButton(body, [this] { openEditor(std::nullopt); });
    // A new body starts empty, so chips and grid are filled from the products and categories read
    // so far.
    refreshChips();
    refreshGrid();
    return body;
}

void ProductsPage::refresh()
{
    const QList<Product> products = _watcher->watch(productsProvider).valueOr({});
    // The same list handed out again (another cell changed) keeps its names
    // lower-cased; a new one has them lower-cased at its first search.
    const bool sameList = products.constData() == _products.constData() && products.size() == _products.size();
    _products = products;
    if (!sameList)
        _lowerNames.reset();
    const bool mode = _watcher->watch(minimalisticMenuProvider).valueOr(false);
    _categories = _watcher->watch(categoryProvider).valueOr({});
    // The search result follows the products as they are stored now.
    if (!_search->text().isEmpty())
        _searchResult = searchProducts(lowerNames(), _search->text());
    if (mode != _menuMode) {
        // The menu mode changes only the tiles' shape and the button's
        // state: the page around them stays as it is.
        _menuMode = mode;
        if (_modeButton)
            _modeButton->setActive(_menuMode);
        if (_grid) {
            // The view does not own its delegate, so the old one would stay until the grid is
            // gone. It is deleted only after its successor is set, so the view never holds a
            // deleted delegate.
            QAbstractItemDelegate* old = _grid->itemDelegate();
            _grid->setGridLayout(productsPageGridLayout(_phone, _menuMode));
            _grid->setItemDelegate(new ProductTileDelegate(_grid, _colors, _menuMode, _grid));
            delete old;
        }
    }
    refreshChips();
    refreshGrid();
    Q_EMIT productsShown();
}

const QStringList& ProductsPage::lowerNames()
{
    // Filled on first use and reset by refresh() with each new list. The returned reference holds
    // only until that reset.
    if (!_lowerNames)
        _lowerNames = lowerCasedNames(_products);
    return *_lowerNames;
}

QList<Product> ProductsPage::shownProducts() const
{
    QList<Product> shown;
    for (qsizetype i : buildFilterResult(_products, _searchResult, _search->text(), _categoryId))
        shown.append(_products.at(i));
    return shown;
}

bool ProductsPage::showsEmptyView() const
{
    // Uses isHidden() and not isVisible(), so the answer does not depend on whether the page
    // itself is on screen.
    return _empty && !_empty->isHidden();
}

void ProductsPage::refreshGrid()
{
    // The tiles point into the one list of products: none is copied.
    ProductTiles tiles;
    tiles.products = _products;
    const QList<qsizetype> rows = buildFilterResult(_products, _searchResult, _search->text(), _categoryId);
    tiles.tiles.reserve(rows.size());
    for (qsizetype i : rows)
        tiles.tiles.append(ProductTile{i, 1});
    const bool empty = tiles.tiles.isEmpty();
    _model->setPhone(_phone, {});
    _model->setTiles(std::move(tiles));
    if (_empty)
        _empty->setVisible(empty);
}

void ProductsPage::refreshChips()
{
    if (!_chips)
        return;
    // takeAt() hands over the layout item, so it is deleted here. The chip waits for
    // deleteLater(), because a tap on a chip leads through selectCategory() to this loop while
    // that chip's own handler is still running. The stretch at the end is an item without a
    // widget.
    while (QLayoutItem* item = _chips->takeAt(0)) {
        if (QWidget* w = item->widget())
            w->deleteLater();
        delete item;
    }
    const auto addChip = [this](const Category& c, int count, bool selected, const QString& id) {
        auto* chip = new CategoryChip(c, count, selected, true, false, _colors);
        chip->setObjectName(QStringLiteral("chip_") + (id.isEmpty() ? QStringLiteral("all") : id));
        chip->setOnTap([this, id] { selectCategory(id); });
        _chips->addWidget(chip);
    };
    Category all;
    all.name = appText(QStringLiteral("all"));
    addChip(all, getProductCount(_products, QString()), _categoryId.isEmpty(), QString());
    // Counts all categories in one go instead of walking the products once per chip. A category
    // without an entry gets 0.
    const QHash<QString, int> counts = productCountsByCategory(_products);
    for (const Category& c : _categories)
        addChip(c, counts.value(c.id), !_categoryId.isEmpty() && c.id == _categoryId, c.id);
    _chips->addStretch(1);
}

void ProductsPage::onSearchChanges(const QString& text)
{
    // Only the positions are found here; refreshGrid() combines them with the category and with
    // the text held by _search.
    _searchResult = searchProducts(lowerNames(), text);
    refreshGrid();
}

void ProductsPage::selectCategory(const QString& categoryId)
{
    if (categoryId == _categoryId)
        return;
    _categoryId = categoryId;
    refreshChips();
    refreshGrid();
}

void ProductsPage::tapProduct(int row)
{
    // The row counts the shown tiles, not _products, so it is checked against the model and
    // resolved by it.
    if (row < 0 || row >= _model->rowCount())
        return;
    openEditor(_model->tileProduct(row));
}

void ProductsPage::openEditor(const std::optional<Product>& product)
{
    // At most one editor exists at a time.
    closeEditor();
    QPointer<ProductsPage> self(this);
    // The editor gets a guarded pointer for its closing callback, so a call after the page is gone
    // does nothing.
    auto* editor = new AddProductPage(_colors, [self] {
        if (self)
            self->closeEditor();
    }, product);
    _editor = editor;
    _stack->addWidget(editor);
    _stack->setCurrentWidget(editor);
}

void ProductsPage::closeEditor()
{
    if (!_editor)
        return;
    QWidget* editor = _editor;
    // Cleared first, so a second call returns at the check above.
    _editor = nullptr;
    _stack->setCurrentWidget(_wrapper);
    _stack->removeWidget(editor);
    editor->hide();
    // The editor may be the caller, through the callback given in openEditor(), so it is deleted
    // only after control is back in the event loop.
    editor->deleteLater();
}

void ProductsPage::openReorder()
{
    QList<Product> items;
    // The sheet gets every product of the selected category, whatever the search shows.
    // reorderedProducts() relies on this, because it fills all places of the category from the
    // returned list.
    for (const Product& p : _products) {
        if (_categoryId.isEmpty() || (p.category && p.category->id == _categoryId))
            items.append(p);
    }
    QString title = appText(QStringLiteral("meals"));
    if (!_categoryId.isEmpty() && !items.isEmpty() && items.first().category)
        title = items.first().category->name;
    QPointer<ProductsPage> self(this);
    auto* dialog = ReorderDialog::create<Product>(
        _colors, title, items, [](const Product& p) { return p.name; },
        [self](QList<Product> ordered) -> QCoro::Task<> {
            if (self)
                co_await self->saveOrder(std::move(ordered));
        });
    dialog->setObjectName(QStringLiteral("productReorder"));
    pushDesktopModal(dialog, this, ListPageParts::sheetWidth(this, 500.0));
}

QCoro::Task<> ProductsPage::saveOrder(QList<Product> ordered)
{
    // Merged before the wait, from the products and category of this moment. Afterwards only the
    // global container is used and no member of the page, so the page may be closed meanwhile.
    const QList<Product> merged = reorderedProducts(_products, ordered, _categoryId);
    co_await ProductDatabase().updateIndexes(merged);
    // Makes the provider's value stale once the indexes are written; done earlier, a new read
    // could still find the old order.
    globalContainer().invalidate(productsProvider);
}

void ProductsPage::toggleMenuMode()
{
    // _menuMode is not changed here. refresh() compares it with the provider's value, and a flag
    // changed beforehand would hide the difference and leave button and tiles as they were.
    Async::unawaited(setMenuMode(globalContainer(), !_menuMode), QStringLiteral("menuMode"));
}

AddProductPage* ProductsPage::editor() const
{
    return _editor;
}
