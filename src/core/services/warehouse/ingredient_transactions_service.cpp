/*
 * Sums the movement log by ingredient and by day, and builds the usage figures, the workbook and
 * the print entries from those sums. scanMessage packs the file, table, field slots and date
 * bounds into one map, which is all the summing scan needs. That scan runs in a worker through
 * load, or on the calling thread through read when a figure is asked first; both fill _sums and
 * set _read. The records function reuses the same message for a separate scan and leaves the sums
 * alone.
 */
#include "core/services/warehouse/ingredient_transactions_service.h"

#include "core/database/object_db/isar.h"
#include "core/isolate/order_file_reader.h"
#include "core/model/ingredient_models/ingredient_transaction_query.h"
#include "core/utils/app_date_utils.h"
#include "core/utils/async.h"

#include <algorithm>
#include <memory>

namespace {

struct IngredientScanSlots {
    int id = -1;
    int amount = -1;
    int created = -1;
};

IngredientScanSlots ingredientScanSlotsOf(const QVariantMap& message)
{
    // A message without slots gives an empty map here, so each slot falls back to -1.
    const QVariantMap s = message.value(QStringLiteral("slots")).toMap();
    return {s.value(QStringLiteral("id"), -1).toInt(), s.value(QStringLiteral("amount"), -1).toInt(),
            s.value(QStringLiteral("createdDate"), -1).toInt()};
}

// The log read through its createdDate index column: a period costs its own
// movements, not the whole history.
ObjectFileReader ingredientLogReader(const QVariantMap& message)
{
    return ObjectFileReader(message.value(QStringLiteral("path")).toString(),
                            message.value(QStringLiteral("table")).toString().toUtf8(),
                            QByteArrayLiteral("x_createdDate"));
}

} // namespace

QVariantMap scanIngredientUsageIsolate(const QVariantMap& message)
{
    const IngredientScanSlots at = ingredientScanSlotsOf(message);
    const QString from = message.value(QStringLiteral("from")).toString();
    const QString to = message.value(QStringLiteral("to")).toString();
    IngredientPeriodSums sums;
    // The day's map of the record read last: records come mostly in date
    // order, so the day is looked up again only when it changes.
    QString lastDay;
    // Points into sums.days, where an insertion may move the entries. It stays valid because the
    // only insertion into that outer hash is the one that sets the pointer again; adding
    // ingredients changes just the inner map.
    QHash<QString, double>* dayMap = nullptr;
    ingredientLogReader(message).scan(from, to, [&](QLatin1String createdText, const IsarObjectReader& r) {
        const QString created = createdText;
        const QString id = scanText(r, at.id);
        const double amount = scanNumber(r, at.amount);
        sums.usage[id] += amount;
        const QStringView day = QStringView(created).left(10);
        // For records of 05-01, 05-01 and 05-02 the outer hash is searched twice, not three times.
        // The null test covers the first record, whose day could otherwise equal the still empty
        // lastDay. The day is a view into this call's own string, so lastDay keeps a copy.
        if (!dayMap || day != lastDay) {
            lastDay = day.toString();
            dayMap = &sums.days[lastDay];
        }
        (*dayMap)[id] += amount;
    });
    return {{QStringLiteral("sums"), QVariant::fromValue(sums)}};
}

IngredientTransactionsService::IngredientTransactionsService(Isar& isar, DateTime from, DateTime to)
    : _isar(&isar), _from(from.toLocal()), _to(to.toLocal())
{
}

QVariantMap IngredientTransactionsService::scanMessage() const
{
    // From the first day's 00:00 up to the next day after the last (its
    // last instant included).
    const QString lower = DateTime::local(_from.year(), _from.month(), _from.day()).toIso8601();
    // The upper bound is exclusive: for a period of 1 to 3 May it is 4 May 00:00, so a movement at
    // 23:59 on 3 May counts and one at midnight does not.
    const QString upper = DateTime::local(_to.year(), _to.month(), _to.day()).startOfNextDay().toIso8601();
    auto collection = GetIngredientTransactionCollection::ingredientTransactions(*_isar);
    const IsarOffsets& own = collection.base().offsets();
    const IsarSchemaBase& schema = IngredientTransaction::schema();
    // The slots are looked up here, on the open collection, because the scan itself gets nothing
    // but the message.
    const QVariantMap slots{{QStringLiteral("id"), scanSlotOf(own, schema, "id")},
                            {QStringLiteral("amount"), scanSlotOf(own, schema, "amount")},
                            {QStringLiteral("createdDate"), scanSlotOf(own, schema, "createdDate")}};
    return {{QStringLiteral("path"), _isar->path()},
            {QStringLiteral("table"), QStringLiteral("c_") + collection.name()},
            {QStringLiteral("slots"), slots},
            {QStringLiteral("from"), lower},
            {QStringLiteral("to"), upper}};
}

QCoro::Task<> IngredientTransactionsService::load()
{
    // The sums are replaced only after the worker has answered, so the service must outlive this
    // wait. A figure asked meanwhile finds _read still false and does its own scan. Calling load
    // again always reads the log anew.
    const QVariantMap answer = co_await Async::runWorker(scanIngredientUsageIsolate, scanMessage());
    _sums = answer.value(QStringLiteral("sums")).value<IngredientPeriodSums>();
    _read = true;
}

void IngredientTransactionsService::read()
{
    // One scan serves all later figures, so movements stored after it do not appear in them until
    // load is run again.
    if (_read)
        return;
    _sums = scanIngredientUsageIsolate(scanMessage()).value(QStringLiteral("sums")).value<IngredientPeriodSums>();
    _read = true;
}

IngredientUsage IngredientTransactionsService::provider(const QString& ingredientId)
{
    read();
    // An ingredient without movements has no entry in the hash and gets 0.0.
    return {_sums.usage.value(ingredientId, 0.0)};
}

QCoro::Task<QList<IngredientTransaction>> IngredientTransactionsService::records(const QString& ingredientId)
{
    QVariantMap message = scanMessage();
    // The id comes in by reference, so it is copied into the message before the first suspension;
    // the caller's string may be gone afterwards.
    message.insert(QStringLiteral("ingredientId"), ingredientId);
    // The worker builds the records from their bytes with the layout of the
    // open file, copied for it.
    auto layout = std::make_shared<const IsarOffsetTable>(_isar->offsetTable());
    const IsarOffsets own = GetIngredientTransactionCollection::ingredientTransactions(*_isar).base().offsets();
    // The worker fills this shared list and returns an empty map. The list is read here only after
    // the awaited worker has ended, so the two sides never use it at once.
    auto found = std::make_shared<QList<IngredientTransaction>>();
    // Named, not a temporary of the awaited call (the compiler destroys
    // such temporaries of a suspended expression twice).
    Async::WorkerFn worker = [layout, own, found](const QVariantMap& m) -> QVariantMap {
        const IngredientScanSlots at = ingredientScanSlotsOf(m);
        const QString id = m.value(QStringLiteral("ingredientId")).toString();
        const QString from = m.value(QStringLiteral("from")).toString();
        const QString to = m.value(QStringLiteral("to")).toString();
        ingredientLogReader(m).scanKeyed(from, to, [&](qint64 key, const IsarObjectReader& r) {
            // The id is compared on the raw record first, so only this ingredient's records are
            // deserialized in full.
            if (scanText(r, at.id) != id)
                return;
            found->append(IngredientTransaction::schema().deserialize(key, r, own, *layout));
        });
        // Newest first; the stable sort leaves records with equal times in the order the scan
        // delivered them.
        std::stable_sort(found->begin(), found->end(),
                         [](const IngredientTransaction& a, const IngredientTransaction& b) {
                             return *a.createdDate > *b.createdDate;
                         });
        return {};
    };
    co_await Async::runWorker(std::move(worker), std::move(message));
    co_return std::move(*found);
}

QStringList IngredientTransactionsService::dayTexts() const
{
    QStringList out;
    // These texts are the keys used to look up sums.days, which are the first ten characters of
    // the stored createdDate. Both must keep the same "yyyy-MM-dd" form, or every day would show
    // zero usage.
    for (const DateTime& day : AppDateUtils::getDaysBetween(_from, _to))
        out.append(day.toIso8601().left(10));
    return out;
}

double IngredientTransactionsService::dayUsage(const QString& ingredientId, const QString& day)
{
    read();
    // Looking up with value() adds no entries: an unknown day gives an empty map, and that gives
    // 0.0.
    return _sums.days.value(day).value(ingredientId, 0.0);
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
            // A missing price counts as 0, which makes both sums of the row 0. Price and quantity
            // come from the ingredient passed in, not from the log, so they repeat on every day's
            // sheet; only the usage and its cost differ. With a price of 2000, a usage of 3 and a
            // quantity of 10 the row ends in 6000, 10 and 20000.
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
            // The test is on the day's sum: movements of 5 and -5 add up to 0 and give no line.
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
