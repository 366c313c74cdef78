/*
 * Shows one ingredient with its stock figures and movements, and offers forms to correct the stock
 * or write off waste. An outer stack holds loading, error and body pages; refresh runs at the
 * start and on each change the watcher reports, and picks the page from the state of the movement
 * list. Inside the body, selectTab switches between that list and a form built on demand. Both
 * forms check their input, copy it into an action and give that to runDetailAction, which allows
 * one run at a time and closes the sheet on success. The ingredient is a copy taken at opening, so
 * the header and the forms keep showing those figures while the sheet is open.
 */
#include "ui/screens/warehouse_screens/warehouse_ingredient_detail_screen.h"

#include "controllers/warehouse_controller.h"
#include "core/config/app_text.h"
#include "core/extensions/double_formatter.h"
#include "core/utils/async.h"
#include "core/utils/date_time.h"
#include "providers/provider_watcher.h"
#include "providers/warehouse_providers.h"
#include "ui/config/app_fonts.h"
#include "ui/screens/warehouse_screens/warehouse_form.h"
#include "ui/widgets/app_buttons.h"
#include "ui/widgets/app_dialogs.h"
#include "ui/widgets/filter_chip.h"
#include "ui/widgets/flow_layout.h"
#include "ui/widgets/list_page_parts.h"
#include "ui/widgets/simple_button.h"
#include "ui/widgets/state_views.h"
#include "ui/widgets/text_controller.h"
#include "ui/widgets/widget_controller_context.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace {

const QColor kDetailGrey(0x88, 0x88, 0x88);
const QColor kDetailOrange(0xF5, 0x9E, 0x0B);

// Without a measure the number is followed by just the blank.
QString detailQuantity(double quantity, const std::optional<QString>& measure)
{
    return DoubleFormatter::toMeasure(quantity) + QLatin1Char(' ') + measure.value_or(QString());
}

QLabel* detailLabel(const QString& text, const QFont& font, const QColor& color = {}, const char* name = nullptr)
{
    auto* l = new QLabel(text);
    l->setFont(font);
    // Only a valid colour sets a style sheet; without one the label keeps the colour it inherits.
    // HexArgb carries the alpha along.
    if (color.isValid())
        l->setStyleSheet(QStringLiteral("color: %1;").arg(color.name(QColor::HexArgb)));
    if (name)
        l->setObjectName(QString::fromLatin1(name));
    return l;
}

// A grey label above a bold value on a rounded card.
QWidget* detailInfoCard(const AppColors& colors, const QString& labelKey, const QString& value)
{
    auto* card = new QWidget;
    card->setObjectName(QStringLiteral("infoCard"));
    card->setAttribute(Qt::WA_StyledBackground);
    card->setStyleSheet(QStringLiteral("#infoCard { background: %1; border-radius: 10px; }")
                            .arg(colors.scaffoldBgColor().name()));
    auto* col = new QVBoxLayout(card);
    col->setContentsMargins(12, 10, 12, 10);
    col->setSpacing(4);
    col->addWidget(detailLabel(appText(labelKey), AppFonts::medium(12), kDetailGrey));
    QLabel* v = detailLabel(value, AppFonts::extraBold(15), colors.textColor());
    v->setObjectName(QStringLiteral("infoValue"));
    col->addWidget(v);
    return card;
}

// The label is made without a colour because the style sheet set below would replace the one
// detailLabel writes. The ground is the same colour at alpha 30 of 255, about 12 percent.
QLabel* detailBadge(const QString& text, const QColor& color)
{
    auto* l = detailLabel(text, AppFonts::extraBold(12), {}, "stockBadge");
    l->setContentsMargins(10, 4, 10, 4);
    QColor ground = color;
    ground.setAlpha(30);
    l->setStyleSheet(QStringLiteral("color: %1; background: %2; border-radius: 8px;")
                         .arg(color.name(), ground.name(QColor::HexArgb)));
    return l;
}

// Runs one warehouse action for a form, once at a time: a second tap while
// it runs does nothing; success closes the sheet, a failure keeps it open
// and reaches the crash log. The action is held by the caller's frame.
template <typename F>
QCoro::Task<> runDetailAction(QWidget* form, bool& busy, const F& action)
{
    // `busy` is a member of the form, reached by reference. It may be touched here, before the
    // first wait, but later only once the form is known to exist.
    if (busy)
        co_return;
    busy = true;
    // The form can be deleted while the action runs, by closing the sheet or choosing another tab.
    // Without this guard the lines after the wait would write into freed memory.
    QPointer<QWidget> self(form);
    WarehouseController controller(std::make_shared<WidgetControllerContext>(form));
    try {
        co_await action(controller);
    } catch (...) {
        // Frees the form for another try after a failure; the exception is passed on to whoever
        // started the submit.
        if (self)
            busy = false;
        throw;
    }
    // On success `busy` stays true, so a tap during closing starts nothing. If another tab has
    // replaced the form in the meantime, the sheet is left open.
    if (self)
        closeRouteOf(self);
}

} // namespace

// ------------------------------------------------------------------ screen

WarehouseIngredientDetailScreen::WarehouseIngredientDetailScreen(Ingredient ingredient, const AppColors& colors,
                                                                 QWidget* parent)
    : QWidget(parent)
    , _ingredient(std::move(ingredient))
    , _colors(colors)
    , _watcher(new ProviderWatcher(globalContainer(), this))
{
    setObjectName(QStringLiteral("WarehouseIngredientDetailScreen"));
    // The page order is a contract with refresh, which uses the numbers: 0 loading, 1 error, 2
    // body. The plain widget only holds place 1 until there is an error to show.
    _stack = new QStackedLayout(this);
    _stack->addWidget(RefLoadingScreen());
    _stack->addWidget(new QWidget);
    // Must come before refresh, which writes into the table model and the movement stack created
    // in buildBody.
    _stack->addWidget(buildBody());
    // Movements booked since an earlier opening (this sheet's forms, sales,
    // purchases, counts) must show: the list is read anew for every sheet.
    globalContainer().invalidate(ingredientWarehouseTransactionsProvider(_ingredient.id));
    connect(_watcher, &ProviderWatcher::changed, this, &WarehouseIngredientDetailScreen::refresh);
    // The provider is first watched inside refresh, so this direct call is what starts the
    // reading; the signal alone would have nothing to report.
    refresh();
}

// Tests whether a price is present, not whether it is above 0: a price of 0 is formatted as a
// price, a missing one gives "-".
QString WarehouseIngredientDetailScreen::stockLine(const Ingredient& g)
{
    return detailQuantity(g.quantity, g.measure) + QStringLiteral(" | ")
           + (g.unitPrice ? DoubleFormatter::priceUZS(*g.unitPrice) : QStringLiteral("-"));
}

// Without a minimum there is nothing to compare with and no badge. Reaching the minimum already
// counts as low: with a minimum of 5, a stock of 5 gives "lowStock" and 5.1 gives "ok".
std::optional<QString> WarehouseIngredientDetailScreen::badgeKey(const Ingredient& g)
{
    if (!g.minStock)
        return std::nullopt;
    return g.quantity > *g.minStock ? QStringLiteral("ok") : QStringLiteral("lowStock");
}

// Adds a plus to incoming amounts only, so 3 in kg reads "+3 kg"; a negative amount brings its own
// minus and 0 has no sign.
QString WarehouseIngredientDetailScreen::amountText(double amount, const std::optional<QString>& measure)
{
    return (amount > 0 ? QStringLiteral("+") : QString()) + detailQuantity(amount, measure);
}

// The reference name wins when both are present. Only a missing value is passed over: a present
// but empty text is returned as it is, without the dash.
QString WarehouseIngredientDetailScreen::noteText(const WarehouseTransaction& m)
{
    if (m.referenceName)
        return *m.referenceName;
    if (m.note)
        return *m.note;
    return QStringLiteral("-");
}

// Runs once, from the constructor, and sets the members that refresh and selectTab depend on: the
// tabs, the two inner stacks and the table model.
QWidget* WarehouseIngredientDetailScreen::buildBody()
{
    auto* body = new QWidget;
    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(20, 20, 20, 12);
    col->setSpacing(14);

    auto* head = new QHBoxLayout;
    head->setSpacing(12);
    auto* back = new RowIconButton(_colors, AppIcon::close, _colors.textColor(), [this] { closeRouteOf(this); });
    back->setObjectName(QStringLiteral("backButton"));
    head->addWidget(back);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(detailLabel(_ingredient.name, AppFonts::extraBold(20), _colors.textColor(), "ingredientName"));
    titles->addWidget(detailLabel(stockLine(_ingredient), AppFonts::medium(14), kDetailGrey, "stockLine"));
    head->addLayout(titles, 1);
    if (const std::optional<QString> key = badgeKey(_ingredient))
        head->addWidget(detailBadge(appText(*key), *key == QLatin1String("ok") ? AppColors::primary() : AppColors::warning()));
    col->addLayout(head);

    auto* cards = new QHBoxLayout;
    cards->setSpacing(10);
    // A missing limit becomes a dash, while a stored 0 is shown as a number.
    const auto dashOr = [](const std::optional<double>& v) {
        return v ? DoubleFormatter::toMeasure(*v) : QStringLiteral("-");
    };
    // Both a missing and an empty category end up as the dash.
    cards->addWidget(detailInfoCard(_colors, QStringLiteral("category"),
                                    _ingredient.category && !_ingredient.category->isEmpty() ? *_ingredient.category
                                                                                             : QStringLiteral("-")),
                     1);
    cards->addWidget(detailInfoCard(_colors, QStringLiteral("minStock"), dashOr(_ingredient.minStock)), 1);
    cards->addWidget(detailInfoCard(_colors, QStringLiteral("maxStock"), dashOr(_ingredient.maxStock)), 1);
    // The card is a plain marker: it appears when the ingredient has a recipe id and is left out
    // otherwise.
    if (_ingredient.recipeId)
        cards->addWidget(detailInfoCard(_colors, QStringLiteral("semiFinished"), QStringLiteral("+")), 1);
    col->addLayout(cards);

    auto* tabs = new QHBoxLayout;
    tabs->setSpacing(8);
    // The order gives selectTab its index: 0 the movement list, 1 the adjustment form, 2 the waste
    // form. The first chip starts selected, matching the page shown first.
    const char* tabKeys[] = {"transactions", "manualAdjustment", "wasteReport"};
    for (int i = 0; i < 3; ++i) {
        auto* chip = new FilterChip(_colors, appText(QString::fromLatin1(tabKeys[i])), i == 0, FilterChip::Look::tab,
                                    [this, i] { selectTab(i); });
        chip->setObjectName(QStringLiteral("detailTab%1").arg(i));
        _tabs << chip;
        tabs->addWidget(chip);
    }
    tabs->addStretch(1);
    col->addLayout(tabs);

    auto* contentHost = new QWidget;
    // Page 0 is the movement list and stays for good; a form is added behind it and removed again.
    _content = new QStackedLayout(contentHost);

    auto* listHost = new QWidget;
    // Page 0 is the "nothing found" label and page 1 the table; refresh chooses between them by
    // whether the list is empty.
    _movementStack = new QStackedLayout(listHost);
    auto* none = detailLabel(appText(QStringLiteral("dataNotFound")), AppFonts::medium(15), kDetailGrey, "noMovements");
    none->setAlignment(Qt::AlignCenter);
    _movementStack->addWidget(none);
    // Copied so that the cell function holds its own measure and does not reach back into the
    // screen.
    const std::optional<QString> measure = _ingredient.measure;
    _movements = new WarehouseTableModel<WarehouseTransaction>(
        [measure](const WarehouseTransaction& m, int column) -> WarehouseCell {
            switch (column) {
            case 0: {
                // A date that cannot be parsed is shown as the stored text, so the row still tells
                // something.
                const std::optional<DateTime> at = DateTime::tryParse(m.createdDate.get());
                return WarehouseCell::plain(at ? at->toQDateTime().toString(QStringLiteral("yyyy.MM.dd HH:mm")) : m.createdDate.get());
            }
            case 1: return WarehouseCell::plain(appText(m.type.get()));
            case 2: {
                const double amount = m.amount.get();
                // Only amounts above 0 get the primary colour; 0 shares the warning colour with
                // outgoing ones.
                return WarehouseCell::plain(amountText(amount, measure), true, amount > 0 ? AppColors::primary() : AppColors::warning());
            }
            default: return WarehouseCell::plain(noteText(m));
            }
        },
        this);
    // The headings stand in the order of the cases in the cell function above; a column moved here
    // has to move there as well.
    auto* table = new WarehouseTable(_colors,
                                     {{QStringLiteral("createdDate"), 2},
                                      {QStringLiteral("type"), 2},
                                      {QStringLiteral("amount"), 2},
                                      {QStringLiteral("note"), 3}},
                                     _movements, 48);
    table->setObjectName(QStringLiteral("movementTable"));
    _movementStack->addWidget(table);
    _content->addWidget(listHost);
    col->addWidget(contentHost, 1);
    return body;
}

// A value is tested before an error, so a list that can be shown wins. The watch is repeated on
// each run to fetch the current state.
void WarehouseIngredientDetailScreen::refresh()
{
    const AsyncValue<QList<WarehouseTransaction>> list =
        _watcher->watch(ingredientWarehouseTransactionsProvider(_ingredient.id));
    if (list.hasValue()) {
        _movements->setRecords(*list.value());
        _movementStack->setCurrentIndex(list.value()->isEmpty() ? 0 : 1);
        _stack->setCurrentIndex(2);
    } else if (list.hasError()) {
        // The error page is made anew because its text can differ each time. Inserting at 1 pushes
        // the old page to 2 and the body to 3; removing the old one brings the body back to 2,
        // where the branch above expects it.
        QWidget* old = _stack->widget(1);
        _stack->insertWidget(1, RefErrorScreen(_colors, list.errorText()));
        _stack->removeWidget(old);
        old->deleteLater();
        _stack->setCurrentIndex(1);
    } else {
        _stack->setCurrentIndex(0);
    }
}

// Choosing the tab that is already open is not skipped: a form is then rebuilt and its entries are
// lost.
void WarehouseIngredientDetailScreen::selectTab(int index)
{
    if (index < 0 || index > 2)
        return;
    _tab = index;
    for (int i = 0; i < _tabs.size(); ++i)
        _tabs[i]->setSelected(i == index);
    // A form is built when its tab is chosen and forgets its entries when
    // another tab is.
    if (_form) {
        // Taking a page out of the stack does not delete it, so the form needs its own
        // deleteLater.
        _content->removeWidget(_form);
        _form->deleteLater();
    }
    if (index == 0) {
        _content->setCurrentIndex(0);
        return;
    }
    if (index == 1)
        _form = new AdjustmentForm(_colors, _ingredient);
    else
        _form = new WasteForm(_colors, _ingredient);
    _content->addWidget(_form);
    _content->setCurrentWidget(_form);
}

// ------------------------------------------------------------------ adjustment

WarehouseIngredientDetailScreen::AdjustmentForm::AdjustmentForm(const AppColors& colors, Ingredient ingredient,
                                                                QWidget* parent)
    : QWidget(parent)
    , _ingredient(std::move(ingredient))
    , _quantity(new TextController({}, this))
    , _note(new TextController({}, this))
{
    setObjectName(QStringLiteral("adjustmentForm"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 4, 0, 0);
    col->setSpacing(12);
    col->addWidget(detailLabel(appText(QStringLiteral("manualAdjustment")), AppFonts::extraBold(17), colors.textColor()));
    // This is the quantity from when the sheet was opened, not a live figure.
    col->addWidget(detailLabel(appText(QStringLiteral("currentQuantity")) + QStringLiteral(": ")
                                   + detailQuantity(_ingredient.quantity, _ingredient.measure),
                               AppFonts::medium(14), kDetailGrey, "currentQuantity"));
    col->addWidget(WarehouseForm::field(colors, {.name = QStringLiteral("newQuantityField"),
                                                 .hintKey = QStringLiteral("newQuantity"), .controller = _quantity,
                                                 .number = true}));
    col->addWidget(WarehouseForm::field(colors, {.name = QStringLiteral("adjustmentNoteField"),
                                                 .hintKey = QStringLiteral("note"), .controller = _note}));
    col->addStretch(1);
    ConfirmCancelButton::Options buttons;
    buttons.colors = colors;
    // Cancel closes the whole sheet, not just this form.
    buttons.onCancel = [this] { closeRouteOf(this); };
    buttons.onConfirm = [this] { Async::unawaited(submit(), QStringLiteral("manualStockAdjustment")); };
    col->addWidget(new ConfirmCancelButton(buttons));
}

// Hands over the typed number as the new quantity, not as a difference: with 10 in stock, typing 8
// passes 8, not -2. A text that is no number ends the submit without any action, while 0 is
// accepted.
QCoro::Task<> WarehouseIngredientDetailScreen::AdjustmentForm::submit()
{
    const std::optional<double> quantity = WarehouseForm::readNumber(_quantity->text());
    if (!quantity)
        co_return;
    // A note of blanks only is sent as no note.
    const QString typed = _note->text().trimmed();
    const std::optional<QString> note = typed.isEmpty() ? std::nullopt : std::optional<QString>(typed);
    // Everything the action needs is copied before the first wait, so it does not depend on the
    // form living on.
    const Ingredient ingredient = _ingredient;
    const auto adjust = [ingredient, note, quantity](WarehouseController& c) {
        return c.manualStockAdjustment(ingredient, note, *quantity);
    };
    // The action has to be a local of this coroutine: runDetailAction takes it by reference, and
    // this frame keeps it alive until the wait is over.
    co_await runDetailAction(this, _busy, adjust);
}

// ------------------------------------------------------------------ waste

WarehouseIngredientDetailScreen::WasteForm::WasteForm(const AppColors& colors, Ingredient ingredient, QWidget* parent)
    : QWidget(parent)
    , _colors(colors)
    , _ingredient(std::move(ingredient))
    , _amount(new TextController({}, this))
    , _note(new TextController({}, this))
    , _reason(QStringLiteral("processing_loss"))
{
    setObjectName(QStringLiteral("wasteForm"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // Only the entries scroll. The buttons go into the outer layout below this area, so they stay
    // in view on a short sheet.
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // Viewport and inner widget paint no ground of their own, which lets the sheet's colour show
    // through.
    scroll->viewport()->setAutoFillBackground(false);
    auto* inner = new QWidget;
    inner->setAutoFillBackground(false);
    scroll->setWidget(inner);
    outer->addWidget(scroll, 1);
    auto* col = new QVBoxLayout(inner);
    col->setContentsMargins(0, 4, 8, 4);
    col->setSpacing(12);
    col->addWidget(detailLabel(appText(QStringLiteral("wasteReport")), AppFonts::extraBold(17), colors.textColor()));

    auto* info = new QWidget;
    info->setObjectName(QStringLiteral("wasteInfoBox"));
    info->setAttribute(Qt::WA_StyledBackground);
    // Repeats the value of kDetailOrange with an alpha in front: 1F is about 12 percent for the
    // ground, 66 is 40 percent for the border. A change of that colour has to be made here too.
    info->setStyleSheet(QStringLiteral("#wasteInfoBox { background: #1FF59E0B; border: 1px solid #66F59E0B; border-radius: 10px; }"));
    auto* infoRow = new QHBoxLayout(info);
    infoRow->setContentsMargins(12, 10, 12, 10);
    auto* icon = new QLabel;
    icon->setPixmap(appIconPixmap(AppIcon::toastInfo, 20, kDetailOrange));
    infoRow->addWidget(icon, 0, Qt::AlignTop);
    QLabel* infoText = detailLabel(appText(QStringLiteral("wasteInfo")), AppFonts::medium(13), kDetailOrange.darker(140));
    infoText->setWordWrap(true);
    infoRow->addWidget(infoText, 1);
    col->addWidget(info);

    auto* stock = new QWidget;
    stock->setObjectName(QStringLiteral("wasteStockBox"));
    stock->setAttribute(Qt::WA_StyledBackground);
    stock->setStyleSheet(QStringLiteral("#wasteStockBox { background: %1; border-radius: 10px; }")
                             .arg(colors.scaffoldBgColor().name()));
    auto* stockRow = new QHBoxLayout(stock);
    stockRow->setContentsMargins(12, 10, 12, 10);
    stockRow->addWidget(detailLabel(appText(QStringLiteral("currentQuantity")), AppFonts::medium(14), colors.textColor()), 1);
    stockRow->addWidget(detailLabel(detailQuantity(_ingredient.quantity, _ingredient.measure), AppFonts::extraBold(15),
                                    colors.textColor(), "wasteStock"));
    col->addWidget(stock);

    // The measure is shown in capitals behind the number, "kg" as "KG". Without a measure the
    // suffix is empty and no label is made for it.
    col->addWidget(WarehouseForm::field(colors, {.name = QStringLiteral("wasteAmountField"),
                                                 .hintKey = QStringLiteral("wasteAmount"), .controller = _amount,
                                                 .number = true, .suffix = _ingredient.measure.value_or(QString()).toUpper()}));
    col->addWidget(detailLabel(appText(QStringLiteral("wasteReason")), AppFonts::extraBold(14), colors.textColor()));
    auto* chipsHost = new QWidget;
    auto* chips = new FlowLayout(chipsHost, 8);
    // The chips are created in the order of reasonKeys, and choose relies on that to match a chip
    // to its key. The preset _reason is one of the keys, so one chip is selected from the start.
    for (const QString& key : reasonKeys()) {
        auto* chip = new FilterChip(colors, appText(key), key == _reason, FilterChip::Look::filter, [this, key] { choose(key); });
        chip->setObjectName(QStringLiteral("reason_") + key);
        _chips << chip;
        chips->addWidget(chip);
    }
    col->addWidget(chipsHost);

    auto* reusableRow = new QVBoxLayout;
    reusableRow->setSpacing(2);
    // Uses _reusableState, which is created only further down, so this callback must not run
    // before the constructor is done with that label.
    auto* toggle = new SwitchTile(AppColors(false), appText(QStringLiteral("reusable")), QString(), false, [this](bool on) {
        _reusable = on;
        _reusableState->setText(appText(on ? QStringLiteral("reusable") : QStringLiteral("notReusable")));
        _reusableState->setStyleSheet(
            QStringLiteral("color: %1;").arg((on ? AppColors::primary() : AppColors::warning()).name()));
    });
    toggle->setObjectName(QStringLiteral("reusableSwitch"));
    reusableRow->addWidget(toggle);
    // Text and colour match the switch's starting position, off; from then on only the callback
    // above changes them.
    _reusableState = detailLabel(appText(QStringLiteral("notReusable")), AppFonts::medium(13), AppColors::warning(), "reusableState");
    reusableRow->addWidget(_reusableState);
    col->addLayout(reusableRow);

    col->addWidget(WarehouseForm::field(colors, {.name = QStringLiteral("wasteNoteField"), .hintKey = QStringLiteral("note"),
                                                 .controller = _note, .minLines = 2}));
    col->addStretch(1);
    ConfirmCancelButton::Options buttons;
    buttons.colors = colors;
    buttons.onCancel = [this] { closeRouteOf(this); };
    buttons.onConfirm = [this] { Async::unawaited(submit(), QStringLiteral("recordWaste")); };
    outer->addWidget(new ConfirmCancelButton(buttons));
}

// These keys are what submit passes on as the reason; only the chip titles are translated.
// Reordering them reorders the chips as well.
const QStringList& WarehouseIngredientDetailScreen::WasteForm::reasonKeys()
{
    static const QStringList keys = {QStringLiteral("spoilage"),      QStringLiteral("expired"),
                                     QStringLiteral("processing_loss"), QStringLiteral("damaged"),
                                     QStringLiteral("quality_issue"), QStringLiteral("other")};
    return keys;
}

// The reusable mark travels only inside the note, since recordWaste gets no separate value for it.
// With the mark and the text " bruised " the result is the translated word in brackets, then " |
// bruised"; with neither there is no note. The word is in the language in use at that moment.
std::optional<QString> WarehouseIngredientDetailScreen::WasteForm::noteOf(bool reusable, const QString& typed)
{
    QStringList parts;
    if (reusable)
        parts << QStringLiteral("(") + appText(QStringLiteral("reusable")) + QStringLiteral(")");
    if (!typed.trimmed().isEmpty())
        parts << typed.trimmed();
    if (parts.isEmpty())
        return std::nullopt;
    return parts.join(QStringLiteral(" | "));
}

// Selects the chip whose key matches and clears the others, so one reason holds at a time. It
// needs as many chips as keys, in the same order.
void WarehouseIngredientDetailScreen::WasteForm::choose(const QString& reason)
{
    _reason = reason;
    for (int i = 0; i < _chips.size(); ++i)
        _chips[i]->setSelected(reasonKeys().at(i) == reason);
}

QCoro::Task<> WarehouseIngredientDetailScreen::WasteForm::submit()
{
    const std::optional<double> amount = WarehouseForm::readNumber(_amount->text());
    // Waste is entered as a positive amount: an empty text, "0" or "-3" ends the submit with
    // nothing recorded.
    if (!amount || *amount <= 0)
        co_return;
    const std::optional<QString> note = noteOf(_reusable, _note->text());
    // Copies again, so neither a later chip choice nor the form's deletion can alter the write-off
    // under way.
    const Ingredient ingredient = _ingredient;
    const QString reason = _reason;
    const auto writeOff = [ingredient, note, reason, amount](WarehouseController& c) {
        return c.recordWaste(ingredient, note, reason, *amount);
    };
    co_await runDetailAction(this, _busy, writeOff);
}
