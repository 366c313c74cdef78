/*
 * Stores service percents in a local box and splits an order's payment lines into cash and the
 * rest. get, set and delete_ first await connectionStatus(): when connected, get asks the remote
 * side and the two writes throw, otherwise they work on the box. Each write hands RecordWrite the
 * box, the id and a ChangeRequest carrying that same id. calcPayments stands apart and works only
 * from the order it is given.
 */
#include "core/database/order_percent_database.h"

#include "core/cloud/local_changes.h"
#include "core/database/box/key_value_box.h"
#include "core/database/record_write.h"
#include "core/model/order_models/order_model.h"

#include <cmath>

OrderPercentDatabase::OrderPercentDatabase(ApiBase api, OfflineQueueService* offlineQueue)
    : AppDatabase(kBoxName), OrderDatabaseRepository(std::move(api), offlineQueue)
{
}

QCoro::Task<QList<Percent>> OrderPercentDatabase::get()
{
    QList<Percent> out;
    const auto connected = co_await connectionStatus();
    if (connected) {
        const std::optional<Json> data = co_await getRemote(QStringLiteral("percents"));
        if (data) {
            const Json list = decodeData(*data);
            // An empty array counts as an answer, so the result is then an empty list and the box
            // is not read. A missing or non-array answer falls through to the box.
            if (list.is_array()) {
                for (const Json& p : list)
                    out.append(Percent::servicePercentFromJson(p));
                co_return out;
            }
        }
    }
    const std::shared_ptr<KeyValueBox> b = co_await box();
    for (const Json& p : b->jsonValues())
        out.append(Percent::servicePercentFromJson(p));
    co_return out;
}

QCoro::Task<> OrderPercentDatabase::set(Percent& percent)
{
    const auto connected = co_await connectionStatus();
    if (connected)
        throw ServicePercentOnTerminal();
    // Overwrites any id the caller passed, so setting the same percent twice stores two records.
    percent.id = generateID();
    const QString id = percent.id;
    const std::shared_ptr<KeyValueBox> b = co_await box();
    ChangeRequest change{Entity::PERCENT, PercentEvent::PERCENT_CREATED, id};
    co_await RecordWrite::put(b, id, percent.servicePercentJson(), std::move(change));
}

QCoro::Task<> OrderPercentDatabase::delete_(QString id)
{
    const auto connected = co_await connectionStatus();
    if (connected)
        throw ServicePercentOnTerminal();
    // An unknown id ends here, so no deletion is recorded for something never stored.
    const auto existing = co_await getPercentById(id);
    if (!existing)
        co_return;
    const std::shared_ptr<KeyValueBox> b = co_await box();
    ChangeRequest change{Entity::PERCENT, PercentEvent::PERCENT_DELETED, id};
    co_await RecordWrite::remove(b, id, std::move(change));
}

QCoro::Task<std::optional<Percent>> OrderPercentDatabase::getPercentById(QString id)
{
    const std::shared_ptr<KeyValueBox> b = co_await box();
    const Json value = b->getJson(id);
    if (value.is_null())
        co_return std::nullopt;
    co_return Percent::servicePercentFromJson(value);
}

namespace {
// The whole part, towards zero; nothing for a value that is not a number.
qint64 wholePart(double value)
{
    // NaN and infinity must not reach the cast, which is undefined for them.
    return std::isfinite(value) ? qint64(value) : 0;
}
} // namespace

PaymentSplit calcPayments(const Order& order)
{
    PaymentSplit split;
    if (order.paymentTypes.isEmpty()) {
        split.cash = wholePart(order.price);
        return split;
    }
    for (const Percent& line : order.paymentTypes) {
        // Cut before adding: two cash lines of 10.6 give 20, not 21.
        const qint64 whole = wholePart(line.percent);
        if (line.name == QLatin1String("cash"))
            split.cash += whole;
        else
            split.other += whole;
    }
    return split;
}
