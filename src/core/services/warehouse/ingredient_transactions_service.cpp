#include "core/services/warehouse/ingredient_transactions_service.h"

#include "core/model/ingredient_models/ingredient_transaction_query.h"
#include "core/utils/app_date_utils.h"

IngredientTransactionsService::IngredientTransactionsService(Isar& isar, DateTime from, DateTime to)
    : _isar(&isar), _from(from.toLocal()), _to(to.toLocal())
{
}

void IngredientTransactionsService::read()
{
    if (_read)
        return;
    _read = true;
    // From the first day's 00:00:00 to the last day's 23:59:59 (both
    // included, as texts); records later in that last second are in too.
    const QString lower = DateTime::local(_from.year(), _from.month(), _from.day()).toIso8601();
    const QString upper = DateTime::local(_to.year(), _to.month(), _to.day()).startOfNextDay().toIso8601();
    const QList<IngredientTransaction> records =
        IngredientTransactionQuery(GetIngredientTransactionCollection::ingredientTransactions(*_isar))
            .createdDateBetween(lower, upper, true, false)
            .sortByCreatedDateDesc()
            .findAll();
    for (const IngredientTransaction& r : records) {
        const QString id = *r.id;
        const double amount = *r.amount;
        IngredientUsage& usage = _usage[id];
        usage.amount += amount;
        usage.data.append(r);
        _days[(*r.createdDate).left(10)][id] += amount;
    }
}

IngredientUsage IngredientTransactionsService::provider(const QString& ingredientId)
{
    read();
    return _usage.value(ingredientId);
}

QStringList IngredientTransactionsService::dayTexts() const
{
    QStringList out;
    for (const DateTime& day : AppDateUtils::getDaysBetween(_from, _to))
        out.append(day.toIso8601().left(10));
    return out;
}

double IngredientTransactionsService::dayUsage(const QString& ingredientId, const QString& day)
{
    read();
    return _days.value(day).value(ingredientId, 0.0);
}

till::Workbook IngredientTransactionsService::workbook(const QList<Ingredient>& ingredients)
{
    till::Workbook book;
    book.addSheet(QStringLiteral("Sheet1"));
    for (const QString& day : dayTexts()) {
        const int sheet = book.addSheet(day);
        book.appendRow(sheet, {QStringLiteral("Sana"), QStringLiteral("Tovar"), QStringLiteral("Tovar narxi"),
                               QStringLiteral("Sarflangan miqdori"), QStringLiteral("Jami summa"),
                               QStringLiteral("Joriy qoldiq"), QStringLiteral("Qoldiq qiymati")});
        for (const Ingredient& i : ingredients) {
            const double price = i.unitPrice.value_or(0.0);
            const double used = dayUsage(i.id, day);
            book.appendRow(sheet, {day, i.name, price, used, used * price, i.quantity, i.quantity * price});
        }
    }
    return book;
}

QList<IngredientReportDay> IngredientTransactionsService::reportDays(const QList<Ingredient>& ingredients)
{
    QList<IngredientReportDay> out;
    for (const QString& day : dayTexts()) {
        IngredientReportDay entry{day, {}};
        for (const Ingredient& i : ingredients) {
            const double used = dayUsage(i.id, day);
            if (used > 0) {
                const double price = i.unitPrice.value_or(0.0);
                entry.items.append({i.name, used, price, used * price});
            }
        }
        if (!entry.items.isEmpty())
            out.append(entry);
    }
    return out;
}
