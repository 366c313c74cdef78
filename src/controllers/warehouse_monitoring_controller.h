#pragma once
// Stock movements of the warehouse ingredients caused by sales, purchases and
// changes of stock.
//
// A closed order's lines are deducted here (main till only): each sold line
// lowers the base ingredients its recipe resolves to, adds its by-products
// and records the processing loss as automatic waste; a product without a
// recipe lowers the ingredient of the same name. Every change of an
// ingredient's stock books exactly one movement.
//
// One order is deducted as one piece of work: first what every line takes
// is worked out (reading recipes only), then every ingredient it touches is
// locked (in one order, so two closings never wait for each other), read
// once, changed in memory line by line, and written back together: the
// movements and their log entries in one transaction, the ingredients in
// one write of their box, the change records in one step. Two closings that
// run together therefore both count, and a close costs a few writes however
// many ingredients it moves.

#include "core/database/order_database.h"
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

    // Deducts the sold lines, in order. Never fails: a line that cannot be
    // worked out is printed and left out, and a failed write is printed.
    static QCoro::Task<> updateIngredientDetails(QList<OrderItem> items);
    // The same deduction as a step of a sale's booking, done once across
    // kills (OrderDatabase::IngredientBooking): the new stock of every
    // ingredient touched is recorded with the movements and their log
    // entries in one transaction, then written; a plan recorded by an
    // interrupted run is written again instead. Throws when the stock could
    // not be written, after taking its movements back.
    static QCoro::Task<> bookSaleIngredients(OrderDatabase::IngredientBooking booking);
    // Gives back what a closed order's lines took (the sale was deleted):
    // each line runs through the same deduction with its quantity negated,
    // so its ingredients rise by what they lost and its by-products fall by
    // what they gained, each change booked as its movement.
    static QCoro::Task<> returnIngredientDetails(QList<OrderItem> items);

    // What one line takes, and the stock of one sale being changed.
    struct LinePlan;
    struct SaleStock;

private:
    static QCoro::Task<LinePlan> planLine(const OrderItem& item);
    static void applyDeduction(const IngredientDeduction& deduction, const Product& sold, SaleStock& sale);
    static void applyByproductAddition(const QString& ingredientId, double amount, const Product& sold,
                                       SaleStock& sale);
    static void recordAutoWaste(const WasteEntry& entry, const Product& sold, SaleStock& sale);
    static void deductRecipelessProduct(const QString& ingredientId, const Product& sold, double quantity,
                                        SaleStock& sale);
    static void flatDeduction(const QList<RecipeItem>& lines, const Product& sold, double quantity, SaleStock& sale);
    // Works out and writes the deduction of `items`; with a booking, as its
    // step (see bookSaleIngredients).
    static QCoro::Task<> deductLines(QList<OrderItem> items, OrderDatabase::IngredientBooking* booking);
    static QCoro::Task<> syncIngredientToProducts(SaleStock& sale);
    static QCoro::Task<> writeSale(SaleStock& sale);
    static QCoro::Task<> writeBookedSale(SaleStock& sale, OrderDatabase::IngredientBooking& booking);
    static QCoro::Task<> writePlannedStock(SaleStock& sale, OrderDatabase::IngredientBooking& booking);
    static QCoro::Task<> rewritePlannedStock(OrderDatabase::IngredientBooking& booking);
    // The outbox entries writePlannedStock's writes of `sale` make when
    // nothing changes in between (the mirror recipes it looks up are kept in
    // `sale` for those writes).
    static QCoro::Task<QList<ChangeRequest>> plannedStockChanges(SaleStock& sale);
};
