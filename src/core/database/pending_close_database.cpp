/*
 * Keeps one JSON entry per place in a box that each call opens by name, so the object itself holds
 * no state. `keep` writes the entry whole, `get` rebuilds it field by field, and `drop` removes
 * it.
 */
#include "core/database/pending_close_database.h"

#include "core/database/app_database.h"
#include "core/database/box/key_value_box.h"

QCoro::Task<> PendingCloseDatabase::keep(QString placeId, PendingClose close)
{
    Json entry = Json::object();
    entry["requestId"] = close.requestId;
    entry["order"] = close.order.toJson();
    entry["skipFiscal"] = close.skipFiscal;
    entry["skipPrint"] = close.skipPrint;
    entry["draftSale"] = close.draftSale;
    const auto box = co_await AppDatabase::openBox(kBoxName);
    co_await box->putJson(placeId, std::move(entry));
}

QCoro::Task<std::optional<PendingClose>> PendingCloseDatabase::get(QString placeId)
{
    const auto box = co_await AppDatabase::openBox(kBoxName);
    const Json entry = box->getJson(placeId);
    if (!entry.is_object())
        co_return std::nullopt;
    PendingClose close;
    try {
        close.requestId = json::stringOr(entry, "requestId");
        const Json* order = json::find(entry, "order");
        // An entry without an order object has nothing to resend, so it counts as none.
        if (!order || !order->is_object())
            co_return std::nullopt;
        close.order = Order::fromJson(*order);
        // A flag that is missing or not a boolean reads as false and does not discard the entry.
        const auto flag = [&entry](const char* key) {
            const Json* v = json::find(entry, key);
            return v && v->is_boolean() && v->get<bool>();
        };
        close.skipFiscal = flag("skipFiscal");
        close.skipPrint = flag("skipPrint");
        close.draftSale = flag("draftSale");
    } catch (const JsonReadError&) {
        co_return std::nullopt;
    }
    // The main till recognises a resend by its request id, so an entry without one is given as
    // none even when its order was read.
    if (close.requestId.isEmpty())
        co_return std::nullopt;
    co_return close;
}

QCoro::Task<> PendingCloseDatabase::drop(QString placeId)
{
    const auto box = co_await AppDatabase::openBox(kBoxName);
    if (box->containsKey(placeId))
        co_await box->deleteKey(placeId);
}
