#pragma once
// Named queries over the ingredient movement log.
//
//   // One ingredient over a range of days, newest first:
//   auto q = IngredientTransactionQuery(GetIngredientTransactionCollection::ingredientTransactions(isar))
//       .createdDateWithinDays(first, last).idEqualTo(ingredientId).sortByCreatedDateDesc();
//   double used = q.amountProperty().sum();

#include "core/database/object_db/isar.h"
#include "core/model/day_range.h"
#include "core/model/ingredient_models/ingredient_transaction.h"
#include "core/model/isar_query_ops.h"

template <class Self>
class IngredientTransactionQueryFilter {
public:
    Self& idEqualTo(const QString& ingredientId)
    {
        b().stringEqualTo(QStringLiteral("id"), ingredientId);
        return s();
    }
    // Later than `bound`; an equal text is left out.
    Self& createdDateGreaterThan(const QString& bound)
    {
        b().stringGreaterThan(QStringLiteral("createdDate"), bound, false);
        return s();
    }
    // Between the two texts, both included unless told otherwise.
    Self& createdDateBetween(const QString& lower, const QString& upper, bool includeLower = true,
                             bool includeUpper = true)
    {
        b().stringBetween(QStringLiteral("createdDate"), lower, upper, includeLower, includeUpper);
        return s();
    }
    // On the days from `firstDay` to `lastDay`: [first 00:00, day after last 00:00).
    Self& createdDateWithinDays(const DateTime& firstDay, const DateTime& lastDay)
    {
        const DayRange r = dayRange(firstDay, lastDay);
        return createdDateBetween(r.lower, r.upper, true, false);
    }
    // The date part of one day ("2024-05-01").
    Self& createdDateStartsWith(const QString& prefix)
    {
        b().stringStartsWith(QStringLiteral("createdDate"), prefix);
        return s();
    }

private:
    Self& s() { return static_cast<Self&>(*this); }
    auto& b() { return s().builder(); }
};

template <class Self>
class IngredientTransactionQuerySortBy {
public:
    Self& sortByCreatedDateDesc()
    {
        Self& s = static_cast<Self&>(*this);
        s.builder().sortByDesc(QStringLiteral("createdDate"));
        return s;
    }
};

class IngredientTransactionFilter : public IsarEmbeddedFilter<IngredientTransactionFilter>,
                                    public IngredientTransactionQueryFilter<IngredientTransactionFilter> {
public:
    using IsarEmbeddedFilter::IsarEmbeddedFilter;
};

class IngredientTransactionQuery : public IsarTypedConditions<IngredientTransactionQuery, IngredientTransactionFilter>,
                                   public IngredientTransactionQueryFilter<IngredientTransactionQuery>,
                                   public IngredientTransactionQuerySortBy<IngredientTransactionQuery> {
public:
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
