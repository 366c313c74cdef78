/*
 * Turns the page's filter into one database query and returns a single page of orders ready to
 * show. Each set filter narrows the query, the search text adds one group of alternatives, and the
 * database sorts by creation date and cuts out the page. The records then become orders with a
 * status filled in, and are reordered with closed ones last. That reordering sees one page only,
 * so an open order on page 2 never moves up to page 1.
 */
#include "ui/screens/order_screens/orders_widgets/orders_query.h"

#include "core/database/object_db/isar.h"
#include "core/model/order_models/order.h"
#include "core/model/order_models/order_query.h"

#include <algorithm>

namespace OrdersQuery {

// A missing status counts as not closed.
bool isClosed(const std::optional<QString>& status)
{
    return status
        && (*status == QLatin1String("completed") || *status == QLatin1String("cancelled")
            || *status == QLatin1String("refunded"));
}

QList<Order> loadPage(Isar& isar, const OrdersFilter& filter, int page)
{
    const QString s = filter.search.trimmed();
    bool isNumber = false;
    // toLongLong refuses texts beyond the 64-bit range instead of wrapping.
    const qint64 number = s.toLongLong(&isNumber);

    OrderIsarQuery q(GetOrderIsarCollection::orderIsars(isar));
    q.optional(!filter.allDates, [&](OrderIsarQuery& c) { c.createdDateWithinDays(filter.day, filter.day); });
    if (filter.status != QLatin1String("all")) {
        // Choosing "cancelled" also lists refunded orders; other statuses match exactly.
        if (filter.status == QLatin1String("cancelled")) {
            q.group([](OrderIsarFilter& g) {
                g.statusEqualTo(QStringLiteral("cancelled")).or_().statusEqualTo(QStringLiteral("refunded"));
            });
        } else {
            q.statusEqualTo(filter.status);
        }
    }
    if (filter.placeId)
        q.place([&](PlaceIsarFilter& p) { p.idEqualTo(*filter.placeId); });
    if (filter.employeeId)
        q.employee([&](EmployeeIsarFilter& e) { e.idEqualTo(*filter.employeeId); });
    if (filter.productId) {
        q.productsElement([&](OrderItemIsarFilter& line) {
            line.product([&](ProductIsarFilter& p) { p.idEqualTo(*filter.productId); });
        });
    }
    if (!s.isEmpty()) {
        // The group keeps the alternatives together as one condition, so a search hit must still
        // pass the filters above.
        q.group([&](OrderIsarFilter& g) {
            g.idContains(s)
                .or_()
                .noteContains(s)
                .or_()
                .customer([&](CustomerIsarFilter& c) { c.nameContains(s); })
                .or_()
                .employee([&](EmployeeIsarFilter& e) { e.fullnameContains(s); })
                .or_()
                .place([&](PlaceIsarFilter& p) { p.nameContains(s); });
            if (isNumber)
                g.or_().fiscalReceiptSeqEqualTo(number);
        });
    }
    // Pages count from 1 and lower values read as page 1; page 3 skips two full pages. Widening to
    // 64 bits before multiplying keeps a large page number from overflowing.
    const QList<OrderIsar> records =
        q.sortByCreatedDateDesc().offset(qint64(std::max(page, 1) - 1) * pageSize).limit(pageSize).findAll();

    QList<Order> orders;
    orders.reserve(records.size());
    for (const OrderIsar& r : records) {
        Order o = Order::fromIsar(r);
        // Must happen before sortPage, which would otherwise place a closed record without a
        // status among the open ones.
        if (!o.status)
            o.status = r.closed ? QStringLiteral("completed") : QStringLiteral("opened");
        orders.append(std::move(o));
    }
    sortPage(orders);
    return orders;
}

void sortPage(QList<Order>& orders)
{
    // Stands in for a date that can't be parsed, so such an order sorts as if made at the start of
    // 2000.
    static const DateTime fallback = DateTime::local(2000);
    auto when = [](const Order& o) {
        const std::optional<DateTime> d = DateTime::tryParse(o.createdDate);
        return d ? *d : fallback;
    };
    // Newest first within the open and closed halves; equal dates keep the order the query gave.
    std::stable_sort(orders.begin(), orders.end(), [&](const Order& a, const Order& b) {
        const bool ca = isClosed(a.status);
        const bool cb = isClosed(b.status);
        if (ca != cb)
            return !ca;
        return when(b) < when(a);
    });
}

} // namespace OrdersQuery
