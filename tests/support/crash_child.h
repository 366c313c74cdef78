#pragma once
// What the tests that kill a child till share: how many kills to run, how the
// child is started, and the stock of ingredients and recipe products it sells.

#include "core/model/product_models/ingredient_model.h"
#include "core/model/product_models/product_model.h"

#include <QList>
#include <QProcess>
#include <QString>

#include <utility>

namespace test {

// TILL_ORDER_CRASH_KILLS when set to a positive number, `otherwise` else.
int crashKillsToRun(int otherwise = 6);

// Starts this test program again, running the disabled tests of `childSuite`
// under `env`. Its errors are dropped; its standard output is the caller's.
void startCrashChild(QProcess& child, const QProcessEnvironment& env, const QString& childSuite);

// Stores `count` ingredients "i0", "i1", ... holding `quantity` each.
QList<Ingredient> putStockIngredients(int count, double quantity);

// Stores the product and, when `recipe` names lines (ingredient id, amount a
// unit), its recipe made of `ingredients`.
void putRecipeProduct(const Product& product, const QList<Ingredient>& ingredients,
                      const QList<std::pair<QString, double>>& recipe);

} // namespace test
