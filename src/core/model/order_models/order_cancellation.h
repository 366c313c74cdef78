#pragma once
// One quantity taken off a saved order line: which order, place, product and
// employee, how much, why and when. Rows are only ever added.

#include "core/database/object_db/isar.h"
#include "core/database/object_db/late.h"
#include "core/model/isar_query_ops.h"

#include <QString>

#include <optional>

struct OrderCancellationIsar {
    qint64 isarId = isarAutoIncrement;
    Late<QString> orderId;
    Late<QString> placeId;
    Late<QString> placeName;
    Late<QString> productId;
    Late<QString> productName;
    // The quantity taken off, a positive number.
    Late<double> amount;
    // Absent when none was given; "[SYS]..." marks a row the order store
    // wrote for a decrease that came without a reason.
    std::optional<QString> reason;
    Late<QString> employeeId;
    Late<QString> employeeName;
    Late<QString> employeeRole;
    // Local ISO-8601 text without a zone mark.
    Late<QString> createdDate;

    static const IsarSchema<OrderCancellationIsar>& schema();
};

template <class Self>
class OrderCancellationIsarQueryFilter : public CreatedDateQueryFilter<Self> {
public:
    Self& productNameEqualTo(const QString& value)
    {
        b().stringEqualTo(QStringLiteral("productName"), value);
        return s();
    }
    Self& employeeNameEqualTo(const QString& value)
    {
        b().stringEqualTo(QStringLiteral("employeeName"), value);
        return s();
    }

private:
    Self& s() { return static_cast<Self&>(*this); }
    auto& b() { return s().builder(); }
};

template <class Self>
class OrderCancellationIsarQuerySortBy : public CreatedDateQuerySortBy<Self> {};

class OrderCancellationIsarFilter
    : public IsarEmbeddedFilter<OrderCancellationIsarFilter>,
      public OrderCancellationIsarQueryFilter<OrderCancellationIsarFilter> {
public:
    using IsarEmbeddedFilter::IsarEmbeddedFilter;
};

class OrderCancellationIsarQuery
    : public IsarTypedConditions<OrderCancellationIsarQuery, OrderCancellationIsarFilter>,
      public OrderCancellationIsarQueryFilter<OrderCancellationIsarQuery>,
      public OrderCancellationIsarQuerySortBy<OrderCancellationIsarQuery> {
public:
    explicit OrderCancellationIsarQuery(IsarCollection<OrderCancellationIsar> collection)
        : _query(collection.filter())
    {
    }

    IsarQueryBuilder<OrderCancellationIsar>& builder() { return _query; }

    QList<OrderCancellationIsar> findAll() { return _query.findAll(); }
    qint64 count() { return _query.count(); }

private:
    IsarQueryBuilder<OrderCancellationIsar> _query;
};

namespace GetOrderCancellationIsarCollection {
inline IsarCollection<OrderCancellationIsar> orderCancellationIsars(Isar& isar)
{
    return isar.collection<OrderCancellationIsar>();
}
} // namespace GetOrderCancellationIsarCollection
