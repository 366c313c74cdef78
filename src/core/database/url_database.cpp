/*
 * Reads one value from a box opened on each call; a null value becomes nullopt, another its text.
 */
#include "core/database/url_database.h"

#include "core/database/app_database.h"
#include "core/database/box/key_value_box.h"

QCoro::Task<std::optional<QString>> UrlDatabase::get()
{
    const auto box = co_await AppDatabase::openBox(kBoxName);
    const BoxValue v = box->get("url");
    if (v.isNull())
        co_return std::nullopt;
    co_return std::optional<QString>(v.toString());
}
