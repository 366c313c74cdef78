/*
 * Shows products as a grid of tiles, narrowed by search text or category, and adds a tapped tile
 * to the draft of one place. Catalogue changes, typing and chip taps all lead to refreshTiles(),
 * which filters the products, expands them into tiles and hands these to the model that the
 * delegate paints from. build() can run again at any rebuild, so the model, search text, selection
 * and watchers belong to the page and not to the widgets it makes. Taps are queued and added one
 * by one, because adding may wait for the database.
 */
#include "ui/screens/order_screens/order_half_page.h"

#include "core/config/app_text.h"
#include "core/database/order_database.h"
#include "core/extensions/double_formatter.h"
#include "core/model/app_model.h"
#include "core/utils/async.h"
#include "providers/catalogue_providers.h"
#include "providers/provider_watcher.h"
#include "ui/config/app_fonts.h"
#include "ui/config/app_router.h"
#include "ui/config/app_theme.h"
#include "ui/config/scroll_behavior.h"
#include "ui/pages/order_pages/menu_page.h"
#include "ui/pages/order_pages/order_page_widgets.h"
#include "ui/pages/order_pages/order_taking.h"
#include "ui/widgets/app_state_wrapper.h"
#include "ui/widgets/category_chip.h"
#include "ui/widgets/app_text_field.h"
#include "ui/widgets/show_toast.h"
#include "ui/widgets/state_views.h"
#include "ui/widgets/text_controller.h"
#include "ui/widgets/tile_grid_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace {

QString amountText(double amount)
{
    // At least one digit after the point: 2 -> "2.0", 0.5 -> "0.5".
    QString text = DoubleFormatter::shortestText(amount);
    // A text with an exponent is left alone, since "1e+20" would otherwise turn into "1e+20.0".
    if (!text.contains(u'.') && !text.contains(u'e'))
        text += QStringLiteral(".0");
    return text;
}

} // namespace

// ------------------------------------------------------------------ model

Product ProductTiles::product(qsizetype i) const
{
    // A tile stores only an index into products and an amount, so the two lists must come from the
    // same build. The named product is made on demand; i must be a valid position, as at() does
    // not tolerate others.
    const ProductTile& t = tiles.at(i);
    return OrderHalfPage::tileProduct(products.at(t.source), t.amount);
}

int ProductTileModel::rowCount(const QModelIndex& parent) const
{
    // The list is flat: a valid parent is a tile, and tiles have no children.
    return parent.isValid() ? 0 : int(_tiles.size());
}

QVariant ProductTileModel::data(const QModelIndex& index, int role) const
{
    // A row beyond the end gets an empty value, so an index left from a longer list does not reach
    // at().
    if (!index.isValid() || index.row() >= _tiles.size())
        return {};
    const ProductTile& t = _tiles.tiles.at(index.row());
    const Product& p = _tiles.products.at(t.source);
    switch (role) {
    // The plain tile takes the name straight from the product; only other amounts pay for a
    // product copy at each call.
    case NameRole: return t.amount == 1 ? p.name : _tiles.product(index.row()).name;
    case IdRole: return p.id;
    case AmountRole: return t.amount;
    case PriceRole: return DoubleFormatter::priceUZS(p.price);
    case BadgeRole:
        // The badge has two meanings. On the phone it is the amount already in the draft, looked
        // up by product id, so all tiles of one product show the same number. Elsewhere it is the
        // stock.
        if (_phone) {
            const std::optional<double> inDraft = _draftAmount ? _draftAmount(p.id) : std::nullopt;
            return inDraft ? DoubleFormatter::toMeasure(*inDraft) : QString();
        }
        // An unlimited product is never sold out and has no count to show.
        if (p.unlimited)
            return QString();
        // Only a stock of exactly 0 reads as ended; a negative one is shown as a number.
        if (p.amount == 0)
            return appText(QStringLiteral("productEnded"));
        return DoubleFormatter::toMeasure(p.amount) + (p.measure ? QStringLiteral(" ") + *p.measure : QString());
    // Stays false on the phone, where the badge is a draft amount and must not be painted in the
    // sold-out colour.
    case EndedRole: return !_phone && !p.unlimited && p.amount == 0;
    case HighlightRole: return _phone && _draftAmount && _draftAmount(p.id).has_value();
    case DescriptionRole: return p.description.value_or(QString());
    case ImageRole: return p.images && !p.images->isEmpty() ? p.images->first() : QString();
    // Stock for the large card. Unlike the badge it does not depend on the phone flag, writes 0 as
    // a number instead of the ended text, and is lower-cased as a whole, so a measure "KG" reads
    // "kg".
    case StockRole:
        if (p.unlimited)
            return QString();
        return (DoubleFormatter::toMeasure(p.amount) + (p.measure ? QStringLiteral(" ") + *p.measure : QString()))
            .toLower();
    default: return {};
    }
}

// Chooses between a repaint and a reset. A reset makes the view drop its indexes and state, so it
// is kept for lists whose ids, amounts or order differ; new prices or stock for the same tiles
// only need dataChanged.
void ProductTileModel::setTiles(ProductTiles tiles)
{
    // With different sizes the loop does not run at all, so it cannot read past the end of the
    // shorter list.
    bool same = tiles.size() == _tiles.size();
    for (qsizetype i = 0; same && i < tiles.size(); ++i)
        same = tiles.tiles[i].amount == _tiles.tiles[i].amount
               && tiles.products.at(tiles.tiles[i].source).id == _tiles.products.at(_tiles.tiles[i].source).id;
    if (same) {
        // The new list is stored even though it counts as the same: names, prices and stock are
        // not compared and may have changed.
        _tiles = std::move(tiles);
        // An empty list has no first or last index to report.
        if (_tiles.size() > 0)
            Q_EMIT dataChanged(index(0), index(int(_tiles.size()) - 1));
        return;
    }
    beginResetModel();
    _tiles = std::move(tiles);
    endResetModel();
}

// Sends no signal, although badges depend on both values. The caller must refresh afterwards;
// build() does so by ending with refreshTiles().
void ProductTileModel::setPhone(bool phone, DraftAmount draftAmount)
{
    _phone = phone;
    _draftAmount = std::move(draftAmount);
}

// The draft affects only the phone's badge and highlight, so the tiles stay as they are and just
// these two roles are announced.
void ProductTileModel::draftChanged()
{
    if (_phone && _tiles.size() > 0)
        Q_EMIT dataChanged(index(0), index(int(_tiles.size()) - 1), {BadgeRole, HighlightRole});
}

// ------------------------------------------------------------------ delegate

ProductTileDelegate::ProductTileDelegate(TileGridView* view, const AppColors& colors, bool compact, QObject* parent)
    : QStyledItemDelegate(parent)
    , _view(view)
    , _colors(colors)
    , _compact(compact)
    , _smallFont(AppFonts::medium(12))
    , _nameFont(AppFonts::extraBold(15))
    , _priceFont(AppFonts::medium(14))
    , _descriptionFont(AppFonts::regular(12))
    , _smallMetrics(_smallFont)
    , _nameMetrics(_nameFont)
    , _priceMetrics(_priceFont)
{
}

// The grid decides the cell size; the delegate only passes it on.
QSize ProductTileDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    return _view->cellSize();
}

const QPixmap& ProductTileDelegate::card(QSize size, qreal dpr, bool highlighted) const
{
    // Width, height, the pixel ratio in hundredths and the highlight, packed
    // into one number: the key is made for every tile at every paint.
    const quint64 key = (quint64(quint16(size.width())) << 48) | (quint64(quint16(size.height())) << 32)
                        | (quint64(quint32(qRound(dpr * 100))) << 1) | quint64(highlighted);
    auto it = _cards.find(key);
    if (it != _cards.end())
        return *it;
    // The pixmap is sized in device pixels but painted in logical ones: 200 x 100 at ratio 1.5 has
    // 300 x 150 pixels. Without the ratio set below, the card would be drawn too large.
    QPixmap card(size * dpr);
    card.setDevicePixelRatio(dpr);
    card.fill(Qt::transparent);
    QPainter p(&card);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts a pen of width 1 on whole pixels and keeps the outline inside the
    // pixmap.
    const QRectF r = QRectF(QPointF(0, 0), QSizeF(size)).adjusted(0.5, 0.5, -0.5, -0.5);
    // The theme is not part of the key. That works because colours and compactness are fixed per
    // delegate, and build() makes a new delegate with an empty cache.
    p.setBrush(_colors.isDark() ? QColor(0x26, 0x2A, 0x2B) : QColor(Qt::white));
    p.setPen(highlighted ? QPen(AppColors::primary(), 2) : QPen(_colors.dividerColor(), 1));
    p.drawRoundedRect(r, 14, 14);
    // The picture ground has the same margin of 8 and height share of 0.55 as the picture box in
    // paint(); the two must change together.
    if (!_compact) {
        QPainterPath ground;
        ground.addRoundedRect(QRectF(r.left() + 8, r.top() + 8, r.width() - 16, r.height() * 0.55), 10, 10);
        p.fillPath(ground, _colors.isDark() ? QColor(255, 255, 255, 18) : QColor(0xF2, 0xF4, 0xF5));
    }
    p.end();
    // A grid shows one or two sizes; a window resized many times would
    // otherwise keep every size it passed through.
    if (_cards.size() > 16)
        _cards.clear();
    // The clearing comes before the insert, so the returned reference is to an entry that is still
    // there.
    return *_cards.insert(key, card);
}

// The background comes ready from card(); only text and badges are drawn on top. Fonts and metrics
// are members made once, as this runs for each visible tile.
void ProductTileDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(option.rect).adjusted(0.5, 0.5, -0.5, -0.5);
    const QColor green = AppColors::primary();
    const bool highlighted = index.data(ProductTileModel::HighlightRole).toBool();
    p->drawPixmap(option.rect.topLeft(), card(option.rect.size(), p->device()->devicePixelRatioF(), highlighted));
    const QString name = index.data(ProductTileModel::NameRole).toString();
    const QString price = index.data(ProductTileModel::PriceRole).toString();
    const QString badge = index.data(ProductTileModel::BadgeRole).toString();
    const bool ended = index.data(ProductTileModel::EndedRole).toBool();
    const QColor ink = _colors.textColor();

    if (_compact) {
        // The price tag at the top right, the badge at the top left, the
        // name centred on one line.
        const QFont& small = _smallFont;
        const QFontMetrics& fm = _smallMetrics;
        p->setFont(small);
        // The 14 leaves 7 on each side of the centred price; the badge uses the same padding.
        const double tagW = fm.horizontalAdvance(price) + 14;
        const QRectF tag(r.right() - tagW - 6, r.top() + 6, tagW, fm.height() + 6);
        p->setPen(Qt::NoPen);
        p->setBrush(QColor(green.red(), green.green(), green.blue(), 36));
        p->drawRoundedRect(tag, 8, 8);
        p->setPen(green.darker(125));
        p->drawText(tag, Qt::AlignCenter, price);
        if (!badge.isEmpty()) {
            // The badge may take at most half the tile less 12: for an inner width of 199 that is
            // 87.5. A longer text is elided, which keeps the badge within the left half.
            const double bw = std::min(r.width() / 2 - 12, double(fm.horizontalAdvance(badge) + 14));
            const QRectF b(r.left() + 6, r.top() + 6, bw, fm.height() + 6);
            p->setPen(Qt::NoPen);
            p->setBrush(ended ? QColor(0xE5, 0x39, 0x35) : QColor(0xD7, 0xF5, 0xE3));
            p->drawRoundedRect(b, 8, 8);
            p->setPen(ended ? QColor(Qt::white) : QColor(0x1B, 0x5E, 0x20));
            p->drawText(b, Qt::AlignCenter, fm.elidedText(badge, Qt::ElideRight, int(bw - 6)));
        }
        p->setFont(_nameFont);
        p->setPen(ink);
        // The name is centred in the space below the price tag, not in the whole tile, so it
        // cannot run into the tag or the badge.
        const QRectF nameBox(r.left() + 8, tag.bottom(), r.width() - 16, r.bottom() - tag.bottom());
        p->drawText(nameBox, Qt::AlignCenter, _nameMetrics.elidedText(name, Qt::ElideRight,
                                                                                int(nameBox.width())));
        p->restore();
        return;
    }

    // The picture (or the name's first letter) with the stock badge, then
    // the name and price, then up to two lines of description.
    const QRectF pic(r.left() + 8, r.top() + 8, r.width() - 16, r.height() * 0.55);
    p->setPen(QColor(0x9A, 0xA0, 0xA6));
    // Tiles of one size share the letter font, so it is made again only when the size changes. A
    // picture 100 high gives a letter of 35; below about 46 the minimum of 16 applies.
    if (const double letter = std::max(16.0, pic.height() * 0.35); letter != _letterSize) {
        _letterSize = letter;
        _letterFont = AppFonts::extraBold(letter);
    }
    p->setFont(_letterFont);
    p->drawText(pic, Qt::AlignCenter, name.trimmed().left(1).toUpper());
    if (const QString text = index.data(ProductTileModel::StockRole).toString(); !text.isEmpty()) {
        const QFont& small = _smallFont;
        const QFontMetrics& fm = _smallMetrics;
        const double bw = std::min(pic.width() - 12, double(fm.horizontalAdvance(text) + 14));
        const QRectF b(pic.right() - bw - 6, pic.top() + 6, bw, fm.height() + 6);
        p->setPen(Qt::NoPen);
        p->setBrush(QColor(0, 0, 0, 170));
        p->drawRoundedRect(b, 8, 8);
        p->setFont(small);
        p->setPen(Qt::white);
        p->drawText(b, Qt::AlignCenter, fm.elidedText(text, Qt::ElideRight, int(bw - 6)));
    }
    const QFont& nameFont = _nameFont;
    const QFont& priceFont = _priceFont;
    const QFontMetrics& nfm = _nameMetrics;
    const QFontMetrics& pfm = _priceMetrics;
    const double y = pic.bottom() + 8;
    const int priceW = pfm.horizontalAdvance(price);
    p->setFont(nameFont);
    p->setPen(ink);
    // The 28 is a margin of 10 on both sides plus a gap of 8 before the price. The price keeps its
    // full width and the name is elided to what remains.
    p->drawText(QRectF(r.left() + 10, y, r.width() - 28 - priceW, nfm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                nfm.elidedText(name, Qt::ElideRight, int(r.width() - 28 - priceW)));
    p->setFont(priceFont);
    p->setPen(green);
    p->drawText(QRectF(r.right() - 10 - priceW, y, priceW, nfm.height()), Qt::AlignRight | Qt::AlignVCenter, price);
    const QString description = index.data(ProductTileModel::DescriptionRole).toString();
    if (!description.isEmpty()) {
        p->setFont(_descriptionFont);
        p->setPen(_colors.secondaryColor());
        // The box starts 4 below the name line and ends 6 above the bottom of the card, hence the
        // 10 taken from its height.
        const QRectF d(r.left() + 10, y + nfm.height() + 4, r.width() - 20, r.bottom() - y - nfm.height() - 10);
        p->drawText(d, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, description);
    }
    p->restore();
}

// ------------------------------------------------------------------ rules

QList<Product> OrderHalfPage::buildFilterResult(const QList<Product>& products, const QString& search,
                                                const std::optional<Category>& category)
{
    // The search beats the category: while text is typed, the selected chip has no effect. Spaces
    // alone count as no search. With neither, the list comes back whole and in its order.
    const QString needle = search.trimmed().toLower();
    QList<Product> out;
    if (!needle.isEmpty()) {
        for (const Product& p : products)
            if (p.name.toLower().contains(needle))
                out << p;
        return out;
    }
    if (category) {
        for (const Product& p : products)
            if (p.category && p.category->id == category->id)
                out << p;
        return out;
    }
    return products;
}

Product OrderHalfPage::tileProduct(const Product& product, double amount)
{
    // The plain tile keeps the product's own name. Others get the amount added: "Tea" with 0.5
    // becomes "Tea 0.5", with 2 "Tea 2.0".
    if (amount == 1)
        return product;
    return product.copyWith(product.name + QLatin1Char(' ') + amountText(amount));
}

ProductTiles OrderHalfPage::buildExpandedProducts(const QList<Product>& products)
{
    ProductTiles out;
    out.products = products;
    out.tiles.reserve(products.size());
    // A product gives one tile for each preset amount and then the plain one: presets 0.5 and 2
    // make three tiles, in the order 0.5, 2, 1. Without presets there is only the tile of 1.
    for (qsizetype i = 0; i < products.size(); ++i) {
        const Product& p = products.at(i);
        if (p.presetAmounts)
            for (double amount : *p.presetAmounts)
                out.tiles << ProductTile{i, amount};
        out.tiles << ProductTile{i, 1};
    }
    return out;
}

int OrderHalfPage::getProductCount(const QList<Product>& products, const QString& categoryId)
{
    // Products without a category are counted nowhere. Each call walks the whole list, which is
    // why the chips take their counts from a single pass instead.
    int n = 0;
    for (const Product& p : products)
        if (p.category && p.category->id == categoryId)
            ++n;
    return n;
}

// ------------------------------------------------------------------ screen

OrderHalfPage::OrderHalfPage(Place place, bool minimalistic, QWidget* parent)
    : QWidget(parent)
    , _place(std::move(place))
    , _minimalistic(minimalistic)
    , _watcher(new ProviderWatcher(OrderTaking::container(), this))
    , _draftWatcher(new ProviderWatcher(OrderTaking::container(), this))
    , _model(new ProductTileModel(this))
    , _search(new TextController(QString(), this))
{
    setObjectName(QStringLiteral("orderHalfPage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _wrapper = new AppStateWrapper([this](const AppColors& colors, const AppModel* model) {
        return build(colors, model);
    });
    layout->addWidget(_wrapper);
    // Tiles can be updated in the model, but chips are widgets and need a rebuild. The old
    // categories are therefore kept and compared by id, name and order, so a change of stock alone
    // does not rebuild the page.
    connect(_watcher, &ProviderWatcher::changed, this, [this] {
        const QList<Category> before = _categories;
        const auto categories = _watcher->watch(categoryProvider);
        _categories = categories.valueOr({});
        bool sameChips = before.size() == _categories.size();
        for (qsizetype i = 0; sameChips && i < before.size(); ++i)
            sameChips = before[i].id == _categories[i].id && before[i].name == _categories[i].name;
        refreshTiles();
        // The zero timer moves the rebuild out of the watcher's signal. With the page as its
        // context, the call is dropped if the page is destroyed first.
        if (!sameChips)
            QTimer::singleShot(0, this, [this] { _wrapper->rebuild(); });
    });
    // The draft has its own watcher, so adding a line refreshes badges and the cart button without
    // filtering the catalogue again.
    connect(_draftWatcher, &ProviderWatcher::changed, this, [this] {
        const QList<OrderItem> lines = OrderTaking::watchDraft(_draftWatcher);
        _model->draftChanged();
        if (_floatingButton) {
            bool any = false;
            // The draft can hold lines of other places; the button shows only when one belongs to
            // this place.
            for (const OrderItem& l : lines)
                any = any || l.placeId == _place.id;
            _floatingButton->setVisible(any);
        }
    });
    // Starts watching the draft; the catalogue watcher gets its first watches in build().
    OrderTaking::watchDraft(_draftWatcher);
    connect(_search, &TextController::changed, this, &OrderHalfPage::refreshTiles);
}

bool OrderHalfPage::showsEmptyView() const
{
    // Page 1 is the empty view, added second in build(). Before the first build there is no stack
    // and the answer is false.
    return _gridStack && _gridStack->currentIndex() == 1;
}

QWidget* OrderHalfPage::build(const AppColors& colors, const AppModel*)
{
    const ResponsiveSizes sizes = screenSizesOf(this);
    _phone = sizes.deviceType() == DeviceType::mobile;
    // Adds up all lines of the product at this place: lines of 0.5 and 2 give 2.5. With no line
    // the result stays empty rather than 0, and the model then shows neither badge nor highlight.
    _model->setPhone(_phone, [place = _place.id](const QString& productId) -> std::optional<double> {
        std::optional<double> amount;
        for (const OrderItem& l : OrderTaking::draftLines())
            if (l.placeId == place && l.product.id == productId)
                amount = amount.value_or(0) + l.amount;
        return amount;
    });
    _categories = _watcher->watch(categoryProvider).valueOr({});
    // The chips count the products about to be shown.
    _products = _watcher->watch(productsProvider).valueOr({});

    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("productMenuBody"));
    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(_phone ? 8 : 16, _phone ? 8 : 12, _phone ? 8 : 16, 0);
    col->setSpacing(8);

    if (_phone) {
        // The app bar: back to the menu page (also with an empty draft),
        // then the search field.
        auto* bar = new QHBoxLayout;
        bar->setSpacing(8);
        auto* back = new RoundHoverButton({.colors = colors, .glyph = OrderGlyph::back, .diameter = 44},
                                          [this] { AppRouter::close(this); });
        back->setObjectName(QStringLiteral("productMenuBack"));
        bar->addWidget(back);
        AppTextField::Options field;
        // The controller belongs to the page, so the typed text survives when this field is made
        // again.
        field.controller = _search;
        field.colors = colors;
        field.hint = appText(QStringLiteral("searchBarHint"));
        field.maxLines = 1;
        field.onSubmitted = [this](const QString&) { submitSearch(); };
        auto* search = new AppTextField(field);
        search->setObjectName(QStringLiteral("productSearchField"));
        bar->addWidget(search, 1);
        col->addLayout(bar);
    }
    // Kept for rebuildChips(), which runs outside the builder and has no colours passed to it.
    _chipColors = colors;
    _chips = buildChips(colors);
    col->addWidget(_chips);

    if (!_phone) {
        auto* head = new QHBoxLayout;
        auto* all = new QLabel(appText(QStringLiteral("all_products")));
        all->setFont(AppFonts::extraBold(18));
        QPalette tp = all->palette();
        tp.setColor(QPalette::WindowText, colors.textColor());
        all->setPalette(tp);
        head->addWidget(all);
        head->addStretch();
        auto* count = new QLabel;
        count->setObjectName(QStringLiteral("productCountLabel"));
        count->setFont(AppFonts::medium(14));
        count->setPalette(tp);
        _countLabel = count;
        head->addWidget(count);
        col->addLayout(head);
        auto* line = new QWidget;
        line->setObjectName(QStringLiteral("scrollLine"));
        line->setFixedHeight(2);
        // A plain widget does not fill itself with its palette colour unless this is set; the line
        // would not show.
        line->setAutoFillBackground(true);
        QPalette lp = line->palette();
        lp.setColor(QPalette::Window, Qt::white);
        line->setPalette(lp);
        line->setVisible(_scrolled);
        _scrollLine = line;
        col->addWidget(line);
    }

    auto* stackHost = new QWidget;
    auto* stack = new QStackedLayout(stackHost);
    auto* grid = new TileGridView;
    grid->setObjectName(QStringLiteral("productGrid"));
    // Phone and minimalistic mode get the compact delegate below, so the cell shape and that flag
    // must be chosen by the same two conditions.
    grid->setGridLayout({.columns = _phone ? 2 : 3,
                         .gap = _phone ? 8 : 12,
                         .aspectRatio = _phone ? 2.0 : (_minimalistic ? 3.0 : 0.8130841121495327)});
    grid->setModel(_model);
    // A view does not take ownership of its delegate; the last argument makes the grid its parent,
    // so both go together. The model belongs to the page and stays.
    grid->setItemDelegate(new ProductTileDelegate(grid, colors, _phone || _minimalistic, grid));
    connect(grid, &TileGridView::tapped, this, &OrderHalfPage::tapTile);
    if (!_phone) {
        connect(grid->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
            // At 100 the line is still hidden, at 101 it shows.
            _scrolled = value > 100;
            if (_scrollLine)
                _scrollLine->setVisible(_scrolled);
        });
    }
    _grid = grid;
    // The order matters: refreshTiles() and showsEmptyView() know the grid as page 0 and the empty
    // view as page 1.
    stack->addWidget(grid);
    stack->addWidget(new AppEmptyWidget);
    _gridStack = stack;
    col->addWidget(stackHost, 1);

    if (_phone) {
        auto* fab = new RoundHoverButton({.colors = colors, .glyph = OrderGlyph::cart, .diameter = 56, .active = true},
                                         [this] { AppRouter::close(this); });
        fab->setObjectName(QStringLiteral("backToOrderButton"));
        auto* row = new QHBoxLayout;
        row->addStretch();
        row->addWidget(fab);
        col->addLayout(row);
        // Set from the draft as it is now, since the draft watcher corrects the button only at the
        // next change.
        bool any = !OrderTaking::draftLinesOf(_place.id).isEmpty();
        fab->setVisible(any);
        _floatingButton = fab;
    }
    // Comes last because it fills what was made above: the model's tiles, the stack page and the
    // count label.
    refreshTiles();
    return body;
}

// Reads the phone flag, open search, selection, categories and products from the page, so these
// must be up to date before the call. Both build() and rebuildChips() use it.
QWidget* OrderHalfPage::buildChips(const AppColors& colors)
{
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("categoryChips"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    HorizontalScrollBehavior::install(scroll);
    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(8);
    if (!_phone) {
        auto* searchButton = new WebButton([this, colors](bool hovered) -> QWidget* {
            auto* box = new QWidget;
            auto* l = new QHBoxLayout(box);
            l->setContentsMargins(0, 0, 0, 0);
            // One button has two faces: the icon while the search is closed, the field with its
            // close button while it is open.
            if (!_searchOpen) {
                auto* icon = new RoundHoverButton({.colors = colors, .glyph = OrderGlyph::search, .diameter = 48,
                                                   .active = hovered},
                                                  [this] { toggleSearch(); });
                l->addWidget(icon);
                return box;
            }
            AppTextField::Options field;
            field.controller = _search;
            field.colors = colors;
            field.hint = appText(QStringLiteral("searchBarHint"));
            field.maxLines = 1;
            field.autofocus = true;
            field.onSubmitted = [this](const QString&) { submitSearch(); };
            auto* f = new AppTextField(field);
            f->setObjectName(QStringLiteral("productSearchField"));
            f->setFixedWidth(320 - 48);
            l->addWidget(f);
            auto* close = new RoundHoverButton({.colors = colors, .glyph = OrderGlyph::close, .diameter = 40},
                                               [this] { toggleSearch(); });
            close->setObjectName(QStringLiteral("searchCloseButton"));
            l->addWidget(close);
            return box;
        });
        searchButton->setObjectName(QStringLiteral("searchButton"));
        searchButton->setOnTap([this] { toggleSearch(); });
        h->addWidget(searchButton);
    }
    // The counts shown are kept so that refreshTiles() can tell when they are out of date. A
    // category without products is not in the hash and reads as 0.
    _chipCounts = productCountsByCategory(_products);
    const QHash<QString, int>& counts = _chipCounts;
    for (const Category& c : _categories) {
        const bool selected = _selected && _selected->id == c.id;
        auto* chip = new CategoryChip(c, counts.value(c.id), selected, !_phone && !_minimalistic, _phone,
                                      colors);
        chip->setObjectName(QStringLiteral("categoryChip_") + c.id);
        // The handler holds its own copy of the category, as the list may be replaced while the
        // chip is alive.
        chip->setOnTap([this, c] { tapChip(c); });
        h->addWidget(chip);
    }
    h->addStretch();
    scroll->setWidget(row);
    // The row shows the page behind it. Plain background flags, not a style
    // sheet: a sheet would be applied to every chip as the row is shown.
    scroll->viewport()->setAutoFillBackground(false);
    row->setAutoFillBackground(false);
    scroll->setFixedHeight(_phone ? 64 : 72);
    return scroll;
}

void OrderHalfPage::refreshTiles()
{
    const AsyncValue<QList<Product>> products = OrderTaking::container().read(productsProvider);
    _products = products.valueOr({});
    // Filtering comes before expanding, so the search sees plain product names: "0.5" does not
    // find the tile "Tea 0.5" of a product named "Tea".
    ProductTiles tiles = buildExpandedProducts(buildFilterResult(_products, _search->text(), _selected));
    // The empty view is for a search that finds nothing; an empty category or catalogue leaves an
    // empty grid. This has to be worked out before the tiles are moved into the model.
    const bool empty = tiles.size() == 0 && !_search->text().trimmed().isEmpty();
    _model->setTiles(std::move(tiles));
    if (_gridStack)
        _gridStack->setCurrentIndex(empty ? 1 : 0);
    refreshCounts();
    // A product added, removed or moved to another category: the chips show
    // the new counts (the counts of an unchanged list are kept, not redone).
    const bool countsChanged = products.hasValue() && _chips && productCountsByCategory(_products) != _chipCounts;
    // Without a loaded value the counts are not compared, so chips do not drop to 0 while products
    // load. The row is swapped in a later turn of the event loop, after the signal that led here
    // has been dealt with.
    if (countsChanged && !_categories.isEmpty())
        QTimer::singleShot(0, this, [this] { rebuildChips(); });
}

// Swaps only the chip row, so the grid keeps its widget and scroll position. If the row is in no
// layout, the whole page is rebuilt instead.
void OrderHalfPage::rebuildChips()
{
    QWidget* old = _chips;
    QLayout* layout = old && old->parentWidget() ? old->parentWidget()->layout() : nullptr;
    if (!layout) {
        _wrapper->rebuild();
        return;
    }
    QWidget* fresh = buildChips(_chipColors);
    // replaceWidget() hands back the old layout item, which the caller owns; deleting it does not
    // delete the old row.
    delete layout->replaceWidget(old, fresh);
    _chips = fresh;
    // The old row is still a child of the body, so it is hidden at once and deleted later, when
    // none of its handlers can be running.
    old->hide();
    old->deleteLater();
}

// Counts products, not tiles, and ignores search and category. The phone layout has no such label.
void OrderHalfPage::refreshCounts()
{
    if (_countLabel)
        _countLabel->setText(appText(QStringLiteral("productCount")) + QStringLiteral(": ")
                             + QString::number(_products.size()) + QLatin1Char(' ') + appText(QStringLiteral("ta")));
}

void OrderHalfPage::tapChip(const Category& category)
{
    // A second tap on the selected chip clears the selection. Ids are compared because the stored
    // category is a copy.
    if (_selected && _selected->id == category.id)
        _selected.reset();
    else
        _selected = category;
    refreshTiles();
    _wrapper->rebuild();
}

void OrderHalfPage::toggleSearch()
{
    _searchOpen = !_searchOpen;
    // Cleared when opening as well as when closing, so a closed search leaves no hidden filter on
    // the tiles.
    _search->clear();
    QTimer::singleShot(0, this, [this] { _wrapper->rebuild(); });
}

// Text of up to 5 characters is only a filter, which is already applied. Longer text is handled as
// a scan: "12345" stays in the field, "123456" is sent on.
void OrderHalfPage::submitSearch()
{
    const QString text = _search->text().trimmed();
    if (text.size() <= 5)
        return;
    // Cleared before the check below, so the field is emptied also when the scan is handled
    // elsewhere. The text was copied first.
    _search->clear();
    // The scanner's keys reach the page's listener too; its scan of the same
    // text is the one handled.
    if (isScanBeingDelivered(text))
        return;
    const AppStateSource::Snapshot state = AppStateSource::current()->snapshot();
    // Without loaded settings the scan runs with the defaults.
    const AppModel settings = state.model ? *state.model : AppModel();
    Async::unawaited(handleScan(this, settings, _place, text), QStringLiteral("OrderHalfPage"));
}

// The product and amount are taken at the moment of the tap; by the time the queue gets to them,
// the row may show another tile.
void OrderHalfPage::tapTile(int row)
{
    if (row < 0 || row >= _model->rowCount())
        return;
    // A quick second tap waits for the first to be added: run beside it,
    // its place check could find no stored order yet and empty the draft
    // of the line the first tap has just added.
    _waitingTaps.append({_model->tileProduct(row), _model->tileAmount(row)});
    // A run that is already going picks the new tap up from the list, so a second one is not
    // started.
    if (!_addingTaps)
        Async::unawaited(addWaitingTaps(), QStringLiteral("OrderHalfPage"));
}

QCoro::Task<> OrderHalfPage::addWaitingTaps()
{
    QPointer<OrderHalfPage> self(this);
    // Set before the first wait, so a tap that arrives while this run is suspended already sees
    // it.
    _addingTaps = true;
    // Cleared whatever ends the run, so that no later tap waits for ever.
    struct Running {
        QPointer<OrderHalfPage> s;
        ~Running()
        {
            if (s)
                s->_addingTaps = false;
        }
    } running{self};
    // The page is tested first after each wait, as it may have been destroyed. The list is read
    // anew each time, so taps added meanwhile are handled too, oldest first.
    while (self && !self->_waitingTaps.isEmpty()) {
        const WaitingTap tap = self->_waitingTaps.takeFirst();
        co_await self->addFromTile(tap.product, tap.amount, self->_phone);
    }
}

// Runs its database check once per place and drops draft lines that have neither a stored order
// nor a held draft sale behind them.
QCoro::Task<> OrderHalfPage::placeStatusCheck()
{
    ProviderContainer& c = OrderTaking::container();
    if (c.read(placeStatusProvider).value(_place.id))
        co_return;
    // Copied before the wait: the page may be gone when the query returns, so the rest uses only
    // this id and the container.
    const QString id = _place.id;
    const std::optional<Order> stored = co_await OrderDatabase().getPlaceOrder(id);
    if (!stored && !OrderTaking::holdsDraftSale(id))
        OrderTaking::clearPlaceItems(id);
    // Marked also when nothing was cleared. Otherwise the next tap would check again and, with no
    // order stored yet, could clear the line just added.
    c.update(placeStatusProvider, [id](QHash<QString, bool> map) {
        map.insert(id, true);
        return map;
    });
}

// The product is taken by value because it must last across the wait.
QCoro::Task<> OrderHalfPage::addFromTile(Product product, double amount, bool phone)
{
    QPointer<OrderHalfPage> self(this);
    // Announces the end of the tap on each way out, refusals included, provided the page still
    // exists.
    struct Done {
        QPointer<OrderHalfPage> s;
        ~Done()
        {
            if (s)
                Q_EMIT s->tileTapHandled();
        }
    } done{self};
    // The phone refuses before touching the draft: 2 with a stock of 1.5 is turned down, while an
    // unlimited product passes. Elsewhere this check is left out.
    if (phone && !(product.amount >= amount || product.unlimited)) {
        ShowToast::error(this, appText(QStringLiteral("productStockError")));
        co_return;
    }
    co_await placeStatusCheck();
    // Members and the page itself may be used below only after this test.
    if (!self)
        co_return;
    // A stock of exactly -1 is never added from a tile (0 and -2 go to the
    // draft, whose stock rules decide).
    if (product.amount == -1) {
        ShowToast::error(this, appText(QStringLiteral("productStockError")));
        co_return;
    }
    OrderItem line;
    line.product = product;
    line.amount = amount;
    line.placeId = _place.id;
    // Read before adding: after a successful add the product would be there in any case, and the
    // answer would say nothing.
    const bool hadLine = OrderTaking::draftHasProduct(_place.id, product.id);
    const bool added = OrderTaking::addItem(line, this);
    if (!phone)
        co_return;
    // The draft refuses a new line with its own toast, but adding to a line
    // already there silently: the phone says what happened either way.
    if (added)
        ShowToast::success(this, appText(QStringLiteral("productAddedToSet")));
    else if (hadLine)
        ShowToast::error(this, appText(QStringLiteral("productStockError")));
}
