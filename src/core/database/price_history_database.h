#pragma once
// Purchase prices of the warehouse ingredients (collection
// "IngredientPriceHistory"): one row per line of a booked purchase, read
// by the price-history report.

#include "core/model/warehouse_models/ingredient_price_history.h"

#include <QList>
#include <QString>

class Isar;
struct Shopping;

class PriceHistoryDatabase {
public:
    // Without a database given, every call uses the till's open one.
    explicit PriceHistoryDatabase(Isar* isar = nullptr) : _isar(isar) {}

    // One ingredient's rows (exact id), newest createdDate first.
    QList<IngredientPriceHistory> getByIngredient(const QString& ingredientId);

    // The rows of a purchase, in one write transaction: the rows of an
    // earlier save of the same purchase are replaced by one row per line,
    // dated with the purchase. A line's price is the unit price paid, else
    // the unit price of the line's ingredient, else 0.
    void recordShopping(const Shopping& shopping);
    // The same within a write transaction the caller holds open.
    void recordShoppingInTransaction(const Shopping& shopping);

private:
    Isar& isar() const;
    Isar* _isar;
};
