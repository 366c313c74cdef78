#pragma once
// The recipe editor side sheet: the ingredient lines of one product's
// recipe, each with its net amount (netto), an optional gross amount taken
// from stock (brutto), the line's yield, its cost and the by-products its
// trimming gives back; the recipe's total cost and its share of the
// product's price. Saving hands the lines to RecipeController::saveRecipe
// and closes the sheet once stored; a failed save keeps it open. A stored
// recipe can be deleted here; its product cannot be changed.

#include "core/config/app_colors.h"
#include "core/model/product_models/recipe_model.h"
#include "ui/pages/warehouse_pages/warehouse_table.h"

#include <QPointer>
#include <QWidget>

#include <optional>

#include <qcoro/qcorotask.h>

class QLabel;
class QVBoxLayout;
class TextController;

class AddRecipePage : public QWidget {
    Q_OBJECT
public:
    AddRecipePage(const AppColors& colors, std::optional<Recipe> recipe, QWidget* parent = nullptr);

    // netto / brutto x 100 when brutto is above 0, else 100.
    static double yieldPercent(double netto, std::optional<double> brutto);
    // The sum of the lines' prices (0 for a line without one).
    static double totalCost(const QList<RecipeItem>& lines);
    // The total cost's share of the product's price, in percent; none
    // without a product or with a price of 0 or less.
    static std::optional<double> foodCost(const QList<RecipeItem>& lines, const std::optional<Product>& product);

    const std::optional<Product>& product() const { return _product; }
    const QList<RecipeItem>& lines() const { return _lines; }
    const std::optional<Ingredient>& chosen() const { return _chosen; }
    const QList<ByproductItem>& byproducts() const { return _byproducts; }
    TextController* nettoField() const { return _netto; }
    TextController* bruttoField() const { return _brutto; }
    TextController* priceField() const { return _price; }
    TextController* byproductAmountField() const { return _byAmount; }
    WarehouseTableModel<RecipeItem>* linesModel() const { return _model; }
    QString totalText() const;
    QString foodCostText() const;

    void chooseProduct(const Product& product);
    void openProductPicker();
    void chooseIngredient(const Ingredient& ingredient);
    void chooseByproductIngredient(const Ingredient& ingredient);
    void onBruttoChanged(const QString& text);
    void addLine();
    void clearForm();
    void addByproduct();
    void removeByproduct(const QString& ingredientId);
    void removeLine(int row);
    QCoro::Task<> save();
    void deleteRecipe();

Q_SIGNALS:
    void saveEnded(bool stored);

private:
    void refresh();
    void openIngredientPicker(bool byproduct);

    AppColors _colors;
    std::optional<Recipe> _recipe;
    std::optional<Product> _product;
    QList<RecipeItem> _lines;
    std::optional<Ingredient> _chosen;
    QList<ByproductItem> _byproducts;
    std::optional<Ingredient> _byIngredient;
    TextController* _productShown;
    TextController* _chosenShown;
    TextController* _netto;
    TextController* _brutto;
    TextController* _price;
    TextController* _byShown;
    TextController* _byAmount;
    WarehouseTableModel<RecipeItem>* _model;
    WarehouseTable* _table = nullptr;
    QLabel* _totalLabel = nullptr;
    QLabel* _totalValue = nullptr;
    QLabel* _foodLabel = nullptr;
    QLabel* _foodValue = nullptr;
    QWidget* _totals = nullptr;
    QWidget* _byBlock = nullptr;
    QVBoxLayout* _byList = nullptr;
    bool _saving = false;
    // The netto field takes the brutto text while it is empty or was filled
    // from brutto.
    bool _nettoFollows = true;
    bool _filling = false;
};
