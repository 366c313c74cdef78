#include "core/database/order_write_gate.h"

#include "core/database/isar_database.h"
#include "core/database/order_database.h"
#include "core/database/order_percent_database.h"
#include "core/model/order_models/order_query.h"
#include "core/services/order_version_conflict.h"

#include <QHash>
#include <QSet>

namespace {

QSet<QString>& heldPlaces()
{
    static QSet<QString> places;
    return places;
}

IsarCollection<OrderIsar> gateOrders(Isar& db)
{
    return GetOrderIsarCollection::orderIsars(db);
}

OrderVersionConflict closingConflict(const QString& placeId, std::optional<QString> storedDate = std::nullopt)
{
    return OrderVersionConflict(QStringLiteral("Buyurtma yopilmoqda: place=") + placeId, std::move(storedDate));
}

OrderVersionConflict movedConflict(const QString& orderId, const OrderIsar& stored)
{
    return OrderVersionConflict(QStringLiteral("Buyurtma boshqa joyga ko'chirilgan: ") + orderId, stored.updatedDate);
}

OrderVersionConflict soldConflict(const QString& orderId, const OrderIsar& stored)
{
    return OrderVersionConflict(QStringLiteral("Buyurtma allaqachon sotilgan: ") + orderId, stored.updatedDate);
}

QString expectedOf(const Order& order)
{
    return order.expectedUpdatedDate.value_or(QString());
}

bool namesVersion(const Order& order)
{
    return order.expectedUpdatedDate && !order.expectedUpdatedDate->isEmpty();
}

// The writer started from another version than the stored one.
void refuseStale(const Order& order, const OrderIsar& stored)
{
    if (namesVersion(order) && stored.updatedDate && *order.expectedUpdatedDate != *stored.updatedDate)
        throw OrderVersionConflict::staleBaseline(*order.expectedUpdatedDate, *stored.updatedDate);
}

bool isOpenStatus(const std::optional<QString>& status)
{
    return !status || status->isEmpty() || *status == QLatin1String("opened");
}

// The open record `stored` written over by `order` under its key.
OrderIsar replacing(const Order& order, const OrderIsar& stored)
{
    OrderIsar record = OrderToIsar::toIsar(order);
    record.isarId = stored.isarId;
    record.closed = stored.closed;
    return record;
}

// The stored record with the parts `changed` names taken from it.
OrderGatePass amended(Order& order, const OrderIsar& stored, OrderParts parts)
{
    // A sold record takes no discount or fee, and nothing from a copy of the
    // open order (the order sheet's payment lines stored after another
    // device sold it): those writes are meant for an open order.
    if (stored.closed && ((parts & (OrderPart::discount | OrderPart::fee)) || isOpenStatus(order.status)))
        throw soldConflict(order.id, stored);
    Order next = Order::fromIsar(stored);
    if (parts & OrderPart::discount) {
        next.discountValue = order.discountValue;
        next.discountType = order.discountType;
        next.discountAmount = order.discountAmount;
    }
    if (parts & OrderPart::fee)
        next.feePercent = order.feePercent;
    if (parts & OrderPart::payments) {
        next.paymentTypes = order.paymentTypes;
        next.paymentInvoice = order.paymentInvoice;
    }
    if (parts & OrderPart::fiscal) {
        next.fiscalSign = order.fiscalSign;
        next.fiscalQrUrl = order.fiscalQrUrl;
        next.fiscalReceiptSeq = order.fiscalReceiptSeq;
        next.fiscalTerminalId = order.fiscalTerminalId;
        next.fiscalDateTime = order.fiscalDateTime;
        next.fiscalAppletVersion = order.fiscalAppletVersion;
        next.fiscalReceiptId = order.fiscalReceiptId;
    }
    // Only a refund changes a status here, and a later write never takes
    // a refund back.
    if ((parts & OrderPart::refund) && order.status == QStringLiteral("refunded"))
        next.status = order.status;
    if (!order.updatedDate.isEmpty())
        next.updatedDate = order.updatedDate;
    OrderGatePass pass;
    pass.stored = stored;
    pass.record = replacing(next, stored);
    order = std::move(next);
    order.isarId = stored.isarId;
    return pass;
}

OrderGatePass passOpen(Isar& db, Order& order, const QString& placeId)
{
    OrderWriteGate::admitPlace(placeId);
    OrderGatePass pass;
    pass.stored = OrderWriteGate::openRecord(db, placeId);
    if (!pass.stored) {
        if (order.id.isEmpty()) {
            order.id = OrderDatabase::generateID();
        } else if (std::optional<OrderIsar> same = OrderWriteGate::recordById(db, order.id)) {
            // The id of a sale, or of an order now open at another place:
            // never a second record of it.
            throw OrderVersionConflict::staleBaseline(expectedOf(order), same->updatedDate.value_or(QString()));
        }
        pass.record = OrderToIsar::toIsar(order);
        return pass;
    }
    const OrderIsar& stored = *pass.stored;
    // The writer saw no open order: it re-reads and adds its lines on top.
    if (!namesVersion(order))
        throw OrderVersionConflict::staleBaseline(QString(), stored.updatedDate.value_or(QString()));
    refuseStale(order, stored);
    order.id = *stored.id;
    order.isarId = stored.isarId;
    pass.record = replacing(order, stored);
    pass.record->status = stored.status;
    return pass;
}

OrderGatePass passUpdate(Isar& db, Order& order, const QString& placeId)
{
    OrderGatePass pass;
    pass.stored = OrderWriteGate::findRecord(db, order, placeId);
    if (!pass.stored) {
        OrderWriteGate::admitPlace(placeId);
        OrderWriteGate::admitPlace(order.place.id);
        if (order.id.isEmpty())
            order.id = OrderDatabase::generateID();
        pass.record = OrderToIsar::toIsar(order);
        return pass;
    }
    const OrderIsar stored = *pass.stored;
    if (stored.closed) {
        // A copy of the open order, whatever version it names, never
        // rewrites the sale; a write about the sale changes what a sale may.
        if (isOpenStatus(order.status))
            throw soldConflict(order.id.isEmpty() ? QString(*stored.id) : order.id, stored);
        return amended(order, stored, OrderPart::payments | OrderPart::fiscal | OrderPart::refund);
    }
    OrderWriteGate::admitPlace(stored.place->id);
    // An update never moves an order (that would leave two open orders on
    // one place).
    if (!order.place.id.isEmpty() && stored.place->id != order.place.id)
        throw movedConflict(order.id, stored);
    refuseStale(order, stored);
    if (!namesVersion(order)) {
        // It did not see what is stored: it adds, it never takes out.
        for (const OrderItem& change : OrderDatabase::orderChanges(order.products, Order::fromIsar(stored))) {
            if (change.amount < 0)
                throw OrderVersionConflict::staleBaseline(QString(), stored.updatedDate.value_or(QString()));
        }
    }
    if (order.id.isEmpty())
        order.id = *stored.id;
    pass.record = replacing(order, stored);
    return pass;
}

OrderGatePass passAmend(Isar& db, Order& order, OrderParts parts)
{
    OrderGatePass pass;
    if (order.id.isEmpty())
        return pass;
    std::optional<OrderIsar> stored = OrderWriteGate::recordById(db, order.id);
    if (!stored)
        return pass;
    if (!stored->closed)
        OrderWriteGate::admitPlace(stored->place->id);
    return amended(order, *stored, parts);
}

OrderGatePass passClose(Isar& db, Order& order)
{
    OrderGatePass pass;
    pass.stored = OrderWriteGate::findRecord(db, order, order.place.id);
    if (pass.stored && pass.stored->closed) {
        // Sold already: the same sale is not stored or booked again, another
        // one never takes its place.
        if (order.id != *pass.stored->id && !order.id.isEmpty())
            throw soldConflict(order.id, *pass.stored);
        if (!OrderWriteGate::sameLines(order.products, Order::fromIsar(*pass.stored).products))
            throw soldConflict(*pass.stored->id, *pass.stored);
        order = Order::fromIsar(*pass.stored);
        pass.soldAlready = true;
        return pass;
    }
    if (pass.stored) {
        const OrderIsar& stored = *pass.stored;
        // A sale of a draft never takes an order another device opened on
        // the place, and a sale never moves an order from the place it was
        // moved to.
        if (order.id.isEmpty() || (stored.id.isSet() && *stored.id != order.id))
            throw OrderVersionConflict::staleBaseline(expectedOf(order), stored.updatedDate.value_or(QString()));
        if (!order.place.id.isEmpty() && stored.place.isSet() && stored.place->id != order.place.id)
            throw movedConflict(order.id, stored);
        refuseStale(order, stored);
    }
    OrderIsar record = OrderToIsar::toIsar(order);
    record.closed = true;
    record.status = QStringLiteral("completed");
    if (pass.stored) {
        record.isarId = pass.stored->isarId;
    } else if (order.id.isEmpty()) {
        record.id = OrderDatabase::generateID();
    }
    pass.record = std::move(record);
    return pass;
}

OrderGatePass passMigrated(Isar& db, Order& order)
{
    OrderGatePass pass;
    if (order.id.isEmpty())
        order.id = OrderDatabase::generateID();
    else if (OrderWriteGate::recordById(db, order.id))
        return pass;
    OrderIsar record = OrderToIsar::toIsar(order);
    record.closed = true;
    record.status = QStringLiteral("completed");
    pass.record = std::move(record);
    return pass;
}

OrderGatePass passKeepReceipt(Isar& db, Order& order)
{
    OrderGatePass pass;
    if (order.id.isEmpty())
        return pass;
    std::optional<OrderIsar> stored = OrderWriteGate::recordById(db, order.id);
    // Only the open order whose close failed keeps it; a sold one has its own.
    if (!stored || stored->closed)
        return pass;
    Order kept = Order::fromIsar(*stored);
    kept.fiscalSign = order.fiscalSign;
    kept.fiscalQrUrl = order.fiscalQrUrl;
    kept.fiscalReceiptSeq = order.fiscalReceiptSeq;
    kept.fiscalTerminalId = order.fiscalTerminalId;
    kept.fiscalDateTime = order.fiscalDateTime;
    kept.fiscalAppletVersion = order.fiscalAppletVersion;
    kept.fiscalReceiptId = order.fiscalReceiptId;
    pass.stored = stored;
    pass.record = replacing(kept, *stored);
    return pass;
}

} // namespace

OrderGatePass OrderWriteGate::pass(Isar& db, Order& order, const OrderWrite& write)
{
    switch (write.kind) {
    case OrderWriteKind::open:
        return passOpen(db, order, write.placeId);
    case OrderWriteKind::update:
        return passUpdate(db, order, write.placeId);
    case OrderWriteKind::amend:
        return passAmend(db, order, write.parts);
    case OrderWriteKind::close:
        return passClose(db, order);
    case OrderWriteKind::keepReceipt:
        return passKeepReceipt(db, order);
    case OrderWriteKind::migrate:
        return passMigrated(db, order);
    }
    return {};
}

void OrderWriteGate::admitPlace(const QString& placeId)
{
    if (!placeId.isEmpty() && heldPlaces().contains(placeId))
        throw closingConflict(placeId);
}

bool OrderWriteGate::isHeld(const QString& placeId)
{
    return heldPlaces().contains(placeId);
}

bool OrderWriteGate::holdForClose(Isar& db, Order& order, const QString& placeId)
{
    if (placeId.isEmpty())
        return false;
    admitPlace(placeId);
    const QString expected = expectedOf(order);
    if (!order.id.isEmpty()) {
        if (std::optional<OrderIsar> byId = recordById(db, order.id)) {
            // Sold already: the same sale is not sold again; another one
            // with its id is refused before any receipt.
            if (byId->closed) {
                if (!sameLines(order.products, Order::fromIsar(*byId).products))
                    throw soldConflict(order.id, *byId);
                return true;
            }
            // Moved to another place since the closer read it: what it holds
            // there is not what the closer saw.
            if (byId->place.isSet() && byId->place->id != placeId)
                throw movedConflict(order.id, *byId);
        }
    }
    if (std::optional<OrderIsar> stored = openRecord(db, placeId)) {
        const QString storedDate = stored->updatedDate.value_or(QString());
        // A close of a draft while another device's order is open on the
        // place, a close of another order, or one that names no version of
        // the open order: never a sale of what the closer did not see.
        if (order.id.isEmpty() || (stored->id.isSet() && *stored->id != order.id)
            || (expected.isEmpty() && !storedDate.isEmpty()))
            throw OrderVersionConflict::staleBaseline(expected, storedDate);
        refuseStale(order, *stored);
        order.products = Order::fromIsar(*stored).products;
    }
    heldPlaces().insert(placeId);
    return false;
}

void OrderWriteGate::release(const QString& placeId)
{
    heldPlaces().remove(placeId);
}

QCoro::Task<> OrderWriteGate::priceSale(Order& order, double maxDiscountPercent)
{
    double percents = 0;
    for (const Percent& p : co_await OrderPercentDatabase().get())
        percents += p.percent;
    const OrderDatabase::Total total = OrderDatabase::orderTotal(order, percents, maxDiscountPercent);
    order.price = total.price;
    order.discountAmount = total.discountAmount;
    if (!total.discountAmount) {
        order.discountValue.reset();
        order.discountType.reset();
    }
}

QList<OrderIsar> OrderWriteGate::openRecords(Isar& db, const QString& placeId, qint64 limit)
{
    OrderIsarQuery query(gateOrders(db));
    query.closedEqualTo().place([&](PlaceIsarFilter& p) { p.idEqualTo(placeId); });
    if (limit >= 0)
        query.limit(limit);
    return query.findAll();
}

std::optional<OrderIsar> OrderWriteGate::openRecord(Isar& db, const QString& placeId)
{
    QList<OrderIsar> found = openRecords(db, placeId, 1);
    if (found.isEmpty())
        return std::nullopt;
    return found.first();
}

std::optional<OrderIsar> OrderWriteGate::recordById(Isar& db, const QString& id)
{
    return OrderIsarQuery(gateOrders(db)).idEqualTo(id).findFirst();
}

std::optional<OrderIsar> OrderWriteGate::findRecord(Isar& db, const Order& order, const QString& placeId)
{
    if (order.isarId) {
        if (std::optional<OrderIsar> byKey = gateOrders(db).get(*order.isarId))
            return byKey;
    }
    if (!order.id.isEmpty()) {
        if (std::optional<OrderIsar> byId = recordById(db, order.id))
            return byId;
    }
    return openRecord(db, placeId);
}

bool OrderWriteGate::sameLines(const QList<OrderItem>& a, const QList<OrderItem>& b)
{
    Order before;
    before.products = b;
    return OrderDatabase::orderChanges(a, before).isEmpty();
}
