// The order routes of the local server: the terminal order routes under
// "/api/v2/" and the first-version order routes.

#include "core/config/app_text.h"
#include "core/database/app_state_database.h"
#include "core/database/order_database.h"
#include "core/database/order_percent_database.h"
#include "core/database/order_write_gate.h"
#include "core/database/record_request_check.h"
#include "server/services/repeated_writes.h"
#include "core/services/logger_service.h"
#include "core/services/order_sync_service.h"
#include "core/utils/async.h"
#include "core/utils/disk_full.h"
#include "core/utils/employee_roles.h"
#include "server/close_fiscal.h"
#include "server/routes/orders_router.h"
#include "server/start.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QMap>
#include <QUuid>

namespace {

// A body decoded once, and once more when it is a JSON text.
Json decodeTwice(const QByteArray& body)
{
    Json j = readBodyJson(body);
    if (j.is_string())
        j = readBodyJson(j.get<QString>().toUtf8());
    return j;
}

// An order body as the order routes read it: the order and the two keys
// they take beside it.
struct OrderBodyRead {
    Order order;
    bool disablePrint = false;
    QString message;
    bool large = false; // read on a worker
};

// A large write's stored record decoded ahead is let go when the route ends,
// whichever way.
struct PreparedOrderWrite {
    bool prepared = false;
    ~PreparedOrderWrite()
    {
        if (prepared)
            OrderDatabase::forgetPreparedWrite();
    }
};

// Makes a large write ready off the loop (OrderDatabase::prepareWrite).
QCoro::Task<> prepareOrderWrite(const OrderBodyRead& read, const QString& placeId, PreparedOrderWrite& scope)
{
    if (!read.large)
        co_return;
    scope.prepared = true;
    co_await OrderDatabase().prepareWrite(read.order, placeId);
}

OrderBodyRead readOrderBodyNow(const QByteArray& bytes)
{
    const Json body = decodeTwice(bytes);
    OrderBodyRead read;
    if (const Json* lines = body.is_object() ? json::find(body, "products") : nullptr; lines && lines->is_array())
        RecordRequestCheck::checkListLength(qsizetype(lines->size()), RecordRequestCheck::kMaxOrderLines);
    read.order = Order::fromJson(body);
    read.disablePrint = json::boolOr(body, "disablePrint", false);
    read.message = json::stringOr(body, "message");
    return read;
}

qint64 g_orderBodiesOnWorkers = 0;

// A large body (an order kept open for hours holds thousands of lines) is
// decoded and read on a worker: the loop serves others meanwhile, and the
// parsed tree is freed there too.
QCoro::Task<OrderBodyRead> readOrderBody(QByteArray bytes)
{
    constexpr qsizetype kReadOnLoop = 64 * 1024;
    if (bytes.size() <= kReadOnLoop) {
        OrderBodyRead read = readOrderBodyNow(bytes);
        co_return read;
    }
    ++g_orderBodiesOnWorkers;
    auto read = std::make_shared<OrderBodyRead>();
    // Named values: g++ 12 destroys temporaries made inside a co_await
    // expression twice.
    Async::WorkerFn worker = [read, bytes](const QVariantMap&) -> QVariantMap {
        *read = readOrderBodyNow(bytes);
        return {};
    };
    const QVariantMap none;
    co_await Async::runWorker(std::move(worker), none);
    read->large = true;
    co_return std::move(*read);
}

// An open order's price as the order screens make it: the sum of its
// lines. The figure a body carries is never stored (a close prices anew).
void priceFromLines(Order& order)
{
    double sum = 0;
    for (const OrderItem& line : order.products)
        sum += line.amount * line.product.price;
    order.price = sum;
}

// The new lines take something out of the stored order: per product id,
// all lines of a product together (two marked units of one product are two
// lines, and dropping one of them is a decrease).
bool lowersALine(const Order& stored, const Order& incoming)
{
    for (const OrderItem& change : OrderDatabase::orderChanges(incoming.products, stored))
        if (change.amount < 0)
            return true;
    return false;
}

// `closedId`: the order a refused close named; when it is sold, the answer
// carries the sale ("soldOrder") so that the closer can show it.
QCoro::Task<HttpAnswer> conflictAnswer(OrderVersionConflict conflict, QString placeId, QString closedId = QString())
{
    const std::optional<Order> current = co_await OrderDatabase().getPlaceOrder(placeId);
    Json body = Json::object();
    body["error"] = "version_conflict";
    body["message"] = conflict.message();
    body["currentUpdatedDate"] = conflict.currentUpdatedDate() ? Json(*conflict.currentUpdatedDate()) : Json(nullptr);
    body["currentState"] = current ? current->toJson() : Json(nullptr);
    if (!closedId.isEmpty()) {
        const std::optional<OrderIsar> sold = OrderDatabase().getOrderIsar(closedId);
        if (sold && sold->closed)
            body["soldOrder"] = Order::fromIsar(*sold).toJson();
    }
    co_return HttpAnswer::json(body, 409);
}

// A close whose lines are not what is stored: refused with the stored
// order, so that its caller saves its lines first.
QCoro::Task<HttpAnswer> unsavedLinesAnswer(QString text, QString placeId)
{
    const std::optional<Order> current = co_await OrderDatabase().getPlaceOrder(placeId);
    Json body = Json::object();
    body["error"] = text;
    body["currentState"] = current ? current->toJson() : Json(nullptr);
    co_return HttpAnswer::json(body, 400);
}

QCoro::Task<> notify(QString orderId, QString type, QString placeId)
{
    co_await OrderSyncService::instance().notifyOrderChanged(std::move(orderId), std::move(type), std::move(placeId));
}

// An online payment is registered by its invoice, not here.
bool hasOnlinePayment(const Order& order)
{
    for (const Percent& p : order.paymentTypes)
        if (p.name == QLatin1String("online"))
            return true;
    return false;
}

// The employee may close an order (and so correct how a sale was paid):
// an administrator or a cashier always, a waiter while allowCloseWaiter is on.
bool mayCloseOrders(const std::optional<Employee>& actor, const AppModel& settings)
{
    return !actor || EmployeeRoles::isAdmin(*actor) || EmployeeRoles::isCashierSync(*actor)
           || settings.allowCloseWaiter;
}

// The id a sale whose body names none takes when the till asks the module
// for its receipt. A request with an id of its own (one the repeated writes
// keep) names its sale by it: sent again after a refusal that kept no
// answer (the disk filled after the module registered the receipt), it is
// the same sale, and the receipt on record for it is booked instead of a
// second one issued. Another request id, route, place or bill names another
// sale; a request without an id gets a new one every time.
QString saleIdOf(const HttpRequest& request, const QString& placeId, const QByteArray& bill)
{
    const QByteArray requestId = RepeatedWrites::requestIdOf(request);
    if (requestId.isEmpty())
        return OrderDatabase::generateID();
    static const QUuid kSaleIds = QUuid::fromString(QStringLiteral("c6d627f8-46ef-44d1-8775-3e31973c65d0"));
    QByteArray name = request.method;
    for (const QByteArray& part : {request.path.toUtf8(), placeId.toUtf8(), requestId, bill}) {
        name += '\n';
        name += part;
    }
    return QUuid::createUuidV5(kSaleIds, name).toString(QUuid::WithoutBraces);
}

bool trueOnly(const Json& body, const char* key)
{
    const Json* v = body.is_object() ? json::find(body, key) : nullptr;
    return v && v->is_boolean() && v->get<bool>();
}

} // namespace

void LocalServer::registerOrderRoutes()
{
    auto& r = _router;

    r.add("POST", QStringLiteral("/api/v2/order/<placeId>"), RouteAccess::Pin,
          [this](RequestPtr q) -> QCoro::Task<HttpAnswer> {
              const QString placeId = q->param("placeId");
              OrderBodyRead read = co_await readOrderBody(q->body);
              if (std::optional<QString> error = validateOrderLines(read.order))
                  co_return HttpAnswer::error(*error, 400);
              // A discount its close would refuse is not stored either.
              const AppModel settings = co_await AppStateDatabase().getApp();
              co_await OrderWriteGate::checkDiscount(read.order, placeId, settings.maxDiscountPercent);
              PreparedOrderWrite prepared;
              co_await prepareOrderWrite(read, placeId, prepared);
              Order order = std::move(read.order);
              const bool disablePrint = read.disablePrint;
              const QString message = read.message;
              const std::optional<Employee> actor = co_await orderEmployeeOf(q);
              // The order is the sender's (an order open on the place stays
              // the one who opened it), whoever the body names.
              const std::optional<Order> open = co_await OrderDatabase().getPlaceOrder(placeId);
              if (open)
                  order.employee = open->employee;
              else if (actor)
                  order.employee = *actor;
              priceFromLines(order);
              qDebug().noquote() << "disable: " + QString(disablePrint ? "true" : "false");
              qDebug().noquote() << "actor: " + (actor ? actor->fullname : QStringLiteral("-"));
              std::optional<OrderVersionConflict> conflict;
              // A named value: g++ 12 destroys a braced temporary inside a
              // co_await expression twice.
              const OrderDatabase::SetOptions options{actor, disablePrint, true};
              OrderDatabase store;
              store.markWrite(_repeatedWrites.markFor(*q, HttpAnswer::success()));
              try {
                  co_await store.setPlaceOrder(order, message, placeId, options);
              } catch (const OrderVersionConflict& c) {
                  conflict = c;
              }
              if (conflict)
                  co_return co_await conflictAnswer(*conflict, placeId);
              co_await notify(order.id, OrderSyncService::kOrderCreated, placeId);
              co_return HttpAnswer::success();
          });

    r.add("GET", QStringLiteral("/api/v2/orders"), RouteAccess::Pin, [](RequestPtr) -> QCoro::Task<HttpAnswer> {
        Json list = Json::array();
        for (const OrderIsar& o : OrderDatabase().getDayOrders(DateTime::now()))
            list.push_back(Order::fromIsar(o).toJson());
        co_return HttpAnswer::json(list);
    });

    r.add("POST", QStringLiteral("/api/v2/orders"), RouteAccess::Pin, [this](RequestPtr q) -> QCoro::Task<HttpAnswer> {
        co_return co_await closeOrder(q);
    });

    // A terminal's close in one request: the place's open order at the
    // version the terminal read is sold and closed; another device's order
    // on the place is never touched.
    r.add("POST", QStringLiteral("/api/v2/order-close/<placeId>"), RouteAccess::Pin,
          [this](RequestPtr q) -> QCoro::Task<HttpAnswer> {
              const QString placeId = q->param("placeId");
              const Order incoming = Order::fromJson(parseBody(*q));
              // The close holds and sells the place its body names: it must
              // be the place the check below reads.
              if (incoming.place.id != placeId)
                  co_return HttpAnswer::error(QStringLiteral("The order is not of this place"), 400);
              OrderDatabase store;
              // The order the terminal read is gone (deleted, or never
              // stored): nothing of what it saw is left to sell. A draft's
              // sale names the id it took at its first close and no version:
              // it is sold as a draft under that id, so that a retry is the
              // same sale.
              const bool draftSale = incoming.expectedUpdatedDate.value_or(QString()).isEmpty();
              if (!incoming.id.isEmpty() && !draftSale && !store.getOrderIsar(incoming.id))
                  co_return co_await conflictAnswer(
                      OrderVersionConflict::staleBaseline(incoming.expectedUpdatedDate.value_or(QString()), QString()),
                      placeId);
              co_return co_await closeOrder(q);
          });

    // What became of a close a terminal kept without an answer.
    r.add("POST", QStringLiteral("/api/v2/order-close-settle/<placeId>"), RouteAccess::Pin,
          [this](RequestPtr q) -> QCoro::Task<HttpAnswer> { co_return co_await settleClose(q); });

    r.add("GET", QStringLiteral("/api/v2/order/<placeId>"), RouteAccess::Pin, [](RequestPtr q) -> QCoro::Task<HttpAnswer> {
        const std::optional<QByteArray> order = co_await OrderDatabase().getPlaceOrderJson(q->param("placeId"));
        if (!order)
            co_return HttpAnswer::empty(404);
        co_return HttpAnswer::jsonText(*order);
    });

    r.add("DELETE", QStringLiteral("/api/v2/order/<placeId>"), RouteAccess::Pin,
          [this](RequestPtr q) -> QCoro::Task<HttpAnswer> {
              const QString placeId = q->param("placeId");
              const RouteRights::Sender sender = co_await senderOf(q);
              const std::optional<Employee> actor = co_await orderEmployeeOf(q);
              OrderDatabase store;
              const std::optional<Order> order = co_await store.getPlaceOrder(placeId);
              // Clearing a saved bill lowers every line of it.
              if (order && !order->products.isEmpty()) {
                  const AppModel settings = co_await AppStateDatabase().getApp();
                  if (!mayDecrease(sender, settings))
                      co_return HttpAnswer::error(QStringLiteral("Ofitsiant mahsulotni kamaytira olmaydi"), 403);
              }
              // Refused while a close holds the place.
              std::optional<OrderVersionConflict> conflict;
              store.markWrite(_repeatedWrites.markFor(*q, HttpAnswer::success()));
              try {
                  co_await store.deletePlaceOrder(placeId);
              } catch (const OrderVersionConflict& c) {
                  conflict = c;
              }
              if (conflict)
                  co_return co_await conflictAnswer(*conflict, placeId);
              // Only a deleted order is audited (a place without an open
              // order, after its close say, deletes nothing).
              QString auditError;
              try {
                  if (order) {
                      LoggerService::Entry entry;
                      entry.actor = actor;
                      entry.itemId = order->id;
                      entry.oldValue = json::dumpString(order->toJson());
                      co_await LoggerService::save(ActionType::delete_, LogType::order, entry);
                  }
              } catch (...) {
                  auditError = Async::describeCurrentException();
              }
              if (!auditError.isEmpty())
                  qWarning().noquote() << "Audit log (delete order) failed: " + auditError;
              const QString deletedId = order ? order->id : QString();
              co_await notify(deletedId, OrderSyncService::kOrderDeleted, placeId);
              co_return HttpAnswer::success();
          });

    // A terminal's order place change: moves the source place's open order
    // to the target, or swaps the two, in one transaction. Answers the
    // orders as they are stored now at their new places.
    r.add("POST", QStringLiteral("/api/v2/order-move"), RouteAccess::Pin,
          [this](RequestPtr q) -> QCoro::Task<HttpAnswer> {
              const Json body = decodeTwice(q->body);
              const Json* source = body.is_object() ? json::find(body, "source") : nullptr;
              const Json* target = body.is_object() ? json::find(body, "target") : nullptr;
              if (!source || !target || !source->is_object() || !target->is_object())
                  co_return HttpAnswer::error(QStringLiteral("source and target places are required"), 400);
              const Place from = Place::fromJson(*source);
              const Place to = Place::fromJson(*target);
              if (from.id.isEmpty() || to.id.isEmpty())
                  co_return HttpAnswer::error(QStringLiteral("source and target places are required"), 400);
              OrderDatabase::MoveResult moved;
              QString failure;
              std::optional<QString> refused;
              bool diskFull = false;
              std::optional<OrderVersionConflict> conflict;
              OrderDatabase store;
              store.markWrite(_repeatedWrites.markFor(*q, HttpAnswer::json(Json(nullptr))));
              try {
                  moved = co_await store.movePlaceOrders(from, to);
              } catch (const OrderVersionConflict& c) {
                  conflict = c;
              } catch (const SaleRefused& e) {
                  refused = e.text();
              } catch (const DiskFullFailure&) {
                  diskFull = true;
                  failure = Async::describeCurrentException();
              } catch (...) {
                  failure = Async::describeCurrentException();
              }
              // A place the till does not keep: nothing moved.
              if (refused)
                  co_return HttpAnswer::error(*refused, 400);
              // A place under a close: nothing moved.
              if (conflict)
                  co_return co_await conflictAnswer(*conflict, to.id);
              if (diskFull) {
                  qWarning().noquote() << "Order move refused, the disk is full: " + failure;
                  co_return HttpAnswer::error(appText(QStringLiteral("mainTillDiskFull")), 507);
              }
              if (!failure.isEmpty()) {
                  qWarning().noquote() << "Order move failed: " + failure;
                  co_return HttpAnswer::error(QStringLiteral("order move failed"), 500);
              }
              Json answer = Json::object();
              answer["fromSource"] = moved.fromSource ? moved.fromSource->toJson() : Json(nullptr);
              answer["fromTarget"] = moved.fromTarget ? moved.fromTarget->toJson() : Json(nullptr);
              co_return HttpAnswer::json(answer);
          });

    r.add("PUT", QStringLiteral("/api/v2/order/<placeId>"), RouteAccess::Pin,
          [this](RequestPtr q) -> QCoro::Task<HttpAnswer> {
              const QString placeId = q->param("placeId");
              OrderBodyRead read = co_await readOrderBody(q->body);
              const QString message = read.message;
              if (std::optional<QString> error = validateOrderLines(read.order))
                  co_return HttpAnswer::error(*error, 400);
              const AppModel settings = co_await AppStateDatabase().getApp();
              if (std::optional<QString> error = validateOrderDiscount(read.order, settings.maxDiscountPercent))
                  co_return HttpAnswer::error(*error, 400);
              co_await OrderWriteGate::checkDiscount(read.order, placeId, settings.maxDiscountPercent);
              PreparedOrderWrite prepared;
              co_await prepareOrderWrite(read, placeId, prepared);
              Order order = std::move(read.order);
              // A sale's refund is the fiscal step's: a copy of it that says
              // refunded is refused, never told a success.
              if (order.status == QLatin1String("refunded") && !order.id.isEmpty()) {
                  const std::optional<OrderIsar> sale = OrderDatabase().getOrderIsar(order.id);
                  if (sale && sale->closed && sale->status != QStringLiteral("refunded"))
                      co_return HttpAnswer::error(appText(QStringLiteral("refundByFiscalOnly")), 400);
              }
              // The gate's checks run before the rights check: a write that
              // lost a race gets the conflict (and re-reads and merges), not
              // a refusal.
              std::optional<OrderVersionConflict> stale;
              try {
                  OrderDatabase().checkWrite(order, OrderWrite{OrderWriteKind::update, placeId, {}});
              } catch (const OrderVersionConflict& c) {
                  stale = c;
              }
              // A copy of an order sold since is answered with that sale.
              if (stale)
                  co_return co_await conflictAnswer(*stale, placeId, order.id);
              const std::optional<Order> current = co_await OrderDatabase().getPlaceOrder(placeId);
              const RouteRights::Sender sender = co_await senderOf(q);
              const std::optional<Employee> actor = co_await orderEmployeeOf(q);
              // A write of a sold sale corrects how its guest paid: only one
              // who may close makes it.
              const bool correctsSale = OrderDatabase().correctsSale(order, placeId);
              if (correctsSale && !mayCloseOrders(actor, settings))
                  co_return HttpAnswer::error(QStringLiteral("Ofitsiant buyurtmani yopa olmaydi"), 403);

              // The open order stays the one who opened it.
              if (current && (order.id.isEmpty() || order.id == current->id))
                  order.employee = current->employee;
              else if (!current && actor)
                  order.employee = *actor;
              // A copy of a sale is a correction of its payments; an open
              // order is priced from its lines.
              if (!correctsSale)
                  priceFromLines(order);
              if (!mayDecrease(sender, settings)) {
                  // Compared with the order the write changes, not another
                  // one now open on the place.
                  const std::optional<Order>& stored = current;
                  if (stored && (order.id.isEmpty() || order.id == stored->id) && lowersALine(*stored, order))
                      co_return HttpAnswer::error(QStringLiteral("Ofitsiant mahsulotni kamaytira olmaydi"), 403);
              }
              std::optional<OrderVersionConflict> conflict;
              OrderDatabase store;
              store.markWrite(_repeatedWrites.markFor(*q, HttpAnswer::success()));
              try {
                  co_await store.updatePlaceOrder(order, message, placeId, actor, true);
              } catch (const OrderVersionConflict& c) {
                  conflict = c;
              }
              if (conflict)
                  co_return co_await conflictAnswer(*conflict, placeId, order.id);
              co_await notify(order.id, OrderSyncService::kOrderUpdated, placeId);
              co_return HttpAnswer::success();
          });

    r.add("GET", QStringLiteral("/api/v2/percents"), RouteAccess::Pin, [](RequestPtr) -> QCoro::Task<HttpAnswer> {
        Json list = Json::array();
        for (const Percent& p : co_await OrderPercentDatabase().get())
            list.push_back(p.servicePercentJson());
        co_return HttpAnswer::json(list);
    });

    r.add("GET", QStringLiteral("/api/v2/order-recipe/<id>"), RouteAccess::Pin,
          [](RequestPtr q) -> QCoro::Task<HttpAnswer> {
              co_await OrderDatabase().printOrderRecipe(q->param("id"));
              co_return HttpAnswer::empty(200);
          });

    r.add("GET", QStringLiteral("/api/v2/employee-orders/<id>"), RouteAccess::Pin,
          [](RequestPtr q) -> QCoro::Task<HttpAnswer> {
              const std::optional<DateTime> start = DateTime::tryParse(q->queryValue(QStringLiteral("start")));
              const std::optional<DateTime> end = DateTime::tryParse(q->queryValue(QStringLiteral("end")));
              Json list = Json::array();
              for (const Order& o : co_await OrderDatabase().getEmployeeOrders(q->param("id"), start, end))
                  list.push_back(o.toJson());
              co_return HttpAnswer::json(list);
          });

    r.add("GET", QStringLiteral("/api/v2/permissions/order/can-close"), RouteAccess::Pin,
          [](RequestPtr) -> QCoro::Task<HttpAnswer> {
              const AppModel s = co_await AppStateDatabase().getApp();
              Json j = Json::object();
              j["canClose"] = s.allowCloseWaiter;
              j["canCahierDecrease"] = s.canCahierDecrease;
              j["canWaiterDecrease"] = s.canWaiterDecrease;
              co_return HttpAnswer::json(j);
          });
}

QByteArray LocalServer::closeBillOf(const HttpRequest& request)
{
    const bool close = request.method == "POST"
                       && (request.path == QLatin1String("/api/v2/orders")
                           || request.path.startsWith(QLatin1String("/api/v2/order-close/")));
    if (!close)
        return {};
    Order order;
    try {
        order = Order::fromJson(parseBody(request));
    } catch (...) {
        return QByteArrayLiteral("unreadable");
    }
    // Per product, in a fixed order (two lines of one product count together).
    QMap<QString, double> amounts;
    for (const OrderItem& line : order.products)
        amounts[line.product.id] += line.amount;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(order.place.id.toUtf8());
    hash.addData(QByteArrayLiteral("\n"));
    hash.addData(order.id.toUtf8());
    for (auto it = amounts.cbegin(); it != amounts.cend(); ++it) {
        hash.addData(QByteArrayLiteral("\n"));
        hash.addData(it.key().toUtf8());
        hash.addData(QByteArrayLiteral("="));
        hash.addData(QByteArray::number(it.value(), 'g', 17));
    }
    return hash.result().toHex();
}

qint64 LocalServer::orderBodiesReadOnWorkers()
{
    return g_orderBodiesOnWorkers;
}

QCoro::Task<HttpAnswer> LocalServer::closeOrder(RequestPtr q)
{
    const Json body = parseBody(*q);
    Order order = Order::fromJson(body);
    RecordRequestCheck::checkListLength(order.products.size(), RecordRequestCheck::kMaxOrderLines);
    if (std::optional<QString> error = validateOrderLines(order))
        co_return HttpAnswer::error(*error, 400);
    const AppModel settings = co_await AppStateDatabase().getApp();
    if (std::optional<QString> error = validateOrderDiscount(order, settings.maxDiscountPercent))
        co_return HttpAnswer::error(*error, 400);
    const std::optional<Employee> actor = co_await _access.employeeOf(q->headerText("pin"));
    if (!mayCloseOrders(actor, settings))
        co_return HttpAnswer::error(QStringLiteral("Ofitsiant buyurtmani yopa olmaydi"), 403);
    const bool skipFiscal = trueOnly(body, "skipFiscal");
    const bool skipPrint = trueOnly(body, "skipPrint");
    // The cashier's answer to the question a close of this sale got.
    const ReceiptAnswer receiptAnswer = trueOnly(body, "receiptRegistered") ? ReceiptAnswer::registered
                                        : trueOnly(body, "sendNewReceipt")  ? ReceiptAnswer::sendNew
                                                                            : ReceiptAnswer::notNow;
    qDebug().noquote() << QStringLiteral("POST /api/v2/orders: status=%1, skipFiscal=%2")
                              .arg(order.status.value_or(QStringLiteral("null")), skipFiscal ? "true" : "false");
    // A sign in the request proves nothing: only the stored order (which
    // saveOrder keeps) or the module's own answer gives the receipt.
    order.clearFiscal();
    // A close sells: whatever state its body names, it is a sale with its
    // receipt (the store keeps no state a copy carries).
    order.status = QStringLiteral("completed");
    // Nothing else writes the place's order until this close is stored, and
    // an order changed since the terminal read it is refused before any
    // receipt.
    OrderDatabase store;
    OrderDatabase::CloseHold hold;
    std::optional<OrderVersionConflict> changed;
    bool empty = false;
    std::optional<QString> unsaved;
    for (;;) {
        changed.reset();
        try {
            hold = store.beginClose(order, order.place.id);
        } catch (const OrderVersionConflict& c) {
            changed = c;
        } catch (const OrderWithoutLines&) {
            empty = true;
        } catch (const UnsavedLines& e) {
            unsaved = e.text();
        }
        // Another close of the place runs: this one waits for its end and
        // then sees what it left (the sale it made, or the order still open),
        // never only that a close runs.
        if (!changed || order.id.isEmpty() || !OrderDatabase::isClosing(order.place.id))
            break;
        co_await OrderDatabase::closeEnded(order.place.id);
    }
    if (empty)
        co_return HttpAnswer::error(OrderWithoutLines::text(), 400);
    if (unsaved)
        co_return co_await unsavedLinesAnswer(*unsaved, order.place.id);
    if (changed)
        co_return co_await conflictAnswer(*changed, order.place.id, order.id);
    if (hold.soldAlready()) {
        // Sold already with these lines and payment lines: never a second
        // sale or receipt; what a kill left of its booking is finished now.
        co_await store.finishSale(order.id);
        // Answered as a success that names the sale: a retry of the close
        // that made it is answered by its request id before it gets here,
        // so a terminal reading this shows a sale made by another close.
        Json answer = Json::object();
        answer["message"] = "success";
        const std::optional<OrderIsar> sold = store.getOrderIsar(order.id);
        if (sold && sold->closed)
            answer["soldOrder"] = Order::fromIsar(*sold).toJson();
        co_return HttpAnswer::json(answer);
    }
    // One record of the sale, made by the till from what it stored, gives
    // the stored sale, its income, its payment lines, the fiscal items and
    // the printed receipt: the request says only how the guest paid.
    std::optional<QString> refused;
    try {
        co_await OrderWriteGate::priceSale(order, settings.maxDiscountPercent, hold.storedLines());
    } catch (const SaleRefused& e) {
        refused = e.text();
    }
    if (refused)
        co_return HttpAnswer::error(*refused, 400);
    HeldSale sale;
    sale.skipFiscal = skipFiscal;
    sale.skipPrint = skipPrint;
    sale.receiptAnswer = receiptAnswer;
    co_return co_await sellHeldOrder(q, std::move(order), hold, settings, std::move(sale));
}

QCoro::Task<HttpAnswer> LocalServer::sellHeldOrder(RequestPtr q, Order order, OrderDatabase::CloseHold& hold,
                                                   AppModel settings, HeldSale sale)
{
    OrderDatabase store;
    const bool skipFiscal = sale.skipFiscal;
    bool issued = false;
    if (!skipFiscal && order.status == QStringLiteral("completed") && !hasOnlinePayment(order)) {
        qDebug().noquote() << QStringLiteral("Server fiscal: useFiscal=%1").arg(settings.useFiscal ? "true" : "false");
        if (settings.useFiscal) {
            // A sale from the draft takes its id now, so that its receipt
            // request is recorded against it.
            if (order.id.isEmpty())
                order.id = saleIdOf(*q, order.place.id, closeBillOf(*q));
            const NewReceiptChosen answer(order.id, sale.receiptAnswer);
            const FiscalOutcome outcome = co_await _fiscalizer(order, settings);
            if (outcome.askCashier) {
                // The terminal asks its cashier and sends the close again
                // with the same request id and the answer.
                qWarning().noquote() << "Server fiscal: " + outcome.error.value_or(QString());
                Json question = Json::object();
                question["error"] = outcome.error.value_or(QString());
                question["receiptQuestion"] = true;
                co_return HttpAnswer::json(question, 428);
            }
            if (outcome.confirmedByCashier) {
                // The module holds this sale's receipt, by the cashier's
                // word: the sale is booked, its request stays on record for
                // the owner to match against the Z report.
                qInfo().noquote() << "Server fiscal: order " + order.id
                        + " booked with the receipt the cashier says the module registered";
            } else if (!outcome.receipt) {
                const QString error = outcome.error.value_or(QStringLiteral("Fiskal chek chiqarilmadi"));
                qWarning().noquote() << "Server fiscal error: " + error;
                co_return HttpAnswer::error(error, outcome.refused ? 400 : 502);
            }
            if (outcome.receipt) {
                const FiscalReceipt& r = *outcome.receipt;
                qDebug().noquote() << "Server fiscal result: " + r.fiscalSign;
                order.fiscalSign = r.fiscalSign;
                order.fiscalQrUrl = r.qrCodeUrl;
                bool ok = false;
                const qint64 seq = r.receiptSeq.toLongLong(&ok);
                order.fiscalReceiptSeq = ok ? std::optional<qint64>(seq) : std::nullopt;
                order.fiscalTerminalId = r.terminalId;
                order.fiscalDateTime = r.dateTime;
                order.fiscalAppletVersion = r.appletVersion;
                if (!r.receiptId.isEmpty())
                    order.fiscalReceiptId = r.receiptId;
                issued = true;
            }
        }
    }
    OrderDatabase::SaveOptions options;
    options.useClosePrinter = true;
    options.skipPrint = sale.skipPrint;
    options.skipFiscal = skipFiscal;
    options.incomeNote = appText(QStringLiteral("byOrder"));
    std::optional<QString> saveError;
    std::optional<OrderVersionConflict> changed;
    bool diskFull = false;
    // The request's id is stored with the sale.
    store.markWrite(_repeatedWrites.markFor(*q, sale.sold));
    try {
        co_await store.saveOrder(order, options);
    } catch (const OrderVersionConflict& c) {
        changed = c;
        saveError = c.toString();
    } catch (const DiskFullFailure&) {
        diskFull = true;
        saveError = Async::describeCurrentException();
    } catch (...) {
        saveError = Async::describeCurrentException();
    }
    hold.release();
    if (saveError) {
        // The receipt was issued: it stays on the open order, so that the
        // retry reuses it instead of issuing a second one.
        if (issued && !store.keepIssuedReceipt(order))
            Async::reportError(QStringLiteral("order-routes"),
                               QStringLiteral("issued receipt %1 not kept on the open order")
                                   .arg(order.fiscalSign.value_or(QString())));
        qWarning().noquote() << "Close not stored: " + *saveError;
        if (changed)
            co_return co_await conflictAnswer(*changed, order.place.id, order.id);
        if (diskFull)
            co_return HttpAnswer::error(appText(QStringLiteral("mainTillDiskFull")), 507);
        co_return HttpAnswer::error(QStringLiteral("Buyurtmani saqlashda xatolik yuz berdi"), 500);
    }
    co_await notify(order.id, OrderSyncService::kOrderClosed, order.place.id);
    co_return sale.sold;
}

void LocalServer::registerFirstVersionOrderRoutes()
{
    auto& r = _router;
    r.add("GET", QStringLiteral("/api/v1/place/orders/<id>"), RouteAccess::Pin,
          [this](RequestPtr q) -> QCoro::Task<HttpAnswer> {
              co_return (co_await OrdersRouter(q, _access).getPlaceState(q->param("id"))).toResponse();
          });
    // Both writes tell terminals afterwards, whatever they answered.
    r.add("POST", QStringLiteral("/api/v1/orders"), RouteAccess::Pin, [this](RequestPtr q) -> QCoro::Task<HttpAnswer> {
        std::optional<AppResponse> answer;
        std::exception_ptr failure;
        try {
            answer = co_await OrdersRouter(q, _access).openOrder();
        } catch (...) {
            failure = std::current_exception();
        }
        co_await notify(QString(), OrderSyncService::kOrderCreated, QString());
        if (!answer)
            std::rethrow_exception(failure);
        co_return answer->toResponse();
    });
    r.add("PUT", QStringLiteral("/api/v1/orders"), RouteAccess::Pin, [this](RequestPtr q) -> QCoro::Task<HttpAnswer> {
        // Sold as the terminal's close sells (its receipt while the module
        // is on), and said in this route's own words.
        const OrdersRouter::SellHeld sell = [this, q](Order order, OrderDatabase::CloseHold& hold, AppModel settings) {
            HeldSale sale;
            sale.sold = AppResponse::withMessage(QStringLiteral("orderClosed"), 200).toResponse();
            return sellHeldOrder(q, std::move(order), hold, std::move(settings), std::move(sale));
        };
        std::optional<HttpAnswer> answer;
        std::exception_ptr failure;
        OrdersRouter router(q, _access);
        try {
            answer = co_await router.closeOrder(sell);
        } catch (...) {
            failure = std::current_exception();
        }
        co_await notify(QString(), OrderSyncService::kOrderClosed, QString());
        if (!answer)
            std::rethrow_exception(failure);
        co_return std::move(*answer);
    });
}
