#pragma once
// The kitchen tab: a production calculator over the stored recipes. Pick a
// recipe and either the amount to make ("product_to_recipe": what each
// ingredient must give and whether the stock covers it) or the amounts at
// hand ("recipe_to_product": how much they make, what limits it, what is
// left). A result can be produced (stock taken and the product's stock
// raised), saved as a record, printed or exported to a workbook.
//
// A calculation that ends after the recipe or the mode changed, or after a
// newer calculation started, is dropped. Export and print failures show an
// error toast and reach the crash log.

#include "controllers/kitchen_controller.h"
#include "core/config/app_colors.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <optional>

#include <qcoro/qcorotask.h>

class ProviderWatcher;
class QVBoxLayout;
class TextController;

class WarehouseKitchenPage : public QWidget {
    Q_OBJECT
public:
    explicit WarehouseKitchenPage(const AppColors& colors, QWidget* parent = nullptr);

    const QList<Recipe>& recipes() const { return _recipes; }
    const std::optional<Recipe>& selected() const { return _selected; }
    int mode() const { return _mode; }
    const std::optional<KitchenCalcResult>& result() const { return _result; }
    TextController* wantedField() const { return _wanted; }
    // The amount field of an ingredient (mode 1), made when missing.
    TextController* amountField(const QString& ingredientId);
    // "recipe_to_product" in mode 1, else "product_to_recipe".
    QString modeText() const;

    void setMode(int mode);
    void selectRecipe(const Recipe& recipe);
    void openRecipeMenu();
    QCoro::Task<> calculate();
    QCoro::Task<> produce();
    QCoro::Task<> save();
    QCoro::Task<> exportResult();
    QCoro::Task<> printResult();

Q_SIGNALS:
    void resultChanged();

private:
    void rebuild();
    QWidget* resultView();
    void refreshRecipes();

    AppColors _colors;
    ProviderWatcher* _watcher;
    KitchenController _controller;
    QList<Recipe> _recipes;
    std::optional<Recipe> _selected;
    int _mode = 0;
    TextController* _wanted;
    TextController* _recipeShown;
    QHash<QString, TextController*> _amounts;
    std::optional<KitchenCalcResult> _result;
    int _generation = 0;
    QVBoxLayout* _layout = nullptr;
    QPointer<QWidget> _content;
};
