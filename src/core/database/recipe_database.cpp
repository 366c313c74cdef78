#include "core/database/recipe_database.h"

#include "core/cloud/local_changes.h"
#include "core/database/box/box_store.h"
#include "core/database/warehouse_transaction_database.h"
#include "core/model/product_models/recipe_item_model.h"
#include "core/utils/action_controller.h"

#include <QDebug>

namespace {

void bookStock(const Ingredient& ingredient, double amount, const QString& note)
{
    RecipeItem line;
    line.ingredient = ingredient;
    line.amount = amount;
    WarehouseTransactionDatabase().bookMovement(line, note);
}

template <class T, class Read>
QList<T> readAll(const KeyValueBox& box, Read read)
{
    QList<T> out;
    for (const Json& value : box.jsonValues()) {
        try {
            out.append(read(value));
        } catch (const std::exception&) {
            // An unreadable record is left out of the list.
        }
    }
    return out;
}

} // namespace

RecipeDatabase::RecipeDatabase(QString recipeBoxName, QString ingredientBoxName)
    : _recipeBoxName(std::move(recipeBoxName)), _ingredientBoxName(std::move(ingredientBoxName))
{
}

QCoro::Task<std::shared_ptr<KeyValueBox>> RecipeDatabase::recipes() const
{
    return BoxStore::instance().open(_recipeBoxName);
}

QCoro::Task<std::shared_ptr<KeyValueBox>> RecipeDatabase::ingredients() const
{
    return BoxStore::instance().open(_ingredientBoxName);
}

QCoro::Task<> RecipeDatabase::saveIngredient(Ingredient ingredient, std::optional<Product> product,
                                             StockBooking booking, IngredientNotes notes)
{
    const std::optional<Ingredient> stored = co_await getIngredient(ingredient.id);
    if (!product && booking == StockBooking::Book) {
        if (!stored) {
            bookStock(ingredient, ingredient.quantity, notes.created);
        } else {
            const double change = ingredient.quantity - stored->quantity;
            if (change != 0)
                bookStock(ingredient, change, notes.updated);
        }
    }
    ActionController::add();
    const auto event = stored ? IngredientEvent::INGREDIENT_UPDATED : IngredientEvent::INGREDIENT_CREATED;
    co_await LocalChanges::instance().saveChange(Entity::INGREDIENT, event, ingredient.id);
    std::shared_ptr<KeyValueBox> box = co_await ingredients();
    co_await box->putJson(ingredient.id, ingredient.toMap());
}

QCoro::Task<std::optional<Ingredient>> RecipeDatabase::getIngredient(QString id)
{
    std::shared_ptr<KeyValueBox> box = co_await ingredients();
    const Json value = box->getJson(id);
    if (value.is_null())
        co_return std::nullopt;
    try {
        co_return Ingredient::fromMap(value);
    } catch (const std::exception& e) {
        qWarning().noquote() << QStringLiteral("Get in error:") << QString::fromUtf8(e.what());
        co_return std::nullopt;
    }
}

QCoro::Task<QList<Ingredient>> RecipeDatabase::getIngredients()
{
    std::shared_ptr<KeyValueBox> box = co_await ingredients();
    co_return readAll<Ingredient>(*box, [](const Json& j) { return Ingredient::fromMap(j); });
}

QCoro::Task<> RecipeDatabase::deleteIngredient(QString id)
{
    if (co_await getIngredient(id))
        co_await LocalChanges::instance().saveChange(Entity::INGREDIENT, IngredientEvent::INGREDIENT_DELETED, id);
    std::shared_ptr<KeyValueBox> box = co_await ingredients();
    co_await box->deleteKey(id);
    ActionController::add();
}

QCoro::Task<> RecipeDatabase::clearIngredients()
{
    std::shared_ptr<KeyValueBox> box = co_await ingredients();
    co_await box->clear();
    ActionController::add();
}

QCoro::Task<std::optional<Recipe>> RecipeDatabase::productRecipe(QString productId)
{
    return getOneRecipe(std::move(productId));
}

QCoro::Task<std::optional<Recipe>> RecipeDatabase::getOneRecipe(QString id)
{
    std::shared_ptr<KeyValueBox> box = co_await recipes();
    const Json value = box->getJson(id);
    if (value.is_null())
        co_return std::nullopt;
    try {
        co_return Recipe::fromJson(value);
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

QCoro::Task<QList<Recipe>> RecipeDatabase::getRecipe()
{
    std::shared_ptr<KeyValueBox> box = co_await recipes();
    co_return readAll<Recipe>(*box, [](const Json& j) { return Recipe::fromJson(j); });
}

QCoro::Task<> RecipeDatabase::saveRecipe(Recipe recipe)
{
    const bool stored = (co_await getOneRecipe(recipe.id)).has_value();
    const auto event = stored ? RecipeEvent::RECIPE_UPDATED : RecipeEvent::RECIPE_CREATED;
    co_await LocalChanges::instance().saveChange(Entity::RECIPE, event, recipe.id);
    std::shared_ptr<KeyValueBox> box = co_await recipes();
    co_await box->putJson(recipe.id, recipe.toJson());
}

QCoro::Task<> RecipeDatabase::deleteRecipe(QString id)
{
    if (co_await getOneRecipe(id))
        co_await LocalChanges::instance().saveChange(Entity::RECIPE, RecipeEvent::RECIPE_DELETED, id);
    std::shared_ptr<KeyValueBox> box = co_await recipes();
    co_await box->deleteKey(id);
}

QCoro::Task<> RecipeDatabase::clearRecipe()
{
    std::shared_ptr<KeyValueBox> box = co_await recipes();
    co_await box->clear();
}
