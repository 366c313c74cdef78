#include "core/database/shopping_database.h"

#include "core/cloud/local_changes.h"
#include "core/database/box/box_store.h"
#include "core/database/price_history_database.h"
#include "core/database/warehouse_transaction_database.h"
#include "core/model/json_dates.h"
#include "core/utils/async.h"
#include "core/utils/json.h"

#include <QDebug>
#include <QHash>
#include <QStringList>

#include <memory>
#include <tuple>

namespace {

std::tuple<int, int, int> localDay(const DateTime& t)
{
    const DateTime local = t.toLocal();
    return {local.year(), local.month(), local.day()};
}

} // namespace

ShoppingDatabase::ShoppingDatabase(QString boxName) : _boxName(std::move(boxName)) {}

QCoro::Task<std::shared_ptr<KeyValueBox>> ShoppingDatabase::box() const
{
    return BoxStore::instance().open(_boxName);
}

QList<RecipeItem> ShoppingDatabase::stockChanges(const Shopping& updated, const std::optional<Shopping>& stored)
{
    QStringList order;
    QHash<QString, RecipeItem> changes;
    for (const RecipeItem& line : updated.items) {
        const QString& id = line.ingredient.id;
        if (!changes.contains(id)) {
            order.append(id);
            RecipeItem change = line;
            change.amount = 0;
            changes.insert(id, change);
        }
        RecipeItem& change = changes[id];
        const double sum = change.amount + line.amount;
        change = line;
        change.amount = sum;
    }
    if (stored) {
        for (const RecipeItem& line : stored->items) {
            const QString& id = line.ingredient.id;
            if (!changes.contains(id)) {
                order.append(id);
                RecipeItem change = line;
                change.amount = 0;
                changes.insert(id, change);
            }
            changes[id].amount -= line.amount;
        }
    }
    QList<RecipeItem> out;
    for (const QString& id : order) {
        if (changes[id].amount != 0)
            out.append(changes[id]);
    }
    return out;
}

QCoro::Task<> ShoppingDatabase::createShopping(Shopping shopping, QString updatedNote)
{
    const std::optional<Shopping> stored = co_await getShopping(shopping.id);
    WarehouseTransactionDatabase movements;
    if (!stored) {
        const QString note = QStringLiteral("shopping");
        for (const RecipeItem& line : shopping.items)
            movements.bookMovement(line, note);
    } else {
        for (const RecipeItem& change : stockChanges(shopping, stored))
            movements.bookMovement(change, updatedNote);
    }
    PriceHistoryDatabase().recordShopping(shopping);

    std::shared_ptr<KeyValueBox> b = co_await box();
    co_await b->putJson(shopping.id, shopping.toMap());
    const auto event = stored ? ShoppingEvent::SHOPPING_UPDATED : ShoppingEvent::SHOPPING_CREATED;
    co_await LocalChanges::instance().saveChange(Entity::SHOPPING, event, shopping.id);
}

QCoro::Task<std::optional<Shopping>> ShoppingDatabase::getShopping(QString id)
{
    std::shared_ptr<KeyValueBox> b = co_await box();
    const Json value = b->getJson(id);
    if (value.is_null())
        co_return std::nullopt;
    try {
        co_return Shopping::fromMap(value);
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

QCoro::Task<QList<Shopping>> ShoppingDatabase::get()
{
    std::shared_ptr<KeyValueBox> b = co_await box();
    QList<Shopping> out;
    for (const Json& value : b->jsonValues()) {
        try {
            out.append(Shopping::fromMap(value));
        } catch (const std::exception& e) {
            qWarning().noquote() << QStringLiteral("Shopping fromMap():") << QString::fromUtf8(e.what());
        }
    }
    co_return out;
}

QCoro::Task<double> ShoppingDatabase::getShoppingStats(DateTime start, std::optional<DateTime> end)
{
    std::shared_ptr<KeyValueBox> b = co_await box();
    const auto first = localDay(start);
    const auto last = localDay(end ? *end : start);
    double total = 0;
    for (const Json& value : b->jsonValues()) {
        const Shopping shopping = Shopping::fromMap(value);
        const auto day = localDay(shopping.createdDate);
        if (day >= first && day <= last)
            total += shopping.totalPrice;
    }
    co_return total;
}

QCoro::Task<QHash<QDate, ShoppingDatabase::DaySum>> ShoppingDatabase::daySums()
{
    std::shared_ptr<KeyValueBox> b = co_await box();
    auto values = std::make_shared<const QList<KeyValueBox::EncodedValue>>(b->encodedValues());
    auto sums = std::make_shared<QHash<QDate, DaySum>>();
    Async::WorkerFn worker = [values, sums](const QVariantMap&) -> QVariantMap {
        for (const KeyValueBox::EncodedValue& value : *values) {
            try {
                const Json j = KeyValueBox::readJsonValue(value);
                const DateTime local = jsonDates::require(j, "createdDate").toLocal();
                const double total = json::requireNumber(j, "totalPrice");
                DaySum& day = (*sums)[QDate(local.year(), local.month(), local.day())];
                ++day.count;
                day.total += total;
            } catch (const std::exception&) {
                continue; // unreadable: get() reports it
            }
        }
        return {};
    };
    co_await Async::runWorker(std::move(worker), {});
    co_return std::move(*sums);
}

QCoro::Task<> ShoppingDatabase::clear()
{
    std::shared_ptr<KeyValueBox> b = co_await box();
    co_await b->clear();
}
