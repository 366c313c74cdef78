#pragma once
// The foot of the order panel: the totals block of the place's lines and open
// order, then the save button, the print button (with an open order) and the
// close button (for those who may close). A tap on close waits until a double
// tap is no longer possible: a double tap closes without the receipt and
// without fiscalisation, never after a plain close has started.

#include "core/config/app_colors.h"
#include "core/model/order_models/order_permission.h"
#include "ui/screens/order_screens/order_panel_logic.h"

#include <QWidget>

class OrderPanelSummary : public QWidget {
    Q_OBJECT
public:
    struct Input {
        AppColors colors;
        AppModel settings;
        Employee employee;
        QList<OrderItem> lines;
        std::optional<Order> openOrder;
        QList<Percent> servicePercents;
        // None while the permission record loads or when it failed.
        std::optional<OrderPermission> permission;
    };
    struct Actions {
        std::function<void()> save;
        std::function<void()> print;
        // forceNoCheck: no receipt, no fiscalisation.
        std::function<void(bool forceNoCheck)> close;
        // A close tap kept by the caller (it outlives this foot when the
        // foot is rebuilt during the double-tap interval); used in place of
        // `close` when given.
        DeferredTap* closeTap = nullptr;
    };
    OrderPanelSummary(Input input, Actions actions, QWidget* parent = nullptr);

    const OrderPanelTotals& totals() const { return _totals; }
    // Object names "panelTotals", "panelSaveButton", "panelPrintButton",
    // "panelCloseButton".
    DeferredTap* closeTap() const { return _closeTap; }

private:
    OrderPanelTotals _totals;
    DeferredTap* _closeTap = nullptr;
};
