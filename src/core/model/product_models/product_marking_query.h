/*
 * Lets callers build a query over product markings by chaining named conditions and then run it.
 * The conditions live in one mixin, which both the filter and the query class inherit, passing
 * themselves as Self. Each condition goes into the builder that Self supplies and returns Self, so
 * the next call in the chain sees the full class. Nothing is read until findAll, findFirst or
 * count is called.
 */
#pragma once
// Named queries over the product markings.

#include "core/database/object_db/isar.h"
#include "core/model/isar_query_ops.h"
#include "core/model/product_models/product_marking_model.h"

template <class Self>
class ProductMarkingIsarQueryFilter {
public:
    Self& idEqualTo(const QString& id)
    {
        // The property is named by text, so a wrong name is not caught by the compiler; it must be
        // one that the schema lists.
        b().stringEqualTo(QStringLiteral("id"), id);
        return s();
    }
    // Exact and case-sensitive: the caller trims a scanned code first.
    Self& markingCodeEqualTo(const QString& code)
    {
        b().stringEqualTo(QStringLiteral("markingCode"), code);
        return s();
    }
    Self& productIdEqualTo(const QString& productId)
    {
        b().stringEqualTo(QStringLiteral("productId"), productId);
        return s();
    }

private:
    // The cast holds only because Self derives from this mixin; a class must pass its own type as
    // Self.
    Self& s() { return static_cast<Self&>(*this); }
    auto& b() { return s().builder(); }
};

class ProductMarkingIsarFilter : public IsarEmbeddedFilter<ProductMarkingIsarFilter>,
                                 public ProductMarkingIsarQueryFilter<ProductMarkingIsarFilter> {
public:
    using IsarEmbeddedFilter::IsarEmbeddedFilter;
};

class ProductMarkingIsarQuery : public IsarTypedConditions<ProductMarkingIsarQuery, ProductMarkingIsarFilter>,
                                public ProductMarkingIsarQueryFilter<ProductMarkingIsarQuery> {
public:
    explicit ProductMarkingIsarQuery(IsarCollection<ProductMarkingIsar> collection) : _query(collection.filter()) {}

    // Public because the mixin reaches the builder through Self, from outside this class.
    IsarQueryBuilder<ProductMarkingIsar>& builder() { return _query; }

    QList<ProductMarkingIsar> findAll() { return _query.findAll(); }
    std::optional<ProductMarkingIsar> findFirst() { return _query.findFirst(); }
    qint64 count() { return _query.count(); }

private:
    IsarQueryBuilder<ProductMarkingIsar> _query;
};

namespace GetProductMarkingIsarCollection {
inline IsarCollection<ProductMarkingIsar> productMarkingIsars(Isar& isar)
{
    return isar.collection<ProductMarkingIsar>();
}
} // namespace GetProductMarkingIsarCollection
