#include "core/database/warehouse_transaction_database.h"

#include "core/database/isar_converters.h"
#include "core/database/isar_database.h"
#include "core/model/ingredient_models/ingredient_transaction.h"
#include "core/model/product_models/product_model.h"
#include "core/model/product_models/recipe_item_model.h"
#include "core/model/warehouse_models/warehouse_transaction_query.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace {

// The query's movements, newest createdDate first and, at equal times, last
// written first. They are read in the order of writing (one pass over the
// stored rows, no sort of their date texts there) and sorted here only when
// a movement was written with an earlier time than one before it (a
// terminal's posted movement may carry its own date).
QList<WarehouseTransaction> newestMovementsFirst(WarehouseTransactionQuery& query)
{
    query.builder().sortByDesc(QStringLiteral("isarId"));
    QList<WarehouseTransaction> rows = query.findAll();
    const auto later = [](const WarehouseTransaction& a, const WarehouseTransaction& b) {
        return a.createdDate.get() > b.createdDate.get();
    };
    if (!std::is_sorted(rows.begin(), rows.end(), later))
        std::stable_sort(rows.begin(), rows.end(), later);
    return rows;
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
        const QString id = object.readString(idAt);
        auto found = index.constFind(id);
        if (found == index.cend()) {
            found = index.insert(id, sums.size());
            sums.append({id, object.readString(nameAt), 0, 0});
        }
        IngredientSum& sum = sums[*found];
        const double taken = -object.readDouble(amountAt);
        const std::optional<double> price = object.readDoubleOrNull(priceAt);
        sum.quantity += taken;
        if (price && !std::isnan(*price))
            sum.cost += taken * *price;
        return true;
    });
    return sums;
}
