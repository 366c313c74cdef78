/*
 * Drains the local change outbox to the cloud and later checks what arrived. sync() guards
 * runSync() with a busy flag and a back-off; runSync() first lets runMigrations() fill the outbox,
 * then loops: getEvents() pairs entries with current record data through the _readers table,
 * _services sends them, and the answer decides which entries are deleted. reconcile() guards
 * runReconcile() with its own flag and works from the acknowledged mark that runSync() stores in
 * _versions. An entry leaves the outbox once the cloud has taken it, or when its record no longer
 * exists and the entry is not a deletion.
 */
#include "core/cloud/tavrix_cloud_controller.h"

#include "core/cloud/models/cloud_event.h"
#include "core/database/app_database.h"
#include "core/database/app_state_database.h"
#include "core/database/box/key_value_box.h"
#include "core/database/category_database.h"
#include "core/database/customer_database.h"
#include "core/database/employee_database.h"
#include "core/database/order_database.h"
#include "core/database/order_percent_database.h"
#include "core/database/place_database.h"
#include "core/database/product_database.h"
#include "core/database/recipe_database.h"
#include "core/database/role_database.h"
#include "core/database/shopping_database.h"
#include "core/database/transactions_database.h"
#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "core/utils/json.h"
#include "core/utils/uuid.h"

#include <QDebug>
#include <QSet>

#include <algorithm>

namespace {

void say(const QString& line)
{
    qInfo().noquote() << line;
}

// Formats sequence numbers for the console: 3 and 7 give "[3, 7]", an empty list gives "[]".
QString joinNumbers(const QList<qint64>& numbers)
{
    QStringList parts;
    for (qint64 n : numbers)
        parts << QString::number(n);
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// Carries "no record" through unchanged, so getEvents() can tell a missing record from an empty
// one. It needs a toJson() on the record type; readers whose records are written by another method
// build their result themselves.
template <typename T>
std::optional<Json> jsonOf(const std::optional<T>& record)
{
    if (!record)
        return std::nullopt;
    return record->toJson();
}

// Records one creation entry for each record of a full read (the initial
// upload).
template <typename T>
QCoro::Task<> migrateEntity(QList<T> records, Entity entity, EntityEvent event,
                            std::function<std::optional<QString>(const T&)> imageOf = {})
{
    for (const T& record : records) {
        // Calling an empty std::function throws, so imageOf is tested first; record types that
        // pass none are recorded without an image.
        const std::optional<QString> image = imageOf ? imageOf(record) : std::nullopt;
        // One entry is awaited before the next begins, so records go in list order. An exception
        // leaves the rest of the list unrecorded and ends up in the catch of runMigrations().
        co_await LocalChanges::instance().saveChange(entity, event, record.id, image);
    }
}

// 86,400 seconds times 1,000,000 is 86,400,000,000, more than 32 bits hold, hence the LL suffix.
constexpr qint64 kDayMicros = 86'400LL * 1'000'000;

} // namespace

// ---- migration status ---------------------------------------------------------

QCoro::Task<bool> MigrationStatus::getStatus()
{
    try {
        auto box = co_await AppDatabase::openBox(kBoxName);
        const Json value = box->getJson(kKey);
        // The type is tested before the value is taken, so an absent or non-boolean value reads as
        // false instead of causing a conversion error.
        co_return value.is_boolean() && value.get<bool>();
    } catch (...) {
        // A box that cannot be opened counts as "not done", so runMigrations() will take the
        // initial upload as still to do.
        co_return false;
    }
}

QCoro::Task<> MigrationStatus::saveStatus(bool status)
{
    auto box = co_await AppDatabase::openBox(kBoxName);
    co_await box->putJson(kKey, Json(status));
}

// ---- the controller -------------------------------------------------------------

TavrixCloudController::TavrixCloudController(TavrixCloudServices::Options options)
    : _services(std::move(options))
{
    // The readers take the id by value: each coroutine frame then owns its copy for as long as it
    // is suspended. They run when a batch is built, so an entry carries the record as it is at
    // sending time, not as it was when the change was recorded.
    _readers[Entity::PRODUCT] = [](QString id) -> QCoro::Task<std::optional<Json>> {
        const std::optional<Product> p = co_await ProductDatabase().getProductById(id);
        if (!p)
            co_return std::nullopt;
        Json j = p->toJson();
        // The stored amount of an unlimited product is replaced in the outgoing copy only; the
        // database record keeps its own value.
        if (p->unlimited)
            j["amount"] = 0;
        co_return j;
    };
    _readers[Entity::ORDER] = [](QString id) -> QCoro::Task<std::optional<Json>> {
        co_return jsonOf(OrderDatabase().getOrderById(id));
    };
    _readers[Entity::EMPLOYEE] = [](QString id) -> QCoro::Task<std::optional<Json>> {
        const auto record = co_await EmployeeDatabase().getOne(id);
        co_return jsonOf(record);
    };
    _readers[Entity::CATEGORY] = [](QString id) -> QCoro::Task<std::optional<Json>> {
        const auto record = co_await CategoryDatabase().getOne(id);
        co_return jsonOf(record);
    };
    _readers[Entity::TRANSACTION] = [](QString id) -> QCoro::Task<std::optional<Json>> {
        co_return jsonOf(TransactionsDatabase().getTransactionById(id));
    };
    _readers[Entity::INGREDIENT] = [](QString id) -> QCoro::Task<std::optional<Json>> {
        const std::optional<Ingredient> i = co_await RecipeDatabase().getIngredient(id);
        if (!i)
            co_return std::nullopt;
        co_return i->toMap();
    };
    _readers[Entity::RECIPE] = [](QString id) -> QCoro::Task<std::optional<Json>> {
        const auto record = co_await RecipeDatabase().getOneRecipe(id);
        co_return jsonOf(record);
    };
    _readers[Entity::CUSTOMER] = [](QString id) -> QCoro::Task<std::optional<Json>> {
        const auto record = co_await CustomerDatabase().getCustomer(id);
        co_return jsonOf(record);
    };
    _readers[Entity::PLACE] = [](QString id) -> QCoro::Task<std::optional<Json>> {
        const auto record = co_await PlaceDatabase().getOne(id);
        co_return jsonOf(record);
    };
    _readers[Entity::ROLE] = [](QString id) -> QCoro::Task<std::optional<Json>> {
        const auto record = co_await RoleDatabase().getRole(id);
        co_return jsonOf(record);
    };
    _readers[Entity::PERCENT] = [](QString id) -> QCoro::Task<std::optional<Json>> {
        const auto record = co_await OrderPercentDatabase().getPercentById(id);
        if (!record)
            co_return std::nullopt;
        co_return record->servicePercentJson();
    };
    _readers[Entity::SHOPPING] = [](QString id) -> QCoro::Task<std::optional<Json>> {
        const std::optional<Shopping> s = co_await ShoppingDatabase().getShopping(id);
        if (!s)
            co_return std::nullopt;
        co_return s->toMap();
    };
}

// Removing a reader has a consequence in getEvents(): entries of that type then yield no data, so
// those that are not deletions are dropped from the outbox as stale.
void TavrixCloudController::setReader(Entity entity, Reader reader)
{
    if (reader)
        _readers[entity] = std::move(reader);
    else
        _readers.erase(entity);
}

// The pause doubles with each failure until the exponent reaches its limit of 4: 1 failure gives
// 10 * 1 = 10, 3 give 10 * 4 = 40, 5 or more give 10 * 16 = 160. Zero failures also give 10, but
// sync() does not ask in that case.
int TavrixCloudController::backoffSeconds(int failures)
{
    const int exponent = std::clamp(failures - 1, 0, 4);
    return std::clamp(10 * (1 << exponent), 10, 160);
}

// The decision rests on the event's name alone. A new kind of deletion must end in "_DELETED" too,
// otherwise getEvents() finds no record for it and discards the entry before the cloud hears of
// it.
bool TavrixCloudController::isDeleteEvent(const EntityEvent& event)
{
    return event.name().endsWith(QLatin1String("_DELETED"));
}

QCoro::Task<> TavrixCloudController::sync()
{
    // There is no suspension point between this test and setting the flag below, so a second call
    // on the same thread cannot slip in between.
    if (_syncing)
        co_return;
    if (_failures > 0 && _failedAtMicros) {
        // Whole seconds are compared, rounded down: 9.9 seconds after a first failure counts as 9,
        // which is below 10, so the call returns without doing anything.
        const qint64 elapsed = (Clock::nowMicros() - *_failedAtMicros) / 1'000'000;
        if (elapsed < backoffSeconds(_failures))
            co_return;
    }
    _syncing = true;
    try {
        co_await runSync();
    } catch (...) {
        // Only exceptions are counted here. A refused batch is counted inside runSync(), which
        // then returns normally, so one failure is not counted twice.
        ++_failures;
        _failedAtMicros = Clock::nowMicros();
        say(QStringLiteral("Sync error: ") + Async::describeCurrentException());
    }
    // Reached after success and after a caught exception alike; if it were skipped, later calls to
    // sync() would return at once.
    _syncing = false;
}

QCoro::Task<> TavrixCloudController::runSync()
{
    const AppModel app = co_await AppStateDatabase().getApp();
    // Leaving here, or for lack of a connection, is not a failure: the counter and the back-off
    // time stay as they were.
    if (app.alwaysWaiter())
        co_return;
    const auto connected = co_await TavrixCloudServices::hasConnection();
    if (!connected)
        co_return;
    // This comes before the first batch is read, so entries recorded by the initial upload can go
    // out in the same run. Its errors are caught inside, and the run goes on with whatever the
    // outbox holds.
    co_await runMigrations();

    const qint64 lastAcked = co_await _versions.getLastAckedSeq();
    // Entries that were not acknowledged, or whose image failed, stay in the outbox and may be
    // read again by the next pass; the limit keeps such entries from holding the run in an endless
    // loop.
    for (int batchNumber = 1; batchNumber <= kMaxBatchesPerRun; ++batchNumber) {
        EventResult batch = co_await getEvents();
        if (batch.changes.isEmpty()) {
            _failures = 0;
            co_return;
        }
        say(QStringLiteral("ingesting %1 events (batch %2)").arg(batch.changes.size()).arg(batchNumber));
        CloudEventIngestion ingestion;
        ingestion.batchId = Uuid::v7();
        ingestion.ack = true;
        ingestion.lastAckedSeq = lastAcked;
        // Only the events are moved out. batch.changes is still needed after the answer, to match
        // it against the outbox entries.
        ingestion.events = std::move(batch.events);
        const CloudResponse answer = co_await _services.ingestEvent(std::move(ingestion));
        // Only the cloud's acknowledgement of the batch says what it took. A
        // 2xx in any other form ({}, {"status":"ok"}, a gateway's error
        // object) proves nothing was stored: every entry stays.
        if (answer.success && !answer.acked)
            say(QStringLiteral("Ingest answer is not the cloud's acknowledgement: ")
                + (answer.data ? json::dumpString(*answer.data).left(200) : QString()));
        // Both flags are required before anything is deleted. Otherwise the whole run ends with
        // the batch still in the outbox, and the next attempt waits out the back-off.
        if (!answer.success || !answer.acked) {
            ++_failures;
            _failedAtMicros = Clock::nowMicros();
            say(QStringLiteral("Sync failed (attempt %1), retry after %2s").arg(_failures).arg(backoffSeconds(_failures)));
            co_return;
        }
        // An acknowledged batch ends the back-off even if some of its entries were rejected; those
        // are dealt with one by one below.
        _failures = 0;
        _failedAtMicros.reset();

        QSet<QString> taken;
        for (const QString& id : answer.acceptedEventIds)
            taken.insert(id);
        // A duplicate is already with the cloud, so it counts as taken. This also lets an entry
        // whose image upload failed earlier pass the check when it is sent again, and so reach the
        // upload.
        for (const QString& id : answer.duplicateEventIds)
            taken.insert(id);
        if (!answer.rejectedEventIds.isEmpty())
            say(QStringLiteral("Rejected events: ") + answer.rejectedEventIds.join(QStringLiteral(", ")));

        // The try block sits inside the loop, so an error with one entry leaves that entry in the
        // outbox and the others are still handled.
        for (const Change& change : batch.changes) {
            try {
                if (!taken.contains(change.entityId)) {
                    say(QStringLiteral("Event not acked, will retry: ") + change.entityId);
                    continue;
                }
                // The image goes up before the entry is deleted, because the entry is what
                // remembers the image path. Deleting first would leave nothing to retry from after
                // a failed upload.
                if (change.imagePath && !change.imagePath->isEmpty()) {
                    const bool uploaded = co_await _services.uploadProductImage(*change.imagePath, change.entityId);
                    if (!uploaded) {
                        say(QStringLiteral("Image upload failed for %1, will retry").arg(change.entityId));
                        continue;
                    }
                }
                co_await LocalChanges::instance().deleteChange(change.id);
            } catch (...) {
                say(QStringLiteral("Sync item error: ") + change.entityId + QStringLiteral(" ")
                    + Async::describeCurrentException());
            }
        }

        // The mark moves only when the answer names a serverSeq. runReconcile() uses it as the
        // upper end of the range it asks about.
        if (answer.serverSeq)
            co_await _versions.setLastAckedSeq(*answer.serverSeq);
        if (!answer.missingSeqs.isEmpty()) {
            say(QStringLiteral("Cloud %1 ta gap aniqladi: ").arg(answer.missingSeqs.size()) + joinNumbers(answer.missingSeqs));
            const QList<qint64> lost = co_await LocalChanges::instance().requeueBySeq(answer.missingSeqs);
            if (!lost.isEmpty())
                say(QStringLiteral("Warning: %1 ta event lost (not in outbox): ").arg(lost.size()) + joinNumbers(lost));
        }
    }
}

// Builds the next batch from the front of the outbox list until the size limit is met. It also
// tidies up on the way: entries with neither a record nor a deletion to report are removed for
// good.
QCoro::Task<TavrixCloudController::EventResult> TavrixCloudController::getEvents()
{
    EventResult result;
    const QList<Change> changes = co_await LocalChanges::instance().getChanges();
    for (const Change& change : changes) {
        std::optional<Json> data;
        const auto reader = _readers.find(change.entityType);
        if (reader != _readers.end())
            data = co_await reader->second(change.entityId);
        if (!data && !isDeleteEvent(change.eventType)) {
            co_await LocalChanges::instance().deleteChange(change.id);
            say(QStringLiteral("Removed stale change: %1 %2").arg(entityName(change.entityType), change.entityId));
            continue;
        }
        // A deletion whose record is already gone is sent with an empty object as its data.
        const Json event = CloudEvent::fromChange(change, data.value_or(Json::object())).toJson();
        result.events.push_back(event);
        // The event is added first and the whole array measured, so separators and brackets are
        // counted as well. If it does not fit it is taken out again, and its change is not
        // appended, which keeps events and changes in step.
        if (TavrixCloudServices::checkRequestSize(result.events)) {
            result.events.erase(result.events.end() - 1);
            if (TavrixCloudServices::checkRequestSize(Json::array({event}))) {
                // Larger than any batch can be: it would stop every later run
                // here. It stays in the outbox; the rest goes on.
                say(QStringLiteral("Change too large for one batch, passed over: %1 %2 (seq %3)")
                        .arg(entityName(change.entityType), change.entityId)
                        .arg(change.eventSeq));
                continue;
            }
            // The event would fit in a batch of its own, so it waits for the next one. If 50
            // events fit and the 51st does not, this batch carries 50 and the 51st stays in the
            // outbox.
            break;
        }
        result.changes.append(change);
    }
    co_return result;
}

// Writes creation entries to the outbox and sends nothing itself. Orders and transactions are not
// part of it, although both have readers for later changes.
QCoro::Task<> TavrixCloudController::runMigrations()
{
    const bool done = co_await _migration.getStatus();
    say(QStringLiteral("Migration status: ") + (done ? QStringLiteral("true") : QStringLiteral("false")));
    if (done)
        co_return;
    try {
        const QList<Product> products = co_await ProductDatabase().getAll();
        // Only the first picture of a product goes with its entry: a list of "a.jpg" and "b.jpg"
        // gives "a.jpg", an absent or empty list gives none.
        const std::function<std::optional<QString>(const Product&)> firstImage = [](const Product& p) {
            return p.images && !p.images->isEmpty() ? std::optional<QString>(p.images->first()) : std::nullopt;
        };
        co_await migrateEntity(products, Entity::PRODUCT, ProductEvent::PRODUCT_CREATED, firstImage);
        const QList<Customer> customers = co_await CustomerDatabase().get();
        co_await migrateEntity(customers, Entity::CUSTOMER, CustomerEvent::CUSTOMER_CREATED);
        const QList<Category> categories = co_await CategoryDatabase().get();
        co_await migrateEntity(categories, Entity::CATEGORY, CategoryEvent::CATEGORY_CREATED);
        const QList<Place> places = co_await PlaceDatabase().get();
        co_await migrateEntity(places, Entity::PLACE, PlaceEvent::PLACE_CREATED);
        const QList<Percent> percents = co_await OrderPercentDatabase().get();
        co_await migrateEntity(percents, Entity::PERCENT, PercentEvent::PERCENT_CREATED);
        const QList<Employee> employees = co_await EmployeeDatabase().get();
        co_await migrateEntity(employees, Entity::EMPLOYEE, EmployeeEvent::EMPLOYEE_CREATED);
        const QList<Role> roles = co_await RoleDatabase().get();
        co_await migrateEntity(roles, Entity::ROLE, RoleEvent::ROLE_CREATED);
        const QList<Ingredient> ingredients = co_await RecipeDatabase().getIngredients();
        co_await migrateEntity(ingredients, Entity::INGREDIENT, IngredientEvent::INGREDIENT_CREATED);
        const QList<Recipe> recipes = co_await RecipeDatabase().getRecipe();
        co_await migrateEntity(recipes, Entity::RECIPE, RecipeEvent::RECIPE_CREATED);
        const QList<Shopping> purchases = co_await ShoppingDatabase().get();
        co_await migrateEntity(purchases, Entity::SHOPPING, ShoppingEvent::SHOPPING_CREATED);
        // The flag is set last. An exception in any step above skips it, so the next run starts
        // again from the products.
        co_await _migration.saveStatus(true);
    } catch (...) {
        say(QStringLiteral("Error in migrations: ") + Async::describeCurrentException());
    }
}

QCoro::Task<> TavrixCloudController::reconcile()
{
    if (_reconciling)
        co_return;
    _reconciling = true;
    try {
        co_await runReconcile();
    } catch (...) {
        say(QStringLiteral("Reconcile error: ") + Async::describeCurrentException());
    }
    _reconciling = false;
}

QCoro::Task<> TavrixCloudController::runReconcile()
{
    const std::optional<DateTime> last = co_await _versions.getLastReconciledAt();
    // With no stored time the check goes ahead. The returns below for a missing connection or a
    // failed answer store no time, so the next call tries again without waiting a day.
    if (last && Clock::nowMicros() - last->microsecondsSinceEpoch() < kDayMicros)
        co_return;
    const AppModel app = co_await AppStateDatabase().getApp();
    if (app.alwaysWaiter())
        co_return;
    const auto connected = co_await TavrixCloudServices::hasConnection();
    if (!connected)
        co_return;
    const qint64 reconciled = co_await _versions.getLastReconciledSeq();
    const qint64 acked = co_await _versions.getLastAckedSeq();
    if (acked < 1)
        co_return;
    // Nothing new has been acknowledged since the last check. With 100 reconciled and 100
    // acknowledged, 100 < 101 holds, and only the time is stored; with 150 acknowledged the
    // request covers 101 to 150.
    if (acked < reconciled + 1) {
        co_await _versions.setLastReconciledAt(DateTime::now());
        co_return;
    }
    say(QStringLiteral("Reconcile: fromSeq=%1 toSeq=%2").arg(reconciled + 1).arg(acked));
    const CloudResponse answer = co_await _services.reconcile(reconciled + 1, acked);
    if (!answer.success) {
        say(QStringLiteral("Reconcile failed: ") + answer.error.value_or(QStringLiteral("null")));
        co_return;
    }
    if (!answer.missingSeqs.isEmpty()) {
        say(QStringLiteral("Reconcile: %1 ta missing seq topildi: ").arg(answer.missingSeqs.size())
            + joinNumbers(answer.missingSeqs));
        const QList<qint64> lost = co_await LocalChanges::instance().requeueBySeq(answer.missingSeqs);
        if (!lost.isEmpty())
            say(QStringLiteral("Warning: %1 ta event reconcile da lost: ").arg(lost.size()) + joinNumbers(lost));
    } else {
        say(QStringLiteral("Reconcile: hammasi sinxron, missing yo'q"));
    }
    // Both marks are written after the missing numbers have been requeued. If requeueing throws,
    // they keep their old values and the same range is asked about again.
    co_await _versions.setLastReconciledSeq(acked);
    co_await _versions.setLastReconciledAt(DateTime::now());
}
