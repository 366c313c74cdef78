/*
 * Starts this test binary again as a child process and fills the databases that the tests sell
 * from. Ingredients go in first: putStockIngredients returns the list in which putRecipeProduct
 * then looks up its recipe lines by id. Each save runs to its end in awaitTask before the next one
 * starts.
 */
#include "support/crash_child.h"

#include "core/database/product_database.h"
#include "core/database/recipe_database.h"
#include "core/model/product_models/recipe_item_model.h"
#include "core/model/product_models/recipe_model.h"
#include "core/utils/date_time.h"
#include "support/await_task.h"

#include <QCoreApplication>

namespace test {

int crashKillsToRun(int otherwise)
{
    bool ok = false;
    const int kills = qEnvironmentVariableIntValue("TILL_ORDER_CRASH_KILLS", &ok);
    return ok && kills > 0 ? kills : otherwise;
}

void startCrashChild(QProcess& child, const QProcessEnvironment& env, const QString& childSuite)
{
    child.setProcessEnvironment(env);
    child.setStandardErrorFile(QProcess::nullDevice());
    // The filter alone would pass over tests marked DISABLED_, so the second flag is needed as
    // well. start() does not wait for the child to be running.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=%1.*").arg(childSuite), QStringLiteral("--gtest_also_run_disabled_tests")});
}

QList<Ingredient> putStockIngredients(int count, double quantity)
{
    RecipeDatabase recipes;
    QList<Ingredient> ingredients;
    for (int i = 0; i < count; ++i) {
        Ingredient ingredient;
        ingredient.id = QStringLiteral("i%1").arg(i);
        ingredient.name = QStringLiteral("Ingredient %1").arg(i);
        ingredient.quantity = quantity;
        ingredient.createdAt = DateTime::now();
        ingredient.updatedAt = ingredient.createdAt;
        awaitTask(recipes.saveIngredient(ingredient, std::nullopt, StockBooking::BookedByCaller));
        ingredients.append(ingredient);
    }
    return ingredients;
}

void putRecipeProduct(const Product& product, const QList<Ingredient>& ingredients,
                      const QList<std::pair<QString, double>>& recipe)
{
    awaitTask(ProductDatabase().set(product));
    QList<RecipeItem> lines;
    for (const auto& [ingredientId, amount] : recipe) {
        RecipeItem line;
        // An id with no match leaves the line with a default-made ingredient, and the line is
        // still stored, so the recipe's ids have to come from `ingredients`.
        for (const Ingredient& ingredient : ingredients) {
            if (ingredient.id == ingredientId)
                line.ingredient = ingredient;
        }
        line.amount = amount;
        lines.append(line);
    }
    if (!lines.isEmpty())
        awaitTask(RecipeDatabase().saveRecipe(Recipe(lines, product, DateTime::now())));
}

} // namespace test
