/*
 * Lays out a searchable product list beside the checkout of the order draft, and stacks the two on
 * a narrow window. The list follows productsProvider: its data goes through buildList, which picks
 * the found products or all of them. A search or a change between phone and desktop layout calls
 * reshowList, which sends the provider's present value through buildList again. The right side
 * follows orderSetProvider through the watcher and is rebuilt only when the draft becomes empty or
 * stops being empty.
 */
#include "ui/pages/order_pages/order_set_page.h"

#include "core/config/app_text.h"
#include "providers/catalogue_providers.h"
#include "providers/order_set_provider.h"
#include "providers/provider_watcher.h"
#include "ui/config/app_fonts.h"
#include "ui/pages/order_pages/orders_glyphs.h"
#include "ui/screens/order_screens/orders_widgets/order_card_grid.h"
#include "ui/screens/order_screens/orders_widgets/order_complete_screen.h"
#include "ui/screens/products_screens/product_card.h"
#include "ui/widgets/app_state_wrapper.h"
#include "ui/widgets/app_text_field.h"
#include "ui/widgets/provider_views.h"
#include "ui/widgets/state_views.h"
#include "ui/widgets/text_controller.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

OrderSetPage::OrderSetPage(QWidget* parent)
    : QWidget(parent), _draftWatcher(new ProviderWatcher(globalContainer(), this)), _search(new TextController({}, this))
{
    setObjectName(QStringLiteral("OrderSetPage"));
    setProperty("routeName", QStringLiteral("OrderSetPage"));
    // The theme is read once, here. Without a state source the colours keep their default.
    if (AppStateSource* state = AppStateSource::current())
        _colors = AppColors(state->snapshot().isDark);
    // A plain QWidget paints its palette's window colour only with this switched on; the divider
    // below needs it for the same reason.
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, _colors.scaffoldBgColor());
    setPalette(pal);

    auto* row = new QBoxLayout(QBoxLayout::LeftToRight, this);
    _split = row;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    // Left: search, header, products.
    auto* left = new QWidget;
    auto* leftColumn = new QVBoxLayout(left);
    leftColumn->setContentsMargins(24, 20, 20, 20);
    leftColumn->setSpacing(16);
    AppTextField::Options search;
    search.controller = _search;
    search.colors = _colors;
    search.hint = appText(QStringLiteral("searchBarHint"));
    search.fillColor = _colors.cardColor();
    search.maxLines = 1;
    search.onChanged = [this](const QString& text) { onSearchChanges(text); };
    auto* searchIcon = new QLabel;
    searchIcon->setPixmap(ordersGlyphPixmap(OrderGlyph::search, 20, _colors.secondaryColor()));
    search.suffixIcon = searchIcon;
    auto* field = new AppTextField(search);
    field->setObjectName(QStringLiteral("orderSetSearch"));
    leftColumn->addWidget(field);
    _tableHeader = new ProductsTableHeader(_colors);
    leftColumn->addWidget(_tableHeader);
    // The callback runs for the provider's data; loading and error views don't pass through
    // buildList. The widget is kept as _listHost so that reshowList can give it new content.
    auto* products = AppModelUi::whenProviderData(
        [this](const QList<Product>& all) { return buildList(all); }, productsProvider);
    products->setObjectName(QStringLiteral("orderSetProducts"));
    _listHost = products;
    leftColumn->addWidget(products, 1);
    row->addWidget(left, 1);

    auto* line = new QFrame;
    _divider = line;
    line->setFixedWidth(2);
    line->setAutoFillBackground(true);
    QPalette lp = line->palette();
    lp.setColor(QPalette::Window, _colors.dividerColor());
    line->setPalette(lp);
    row->addWidget(line);

    // Right: the title row and the checkout of the draft.
    auto* right = new QWidget;
    _rightColumn = new QVBoxLayout(right);
    _rightColumn->setContentsMargins(20, 20, 24, 20);
    _rightColumn->setSpacing(8);
    auto* titleRow = new QBoxLayout(QBoxLayout::LeftToRight);
    _titleRow = titleRow;
    auto* title = new QLabel(appText(QStringLiteral("orderProducts")));
    title->setObjectName(QStringLiteral("pageTitle"));
    title->setFont(AppFonts::extraBold(24));
    title->setWordWrap(true);
    QPalette tp = title->palette();
    tp.setColor(QPalette::WindowText, _colors.textColor());
    title->setPalette(tp);
    titleRow->addWidget(title, 1);
    auto* clear = new QLabel(appText(QStringLiteral("clearAll")));
    clear->setObjectName(QStringLiteral("orderSetClearAll"));
    clear->setFont(AppFonts::weighted(600, 14));
    clear->setStyleSheet(QStringLiteral("QLabel { color: #E53935; background: rgba(229, 57, 53, 26); "
                                        "border-radius: 14px; padding: 6px 14px; }"));
    titleRow->addWidget(clear, 0, Qt::AlignLeft);
    _rightColumn->addLayout(titleRow);
    row->addWidget(right, 1);

    // The direct call builds the first right side and makes the first watch of the draft, which
    // later changes are reported for.
    connect(_draftWatcher, &ProviderWatcher::changed, this, &OrderSetPage::refreshRight);
    refreshRight();
}

void OrderSetPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A phone stacks the checkout under the products.
    const bool phone = width() < 600;
    // Both directions are set on every resize, while the costly rebuild of the list below waits
    // for a real change of layout.
    _split->setDirection(phone ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    // A phone's title stands over its button, whole.
    _titleRow->setDirection(phone ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    _titleRow->setSpacing(phone ? 8 : 6);
    _tableHeader->setVisible(!phone);
    // Resize events come in a stream while a window is dragged. Going from 800 to 700 rebuilds
    // nothing, going from 700 to 500 rebuilds the list once, now as phone cards.
    if (phone != _phone) {
        _phone = phone;
        reshowList();
    }
    // A fixed width sets both minimum and maximum. Each branch must first release the side fixed
    // by the other layout, or the line would shrink to a square of 2 by 2 pixels.
    if (phone) {
        _divider->setMinimumWidth(0);
        _divider->setMaximumWidth(QWIDGETSIZE_MAX);
        _divider->setFixedHeight(2);
    } else {
        _divider->setMinimumHeight(0);
        _divider->setMaximumHeight(QWIDGETSIZE_MAX);
        _divider->setFixedWidth(2);
    }
}

void OrderSetPage::onSearchChanges(const QString& text)
{
    const QString needle = text.trimmed().toLower();
    QList<Product> all;
    const AsyncValue<QList<Product>> value = globalContainer().read(productsProvider);
    // While the products have no value the list stays empty, and so does the found list.
    if (value.hasValue())
        all = *value.value();
    QList<Product> found;
    for (const Product& p : all)
        if (p.name.toLower().contains(needle))
            found.append(p);
    // Must be set before reshowList, since buildList reads it.
    _found = std::move(found);
    reshowList();
}

void OrderSetPage::reshowList()
{
    // The list view rebuilds from the cell: read the cell's value anew.
    const AsyncValue<QList<Product>> value = globalContainer().read(productsProvider);
    // Does nothing while there is no value to show or the host is of another type.
    if (auto* view = qobject_cast<ProviderDataView*>(_listHost); view && value.hasValue())
        view->showValue(buildList(*value.value()));
}

QList<Product> OrderSetPage::shownProducts() const
{
    return _table ? _table->productModel()->products() : QList<Product>();
}

QWidget* OrderSetPage::buildList(const QList<Product>& all)
{
    // Cleared first, so that table() and shownProducts() report nothing when the empty view is
    // returned below.
    _table = nullptr;
    // An empty found list has two meanings, told apart by the search text: with a text nothing
    // matched, without one there is no search and all products are shown. A text of blanks alone
    // trims to nothing, matches every name and so fills the found list.
    if (all.isEmpty() || (_found.isEmpty() && !_search->text().isEmpty()))
        return new AppEmptyWidget;
    auto* table = new ProductTableView(_colors, _phone);
    // The cell's own list is shown as it is: no product is copied.
    table->productModel()->setProducts(_found.isEmpty() ? all : _found);
    _table = table;
    return table;
}

void OrderSetPage::refreshRight()
{
    // The watch comes before the early return, so each call reads the draft's present state
    // through the watcher.
    const bool empty = _draftWatcher->watch(orderSetProvider).isEmpty();
    // A second line added to a filled draft leaves the panel, and whatever was entered in it,
    // alone. _rightBuilt lets the first call through, as _draftEmpty starts as true and would
    // equal an empty draft.
    if (_rightBuilt && empty == _draftEmpty)
        return;
    _rightBuilt = true;
    _draftEmpty = empty;
    // Deleting a widget also takes it out of its layout, and on the first call the pointer is
    // null, which delete accepts. The old panel dies here too, so both branches must set _complete
    // anew or it would dangle.
    delete _right;
    if (empty) {
        _right = new AppEmptyWidget;
        _complete = nullptr;
    } else {
        // A fresh panel whenever the draft fills again.
        _complete = new OrderCompleteScreen;
        _right = _complete;
    }
    _rightColumn->addWidget(_right, 1);
}
