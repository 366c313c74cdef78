#pragma once
// Read-only calculations over the warehouse data for its reports: the ABC
// classes of the ingredients consumed by sales, the automatic purchase list
// of ingredients below their minimum stock, and the food cost of products.

#include "core/database/recipe_database.h"
#include "core/database/warehouse_transaction_database.h"
#include "core/model/product_models/ingredient_model.h"
#include "core/model/product_models/product_model.h"
#include "core/services/warehouse/recipe_resolution_service.h"
#include "core/utils/date_time.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

struct ABCItem {
    QString name;
    std::optional<QString> category;
    double quantity = 0;   // consumed amount
    double cost = 0;       // consumed value
    double share = 0;      // percent of the total value
    double cumulative = 0; // running percent including this row
    QString abcClass;      // "A", "B" or "C"
};

class ABCAnalysisService {
public:
    explicit ABCAnalysisService(WarehouseTransactionDatabase movements = WarehouseTransactionDatabase(),
                                RecipeDatabase recipes = RecipeDatabase());

    // The sales deductions ("order_deduction") on the days from `start` to
    // `end`, grouped by ingredient and valued at the unit price each
    // movement carries; largest value first. Class "A" while the running
    // share is at most 80 %, "B" up to 95 %, else "C". Empty when the total
    // value is 0.
    QCoro::Task<QList<ABCItem>> analyze(DateTime start, DateTime end);

private:
    WarehouseTransactionDatabase _movements;
    RecipeDatabase _recipes;
};

struct ShoppingListItem {
    Ingredient ingredient;
    double currentStock = 0;
    double minStock = 0;
    double suggestedAmount = 0; // never negative
    double estimatedCost = 0;
    bool isCritical() const { return currentStock <= 0; }
};

class AutoShoppingService {
public:
    explicit AutoShoppingService(RecipeDatabase recipes = RecipeDatabase());

    // Ingredients whose stock is below a positive minimum, with the amount
    // that brings them to their maximum (twice the minimum without one);
    // empty stocks first, then the lowest fill level.
    QCoro::Task<QList<ShoppingListItem>> generateAutoShoppingList();

private:
    RecipeDatabase _recipes;
};

struct FoodCostResult {
    Product product;
    double cost = 0;        // ingredient cost of one unit
    double price = 0;       // the product's price
    double costPercent = 0; // cost as percent of price (0 without a price)
};

class FoodCostService {
public:
    FoodCostService();

    // The cost of one unit: its recipe resolved to base ingredients at the
    // unit prices of the recipe's ingredient copies, less the by-products at
    // the stored ingredients' prices. A recipe cycle costs 0.
    QCoro::Task<FoodCostResult> calculateFoodCost(Product product);
    // One result per stored recipe (its stored product copy), highest
    // percent first.
    QCoro::Task<QList<FoodCostResult>> calculateAllFoodCosts();

private:
    RecipeDatabase _recipes;
    RecipeResolutionService _resolution;
};
