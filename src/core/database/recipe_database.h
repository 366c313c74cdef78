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
#include "core/cloud/local_changes.h"
#include "core/model/ingredient_models/ingredient_transaction.h"
#include "core/model/warehouse_models/warehouse_transaction.h"

#include <QHash>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class Isar;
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
    // product (`product` given) books nothing here. A quantity that is not a
    // finite number is refused (std::invalid_argument), storing nothing.
    // With Book and no product, a new ingredient's first stock, or a unit
    // price it sets, that no screen gives is refused (SaleRefused,
    // RecordRequestCheck).
    QCoro::Task<> saveIngredient(Ingredient ingredient, std::optional<Product> product = std::nullopt,
                                 StockBooking booking = StockBooking::Book, IngredientNotes notes = {});
    // A copy of an ingredient written back (a route's): a stored one keeps
    // its stored stock, which changes only by stock movements (a movement
    // booked while the copy was out stays booked); a new one brings its
    // first stock. Under the ingredient's stock lock.
    QCoro::Task<> saveIngredientCopy(Ingredient ingredient, IngredientNotes notes);
    // A stock movement a caller makes (a route's): only a waste (a deduction)
    // or a stock set by hand, of an ingredient the till keeps, never taking
    // the stock below zero; refused otherwise with SaleRefused, storing
    // nothing. The stock moves by it under the ingredient's lock, and the
    // movement is booked with the till's name and unit price of the
    // ingredient, so that the movements add up to the stock.
    QCoro::Task<> bookCallerMovement(WarehouseTransaction movement);
    // A change of stock stored whole (a purchase, a waste, an adjustment, a
    // count's completion): the ingredients as given (their stock changed by
    // the caller, under their locks) in one write of the box, the records of
    // `records` (a purchase, a count) in theirs, then the outbox entries of
    // all, then the movements and `alsoInTransaction` (rows of the same
    // change) in one transaction of the object database. Either all of it is
    // stored or nothing (see RecordWrite::Spanning); the failure reaches the
    // caller. A quantity that is not a finite number refuses the whole
    // write (std::invalid_argument).
    struct StockChange {
        QList<Ingredient> ingredients;
        QList<WarehouseTransaction> movements;
        QList<IngredientTransaction> logged;
        struct Record {
            QString boxName;
            QString key;
            Json value;
            std::optional<ChangeRequest> change;
        };
        QList<Record> records;
        std::function<void(Isar&)> alsoInTransaction;
    };
    QCoro::Task<> storeStockChange(StockChange change);
    // Stores several ingredients whose stock changes their caller booked (a
    // sale's), in one write of the box, and appends INGREDIENT_CREATED or
    // INGREDIENT_UPDATED for each to `batch` for the caller to record. No
    // movement is booked here. A quantity that is not a finite number
    // refuses the whole write (std::invalid_argument).
    QCoro::Task<> saveIngredients(QList<Ingredient> ingredients, QList<ChangeRequest>* batch);
    // None when absent or unreadable (logged "Get in error:").
    QCoro::Task<std::optional<Ingredient>> getIngredient(QString id);
    // Every readable ingredient, in key order.
    QCoro::Task<QList<Ingredient>> getIngredients();
    // Removes it, with INGREDIENT_DELETED when it was stored (both or
    // neither).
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

    // The recipes with at least one line of the ingredient, in key order.
    QCoro::Task<QList<Recipe>> recipesWithIngredient(QString ingredientId);
    // The ids of the recipes made of exactly one line, of amount 1.0, of the
    // ingredient: their products keep the ingredient's stock as their own.
    QCoro::Task<QStringList> mirrorRecipeIds(QString ingredientId);
    // mirrorRecipeIds of each of `ingredientIds`, read together.
    QCoro::Task<QHash<QString, QStringList>> mirrorRecipeIdsOf(QStringList ingredientIds);
    // All come from a map of ingredient to recipes kept for the recipe box
    // and brought up to date by this store's recipe writes; any other change
    // of the box makes the next call read the recipes once again. A sale
    // that deducts many ingredients therefore reads the recipe book at most
    // once, not once per ingredient.

    // Tests: awaited after every ingredient read, so that the work between a
    // read and its write-back suspends as it would on a slow disk. An empty
    // function removes it.
    static void setIngredientReadHook(std::function<QCoro::Task<>()> hook);

private:
    QCoro::Task<std::shared_ptr<KeyValueBox>> recipes() const;
    QCoro::Task<std::shared_ptr<KeyValueBox>> ingredients() const;

    QString _recipeBoxName;
    QString _ingredientBoxName;
};
