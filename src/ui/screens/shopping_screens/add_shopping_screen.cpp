/*
 * Edits one purchase in memory and hands it over in one piece on confirm. `_lines` is the state
 * the rest follows: the form builds one line, addLine appends it, refreshLines passes the list to
 * the table model, and onEditCustomPrice rewrites the total from it. The unit price and line total
 * fields compute each other through the amount, with `_filling` stopping the echo. The picker, the
 * supplier menu and the marking dialog answer through callbacks that hold a QPointer to the
 * screen. save is a coroutine that checks the total against the lines, awaits the controller and
 * then closes the sheet.
 */
#include "ui/screens/shopping_screens/add_shopping_screen.h"

#include "controllers/recipe_controller.h"
#include "core/config/app_text.h"
#include "core/extensions/double_formatter.h"
#include "core/model/product_models/shopping_model.h"
#include "core/utils/async.h"
#include "providers/provider_watcher.h"
#include "providers/warehouse_providers.h"
#include "ui/config/app_fonts.h"
#include "ui/config/app_router.h"
#include "ui/pages/shell_common.h"
#include "ui/screens/shopping_screens/add_marking_dialog.h"
#include "ui/screens/shopping_screens/choose_product_screen.h"
#include "ui/screens/warehouse_screens/warehouse_form.h"
#include "ui/widgets/app_buttons.h"
#include "ui/widgets/app_dialogs.h"
#include "ui/widgets/app_text_field.h"
#include "ui/widgets/custom_popup_menu.h"
#include "ui/widgets/list_page_parts.h"
#include "ui/widgets/show_toast.h"
#include "ui/widgets/text_controller.h"
#include "ui/widgets/widget_controller_context.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QRegularExpression>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>

// The fields are filled before the typed-input connections at the end of the body are made, so
// loading an existing purchase does not by itself mark the sheet as holding unsaved input.
AddShoppingScreen::AddShoppingScreen(const AppColors& colors, std::optional<Shopping> purchase, QWidget* parent)
    : QWidget(parent)
    , _colors(colors)
    , _purchase(std::move(purchase))
    , _amount(new TextController({}, this))
    , _lineTotal(new TextController({}, this))
    , _unitPrice(new TextController({}, this))
    , _total(new TextController({}, this))
    , _invoice(new TextController({}, this))
    , _note(new TextController({}, this))
    , _chosenShown(new TextController({}, this))
    , _supplierShown(new TextController({}, this))
    , _watcher(new ProviderWatcher(globalContainer(), this))
{
    setObjectName(QStringLiteral("AddShoppingScreen"));
    if (_purchase) {
        _lines = _purchase->items;
        _invoice->setText(_purchase->invoiceNumber.value_or(QString()));
        _note->setText(_purchase->note.value_or(QString()));
    }
    // An existing purchase opens with its stored total, not with a new sum of its lines. That
    // total stays until a line is added or removed or the form is cleared, when onEditCustomPrice
    // overwrites it.
    _total->setText(DoubleFormatter::price(_purchase ? _purchase->totalPrice : 0));
    // The result is not used here. openSupplierMenu reads the same provider without waiting and
    // lists what has arrived by then.
    _watcher->watch(suppliersProvider);

    // The column numbers follow the order of the column list given to the table below; a column
    // added in one place has to be added in the other.
    _model = new WarehouseTableModel<RecipeItem>(
        [](const RecipeItem& line, int column) -> WarehouseCell {
            switch (column) {
            case 0:
                return WarehouseCell::picture(line.ingredient.name, line.ingredient.image);
            case 1: return WarehouseCell::plain(line.ingredient.name, true);
            case 2:
                return WarehouseCell::plain(DoubleFormatter::toMeasure(line.amount) + QLatin1Char(' ')
                                                + line.ingredient.measure.value_or(QString()),
                                            true);
            case 3:
                // An unset price shows "-", while a price of 0 is still formatted as an amount in
                // UZS.
                return WarehouseCell::plain(
                    line.price ? DoubleFormatter::price(*line.price) + QStringLiteral(" UZS") : QStringLiteral("-"), true);
            default: return WarehouseCell::removeAction();
            }
        },
        this);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    const Shell::ScrollColumn scrolled = Shell::scrollColumn(QMargins(24, 24, 24, 24), 14, colors.isDark());
    QScrollArea* scroll = scrolled.scroll;
    QVBoxLayout* col = scrolled.column;

    _table = new WarehouseTable(colors,
                                {{QString(), 1},
                                 {QStringLiteral("productName"), 4},
                                 {QStringLiteral("amount"), 2},
                                 {QStringLiteral("price"), 2},
                                 {QString(), 1}},
                                _model, 52);
    _table->fitRows();
    // The row is used as an index into `_lines`, which works because refreshLines gives the model
    // that same list in the same order.
    connect(_table, &WarehouseTable::actionTapped, this, [this](int row, int) { removeLine(row); });
    col->addWidget(_table);

    _totalRow = new QWidget;
    auto* totalRow = new QHBoxLayout(_totalRow);
    totalRow->setContentsMargins(0, 0, 0, 0);
    auto* totalLabel = new QLabel(appText(QStringLiteral("totalPrice")) + QStringLiteral(": "));
    totalLabel->setFont(AppFonts::extraBold(16));
    totalRow->addWidget(totalLabel);
    totalRow->addStretch(1);
    {
        AppTextField::Options o;
        o.controller = _total;
        o.colors = colors;
        o.hint = appText(QStringLiteral("price"));
        if (!colors.isDark())
            o.fillColor = Qt::white;
        o.borderColor = colors.dividerColor();
        o.textAlign = Qt::AlignRight;
        auto* suffix = new QLabel(QStringLiteral("UZS"));
        o.suffixIcon = suffix;
        auto* totalField = new AppTextField(o);
        totalField->setObjectName(QStringLiteral("totalField"));
        totalField->setMinimumWidth(200);
        totalField->setMaximumWidth(260);
        totalRow->addWidget(totalField);
    }
    col->addWidget(_totalRow);

    // The line form.
    auto* form = new QWidget;
    form->setObjectName(QStringLiteral("lineForm"));
    // The #lineForm selector limits the border to this widget; a rule without it would also reach
    // the fields and buttons inside.
    form->setStyleSheet(QStringLiteral("#lineForm { border: 1px solid %1; border-radius: 14px; }")
                            .arg(colors.dividerColor().name()));
    auto* formCol = new QVBoxLayout(form);
    formCol->setContentsMargins(14, 14, 14, 14);
    auto* first = new QHBoxLayout;
    // Read-only because its text merely mirrors `_chosen`; typing a name could not select an
    // ingredient.
    first->addWidget(WarehouseForm::field(colors, {.name = QStringLiteral("ingredientField"),
                                                   .hintKey = QStringLiteral("productName"),
                                                   .controller = _chosenShown, .readOnly = true,
                                                   .onTap = [this] { openIngredientPicker(); }}), 3);
    AppTextField* amountField = WarehouseForm::field(colors, {.name = QStringLiteral("amountField"),
                                                              .hintKey = QStringLiteral("amount"),
                                                              .controller = _amount, .number = true,
                                                              .suffix = QStringLiteral("-")});
    // The suffix label is found by object name, and showAmountMeasure accepts a null result. The
    // "-" passed above is a placeholder that the showAmountMeasure call further down replaces.
    _amountSuffix = amountField->findChild<QLabel*>(QStringLiteral("fieldSuffix"));
    first->addWidget(amountField, 2);
    formCol->addLayout(first);
    auto* second = new QHBoxLayout;
    second->addWidget(WarehouseForm::field(colors, {.name = QStringLiteral("lineTotalField"),
                                                    .hintKey = QStringLiteral("totalPrice"), .controller = _lineTotal,
                                                    .number = true, .suffix = QStringLiteral("UZS"),
                                                    .onChanged = [this](const QString& t) { onLineTotalChanged(t); }}));
    second->addWidget(WarehouseForm::field(colors, {.name = QStringLiteral("unitPriceField"),
                                                    .hintKey = QStringLiteral("price"), .controller = _unitPrice,
                                                    .number = true, .suffix = QStringLiteral("UZS"),
                                                    .onChanged = [this](const QString& t) { onUnitPriceChanged(t); }}));
    formCol->addLayout(second);
    auto* third = new QHBoxLayout;
    // Captures the constructor's locals by reference, so it may be called only inside this body
    // and must not be stored.
    auto button = [&](const char* name, const QString& key, QColor fill, QColor text, QColor border,
                      SimpleButton::Action onTap) {
        third->addWidget(WarehouseForm::button(colors, name, key, fill, text, border, std::move(onTap)));
    };
    // White on the light sheet; the sheet's own ground on the dark one.
    const QColor plain = colors.isDark() ? colors.cardColor() : QColor(Qt::white);
    button("markingButton", QStringLiteral("markingCode"), plain, colors.textColor(), colors.dividerColor(),
           [this] { openMarkingDialog(); });
    third->addStretch(1);
    button("clearLineButton", QStringLiteral("delete"), plain, AppColors::warning(), AppColors::warning(),
           [this] { clearForm(); });
    button("addLineButton", QStringLiteral("add"), AppColors::primary(), Qt::white, AppColors::primary(),
           [this] { addLine(); });
    formCol->addLayout(third);
    // resizeEvent turns these rows between horizontal and vertical; a new side-by-side row has to
    // be listed here to stack on a narrow sheet.
    _formRows = {totalRow, first, second, third};
    col->addWidget(form);

    auto* supplier = new SimpleButton;
    supplier->setObjectName(QStringLiteral("supplierPicker"));
    auto* supplierField = WarehouseForm::field(colors, {.name = QStringLiteral("supplierField"),
                                                        .hintKey = QStringLiteral("supplierName"),
                                                        .controller = _supplierShown, .readOnly = true});
    // Lets the tap fall through the field to the SimpleButton around it, which opens the menu.
    // Without it the text field would take the tap itself.
    supplierField->setAttribute(Qt::WA_TransparentForMouseEvents);
    supplier->setChild(supplierField);
    supplier->setOnTap([this] { openSupplierMenu(); });
    col->addWidget(supplier);
    col->addWidget(WarehouseForm::field(colors, {.name = QStringLiteral("invoiceField"),
                                                 .hintKey = QStringLiteral("invoiceNumber"), .controller = _invoice}));
    col->addWidget(WarehouseForm::field(colors, {.name = QStringLiteral("noteField"), .hintKey = QStringLiteral("note"),
                                                 .controller = _note, .minLines = 3}));
    col->addStretch(1);
    outer->addWidget(scroll, 1);

    ConfirmCancelButton::Options buttons;
    buttons.colors = colors;
    // The button callback is not a coroutine and cannot await save, so the task, with any
    // exception save rethrows, is left to Async::unawaited.
    buttons.onConfirm = [this] { Async::unawaited(save(), QStringLiteral("AddShoppingScreen")); };
    _buttons = new ConfirmCancelButton(buttons);
    _buttons->setContentsMargins(24, 0, 24, 24);
    outer->addWidget(_buttons);
    // Both calls need what was built above: the suffix label, the model and the total row. With
    // nothing chosen yet the suffix is hidden.
    showAmountMeasure();
    refreshLines();
    // What the person types or picks here is not stored until "Saqlash": a
    // tap outside the sheet asks before dropping it.
    for (TextController* typed : {_amount, _lineTotal, _unitPrice, _total, _invoice, _note, _chosenShown, _supplierShown})
        connect(typed, &TextController::changed, this, [this] { setProperty(holdsTypedInputProperty, true); });
}

// Has to run after each change to `_lines`. Without lines the total row is hidden, but the total
// field keeps its text and save still reads it.
void AddShoppingScreen::refreshLines()
{
    _model->setRecords(_lines);
    _totalRow->setVisible(!_lines.isEmpty());
}

void AddShoppingScreen::onEditCustomPrice()
{
    _total->setText(DoubleFormatter::price(Shopping::linesTotal(_lines)));
}

void AddShoppingScreen::showAmountMeasure()
{
    if (!_amountSuffix)
        return;
    // A chosen ingredient measured in "kg" gives "KG"; no choice or no measure gives an empty
    // text, which hides the label.
    const QString measure = _chosen ? _chosen->measure.value_or(QString()).toUpper() : QString();
    _amountSuffix->setText(measure);
    _amountSuffix->setVisible(!measure.isEmpty());
}

// Line total = unit price times amount: a price of 2000 with an amount of 3 gives 6000. A text
// that cannot be read counts as 0, so the line total then becomes 0.
void AddShoppingScreen::onUnitPriceChanged(const QString& text)
{
    if (_filling)
        return;
    const double p = WarehouseForm::readNumber(text).value_or(0);
    const double a = WarehouseForm::readNumber(_amount->text()).value_or(0);
    // Setting the line total can call onLineTotalChanged, which would divide it by the amount
    // again and overwrite the price while it is being typed. The flag makes that handler return at
    // once.
    _filling = true;
    _lineTotal->setText(DoubleFormatter::toMeasure(p * a));
    _filling = false;
}

// The reverse direction: a line total of 10000 with an amount of 4 gives a unit price of 2500.
// This matters beyond display, since addLine stores the unit price and not the line total.
void AddShoppingScreen::onLineTotalChanged(const QString& text)
{
    if (_filling)
        return;
    const double t = WarehouseForm::readNumber(text).value_or(0);
    const double a = WarehouseForm::readNumber(_amount->text()).value_or(0);
    // Without an amount there is nothing to divide by, so the unit price stays as it is.
    if (a == 0)
        return;
    _filling = true;
    _unitPrice->setText(DoubleFormatter::toMeasure(t / a));
    _filling = false;
}

// Together with addLine, which resets `_chosen`, this keeps the form from adding the same
// ingredient twice: a new choice of it first drops its earlier lines. An amount or price already
// typed is left in the form.
void AddShoppingScreen::chooseIngredient(const Ingredient& ingredient)
{
    // Its lines go at once; the line to be added takes their place. The
    // total is not reset here.
    _lines.removeIf([&](const RecipeItem& line) { return line.ingredient.id == ingredient.id; });
    _chosen = ingredient;
    _chosenShown->setText(ingredient.name);
    showAmountMeasure();
    refreshLines();
}

void AddShoppingScreen::openIngredientPicker()
{
    // The picker's callback holds a QPointer, not `this`, so a selection made after this screen is
    // gone does nothing.
    QPointer<AddShoppingScreen> self(this);
    auto* picker = new ChooseIngredientScreen(
        [self](const Ingredient& ingredient) {
            if (self)
                self->chooseIngredient(ingredient);
        },
        _colors);
    pushDesktopModal(picker, this, ListPageParts::sheetWidth(this, 600));
}

// Checks the ingredient first, then the amount; either failure shows a toast and leaves the form
// as typed.
void AddShoppingScreen::addLine()
{
    if (!_chosen) {
        ShowToast::error(this, appText(QStringLiteral("selectProductError")));
        return;
    }
    const std::optional<double> amount = WarehouseForm::readNumber(_amount->text());
    if (!amount) {
        ShowToast::error(this, appText(QStringLiteral("amountInputError")));
        return;
    }
    RecipeItem line;
    line.ingredient = *_chosen;
    line.amount = *amount;
    // The price is optional: a text that cannot be read leaves it unset, and the line is added all
    // the same.
    line.price = WarehouseForm::readNumber(_unitPrice->text());
    _lines.append(line);
    // Besides emptying the form, this refreshes the table and the total, so it has to come after
    // the append.
    clearForm();
}

// Serves both the end of addLine and the form's delete button. Lines that chooseIngredient took
// out are not put back, so choosing an ingredient and then clearing the form removes it from the
// purchase. The total is recomputed here to match.
void AddShoppingScreen::clearForm()
{
    _chosen.reset();
    _chosenShown->clear();
    showAmountMeasure();
    // Mutes both price handlers, so that emptying one field does not write a computed value into
    // the other.
    _filling = true;
    _unitPrice->clear();
    _amount->clear();
    _lineTotal->clear();
    _filling = false;
    refreshLines();
    onEditCustomPrice();
}

void AddShoppingScreen::removeLine(int row)
{
    if (row < 0 || row >= _lines.size())
        return;
    // The id is copied first because removeIf destroys the line it comes from. Matching by id
    // removes every line of that ingredient, not just the tapped row.
    const QString id = _lines.at(row).ingredient.id;
    _lines.removeIf([&](const RecipeItem& line) { return line.ingredient.id == id; });
    // A removal is not typed into a field, so the unsaved mark is set by hand instead of relying
    // on a field's changed signal.
    setProperty(holdsTypedInputProperty, true);
    refreshLines();
    onEditCustomPrice();
}

// An empty optional clears the choice. save reads `_supplier`; the field's text is for display.
void AddShoppingScreen::chooseSupplier(const std::optional<Supplier>& supplier)
{
    _supplier = supplier;
    _supplierShown->setText(supplier ? supplier->name : QString());
}

void AddShoppingScreen::openSupplierMenu()
{
    QPointer<AddShoppingScreen> self(this);
    QList<CustomPopupItem> items;
    // This entry comes first whatever the provider holds, so the menu is never empty and a choice
    // can be undone.
    items.append({QStringLiteral("-"), std::nullopt, [self] { if (self) self->chooseSupplier(std::nullopt); }, std::nullopt});
    const AsyncValue<QList<Supplier>> suppliers = _watcher->watch(suppliersProvider);
    // Each action captures its own copy of the supplier, so it does not depend on the list still
    // existing when it is tapped.
    for (const Supplier& s : suppliers.valueOr({}))
        items.append({s.name, std::nullopt, [self, s] { if (self) self->chooseSupplier(s); }, std::nullopt});
    WarehouseForm::openMenuAt(findChild<QWidget*>(QStringLiteral("supplierPicker")), _colors, items);
}

void AddShoppingScreen::openMarkingDialog()
{
    QPointer<AddShoppingScreen> self(this);
    auto* dialog = new AddMarkingDialog([self](int count) {
        if (self)
            self->onMarkingsStored(count);
    });
    pushDesktopModal(dialog, this, ListPageParts::sheetWidth(this, 600));
}

// The number of stored codes replaces any typed amount: 12 codes put "12" in the field.
void AddShoppingScreen::onMarkingsStored(int count)
{
    _amount->setText(QString::number(count));
}

QCoro::Task<> AddShoppingScreen::save()
{
    // A second call during a running save ends here. `_saving` is set only after the checks below,
    // so a refused total does not block the next try.
    if (_saving)
        co_return;
    RecipeController::ShoppingInput input;
    // The id is passed only when an existing purchase is being edited.
    if (_purchase)
        input.id = _purchase->id;
    // The invoice number is passed trimmed, whereas the note is trimmed only to test for blankness
    // and is passed as typed. Blank ones are left unset.
    const QString invoice = _invoice->text().trimmed();
    if (!invoice.isEmpty())
        input.invoiceNumber = invoice;
    input.items = _lines;
    if (!_note->text().trimmed().isEmpty())
        input.note = _note->text();
    // The total the keeper saw (the line sum rounded, or what was typed over
    // it), its group blanks removed; an emptied field passes none.
    QString shown = _total->text();
    // Turns a grouped total such as "1 250 000" into "1250000" before it is read as a number.
    shown.remove(QRegularExpression(QStringLiteral("\\s")));
    input.totalPrice = WarehouseForm::readNumber(shown);
    // A typed total rounds the lines' sum, never more: the sheet stays open
    // for the keeper to mend it.
    if (input.totalPrice && !_lines.isEmpty() && !Shopping::totalFitsLines(*input.totalPrice, _lines)) {
        ShowToast::error(this, appText(QStringLiteral("purchaseTotalNotItsLines")));
        co_return;
    }
    if (_supplier) {
        input.supplierId = _supplier->id;
        input.supplierName = _supplier->name;
    }

    // Set before the first suspension, so a tap that arrives while the controller works already
    // meets the guard.
    _saving = true;
    _buttons->setEnabled(false);
    // The screen can be destroyed during the await, so after it members are reached only once
    // `self` has been checked. The controller and `input` are locals of the coroutine and live on
    // across the suspension.
    QPointer<AddShoppingScreen> self(this);
    auto controller = std::make_shared<RecipeController>(std::make_shared<WidgetControllerContext>(this));
    bool stored = false;
    try {
        stored = co_await controller->saveShopping(input);
    } catch (...) {
        // Makes the sheet usable again for another try. The exception is rethrown even when the
        // screen is gone, so the caller of save still receives it.
        if (self) {
            self->_saving = false;
            self->_buttons->setEnabled(true);
            ShowToast::error(self, appText(QStringLiteral("sorryErrorText")));
        }
        throw;
    }
    if (!self)
        co_return;
    // Emitted before the route is closed, so listeners get the answer first. `_saving` stays set
    // on this path.
    Q_EMIT saveEnded(stored);
    // Stored or refused (a new purchase without lines, told by its toast):
    // the sheet closes either way. It is on its way out, so a tap during its
    // slide saves nothing.
    closeRouteOf(this);
}

void AddShoppingScreen::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A phone's sheet has no room for two fields side by side.
    const auto direction = width() < 560 ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight;
    // At 559 pixels the rows stack, at 560 they lie side by side. as_const keeps the loop from
    // detaching the list.
    for (QBoxLayout* row : std::as_const(_formRows))
        row->setDirection(direction);
}
