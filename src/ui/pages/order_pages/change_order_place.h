#pragma once
// The place change sheet: the place grid in its choosing mode. Choosing a
// place moves the current place's open order there, or swaps the two
// places' open orders, in one store operation; then the chosen place's menu
// page takes the sheet's place. A failed move leaves both places as they
// were and shows an error toast.

#include "core/model/order_models/order_model.h"
#include "core/model/place_models/place_model.h"

#include <QWidget>

#include <optional>

#include <qcoro/qcorotask.h>

class TableChooseScreen;

class ChangeOrderPlace : public QWidget {
    Q_OBJECT
public:
    explicit ChangeOrderPlace(Place place, QWidget* parent = nullptr);

    const Place& place() const { return _place; }
    TableChooseScreen* chooser() const { return _chooser; }

    // The bot notice of a move: the title, both place names (HTML-escaped)
    // and, when the source place had an order, its total.
    static QString noticeText(const Place& source, const Place& target, const std::optional<Order>& moved);

    // The selection of `target` (what a tap on a place does).
    QCoro::Task<> select(Place target);

Q_SIGNALS:
    // The selection has ended, moved or not (tests).
    void selectionHandled(bool moved);

private:
    Place _place;
    TableChooseScreen* _chooser;
};
