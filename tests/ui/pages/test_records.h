#pragma once
// Catalogue and order records as the till stores them, dated December 2026.
// The page tests add what else their case needs: stock, measure, lines.

#include "core/database/order_database.h"
#include "core/model/order_models/order_model.h"
#include "core/model/product_models/product_model.h"

#include "support/await_task.h"

inline Product testProduct(const QString& id, const QString& name, double price)
{
    Product p;
    p.id = id;
    p.name = name;
    p.price = price;
    p.cratedDate = QStringLiteral("2026-12-01T08:00:00.000");
    p.updatedDate = p.cratedDate;
    return p;
}

// An open order on `place`, without lines yet.
inline Order openPlaceOrder(const QString& id, const Place& place)
{
    Order o;
    o.id = id;
    o.createdDate = QStringLiteral("2026-12-14T12:00:00.000");
    o.updatedDate = o.createdDate;
    o.status = QStringLiteral("opened");
    o.place = place;
    return o;
}

// Saves `order` as the open order of its place, printing nothing.
inline void storePlaceOrder(Order order)
{
    test::awaitTask(OrderDatabase().setPlaceOrder(order, std::nullopt, order.place.id, {.disablePrint = true}));
}
