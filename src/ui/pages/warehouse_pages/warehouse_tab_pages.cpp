/*
 * Builds the six list tabs of the warehouse page and the actions behind their buttons. Each
 * constructor makes a model from a lambda that turns a record and a column number into a cell,
 * puts a table over it, connects the taps, lays the page out and calls setRecords last, since that
 * needs the model. The semi-finished and recipes tabs also keep side data that their cell lambdas
 * read; when it arrives or changes, they refresh the cells without new records. Work that outlives
 * a tap holds a QPointer to its page or sheet and checks it after waiting, because the user can
 * close either meanwhile.
 */
#include "ui/pages/warehouse_pages/warehouse_tab_pages.h"

#include "controllers/recipe_controller.h"
#include "controllers/warehouse_controller.h"
#include "core/config/app_text.h"
#include "core/config/localization.h"
#include "core/database/recipe_database.h"
#include "core/extensions/double_formatter.h"
#include "core/services/warehouse_printer_services.h"
#include "core/utils/async.h"
#include "providers/provider_watcher.h"
#include "providers/warehouse_providers.h"
#include "ui/services/save_file_dialog.h"
#include "ui/config/app_fonts.h"
#include "ui/config/app_router.h"
#include "ui/screens/shopping_screens/add_recipe_page.h"
#include "ui/screens/shopping_screens/add_shopping_screen.h"
#include "ui/screens/shopping_screens/choose_product_screen.h"
#include "ui/screens/shopping_screens/shopping_excel_export.h"
#include "ui/screens/warehouse_screens/add_ingredient_screen.h"
#include "ui/screens/warehouse_screens/add_semi_finished_screen.h"
#include "ui/screens/warehouse_screens/add_supplier_screen.h"
#include "ui/screens/warehouse_screens/inventory_count_screen.h"
#include "ui/screens/warehouse_screens/warehouse_ingredient_detail_screen.h"
#include "ui/widgets/app_buttons.h"
#include "ui/widgets/app_dialogs.h"
#include "ui/widgets/list_page_parts.h"
#include "ui/widgets/show_toast.h"
#include "ui/widgets/widget_controller_context.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

const QColor kWarehouseRed = AppColors::warning();
// Marks an inventory count that is not completed yet.
const QColor kWarehouseOrange = QColor::fromRgb(0xF5, 0x9E, 0x0B);

// An absent value and an empty string both give the dash, so an empty cell does not look like one
// that failed to load.
QString orDash(const std::optional<QString>& text)
{
    return text && !text->isEmpty() ? *text : QStringLiteral("-");
}

// A missing measure counts as empty text: the number is still shown, followed by the space alone.
QString quantityText(double quantity, const std::optional<QString>& measure)
{
    return DoubleFormatter::toMeasure(quantity) + QLatin1Char(' ') + measure.value_or(QString());
}

WarehouseCell stockBadge(bool low, const AppColors& colors)
{
    // The fourth number of each badge colour is its alpha out of 255: 30 is about 12 % and 26
    // about 10 %, a faint wash behind text in the full colour.
    WarehouseCell c;
    c.text = low ? appText(QStringLiteral("lowStock")) : appText(QStringLiteral("ok"));
    c.color = low ? kWarehouseRed : AppColors::primary();
    c.badge = low ? QColor(0xD0, 0x53, 0x33, 30) : QColor(0x0B, 0xC2, 0x66, 26);
    Q_UNUSED(colors);
    return c;
}

// Lays a page out: the table filling it, the floating buttons over it.
void layOutTablePage(QWidget* page, QWidget* top, WarehouseTable* table)
{
    // A layout made with the page as its parent is installed on it at once. The bar and the table
    // come in without a parent; addWidget makes them children of the page, which then owns and
    // deletes them.
    auto* col = new QVBoxLayout(page);
    col->setContentsMargins(0, 8, 0, 0);
    col->setSpacing(8);
    // Tabs without a bar pass null here.
    if (top)
        col->addWidget(top);
    // The stretch of 1 gives the table the height that the bar leaves over.
    col->addWidget(table, 1);
}

} // namespace

// ------------------------------------------------------------------ ingredients

WarehouseIngredientsPage::WarehouseIngredientsPage(const AppColors& colors, QList<Ingredient> ingredients,
                                                   QWidget* parent)
    : WarehouseListPage(parent), _colors(colors)
{
    setObjectName(QStringLiteral("WarehouseIngredientsPage"));
    // The lambda outlives the constructor, so it takes the colours by copy; the parameter is only
    // a reference. It captures the page to ask the table whether it is folded.
    _model = new WarehouseTableModel<Ingredient>(
        [this, colors](const Ingredient& g, int column) -> WarehouseCell {
            // Worked out per cell, as the amount's colour, the badge and the row tint all depend
            // on it.
            const bool low = isLow(g);
            const QString price = g.unitPrice ? DoubleFormatter::priceUZS(*g.unitPrice) : QStringLiteral("-");
            // Folded on a narrow window: the category under the name, the
            // price under the amount, and a low stock tints its row (its
            // amount is red).
            const bool folded = _table && _table->folded();
            // Wraps the cells of columns 1, 2 and 6, the ones not marked foldsAway below. The
            // badge column is gone on a folded table, so the tint takes over its message there; on
            // a wide table the cell passes through unchanged.
            const auto tinted = [&](WarehouseCell cell) {
                if (folded && low)
                    cell.rowTint = QColor(0xD0, 0x53, 0x33, 30);
                return cell;
            };
            switch (column) {
            case 0: return WarehouseCell::picture(g.name, g.image);
            case 1: {
                WarehouseCell name = WarehouseCell::plain(g.name, true);
                if (folded)
                    name.second = orDash(g.category);
                return tinted(name);
            }
            // The red of a low amount does not depend on folding; only the second line and the
            // tint do.
            case 2: {
                WarehouseCell amount =
                    WarehouseCell::plain(quantityText(g.quantity, g.measure), true, low ? kWarehouseRed : QColor());
                if (folded)
                    amount.second = price;
                return tinted(amount);
            }
            case 3: return WarehouseCell::plain(price);
            case 4: return WarehouseCell::plain(orDash(g.category));
            case 5: return stockBadge(low, colors);
            default: return tinted(WarehouseCell::actions({AppIcon::pencil}));
            }
        },
        this);
    // The order of the columns is the contract with the switch above: the entry at position n is
    // filled by case n, and the last one by default. A column added or moved here has to be added
    // or moved there too.
    _table = new WarehouseTable(colors,
                                {{.titleKey = QString(), .flex = 1, .foldsAway = true},
                                 {.titleKey = QStringLiteral("productName"), .flex = 3,
                                  .foldedTitleKey = QStringLiteral("category"), .narrowTitleKey = QStringLiteral("name")},
                                 {.titleKey = QStringLiteral("amount"), .flex = 2, .foldedTitleKey = QStringLiteral("price")},
                                 {.titleKey = QStringLiteral("price"), .flex = 2, .foldsAway = true},
                                 {.titleKey = QStringLiteral("category"), .flex = 2, .foldsAway = true},
                                 {.titleKey = QStringLiteral("stock"), .flex = 2, .foldsAway = true},
                                 {.titleKey = QString(), .flex = 1}},
                                _model);
    // The cells' content depends on folded(), not just on the records, so a fold or unfold has to
    // refresh them; otherwise second lines and tints would belong to the former width.
    connect(_table, &WarehouseTable::foldedChanged, this, [this] { _model->refreshCells(); });
    // Here a row tap opens the detail and the pencil the editor. On the semi-finished, recipes,
    // purchases and suppliers tabs both open the editor.
    connect(_table, &WarehouseTable::rowTapped, this, [this](int row) { openDetail(_model->record(row)); });
    connect(_table, &WarehouseTable::actionTapped, this, [this](int row, int) { openEditor(_model->record(row)); });
    layOutTablePage(this, nullptr, _table);
    auto* add = new FloatingAddButton(this, [this] { openAddSheet(); });
    // The local variable hides the method of the same name, so the lambda has to write
    // this->print().
    auto* print = new FloatingAddButton(this, [this] { this->print(); });
    print->setObjectName(QStringLiteral("printButton"));
    print->setIcon(AppIcon::printer);
    // The page has two floating buttons: the add button keeps its default slot and the print
    // button takes slot 1.
    print->setSlot(1);
    Q_UNUSED(add);
    setRecords(std::move(ingredients));
}

bool WarehouseIngredientsPage::isLow(const Ingredient& ingredient)
{
    // With a minimum of 5, a quantity of 5 is low and 5.5 is not. Without a minimum nothing is
    // low, not even a quantity of 0. The semi-finished tab uses the same rule.
    return ingredient.minStock && ingredient.quantity <= *ingredient.minStock;
}

void WarehouseIngredientsPage::openEditor(const std::optional<Ingredient>& ingredient)
{
    // The calls on this page pass a listed record. A new ingredient is opened from the add sheet
    // instead, so that the editor lies over that sheet.
    pushDesktopModal(new AddIngredientScreen(_colors, ingredient), this, ListPageParts::sheetWidth(this));
}

void WarehouseIngredientsPage::openDetail(const Ingredient& ingredient)
{
    pushDesktopModal(new WarehouseIngredientDetailScreen(ingredient, _colors), this, ListPageParts::sheetWidth(this));
}

void WarehouseIngredientsPage::openAddSheet()
{
    auto* sheet = new QWidget;
    sheet->setObjectName(QStringLiteral("ingredientAddSheet"));
    auto* col = new QVBoxLayout(sheet);
    col->setContentsMargins(24, 32, 24, 24);
    col->setSpacing(16);
    // The button callbacks run long after this method has returned. They hold this guard and a
    // copy of the colours rather than the page, so they do not depend on the page still being
    // there.
    QPointer<QWidget> sheetGuard(sheet);
    const AppColors colors = _colors;
    // Captures by reference, which works because it is called only inside this method. The onTap
    // actions it stores are kept by the buttons and therefore capture by copy.
    auto bigButton = [&](const QString& key, const char* name, SimpleButton::Action onTap) {
        AppPrimaryButton::Options o;
        o.colors = colors;
        o.title = appText(key);
        o.onTap = std::move(onTap);
        o.insets = QMargins(0, 28, 0, 28);
        auto* b = new AppPrimaryButton(o);
        b->setObjectName(QString::fromLatin1(name));
        b->titleLabel()->setFont(AppFonts::extraBold(20));
        col->addWidget(b);
    };
    // The way from a product: the chooser opens over the sheet, the chosen product is saved as an
    // ingredient through the controller, and then the sheet closes.
    bigButton(QStringLiteral("products"), "fromProductButton", [sheetGuard, colors] {
        if (!sheetGuard)
            return;
        auto* chooser = new ChooseProductScreen(
            [sheetGuard](const Product& product) {
                // Checked again, since the sheet may have closed while the chooser was open.
                if (!sheetGuard)
                    return;
                QWidget* context = sheetGuard;
                ListPageParts::runAction<RecipeController>(context, [product, sheetGuard](RecipeController& c) -> QCoro::Task<> {
                    // The sheet closes only once the save has finished. If the save throws, the
                    // lines below are skipped and the sheet stays open for another try.
                    co_await c.saveIngredientFromProduct(product);
                    // The sheet may also have gone during the save, so the guard is tested after
                    // the wait as well.
                    if (sheetGuard)
                        closeRouteOf(sheetGuard);
                });
            },
            colors);
        pushDesktopModal(chooser, sheetGuard, ListPageParts::sheetWidth(sheetGuard));
    });
    // Opens the editor with no ingredient, which makes it a new one. This callback leaves the add
    // sheet open underneath.
    bigButton(QStringLiteral("ingredients"), "newIngredientButton", [sheetGuard, colors] {
        if (sheetGuard)
            pushDesktopModal(new AddIngredientScreen(colors, std::nullopt), sheetGuard,
                             ListPageParts::sheetWidth(sheetGuard));
    });
    // Takes up the free height, so the close button sits at the bottom of the sheet.
    col->addStretch(1);
    ConfirmCancelButton::Options close;
    close.colors = colors;
    // Only the cancel half of the button pair is wanted, as there is nothing to confirm here.
    close.hideConfirm = true;
    close.onCancel = [sheetGuard] {
        if (sheetGuard)
            closeRouteOf(sheetGuard);
    };
    col->addWidget(new ConfirmCancelButton(close));
    pushDesktopModal(sheet, this, ListPageParts::sheetWidth(this, 600));
}

void WarehouseIngredientsPage::print()
{
    // Started without waiting for the end. Only the locale is handed over, not the records listed
    // on this tab.
    Async::unawaited(WarehousePrinterServices::ingredientWarehousePrint(Localization::instance().locale().toQLocale()),
                     QStringLiteral("ingredientWarehousePrint"));
}

// ------------------------------------------------------------------ semi-finished

WarehouseSemiFinishedPage::WarehouseSemiFinishedPage(const AppColors& colors, QList<Ingredient> ingredients,
                                                     QWidget* parent)
    : WarehouseListPage(parent), _colors(colors)
{
    setObjectName(QStringLiteral("WarehouseSemiFinishedPage"));
    // Captures the page because the recipe cost comes from _recipes, which loadRecipes fills later
    // than the records.
    _model = new WarehouseTableModel<Ingredient>(
        [this, colors](const Ingredient& g, int column) -> WarehouseCell {
            const bool low = WarehouseIngredientsPage::isLow(g);
            // A missing unit price counts as 0, so the unit cost and the stock value show a price
            // of zero here, where the ingredients tab shows a dash.
            const double unit = g.unitPrice.value_or(0);
            switch (column) {
            case 0: return WarehouseCell::picture(g.name, g.image);
            case 1: {
                WarehouseCell c = WarehouseCell::plain(g.name, true);
                c.second = g.category.value_or(QString());
                return c;
            }
            case 2: return WarehouseCell::plain(quantityText(g.quantity, g.measure), true, low ? kWarehouseRed : QColor());
            case 3: return WarehouseCell::plain(DoubleFormatter::priceUZS(unit), false, AppColors::primary());
            case 4: {
                // An ingredient without a recipe id and one whose recipe is not in the hash both
                // end at constEnd and get a cost of 0. That is also what the column shows until
                // the first read of the recipes is done.
                const auto it = g.recipeId ? _recipes.constFind(*g.recipeId) : _recipes.constEnd();
                return WarehouseCell::plain(DoubleFormatter::priceUZS(
                    recipeCost(it == _recipes.constEnd() ? std::nullopt : std::optional<Recipe>(*it))));
            }
            // Unit price times the quantity in stock: 1200 a unit with 3 in stock gives 3600.
            case 5: return WarehouseCell::plain(DoubleFormatter::priceUZS(unit * g.quantity));
            case 6: return stockBadge(low, colors);
            default: return WarehouseCell::actions({AppIcon::pencil});
            }
        },
        this);
    // Eight columns in the order of the cases 0 to 6 and default above.
    _table = new WarehouseTable(colors,
                                {{QString(), 1},
                                 {QStringLiteral("productName"), 3},
                                 {QStringLiteral("amount"), 2},
                                 {QStringLiteral("unitCost"), 2},
                                 {QStringLiteral("recipeCost"), 2},
                                 {QStringLiteral("stockValue"), 2},
                                 {QStringLiteral("status"), 1},
                                 {QString(), 1}},
                                _model);
    connect(_table, &WarehouseTable::rowTapped, this, [this](int row) { openEditor(_model->record(row)); });
    connect(_table, &WarehouseTable::actionTapped, this, [this](int row, int) { openEditor(_model->record(row)); });
    layOutTablePage(this, nullptr, _table);
    new FloatingAddButton(this, [this] { openEditor(std::nullopt); });
    // Inside this constructor the call reaches the override of this class, so the first read of
    // the recipes starts here.
    setRecords(std::move(ingredients));
}

double WarehouseSemiFinishedPage::recipeCost(const std::optional<Recipe>& recipe)
{
    // An item without a unit price adds nothing. Amounts of 0.5 at 2000 and 2 at 300 give 1000 +
    // 600 = 1600. The item's own price is not looked at.
    double sum = 0;
    if (recipe) {
        for (const RecipeItem& item : recipe->items)
            sum += item.ingredient.unitPrice.value_or(0) * item.amount;
    }
    return sum;
}

void WarehouseSemiFinishedPage::setRecords(QList<Ingredient> records)
{
    // Compared before the base class replaces the model's list; afterwards the two would be equal.
    const bool changed = records != _model->records();
    // Passes a copy, because the list is still needed for the read below.
    WarehouseListPage::setRecords(records);
    // A list equal to the shown one does not read the recipes again. The test for 0 lets the first
    // call through even when the list is empty and so equals the empty model; recipesLoaded then
    // still comes. Each read gets a new number, so with reads 1 and 2 under way, only read 2
    // matches _generation at its end.
    if (changed || _generation == 0)
        Async::unawaited(loadRecipes(std::move(records), ++_generation), QStringLiteral("semiFinishedRecipes"));
}

// Takes the list by value: the coroutine goes on after setRecords has returned, and a reference
// would point to a list that no longer exists.
QCoro::Task<> WarehouseSemiFinishedPage::loadRecipes(QList<Ingredient> list, int generation)
{
    QPointer<WarehouseSemiFinishedPage> self(this);
    // Gathered apart from _recipes, so the table keeps its former costs until the whole read is
    // done and never mixes two lists.
    QHash<QString, Recipe> found;
    RecipeDatabase store;
    for (const Ingredient& g : list) {
        if (!g.recipeId)
            continue;
        // The recipes are read one after another. After each wait the page may be gone, so self is
        // tested before going on.
        std::optional<Recipe> recipe = co_await store.productRecipe(*g.recipeId);
        if (!self)
            co_return;
        // A recipe that is not found gets no entry, and its row then costs 0.
        if (recipe)
            found.insert(*g.recipeId, *recipe);
    }
    // A newer list started its own read: this one is stale.
    if (!self || generation != _generation)
        co_return;
    // Replaces the whole hash, which also drops recipes of products no longer listed. The records
    // stay the same, so the cells have to be refreshed by hand, and the signal comes after the new
    // costs are in place.
    _recipes = std::move(found);
    _model->refreshCells();
    Q_EMIT recipesLoaded();
}

void WarehouseSemiFinishedPage::openEditor(const std::optional<Ingredient>& ingredient)
{
    pushDesktopModal(new AddSemiFinishedScreen(_colors, ingredient), this, ListPageParts::sheetWidth(this));
}

// ------------------------------------------------------------------ recipes

WarehouseRecipesPage::WarehouseRecipesPage(const AppColors& colors, QList<Recipe> recipes, QWidget* parent)
    : WarehouseListPage(parent), _colors(colors), _watcher(new ProviderWatcher(globalContainer(), this))
{
    setObjectName(QStringLiteral("WarehouseRecipesPage"));
    _model = new WarehouseTableModel<Recipe>(
        [this](const Recipe& r, int column) -> WarehouseCell {
            switch (column) {
            case 0: {
                // The list of images may be absent or empty; both give a picture cell without an
                // image, and first() is called only on a list that has one.
                const auto& images = r.product.images;
                return WarehouseCell::picture(r.product.name, images && !images->isEmpty() ? std::optional<QString>(images->first())
                                                                                 : std::nullopt);
            }
            case 1: return WarehouseCell::plain(r.product.name, true);
            case 2: return WarehouseCell::plain(QString::number(r.items.size()));
            case 3:
                // The recipe's id decides which of the two cost rules applies, so a change of
                // _semiFinishedRecipes can change this cell although the recipe did not.
                return WarehouseCell::plain(
                    DoubleFormatter::priceUZS(recipeCost(r, _semiFinishedRecipes.contains(r.id))));
            // Converted to local time before the day is cut out: 20:30 UTC is shown as the next
            // day in a UTC+5 zone.
            case 4: return WarehouseCell::plain(r.createdDate.toLocal().toQDateTime().toString(QStringLiteral("yyyy.MM.dd")));
            case 5: {
                WarehouseCell c =
                    WarehouseCell::plain(r.updatedDate.toLocal().toQDateTime().toString(QStringLiteral("yyyy.MM.dd  HH:mm")));
                // Matches the alignment given to this column in the table below; change both
                // together.
                c.align = Qt::AlignRight;
                return c;
            }
            default: return WarehouseCell::actions({AppIcon::pencil});
            }
        },
        this);
    _table = new WarehouseTable(colors,
                                {{QString(), 1},
                                 {QStringLiteral("mealName"), 3},
                                 {QStringLiteral("productCount"), 2},
                                 {QStringLiteral("unitPrice"), 2},
                                 {QStringLiteral("createdDate"), 2},
                                 {QStringLiteral("updatedDate"), 2, Qt::AlignRight},
                                 {QString(), 1}},
                                _model);
    connect(_table, &WarehouseTable::rowTapped, this, [this](int row) { openEditor(_model->record(row)); });
    connect(_table, &WarehouseTable::actionTapped, this, [this](int row, int) { openEditor(_model->record(row)); });
    layOutTablePage(this, nullptr, _table);
    new FloatingAddButton(this, [this] { openEditor(std::nullopt); });
    // Connected before the first read, so a change after that read is not missed. The read comes
    // before setRecords, so ids that are already loaded count from the first cells on.
    connect(_watcher, &ProviderWatcher::changed, this, &WarehouseRecipesPage::readSemiFinished);
    readSemiFinished();
    setRecords(std::move(recipes));
}

void WarehouseRecipesPage::readSemiFinished()
{
    QSet<QString> ids;
    // While the provider has no value the list is empty, and every recipe is costed by its line
    // prices until the ids arrive.
    for (const Ingredient& g : _watcher->watch(semiFinishedProvider).valueOr({}))
        if (g.recipeId)
            ids.insert(*g.recipeId);
    // Many changes, such as a new stock quantity, leave the ids as they were; the cells are then
    // not refreshed for nothing.
    if (ids == _semiFinishedRecipes)
        return;
    _semiFinishedRecipes = std::move(ids);
    _model->refreshCells();
}

double WarehouseRecipesPage::recipeCost(const Recipe& recipe, bool semiFinished)
{
    // For a line with amount 2, price 3000 and an ingredient unit price of 1400, the ordinary rule
    // adds 3000 and the semi-finished one 2 × 1400 = 2800.
    if (semiFinished)
        return WarehouseSemiFinishedPage::recipeCost(recipe);
    double sum = 0;
    for (const RecipeItem& item : recipe.items)
        sum += item.price.value_or(0);
    return sum;
}

void WarehouseRecipesPage::openEditor(const std::optional<Recipe>& recipe)
{
    pushDesktopModal(new AddRecipePage(_colors, recipe), this, ListPageParts::sheetWidth(this));
}

// ------------------------------------------------------------------ purchases

WarehouseShoppingPage::WarehouseShoppingPage(const AppColors& colors, QList<Shopping> purchases, QWidget* parent)
    : WarehouseListPage(parent), _colors(colors)
{
    setObjectName(QStringLiteral("WarehouseShoppingPage"));
    _model = new WarehouseTableModel<Shopping>(
        [](const Shopping& s, int column) -> WarehouseCell {
            switch (column) {
            case 0: return WarehouseCell::plain(s.createdDate.toLocal().toQDateTime().toString(QStringLiteral("yyyy.MM.dd")), true);
            case 1: return WarehouseCell::plain(orDash(s.supplierName));
            case 2: return WarehouseCell::plain(DoubleFormatter::priceUZS(s.totalPrice), true);
            case 3: return WarehouseCell::plain(QString::number(s.items.size()));
            case 4: return WarehouseCell::plain(orDash(s.note));
            default: return WarehouseCell::actions({AppIcon::pencil});
            }
        },
        this);
    _table = new WarehouseTable(colors,
                                {{QStringLiteral("createdDate"), 2},
                                 {QStringLiteral("supplierName"), 3},
                                 {QStringLiteral("price"), 2},
                                 {QStringLiteral("productCount"), 2},
                                 {QStringLiteral("note"), 3},
                                 {QString(), 1}},
                                _model);
    connect(_table, &WarehouseTable::rowTapped, this, [this](int row) { openEditor(_model->record(row)); });
    connect(_table, &WarehouseTable::actionTapped, this, [this](int row, int) { openEditor(_model->record(row)); });

    auto* bar = new QWidget;
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    // Pushes the export button to the right edge.
    row->addStretch(1);
    AppPrimaryButton::Options o;
    o.colors = colors;
    o.title = appText(QStringLiteral("export"));
    o.onTap = [this] { exportList(); };
    o.insets = QMargins(20, 10, 20, 10);
    auto* exportButton = new AppPrimaryButton(o);
    exportButton->setObjectName(QStringLiteral("exportButton"));
    row->addWidget(exportButton);
    // Set before setRecords runs below, which shows or hides the bar through it.
    _export = bar;
    // Has to come before setRecords: it makes the bar a child of the page. Shown without a parent,
    // the bar would open as a window of its own.
    layOutTablePage(this, bar, _table);
    new FloatingAddButton(this, [this] { openEditor(std::nullopt); });
    setRecords(std::move(purchases));
}

void WarehouseShoppingPage::setRecords(QList<Shopping> records)
{
    // The list is moved away here, so the test below asks the model and not the parameter.
    WarehouseListPage::setRecords(std::move(records));
    // Hides the whole bar while nothing is listed, as there is nothing to export then.
    if (_export)
        _export->setVisible(!_model->records().isEmpty());
}

void WarehouseShoppingPage::openEditor(const std::optional<Shopping>& purchase)
{
    pushDesktopModal(new AddShoppingScreen(_colors, purchase), this, ListPageParts::sheetWidth(this));
}

void WarehouseShoppingPage::exportList()
{
    QPointer<QWidget> self(this);
    // Shown before the export starts; the coroutine closes it on both of its ways out.
    showAppLoadingDialog(this);
    // The page and the list are parameters, not captures. Parameters are copied into the
    // coroutine's frame, while captures would die with this temporary lambda at its first wait.
    // The copy also fixes the export to the purchases listed at the tap, even if the table gets a
    // new list meanwhile.
    Async::unawaited(
        [](QPointer<QWidget> self, QList<Shopping> listed) -> QCoro::Task<> {
            try {
                co_await ShoppingExcelExport::saveFileDialog(self, listed);
            } catch (...) {
                // The loading dialog never stays open; the failure is shown
                // and logged.
                if (self) {
                    // Plain calls only: C++ does not allow co_await inside a catch handler.
                    AppRouter::close(self);
                    SaveFileDialog::showWriteError(self, Async::describeCurrentException());
                }
                // Passes the failure on to the unawaited task and skips the close below, so the
                // loading dialog is closed once on either way.
                throw;
            }
            if (self)
                AppRouter::close(self);
        }(self, _model->records()),
        QStringLiteral("shoppingExport"));
}

// ------------------------------------------------------------------ suppliers

WarehouseSuppliersPage::WarehouseSuppliersPage(const AppColors& colors, QList<Supplier> suppliers, QWidget* parent)
    : WarehouseListPage(parent), _colors(colors)
{
    setObjectName(QStringLiteral("WarehouseSuppliersPage"));
    // The cells need nothing but the supplier, so the lambda captures nothing.
    _model = new WarehouseTableModel<Supplier>(
        [](const Supplier& s, int column) -> WarehouseCell {
            switch (column) {
            case 0: return WarehouseCell::plain(s.name, true);
            case 1: return WarehouseCell::plain(orDash(s.phone));
            case 2: return WarehouseCell::plain(orDash(s.contactPerson));
            case 3: return WarehouseCell::plain(orDash(s.address));
            case 4: return WarehouseCell::plain(s.createdAt.toLocal().toQDateTime().toString(QStringLiteral("yyyy.MM.dd")));
            default: return WarehouseCell::actions({AppIcon::pencil});
            }
        },
        this);
    // Six columns for the cases 0 to 4 and default above, in that order.
    _table = new WarehouseTable(colors,
                                {{QStringLiteral("supplierName"), 3},
                                 {QStringLiteral("phone"), 2},
                                 {QStringLiteral("contactPerson"), 2},
                                 {QStringLiteral("address"), 3},
                                 {QStringLiteral("createdDate"), 2},
                                 {QString(), 1}},
                                _model);
    connect(_table, &WarehouseTable::rowTapped, this, [this](int row) { openEditor(_model->record(row)); });
    connect(_table, &WarehouseTable::actionTapped, this, [this](int row, int) { openEditor(_model->record(row)); });
    layOutTablePage(this, nullptr, _table);
    // Without a supplier the editor starts a new one.
    new FloatingAddButton(this, [this] { openEditor(std::nullopt); });
    setRecords(std::move(suppliers));
}

void WarehouseSuppliersPage::openEditor(const std::optional<Supplier>& supplier)
{
    pushDesktopModal(new AddSupplierScreen(_colors, supplier), this, ListPageParts::sheetWidth(this));
}

// ------------------------------------------------------------------ inventory

WarehouseInventoryPage::WarehouseInventoryPage(const AppColors& colors, QList<InventoryCount> counts, QWidget* parent)
    : WarehouseListPage(parent), _colors(colors)
{
    setObjectName(QStringLiteral("WarehouseInventoryPage"));
    _model = new WarehouseTableModel<InventoryCount>(
        [](const InventoryCount& c, int column) -> WarehouseCell {
            const bool done = isCompleted(c);
            switch (column) {
            case 0: return WarehouseCell::plain(c.createdDate.toLocal().toQDateTime().toString(QStringLiteral("yyyy.MM.dd HH:mm")), true);
            case 1: {
                WarehouseCell cell;
                // The status doubles as the text key, so each stored status needs a text of that
                // name. A status other than the completed one gets the orange badge.
                cell.text = appText(statusKey(c));
                cell.color = done ? AppColors::primary() : kWarehouseOrange;
                cell.badge = done ? QColor(0x0B, 0xC2, 0x66, 26) : QColor(0xF5, 0x9E, 0x0B, 30);
                return cell;
            }
            case 2: return WarehouseCell::plain(QString::number(c.items.size()));
            case 3: return WarehouseCell::plain(orDash(c.employeeName));
            case 4:
                return WarehouseCell::plain(c.completedDate ? c.completedDate->toLocal().toQDateTime().toString(QStringLiteral("yyyy.MM.dd HH:mm"))
                                                            : QStringLiteral("-"));
            default:
                // The position of an icon is the action number the tap handler below receives. On
                // an open count 0 is the trash and 1 the pencil; on a completed one 0 is the note.
                // The colours go by the same positions, with an empty QColor for the pencil.
                return done ? WarehouseCell::actions({AppIcon::note})
                            : WarehouseCell::actions({AppIcon::trash, AppIcon::pencil}, {AppColors::warning(), QColor()});
            }
        },
        this);
    _table = new WarehouseTable(colors,
                                {{QStringLiteral("createdDate"), 2},
                                 {QStringLiteral("status"), 2},
                                 {QStringLiteral("productCount"), 2},
                                 {QStringLiteral("employee"), 2},
                                 {QStringLiteral("completedDate"), 2},
                                 {QString(), 1}},
                                _model);
    connect(_table, &WarehouseTable::rowTapped, this, [this](int row) { openCount(_model->record(row)); });
    connect(_table, &WarehouseTable::actionTapped, this, [this](int row, int action) {
        const InventoryCount count = _model->record(row);
        // Action 0 means delete only while the count is open. On a completed count the same number
        // is the note icon and opens it, so the status has to be tested along with the number.
        if (!isCompleted(count) && action == 0)
            deleteCount(count);
        else
            openCount(count);
    });
    layOutTablePage(this, nullptr, _table);
    new FloatingAddButton(this, [this] { startCount(); });
    setRecords(std::move(counts));
}

bool WarehouseInventoryPage::isCompleted(const InventoryCount& count)
{
    // An empty status is not completed, so such a count can still be deleted from the list.
    return count.status == InventoryCount::statusCompleted;
}

QString WarehouseInventoryPage::statusKey(const InventoryCount& count)
{
    return count.status.isEmpty() ? InventoryCount::statusDraft : count.status;
}

void WarehouseInventoryPage::openCount(const InventoryCount& count)
{
    pushDesktopModal(new InventoryCountScreen(count, _colors), this, ListPageParts::sheetWidth(this));
}

void WarehouseInventoryPage::startCount()
{
    QPointer<WarehouseInventoryPage> self(this);
    ListPageParts::runAction<WarehouseController>(this, [self](WarehouseController& c) -> QCoro::Task<> {
        // The count is created first and then opened. If the page has closed during the wait, the
        // new count exists but no screen opens; if the controller throws, nothing opens either.
        const InventoryCount count = co_await c.startInventoryCount();
        if (self)
            self->openCount(count);
    });
}

void WarehouseInventoryPage::deleteCount(const InventoryCount& count)
{
    QPointer<WarehouseInventoryPage> self(this);
    // Copied, because the reference points to a local of the tap handler, which is gone by the
    // time the user answers the dialog.
    const QString id = count.id;
    Async::unawaited(showConfirmDialog(
                         this,
                         [self, id] {
                             // The deletion runs only after the confirmation, and only while the
                             // page that gives it its context still exists.
                             if (self)
                                 ListPageParts::runAction<WarehouseController>(
                                     self, [id](WarehouseController& c) { return c.deleteInventoryCount(id); });
                         },
                         appText(QStringLiteral("deleteProductQuestion"))),
                     QStringLiteral("deleteInventoryCount"));
}
