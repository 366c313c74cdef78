// The figures of the warehouse and purchase reports and their files, on the
// worked examples of each report, with real stores where a report reads one.

#include "warehouse_fixture.h"

#include "core/database/isar_converters.h"
#include "core/database/isar_database.h"
#include "core/database/warehouse_transaction_database.h"
#include "core/extensions/double_formatter.h"
#include "core/model/order_models/order.h"
#include "core/services/warehouse/warehouse_reports.h"
#include "support/workbook_reader.h"

#include <QTemporaryDir>

#include <sqlite3.h>

#include <cmath>

using test::awaitTask;
namespace R = WarehouseReports;

namespace {

// The id is the ingredient's, so two movements of one ingredient share it; the store still keeps
// both, as the cheese rows below show by their count of 2. The time is noon on 1 May 2024 unless a
// test overwrites it.
WarehouseTransaction movement(const QString& ingredient, double amount, std::optional<double> unitPrice,
                              const QString& type, std::optional<QString> reference = std::nullopt)
{
    WarehouseTransaction m;
    m.id = ingredient;
    m.ingredientId = ingredient;
    m.ingredientName = ingredient;
    m.amount = amount;
    m.type = type;
    m.createdDate = DateTime::local(2024, 5, 1, 12).toIso8601();
    m.unitPrice = unitPrice;
    m.referenceName = reference;
    return m;
}

// The total is set directly and not summed from lines. Items stay empty, so a test that needs
// lines fills them in afterwards.
Shopping purchase(const QString& id, const DateTime& at, double total, std::optional<QString> supplier = std::nullopt)
{
    Shopping s;
    s.id = id;
    s.createdDate = at;
    s.updatedDate = at;
    s.totalPrice = total;
    s.supplierName = supplier;
    return s;
}

// A missing category and an empty one are different inputs here: the category report groups them
// apart.
RecipeItem line(const QString& id, double amount, std::optional<double> price,
                std::optional<QString> category = std::nullopt)
{
    RecipeItem l;
    l.ingredient.id = id;
    l.ingredient.name = id;
    l.ingredient.category = category;
    l.ingredient.measure = QStringLiteral("kg");
    l.amount = amount;
    l.price = price;
    return l;
}

// The workbook as another reader sees it.
test::WorkbookRead readBack(const till::Workbook& book)
{
    // The directory and the file in it are deleted when this object goes out of scope, so the
    // workbook has to be read completely before the function returns.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("report.xlsx"));
    QString error;
    // A failed save is handed back in the error field, the same place a reading error is looked
    // for, so a test that checks error prints the cause of either.
    if (!book.save(path, &error)) {
        test::WorkbookRead failed;
        failed.error = error;
        return failed;
    }
    return test::readWorkbookWithPython(path);
}

// Gives the suite its own name while the bodies keep access to the protected helpers of the
// fixture.
class WarehouseReportsTest : public WarehouseFixture {};

} // namespace

TEST_F(WarehouseReportsTest, WasteSharesColoursAndSheets)
{
    // Reasons of 30 and 10 beside 40 of automatic waste: 37.5 % and 12.5 %.
    const QList<WarehouseTransaction> waste{
        movement("milk", -3, 10, WarehouseTransactionType::waste, QStringLiteral("spoilage")),
        movement("meat", -1, 10, WarehouseTransactionType::waste, QStringLiteral("damaged")),
        movement("meat", -4, 10, WarehouseTransactionType::wasteAuto, QStringLiteral("Plov")),
    };
    const QList<WarehouseTransaction> bought{movement("meat", 20, 20, WarehouseTransactionType::shoppingIncome)};
    // Each value is the amount without its sign times the unit price: milk 3 × 10 = 30, meat 1 ×
    // 10 = 10 and 4 × 10 = 40, together 80.
    const R::WasteFigures f = R::wasteFigures(waste, bought);
    EXPECT_EQ(f.total, 80);
    EXPECT_EQ(f.manual, 40);
    EXPECT_EQ(f.automatic, 40);
    EXPECT_EQ(f.purchase, 400);
    // Waste is measured against purchases, 80 / 400, and not against the stock or the number of
    // movements.
    EXPECT_EQ(R::shareText(f.percent), QStringLiteral("20.0%"));
    // The automatic movement carries "Plov" in the same reference field as the manual reasons, yet
    // forms no group; otherwise there would be three. The shares below divide by the whole 80, so
    // the manual reasons add up to 50 % and not to 100 %. The assert guards the indexing that
    // follows.
    ASSERT_EQ(f.byReason.size(), 2);
    EXPECT_EQ(f.byReason[0].name + " " + R::shareText(R::shareOf(f.byReason[0].value, f.total)),
              QStringLiteral("spoilage 37.5%"));
    EXPECT_EQ(f.byReason[1].name + " " + R::shareText(R::shareOf(f.byReason[1].value, f.total)),
              QStringLiteral("damaged 12.5%"));
    // Meat leads with 10 + 40 = 50 against 30 for milk: the ingredient groups join manual and
    // automatic waste, hence the count of 2.
    EXPECT_EQ(f.byIngredient[0].name, QStringLiteral("meat"));
    EXPECT_EQ(f.byIngredient[0].count, 2);
    EXPECT_EQ(f.purchaseByIngredient.value("meat"), 400);

    // The upper bounds belong to the milder colour: 5 is still green and 10 still orange, while
    // 5.01 and 10.05 already step up.
    const struct {
        double percent;
        quint32 colour;
    } thresholds[] = {{10, R::kOrange}, {5, R::kGreen}, {10.05, R::kRed}, {0, R::kGreen}, {5.01, R::kOrange}};
    for (const auto& t : thresholds)
        EXPECT_EQ(R::wastePercentColor(t.percent), t.colour) << t.percent;

    // The movement sheet follows the filter; the reason sheet lists the
    // manual reasons all the same.
    const test::WorkbookRead book = readBack(R::wasteWorkbook(R::wasteFiltered(waste, "waste_auto"), f));
    // Stops here with the message of the save or the reader, which says more than a row of
    // mismatches on empty sheets would.
    ASSERT_TRUE(book.error.isEmpty()) << book.error.toStdString();
    EXPECT_EQ(book.sheetNames, (QStringList{"Summary", "Tranzaksiyalar", "Ingredient bo'yicha", "Sabab bo'yicha"}));
    // The money rows come from the figures of all waste, 80 and 400, while the last row counts the
    // movements handed to the workbook, of which the filter left one.
    EXPECT_EQ(book.sheet("Summary"), (QList<QStringList>{{"Chiqindi hisoboti", ""},
                                                         {"Umumiy chiqindi qiymati", "80"},
                                                         {"Umumiy xarid qiymati", "400"},
                                                         {"Chiqindi % xariddan", "20.0%"},
                                                         {"Tranzaksiyalar soni", "1"}}));
    // Row 0 is the header. The amount loses its sign, 4 × 10 gives 40, and the reference "Plov"
    // does not show: an automatic row has processing_loss in that place.
    EXPECT_EQ(book.sheet("Tranzaksiyalar").value(1),
              (QStringList{"01.05.2024 12:00", "meat", "Avtomatik", "processing_loss", "4", "10", "40", ""}));
    // Amount 3, value 30, one movement, and 30 / 80 as the share, although the movement sheet
    // beside it holds no spoilage row.
    EXPECT_EQ(book.sheet("Sabab bo'yicha").value(1), (QStringList{"spoilage", "3", "30", "1", "37.5%"}));

    // Only automatic waste: no reason sheet.
    const test::WorkbookRead bare = readBack(R::wasteWorkbook(waste.mid(2), R::wasteFigures(waste.mid(2), {})));
    // mid(2) keeps the automatic row alone. The purchase list is empty too, so this workbook is
    // also built with a purchase total of zero.
    EXPECT_EQ(bare.sheetNames, (QStringList{"Summary", "Tranzaksiyalar", "Ingredient bo'yicha"}));
}

TEST_F(WarehouseReportsTest, IncomeExpenseAndConsumptionFromStoredMovements)
{
    const QList<WarehouseTransaction> moves{
        movement("flour", 2.5, 4000, WarehouseTransactionType::shoppingIncome),
        movement("flour", -1, 4000, WarehouseTransactionType::orderDeduction),
        movement("flour", -0.5, 4000, WarehouseTransactionType::waste, QStringLiteral("expired")),
        movement("flour", 0, 4000, WarehouseTransactionType::manualAdjustment),
    };
    // Income is 2.5 × 4 000 = 10 000. Expense joins the sale and the waste, (1 + 0.5) × 4 000 = 6
    // 000. The adjustment of zero adds to neither side.
    const R::IncomeExpense ie = R::incomeExpense(moves);
    EXPECT_EQ(DoubleFormatter::priceUZS(ie.income), QStringLiteral("10 000 UZS"));
    EXPECT_EQ(DoubleFormatter::priceUZS(ie.expense), QStringLiteral("6 000 UZS"));
    EXPECT_EQ(DoubleFormatter::priceUZS(ie.net()), QStringLiteral("4 000 UZS"));
    const test::WorkbookRead ieBook = readBack(R::incomeExpenseWorkbook(moves));
    EXPECT_EQ(ieBook.sheetNames, QStringList{"Sheet1"});
    // Here the amount keeps its sign, -0.5, while the value is written positive, 0.5 × 4 000 =
    // 2000. The date stays the stored ISO text, unlike the formatted one in the waste sheet.
    EXPECT_EQ(ieBook.sheet("Sheet1").value(3),
              (QStringList{DateTime::local(2024, 5, 1, 12).toIso8601(), "flour", "waste", "-0.5", "4000", "2000",
                           "expired"}));

    // Two sales taking 0.2 kg each at 50 000: one row, 0.4 kg, 20 000, 2.
    WarehouseTransaction older = movement("cheese-id", -0.2, 50000, WarehouseTransactionType::orderDeduction);
    // Same ingredient id under another name: rows are grouped by id, and the group must show the
    // name of the movement added last, "Cheese". Both rows have the same time, so only the order
    // of adding tells them apart.
    older.ingredientName = QStringLiteral("Old cheese name");
    WarehouseTransactionDatabase().add(older);
    WarehouseTransaction newer = movement("cheese-id", -0.2, 50000, WarehouseTransactionType::orderDeduction);
    newer.ingredientName = QStringLiteral("Cheese");
    WarehouseTransactionDatabase().add(newer);
    // Differs from the sales only in type and amount. If the type filter let it through, the sum
    // would be 9.4 kg and the count 3.
    WarehouseTransactionDatabase().add(movement("cheese-id", -9, 50000, WarehouseTransactionType::waste));
    // The same day is given as start and end. The movements lie at noon, so the end day must count
    // as a whole day and not stop at its midnight.
    const QList<R::ConsumptionItem> items = R::consumptionItems(WarehouseTransactionDatabase().sumTakenByIngredient(
        DateTime::local(2024, 5, 1), DateTime::local(2024, 5, 1), WarehouseTransactionType::orderDeduction));
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0].name, QStringLiteral("Cheese"));
    EXPECT_EQ(DoubleFormatter::toMeasure(items[0].quantity), QStringLiteral("0.4"));
    EXPECT_EQ(DoubleFormatter::priceUZS(items[0].value), QStringLiteral("20 000 UZS"));
    EXPECT_EQ(items[0].count, 2);
    EXPECT_EQ(R::shareText(R::shareOf(items[0].value, items[0].value)), QStringLiteral("100.0%"));
    const test::WorkbookRead book = readBack(R::consumptionWorkbook(items));
    // The sheet holds plain numbers, 20000, where the screen text above has grouping and a
    // currency.
    EXPECT_EQ(book.sheet("Sheet1"),
              (QList<QStringList>{{"Ingredient", "Sarflangan miqdori", "Jami qiymati", "Tranzaksiyalar soni"},
                                  {"Cheese", "0.4", "20000", "2"}}));
}

// The movement cell and the ABC sums read the stored movements in workers,
// straight from the file, in runs of keys: the same movements and sums as
// the store's own reads, at the day boundaries too; a stored movement that
// cannot be read is passed over.
TEST_F(WarehouseReportsTest, MovementReadsOffTheLoopMatchTheStoreAtDayBoundaries)
{
    WarehouseTransactionDatabase store;
    const DateTime first = DateTime::local(2024, 5, 1);
    // Stores one movement with its exact time and name, replacing the noon and the id-as-name that
    // movement() sets, so that rows can sit right on either side of midnight.
    const auto put = [&](const QString& ingredient, double amount, std::optional<double> price, const QString& type,
                         const DateTime& at, const QString& name) {
        WarehouseTransaction m = movement(ingredient, amount, price, type);
        m.ingredientName = name;
        m.createdDate = at.toIso8601();
        return store.add(m);
    };
    const QString sale = WarehouseTransactionType::orderDeduction;
    put("flour", -1, 4000, sale, first.addMicroseconds(-1), "Flour");                    // the day before: out
    put("flour", -2, 4000, sale, first, "Flour");                                        // 00:00 of the first day
    put("sugar", -0.5, std::nullopt, sale, first.addSeconds(3600), "Sugar");             // no price
    put("flour", 3, 4000, WarehouseTransactionType::shoppingIncome, first.addDays(1), "Flour");
    put("salt", -0.25, std::nan(""), sale, first.addDays(2).addMicroseconds(-1), "Salt"); // last instant
    put("flour", -0.5, 4200, sale, first.addDays(2), "Flour");                           // next day: out
    put("flour", -1.5, 4100, sale, first.addSeconds(7200), "Flour, renamed");            // written late, dated early
    // Twenty rows spread over three ingredients, ten minutes apart. The last is at 03:10, so all
    // lie on the first day. Those with i = 0, 4, 8, 12 and 16 are waste, which the date read must
    // return and the sum over sales must leave out.
    for (int i = 0; i < 20; ++i)
        put(QStringLiteral("spice-%1").arg(i % 3), -0.1 * (i + 1), 100 + i,
            i % 4 ? sale : WarehouseTransactionType::waste, first.addSeconds(600 * i),
            QStringLiteral("Spice %1").arg(i % 3));
    // This is 00:00 of 2 May, yet the salt row one microsecond before 3 May belongs to the range:
    // the last day counts up to its end.
    const DateTime last = first.addDays(1);

    // Flattens each row to text, so two lists can be compared in one step and a failure shows the
    // rows. The isarId is part of it, so order and identity are checked as well as content.
    const auto fields = [](const QList<WarehouseTransaction>& rows) {
        QStringList out;
        for (const WarehouseTransaction& m : rows)
            out << QStringLiteral("%1 %2 %3 %4 %5 %6")
                       .arg(m.isarId)
                       .arg(m.ingredientId.get(), m.createdDate.get(), m.type.get())
                       .arg(m.amount.get())
                       .arg(m.ingredientName.get());
        return out;
    };
    const QList<WarehouseTransaction> expected = store.getByDateRange(first, last);
    const QList<WarehouseTransaction> read = awaitTask(store.getByDateRangeOffLoop(first, last));
    // Five of the seven hand-written rows are in range, and the twenty spice rows make 25. The
    // fixed size keeps the comparison from passing on two empty lists.
    ASSERT_EQ(expected.size(), 25);
    EXPECT_EQ(fields(read), fields(expected));

    // Text again, and with a further use: a NaN never equals itself as a number, but its printed
    // form does, so a cost touched by the NaN price could still be compared.
    const auto sums = [](const QList<WarehouseTransactionDatabase::IngredientSum>& rows) {
        QStringList out;
        for (const auto& s : rows)
            out << QStringLiteral("%1 %2 %3 %4 %5")
                       .arg(s.ingredientId, s.ingredientName)
                       .arg(s.quantity, 0, 'f', 9) // parts are added apart: equal up to rounding
                       .arg(s.cost, 0, 'f', 6)
                       .arg(s.count);
        return out;
    };
    const auto expectedSums = store.sumTakenByIngredient(first, last, sale);
    EXPECT_EQ(sums(awaitTask(store.sumTakenByIngredientOffLoop(first, last, sale))), sums(expectedSums));
    // Flour, sugar, salt and three spices. The renamed flour row shares its id with the other
    // flour sale and so opens no seventh group.
    ASSERT_EQ(expectedSums.size(), 6);

    // One stored movement's bytes damaged: the others still come.
    sqlite3* db = nullptr;
    // A second connection to the store's own file, so that the bytes can be changed underneath the
    // store without going through its writing code.
    ASSERT_EQ(sqlite3_open(IsarDatabase::instance().isar().path().toUtf8().constData(), &db), SQLITE_OK);
    // Only the data of the fourth row is replaced. Its key stays in the table, so the reader still
    // comes across the row and has to pass over it.
    const QByteArray damage = "UPDATE c_WarehouseTransaction SET data = x'0700' WHERE id = " +
                              QByteArray::number(expected[3].isarId);
    EXPECT_EQ(sqlite3_exec(db, damage.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    QStringList left = fields(expected);
    // The same index as the damaged row. The 24 others must come back unchanged and in their old
    // order.
    left.removeAt(3);
    EXPECT_EQ(fields(awaitTask(store.getByDateRangeOffLoop(first, last))), left);
}

TEST_F(WarehouseReportsTest, StockFoodCostAndAutomaticPurchase)
{
    Ingredient apple = ingredient("apple", 0, 1000);
    Ingredient big = ingredient("Banana", -2, 500);
    Ingredient small = ingredient("banana", 3);
    small.minStock = 3;
    QStringList names;
    for (const Ingredient& g : R::stockOrder({apple, big, small}))
        names << g.name;
    EXPECT_EQ(names.join(", "), QStringLiteral("Banana, apple, banana"));
    // Quantity and minimum are both 3: reaching the minimum already counts as low.
    EXPECT_TRUE(R::isLowStock(small));
    EXPECT_FALSE(R::isLowStock(big)); // no minimum: never low
    // Negative stock is not clamped to zero: -2 × 500 gives a negative value.
    EXPECT_EQ(R::stockValue(big), -1000);
    const test::WorkbookRead stock = readBack(R::stockWorkbook({small}));
    // Without a unit price the money cells are written as 0 and not left empty.
    EXPECT_EQ(stock.sheet("Sheet1").value(1), (QStringList{"banana", "", "3", "", "0", "0"}));

    // As with waste, the bound belongs to the milder colour: 30 is green, 35 orange and 35.01 red.
    // A negative percentage is green.
    const struct {
        double percent;
        quint32 colour;
    } costs[] = {{35, R::kOrange}, {30, R::kGreen}, {35.01, R::kRed}, {-5, R::kGreen}};
    for (const auto& c : costs)
        EXPECT_EQ(R::foodCostColor(c.percent), c.colour) << c.percent;
    // Filled by hand, so the percentage must fit the amounts: 12000 / 40000 = 30 %.
    FoodCostResult dish;
    dish.product.name = QStringLiteral("Plov");
    dish.cost = 12000;
    dish.price = 40000;
    dish.costPercent = 30;
    EXPECT_EQ(R::shareText(dish.costPercent), QStringLiteral("30.0%"));
    EXPECT_EQ(DoubleFormatter::priceUZS(dish.price - dish.cost), QStringLiteral("28 000 UZS"));
    const test::WorkbookRead food = readBack(R::foodCostWorkbook({dish}));
    // The last two cells are what remains of the price: 40000 - 12000 = 28000, which is 70 % of
    // it.
    EXPECT_EQ(food.sheet("Sheet1").value(1), (QStringList{"Plov", "12000", "40000", "30", "28000", "70"}));

    // The automatic list: critical first, then the lowest fill level.
    const auto stocked = [&](const QString& id, double quantity, double minimum, std::optional<double> maximum) {
        Ingredient g = ingredient(id, quantity, 100);
        g.minStock = minimum;
        g.maxStock = maximum;
        return g;
    };
    // Saved in a mixed order, so the order of the list cannot simply be that of saving. "capped"
    // has a maximum below its quantity, and "full" stands exactly at its minimum.
    for (const Ingredient& g :
         {stocked("minus3", -3, 10, std::nullopt), stocked("zero", 0, 10, std::nullopt),
          stocked("minus5", -5, 10, std::nullopt), stocked("one-of-two", 1, 2, std::nullopt),
          stocked("two-of-ten", 2, 10, std::nullopt), stocked("capped", 5, 10, 3), stocked("full", 10, 10, std::nullopt)})
        putIngredient(g);
    const QList<ShoppingListItem> list = awaitTask(AutoShoppingService().generateAutoShoppingList());
    QStringList order;
    for (const ShoppingListItem& i : list)
        order << QStringLiteral("%1 %2").arg(i.ingredient.id, DoubleFormatter::toMeasure(i.suggestedAmount));
    // Without a maximum the target is twice the minimum: minus5 needs 20 + 5 = 25, two-of-ten 20 -
    // 2 = 18, one-of-two 4 - 1 = 3. "capped" holds 5 against a maximum of 3, so it is listed with
    // 0 and not -2. "full" is absent: at the minimum nothing is suggested, though isLowStock
    // counts that level as low.
    EXPECT_EQ(order, (QStringList{"minus5 25", "minus3 23", "zero 20", "two-of-ten 18", "capped 0", "one-of-two 3"}));
    const test::WorkbookRead autoBook = readBack(R::autoShoppingWorkbook(list));
    EXPECT_EQ(autoBook.sheetNames, (QStringList{"Sheet1", "Auto Shopping"}));
    // Row 2 is the second item of the list: 23 suggested at 100 each cost 2300. Negative stock is
    // marked "Kritik"; two-of-ten, low but above zero, gets "Kam" in the next check.
    EXPECT_EQ(autoBook.sheet("Auto Shopping").value(2), (QStringList{"minus3", "-3", "10", "23", "2300", "Kritik"}));
    EXPECT_EQ(autoBook.sheet("Auto Shopping").value(4).value(5), QStringLiteral("Kam"));
}

TEST_F(WarehouseReportsTest, PriceChangesAgainstTheNextOlderRow)
{
    QList<IngredientPriceHistory> rows;
    // The rows go from newest to oldest. All three get the same time, so only their position in
    // the list can decide which one is the older.
    for (double price : {12000.0, 10000.0, 10000.0}) {
        IngredientPriceHistory h;
        h.ingredientId = QStringLiteral("sugar");
        h.price = price;
        h.amount = 1;
        h.createdDate = DateTime::local(2024, 5, 1, 9).toIso8601();
        rows.append(h);
    }
    // 12 000 - 10 000 = 2 000. An unchanged price gives 0, while the last row has nothing older to
    // compare with and gives no value; the sheet below keeps the two apart as "0" and "-".
    EXPECT_EQ(R::priceChange(rows, 0), std::optional<double>(2000));
    EXPECT_EQ(R::priceChange(rows, 1), std::optional<double>(0));
    EXPECT_EQ(R::priceChange(rows, 2), std::nullopt);
    const test::WorkbookRead book = readBack(R::priceHistoryWorkbook(QStringLiteral("Sugar"), rows));
    EXPECT_EQ(book.sheetNames, (QStringList{"Sheet1", "Sugar"}));
    QStringList changes;
    // mid(1) skips the header, and the change is the fourth cell of each row.
    for (const QStringList& r : book.sheet("Sugar").mid(1))
        changes << r.value(3);
    EXPECT_EQ(changes, (QStringList{"2000", "0", "-"}));
    // A name the format refuses still gets its sheet, and every row.
    const test::WorkbookRead odd =
        readBack(R::priceHistoryWorkbook(QStringLiteral("Sugar: white/brown [bio] of the best kind ever"), rows));
    ASSERT_TRUE(odd.error.isEmpty()) << odd.error.toStdString();
    // The characters : / [ ] become underscores and the name is cut to 31 characters, the longest
    // a sheet name may be in Excel. The sheet is looked up below by the name read back, not by the
    // one passed in.
    EXPECT_EQ(odd.sheetNames.value(1), QStringLiteral("Sugar_ white_brown _bio_ of the"));
    // The header and the three price rows.
    EXPECT_EQ(odd.sheet(odd.sheetNames.value(1)).size(), 4);
    EXPECT_EQ(R::safeFileName(QStringLiteral("price_history_a/b:c.xlsx")), QStringLiteral("price_history_a_b_c.xlsx"));
}

TEST_F(WarehouseReportsTest, PurchaseRangesFiguresAndSuppliers)
{
    // A picked range of 1 to 10 March covers its days, half-open.
    const QList<Shopping> all{
        purchase("before", DateTime::local(2026, 2, 28, 23, 59, 59), 1),
        purchase("first", DateTime::local(2026, 3, 1, 0, 0), 1),
        purchase("late", DateTime::local(2026, 3, 10, 23, 59, 59), 1),
        purchase("midnight", DateTime::local(2026, 3, 11, 0, 0), 1),
    };
    const auto ids = [](const QList<Shopping>& list) {
        QStringList out;
        for (const Shopping& s : list)
            out << s.id;
        return out;
    };
    // With whole days the end of 10 March is 11 March 00:00, excluded: "late" at 23:59:59 is in
    // and "midnight" is out.
    EXPECT_EQ(ids(R::purchasesInRange(all, DateTime::local(2026, 3, 1), DateTime::local(2026, 3, 10), true)),
              (QStringList{"first", "late"}));
    // The initial range (30 days up to 10:00 on 31 March): the purchase and
    // supplier reports count the whole start day, the others from 10:00.
    const DateTime now = DateTime::local(2026, 3, 31, 10);
    // 30 × 24 hours before 10:00 on 31 March is 10:00 on 1 March. The purchase at 09:00 lies an
    // hour earlier on the same day, so the flag alone decides whether it counts.
    const DateTime start = now.addSeconds(-30 * 24 * 3600);
    const QList<Shopping> early{purchase("nine", DateTime::local(2026, 3, 1, 9), 1)};
    EXPECT_EQ(R::purchasesInRange(early, start, now, true).size(), 1);
    EXPECT_EQ(R::purchasesInRange(early, start, now, false).size(), 0);
    EXPECT_EQ(R::wholeDaysBetween(start, now), 30);
    // Counts the steps between the dates and not the days covered: 1 to 10 March gives 9.
    EXPECT_EQ(R::wholeDaysBetween(DateTime::local(2026, 3, 1), DateTime::local(2026, 3, 10)), 9);

    // The sum is 200 001.5 and the average 100 000.75. The texts round them to 200 002 and 100
    // 001, while the workbook below keeps the unrounded numbers.
    const R::PurchaseFigures f = R::purchaseFigures({purchase("a", now, 150000), purchase("b", now, 50001.5)});
    EXPECT_EQ(DoubleFormatter::priceUZS(f.total), QStringLiteral("200 002 UZS"));
    EXPECT_EQ(DoubleFormatter::priceUZS(f.average), QStringLiteral("100 001 UZS"));
    const test::WorkbookRead book = readBack(R::purchaseWorkbook({purchase("a", now, 150000)}, f));
    EXPECT_EQ(book.sheetNames, (QStringList{"Summary", "Xaridlar"}));
    EXPECT_EQ(book.sheet("Summary").value(1), (QStringList{"Umumiy xarid summasi", "200001.5"}));
    EXPECT_EQ(book.sheet("Summary").value(3), (QStringList{"O'rtacha xarid summasi", "100000.75"}));
    // A purchase without a supplier shows "-", and without lines it has an item count of 0.
    EXPECT_EQ(book.sheet("Xaridlar").value(1), (QStringList{"31.03.2026 10:00", "-", "0", "150000", ""}));

    // Five purchases for four groups: two for A, one for B, one with no supplier, which takes the
    // name passed in, and one whose supplier is present but empty.
    const QList<R::SupplierGroup> groups = R::supplierGroups(
        {purchase("1", now, 300, "A"), purchase("2", now, 600, "B"), purchase("3", now, 100, "A"), purchase("4", now, 0),
         purchase("5", now, 0, QString())},
        QStringLiteral("noSupplier"));
    QStringList lines;
    for (const R::SupplierGroup& g : groups)
        lines << QStringLiteral("%1 %2 %3 %4")
                     .arg(g.name)
                     .arg(g.purchases.size())
                     .arg(DoubleFormatter::priceUZS(g.total()), R::shareText(R::shareOf(g.total(), 1000)));
    // Ordered by total and not by count: B leads with a single purchase of 600, before A with 300
    // + 100 = 400.
    EXPECT_EQ(lines.mid(0, 3), (QStringList{"B 1 600 UZS 60.0%", "A 2 400 UZS 40.0%", "noSupplier 1 0 UZS 0.0%"}));
    EXPECT_EQ(groups.size(), 4); // an empty name is a supplier of its own
    const test::WorkbookRead suppliers = readBack(R::supplierWorkbook(groups));
    // The share is the number 60 here, without the decimals and the percent sign of the text
    // above.
    EXPECT_EQ(suppliers.sheet("Sheet1").value(1), (QStringList{"B", "1", "600", "60"}));
}

TEST_F(WarehouseReportsTest, TrendMonthsCategoriesAndIngredients)
{
    // Days of 200, 500, 500 and 100: the first 500 day is the peak.
    const QList<Shopping> trend{
        purchase("1", DateTime::local(2025, 5, 4, 23, 59), 200), purchase("2", DateTime::local(2025, 5, 5, 0, 1), 500),
        purchase("3", DateTime::local(2025, 5, 6, 8), 300),       purchase("4", DateTime::local(2025, 5, 6, 9), 200),
        purchase("5", DateTime::local(2025, 5, 7, 12), 100),
    };
    // Purchases 1 and 2 are two minutes apart but fall on two calendar days, while 3 and 4 join
    // into one day of 300 + 200 = 500.
    const QList<R::DaySummary> days = R::purchaseDays(trend);
    ASSERT_EQ(days.size(), 4);
    const R::TrendFigures t = R::trendFigures(days);
    EXPECT_EQ(t.peakLabel, QStringLiteral("05.05.2025"));
    EXPECT_EQ(t.total, 1300);
    // The average is per day with purchases, 1300 / 4 = 325; over the five purchases it would be
    // 260.
    EXPECT_EQ(t.average, 325);
    QList<double> bars;
    // Each bar is a fraction of the peak day, so the peak is 1 and 200 / 500 gives 0.4.
    for (const R::DaySummary& d : days)
        bars << d.total / t.peakTotal;
    EXPECT_EQ(bars, (QList<double>{0.4, 1, 1, 0.2}));
    EXPECT_EQ(R::trendFigures({}).peakLabel, QStringLiteral("-"));
    EXPECT_EQ(readBack(R::trendWorkbook(days)).sheet("Sheet1").value(3), (QStringList{"06.05.2025", "2", "500"}));

    // Given out of order, with no purchases in February and a December of zero.
    const QList<R::MonthSummary> months = R::purchaseMonths({
        purchase("apr", DateTime::local(2025, 4, 30, 23, 59), 1200),
        purchase("jan", DateTime::local(2025, 1, 10), 1000),
        purchase("mar", DateTime::local(2025, 3, 10), 1500),
        purchase("dec", DateTime::local(2024, 12, 31, 23, 59), 0),
    });
    QStringList shown;
    for (const R::MonthSummary& m : months)
        shown << m.label + " " + (m.change ? R::shareText(*m.change) : QStringLiteral("-"));
    // Each month is compared with the one listed before it, even across a gap: March against
    // January is 1500 / 1000, +50 %, and April against March 1200 / 1500, -20 %. December has no
    // month before it, and January would divide by zero, so both show "-".
    EXPECT_EQ(shown, (QStringList{"2024.12 -", "2025.01 -", "2025.03 50.0%", "2025.04 -20.0%"}));
    EXPECT_EQ(readBack(R::monthlyWorkbook(months)).sheet("Sheet1").value(4), (QStringList{"2025.04", "1", "1200", "-20.0%"}));

    Shopping a = purchase("a", DateTime::local(2025, 5, 1), 0);
    // The second beef line has no price: it adds to the amount and the line count but nothing to
    // the cost.
    a.items = {line("beef", 2, 10000, "Meat"), line("beef", 1, std::nullopt, "Meat"), line("salt", 1, 10)};
    Shopping b = purchase("b", DateTime::local(2025, 5, 2), 0);
    b.items = {line("beef", 8, 12500, "Meat"), line("x", 1, 5, QString())};
    const QList<R::CategorySummary> cats = R::categoryPurchases({a, b}, QStringLiteral("uncategorized"));
    QStringList catRows;
    for (const R::CategorySummary& c : cats)
        catRows << QStringLiteral("%1 %2 %3").arg(c.name).arg(c.cost).arg(c.lines);
    // Meat is 2 × 10 000 + 8 × 12 500 = 120 000 over three lines. Salt has no category and takes
    // the name passed in; x has an empty one and keeps it, hence the row that starts with a space.
    EXPECT_EQ(catRows, (QStringList{"Meat 120000 3", "uncategorized 10 1", " 5 1"}));

    const QList<R::IngredientPurchase> bought = R::ingredientPurchases({a, b});
    ASSERT_EQ(bought.size(), 3);
    // 2 + 1 + 8, the unpriced kilogram included.
    EXPECT_EQ(bought[0].amount, 11);
    EXPECT_EQ(bought[0].lines, 3);
    // 2 kg at 10 000 and 8 kg at 12 500 alone average 12 000 over 10.
    const QList<R::IngredientPurchase> plain = R::ingredientPurchases({b, purchase("c", {}, 0)});
    Shopping c = purchase("c", DateTime::local(2025, 5, 3), 0);
    c.items = {line("beef", 2, 10000)};
    // The average is weighted by amount, 120 000 / 10 = 12 000; the plain mean of the two prices
    // would be 11 250.
    const R::IngredientPurchase beef = R::ingredientPurchases({c, b}).first();
    EXPECT_EQ(beef.amount, 10);
    EXPECT_EQ(DoubleFormatter::priceUZS(beef.averagePrice()), QStringLiteral("12 000 UZS"));
    EXPECT_EQ(readBack(R::averagePriceWorkbook({beef})).sheet("Sheet1").value(1),
              (QStringList{"beef", "10", "120000", "12000", "2"}));
    // Rank, name, amount, cost and share. The 5 spent on x belongs to the total, so beef is just
    // under 100 %; the expected text is computed the same way because the quotient has no short
    // decimal form.
    EXPECT_EQ(readBack(R::topIngredientsWorkbook(plain)).sheet("Sheet1").value(1),
              (QStringList{"1", "beef", "8", "100000", DoubleFormatter::shortestText(100000.0 / 100005 * 100)}));
    EXPECT_EQ(readBack(R::categoryWorkbook(cats)).sheet("Sheet1").value(1), (QStringList{"Meat", "120000", "3"}));
}

TEST_F(WarehouseReportsTest, DiscountedOrdersOfWholeDaysAndThePrintFile)
{
    // Puts an order straight into the collection inside a write transaction. The price of 1350 is
    // what remains after the discount, so with 150 off the amount before it is 1500.
    const auto store = [&](const QString& id, const QString& created, std::optional<double> discount,
                           const QString& status = QStringLiteral("completed")) {
        Order o;
        o.id = id;
        o.createdDate = created;
        o.updatedDate = created;
        o.status = status;
        o.price = 1350;
        o.discountAmount = discount;
        o.discountType = QStringLiteral("percent");
        o.discountValue = 10;
        o.employee.fullname = QStringLiteral("Ali");
        isar().writeTxn([&] { isar().collection<OrderIsar>().put(OrderToIsar::toIsar(o)); });
    };
    // The first two orders sit on the edges of the range and must be found. Each of the other four
    // fails for one reason: the day after, the refunded status, a discount too small to count, and
    // no discount at all.
    store("first", "2026-03-01T00:00:00.000", 150);
    store("last-ms", "2026-03-10T23:59:59.500", 150);
    store("next-day", "2026-03-11T00:00:00.000", 150);
    store("refunded", "2026-03-05T10:00:00.000", 150, QStringLiteral("refunded"));
    store("tiny", "2026-03-05T10:00:00.000", 0.000001);
    store("none", "2026-03-05T10:00:00.000", std::nullopt);
    QList<Order> orders = R::discountedOrders(DateTime::local(2026, 3, 1), DateTime::local(2026, 3, 10));
    QStringList ids;
    for (const Order& o : orders)
        ids << o.id;
    // The newest order comes first, though it was stored second.
    EXPECT_EQ(ids, (QStringList{"last-ms", "first"}));

    // Changed only in memory, after the query, so that the two rows cover both discount types and
    // both ways to name an order: by its number, or by its id when it has none.
    orders[1].discountType = QStringLiteral("fixed");
    orders[1].orderNumber = QStringLiteral("42");
    const R::DiscountFigures f = R::discountFigures(orders);
    EXPECT_EQ(R::discountTypeText(orders[0]), QStringLiteral("10.0 %"));
    // Compared byte for byte, so separators, line ends and the two decimals are all fixed. Totals
    // are 2 × 150 = 300 and 2 × 1350 = 2700, and the amount before is 1350 + 150.
    EXPECT_EQ(R::discountCsv(orders, f),
              QByteArray("discountReport\n"
                         "totalDiscount;300.00\n"
                         "ordersWithDiscount;2\n"
                         "totalAfterDiscount;2700.00\n"
                         "\n"
                         "Sana;\xE2\x84\x96;totalBeforeDiscount;discountType;discountValue;discountAmount;totalAfterDiscount\n"
                         "10.03.2026 23:59;last-ms;1500.00;%;10.00;150.00;1350.00\n"
                         "01.03.2026 00:00;42;1500.00;discountFixed;10.00;150.00;1350.00\n"));
    // With no orders the totals are zero and the column header is still written.
    EXPECT_EQ(R::discountCsv({}, R::discountFigures({})),
              QByteArray("discountReport\ntotalDiscount;0.00\nordersWithDiscount;0\ntotalAfterDiscount;0.00\n\n"
                         "Sana;\xE2\x84\x96;totalBeforeDiscount;discountType;discountValue;discountAmount;"
                         "totalAfterDiscount\n"));
    const test::WorkbookRead book = readBack(R::discountWorkbook(orders, f));
    EXPECT_EQ(book.sheetNames, (QStringList{"Umumiy", "Chegirmalar"}));
    EXPECT_EQ(book.sheet("Umumiy").value(2), (QStringList{"ordersWithDiscount", "2"}));
    // The order with the fixed discount, second after the header. The cells are plain numbers
    // without padding, and the employee's name follows as a column that the CSV does not have.
    EXPECT_EQ(book.sheet("Chegirmalar").value(2),
              (QStringList{"01.03.2026 00:00", "42", "1500", "discountFixed", "10", "150", "1350", "Ali"}));
}
