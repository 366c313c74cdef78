/*
 * Sets one order line by amount or by sum from a number pad. Pad taps go through tapKey into the
 * model, which edits the active text and recomputes the other; sync then copies both texts and the
 * frame of the active field to the widgets. Saving or deleting first copies the callback, then
 * closes the sheet and starts the callback, so the work runs on the card's side and not in the
 * sheet.
 */
#include "ui/screens/order_screens/order_item_detail.h"

#include "core/config/app_colors.h"
#include "core/config/app_text.h"
#include "core/extensions/double_formatter.h"
#include "core/utils/async.h"
#include "ui/config/app_fonts.h"
#include "ui/config/app_icons.h"
#include "ui/widgets/app_buttons.h"
#include "ui/widgets/app_dialogs.h"
#include "ui/widgets/box.h"
#include "ui/widgets/number_keyboard.h"
#include "ui/widgets/simple_button.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include <cmath>

namespace {
std::optional<double> parseDouble(const QString& text)
{
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return v;
}
} // namespace

// Uses the parameters and not _price: _price is declared after the two texts, so it is not set yet
// while they are built. A price of 12000 and an amount of 2 start the sum at 24000.
OrderItemDetailModel::OrderItemDetailModel(double price, double amount)
    : sumText(DoubleFormatter::toMeasure(price * amount)), amountText(DoubleFormatter::toMeasure(amount)),
      _price(price)
{
}

void OrderItemDetailModel::key(const QString& text)
{
    // The fallback sticks: the amount stays the active field after this key, so the sum follows it
    // and sync frames it. Keys are appended to the text already there: "5" after "2" gives "25".
    if (active == Field::none)
        active = Field::amount;
    (active == Field::sum ? sumText : amountText) += text;
    onUpdateDetails();
}

void OrderItemDetailModel::backspace()
{
    if (active == Field::none)
        active = Field::amount;
    QString& t = active == Field::sum ? sumText : amountText;
    if (!t.isEmpty())
        t.chop(1);
    // Also runs when the last character is gone; the emptied text then counts as one unit in the
    // other field.
    onUpdateDetails();
}

// Text that is no number stands for one unit here: an emptied sum counts as the price and gives
// the amount 1, an emptied amount counts as 1 and gives the price as the sum. This is for display
// alone; saveAmount gives none for such text.
void OrderItemDetailModel::onUpdateDetails()
{
    const double sum = parseDouble(sumText).value_or(_price);
    const double amount = parseDouble(amountText).value_or(1);
    if (active == Field::sum) {
        // With a price of 0 there is nothing to divide by, so the amount text stays as it was. At
        // a price of 12000 a sum of 30000 gives 2.5.
        if (_price > 0)
            amountText = DoubleFormatter::toMeasure(sum / _price);
    } else {
        sumText = DoubleFormatter::toMeasure(_price * amount);
    }
}

std::optional<double> OrderItemDetailModel::saveAmount() const
{
    // Divides the typed sum again and does not read amountText, so the saved amount does not pass
    // through the text formatting. With no field chosen, or a price of 0, the amount text is what
    // counts.
    if (active == Field::sum && _price > 0) {
        const std::optional<double> sum = parseDouble(sumText);
        if (!sum)
            return std::nullopt;
        return *sum / _price;
    }
    return parseDouble(amountText);
}

// ---------------------------------------------------------------------------

OrderItemDetailScreen::OrderItemDetailScreen(OrderItem line, AmountAction onAmount, DeleteAction onDelete,
                                             bool phone, QWidget* parent)
    : QWidget(parent), _line(std::move(line)), _onAmount(std::move(onAmount)), _onDelete(std::move(onDelete)),
      _model(_line.product.price, _line.amount)
{
    // The model was built from _line, not from the moved parameter; that holds because _line is
    // declared before _model.
    setObjectName(QStringLiteral("orderItemDetailScreen"));
    const AppColors colors(false); // the side sheet is white whatever the theme
    const int nameSize = phone ? 16 : 18;
    const int fieldSize = phone ? 16 : 24;
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(24, 24, 24, 24);
    col->setSpacing(16);

    auto* head = new QHBoxLayout;
    auto* names = new QVBoxLayout;
    auto* name = new QLabel(_line.product.name);
    name->setObjectName(QStringLiteral("detailName"));
    name->setFont(AppFonts::extraBold(nameSize));
    name->setWordWrap(true);
    name->setStyleSheet(QStringLiteral("color: #111;"));
    auto* price = new QLabel(DoubleFormatter::priceUZS(_line.product.price));
    price->setFont(AppFonts::medium(nameSize));
    price->setStyleSheet(QStringLiteral("color: %1;").arg(AppColors::primary().name()));
    names->addWidget(name);
    names->addWidget(price);
    head->addLayout(names, 1);
    auto* trash = new QLabel;
    trash->setPixmap(appIconPixmap(AppIcon::trash, 26, Qt::white));
    auto* trashBox = new Box(trash);
    trashBox->setFill(AppColors::warning());
    trashBox->setRadius(12);
    trashBox->setPadding(QMargins(12, 12, 12, 12));
    auto* del = new SimpleButton(trashBox);
    del->setObjectName(QStringLiteral("detailDelete"));
    del->setCursor(Qt::PointingHandCursor);
    del->setOnTap([this] { remove(); });
    head->addWidget(del, 0, Qt::AlignTop);
    col->addLayout(head);

    // Builds one tappable field and hands its value label and its frame back through the two
    // pointers, because sync has to reach them later. It captures the constructor's locals by
    // reference, so it may be called just within the constructor.
    auto makeField = [&](const QString& objectName, const QString& suffix, QLabel** text, QWidget** boxOut,
                         OrderItemDetailModel::Field field) {
        auto* inner = new QWidget;
        auto* row = new QHBoxLayout(inner);
        row->setContentsMargins(0, 0, 0, 0);
        auto* value = new QLabel;
        value->setFont(AppFonts::extraBold(fieldSize));
        value->setStyleSheet(QStringLiteral("color: #111;"));
        auto* unit = new QLabel(suffix);
        unit->setFont(AppFonts::medium(phone ? 14 : 16));
        unit->setStyleSheet(QStringLiteral("color: #666;"));
        row->addWidget(value, 1);
        row->addWidget(unit);
        auto* box = new Box(inner);
        box->setRadius(12);
        box->setPadding(QMargins(14, 12, 14, 12));
        auto* button = new SimpleButton(box);
        button->setObjectName(objectName);
        button->setCursor(Qt::PointingHandCursor);
        // The field is captured by value: this tap runs long after makeField's arguments are gone.
        button->setOnTap([this, field] { choose(field); });
        *text = value;
        *boxOut = box;
        return button;
    };
    auto* fields = new QHBoxLayout;
    fields->setSpacing(12);
    fields->addWidget(makeField(QStringLiteral("detailSumField"), QStringLiteral("UZS"), &_sumText, &_sumBox,
                                OrderItemDetailModel::Field::sum), 1);
    // A product without a measure gets an empty unit label, so the two fields keep the same build.
    fields->addWidget(makeField(QStringLiteral("detailAmountField"), _line.product.measure.value_or(QString()),
                                &_amountText, &_amountBox, OrderItemDetailModel::Field::amount), 1);
    col->addLayout(fields);

    // The pad reports backspace through a callback of its own; both are led into tapKey, so every
    // pad tap ends in the same sync.
    auto* pad = new NumberKeyboard([this](const QString& k) { tapKey(k); },
                                   [this] { tapKey(NumberKeyboard::backspaceKey); });
    pad->setObjectName(QStringLiteral("detailPad"));
    col->addWidget(pad, 1);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    auto* close = new AppPrimaryButton({.colors = colors,
                                        .title = appText(QStringLiteral("close")),
                                        .onTap = [this] { closeRouteOf(this); },
                                        .color = QColor(0xEE, 0xEE, 0xEE),
                                        .textColor = QColor(0x22, 0x22, 0x22),
                                        .borderColor = QColor(0xDD, 0xDD, 0xDD)});
    close->setObjectName(QStringLiteral("detailClose"));
    auto* saveButton = new AppPrimaryButton({.colors = colors, .title = appText(QStringLiteral("save")),
                                             .onTap = [this] { save(); }});
    saveButton->setObjectName(QStringLiteral("detailSave"));
    buttons->addWidget(close, 1);
    buttons->addWidget(saveButton, 1);
    col->addLayout(buttons);
    // Comes last because it writes to the labels and frames that makeField has just set.
    sync();
}

void OrderItemDetailScreen::choose(OrderItemDetailModel::Field field)
{
    // Choosing a field changes neither text, it just decides which one the next key edits and
    // which one saveAmount reads.
    _model.active = field;
    sync();
}

void OrderItemDetailScreen::tapKey(const QString& key)
{
    if (key == NumberKeyboard::backspaceKey)
        _model.backspace();
    else
        _model.key(key);
    sync();
}

void OrderItemDetailScreen::save()
{
    const std::optional<double> amount = _model.saveAmount();
    // Text that is no number keeps the sheet open, so the typing can be corrected.
    if (!amount)
        return;
    // Copied before the close, which may end this sheet and its members; nothing after
    // closeRouteOf may touch them.
    AmountAction action = _onAmount;
    closeRouteOf(this);
    if (action)
        Async::unawaited(action(*amount), QStringLiteral("OrderItemDetailScreen"));
}

void OrderItemDetailScreen::remove()
{
    // Taken out before the close for the same reason as in save().
    DeleteAction action = _onDelete;
    closeRouteOf(this);
    if (action)
        Async::unawaited(action(), QStringLiteral("OrderItemDetailScreen"));
}

void OrderItemDetailScreen::sync()
{
    _sumText->setText(_model.sumText);
    _amountText->setText(_model.amountText);
    auto style = [](QWidget* w, bool active) {
        // The cast holds because makeField stores a Box in both pointers; another kind of widget
        // there would break it.
        auto* box = static_cast<Box*>(w);
        box->setFill(QColor(0xF5, 0xF6, 0xF7));
        box->setBorder(active ? AppColors::primary() : QColor(0xCC, 0xCC, 0xCC), active ? 2 : 1);
    };
    style(_sumBox, _model.active == OrderItemDetailModel::Field::sum);
    style(_amountBox, _model.active == OrderItemDetailModel::Field::amount);
}
