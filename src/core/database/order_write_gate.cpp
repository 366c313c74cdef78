#include "core/database/order_write_gate.h"

#include "core/config/app_text.h"
#include "core/database/fiscal_request_database.h"
#include "core/database/isar_database.h"
#include "core/database/order_database.h"
#include "core/database/order_percent_database.h"
#include "core/database/order_request_check.h"
#include "core/database/place_database.h"
#include "core/database/product_database.h"
#include "core/model/order_models/order_query.h"
#include "core/model/order_models/pending_sale.h"
#include "core/services/order_version_conflict.h"
#include "core/utils/async.h"

#include <QHash>
#include <QMap>
#include <QSet>
#include <QTimer>

#include <cmath>

namespace {

QSet<QString>& gateHeldPlaces()
{
    static QSet<QString> places;
    return places;
}

IsarCollection<OrderIsar> gateOrders(Isar& db)
{
    return GetOrderIsarCollection::orderIsars(db);
}

struct GateKept {
    Isar* db = nullptr;
    OrderWriteGate::Decoded decoded;
};

GateKept& gateKept()
{
    static GateKept kept;
    return kept;
}

// The kept record is what is stored under `key` now.
bool gateKeptHolds(Isar& db, qint64 key)
{
    const GateKept& kept = gateKept();
    if (!kept.decoded.record || kept.db != &db || kept.decoded.key != key)
        return false;
    const IsarCollectionBase& orders = gateOrders(db).base();
    return orders.version() == kept.decoded.version && !orders.changedInWriteTxn();
}

QCoro::Task<> gateRunOffLoop(Async::WorkerFn work)
{
    // A named value: g++ 12 destroys a temporary made inside a co_await
    // expression twice.
    const QVariantMap none;
    co_await Async::runWorker(std::move(work), none);
}

// The keys of what a query finds, in its order, with nothing decoded.
QList<qint64> gateKeys(IsarQueryBuilder<OrderIsar>& query)
{
    return query.property(OrderIsar::schema().idName()).findAll<qint64>();
}

OrderVersionConflict gateClosingConflict(const QString& placeId, std::optional<QString> storedDate = std::nullopt)
{
    return OrderVersionConflict(QStringLiteral("Buyurtma yopilmoqda: place=") + placeId, std::move(storedDate));
}

OrderVersionConflict gateMovedConflict(const QString& orderId, const OrderIsar& stored)
{
    return OrderVersionConflict(QStringLiteral("Buyurtma boshqa joyga ko'chirilgan: ") + orderId, stored.updatedDate);
}

OrderVersionConflict gateSoldConflict(const QString& orderId, const OrderIsar& stored)
{
    return OrderVersionConflict(QStringLiteral("Buyurtma allaqachon sotilgan: ") + orderId, stored.updatedDate);
}

QString gateExpectedOf(const Order& order)
{
    return order.expectedUpdatedDate.value_or(QString());
}

bool gateNamesVersion(const Order& order)
{
    return order.expectedUpdatedDate && !order.expectedUpdatedDate->isEmpty();
}

// The writer started from another version than the stored one.
void gateRefuseStale(const Order& order, const OrderIsar& stored)
{
    if (gateNamesVersion(order) && stored.updatedDate && *order.expectedUpdatedDate != *stored.updatedDate)
        throw OrderVersionConflict::staleBaseline(*order.expectedUpdatedDate, *stored.updatedDate);
}

bool gateIsOpenStatus(const std::optional<QString>& status)
{
    return !status || status->isEmpty() || *status == QLatin1String("opened");
}

// The open record `stored` written over by `order` under its key.
OrderIsar gateReplacing(const Order& order, const OrderIsar& stored)
{
    OrderIsar record = OrderWriteGate::toIsar(order);
    record.isarId = stored.isarId;
    record.closed = stored.closed;
    return record;
}

// The state of a record written from a copy. An order becomes completed
// only by its close, cancelled only by its cancel and refunded only by the
// refund: the state a copy carries is never taken. A copy written over a
// stored record leaves its state as stored; a new record from a copy is an
// open order.
std::optional<QString> gateStateOfCopy(const OrderIsar* stored)
{
    if (stored)
        return stored->status;
    return QStringLiteral("opened");
}

// A write from a copy (an open or update of the order) over the stored
// record: the fiscal fields and the state stay as the till's own steps left
// them, whatever the copy says.
OrderIsar gateCopyOver(const Order& order, const OrderIsar& stored)
{
    OrderIsar record = gateReplacing(order, stored);
    record.fiscalSign = stored.fiscalSign;
    record.fiscalQrUrl = stored.fiscalQrUrl;
    record.fiscalReceiptSeq = stored.fiscalReceiptSeq;
    record.fiscalTerminalId = stored.fiscalTerminalId;
    record.fiscalDateTime = stored.fiscalDateTime;
    record.fiscalAppletVersion = stored.fiscalAppletVersion;
    record.fiscalReceiptId = stored.fiscalReceiptId;
    record.status = gateStateOfCopy(&stored);
    return record;
}

// A new record from a copy: no receipt and no state come with it.
OrderIsar gateNewFromCopy(Order& order)
{
    order.clearFiscal();
    order.status = gateStateOfCopy(nullptr);
    return OrderWriteGate::toIsar(order);
}

// The numbers of the parts a write changes (OrderRequestCheck): a fee or a
// discount as the till's screens allow them; payment lines each valid, and
// on a sold order (a correction of how its guest paid) adding up to its
// total.
void gateCheckParts(const Order& order, const OrderIsar& stored, OrderParts parts)
{
    if (parts & (OrderPart::discount | OrderPart::fee)) {
        Order charges;
        if (parts & OrderPart::fee)
            charges.feePercent = order.feePercent;
        if (parts & OrderPart::discount) {
            charges.discountValue = order.discountValue;
            charges.discountType = order.discountType;
            charges.discountAmount = order.discountAmount;
        }
        OrderRequestCheck::checkOrder(charges);
    }
    if (!(parts & OrderPart::payments))
        return;
    // (A sale stored without payment lines, all cash, keeps none.)
    if (stored.closed && !(order.paymentTypes.isEmpty() && stored.paymentTypes.isEmpty()))
        OrderRequestCheck::checkPaymentsAddUp(order.paymentTypes, stored.price.isSet() ? *stored.price : 0);
    else
        OrderRequestCheck::checkPaymentLines(order.paymentTypes);
}

// A copy's numbers: its lines, fee, discount and payment lines.
void gateCheckCopy(const Order& order)
{
    OrderRequestCheck::checkOrder(order);
    OrderRequestCheck::checkPaymentLines(order.paymentTypes);
}

// The stored record with the parts `parts` names taken from `order`.
OrderGatePass gateAmended(Order& order, const OrderIsar& stored, OrderParts parts)
{
    // A sold record takes no discount or fee, and nothing from a copy of the
    // open order (the order sheet's payment lines stored after another
    // device sold it): those writes are meant for an open order.
    if (stored.closed && ((parts & (OrderPart::discount | OrderPart::fee)) || gateIsOpenStatus(order.status)))
        throw gateSoldConflict(order.id, stored);
    gateCheckParts(order, stored, parts);
    Order next = OrderWriteGate::withParts(Order::fromIsar(stored), order, parts);
    OrderGatePass pass;
    pass.stored = stored;
    pass.record = gateReplacing(next, stored);
    order = std::move(next);
    order.isarId = stored.isarId;
    return pass;
}

OrderGatePass gatePassOpen(Isar& db, Order& order, const QString& placeId)
{
    gateCheckCopy(order);
    OrderWriteGate::admitPlace(placeId);
    OrderGatePass pass;
    pass.stored = OrderWriteGate::openRecord(db, placeId);
    if (!pass.stored) {
        if (order.id.isEmpty()) {
            order.id = OrderDatabase::generateID();
        } else if (std::optional<OrderIsar> same = OrderWriteGate::recordById(db, order.id)) {
            // The id of a sale, or of an order now open at another place:
            // never a second record of it.
            throw OrderVersionConflict::staleBaseline(gateExpectedOf(order), same->updatedDate.value_or(QString()));
        }
        pass.record = gateNewFromCopy(order);
        return pass;
    }
    const OrderIsar& stored = *pass.stored;
    // The writer saw no open order: it re-reads and adds its lines on top.
    if (!gateNamesVersion(order))
        throw OrderVersionConflict::staleBaseline(QString(), stored.updatedDate.value_or(QString()));
    gateRefuseStale(order, stored);
    order.id = *stored.id;
    order.isarId = stored.isarId;
    pass.record = gateCopyOver(order, stored);
    order.status = pass.record->status;
    return pass;
}

OrderGatePass gatePassUpdate(Isar& db, Order& order, const QString& placeId)
{
    OrderGatePass pass;
    pass.stored = OrderWriteGate::findRecord(db, order, placeId);
    if (!pass.stored) {
        // The order the writer read (its id and version) is gone, deleted
        // since: its copy never makes it anew.
        if (gateNamesVersion(order) && !order.id.isEmpty())
            throw OrderVersionConflict::staleBaseline(*order.expectedUpdatedDate, QString());
        gateCheckCopy(order);
        OrderWriteGate::admitPlace(placeId);
        OrderWriteGate::admitPlace(order.place.id);
        if (order.id.isEmpty())
            order.id = OrderDatabase::generateID();
        pass.record = gateNewFromCopy(order);
        return pass;
    }
    const OrderIsar stored = *pass.stored;
    if (stored.closed) {
        // A copy of the open order, whatever version it names, never
        // rewrites the sale; a copy of the sale changes only its payment
        // lines (its fiscal fields and refund are the fiscal step's).
        if (gateIsOpenStatus(order.status))
            throw gateSoldConflict(order.id.isEmpty() ? QString(*stored.id) : order.id, stored);
        // A payment invoice comes from the payment service's answer alone,
        // never from a copy.
        Order correction = order;
        correction.paymentInvoice = Order::fromIsar(stored).paymentInvoice;
        OrderGatePass pass = gateAmended(correction, stored, OrderPart::payments);
        order = std::move(correction);
        return pass;
    }
    gateCheckCopy(order);
    OrderWriteGate::admitPlace(stored.place->id);
    // An update never moves an order (that would leave two open orders on
    // one place).
    if (!order.place.id.isEmpty() && stored.place->id != order.place.id)
        throw gateMovedConflict(order.id, stored);
    gateRefuseStale(order, stored);
    if (!gateNamesVersion(order)) {
        // It did not see what is stored: it adds, it never takes out.
        for (const OrderItem& change : OrderDatabase::orderChanges(order.products, OrderWriteGate::orderOf(stored))) {
            if (change.amount < 0)
                throw OrderVersionConflict::staleBaseline(QString(), stored.updatedDate.value_or(QString()));
        }
    }
    if (order.id.isEmpty())
        order.id = *stored.id;
    pass.record = gateCopyOver(order, stored);
    order.status = pass.record->status;
    return pass;
}

OrderGatePass gatePassAmend(Isar& db, Order& order, OrderParts parts)
{
    OrderGatePass pass;
    if (order.id.isEmpty())
        return pass;
    std::optional<OrderIsar> stored = OrderWriteGate::recordById(db, order.id);
    if (!stored)
        return pass;
    if (!stored->closed)
        OrderWriteGate::admitPlace(stored->place->id);
    return gateAmended(order, *stored, parts);
}

OrderGatePass gatePassClose(Isar& db, Order& order)
{
    OrderGatePass pass;
    pass.stored = OrderWriteGate::findRecord(db, order, order.place.id);
    if (pass.stored && pass.stored->closed) {
        // Sold already: the same sale is not stored or booked again, another
        // one never takes its place.
        if (order.id != *pass.stored->id && !order.id.isEmpty())
            throw gateSoldConflict(order.id, *pass.stored);
        const Order sold = Order::fromIsar(*pass.stored);
        if (!OrderWriteGate::sameLines(order.products, sold.products)
            || !OrderWriteGate::samePayments(order.paymentTypes, sold.paymentTypes, sold.price))
            throw gateSoldConflict(*pass.stored->id, *pass.stored);
        order = sold;
        pass.soldAlready = true;
        return pass;
    }
    if (pass.stored) {
        const OrderIsar& stored = *pass.stored;
        // A sale of a draft never takes an order another device opened on
        // the place, and a sale never moves an order from the place it was
        // moved to.
        if (order.id.isEmpty() || (stored.id.isSet() && *stored.id != order.id))
            throw OrderVersionConflict::staleBaseline(gateExpectedOf(order), stored.updatedDate.value_or(QString()));
        if (!order.place.id.isEmpty() && stored.place.isSet() && stored.place->id != order.place.id)
            throw gateMovedConflict(order.id, stored);
        gateRefuseStale(order, stored);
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

OrderGatePass gatePassMigrated(Isar& db, Order& order)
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

OrderGatePass gatePassKeepReceipt(Isar& db, Order& order)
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
    pass.record = gateReplacing(kept, *stored);
    return pass;
}

OrderGatePass gatePassClosePlace(Isar& db, Order& order, const QString& placeId)
{
    OrderWriteGate::admitPlace(placeId);
    OrderGatePass pass;
    if (!order.isarId)
        return pass;
    std::optional<OrderIsar> stored = gateOrders(db).get(*order.isarId);
    // Sold, deleted or moved since it was read: nothing of it to close here.
    if (!stored || stored->closed || !stored->place.isSet() || stored->place->id != placeId)
        return pass;
    OrderIsar record = *stored;
    record.closed = true;
    record.status = QStringLiteral("completed");
    pass.stored = std::move(stored);
    order = Order::fromIsar(record);
    pass.record = std::move(record);
    return pass;
}

// The sale of `saleId` is stored but not yet booked whole (stock,
// ingredients, outbox).
bool gateSaleBooking(Isar& db, const QString& saleId)
{
    return GetPendingSaleIsarCollection::pendingSaleIsars(db)
        .filter()
        .stringEqualTo(QStringLiteral("saleId"), saleId)
        .stringEqualTo(QStringLiteral("kind"), PendingKind::sale)
        .findFirst()
        .has_value();
}

OrderGatePass gatePassRemove(Isar& db, Order& order)
{
    OrderGatePass pass;
    if (order.id.isEmpty())
        return pass;
    std::optional<OrderIsar> stored = OrderWriteGate::recordById(db, order.id);
    if (!stored)
        return pass;
    if (!stored->closed) {
        // An order being sold is never deleted.
        if (stored->place.isSet())
            OrderWriteGate::admitPlace(stored->place->id);
        // Its receipt is issued: deleted, the receipt would belong to no
        // sale, and the guest's order rung again would get a second one.
        if (stored->fiscalSign && !stored->fiscalSign->isEmpty())
            throw OrderVersionConflict(QStringLiteral("Buyurtmaga fiskal chek chiqarilgan, uni o'chirib bo'lmaydi: "
                                                      "buyurtmani yoping")
                                           + QStringLiteral(" (") + order.id + QStringLiteral(")"),
                                       stored->updatedDate);
    } else if (gateSaleBooking(db, order.id)) {
        // Its booking would find no order and leave the stock, ingredients
        // and outbox of the sale half done, while the delete gives back what
        // was never taken.
        throw OrderVersionConflict(QStringLiteral("Buyurtma sotuvi hali yakunlanmagan: ") + order.id,
                                   stored->updatedDate);
    }
    order = Order::fromIsar(*stored);
    pass.stored = std::move(stored);
    return pass;
}

} // namespace

SaleRefused::SaleRefused(QString text)
    : std::runtime_error(text.toStdString()), _text(std::move(text))
{
}

UnsavedLines::UnsavedLines()
    : SaleRefused(appText(QStringLiteral("saveOrderFirst")))
{
}

OrderWithoutLines::OrderWithoutLines()
    : std::runtime_error("a close of an order without lines")
{
}

QString OrderWithoutLines::text()
{
    return appText(QStringLiteral("selectProductError"));
}

OrderGatePass OrderWriteGate::pass(Isar& db, Order& order, const OrderWrite& write)
{
    switch (write.kind) {
    case OrderWriteKind::open:
        return gatePassOpen(db, order, write.placeId);
    case OrderWriteKind::update:
        return gatePassUpdate(db, order, write.placeId);
    case OrderWriteKind::amend:
        return gatePassAmend(db, order, write.parts);
    case OrderWriteKind::close:
        return gatePassClose(db, order);
    case OrderWriteKind::keepReceipt:
        return gatePassKeepReceipt(db, order);
    case OrderWriteKind::migrate:
        return gatePassMigrated(db, order);
    case OrderWriteKind::move: {
        // Neither place may be under a close (the caller admitted the place
        // it took the order from): an order moved onto a place whose draft
        // is being sold would be taken by that sale.
        admitPlace(write.placeId);
        OrderGatePass moved;
        moved.record = OrderToIsar::toIsar(order);
        moved.record->isarId = isarAutoIncrement;
        return moved;
    }
    case OrderWriteKind::closePlace:
        return gatePassClosePlace(db, order, write.placeId);
    case OrderWriteKind::remove:
        return gatePassRemove(db, order);
    }
    return {};
}

void OrderWriteGate::admitPlace(const QString& placeId)
{
    if (!placeId.isEmpty() && gateHeldPlaces().contains(placeId))
        throw gateClosingConflict(placeId);
}

bool OrderWriteGate::isHeld(const QString& placeId)
{
    return gateHeldPlaces().contains(placeId);
}

OrderWriteGate::CloseCheck OrderWriteGate::holdForClose(Isar& db, Order& order, const QString& placeId)
{
    CloseCheck check;
    std::optional<OrderIsar> byId;
    if (!order.id.isEmpty())
        byId = recordById(db, order.id);
    // Sold already: the same sale (its lines and how it was paid) is not
    // sold again; another one with its id is refused before any receipt.
    if (byId && byId->closed) {
        const Order sold = Order::fromIsar(*byId);
        if (!sameLines(order.products, sold.products) || !samePayments(order.paymentTypes, sold.paymentTypes, sold.price))
            throw gateSoldConflict(order.id, *byId);
        check.soldAlready = true;
        return check;
    }
    if (placeId.isEmpty()) {
        // A close naming no place sells no stored order: that one is sold
        // at its place, with what is stored there.
        if (byId)
            throw gateMovedConflict(order.id, *byId);
        if (order.products.isEmpty())
            throw OrderWithoutLines();
        return check;
    }
    admitPlace(placeId);
    const QString expected = gateExpectedOf(order);
    // Moved to another place since the closer read it: what it holds there
    // is not what the closer saw.
    if (byId && byId->place.isSet() && byId->place->id != placeId)
        throw gateMovedConflict(order.id, *byId);
    if (std::optional<OrderIsar> stored = openRecord(db, placeId)) {
        const QString storedDate = stored->updatedDate.value_or(QString());
        // A close of a draft while another device's order is open on the
        // place, a close of another order, or one that names no version of
        // the open order: never a sale of what the closer did not see.
        if (order.id.isEmpty() || (stored->id.isSet() && *stored->id != order.id)
            || (expected.isEmpty() && !storedDate.isEmpty()))
            throw OrderVersionConflict::staleBaseline(expected, storedDate);
        gateRefuseStale(order, *stored);
        QList<OrderItem> storedLines = Order::fromIsar(*stored).products;
        refuseUnsavedLines(order.products, storedLines);
        order.products = std::move(storedLines);
        check.storedLines = true;
    }
    // Nothing to sell: never a sale at 0 with its receipt.
    if (order.products.isEmpty())
        throw OrderWithoutLines();
    gateHeldPlaces().insert(placeId);
    return check;
}

void OrderWriteGate::refuseUnsavedLines(const QList<OrderItem>& shown, const QList<OrderItem>& stored)
{
    // A close that names only the order (no lines) sells it as stored at
    // the version it names.
    if (shown.isEmpty() || sameLines(shown, stored))
        return;
    throw UnsavedLines();
}

void OrderWriteGate::release(const QString& placeId)
{
    // Told on the next turn of the loop: the close that let the place go
    // finishes what it does right after (keeping an issued receipt on the
    // open order when its sale was not stored) before a waiting close looks.
    if (gateHeldPlaces().remove(placeId))
        QTimer::singleShot(0, &CloseHoldSignals::instance(),
                           [placeId] { Q_EMIT CloseHoldSignals::instance().released(placeId); });
}

CloseHoldSignals& CloseHoldSignals::instance()
{
    static CloseHoldSignals emitter;
    return emitter;
}

namespace {

// The place of `id` among the stored places and their tables.
const Place* gateFindPlace(const QList<Place>& places, const QString& id)
{
    for (const Place& place : places) {
        if (place.id == id)
            return &place;
        if (place.children)
            if (const Place* child = gateFindPlace(*place.children, id))
                return child;
    }
    return nullptr;
}

// The place's service percent and price as the till keeps them (`own`);
// none for a place it does not keep (the till's own service percents stay
// on, as for a place that does not switch them off).
void gateTakePlaceCharges(Place& place, const std::optional<Place>& own)
{
    place.percentNull = own ? own->percentNull : false;
    place.percent = own ? own->percent : std::nullopt;
    place.percentMxik = own ? own->percentMxik : std::nullopt;
    place.percentPackage = own ? own->percentPackage : std::nullopt;
    place.price = own ? own->price : std::nullopt;
    place.priceMxik = own ? own->priceMxik : std::nullopt;
    place.pricePackage = own ? own->pricePackage : std::nullopt;
}

} // namespace

QCoro::Task<> OrderWriteGate::priceSale(Order& order, double maxDiscountPercent, bool storedLines)
{
    // What the request says of its fee and discount, and of its lines when
    // they are its own, before anything else is read.
    OrderRequestCheck::checkOrder(order);
    ProductDatabase products;
    QHash<QString, Product> counted;
    for (OrderItem& line : order.products) {
        const std::optional<Product> current = co_await products.getProductById(line.product.id);
        if (!storedLines) {
            // A counter sale: its lines were never priced by the till, so
            // they take its product now, never the price the body names.
            if (!current)
                throw SaleRefused(QStringLiteral("Mahsulot topilmadi: ") + line.product.name);
            line.product = *current;
            counted.insert(current->id, *current);
            continue;
        }
        // As stored: the price the till gave the line stays; the product as
        // it is now lends the receipt its classifier fields.
        if (current) {
            line.product.mxik = current->mxik;
            line.product.package = current->package;
            line.product.barcode = current->barcode;
            line.product.requiresMarking = current->requiresMarking;
            line.product.isDispenseSale = current->isDispenseSale;
        }
    }
    // Lines never written before took no stock: the sale takes all of it,
    // within what the stock holds, as the order screen allows.
    if (!storedLines) {
        OrderRequestCheck::checkStock(order.products, {}, false, [&counted](const QString& id) {
            std::optional<Product> product;
            if (const auto found = counted.constFind(id); found != counted.constEnd())
                product = *found;
            return product;
        });
    }
    // The place's service percent and price are the till's own: the copy of
    // the place a request carries says only which place it is.
    // A place the till does not keep lends no charges.
    const std::optional<Place> own = co_await keptPlace(order.place.id);
    gateTakePlaceCharges(order.place, own);
    double percents = 0;
    for (const Percent& p : co_await OrderPercentDatabase().get())
        percents += p.percent;
    const OrderDatabase::Total total = OrderDatabase::orderTotal(order, percents, maxDiscountPercent);
    OrderRequestCheck::checkDiscountWithin(order, maxDiscountPercent, total.price + total.discountAmount.value_or(0));
    order.price = total.price;
    order.discountAmount = total.discountAmount;
    if (!total.discountAmount) {
        order.discountValue.reset();
        order.discountType.reset();
    }
    // How the guest paid, never how much the sale is: lines that add up to
    // the total, a total the module's fields hold.
    OrderRequestCheck::checkSale(order);
    if (order.paymentTypes.isEmpty())
        order.paymentTypes.append(Percent(QStringLiteral("cash"), order.price));
}

QCoro::Task<std::optional<Place>> OrderWriteGate::keptPlace(QString placeId)
{
    if (placeId.isEmpty())
        co_return std::nullopt;
    const QList<Place> places = co_await PlaceDatabase().get();
    if (const Place* found = gateFindPlace(places, placeId))
        co_return Place(*found);
    co_return std::nullopt;
}

QCoro::Task<> OrderWriteGate::checkDiscount(Order order, QString placeId, double maxDiscountPercent)
{
    OrderRequestCheck::checkOrder(order);
    if (!order.discountValue || !order.discountType || !(*order.discountValue > 0))
        co_return;
    const std::optional<Place> own = co_await keptPlace(placeId);
    gateTakePlaceCharges(order.place, own);
    double percents = 0;
    for (const Percent& p : co_await OrderPercentDatabase().get())
        percents += p.percent;
    const OrderDatabase::Total total = OrderDatabase::orderTotal(order, percents, maxDiscountPercent);
    OrderRequestCheck::checkDiscountWithin(order, maxDiscountPercent, total.price + total.discountAmount.value_or(0));
}

bool OrderWriteGate::samePayments(const QList<Percent>& a, const QList<Percent>& b, double price)
{
    // Per payment kind, in whole tiyin.
    const auto sums = [price](const QList<Percent>& lines) {
        QMap<QString, qint64> out;
        if (lines.isEmpty())
            out.insert(QStringLiteral("cash"), std::llround(price * 100));
        for (const Percent& line : lines)
            out[line.name] += std::isfinite(line.percent) ? std::llround(line.percent * 100) : -1;
        for (auto it = out.begin(); it != out.end();)
            it = it.value() == 0 ? out.erase(it) : std::next(it);
        return out;
    };
    return sums(a) == sums(b);
}

namespace {

QList<qint64> gateOpenKeys(Isar& db, const QString& placeId, qint64 limit)
{
    OrderIsarQuery query(gateOrders(db));
    query.closedEqualTo().place([&](PlaceIsarFilter& p) { p.idEqualTo(placeId); });
    if (limit >= 0)
        query.limit(limit);
    return gateKeys(query.builder());
}

std::optional<qint64> gateKeyById(Isar& db, const QString& id)
{
    OrderIsarQuery query(gateOrders(db));
    query.idEqualTo(id).builder().limit(1);
    const QList<qint64> keys = gateKeys(query.builder());
    return keys.isEmpty() ? std::nullopt : std::optional<qint64>(keys.first());
}

} // namespace

QList<OrderIsar> OrderWriteGate::openRecords(Isar& db, const QString& placeId, qint64 limit)
{
    QList<OrderIsar> found;
    for (const qint64 key : gateOpenKeys(db, placeId, limit)) {
        if (std::optional<OrderIsar> record = recordAt(db, key))
            found.append(std::move(*record));
    }
    return found;
}

std::optional<OrderIsar> OrderWriteGate::openRecord(Isar& db, const QString& placeId)
{
    const QList<qint64> keys = gateOpenKeys(db, placeId, 1);
    return keys.isEmpty() ? std::nullopt : recordAt(db, keys.first());
}

std::optional<OrderIsar> OrderWriteGate::recordById(Isar& db, const QString& id)
{
    const std::optional<qint64> key = gateKeyById(db, id);
    return key ? recordAt(db, *key) : std::nullopt;
}

std::optional<qint64> OrderWriteGate::findKey(Isar& db, const Order& order, const QString& placeId)
{
    if (order.isarId && gateOrders(db).base().contains(*order.isarId))
        return *order.isarId;
    if (!order.id.isEmpty()) {
        if (const std::optional<qint64> byId = gateKeyById(db, order.id))
            return byId;
    }
    const QList<qint64> open = gateOpenKeys(db, placeId, 1);
    return open.isEmpty() ? std::nullopt : std::optional<qint64>(open.first());
}

std::optional<OrderIsar> OrderWriteGate::findRecord(Isar& db, const Order& order, const QString& placeId)
{
    const std::optional<qint64> key = findKey(db, order, placeId);
    return key ? recordAt(db, *key) : std::nullopt;
}

std::optional<OrderIsar> OrderWriteGate::recordAt(Isar& db, qint64 key)
{
    if (gateKeptHolds(db, key))
        return *gateKept().decoded.record;
    IsarCollection<OrderIsar> orders = gateOrders(db);
    try {
        return orders.get(key);
    } catch (const IsarError& e) {
        // As a query does: a record that cannot be read is reported once
        // and passed over.
        orders.base().passOverCorrupt(key, e);
        return std::nullopt;
    }
}

void OrderWriteGate::keepDecoded(Isar& db, Decoded decoded)
{
    forgetDecoded();
    gateKept() = GateKept{&db, std::move(decoded)};
}

void OrderWriteGate::forgetDecoded()
{
    GateKept gone = std::exchange(gateKept(), GateKept{});
    if (!gone.decoded.record)
        return;
    // A large order's many small parts take the loop long to free: a worker
    // frees them (when no copy still holds them here).
    auto held = std::make_shared<Decoded>(std::move(gone.decoded));
    Async::WorkerFn free = [held](const QVariantMap&) -> QVariantMap {
        *held = Decoded{};
        return {};
    };
    Async::unawaited(gateRunOffLoop(std::move(free)), QStringLiteral("OrderWriteGate"));
}

namespace {

// The two lists are one (a copy that was not changed since).
bool gateSameList(const auto& a, const auto& b)
{
    return a.constData() == b.constData() && a.size() == b.size();
}

} // namespace

std::optional<QList<OrderItem>> OrderWriteGate::changesOf(const QList<OrderItem>& lines,
                                                          const std::optional<Order>& previous)
{
    const Decoded& kept = gateKept().decoded;
    if (!kept.order || !previous || !gateSameList(lines, kept.lines)
        || !gateSameList(previous->products, kept.order->products))
        return std::nullopt;
    return kept.changes;
}

OrderIsar OrderWriteGate::toIsar(const Order& order)
{
    const Decoded& kept = gateKept().decoded;
    if (!kept.record || order.products.isEmpty() || !gateSameList(order.products, kept.lines)
        || kept.storedLines.size() != order.products.size())
        return OrderToIsar::toIsar(order);
    Order head = order;
    head.products = {};
    OrderIsar record = OrderToIsar::toIsar(head);
    record.products = kept.storedLines;
    return record;
}

Order OrderWriteGate::orderOf(const OrderIsar& record)
{
    const GateKept& kept = gateKept();
    // A copy of the kept record shares its lines (a change to them would
    // have made them its own).
    if (kept.decoded.record && kept.decoded.order && record.isarId == kept.decoded.record->isarId
        && record.products.constData() == kept.decoded.record->products.constData()
        && record.products.size() == kept.decoded.record->products.size())
        return *kept.decoded.order;
    return Order::fromIsar(record);
}

Order OrderWriteGate::withParts(Order onto, const Order& from, OrderParts parts)
{
    if (parts & OrderPart::discount) {
        onto.discountValue = from.discountValue;
        onto.discountType = from.discountType;
        onto.discountAmount = from.discountAmount;
    }
    if (parts & OrderPart::fee)
        onto.feePercent = from.feePercent;
    if (parts & OrderPart::payments) {
        onto.paymentTypes = from.paymentTypes;
        onto.paymentInvoice = from.paymentInvoice;
    }
    if (parts & OrderPart::fiscal) {
        onto.fiscalSign = from.fiscalSign;
        onto.fiscalQrUrl = from.fiscalQrUrl;
        onto.fiscalReceiptSeq = from.fiscalReceiptSeq;
        onto.fiscalTerminalId = from.fiscalTerminalId;
        onto.fiscalDateTime = from.fiscalDateTime;
        onto.fiscalAppletVersion = from.fiscalAppletVersion;
        onto.fiscalReceiptId = from.fiscalReceiptId;
    }
    // Only a refund changes a status here, and a later write never takes a
    // refund back.
    if ((parts & OrderPart::refund) && from.status == QStringLiteral("refunded"))
        onto.status = from.status;
    if (!from.updatedDate.isEmpty())
        onto.updatedDate = from.updatedDate;
    return onto;
}

bool OrderWriteGate::sameLines(const QList<OrderItem>& a, const QList<OrderItem>& b)
{
    Order before;
    before.products = b;
    return OrderDatabase::orderChanges(a, before).isEmpty();
}

bool OrderWriteGate::keptReceiptServes(const Order& stored, double price, FiscalRequestDatabase* requests)
{
    const QString sign = stored.fiscalSign.value_or(QString());
    if (sign.isEmpty() || stored.status == QStringLiteral("refunded"))
        return false;
    return !requests || !requests->keptForAnotherSum(stored.id, price, sign);
}
