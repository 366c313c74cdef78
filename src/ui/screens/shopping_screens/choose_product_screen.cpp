/*
 * Builds two searchable pickers, one for ingredients and one for products, on a shared layout. A
 * change of the search text or of the watched provider runs refresh, which reads the provider
 * again, selects the stack page and gives the model the filtered list. A tapped row is resolved
 * against the model's records and not `_all`, because the row numbers belong to the filtered list.
 * The chosen record goes to the callback first, and then the picker closes.
 */
#include "ui/screens/shopping_screens/choose_product_screen.h"

#include "core/config/app_text.h"
#include "providers/catalogue_providers.h"
#include "providers/provider_watcher.h"
#include "providers/warehouse_providers.h"
#include "ui/screens/warehouse_screens/add_ingredient_screen.h"
#include "ui/widgets/app_buttons.h"
#include "ui/widgets/app_dialogs.h"
#include "ui/widgets/app_text_field.h"
#include "ui/widgets/list_page_parts.h"
#include "ui/widgets/state_views.h"
#include "ui/widgets/text_controller.h"

#include <QLabel>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace {

// The search band, then a stack of the loading view (0), the error view
// (1) and the list (2).
QStackedLayout* layOutPicker(QWidget* sheet, const AppColors& colors, TextController* search, WarehouseTable* table,
                             const char* name)
{
    // Installs the sheet's top-level layout, so it runs once per sheet and before any code that
    // uses layout().
    sheet->setObjectName(QString::fromLatin1(name));
    auto* col = new QVBoxLayout(sheet);
    col->setContentsMargins(16, 16, 16, 16);
    col->setSpacing(12);
    AppTextField::Options o;
    o.controller = search;
    o.colors = colors;
    o.hint = appText(QStringLiteral("searchBarHint"));
    o.prefixIcon = AppIcon::search;
    if (!colors.isDark())
        o.fillColor = Qt::white;
    o.borderColor = colors.dividerColor();
    auto* clear = new SimpleButton;
    clear->setObjectName(QStringLiteral("searchClear"));
    clear->setFixedSize(28, 28);
    auto* x = new QLabel;
    x->setPixmap(appIconPixmap(AppIcon::close, 20, colors.secondaryColor()));
    clear->setChild(x);
    // Emptying the text triggers the same changed signal as typing, so refresh brings the whole
    // list back.
    clear->setOnTap([search] { search->clear(); });
    o.suffixIcon = clear;
    auto* field = new AppTextField(o);
    field->setObjectName(QStringLiteral("searchField"));
    col->addWidget(field);
    auto* host = new QWidget;
    auto* stack = new QStackedLayout(host);
    // refresh selects pages by these positions, so the order of the three addWidget calls must not
    // change alone.
    stack->addWidget(RefLoadingScreen());
    stack->addWidget(new AppErrorScreen(colors));
    // Both pickers give their columns empty titles, so a header would have nothing to show.
    table->hideHeader();
    stack->addWidget(table);
    col->addWidget(host, 1);
    return stack;
}

} // namespace

// ------------------------------------------------------------------ ingredients

ChooseIngredientScreen::ChooseIngredientScreen(std::function<void(const Ingredient&)> onSelected,
                                               const AppColors& colors, QWidget* parent)
    : QWidget(parent)
    , _onSelected(std::move(onSelected))
    , _colors(colors)
    , _watcher(new ProviderWatcher(globalContainer(), this))
    , _search(new TextController({}, this))
{
    _model = new WarehouseTableModel<Ingredient>(
        [](const Ingredient& g, int column) -> WarehouseCell {
            if (column == 0)
                return WarehouseCell::picture(g.name, g.image);
            if (column == 1) {
                WarehouseCell c = WarehouseCell::plain(g.name);
                // Only ingredients that carry a recipe id get the tag.
                if (g.recipeId)
                    c.tag = QStringLiteral("YTM");
                return c;
            }
            WarehouseCell c = WarehouseCell::plain(g.category.value_or(QString()), false, QColor(0x88, 0x88, 0x88));
            c.align = Qt::AlignRight;
            return c;
        },
        this);
    _table = new WarehouseTable(colors, {{QString(), 1}, {QString(), 6}, {QString(), 2, Qt::AlignRight}}, _model, 56);
    connect(_table, &WarehouseTable::rowTapped, this, &ChooseIngredientScreen::choose);
    _stack = layOutPicker(this, colors, _search, _table, "ChooseIngredientScreen");
    AppPrimaryButton::Options add;
    add.colors = colors;
    add.title = appText(QStringLiteral("add"));
    add.icon = std::nullopt;
    add.color = QColor(0x0B, 0xC2, 0x66, 30);
    add.textColor = AppColors::primary();
    add.borderColor = Qt::transparent;
    // Opens the editor with no ingredient to edit, while the picker stays open. An ingredient
    // added there shows up here once the provider reports a change and refresh runs.
    add.onTap = [this] {
        pushDesktopModal(new AddIngredientScreen(_colors, std::nullopt), this, ListPageParts::sheetWidth(this));
    };
    auto* addButton = new AppPrimaryButton(add);
    addButton->setObjectName(QStringLiteral("pickerAddButton"));
    // The unchecked cast relies on layOutPicker having installed a QVBoxLayout. Added last, the
    // button sits below the list.
    static_cast<QVBoxLayout*>(layout())->addWidget(addButton);
    connect(_search, &TextController::changed, this, &ChooseIngredientScreen::refresh);
    connect(_watcher, &ProviderWatcher::changed, this, &ChooseIngredientScreen::refresh);
    // The signals report later changes only, so the first fill is done by hand, after the stack
    // and the model exist.
    refresh();
}

void ChooseIngredientScreen::refresh()
{
    const AsyncValue<QList<Ingredient>> list = _watcher->watch(ingredientsProvider);
    _all = list.valueOr({});
    // A value is tested before an error, so if a result carries both, the list stays visible
    // instead of the error page. With neither, the loading page shows.
    _stack->setCurrentIndex(list.hasValue() ? 2 : list.hasError() ? 1 : 0);
    _model->setRecords(WarehousePickers::shown(_all, _search->text()));
}

void ChooseIngredientScreen::choose(int row)
{
    if (row < 0 || row >= _model->records().size())
        return;
    // Taken as a copy, because the callback may lead to a refresh that replaces the model's
    // records.
    const Ingredient chosen = _model->record(row);
    // The callback may destroy the picker; the pointer is then null and closing is skipped.
    QPointer<ChooseIngredientScreen> self(this);
    if (_onSelected)
        _onSelected(chosen);
    if (self)
        closeRouteOf(self);
}

// ------------------------------------------------------------------ products

ChooseProductScreen::ChooseProductScreen(std::function<void(const Product&)> onSelected, const AppColors& colors,
                                         QWidget* parent)
    : QWidget(parent)
    , _onSelected(std::move(onSelected))
    , _colors(colors)
    , _watcher(new ProviderWatcher(globalContainer(), this))
    , _search(new TextController({}, this))
{
    _model = new WarehouseTableModel<Product>(
        [](const Product& p, int column) -> WarehouseCell {
            // Unset images and an empty image list both lead to a cell without an image; otherwise
            // the first image is used.
            if (column == 0)
                return WarehouseCell::picture(p.name, p.images && !p.images->isEmpty() ? std::optional<QString>(p.images->first())
                                                                                         : std::nullopt);
            return WarehouseCell::plain(p.name);
        },
        this);
    _table = new WarehouseTable(colors, {{QString(), 1}, {QString(), 8}}, _model, 56);
    connect(_table, &WarehouseTable::rowTapped, this, &ChooseProductScreen::choose);
    _stack = layOutPicker(this, colors, _search, _table, "ChooseProductScreen");
    connect(_search, &TextController::changed, this, &ChooseProductScreen::refresh);
    connect(_watcher, &ProviderWatcher::changed, this, &ChooseProductScreen::refresh);
    refresh();
}

// Until the products arrive `_all` is empty and the loading page covers the table.
void ChooseProductScreen::refresh()
{
    const AsyncValue<QList<Product>> list = _watcher->watch(productsProvider);
    _all = list.valueOr({});
    _stack->setCurrentIndex(list.hasValue() ? 2 : list.hasError() ? 1 : 0);
    _model->setRecords(WarehousePickers::shown(_all, _search->text()));
}

void ChooseProductScreen::choose(int row)
{
    // The row must lie within the filtered records; any other index is ignored.
    if (row < 0 || row >= _model->records().size())
        return;
    const Product chosen = _model->record(row);
    QPointer<ChooseProductScreen> self(this);
    // Calling an empty std::function would throw, so a picker without a callback just closes.
    if (_onSelected)
        _onSelected(chosen);
    if (self)
        closeRouteOf(self);
}
