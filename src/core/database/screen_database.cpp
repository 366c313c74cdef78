/*
 * Keeps one flag in a box; set reads it through get and stores the opposite, so the first call on
 * an empty box stores true.
 */
#include "core/database/screen_database.h"

#include "core/database/box/box_store.h"

QCoro::Task<bool> ScreenDatabase::get()
{
    const auto box = co_await BoxStore::instance().open(kBoxName);
    const BoxValue v = box->get("key");
    co_return v.isNull() ? false : v.toBool();
}

QCoro::Task<> ScreenDatabase::set()
{
    const bool current = co_await get();
    const auto box = co_await BoxStore::instance().open(kBoxName);
    co_await box->put("key", !current);
}
