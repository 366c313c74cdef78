/*
 * Walks a product's recipe tree depth first and gathers what it takes into one result.
 * resolveRecipe holds that result in its own coroutine frame and starts with an empty chain;
 * resolveRecursive adds to the result by reference, so the result must stay alive until the whole
 * walk has been awaited. Amounts are scaled by the quantity on the way down, and equal ingredient
 * ids met on different branches end up in one entry.
 */
#include "core/services/warehouse/recipe_resolution_service.h"

void RecipeResolutionResult::addDeduction(const QString& id, const Ingredient& ingredient, double amount)
{
    if (deductions.contains(id)) {
        deductions[id].amount += amount;
        return;
    }
    deductions[id] = IngredientDeduction{id, amount, ingredient};
}

void RecipeResolutionResult::addWaste(const QString& id, const QString& name, std::optional<double> unitPrice,
                                      double amount)
{
    // Written as a negation so that NaN, which fails any comparison, is dropped along with zero
    // and negative amounts.
    if (!(amount > 0))
        return;
    if (wasteEntries.contains(id)) {
        wasteEntries[id].amount += amount;
        return;
    }
    wasteEntries[id] = WasteEntry{id, name, amount, unitPrice};
}

CircularDependencyException::CircularDependencyException(const QString& message)
    : std::runtime_error(("CircularDependencyException: " + message).toStdString()), _message(message)
{
}

QString CircularDependencyException::toString() const
{
    return QStringLiteral("CircularDependencyException: ") + _message;
}

RecipeResolutionService::RecipeResolutionService(RecipeDatabase recipes) : _recipes(std::move(recipes)) {}

QCoro::Task<RecipeResolutionResult> RecipeResolutionService::resolveRecipe(QString productId, double quantity)
{
    RecipeResolutionResult result;
    const QStringList chain;
    co_await resolveRecursive(std::move(productId), chain, result, quantity);
    co_return result;
}

QCoro::Task<> RecipeResolutionService::resolveRecursive(QString key, QStringList chain,
                                                        RecipeResolutionResult& result, double quantity)
{
    // The chain is a copy per call and holds only the path above this key, so two sibling lines
    // may use the same semi-finished recipe without counting as a cycle.
    if (chain.contains(key)) {
        throw CircularDependencyException(QStringLiteral("Circular dependency detected: ") + key
                                          + QStringLiteral(" is already in the resolution chain: {")
                                          + chain.join(QStringLiteral(", ")) + QLatin1Char('}'));
    }
    chain.append(key);
    const std::optional<Recipe> recipe = co_await _recipes.productRecipe(key);
    if (!recipe)
        co_return;
    for (const RecipeItem& line : recipe->items) {
        const double gross = line.bruttoAmount.value_or(line.amount);
        const double net = line.amount;
        double byproductTotal = 0;
        if (line.byproducts) {
            for (const ByproductItem& by : *line.byproducts) {
                const double value = by.amount * quantity;
                result.byproductAmounts[by.ingredientId] += value;
                byproductTotal += value;
            }
        }
        // With gross 1.2, net 1.0 and by-products 0.1 per unit, a quantity of 2 gives 2.4 - 2.0 -
        // 0.2 = 0.2 of waste.
        const double waste = gross * quantity - net * quantity - byproductTotal;
        if (waste > 0)
            result.addWaste(line.ingredient.id, line.ingredient.name, line.ingredient.unitPrice, waste);
        // A semi-finished ingredient hands its net amount down as the quantity for its own recipe:
        // 0.5 net at quantity 2 resolves that recipe for 1.
        if (!line.ingredient.recipeId)
            result.addDeduction(line.ingredient.id, line.ingredient, gross * quantity);
        else
            co_await resolveRecursive(*line.ingredient.recipeId, chain, result, net * quantity);
    }
}
