/*
 * A form that creates a product or changes a stored one. What the user enters lives in the page's
 * text controllers and plain members, not in the widgets: rebuild throws the whole body away and
 * build creates it anew from that state, so a setter changes a member and rebuilds where the
 * layout depends on it. Cost, percent and price are tied together by the three change handlers. On
 * saving, confirm checks the input, buildProduct gathers it into a Product and the
 * ProductController stores it. For a stored product the texts first shown are remembered, which
 * tells an edited figure from one merely rounded for display.
 */
#include "ui/screens/products_screens/add_product_page.h"

#include "controllers/catalogue_controllers.h"
#include "core/config/app_text.h"
#include "core/tax/tasnif_lookup.h"
#include "core/utils/async.h"
#include "core/utils/date_time.h"
#include "providers/catalogue_providers.h"
#include "providers/provider.h"
#include "providers/provider_watcher.h"
#include "providers/warehouse_providers.h"
#include "ui/config/app_fonts.h"
#include "ui/screens/products_screens/product_mxik_screen.h"
#include "ui/widgets/app_buttons.h"
#include "ui/widgets/app_dialogs.h"
#include "ui/widgets/app_file_image.h"
#include "ui/widgets/app_text_field.h"
#include "ui/widgets/custom_popup_menu.h"
#include "ui/widgets/list_page_parts.h"
#include "ui/widgets/show_toast.h"
#include "ui/widgets/text_controller.h"
#include "ui/widgets/widget_controller_context.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>

#include <memory>
#include <QVBoxLayout>

#include <cmath>
#include <cstdio>

namespace {

QLabel* productFormText(const QString& text, const QFont& font, const QColor& color)
{
    auto* l = new QLabel(text);
    l->setFont(font);
    l->setWordWrap(true);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, color);
    l->setPalette(p);
    return l;
}

// "label *": a required field's heading.
QLabel* requiredLabel(const AppColors& colors, const QString& key)
{
    return ListPageParts::formLabel(colors, appText(key) + QStringLiteral(" *"));
}

// A box with a text and a forward arrow (the fiscal code boxes).
class ProductCodeBox : public WebButton {
public:
    // The builder given to the base class makes no child widget; it just asks for a repaint, since
    // paintEvent draws the border, text and arrow itself.
    ProductCodeBox(const AppColors& colors, const QString& text, Action onTap)
        : WebButton([this](bool) {
              update();
              return nullptr;
          })
        , _colors(colors)
        , _text(text)
    {
        setFixedHeight(52);
        setCursor(Qt::PointingHandCursor);
        setOnTap(std::move(onTap));
    }
    QString text() const { return _text; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(isHovered() ? AppColors::primary() : _colors.dividerColor(), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
        p.setPen(_colors.textColor());
        p.setFont(AppFonts::medium(14));
        // Keeps the text clear of the arrow. In a box 300 wide the text may run from 14 to 260 and
        // the arrow lies from 268 to 288; a longer text is cut with an ellipsis.
        const QRectF r = QRectF(rect()).adjusted(14, 0, -40, 0);
        p.drawText(r, Qt::AlignVCenter | Qt::AlignLeft,
                   QFontMetrics(p.font()).elidedText(_text, Qt::ElideRight, int(r.width())));
        p.drawPixmap(width() - 32, (height() - 20) / 2,
                     appIconPixmap(AppIcon::arrowForward, 20, _colors.secondaryColor(), devicePixelRatioF()));
    }

private:
    AppColors _colors;
    QString _text;
};

// The image box: the first picture with a delete mark, or the upload prompt.
class ProductImageBox : public SimpleButton {
public:
    // `first` is the path of the picture to show, or empty for the prompt. With a picture the box
    // is a 200 px square; without one its width is left to the layout.
    ProductImageBox(const AppColors& colors, const QString& first) : _colors(colors), _first(first)
    {
        setFixedHeight(200);
        if (!first.isEmpty())
            setFixedWidth(200);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath clip;
        clip.addRoundedRect(r, 14, 14);
        if (!_first.isEmpty()) {
            const QImage image(_first);
            p.setClipPath(clip);
            if (!image.isNull()) {
                // The picture covers the whole box and what sticks out is clipped evenly on both
                // sides: 400 x 200 in the 200 px square keeps its size and is drawn from x = -100.
                const QImage scaled = image.scaled(size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
                p.drawImage(QPointF((width() - scaled.width()) / 2.0, (height() - scaled.height()) / 2.0), scaled);
            } else {
                // A file that is gone or cannot be decoded shows as a plain filled box, so the
                // delete mark still has something to sit on.
                p.fillPath(clip, _colors.dividerColor());
            }
            return;
        }
        p.setPen(QPen(_colors.dividerColor(), 1.5, Qt::DashLine));
        p.setBrush(Qt::NoBrush);
        p.drawPath(clip);
        p.drawPixmap(int(r.center().x()) - 24, 44, appIconPixmap(AppIcon::upload, 48, AppColors::primary(), devicePixelRatioF()));
        p.setPen(_colors.textColor());
        p.setFont(AppFonts::medium(15));
        p.drawText(QRectF(0, 104, width(), 24), Qt::AlignCenter, appText(QStringLiteral("uploadImage")));
        p.setPen(_colors.secondaryColor());
        p.setFont(AppFonts::regular(13));
        p.drawText(QRectF(0, 132, width(), 22), Qt::AlignCenter, appText(QStringLiteral("supportedImageFormats")));
    }

private:
    AppColors _colors;
    QString _first;
};

// A preset chip with its close mark.
QWidget* presetChip(const AppColors& colors, double value, std::function<void()> onRemove)
{
    auto* chip = new QWidget;
    chip->setObjectName(QStringLiteral("presetChip"));
    auto* row = new QHBoxLayout(chip);
    row->setContentsMargins(12, 4, 4, 4);
    row->setSpacing(4);
    // Shown through presetText, so 2 reads "2" and not "2.0".
    auto* text = productFormText(AddProductPage::presetText(value), AppFonts::medium(14), colors.textColor());
    text->setObjectName(QStringLiteral("presetChipText"));
    row->addWidget(text);
    auto* close = new RowIconButton(colors, AppIcon::close, colors.secondaryColor(), std::move(onRemove));
    close->setObjectName(QStringLiteral("presetChipClose"));
    close->setFixedSize(32, 32);
    row->addWidget(close);
    chip->setAutoFillBackground(true);
    QPalette p = chip->palette();
    p.setColor(QPalette::Window, colors.isDark() ? QColor(255, 255, 255, 20) : QColor(0xEE, 0xF8, 0xF2));
    chip->setPalette(p);
    return chip;
}

} // namespace

// ------------------------------------------------------------------ rules

QString AddProductPage::oneDecimal(double value)
{
    // Infinity and NaN have no digits to work on. They can come from a division, such as the cost
    // of a product whose percent is -100.
    if (!std::isfinite(value))
        return QStringLiteral("0.0");
    // The exact decimal expansion of the double, then half away from zero
    // at the first decimal.
    char digits[400];
    // The largest doubles have 309 digits before the point, so the text may be cut at the end of
    // the buffer. That costs late decimals only; the two decimals read below always fit.
    std::snprintf(digits, sizeof digits, "%.340f", std::fabs(value));
    QString text = QString::fromLatin1(digits);
    const qsizetype point = text.indexOf(u'.');
    QString whole = text.left(point);
    int tenth = text.at(point + 1).digitValue();
    // The second decimal of the stored value decides. 0.25 is exact and gives "0.3", while 0.15 is
    // held as 0.14999... and gives "0.1".
    const bool up = text.at(point + 2).digitValue() >= 5;
    // The tenth overflows: 9.96 has tenth 9 and is rounded up, so the tenth becomes 0 and the
    // whole part 9 turns into 10, giving "10.0".
    if (up && ++tenth == 10) {
        tenth = 0;
        // Carry into the whole part, digit by digit.
        int i = int(whole.size()) - 1;
        while (i >= 0 && whole.at(i) == u'9') {
            whole[i] = u'0';
            --i;
        }
        // Each digit was a 9 and is now a 0, so the number grows by one digit: 99 has become 00
        // and then 100.
        if (i < 0)
            whole.prepend(u'1');
        else
            whole[i] = QChar(whole.at(i).unicode() + 1);
    }
    // The digits come from the absolute value, so the sign is put back here, and only when
    // something other than zero is left: -0.04 gives "0.0", not "-0.0".
    const bool negative = value < 0 && (whole.contains(QRegularExpression(QStringLiteral("[1-9]"))) || tenth != 0);
    return (negative ? QStringLiteral("-") : QString()) + whole + u'.' + QString::number(tenth);
}

QString AddProductPage::presetText(double value)
{
    if (value == std::floor(value) && std::fabs(value) < 1e15)
        return QString::number(qint64(value));
    return oneDecimal(value);
}

// No value means that the text is not a number, which callers must tell apart from a typed 0.
std::optional<double> AddProductPage::readNumber(const QString& text)
{
    double v = 0;
    if (!ListPageParts::readDecimal(text, &v))
        return std::nullopt;
    return v;
}

// An item's own price counts as the price of the whole item and is not multiplied. Without one the
// amount times the ingredient's unit price is used, and a missing unit price counts as 0. An item
// priced 5000 and another of 0.2 at 30000 make 11000.
double AddProductPage::recipeCost(const Recipe& recipe)
{
    double cost = 0;
    for (const RecipeItem& item : recipe.items)
        cost += item.price ? *item.price : item.amount * item.ingredient.unitPrice.value_or(0);
    return cost;
}

// ------------------------------------------------------------------ form

AddProductPage::AddProductPage(const AppColors& colors, std::function<void()> onClose, std::optional<Product> product,
                               QWidget* parent)
    : QWidget(parent)
    , _colors(colors)
    , _onClose(std::move(onClose))
    , _product(std::move(product))
    , _name(new TextController({}, this))
    , _cost(new TextController({}, this))
    , _percent(new TextController({}, this))
    , _price(new TextController({}, this))
    , _amount(new TextController({}, this))
    , _description(new TextController({}, this))
    , _barcode(new TextController({}, this))
    , _presetEntry(new TextController({}, this))
    , _measureText(new TextController({}, this))
    , _categoryText(new TextController({}, this))
    , _lists(new ProviderWatcher(globalContainer(), this))
{
    setObjectName(QStringLiteral("AddProductPage"));
    ListPageParts::paintPageBackground(this, colors);
    _outer = new QVBoxLayout(this);
    _outer->setContentsMargins(0, 0, 0, 0);
    // Done before the first rebuild, so that the fields, chips and switches are created from the
    // product's values.
    if (_product)
        fill(*_product);
    // The two pop-up choices follow their lists.
    _lists->watch(productMeasureProvider);
    // Watching the lists makes their arrival or change rebuild the form; the menus read them at
    // build time and would otherwise stay as they were.
    _lists->watch(categoryProvider);
    connect(_lists, &ProviderWatcher::changed, this, [this] { rebuild(); });
    rebuild();
    // A new product has no id to look a recipe up by.
    if (_product && !_product->id.isEmpty())
        Async::unawaited(loadRecipe(), QStringLiteral("productRecipe"));
}

// Copies a stored product into the page's state. The _shown texts record how the amount, price and
// percent first looked; buildProduct and confirm compare the fields with them later.
void AddProductPage::fill(const Product& p)
{
    _name->setText(p.name);
    _shownAmount = oneDecimal(p.amount);
    _shownPrice = oneDecimal(p.price);
    _shownPercent = oneDecimal(p.percent);
    _amount->setText(_shownAmount);
    _price->setText(_shownPrice);
    _percent->setText(_shownPercent);
    // The cost is not taken from the product but worked back from price and percent: 12000 at 20
    // percent gives 12000 * 100 / 120 = 10000.
    _cost->setText(oneDecimal(p.price * 100 / (p.percent + 100)));
    _description->setText(p.description.value_or(QString()));
    _barcode->setText(p.barcode.value_or(QString()));
    _images = p.images.value_or(QStringList());
    _presets = p.presetAmounts.value_or(QList<double>());
    _category = p.category;
    _categoryText->setText(p.category ? p.category->name : QString());
    _measure = p.measure;
    _measureText->setText(p.measure.value_or(QString()));
    _unlimited = p.unlimited;
    _requiresMarking = p.requiresMarking;
    _dispenseSale = p.isDispenseSale;
    _useRecipeCost = p.useRecipeCost;
    _mxik = p.mxik;
    _package = p.package;
}

// Runs beside the form, which is usable before the recipe has come. A failed load is reported and
// then treated like a product without a recipe.
QCoro::Task<> AddProductPage::loadRecipe()
{
    QPointer<AddProductPage> self(this);
    const QString id = _product->id;
    std::optional<Recipe> recipe;
    try {
        recipe = co_await globalContainer().future(productRecipeProvider(id));
    } catch (const std::exception& e) {
        Async::reportError(QStringLiteral("productRecipe"), QString::fromUtf8(e.what()));
    }
    // The page may have been closed during the wait; no member may be touched before this check.
    if (!self)
        co_return;
    if (recipe && !recipe->items.isEmpty()) {
        _recipe = recipe;
        _recipeCost = recipeCost(*recipe);
        // A product set to use its recipe cost follows the recipe as it is now: the cost is
        // replaced and the price worked out again from it. If the price then reads as it was first
        // shown, buildProduct keeps the stored price.
        if (_useRecipeCost) {
            _cost->setText(oneDecimal(*_recipeCost));
            recalcResultPrice();
        }
        rebuild();
    }
    // Emitted whether or not a recipe was found, also after a failed load, so a listener is not
    // left waiting.
    Q_EMIT recipeLoaded();
}

// Price follows cost with the percent held: 10000 at 20 percent gives 10000 * 1.2 = 12000. If
// either text is not a number the price stays as it is, so a half-typed figure does no harm to it.
void AddProductPage::onCostChanged(const QString& text)
{
    if (_updating)
        return;
    const auto percent = readNumber(_percent->text());
    const auto cost = readNumber(text);
    if (percent && cost)
        _price->setText(oneDecimal(*cost * (*percent / 100 + 1)));
}

// The same rule with the cost held: raising 20 to 25 percent on a cost of 10000 moves the price
// from 12000 to 12500.
void AddProductPage::onPercentChanged(const QString& text)
{
    if (_updating)
        return;
    const auto cost = readNumber(_cost->text());
    const auto percent = readNumber(text);
    if (cost && percent)
        _price->setText(oneDecimal(*cost * (*percent / 100 + 1)));
}

// The other direction: a typed price changes the percent and leaves the cost alone. A price of
// 15000 on a cost of 10000 gives 5000 * 100 / 10000 = 50 percent.
void AddProductPage::onPriceChanged(const QString& text)
{
    if (_updating)
        return;
    const auto cost = readNumber(_cost->text());
    const auto price = readNumber(text);
    // A cost of 0 gives no percent: the percent stays as it is.
    if (cost && price && *cost != 0)
        _percent->setText(oneDecimal((*price - *cost) * 100 / *cost));
}

// Used after the recipe has set the cost from code; it applies the same rule as typing the cost.
void AddProductPage::recalcResultPrice()
{
    onCostChanged(_cost->text());
}

// Takes positive numbers not yet in the list. A refused entry stays in its field for correction,
// while an accepted one clears it. The comparison is on the full value, so 0.25 and 0.3 are two
// presets although both chips read "0.3".
void AddProductPage::addPreset()
{
    const auto value = readNumber(_presetEntry->text());
    if (!value || *value <= 0 || _presets.contains(*value))
        return;
    _presets.append(*value);
    _presetEntry->clear();
    rebuild();
}

void AddProductPage::removePreset(double value)
{
    // Compared by value, so a stored list that holds the same preset twice loses both with one
    // tap.
    _presets.removeAll(value);
    rebuild();
}

// An empty path is ignored. Pictures are added at the end of the list, and the image box shows the
// first one.
void AddProductPage::addImage(const QString& path)
{
    if (path.isEmpty())
        return;
    _images.append(path);
    rebuild();
}

// The delete mark empties the whole list, not just the picture shown; the box returns to its
// upload prompt.
void AddProductPage::clearImages()
{
    _images.clear();
    rebuild();
}

// The member is what gets saved, the text is what the field shows, so the two must be set
// together. No rebuild is needed, as nothing else in the form depends on the category.
void AddProductPage::chooseCategory(const Category& category)
{
    _category = category;
    _categoryText->setText(category.name);
}

void AddProductPage::chooseMeasure(const QString& name)
{
    _measure = name;
    _measureText->setText(name);
}

// Switching on replaces the typed cost with that of the recipe and recalculates the price.
// Switching off leaves the last cost in place as a starting point for typing. The rebuild is
// needed because the cost field is created differently in the two modes.
void AddProductPage::setUseRecipeCost(bool on)
{
    _useRecipeCost = on;
    if (on && _recipeCost) {
        _cost->setText(oneDecimal(*_recipeCost));
        recalcResultPrice();
    }
    rebuild();
}

void AddProductPage::setRequiresMarking(bool on)
{
    _requiresMarking = on;
    // The dispense switch is shown only while marking is required. Left on, it would be saved from
    // a row the user can no longer see.
    if (!on)
        _dispenseSale = false;
    rebuild();
}

void AddProductPage::setDispenseSale(bool on)
{
    _dispenseSale = on;
    rebuild();
}

void AddProductPage::setUnlimited(bool on)
{
    // No rebuild: no other part of the form depends on this switch.
    _unlimited = on;
}

void AddProductPage::setMxik(const QString& code)
{
    _mxik = code;
    rebuild();
}

void AddProductPage::setPackage(const QString& code)
{
    _package = code;
    rebuild();
}

// Gathers the form into a product without checking it; confirm has made sure of the name and the
// price before. Fields the form does not offer, such as size and colour, are carried over from the
// stored product, as saving would otherwise lose them.
Product AddProductPage::buildProduct() const
{
    Product p;
    p.name = _name->text().trimmed();
    // A field left as it was shown keeps the stored value, decimals and all.
    const bool edit = _product.has_value();
    // A stored price of 1999.96 is shown as "2000.0". Left alone it is saved as 1999.96; reading
    // the field back would have changed it to 2000.
    p.price = edit && _price->text() == _shownPrice ? _product->price : readNumber(_price->text()).value_or(0);
    // A stored product's stock moves only by stock movements (sales,
    // purchases, counts ...): the copy keeps the stock the editor read and
    // the store keeps its own; a figure typed is booked apart (confirm).
    // A new product brings its first stock.
    p.amount = edit ? _product->amount : readNumber(_amount->text()).value_or(1);
    // The same rule as for the price. A percent that cannot be read counts as 0 and does not stop
    // the saving.
    p.percent =
        edit && _percent->text() == _shownPercent ? _product->percent : readNumber(_percent->text()).value_or(0);
    p.id = edit ? _product->id : QString();
    p.cratedDate = edit ? _product->cratedDate : std::nullopt;
    p.updatedDate = DateTime::now().toIso8601();
    p.description = _description->text().trimmed();
    p.images = _images;
    p.measure = _measure;
    p.size = edit ? _product->size : std::nullopt;
    p.color = edit ? _product->color : std::nullopt;
    p.category = _category;
    p.mxik = _mxik;
    p.package = _package;
    const QString barcode = _barcode->text().trimmed();
    // An emptied field does not clear a stored product's barcode: the stored one is kept. A new
    // product without a barcode gets none.
    p.barcode = !barcode.isEmpty() ? std::optional<QString>(barcode) : (edit ? _product->barcode : std::nullopt);
    p.unlimited = _unlimited;
    p.requiresMarking = _requiresMarking;
    p.isDispenseSale = _dispenseSale;
    p.useRecipeCost = _useRecipeCost;
    p.index = edit ? _product->index : 9999;
    // An empty list is stored as no value, which fill reads back as an empty list.
    p.presetAmounts = _presets.isEmpty() ? std::nullopt : std::optional<QList<double>>(_presets);
    p.productId = std::nullopt;
    p.oldImage = std::nullopt;
    return p;
}

// Checks first, in the order name, price, stock, and stops at the first fault with a message,
// leaving the form as it is. Nothing is written before all three have passed.
QCoro::Task<> AddProductPage::confirm()
{
    if (_name->text().trimmed().isEmpty()) {
        ShowToast::error(this, appText(QStringLiteral("productNameInputError")));
        co_return;
    }
    if (!readNumber(_price->text())) {
        ShowToast::error(this, appText(QStringLiteral("currentPriceInputError")));
        co_return;
    }
    // A stored product's stock typed anew is set by an adjustment; one left
    // as it was shown writes nothing.
    std::optional<double> stockTo;
    // The texts are compared, not the numbers. With "5.0" shown, typing 7 books a stock of 7, and
    // typing "5" also counts as typed and books 5. A new product skips this, since buildProduct
    // reads its first stock.
    if (_product && _amount->text() != _shownAmount) {
        const std::optional<double> typed = readNumber(_amount->text());
        // 0 is allowed and empties the stock; a negative figure or a text that is not a number is
        // refused.
        if (!typed || *typed < 0) {
            ShowToast::error(this, appText(QStringLiteral("productStockInputError")));
            co_return;
        }
        stockTo = typed;
    }
    const Product product = buildProduct();
    // Both live in the coroutine's frame until the call below has finished, so the controller may
    // stay a local object here.
    auto context = std::make_shared<WidgetControllerContext>(this);
    ProductController controller(context, _onClose);
    // The typed stock goes beside the product and not in it: product.amount still holds the figure
    // read when the editor opened.
    if (_product)
        co_await controller.update(product, stockTo);
    else
        co_await controller.create(product);
}

void AddProductPage::deleteProduct()
{
    if (!_product)
        return;
    auto context = std::make_shared<WidgetControllerContext>(this);
    // Shared, because this method returns while the deletion is still running. The lambda captures
    // nothing and takes the controller, id and callback by value, so they live in the coroutine's
    // own frame until it ends, even if the page is gone by then.
    auto controller = std::make_shared<ProductController>(context);
    Async::unawaited(
        [](std::shared_ptr<ProductController> c, QString id, std::function<void()> done) -> QCoro::Task<> {
            co_await c->delete_(id, done);
        }(controller, _product->id, _onClose),
        QStringLiteral("deleteProduct"));
}

// Looks the barcode up and takes over the fiscal code that belongs to it. The barcode field is
// only read, never changed.
QCoro::Task<> AddProductPage::lookupBarcode()
{
    const QString barcode = _barcode->text().trimmed();
    if (barcode.isEmpty()) {
        ShowToast::error(this, appText(QStringLiteral("enterBarcode")));
        co_return;
    }
    // Shown before the wait, so the user sees that the lookup has started.
    ShowToast::success(this, QStringLiteral("..."));
    QPointer<AddProductPage> self(this);
    const std::optional<Json> hit = co_await TasnifLookup::searchTasnifByGtin(barcode);
    if (!self)
        co_return;
    if (!hit) {
        ShowToast::error(this, appText(QStringLiteral("barcodeError")));
        co_return;
    }
    // A hit without a code changes nothing and ends quietly.
    const QString code = TasnifResult::fromJson(*hit).mxikCode;
    if (code.isEmpty())
        co_return;
    _mxik = code;
    // A package is picked for a given code, so the one chosen for the earlier code is dropped with
    // it.
    _package = std::nullopt;
    rebuild();
    // The name serves the message alone, so a missing one, or one that is not a string, becomes an
    // empty text and the code is still taken.
    const auto name = hit->find("mxikName");
    const QString mxikName = name != hit->end() && name->is_string() ? name->get<QString>() : QString();
    ShowToast::success(this, QStringLiteral("MXIK: ") + code + QStringLiteral("\n") + mxikName);
}

// The choice comes back through the callback and not as a result. The QPointer makes a late choice
// harmless when the page has already been destroyed.
void AddProductPage::openMxikPicker()
{
    QPointer<AddProductPage> self(this);
    auto* sheet = new ProductMxikScreen(_colors, [self](const QString& code) {
        if (self)
            self->setMxik(code);
    }, _name->text().trimmed());
    pushDesktopModal(sheet, this, ListPageParts::sheetWidth(this));
}

void AddProductPage::openPackagePicker()
{
    // The package picker is opened for a code, so without one the user is sent to choose that
    // first.
    if (!_mxik || _mxik->isEmpty()) {
        ShowToast::error(this, appText(QStringLiteral("firstSelectMXIKCode")));
        return;
    }
    QPointer<AddProductPage> self(this);
    auto* sheet = new ProductPackageScreen(_colors, *_mxik, [self](const QString& code) {
        if (self)
            self->setPackage(code);
    });
    pushDesktopModal(sheet, this, ListPageParts::sheetWidth(this));
}

void AddProductPage::openImageChooser()
{
    // Opened without a nested event loop: the choice arrives as a signal.
    auto* dialog = new QFileDialog(this);
    dialog->setObjectName(QStringLiteral("productImageChooser"));
    dialog->setFileMode(QFileDialog::ExistingFile);
    // The dialog frees itself once it closes. Cancelling sends no fileSelected, so the images stay
    // as they are.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<AddProductPage> self(this);
    connect(dialog, &QFileDialog::fileSelected, this, [self](const QString& file) {
        if (self)
            self->addImage(file);
    });
    dialog->open();
}

// ------------------------------------------------------------------ layout

void AddProductPage::rebuild()
{
    // Keep the scroll position over a rebuild (a chip added, a switch).
    int scroll = 0;
    // Read from the old form before it goes; on the first call there is none and the position
    // stays 0.
    if (_body) {
        if (auto* area = _body->findChild<QScrollArea*>(QStringLiteral("productFormScroll")))
            scroll = area->verticalScrollBar() ? area->verticalScrollBar()->value() : 0;
        _body->hide();
        // Most rebuilds start in a handler of a widget inside this very body, such as a switch or
        // a chip's close button. Deleting it at once would destroy that widget during its own
        // call, so it is hidden now and deleted by the event loop.
        _body->deleteLater();
    }
    _body = build();
    _outer->addWidget(_body);
    auto* area = _body->findChild<QScrollArea*>(QStringLiteral("productFormScroll"));
    if (!area || scroll <= 0)
        return;
    // The new form has no height until it is laid out (its scroll range is
    // 0 now): the position is put back as the range grows to hold it, and
    // given up once the user scrolls.
    QScrollBar* bar = area->verticalScrollBar();
    // Each handler has to end both connections, and neither exists when the first lambda is made,
    // so the handles are shared and filled in afterwards.
    auto restore = std::make_shared<QMetaObject::Connection>();
    auto userScroll = std::make_shared<QMetaObject::Connection>();
    *restore = connect(bar, &QScrollBar::rangeChanged, bar, [bar, scroll, restore, userScroll](int, int max) {
        // For a position of 600, a range that first grows to 400 scrolls to 400 and keeps waiting;
        // when it reaches 900 the bar goes to 600 and both handlers end. A form that has become
        // shorter stays at its lower end.
        bar->setValue(qMin(scroll, max));
        if (max >= scroll) {
            disconnect(*restore);
            disconnect(*userScroll);
        }
    });
    *userScroll = connect(bar, &QScrollBar::actionTriggered, bar, [restore, userScroll] {
        disconnect(*restore);
        disconnect(*userScroll);
    });
}

// Builds the whole form from the page's state and changes none of it. The texts survive a rebuild
// because the controllers belong to the page and the new fields are attached to them again. The
// menus are filled with what their lists hold at this moment.
QWidget* AddProductPage::build()
{
    const AppColors& c = _colors;
    auto* body = new QWidget;
    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(0, 0, 0, 0);

    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("productFormScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* form = new QWidget;
    ListPageParts::paintPageBackground(form, c);
    auto* f = new QVBoxLayout(form);
    f->setContentsMargins(24, 16, 24, 24);
    f->setSpacing(10);
    scroll->setWidget(form);
    col->addWidget(scroll);

    // The common one-line field. It captures by reference, so it can be used during build only and
    // must not be kept by a handler.
    const auto field = [&](TextController* controller, const QString& hintKey, const char* name,
                           std::function<void(const QString&)> onChanged = {}, bool noKeyboard = false) {
        AppTextField::Options o;
        o.controller = controller;
        o.colors = c;
        o.fillColor = c.cardColor();
        o.hint = appText(hintKey);
        o.maxLines = 1;
        o.onChanged = std::move(onChanged);
        o.noKeyboard = noKeyboard;
        auto* w = new AppTextField(o);
        w->setObjectName(QString::fromLatin1(name));
        return w;
    };

    // 1. header
    auto* head = new QHBoxLayout;
    auto* back = new AppSimpleButton(c, [this] {
        if (_onClose)
            _onClose();
    });
    back->setObjectName(QStringLiteral("productBackButton"));
    head->addWidget(back);
    auto* title = productFormText(appText(QStringLiteral("addProductAppbarTitle")), AppFonts::extraBold(24),
                                  c.textColor());
    title->setObjectName(QStringLiteral("pageTitle"));
    head->addWidget(title, 1);
    f->addLayout(head);

    // 2. name
    f->addWidget(requiredLabel(c, QStringLiteral("productName")));
    f->addWidget(field(_name, QStringLiteral("addProductNameHint"), "productNameField"));

    // 3. cost, percent, price
    f->addWidget(requiredLabel(c, QStringLiteral("addProductPrice")));
    auto* prices = new QHBoxLayout;
    prices->setSpacing(10);
    {
        AppTextField::Options o;
        o.controller = _cost;
        o.colors = c;
        o.fillColor = c.cardColor();
        o.hint = appText(QStringLiteral("oldPriceHint"));
        o.onChanged = [this](const QString& t) { onCostChanged(t); };
        // With the recipe cost in use the figure comes from the recipe, so the field takes no
        // typing. setUseRecipeCost rebuilds for this reason.
        o.noKeyboard = _useRecipeCost;
        o.pickerMode = _useRecipeCost;
        o.maxLines = 1;
        auto* cost = new AppTextField(o);
        cost->setObjectName(QStringLiteral("productCostField"));
        prices->addWidget(cost, 1);
    }
    prices->addWidget(field(_percent, QStringLiteral("pricePercentHint"), "productPercentField",
                            [this](const QString& t) { onPercentChanged(t); }),
                      1);
    prices->addWidget(field(_price, QStringLiteral("addProductPrice"), "productPriceField",
                            [this](const QString& t) { onPriceChanged(t); }),
                      1);
    f->addLayout(prices);

    // 4. recipe cost switch
    if (_recipe && _recipeCost && *_recipeCost > 0) {
        // Offered only when the recipe gives a cost above 0; switching to a cost of 0 would bring
        // the price to 0 as well. The tile shows the cost that would be used.
        auto* use = new SwitchTile(c, appText(QStringLiteral("useRecipeCostLabel")), oneDecimal(*_recipeCost),
                                   _useRecipeCost, [this](bool on) { setUseRecipeCost(on); });
        use->setObjectName(QStringLiteral("useRecipeCostSwitch"));
        f->addWidget(use);
    }

    // 5. amount and measure
    f->addWidget(requiredLabel(c, QStringLiteral("amountLabel")));
    auto* amountRow = new QHBoxLayout;
    amountRow->setSpacing(10);
    amountRow->addWidget(field(_amount, QStringLiteral("amountHint"), "productAmountField"), 2);
    {
        QList<CustomPopupItem> items;
        // Empty until the list has loaded; the watcher then rebuilds and the menu gets its
        // entries.
        const QList<ProductMeasure> measures = globalContainer().read(productMeasureProvider).valueOr({});
        // The name is copied into the handler, because the loop variable is gone by the time an
        // entry is tapped.
        for (const ProductMeasure& m : measures)
            items.append({m.name, std::nullopt, [this, name = m.name] { chooseMeasure(name); }, std::nullopt});
        AppTextField::Options o;
        o.controller = _measureText;
        o.colors = c;
        o.fillColor = c.cardColor();
        o.hint = appText(QStringLiteral("measures"));
        o.maxLines = 1;
        o.pickerMode = true;
        o.noKeyboard = true;
        auto* measure = new AppTextField(o);
        measure->setObjectName(QStringLiteral("productMeasureField"));
        auto* menu = new CustomPopupMenu(measure, c, items);
        menu->setObjectName(QStringLiteral("productMeasureMenu"));
        amountRow->addWidget(menu, 1);
    }
    f->addLayout(amountRow);

    // 6. category
    f->addWidget(requiredLabel(c, QStringLiteral("addProductCategoryHint")));
    {
        QList<CustomPopupItem> items;
        const QList<Category> categories = globalContainer().read(categoryProvider).valueOr({});
        // The handler holds its own copy of the category, so it stays valid if the list is
        // reloaded while the menu is open.
        for (const Category& cat : categories)
            items.append({cat.name, std::nullopt, [this, cat] { chooseCategory(cat); }, std::nullopt});
        AppTextField::Options o;
        o.controller = _categoryText;
        o.colors = c;
        o.fillColor = c.cardColor();
        o.hint = appText(QStringLiteral("Categories"));
        o.maxLines = 1;
        o.pickerMode = true;
        o.noKeyboard = true;
        auto* category = new AppTextField(o);
        category->setObjectName(QStringLiteral("productCategoryField"));
        auto* menu = new CustomPopupMenu(category, c, items);
        menu->setObjectName(QStringLiteral("productCategoryMenu"));
        f->addWidget(menu);
    }

    // 7. image
    f->addWidget(ListPageParts::formLabel(c, appText(QStringLiteral("productImageLabel"))));
    {
        auto* imageRow = new QHBoxLayout;
        auto* box = new ProductImageBox(c, _images.isEmpty() ? QString() : _images.first());
        box->setObjectName(QStringLiteral("productImageBox"));
        box->setOnTap([this] { openImageChooser(); });
        // The prompt stretches over the row, while a picture keeps its fixed square and the
        // stretch added below takes the rest.
        imageRow->addWidget(box, _images.isEmpty() ? 1 : 0);
        if (!_images.isEmpty()) {
            // A child of the image box and not of the row, so it lies on the picture, at x = 152
            // of its 200 px. It also goes away together with the box.
            auto* remove = new RowIconButton(c, AppIcon::trash, AppColors::warning(), [this] { clearImages(); }, box);
            remove->setObjectName(QStringLiteral("productImageDelete"));
            remove->move(200 - 48, 8);
            imageRow->addStretch(1);
        }
        f->addLayout(imageRow);
    }

    // 8. barcode
    f->addWidget(ListPageParts::formLabel(c, appText(QStringLiteral("productBarcodeLabel"))));
    {
        auto* row = new QHBoxLayout;
        AppTextField::Options o;
        o.controller = _barcode;
        o.colors = c;
        o.fillColor = c.cardColor();
        o.hint = appText(QStringLiteral("enterBarcode"));
        o.prefixIcon = AppIcon::qrCode;
        o.maxLines = 1;
        auto* barcode = new AppTextField(o);
        barcode->setObjectName(QStringLiteral("productBarcodeField"));
        row->addWidget(barcode, 1);
        AppPrimaryButton::Options b;
        b.colors = c;
        b.title = QStringLiteral("Tasnif");
        b.insets = QMargins(18, 12, 18, 12);
        b.onTap = [this] { Async::unawaited(lookupBarcode(), QStringLiteral("tasnifLookup")); };
        auto* tasnif = new AppPrimaryButton(b);
        tasnif->setObjectName(QStringLiteral("tasnifButton"));
        row->addWidget(tasnif);
        f->addLayout(row);
    }

    // 9. description
    f->addWidget(ListPageParts::formLabel(c, appText(QStringLiteral("productDescriptionLabel"))));
    {
        AppTextField::Options o;
        o.controller = _description;
        o.colors = c;
        o.fillColor = c.cardColor();
        o.hint = appText(QStringLiteral("productDescriptionHint"));
        o.minLines = 4;
        auto* description = new AppTextField(o);
        description->setObjectName(QStringLiteral("productDescriptionField"));
        f->addWidget(description);
    }

    // 10. presets
    f->addWidget(ListPageParts::formLabel(c, appText(QStringLiteral("presetAmounts"))));
    {
        auto* row = new QHBoxLayout;
        AppTextField::Options o;
        o.controller = _presetEntry;
        o.colors = c;
        o.fillColor = c.cardColor();
        o.hint = appText(QStringLiteral("presetAmountHint"));
        o.keyboardType = AppTextField::KeyboardType::number;
        o.maxLines = 1;
        // Enter and the plus button lead to the same method, so both follow the same rules for
        // what is accepted.
        o.onSubmitted = [this](const QString&) { addPreset(); };
        auto* entry = new AppTextField(o);
        entry->setObjectName(QStringLiteral("presetField"));
        row->addWidget(entry, 1);
        AppPrimaryButton::Options b;
        b.colors = c;
        b.icon = AppIcon::plus;
        b.insets = QMargins(16, 12, 16, 12);
        b.onTap = [this] { addPreset(); };
        auto* add = new AppPrimaryButton(b);
        add->setObjectName(QStringLiteral("presetAddButton"));
        row->addWidget(add);
        f->addLayout(row);
        if (!_presets.isEmpty()) {
            auto* chips = new QHBoxLayout;
            chips->setSpacing(8);
            // Each handler captures its value, not its position, so it stays right whatever the
            // order of the list.
            for (double v : _presets)
                chips->addWidget(presetChip(c, v, [this, v] { removePreset(v); }));
            chips->addStretch(1);
            f->addLayout(chips);
        }
    }

    // 11. unlimited
    f->addWidget(ListPageParts::formLabel(c, appText(QStringLiteral("unlimitedMode"))));
    auto* unlimited = new SwitchTile(c, appText(QStringLiteral("isUnlimitedModeHint")), QString(), _unlimited,
                                     [this](bool on) { setUnlimited(on); });
    unlimited->setObjectName(QStringLiteral("unlimitedSwitch"));
    f->addWidget(unlimited);

    // 12. marking
    f->addWidget(ListPageParts::formLabel(c, QStringLiteral("Markirovka")));
    auto* marking = new SwitchTile(c, QStringLiteral("Markirovka majburiy"),
                                   QStringLiteral("Sotuvda markirovka kodi skanerlanishi shart"), _requiresMarking,
                                   [this](bool on) { setRequiresMarking(on); });
    marking->setObjectName(QStringLiteral("requiresMarkingSwitch"));
    f->addWidget(marking);
    if (_requiresMarking) {
        auto* frame = new QWidget;
        frame->setObjectName(QStringLiteral("dispenseSaleRow"));
        // The selector names this one frame. A bare border rule would pass to the widgets inside
        // it and frame the icon and the switch too.
        frame->setStyleSheet(QStringLiteral("#dispenseSaleRow { border: 1px solid %1; border-radius: 12px; }")
                                 .arg(_dispenseSale ? QStringLiteral("#0D9488") : QStringLiteral("#C8CCD2")));
        auto* row = new QHBoxLayout(frame);
        row->setContentsMargins(12, 6, 12, 6);
        auto* icon = new QLabel;
        icon->setPixmap(appIconPixmap(AppIcon::drink, 24, QColor(0x0D, 0x94, 0x88)));
        row->addWidget(icon);
        auto* dispense = new SwitchTile(
            c, QStringLiteral("Quyib sotiladigan (idishdan porsiya)"),
            QStringLiteral("Idish ochilganda avans chek (narx=0, dona) yuboriladi, porsiyalar markirovkasiz sotiladi."),
            _dispenseSale, [this](bool on) { setDispenseSale(on); });
        dispense->setObjectName(QStringLiteral("dispenseSaleSwitch"));
        row->addWidget(dispense, 1);
        f->addWidget(frame);
    }

    // 13. fiscal codes
    f->addWidget(ListPageParts::formLabel(c, appText(QStringLiteral("fiscalDataTitle"))));
    {
        auto* row = new QHBoxLayout;
        row->setSpacing(10);
        // An unset code and an empty one are treated alike: the box then shows the prompt to
        // choose.
        auto* mxik = new ProductCodeBox(c, _mxik && !_mxik->isEmpty() ? *_mxik : appText(QStringLiteral("selectMXIKProduct")),
                                        [this] { openMxikPicker(); });
        mxik->setObjectName(QStringLiteral("mxikBox"));
        row->addWidget(mxik, 1);
        auto* package = new ProductCodeBox(
            c, _package && !_package->isEmpty() ? *_package : appText(QStringLiteral("selectMXIKPackage")),
            [this] { openPackagePicker(); });
        package->setObjectName(QStringLiteral("packageBox"));
        row->addWidget(package, 1);
        f->addLayout(row);
        auto* warning = productFormText(appText(QStringLiteral("fiscalDataWarningText")), AppFonts::regular(13),
                                        c.secondaryColor());
        f->addWidget(warning);
    }

    // 14. buttons
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    // A product not yet stored has nothing to delete.
    if (_product) {
        AppPrimaryButton::Options d;
        d.colors = c;
        d.title = appText(QStringLiteral("delete"));
        d.color = AppColors::warning();
        d.borderColor = AppColors::warning();
        d.insets = QMargins(28, 12, 28, 12);
        d.onTap = [this] { deleteProduct(); };
        auto* del = new AppPrimaryButton(d);
        del->setObjectName(QStringLiteral("productDeleteButton"));
        buttons->addWidget(del);
    }
    AppPrimaryButton::Options a;
    a.colors = c;
    // A product being changed is saved; a new one is added.
    a.title = appText(_product ? QStringLiteral("save") : QStringLiteral("add"));
    a.insets = QMargins(36, 12, 36, 12);
    // The tap handler cannot wait, so the coroutine runs on by itself and reports to the user
    // through its messages.
    a.onTap = [this] { Async::unawaited(confirm(), QStringLiteral("saveProduct")); };
    auto* add = new AppPrimaryButton(a);
    add->setObjectName(QStringLiteral("productSaveButton"));
    buttons->addWidget(add);
    f->addLayout(buttons);
    f->addStretch(1);
    return body;
}
