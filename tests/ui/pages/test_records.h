#pragma once
// Catalogue and order records as the till stores them, dated December 2026.
// The page tests add what else their case needs: stock, measure, lines.

#include "core/database/app_database.h"
#include "core/database/box/key_value_box.h"
#include "core/database/order_database.h"
#include "core/database/place_database.h"
#include "core/model/order_models/order_model.h"
#include "core/model/product_models/product_model.h"

#include "support/await_task.h"
#include "support/kept_records.h"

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
// A product in stock, counted in pieces, as the order-taking tests sell it.
inline Product stockedProduct(const QString& id, const QString& name, double price, double stock = 10,
                              std::optional<QString> barcode = {})
{
    Product p = testProduct(id, name, price);
    p.amount = stock;
    p.measure = "dona";
    p.barcode = barcode;
    return p;
}

inline Place namedPlace(const QString& id, const QString& name)
{
    Place p;
    p.id = id;
    p.name = name;
    return p;
}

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
