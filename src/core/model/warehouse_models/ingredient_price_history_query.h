/*
 * Builds typed queries over stored prices out of mixin classes. Each mixin takes the final class
 * as Self, reaches that class's builder() and returns Self, so calls can be chained. Conditions
 * gather in the one builder the query holds until a find or a count runs it.
 */
#pragma once
// Named queries over the ingredient price history.
//
//   // One ingredient's prices, newest first:
//   IngredientPriceHistoryQuery(GetIngredientPriceHistoryCollection::ingredientPriceHistorys(isar))
//       .ingredientIdEqualTo(id).sortByCreatedDateDesc().findAll();

#include "core/database/object_db/isar.h"
#include "core/model/isar_query_ops.h"
#include "core/model/warehouse_models/ingredient_price_history.h"

template <class Self>
class IngredientPriceHistoryQueryFilter {
public:
    Self& ingredientIdEqualTo(const QString& id)
    {
        // The cast is valid only because Self itself derives from this mixin; another class passed
        // as Self would be undefined behaviour.
        Self& s = static_cast<Self&>(*this);
        s.builder().stringEqualTo(QStringLiteral("ingredientId"), id);
        return s;
    }
};

template <class Self>
class IngredientPriceHistoryQuerySortBy : public CreatedDateQuerySortBy<Self> {};

// Offers the same conditions inside a group; it has no sort mixin, so ordering belongs on the
// query itself.
class IngredientPriceHistoryFilter : public IsarEmbeddedFilter<IngredientPriceHistoryFilter>,
                                     public IngredientPriceHistoryQueryFilter<IngredientPriceHistoryFilter> {
public:
    using IsarEmbeddedFilter::IsarEmbeddedFilter;
};

class IngredientPriceHistoryQuery
    : public IsarTypedConditions<IngredientPriceHistoryQuery, IngredientPriceHistoryFilter>,
      public IngredientPriceHistoryQueryFilter<IngredientPriceHistoryQuery>,
      public IngredientPriceHistoryQuerySortBy<IngredientPriceHistoryQuery> {
public:
    explicit IngredientPriceHistoryQuery(IsarCollection<IngredientPriceHistory> collection)
        : _query(collection.filter())
    {
    }

    // Must return a reference: on a copy, the conditions added by the mixins would be lost.
    IsarQueryBuilder<IngredientPriceHistory>& builder() { return _query; }

    QList<IngredientPriceHistory> findAll() { return _query.findAll(); }
    std::optional<IngredientPriceHistory> findFirst() { return _query.findFirst(); }
    qint64 count() { return _query.count(); }

private:
    IsarQueryBuilder<IngredientPriceHistory> _query;
};

namespace GetIngredientPriceHistoryCollection {
inline IsarCollection<IngredientPriceHistory> ingredientPriceHistorys(Isar& isar)
{
    return isar.collection<IngredientPriceHistory>();
}
} // namespace GetIngredientPriceHistoryCollection
