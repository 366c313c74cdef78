#include "ui/screens/order_screens/order_panel_summary.h"

#include "core/config/app_text.h"
#include "ui/widgets/app_buttons.h"
#include "ui/widgets/layout_items.h"

#include <QGridLayout>
#include <QPointer>
#include <QLabel>
#include <QVBoxLayout>

OrderPanelSummary::OrderPanelSummary(Input in, Actions actions, QWidget* parent)
    : QWidget(parent), _actions(std::move(actions))
{
    setObjectName(QStringLiteral("orderPanelSummary"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    _totals = orderPanelTotals(in.place, in.lines, in.openOrder, in.servicePercents, in.settings.maxDiscountPercent);
    const Shape shape = shapeOf(in);
    layOut(in, shape);
}

OrderPanelSummary::Shape OrderPanelSummary::shapeOf(const Input& in) const
{
    Shape shape;
    for (const OrderPanelTotals::Row& row : _totals.rows)
        shape.rows.append({row.bold, row.red});
    shape.print = in.openOrder.has_value();
    shape.close = in.permission && (in.permission->canClose || panelMayClose(in.employee, in.settings));
    shape.dark = in.colors.isDark();
    shape.ink = in.colors.textColor().name();
    return shape;
}

void OrderPanelSummary::setInput(const Input& in)
{
    _totals = orderPanelTotals(in.place, in.lines, in.openOrder, in.servicePercents, in.settings.maxDiscountPercent);
    const Shape shape = shapeOf(in);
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
    discardLayoutItems(layout);

    auto* block = new QWidget;
    block->setObjectName(QStringLiteral("panelTotals"));
    auto* grid = new QGridLayout(block);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setVerticalSpacing(6);
    for (int i = 0; i < _totals.rows.size(); ++i) {
        const OrderPanelTotals::Row& row = _totals.rows[i];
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
        _rowLabels << label << amount;
    }
    layout->addWidget(block);

    auto* save = new AppPrimaryButton({.colors = in.colors, .title = appText(QStringLiteral("save")),
                                       .onTap = _actions.save});
    save->setObjectName(QStringLiteral("panelSaveButton"));
    layout->addWidget(save);

    if (shape.print) {
        auto* print = new AppPrimaryButton({.colors = in.colors,
                                            .title = appText(QStringLiteral("print")),
                                            .onTap = _actions.print,
                                            .color = Qt::transparent,
                                            .textColor = AppColors::primary()});
        print->setObjectName(QStringLiteral("panelPrintButton"));
        layout->addWidget(print);
    }

    if (shape.close) {
        if (!_closeTap) {
            if (_actions.closeTap) {
                _closeTap = _actions.closeTap;
            } else {
                auto close = _actions.close;
                _closeTap = new DeferredTap([close] { if (close) close(false); },
                                            [close] { if (close) close(true); }, this);
            }
        }
        auto* closeButton = new AppPrimaryButton({.colors = in.colors,
                                                  .title = appText(QStringLiteral("close")),
                                                  .onTap = [tap = QPointer<DeferredTap>(_closeTap)] {
                                                      if (tap)
                                                          tap->tap();
                                                  },
                                                  .onDoubleTap = [tap = QPointer<DeferredTap>(_closeTap)] {
                                                      if (tap)
                                                          tap->doubleTap();
                                                  },
                                                  .color = QColor(0x2F, 0x6F, 0xED),
                                                  .borderColor = QColor(0x2F, 0x6F, 0xED)});
        closeButton->setObjectName(QStringLiteral("panelCloseButton"));
        layout->addWidget(closeButton);
    }
}
