/*
 * Tests build plain values here, save them through the recipe and product databases, and read back
 * stock, products or movements to compare. Saves and database reads go through test::awaitTask, so
 * the next line of a test already sees their result. Dates are fixed at 1 April 2024, which keeps
 * runs repeatable.
 */
#pragma once
// Ingredients, recipes and products on real boxes and the object database,
// with the stock movements the warehouse logic books.

#include "../database/stores/warehouse_store_fixture.h"

#include "core/database/product_database.h"
#include "core/database/recipe_database.h"
#include "core/model/product_models/recipe_item_model.h"
#include "core/model/product_models/recipe_model.h"

#include <ostream>

// (ingredient, signed amount, type) of one stock movement.
struct Moved {
    QString ingredientId;
    double amount;
    QString type;
    bool operator==(const Moved& o) const
    {
        // Amounts come out of floating-point sums, so a difference below 1e-9 still counts as
        // equal; id and type must match exactly.
        return ingredientId == o.ingredientId && std::abs(amount - o.amount) < 1e-9 && type == o.type;
    }
};

// GoogleTest finds this overload through the argument's namespace, so it must stay beside Moved
// for failures to print readable values.
inline void PrintTo(const Moved& m, std::ostream* os)
{
    *os << m.ingredientId.toStdString() << " " << m.amount << " " << m.type.toStdString();
}

class WarehouseFixture : public WarehouseStoreTest {
protected:
    Ingredient ingredient(const QString& id, double quantity, std::optional<double> unitPrice = std::nullopt,
                          std::optional<QString> recipeId = std::nullopt)
    {
        Ingredient i;
        i.id = id;
        i.name = id;
        i.quantity = quantity;
        i.unitPrice = unitPrice;
        i.recipeId = recipeId;
        i.createdAt = DateTime::local(2024, 4, 1);
        i.updatedAt = i.createdAt;
        return i;
    }
    // Stores the ingredient without booking a movement.
    Ingredient putIngredient(const Ingredient& i)
    {
        test::awaitTask(recipes.saveIngredient(i, std::nullopt, StockBooking::BookedByCaller));
        return i;
    }
    double stock(const QString& id)
    {
        const auto i = test::awaitTask(recipes.getIngredient(id));
        // -1 marks an ingredient that is not stored; one stored with a quantity of -1 reads the
        // same.
        return i ? i->quantity : -1;
    }
    static RecipeItem recipeLine(const Ingredient& i, double amount, std::optional<double> gross = std::nullopt)
    {
        RecipeItem line;
        line.ingredient = i;
        line.amount = amount;
        line.bruttoAmount = gross;
        return line;
    }
    static Product product(const QString& id, double price = 0, double amount = 1)
    {
        Product p;
        p.id = id;
        p.name = QStringLiteral("product ") + id;
        p.price = price;
        p.amount = amount;
        return p;
    }
    void putRecipe(const QString& key, QList<RecipeItem> lines, std::optional<Product> owner = std::nullopt)
    {
        Product p = owner.value_or(product(key));
        // The key replaces the owner's own id, so the recipe's product carries the key passed in.
        p.id = key;
        Recipe r(std::move(lines), p, DateTime::local(2024, 4, 1));
        test::awaitTask(recipes.saveRecipe(r));
    }
    void putProduct(const Product& p) { test::awaitTask(ProductDatabase().set(p)); }
    std::optional<Product> storedProduct(const QString& id)
    {
        return test::awaitTask(ProductDatabase().getProductById(id));
    }
    QList<Moved> moved()
    {
        QList<Moved> out;
        // Needs id, amount and type set on each movement, since all three are dereferenced without
        // a check.
        for (const WarehouseTransaction& m : movements())
            out.append({*m.ingredientId, *m.amount, *m.type});
        return out;
    }

    RecipeDatabase recipes;
};
