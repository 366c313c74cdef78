/*
 * Builds the recipe editor and keeps its lines in memory until save() hands them to the
 * controller. Two sets of state are kept apart: _lines holds the finished lines shown in the
 * table, while _chosen, _byproducts and the text fields hold the line being entered. addLine()
 * turns the second set into one entry of the first and then empties the form through clearForm().
 * Handlers that change the lines, product, chosen ingredient or by-products end in refresh(),
 * which redraws from that state. The pickers and the save finish later, so they reach the page
 * through a QPointer.
 */
#include "ui/screens/shopping_screens/add_recipe_page.h"

#include "controllers/recipe_controller.h"
#include "core/config/app_text.h"
#include "core/database/recipe_database.h"
#include "core/extensions/double_formatter.h"
#include "core/utils/async.h"
#include "providers/warehouse_providers.h"
#include "ui/config/app_fonts.h"
#include "ui/pages/shell_common.h"
#include "ui/screens/shopping_screens/choose_product_screen.h"
#include "ui/screens/warehouse_screens/warehouse_form.h"
#include "ui/widgets/app_buttons.h"
#include "ui/widgets/app_dialogs.h"
#include "ui/widgets/app_text_field.h"
#include "ui/widgets/list_page_parts.h"
#include "ui/widgets/show_toast.h"
#include "ui/widgets/text_controller.h"
#include "ui/widgets/widget_controller_context.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>

namespace {
const QColor kRecipeOrange = QColor::fromRgb(0xF5, 0x9E, 0x0B);

// The label has no parent yet; the layout it is added to takes it over. The fill is written as
// HexArgb because a plain name() would drop its alpha, and a fill of alpha 24 out of 255 would
// turn solid.
QLabel* recipeNote(const QString& text, const QColor& ink, const QColor& fill)
{
    auto* note = new QLabel(text);
    note->setWordWrap(true);
    note->setContentsMargins(12, 10, 12, 10);
    note->setFont(AppFonts::medium(13));
    note->setStyleSheet(QStringLiteral("color: %1; background: %2; border-radius: 10px;").arg(ink.name(), fill.name(QColor::HexArgb)));
    return note;
}
} // namespace

// Creates the widgets once, from top to bottom; later changes go through refresh(). The
// controllers are made in the initializer list because the fields built below are bound to them.
AddRecipePage::AddRecipePage(const AppColors& colors, std::optional<Recipe> recipe, QWidget* parent)
    : QWidget(parent)
    , _colors(colors)
    , _recipe(std::move(recipe))
    , _productShown(new TextController({}, this))
    , _chosenShown(new TextController({}, this))
    , _netto(new TextController({}, this))
    , _brutto(new TextController({}, this))
    , _price(new TextController({}, this))
    , _byShown(new TextController({}, this))
    , _byAmount(new TextController({}, this))
{
    setObjectName(QStringLiteral("AddRecipePage"));
    // Editing works on copies of the stored product and items. _recipe itself stays untouched and
    // from here on marks that a stored recipe is open: it locks the product and enables deletion.
    if (_recipe) {
        _product = _recipe->product;
        _lines = _recipe->items;
        _productShown->setText(_product->name);
    }
    _model = new WarehouseTableModel<RecipeItem>(
        [](const RecipeItem& line, int column) -> WarehouseCell {
            const QString measure = line.ingredient.measure.value_or(QString());
            // The case numbers must match the column list given to the table and the titles given
            // to the model below: seven columns, 0 to 6, with the remove cell as the default.
            switch (column) {
            case 0:
                return WarehouseCell::picture(line.ingredient.name, line.ingredient.image);
            case 1: {
                WarehouseCell c = WarehouseCell::plain(line.ingredient.name, true);
                if (line.ingredient.recipeId)
                    c.tag = QStringLiteral("YTM");
                // By-products appear as the second text of the name cell, joined with commas. A
                // line without any gives an empty string.
                QStringList by;
                for (const ByproductItem& b : line.byproducts.value_or(QList<ByproductItem>()))
                    by << b.ingredientName + QStringLiteral(": ") + DoubleFormatter::toMeasure(b.amount)
                              + QStringLiteral(" · ") + appText(QStringLiteral("chiqindi"));
                c.second = by.join(QStringLiteral(", "));
                return c;
            }
            // A line without a gross amount shows its net amount here, so both amount columns then
            // read the same.
            case 2:
                return WarehouseCell::plain(DoubleFormatter::toMeasure(line.bruttoAmount.value_or(line.amount))
                                            + QLatin1Char(' ') + measure);
            case 3: return WarehouseCell::plain(DoubleFormatter::toMeasure(line.amount) + QLatin1Char(' ') + measure, true);
            case 4: {
                // The percentage is worked out from the amounts, not read from the line's
                // yieldPercent. Net 0.75 of gross 1 gives 75% in the warning colour; with no gross
                // amount the net is divided by itself and gives 100%. A divisor of 0 also gives
                // 100 and avoids a division by zero. The colour is chosen before rounding.
                const double divisor = line.bruttoAmount.value_or(line.amount);
                const double y = divisor > 0 ? line.amount / divisor * 100 : 100;
                return WarehouseCell::plain(QString::number(std::llround(y)) + QLatin1Char('%'), true,
                                            y >= 80 ? AppColors::primary() : AppColors::warning());
            }
            case 5: return WarehouseCell::plain(DoubleFormatter::price(line.price.value_or(0)) + QStringLiteral(" UZS"));
            default: return WarehouseCell::removeAction();
            }
        },
        this);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    const Shell::ScrollColumn scrolled = Shell::scrollColumn(QMargins(24, 24, 24, 24), 14);
    QScrollArea* scroll = scrolled.scroll;
    QVBoxLayout* col = scrolled.column;

    auto* productRow = new QHBoxLayout;
    productRow->addWidget(WarehouseForm::field(colors, {.name = QStringLiteral("productField"),
                                                        .hintKey = QStringLiteral("products"),
                                                        .controller = _productShown, .readOnly = true,
                                                        .onTap = [this] { openProductPicker(); }}), 1);
    // Only a stored recipe has an id to delete, so a new one gets no button.
    if (_recipe) {
        auto* remove = new RowIconButton(colors, AppIcon::trash, AppColors::warning(), [this] { deleteRecipe(); });
        remove->setObjectName(QStringLiteral("deleteRecipeButton"));
        productRow->addWidget(remove);
    }
    col->addLayout(productRow);

    _table = new WarehouseTable(colors,
                                {{QString(), 1},
                                 {QStringLiteral("productName"), 4},
                                 {QStringLiteral("brutto"), 2},
                                 {QStringLiteral("netto"), 2},
                                 {QString(), 1},
                                 {QStringLiteral("price"), 2},
                                 {QString(), 1}},
                                _model, 60);
    _model->setTitles({QString(), appText(QStringLiteral("productName")), appText(QStringLiteral("brutto")),
                       appText(QStringLiteral("netto")), QStringLiteral("%"), appText(QStringLiteral("price")), QString()});
    _table->fitRows();
    // The column is ignored because the remove cell is the only action cell this model makes.
    connect(_table, &WarehouseTable::actionTapped, this, [this](int row, int) { removeLine(row); });
    col->addWidget(_table);

    _totals = new QWidget;
    _totals->setObjectName(QStringLiteral("recipeTotals"));
    auto* totals = new QVBoxLayout(_totals);
    totals->setContentsMargins(14, 10, 14, 10);
    // Adds one row to the totals and passes the two new labels back through the reference
    // parameters, so the member pointers are set here. refresh() uses all four and must not run
    // before both calls.
    auto twoSided = [&](QLabel*& left, QLabel*& right) {
        auto* row = new QHBoxLayout;
        left = new QLabel;
        left->setFont(AppFonts::medium(14));
        right = new QLabel;
        right->setFont(AppFonts::extraBold(16));
        row->addWidget(left, 1);
        row->addWidget(right);
        totals->addLayout(row);
    };
    twoSided(_totalLabel, _totalValue);
    _totalValue->setObjectName(QStringLiteral("recipeTotal"));
    twoSided(_foodLabel, _foodValue);
    _foodValue->setObjectName(QStringLiteral("foodCost"));
    col->addWidget(_totals);

    // The line form.
    col->addWidget(recipeNote(appText(QStringLiteral("bruttoNettoInfo")), QColor(0x25, 0x63, 0xEB), QColor(0x25, 0x63, 0xEB, 24)));
    auto* first = new QHBoxLayout;
    first->addWidget(WarehouseForm::field(colors, {.name = QStringLiteral("ingredientField"),
                                                   .hintKey = QStringLiteral("productName"),
                                                   .controller = _chosenShown, .readOnly = true,
                                                   .onTap = [this] { openIngredientPicker(false); }}), 3);
    first->addWidget(WarehouseForm::field(colors, {.name = QStringLiteral("bruttoField"),
                                                   .hintKey = QStringLiteral("brutto"), .controller = _brutto,
                                                   .number = true,
                                                   .onChanged = [this](const QString& t) { onBruttoChanged(t); }}), 2);
    col->addLayout(first);
    auto* second = new QHBoxLayout;
    // Typing a net amount by hand stops it following the gross amount, and emptying the field lets
    // it follow again. _filling is true while onBruttoChanged() writes here, so that write is not
    // taken for typing.
    second->addWidget(WarehouseForm::field(colors, {.name = QStringLiteral("nettoField"),
                                                    .hintKey = QStringLiteral("netto"), .controller = _netto,
                                                    .number = true, .onChanged = [this](const QString& t) {
                                                        if (!_filling)
                                                            _nettoFollows = t.isEmpty();
                                                    }}));
    second->addWidget(WarehouseForm::field(colors, {.name = QStringLiteral("linePriceField"),
                                                    .hintKey = QStringLiteral("price"), .controller = _price,
                                                    .number = true}));
    col->addLayout(second);

    // The whole block is hidden until an ingredient is chosen, since by-products belong to the
    // line being entered.
    _byBlock = new QWidget;
    _byBlock->setObjectName(QStringLiteral("byproductBlock"));
    auto* byCol = new QVBoxLayout(_byBlock);
    byCol->setContentsMargins(0, 0, 0, 0);
    byCol->addWidget(recipeNote(appText(QStringLiteral("byproductInfo")), kRecipeOrange, QColor(0xF5, 0x9E, 0x0B, 28)));
    auto* byTitle = new QLabel(appText(QStringLiteral("byproducts")));
    byTitle->setFont(AppFonts::extraBold(14));
    byCol->addWidget(byTitle);
    auto* byListHost = new QWidget;
    _byList = new QVBoxLayout(byListHost);
    _byList->setContentsMargins(0, 0, 0, 0);
    byCol->addWidget(byListHost);
    auto* byRow = new QHBoxLayout;
    byRow->addWidget(WarehouseForm::field(colors, {.name = QStringLiteral("byproductField"),
                                                   .hintKey = QStringLiteral("byproductIngredient"),
                                                   .controller = _byShown, .readOnly = true,
                                                   .onTap = [this] { openIngredientPicker(true); }}), 3);
    byRow->addWidget(WarehouseForm::field(colors, {.name = QStringLiteral("byproductAmountField"),
                                                   .hintKey = QStringLiteral("amount"), .controller = _byAmount,
                                                   .number = true}), 2);
    {
        AppPrimaryButton::Options o;
        o.colors = colors;
        o.title = QStringLiteral("+");
        o.color = kRecipeOrange;
        o.borderColor = kRecipeOrange;
        o.insets = QMargins(16, 10, 16, 10);
        o.onTap = [this] { addByproduct(); };
        auto* plus = new AppPrimaryButton(o);
        plus->setObjectName(QStringLiteral("addByproductButton"));
        byRow->addWidget(plus);
    }
    byCol->addLayout(byRow);
    col->addWidget(_byBlock);

    auto* buttons = new QHBoxLayout;
    auto button = [&](const char* name, const QString& key, QColor fill, QColor text, QColor border,
                      SimpleButton::Action onTap) {
        buttons->addWidget(WarehouseForm::button(colors, name, key, fill, text, border, std::move(onTap)), 1);
    };
    button("clearLineButton", QStringLiteral("delete"), Qt::white, AppColors::warning(), AppColors::warning(),
           [this] { clearForm(); });
    button("addLineButton", QStringLiteral("add"), AppColors::primary(), Qt::white, AppColors::primary(),
           [this] { addLine(); });
    col->addLayout(buttons);
    col->addStretch(1);
    outer->addWidget(scroll, 1);

    ConfirmCancelButton::Options pair;
    pair.colors = colors;
    // save() is a coroutine and the button does not wait for it; the outcome is reported through
    // saveEnded.
    pair.onConfirm = [this] { Async::unawaited(save(), QStringLiteral("AddRecipePage")); };
    auto* bottom = new ConfirmCancelButton(pair);
    bottom->setContentsMargins(24, 0, 24, 24);
    outer->addWidget(bottom);
    // Must come last: it uses the model, the total labels and the by-product list created above.
    refresh();
}

// Net 0.8 of gross 1 gives 80. Testing for a value above 0 first keeps an unset or zero gross
// amount out of the division.
double AddRecipePage::yieldPercent(double netto, std::optional<double> brutto)
{
    return brutto && *brutto > 0 ? netto / *brutto * 100 : 100;
}

// A line's price already covers its whole amount, so it is not multiplied again: lines of 12000
// and 3000 give 15000.
double AddRecipePage::totalCost(const QList<RecipeItem>& lines)
{
    double sum = 0;
    for (const RecipeItem& line : lines)
        sum += line.price.value_or(0);
    return sum;
}

// Lines costing 15000 in a product priced 50000 give 30. The negated comparison turns away a NaN
// price as well as 0 and below.
std::optional<double> AddRecipePage::foodCost(const QList<RecipeItem>& lines, const std::optional<Product>& product)
{
    if (!product || !(product->price > 0))
        return std::nullopt;
    return totalCost(lines) / product->price * 100;
}

QString AddRecipePage::totalText() const
{
    return _totalValue->text();
}

// isVisible() is also false while a parent is hidden, so the text is checked too. refresh() blanks
// the label when there is no food cost, which makes an empty result mean "none".
QString AddRecipePage::foodCostText() const
{
    return _foodValue->isVisible() || !_foodValue->text().isEmpty() ? _foodValue->text() : QString();
}

// Redraws everything that depends on _lines, _product, _chosen and _byproducts; call it after
// changing any of them. It does not write to the text fields, so half-typed input survives.
void AddRecipePage::refresh()
{
    _model->setRecords(_lines);
    _totals->setVisible(!_lines.isEmpty());
    _totalLabel->setText(appText(QStringLiteral("totalPrice")) + QStringLiteral(" (") + QString::number(_lines.size())
                         + QLatin1Char(' ') + appText(QStringLiteral("recipeItems")).toLower() + QStringLiteral("):"));
    _totalValue->setText(DoubleFormatter::priceUZS(totalCost(_lines)));
    _totalValue->setStyleSheet(QStringLiteral("color: %1;").arg(AppColors::primary().name()));
    const std::optional<double> food = foodCost(_lines, _product);
    _foodLabel->setText(appText(QStringLiteral("foodCost")));
    _foodValue->setText(food ? QString::number(*food, 'f', 1) + QLatin1Char('%') : QString());
    // A share above 35 percent is shown in the warning colour; exactly 35 still gets the primary
    // one.
    _foodValue->setStyleSheet(QStringLiteral("color: %1;")
                                  .arg((food && *food > 35 ? AppColors::warning() : AppColors::primary()).name()));
    _foodLabel->setVisible(food.has_value());
    _foodValue->setVisible(food.has_value());

    _byBlock->setVisible(_chosen.has_value());
    // The rows are rebuilt from nothing each time. takeAt() only detaches the layout item, which
    // does not own its widget, so both have to be deleted.
    while (QLayoutItem* item = _byList->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const ByproductItem& b : _byproducts) {
        auto* row = new QWidget;
        auto* l = new QHBoxLayout(row);
        l->setContentsMargins(0, 0, 0, 0);
        l->addWidget(new QLabel(b.ingredientName), 1);
        l->addWidget(new QLabel(DoubleFormatter::toMeasure(b.amount)));
        // The button's handler outlives this loop and the list entry may be gone by then, so it
        // captures its own copy of the id.
        const QString id = b.ingredientId;
        auto* remove = new RowIconButton(_colors, AppIcon::close, AppColors::warning(), [this, id] { removeByproduct(id); });
        remove->setObjectName(QStringLiteral("removeByproduct"));
        l->addWidget(remove);
        _byList->addWidget(row);
    }
}

void AddRecipePage::chooseProduct(const Product& product)
{
    _product = product;
    _productShown->setText(product.name);
    refresh();
}

void AddRecipePage::openProductPicker()
{
    // The product of a stored recipe cannot change.
    if (_recipe)
        return;
    // The picker calls back later, when this page may already be destroyed; the QPointer is then
    // null and the choice is dropped.
    QPointer<AddRecipePage> self(this);
    pushDesktopModal(new ChooseProductScreen(
                         [self](const Product& p) {
                             if (self)
                                 self->chooseProduct(p);
                         },
                         _colors),
                     this, ListPageParts::sheetWidth(this, 600));
}

// One picker serves both fields; the flag is captured by value and decides whether the choice
// becomes the line's ingredient or a by-product.
void AddRecipePage::openIngredientPicker(bool byproduct)
{
    QPointer<AddRecipePage> self(this);
    pushDesktopModal(new ChooseIngredientScreen(
                         [self, byproduct](const Ingredient& g) {
                             if (!self)
                                 return;
                             if (byproduct)
                                 self->chooseByproductIngredient(g);
                             else
                                 self->chooseIngredient(g);
                         },
                         _colors),
                     this, ListPageParts::sheetWidth(this, 600));
}

// Picking an ingredient that already has a line takes that line out of _lines at once, and only
// addLine() puts a new one in. This is how a line is replaced. The by-product entries are dropped
// because they were entered for the previous choice.
void AddRecipePage::chooseIngredient(const Ingredient& ingredient)
{
    _lines.removeIf([&](const RecipeItem& line) { return line.ingredient.id == ingredient.id; });
    _chosen = ingredient;
    _chosenShown->setText(ingredient.name);
    // Starts with the price of one unit, or empty when the ingredient has none; onBruttoChanged()
    // replaces it with the cost of the typed amount.
    _price->setText(ingredient.unitPrice ? WarehouseForm::fixed(*ingredient.unitPrice, 2) : QString());
    _byproducts.clear();
    _byIngredient.reset();
    _byShown->clear();
    _byAmount->clear();
    refresh();
}

// Only remembers the choice; it enters the list once addByproduct() finds an amount too. Nothing
// drawn by refresh() depends on it.
void AddRecipePage::chooseByproductIngredient(const Ingredient& ingredient)
{
    _byIngredient = ingredient;
    _byShown->setText(ingredient.name);
}

// Derives the price from the gross amount, since trimmed waste is paid for as well: 1.5 at a unit
// price of 12000 gives 18000. Text that does not read as a number leaves the price and net fields
// as they were. Without a chosen ingredient or unit price the result is 0.
void AddRecipePage::onBruttoChanged(const QString& text)
{
    const std::optional<double> brutto = WarehouseForm::readNumber(text);
    if (!brutto)
        return;
    const double unit = _chosen ? _chosen->unitPrice.value_or(0) : 0;
    _price->setText(WarehouseForm::fixed(unit * *brutto, 2));
    // With no net amount typed, entering gross 1, then 1.5 carries both values over. After the
    // user types net 1.2, a change to gross 2 leaves the 1.2 alone.
    if (_netto->text().isEmpty() || _nettoFollows) {
        _filling = true;
        _netto->setText(text);
        _filling = false;
        _nettoFollows = true;
    }
}

// Needs a chosen ingredient and a readable net amount; a refusal leaves the form as it was. Gross
// amount and price are optional: they are refused only when non-finite, and stay unset in the line
// when readNumber() gives nothing.
void AddRecipePage::addLine()
{
    if (!_chosen) {
        ShowToast::error(this, appText(QStringLiteral("selectProductError")));
        return;
    }
    const std::optional<double> netto = WarehouseForm::readNumber(_netto->text());
    if (!netto || WarehouseForm::isNonFinite(_brutto->text()) || WarehouseForm::isNonFinite(_price->text())) {
        ShowToast::error(this, appText(QStringLiteral("amountInputError")));
        return;
    }
    RecipeItem line;
    line.ingredient = *_chosen;
    line.amount = *netto;
    line.bruttoAmount = WarehouseForm::readNumber(_brutto->text());
    line.yieldPercent = yieldPercent(*netto, line.bruttoAmount);
    line.price = WarehouseForm::readNumber(_price->text());
    // The optional stays unset rather than holding an empty list.
    if (!_byproducts.isEmpty())
        line.byproducts = _byproducts;
    _lines.append(line);
    // The line holds its own copies by now, so the form can be emptied; this also runs the refresh
    // that shows the new line.
    clearForm();
}

// Empties only the line being entered and leaves _lines alone. Resetting _chosen makes the closing
// refresh hide the by-product block, and _nettoFollows returns to its starting value for the next
// line.
void AddRecipePage::clearForm()
{
    _nettoFollows = true;
    _chosen.reset();
    _chosenShown->clear();
    _price->clear();
    _netto->clear();
    _brutto->clear();
    _byproducts.clear();
    _byIngredient.reset();
    _byShown->clear();
    _byAmount->clear();
    refresh();
}

// Incomplete input or an amount that is not above 0 is ignored without a message. The entry waits
// in _byproducts until addLine() copies it into the line, so clearing the form or choosing another
// ingredient discards it.
void AddRecipePage::addByproduct()
{
    const std::optional<double> amount = WarehouseForm::readNumber(_byAmount->text());
    if (!_byIngredient || !amount || !(*amount > 0))
        return;
    ByproductItem b;
    b.ingredientId = _byIngredient->id;
    b.ingredientName = _byIngredient->name;
    b.amount = *amount;
    _byproducts.append(b);
    _byIngredient.reset();
    _byShown->clear();
    _byAmount->clear();
    refresh();
}

// Entries are matched by ingredient, and addByproduct() does not merge repeats, so two entries of
// one ingredient go together.
void AddRecipePage::removeByproduct(const QString& ingredientId)
{
    _byproducts.removeIf([&](const ByproductItem& b) { return b.ingredientId == ingredientId; });
    refresh();
}

void AddRecipePage::removeLine(int row)
{
    if (row < 0 || row >= _lines.size())
        return;
    // Copied, not referenced, because removeIf() moves and destroys elements of the list while the
    // id is still being compared. Every line with this ingredient goes, not just the tapped row.
    const QString id = _lines.at(row).ingredient.id;
    _lines.removeIf([&](const RecipeItem& line) { return line.ingredient.id == id; });
    refresh();
}

// Checks the product first, then the lines, and shows one message at a time. saveEnded is emitted
// only for an attempt that reached the controller, not for a refused one.
QCoro::Task<> AddRecipePage::save()
{
    if (_saving)
        co_return;
    if (!_product) {
        ShowToast::error(this, appText(QStringLiteral("selectProductError")));
        co_return;
    }
    if (_lines.isEmpty()) {
        ShowToast::error(this, appText(QStringLiteral("recipeItemsError")));
        co_return;
    }
    // Set before the first suspension, so a second tap during the save returns at once. Both
    // outcomes below must reset it, or the page could not save again.
    _saving = true;
    // The page can be destroyed while the save is suspended. After the co_await, members may be
    // touched only once this pointer has been checked.
    QPointer<AddRecipePage> self(this);
    auto controller = std::make_shared<RecipeController>(std::make_shared<WidgetControllerContext>(this));
    try {
        co_await controller->saveRecipe(_lines, *_product);
    } catch (...) {
        // The sheet stays open with its lines.
        if (self) {
            self->_saving = false;
            ShowToast::error(self, appText(QStringLiteral("sorryErrorText")));
            Q_EMIT self->saveEnded(false);
        }
        // Rethrown even when the page is gone, so that whoever runs the task still learns of the
        // failure.
        throw;
    }
    if (!self)
        co_return;
    _saving = false;
    // Emitted before the route is closed, so listeners hear of it while the page still exists.
    Q_EMIT saveEnded(true);
    closeRouteOf(this);
}

void AddRecipePage::deleteRecipe()
{
    if (!_recipe)
        return;
    // The deletion runs only after the question is answered; its lambda holds the id alone and
    // does not use the page.
    const QString id = _recipe->id;
    confirmDeleteAndClose(
        this, appText(QStringLiteral("deleteRecipeQuestion")),
        [id]() -> QCoro::Task<> {
            co_await RecipeDatabase().deleteRecipe(id);
            // Invalidated only after the delete has finished, since an earlier reload could still
            // read the old recipe. If the delete throws, neither provider is touched.
            globalContainer().invalidate(recipesProvider);
            globalContainer().invalidate(productRecipeProvider);
        },
        QStringLiteral("deleteRecipe"));
}
