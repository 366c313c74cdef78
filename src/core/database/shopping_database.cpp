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
#include <QFuture>
#include <QMap>
#include <QPromise>
#include <QStringList>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <tuple>
#include <vector>

namespace {

std::tuple<int, int, int> localDay(const DateTime& t)
{
    const DateTime local = t.toLocal();
    return {local.year(), local.month(), local.day()};
}

// What the purchase figures need of every stored purchase, kept per box for
// the life of the process and brought up to date with the box's changes:
// its local day, its total and whether the record reads at all. Built once
// on a worker (each purchase decoded there once); a period's figures then
// read only the days of the period.
struct ShoppingDays {
    struct Entry {
        QDate day; // invalid: the date cannot be read
        double total = 0;
        bool readable = false;
    };
    struct Day {
        double total = 0;
        qint64 readable = 0;
        qint64 unreadable = 0;
    };
    quint64 revision = 0;
    bool built = false;
    QHash<BoxKey, Entry> byKey;
    QMap<QDate, Day> byDay;
    qint64 readable = 0;
    qint64 undated = 0; // purchases whose date cannot be read

    static Entry read(const Json& value)
    {
        Entry e;
        try {
            const Shopping s = Shopping::fromMap(value);
            const DateTime local = s.createdDate.toLocal();
            e.day = QDate(local.year(), local.month(), local.day());
            e.total = s.totalPrice;
            e.readable = true;
        } catch (const std::exception&) {
            try {
                const DateTime local = jsonDates::require(value, "createdDate").toLocal();
                e.day = QDate(local.year(), local.month(), local.day());
            } catch (const std::exception&) {
            }
        }
        return e;
    }
    void add(const BoxKey& key, const Entry& e)
    {
        byKey.insert(key, e);
        if (e.readable)
            ++readable;
        if (!e.day.isValid()) {
            ++undated;
            return;
        }
        Day& d = byDay[e.day];
        if (e.readable) {
            d.total += e.total;
            ++d.readable;
        } else {
            ++d.unreadable;
        }
    }
    void remove(const BoxKey& key)
    {
        const auto it = byKey.constFind(key);
        if (it == byKey.cend())
            return;
        const Entry e = it.value();
        byKey.erase(it);
        if (e.readable)
            --readable;
        if (!e.day.isValid()) {
            --undated;
            return;
        }
        Day& d = byDay[e.day];
        if (e.readable) {
            d.total -= e.total;
            --d.readable;
        } else {
            --d.unreadable;
        }
        if (d.readable == 0 && d.unreadable == 0)
            byDay.remove(e.day);
    }
};

QHash<QString, std::shared_ptr<ShoppingDays>>& shoppingDaysByBox()
{
    static QHash<QString, std::shared_ptr<ShoppingDays>> all;
    return all;
}

// A whole build of a box's days in flight: a second reader of the same
// revision (the dashboard asks the count and today's sum at once) awaits it
// instead of decoding every purchase again.
struct ShoppingDaysBuild {
    quint64 revision = 0;
    QPromise<void> done;
    std::shared_ptr<ShoppingDays> built; // none when the build failed
};

QHash<QString, std::shared_ptr<ShoppingDaysBuild>>& shoppingDaysBuilds()
{
    static QHash<QString, std::shared_ptr<ShoppingDaysBuild>> all;
    return all;
}

// Ends the build however the reader leaves it: those awaiting it go on.
class ShoppingDaysBuildEnds {
public:
    ShoppingDaysBuildEnds(QString name, std::shared_ptr<ShoppingDaysBuild> build)
        : _name(std::move(name)), _build(std::move(build))
    {
    }
    ~ShoppingDaysBuildEnds()
    {
        QHash<QString, std::shared_ptr<ShoppingDaysBuild>>& all = shoppingDaysBuilds();
        if (all.value(_name) == _build)
            all.remove(_name);
        _build->done.finish();
    }
    ShoppingDaysBuildEnds(const ShoppingDaysBuildEnds&) = delete;
    ShoppingDaysBuildEnds& operator=(const ShoppingDaysBuildEnds&) = delete;

private:
    QString _name;
    std::shared_ptr<ShoppingDaysBuild> _build;
};

// The days of `box`, current with its contents. A few changes since the
// last read are read here; a first read, or more changes than that, decode
// the whole box on workers.
QCoro::Task<std::shared_ptr<ShoppingDays>> shoppingDaysOf(std::shared_ptr<KeyValueBox> box)
{
    std::shared_ptr<ShoppingDays>& held = shoppingDaysByBox()[box->name()];
    std::shared_ptr<ShoppingDays> days = held;
    const quint64 revision = box->revision();
    if (days && days->built && days->revision == revision)
        co_return days;
    if (days && days->built) {
        const std::optional<QList<BoxKey>> changed = box->changedSince(days->revision);
        if (changed && changed->size() <= 64) {
            auto next = std::make_shared<ShoppingDays>(*days);
            for (const BoxKey& key : *changed) {
                next->remove(key);
                if (box->containsKey(key))
                    next->add(key, ShoppingDays::read(box->getJson(key)));
            }
            next->revision = revision;
            shoppingDaysByBox()[box->name()] = next;
            co_return next;
        }
    }
    const std::shared_ptr<ShoppingDaysBuild> running = shoppingDaysBuilds().value(box->name());
    if (running && running->revision == revision) {
        QFuture<void> finished = running->done.future();
        co_await finished;
        if (!running->built)
            throw std::runtime_error("the stored purchases could not be read");
        co_return running->built;
    }
    auto build = std::make_shared<ShoppingDaysBuild>();
    build->revision = revision;
    build->done.start();
    shoppingDaysBuilds().insert(box->name(), build);
    const ShoppingDaysBuildEnds ends(box->name(), build);
    auto keys = std::make_shared<const QList<BoxKey>>(box->keys());
    auto values = std::make_shared<const QList<KeyValueBox::EncodedValue>>(box->encodedValues());
    const qsizetype count = std::min(keys->size(), values->size());
    // The purchases are decoded in parts on workers at once, then counted
    // in key order on one.
    auto entries = std::make_shared<std::vector<ShoppingDays::Entry>>(size_t(count));
    const int parts = int(std::clamp<qsizetype>(count / 256, 1, Async::partsForCores()));
    const std::function<void(int, int)> readPart = [values, entries](int part, int parts) {
        const qsizetype n = qsizetype(entries->size());
        for (qsizetype i = n * part / parts; i < n * (part + 1) / parts; ++i) {
            try {
                (*entries)[size_t(i)] = ShoppingDays::read(KeyValueBox::readJsonValue(values->at(i)));
            } catch (const std::exception&) {
            }
        }
    };
    co_await Async::runParts(parts, readPart);
    auto built = std::make_shared<ShoppingDays>();
    Async::WorkerFn worker = [keys, entries, built](const QVariantMap&) -> QVariantMap {
        built->byKey.reserve(qsizetype(entries->size()));
        for (size_t i = 0; i < entries->size(); ++i)
            built->add(keys->at(qsizetype(i)), (*entries)[i]);
        return {};
    };
    co_await Async::runWorker(std::move(worker), QVariantMap());
    built->revision = revision;
    built->built = true;
    // A later read of the box may have been kept meanwhile.
    std::shared_ptr<ShoppingDays>& now = shoppingDaysByBox()[box->name()];
    if (!now || !now->built || now->revision <= revision)
        now = built;
    build->built = built;
    co_return built;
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
    // A purchase's movement is valued at the price the line was bought at,
    // not at the ingredient's price from before it.
    const auto atLinePrice = [](RecipeItem line) {
        if (line.price)
            line.ingredient.unitPrice = line.price;
        return line;
    };
    if (!stored) {
        const QString note = QStringLiteral("shopping");
        for (const RecipeItem& line : shopping.items)
            movements.bookMovement(atLinePrice(line), note);
    } else {
        for (const RecipeItem& change : stockChanges(shopping, stored))
            movements.bookMovement(atLinePrice(change), updatedNote);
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
    const std::shared_ptr<ShoppingDays> days = co_await shoppingDaysOf(b);
    const auto [y0, m0, d0] = localDay(start);
    const auto [y1, m1, d1] = localDay(end ? *end : start);
    const QDate first(y0, m0, d0);
    const QDate last(y1, m1, d1);
    // A purchase whose date cannot be read may be one of the period's.
    if (days->undated > 0)
        throw std::runtime_error("a stored purchase without a readable date");
    double total = 0;
    for (auto it = days->byDay.lowerBound(first); it != days->byDay.cend() && it.key() <= last; ++it) {
        if (it->unreadable > 0)
            throw std::runtime_error(QStringLiteral("a stored purchase of %1 cannot be read")
                                         .arg(it.key().toString(Qt::ISODate))
                                         .toStdString());
        total += it->total;
    }
    co_return total;
}

QCoro::Task<qint64> ShoppingDatabase::count()
{
    std::shared_ptr<KeyValueBox> b = co_await box();
    co_return (co_await shoppingDaysOf(b))->readable;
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
    co_await Async::runWorker(std::move(worker), QVariantMap());
    co_return std::move(*sums);
}

QCoro::Task<> ShoppingDatabase::clear()
{
    std::shared_ptr<KeyValueBox> b = co_await box();
    co_await b->clear();
}
