#include "ui/screens/products_screens/product_card.h"

#include "ui/pages/shell_common.h"
#include "core/config/app_text.h"
#include "core/extensions/double_formatter.h"
#include "ui/config/app_fonts.h"
#include "ui/widgets/app_file_image.h"
#include "ui/widgets/box.h"
#include "ui/widgets/show_toast.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVariantAnimation>
#include <QVBoxLayout>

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

ProductCard::ProductCard(const Product& product, const AppColors& colors, bool compact, QWidget* parent)
    : QWidget(parent), _product(product), _colors(colors)
{
    setObjectName(QStringLiteral("productCard"));
    setCursor(Qt::PointingHandCursor);
    auto* body = new QWidget;
    auto* row = new QHBoxLayout(body);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    const QColor textColor = colors.textColor();

    // The picture cell holds a 64 x 64 square at its left.
    auto* pictureCell = new QWidget;
    auto* pictureRow = new QHBoxLayout(pictureCell);
    pictureRow->setContentsMargins(0, 0, 0, 0);
    AppFileImage::Options image;
    image.path = product.images && !product.images->isEmpty() ? product.images->first() : QString();
    image.name = product.name.trimmed();
    image.size = compact ? 48 : 64;
    image.radius = 10;
    image.color = colors.isDark() ? QColor(0x2A, 0x2A, 0x2A) : QColor(0xF1, 0xF3, 0xF5);
    pictureRow->addWidget(new AppFileImage(image, colors));
    pictureRow->addStretch(1);
    if (compact) {
        row->setSpacing(12);
        row->addWidget(pictureCell);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(4);
        auto* name = cell(product.name, AppFonts::weighted(600, 15), textColor);
        name->setObjectName(QStringLiteral("productCardName"));
        texts->addWidget(name);
        auto* details = cell(DoubleFormatter::priceUZS(product.price) + QStringLiteral("  ·  ")
                                 + ProductTable::amountText(product) + QStringLiteral("  ·  ")
                                 + ProductTable::sizeText(product).trimmed(),
                             AppFonts::weighted(500, 13), colors.secondaryColor());
        details->setObjectName(QStringLiteral("productCardPrice"));
        texts->addWidget(details);
        row->addLayout(texts, 1);
    } else {
        pictureCell->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        row->addWidget(pictureCell, ProductTable::columnShares[0]);

        auto* name = cell(product.name, AppFonts::weighted(600, 15), textColor);
        name->setObjectName(QStringLiteral("productCardName"));
        row->addWidget(name, ProductTable::columnShares[1]);
        auto* price = cell(DoubleFormatter::priceUZS(product.price), AppFonts::weighted(500, 13), textColor, true);
        price->setObjectName(QStringLiteral("productCardPrice"));
        row->addWidget(price, ProductTable::columnShares[2]);
        auto* amount = cell(ProductTable::amountText(product), AppFonts::weighted(500, 13), textColor, true);
        amount->setObjectName(QStringLiteral("productCardAmount"));
        row->addWidget(amount, ProductTable::columnShares[3]);
        auto* size = cell(ProductTable::sizeText(product), AppFonts::weighted(500, 14), textColor);
        size->setObjectName(QStringLiteral("productCardSize"));
        row->addWidget(size, ProductTable::columnShares[4]);
    }

    _box = new Box(body);
    _box->setRadius(12);
    _box->setPadding(QMargins(12, 8, 12, 8));
    _box->setFill(colors.cardColor());
    _box->setBorder(colors.dividerColor(), 1);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_box);
}

void ProductCard::setHovered(bool hovered)
{
    if (_hovered == hovered)
        return;
    _hovered = hovered;
    const QColor accent = AppColors::primary();
    QColor tint = accent;
    tint.setAlphaF(0.08);
    const QColor fromFill = _box->fill();
    const QColor toFill = hovered ? tint : _colors.cardColor();
    const QColor toBorder = hovered ? accent : _colors.dividerColor();
    auto* animation = new QVariantAnimation(this);
    animation->setDuration(300);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    connect(animation, &QVariantAnimation::valueChanged, this, [this, fromFill, toFill, toBorder](const QVariant& v) {
        const double t = v.toDouble();
        auto mix = [t](const QColor& a, const QColor& b) {
            return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
                                    a.blueF() + (b.blueF() - a.blueF()) * t, a.alphaF() + (b.alphaF() - a.alphaF()) * t);
        };
        _box->setFill(mix(fromFill, toFill));
        _box->setBorder(toBorder, 1 + t * (_hovered ? 0.5 : 0));
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void ProductCard::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    setHovered(true);
}

void ProductCard::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    setHovered(false);
}

void ProductCard::mousePressEvent(QMouseEvent* event)
{
    event->accept();
}

void ProductCard::mouseReleaseEvent(QMouseEvent* event)
{
    QWidget::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        ShowToast::success(this, appText(QStringLiteral("productAddedToSet")));
}
