#pragma once
// Stock movements of the warehouse ingredients caused by sales, purchases and
// changes of stock.
//
// A closed order's lines are deducted here (main till only): each sold line
// lowers the base ingredients its recipe resolves to, adds its by-products
// and records the processing loss as automatic waste; a product without a
// recipe lowers the ingredient of the same name. Every change of an
// ingredient's stock books exactly one movement, and each read, change and
// write-back of one ingredient runs under that ingredient's stock lock, so
// two closings that run together both count.

#include "core/model/order_models/order_set_model.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

struct RecipeItem;
struct Ingredient;
struct Product;
struct IngredientDeduction;
struct WasteEntry;

class WarehouseMonitoringController {
public:
    // Books one movement of the line's ingredient by the line's signed
    // amount: a stock movement ("shopping_income" for 0 or more, else
    // "manual_adjustment", named by `note`, at the ingredient's unit price)
    // and its entry in the older movement log, both in one write
    // transaction. It changes no stock and records no cloud change; the
    // callers do.
    static QCoro::Task<> updateFromShopping(RecipeItem line, QString note);

    // Deducts the sold lines one after another. Never fails: the failure of
    // one line is printed and the next goes on (what it wrote stays).
    static QCoro::Task<> updateIngredientDetails(QList<OrderItem> items);

private:
    static QCoro::Task<> deductLine(const OrderItem& item);
    static QCoro::Task<> applyDeduction(IngredientDeduction deduction, Product sold);
    static QCoro::Task<> applyByproductAddition(QString ingredientId, double amount, Product sold);
    static void recordAutoWaste(const WasteEntry& entry, const Product& sold);
    static QCoro::Task<> deductRecipelessProduct(Product sold, double quantity);
    static QCoro::Task<> flatDeduction(Product sold, double quantity);
    static QCoro::Task<> syncIngredientToProducts(Ingredient ingredient);
};
