/*
 * Lets a discount or a percent fee be typed, passes the result to a callback and then closes the
 * sheet. In the discount sheet the keypad edits the same text controller that the value field
 * shows, and the two chips set the type. Text and type together are the whole state: refresh()
 * redraws the preview from them, and save() sends the same pair, with the same total and limit,
 * through DiscountEditor. The callback runs first and the closing follows in a detached coroutine,
 * which has to cope with a sheet that is destroyed while it waits.
 */
#include "ui/screens/order_screens/order_discount_fee.h"

#include "core/config/app_text.h"
#include "core/extensions/double_formatter.h"
#include "core/utils/async.h"
#include "core/utils/timers.h"
#include "ui/config/app_fonts.h"
#include "ui/config/app_icons.h"
#include "ui/screens/order_screens/order_panel_logic.h"
#include "ui/widgets/app_buttons.h"
#include "ui/widgets/app_dialogs.h"
#include "ui/widgets/app_text_field.h"
#include "ui/widgets/box.h"
#include "ui/widgets/show_toast.h"
#include "ui/widgets/simple_button.h"
#include "ui/widgets/text_controller.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {
// The sheet is taken as a QPointer by value, so the coroutine holds its own guarded copy. A raw
// pointer would dangle if the sheet were destroyed during the wait.
QCoro::Task<> waitThenClose(QPointer<QWidget> sheet, int ms)
{
    // With 0 there is nothing to await: the task runs straight through, and the sheet is asked to
    // close before the caller gets control back.
    if (ms > 0)
        co_await Timers::wait(ms);
    // Tested after the wait, not before it: the user may have closed the sheet in the meantime,
    // and the pointer is then null.
    if (sheet)
        closeRouteOf(sheet);
}

// The label is made without a parent, so each caller must put it into a layout or a Box that takes
// it over.
QLabel* textLabel(const QString& t, const QFont& font, const QColor& color)
{
    auto* l = new QLabel(t);
    l->setFont(font);
    // QColor::name() gives "#rrggbb" without alpha, so a translucent colour would come out opaque.
    // The colour is the whole style sheet of the label, which is why refresh() can recolour a chip
    // by setting a new sheet.
    l->setStyleSheet(QStringLiteral("color: %1;").arg(color.name()));
    return l;
}

const QColor kInk(0x1A, 0x1A, 0x1A);
} // namespace

// --------------------------------------------------------------- keypad

DiscountNumPad::DiscountNumPad(const AppColors&, TextController* controller, QWidget* parent)
    : QWidget(parent), _controller(controller)
{
    setObjectName(QStringLiteral("discountNumPad"));
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(10);
    // The order of the list is the layout: key i goes to row i / 3 and column i % 3, so "back" at
    // index 11 lands in row 3, column 2. The other strings are also the text a key appends, while
    // "back" is only a marker and must not reach append().
    const QStringList keys{"1", "2", "3", "4", "5", "6", "7", "8", "9", ".", "0", "back"};
    for (int i = 0; i < keys.size(); ++i) {
        const QString k = keys[i];
        QWidget* face = nullptr;
        if (k == QLatin1String("back")) {
            auto* icon = new QLabel;
            icon->setPixmap(appIconPixmap(AppIcon::backspace, 26, kInk));
            icon->setAlignment(Qt::AlignCenter);
            face = icon;
        } else {
            auto* label = textLabel(k, AppFonts::extraBold(22), kInk);
            label->setAlignment(Qt::AlignCenter);
            face = label;
        }
        auto* box = new Box(face);
        box->setFill(QColor(0xF3, 0xF5, 0xF6));
        box->setBorder(QColor(0xE1, 0xE4, 0xE6), 1);
        box->setRadius(10);
        auto* key = new SimpleButton(box);
        key->setObjectName(k == QLatin1String("back") ? QStringLiteral("discountKey_backspace")
                                                      : QStringLiteral("discountKey_") + k);
        key->setCursor(Qt::PointingHandCursor);
        key->setMinimumSize(88, 40); // about 2.2 : 1
        key->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // This replaces the minimum height of 40 set above, so a key is 48 high and only its width
        // stretches, from 88 upwards.
        key->setFixedHeight(48);
        if (k == QLatin1String("back"))
            key->setOnTap([this] { backspace(); });
        else
            key->setOnTap([this, k] { append(k); });
        // The layout makes the key a child of the pad, so the tap handlers that capture the pad
        // cannot outlive it.
        grid->addWidget(key, i / 3, i % 3);
    }
}

// DiscountEditor works out the new text from the old text and the key; the pad holds no text or
// rules of its own. It does not touch the preview either, since the sheet listens to the
// controller. With the controller gone a key does nothing.
void DiscountNumPad::append(const QString& key)
{
    if (_controller)
        _controller->type(DiscountEditor::append(_controller->text(), key), -1, -1);
}

// Works like append(): the whole text is replaced by what DiscountEditor makes of it.
void DiscountNumPad::backspace()
{
    if (_controller)
        _controller->type(DiscountEditor::backspace(_controller->text()), -1, -1);
}

// --------------------------------------------------------------- discount

OrderDiscountFee::OrderDiscountFee(AppColors colors, AppModel settings, double total, std::optional<double> value,
                                   std::optional<QString> type, SaveAction onSave, QWidget* parent)
    : QWidget(parent), _colors(colors), _settings(std::move(settings)), _total(total), _given(value),
      _onSave(std::move(onSave)), _type(type.value_or(QStringLiteral("percent"))),
      _value(new TextController(DiscountEditor::initialText(value), this))
{
    setObjectName(QStringLiteral("orderDiscountFee"));
    // A missing type is already "percent" here, and an unknown one becomes it too. From now on the
    // type is one of exactly two strings, which the comparisons in refresh() count on.
    if (_type != QLatin1String("fixed"))
        _type = QStringLiteral("percent");
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(24, 24, 24, 24);
    col->setSpacing(14);
    col->addWidget(textLabel(appText(QStringLiteral("discountType")), AppFonts::medium(13), QColor(0x66, 0x66, 0x66)));

    // The builder itself may capture by reference because it is called only in this constructor.
    // The tap handler runs later, so it captures the chip's type by value.
    auto makeChip = [&](const QString& chipType, const QString& key) {
        auto* label = textLabel(appText(key), AppFonts::weighted(600, 15), AppColors::primary());
        label->setAlignment(Qt::AlignCenter);
        // Both chips use this name; refresh() searches inside one chip's box at a time, so the two
        // are not mixed up.
        label->setObjectName(QStringLiteral("chipLabel"));
        auto* box = new Box(label);
        box->setRadius(12);
        box->setPadding(QMargins(12, 12, 12, 12));
        auto* chip = new SimpleButton(box);
        chip->setCursor(Qt::PointingHandCursor);
        chip->setOnTap([this, chipType] { selectType(chipType); });
        return chip;
    };
    auto* chips = new QHBoxLayout;
    chips->setSpacing(10);
    _percentChip = makeChip(QStringLiteral("percent"), QStringLiteral("discountPercent"));
    _percentChip->setObjectName(QStringLiteral("discountTypePercent"));
    _fixedChip = makeChip(QStringLiteral("fixed"), QStringLiteral("discountFixed"));
    _fixedChip->setObjectName(QStringLiteral("discountTypeFixed"));
    chips->addWidget(_percentChip, 1);
    chips->addWidget(_fixedChip, 1);
    col->addLayout(chips);

    _valueLabel = textLabel(QString(), AppFonts::medium(14), QColor(0x44, 0x44, 0x44));
    _valueLabel->setObjectName(QStringLiteral("discountValueLabel"));
    col->addWidget(_valueLabel);
    AppTextField::Options o;
    o.controller = _value;
    o.colors = AppColors(false);
    // The value is typed on the pad below, which gets the same controller as this field. A key
    // press therefore shows up here without any link between the two widgets.
    o.noKeyboard = true;
    o.fillColor = QColor(0xF5, 0xF6, 0xF7);
    auto* field = new AppTextField(o);
    field->setObjectName(QStringLiteral("discountValueField"));
    col->addWidget(field);

    _pad = new DiscountNumPad(colors, _value);
    col->addWidget(_pad);

    auto* summary = new QWidget;
    auto* grid = new QGridLayout(summary);
    grid->setContentsMargins(14, 12, 14, 12);
    grid->setVerticalSpacing(8);
    grid->addWidget(textLabel(appText(QStringLiteral("totalBeforeDiscount")), AppFonts::medium(14), kInk), 0, 0);
    // The total is fixed for the life of the sheet, so this label needs no member, unlike the two
    // amounts that refresh() rewrites.
    auto* before = textLabel(DoubleFormatter::priceUZS(_total), AppFonts::medium(14), kInk);
    grid->addWidget(before, 0, 1, Qt::AlignRight);
    grid->addWidget(textLabel(appText(QStringLiteral("discountAmount")), AppFonts::medium(14), AppColors::warning()), 1, 0);
    _discountAmount = textLabel(QString(), AppFonts::medium(14), AppColors::warning());
    _discountAmount->setObjectName(QStringLiteral("discountPreviewAmount"));
    grid->addWidget(_discountAmount, 1, 1, Qt::AlignRight);
    auto* rule = new QWidget;
    rule->setFixedHeight(1);
    rule->setStyleSheet(QStringLiteral("background: #DDD;"));
    grid->addWidget(rule, 2, 0, 1, 2);
    grid->addWidget(textLabel(appText(QStringLiteral("totalAfterDiscount")), AppFonts::extraBold(16), kInk), 3, 0);
    _after = textLabel(QString(), AppFonts::extraBold(16), kInk);
    _after->setObjectName(QStringLiteral("discountPreviewTotal"));
    grid->addWidget(_after, 3, 1, Qt::AlignRight);
    auto* summaryBox = new Box(summary);
    summaryBox->setFill(QColor(0xF7, 0xF8, 0xF9));
    summaryBox->setBorder(QColor(0xE4, 0xE6, 0xE8), 1);
    summaryBox->setRadius(12);
    col->addWidget(summaryBox);
    col->addStretch(1);

    auto* saveButton = new AppPrimaryButton({.colors = colors, .title = appText(QStringLiteral("save")),
                                             .onTap = [this] { save(); }});
    saveButton->setObjectName(QStringLiteral("discountSave"));
    col->addWidget(saveButton);
    // Removal is offered for the discount the sheet was opened with, not for the typed text: with
    // 10 the button is there, with 0 or no value it is not, and typing does not change that.
    if (_given && *_given > 0) {
        auto* removeButton = new AppPrimaryButton({.colors = colors,
                                                   .title = appText(QStringLiteral("removeDiscount")),
                                                   .onTap = [this] { remove(); },
                                                   .color = Qt::white,
                                                   .textColor = AppColors::warning(),
                                                   .icon = AppIcon::trash,
                                                   .borderColor = AppColors::warning()});
        removeButton->setObjectName(QStringLiteral("discountRemove"));
        col->addWidget(removeButton);
    }
    // Connected last, when the labels that refresh() writes to exist. The starting text was set
    // before this connection, so the first drawing needs the direct call below.
    connect(_value, &TextController::changed, this, &OrderDiscountFee::refresh);
    refresh();
}

double OrderDiscountFee::previewAmount() const
{
    return DiscountEditor::previewAmount(_value->text(), _type, _total, _settings.maxDiscountPercent);
}

// The typed text is kept, so "10" entered as percent is read as 10 so'm after a switch to "fixed".
// Any type other than "fixed" selects percent.
void OrderDiscountFee::selectType(const QString& type)
{
    _type = type == QLatin1String("fixed") ? type : QStringLiteral("percent");
    refresh();
}

void OrderDiscountFee::refresh()
{
    auto style = [](SimpleButton* chip, bool selected) {
        // The cast is unchecked and relies on the constructor having put a Box into each chip. A
        // different face there needs a change here.
        auto* box = static_cast<Box*>(chip->child());
        box->setFill(selected ? AppColors::primary() : QColor(Qt::white));
        box->setBorder(AppColors::primary(), 1.5);
        if (auto* label = box->findChild<QLabel*>(QStringLiteral("chipLabel")))
            label->setStyleSheet(QStringLiteral("color: %1;").arg(selected ? QStringLiteral("white")
                                                                            : AppColors::primary().name()));
    };
    style(_percentChip, _type == QLatin1String("percent"));
    style(_fixedChip, _type == QLatin1String("fixed"));
    // The limit is part of the label only for percent; a fixed sum shows the currency instead.
    if (_type == QLatin1String("percent"))
        _valueLabel->setText(appText(QStringLiteral("discountValue")) + QStringLiteral(" (% — max ")
                             + DiscountEditor::maxText(_settings.maxDiscountPercent) + QStringLiteral("%)"));
    else
        _valueLabel->setText(appText(QStringLiteral("discountValue")) + QStringLiteral(" (so'm)"));
    const double amount = previewAmount();
    _discountAmount->setText(QStringLiteral("- ") + DoubleFormatter::priceUZS(amount));
    // Computed from the same amount as the row above, so the rows agree: 50000 less 5000 gives
    // 45000.
    _after->setText(DoubleFormatter::priceUZS(_total - amount));
}

// DiscountEditor judges the text and fills in the value; this method only acts on the verdict. The
// two refusals return before the callback and leave the sheet open with its text, so the user can
// correct it.
void OrderDiscountFee::save()
{
    double value = 0;
    switch (DiscountEditor::save(_value->text(), _type, _total, _settings.maxDiscountPercent, &value)) {
    case DiscountEditor::SaveResult::exceedsMax:
        ShowToast::error(this, appText(QStringLiteral("discountExceedsMax")));
        return;
    case DiscountEditor::SaveResult::exceedsTotal:
        ShowToast::error(this, appText(QStringLiteral("discountExceedsTotal")));
        return;
    case DiscountEditor::SaveResult::save:
        if (_onSave)
            _onSave(value, _type);
        // Detached, so save() returns at once and the sheet stays visible for the delay.
        Async::unawaited(waitThenClose(this, closeDelayMs), QStringLiteral("OrderDiscountFee"));
        return;
    // The editor can also judge the text to mean no discount. Both arguments are then empty, as in
    // remove(), but the sheet closes without the delay.
    case DiscountEditor::SaveResult::remove:
        if (_onSave)
            _onSave(std::nullopt, std::nullopt);
        Async::unawaited(waitThenClose(this, 0), QStringLiteral("OrderDiscountFee"));
        return;
    }
}

// Ignores the typed text and the chips: two empty values tell the callback to drop the discount.
void OrderDiscountFee::remove()
{
    if (_onSave)
        _onSave(std::nullopt, std::nullopt);
    Async::unawaited(waitThenClose(this, closeDelayMs), QStringLiteral("OrderDiscountFee"));
}

// --------------------------------------------------------------- fee

OrderPercentFee::OrderPercentFee(AppColors colors, std::optional<double> feePercent, SaveAction onSave,
                                 QWidget* parent)
    : QWidget(parent),
      _text(new TextController(feePercent ? DoubleFormatter::shortestText(*feePercent) : QString(), this)),
      _onSave(std::move(onSave))
{
    setObjectName(QStringLiteral("orderPercentFee"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(24, 24, 24, 24);
    col->setSpacing(16);
    col->addWidget(textLabel(appText(QStringLiteral("serviceFeePercent")), AppFonts::extraBold(18), kInk));
    AppTextField::Options o;
    // The controller already holds the given percent in its shortest form, or an empty text when
    // there was none.
    o.controller = _text;
    o.colors = AppColors(false);
    o.hint = appText(QStringLiteral("pricePercentHint"));
    o.fillColor = QColor(0xF5, 0xF6, 0xF7);
    // This sheet has no keypad of its own, so the field takes the focus at once.
    o.autofocus = true;
    auto* field = new AppTextField(o);
    field->setObjectName(QStringLiteral("feeField"));
    col->addWidget(field);
    col->addStretch(1);
    ConfirmCancelButton::Options b;
    b.colors = colors;
    // Cancel closes the sheet without calling the save action.
    b.onCancel = [this] { closeRouteOf(this); };
    b.onConfirm = [this] { save(); };
    col->addWidget(new ConfirmCancelButton(b));
}

// Whatever parseFeePercent() makes of the text goes to the action as it is, possibly empty. There
// is no refusal branch here, so the sheet closes after each save, with its own delay.
void OrderPercentFee::save()
{
    if (_onSave)
        _onSave(parseFeePercent(_text->text()));
    Async::unawaited(waitThenClose(this, closeDelayMs), QStringLiteral("OrderPercentFee"));
}
