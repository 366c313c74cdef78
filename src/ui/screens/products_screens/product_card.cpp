/*
 * Shows products as a header bar over a list of painted rows. `setProducts` replaces the model's
 * list; the view then has the delegate paint the visible rows, and the delegate reads each product
 * and its cell texts from the model by row number. The view follows the pointer and hands its fade
 * level to the delegate through a callback, so the delegate stores no hover state. The header and
 * the wide rows split their width by the same `columnShares`, gaps and side padding, so a change
 * to one needs the same change in the other.
 */
#include "ui/screens/products_screens/product_card.h"

#include "ui/pages/shell_common.h"
#include "core/config/app_text.h"
#include "core/extensions/double_formatter.h"
#include "ui/config/app_fonts.h"
#include "ui/widgets/app_file_image.h"
#include "ui/widgets/box.h"
#include "ui/screens/order_screens/orders_widgets/order_card_grid.h"
#include "ui/widgets/show_toast.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVariantAnimation>
#include <QImageReader>
#include <QPainterPath>
#include <QPixmapCache>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// A table cell of one line: a text wider than its column ends in an
// ellipsis rather than being cut through a letter. A figure (a price, an
// amount) is drawn smaller first, down to two thirds of its size, so that a
// narrow column still shows it whole. `text()` stays whole.
class ProductTableCell : public QLabel {
public:
    ProductTableCell(const QString& text, bool figure) : QLabel(text), _figure(figure) { }

    // The font the text is drawn in within `width`.
    QFont shownFont(int width) const
    {
        QFont f = font();
        if (!_figure || QFontMetricsF(f).horizontalAdvance(text()) <= width)
            return f;
        const double size = f.pointSizeF() > 0 ? f.pointSizeF() : f.pixelSize();
        // Shrinks in proportion to the room, but not below two thirds. A 14 pt figure 100 wide
        // gets 11.2 pt in a width of 80; in a width of 50 the proportion would give 7 pt, so 9.33
        // pt is used and `paintEvent` cuts what is still too long.
        const double fitted = std::max(size * 2.0 / 3.0, size * width / QFontMetricsF(f).horizontalAdvance(text()));
        if (f.pointSizeF() > 0)
            f.setPointSizeF(fitted);
        else
            f.setPixelSize(int(fitted));
        return f;
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        const QRect area = contentsRect();
        const QFont f = shownFont(area.width());
        p.setFont(f);
        p.setPen(palette().color(QPalette::WindowText));
        const QString shown = QFontMetrics(f).elidedText(text(), Qt::ElideRight, area.width());
        p.drawText(area, Qt::AlignLeft | Qt::AlignVCenter, shown);
        // What the cell last drew, for the screens' tests.
        setProperty("shownText", shown);
    }

private:
    bool _figure;
};

QLabel* cell(const QString& text, const QFont& font, const QColor& color, bool figure = false)
{
    auto* l = new ProductTableCell(text, figure);
    l->setFont(font);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, color);
    l->setPalette(pal);
    l->setToolTip(text);
    l->setMinimumWidth(0);
    // Ignored lets the layout give each column its share of the width whatever its text asks for;
    // otherwise a long title could pull the header's columns out of line with the rows below.
    l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return l;
}

} // namespace

QString ProductTable::amountText(const Product& product)
{
    return DoubleFormatter::price(product.amount) + QStringLiteral(" ") + product.measure.value_or(QString());
}

QString ProductTable::sizeText(const Product& product)
{
    if (!product.size || product.size->isEmpty())
        return QStringLiteral(" - ");
    return *product.size;
}

ProductsTableHeader::ProductsTableHeader(const AppColors& colors, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("productsTableHeader"));
    auto* body = new QWidget;
    auto* row = new QHBoxLayout(body);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    // In the order of `ProductTable::columnShares` and of the columns in
    // `ProductTableModel::text`; all of these have to change together, with the loop's limit of 5.
    const char* keys[] = {"productImageLabel", "productName", "currentPriceLabel", "amountLabel", "size"};
    for (int i = 0; i < 5; ++i)
        row->addWidget(cell(appText(QString::fromLatin1(keys[i])), AppFonts::weighted(600, 14), Qt::white),
                       ProductTable::columnShares[i]);
    auto* bar = new Box(body);
    bar->setFill(colors.isDark() ? QColor(0x33, 0x33, 0x33) : QColor(0x2B, 0x2B, 0x2B));
    bar->setRadius(10);
    bar->setPadding(QMargins(12, 12, 12, 12));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(bar);
}

// ------------------------------------------------------------------ model

int ProductTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(_products.size());
}

QVariant ProductTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= _products.size() || role != Qt::DisplayRole)
        return {};
    return _products.at(index.row()).name;
}

void ProductTableModel::setProducts(QList<Product> products)
{
    // The reset makes views drop the indexes they hold, and its `modelReset` signal makes
    // `ProductTableView` forget its hovered rows, whose numbers may now stand for other products.
    beginResetModel();
    _products = std::move(products);
    endResetModel();
}

QString ProductTableModel::text(int row, int column) const
{
    const Product& p = _products.at(row);
    switch (column) {
    case 0: return AppFileImage::placeholderOf(p.name);
    case 1: return p.name;
    case 2: return DoubleFormatter::priceUZS(p.price);
    case 3: return ProductTable::amountText(p);
    default: return ProductTable::sizeText(p);
    }
}

// ------------------------------------------------------------------ rows

namespace {

constexpr int kProductRowGap = 8; // between two rows' cards
const QMargins kProductRowPadding(12, 8, 12, 8);

// Blends each channel in a straight line, opacity included: t = 0 gives `a`, 1 gives `b`, and
// opacities of 1 and 0.08 meet at 0.54 for t = 0.5.
QColor productRowMix(const QColor& a, const QColor& b, double t)
{
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
                            a.blueF() + (b.blueF() - a.blueF()) * t, a.alphaF() + (b.alphaF() - a.alphaF()) * t);
}

// A product's picture scaled to cover a square of `side` device pixels,
// read once per path and size for the process; null without one.
QPixmap productRowPicture(const QString& path, int side)
{
    // Asked before the cache, so a picture whose file is reported missing gives way to the letter
    // even while a copy is still cached.
    if (path.isEmpty() || !AppFileImage::fileExists(path))
        return {};
    // The side is part of the key because compact rows and screens of another pixel ratio need the
    // same file in other sizes. The path goes in last, so a percent sign in it is not taken for a
    // placeholder.
    const QString key = QStringLiteral("productRow:%1:%2").arg(side).arg(path);
    QPixmap picture;
    if (QPixmapCache::find(key, &picture))
        return picture;
    QImageReader reader(path);
    reader.setAutoTransform(true);
    // A photo of 4000 x 3000 for a side of 64 is read as 85 x 64. This size is the one before any
    // rotation stored in the file, but as both sides reach 64 the turned picture covers the square
    // too.
    const QSize full = reader.size();
    if (full.isValid() && !full.isEmpty())
        reader.setScaledSize(full.scaled(side, side, Qt::KeepAspectRatioByExpanding));
    QImage image = reader.read();
    if (image.isNull())
        return {};
    image = image.scaled(side, side, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    // Keeps the middle: of a picture 85 wide, 10 columns are left out at the left and 11 at the
    // right.
    picture = QPixmap::fromImage(image.copy((image.width() - side) / 2, (image.height() - side) / 2, side, side));
    QPixmapCache::insert(key, picture);
    return picture;
}

// Draws `text` on one line in `area`: a figure first smaller (down to two
// thirds of the font), then cut with an ellipsis. True when it was cut.
bool drawProductCell(QPainter* p, const QRectF& area, const QString& text, QFont font, bool figure)
{
    // Whole pixels, as the text is measured for its ellipsis.
    const int width = int(area.width());
    // The same shrinking as in `ProductTableCell::shownFont`, so figures in the rows and in the
    // widget cells follow one rule; keep the two alike.
    if (figure && QFontMetricsF(font).horizontalAdvance(text) > width) {
        const double size = font.pointSizeF() > 0 ? font.pointSizeF() : font.pixelSize();
        const double fitted = std::max(size * 2.0 / 3.0, size * width / QFontMetricsF(font).horizontalAdvance(text));
        if (font.pointSizeF() > 0)
            font.setPointSizeF(fitted);
        else
            font.setPixelSize(int(fitted));
    }
    p->setFont(font);
    const QString shown = QFontMetrics(font).elidedText(text, Qt::ElideRight, width);
    p->drawText(area, Qt::AlignLeft | Qt::AlignVCenter, shown);
    return shown != text;
}

} // namespace

ProductRowDelegate::ProductRowDelegate(const AppColors& colors, bool compact, QObject* parent)
    : QStyledItemDelegate(parent)
    , _colors(colors)
    , _compact(compact)
    , _nameFont(AppFonts::weighted(600, 15))
    , _figureFont(AppFonts::weighted(500, 13))
    , _sizeFont(AppFonts::weighted(500, 14))
    , _detailsFont(AppFonts::weighted(500, 13))
    , _letterFont(AppFonts::extraBold(compact ? 20 : 26))
{
}

QRect ProductRowDelegate::cardRect(const QRect& row)
{
    return row.adjusted(0, 0, -1, -kProductRowGap - 1);
}

QSize ProductRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    // A wide row is 64 + 8 + 8 + 8 + 2 = 90 high: `cardRect` takes off 9, the half-pixel inset in
    // `paint` 1 and the padding 16, which leaves exactly the picture's 64. A compact row comes to
    // 74 in the same way. Both picture sizes must equal `side` in `paint`.
    const int picture = _compact ? 48 : 64;
    return QSize(option.rect.width(), picture + kProductRowPadding.top() + kProductRowPadding.bottom() + kProductRowGap + 2);
}

void ProductRowDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const auto* model = qobject_cast<const ProductTableModel*>(index.model());
    if (!model || index.row() >= model->rowCount())
        return;
    const int row = index.row();
    const Product& product = model->product(row);
    const double hovered = _hoverLevel ? std::clamp(_hoverLevel(row), 0.0, 1.0) : 0.0;
    p->save();
    p->setRenderHint(QPainter::Antialiasing);

    const QColor accent = AppColors::primary();
    QColor tint = accent;
    tint.setAlphaF(0.08);
    const QRectF card = QRectF(cardRect(option.rect)).adjusted(0.5, 0.5, -0.5, -0.5);
    p->setBrush(productRowMix(_colors.cardColor(), tint, hovered));
    p->setPen(QPen(hovered > 0 ? productRowMix(_colors.dividerColor(), accent, hovered) : _colors.dividerColor(),
                   1 + hovered * 0.5));
    p->drawRoundedRect(card, 12, 12);

    const QRectF inner = card.marginsRemoved(QMarginsF(kProductRowPadding));
    const double side = _compact ? 48 : 64;
    QStringList cut;
    const QColor ink = _colors.textColor();

    // The picture, or the name's first letter, in a rounded square.
    const auto drawPicture = [&](const QRectF& square) {
        QPainterPath clip;
        clip.addRoundedRect(square, 10, 10);
        p->setPen(Qt::NoPen);
        p->setBrush(_colors.isDark() ? QColor(0x2A, 0x2A, 0x2A) : QColor(0xF1, 0xF3, 0xF5));
        p->drawPath(clip);
        const QString path = product.images && !product.images->isEmpty() ? product.images->first() : QString();
        const qreal dpr = p->device() ? p->device()->devicePixelRatioF() : 1.0;
        // Loads device pixels, then tells the pixmap its ratio: at a ratio of 2 a square of 64
        // reads 128 pixels a side and still covers 64 units when drawn.
        QPixmap picture = productRowPicture(path, int(side * dpr));
        if (!picture.isNull()) {
            picture.setDevicePixelRatio(dpr);
            // The clip is undone right away, or the texts drawn next would be cut to the picture's
            // square.
            p->save();
            p->setClipPath(clip);
            p->drawPixmap(square.topLeft(), picture);
            p->restore();
            return;
        }
        p->setPen(QColor(0x9A, 0xA0, 0xA6));
        p->setFont(_letterFont);
        p->drawText(square, Qt::AlignCenter, model->text(row, 0));
    };

    if (_compact) {
        const QRectF square(inner.left(), inner.center().y() - side / 2, side, side);
        drawPicture(square);
        const QRectF texts(square.right() + 12, inner.top(), inner.right() - square.right() - 12, inner.height());
        const QRectF first(texts.left(), texts.top(), texts.width(), texts.height() / 2);
        const QRectF second(texts.left(), first.bottom(), texts.width(), texts.height() / 2);
        p->setPen(ink);
        if (drawProductCell(p, first, product.name, _nameFont, false))
            cut << product.name;
        // A missing size comes as a dash between blanks, which the trim removes next to the
        // separator. The joined line is passed as no figure, so it is cut without being made
        // smaller first.
        const QString details = model->text(row, 2) + QStringLiteral("  ·  ") + model->text(row, 3)
                                + QStringLiteral("  ·  ") + model->text(row, 4).trimmed();
        p->setPen(_colors.secondaryColor());
        if (drawProductCell(p, second, details, _detailsFont, false))
            cut << details;
    } else {
        // The header's column shares, 8 apart.
        int shares = 0;
        for (int share : ProductTable::columnShares)
            shares += share;
        const double spacing = 8;
        // The shares add up to 6. With 632 of inner width, 600 is left after the four gaps, so one
        // share is 100 and the columns start at 0, 108, 316, 424 and 532 from the left.
        const double unit = (inner.width() - spacing * 4) / shares;
        double x = inner.left();
        QRectF columns[5];
        for (int i = 0; i < 5; ++i) {
            columns[i] = QRectF(x, inner.top(), unit * ProductTable::columnShares[i], inner.height());
            x += columns[i].width() + spacing;
        }
        drawPicture(QRectF(columns[0].left(), inner.center().y() - side / 2, std::min(side, columns[0].width()), side));
        p->setPen(ink);
        const QFont* fonts[] = {nullptr, &_nameFont, &_figureFont, &_figureFont, &_sizeFont};
        for (int column = 1; column < 5; ++column) {
            const QString text = model->text(row, column);
            if (drawProductCell(p, columns[column], text, *fonts[column], column == 2 || column == 3))
                cut << text;
        }
    }
    p->restore();
    // Replaces this row's entry, with an empty list when nothing was cut, so an entry describes
    // the latest painting of its row. `paint` is const while setting a property is not, hence the
    // cast.
    QVariantMap cutRows = property("cutTexts").toMap();
    cutRows.insert(QString::number(row), cut);
    const_cast<ProductRowDelegate*>(this)->setProperty("cutTexts", cutRows);
}

// ------------------------------------------------------------------ view

ProductTableView::ProductTableView(const AppColors& colors, bool compact, QWidget* parent)
    : QListView(parent)
    , _model(new ProductTableModel(this))
    , _delegate(new ProductRowDelegate(colors, compact, this))
    , _animation(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("orderSetProductList"));
    setFrameShape(QFrame::NoFrame);
    // Lets the list use one `sizeHint` for all rows instead of asking for each, which counts with
    // a long catalogue. This holds while `sizeHint` does not depend on the index.
    setUniformItemSizes(true);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFocusPolicy(Qt::NoFocus);
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
    viewport()->setCursor(Qt::PointingHandCursor);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QListView { background: transparent; }") + thinScrollBarStyle());
    _delegate->setHoverLevel([this](int row) { return hoverLevel(row); });
    setItemDelegate(_delegate);
    setModel(_model);
    _animation->setDuration(300);
    _animation->setStartValue(0.0);
    _animation->setEndValue(1.0);
    connect(_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        _fade = v.toDouble();
        viewport()->update();
    });
    connect(this, &QAbstractItemView::clicked, this, [this](const QModelIndex&) {
        ShowToast::success(this, appText(QStringLiteral("productAddedToSet")));
    });
    connect(_model, &QAbstractItemModel::modelReset, this, [this] {
        _hovered = -1;
        _left = -1;
    });
}

double ProductTableView::hoverLevel(int row) const
{
    // After 75 ms of the 300 the entered row is at 0.25 and the row left behind at 0.75. A real
    // row is never -1, so an unset `_hovered` or `_left` matches none.
    if (row == _hovered)
        return _fade;
    if (row == _left)
        return 1 - _fade;
    return 0;
}

void ProductTableView::hover(int row)
{
    if (row == _hovered)
        return;
    // The old row is saved before it is overwritten. One row at a time fades out: if another was
    // still fading when the pointer moved on, it drops to 0 at once.
    _left = _hovered;
    _hovered = row;
    _fade = 0;
    // Starting an animation that is already running does nothing, so it is stopped first to begin
    // again from 0.
    _animation->stop();
    _animation->start();
    viewport()->update();
}

void ProductTableView::mouseMoveEvent(QMouseEvent* event)
{
    QListView::mouseMoveEvent(event);
    const QModelIndex index = indexAt(event->position().toPoint());
    // The row's rectangle includes the gap under the card, so the card is tested as well; between
    // two cards no row is hovered.
    const bool onCard = index.isValid()
                        && ProductRowDelegate::cardRect(visualRect(index)).contains(event->position().toPoint());
    hover(onCard ? index.row() : -1);
}

void ProductTableView::leaveEvent(QEvent* event)
{
    QListView::leaveEvent(event);
    hover(-1);
}
