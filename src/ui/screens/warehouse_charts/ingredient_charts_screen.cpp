/*
 * Turns one ingredient's movement records and the watched purchases into chart points and stacks
 * three chart boxes in a scrolling column. The records are a snapshot: the product split and the
 * daily use are computed from them once, in the constructor. The purchase chart starts empty and
 * is filled by refreshPurchases, called once directly and then on each change the watcher reports.
 * The static builders work on their arguments alone and touch no widget.
 */
#include "ui/screens/warehouse_charts/ingredient_charts_screen.h"

#include "core/utils/app_date_utils.h"
#include "providers/provider_watcher.h"
#include "providers/warehouse_providers.h"
#include "ui/screens/warehouse_charts/ingredient_daily_stats.h"
#include "ui/screens/warehouse_charts/ingredient_food_screen.h"

#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// Compares days in local time, so a movement counts on the calendar day the user saw. At UTC+5,
// 20:30 UTC on the 3rd is 01:30 on the 4th and falls on the 4th.
QDate chartDayOf(const DateTime& moment)
{
    return moment.toLocal().toQDateTime().date();
}

} // namespace

IngredientChartsScreen::IngredientChartsScreen(Ingredient ingredient, QList<IngredientTransaction> records,
                                               const AppColors& colors, QWidget* parent)
    : QWidget(parent), _ingredient(std::move(ingredient)), _watcher(new ProviderWatcher(globalContainer(), this))
{
    setObjectName(QStringLiteral("IngredientChartsScreen"));
    const QList<DateTime> days = AppDateUtils::last7Days();
    _food = new IngredientFoodScreen(buildMealsList(records), _ingredient, colors);
    _usage = new IngredientDailyStats(_ingredient, buildSalesData(records, days), false, colors);
    _bought = new IngredientDailyStats(_ingredient, {}, true, colors);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* body = new QWidget;
    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(20, 20, 20, 20);
    col->setSpacing(24);
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Each box takes 40 percent of the usable screen height, so a height of 1000 gives 400. With
    // no screen, 800 stands in and gives 320.
    const int boxHeight = int((screen ? screen->availableGeometry().height() : 800) * 0.4);
    for (QWidget* box : {static_cast<QWidget*>(_food), static_cast<QWidget*>(_usage), static_cast<QWidget*>(_bought)}) {
        box->setFixedHeight(boxHeight);
        col->addWidget(box);
    }
    scroll->setWidget(body);
    outer->addWidget(scroll);
    connect(_watcher, &ProviderWatcher::changed, this, &IngredientChartsScreen::refreshPurchases);
    // Fills the third chart without waiting for a change, and makes the first call of watch for
    // the purchases.
    refreshPurchases();
}

void IngredientChartsScreen::refreshPurchases()
{
    // While the purchases load they count as none.
    const QList<Shopping> purchases = _watcher->watch(shoppingProvider).valueOr({});
    _bought->setPoints(buildShoppingData(purchases, _ingredient.id, AppDateUtils::last7Days()));
}

QList<ChartData> IngredientChartsScreen::buildMealsList(const QList<IngredientTransaction>& records)
{
    QList<ChartData> out;
    // Maps a product id to its position in the result, which keeps the order of first occurrence
    // that a hash alone would lose. Records A 1.5, B 2, A 0.5 give A 2.0, then B 2.0.
    QHash<QString, qsizetype> slot;
    for (const IngredientTransaction& r : records) {
        const ProductIsar& product = r.product.get();
        const auto found = slot.constFind(product.id);
        if (found == slot.cend()) {
            // The size before the append is the index the new entry gets.
            slot.insert(product.id, out.size());
            out << ChartData{product.name, r.amount.get(), std::nullopt};
        } else {
            out[*found].value += r.amount.get();
        }
    }
    return out;
}

QList<SalesData> IngredientChartsScreen::buildSalesData(const QList<IngredientTransaction>& records,
                                                        const QList<DateTime>& days)
{
    QList<SalesData> out;
    for (const DateTime& day : days) {
        // A day without records still gives a point of 0, so the line has no gaps.
        double sum = 0;
        for (const IngredientTransaction& r : records) {
            const std::optional<DateTime> at = DateTime::tryParse(r.createdDate.get());
            // A record whose date can't be parsed counts on no day.
            if (at && chartDayOf(*at) == chartDayOf(day))
                sum += r.amount.get();
        }
        out << SalesData{day, sum};
    }
    return out;
}

QList<SalesData> IngredientChartsScreen::buildShoppingData(const QList<Shopping>& purchases, const QString& ingredientId,
                                                           const QList<DateTime>& days)
{
    QList<SalesData> out;
    for (const DateTime& day : days) {
        double sum = 0;
        for (const Shopping& s : purchases) {
            if (chartDayOf(s.createdDate) == chartDayOf(day))
                sum += s.getTotalAmount(ingredientId);
        }
        out << SalesData{day, sum};
    }
    return out;
}
