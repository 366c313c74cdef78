// The ingredient charts: the slices per product, the seven daily points of
// use and of purchases, and the labels the charts and printouts show.

#include "ui/pages/warehouse/warehouse_fixture.h"

#include "core/utils/app_date_utils.h"
#include "ui/screens/warehouse_charts/ingredient_charts_screen.h"
#include "ui/screens/warehouse_charts/ingredient_daily_stats.h"
#include "ui/screens/warehouse_charts/ingredient_food_screen.h"
#include "ui/widgets/app_dialogs.h"

#include <QLineSeries>
#include <QPieSeries>
#include <QUuid>

using test::awaitTask;

namespace {

// Checks the figures behind the three ingredient charts, first through the static builders with
// handed-in data, then in an open sheet. The helpers record and purchase make the input, and
// values reduces points to their numbers for comparison. Slices and daily use come from the
// records given to the sheet, while the purchase points come from stored purchases and follow the
// provider. The last test covers only text: slice labels and printed dates.
class IngredientChartsTest : public WarehouseTest {
protected:
    static IngredientTransaction record(const QString& productId, const QString& productName, double amount,
                                        const DateTime& at)
    {
        IngredientTransaction t;
        // The records share this id; the product is what tells the slices apart.
        t.id = QStringLiteral("rice");
        ProductIsar p;
        p.id = productId;
        p.name = productName;
        t.product = p;
        t.amount = amount;
        t.createdDate = at.toIso8601();
        t.updatedDate = at.toIso8601();
        return t;
    }
    static Shopping purchase(const DateTime& at, const QList<std::pair<QString, double>>& lines)
    {
        Shopping s;
        // A fresh id keeps purchases apart even when they share a date.
        s.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        s.createdDate = at;
        for (const auto& [id, amount] : lines) {
            RecipeItem line;
            line.ingredient = ingredient(id, id, 0);
            line.amount = amount;
            s.items << line;
        }
        return s;
    }
    static QList<double> values(const QList<SalesData>& points)
    {
        QList<double> out;
        for (const SalesData& p : points)
            out << p.value;
        return out;
    }
};

TEST_F(IngredientChartsTest, SlicesAndDailyPointsOfTheHandedRecordsAndThePurchases)
{
    const QList<DateTime> days = AppDateUtils::last7Days();
    const DateTime today = days.last();
    // The list runs from the oldest day to today, so today is index 6 and two days ago is index 4.
    const DateTime twoDaysAgo = days[4];
    // Newest first: two sales of Osh, a purchase posting, one sale of Palov.
    const QList<IngredientTransaction> records = {
        record("osh", "Osh", 0.25, today), record("", "Xarid 12", 5, today),
        record("osh", "Osh", 0.5, twoDaysAgo), record("palov", "Palov", 1.24, twoDaysAgo),
        record("osh", "Osh", 9, today.addDays(-9)), // outside the seven days
    };
    const QList<ChartData> slices = IngredientChartsScreen::buildMealsList(records);
    ASSERT_EQ(slices.size(), 3);
    EXPECT_EQ(slices[0].label, QStringLiteral("Osh"));
    // Slices have no date limit: 0.25 + 0.5 + 9 = 9.75, including the sale nine days back.
    EXPECT_DOUBLE_EQ(slices[0].value, 9.75);
    EXPECT_EQ(slices[1].label, QStringLiteral("Xarid 12"));
    EXPECT_EQ(slices[2].label, QStringLiteral("Palov"));
    // Here the seven days do count. Index 4 gets 0.5 + 1.24 = 1.74 and index 6 gets 0.25 + 5 =
    // 5.25, so the posting with an empty product id is included and the 9 drops out. Days without
    // use stay as 0, which keeps seven points even with no records.
    EXPECT_EQ(values(IngredientChartsScreen::buildSalesData(records, days)), (QList<double>{0, 0, 0, 0, 1.74, 0, 5.25}));
    EXPECT_EQ(values(IngredientChartsScreen::buildSalesData({}, days)), QList<double>(7, 0));
    EXPECT_TRUE(IngredientChartsScreen::buildMealsList({}).isEmpty());

    // Two lines of the ingredient on one day add up; other ingredients and a
    // purchase eight days ago add nothing.
    const QList<Shopping> purchases = {purchase(today, {{"rice", 2}, {"rice", 3}, {"salt", 7}}),
                                       purchase(today.addDays(-8), {{"rice", 40}})};
    EXPECT_EQ(values(IngredientChartsScreen::buildShoppingData(purchases, "rice", days)),
              (QList<double>{0, 0, 0, 0, 0, 0, 5}));

    // The sheet draws them; a purchase stored while it is open redraws the third chart.
    Ingredient rice = ingredient("rice", "Guruch", 10, 12000);
    storeIngredients({rice});
    auto* sheet = new IngredientChartsScreen(rice, records, AppColors(false));
    pushDesktopModal(sheet, navigator);
    settleFor(60);
    EXPECT_EQ(sheet->foodChart()->series()->count(), 3);
    EXPECT_EQ(sheet->usageChart()->series()->count(), 7);
    // The purchases above were only passed to the builder, never stored, so the sheet starts with
    // zeros.
    EXPECT_EQ(values(sheet->purchaseChart()->points()), QList<double>(7, 0));
    // The purchase must be stored before the provider is invalidated, or the reread could miss it.
    // The redraw comes later, hence the wait for today's point.
    awaitTask(ShoppingDatabase().createShopping(purchase(today, {{"rice", 5}}), QString()));
    globalContainer().invalidate(shoppingProvider);
    ASSERT_TRUE(waitUntil([&] { return sheet->purchaseChart()->points().last().value == 5; }));
}

TEST_F(IngredientChartsTest, LabelsOfSlicesAndPrintedDays)
{
    const struct {
        double value;
        std::optional<QString> measure;
        const char* label;
    } cases[] = {{2.24, QStringLiteral("kg"), "Osh\n2.2 kg"}, {2, QStringLiteral("kg"), "Osh\n2.0 kg"}, {0.05, std::nullopt, "Osh\n0.1 "}};
    // The value gets one decimal: 2.24 becomes 2.2, 2 becomes 2.0 and 0.05 rounds up to 0.1.
    // Without a measure the space after the number remains.
    for (const auto& c : cases)
        EXPECT_EQ(IngredientFoodScreen::sliceLabel({QStringLiteral("Osh"), c.value, std::nullopt}, c.measure),
                  QString::fromUtf8(c.label));

    // The locale is passed in, so the month name does not depend on the machine. The hour, 14, is
    // not printed, and day 5 is padded to 05.
    const QList<ChartData> printed =
        IngredientDailyStats::printEntries({{DateTime::local(2026, 3, 5, 14), 1.5}}, QLocale(QLocale::English));
    ASSERT_EQ(printed.size(), 1);
    EXPECT_EQ(printed[0].label, QStringLiteral("2026, 05-March"));
    EXPECT_EQ(printed[0].value, 1.5);
}

} // namespace
