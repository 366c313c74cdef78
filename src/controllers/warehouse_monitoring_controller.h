#pragma once
// Stock movements of the warehouse ingredients caused by sales, purchases and
// changes of stock.

#include <QString>

#include <qcoro/qcorotask.h>

struct RecipeItem;

class WarehouseMonitoringController {
public:
    // Books one movement of the line's ingredient by the line's signed
    // amount: a stock movement ("shopping_income" for 0 or more, else
    // "manual_adjustment", named by `note`, at the ingredient's unit price)
    // and its entry in the older movement log, both in one write
    // transaction. It changes no stock and records no cloud change; the
    // callers do.
    static QCoro::Task<> updateFromShopping(RecipeItem line, QString note);
};
