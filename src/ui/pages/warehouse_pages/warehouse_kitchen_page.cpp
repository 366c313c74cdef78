/*
 * Works out a kitchen run for a chosen recipe, either what a wanted amount of its product takes or
 * how much of it the ingredients at hand make, then shows, saves, produces, prints or exports the
 * result. Choosing a mode or a recipe clears the result, calculate() fills it, and the actions
 * under it do nothing until both a recipe and a result exist. Such a change ends in rebuild(),
 * which draws the whole page anew from the members, so what must outlast a redraw, such as typed
 * text, lives in controllers owned by the page. A generation counter ties each awaited calculation
 * to the choice it was started for.
 */
#include "ui/pages/warehouse_pages/warehouse_kitchen_page.h"

#include "core/config/app_text.h"
#include "core/extensions/double_formatter.h"
#include "core/utils/async.h"
#include "providers/catalogue_providers.h"
#include "providers/provider_watcher.h"
#include "providers/warehouse_providers.h"
#include "ui/config/app_fonts.h"
#include "ui/config/app_router.h"
#include "ui/pages/warehouse_pages/kitchen_result_export.h"
#include "ui/pages/warehouse_pages/warehouse_table.h"
#include "ui/screens/warehouse_screens/warehouse_form.h"
#include "ui/widgets/app_buttons.h"
#include "ui/widgets/app_text_field.h"
#include "ui/widgets/custom_popup_menu.h"
#include "ui/widgets/list_page_parts.h"
#include "ui/widgets/show_toast.h"
#include "ui/widgets/state_views.h"
#include "ui/widgets/text_controller.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// The filled form is white text on the primary colour and the other form swaps the two, which is
// how the active mode and the main action stand out from their neighbours. The name becomes the
// object name and is read as Latin-1, so it must stay a plain identifier and not translated text.
AppPrimaryButton* kitchenButton(const AppColors& colors, const char* name, const QString& title, bool filled,
                                SimpleButton::Action onTap)
{
    AppPrimaryButton::Options o;
    o.colors = colors;
    o.title = title;
    o.color = filled ? AppColors::primary() : QColor(Qt::white);
    o.textColor = filled ? QColor(Qt::white) : AppColors::primary();
    o.insets = QMargins(18, 12, 18, 12);
    o.onTap = std::move(onTap);
    auto* b = new AppPrimaryButton(o);
    b->setObjectName(QString::fromLatin1(name));
    return b;
}

QWidget* kitchenCard(QWidget* content)
{
    auto* card = new QWidget;
    card->setObjectName(QStringLiteral("kitchenCard"));
    // The selector names the card's own id, so the white background and the rounding don't cascade
    // to the labels and fields inside it. The id here and the object name must stay the same.
    card->setStyleSheet(QStringLiteral("#kitchenCard { background: white; border-radius: 14px; }"));
    auto* l = new QVBoxLayout(card);
    l->setContentsMargins(16, 14, 16, 14);
    l->addWidget(content);
    return card;
}

// An action that failed: a toast while the page is shown, and the crash log.
void reportKitchenFailure(QWidget* page, const QString& what, const std::exception& e)
{
    // Reported before the page is checked, so a failure is recorded even when the page has been
    // closed meanwhile and no toast can be shown.
    Async::reportError(what, QString::fromUtf8(e.what()));
    if (page)
        ShowToast::error(page, appText(QStringLiteral("sorryErrorText")));
}

} // namespace

// The text controllers are children of the page and not of its fields, because rebuild() replaces
// the fields while the typed text has to stay. The layout must exist before refreshRecipes() runs,
// since that call already draws the page and adds the content to it.
WarehouseKitchenPage::WarehouseKitchenPage(const AppColors& colors, QWidget* parent)
    : QWidget(parent)
    , _colors(colors)
    , _watcher(new ProviderWatcher(globalContainer(), this))
    , _wanted(new TextController({}, this))
    , _recipeShown(new TextController({}, this))
{
    setObjectName(QStringLiteral("WarehouseKitchenPage"));
    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(0, 8, 0, 0);
    connect(_watcher, &ProviderWatcher::changed, this, &WarehouseKitchenPage::refreshRecipes);
    refreshRecipes();
}

// Runs once from the constructor and again on each change the watcher signals. While the provider
// has no value the list is empty, so the page is still drawn, with a recipe menu that has no
// entries. The selected recipe is held apart from this list and stays as it was picked.
void WarehouseKitchenPage::refreshRecipes()
{
    _recipes = _watcher->watch(recipesProvider).valueOr({});
    rebuild();
}

// The text stored with a run to tell the two modes apart: 1 gives recipe_to_product, any other
// value product_to_recipe. It is not a label; the mode shown to the user comes from translated
// texts and from KitchenResultExport::modeLabel.
QString WarehouseKitchenPage::modeText() const
{
    return _mode == 1 ? QStringLiteral("recipe_to_product") : QStringLiteral("product_to_recipe");
}

TextController* WarehouseKitchenPage::amountField(const QString& ingredientId)
{
    // The lookup adds a null entry for an id not seen before, and the reference lets the new
    // controller be stored straight into it. Later calls with the same id get the same controller,
    // so the field drawn by rebuild() and the amount read by calculate() share one text. Two
    // recipe items with the same ingredient also share it.
    TextController*& field = _amounts[ingredientId];
    if (!field)
        field = new TextController({}, this);
    return field;
}

// The recipe and the typed texts are kept, but the result is dropped even if the mode is the one
// already on, since it belongs to the earlier calculation. The signal comes after the rebuild, so
// a listener finds the page already redrawn.
void WarehouseKitchenPage::setMode(int mode)
{
    _mode = mode;
    _result.reset();
    // Makes a calculation still being awaited stale; without it, its result would appear under the
    // new mode.
    ++_generation;
    rebuild();
    Q_EMIT resultChanged();
}

void WarehouseKitchenPage::selectRecipe(const Recipe& recipe)
{
    _selected = recipe;
    _recipeShown->setText(recipe.product.name);
    _result.reset();
    ++_generation;
    if (_mode == 1) {
        // New empty fields for the new recipe's items.
        for (TextController* old : std::as_const(_amounts))
            old->deleteLater();
        _amounts.clear();
    }
    rebuild();
    Q_EMIT resultChanged();
}

// Each entry holds its own copy of the recipe, so a refresh of the list while the menu is open
// can't change what a tap selects. The guarded pointer makes a tap do nothing once the page is
// gone.
void WarehouseKitchenPage::openRecipeMenu()
{
    QPointer<WarehouseKitchenPage> self(this);
    QList<CustomPopupItem> items;
    for (const Recipe& r : _recipes)
        items.append({r.product.name, std::nullopt, [self, r] { if (self) self->selectRecipe(r); }, std::nullopt});
    WarehouseForm::openMenuAt(findChild<QWidget*>(QStringLiteral("recipePicker")), _colors, items);
}

// Mode 1 is worked out at once, while mode 0 waits for the controller and must check afterwards
// that its answer is still wanted. Without a selected recipe neither starts.
QCoro::Task<> WarehouseKitchenPage::calculate()
{
    if (!_selected)
        co_return;
    if (_mode == 1) {
        QHash<QString, double> atHand;
        // An empty or unreadable field counts as 0 at hand and is not refused, so the calculation
        // always gets an entry for each ingredient of the recipe.
        for (const RecipeItem& item : _selected->items)
            atHand.insert(item.ingredient.id, WarehouseForm::readNumber(amountField(item.ingredient.id)->text()).value_or(0));
        _result = _controller.calcRecipeToProduct(*_selected, atHand);
        ++_generation;
        rebuild();
        Q_EMIT resultChanged();
        co_return;
    }
    const std::optional<double> wanted = WarehouseForm::readNumber(_wanted->text());
    // Written as "not greater than 0" so that a NaN is refused along with zero, negative and
    // missing numbers. Returning here leaves the result on the page and the generation untouched.
    if (!wanted || !(*wanted > 0)) {
        ShowToast::error(this, appText(QStringLiteral("enterAmount")));
        co_return;
    }
    // The number is taken before the wait and compared after it. If one calculation takes 5 and a
    // second, started before the first ends, takes 6, the first comes back with 5 against a
    // current 6 and is dropped, whichever of them finishes first.
    const int generation = ++_generation;
    QPointer<WarehouseKitchenPage> self(this);
    KitchenCalcResult result = co_await _controller.calcProductToRecipe(*_selected, *wanted);
    // A result for an older choice (another recipe, mode or calculation) is
    // dropped.
    if (!self || generation != _generation)
        co_return;
    _result = std::move(result);
    rebuild();
    Q_EMIT resultChanged();
}

// Carries out the calculated run through the controller, which answers with a refusal text or with
// nothing on success. A refusal is shown as it is, and then no provider is invalidated.
QCoro::Task<> WarehouseKitchenPage::produce()
{
    if (!_result || !_selected)
        co_return;
    const Employee employee = globalContainer().read(currentEmployeeProvider);
    KitchenController::Run run{employee.id, employee.fullname, _result->lines, modeText(), *_selected,
                               _result->amount, _result->remainders};
    // Name and amount are copied before the wait, since by its end the user may have picked
    // another recipe, cleared the result or closed the page, and the toast must still describe the
    // run that was produced.
    const QString productName = _selected->product.name;
    const double amount = _result->amount;
    QPointer<WarehouseKitchenPage> self(this);
    const std::optional<QString> refusal = co_await _controller.produce(run);
    if (!refusal) {
        // Done whether or not the page still exists, because other pages may show these lists and
        // the run has changed what they hold. Only the toast depends on the page.
        globalContainer().invalidate(ingredientsProvider);
        globalContainer().invalidate(semiFinishedProvider);
        globalContainer().invalidate(productsProvider);
        if (self)
            ShowToast::success(self, productName + QLatin1Char(' ') + DoubleFormatter::toMeasure(amount) + QLatin1Char(' ')
                                         + appText(QStringLiteral("produced")));
    } else if (self) {
        ShowToast::error(self, *refusal);
    }
}

// Hands the controller the same run as produce() does, but no provider is invalidated here. The
// toast follows once the wait ends without an exception.
QCoro::Task<> WarehouseKitchenPage::save()
{
    if (!_result || !_selected)
        co_return;
    const Employee employee = globalContainer().read(currentEmployeeProvider);
    KitchenController::Run run{employee.id, employee.fullname, _result->lines, modeText(), *_selected,
                               _result->amount, _result->remainders};
    QPointer<WarehouseKitchenPage> self(this);
    co_await _controller.save(run);
    if (self)
        ShowToast::success(self, appText(QStringLiteral("saved")));
}

// Nothing is awaited here, so the page is used directly; printResult() does wait and therefore
// holds a guarded pointer. The current time is passed in for the workbook.
QCoro::Task<> WarehouseKitchenPage::exportResult()
{
    if (!_result || !_selected)
        co_return;
    try {
        const QString path = KitchenResultExport::exportWorkbook(*_selected, *_result, _mode, DateTime::now());
        ShowToast::success(this, QStringLiteral("Excel: ") + path);
    } catch (const std::exception& e) {
        reportKitchenFailure(this, QStringLiteral("kitchenExport"), e);
    }
}

QCoro::Task<> WarehouseKitchenPage::printResult()
{
    if (!_result || !_selected)
        co_return;
    QPointer<WarehouseKitchenPage> self(this);
    try {
        co_await KitchenResultExport::print(*_selected, *_result, _mode);
    } catch (const std::exception& e) {
        // The guarded pointer is null if the page was closed during printing; the failure is then
        // only logged.
        reportKitchenFailure(self, QStringLiteral("kitchenPrint"), e);
    }
}

// Replaces the whole content instead of updating parts of it. It reads the mode, the recipe and
// the result, so callers must set these first. The new fields take up the existing controllers,
// which is why amounts typed before a recipe refresh are still there after it.
void WarehouseKitchenPage::rebuild()
{
    if (_content) {
        // Hidden at once so the old content takes no room beside the new one, and deleted later
        // because this often runs inside a tap on one of its own buttons: a mode button calls
        // setMode(), which calls this, and the button must outlive its handler.
        _content->hide();
        _content->deleteLater();
    }
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // The page's body fills itself: one that fills nothing keeps what an
    // earlier screen drew there.
    auto* body = new QWidget;
    ListPageParts::paintPageBackground(scroll->viewport(), _colors);
    ListPageParts::paintPageBackground(body, _colors);
    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(0, 0, 0, 24);
    col->setSpacing(14);

    auto* top = new QHBoxLayout;
    // The index is the mode itself: 0 goes from product to recipe, 1 from recipe to product. The
    // lambda copies it, so each button keeps its own value after the loop.
    for (int m = 0; m < 2; ++m) {
        const bool on = _mode == m;
        auto* b = kitchenButton(_colors, m == 0 ? "modeProductToRecipe" : "modeRecipeToProduct",
                                m == 0 ? appText(QStringLiteral("productToRecipe")) : appText(QStringLiteral("recipeToProduct")),
                                on, [this, m] { setMode(m); });
        top->addWidget(b);
    }
    auto* picker = new SimpleButton;
    picker->setObjectName(QStringLiteral("recipePicker"));
    auto* recipeField = WarehouseForm::field(_colors, {.name = QStringLiteral("recipeField"),
                                                       .hintKey = QStringLiteral("selectProduct"),
                                                       .controller = _recipeShown, .readOnly = true});
    // The field only displays the chosen name. Letting mouse events pass through it makes a click
    // anywhere on it reach the surrounding button, which opens the menu.
    recipeField->setAttribute(Qt::WA_TransparentForMouseEvents);
    picker->setChild(recipeField);
    picker->setOnTap([this] { openRecipeMenu(); });
    top->addWidget(picker, 1);
    col->addLayout(top);

    if (_selected) {
        // Both modes use the same button in different places, below the ingredient rows or beside
        // the wanted amount. Only one branch runs, so each rebuild creates just one.
        auto calculateButton = [this] {
            return kitchenButton(_colors, "calculateButton", appText(QStringLiteral("calculate")), true,
                                 [this] { Async::unawaited(calculate(), QStringLiteral("kitchenCalculate")); });
        };
        if (_mode == 1) {
            auto* inner = new QWidget;
            auto* l = new QVBoxLayout(inner);
            l->setContentsMargins(0, 0, 0, 0);
            auto* title = new QLabel(appText(QStringLiteral("enterIngredientAmounts")));
            title->setFont(AppFonts::extraBold(16));
            l->addWidget(title);
            for (const RecipeItem& item : _selected->items) {
                auto* row = new QHBoxLayout;
                const QString measure = item.ingredient.measure.value_or(QString());
                // The bracket shows the recipe's own amount of the ingredient, with its measure
                // and "/1", as a guide while the amount at hand is typed beside it.
                row->addWidget(new QLabel(item.ingredient.name + QStringLiteral(" (") + DoubleFormatter::toMeasure(item.amount)
                                          + QLatin1Char(' ') + measure + QStringLiteral("/1)")),
                               1);
                auto* f = WarehouseForm::field(_colors, {.name = QStringLiteral("amountAtHand"), .hintKey = QString(),
                                                         .controller = amountField(item.ingredient.id), .number = true});
                // All these fields share one object name, so the id is stored on each of them; the
                // loop at the end of this method reads it back to find the measure for the hint.
                f->setProperty("ingredientId", item.ingredient.id);
                f->setFixedWidth(220);
                row->addWidget(f);
                l->addLayout(row);
            }
            l->addWidget(calculateButton(), 0, Qt::AlignHCenter);
            col->addWidget(kitchenCard(inner));
        } else {
            auto* row = new QHBoxLayout;
            auto* f = WarehouseForm::field(_colors, {.name = QStringLiteral("wantedField"), .hintKey = QString(),
                                                     .controller = _wanted, .number = true});
            row->addWidget(f, 1);
            row->addWidget(calculateButton());
            col->addLayout(row);
        }
    }
    col->addWidget(_result ? resultView() : static_cast<QWidget*>(new AppEmptyWidget), 1);
    scroll->setWidget(body);
    _content = scroll;
    _layout->addWidget(scroll);
    // Hints that depend on the data (the measure of the field).
    if (auto* wanted = findChild<AppTextField*>(QStringLiteral("wantedField"))) {
        const QString measure = _selected && _selected->product.measure ? *_selected->product.measure : QStringLiteral("kg");
        if (auto* line = wanted->findChild<QWidget*>(QStringLiteral("textFieldEditor")))
            line->setProperty("placeholderText", appText(QStringLiteral("amount")) + QStringLiteral(" (") + measure + QLatin1Char(')'));
    }
    for (AppTextField* f : findChildren<AppTextField*>(QStringLiteral("amountAtHand"))) {
        // Stays "kg" for an ingredient without a measure of its own.
        QString measure = QStringLiteral("kg");
        for (const RecipeItem& item : _selected->items)
            if (item.ingredient.id == f->property("ingredientId").toString() && item.ingredient.measure)
                measure = *item.ingredient.measure;
        if (auto* line = f->findChild<QWidget*>(QStringLiteral("textFieldEditor")))
            line->setProperty("placeholderText", measure);
    }
}

// Needs both a result and a selected recipe and checks neither. rebuild() calls it only when there
// is a result, and calculate() sets one only with a recipe selected.
QWidget* WarehouseKitchenPage::resultView()
{
    const KitchenCalcResult& r = *_result;
    auto* panel = new QWidget;
    panel->setObjectName(QStringLiteral("kitchenResult"));
    auto* col = new QVBoxLayout(panel);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(12);

    // The result card: the product, what is wanted or can be made, and the
    // ingredient that limits it.
    auto* card = new QWidget;
    card->setObjectName(QStringLiteral("resultCard"));
    card->setAttribute(Qt::WA_StyledBackground);
    card->setStyleSheet(QStringLiteral("#resultCard { background: #E7F8EF; border-radius: 12px; }"));
    auto* cardRow = new QHBoxLayout(card);
    cardRow->setContentsMargins(16, 12, 16, 12);
    cardRow->setSpacing(12);
    auto* icon = new QLabel;
    icon->setPixmap(appIconPixmap(AppIcon::receipt, 28, AppColors::primary()));
    cardRow->addWidget(icon, 0, Qt::AlignTop);
    auto* cardText = new QVBoxLayout;
    cardText->setSpacing(4);
    auto* name = new QLabel(_selected->product.name);
    name->setObjectName(QStringLiteral("resultProduct"));
    name->setFont(AppFonts::extraBold(16));
    name->setStyleSheet(QStringLiteral("color: #1A1A1A;"));
    cardText->addWidget(name);
    auto* head = new QLabel(KitchenResultExport::modeLabel(_mode) + QStringLiteral(": ") + DoubleFormatter::toMeasure(r.amount));
    head->setObjectName(QStringLiteral("resultHeader"));
    head->setFont(AppFonts::extraBold(14));
    head->setStyleSheet(QStringLiteral("color: %1;").arg(AppColors::primary().name()));
    cardText->addWidget(head);
    // Present only when the calculation names a limiting ingredient; otherwise the card ends with
    // the amount.
    if (r.bottleneck) {
        auto* bottleneck = new QLabel(QStringLiteral("Bottleneck: ") + *r.bottleneck);
        bottleneck->setObjectName(QStringLiteral("bottleneck"));
        bottleneck->setFont(AppFonts::medium(13));
        bottleneck->setStyleSheet(QStringLiteral("color: %1;").arg(AppColors::warning().name()));
        cardText->addWidget(bottleneck);
    }
    cardRow->addLayout(cardText, 1);
    col->addWidget(card);

    auto* lines = new WarehouseTableModel<KitchenIngredientLine>(
        [mode = _mode](const KitchenIngredientLine& line, int column) -> WarehouseCell {
            switch (column) {
            case 0: return WarehouseCell::plain(line.ingredientName, true);
            case 1: return WarehouseCell::plain(DoubleFormatter::toMeasure(line.required));
            case 2: return WarehouseCell::plain(line.measure.value_or(QString()));
            default: {
                // The status column exists only in mode 0, where what is needed can be compared
                // with the stock; mode 1 gets an empty cell.
                if (mode != 0)
                    return {};
                // An exact match is enough: 2 required with 2 available gives a tick, 2.5 required
                // with 2 available a cross in the warning colour.
                const bool ok = line.required <= line.available;
                return WarehouseCell::plain(ok ? QStringLiteral("✓") : QStringLiteral("✗"), true,
                                            ok ? AppColors::primary() : AppColors::warning());
            }
            }
        },
        panel);
    lines->setObjectName(QStringLiteral("kitchenLines"));
    QList<WarehouseTable::Column> columns = {{QStringLiteral("name"), 3}, {QStringLiteral("required"), 2},
                                             {QStringLiteral("measure"), 1}};
    // Must agree with the cell function above, which draws the fourth column, index 3, only for
    // this mode.
    if (_mode == 0)
        columns.append({QStringLiteral("status"), 1});
    auto* table = new WarehouseTable(_colors, columns, lines, 48);
    table->fitRows();
    lines->setRecords(r.lines);
    auto* ingredientsTitle = new QLabel(appText(QStringLiteral("ingredients")));
    ingredientsTitle->setFont(AppFonts::extraBold(15));
    col->addWidget(ingredientsTitle);
    col->addWidget(table);

    // The box is left out altogether when nothing remains, so no empty heading is shown.
    if (!r.remainders.isEmpty()) {
        auto* box = new QWidget;
        box->setObjectName(QStringLiteral("remaindersCard"));
        box->setStyleSheet(QStringLiteral("#remaindersCard { background: #FEF3E2; border-radius: 12px; }"));
        auto* l = new QVBoxLayout(box);
        const QString darkOrange = QStringLiteral("color: #B45309;");
        auto* title = new QLabel(appText(QStringLiteral("remainders")));
        title->setFont(AppFonts::extraBold(15));
        title->setStyleSheet(darkOrange);
        l->addWidget(title);
        for (const KitchenRemainder& rem : r.remainders) {
            auto* row = new QHBoxLayout;
            auto* remName = new QLabel(rem.ingredientName);
            remName->setStyleSheet(QStringLiteral("color: #1A1A1A;"));
            row->addWidget(remName, 1);
            auto* left = new QLabel(DoubleFormatter::toMeasure(rem.remaining) + QLatin1Char(' ') + rem.measure.value_or(QString()));
            left->setObjectName(QStringLiteral("remainderAmount"));
            left->setFont(AppFonts::extraBold(14));
            left->setStyleSheet(darkOrange);
            row->addWidget(left);
            l->addLayout(row);
        }
        col->addWidget(box);
    }

    // These buttons are built only together with a result, yet each action checks again for a
    // result and a recipe, since it can also be called directly. The taps don't wait for the
    // tasks; the name given with each one labels it for Async.
    auto* actions = new QHBoxLayout;
    actions->addWidget(kitchenButton(_colors, "saveResultButton", appText(QStringLiteral("save")), false,
                                     [this] { Async::unawaited(save(), QStringLiteral("kitchenSave")); }));
    actions->addWidget(kitchenButton(_colors, "produceButton", appText(QStringLiteral("produce")), true,
                                     [this] { Async::unawaited(produce(), QStringLiteral("kitchenProduce")); }));
    auto* print = kitchenButton(_colors, "printResultButton", appText(QStringLiteral("print")), false,
                                [this] { Async::unawaited(printResult(), QStringLiteral("kitchenPrint")); });
    print->setToolTip(appText(QStringLiteral("print")));
    actions->addWidget(print);
    auto* excel = kitchenButton(_colors, "exportResultButton", QStringLiteral("Excel"), false,
                                [this] { Async::unawaited(exportResult(), QStringLiteral("kitchenExport")); });
    excel->setToolTip(QStringLiteral("Excel"));
    actions->addWidget(excel);
    actions->addStretch(1);
    col->addLayout(actions);
    col->addStretch(1);
    return panel;
}
