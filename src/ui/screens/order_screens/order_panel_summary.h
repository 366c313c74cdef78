#pragma once
// The foot of the order panel: the totals block of the place's lines and open
// order, then the save button, the print button (with an open order) and the
// close button (for those who may close). A tap on close starts the close at
// once, with the receipt and fiscalisation, and shows the button pressed until
// the close has ended; further taps meanwhile (a second tap of a double tap, a
// cashier tapping again) do nothing.

#include "core/config/app_colors.h"
#include "core/model/order_models/order_permission.h"
#include "ui/screens/order_screens/order_panel_logic.h"

#include <QPointer>
#include <QWidget>

class AppPrimaryButton;
class QLabel;

class OrderPanelSummary : public QWidget {
    Q_OBJECT
public:
    struct Input {
        AppColors colors;
        AppModel settings;
        Employee employee;
        Place place; // the panel's place
        QList<OrderItem> lines;
        std::optional<Order> openOrder;
        QList<Percent> servicePercents;
        // None while the permission record loads or when it failed.
        std::optional<OrderPermission> permission;
        // A close runs: the close button shows pressed and takes no taps.
        bool closing = false;
    };
    struct Actions {
        std::function<void()> save;
        std::function<void()> print;
        std::function<void()> close;
    };
    OrderPanelSummary(Input input, Actions actions, QWidget* parent = nullptr);

    // Shows a new state. When the same rows and buttons are shown as before
    // (the common case: a line added or its amount changed), only the
    // amounts change and the buttons stay, so a press on one survives;
    // otherwise the foot is laid out again.
    void setInput(const Input& input);

    // The panel's tiles, between the totals and the buttons: rows that the
    // totals gain or lose grow the foot upwards and move neither the tiles
    // nor the buttons. Kept when the foot is laid out again.
    void setMiddle(QWidget* middle);

    const OrderPanelTotals& totals() const { return _totals; }
    // Object names "panelTotals", "panelSaveButton", "panelPrintButton",
    // "panelCloseButton".
    bool closing() const { return _closing; }
    // Shows the close button pressed (taps ignored) or ready again.
    void setClosing(bool closing);

private:
    // What decides which widgets the foot holds; the texts aside.
    struct Shape {
        QList<std::pair<bool, bool>> rows; // bold, red
        bool print = false;
        bool close = false;
        bool dark = false;
        QString ink;
        bool operator==(const Shape&) const = default;
    };
    Shape shapeOf(const Input& in) const;
    void layOut(const Input& in, const Shape& shape);

    Actions _actions;
    Shape _shape;
    OrderPanelTotals _totals;
    QList<QLabel*> _rowLabels;  // label, amount, label, amount, ...
    QPointer<AppPrimaryButton> _closeButton;
    QPointer<QWidget> _middle;
    bool _closing = false;
};
