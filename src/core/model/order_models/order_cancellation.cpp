/*
 * Describes the stored form of cancellation rows, a collection keyed by isarId. Place, product and
 * employee names are kept as text beside their ids, so a row can be shown without looking those
 * records up.
 */
#include "core/model/order_models/order_cancellation.h"

const IsarSchema<OrderCancellationIsar>& OrderCancellationIsar::schema()
{
    using C = OrderCancellationIsar;
    // Both indexes are hashes, so they serve equality on the whole text but not a range of dates.
    // productName and employeeName have no index.
    static const auto s = isarCollectionSchema<C>(
        QStringLiteral("OrderCancellationIsar"), QStringLiteral("isarId"), &C::isarId,
        {
            isarProperty("amount", &C::amount),
            isarProperty("createdDate", &C::createdDate),
            isarProperty("employeeId", &C::employeeId),
            isarProperty("employeeName", &C::employeeName),
            isarProperty("employeeRole", &C::employeeRole),
            isarProperty("orderId", &C::orderId),
            isarProperty("placeId", &C::placeId),
            isarProperty("placeName", &C::placeName),
            isarProperty("productId", &C::productId),
            isarProperty("productName", &C::productName),
            isarProperty("reason", &C::reason),
        },
        {
            {.property = QStringLiteral("orderId"), .type = IsarIndexType::Hash, .caseSensitive = false},
            {.property = QStringLiteral("createdDate"), .type = IsarIndexType::Hash, .caseSensitive = false},
        });
    return s;
}
