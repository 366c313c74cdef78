/*
 * Builds the ingredient form and turns its contents into an input for RecipeController. The
 * constructor writes the stored values into the text controllers and remembers the texts it wrote;
 * save compares against them to tell an untouched field from a typed one. The chosen measure and
 * category live in _measure and _category, while separate controllers only show them, so both must
 * be set together. Saving and deleting are coroutines during which the sheet may go away.
 */
#include "ui/screens/warehouse_screens/add_ingredient_screen.h"

#include "controllers/recipe_controller.h"
#include "core/config/app_text.h"
#include "core/database/recipe_database.h"
#include "core/utils/async.h"
#include "providers/warehouse_providers.h"
#include "ui/config/app_fonts.h"
#include "ui/pages/shell_common.h"
#include "ui/screens/warehouse_screens/warehouse_form.h"
#include "ui/widgets/app_buttons.h"
#include "ui/widgets/app_dialogs.h"
#include "ui/widgets/app_text_field.h"
#include "ui/widgets/custom/ingredient_category_selector.h"
#include "ui/widgets/list_page_parts.h"
#include "ui/widgets/show_toast.h"
#include "ui/widgets/text_controller.h"
#include "ui/widgets/widget_controller_context.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

AddIngredientScreen::AddIngredientScreen(const AppColors& colors, std::optional<Ingredient> ingredient,
                                         QWidget* parent)
    : QWidget(parent)
    , _colors(colors)
    , _ingredient(std::move(ingredient))
    , _name(new TextController({}, this))
    , _amount(new TextController({}, this))
    , _price(new TextController({}, this))
    , _calory(new TextController({}, this))
    , _measureShown(new TextController({}, this))
    , _categoryShown(new TextController({}, this))
{
    setObjectName(QStringLiteral("AddIngredientScreen"));
    if (_ingredient) {
        _name->setText(_ingredient->name);
        // The shown text is kept because it is rounded: a stored price of 12.34 shows as 12.3, and
        // save must be able to see that nobody typed that. A missing price leaves the field empty
        // rather than showing 0.
        _initialPrice = _ingredient->unitPrice ? WarehouseForm::fixed(*_ingredient->unitPrice, 1) : QString();
        _initialAmount = WarehouseForm::fixed(_ingredient->quantity, 2);
        _initialCalory = _ingredient->calory ? WarehouseForm::fixed(*_ingredient->calory, 2) : QString();
        _price->setText(_initialPrice);
        _amount->setText(_initialAmount);
        _calory->setText(_initialCalory);
        _measure = _ingredient->measure.value_or(QString());
        _category = _ingredient->category;
    }
    // _measure holds a text key, translated only for display; the category is shown by its name as
    // stored.
    _measureShown->setText(_measure.isEmpty() ? QString() : appText(_measure));
    _categoryShown->setText(_category.value_or(QString()));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    const Shell::ScrollColumn scrolled = Shell::scrollColumn(QMargins(24, 24, 24, 24), 14, colors.isDark());
    QScrollArea* scroll = scrolled.scroll;
    QVBoxLayout* col = scrolled.column;
    using WarehouseForm::FieldSpec;

    // Only an edited ingredient gets the title row, as a new one has nothing to delete yet.
    if (_ingredient) {
        auto* head = new QHBoxLayout;
        auto* title = new QLabel(_ingredient->name);
        title->setObjectName(QStringLiteral("editorTitle"));
        title->setFont(AppFonts::extraBold(20));
        head->addWidget(title, 1);
        auto* remove = new RowIconButton(colors, AppIcon::trash, AppColors::warning(), [this] { deleteIngredient(); });
        remove->setObjectName(QStringLiteral("deleteButton"));
        head->addWidget(remove);
        col->addLayout(head);
    }
    col->addWidget(WarehouseForm::field(colors, {.name = QStringLiteral("nameField"),
                                                 .hintKey = QStringLiteral("productName"), .controller = _name}));
    auto* numbers = new QHBoxLayout;
    numbers->addWidget(WarehouseForm::field(
        colors, {.name = QStringLiteral("amountField"), .hintKey = QStringLiteral("amount"), .controller = _amount, .number = true}));
    numbers->addWidget(WarehouseForm::field(
        colors, {.name = QStringLiteral("priceField"), .hintKey = QStringLiteral("price"), .controller = _price, .number = true}));
    col->addLayout(numbers);

    auto* media = new QHBoxLayout;
    // The box keeps the picked path itself; save asks it for the path.
    _image = new WarehouseImageBox(colors, _ingredient ? _ingredient->image.value_or(QString()) : QString(), 300);
    media->addWidget(_image, 1);
    auto* side = new QVBoxLayout;
    side->addWidget(WarehouseForm::field(
        colors, {.name = QStringLiteral("caloryField"), .hintKey = QStringLiteral("calory"), .controller = _calory, .number = true}));
    side->addWidget(WarehouseForm::measurePicker(colors, _measureShown, [this](const QString& key) { chooseMeasure(key); }));
    side->addStretch(1);
    media->addLayout(side, 1);
    col->addLayout(media);

    col->addWidget(new IngredientCategorySelector(colors, _categoryShown, [this](const QString& name) { chooseCategory(name); }));
    col->addStretch(1);
    // Only the form scrolls. The confirm and cancel pair is added below it in the outer column and
    // stays in view.
    outer->addWidget(scroll, 1);

    ConfirmCancelButton::Options buttons;
    buttons.colors = colors;
    buttons.onConfirm = [this] { Async::unawaited(save(), QStringLiteral("AddIngredientScreen")); };
    auto* pair = new ConfirmCancelButton(buttons);
    pair->setContentsMargins(24, 0, 24, 24);
    outer->addWidget(pair);
}

// Takes the text key, not the translated word: the key is what save stores.
void AddIngredientScreen::chooseMeasure(const QString& key)
{
    _measure = key;
    _measureShown->setText(appText(key));
}

void AddIngredientScreen::chooseCategory(const QString& name)
{
    // The empty choice means none: an edited ingredient keeps its category.
    _category = name.isEmpty() ? std::nullopt : std::optional<QString>(name);
    _categoryShown->setText(name);
}

// Checks the numbers, builds the input, then waits for the controller. saveEnded is emitted only
// when the controller answered while the sheet was still there; a refused number, a second tap or
// an exception ends the call without it.
QCoro::Task<> AddIngredientScreen::save()
{
    if (_saving)
        co_return;
    // All three fields are checked before anything is built, so no infinite or NaN value reaches
    // the controller.
    for (TextController* number : {_amount, _price, _calory}) {
        if (WarehouseForm::isNonFinite(number->text())) {
            ShowToast::error(this, appText(QStringLiteral("amountInputError")));
            co_return;
        }
    }
    // An untouched field gives the stored value, not its rounded text.
    auto value = [this](TextController* field, const QString& initial,
                        std::optional<double> stored) -> std::optional<double> {
        // With 12.34 stored and "12.3" shown, an untouched field gives 12.34 and a typed "12.5"
        // gives 12.5. Typing the shown text again counts as untouched. A new ingredient has no
        // stored value, so its text is read directly.
        if (_ingredient && field->text() == initial)
            return stored;
        return WarehouseForm::readNumber(field->text());
    };
    RecipeController::IngredientInput input;
    input.name = _name->text().trimmed();
    input.price = value(_price, _initialPrice, _ingredient ? _ingredient->unitPrice : std::nullopt);
    // The stock as the sheet opened is no stock typed: a delivery booked
    // while it was open stays.
    if (!_ingredient || _amount->text() != _initialAmount)
        input.quantity = WarehouseForm::readNumber(_amount->text());
    input.calory = value(_calory, _initialCalory, _ingredient ? _ingredient->calory : std::nullopt);
    input.imagePath = _image->path();
    input.measure = _measure.isEmpty() ? std::nullopt : std::optional<QString>(_measure);
    input.category = _category && !_category->isEmpty() ? _category : std::nullopt;
    // The id is set only when editing, which tells the controller the two cases apart.
    if (_ingredient)
        input.id = _ingredient->id;

    // Set after the checks, so a refused number leaves the form usable, and before the first wait,
    // so a second tap returns at the top.
    _saving = true;
    // Becomes null if the sheet is destroyed during the wait; members may be touched afterwards
    // only once it has been tested.
    QPointer<AddIngredientScreen> self(this);
    auto controller = std::make_shared<RecipeController>(std::make_shared<WidgetControllerContext>(this));
    bool stored = false;
    try {
        stored = co_await controller->saveIngredient(input);
    } catch (...) {
        // Releases the guard so the user can try again. The exception then goes on to the awaiting
        // caller, which for the confirm button is Async::unawaited.
        if (self) {
            self->_saving = false;
            ShowToast::error(self, appText(QStringLiteral("sorryErrorText")));
        }
        throw;
    }
    if (!self)
        co_return;
    _saving = false;
    // Emitted before the sheet closes, while the sender still exists. With stored false, the sheet
    // stays open.
    Q_EMIT saveEnded(stored);
    if (stored)
        closeRouteOf(this);
}

void AddIngredientScreen::deleteIngredient()
{
    if (!_ingredient)
        return;
    // The delete task gets a copy of the id and no pointer to the sheet, so it does not depend on
    // the sheet still being there.
    const QString id = _ingredient->id;
    confirmDeleteAndClose(
        this, appText(QStringLiteral("deleteProductQuestion")),
        [id]() -> QCoro::Task<> {
            co_await RecipeDatabase().deleteIngredient(id);
            // Invalidated only after the delete has finished; a reload before that could still
            // find the ingredient.
            globalContainer().invalidate(ingredientsProvider);
            globalContainer().invalidate(semiFinishedProvider);
        },
        QStringLiteral("deleteIngredient"));
}
