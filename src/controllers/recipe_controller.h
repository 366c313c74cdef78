#pragma once
// The writes of the ingredient, recipe and purchase screens: creating and
// editing ingredients, saving a product's recipe, booking purchases into
// stock, and carrying each price change on to the recipes, the semi-finished
// ingredients and the products whose price follows their recipe cost.
//
// Every stock change books exactly one movement: a purchase books its own
// (through the purchase store) and the ingredients it raises are saved
// without booking again; an edited purchase changes each ingredient's stock
// by the signed change of its summed amount. Each ingredient's read, change
// and write-back runs under its stock lock.

#include "core/database/product_database.h"
#include "core/database/recipe_database.h"
#include "core/database/shopping_database.h"
#include "core/model/product_models/ingredient_model.h"
#include "core/model/product_models/product_model.h"
#include "core/model/product_models/recipe_item_model.h"
#include "providers/controller_context.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class RecipeController {
public:
    explicit RecipeController(ControllerContextPtr context);

    // A stocked ingredient for a barcoded product and the one-line recipe
    // (amount 1) that ties the product's stock to it.
    QCoro::Task<> saveIngredientFromProduct(Product product);

    struct IngredientInput {
        std::optional<double> calory;
        std::optional<QString> category;
        std::optional<QString> id; // the ingredient to edit
        QString imagePath;         // a picked picture, or empty
        std::optional<QString> measure;
        QString name;
        std::optional<double> price;
        std::optional<double> quantity;
    };
    // Refuses an ingredient without a name ("nameInputError"), a new one
    // and an edited one alike. True when the ingredient was stored.
    QCoro::Task<bool> saveIngredient(IngredientInput input);

    QCoro::Task<> saveRecipe(QList<RecipeItem> items, Product product);

    struct ShoppingInput {
        std::optional<QString> id; // the purchase to edit
        std::optional<QString> invoiceNumber;
        QList<RecipeItem> items;
        std::optional<QString> note;
        std::optional<double> totalPrice;
        std::optional<QString> supplierId;
        std::optional<QString> supplierName;
    };
    // Refuses a new purchase without lines ("shoppingItemsError"). True when
    // the purchase was stored.
    QCoro::Task<bool> saveShopping(ShoppingInput input);

    // Stores a new or changed purchase and books it into stock: the
    // purchase store books the movements, each ingredient's stock moves by
    // the same change (an ingredient deleted meanwhile comes back with that
    // change alone), the price paid becomes the ingredient's unit price when
    // this is the ingredient's newest purchase, and the price is carried on
    // to recipes and products. A purchase made on the till's screen and one
    // sent by a terminal both go this way; figures no screen gives (an amount
    // not above zero, a negative price or total) are refused first
    // (SaleRefused), storing nothing. Whatever the door, the cells that show
    // purchases, stock and prices are read again afterwards: those of
    // `cells`, else those of the process's container.
    static QCoro::Task<> applyShopping(Shopping purchase, ProviderContainer* cells = nullptr);

    // A warehouse keeper's new purchase, stored where the keeper's warehouse
    // is: on a terminal sent to the main till, on the main till booked here.
    // True when it was stored.
    static QCoro::Task<bool> sendKeeperShopping(Shopping purchase);

private:
    static QCoro::Task<> syncIngredientInRecipes(Ingredient ingredient);
    static QCoro::Task<> syncIngredientToProduct(Ingredient ingredient);

    ControllerContextPtr _context;
    RecipeDatabase _recipes;
    ShoppingDatabase _shopping;
};
