/*
 * Shows the chosen category in a read-only field and opens a picker card when tapped. The names
 * come from ingredientCategoriesProvider, and the card works on a copy taken when it opens.
 * Picking a row and adding a new category both end in the same choose step, which reports the
 * value through _onChanged and closes the card. Nothing here writes the shown text, so the
 * callback's owner has to update it.
 */
#include "ui/screens/warehouse_screens/ingredient_category_field.h"

#include "core/config/app_text.h"
#include "core/database/ingredient_category_database.h"
#include "core/utils/async.h"
#include "providers/provider_watcher.h"
#include "providers/warehouse_providers.h"
#include "ui/config/app_fonts.h"
#include "ui/screens/warehouse_screens/warehouse_form.h"
#include "ui/widgets/app_buttons.h"
#include "ui/widgets/app_dialogs.h"
#include "ui/widgets/app_text_field.h"
#include "ui/widgets/simple_button.h"
#include "ui/widgets/text_controller.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

IngredientCategoryField::IngredientCategoryField(const AppColors& colors, TextController* shown,
                                                 std::function<void(const QString&)> onChanged, QWidget* parent)
    : QWidget(parent)
    , _colors(colors)
    , _shown(shown)
    , _onChanged(std::move(onChanged))
    , _watcher(new ProviderWatcher(globalContainer(), this))
{
    setObjectName(QStringLiteral("categorySelector"));
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    auto* button = new SimpleButton;
    auto* field = WarehouseForm::field(colors, {.name = QStringLiteral("categoryField"),
                                                .hintKey = QStringLiteral("category"), .controller = shown,
                                                .readOnly = true});
    // Mouse events pass through the field to the button around it; otherwise the text field would
    // take the click and the picker would not open.
    field->setAttribute(Qt::WA_TransparentForMouseEvents);
    button->setChild(field);
    button->setOnTap([this] { openPicker(); });
    l->addWidget(button);
    // Watching from construction lets the names be requested before the first tap, as openPicker()
    // needs a value at hand.
    _watcher->watch(ingredientCategoriesProvider);
}

// Keeps the names that contain the text, ignoring case and preserving order: "me" keeps "Meat" and
// "Home goods" but drops "Dairy". The text is not trimmed, so spaces count.
QStringList IngredientCategoryField::filter(const QStringList& names, const QString& text)
{
    if (text.isEmpty())
        return names;
    QStringList out;
    for (const QString& n : names) {
        if (n.toLower().contains(text.toLower()))
            out << n;
    }
    return out;
}

void IngredientCategoryField::openPicker()
{
    const AsyncValue<QStringList> names = _watcher->watch(ingredientCategoriesProvider);
    // Without a value yet the tap does nothing; a later tap tries again.
    if (!names.hasValue())
        return;
    const QStringList all = *names.value();
    const QString current = _shown->text();
    QPointer<IngredientCategoryField> self(this);

    auto* card = new QWidget;
    card->setObjectName(QStringLiteral("categoryPicker"));
    card->setFixedWidth(400);
    card->setMaximumHeight(500);
    // A plain QWidget does not fill its background by default, so the white needs both this flag
    // and the palette colour.
    card->setAutoFillBackground(true);
    QPalette pal = card->palette();
    pal.setColor(QPalette::Window, Qt::white);
    card->setPalette(pal);
    auto* col = new QVBoxLayout(card);
    col->setContentsMargins(16, 16, 16, 16);
    auto* head = new QHBoxLayout;
    auto* title = new QLabel(appText(QStringLiteral("category")));
    title->setFont(AppFonts::extraBold(18));
    head->addWidget(title, 1);
    auto* close = new SimpleButton;
    close->setObjectName(QStringLiteral("categoryPickerClose"));
    auto* x = new QLabel;
    x->setPixmap(appIconPixmap(AppIcon::close, 22, _colors.textColor()));
    close->setChild(x);
    close->setOnTap([card] { closeRouteOf(card); });
    head->addWidget(close);
    col->addLayout(head);

    // Parented to the card, so the controller lives as long as the callbacks that read it.
    auto* search = new TextController({}, card);
    col->addWidget(WarehouseForm::field(_colors, {.name = QStringLiteral("categorySearch"),
                                                  .hintKey = QStringLiteral("search"), .controller = search}));
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* listHost = new QWidget;
    auto* list = new QVBoxLayout(listHost);
    list->setContentsMargins(0, 0, 0, 0);
    scroll->setWidget(listHost);
    col->addWidget(scroll, 1);

    QPointer<QWidget> cardGuard(card);
    // The field and the card are guarded separately because either may be gone when this runs
    // after an awaited add. If only the card has closed, the value is still reported.
    auto choose = [self, cardGuard](const QString& value) {
        if (self && self->_onChanged)
            self->_onChanged(value);
        if (cardGuard)
            closeRouteOf(cardGuard);
    };
    const AppColors colors = _colors;
    auto fill = [list, all, current, choose, colors](const QString& text) {
        // Taking an item out of the layout deletes neither it nor its widget, so both are deleted
        // here. The trailing stretch has no widget, and deleting null is harmless.
        while (QLayoutItem* item = list->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        // The empty first entry means no category and stays whatever the search text is. With
        // "Dairy" and "Meat", searching "me" gives "-" as categoryItem0 and "Meat" as
        // categoryItem1, so the numbers follow the filtered list.
        QStringList shown = {QString()};
        shown << filter(all, text);
        for (int i = 0; i < shown.size(); ++i) {
            const QString name = shown[i];
            // The "-" row is marked when no category is set; other rows need an exact,
            // case-sensitive match with the shown text.
            const bool selected = name.isEmpty() ? current.isEmpty() : name == current;
            auto* label = new QLabel(name.isEmpty() ? QStringLiteral("-") : name);
            label->setFont(selected ? AppFonts::extraBold(15) : AppFonts::medium(15));
            label->setContentsMargins(12, 10, 12, 10);
            label->setStyleSheet(selected ? QStringLiteral("background: #E7F8EF; border: 1px solid #0BC266; border-radius: 8px;")
                                          : QString());
            auto* item = new SimpleButton(label);
            item->setObjectName(QStringLiteral("categoryItem%1").arg(i));
            item->setOnTap([choose, name] { choose(name); });
            list->addWidget(item);
        }
        list->addStretch(1);
        Q_UNUSED(colors);
    };
    fill(QString());
    // The card is the connection's context, so the connection ends with the card whose list layout
    // fill uses.
    QObject::connect(search, &TextController::changed, card, [fill, search] { fill(search->text()); });

    auto* newName = new TextController({}, card);
    auto* addRow = new QHBoxLayout;
    addRow->addWidget(WarehouseForm::field(_colors, {.name = QStringLiteral("newCategoryField"),
                                                     .hintKey = QStringLiteral("newCategory"), .controller = newName}), 1);
    AppPrimaryButton::Options add;
    add.colors = _colors;
    add.title = appText(QStringLiteral("addCategoryBtn"));
    add.insets = QMargins(14, 10, 14, 10);
    add.onTap = [newName, choose] {
        const QString name = newName->text().trimmed();
        if (name.isEmpty())
            return;
        // The name and choose are passed as parameters, not captured: a coroutine copies its
        // parameters into its frame, while captures would die with this temporary lambda at the
        // first suspension.
        Async::unawaited(
            [](QString name, decltype(choose) choose) -> QCoro::Task<> {
                co_await IngredientCategoryDatabase().add(name);
                // Runs after the add has finished, so that the provider's next read can include
                // the new name.
                globalContainer().invalidate(ingredientCategoriesProvider);
                choose(name);
            }(name, choose),
            QStringLiteral("addIngredientCategory"));
    };
    auto* addButton = new AppPrimaryButton(add);
    addButton->setObjectName(QStringLiteral("addCategoryButton"));
    addRow->addWidget(addButton);
    col->addLayout(addRow);
    pushAppDialog(card, this, QStringLiteral("categoryPicker"));
}
