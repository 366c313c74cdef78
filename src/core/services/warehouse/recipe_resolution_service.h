#pragma once
// Works out what selling (or costing) a quantity of a product takes from the
// warehouse: the base ingredients to deduct at their gross amounts, the
// by-products that preparation yields and the processing loss between gross
// and net amounts. Semi-finished ingredients (an ingredient whose `recipeId`
// names a recipe of its own) are resolved through their recipes, to any
// depth; a key that repeats along one path is a cycle.
//
// Nothing here writes: the sale deduction and the food cost apply the
// result.

#include "core/database/recipe_database.h"
#include "core/model/product_models/ingredient_model.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>
#include <stdexcept>

// A map keyed by ingredient id that keeps the order in which keys were first
// inserted.
template <typename V>
class InsertionOrderedMap {
public:
    bool contains(const QString& key) const { return _values.contains(key); }
    V& operator[](const QString& key)
    {
        if (!_values.contains(key))
            _keys.append(key);
        return _values[key];
    }
    const V& at(const QString& key) const { return _values.find(key).value(); }
    const QStringList& keys() const { return _keys; }
    int size() const { return int(_keys.size()); }
    bool isEmpty() const { return _keys.isEmpty(); }

private:
    QStringList _keys;
    QHash<QString, V> _values;
};

struct IngredientDeduction {
    QString ingredientId;
    double amount = 0;
    // The copy from the recipe line that first produced this deduction.
    Ingredient ingredient;
};

struct WasteEntry {
    QString ingredientId;
    QString ingredientName;
    double amount = 0;
    std::optional<double> unitPrice;
};

struct RecipeResolutionResult {
    InsertionOrderedMap<IngredientDeduction> deductions;
    InsertionOrderedMap<double> byproductAmounts;
    InsertionOrderedMap<WasteEntry> wasteEntries;

    // Adds to the entry of `id` (keeping its first ingredient copy) or inserts
    // a new one.
    void addDeduction(const QString& id, const Ingredient& ingredient, double amount);
    // Ignores an amount that is not above 0; else adds to the entry of `id` or
    // inserts one with the given name and unit price.
    void addWaste(const QString& id, const QString& name, std::optional<double> unitPrice, double amount);
};

class CircularDependencyException : public std::runtime_error {
public:
    explicit CircularDependencyException(const QString& message);
    QString message() const { return _message; }
    // "CircularDependencyException: " + message.
    QString toString() const;

private:
    QString _message;
};

class RecipeResolutionService {
public:
    explicit RecipeResolutionService(RecipeDatabase recipes = RecipeDatabase());

    // Throws CircularDependencyException when a recipe chain repeats itself.
    QCoro::Task<RecipeResolutionResult> resolveRecipe(QString productId, double quantity);

private:
    QCoro::Task<> resolveRecursive(QString key, QStringList chain, RecipeResolutionResult& result,
                                   double quantity);

    RecipeDatabase _recipes;
};
