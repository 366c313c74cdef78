/*
 * Builds typed queries by gathering conditions in one IsarQueryBuilder held by the query object.
 * Each condition returns the object itself, so calls chain, and findAll, findFirst or count then
 * runs what was gathered. The conditions live in a template base shared by the query and the
 * filter class, and reach the builder through the derived class.
 */
#pragma once
// Named queries over the warehouse stock movements.
//
//   // Waste of a range of days, newest first:
//   WarehouseTransactionQuery(GetWarehouseTransactionCollection::warehouseTransactions(isar))
//       .createdDateWithinDays(first, last).typeEqualTo(WarehouseTransactionType::waste)
//       .sortByCreatedDateDesc().findAll();

#include "core/database/object_db/isar.h"
#include "core/model/isar_query_ops.h"
#include "core/model/warehouse_models/warehouse_transaction.h"

template <class Self>
class WarehouseTransactionQueryFilter : public CreatedDateQueryFilter<Self> {
public:
    // Exact and case-sensitive: "waste" does not match "waste_auto".
    Self& typeEqualTo(const QString& type)
    {
        // The field is named by text, which the compiler can't check: renaming the member means
        // changing this string and the schema too.
        b().stringEqualTo(QStringLiteral("type"), type);
        return s();
    }
    Self& ingredientIdEqualTo(const QString& ingredientId)
    {
        b().stringEqualTo(QStringLiteral("ingredientId"), ingredientId);
        return s();
    }

private:
    // The cast holds only while Self is the class deriving from this template, as in both uses
    // below.
    Self& s() { return static_cast<Self&>(*this); }
    auto& b() { return s().builder(); }
};

template <class Self>
class WarehouseTransactionQuerySortBy : public CreatedDateQuerySortBy<Self> {};

class WarehouseTransactionFilter : public IsarEmbeddedFilter<WarehouseTransactionFilter>,
                                   public WarehouseTransactionQueryFilter<WarehouseTransactionFilter> {
public:
    using IsarEmbeddedFilter::IsarEmbeddedFilter;
};

class WarehouseTransactionQuery : public IsarTypedConditions<WarehouseTransactionQuery, WarehouseTransactionFilter>,
                                  public WarehouseTransactionQueryFilter<WarehouseTransactionQuery>,
                                  public WarehouseTransactionQuerySortBy<WarehouseTransactionQuery> {
public:
    explicit WarehouseTransactionQuery(IsarCollection<WarehouseTransaction> collection)
        : _query(collection.filter())
    {
    }

    // Public because the condition base calls it from outside this class. It hands out the member
    // itself, so a condition changes this query and not a copy.
    IsarQueryBuilder<WarehouseTransaction>& builder() { return _query; }

    QList<WarehouseTransaction> findAll() { return _query.findAll(); }
    std::optional<WarehouseTransaction> findFirst() { return _query.findFirst(); }
    qint64 count() { return _query.count(); }

private:
    // Conditions pile up here and nothing clears them, so a different search needs a new query
    // object.
    IsarQueryBuilder<WarehouseTransaction> _query;
};

namespace GetWarehouseTransactionCollection {
inline IsarCollection<WarehouseTransaction> warehouseTransactions(Isar& isar)
{
    return isar.collection<WarehouseTransaction>();
}
} // namespace GetWarehouseTransactionCollection
