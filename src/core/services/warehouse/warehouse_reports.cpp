/*
 * Turns stock movements, ingredients, purchases and discounted orders into summed rows, and such
 * rows into workbooks or CSV text. One set of functions filters, groups, sums and sorts; the other
 * writes rows in the order received, so the caller prepares the rows first. The grouping functions
 * share one pattern: a hash maps a key to a row's position, rows are appended as keys first
 * appear, and sorting waits until the last lookup. Only discountedOrders reads the database; the
 * calculations otherwise work on their arguments and keep no state between calls.
 */
#include "core/services/warehouse/warehouse_reports.h"

#include "core/config/app_text.h"
#include "core/database/isar_database.h"
#include "core/extensions/double_formatter.h"
#include "core/model/day_range.h"
#include "core/model/order_models/order.h"
#include "core/model/order_models/order_query.h"

#include <algorithm>
#include <cmath>

namespace WarehouseReports {

namespace {

// Pads to at least two digits and cuts nothing: 7 gives "07" and 12 stays "12".
QString twoDigitsOf(int n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); }

// Stable sort, largest `key` first.
template <typename T, typename Key>
void largestFirst(QList<T>& rows, Key key)
{
    // The strict comparison lets rows with equal keys keep their order. The key is worked out
    // again for each comparison, so it should be cheap, and it must not be NaN, which would break
    // the ordering that the sort relies on.
    std::stable_sort(rows.begin(), rows.end(), [&](const T& a, const T& b) { return key(a) > key(b); });
}

// A reference name wins over the note as soon as it is present, even when its text is empty; with
// neither, the cell is empty.
QString movementNoteOrReference(const WarehouseTransaction& m)
{
    if (m.referenceName)
        return *m.referenceName;
    return m.note.value_or(QString());
}

// A workbook of one sheet with a title row.
till::Workbook titledSheet(const QString& sheet, const QStringList& titles, int* index)
{
    // Hands the book back by value and the sheet's position through `index`, which must not be
    // null. Callers need that position to append their data rows beneath the titles.
    till::Workbook book;
    *index = book.addSheet(sheet);
    QVariantList row;
    for (const QString& t : titles)
        row << t;
    book.appendRow(*index, row);
    return book;
}

} // namespace

// Gives the local calendar day, such as "05.03.2024". purchaseDays also groups by this text, so
// dropping a part of it would merge separate days there.
QString dayText(const DateTime& at)
{
    const DateTime l = at.toLocal();
    return twoDigitsOf(l.day()) + QLatin1Char('.') + twoDigitsOf(l.month()) + QLatin1Char('.') +
           QString::number(l.year());
}

// Seconds are cut off, not rounded: 14:05:59 shows as "14:05".
QString minuteText(const DateTime& at)
{
    const DateTime l = at.toLocal();
    return dayText(l) + QLatin1Char(' ') + twoDigitsOf(l.hour()) + QLatin1Char(':') + twoDigitsOf(l.minute());
}

// Text that does not parse as a date is returned as stored, so the row still shows what the record
// holds.
QString minuteTextOf(const QString& stored)
{
    const std::optional<DateTime> at = DateTime::tryParse(stored);
    return at ? minuteText(*at) : stored;
}

// Expects a value already scaled to percent: 12.34 becomes "12.3%". The outcome is text, so a
// workbook cell filled with it is no longer a number.
QString shareText(double percent) { return QString::number(percent, 'f', 1) + QLatin1Char('%'); }

// 25 of 200 gives 12.5. A whole that is zero, negative or NaN gives 0, which spares callers their
// own check for empty totals.
double shareOf(double part, double whole) { return whole > 0 ? part / whole * 100 : 0; }

// Fits a name to the rules for worksheet names in Excel: at most 31 characters, none of the
// reserved ones, and no apostrophe at either end. For example, "'Sugar/Salt'" becomes
// "Sugar_Salt".
QString safeSheetName(const QString& name)
{
    QString out;
    for (const QChar c : name)
        out += QStringLiteral("[]:*?/\\").contains(c) || c.unicode() < 0x20 ? QChar(u'_') : c;
    // Trimmed before the apostrophes are looked for, since one behind leading spaces would not be
    // found at the start.
    out = out.trimmed();
    // Apostrophes may not open or close a sheet name.
    while (out.startsWith(QLatin1Char('\'')))
        out.remove(0, 1);
    // The cut comes before the closing apostrophes are removed, because it can leave an apostrophe
    // from the middle of the name at the end.
    if (out.size() > 31)
        out.truncate(31);
    while (out.endsWith(QLatin1Char('\'')))
        out.chop(1);
    // Removes spaces that the cut or the dropped apostrophes have left at the ends.
    out = out.trimmed();
    // A name made only of spaces or only of apostrophes has nothing left by now, and a sheet needs
    // a name.
    return out.isEmpty() ? QStringLiteral("Sheet") : out;
}

// Replaces the characters that Windows does not allow in file names, one for one, so the length
// stays the same: "12:30/A" becomes "12_30_A". Unlike safeSheetName it neither trims nor shortens,
// and an empty name stays empty.
QString safeFileName(const QString& name)
{
    QString out;
    for (const QChar c : name)
        out += QStringLiteral("<>:\"/\\|?*").contains(c) || c.unicode() < 0x20 ? QChar(u'_') : c;
    return out;
}

// ---- stock movements ----------------------------------------------------

double movementQuantity(const WarehouseTransaction& m) { return std::abs(m.amount.get()); }

// Uses the quantity without its sign, so an amount of -3 at a price of 2000 is worth 6000. A
// missing price counts as 0, and so does a NaN price, since a single NaN would turn each sum it
// enters into NaN.
double movementValue(const WarehouseTransaction& m)
{
    const double price = m.unitPrice.value_or(0);
    return std::isnan(price) ? 0 : movementQuantity(m) * price;
}

// Goes through the waste once, adding each movement to the grand total, to the manual or automatic
// share, to its ingredient's row and, when manual, to its reason's row. The purchases are then
// summed as the base for the percentage.
WasteFigures wasteFigures(const QList<WarehouseTransaction>& waste, const QList<WarehouseTransaction>& purchases)
{
    WasteFigures f;
    // Both hashes hold positions rather than pointers, because appending to a list may move its
    // elements.
    QHash<QString, qsizetype> ingredientAt;
    QHash<QString, qsizetype> reasonAt;
    const auto add = [](WasteSummary& s, const WarehouseTransaction& m) {
        s.quantity += movementQuantity(m);
        s.value += movementValue(m);
        ++s.count;
    };
    for (const WarehouseTransaction& m : waste) {
        const double value = movementValue(m);
        f.total += value;
        // The split has two sides only: a movement of any other type counts as automatic, so the
        // caller decides by its selection what ends up there.
        const bool manual = m.type.get() == WarehouseTransactionType::waste;
        if (manual) {
            f.manual += value;
            ++f.manualCount;
        } else {
            f.automatic += value;
            ++f.automaticCount;
        }
        // Grouped by id, not by name: an ingredient renamed between two movements stays one row,
        // under the name of the movement met first.
        const QString id = m.ingredientId.get();
        auto at = ingredientAt.constFind(id);
        if (at == ingredientAt.cend()) {
            // size() is read before the append and is therefore the position of the row about to
            // be added.
            at = ingredientAt.insert(id, f.byIngredient.size());
            f.byIngredient.append({m.ingredientName.get(), id});
        }
        add(f.byIngredient[*at], m);
        // Automatic movements get no reason row, so the values in byReason add up to f.manual and
        // not to f.total.
        if (manual) {
            // A manual movement without a reference name is grouped under "other", together with
            // those that carry that very text.
            const QString reason = m.referenceName.value_or(QStringLiteral("other"));
            auto r = reasonAt.constFind(reason);
            if (r == reasonAt.cend()) {
                r = reasonAt.insert(reason, f.byReason.size());
                f.byReason.append({reason, reason});
            }
            add(f.byReason[*r], m);
        }
    }
    for (const WarehouseTransaction& m : purchases) {
        const double value = movementValue(m);
        f.purchase += value;
        // An id met for the first time starts from 0, so no separate insert is needed.
        f.purchaseByIngredient[m.ingredientId.get()] += value;
    }
    // Waste of 50 against purchases of 1000 gives 5. Without purchases the result is 0, however
    // much was wasted.
    f.percent = shareOf(f.total, f.purchase);
    // Sorting has to stay behind the loops, since it moves the rows away from the positions kept
    // in the hashes.
    largestFirst(f.byIngredient, [](const WasteSummary& s) { return s.value; });
    largestFirst(f.byReason, [](const WasteSummary& s) { return s.value; });
    return f;
}

// Apart from "all", the filter is compared exactly with the stored movement type, so a text that
// matches no type gives an empty list.
QList<WarehouseTransaction> wasteFiltered(const QList<WarehouseTransaction>& waste, const QString& filter)
{
    if (filter == QStringLiteral("all"))
        return waste;
    QList<WarehouseTransaction> out;
    for (const WarehouseTransaction& m : waste)
        if (m.type.get() == filter)
            out.append(m);
    return out;
}

// The bounds themselves belong to the milder colour: exactly 10 is orange and exactly 5 is green.
quint32 wastePercentColor(double percent)
{
    if (percent > 10)
        return kRed;
    if (percent > 5)
        return kOrange;
    return kGreen;
}

// Takes the reason keys as stored, not their translations, and the case of the letters matters.
// Other texts, "other" among them, are grey.
quint32 wasteReasonColor(const QString& reason)
{
    if (reason == QStringLiteral("spoilage"))
        return 0xFF795548;
    if (reason == QStringLiteral("expired"))
        return kRed;
    if (reason == QStringLiteral("processing_loss"))
        return kDeepOrange;
    if (reason == QStringLiteral("damaged"))
        return kOrange;
    if (reason == QStringLiteral("quality_issue"))
        return 0xFFFF8F00;
    return kGrey;
}

// Takes the movement list and the figures separately. The transaction count and the second sheet
// follow `filtered`, while the totals and the groups come from `f`, so the two agree only if the
// caller worked out `f` from the same movements.
till::Workbook wasteWorkbook(const QList<WarehouseTransaction>& filtered, const WasteFigures& f)
{
    till::Workbook book;
    const int summary = book.addSheet(QStringLiteral("Summary"));
    book.appendRow(summary, {QStringLiteral("Chiqindi hisoboti")});
    book.appendRow(summary, {QStringLiteral("Umumiy chiqindi qiymati"), f.total});
    book.appendRow(summary, {QStringLiteral("Umumiy xarid qiymati"), f.purchase});
    book.appendRow(summary, {QStringLiteral("Chiqindi % xariddan"), shareText(f.percent)});
    // Counts are written as qint64 in these workbooks, so they reach the cells as one integer type
    // whatever type the count had.
    book.appendRow(summary, {QStringLiteral("Tranzaksiyalar soni"), qint64(filtered.size())});

    const int moves = book.addSheet(QStringLiteral("Tranzaksiyalar"));
    book.appendRow(moves, {QStringLiteral("Sana"), QStringLiteral("Ingredient"), QStringLiteral("Turi"),
                           QStringLiteral("Sabab"), QStringLiteral("Miqdori"), QStringLiteral("Narxi"),
                           QStringLiteral("Summasi"), QStringLiteral("Izoh")});
    for (const WarehouseTransaction& m : filtered) {
        const bool manual = m.type.get() == WarehouseTransactionType::waste;
        // The type decides the reason cell as well: an automatic movement shows "processing_loss"
        // even when it has a reference name. The quantity is written without its sign.
        book.appendRow(moves, {minuteTextOf(m.createdDate.get()), m.ingredientName.get(),
                               manual ? QStringLiteral("Qo'lda") : QStringLiteral("Avtomatik"),
                               manual ? m.referenceName.value_or(QStringLiteral("other"))
                                      : QStringLiteral("processing_loss"),
                               movementQuantity(m), m.unitPrice.value_or(0), movementValue(m),
                               m.note.value_or(QString())});
    }
    const int byIngredient = book.addSheet(QStringLiteral("Ingredient bo'yicha"));
    book.appendRow(byIngredient, {QStringLiteral("Ingredient"), QStringLiteral("Miqdori"),
                                  QStringLiteral("Zarar summasi"), QStringLiteral("Tranzaksiyalar")});
    for (const WasteSummary& s : f.byIngredient)
        book.appendRow(byIngredient, {s.name, s.quantity, s.value, qint64(s.count)});
    // Without any manual waste there are no reasons, and the sheet is left out instead of holding
    // titles only.
    if (!f.byReason.isEmpty()) {
        const int byReason = book.addSheet(QStringLiteral("Sabab bo'yicha"));
        book.appendRow(byReason, {QStringLiteral("Sabab"), QStringLiteral("Miqdori"), QStringLiteral("Zarar summasi"),
                                  QStringLiteral("Tranzaksiyalar"), QStringLiteral("Ulushi (%)")});
        // The share is measured against the whole waste, automatic included, so this column
        // reaches 100 % only when there was no automatic waste. Manual 300 of a total of 400 adds
        // up to 75 %.
        for (const WasteSummary& s : f.byReason)
            book.appendRow(byReason, {s.name, s.quantity, s.value, qint64(s.count), shareText(shareOf(s.value, f.total))});
    }
    return book;
}

// The sign of the amount picks the side, while movementValue drops it, so with ordinary prices
// both sums grow upwards: +10 and -4 at a price of 500 give an income of 5000 and an expense of
// 2000. A zero amount falls to the expense side, where it adds nothing.
IncomeExpense incomeExpense(const QList<WarehouseTransaction>& movements)
{
    IncomeExpense r;
    for (const WarehouseTransaction& m : movements) {
        if (m.amount.get() > 0)
            r.income += movementValue(m);
        else
            r.expense += movementValue(m);
    }
    return r;
}

// Writes the date and the type as stored and the amount with its sign, so income and expense can
// be told apart in the amount column although the value column has no sign for them.
till::Workbook incomeExpenseWorkbook(const QList<WarehouseTransaction>& movements)
{
    // Has to be declared before the book, because titledSheet fills it in through the pointer.
    int sheet = 0;
    till::Workbook book = titledSheet(QStringLiteral("Sheet1"),
                                      {QStringLiteral("Sana"), QStringLiteral("Ingredient"), QStringLiteral("Turi"),
                                       QStringLiteral("Miqdori"), QStringLiteral("Narxi"), QStringLiteral("Summasi"),
                                       QStringLiteral("Izoh")},
                                      &sheet);
    for (const WarehouseTransaction& m : movements)
        book.appendRow(sheet, {m.createdDate.get(), m.ingredientName.get(), m.type.get(), m.amount.get(),
                               m.unitPrice.value_or(0), movementValue(m), movementNoteOrReference(m)});
    return book;
}

// The sums arrive already grouped, so this only copies the fields over and sorts by value; the
// ingredient id is not carried along.
QList<ConsumptionItem> consumptionItems(const QList<WarehouseTransactionDatabase::IngredientSum>& sums)
{
    QList<ConsumptionItem> items;
    items.reserve(sums.size());
    for (const auto& s : sums)
        items.append({s.ingredientName, s.quantity, s.cost, s.count});
    largestFirst(items, [](const ConsumptionItem& i) { return i.value; });
    return items;
}

// Keeps the order it is given, which is largest value first when the items come from
// consumptionItems.
till::Workbook consumptionWorkbook(const QList<ConsumptionItem>& items)
{
    int sheet = 0;
    till::Workbook book = titledSheet(QStringLiteral("Sheet1"),
                                      {QStringLiteral("Ingredient"), QStringLiteral("Sarflangan miqdori"),
                                       QStringLiteral("Jami qiymati"), QStringLiteral("Tranzaksiyalar soni")},
                                      &sheet);
    for (const ConsumptionItem& i : items)
        book.appendRow(sheet, {i.name, i.quantity, i.value, qint64(i.count)});
    return book;
}

// ---- ingredients --------------------------------------------------------

QList<Ingredient> stockOrder(QList<Ingredient> ingredients)
{
    // Sorts the by-value parameter, so the caller's list keeps its order. QString compares by
    // character code here, not by the rules of a language: "Zira" comes before "anis".
    std::stable_sort(ingredients.begin(), ingredients.end(),
                     [](const Ingredient& a, const Ingredient& b) { return a.name < b.name; });
    return ingredients;
}

// An ingredient without a price is worth 0, and a stock below zero gives a negative value that
// lowers any total it is added to.
double stockValue(const Ingredient& g) { return g.quantity * g.unitPrice.value_or(0); }

// Counts stock equal to the minimum as low, whereas generateAutoShoppingList asks for less than
// the minimum: with 5 in stock and a minimum of 5, the ingredient is low here but is not on the
// purchase list.
bool isLowStock(const Ingredient& g) { return g.minStock && g.quantity <= *g.minStock; }

// The unit price and the value both fall back to 0 without a price, so the value column equals
// quantity times price in each row.
till::Workbook stockWorkbook(const QList<Ingredient>& ordered)
{
    int sheet = 0;
    till::Workbook book = titledSheet(QStringLiteral("Sheet1"),
                                      {QStringLiteral("Nomi"), QStringLiteral("Kategoriya"), QStringLiteral("Miqdori"),
                                       QStringLiteral("O'lchov"), QStringLiteral("Narxi"),
                                       QStringLiteral("Jami qiymati")},
                                      &sheet);
    for (const Ingredient& g : ordered)
        book.appendRow(sheet, {g.name, g.category.value_or(QString()), g.quantity, g.measure.value_or(QString()),
                               g.unitPrice.value_or(0), stockValue(g)});
    return book;
}

// Exactly 35 is still orange and exactly 30 is still green.
quint32 foodCostColor(double percent)
{
    if (percent > 35)
        return kRed;
    if (percent > 30)
        return kOrange;
    return kGreen;
}

till::Workbook foodCostWorkbook(const QList<FoodCostResult>& rows)
{
    int sheet = 0;
    till::Workbook book = titledSheet(QStringLiteral("Sheet1"),
                                      {QStringLiteral("Mahsulot"), QStringLiteral("Tannarx"),
                                       QStringLiteral("Sotish narxi"), QStringLiteral("Food Cost %"),
                                       QStringLiteral("Foyda"), QStringLiteral("Foyda %")},
                                      &sheet);
    for (const FoodCostResult& r : rows) {
        // At a price of 4000 and a cost of 1000 the profit is 3000 or 75 %, the complement of the
        // 25 % food cost. Without a price the profit is the cost with its sign turned and the
        // percentage is written as 0.
        const double profit = r.price - r.cost;
        book.appendRow(sheet, {r.product.name, r.cost, r.price, r.costPercent, profit,
                               r.price > 0 ? profit / r.price * 100 : 0.0});
    }
    return book;
}

// Red marks the class that carries most of the value, not a fault. Any text other than "A" or "B"
// is shown in green.
quint32 abcClassColor(const QString& abcClass)
{
    if (abcClass == QStringLiteral("A"))
        return kRed;
    if (abcClass == QStringLiteral("B"))
        return kOrange;
    return kGreen;
}

// Both percentages are written as unrounded numbers. The cumulative column was worked out for the
// order of the rows, so sorting them differently beforehand would make it jump.
till::Workbook abcWorkbook(const QList<ABCItem>& rows)
{
    int sheet = 0;
    till::Workbook book = titledSheet(QStringLiteral("Sheet1"),
                                      {QStringLiteral("ABC"), QStringLiteral("Ingredient"), QStringLiteral("Kategoriya"),
                                       QStringLiteral("Miqdori"), QStringLiteral("Qiymati"), QStringLiteral("%"),
                                       QStringLiteral("Kumulyativ %")},
                                      &sheet);
    for (const ABCItem& r : rows)
        book.appendRow(sheet, {r.abcClass, r.name, r.category.value_or(QString()), r.quantity, r.cost, r.share,
                               r.cumulative});
    return book;
}

till::Workbook autoShoppingWorkbook(const QList<ShoppingListItem>& rows)
{
    till::Workbook book;
    // This sheet stays empty and comes first; the rows go to "Auto Shopping" behind it, so a
    // reader that takes the first sheet finds no data.
    book.addSheet(QStringLiteral("Sheet1"));
    const int sheet = book.addSheet(QStringLiteral("Auto Shopping"));
    book.appendRow(sheet, {QStringLiteral("Mahsulot"), QStringLiteral("Joriy qoldiq"), QStringLiteral("Minimum"),
                           QStringLiteral("Tavsiya miqdori"), QStringLiteral("Taxminiy narx"), QStringLiteral("Holat")});
    for (const ShoppingListItem& r : rows)
        book.appendRow(sheet, {r.ingredient.name, r.currentStock, r.minStock, r.suggestedAmount, r.estimatedCost,
                               r.isCritical() ? QStringLiteral("Kritik") : QStringLiteral("Kam")});
    return book;
}

// Compares a row with the one after it, so the rows have to run newest first for a positive result
// to mean a rise. Prices of 120 and then 100 give 20 for the first row; the last row has nothing
// older to compare with and gives no value, as does an index outside the list.
std::optional<double> priceChange(const QList<IngredientPriceHistory>& rows, int i)
{
    if (i < 0 || i + 1 >= rows.size())
        return std::nullopt;
    return rows.at(i).price.get() - rows.at(i + 1).price.get();
}

till::Workbook priceHistoryWorkbook(const QString& ingredientName, const QList<IngredientPriceHistory>& rows)
{
    till::Workbook book;
    book.addSheet(QStringLiteral("Sheet1"));
    // The name is cleaned before the comparison below, since cleaning can itself produce "Sheet1":
    // the name "'Sheet1'" does so once its apostrophes are gone.
    QString name = safeSheetName(ingredientName);
    // "Sheet1" is taken, whatever the case of the letters.
    if (name.compare(QStringLiteral("Sheet1"), Qt::CaseInsensitive) == 0)
        name += QStringLiteral("_");
    const int sheet = book.addSheet(name);
    book.appendRow(sheet, {QStringLiteral("Sana"), QStringLiteral("Narx"), QStringLiteral("Miqdor"),
                           QStringLiteral("O'zgarish")});
    for (int i = 0; i < rows.size(); ++i) {
        const std::optional<double> change = priceChange(rows, i);
        // Both branches are wrapped in QVariant because the conditional needs one common type for
        // a number and a text. The dash keeps "no earlier price" apart from a change of 0.
        book.appendRow(sheet, {minuteTextOf(rows.at(i).createdDate.get()), rows.at(i).price.get(),
                               rows.at(i).amount.get(), change ? QVariant(*change) : QVariant(QStringLiteral("-"))});
    }
    return book;
}

// ---- purchases ----------------------------------------------------------

QList<Shopping> purchasesInRange(const QList<Shopping>& all, const DateTime& start, const DateTime& end,
                                 bool fromStartOfDay)
{
    // Either the whole first day counts or only what follows the exact moment of `start`, as the
    // caller chooses.
    const DateTime lower = fromStartOfDay ? start.toLocal().startOfDay() : start;
    // The upper bound is the start of the next local day and is itself left out. An end of 5 March
    // at 10:00 therefore takes in purchases up to the last moment of 5 March, and one at midnight
    // of 6 March is not included.
    const DateTime upper = end.toLocal().startOfNextDay();
    QList<Shopping> out;
    for (const Shopping& s : all)
        if (!s.createdDate.isBefore(lower) && s.createdDate.isBefore(upper))
            out.append(s);
    return out;
}

// Works on its own copy of the list, and purchases made at the same moment keep their order.
QList<Shopping> newestFirst(QList<Shopping> purchases)
{
    std::stable_sort(purchases.begin(), purchases.end(),
                     [](const Shopping& a, const Shopping& b) { return a.createdDate.isAfter(b.createdDate); });
    return purchases;
}

// Purchases of 200, 300 and 400 give a total of 900 and an average of 300; an empty list gives an
// average of 0 instead of a division by zero.
PurchaseFigures purchaseFigures(const QList<Shopping>& purchases)
{
    PurchaseFigures f;
    for (const Shopping& s : purchases)
        f.total += s.totalPrice;
    f.count = int(purchases.size());
    f.average = f.count > 0 ? f.total / f.count : 0;
    return f;
}

// Counts full blocks of 24 hours rather than calendar dates, cut towards zero: 47 hours give 1,
// although they may touch three dates. An end before the start gives zero or a negative number.
int wholeDaysBetween(const DateTime& start, const DateTime& end)
{
    const qint64 us = end.microsecondsSinceEpoch() - start.microsecondsSinceEpoch();
    // The cast comes first because a day in microseconds, 86,400,000,000, does not fit into a
    // 32-bit int.
    return int(us / (qint64(24) * 3600 * 1000000));
}

// The summary is taken from `f` as it stands and is not recalculated from the rows, so both have
// to describe the same purchases.
till::Workbook purchaseWorkbook(const QList<Shopping>& rows, const PurchaseFigures& f)
{
    till::Workbook book;
    const int summary = book.addSheet(QStringLiteral("Summary"));
    book.appendRow(summary, {QStringLiteral("Xarid hisoboti")});
    book.appendRow(summary, {QStringLiteral("Umumiy xarid summasi"), f.total});
    book.appendRow(summary, {QStringLiteral("Xaridlar soni"), qint64(f.count)});
    book.appendRow(summary, {QStringLiteral("O'rtacha xarid summasi"), f.average});
    const int list = book.addSheet(QStringLiteral("Xaridlar"));
    book.appendRow(list, {QStringLiteral("Sana"), QStringLiteral("Yetkazib beruvchi"), QStringLiteral("Mahsulotlar soni"),
                          QStringLiteral("Umumiy narx"), QStringLiteral("Izoh")});
    for (const Shopping& s : rows)
        book.appendRow(list, {minuteText(s.createdDate), s.supplierName.value_or(QStringLiteral("-")),
                              qint64(s.items.size()), s.totalPrice, s.note.value_or(QString())});
    return book;
}

// Adds up the purchases anew on each call, so it stays right after a purchase is appended, but is
// worth storing before a sort.
double SupplierGroup::total() const
{
    double sum = 0;
    for (const Shopping& s : purchases)
        sum += s.totalPrice;
    return sum;
}

// Groups by the supplier's name. Purchases without one share the group called `noSupplier`, which
// a supplier of exactly that name would join too.
QList<SupplierGroup> supplierGroups(const QList<Shopping>& purchases, const QString& noSupplier)
{
    QList<SupplierGroup> groups;
    QHash<QString, qsizetype> at;
    for (const Shopping& s : purchases) {
        const QString key = s.supplierName.value_or(noSupplier);
        auto found = at.constFind(key);
        if (found == at.cend()) {
            found = at.insert(key, groups.size());
            groups.append({key, {}});
        }
        // The group is reached through its position, which stays valid when a later append moves
        // the groups in memory.
        groups[*found].purchases.append(s);
    }
    QList<std::pair<double, SupplierGroup>> keyed;
    // Each total is worked out once here instead of at each comparison of the sort. Inside the
    // braces total() runs before the pair takes over the group, which leaves `g` without usable
    // contents.
    for (SupplierGroup& g : groups)
        keyed.append({g.total(), std::move(g)});
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    QList<SupplierGroup> out;
    for (auto& k : keyed)
        out.append(std::move(k.second));
    return out;
}

till::Workbook supplierWorkbook(const QList<SupplierGroup>& groups)
{
    // The grand total needs a pass of its own, as each row's share depends on the sum of the whole
    // list.
    double grand = 0;
    for (const SupplierGroup& g : groups)
        grand += g.total();
    int sheet = 0;
    till::Workbook book = titledSheet(QStringLiteral("Sheet1"),
                                      {QStringLiteral("Yetkazib beruvchi"), QStringLiteral("Xaridlar soni"),
                                       QStringLiteral("Jami summa"), QStringLiteral("Foiz (%)")},
                                      &sheet);
    for (const SupplierGroup& g : groups) {
        // Rounds to one decimal but keeps a number: a third becomes 33.3. Because of the rounding,
        // three equal suppliers add up to 99.9 and not to 100.
        const double share = std::round(shareOf(g.total(), grand) * 10) / 10;
        book.appendRow(sheet, {g.name, qint64(g.purchases.size()), g.total(), share});
    }
    return book;
}

// Groups by local day, so a purchase shortly after midnight belongs to the day the user saw on the
// clock. A day without purchases gets no row.
QList<DaySummary> purchaseDays(const QList<Shopping>& purchases)
{
    QList<DaySummary> days;
    QHash<QString, qsizetype> at;
    for (const Shopping& s : purchases) {
        const DateTime local = s.createdDate.toLocal();
        const QString key = dayText(local);
        auto found = at.constFind(key);
        if (found == at.cend()) {
            found = at.insert(key, days.size());
            // The row keeps the time of the first purchase met on that day. This is enough for
            // sorting, since no two rows share a day.
            days.append({key, local});
        }
        // Taken only after a possible append, which could leave an earlier reference pointing at
        // memory the list has given up.
        DaySummary& d = days[*found];
        ++d.count;
        d.total += s.totalPrice;
    }
    // Sorted by date and not by label, as the label starts with the day: as text, "01.02.2024"
    // would come before "31.01.2024".
    std::stable_sort(days.begin(), days.end(), [](const DaySummary& a, const DaySummary& b) { return a.date < b.date; });
    return days;
}

TrendFigures trendFigures(const QList<DaySummary>& days)
{
    TrendFigures f;
    for (const DaySummary& d : days) {
        f.total += d.total;
        // The strict comparison keeps the earlier row when two days reach the same peak.
        if (d.total > f.peakTotal) {
            f.peakTotal = d.total;
            f.peakLabel = d.label;
        }
    }
    // Divides by the number of rows. With rows from purchaseDays that means days with purchases:
    // 600 spent on 3 days of a week averages 200.
    f.average = days.isEmpty() ? 0 : f.total / days.size();
    return f;
}

till::Workbook trendWorkbook(const QList<DaySummary>& days)
{
    int sheet = 0;
    till::Workbook book = titledSheet(
        QStringLiteral("Sheet1"), {QStringLiteral("Sana"), QStringLiteral("Xaridlar soni"), QStringLiteral("Jami summa")},
        &sheet);
    for (const DaySummary& d : days)
        book.appendRow(sheet, {d.label, qint64(d.count), d.total});
    return book;
}

// Groups by local month, sorts from oldest to newest and only then compares neighbouring rows,
// since the change needs the final order.
QList<MonthSummary> purchaseMonths(const QList<Shopping>& purchases)
{
    QList<MonthSummary> months;
    QHash<int, qsizetype> at;
    for (const Shopping& s : purchases) {
        const DateTime local = s.createdDate.toLocal();
        // Year and month in one number, such as 202403 for March 2024. A month has at most two
        // digits, so two different months cannot share a key.
        const int key = local.year() * 100 + local.month();
        auto found = at.constFind(key);
        if (found == at.cend()) {
            found = at.insert(key, months.size());
            MonthSummary m;
            m.label = QString::number(local.year()) + QLatin1Char('.') + twoDigitsOf(local.month());
            m.year = local.year();
            m.month = local.month();
            months.append(m);
        }
        MonthSummary& m = months[*found];
        ++m.count;
        m.total += s.totalPrice;
    }
    std::stable_sort(months.begin(), months.end(), [](const MonthSummary& a, const MonthSummary& b) {
        return a.year != b.year ? a.year < b.year : a.month < b.month;
    });
    // Starts at the second row, as the first has nothing before it. The comparison is with the row
    // before, which is not the previous calendar month when that month had no purchases.
    for (qsizetype i = 1; i < months.size(); ++i) {
        const double before = months.at(i - 1).total;
        // Going from 200 to 250 gives 25, and from 250 to 200 gives -20. After a month with a
        // total of 0 the change stays empty, since it has no percentage.
        if (before > 0)
            months[i].change = (months.at(i).total - before) / before * 100;
    }
    return months;
}

// The change is written as text with a percent sign, and a dash stands for a month without a
// change to show.
till::Workbook monthlyWorkbook(const QList<MonthSummary>& months)
{
    int sheet = 0;
    till::Workbook book = titledSheet(QStringLiteral("Sheet1"),
                                      {QStringLiteral("Oy"), QStringLiteral("Xaridlar soni"), QStringLiteral("Jami summa"),
                                       QStringLiteral("O'zgarish (%)")},
                                      &sheet);
    for (const MonthSummary& m : months)
        book.appendRow(sheet, {m.label, qint64(m.count), m.total, m.change ? shareText(*m.change) : QStringLiteral("-")});
    return book;
}

// Works on the purchase lines, not on whole purchases, so one purchase can add to several
// categories. The category comes from the ingredient copy inside the line.
QList<CategorySummary> categoryPurchases(const QList<Shopping>& purchases, const QString& uncategorized)
{
    QList<CategorySummary> rows;
    QHash<QString, qsizetype> at;
    for (const Shopping& s : purchases) {
        for (const RecipeItem& line : s.items) {
            const QString key = line.ingredient.category.value_or(uncategorized);
            auto found = at.constFind(key);
            if (found == at.cend()) {
                found = at.insert(key, rows.size());
                rows.append({key});
            }
            CategorySummary& r = rows[*found];
            // The line's price is taken per unit: 2 at a price of 300 add 600. A line without a
            // price adds no cost but is still counted.
            r.cost += line.price.value_or(0) * line.amount;
            ++r.lines;
        }
    }
    largestFirst(rows, [](const CategorySummary& r) { return r.cost; });
    return rows;
}

till::Workbook categoryWorkbook(const QList<CategorySummary>& rows)
{
    int sheet = 0;
    till::Workbook book = titledSheet(
        QStringLiteral("Sheet1"),
        {QStringLiteral("Kategoriya"), QStringLiteral("Jami summa"), QStringLiteral("Mahsulotlar soni")}, &sheet);
    for (const CategorySummary& r : rows)
        book.appendRow(sheet, {r.name, r.cost, qint64(r.lines)});
    return book;
}

// Groups the purchase lines by ingredient id. The name and the measure come from the first line
// met, and the amounts are added as they stand, without converting between measures.
QList<IngredientPurchase> ingredientPurchases(const QList<Shopping>& purchases)
{
    QList<IngredientPurchase> rows;
    QHash<QString, qsizetype> at;
    for (const Shopping& s : purchases) {
        for (const RecipeItem& line : s.items) {
            auto found = at.constFind(line.ingredient.id);
            if (found == at.cend()) {
                found = at.insert(line.ingredient.id, rows.size());
                IngredientPurchase r;
                r.name = line.ingredient.name;
                r.measure = line.ingredient.measure;
                rows.append(r);
            }
            // Looked up after the append, because growing the list can move its rows.
            IngredientPurchase& r = rows[*found];
            r.amount += line.amount;
            r.cost += line.price.value_or(0) * line.amount;
            ++r.lines;
        }
    }
    // Largest cost first, the order that the ranking in topIngredientsWorkbook builds on.
    largestFirst(rows, [](const IngredientPurchase& r) { return r.cost; });
    return rows;
}

till::Workbook averagePriceWorkbook(const QList<IngredientPurchase>& rows)
{
    int sheet = 0;
    till::Workbook book = titledSheet(QStringLiteral("Sheet1"),
                                      {QStringLiteral("Ingredient"), QStringLiteral("Jami miqdori"),
                                       QStringLiteral("Jami sarflangan"), QStringLiteral("O'rtacha narx"),
                                       QStringLiteral("Xaridlar soni")},
                                      &sheet);
    for (const IngredientPurchase& r : rows)
        book.appendRow(sheet, {r.name, r.amount, r.cost, r.averagePrice(), qint64(r.lines)});
    return book;
}

till::Workbook topIngredientsWorkbook(const QList<IngredientPurchase>& rows)
{
    // The shares refer to the rows passed in, not to everything bought: a list already cut to its
    // first ten rows would show shares of those ten.
    double grand = 0;
    for (const IngredientPurchase& r : rows)
        grand += r.cost;
    int sheet = 0;
    till::Workbook book = titledSheet(QStringLiteral("Sheet1"),
                                      {QStringLiteral("#"), QStringLiteral("Ingredient"), QStringLiteral("Jami miqdori"),
                                       QStringLiteral("Jami sarflangan"), QStringLiteral("Ulushi (%)")},
                                      &sheet);
    // The rank is simply the position plus 1, so the rows have to arrive sorted by cost.
    for (int i = 0; i < rows.size(); ++i)
        book.appendRow(sheet, {qint64(i + 1), rows.at(i).name, rows.at(i).amount, rows.at(i).cost,
                               shareOf(rows.at(i).cost, grand)});
    return book;
}

// ---- discounts ----------------------------------------------------------

QList<Order> discountedOrders(const DateTime& firstDay, const DateTime& lastDay)
{
    const DayRange days = dayRange(firstDay, lastDay);
    Isar& isar = IsarDatabase::instance().isar();
    // The query runs to its end on the calling thread. not_() negates just the condition behind
    // it, so it has to stay directly in front of statusEqualTo; moved further down, it would turn
    // the discount condition round.
    QList<OrderIsar> found = OrderIsarQuery(GetOrderIsarCollection::orderIsars(isar))
                                 .createdDateBetween(days.lower, days.upper, true, false)
                                 .not_()
                                 .statusEqualTo(QStringLiteral("refunded"))
                                 .discountAmountGreaterThan()
                                 .findAll();
    QList<Order> orders;
    orders.reserve(found.size());
    for (const OrderIsar& o : found)
        orders.append(Order::fromIsar(o));
    // The creation dates are compared as stored text, which matches the order in time as long as
    // they are written in one format with the largest unit first.
    std::stable_sort(orders.begin(), orders.end(),
                     [](const Order& a, const Order& b) { return a.createdDate > b.createdDate; });
    return orders;
}

DiscountFigures discountFigures(const QList<Order>& orders)
{
    DiscountFigures f;
    for (const Order& o : orders) {
        // An order without a discount amount adds 0 but still counts towards the average below.
        f.totalDiscount += o.discountAmount.value_or(0);
        // The price already has the discount taken off. The total before the discount is therefore
        // rebuilt elsewhere as price plus discount: 90 and 10 give 100.
        f.totalAfter += o.price;
    }
    f.count = int(orders.size());
    f.average = f.count > 0 ? f.totalDiscount / f.count : 0;
    return f;
}

// Shows the value only for a percentage, such as "10 %"; any other type, a missing one included,
// gets the general text for a fixed discount.
QString discountTypeText(const Order& o)
{
    if (o.discountType == QStringLiteral("percent")) {
        QString value = DoubleFormatter::shortestText(o.discountValue.value_or(0));
        return value + QStringLiteral(" %");
    }
    return appText(QStringLiteral("discountFixed"));
}

namespace {

// Falls back to the order's id so that the row can still be traced to its order.
QString discountOrderNumber(const Order& o) { return o.orderNumber.value_or(o.id); }

// Shared by the workbook and the CSV. Both write their cells in exactly this order, so a title
// added or moved here needs the same change in both row builders.
QStringList discountColumnTitles()
{
    return {appText(QStringLiteral("totalBeforeDiscount")), appText(QStringLiteral("discountType")),
            appText(QStringLiteral("discountValue")), appText(QStringLiteral("discountAmount")),
            appText(QStringLiteral("totalAfterDiscount"))};
}

// Shorter than discountTypeText, because the value has a column of its own beside it.
QString discountTypeCell(const Order& o)
{
    return o.discountType == QStringLiteral("percent") ? QStringLiteral("%") : appText(QStringLiteral("discountFixed"));
}

// Uses a point as the decimal sign whatever the system's locale: 1234.5 becomes "1234.50".
QString twoDecimals(double value) { return QString::number(value, 'f', 2); }

} // namespace

till::Workbook discountWorkbook(const QList<Order>& orders, const DiscountFigures& f)
{
    till::Workbook book;
    const int summary = book.addSheet(QStringLiteral("Umumiy"));
    book.appendRow(summary, {appText(QStringLiteral("discountReport"))});
    book.appendRow(summary, {appText(QStringLiteral("totalDiscount")), f.totalDiscount});
    book.appendRow(summary, {appText(QStringLiteral("ordersWithDiscount")), qint64(f.count)});
    book.appendRow(summary, {appText(QStringLiteral("totalAfterDiscount")), f.totalAfter});
    const int list = book.addSheet(QStringLiteral("Chegirmalar"));
    // Two titles here, five shared ones and the employee make eight, matching the eight cells of
    // each order row below.
    QVariantList titles{QStringLiteral("Sana"), QStringLiteral("№")};
    for (const QString& t : discountColumnTitles())
        titles << t;
    titles << QStringLiteral("Xodim");
    book.appendRow(list, titles);
    for (const Order& o : orders) {
        const double discount = o.discountAmount.value_or(0);
        book.appendRow(list, {minuteTextOf(o.createdDate), discountOrderNumber(o), o.price + discount,
                              discountTypeCell(o), o.discountValue.value_or(0), discount, o.price,
                              o.employee.fullname});
    }
    return book;
}

// Writes the same summary and orders as discountWorkbook, as lines of text with semicolons between
// the cells and amounts fixed to two decimals. The employee column is left out, so a row has seven
// cells.
QByteArray discountCsv(const QList<Order>& orders, const DiscountFigures& f)
{
    QStringList lines;
    lines << appText(QStringLiteral("discountReport"));
    lines << appText(QStringLiteral("totalDiscount")) + QLatin1Char(';') + twoDecimals(f.totalDiscount);
    lines << appText(QStringLiteral("ordersWithDiscount")) + QLatin1Char(';') + QString::number(f.count);
    lines << appText(QStringLiteral("totalAfterDiscount")) + QLatin1Char(';') + twoDecimals(f.totalAfter);
    // The empty line separates the summary from the table, whose titles follow next.
    lines << QString();
    lines << (QStringList{QStringLiteral("Sana"), QStringLiteral("№")} + discountColumnTitles()).join(QLatin1Char(';'));
    for (const Order& o : orders) {
        const double discount = o.discountAmount.value_or(0);
        lines << QStringList{minuteTextOf(o.createdDate), discountOrderNumber(o), twoDecimals(o.price + discount),
                             discountTypeCell(o), twoDecimals(o.discountValue.value_or(0)), twoDecimals(discount),
                             twoDecimals(o.price)}
                     .join(QLatin1Char(';'));
    }
    QString text;
    // The last line gets its line break too, so the text ends with one.
    for (const QString& line : lines)
        text += line + QLatin1Char('\n');
    return text.toUtf8();
}

} // namespace WarehouseReports
