/*
 * Keeps one order per place as JSON in a box, which is opened by name on each call; a later keep()
 * for the same place replaces the earlier order.
 */
#include "core/database/draft_sale_database.h"

#include "core/database/app_database.h"
#include "core/database/box/key_value_box.h"

QCoro::Task<> DraftSaleDatabase::keep(QString placeId, Order sale)
{
    const auto box = co_await AppDatabase::openBox(kBoxName);
    co_await box->putJson(placeId, sale.toJson());
}

QCoro::Task<std::optional<Order>> DraftSaleDatabase::get(QString placeId)
{
    const auto box = co_await AppDatabase::openBox(kBoxName);
    const Json entry = box->getJson(placeId);
    if (!entry.is_object())
        co_return std::nullopt;
    std::optional<Order> sale;
    try {
        sale = Order::fromJson(entry);
    } catch (const JsonReadError&) {
        co_return std::nullopt;
    }
    // Without its id a retry could not be the same sale, so such an entry counts as none.
    if (sale->id.isEmpty())
        co_return std::nullopt;
    co_return sale;
}

QCoro::Task<> DraftSaleDatabase::drop(QString placeId)
{
    const auto box = co_await AppDatabase::openBox(kBoxName);
    if (box->containsKey(placeId))
        co_await box->deleteKey(placeId);
}
