/*
 * Gives the movement log typed, chainable conditions and sorts over the general query builder.
 * Each named call adds to the builder held by the query, or lent to a group's filter, and returns
 * the same helper, so calls can be chained. Conditions and sorts come first; the find, count and
 * property calls then work on what has been added.
 */
#pragma once
// Named queries over the ingredient movement log.
//
//   // One ingredient over a range of days, newest first:
//   auto q = IngredientTransactionQuery(GetIngredientTransactionCollection::ingredientTransactions(isar))
//       .createdDateWithinDays(first, last).idEqualTo(ingredientId).sortByCreatedDateDesc();
//   double used = q.amountProperty().sum();

#include "core/database/object_db/isar.h"
#include "core/model/ingredient_models/ingredient_transaction.h"
#include "core/model/isar_query_ops.h"

// Shared by the query and by the filter used inside groups, so a condition written here is
// available in both. `Self` must be the deriving class, or the casts below are invalid.
template <class Self>
class IngredientTransactionQueryFilter : public CreatedDateQueryFilter<Self> {
public:
    Self& idEqualTo(const QString& ingredientId)
    {
        b().stringEqualTo(QStringLiteral("id"), ingredientId);
        return s();
    }

private:
    Self& s() { return static_cast<Self&>(*this); }
    auto& b() { return s().builder(); }
};

// Inherited by the query alone, which keeps sorting out of groups.
template <class Self>
class IngredientTransactionQuerySortBy : public CreatedDateQuerySortBy<Self> {};

// The helper a group's conditions receive; it holds a pointer to the group's builder and must not
// outlive the callback.
class IngredientTransactionFilter : public IsarEmbeddedFilter<IngredientTransactionFilter>,
                                    public IngredientTransactionQueryFilter<IngredientTransactionFilter> {
public:
    using IsarEmbeddedFilter::IsarEmbeddedFilter;
};

class IngredientTransactionQuery : public IsarTypedConditions<IngredientTransactionQuery, IngredientTransactionFilter>,
                                   public IngredientTransactionQueryFilter<IngredientTransactionQuery>,
                                   public IngredientTransactionQuerySortBy<IngredientTransactionQuery> {
public:
    // Starts with no named condition, so calling findAll() at once asks for the whole log.
    explicit IngredientTransactionQuery(IsarCollection<IngredientTransaction> collection)
        : _query(collection.filter())
    {
    }

    IsarQueryBuilder<IngredientTransaction>& builder() { return _query; }

    QList<IngredientTransaction> findAll() { return _query.findAll(); }
    std::optional<IngredientTransaction> findFirst() { return _query.findFirst(); }
    qint64 count() { return _query.count(); }

    // IngredientTransactionQueryProperty: the keys of the matches
    // (findAll<qint64>()), or their amounts (sum()).
    IsarPropertyQuery isarIdProperty() { return _query.property(QStringLiteral("isarId")); }
    // Amounts carry no direction: 3 sold and 5 bought sum to 8 when both movements match.
    IsarPropertyQuery amountProperty() { return _query.property(QStringLiteral("amount")); }

private:
    IsarQueryBuilder<IngredientTransaction> _query;
};

namespace GetIngredientTransactionCollection {
inline IsarCollection<IngredientTransaction> ingredientTransactions(Isar& isar)
{
    return isar.collection<IngredientTransaction>();
}
} // namespace GetIngredientTransactionCollection
