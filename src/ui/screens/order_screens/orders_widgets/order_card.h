#pragma once
// The tile of one order in the order lists: who took it, its number and
// time, its status chip (purple once a fiscal receipt
// exists), its place, its discount and total. A closed order's "about"
// button opens the order detail sheet, an open order's "products" button
// the menu page of its place (through the opener set with setOpenPlace).
//
// A closed order shows the total it was charged (stored by its close). An
// open order's total is the till's one order total (OrderDatabase::orderTotal)
// with the service percents and discount limit configured now; while the
// percents are unknown the lines' sum stands.

#include "core/config/app_colors.h"
#include "core/model/order_models/order_model.h"

#include <QFrame>

#include <functional>
#include <optional>

class OrderCard : public QFrame {
    Q_OBJECT
public:
    struct Totals {
        double total = 0;    // shown total, discount taken off
        double discount = 0; // shown as its own line when above 0
    };
    // `servicePercentSum`: the sum of the configured service percents, none
    // while they are unknown.
    static Totals totals(const Order& order, std::optional<double> servicePercentSum);
    // The sum of the service percents configured now (the process's state
    // cell); none while they load, failed, or no state container exists.
    static std::optional<double> configuredPercentSum();

    OrderCard(const Order& order, const AppColors& colors, std::optional<double> servicePercentSum,
              std::optional<QColor> cardColor = std::nullopt, QWidget* parent = nullptr);

    const Order& order() const { return _order; }

    // Who opens the menu page of an open order's place (the order-taking
    // screens install it); without one the button does nothing.
    using PlaceOpener = std::function<void(QWidget* context, const Order& order)>;
    static void setOpenPlace(PlaceOpener opener);

private:
    Order _order;
};
