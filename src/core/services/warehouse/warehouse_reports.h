#pragma once
// The figures of the warehouse and purchase reports, worked out from the
// records the stores hand back, and their workbook and print files. Nothing
// here reads a screen or writes a store: each function takes the records
// and answers rows, figures or a file's content, so the pages stay thin and
// every figure can be checked on its own.
//
// Ranges of days are half-open: a range picked as from-day to to-day covers
// [from-day 00:00, the day after to-day 00:00).

#include "core/model/order_models/order_model.h"
#include "core/model/product_models/ingredient_model.h"
#include "core/model/product_models/shopping_model.h"
#include "core/model/warehouse_models/ingredient_price_history.h"
#include "core/model/warehouse_models/warehouse_transaction.h"
#include "core/services/warehouse/warehouse_analyses.h"
#include "core/utils/date_time.h"
#include "core/utils/workbook.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace WarehouseReports {

// ---- shared forms -------------------------------------------------------

// "dd.MM.yyyy" and "dd.MM.yyyy HH:mm" of a local time.
QString dayText(const DateTime& at);
QString minuteText(const DateTime& at);
// A stored date text as "dd.MM.yyyy HH:mm"; the text itself when it does not
// read as a date.
QString minuteTextOf(const QString& stored);
// One decimal and "%": 12.5 -> "12.5%".
QString shareText(double percent);
// part / whole x 100, or 0 when the whole is not above 0.
double shareOf(double part, double whole);

// Colours that carry a meaning, as ARGB.
inline constexpr quint32 kRed = 0xFFF44336;
inline constexpr quint32 kOrange = 0xFFFF9800;
inline constexpr quint32 kGreen = 0xFF4CAF50;
inline constexpr quint32 kDeepOrange = 0xFFFF5722;
inline constexpr quint32 kPurple = 0xFF9C27B0;
inline constexpr quint32 kBrand = 0xFF0BC266;
inline constexpr quint32 kBlue = 0xFF2196F3;
inline constexpr quint32 kGrey = 0xFF9E9E9E;

// A sheet name the workbook format takes: the characters []:*?/\ become
// "_", blanks around it go, at most 31 characters, "Sheet" when nothing is
// left. A file name the file system takes: path separators and the
// characters <>:"|?* and control characters become "_".
QString safeSheetName(const QString& name);
QString safeFileName(const QString& name);

// ---- stock movements ----------------------------------------------------

// |amount| x unitPrice; 0 without a price.
double movementValue(const WarehouseTransaction& movement);
double movementQuantity(const WarehouseTransaction& movement);

// Waste: the waste movements (types "waste" and "waste_auto") and the
// purchase movements of the same range.
struct WasteSummary {
    QString name; // ingredient name, or reason word
    QString key;  // ingredient id, or reason word
    double quantity = 0;
    double value = 0;
    int count = 0;
};
struct WasteFigures {
    double total = 0;     // all waste
    double purchase = 0;  // all purchases
    double manual = 0;    // type "waste"
    double automatic = 0; // the rest
    int manualCount = 0;
    int automaticCount = 0;
    double percent = 0;   // total / purchase x 100
    QList<WasteSummary> byIngredient; // largest value first
    QList<WasteSummary> byReason;     // manual waste only, largest value first
    QHash<QString, double> purchaseByIngredient;
};
WasteFigures wasteFigures(const QList<WarehouseTransaction>& waste, const QList<WarehouseTransaction>& purchases);
// "all", "waste" or "waste_auto".
QList<WarehouseTransaction> wasteFiltered(const QList<WarehouseTransaction>& waste, const QString& filter);
// Red above 10 %, orange above 5 %, else green.
quint32 wastePercentColor(double percent);
quint32 wasteReasonColor(const QString& reason);
till::Workbook wasteWorkbook(const QList<WarehouseTransaction>& filtered, const WasteFigures& figures);

// Income and expense: every movement of the range.
struct IncomeExpense {
    double income = 0;
    double expense = 0;
    double net() const { return income - expense; }
};
IncomeExpense incomeExpense(const QList<WarehouseTransaction>& movements);
till::Workbook incomeExpenseWorkbook(const QList<WarehouseTransaction>& movements);

// Consumption: the sales deductions summed per ingredient.
struct ConsumptionItem {
    QString name;
    double quantity = 0;
    double value = 0;
    int count = 0;
};
QList<ConsumptionItem> consumptionItems(const QList<WarehouseTransactionDatabase::IngredientSum>& sums);
till::Workbook consumptionWorkbook(const QList<ConsumptionItem>& items);

// ---- ingredients --------------------------------------------------------

// By name, code unit by code unit (capitals first).
QList<Ingredient> stockOrder(QList<Ingredient> ingredients);
double stockValue(const Ingredient& ingredient);
bool isLowStock(const Ingredient& ingredient);
till::Workbook stockWorkbook(const QList<Ingredient>& ordered);

// Red above 35 %, orange above 30 %, else green.
quint32 foodCostColor(double percent);
till::Workbook foodCostWorkbook(const QList<FoodCostResult>& rows);

// Red for "A", orange for "B", green for anything else.
quint32 abcClassColor(const QString& abcClass);
till::Workbook abcWorkbook(const QList<ABCItem>& rows);

// "Sheet1" stays empty; the rows go to "Auto Shopping".
till::Workbook autoShoppingWorkbook(const QList<ShoppingListItem>& rows);

// The change of row i against the next older row; none on the oldest.
std::optional<double> priceChange(const QList<IngredientPriceHistory>& newestFirst, int i);
// "Sheet1" stays empty; the rows go to a sheet named as the ingredient.
till::Workbook priceHistoryWorkbook(const QString& ingredientName, const QList<IngredientPriceHistory>& newestFirst);

// ---- purchases ----------------------------------------------------------

// The purchases of a range, in store order: from `start` (from 00:00 of its
// day with `fromStartOfDay`) up to 00:00 of the day after `end`, excluded.
QList<Shopping> purchasesInRange(const QList<Shopping>& all, const DateTime& start, const DateTime& end,
                                 bool fromStartOfDay);
// Newest first.
QList<Shopping> newestFirst(QList<Shopping> purchases);

struct PurchaseFigures {
    double total = 0;
    int count = 0;
    double average = 0;
};
PurchaseFigures purchaseFigures(const QList<Shopping>& purchases);
// The whole days between start and end, truncated.
int wholeDaysBetween(const DateTime& start, const DateTime& end);
till::Workbook purchaseWorkbook(const QList<Shopping>& newestFirst, const PurchaseFigures& figures);

struct SupplierGroup {
    QString name;
    QList<Shopping> purchases;
    double total() const;
};
// Grouped by supplier name (none: `noSupplier`), largest total first.
QList<SupplierGroup> supplierGroups(const QList<Shopping>& purchases, const QString& noSupplier);
till::Workbook supplierWorkbook(const QList<SupplierGroup>& groups);

struct DaySummary {
    QString label; // dd.MM.yyyy
    DateTime date;
    int count = 0;
    double total = 0;
};
QList<DaySummary> purchaseDays(const QList<Shopping>& purchases);
struct TrendFigures {
    double total = 0;
    double average = 0; // per day that has purchases
    QString peakLabel = QStringLiteral("-");
    double peakTotal = 0;
};
TrendFigures trendFigures(const QList<DaySummary>& days);
till::Workbook trendWorkbook(const QList<DaySummary>& days);

struct MonthSummary {
    QString label; // yyyy.MM
    int year = 0;
    int month = 0;
    int count = 0;
    double total = 0;
    std::optional<double> change; // per cent against the entry before
};
QList<MonthSummary> purchaseMonths(const QList<Shopping>& purchases);
till::Workbook monthlyWorkbook(const QList<MonthSummary>& months);

// Per category of the lines' ingredient copies (none: `uncategorized`).
struct CategorySummary {
    QString name;
    double cost = 0;
    int lines = 0;
};
QList<CategorySummary> categoryPurchases(const QList<Shopping>& purchases, const QString& uncategorized);
till::Workbook categoryWorkbook(const QList<CategorySummary>& rows);

// Per ingredient id of the lines' ingredient copies.
struct IngredientPurchase {
    QString name;
    std::optional<QString> measure;
    double amount = 0;
    double cost = 0;
    int lines = 0;
    double averagePrice() const { return amount > 0 ? cost / amount : 0; }
};
QList<IngredientPurchase> ingredientPurchases(const QList<Shopping>& purchases);
till::Workbook averagePriceWorkbook(const QList<IngredientPurchase>& rows);
till::Workbook topIngredientsWorkbook(const QList<IngredientPurchase>& rows);

// ---- discounts ----------------------------------------------------------

// The orders given a discount on the days from `firstDay` to `lastDay`,
// refunds left out, newest first.
QList<Order> discountedOrders(const DateTime& firstDay, const DateTime& lastDay);
struct DiscountFigures {
    double totalDiscount = 0;
    int count = 0;
    double average = 0;
    double totalAfter = 0;
};
DiscountFigures discountFigures(const QList<Order>& orders);
// "10.0 %" for a percent discount, else the translation of "discountFixed".
QString discountTypeText(const Order& order);
till::Workbook discountWorkbook(const QList<Order>& orders, const DiscountFigures& figures);
// The ";"-separated print file, UTF-8, every line ended by LF.
QByteArray discountCsv(const QList<Order>& orders, const DiscountFigures& figures);

} // namespace WarehouseReports
