#pragma once
// Kitchen production: turning ingredients into a product by its recipe,
// either from the amount to make ("product_to_recipe") or from the amounts
// at hand ("recipe_to_product"), then producing (stock checked and lowered,
// the product's stock raised, the run recorded) or only saving the
// calculation.
//
// A run's check and deduction hold the stock locks of all its ingredients,
// so a sale cannot lower one between the check and the deduction. A recipe
// whose product is not a stored product (a semi-finished ingredient's)
// raises the stock of the ingredient whose `recipeId` is that recipe.

#include "core/database/product_database.h"
#include "core/database/recipe_database.h"
#include "core/model/product_models/recipe_model.h"
#include "core/model/warehouse_models/kitchen_production_isar.h"

#include <QHash>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

struct KitchenCalcResult {
    double amount = 0;
    QList<KitchenIngredientLine> lines;
    QList<KitchenRemainder> remainders;
    std::optional<QString> bottleneck; // only from the amounts at hand
};

class KitchenController {
public:
    KitchenController() = default;

    // What making `amount` takes (net amounts), against the stored stock.
    QCoro::Task<KitchenCalcResult> calcProductToRecipe(Recipe recipe, double amount);
    // How much the amounts at hand (by ingredient id) make, and the
    // ingredient that limits it.
    KitchenCalcResult calcRecipeToProduct(const Recipe& recipe, const QHash<QString, double>& atHand) const;

    struct Run {
        QString employeeId;
        QString employeeName;
        QList<KitchenIngredientLine> lines;
        QString mode;
        Recipe recipe;
        double amount = 0;
        QList<KitchenRemainder> remainders;
    };
    // None on success; else the refusal text of the first missing or short
    // ingredient ("<name> topilmadi", "<name>: omborda 1.50, kerak 2.00"),
    // with nothing written.
    QCoro::Task<std::optional<QString>> produce(Run run);
    // Records the calculation as "saved"; changes no stock.
    QCoro::Task<KitchenProductionIsar> save(Run run);

private:
    static KitchenProductionIsar record(const Run& run, const QString& status);

    RecipeDatabase _recipes;
    ProductDatabase _products;
};
