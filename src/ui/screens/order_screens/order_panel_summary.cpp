#include "ui/screens/order_screens/order_panel_summary.h"

#include "core/config/app_text.h"
#include "ui/widgets/app_buttons.h"

#include <QGridLayout>
#include <QPointer>
#include <QLabel>
#include <QVBoxLayout>

OrderPanelSummary::OrderPanelSummary(Input in, Actions actions, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("orderPanelSummary"));
    _totals = orderPanelTotals(in.lines, in.openOrder, in.servicePercents, in.settings.maxDiscountPercent);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    auto* block = new QWidget;
    block->setObjectName(QStringLiteral("panelTotals"));
    auto* grid = new QGridLayout(block);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setVerticalSpacing(6);
    const QString ink = in.colors.textColor().name();
    for (int i = 0; i < _totals.rows.size(); ++i) {
        const OrderPanelTotals::Row& row = _totals.rows[i];
        const QString colour = row.red ? AppColors::warning().name() : ink;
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
    }
    layout->addWidget(block);

    auto* save = new AppPrimaryButton({.colors = in.colors, .title = appText(QStringLiteral("save")),
                                       .onTap = actions.save});
    save->setObjectName(QStringLiteral("panelSaveButton"));
    layout->addWidget(save);

    if (in.openOrder) {
        auto* print = new AppPrimaryButton({.colors = in.colors,
                                            .title = appText(QStringLiteral("print")),
                                            .onTap = actions.print,
                                            .color = Qt::transparent,
                                            .textColor = AppColors::primary()});
        print->setObjectName(QStringLiteral("panelPrintButton"));
        layout->addWidget(print);
    }

    const bool mayClose =
        in.permission && (in.permission->canClose || panelMayClose(in.employee, in.settings));
    if (mayClose) {
        auto close = actions.close;
        if (actions.closeTap)
            _closeTap = actions.closeTap;
        else
            _closeTap = new DeferredTap([close] { if (close) close(false); }, [close] { if (close) close(true); },
                                        this);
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
