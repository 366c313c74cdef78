#include "core/database/warehouse_transaction_database.h"

#include "core/database/isar_converters.h"
#include "core/database/isar_database.h"
#include "core/isolate/order_file_reader.h"
#include "core/model/ingredient_models/ingredient_transaction.h"
#include "core/model/product_models/product_model.h"
#include "core/model/product_models/recipe_item_model.h"
#include "core/model/day_range.h"
#include "core/model/warehouse_models/warehouse_transaction_query.h"
#include "core/utils/async.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

// Newest createdDate first and, at equal times, last written first, for rows
// already in last-written-first order.
void sortMovementsNewestFirst(QList<WarehouseTransaction>& rows)
{
    const auto later = [](const WarehouseTransaction& a, const WarehouseTransaction& b) {
        return a.createdDate.get() > b.createdDate.get();
    };
    if (!std::is_sorted(rows.begin(), rows.end(), later))
        std::stable_sort(rows.begin(), rows.end(), later);
}

// The query's movements, newest createdDate first and, at equal times, last
// written first. They are read in the order of writing (one pass over the
// stored rows, no sort of their date texts there) and sorted here only when
// a movement was written with an earlier time than one before it (a
// terminal's posted movement may carry its own date).
QList<WarehouseTransaction> newestMovementsFirst(WarehouseTransactionQuery& query)
{
    query.builder().sortByDesc(QStringLiteral("isarId"));
    QList<WarehouseTransaction> rows = query.findAll();
    sortMovementsNewestFirst(rows);
    return rows;
}

// Where a stored movement keeps the fields its taken sums read.
struct TakenMovementSlots {
    int id;
    int name;
    int amount;
    int price;
};

// Adds one stored movement to the sums of what was taken per ingredient:
// minus its signed amount, and its value at its unit price (none or NaN adds
// nothing); a new ingredient goes last, named as this movement names it.
void addTakenMovement(QList<WarehouseTransactionDatabase::IngredientSum>& sums, QHash<QString, qsizetype>& index,
                      const IsarObjectReader& object, const TakenMovementSlots& at)
{
    const QString id = object.readString(at.id);
    auto found = index.constFind(id);
    if (found == index.cend()) {
        found = index.insert(id, sums.size());
        sums.append({id, object.readString(at.name), 0, 0});
    }
    WarehouseTransactionDatabase::IngredientSum& sum = sums[*found];
    const double taken = -object.readDouble(at.amount);
    const std::optional<double> price = object.readDoubleOrNull(at.price);
    sum.quantity += taken;
    ++sum.count;
    if (price && !std::isnan(*price))
        sum.cost += taken * *price;
}

// What the workers reading the stored movements of a range of days share:
// the file, the table, the bounds, the layout of the stored bytes (taken on
// the thread that owns the database) and the run of keys to split.
struct MovementFileScan {
    QString path;
    QByteArray table;
    QByteArray lower;
    QByteArray upper;
    IsarOffsets own;
    IsarOffsetTable layout;
    qint64 firstKey = 0;
    qint64 lastKey = -1;

    int slot(const char* name) const { return scanSlotOf(own, WarehouseTransaction::schema(), name); }
    // The movement's createdDate lies in the range.
    bool within(const IsarObjectReader& r, int createdAt) const
    {
        return scanTextWithin(r, createdAt, std::string_view(lower.constData(), size_t(lower.size())),
                              std::string_view(upper.constData(), size_t(upper.size())));
    }
    // The keys of part `part` (0 the lowest) of `parts`.
    std::pair<qint64, qint64> keys(int part, int parts) const
    {
        const qint64 span = lastKey - firstKey + 1;
        return {firstKey + span * part / parts, firstKey + span * (part + 1) / parts - 1};
    }
};

// Takes the layout here and the table's run of keys in a worker; one run for
// every worker after, so that rows written meanwhile cannot fall between two
// parts or into both.
QCoro::Task<std::shared_ptr<MovementFileScan>> movementFileScanOf(Isar& db, const DateTime& start, const DateTime& end)
{
    auto collection = GetWarehouseTransactionCollection::warehouseTransactions(db);
    const DayRange days = dayRange(start, end);
    auto scan = std::make_shared<MovementFileScan>();
    scan->path = db.path();
    scan->table = (QStringLiteral("c_") + collection.name()).toUtf8();
    scan->lower = days.lower.toUtf8();
    scan->upper = days.upper.toUtf8();
    scan->own = collection.base().offsets();
    scan->layout = db.offsetTable();
    Async::WorkerFn span = [scan](const QVariantMap&) -> QVariantMap {
        const auto [first, last] = ObjectFileReader(scan->path, scan->table, QByteArray()).keySpan();
        return {{QStringLiteral("first"), first}, {QStringLiteral("last"), last}};
    };
    const QVariantMap keys = co_await Async::runWorker(std::move(span), QVariantMap());
    scan->firstKey = keys.value(QStringLiteral("first")).toLongLong();
    scan->lastKey = keys.value(QStringLiteral("last")).toLongLong();
    co_return scan;
}

} // namespace

Isar& WarehouseTransactionDatabase::isar() const
{
    return _isar ? *_isar : IsarDatabase::instance().isar();
}

void WarehouseTransactionDatabase::requireFinite(double amount)
{
    if (!std::isfinite(amount))
        throw std::invalid_argument("a stock movement's amount must be a finite number");
}

qint64 WarehouseTransactionDatabase::add(WarehouseTransaction movement)
{
    requireFinite(movement.amount.get());
    Isar& db = isar();
    return db.writeTxn([&] { return GetWarehouseTransactionCollection::warehouseTransactions(db).put(movement); });
}

WarehouseTransactionDatabase::Booking WarehouseTransactionDatabase::bookingOf(const RecipeItem& line,
                                                                              const QString& note)
{
    const double amount = line.amount;
    requireFinite(amount);
    const bool incoming = amount >= 0;
    const QString now = DateTime::now().toIso8601();

    Booking b;
    WarehouseTransaction& movement = b.movement;
    movement.id = line.ingredient.id;
    movement.ingredientId = line.ingredient.id;
    movement.ingredientName = line.ingredient.name;
    movement.amount = amount;
    movement.type = incoming ? WarehouseTransactionType::shoppingIncome : WarehouseTransactionType::manualAdjustment;
    movement.createdDate = now;
    movement.referenceName = note;
    movement.unitPrice = line.ingredient.unitPrice;

    Product placeholder;
    placeholder.name = note;
    IngredientTransaction& logged = b.logged;
    logged.id = line.ingredient.id;
    logged.amount = std::abs(amount);
    logged.fromShopping = incoming;
    logged.createdDate = now;
    logged.updatedDate = now;
    logged.product = ProductToIsar::toIsar(placeholder);
    return b;
}

void WarehouseTransactionDatabase::bookMovement(const RecipeItem& line, const QString& note)
{
    Booking b = bookingOf(line, note);
    Isar& db = isar();
    db.writeTxn([&] {
        db.collection<WarehouseTransaction>().put(b.movement);
        db.collection<IngredientTransaction>().put(b.logged);
    });
}

QList<WarehouseTransaction> WarehouseTransactionDatabase::getByDateRange(const DateTime& start, const DateTime& end,
                                                                         const std::optional<QString>& type)
{
    WarehouseTransactionQuery query(GetWarehouseTransactionCollection::warehouseTransactions(isar()));
    query.createdDateWithinDays(start, end);
    if (type)
        query.typeEqualTo(*type);
    return newestMovementsFirst(query);
}

QList<WarehouseTransaction> WarehouseTransactionDatabase::getByDateRangeMultiType(const DateTime& start,
                                                                                  const DateTime& end,
                                                                                  const QStringList& types)
{
    if (types.isEmpty())
        return {};
    WarehouseTransactionQuery query(GetWarehouseTransactionCollection::warehouseTransactions(isar()));
    query.createdDateWithinDays(start, end).group([&](WarehouseTransactionFilter& any) {
        for (qsizetype i = 0; i < types.size(); ++i) {
            if (i > 0)
                any.or_();
            any.typeEqualTo(types[i]);
        }
    });
    return newestMovementsFirst(query);
}

QList<WarehouseTransaction> WarehouseTransactionDatabase::getByIngredient(const QString& ingredientId)
{
    WarehouseTransactionQuery query(GetWarehouseTransactionCollection::warehouseTransactions(isar()));
    query.ingredientIdEqualTo(ingredientId);
    return newestMovementsFirst(query);
}

QList<WarehouseTransactionDatabase::IngredientSum>
WarehouseTransactionDatabase::sumTakenByIngredient(const DateTime& start, const DateTime& end, const QString& type)
{
    IsarCollection<WarehouseTransaction> collection = GetWarehouseTransactionCollection::warehouseTransactions(isar());
    WarehouseTransactionQuery query(collection);
    query.createdDateWithinDays(start, end).typeEqualTo(type);
    // Newest written first, by key: one pass of the stored rows, with no
    // sort of their dates.
    query.builder().sortByDesc(QStringLiteral("isarId"));
    IsarCollectionBase& base = collection.base();
    const IsarSchemaBase& schema = base.schema();
    const IsarOffsets& offsets = base.offsets();
    const int amountAt = offsets[size_t(schema.propertyId(u"amount"))];
    const int idAt = offsets[size_t(schema.propertyId(u"ingredientId"))];
    const int nameAt = offsets[size_t(schema.propertyId(u"ingredientName"))];
    const int priceAt = offsets[size_t(schema.propertyId(u"unitPrice"))];

    QList<IngredientSum> sums;
    QHash<QString, qsizetype> index;
    base.execute(query.builder().plan(), [&](qint64, const IsarObjectReader& object) {
        addTakenMovement(sums, index, object, {idAt, nameAt, amountAt, priceAt});
        return true;
    });
    return sums;
}

QCoro::Task<QList<WarehouseTransaction>> WarehouseTransactionDatabase::getByDateRangeOffLoop(DateTime start,
                                                                                             DateTime end)
{
    const std::shared_ptr<const MovementFileScan> scan = co_await movementFileScanOf(isar(), start, end);
    const int parts = Async::partsForCores();
    // Each part's rows grow in a vector, which moves them as it grows; they
    // are moved once more, into the answer, at the end.
    std::vector<std::shared_ptr<std::vector<WarehouseTransaction>>> found;
    for (int part = 0; part < parts; ++part)
        found.push_back(std::make_shared<std::vector<WarehouseTransaction>>());
    const std::function<void(int, int)> readPart = [scan, found](int part, int parts) {
        std::vector<WarehouseTransaction>& out = *found[size_t(part)];
        const int createdAt = scan->slot("createdDate");
        const auto [first, last] = scan->keys(part, parts);
        ObjectFileReader(scan->path, scan->table, QByteArray())
            .scanKeysDescending(first, last, [&](qint64 key, const IsarObjectReader& r) {
                if (!scan->within(r, createdAt))
                    return;
                out.push_back(WarehouseTransaction::schema().deserialize(key, r, scan->own, scan->layout));
            });
    };
    co_await Async::runParts(parts, readPart);
    // Last written first: the part of the highest keys first.
    QList<WarehouseTransaction> rows;
    qsizetype total = 0;
    for (const auto& part : found)
        total += part->size();
    rows.reserve(total);
    for (auto part = found.rbegin(); part != found.rend(); ++part) {
        for (WarehouseTransaction& row : **part)
            rows.emplace_back(std::move(row));
        (*part)->clear();
        (*part)->shrink_to_fit();
    }
    sortMovementsNewestFirst(rows);
    co_return rows;
}

QCoro::Task<QList<WarehouseTransactionDatabase::IngredientSum>>
WarehouseTransactionDatabase::sumTakenByIngredientOffLoop(DateTime start, DateTime end, QString type)
{
    const std::shared_ptr<const MovementFileScan> scan = co_await movementFileScanOf(isar(), start, end);
    const int parts = Async::partsForCores();
    std::vector<std::shared_ptr<QList<IngredientSum>>> found;
    for (int part = 0; part < parts; ++part)
        found.push_back(std::make_shared<QList<IngredientSum>>());
    const std::function<void(int, int)> sumPart = [scan, found, type](int part, int parts) {
        QList<IngredientSum>& sums = *found[size_t(part)];
        QHash<QString, qsizetype> index;
        const int createdAt = scan->slot("createdDate"), typeAt = scan->slot("type"),
                  amountAt = scan->slot("amount"), idAt = scan->slot("ingredientId"),
                  nameAt = scan->slot("ingredientName"), priceAt = scan->slot("unitPrice");
        const auto [first, last] = scan->keys(part, parts);
        ObjectFileReader(scan->path, scan->table, QByteArray())
            .scanKeysDescending(first, last, [&](qint64, const IsarObjectReader& object) {
                if (object.readStringOrNull(typeAt) != type)
                    return;
                if (!scan->within(object, createdAt))
                    return;
                addTakenMovement(sums, index, object, {idAt, nameAt, amountAt, priceAt});
            });
    };
    co_await Async::runParts(parts, sumPart);
    // Joined from the highest keys down: each ingredient where its last
    // written movement puts it, named as that movement names it.
    QList<IngredientSum> sums;
    QHash<QString, qsizetype> index;
    for (auto part = found.rbegin(); part != found.rend(); ++part) {
        for (IngredientSum& sum : **part) {
            auto at = index.constFind(sum.ingredientId);
            if (at == index.cend()) {
                index.insert(sum.ingredientId, sums.size());
                sums.append(std::move(sum));
                continue;
            }
            IngredientSum& joined = sums[*at];
            joined.quantity += sum.quantity;
            joined.cost += sum.cost;
            joined.count += sum.count;
        }
    }
    co_return sums;
}

WarehouseTransactionDatabase::InOut WarehouseTransactionDatabase::sumValuesInAndOut(const DateTime& start,
                                                                                  const DateTime& end)
{
    IsarCollection<WarehouseTransaction> collection = GetWarehouseTransactionCollection::warehouseTransactions(isar());
    WarehouseTransactionQuery query(collection);
    query.createdDateWithinDays(start, end);
    IsarCollectionBase& base = collection.base();
    const IsarSchemaBase& schema = base.schema();
    const IsarOffsets& offsets = base.offsets();
    const int amountAt = offsets[size_t(schema.propertyId(u"amount"))];
    const int priceAt = offsets[size_t(schema.propertyId(u"unitPrice"))];
    InOut sums;
    base.execute(query.builder().plan(), [&](qint64, const IsarObjectReader& object) {
        const double amount = object.readDouble(amountAt);
        const std::optional<double> price = object.readDoubleOrNull(priceAt);
        const double value = price && !std::isnan(*price) ? std::abs(amount) * *price : 0;
        (amount > 0 ? sums.income : sums.expense) += value;
        return true;
    });
    return sums;
}

QList<WarehouseTransaction> WarehouseTransactionDatabase::pageByDateRange(const DateTime& start, const DateTime& end,
                                                                          qint64 offset, qint64 limit)
{
    WarehouseTransactionQuery query(GetWarehouseTransactionCollection::warehouseTransactions(isar()));
    query.createdDateWithinDays(start, end);
    query.builder().sortByDesc(QStringLiteral("isarId")).offset(offset).limit(limit);
    return query.findAll();
}

qint64 WarehouseTransactionDatabase::countByDateRange(const DateTime& start, const DateTime& end)
{
    WarehouseTransactionQuery query(GetWarehouseTransactionCollection::warehouseTransactions(isar()));
    query.createdDateWithinDays(start, end);
    return query.builder().count();
}
