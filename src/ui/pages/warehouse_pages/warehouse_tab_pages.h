#pragma once
// The list tabs of the warehouse page, each a table over the list the
// warehouse page hands it (already filtered by the search text):
//
//   WarehouseIngredientsPage    stock, unit price, category, low-stock mark;
//                               print the stock list; add from a product or
//                               from scratch; edit; open the detail
//   WarehouseSemiFinishedPage   stock, unit cost, recipe cost, stock value
//   WarehouseRecipesPage        lines, cost and dates of each recipe
//   WarehouseShoppingPage       purchases, with the workbook export
//   WarehouseSuppliersPage      suppliers and their editor
//   WarehouseInventoryPage      inventory counts: start, delete, open
//
// Each page only opens editors; the editors write through the controllers,
// which refresh the lists, and the warehouse page hands the page its new
// list.

#include "core/config/app_colors.h"
#include "core/model/product_models/ingredient_model.h"
#include "core/model/product_models/recipe_model.h"
#include "core/model/product_models/shopping_model.h"
#include "core/model/warehouse_models/inventory_count_model.h"
#include "core/model/warehouse_models/supplier_model.h"
#include "ui/pages/warehouse_pages/warehouse_table.h"

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <functional>

#include <qcoro/qcorotask.h>

class ProviderWatcher;

// A tab page over one list of T.
template <typename T>
class WarehouseListPage : public QWidget {
public:
    WarehouseTableModel<T>* model() const { return _model; }
    WarehouseTable* table() const { return _table; }
    const QList<T>& records() const { return _model->records(); }
    virtual void setRecords(QList<T> records) { _model->setRecords(std::move(records)); }

protected:
    using QWidget::QWidget;
    WarehouseTableModel<T>* _model = nullptr;
    WarehouseTable* _table = nullptr;
};

class WarehouseIngredientsPage : public WarehouseListPage<Ingredient> {
    Q_OBJECT
public:
    WarehouseIngredientsPage(const AppColors& colors, QList<Ingredient> ingredients, QWidget* parent = nullptr);

    // Low: a minimum stock is set and the quantity is at most that.
    static bool isLow(const Ingredient& ingredient);

    void openEditor(const std::optional<Ingredient>& ingredient);
    void openDetail(const Ingredient& ingredient);
    // The add sheet: from a product, a new ingredient, close.
    void openAddSheet();
    void print();

private:
    AppColors _colors;
};

class WarehouseSemiFinishedPage : public WarehouseListPage<Ingredient> {
    Q_OBJECT
public:
    WarehouseSemiFinishedPage(const AppColors& colors, QList<Ingredient> ingredients, QWidget* parent = nullptr);
    void setRecords(QList<Ingredient> records) override;

    // The cost of one batch by the recipe: the item ingredients' unit prices
    // times the item amounts; 0 without a recipe.
    static double recipeCost(const std::optional<Recipe>& recipe);
    void openEditor(const std::optional<Ingredient>& ingredient);

Q_SIGNALS:
    // The recipes of the listed products were read.
    void recipesLoaded();

private:
    QCoro::Task<> loadRecipes(QList<Ingredient> list, int generation);

    AppColors _colors;
    QHash<QString, Recipe> _recipes;
    int _generation = 0;
};

class WarehouseRecipesPage : public WarehouseListPage<Recipe> {
    Q_OBJECT
public:
    WarehouseRecipesPage(const AppColors& colors, QList<Recipe> recipes, QWidget* parent = nullptr);
    // What one unit of the recipe's product costs. A product's recipe keeps
    // each line's cost as its price: the sum of the prices (0 for a line
    // without one). A semi-finished product's recipe keeps the unit price
    // of each ingredient instead: amount times unit price, as its editor
    // costs it.
    static double recipeCost(const Recipe& recipe, bool semiFinished = false);
    void openEditor(const std::optional<Recipe>& recipe);

private:
    // The recipe ids of the semi-finished products, as they load.
    void readSemiFinished();

    AppColors _colors;
    ProviderWatcher* _watcher;
    QSet<QString> _semiFinishedRecipes;
};

class WarehouseShoppingPage : public WarehouseListPage<Shopping> {
    Q_OBJECT
public:
    WarehouseShoppingPage(const AppColors& colors, QList<Shopping> purchases, QWidget* parent = nullptr);
    void setRecords(QList<Shopping> records) override;
    void openEditor(const std::optional<Shopping>& purchase);
    // The listed purchases to a workbook chosen in the save dialog.
    void exportList();

private:
    AppColors _colors;
    QWidget* _export = nullptr;
};

class WarehouseSuppliersPage : public WarehouseListPage<Supplier> {
    Q_OBJECT
public:
    WarehouseSuppliersPage(const AppColors& colors, QList<Supplier> suppliers, QWidget* parent = nullptr);
    void openEditor(const std::optional<Supplier>& supplier);

private:
    AppColors _colors;
};

class WarehouseInventoryPage : public WarehouseListPage<InventoryCount> {
    Q_OBJECT
public:
    WarehouseInventoryPage(const AppColors& colors, QList<InventoryCount> counts, QWidget* parent = nullptr);
    static bool isCompleted(const InventoryCount& count);
    // "draft" for a count stored without a status.
    static QString statusKey(const InventoryCount& count);
    void startCount();
    void deleteCount(const InventoryCount& count);
    void openCount(const InventoryCount& count);

private:
    AppColors _colors;
};
