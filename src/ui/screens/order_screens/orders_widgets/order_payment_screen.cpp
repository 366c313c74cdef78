/*
 * Builds the sheet for entering payment lines and runs its actions through the model. The
 * constructor lays out the heading, the host of the line rows, the add panel and the save button
 * once; rebuild() then refreshes what changes. Choosing a type, adding and removing first copy the
 * field's text into the model, and rebuild() later writes the model's text back to the field, so
 * that order matters. Saving goes ahead only when the model reports itself balanced; the lines
 * then go to the save action and the sheet closes.
 */
#include "ui/screens/order_screens/orders_widgets/order_payment_screen.h"

#include "core/config/app_text.h"
#include "core/extensions/double_formatter.h"
#include "core/model/transaction_model/transaction_model.h"
#include "core/services/printer_services.h"
#include "ui/config/app_icons.h"
#include "ui/config/app_router.h"
#include "ui/widgets/app_buttons.h"
#include "ui/widgets/app_dialogs.h"
#include "ui/widgets/app_text_field.h"
#include "ui/widgets/custom_popup_menu.h"
#include "ui/widgets/show_toast.h"
#include "ui/widgets/text_controller.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace {
QString typeTitle(const QString& key) { return Printing::capitalized(appText(key)); }
} // namespace

// The initialisers depend on the declaration order in the class: _model comes before _sum, whose
// controller starts with the model's sum text.
OrderPaymentScreen::OrderPaymentScreen(AppColors colors, double total, QList<Percent> lines, SaveAction onSave,
                                       QWidget* parent)
    : QWidget(parent), _colors(colors), _model(total, std::move(lines)), _onSave(std::move(onSave)),
      _sum(new TextController(_model.sumText, this))
{
    setObjectName(QStringLiteral("orderPaymentScreen"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(12);

    auto* heading = new QLabel(appText(QStringLiteral("totalSumm")) + QStringLiteral(": ") +
                               DoubleFormatter::priceUZS(total));
    heading->setObjectName(QStringLiteral("paymentTotal"));
    heading->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: 600; color: #111;"));
    layout->addWidget(heading);

    auto* rowsHost = new QWidget;
    _rows = new QVBoxLayout(rowsHost);
    _rows->setContentsMargins(0, 0, 0, 0);
    _rows->setSpacing(8);
    layout->addWidget(rowsHost);

    _addPanel = new QWidget;
    _addPanel->setObjectName(QStringLiteral("paymentAddPanel"));
    auto* add = new QVBoxLayout(_addPanel);
    add->setContentsMargins(0, 0, 0, 0);
    add->setSpacing(10);
    _typeText = new QLabel;
    _typeText->setObjectName(QStringLiteral("paymentTypeText"));
    _typeText->setMinimumHeight(44);
    QList<CustomPopupItem> items;
    for (const QString& key : Transaction::values)
        items.append({typeTitle(key), std::nullopt, [this, key] { selectType(key); }, std::nullopt});
    auto* typeField = new CustomPopupMenu(_typeText, _colors, items);
    typeField->setObjectName(QStringLiteral("paymentTypeField"));
    add->addWidget(typeField);
    AppTextField::Options sumOptions;
    sumOptions.controller = _sum;
    sumOptions.colors = AppColors(false);
    sumOptions.hint = appText(QStringLiteral("summ"));
    sumOptions.numberKeypad = true;
    sumOptions.maxLines = 1;
    sumOptions.numbersOnly = true;
    sumOptions.keyboardType = AppTextField::KeyboardType::number;
    // The local layout named add hides the method of that name here, hence the explicit this.
    sumOptions.onSubmitted = [this](const QString&) { this->add(); };
    auto* sumField = new AppTextField(sumOptions);
    sumField->setObjectName(QStringLiteral("paymentSumField"));
    add->addWidget(sumField);
    auto* addButton = new AppPrimaryButton({.colors = _colors, .title = appText(QStringLiteral("add")),
                                            .onTap = [this] { this->add(); }});
    addButton->setObjectName(QStringLiteral("paymentAddButton"));
    add->addWidget(addButton);
    layout->addWidget(_addPanel);
    layout->addStretch(1);

    auto* saveButton = new AppPrimaryButton({.colors = _colors, .title = appText(QStringLiteral("save")),
                                             .onTap = [this] { save(); }});
    saveButton->setObjectName(QStringLiteral("paymentSaveButton"));
    layout->addWidget(saveButton);
    // Has to come last: it uses the rows layout, the add panel and the type label made above.
    rebuild();
}

// Takes over the text typed so far before rebuild(), which would otherwise put the model's older
// sum text back into the field.
void OrderPaymentScreen::selectType(const QString& key)
{
    _model.sumText = _sum->text();
    _model.selectedType = key;
    rebuild();
}

// Lets the model decide whether the typed sum fits. When it exceeds, an error toast is shown and
// the method returns before rebuild(), so rows and field stay as they were for correcting.
void OrderPaymentScreen::add()
{
    _model.sumText = _sum->text();
    if (_model.add() == PaymentEntryModel::AddResult::exceeds) {
        ShowToast::error(this, appText(QStringLiteral("paymentSummError")));
        return;
    }
    // The lines entered are input an outside tap asks about before dropping.
    setProperty(holdsTypedInputProperty, true);
    rebuild();
}

void OrderPaymentScreen::remove(int index)
{
    _model.sumText = _sum->text();
    _model.remove(index);
    setProperty(holdsTypedInputProperty, true);
    rebuild();
}

void OrderPaymentScreen::save()
{
    // Unbalanced lines keep the sheet open and do not reach the save action.
    if (!_model.balanced()) {
        ShowToast::error(this, appText(QStringLiteral("paymentSummError")));
        return;
    }
    const QList<Percent> lines = _model.lines();
    // An empty save action is skipped, since calling an empty std::function throws.
    if (_onSave)
        _onSave(lines);
    _model.selectedType.clear();
    _sum->clear();
    AppRouter::close(this);
}

void OrderPaymentScreen::rebuild()
{
    // takeAt() returns null once the layout is empty, which ends the loop. It hands over the item
    // but not the row widget, so both are disposed of separately. The row goes with deleteLater()
    // because this may run inside the tap handler of that row's own remove button.
    while (QLayoutItem* item = _rows->takeAt(0)) {
        if (QWidget* w = item->widget())
            w->deleteLater();
        delete item;
    }
    const QList<Percent>& lines = _model.lines();
    for (int i = 0; i < lines.size(); ++i) {
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("paymentLine%1").arg(i));
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(12, 8, 12, 8);
        auto* name = new QLabel(typeTitle(lines[i].name));
        name->setStyleSheet(QStringLiteral("font-size: 16px; color: #111;"));
        auto* amount = new QLabel(DoubleFormatter::price(lines[i].percent) + QStringLiteral(" UZS"));
        amount->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 600; color: #111;"));
        auto* trash = new QLabel;
        trash->setPixmap(appIconPixmap(AppIcon::trash, 22, AppColors::warning()));
        auto* removeButton = new SimpleButton(trash);
        removeButton->setObjectName(QStringLiteral("paymentRemove%1").arg(i));
        removeButton->setOnTap([this, i] { remove(i); });
        h->addWidget(name, 1);
        h->addWidget(amount, 1, Qt::AlignCenter);
        h->addWidget(removeButton);
        // The id selector keeps the background and radius off the labels inside the row.
        row->setStyleSheet(QStringLiteral("#paymentLine%1 { background: #f3f4f6; border-radius: 10px; }").arg(i));
        row->setAttribute(Qt::WA_StyledBackground);
        _rows->addWidget(row);
    }
    _addPanel->setVisible(_model.canAddMore());
    const bool none = _model.selectedType.isEmpty();
    _typeText->setText(none ? appText(QStringLiteral("paymentType")) : typeTitle(_model.selectedType));
    _typeText->setStyleSheet(QStringLiteral("border: 1px solid #c8c8c8; border-radius: 12px; padding: 0 12px;"
                                            " font-size: 16px; color: %1;")
                                 .arg(none ? QStringLiteral("#8a8a8a") : QStringLiteral("#111")));
    // Written only when different: text just copied from the field is left alone, while a sum the
    // model changed appears in it.
    if (_sum->text() != _model.sumText)
        _sum->setText(_model.sumText);
}
