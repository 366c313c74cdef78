#pragma once
// Records put in their stores as a till that kept them before the case
// began would hold them: written to their boxes as they are (ids, order,
// tables, stock), recording nothing. A save of a record goes through its
// store's rules, which keep what the till holds; these are what it holds.

#include "core/database/app_database.h"
#include "core/database/box/key_value_box.h"
#include "core/database/place_database.h"
#include "core/database/product_database.h"

#include <qcoro/qcorotask.h>

inline QCoro::Task<> seedPlaces(QList<Place> places)
{
    QList<std::pair<BoxKey, Json>> entries;
    for (const Place& p : places)
        entries.append({BoxKey(p.id), PlaceDatabase::toStored(p)});
    const std::shared_ptr<KeyValueBox> box = co_await AppDatabase::openBox(PlaceDatabase::kBoxName);
    co_await box->putAllJson(std::move(entries));
}

inline QCoro::Task<> seedProducts(QList<Product> products)
{
    QList<std::pair<BoxKey, Json>> entries;
    for (const Product& p : products)
        entries.append({BoxKey(p.id), p.toJson()});
    const std::shared_ptr<KeyValueBox> box = co_await AppDatabase::openBox(ProductDatabase::kBoxName);
    co_await box->putAllJson(std::move(entries));
}
