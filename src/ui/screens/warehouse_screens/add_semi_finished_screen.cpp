/*
 * Edits a semi-finished product, which is stored as two records: an ingredient with stock, and a
 * recipe whose id the ingredient keeps in recipeId. The table and the cost card are drawn from
 * _lines by refresh, so a handler that changes the lines must call it. The line being entered is
 * held apart in _chosen and _amount until addLine moves it into _lines. For an edited product,
 * loadRecipe fills the lines after the form is built. save writes the ingredient under its stock
 * lock, then the recipe, then invalidates the lists.
 */
#include "ui/screens/warehouse_screens/add_semi_finished_screen.h"

#include "controllers/stock_notes.h"
#include "core/config/app_text.h"
#include "core/database/recipe_database.h"
#include "core/extensions/double_formatter.h"
#include "core/services/image_service.h"
#include "core/utils/async.h"
#include "core/utils/keyed_async_mutex.h"
#include "core/utils/uuid.h"
#include "providers/warehouse_providers.h"
#include "ui/config/app_fonts.h"
#include "ui/pages/shell_common.h"
#include "ui/screens/shopping_screens/choose_product_screen.h"
#include "ui/screens/warehouse_screens/warehouse_form.h"
#include "ui/widgets/app_buttons.h"
#include "ui/widgets/app_dialogs.h"
#include "ui/widgets/app_text_field.h"
#include "ui/widgets/custom/ingredient_category_selector.h"
#include "ui/widgets/list_page_parts.h"
#include "ui/widgets/show_toast.h"
#include "ui/widgets/text_controller.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
// The middle band of the yield share, from 70 up to but not including 90 percent.
const QColor kSemiOrange = QColor::fromRgb(0xF5, 0x9E, 0x0B);

// Frames content under a title row; trailing may be null. The style names the card by its object
// name, so the border stays off the widgets inside.
QWidget* semiCard(const QString& title, QLabel* trailing, QWidget* content)
{
    auto* card = new QWidget;
    card->setObjectName(QStringLiteral("semiCard"));
    card->setStyleSheet(QStringLiteral("#semiCard { border: 1px solid #E5E7EB; border-radius: 14px; }"));
    auto* col = new QVBoxLayout(card);
    col->setContentsMargins(14, 12, 14, 12);
    auto* head = new QHBoxLayout;
    auto* label = new QLabel(title);
    label->setFont(AppFonts::extraBold(15));
    head->addWidget(label, 1);
    if (trailing)
        head->addWidget(trailing);
    col->addLayout(head);
    col->addWidget(content);
    return card;
}
} // namespace

// Works out the cost from the lines and the typed yield. Lines of 2 at 10000 and 1 at 4000 give a
// total cost of 24000 and an input of 3; a yield of 2.4 then gives a unit cost of 10000 and a
// share of 80 percent. refresh and save both use it, so the cost shown and the cost stored follow
// the same rule.
AddSemiFinishedScreen::Costing AddSemiFinishedScreen::costing(const QList<RecipeItem>& lines, const QString& yieldText)
{
    Costing c;
    for (const RecipeItem& line : lines) {
        // A line without a unit price costs 0, but its amount still counts in the input.
        c.totalCost += line.ingredient.unitPrice.value_or(0) * line.amount;
        // Amounts are added as plain numbers; measures are not converted.
        c.totalInput += line.amount;
    }
    // A yield that can't be read counts as 0, which gives a unit cost of 0 instead of a division
    // by zero.
    c.yield = WarehouseForm::readNumber(yieldText).value_or(0);
    c.unitCost = c.yield > 0 ? c.totalCost / c.yield : 0;
    // In any other case the share stays unset, which yieldText and yieldColor treat as its own
    // case.
    if (!lines.isEmpty() && c.yield > 0 && c.totalInput > 0)
        c.yieldPercent = c.yield / c.totalInput * 100;
    return c;
}

QString AddSemiFinishedScreen::yieldText(const Costing& c)
{
    // Lines of no weight at all (stored recipes may hold them) give no share.
    if (!c.yieldPercent)
        return QStringLiteral("-");
    return QString::number(*c.yieldPercent, 'f', 1) + QLatin1Char('%');
}

QColor AddSemiFinishedScreen::yieldColor(const Costing& c)
{
    // Written as "not greater than" so that NaN also ends up grey.
    if (!(c.totalInput > 0) || !c.yieldPercent)
        return QColor(0x88, 0x88, 0x88);
    // Compared as shown, with one decimal: 69.95 shows 70.0 and is orange.
    const double p = std::round(*c.yieldPercent * 10) / 10;
    // 89.96 rounds to 90.0 and gets the primary colour, 89.94 rounds to 89.9 and is orange, and
    // 69.94 rounds to 69.9 and gets the warning colour.
    return p >= 90 ? AppColors::primary() : p >= 70 ? kSemiOrange : AppColors::warning();
}

// The order of the parts matters: the controllers get their values before the fields are built on
// them, and the labels and the cost layout exist before the first refresh, which uses them without
// checking.
AddSemiFinishedScreen::AddSemiFinishedScreen(const AppColors& colors, std::optional<Ingredient> ingredient,
                                             QWidget* parent)
    : QWidget(parent)
    , _colors(colors)
    , _ingredient(std::move(ingredient))
    , _name(new TextController({}, this))
    , _yield(new TextController({}, this))
    , _minStock(new TextController({}, this))
    , _maxStock(new TextController({}, this))
    , _amount(new TextController({}, this))
    , _chosenShown(new TextController({}, this))
    , _measureShown(new TextController({}, this))
    , _categoryShown(new TextController({}, this))
{
    setObjectName(QStringLiteral("AddSemiFinishedScreen"));
    if (_ingredient) {
        _name->setText(_ingredient->name);
        // The yield field opens with the current stock, because save writes the yield back as the
        // quantity.
        _yield->setText(WarehouseForm::fixed(_ingredient->quantity, 2));
        // A missing limit leaves its field empty, which is not the same as a limit of 0.
        if (_ingredient->minStock)
            _minStock->setText(WarehouseForm::fixed(*_ingredient->minStock, 2));
        if (_ingredient->maxStock)
            _maxStock->setText(WarehouseForm::fixed(*_ingredient->maxStock, 2));
        _category = _ingredient->category;
        _measure = _ingredient->measure.value_or(QString());
    }
    _measureShown->setText(_measure.isEmpty() ? QString() : appText(_measure));
    _categoryShown->setText(_category.value_or(QString()));

    // Turns a line and a column number into a cell. The numbers 0 to 5 follow the column list
    // given to the table below, so both must change together.
    _model = new WarehouseTableModel<RecipeItem>(
        [](const RecipeItem& line, int column) -> WarehouseCell {
            const double unit = line.ingredient.unitPrice.value_or(0);
            switch (column) {
            case 0:
                return WarehouseCell::picture(line.ingredient.name, line.ingredient.image);
            case 1: {
                WarehouseCell c = WarehouseCell::plain(line.ingredient.name, true);
                // Marks a line whose ingredient has a recipe of its own.
                if (line.ingredient.recipeId)
                    c.tag = QStringLiteral("YTM");
                return c;
            }
            case 2:
                return WarehouseCell::plain(DoubleFormatter::toMeasure(line.amount) + QLatin1Char(' ')
                                            + line.ingredient.measure.value_or(QString()));
            case 3: return WarehouseCell::plain(DoubleFormatter::priceUZS(unit), false, QColor(0x88, 0x88, 0x88));
            // Uses the ingredient's unit price, as costing does, and not the line's own price, so
            // the rows add up to the total cost.
            case 4: return WarehouseCell::plain(DoubleFormatter::priceUZS(unit * line.amount), true);
            default: return WarehouseCell::removeAction();
            }
        },
        this);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    const Shell::ScrollColumn scrolled = Shell::scrollColumn(QMargins(24, 24, 24, 24), 14, colors.isDark());
    QScrollArea* scroll = scrolled.scroll;
    QVBoxLayout* col = scrolled.column;

    if (_ingredient) {
        auto* head = new QHBoxLayout;
        auto* title = new QLabel(_ingredient->name);
        title->setFont(AppFonts::extraBold(20));
        head->addWidget(title);
        auto* badge = new QLabel(appText(QStringLiteral("semiFinished")));
        badge->setStyleSheet(QStringLiteral("color: white; background: %1; border-radius: 6px; padding: 2px 8px;")
                                 .arg(AppColors::primary().name()));
        head->addWidget(badge);
        head->addStretch(1);
        auto* remove = new RowIconButton(colors, AppIcon::trash, AppColors::warning(), [this] { deleteProduct(); });
        remove->setObjectName(QStringLiteral("deleteButton"));
        head->addWidget(remove);
        col->addLayout(head);
    }
    col->addWidget(WarehouseForm::field(colors, {.name = QStringLiteral("nameField"),
                                                 .hintKey = QStringLiteral("productName"), .controller = _name}));
    auto* kinds = new QHBoxLayout;
    // Sets the value and its shown text together. No refresh is needed, as no cost depends on the
    // category.
    kinds->addWidget(new IngredientCategorySelector(colors, _categoryShown, [this](const QString& name) {
        _category = name.isEmpty() ? std::nullopt : std::optional<QString>(name);
        _categoryShown->setText(name);
    }));
    kinds->addWidget(WarehouseForm::measurePicker(colors, _measureShown, [this](const QString& key) { chooseMeasure(key); }));
    col->addLayout(kinds);
    auto* limits = new QHBoxLayout;
    limits->addWidget(WarehouseForm::field(colors, {.name = QStringLiteral("minStockField"),
                                                    .hintKey = QStringLiteral("minStock"), .controller = _minStock,
                                                    .number = true}));
    limits->addWidget(WarehouseForm::field(colors, {.name = QStringLiteral("maxStockField"),
                                                    .hintKey = QStringLiteral("maxStock"), .controller = _maxStock,
                                                    .number = true}));
    col->addLayout(limits);
    _image = new WarehouseImageBox(colors, _ingredient ? _ingredient->image.value_or(QString()) : QString(), 220);
    col->addWidget(_image);

    // The recipe lines and the add form.
    auto* items = new QWidget;
    auto* itemsCol = new QVBoxLayout(items);
    itemsCol->setContentsMargins(0, 0, 0, 0);
    auto* table = new WarehouseTable(colors,
                                     {{QString(), 1},
                                      {QStringLiteral("productName"), 3},
                                      {QStringLiteral("amount"), 2},
                                      {QStringLiteral("unitPrice"), 2},
                                      {QStringLiteral("summ"), 2},
                                      {QString(), 1}},
                                     _model, 52);
    table->fitRows();
    // The row is used as an index into _lines, which holds because refresh gives the model the
    // lines in their own order.
    connect(table, &WarehouseTable::actionTapped, this, [this](int row, int) { removeLine(row); });
    itemsCol->addWidget(table);
    auto* form = new QHBoxLayout;
    form->addWidget(WarehouseForm::field(colors, {.name = QStringLiteral("ingredientField"),
                                                  .hintKey = QStringLiteral("productName"),
                                                  .controller = _chosenShown, .readOnly = true,
                                                  .onTap = [this] {
                                                      // The chooser calls back later from its own modal,
                                                      // so the callback tests whether this sheet still
                                                      // exists.
                                                      QPointer<AddSemiFinishedScreen> self(this);
                                                      pushDesktopModal(new ChooseIngredientScreen(
                                                                           [self](const Ingredient& g) {
                                                                               if (self)
                                                                                   self->chooseIngredient(g);
                                                                           },
                                                                           _colors),
                                                                       this, ListPageParts::sheetWidth(this, 600));
                                                  }}), 3);
    form->addWidget(WarehouseForm::field(colors, {.name = QStringLiteral("lineAmountField"),
                                                  .hintKey = QStringLiteral("amount"), .controller = _amount,
                                                  .number = true}), 2);
    itemsCol->addLayout(form);
    _lineCost = new QLabel;
    _lineCost->setObjectName(QStringLiteral("lineCost"));
    itemsCol->addWidget(_lineCost);
    auto* formButtons = new QHBoxLayout;
    // Captures by reference, so it may be called only while the constructor runs; the tap actions
    // are moved out of it into the buttons.
    auto button = [&](const char* name, const QString& key, QColor fill, QColor text, QColor border,
                      SimpleButton::Action onTap) {
        formButtons->addWidget(WarehouseForm::button(colors, name, key, fill, text, border, std::move(onTap)), 1);
    };
    // Cancels the line being entered; the pair at the bottom is for the whole sheet.
    button("cancelLineButton", QStringLiteral("cancel"), Qt::white, AppColors::warning(), AppColors::warning(),
           [this] { cancelLine(); });
    button("addLineButton", QStringLiteral("add"), AppColors::primary(), Qt::white, AppColors::primary(),
           [this] { addLine(); });
    itemsCol->addLayout(formButtons);
    _itemsCount = new QLabel;
    col->addWidget(semiCard(appText(QStringLiteral("recipeItems")), _itemsCount, items));

    // The cost card.
    auto* cost = new QWidget;
    auto* costCol = new QVBoxLayout(cost);
    costCol->setContentsMargins(0, 0, 0, 0);
    // The suffix is the measure at the time of building; chooseMeasure changes its label later.
    costCol->addWidget(WarehouseForm::field(colors, {.name = QStringLiteral("yieldField"),
                                                     .hintKey = QStringLiteral("yieldQuantity"), .controller = _yield,
                                                     .number = true, .suffix = _measure.toUpper()}));
    auto* rowsHost = new QWidget;
    rowsHost->setStyleSheet(QStringLiteral("background: white; border-radius: 10px;"));
    // Each refresh empties this layout and fills it again.
    _costRows = new QVBoxLayout(rowsHost);
    costCol->addWidget(rowsHost);
    col->addWidget(semiCard(appText(QStringLiteral("costCalculation")), nullptr, cost));
    col->addStretch(1);
    outer->addWidget(scroll, 1);

    ConfirmCancelButton::Options pair;
    pair.colors = colors;
    pair.onConfirm = [this] { Async::unawaited(save(), QStringLiteral("AddSemiFinishedScreen")); };
    auto* bottom = new ConfirmCancelButton(pair);
    bottom->setContentsMargins(24, 0, 24, 24);
    outer->addWidget(bottom);

    // Connected only after the stored values were set, so no refresh can run before the widgets it
    // needs exist.
    connect(_yield, &TextController::changed, this, &AddSemiFinishedScreen::refresh);
    connect(_amount, &TextController::changed, this, &AddSemiFinishedScreen::refresh);
    refresh();
    // A QCoro task starts at once. With no recipe to load it runs to its end inside this call,
    // refresh and signal included, so it has to come after all the widgets are built.
    Async::unawaited(loadRecipe(), QStringLiteral("semiFinishedRecipe"));
}

// Fills the lines of an edited product from its stored recipe. A new product, or a recipe that
// isn't found, keeps the lines as they are. The loaded signal comes in each of these cases, but
// not when the sheet went away during the wait.
QCoro::Task<> AddSemiFinishedScreen::loadRecipe()
{
    QPointer<AddSemiFinishedScreen> self(this);
    if (_ingredient && _ingredient->recipeId) {
        std::optional<Recipe> recipe = co_await RecipeDatabase().productRecipe(*_ingredient->recipeId);
        // The sheet may have been closed while the recipe was read; no member may be touched then.
        if (!self)
            co_return;
        if (recipe)
            _lines = recipe->items;
    }
    _loaded = true;
    refresh();
    Q_EMIT loaded();
}

// Reads a value by the object name that refresh gave its label, such as "unitCost". A row that
// isn't shown at the moment, such as "yieldPercent" without a yield, gives an empty string.
QString AddSemiFinishedScreen::costText(const QString& name) const
{
    auto* label = findChild<QLabel*>(name);
    return label ? label->text() : QString();
}

// Redraws everything that follows from the lines, the line being entered, the yield and the
// measure. It keeps no state of its own, so calling it once too often does no harm.
void AddSemiFinishedScreen::refresh()
{
    _model->setRecords(_lines);
    _itemsCount->setText(QString::number(_lines.size()) + QLatin1Char(' ') + appText(QStringLiteral("ingredients")));
    if (_chosen) {
        // An amount that can't be read yet counts as 0, so the line cost shows 0 while the field
        // is empty.
        const double amount = WarehouseForm::readNumber(_amount->text()).value_or(0);
        _lineCost->setText(appText(QStringLiteral("lineCost")) + QStringLiteral(": ")
                           + DoubleFormatter::priceUZS(_chosen->unitPrice.value_or(0) * amount));
    }
    _lineCost->setVisible(_chosen.has_value());

    // takeAt hands each item over to the caller. Most rows are nested layouts, and deleting a
    // layout does not delete its widgets, so those are removed first. They are deleted at once and
    // not later, since the new labels take the same object names and costText must not find the
    // old ones.
    while (QLayoutItem* item = _costRows->takeAt(0)) {
        if (item->layout()) {
            while (QLayoutItem* inner = item->layout()->takeAt(0)) {
                delete inner->widget();
                delete inner;
            }
        }
        delete item->widget();
        delete item;
    }
    const Costing c = costing(_lines, _yield->text());
    auto costRow = [this](const char* name, const QString& label, const QString& value, bool emphasised,
                          QColor color = {}) {
        auto* row = new QHBoxLayout;
        auto* l = new QLabel(label);
        l->setFont(emphasised ? AppFonts::extraBold(14) : AppFonts::medium(13));
        if (!emphasised)
            l->setStyleSheet(QStringLiteral("color: #888888;"));
        auto* v = new QLabel(value);
        v->setObjectName(QString::fromLatin1(name));
        v->setFont(emphasised ? AppFonts::extraBold(16) : AppFonts::medium(13));
        // The default colour is invalid and means that the label keeps the style it has.
        if (color.isValid())
            v->setStyleSheet(QStringLiteral("color: %1;").arg(color.name()));
        row->addWidget(l, 1);
        row->addWidget(v);
        _costRows->addLayout(row);
    };
    costRow("totalIngredientCost", appText(QStringLiteral("totalIngredientCost")), DoubleFormatter::priceUZS(c.totalCost), false);
    costRow("yieldQuantity", appText(QStringLiteral("yieldQuantity")),
            DoubleFormatter::toMeasure(c.yield) + QLatin1Char(' ') + _measure, false);
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    _costRows->addWidget(divider);
    costRow("unitCost", appText(QStringLiteral("unitCost")), DoubleFormatter::priceUZS(c.unitCost), true, AppColors::primary());
    // Nearly the condition under which costing gives a share. Lines whose amounts add up to 0 pass
    // here too, and their share then shows as "-" in grey.
    if (!_lines.isEmpty() && c.yield > 0) {
        costRow("totalInputWeight", appText(QStringLiteral("totalInputWeight")),
                DoubleFormatter::toMeasure(c.totalInput) + QLatin1Char(' ') + _measure, false);
        costRow("yieldPercent", appText(QStringLiteral("yieldPercent")), yieldText(c), false, yieldColor(c));
    }
}

// Takes the text key of the measure. The stored key, its shown text and the suffix of the yield
// field change together, and the refresh puts the new measure into the cost rows.
void AddSemiFinishedScreen::chooseMeasure(const QString& key)
{
    _measure = key;
    _measureShown->setText(appText(key));
    // Both lookups go by object name, and nothing happens when the field or its suffix label isn't
    // found.
    if (auto* suffix = findChild<AppTextField*>(QStringLiteral("yieldField")))
        if (auto* label = suffix->findChild<QLabel*>(QStringLiteral("fieldSuffix")))
            label->setText(key.toUpper());
    refresh();
}

// Starts a new line with the ingredient picked in the chooser; it enters the recipe only through
// addLine.
void AddSemiFinishedScreen::chooseIngredient(const Ingredient& ingredient)
{
    // A product can't be a line of its own recipe. A new product has no stored ingredient to
    // compare with, so the test is skipped for it.
    if (_ingredient && ingredient.id == _ingredient->id) {
        ShowToast::error(this, appText(QStringLiteral("circularDependency")));
        return;
    }
    // Choosing an ingredient that is already listed takes its line out, so addLine can append
    // without looking for duplicates.
    _lines.removeIf([&](const RecipeItem& line) { return line.ingredient.id == ingredient.id; });
    _chosen = ingredient;
    _chosenShown->setText(ingredient.name);
    _amount->clear();
    refresh();
}

void AddSemiFinishedScreen::addLine()
{
    if (!_chosen) {
        ShowToast::error(this, appText(QStringLiteral("selectProductError")));
        return;
    }
    const std::optional<double> amount = WarehouseForm::readNumber(_amount->text());
    // Written so that NaN is refused along with 0 and negative amounts.
    if (!amount || !(*amount > 0)) {
        ShowToast::error(this, appText(QStringLiteral("amountInputError")));
        return;
    }
    RecipeItem line;
    line.ingredient = *_chosen;
    line.amount = *amount;
    // The price of one unit at the time of adding, not the price of the whole line.
    line.price = _chosen->unitPrice;
    _lines.append(line);
    // Empties the entry fields and redraws the table. It must come last, because it resets
    // _chosen, which the line was copied from.
    cancelLine();
}

// Clears the entry fields only; the lines already in the recipe stay.
void AddSemiFinishedScreen::cancelLine()
{
    _chosen.reset();
    _chosenShown->clear();
    _amount->clear();
    refresh();
}

void AddSemiFinishedScreen::removeLine(int row)
{
    // A row outside the list is ignored.
    if (row < 0 || row >= _lines.size())
        return;
    // Copied before the removal, as a reference into the list would not survive the change.
    // Removal goes by ingredient, so if a stored recipe lists one ingredient twice, both lines go.
    const QString id = _lines.at(row).ingredient.id;
    _lines.removeIf([&](const RecipeItem& line) { return line.ingredient.id == id; });
    refresh();
}

// Checks the name, the lines, the yield and the limits in that order; the first that fails shows
// its message and ends the call with nothing stored and no signal.
QCoro::Task<> AddSemiFinishedScreen::save()
{
    if (_saving)
        co_return;
    const QString name = _name->text().trimmed();
    if (name.isEmpty()) {
        ShowToast::error(this, appText(QStringLiteral("nameInputError")));
        co_return;
    }
    if (_lines.isEmpty()) {
        ShowToast::error(this, appText(QStringLiteral("recipeItemsError")));
        co_return;
    }
    // Computed before the first wait, so the stored cost and yield are those of the moment of the
    // tap.
    const Costing c = costing(_lines, _yield->text());
    if (!(c.yield > 0)) {
        ShowToast::error(this, appText(QStringLiteral("yieldRequired")));
        co_return;
    }
    for (TextController* limit : {_minStock, _maxStock}) {
        if (WarehouseForm::isNonFinite(limit->text())) {
            ShowToast::error(this, appText(QStringLiteral("amountInputError")));
            co_return;
        }
    }
    // Set once the checks have passed and before the first wait, so a second tap can't start
    // another save.
    _saving = true;
    QPointer<AddSemiFinishedScreen> self(this);
    // One moment is used for the ingredient and the recipe, so their stamps agree.
    const DateTime now = DateTime::now();
    // Editing keeps the recipe id, so the same recipe is written again; an ingredient without a
    // recipe gets a new id.
    const QString recipeId = _ingredient && _ingredient->recipeId ? *_ingredient->recipeId : Uuid::v4();

    // A picked picture is copied into the images folder; the copy is stored.
    std::optional<QString> image;
    const QString picked = _image->path();
    if (!picked.isEmpty()) {
        // A picture that is already in the images folder keeps its path and isn't copied again.
        if (ImageService::isInImagesFolder(picked)) {
            image = picked;
        } else {
            try {
                // A failed copy doesn't stop the save: it is logged, and the product is stored
                // without a picture.
                image = co_await ImageService::copyImageToAppFolder(picked);
            } catch (const std::exception& e) {
                qWarning().noquote() << "semi-finished image copy failed:" << e.what();
            }
        }
        // If the sheet was closed during the copy, the save ends here, before either record is
        // written.
        if (!self)
            co_return;
    }

    const QString id = _ingredient ? _ingredient->id : Uuid::v4();
    RecipeDatabase store;
    // Declared outside the block because the recipe's product takes its measure after the lock is
    // released.
    Ingredient g;
    {
        // Held from the read to the write, so that stock changes which take the same lock for this
        // id can't fall between the two and be overwritten. The closing brace releases it.
        auto lock = co_await ingredientStockLocks().lock(id);
        // Not in a conditional expression: g++ 12 destroys its awaited value twice.
        std::optional<Ingredient> stored;
        if (_ingredient)
            stored = co_await store.getIngredient(id);
        // The row as stored now is the base, so fields this form doesn't show keep their latest
        // values. If the row is gone, the copy from the opening of the sheet serves; a new product
        // starts from an empty one.
        if (stored) {
            g = *stored;
        } else if (_ingredient) {
            g = *_ingredient;
        } else {
            g.id = id;
            g.quantity = 0;
            g.createdAt = now;
        }
        g.name = name;
        g.image = image;
        g.unitPrice = c.unitCost;
        // The yield replaces the stock and isn't added to it: a stock of 5 with a yield of 2.4
        // becomes 2.4.
        g.quantity = c.yield;
        g.measure = _measure.isEmpty() ? std::nullopt : std::optional<QString>(_measure);
        g.minStock = WarehouseForm::readNumber(_minStock->text());
        g.maxStock = WarehouseForm::readNumber(_maxStock->text());
        g.category = _category && !_category->isEmpty() ? _category : std::nullopt;
        // The link between the two records: the product below gets the same value as its id.
        g.recipeId = recipeId;
        g.updatedAt = now;
        co_await store.saveIngredient(g, std::nullopt, StockBooking::Book, ingredientNotes());
    }

    Product product;
    product.id = recipeId;
    product.name = name;
    // The recipe's price is the same unit cost the ingredient got, so the two records agree.
    product.price = c.unitCost;
    product.images = image ? std::optional<QStringList>(QStringList{*image}) : std::nullopt;
    product.measure = g.measure;
    product.percent = 0;
    product.amount = 1;
    product.unlimited = false;
    product.requiresMarking = false;
    product.isDispenseSale = false;
    product.useRecipeCost = false;
    product.index = 9999;
    co_await store.saveRecipe(Recipe(_lines, product, now, now));

    // Done before the sheet is tested: the stored data has changed whether or not the sheet is
    // still open, and other pages show these lists.
    ProviderContainer& providers = globalContainer();
    providers.invalidate(ingredientsProvider);
    providers.invalidate(semiFinishedProvider);
    providers.invalidate(recipesProvider);
    if (!self)
        co_return;
    _saving = false;
    // Emitted while the sheet still exists, then the sheet closes. This save only ever reports
    // true.
    Q_EMIT saveEnded(true);
    closeRouteOf(this);
}

void AddSemiFinishedScreen::deleteProduct()
{
    if (!_ingredient)
        return;
    // The task works on a copy and holds no pointer to the sheet.
    const Ingredient g = *_ingredient;
    confirmDeleteAndClose(
        this, appText(QStringLiteral("deleteProductQuestion")),
        [g]() -> QCoro::Task<> {
            RecipeDatabase store;
            // The recipe goes first, while the ingredient still holds its id. If this step throws,
            // the ingredient is still there and the delete can be repeated.
            if (g.recipeId)
                co_await store.deleteRecipe(*g.recipeId);
            co_await store.deleteIngredient(g.id);
            globalContainer().invalidate(ingredientsProvider);
            globalContainer().invalidate(semiFinishedProvider);
            globalContainer().invalidate(recipesProvider);
        },
        QStringLiteral("deleteSemiFinished"));
}
