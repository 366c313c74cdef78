#pragma once
// Three charts of one ingredient in a side sheet, over the movement records
// handed to it (newest first): its use per product, its use per day of the
// last seven days, and its purchases per day of the same days. The
// purchases are watched, so a new purchase redraws the third chart.

#include "core/config/app_colors.h"
#include "core/model/ingredient_models/ingredient_transaction.h"
#include "core/model/product_models/ingredient_model.h"
#include "core/model/product_models/shopping_model.h"
#include "core/model/warehouse_models/chart_data.h"

#include <QWidget>

class IngredientDailyStats;
class IngredientFoodScreen;
class ProviderWatcher;

class IngredientChartsScreen : public QWidget {
    Q_OBJECT
public:
    IngredientChartsScreen(Ingredient ingredient, QList<IngredientTransaction> records, const AppColors& colors,
                           QWidget* parent = nullptr);

    // One slice per product id of the records (an empty id is one product
    // too), in the order each first occurs: the first record's product
    // name and the summed amounts.
    static QList<ChartData> buildMealsList(const QList<IngredientTransaction>& records);
    // Per day, the summed amounts of the records of that calendar day.
    static QList<SalesData> buildSalesData(const QList<IngredientTransaction>& records, const QList<DateTime>& days);
    // Per day, the amounts of the ingredient's lines in that day's purchases.
    static QList<SalesData> buildShoppingData(const QList<Shopping>& purchases, const QString& ingredientId,
                                              const QList<DateTime>& days);

    IngredientFoodScreen* foodChart() const { return _food; }
    IngredientDailyStats* usageChart() const { return _usage; }
    IngredientDailyStats* purchaseChart() const { return _bought; }

private:
    void refreshPurchases();

    Ingredient _ingredient;
    ProviderWatcher* _watcher;
    IngredientFoodScreen* _food;
    IngredientDailyStats* _usage;
    IngredientDailyStats* _bought;
};
