/*
 * Runs three calculations that read recipes, ingredients and movements through coroutines and
 * return sorted rows. The ABC analysis sums movements by ingredient, sorts by cost and classes
 * each row by its running total; the shopping list filters and ranks the stored ingredients; the
 * food cost lets RecipeResolutionService break a product down and then prices the parts. Each sort
 * comes after the rows are filled in, and the ABC classes depend on it.
 */
#include "core/services/warehouse/warehouse_analyses.h"

#include "core/model/warehouse_models/warehouse_transaction.h"

#include <QHash>

#include <algorithm>
#include <cmath>

ABCAnalysisService::ABCAnalysisService(WarehouseTransactionDatabase movements, RecipeDatabase recipes)
    : _movements(movements), _recipes(std::move(recipes))
{
}

QCoro::Task<QList<ABCItem>> ABCAnalysisService::analyze(DateTime start, DateTime end)
{
    struct Consumption {
        QString ingredientId;
        QString ingredientName;
        std::optional<QString> category;
        double quantity = 0;
        double cost = 0;
    };
    // Summed from four fields of each stored movement: a month of a busy
    // till's sales is never built up record by record.
    QList<Consumption> groups;
    // Maps an ingredient id to its position in groups. The positions hold only until the sort
    // below, so the categories have to be filled in first.
    QHash<QString, qsizetype> index;
    // The stores are copied before the first wait: a caller may analyze
    // through a temporary service that is gone when the sums come back.
    WarehouseTransactionDatabase movements = _movements;
    RecipeDatabase recipes = _recipes;
    // Summed in workers reading the stored movements themselves.
    QList<WarehouseTransactionDatabase::IngredientSum> taken =
        co_await movements.sumTakenByIngredientOffLoop(start, end, WarehouseTransactionType::orderDeduction);
    for (WarehouseTransactionDatabase::IngredientSum& sum : taken) {
        // The id is copied into the index before the next line moves it away, and groups.size() is
        // the position that the append is about to fill.
        index.insert(sum.ingredientId, groups.size());
        groups.append({std::move(sum.ingredientId), std::move(sum.ingredientName), std::nullopt, sum.quantity, sum.cost});
    }
    // Stored ingredients without a movement in the period are passed over, and a group whose
    // ingredient is no longer stored keeps an empty category.
    for (const Ingredient& ingredient : co_await recipes.getIngredients()) {
        if (index.contains(ingredient.id))
            groups[index.value(ingredient.id)].category = ingredient.category;
    }
    std::stable_sort(groups.begin(), groups.end(),
                     [](const Consumption& a, const Consumption& b) { return a.cost > b.cost; });
    double total = 0;
    for (const Consumption& g : groups)
        total += g.cost;
    QList<ABCItem> out;
    // Leaves before the shares below would divide by zero.
    if (total == 0)
        co_return out;
    // The class bounds compare sums of costs, not a running total of
    // rounded percents: a row whose running cost is exactly 95 % of the
    // total stays "B".
    double running = 0;
    for (const Consumption& g : groups) {
        running += g.cost;
        const double share = g.cost / total * 100;
        const double cumulative = running / total * 100;
        // Costs of 80, 15 and 5 run up to 80, 95 and 100 of 100, which gives "A", "B" and "C".
        const QString cls = running * 100 <= total * 80   ? QStringLiteral("A")
                            : running * 100 <= total * 95 ? QStringLiteral("B")
                                                          : QStringLiteral("C");
        out.append({g.ingredientName, g.category, g.quantity, g.cost, share, cumulative, cls});
    }
    co_return out;
}

AutoShoppingService::AutoShoppingService(RecipeDatabase recipes) : _recipes(std::move(recipes)) {}

QCoro::Task<QList<ShoppingListItem>> AutoShoppingService::generateAutoShoppingList()
{
    QList<ShoppingListItem> out;
    for (const Ingredient& ingredient : co_await _recipes.getIngredients()) {
        // Stock equal to the minimum is not listed, and the negated comparisons also skip a NaN
        // minimum or quantity.
        if (!ingredient.minStock || !(*ingredient.minStock > 0) || !(ingredient.quantity < *ingredient.minStock))
            continue;
        const double minStock = *ingredient.minStock;
        // With a minimum of 5, a stock of 2 and no maximum, the target is 10 and the suggestion 8.
        const double target = ingredient.maxStock.value_or(2 * minStock);
        // A maximum may be set below the current stock, and the clamp then suggests 0 instead of a
        // negative amount.
        const double suggested = std::max(0.0, target - ingredient.quantity);
        out.append({ingredient, ingredient.quantity, minStock, suggested,
                    suggested * ingredient.unitPrice.value_or(0)});
    }
    const auto fill = [](const ShoppingListItem& item) {
        return item.minStock > 0 ? item.currentStock / item.minStock * 100 : 100;
    };
    // The critical flag is compared first, so the fill level only orders rows within the same
    // group.
    std::stable_sort(out.begin(), out.end(), [&](const ShoppingListItem& a, const ShoppingListItem& b) {
        if (a.isCritical() != b.isCritical())
            return a.isCritical();
        return fill(a) < fill(b);
    });
    co_return out;
}

FoodCostService::FoodCostService() = default;

// The members are used again after each wait, so the service has to outlive the returned task.
QCoro::Task<FoodCostResult> FoodCostService::calculateFoodCost(Product product)
{
    FoodCostResult result;
    result.product = product;
    result.price = product.price;
    // Optional so that the result can be assigned inside the try block and still be read after it.
    std::optional<RecipeResolutionResult> resolved;
    try {
        resolved = co_await _resolution.resolveRecipe(product.id, 1);
    } catch (const CircularDependencyException&) {
        co_return result; // a cycle costs nothing
    }
    double ingredientCost = 0;
    for (const QString& id : resolved->deductions.keys()) {
        const IngredientDeduction& d = resolved->deductions.at(id);
        ingredientCost += d.amount * d.ingredient.unitPrice.value_or(0);
    }
    double byproductValue = 0;
    for (const QString& id : resolved->byproductAmounts.keys()) {
        // By-products are collected as bare ids and amounts, so the price has to be looked up; an
        // id without a stored ingredient credits nothing.
        const std::optional<Ingredient> stored = co_await _recipes.getIngredient(id);
        if (stored)
            byproductValue += resolved->byproductAmounts.at(id) * stored->unitPrice.value_or(0);
    }
    // Ingredients worth 1200 less by-products worth 200 cost 1000, which is 25 % of a price of
    // 4000.
    result.cost = ingredientCost - byproductValue;
    result.costPercent = result.price > 0 ? result.cost / result.price * 100 : 0;
    co_return result;
}

QCoro::Task<QList<FoodCostResult>> FoodCostService::calculateAllFoodCosts()
{
    QList<FoodCostResult> out;
    // The products are worked out one after another, each awaited before the next starts.
    for (const Recipe& recipe : co_await _recipes.getRecipe())
        out.append(co_await calculateFoodCost(recipe.product));
    std::stable_sort(out.begin(), out.end(),
                     [](const FoodCostResult& a, const FoodCostResult& b) { return a.costPercent > b.costPercent; });
    co_return out;
}
