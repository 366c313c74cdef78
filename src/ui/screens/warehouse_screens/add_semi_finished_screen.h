#pragma once
// The semi-finished product editor side sheet: an ingredient made by a
// recipe of other ingredients. Its name, category, measure, stock limits and
// picture; the recipe lines of one batch; the batch's yield, which is the
// product's stock, and the unit cost (the lines' cost over the yield).
// Saving stores the ingredient and its recipe (a recipe product kept only
// inside the recipe); deleting removes both. A picked picture is copied into
// the program's images folder before it is stored.

#include "core/config/app_colors.h"
#include "core/model/product_models/ingredient_model.h"
#include "core/model/product_models/recipe_model.h"
#include "ui/pages/warehouse_pages/warehouse_table.h"

#include <QPointer>
#include <QWidget>

#include <optional>

#include <qcoro/qcorotask.h>

class QLabel;
class QVBoxLayout;
class TextController;
class WarehouseImageBox;

class AddSemiFinishedScreen : public QWidget {
    Q_OBJECT
public:
    AddSemiFinishedScreen(const AppColors& colors, std::optional<Ingredient> ingredient, QWidget* parent = nullptr);

    struct Costing {
        double totalCost = 0;   // over the lines: ingredient unit price x amount
        double yield = 0;       // the yield field, 0 when not a number
        double unitCost = 0;    // total cost / yield, 0 without a yield
        double totalInput = 0;  // the lines' amounts
        std::optional<double> yieldPercent; // with lines and a yield above 0
    };
    static Costing costing(const QList<RecipeItem>& lines, const QString& yieldText);
    // Green from 90 %, orange from 70 %, red below; grey without input.
    static QColor yieldColor(const Costing& c);

    const QList<RecipeItem>& lines() const { return _lines; }
    bool isLoaded() const { return _loaded; }
    TextController* nameField() const { return _name; }
    TextController* yieldField() const { return _yield; }
    TextController* amountField() const { return _amount; }
    TextController* minStockField() const { return _minStock; }
    TextController* maxStockField() const { return _maxStock; }
    WarehouseImageBox* imageBox() const { return _image; }
    void chooseMeasure(const QString& key);
    void chooseIngredient(const Ingredient& ingredient);
    void addLine();
    void cancelLine();
    void removeLine(int row);
    QString costText(const QString& name) const;
    QCoro::Task<> save();
    void deleteProduct();

Q_SIGNALS:
    void loaded();
    void saveEnded(bool stored);

private:
    QCoro::Task<> loadRecipe();
    void refresh();

    AppColors _colors;
    std::optional<Ingredient> _ingredient;
    QList<RecipeItem> _lines;
    std::optional<Ingredient> _chosen;
    TextController* _name;
    TextController* _yield;
    TextController* _minStock;
    TextController* _maxStock;
    TextController* _amount;
    TextController* _chosenShown;
    TextController* _measureShown;
    TextController* _categoryShown;
    QString _measure;
    std::optional<QString> _category;
    WarehouseImageBox* _image = nullptr;
    WarehouseTableModel<RecipeItem>* _model;
    QLabel* _itemsCount = nullptr;
    QLabel* _lineCost = nullptr;
    QVBoxLayout* _costRows = nullptr;
    bool _loaded = false;
    bool _saving = false;
};
