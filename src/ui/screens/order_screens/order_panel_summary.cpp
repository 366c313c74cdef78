/*
 * Draws the totals rows and the save, print and close buttons as one column, and keeps that column
 * alive while only its texts change. Each new input is priced first, then reduced to a shape: the
 * row styles, the buttons shown and the colours. An equal shape gets new label texts; a different
 * one has the column laid out again. The closing state lives outside the shape, so it changes the
 * close button's look without a rebuild and is put back on a button that a rebuild creates.
 */
#include "ui/screens/order_screens/order_panel_summary.h"

#include "core/config/app_text.h"
#include "ui/widgets/app_buttons.h"
#include "ui/widgets/box.h"
#include "ui/widgets/layout_items.h"

#include <QGridLayout>
#include <QPointer>
#include <QLabel>
#include <QVBoxLayout>

namespace {
const QColor kCloseBlue(0x2F, 0x6F, 0xED);
const QColor kCloseBluePressed(0x1B, 0x3F, 0x8A);
// The foot's buttons are all of one finger-sized height, shown or holding
// their room.
constexpr int kFootButtonHeight = 48;
} // namespace

// The actions are taken once, here; setInput() later changes what is shown but not what the
// buttons call.
OrderPanelSummary::OrderPanelSummary(Input in, Actions actions, QWidget* parent)
    : QWidget(parent), _actions(std::move(actions)), _closing(in.closing)
{
    setObjectName(QStringLiteral("orderPanelSummary"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    // Priced before shapeOf(), which reads the rows from _totals.
    _totals = orderPanelTotals(in.place, in.lines, in.openOrder, in.servicePercents, in.settings.maxDiscountPercent);
    const Shape shape = shapeOf(in);
    layOut(in, shape);
}

// Holds what new label texts alone cannot change. The texts are left out on purpose: with them,
// every new amount would rebuild the buttons.
OrderPanelSummary::Shape OrderPanelSummary::shapeOf(const Input& in) const
{
    Shape shape;
    for (const OrderPanelTotals::Row& row : _totals.rows)
        shape.rows.append({row.bold, row.red});
    shape.print = in.openOrder.has_value();
    // While the permission is none there is no close button, even for a cashier. Once it is there,
    // either its own canClose or the panel's rule is enough.
    shape.close = in.permission && (in.permission->canClose || panelMayClose(in.employee, in.settings));
    shape.dark = in.colors.isDark();
    shape.ink = in.colors.textColor().name();
    return shape;
}

void OrderPanelSummary::setMiddle(QWidget* middle)
{
    auto* column = static_cast<QVBoxLayout*>(layout());
    // The former widget only leaves the layout; it is not deleted here.
    if (_middle)
        column->removeWidget(_middle);
    _middle = middle;
    // Index 1 is between the totals block at 0 and the save button, the same place layOut() gives
    // it.
    if (middle)
        column->insertWidget(1, middle);
}

void OrderPanelSummary::setClosing(bool closing)
{
    // Kept even when no close button is shown, so that one laid out later starts with the right
    // look.
    _closing = closing;
    if (!_closeButton)
        return;
    _closeButton->box()->setFill(closing ? kCloseBluePressed : kCloseBlue);
    _closeButton->box()->setBorder(closing ? kCloseBluePressed : kCloseBlue, 1);
    _closeButton->setCursor(closing ? Qt::BusyCursor : Qt::PointingHandCursor);
    _closeButton->setProperty("pressedLook", closing);
    _closeButton->update();
}

void OrderPanelSummary::setInput(const Input& in)
{
    _closing = in.closing;
    setClosing(in.closing);
    _totals = orderPanelTotals(in.place, in.lines, in.openOrder, in.servicePercents, in.settings.maxDiscountPercent);
    const Shape shape = shapeOf(in);
    // The second test guards the indexing below, which expects two labels for each row.
    if (shape == _shape && _rowLabels.size() == 2 * _totals.rows.size()) {
        for (int i = 0; i < _totals.rows.size(); ++i) {
            _rowLabels[2 * i]->setText(_totals.rows[i].label);
            _rowLabels[2 * i + 1]->setText(_totals.rows[i].amount);
        }
        return;
    }
    layOut(in, shape);
}

void OrderPanelSummary::layOut(const Input& in, const Shape& shape)
{
    _shape = shape;
    _rowLabels.clear();
    QLayout* layout = this->layout();
    // Taken out before the layout is emptied, so the middle widget is not discarded with the rest
    // and can be added again below.
    if (_middle)
        layout->removeWidget(_middle);
    discardLayoutItems(layout);

    // Made without a parent; adding it to the layout hands it to this widget. The labels and
    // buttons below get their parents the same way.
    auto* block = new QWidget;
    block->setObjectName(QStringLiteral("panelTotals"));
    auto* grid = new QGridLayout(block);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setVerticalSpacing(6);
    for (int i = 0; i < _totals.rows.size(); ++i) {
        const OrderPanelTotals::Row& row = _totals.rows[i];
        // The text colour is fixed in the style sheet, which is why `ink` belongs to the shape:
        // another theme colour has to rebuild the labels.
        const QString colour = row.red ? AppColors::warning().name() : shape.ink;
        const QString style = QStringLiteral("color: %1; font-size: %2px; font-weight: %3;")
                                  .arg(colour)
                                  .arg(row.bold ? 20 : 15)
                                  .arg(row.bold ? 700 : 400);
        auto* label = new QLabel(row.label);
        auto* amount = new QLabel(row.amount);
        label->setStyleSheet(style);
        amount->setStyleSheet(style);
        amount->setObjectName(QStringLiteral("panelTotalRow%1").arg(i));
        grid->addWidget(label, i, 0);
        grid->addWidget(amount, i, 1, Qt::AlignRight);
        // Label first, then amount: setInput() finds row i at 2 * i and 2 * i + 1.
        _rowLabels << label << amount;
    }
    layout->addWidget(block);
    if (_middle)
        layout->addWidget(_middle);

    auto* save = new AppPrimaryButton({.colors = in.colors, .title = appText(QStringLiteral("save")),
                                       .onTap = _actions.save});
    save->setObjectName(QStringLiteral("panelSaveButton"));
    save->setFixedHeight(kFootButtonHeight);
    layout->addWidget(save);

    // The print and close buttons keep their places while they are not
    // shown (no order saved yet, the close right still loading or not
    // given), so that save and close stand where they always stand.
    const auto keepPlace = [&](AppPrimaryButton::Options look) {
        // The button itself, never shown, holding its room.
        look.onTap = {};
        auto* gap = new AppPrimaryButton(look);
        QSizePolicy policy = gap->sizePolicy();
        // A layout gives a hidden widget no room by default; with this the gap stays as high as
        // the button it stands for.
        policy.setRetainSizeWhenHidden(true);
        gap->setSizePolicy(policy);
        gap->setFixedHeight(kFootButtonHeight);
        gap->hide();
        layout->addWidget(gap);
    };
    const AppPrimaryButton::Options printLook{.colors = in.colors,
                                              .title = appText(QStringLiteral("print")),
                                              .onTap = _actions.print,
                                              .color = Qt::transparent,
                                              .textColor = AppColors::primary()};
    if (!shape.print)
        keepPlace(printLook);
    if (shape.print) {
        auto* print = new AppPrimaryButton(printLook);
        print->setObjectName(QStringLiteral("panelPrintButton"));
        print->setFixedHeight(kFootButtonHeight);
        layout->addWidget(print);
    }

    // The former button went with the discarded items. Until a new one is made, setClosing() only
    // stores the flag.
    _closeButton = nullptr;
    const AppPrimaryButton::Options closeLook{.colors = in.colors,
                                              .title = appText(QStringLiteral("close")),
                                              .onTap = [this] {
                                                  // A second tap while a close runs ends here.
                                                  if (_closing)
                                                      return;
                                                  // Set before the action starts, so a tap that
                                                  // arrives while it runs already meets the check
                                                  // above. Nothing here sets it back: that takes
                                                  // setClosing() or setInput() with false.
                                                  setClosing(true);
                                                  if (_actions.close)
                                                      _actions.close();
                                              },
                                              .color = kCloseBlue,
                                              .borderColor = kCloseBlue};
    if (shape.close) {
        auto* closeButton = new AppPrimaryButton(closeLook);
        closeButton->setObjectName(QStringLiteral("panelCloseButton"));
        closeButton->setFixedHeight(kFootButtonHeight);
        layout->addWidget(closeButton);
        _closeButton = closeButton;
        // A rebuild in the middle of a close, such as one caused by a new totals row, gives the
        // new button the pressed look and the busy cursor again.
        setClosing(_closing);
    } else {
        keepPlace(closeLook);
    }
}
