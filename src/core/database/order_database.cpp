#include "core/database/order_database.h"

#include "core/cloud/local_changes.h"
#include "core/config/app_text.h"
#include "core/database/app_database.h"
#include "core/database/app_state_database.h"
#include "core/database/box_write_journal.h"
#include "core/database/box/key_value_box.h"
#include "core/database/fiscal_request_database.h"
#include "core/tax/fiscal_values.h"
#include "core/database/isar_converters.h"
#include "core/database/isar_database.h"
#include "core/database/marking_database.h"
#include "core/database/order_percent_database.h"
#include "core/database/order_request_check.h"
#include "core/database/order_write_gate.h"
#include "core/database/product_database.h"
#include "core/database/product_stock.h"
#include "core/database/transactions_database.h"
#include "core/isolate/time_range_filter.h"
#include "core/model/day_range.h"
#include "core/model/order_models/order_cancellation.h"
#include "core/model/order_models/order_query.h"
#include "core/model/order_models/pending_sale.h"
#include "core/model/transaction_model/transaction_isar.h"
#include "core/model/transaction_model/transaction_isar_query.h"
#include "core/model/transaction_model/transaction_model.h"
#include "core/services/logger_service.h"
#include "core/services/order_sync_service.h"
#include "core/services/printing/order_printing.h"
#include "core/services/receipt_question.h"
#include "core/services/telegram/telegram_bot_service.h"
#include "core/utils/async.h"
#include "core/utils/keyed_async_mutex.h"
#include "core/utils/uuid.h"

#include <QDebug>
#include <QHash>
#include <QSet>
#include <QUrl>

#include <qcoro/qcorosignal.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

namespace {

const QString kImplicitReason = QStringLiteral(
    "[SYS] Konflikt: boshqa qurilmadan parallel yangilash ushbu itemni almashtirib yubordi (bekor qilish "
    "foydalanuvchi tomonidan amalga oshirilmagan - qayta tekshiring)");
const QString kOrderStoreSource = QStringLiteral("order-store");

OrderDatabase::IngredientDeduction& ingredientDeduction()
{
    static OrderDatabase::IngredientDeduction deduction;
    return deduction;
}

int g_runningFollowUps = 0;

void orderStoreLog(const QString& line)
{
    qInfo().noquote() << line;
}

IsarCollection<OrderIsar> orders(Isar& isar)
{
    return GetOrderIsarCollection::orderIsars(isar);
}

using Gate = OrderWriteGate;

// The pending records being booked now.
QSet<qint64>& pendingBookings()
{
    static QSet<qint64> keys;
    return keys;
}

// Held while a pending record is booked: a change of stock that must see a
// booking's step settled first waits on it for the booking under way.
KeyedAsyncMutex& bookingLocks()
{
    static KeyedAsyncMutex locks;
    return locks;
}

// Why a booking's stock step is still owed (the last failure of its step or
// of the write of its mark).
QHash<qint64, std::exception_ptr>& stockFailures()
{
    static QHash<qint64, std::exception_ptr> failures;
    return failures;
}

std::function<void(QStringView)>& saleStepHook()
{
    static std::function<void(QStringView)> hook;
    return hook;
}

// A step boundary of a sale's booking (tests end the process there).
void saleStep(QStringView step)
{
    if (saleStepHook())
        saleStepHook()(step);
}

QString employeeRole(const Employee& e)
{
    return e.roleName;
}

// What a write took out of an order, decided inside its transaction.
struct Cancellation {
    QList<OrderItem> items; // the negative changes
    QString reason;
    bool implicit = false;
    QString employeeId;
    QString employeeName;
    QString employeeRole;
};

Cancellation cancellationOf(const QList<OrderItem>& changes, const std::optional<QString>& message,
                            const std::optional<Employee>& actor, const Order& order)
{
    Cancellation c;
    for (const OrderItem& item : changes) {
        if (item.amount < 0)
            c.items.append(item);
    }
    c.implicit = !message || message->trimmed().isEmpty();
    c.reason = c.implicit ? kImplicitReason : *message;
    auto pick = [&](auto field) {
        if (actor) {
            const QString value = field(*actor);
            if (!value.isEmpty())
                return value;
        }
        return field(order.employee);
    };
    c.employeeId = pick([](const Employee& e) { return e.id; });
    c.employeeName = pick([](const Employee& e) { return e.fullname; });
    c.employeeRole = pick(employeeRole);
    return c;
}

// Inside the write transaction of the order write.
void storeCancellations(Isar& isar, const Cancellation& c, const Order& order)
{
    if (c.items.isEmpty())
        return;
    QList<OrderCancellationIsar> rows;
    const QString now = DateTime::now().toIso8601();
    for (const OrderItem& item : c.items) {
        OrderCancellationIsar row;
        row.orderId = order.id;
        row.placeId = order.place.id;
        row.placeName = order.place.name;
        row.productId = item.product.id;
        row.productName = item.product.name;
        row.amount = std::fabs(item.amount);
        row.reason = c.reason;
        row.employeeId = c.employeeId;
        row.employeeName = c.employeeName;
        row.employeeRole = c.employeeRole;
        row.createdDate = now;
        rows.append(std::move(row));
    }
    GetOrderCancellationIsarCollection::orderCancellationIsars(isar).putAll(rows);
}

QString quantityText(double amount)
{
    const double q = std::fabs(amount);
    if (q == std::floor(q))
        return QString::number(qint64(q));
    return QString::number(q, 'f', 1);
}

QCoro::Task<AppModel> readSettings()
{
    co_return co_await AppStateDatabase().getApp();
}

// Stock moves when an order is written (not when it is closed).
QCoro::Task<bool> firstDecreaseOn()
{
    try {
        co_return (co_await readSettings()).firstDecrease;
    } catch (...) {
        co_return false;
    }
}

QCoro::Task<> notifyCancelTelegram(Cancellation c, Order order)
{
    try {
        const AppModel settings = co_await readSettings();
        if (!settings.telegramNotifyOrderCancel)
            co_return;
        const auto esc = &TelegramBotService::escapeHtml;
        QString text = c.implicit ? QStringLiteral("⚠️") : QStringLiteral("❌");
        text += QStringLiteral(" <b>")
            + (c.implicit ? QStringLiteral("Sistemaviy konflikt (item yo'qoldi)")
                          : QStringLiteral("Element bekor qilindi"))
            + QStringLiteral("</b>\n\n📍 ") + esc(order.place.name);
        text += QStringLiteral("\n👤 ") + esc(c.employeeName);
        text += QStringLiteral("\n📝 Sabab: ") + esc(c.reason);
        QStringList lines;
        for (const OrderItem& item : c.items)
            lines << QStringLiteral("  - ") + esc(item.product.name) + QStringLiteral(" x ") + quantityText(item.amount);
        text += QStringLiteral("\n\n") + lines.join(QLatin1Char('\n'));
        TelegramBotService::instance().notify(text);
    } catch (...) {
    }
}

// The audit entry and bot notice of quantities taken out (the records are
// stored with the write).
QCoro::Task<> announceCancellations(std::optional<Employee> actor, Cancellation c, Order order)
{
    if (c.items.isEmpty())
        co_return;
    Json items = Json::array();
    for (const OrderItem& item : c.items)
        items.push_back(Json{{"productId", item.product.id},
                             {"productName", item.product.name},
                             {"amount", std::fabs(item.amount)}});
    Json value = Json::object();
    value["reason"] = c.reason;
    value["implicit"] = c.implicit;
    value["items"] = items;
    try {
        LoggerService::Entry entry;
        entry.actor = actor;
        entry.itemId = order.id;
        entry.newValue = json::dumpString(value);
        co_await LoggerService::save(ActionType::cancel, LogType::order, entry);
    } catch (...) {
        orderStoreLog(QStringLiteral("LoggerService.save (cancel) failed: ") + Async::describeCurrentException());
    }
    Async::unawaited(notifyCancelTelegram(std::move(c), std::move(order)), kOrderStoreSource);
}

void startTickets(const Order& order, const QList<OrderItem>& lines, const std::optional<Employee>& actor,
                  const std::optional<QString>& message)
{
    Async::unawaited(OrderPrinting::instance().printForBack(order, lines, actor, message), kOrderStoreSource);
}

void notifyChange(const QString& orderId, const QString& event, const QString& placeId)
{
    Async::unawaited(OrderSyncService::instance().notifyOrderChanged(orderId, event, placeId), kOrderStoreSource);
}

// Counts a follow-up while it runs.
QCoro::Task<> tracked(QCoro::Task<> task)
{
    ++g_runningFollowUps;
    struct Done {
        ~Done() { --g_runningFollowUps; }
    } done;
    co_await std::move(task);
}

QCoro::Task<> finishLeftBefore(Isar* isar, qint64 pendingKey);

// Books an order write's stock change and outbox entry (its pending
// record, written with the order).
QCoro::Task<> finishOrderWrite(Isar* isar, std::optional<qint64> pendingKey)
{
    if (!pendingKey)
        co_return;
    try {
        co_await OrderDatabase(*isar).finishPending(*pendingKey);
    } catch (...) {
        orderStoreLog(QStringLiteral("Order change record failed: ") + Async::describeCurrentException());
    }
    co_await finishLeftBefore(isar, *pendingKey);
}

QCoro::Task<> postCreateTasks(Isar* isar, std::optional<qint64> pendingKey, Order order,
                              std::optional<QString> message, bool disablePrint, std::optional<Employee> actor,
                              std::optional<Order> previous, bool wasUpdate, Cancellation cancelled,
                              QList<OrderItem> changes)
{
    co_await finishOrderWrite(isar, pendingKey);
    const QList<OrderItem> lines = wasUpdate ? changes : order.products;
    if (wasUpdate && previous)
        co_await announceCancellations(actor, std::move(cancelled), order);
    if (!disablePrint && !lines.isEmpty())
        startTickets(order, lines, actor, message);
}

QCoro::Task<> postUpdateTasks(Isar* isar, std::optional<qint64> pendingKey, Order order,
                              std::optional<Order> previous, std::optional<QString> message,
                              std::optional<Employee> actor, Cancellation cancelled, QList<OrderItem> changes)
{
    co_await finishOrderWrite(isar, pendingKey);
    if (!previous)
        co_return;
    if (!changes.isEmpty())
        startTickets(order, changes, actor, message);
    co_await announceCancellations(actor, std::move(cancelled), order);
}

QString orderJsonText(const Order& order)
{
    return json::dumpString(order.toJson());
}

// A line as a text that stays the same while the line does (a product's
// missing dates would otherwise be written as now).
QByteArray orderAuditLineKey(OrderItem line)
{
    line.product.cratedDate = line.product.cratedDate.value_or(QString());
    line.product.updatedDate = line.product.updatedDate.value_or(QString());
    return json::dump(line.toJson());
}

struct OrderAuditTexts {
    QString newValue;
    std::optional<QString> oldValue;
};

// The audit values of an order write. A new order is written whole. An
// update names what it changed: the order as it is now with only the lines
// it added or changed, and the order as it was with only the lines it
// changed or took away. So an entry grows with the change, not with the
// order: an order kept open all day and saved at every line no longer fills
// the log with a whole copy (two, before) at every save.
OrderAuditTexts orderAuditTexts(const Order& order, const std::optional<Order>& previous)
{
    if (!previous)
        return {orderJsonText(order), std::nullopt};
    QHash<QByteArray, int> before;
    for (const OrderItem& line : previous->products)
        ++before[orderAuditLineKey(line)];
    QList<OrderItem> added;
    for (const OrderItem& line : order.products) {
        auto it = before.find(orderAuditLineKey(line));
        if (it != before.end() && *it > 0)
            --*it;
        else
            added.append(line);
    }
    QList<OrderItem> taken;
    for (const OrderItem& line : previous->products) {
        auto it = before.find(orderAuditLineKey(line));
        if (it != before.end() && *it > 0) {
            --*it;
            taken.append(line);
        }
    }
    Order now = order;
    now.products = std::move(added);
    Order was = *previous;
    was.products = std::move(taken);
    return {orderJsonText(now), orderJsonText(was)};
}

// The same, made on a worker for a long order (the texts of an order of
// thousands of lines take the loop long).
QCoro::Task<OrderAuditTexts> orderAuditTextsOffLoop(Order order, std::optional<Order> previous)
{
    constexpr qsizetype kLinesOnLoop = 64;
    if (order.products.size() + (previous ? previous->products.size() : 0) <= kLinesOnLoop) {
        OrderAuditTexts texts = orderAuditTexts(order, previous);
        co_return texts;
    }
    auto texts = std::make_shared<OrderAuditTexts>();
    auto input = std::make_shared<const std::pair<Order, std::optional<Order>>>(std::move(order), std::move(previous));
    // Named values: g++ 12 destroys temporaries made inside a co_await
    // expression twice.
    Async::WorkerFn worker = [texts, input](const QVariantMap&) -> QVariantMap {
        *texts = orderAuditTexts(input->first, input->second);
        return {};
    };
    const QVariantMap none;
    co_await Async::runWorker(std::move(worker), none);
    co_return std::move(*texts);
}

bool hasFiscalSign(const OrderIsar& record)
{
    return record.fiscalSign && !record.fiscalSign->isEmpty();
}

// The record's fiscal fields replace the order's.
void takeStoredReceipt(Order& order, const OrderIsar& record)
{
    const Order stored = Order::fromIsar(record);
    order.fiscalSign = stored.fiscalSign;
    order.fiscalQrUrl = stored.fiscalQrUrl;
    order.fiscalReceiptSeq = stored.fiscalReceiptSeq;
    order.fiscalTerminalId = stored.fiscalTerminalId;
    order.fiscalDateTime = stored.fiscalDateTime;
    order.fiscalAppletVersion = stored.fiscalAppletVersion;
    order.fiscalReceiptId = stored.fiscalReceiptId;
}

// Where the closed record of saveOrder (and of the migration) is written.
struct ClosedWrite {
    bool found = false;        // a stored record was replaced
    bool wasClosed = false;    // the sale was stored already: nothing written
    OrderIsar record;          // the record written
};

// A sale (OrderWriteKind::close) or an old order moved in at start-up
// (OrderWriteKind::migrate), through the gate. `inTxn` runs inside the write
// transaction once the closed record is put, or once the gate found the
// sale stored already.
ClosedWrite writeClosed(Isar& isar, Order& order, OrderWriteKind kind,
                        const std::function<void(const ClosedWrite&)>& inTxn = {})
{
    ClosedWrite result;
    isar.writeTxn([&] {
        OrderGatePass pass = Gate::pass(isar, order, OrderWrite{kind, order.place.id, {}});
        result.found = pass.stored.has_value();
        if (pass.soldAlready) {
            result.wasClosed = true;
            result.record = *pass.stored;
            order.orderNumber = QString::number(pass.stored->isarId);
            if (inTxn)
                inTxn(result);
            return;
        }
        if (!pass.record)
            return; // an old order stored already
        const std::optional<OrderIsar>& stored = pass.stored;
        // An issued receipt is proved by what the till stored: the receipt
        // the module gave for this order's request (its record is booked
        // now and dropped), else the receipt kept on the stored record. A
        // sign the order brings along without either never counts.
        const bool provedByRequest =
            kind == OrderWriteKind::close
            && FiscalRequestDatabase::takeBooked(
                isar, order.id, {FiscalRequestKind::sale, FiscalRequestKind::advance, FiscalRequestKind::credit},
                order.fiscalSign.value_or(QString()));
        OrderIsar record = std::move(*pass.record);
        if (!provedByRequest && stored && hasFiscalSign(*stored) && stored->status != QStringLiteral("refunded")) {
            takeStoredReceipt(order, *stored);
            const OrderIsar withReceipt = OrderToIsar::toIsar(order);
            record.fiscalSign = withReceipt.fiscalSign;
            record.fiscalQrUrl = withReceipt.fiscalQrUrl;
            record.fiscalReceiptSeq = withReceipt.fiscalReceiptSeq;
            record.fiscalTerminalId = withReceipt.fiscalTerminalId;
            record.fiscalDateTime = withReceipt.fiscalDateTime;
            record.fiscalAppletVersion = withReceipt.fiscalAppletVersion;
            record.fiscalReceiptId = withReceipt.fiscalReceiptId;
        }
        if (stored && order.id.isEmpty())
            record.id = QString(*stored->id);
        orders(isar).put(record);
        order.isarId = record.isarId;
        order.id = *record.id;
        order.orderNumber = QString::number(record.isarId);
        result.record = std::move(record);
        if (inTxn)
            inTxn(result);
    });
    return result;
}

// --- the pending sale --------------------------------------------------------

IsarCollection<PendingSaleIsar> pendingSales(Isar& isar)
{
    return GetPendingSaleIsarCollection::pendingSaleIsars(isar);
}

// The bookings that writes before the one of `pendingKey` left unfinished
// (a refused write; none of them booking now) are finished with it: what
// was answered as stored is whole once a write passes again (their stock
// is settled before any later change of their products in any case).
QCoro::Task<> finishLeftBefore(Isar* isar, qint64 pendingKey)
{
    QList<qint64> left;
    try {
        for (const PendingSaleIsar& p : pendingSales(*isar).filter().findAll()) {
            if (p.isarId < pendingKey && !pendingBookings().contains(p.isarId))
                left.append(p.isarId);
        }
    } catch (...) {
    }
    for (const qint64 key : left) {
        try {
            co_await OrderDatabase(*isar).finishPending(key);
        } catch (...) {
            orderStoreLog(QStringLiteral("A booking left before is still not whole: ")
                          + Async::describeCurrentException());
        }
    }
}

std::optional<PendingSaleIsar> pendingSaleOf(Isar& isar, const QString& saleId)
{
    return pendingSales(isar)
        .filter()
        .stringEqualTo(QStringLiteral("saleId"), saleId)
        .stringEqualTo(QStringLiteral("kind"), PendingKind::sale)
        .findFirst();
}

// A pending record's change list is JSON text: a list of groups, each of
// entries of one entity and event in a row,
//   {"entity", "event", "ids": [...], "entityIds": [...]},
// an id empty when none was given. A record stored before groups were
// written holds one object per entry, {"id", "entity", "event", "entityId"};
// both are read.
void appendPendingChangesText(QByteArray& out, const QList<ChangeRequest>& entries)
{
    for (qsizetype first = 0; first < entries.size();) {
        const ChangeRequest& kind = entries[first];
        qsizetype end = first + 1;
        while (end < entries.size() && entries[end].entity == kind.entity && entries[end].event == kind.event)
            ++end;
        if (!out.isEmpty())
            out += ',';
        out += "{\"entity\":";
        json::appendString(out, entityName(kind.entity));
        out += ",\"event\":";
        json::appendString(out, kind.event.name());
        out += ",\"ids\":[";
        for (qsizetype i = first; i < end; ++i) {
            if (i > first)
                out += ',';
            json::appendString(out, entries[i].changeId ? QStringView(*entries[i].changeId) : QStringView());
        }
        out += "],\"entityIds\":[";
        for (qsizetype i = first; i < end; ++i) {
            if (i > first)
                out += ',';
            json::appendString(out, entries[i].entityId);
        }
        out += "]}";
        first = end;
    }
}

// Each entry gets its id now: written again, it replaces itself.
QString pendingChangesText(QList<ChangeRequest> requests)
{
    for (ChangeRequest& r : requests) {
        if (!r.changeId)
            r.changeId = Uuid::v8();
    }
    QByteArray body;
    appendPendingChangesText(body, requests);
    return QString::fromUtf8("[" + body + "]");
}

QList<ChangeRequest> pendingChangesOf(const PendingSaleIsar& p)
{
    QList<ChangeRequest> out;
    if (!p.changesJson)
        return out;
    const Json list = json::parse(p.changesJson->toUtf8());
    if (!list.is_array())
        return out;
    for (const Json& j : list) {
        const std::optional<Entity> entity = entityByName(json::stringOr(j, "entity"));
        if (!entity)
            continue;
        const EntityEvent event = EntityEvent::byName(json::stringOr(j, "event"));
        const auto entry = [&](const QString& entityId, const QString& id) {
            ChangeRequest r{*entity, event, entityId};
            if (!id.isEmpty())
                r.changeId = id;
            out.append(r);
        };
        if (const Json* entityIds = json::optionalArray(j, "entityIds")) {
            const Json* ids = json::optionalArray(j, "ids");
            for (size_t i = 0; i < entityIds->size(); ++i) {
                const Json* id = ids && i < ids->size() ? &(*ids)[i] : nullptr;
                entry(json::asString((*entityIds)[i]), id && id->is_string() ? json::asString(*id) : QString());
            }
        } else {
            entry(json::stringOr(j, "entityId"), json::stringOr(j, "id"));
        }
    }
    return out;
}

} // namespace

// The change list of a pending record, kept in memory while its booking runs:
// each step adds its entries to the stored text without reading back and
// writing out again every entry before them.
class PendingChangeList {
public:
    explicit PendingChangeList(const PendingSaleIsar& p) : _entries(pendingChangesOf(p))
    {
        for (ChangeRequest& r : _entries) {
            if (!r.changeId)
                r.changeId = Uuid::v8();
        }
        appendPendingChangesText(_body, _entries);
    }

    // Adds `more` before or after the present entries, each new one given
    // its id now.
    enum class Place { Before, After };
    void add(QList<ChangeRequest> more, Place place)
    {
        for (ChangeRequest& r : more) {
            if (!r.changeId)
                r.changeId = Uuid::v8();
        }
        QByteArray added;
        appendPendingChangesText(added, more);
        if (place == Place::Before) {
            _entries = more + _entries;
            _body = joined(added, _body);
        } else {
            _entries.append(more);
            _body = joined(_body, added);
        }
    }
    // The last `count` entries given way to `more`: each of `more` takes the
    // id of one of them of the same record (entity and id) when there is
    // one, else a new one.
    void replaceLast(qsizetype count, QList<ChangeRequest> more)
    {
        QList<ChangeRequest> replaced = _entries.mid(_entries.size() - count);
        for (ChangeRequest& r : more) {
            const auto same = std::find_if(replaced.begin(), replaced.end(), [&](const ChangeRequest& old) {
                return old.changeId && old.entity == r.entity && old.entityId == r.entityId;
            });
            if (same != replaced.end())
                r.changeId = std::exchange(same->changeId, std::nullopt);
            else if (!r.changeId)
                r.changeId = Uuid::v8();
        }
        _entries = _entries.mid(0, _entries.size() - count) + more;
        _body.clear();
        appendPendingChangesText(_body, _entries);
    }
    const QList<ChangeRequest>& entries() const { return _entries; }
    QString text() const { return QString::fromUtf8("[" + _body + "]"); }

private:
    static QByteArray joined(const QByteArray& first, const QByteArray& second)
    {
        if (first.isEmpty() || second.isEmpty())
            return first + second;
        return first + ',' + second;
    }

    QList<ChangeRequest> _entries;
    QByteArray _body; // the entries' texts, comma-separated
};

// The pending record of a booking under way, kept as it is stored: each step
// writes it whole without reading it back first (one booking of a record
// runs at a time, see finishPending).
//
// A mark may wait for the record's next write instead of taking a write of
// its own (defer): what the mark records must then stay true until that
// write is stored, so the mark comes with what it needs held until then
// (the locks of the products or ingredients a step wrote: nothing else
// writes them while the mark waits, and a kill makes the next start write
// the recorded amounts again). A waiting mark is written again by every
// write that starts from the record (so it must leave a record that has it
// as it is). One that needs a write is stored at the latest by flush(); one
// that needs none (the booking removes the record once whole) only by
// flushAll(), when the record is to stay for the next start.
class PendingJournal {
public:
    struct State {
        PendingSaleIsar record;
        PendingChangeList changes;
    };
    // Changes a state; true when it changed anything.
    using Mark = std::function<bool(State&)>;
    enum class Need { Write, NextWrite };

    PendingJournal(Isar& db, const PendingSaleIsar& stored) : _db(db), _stored{stored, PendingChangeList(stored)} {}
    PendingJournal(const PendingJournal&) = delete;
    PendingJournal& operator=(const PendingJournal&) = delete;

    qint64 key() const { return _stored.record.isarId; }
    Isar& db() const { return _db; }
    // The record as last stored.
    const State& stored() const { return _stored; }
    // What the next write starts from: the stored record with the waiting
    // marks.
    State current() const
    {
        State next = _stored;
        for (const Waiting& w : _waiting)
            w.mark(next);
        return next;
    }

    // Stores `state` as the record: in the write transaction running (the
    // caller's; when it fails, the caller calls reload()), else in one of its
    // own, after which the waiting marks are stored (state is current() or
    // built on it) and what they held is let go.
    void store(State state)
    {
        state.record.changesJson = state.changes.text();
        if (_db.isInWriteTxn()) {
            pendingSales(_db).put(state.record);
            _stored = std::move(state);
            return;
        }
        _db.writeTxn([&] { pendingSales(_db).put(state.record); });
        _stored = std::move(state);
        _waiting.clear();
    }
    // current(), changed by `change`, stored.
    void write(const std::function<void(State&)>& change)
    {
        State next = current();
        change(next);
        store(std::move(next));
    }
    // `mark` waits for the record's next write, with `held` kept until then.
    void defer(Mark mark, std::vector<KeyedAsyncMutex::Lock> held = {}, Need need = Need::Write)
    {
        _waiting.push_back(Waiting{std::move(mark), std::move(held), need});
    }
    // More to hold with the last mark deferred; let go at once when none
    // waits.
    void holdWithLast(std::vector<KeyedAsyncMutex::Lock> held)
    {
        if (_waiting.empty())
            return;
        for (KeyedAsyncMutex::Lock& lock : held)
            _waiting.back().held.push_back(std::move(lock));
    }
    // The record as stored, read again (a step failed: what it wrote in a
    // transaction of its own may be gone). Waiting marks stay.
    void reload()
    {
        if (std::optional<PendingSaleIsar> now = pendingSales(_db).get(key()))
            _stored = State{*now, PendingChangeList(*now)};
    }
    // Stores the waiting marks that need a write and the stored record lacks
    // (with the others), then lets go of what they held. Marks that need no
    // write stay, with what they hold, when nothing else is written.
    void flush()
    {
        State next = _stored;
        bool needed = false;
        for (const Waiting& w : _waiting) {
            if (w.need == Need::Write)
                needed = w.mark(next) || needed;
        }
        if (needed) {
            store(current());
            return;
        }
        // Those that needed a write are in the stored record already.
        std::erase_if(_waiting, [](const Waiting& w) { return w.need == Need::Write; });
    }
    // Stores every waiting mark the stored record lacks (the record stays
    // for the next start), then lets go of everything held.
    void flushAll()
    {
        State next = _stored;
        bool changed = false;
        for (const Waiting& w : _waiting)
            changed = w.mark(next) || changed;
        if (changed)
            store(current());
        _waiting.clear();
    }

private:
    struct Waiting {
        Mark mark;
        std::vector<KeyedAsyncMutex::Lock> held;
        Need need;
    };

    Isar& _db;
    State _stored;
    std::vector<Waiting> _waiting;
};

namespace {

// What a booking's stock step moves: per product, in the order first
// listed, the sum of its amounts taken out (negative: given back). A close
// takes its order's lines (unlimited products and amounts that are not
// numbers take none); an order write its recorded changes.
struct StockTake {
    QString productId;
    double amount = 0;
};
QList<StockTake> stockTakesOf(const PendingSaleIsar& pending, const Order& order)
{
    QList<StockTake> takes;
    const auto add = [&takes](const QString& id, double amount) {
        auto same = std::find_if(takes.begin(), takes.end(), [&id](const StockTake& t) { return t.productId == id; });
        if (same == takes.end())
            takes.append(StockTake{id, amount});
        else
            same->amount += amount;
    };
    if (!pending.stockLinesJson) {
        for (const OrderItem& line : order.products) {
            if (!line.product.unlimited && std::isfinite(line.amount))
                add(line.product.id, line.amount);
        }
        return takes;
    }
    const Json lines = json::parse(pending.stockLinesJson->toUtf8());
    for (const Json& line : lines.is_array() ? lines : Json::array()) {
        const Json* amount = json::find(line, "amount");
        add(json::stringOr(line, "productId"), amount && amount->is_number() ? amount->get<double>() : 0);
    }
    return takes;
}

// One product's move in a stored stock plan: by `by` from `from`. The plan
// is stored before the products are written: a product that still holds
// `from` is moved, one that does not was moved (nothing else changes it
// before the step is settled). A plan of the earlier form holds the amount
// each product was to be set to; it is read as the sale's own move from the
// amount that gives it, and where that cannot be told (a close that stopped
// at 0) the product is left as it is.
struct StockMove {
    QString productId;
    double from = 0;
    double by = 0;
};
QList<StockMove> stockPlanOf(const PendingSaleIsar& pending, const Order& order)
{
    QList<StockMove> plan;
    const Json stored = json::parse(pending.stockTargetsJson.value_or(QString()).toUtf8());
    if (!stored.is_object())
        return plan;
    const bool close = !pending.stockLinesJson;
    const QList<StockTake> takes = stockTakesOf(pending, order);
    const double unknown = std::numeric_limits<double>::quiet_NaN();
    for (auto it = stored.begin(); it != stored.end(); ++it) {
        StockMove move{QString::fromStdString(it.key()), unknown, 0};
        const Json& v = it.value();
        if (v.is_object()) {
            const Json* from = json::find(v, "from");
            const Json* by = json::find(v, "by");
            if (from && from->is_number() && by && by->is_number()) {
                move.from = from->get<double>();
                move.by = by->get<double>();
            }
        } else if (v.is_number()) {
            const double target = v.get<double>();
            const auto take = std::find_if(takes.begin(), takes.end(),
                                           [&move](const StockTake& t) { return t.productId == move.productId; });
            if (take != takes.end() && (!close || target > 0)) {
                move.from = target + take->amount;
                move.by = -take->amount;
            }
        }
        plan.append(std::move(move));
    }
    return plan;
}

QCoro::Task<ProductStock::SettleOutcome> settleOwedStock(Isar* db, qint64 key)
{
    std::exception_ptr failure;
    try {
        {
            // The booking under way, if any, ends first.
            const KeyedAsyncMutex::Lock running = co_await bookingLocks().lock(QString::number(key));
        }
        co_await OrderDatabase(*db).finishPending(key);
    } catch (...) {
        failure = std::current_exception();
    }
    ProductStock::SettleOutcome outcome;
    if (!ProductStock::isOwed(key))
        co_return outcome;
    outcome.failure = failure ? failure : stockFailures().value(key);
    if (!outcome.failure)
        outcome.failure = std::make_exception_ptr(std::runtime_error("a booking's stock step is not done"));
    co_return outcome;
}

// Whether the stock step of the booking `key` is still owed, from its record
// as stored (none: removed), and on which products.
void keepOwedStock(Isar& db, qint64 key, const std::optional<PendingSaleIsar>& stored, const Order& order) noexcept
{
    if (!stored || stored->stockDone || !stored->stockAtClose) {
        ProductStock::settled(key);
        stockFailures().remove(key);
        return;
    }
    ProductStock::Owed owed;
    owed.planned = stored->stockTargetsJson.has_value();
    try {
        if (owed.planned) {
            for (const StockMove& m : stockPlanOf(*stored, order))
                owed.productIds.append(m.productId);
        } else {
            for (const StockTake& t : stockTakesOf(*stored, order))
                owed.productIds.append(t.productId);
        }
    } catch (...) {
        // A record that does not read moves nothing now; the next start
        // tries it again.
        orderStoreLog(QStringLiteral("Stock step of a booking not readable: ") + Async::describeCurrentException());
    }
    owed.running = [key] { return pendingBookings().contains(key); };
    Isar* const dbp = &db;
    owed.settle = [dbp, key] { return settleOwedStock(dbp, key); };
    ProductStock::owe(key, std::move(owed));
}

// How many of the record's last entries are planned, not yet made.
qsizetype plannedCount(const PendingJournal::State& s)
{
    return std::clamp<qsizetype>(s.record.plannedChanges.value_or(0), 0, s.changes.entries().size());
}

// The same entries (ids aside) in the same order.
bool sameChanges(const QList<ChangeRequest>& a, const QList<ChangeRequest>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const ChangeRequest& x, const ChangeRequest& y) {
        return x.entity == y.entity && x.event == y.event && x.entityId == y.entityId;
    });
}

// Inside an order write's transaction: what the write leaves to book (its
// stock change when `firstDecrease` is on, its outbox entry). Gives the
// record's key.
qint64 putOrderWritePending(Isar& isar, const Order& order, const QList<OrderItem>& stockLines, bool moveStock,
                            const EntityEvent& event, QList<ChangeRequest> before = {})
{
    PendingSaleIsar pending;
    pending.kind = PendingKind::orderWrite;
    pending.saleId = order.id;
    pending.orderKey = order.isarId;
    pending.stockAtClose = moveStock && !stockLines.isEmpty();
    if (pending.stockAtClose) {
        Json lines = Json::array();
        for (const OrderItem& line : stockLines)
            lines.push_back(Json{{"productId", line.product.id}, {"amount", line.amount}});
        pending.stockLinesJson = json::dumpString(lines);
    }
    pending.ingredientsDone = true;
    pending.markingsDone = true;
    before.append(ChangeRequest{Entity::ORDER, event, order.id});
    pending.changesJson = pendingChangesText(before);
    pending.createdDate = DateTime::now().toIso8601();
    pendingSales(isar).put(pending);
    return pending.isarId;
}

// The lines whose marking codes a close books as sold.
bool isSoldMarking(const OrderItem& line)
{
    return line.markingCode && !line.markingCode->isEmpty() && !line.product.isDispenseSale;
}

bool sellsMarkings(const Order& order)
{
    return std::any_of(order.products.begin(), order.products.end(), isSoldMarking);
}

Transaction incomeOf(const Order& order, const QString& note)
{
    Transaction income;
    if (!order.paymentTypes.isEmpty()) {
        QStringList names;
        for (const Percent& line : order.paymentTypes)
            names << line.name;
        income.paymentType = names.join(QStringLiteral(", "));
    }
    income.value = order.price;
    income.order = order;
    income.employee = order.employee;
    income.note = note;
    income.category = QStringLiteral("Buyurtma");
    return income;
}

// The income of the sale `sale` paid as its payment lines now say (a
// correction of how its guest paid): the keys of the income records changed.
// The money a refund gave back stays as it was given.
QList<QString> moveIncomeWith(Isar& db, const Order& sale)
{
    QList<QString> moved;
    if (sale.id.isEmpty())
        return moved;
    const Transaction paid = incomeOf(sale, QString());
    auto incomes = GetTransactionIsarCollection::transactionIsars(db);
    for (TransactionIsar income :
         incomes.filter().stringEqualTo(QStringLiteral("orderId"), sale.id).findAll()) {
        if (income.value < 0)
            continue;
        income.paymentType = paid.paymentType;
        if (!income.paymentTypes.isEmpty()) {
            income.paymentTypes.clear();
            for (const Percent& line : sale.paymentTypes)
                income.paymentTypes.append(PercentIsar{.amount = line.percent, .name = line.name});
        }
        incomes.put(income);
        moved.append(*income.id);
    }
    return moved;
}

// Whether the write of `record` over `stored` refunds a stored sale.
bool refundsASale(const OrderIsar& stored, const OrderIsar& record)
{
    const auto refunded = [](const std::optional<QString>& status) {
        return status && *status == QLatin1String("refunded");
    };
    return stored.closed && !refunded(stored.status) && refunded(record.status);
}

// A refund gives back the markings its sale sold, in the write that stores
// the refunded state: a refund not stored leaves them sold.
void putRefundedMarkings(Isar& db, const OrderIsar& stored, const OrderIsar& record)
{
    if (!refundsASale(stored, record))
        return;
    QList<QString> codes;
    for (const OrderItem& line : Order::fromIsar(record).products) {
        if (line.markingCode && !line.markingCode->isEmpty())
            codes.append(*line.markingCode);
    }
    MarkingDatabase(db).refundSoldInWriteTxn(codes);
}

// A refund gives the sale's money back in the books, in the write that
// stores the refunded state, in the form its income took: one money-out
// entry per income entry of the sale, of the same payment kind text (a
// split sale's joined "cash, card" included) and its sum, dated the refund
// receipt (now when it has no readable time: a refund without one) and
// linked to the order, so that each kind line of the money page, and its
// net, is what the drawer and the card terminal hold. A sale with no
// income on record gives back per payment kind (its payment lines; none:
// the whole total in cash). Only the write that refunds a stored sale gives
// money back: a sale refunded before, or a record that is no sale, gives
// none. The outbox entries of what it wrote.
QList<ChangeRequest> putRefundMoneyOut(Isar& db, const OrderIsar& stored, const OrderIsar& record, const Order& sale)
{
    QList<ChangeRequest> written;
    if (!refundsASale(stored, record))
        return written;
    // The record written carries the refund receipt's fields (a sign other
    // than the sale's): its time dates the money given back.
    const std::optional<QString> saleSign = Order::fromIsar(stored).fiscalSign;
    const bool refundReceipt = sale.fiscalSign && !sale.fiscalSign->isEmpty() && sale.fiscalSign != saleSign;
    const DateTime at = (refundReceipt ? fiscal::receiptTime(sale.fiscalDateTime.value_or(QString())) : std::nullopt)
                            .value_or(DateTime::now());
    const auto giveBack = [&](const QString& paymentType, double sum, std::optional<QList<Percent>> lines) {
        Transaction out;
        out.paymentType = paymentType;
        out.value = -sum;
        out.paymentTypes = std::move(lines);
        out.order = sale;
        out.employee = sale.employee;
        out.note = QStringLiteral("Qaytarish");
        out.category = QStringLiteral("Buyurtma");
        TransactionsDatabase::putInWriteTxn(db, out, at);
        written.append(ChangeRequest{Entity::TRANSACTION, TransactionEvent::TRANSACTION_CREATED, out.id});
    };
    if (!sale.id.isEmpty()) {
        auto incomes = GetTransactionIsarCollection::transactionIsars(db);
        for (const TransactionIsar& income :
             incomes.filter().stringEqualTo(QStringLiteral("orderId"), sale.id).findAll()) {
            if (!(*income.value > 0))
                continue;
            std::optional<QList<Percent>> lines;
            if (!income.paymentTypes.isEmpty()) {
                lines = QList<Percent>();
                for (const PercentIsar& line : income.paymentTypes)
                    lines->append(Percent(line.name, -line.amount));
            }
            giveBack(*income.paymentType, *income.value, std::move(lines));
        }
        if (!written.isEmpty())
            return written;
    }
    QList<QPair<QString, double>> kinds;
    for (const Percent& line : sale.paymentTypes) {
        if (!(line.percent > 0))
            continue;
        const QString kind = Percent::normalizePaymentType(line.name);
        auto same = std::find_if(kinds.begin(), kinds.end(), [&](const auto& k) { return k.first == kind; });
        if (same == kinds.end())
            kinds.append({kind, line.percent});
        else
            same->second += line.percent;
    }
    if (kinds.isEmpty() && sale.price > 0)
        kinds.append({QStringLiteral("cash"), sale.price});
    for (const auto& [kind, sum] : kinds)
        giveBack(kind, sum, std::nullopt);
    return written;
}

// A write's lines within the stock of the products the till keeps (read
// from its own product box, inside the write), as the order screen refuses
// a line past it.
void refuseStockShort(const KeyValueBox& products, const Order& order, const std::optional<OrderIsar>& stored,
                      bool takesNow)
{
    const QList<OrderItem> before = stored ? OrderWriteGate::orderOf(*stored).products : QList<OrderItem>();
    OrderRequestCheck::checkStock(order.products, before, takesNow, [&products](const QString& id) {
        std::optional<Product> product;
        if (id.isEmpty())
            return product;
        const Json value = products.getJson(BoxKey(id));
        if (value.is_object())
            product = Product::fromJson(value);
        return product;
    });
}

// The cloud hears of the incomes a correction moved.
QCoro::Task<> recordMovedIncomes(QList<QString> ids)
{
    for (const QString& id : ids) {
        try {
            co_await LocalChanges::instance().saveChange(Entity::TRANSACTION, TransactionEvent::TRANSACTION_UPDATED,
                                                         id);
        } catch (...) {
            orderStoreLog(QStringLiteral("Income change record failed: ") + Async::describeCurrentException());
        }
    }
}

} // namespace

// ---------------------------------------------------------------------------

OrderDatabase::OrderDatabase() = default;

OrderDatabase::OrderDatabase(Isar& isar, ApiBase api, OfflineQueueService* offlineQueue)
    : OrderDatabaseRepository(std::move(api), offlineQueue), _isar(&isar)
{
}

OrderDatabase::OrderDatabase(ApiBase api, OfflineQueueService* offlineQueue)
    : OrderDatabaseRepository(std::move(api), offlineQueue)
{
}

Isar& OrderDatabase::isar()
{
    if (!_isar)
        _isar = &IsarDatabase::instance().isar();
    return *_isar;
}

void OrderDatabase::runMark(Isar& db, const Json& result)
{
    if (WriteMark mark = std::exchange(_mark, {}))
        mark(db, result);
}

QString OrderDatabase::generateID()
{
    return Uuid::v1();
}

void OrderDatabase::setIngredientDeduction(IngredientDeduction deduction)
{
    ingredientDeduction() = std::move(deduction);
}

void OrderDatabase::setSaleStepHook(std::function<void(QStringView step)> hook)
{
    saleStepHook() = std::move(hook);
}

int OrderDatabase::runningFollowUps()
{
    return g_runningFollowUps;
}

QList<OrderItem> OrderDatabase::orderChanges(const QList<OrderItem>& lines, const std::optional<Order>& previous)
{
    // Made ahead, off the loop, for a large write.
    if (std::optional<QList<OrderItem>> made = Gate::changesOf(lines, previous))
        return *made;
    return orderChangesMade(lines, previous);
}

QList<OrderItem> OrderDatabase::orderChangesMade(const QList<OrderItem>& lines, const std::optional<Order>& previous)
{
    // Amounts summed per product id on both sides, in order of first sight.
    struct Sum {
        const OrderItem* first = nullptr;
        double amount = 0;
    };
    auto sumUp = [](const QList<OrderItem>& items, QList<QString>& order, QHash<QString, Sum>& sums) {
        for (const OrderItem& item : items) {
            Sum& s = sums[item.product.id];
            if (!s.first) {
                s.first = &item;
                order.append(item.product.id);
            }
            s.amount += item.amount;
        }
    };
    QList<QString> newOrder, oldOrder;
    QHash<QString, Sum> newSums, oldSums;
    sumUp(lines, newOrder, newSums);
    if (previous)
        sumUp(previous->products, oldOrder, oldSums);

    QList<OrderItem> out;
    for (const QString& id : newOrder) {
        const Sum& now = newSums[id];
        const auto before = oldSums.constFind(id);
        const double delta = before == oldSums.constEnd() ? now.amount : now.amount - before->amount;
        if (before != oldSums.constEnd() && delta == 0)
            continue;
        out.append(now.first->copyWith({.amount = delta}));
    }
    for (const QString& id : oldOrder) {
        if (newSums.contains(id))
            continue;
        const Sum& was = oldSums[id];
        out.append(was.first->copyWith({.amount = -was.amount}));
    }
    return out;
}

// --- reading ---------------------------------------------------------------

QCoro::Task<std::optional<Order>> OrderDatabase::getPlaceOrder(QString placeId)
{
    const std::optional<QString> remoteHost = co_await connectionStatus();
    if (remoteHost) {
        // 404: the place has no open order. No answer or another status is
        // a failure, never "no order": the caller keeps what it shows.
        const QString path = QStringLiteral("order/") + pathSegment(placeId);
        const RemoteReply reply = co_await getRemoteReply(path);
        if (reply.statusCode == 404)
            co_return std::nullopt;
        if (!reply.ok())
            throw RemoteWriteError(path, reply.statusCode, false, reply.nothingSent);
        const Json order = decodeData(reply.data);
        if (order.is_object()) {
            Order read = Order::fromJson(order);
            rememberStoredOrder(placeId, read);
            co_return read;
        }
        co_return std::nullopt;
    }
    std::optional<OrderIsar> found = openedRecord(placeId);
    if (!found)
        co_return std::nullopt;
    co_return Gate::orderOf(*found);
}

std::optional<OrderIsar> OrderDatabase::openedRecord(const QString& placeId)
{
    OrderIsarQuery query(orders(isar()));
    query.closedEqualTo().place([&](PlaceIsarFilter& p) { p.idEqualTo(placeId); }).statusEqualTo(QStringLiteral("opened"));
    query.limit(1);
    // The key first: a record decoded ahead is not decoded again.
    const QList<qint64> keys = query.builder().property(OrderIsar::schema().idName()).findAll<qint64>();
    return keys.isEmpty() ? std::nullopt : Gate::recordAt(isar(), keys.first());
}

std::optional<OrderIsar> OrderDatabase::getPlaceOrderIsar(const QString& placeId)
{
    return Gate::openRecord(isar(), placeId);
}

std::optional<Order> OrderDatabase::getOrderById(const QString& id)
{
    std::optional<OrderIsar> found = Gate::recordById(isar(), id);
    if (!found) {
        bool isNumber = false;
        const qint64 key = id.toLongLong(&isNumber);
        if (isNumber)
            found = orders(isar()).get(key);
    }
    if (!found)
        return std::nullopt;
    return Order::fromIsar(*found);
}

std::optional<OrderIsar> OrderDatabase::getOrderIsar(const QString& id)
{
    return Gate::recordById(isar(), id);
}

// --- opening and updating --------------------------------------------------

QCoro::Task<> OrderDatabase::setPlaceOrder(Order& order, std::optional<QString> message, QString placeId,
                                           SetOptions options)
{
    const std::optional<QString> remoteHost = co_await connectionStatus();
    if (remoteHost) {
        Json body = order.toJson();
        body["disablePrint"] = options.disablePrint;
        body["message"] = json::orNull(message);
        const QString path = QStringLiteral("order/") + pathSegment(placeId);
        const RemoteReply reply = co_await postRemote(json::dumpString(body), path);
        if (!reply.ok())
            throw RemoteWriteError(path, reply.statusCode, reply.queued, reply.nothingSent);
        co_return;
    }

    Isar& db = isar();
    const bool moveStock = co_await firstDecreaseOn();
    const std::shared_ptr<KeyValueBox> products = co_await AppDatabase::openBox(ProductDatabase::kBoxName);
    std::optional<Order> previous;
    Cancellation cancelled;
    QList<OrderItem> changes;
    std::optional<qint64> pendingKey;
    // The number the stored record keeps (the order object gets the key's).
    std::optional<QString> storedNumber = order.orderNumber;
    db.writeTxn([&] {
        OrderGatePass pass = Gate::pass(db, order, OrderWrite{OrderWriteKind::open, placeId, {}});
        if (options.withinStock)
            refuseStockShort(*products, order, pass.stored, moveStock);
        OrderIsar& record = *pass.record;
        if (!pass.stored) {
            orders(db).put(record);
            order.isarId = record.isarId;
            order.orderNumber = QString::number(record.isarId);
            pendingKey = putOrderWritePending(db, order, order.products, moveStock, OrderEvent::ORDER_CREATED);
            runMark(db);
            return;
        }
        const OrderIsar& stored = *pass.stored;
        orderStoreLog(QStringLiteral("setPlaceOrder: place=%1 uchun ochiq buyurtma mavjud (existing.id=%2, isarId=%3). "
                               "Duplikat yaratish o'rniga yangilanmoqda.")
                    .arg(placeId, QString(*stored.id), QString::number(stored.isarId)));
        previous = Gate::orderOf(stored);
        orders(db).put(record);
        order.orderNumber = QString::number(record.isarId);
        changes = orderChanges(order.products, previous);
        cancelled = cancellationOf(changes, message, options.actor, order);
        storeCancellations(db, cancelled, order);
        pendingKey = putOrderWritePending(db, order, changes, moveStock, OrderEvent::ORDER_UPDATED);
        runMark(db);
    });
    const bool wasUpdate = previous.has_value();

    notifyChange(order.id, wasUpdate ? OrderSyncService::kOrderUpdated : OrderSyncService::kOrderCreated, placeId);
    try {
        OrderAuditTexts texts = co_await orderAuditTextsOffLoop(order, previous);
        LoggerService::Entry entry;
        entry.actor = options.actor;
        entry.itemId = order.id;
        entry.newValue = std::move(texts.newValue);
        entry.oldValue = std::move(texts.oldValue);
        const ActionType action = wasUpdate ? ActionType::update : ActionType::create;
        co_await LoggerService::save(action, LogType::order, entry);
    } catch (...) {
        orderStoreLog(QStringLiteral("LoggerService.save (setPlaceOrder) failed: ") + Async::describeCurrentException());
    }
    // The tickets and their audit entries name the order as it is stored.
    Order asStored = order;
    asStored.orderNumber = storedNumber;
    Async::unawaited(tracked(postCreateTasks(&db, pendingKey, std::move(asStored), message, options.disablePrint,
                                             options.actor, previous, wasUpdate, std::move(cancelled),
                                             std::move(changes))),
                     kOrderStoreSource);
}

QCoro::Task<> OrderDatabase::updatePlaceOrder(Order& order, std::optional<QString> message, QString placeId,
                                              std::optional<Employee> actor, bool withinStock)
{
    const std::optional<QString> remoteHost = co_await connectionStatus();
    if (remoteHost) {
        Json body = order.toJson();
        body["message"] = json::orNull(message);
        const QString path = QStringLiteral("order/") + pathSegment(placeId);
        const RemoteReply reply = co_await putRemote(json::dumpString(body), path);
        if (!reply.ok())
            throw RemoteWriteError(path, reply.statusCode, reply.queued, reply.nothingSent);
        co_return;
    }

    Isar& db = isar();
    const bool moveStock = co_await firstDecreaseOn();
    const std::shared_ptr<KeyValueBox> products = co_await AppDatabase::openBox(ProductDatabase::kBoxName);
    std::optional<Order> previous;
    Cancellation cancelled;
    QList<OrderItem> changes;
    std::optional<qint64> pendingKey;
    QList<QString> movedIncomes;
    db.writeTxn([&] {
        OrderGatePass pass = Gate::pass(db, order, OrderWrite{OrderWriteKind::update, placeId, {}});
        if (withinStock)
            refuseStockShort(*products, order, pass.stored, moveStock);
        OrderIsar& record = *pass.record;
        if (pass.stored)
            previous = Gate::orderOf(*pass.stored);
        orders(db).put(record);
        // A correction of a sale's payment lines moves its income with them.
        if (pass.stored && pass.stored->closed)
            movedIncomes = moveIncomeWith(db, order);
        order.isarId = record.isarId;
        if (previous) {
            changes = orderChanges(order.products, previous);
            cancelled = cancellationOf(changes, message, actor, order);
            storeCancellations(db, cancelled, order);
        }
        pendingKey = putOrderWritePending(db, order, changes, moveStock, OrderEvent::ORDER_UPDATED);
        runMark(db);
    });

    co_await recordMovedIncomes(std::move(movedIncomes));
    notifyChange(order.id, OrderSyncService::kOrderUpdated, order.place.id);
    try {
        OrderAuditTexts texts = co_await orderAuditTextsOffLoop(order, previous);
        LoggerService::Entry entry;
        entry.actor = actor;
        entry.itemId = order.id;
        entry.newValue = std::move(texts.newValue);
        entry.oldValue = std::move(texts.oldValue);
        co_await LoggerService::save(ActionType::update, LogType::order, entry);
    } catch (...) {
        orderStoreLog(QStringLiteral("LoggerService.save (updatePlaceOrder) failed: ")
                + Async::describeCurrentException());
    }
    Async::unawaited(tracked(postUpdateTasks(&db, pendingKey, order, previous, message, actor, std::move(cancelled),
                                             std::move(changes))),
                     kOrderStoreSource);
}

QCoro::Task<> OrderDatabase::amendOrder(Order& order, OrderParts parts)
{
    const std::optional<QString> remoteHost = co_await connectionStatus();
    if (remoteHost) {
        const QString placeId = order.place.id;
        constexpr int kAttempts = 3;
        for (int attempt = 1;; ++attempt) {
            const std::optional<Order> open = co_await getPlaceOrder(placeId);
            Order sent = order;
            if (open && open->id == order.id) {
                sent = Gate::withParts(*open, order, parts);
                sent.expectedUpdatedDate = open->updatedDate;
            }
            try {
                co_await updatePlaceOrder(sent, std::nullopt, placeId);
            } catch (const OrderVersionConflict&) {
                if (!open || open->id != order.id || attempt == kAttempts)
                    throw;
                continue;
            }
            order = sent;
            co_return;
        }
    }

    Isar& db = isar();
    std::optional<qint64> pendingKey;
    QList<QString> movedIncomes;
    db.writeTxn([&] {
        OrderGatePass pass = Gate::pass(db, order, OrderWrite{OrderWriteKind::amend, order.place.id, parts});
        if (!pass.record)
            return;
        orders(db).put(*pass.record);
        if (pass.stored && pass.stored->closed && (parts & OrderPart::payments))
            movedIncomes = moveIncomeWith(db, order);
        QList<ChangeRequest> moneyBack;
        if (pass.stored) {
            moneyBack = putRefundMoneyOut(db, *pass.stored, *pass.record, order);
            putRefundedMarkings(db, *pass.stored, *pass.record);
        }
        pendingKey = putOrderWritePending(db, order, {}, false, OrderEvent::ORDER_UPDATED, std::move(moneyBack));
        runMark(db);
    });
    if (!pendingKey)
        co_return;
    co_await recordMovedIncomes(std::move(movedIncomes));
    co_await finishOrderWrite(&db, pendingKey);
    notifyChange(order.id, OrderSyncService::kOrderUpdated, order.place.id);
}

QCoro::Task<> OrderDatabase::prepareWrite(Order order, QString placeId)
{
    const std::optional<QString> remoteHost = co_await connectionStatus();
    if (remoteHost)
        co_return;
    Isar& db = isar();
    IsarCollection<OrderIsar> collection = orders(db);
    const std::optional<qint64> key = Gate::findKey(db, order, placeId);
    if (!key)
        co_return;
    // Its bytes as stored, copied: the decoding is the long part.
    QByteArray bytes;
    collection.base().getRaw(*key, [&](const IsarObjectReader& reader) {
        bytes = QByteArray(reinterpret_cast<const char*>(reader.data()), reader.size());
    });
    if (bytes.isEmpty())
        co_return;
    const quint64 version = collection.base().version();
    struct Made {
        std::optional<Gate::Decoded> decoded;
        QString error;
    };
    auto made = std::make_shared<Made>();
    // The worker has copies of all it reads.
    Async::WorkerFn worker = [made, bytes, key = *key, lines = order.products, own = collection.base().offsets(),
                              table = db.offsetTable()](const QVariantMap&) -> QVariantMap {
        try {
            const IsarObjectReader reader(reinterpret_cast<const quint8*>(bytes.constData()), bytes.size());
            Gate::Decoded d;
            d.key = key;
            d.record = std::make_shared<const OrderIsar>(OrderIsar::schema().deserialize(key, reader, own, table));
            d.order = std::make_shared<const Order>(Order::fromIsar(*d.record));
            d.lines = lines;
            d.changes = orderChangesMade(lines, *d.order);
            d.storedLines.reserve(lines.size());
            for (const OrderItem& line : lines)
                d.storedLines.append(OrderItemToIsar::toIsar(line));
            made->decoded = std::move(d);
        } catch (const std::exception& e) {
            made->error = QString::fromUtf8(e.what());
        }
        return {};
    };
    const QVariantMap none;
    co_await Async::runWorker(std::move(worker), none);
    // A record that does not read is left to the write, which reports it.
    if (!made->decoded)
        co_return;
    // Written meanwhile: of no use (the write reads what is stored now).
    if (collection.base().version() != version)
        co_return;
    made->decoded->version = version;
    Gate::keepDecoded(db, std::move(*made->decoded));
}

void OrderDatabase::forgetPreparedWrite()
{
    Gate::forgetDecoded();
}

void OrderDatabase::checkWrite(Order order, const OrderWrite& write)
{
    Gate::pass(isar(), order, write);
}

// --- ending orders ---------------------------------------------------------

QCoro::Task<> OrderDatabase::saveOrder(Order& order, SaveOptions options)
{
    const std::optional<QString> remoteHost = co_await connectionStatus();
    if (remoteHost) {
        // A named value: g++ 12 may destroy a temporary made inside a
        // co_await expression twice.
        const QString path = QStringLiteral("orders");
        co_await postClose(order, options, path);
        co_return;
    }

    Isar& db = isar();
    const bool stockAtClose = !co_await firstDecreaseOn();
    // The sale's audit entry, made now (its actor read) and written once the
    // sale is booked, under the id the order is stored with.
    std::optional<AuditLogIsar> audit;
    try {
        LoggerService::Entry plain;
        audit = co_await LoggerService::entryOf(ActionType::create, LogType::order, std::move(plain));
    } catch (...) {
    }
    // The closed order, its income and the record of what is left to book
    // are one write: after a kill either all three are there or none.
    const QString incomeNote = options.incomeNote;
    PendingSaleIsar pending;
    ClosedWrite written = writeClosed(db, order, OrderWriteKind::close, [&](const ClosedWrite& w) {
        runMark(db);
        if (w.wasClosed)
            return;
        Transaction income = incomeOf(order, incomeNote);
        TransactionsDatabase::putInWriteTxn(db, income);
        const EntityEvent event = w.found ? OrderEvent::ORDER_UPDATED : OrderEvent::ORDER_CREATED;
        pending.kind = PendingKind::sale;
        pending.saleId = order.id;
        pending.orderKey = order.isarId;
        // Lines never written before (a counter sale) took no stock at
        // ordering time: the sale books it, whatever firstDecrease says.
        pending.stockAtClose = stockAtClose || !w.found;
        // A sale without marking codes has no marking step to book.
        pending.markingsDone = !sellsMarkings(order);
        pending.changesJson = pendingChangesText(
            {ChangeRequest{Entity::TRANSACTION, TransactionEvent::TRANSACTION_CREATED, income.id},
             ChangeRequest{Entity::ORDER, event, order.id}});
        pending.createdDate = DateTime::now().toIso8601();
        pendingSales(db).put(pending);
    });
    if (written.wasClosed) {
        // A close repeated (a retry after a lost answer): the sale stays as
        // stored and is not booked twice; what a kill left unbooked is
        // booked now.
        if (pendingSaleOf(db, order.id)) {
            co_await finishSale(order.id);
        } else {
            orderStoreLog(QStringLiteral("saveOrder: order %1 was closed already; its sale is not booked again").arg(order.id));
            try {
                co_await LocalChanges::instance().saveChange(Entity::ORDER, OrderEvent::ORDER_UPDATED, order.id);
            } catch (...) {
                orderStoreLog(QStringLiteral("Order change record failed: ") + Async::describeCurrentException());
            }
        }
        notifyChange(order.id, OrderSyncService::kOrderClosed, order.place.id);
        co_return;
    }

    // The sale is booked from the record just stored (not read back, and
    // nothing awaited in between: no other booking of it can start first);
    // its audit entry, once its outbox entries are recorded, is written with
    // the removal of the record.
    saleStep(u"closed");
    if (audit)
        audit->itemId = order.id;
    AuditLogIsar* const auditEntry = audit ? &*audit : nullptr;
    // The sale is stored: what its booking could not finish stays in its
    // record, finished before the next change of its products (or at the
    // next start), and the answer is the sale's.
    const qint64 pendingKey = pending.isarId;
    try {
        co_await bookPending(std::move(pending), std::move(written.record), auditEntry);
    } catch (...) {
        orderStoreLog(QStringLiteral("Sale %1 stored, its booking left for later: %2")
                          .arg(order.id, Async::describeCurrentException()));
    }
    co_await finishLeftBefore(&db, pendingKey);
    notifyChange(order.id, OrderSyncService::kOrderClosed, order.place.id);

    for (const Percent& line : order.paymentTypes) {
        if (line.name == QLatin1String("online"))
            co_return;
    }
    if (options.skipPrint) {
        orderStoreLog(QStringLiteral("saveOrder: skipPrint=true (remote device local print mode)"));
        co_return;
    }
    try {
        const AppModel settings = co_await readSettings();
        ReceiptPrintOptions print;
        print.useClosePrinter = options.useClosePrinter;
        print.receiptType = options.receiptType;
        print.partialAmount = options.partialAmount;
        Async::unawaited(OrderPrinting::instance().printOrderCheck(settings, order, print), kOrderStoreSource);
    } catch (...) {
        orderStoreLog(QStringLiteral("Error on printing the receipt: ") + Async::describeCurrentException());
    }
}

OrderDatabase::CloseHold::CloseHold(CloseHold&& other) noexcept
    : _placeId(std::exchange(other._placeId, QString())), _soldAlready(std::exchange(other._soldAlready, false)),
      _storedLines(std::exchange(other._storedLines, false))
{
}

OrderDatabase::CloseHold& OrderDatabase::CloseHold::operator=(CloseHold&& other) noexcept
{
    if (this != &other) {
        release();
        _placeId = std::exchange(other._placeId, QString());
        _soldAlready = std::exchange(other._soldAlready, false);
        _storedLines = std::exchange(other._storedLines, false);
    }
    return *this;
}

OrderDatabase::CloseHold::~CloseHold()
{
    release();
}

void OrderDatabase::CloseHold::release()
{
    if (!_placeId.isEmpty())
        Gate::release(std::exchange(_placeId, QString()));
}

bool OrderDatabase::isClosing(const QString& placeId)
{
    return Gate::isHeld(placeId);
}

QCoro::Task<> OrderDatabase::closeEnded(QString placeId)
{
    while (Gate::isHeld(placeId)) {
        const QString released = co_await qCoro(&CloseHoldSignals::instance(), &CloseHoldSignals::released);
        Q_UNUSED(released);
    }
}

bool OrderDatabase::keepIssuedReceipt(const Order& order)
{
    Isar& db = isar();
    return db.writeTxn([&] {
        Order kept = order;
        OrderGatePass pass = Gate::pass(db, kept, OrderWrite{OrderWriteKind::keepReceipt, order.place.id, {}});
        if (!pass.record)
            return false;
        orders(db).put(*pass.record);
        return true;
    });
}

std::optional<Order> OrderDatabase::storedReceiptOrder(const QString& orderId)
{
    if (orderId.isEmpty())
        return std::nullopt;
    std::optional<OrderIsar> stored = Gate::recordById(isar(), orderId);
    if (!stored || !hasFiscalSign(*stored))
        return std::nullopt;
    return Order::fromIsar(*stored);
}

bool OrderDatabase::correctsSale(const Order& order, const QString& placeId)
{
    const std::optional<OrderIsar> target = Gate::findRecord(isar(), order, placeId);
    return target && target->closed;
}

OrderDatabase::CloseHold OrderDatabase::beginClose(Order& order, const QString& placeId)
{
    CloseHold hold;
    const Gate::CloseCheck check = Gate::holdForClose(isar(), order, placeId);
    hold._storedLines = check.storedLines;
    if (check.soldAlready)
        hold._soldAlready = true;
    else if (!placeId.isEmpty())
        hold._placeId = placeId;
    return hold;
}

QCoro::Task<> OrderDatabase::bookStock(Order order, PendingJournal& journal)
{
    const PendingSaleIsar pending = journal.stored().record;
    const qint64 key = journal.key();
    ProductDatabase products;
    if (pending.stockTargetsJson) {
        // Planned before: a product still at the amount the plan moves it
        // from is moved by the sale's amount; one that is not was moved
        // (nothing else changed it while the step was owed). Other bookings
        // owed on these products are left to their own turn.
        const QList<StockMove> plan = stockPlanOf(pending, order);
        QList<QString> ids;
        for (const StockMove& m : plan)
            ids.append(m.productId);
        const std::function<void(Product&, qsizetype)> move = [plan](Product& p, qsizetype i) {
            if (p.amount == plan[i].from)
                p.amount += plan[i].by;
        };
        ProductStock::StockWriteHooks hooks;
        hooks.booking = key;
        hooks.settlesLeft = false;
        std::vector<KeyedAsyncMutex::Lock> locks;
        hooks.keepLocks = &locks;
        co_await ProductStock::modifyAll(products, ids, move, nullptr, hooks);
        journal.write([](PendingJournal::State& s) { s.record.stockDone = true; });
        co_return;
    }
    // One step for all lines: one write of the products and one batch of
    // change records, under the locks of every product concerned. A close
    // takes its lines (never below 0, unlimited products untouched); an
    // order write its recorded changes.
    const bool close = !pending.stockLinesJson;
    QList<QString> ids;
    QList<double> amounts;
    for (const StockTake& t : stockTakesOf(pending, order)) {
        ids.append(t.productId);
        amounts.append(t.amount);
    }
    // The amounts the products had, for the plan.
    const auto before = std::make_shared<QHash<QString, double>>();
    const std::function<void(Product&, qsizetype)> lower = [amounts, close, before](Product& p, qsizetype i) {
        if (!before->contains(p.id))
            before->insert(p.id, p.amount);
        const double amount = amounts[i];
        if (!close) {
            p.amount -= amount;
            return;
        }
        if (p.unlimited)
            return;
        p.amount = p.amount > amount ? p.amount - amount : 0;
    };
    ChangeBatch stockChanges;
    std::vector<KeyedAsyncMutex::Lock> locks;
    ProductStock::StockWriteHooks hooks;
    hooks.booking = key;
    hooks.beforeWrite = [&journal, close, before, key, &order](const QList<Product>& written) {
        Json plan = Json::object();
        for (const Product& p : written) {
            const double from = before->value(p.id, p.amount);
            plan[p.id.toStdString()] = Json{{"from", from}, {"by", p.amount - from}};
        }
        journal.write([&](PendingJournal::State& s) { s.record.stockTargetsJson = json::dumpString(plan); });
        // Until its mark is stored, the step is owed with its plan.
        keepOwedStock(journal.db(), key, journal.stored().record, order);
        if (close)
            saleStep(u"stockPlanned");
    };
    hooks.keepLocks = &locks;
    const int written = co_await ProductStock::modifyAll(products, ids, lower, &stockChanges, hooks);
    // The step is marked done with the record's next write (the sale's
    // movements, or the end of the ingredient step), its products locked
    // until then: its entries get their ids now, so that every write of the
    // mark gives the same ones.
    for (ChangeRequest& r : stockChanges) {
        if (!r.changeId)
            r.changeId = Uuid::v8();
    }
    journal.defer(
        [stockChanges = std::move(stockChanges)](PendingJournal::State& s) {
            if (s.record.stockDone)
                return false;
            s.changes.add(stockChanges, PendingChangeList::Place::Before);
            s.record.stockDone = true;
            return true;
        },
        std::move(locks));
    if (close && written > 0)
        saleStep(u"stockWritten");
}

void OrderDatabase::bookMarkings(const Order& order)
{
    // Sold markings.
    try {
        MarkingDatabase markings(isar());
        for (const OrderItem& line : order.products) {
            if (!isSoldMarking(line))
                continue;
            if (std::optional<ProductMarking> found = markings.findByMarkingCode(*line.markingCode)) {
                markings.updateStatus(found->id, QStringLiteral("inSold"));
            } else {
                markings.createMarking(ProductMarking(line.product.id, line.product.name,
                                                      line.product.barcode.value_or(QString()), *line.markingCode,
                                                      {.id = Uuid::v4(), .status = QStringLiteral("inSold")}));
            }
        }
    } catch (...) {
        orderStoreLog(QStringLiteral("Error on marking status update: ") + Async::describeCurrentException());
    }
}

QCoro::Task<> OrderDatabase::closePlaceOrder(Order& order, QString placeId, SaveOptions options)
{
    const std::optional<QString> remoteHost = co_await connectionStatus();
    if (!remoteHost) {
        // The sale closes the one order it sold; an order opened on the
        // place since is another order and stays open.
        co_await saveOrder(order, options);
        co_return;
    }
    const QString path = QStringLiteral("order-close/") + pathSegment(placeId);
    co_await postClose(order, options, path);
}

QCoro::Task<> OrderDatabase::postClose(const Order& order, const SaveOptions& options, QString path)
{
    Json body = order.toJson();
    body["skipFiscal"] = options.skipFiscal;
    bool skipPrint = options.skipPrint;
    if (!skipPrint) {
        try {
            skipPrint = (co_await readSettings()).useLocalPrint;
        } catch (...) {
        }
    }
    if (skipPrint)
        body["skipPrint"] = true;
    if (options.sendNewReceipt)
        body["sendNewReceipt"] = true;
    if (options.receiptRegistered)
        body["receiptRegistered"] = true;
    // A close is never replayed later: it fails now or it is done.
    const RemoteReply reply = co_await postRemote(json::dumpString(body), path, OfflineReplay::Never, options.requestId);
    if (reply.statusCode == 428) {
        const Json answer = decodeData(reply.data);
        const Json* asked = answer.is_object() ? json::find(answer, "receiptQuestion") : nullptr;
        if (asked && asked->is_boolean() && asked->get<bool>())
            throw ReceiptQuestion(json::stringOr(answer, "error"));
    }
    if (!reply.ok()) {
        // A refusal in the main till's own words, for the cashier.
        QString reason;
        try {
            const Json answer = decodeData(reply.data);
            if (answer.is_object())
                reason = json::stringOr(answer, "error").trimmed();
        } catch (...) {
        }
        throw RemoteWriteError(path, reply.statusCode, false, reply.nothingSent, reason);
    }
    // The order was sold already, by another close with the same lines and
    // payment lines (this close's own retry is answered by its request id,
    // without the sale): nothing was sold now, and the cashier is shown
    // that sale, as for a close the sale refuses.
    std::shared_ptr<const Order> soldBefore;
    try {
        const Json answer = decodeData(reply.data);
        const Json* sale = answer.is_object() ? json::find(answer, "soldOrder") : nullptr;
        if (sale && sale->is_object())
            soldBefore = std::make_shared<const Order>(Order::fromJson(*sale));
    } catch (...) {
        orderStoreLog(QStringLiteral("close answer's sale unreadable: ") + Async::describeCurrentException());
    }
    if (soldBefore)
        throw OrderVersionConflict::fromRemote(std::move(soldBefore));
}

QCoro::Task<OrderDatabase::KeptCloseOutcome> OrderDatabase::settleKeptClose(QString placeId, QString requestId,
                                                                          QString orderId, bool billCleared)
{
    KeptCloseOutcome outcome;
    const std::optional<QString> remoteHost = co_await connectionStatus();
    if (!remoteHost)
        co_return outcome;
    Json body = Json::object();
    body["requestId"] = requestId;
    body["orderId"] = orderId;
    if (billCleared)
        body["billCleared"] = true;
    // Named values: g++ 12 may destroy a temporary made inside a co_await
    // expression twice.
    const QString path = QStringLiteral("order-close-settle/") + pathSegment(placeId);
    const QString text = json::dumpString(body);
    const RemoteReply reply = co_await postRemote(text, path, OfflineReplay::Never);
    if (!reply.ok())
        throw RemoteWriteError(path, reply.statusCode, false, reply.nothingSent);
    const Json answer = decodeData(reply.data);
    const Json* sold = answer.is_object() ? json::find(answer, "sold") : nullptr;
    outcome.sold = sold && sold->is_boolean() && sold->get<bool>();
    // Nothing was sold under it, but the close asked the fiscal module for a
    // receipt no sale books (the module may hold it): the sale is not
    // "not made", and its caller closes it again under its own id.
    const Json* receipt = answer.is_object() ? json::find(answer, "receiptOnRecord") : nullptr;
    if (!outcome.sold && receipt && receipt->is_boolean() && receipt->get<bool>())
        throw ReceiptQuestion(appText(QStringLiteral("fiscalMayHaveRegistered")));
    const Json* sale = answer.is_object() ? json::find(answer, "soldOrder") : nullptr;
    if (outcome.sold && sale && sale->is_object())
        outcome.sale = std::make_shared<const Order>(Order::fromJson(*sale));
    co_return outcome;
}

namespace {
QHash<QString, Order>& storedOrdersRead()
{
    static QHash<QString, Order> read;
    return read;
}
} // namespace

std::optional<Order> OrderDatabase::lastStoredOrder(const QString& placeId)
{
    const auto found = storedOrdersRead().constFind(placeId);
    if (found == storedOrdersRead().cend())
        return std::nullopt;
    return *found;
}

void OrderDatabase::rememberStoredOrder(const QString& placeId, const Order& order)
{
    if (placeId.isEmpty() || order.id.isEmpty())
        return;
    storedOrdersRead().insert(placeId, order);
}

void OrderDatabase::forgetStoredOrder(const QString& placeId)
{
    storedOrdersRead().remove(placeId);
}

void OrderDatabase::forgetStoredOrders()
{
    storedOrdersRead().clear();
}

QCoro::Task<bool> OrderDatabase::finishSale(QString saleId)
{
    const std::optional<PendingSaleIsar> pending = pendingSaleOf(isar(), saleId);
    if (!pending)
        co_return true;
    co_return co_await finishPending(pending->isarId);
}

QCoro::Task<bool> OrderDatabase::finishPending(qint64 pendingKey)
{
    Isar& db = isar();
    std::optional<PendingSaleIsar> pending = pendingSales(db).get(pendingKey);
    if (!pending) {
        ProductStock::settled(pendingKey);
        co_return true;
    }
    if (pendingBookings().contains(pendingKey))
        co_return true;
    // The order is read only for what books from it (a large one takes the
    // loop long to read): a sale, its stock, ingredients or markings.
    const bool booksFromOrder = *pending->kind == PendingKind::sale || (pending->stockAtClose && !pending->stockDone)
                                || !pending->ingredientsDone || !pending->markingsDone;
    std::optional<OrderIsar> record;
    if (pending->orderKey && booksFromOrder)
        record = orders(db).get(*pending->orderKey);
    co_return co_await bookPending(std::move(*pending), std::move(record));
}

QCoro::Task<bool> OrderDatabase::bookPending(PendingSaleIsar pending, std::optional<OrderIsar> record,
                                             AuditLogIsar* audit)
{
    Isar& db = isar();
    const qint64 key = pending.isarId;
    // One booking of a record at a time: a retry while the first still runs
    // leaves the booking to it.
    if (pendingBookings().contains(key))
        co_return true;
    pendingBookings().insert(key);
    struct Leave {
        qint64 key;
        ~Leave() { pendingBookings().remove(key); }
    } leave{key};
    const KeyedAsyncMutex::Lock running = co_await bookingLocks().lock(QString::number(key));
    if (!record && *pending.kind == PendingKind::sale) {
        db.writeTxn([&] { pendingSales(db).remove(key); });
        ProductStock::settled(key);
        co_return true;
    }
    // An order written and deleted before its booking: only its stock
    // change and outbox entry are left, and they need no order.
    Order order;
    if (record)
        order = Order::fromIsar(*record);
    bool whole = true;
    PendingJournal journal(db, pending);
    // However the booking ends, its stock step is owed until its record says
    // it is done (or the record is gone), and settled before any other
    // change of its products.
    bool removed = false;
    struct KeepOwed {
        Isar& db;
        qint64 key;
        const PendingJournal& journal;
        const bool& removed;
        const Order& order;
        ~KeepOwed()
        {
            std::optional<PendingSaleIsar> stored;
            if (!removed)
                stored = journal.stored().record;
            keepOwedStock(db, key, stored, order);
        }
    } keepOwed{db, key, journal, removed, order};

    // Stock, when it did not move at ordering time.
    if (!pending.stockDone) {
        if (pending.stockAtClose) {
            try {
                co_await bookStock(order, journal);
            } catch (...) {
                // Its plan, when stored, stays: the products hold the
                // amounts it moves from, and it moves them when settled.
                whole = false;
                stockFailures().insert(key, std::current_exception());
                orderStoreLog(QStringLiteral("Error on update amounts: ") + Async::describeCurrentException());
            }
        } else {
            journal.defer([](PendingJournal::State& s) { return !std::exchange(s.record.stockDone, true); });
        }
    }

    // The ingredients of the lines' recipes: their plan joins the sale with
    // the movements (and with the stock step's mark, when it waits), with
    // the outbox entries its writes are to make; once the stock is written,
    // the step needs a mark of its own only when the writes made other
    // entries than planned.
    if (!pending.ingredientsDone) {
        bool marked = false;
        bool markWaits = false; // done without a write of its own
        std::optional<PendingJournal::State> beforePlan;
        IngredientBooking booking;
        booking.items = order.products;
        booking.recorded = pending.ingredientPlanJson;
        // Inside the transaction of the movements: when it fails, the
        // record is read again below (forget puts back what it was).
        booking.record = [&journal, &beforePlan](const QString& plan, const QList<ChangeRequest>& changes,
                                                 const QList<ChangeRequest>& planned) {
            PendingJournal::State next = journal.current();
            beforePlan = next;
            next.changes.add(changes, PendingChangeList::Place::After);
            next.changes.add(planned, PendingChangeList::Place::After);
            next.record.ingredientPlanJson = plan;
            if (!planned.isEmpty())
                next.record.plannedChanges = planned.size();
            journal.store(std::move(next));
        };
        booking.forget = [&journal, &beforePlan] {
            if (beforePlan)
                journal.store(*beforePlan);
        };
        booking.done = [&journal, &marked, &markWaits](const QList<ChangeRequest>& changes) {
            const PendingJournal::State now = journal.current();
            const qsizetype planned = plannedCount(now);
            const QList<ChangeRequest>& entries = now.changes.entries();
            if (planned > 0 && sameChanges(entries.mid(entries.size() - planned), changes)) {
                // Stored with the movements already: the ingredients stay
                // locked until the record is removed (or this is stored).
                journal.defer(
                    [](PendingJournal::State& s) {
                        if (s.record.ingredientsDone && !s.record.plannedChanges)
                            return false;
                        s.record.ingredientsDone = true;
                        s.record.plannedChanges.reset();
                        return true;
                    },
                    {}, PendingJournal::Need::NextWrite);
                markWaits = true;
            } else {
                journal.write([&](PendingJournal::State& s) {
                    s.changes.replaceLast(plannedCount(s), changes);
                    s.record.plannedChanges.reset();
                    s.record.ingredientsDone = true;
                });
            }
            marked = true;
        };
        booking.keep = [&journal, &markWaits](std::vector<KeyedAsyncMutex::Lock> locks) {
            if (markWaits)
                journal.holdWithLast(std::move(locks));
        };
        try {
            if (const IngredientDeduction& deduct = ingredientDeduction())
                co_await deduct(std::move(booking));
            if (!marked) {
                // Nothing was booked: the record is as the last step left it.
                if (beforePlan)
                    journal.reload();
                journal.write([](PendingJournal::State& s) {
                    s.changes.replaceLast(plannedCount(s), {});
                    s.record.plannedChanges.reset();
                    s.record.ingredientsDone = true;
                });
            }
        } catch (...) {
            // Nothing of the step is left behind: the next start books it.
            whole = false;
            orderStoreLog(QStringLiteral("Error on warehouse deduction: ") + Async::describeCurrentException());
            journal.reload();
        }
    }
    // The stock step's mark, when no write took it.
    journal.flush();

    // Sold markings (setting a status again changes nothing).
    if (!pending.markingsDone) {
        bookMarkings(order);
        journal.write([](PendingJournal::State& s) { s.record.markingsDone = true; });
    }

    // The outbox entries of the stock, the income and the order, recorded
    // together under the ids chosen at the close.
    bool recorded = true;
    try {
        QList<ChangeRequest> entries;
        if (whole) {
            entries = journal.current().changes.entries();
        } else {
            // A step failed: the stored list is what counts, without entries
            // planned for writes not known to be made.
            journal.reload();
            entries = journal.stored().changes.entries();
            entries = entries.mid(0, entries.size() - plannedCount(journal.stored()));
        }
        co_await LocalChanges::instance().saveChanges(std::move(entries));
    } catch (...) {
        recorded = false;
        orderStoreLog(QStringLiteral("Order change record failed: ") + Async::describeCurrentException());
    }
    // Booked whole: nothing is left for the next start.
    if (recorded && whole) {
        if (*pending.kind == PendingKind::sale)
            saleStep(u"recorded");
        if (audit) {
            try {
                db.writeTxn([&] {
                    pendingSales(db).remove(key);
                    LoggerService::putInWriteTxn(db, *audit);
                });
                removed = true;
            } catch (...) {
                Async::reportError(QStringLiteral("LoggerService.save"), Async::describeCurrentException());
            }
        }
        if (!removed) {
            try {
                db.writeTxn([&] { pendingSales(db).remove(key); });
                removed = true;
            } catch (...) {
                // The record stays for the next start: with every mark it
                // lacks, before the locks held for them are let go.
                stockFailures().insert(key, std::current_exception());
                journal.flushAll();
                throw;
            }
        }
    } else {
        // The record stays for the next start.
        journal.flushAll();
    }
    if (recorded && !whole && audit) {
        try {
            db.writeTxn([&] { LoggerService::putInWriteTxn(db, *audit); });
        } catch (...) {
            Async::reportError(QStringLiteral("LoggerService.save"), Async::describeCurrentException());
        }
    }
    co_return recorded;
}

QCoro::Task<int> OrderDatabase::finishPendingSales()
{
    Isar& db = isar();
    // Warehouse writes a kill cut off before their last step are put back
    // first: a sale left half booked plans its stock on what stood.
    co_await RecordWrite::BoxWriteJournal::undoUnfinished(db);
    QList<std::pair<qint64, QString>> left;
    for (const PendingSaleIsar& p : pendingSales(db).filter().findAll())
        left.append({p.isarId, QString(*p.saleId)});
    for (const auto& [key, id] : left) {
        orderStoreLog(QStringLiteral("Finishing the booking of order ") + id);
        try {
            co_await finishPending(key);
        } catch (...) {
            Async::reportError(kOrderStoreSource, QStringLiteral("order %1 not booked whole: %2")
                                                      .arg(id, Async::describeCurrentException()));
        }
    }
    // Receipt requests a kill left without an answer are listed at once
    // (the fiscal page, the shift's close); the module is asked about them
    // before its next receipt.
    if (db.collectionByName(QStringLiteral("FiscalRequestIsar"))) {
        const int unanswered = FiscalRequestDatabase(db).markLeftByEarlierRun();
        if (unanswered > 0)
            orderStoreLog(QStringLiteral("Receipt requests left without an answer by an earlier run: ")
                          + QString::number(unanswered));
    }
    co_return int(left.size());
}

QCoro::Task<> OrderDatabase::closeOrder(QString placeId)
{
    const std::optional<QString> remoteHost = co_await connectionStatus();
    if (remoteHost) {
        const QString path = QStringLiteral("order/") + pathSegment(placeId);
        const RemoteReply reply = co_await deleteRemote(path, OfflineReplay::Never);
        if (!reply.ok())
            throw RemoteWriteError(path, reply.statusCode, false, reply.nothingSent);
        co_return;
    }

    Isar& db = isar();
    // After a sale the place has no open record left: nothing to write.
    if (Gate::openRecords(db, placeId, 1).isEmpty())
        co_return;
    QList<OrderIsar> open;
    db.writeTxn([&] {
        const QList<OrderIsar> found = Gate::openRecords(db, placeId);
        if (found.size() > 1) {
            QStringList ids;
            for (const OrderIsar& o : found)
                ids << QString(*o.id);
            orderStoreLog(QStringLiteral("closeOrder: WARNING — place=%1 uchun %2 ta ochiq buyurtma topildi (kutilayotgan: "
                                   "1). Hammasi yopilmoqda. IDlar: %3")
                        .arg(placeId, QString::number(found.size()), ids.join(QStringLiteral(", "))));
        }
        const OrderWrite write{OrderWriteKind::closePlace, placeId, {}};
        for (const OrderIsar& o : found) {
            Order order = Order::fromIsar(o);
            OrderGatePass pass = Gate::pass(db, order, write);
            if (pass.record)
                open.append(std::move(*pass.record));
        }
        if (!open.isEmpty())
            orders(db).putAll(open);
    });
    for (const OrderIsar& o : open) {
        try {
            co_await LocalChanges::instance().saveChange(Entity::ORDER, OrderEvent::ORDER_CLOSED, *o.id);
        } catch (...) {
        }
    }
}

std::optional<OrderIsar> OrderDatabase::removeOrder(const QString& orderId)
{
    Isar& db = isar();
    std::optional<OrderIsar> removed;
    db.writeTxn([&] {
        Order order;
        order.id = orderId;
        OrderGatePass pass = Gate::pass(db, order, OrderWrite{OrderWriteKind::remove, QString(), {}});
        if (!pass.stored)
            return;
        orders(db).remove(pass.stored->isarId);
        removed = std::move(pass.stored);
    });
    return removed;
}

QCoro::Task<> OrderDatabase::deletePlaceOrder(QString placeId, bool silent)
{
    const std::optional<QString> remoteHost = co_await connectionStatus();
    if (remoteHost) {
        const QString path = QStringLiteral("order/") + pathSegment(placeId);
        const RemoteReply reply = co_await deleteRemote(path);
        if (!reply.ok())
            throw RemoteWriteError(path, reply.statusCode, reply.queued, reply.nothingSent);
        co_return;
    }

    Isar& db = isar();
    if (!Gate::openRecord(db, placeId))
        co_return;
    std::optional<AppModel> settings;
    try {
        settings = co_await readSettings();
    } catch (...) {
        orderStoreLog(QStringLiteral("deletePlaceOrder: settings unreadable: ") + Async::describeCurrentException());
    }
    const bool giveStockBack = settings && settings->firstDecrease;

    // The open record goes in one write with what is left to book (the
    // stock given back, the outbox entry), and only while no close holds
    // the place: an order being sold is never deleted, its stock never
    // given back.
    std::optional<Order> deleted;
    std::optional<qint64> pendingKey;
    db.writeTxn([&] {
        Gate::admitPlace(placeId);
        std::optional<OrderIsar> stored = Gate::openRecord(db, placeId);
        if (!stored)
            return;
        // The gate refuses an order being sold or carrying an issued receipt.
        Order removing;
        removing.id = stored->id.isSet() ? QString(*stored->id) : QString();
        Gate::pass(db, removing, OrderWrite{OrderWriteKind::remove, placeId, {}});
        deleted = Order::fromIsar(*stored);
        orders(db).remove(stored->isarId);
        QList<OrderItem> givenBack;
        for (const OrderItem& line : deleted->products)
            givenBack.append(line.copyWith({.amount = -line.amount}));
        pendingKey = putOrderWritePending(db, *deleted, givenBack, giveStockBack, OrderEvent::ORDER_DELETED);
        runMark(db);
    });
    if (!deleted)
        co_return;
    const Order order = *deleted;
    const bool finished = co_await finishPending(*pendingKey);
    if (!finished)
        throw std::runtime_error(
            QStringLiteral("the deletion of order %1 is not yet recorded for the cloud").arg(order.id).toStdString());
    notifyChange(order.id, OrderSyncService::kOrderDeleted, placeId);

    if (silent || !settings || !settings->telegramNotifyOrderCancel)
        co_return;
    const auto esc = &TelegramBotService::escapeHtml;
    const QString number = order.orderNumber && !order.orderNumber->isEmpty() ? *order.orderNumber
                                                                               : QStringLiteral("-");
    TelegramBotService::instance().notify(QStringLiteral("🗑 <b>Buyurtma o'chirildi</b>\n\n#") + esc(number)
                                          + QStringLiteral(" | ") + esc(order.place.name) + QStringLiteral("\n👤 ")
                                          + esc(order.employee.fullname) + QStringLiteral("\n💰 ")
                                          + QString::number(std::llround(order.price)) + QStringLiteral(" UZS"));
}

// --- lists -----------------------------------------------------------------

QList<OrderIsar> OrderDatabase::getDayOrders(const DateTime& day)
{
    return OrderIsarQuery(orders(isar())).createdDateWithinDays(day, day).sortByCreatedDateDesc().findAll();
}

QList<OrderIsar> OrderDatabase::getRangeOrders(const DateTime& from, const DateTime& to)
{
    return OrderIsarQuery(orders(isar()))
        .createdDateBetween(from.toLocal().toIso8601(), to.toLocal().toIso8601())
        .sortByCreatedDateDesc()
        .findAll();
}

QCoro::Task<QList<Order>> OrderDatabase::getEmployeeOrders(QString employeeId, std::optional<DateTime> start,
                                                           std::optional<DateTime> end,
                                                           std::function<void(QList<Order>&)> arrange)
{
    const std::optional<QString> remoteHost = co_await connectionStatus();
    if (remoteHost) {
        QString path = QStringLiteral("employee-orders/") + pathSegment(employeeId);
        if (start && end)
            path += QStringLiteral("?start=") + pathSegment(start->toIso8601()) + QStringLiteral("&end=")
                + pathSegment(end->toIso8601());
        const std::optional<Json> data = co_await getRemote(path);
        QList<Order> out;
        if (!data)
            co_return out;
        orderStoreLog(QStringLiteral("response: ") + (data->is_string() ? data->get<QString>() : json::dumpString(*data)));
        const Json list = decodeData(*data);
        if (list.is_array()) {
            for (const Json& o : list)
                out.append(Order::fromJson(o));
        }
        if (arrange)
            arrange(out);
        co_return out;
    }

    // A period can hold a year of orders: read and decoded off the event loop.
    if (start && end)
        co_return co_await readEmployeeOrders(isar(), employeeId, start->toLocal().toIso8601(),
                                              end->toLocal().toIso8601(), std::move(arrange));
    OrderIsarQuery query(orders(isar()));
    const DateTime today = DateTime::now();
    query.createdDateWithinDays(today, today);
    const QList<OrderIsar> found = query.employee([&](EmployeeIsarFilter& e) { e.idEqualTo(employeeId); }).findAll();
    QList<Order> out;
    for (const OrderIsar& o : found)
        out.append(Order::fromIsar(o));
    if (arrange)
        arrange(out);
    co_return out;
}

QCoro::Task<OrderPermission> OrderDatabase::getCanCloseOthers()
{
    const std::optional<QString> remoteHost = co_await connectionStatus();
    if (remoteHost) {
        const std::optional<Json> data = co_await getRemote(QStringLiteral("permissions/order/can-close"));
        if (!data)
            co_return OrderPermission::none();
        try {
            co_return OrderPermission::fromJson(decodeData(*data));
        } catch (...) {
            co_return OrderPermission::none();
        }
    }
    const AppModel settings = co_await readSettings();
    OrderPermission p;
    p.canCahierDecrease = settings.canCahierDecrease;
    p.canWaiterDecrease = settings.canWaiterDecrease;
    p.canClose = settings.allowCloseWaiter;
    co_return p;
}

namespace {

// `amount` in whole tiyin, halves away from zero. The amount comes from
// sums and products of prices and percents in binary floating point: a
// figure that is a half tiyin in decimals (100.005) may come out a hair
// below or above it, so a fraction within that error of a half counts as
// the half.
long double wholeTiyin(long double amount)
{
    const long double tiyin = std::fabs(amount) * 100;
    const long double whole = std::floor(tiyin);
    const long double noise = 1e-9L + tiyin * 4e-15L;
    const long double rounded = std::fabs(tiyin - whole - 0.5L) <= noise ? whole + 1 : std::round(tiyin);
    return std::copysign(rounded, amount);
}

// Whole tiyin as money: the double nearest to that many hundredths.
double tiyinToMoney(long double tiyin)
{
    return double(tiyin) / 100;
}

} // namespace

OrderDatabase::Total OrderDatabase::orderTotal(const Order& order, double servicePercentSum,
                                               double maxDiscountPercent)
{
    // Worked out exactly as far as the hardware allows, and rounded once at
    // the end: rounding the total before the discount, the discount, and
    // then their difference puts one total in eleven a tiyin off.
    long double s = 0;
    for (const OrderItem& line : order.products)
        s += static_cast<long double>(line.amount) * line.product.price;
    const long double placePrice = order.place.price.value_or(0);
    long double t = s;
    if (!order.place.percentNull)
        t = s * order.place.percent.value_or(0) / 100 + s + (s + placePrice) * servicePercentSum / 100;
    if (placePrice > 0)
        t += placePrice;
    if (order.feePercent && *order.feePercent > 0)
        t = t * (100 + static_cast<long double>(*order.feePercent)) / 100;

    Total total;
    long double exact = t;
    if (order.discountValue && *order.discountValue > 0 && order.discountType && t > 0) {
        long double d = 0;
        if (*order.discountType == QLatin1String("percent"))
            d = std::clamp(static_cast<long double>(*order.discountValue), 0.0L,
                           static_cast<long double>(maxDiscountPercent)) * t / 100;
        else if (*order.discountType == QLatin1String("fixed"))
            d = *order.discountValue;
        if (d > t)
            d = t;
        if (!(d >= 0))
            d = 0;
        exact = t - d;
        // The discount shown and sent is what lies between the total before
        // the discount and the one total, so the two always add up.
        total.discountAmount = tiyinToMoney(wholeTiyin(t) - wholeTiyin(exact));
    }
    // The one rounding of money (12,000 plus 15 % is 13,800, never
    // 13,799.999...); every amount derived from the total comes from it.
    total.price = tiyinToMoney(wholeTiyin(exact));
    return total;
}

QCoro::Task<> OrderDatabase::printOrderRecipe(QString orderId)
{
    const std::optional<QString> remoteHost = co_await connectionStatus();
    if (remoteHost)
        co_await getRemote(QStringLiteral("order-recipe/") + pathSegment(orderId));
    std::optional<Order> order;
    if (std::optional<OrderIsar> stored = Gate::recordById(isar(), orderId))
        order = Order::fromIsar(*stored);
    if (!order)
        co_return;
    double percents = 0;
    for (const Percent& p : co_await OrderPercentDatabase().get())
        percents += p.percent;
    const AppModel settings = co_await readSettings();
    order->price = orderTotal(*order, percents, settings.maxDiscountPercent).price;
    Async::unawaited(OrderPrinting::instance().printOrderCheck(settings, *order), kOrderStoreSource);
}

// --- start-up --------------------------------------------------------------

QCoro::Task<> OrderDatabase::migrateFromBoxDatabase()
{
    std::shared_ptr<KeyValueBox> box = co_await AppDatabase::openBox(QStringLiteral("orders_all"));
    if (box->length() == 0)
        co_return;
    Isar& db = isar();
    int skipped = 0;
    for (const BoxKey& key : box->keys()) {
        Order order;
        try {
            order = Order::fromJson(box->getJson(key));
        } catch (...) {
            ++skipped;
            Async::reportError(QStringLiteral("migration"),
                               QStringLiteral("An old order that cannot be read was skipped: ")
                                   + Async::describeCurrentException(),
                               {{QStringLiteral("box"), QStringLiteral("orders_all")}});
            continue;
        }
        // A key of the old box names nothing in the collection.
        order.isarId.reset();
        if (order.id.isEmpty() || !Gate::recordById(db, order.id)) {
            writeClosed(db, order, OrderWriteKind::migrate);
            co_await LocalChanges::instance().saveChange(Entity::ORDER, OrderEvent::ORDER_CREATED, order.id);
        }
        // Moved: a run that stops later does not move it again.
        co_await box->deleteKey(key);
    }
    if (skipped > 0) {
        orderStoreLog(QStringLiteral("migrating: %1 old orders could not be read and stay in the box").arg(skipped));
        co_return;
    }
    co_await box->clear();
    co_await box->deleteFromDisk();
    orderStoreLog(QStringLiteral("migrating completed"));
}

// --- moving orders between places -----------------------------------------

namespace {

std::function<void()>& moveWriteHook()
{
    static std::function<void()> hook;
    return hook;
}

// The order as it is stored at `place`: its place and its lines' place ids,
// and no store key yet (a new one is taken; keys are never reused).
Order movedTo(Order order, const Place& place)
{
    for (OrderItem& line : order.products)
        line.placeId = place.id;
    order.place = place;
    order.isarId.reset();
    order.orderNumber.reset();
    order.expectedUpdatedDate.reset();
    return order;
}

} // namespace

void OrderDatabase::setMoveWriteHook(std::function<void()> hook)
{
    moveWriteHook() = std::move(hook);
}

QCoro::Task<OrderDatabase::MoveResult> OrderDatabase::movePlaceOrders(Place source, Place target)
{
    MoveResult result;
    if (source.id == target.id)
        co_return result;

    const std::optional<QString> remoteHost = co_await connectionStatus();
    if (remoteHost) {
        // One request: the main till moves both orders in one transaction,
        // so a failure there leaves both places as they were. Never replayed
        // later: the user sees the failure now.
        Json body = Json::object();
        body["source"] = source.toJson();
        body["target"] = target.toJson();
        const QString path = QStringLiteral("order-move");
        const RemoteReply reply = co_await postRemote(json::dumpString(body), path, OfflineReplay::Never);
        if (!reply.ok())
            throw RemoteWriteError(path, reply.statusCode, false, reply.nothingSent);
        const Json data = decodeData(reply.data);
        const auto orderAt = [&data](const char* key) -> std::optional<Order> {
            const Json* v = data.is_object() ? json::find(data, key) : nullptr;
            if (!v || !v->is_object())
                return std::nullopt;
            return Order::fromJson(*v);
        };
        result.fromSource = orderAt("fromSource");
        result.fromTarget = orderAt("fromTarget");
        co_return result;
    }

    // An order goes only to a place the till keeps, as the till keeps it
    // (never the caller's copy of it): the target for the source's order,
    // the source for the target's (a swap).
    const std::optional<Place> keptTarget = co_await Gate::keptPlace(target.id);
    const std::optional<Place> keptSource = co_await Gate::keptPlace(source.id);
    if (keptTarget)
        target = *keptTarget;
    if (keptSource)
        source = *keptSource;

    Isar& db = isar();
    std::optional<Order> oldA;
    std::optional<Order> oldB;
    db.writeTxn([&] {
        // Neither place may be under a close: an order moved onto a place
        // whose draft is being sold would be taken by that sale.
        Gate::admitPlace(source.id);
        Gate::admitPlace(target.id);
        std::optional<OrderIsar> a = Gate::openRecord(db, source.id);
        std::optional<OrderIsar> b = Gate::openRecord(db, target.id);
        if ((a && !keptTarget) || (b && !keptSource))
            throw SaleRefused(appText(QStringLiteral("placeUnknown")));
        if (a)
            oldA = Order::fromIsar(*a);
        if (b)
            oldB = Order::fromIsar(*b);
        if (a)
            orders(db).remove(a->isarId);
        if (b)
            orders(db).remove(b->isarId);
        bool first = true;
        auto store = [&](const Order& order, const Place& place) {
            Order moved = movedTo(order, place);
            OrderIsar record = *Gate::pass(db, moved, OrderWrite{OrderWriteKind::move, place.id, {}}).record;
            orders(db).put(record);
            moved.isarId = record.isarId;
            moved.orderNumber = QString::number(record.isarId);
            if (first && moveWriteHook())
                moveWriteHook()();
            first = false;
            return moved;
        };
        if (oldA)
            result.fromSource = store(*oldA, target);
        if (oldB)
            result.fromTarget = store(*oldB, source);
        Json answer = Json::object();
        answer["fromSource"] = result.fromSource ? result.fromSource->toJson() : Json(nullptr);
        answer["fromTarget"] = result.fromTarget ? result.fromTarget->toJson() : Json(nullptr);
        runMark(db, answer);
    });

    const auto announce = [&](const std::optional<Order>& before, const std::optional<Order>& after,
                              const QString& from, const QString& to) -> QCoro::Task<> {
        if (!after)
            co_return;
        notifyChange(after->id, OrderSyncService::kOrderUpdated, to);
        try {
            co_await LocalChanges::instance().saveChange(Entity::ORDER, OrderEvent::ORDER_UPDATED, after->id);
        } catch (...) {
            orderStoreLog(QStringLiteral("Order change record failed: ") + Async::describeCurrentException());
        }
        try {
            LoggerService::Entry entry;
            entry.itemId = after->id;
            entry.oldValue = orderJsonText(*before);
            entry.newValue = orderJsonText(*after);
            co_await LoggerService::save(ActionType::update, LogType::order, entry);
        } catch (...) {
            orderStoreLog(QStringLiteral("LoggerService.save (movePlaceOrders) failed: ")
                    + Async::describeCurrentException());
        }
        (void)from;
    };
    co_await announce(oldA, result.fromSource, source.id, target.id);
    co_await announce(oldB, result.fromTarget, target.id, source.id);
    if (oldA && !oldB)
        notifyChange(oldA->id, OrderSyncService::kOrderDeleted, source.id);
    if (oldB && !oldA)
        notifyChange(oldB->id, OrderSyncService::kOrderDeleted, target.id);
    co_return result;
}
