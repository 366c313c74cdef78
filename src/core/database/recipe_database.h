#pragma once
// Recipes and ingredients of the warehouse, in the key-value boxes "recipe"
// (key: the product's id, or a semi-finished ingredient's recipe id) and
// "ingredients" (key: the ingredient's id). Ingredient and recipe changes
// are recorded in the cloud change outbox; a change of an ingredient's
// quantity is booked as a stock movement unless its caller books it. Every
// save, deletion and clearing of ingredients is announced on the action
// channel (ActionController).
//
// Local on every device: a terminal reaches the main till's warehouse
// through its own client.

#include "core/model/product_models/ingredient_model.h"
#include "core/model/product_models/product_model.h"
#include "core/model/product_models/recipe_model.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class KeyValueBox;

// What saveIngredient does with a change of the stored quantity.
enum class StockBooking {
    // Book the change as a stock movement of its own (a new ingredient: its
    // whole quantity).
    Book,
    // The caller books the movement of this change itself (a purchase, a
    // count, waste, a manual adjustment): booking it here too would count it
    // twice.
    BookedByCaller,
};

// The notes of the stock movements saveIngredient books, in the language
// shown: the caller's texts for a created and for an updated ingredient.
struct IngredientNotes {
    QString created;
    QString updated;
};

class RecipeDatabase {
public:
    explicit RecipeDatabase(QString recipeBoxName = QStringLiteral("recipe"),
                            QString ingredientBoxName = QStringLiteral("ingredients"));

    // Stores the ingredient under its id and records INGREDIENT_CREATED (no
    // ingredient had that id) or INGREDIENT_UPDATED first. With no `product`
    // and `booking` Book, a new ingredient books its quantity (note
    // `notes.created`) and a stored one the change of its quantity when not
    // 0 (note `notes.updated`). An ingredient changed by a sale or from a
    // product (`product` given) books nothing here.
    QCoro::Task<> saveIngredient(Ingredient ingredient, std::optional<Product> product = std::nullopt,
                                 StockBooking booking = StockBooking::Book, IngredientNotes notes = {});
    // None when absent or unreadable (logged "Get in error:").
    QCoro::Task<std::optional<Ingredient>> getIngredient(QString id);
    // Every readable ingredient, in key order.
    QCoro::Task<QList<Ingredient>> getIngredients();
    // Records INGREDIENT_DELETED when it is stored, then removes it.
    QCoro::Task<> deleteIngredient(QString id);
    QCoro::Task<> clearIngredients();

    // The recipe stored under that key; none when absent or unreadable.
    QCoro::Task<std::optional<Recipe>> productRecipe(QString productId);
    QCoro::Task<std::optional<Recipe>> getOneRecipe(QString id);
    // Every readable recipe, in key order.
    QCoro::Task<QList<Recipe>> getRecipe();
    // Records RECIPE_CREATED or RECIPE_UPDATED, then stores it under its id.
    QCoro::Task<> saveRecipe(Recipe recipe);
    // Records RECIPE_DELETED when it is stored, then removes it.
    QCoro::Task<> deleteRecipe(QString id);
    QCoro::Task<> clearRecipe();

private:
    QCoro::Task<std::shared_ptr<KeyValueBox>> recipes() const;
    QCoro::Task<std::shared_ptr<KeyValueBox>> ingredients() const;

    QString _recipeBoxName;
    QString _ingredientBoxName;
};
