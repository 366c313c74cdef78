// The first-version order handlers: open or update a place's order from
// product ids, read it, close it.

#include "server/routes/orders_router.h"

#include "core/config/app_text.h"
#include "core/database/app_state_database.h"
#include "core/database/order_database.h"
#include "core/database/order_percent_database.h"
#include "core/database/place_database.h"
#include "core/database/product_database.h"
#include "core/database/record_request_check.h"
#include "core/model/order_models/order_model.h"
#include "core/utils/date_time.h"
#include "core/utils/employee_roles.h"
#include "core/utils/uuid.h"
#include "server/pin_access.h"
#include "server/start.h"

QCoro::Task<AppResponse> OrdersRouter::getPlaceState(QString placeId)
{
    const std::optional<Employee> employee = co_await _access->employeeOf(_request->headerText("pin"));
    if (!employee)
        co_return AppResponse::failure(QStringLiteral("unauthorized"), 403);
    const std::optional<Order> order = co_await OrderDatabase().getPlaceOrder(placeId);
    co_return AppResponse::ok(order ? order->toJson() : Json(nullptr));
}

OrdersRouter::PlaceLock::PlaceLock(QString placeId) : _placeId(std::move(placeId))
{
    _taken = !_placeLocksInProgress.contains(_placeId);
    if (_taken)
        _placeLocksInProgress.insert(_placeId);
}

OrdersRouter::PlaceLock::~PlaceLock()
{
    if (_taken)
        _placeLocksInProgress.remove(_placeId);
}

QCoro::Task<double> OrdersRouter::_calculateFullPrice(Place place, double goods)
{
    // The till's one order total of goods worth `goods` at `place`.
    Order priced;
    priced.place = std::move(place);
    OrderItem all;
    all.product.price = goods;
    all.amount = 1;
    priced.products = {all};
    co_return OrderDatabase::orderTotal(priced, co_await servicePercentSum()).price;
}

QCoro::Task<double> OrdersRouter::servicePercentSum()
{
    double sum = 0;
    for (const Percent& p : co_await OrderPercentDatabase().get())
        sum += p.percent;
    co_return sum;
}

QCoro::Task<AppResponse> OrdersRouter::openOrder()
{
    const std::optional<Employee> employee = co_await _access->employeeOf(_request->headerText("pin"));
    if (!employee)
        co_return AppResponse::failure(QStringLiteral("unauthorized"), 403);
    const OrderModel model = OrderModel::fromJson(readBodyJson(_request->body));
    RecordRequestCheck::checkListLength(model.items.size(), RecordRequestCheck::kMaxOrderLines);
    co_return co_await _openOrder(model, *employee);
}

QCoro::Task<AppResponse> OrdersRouter::_openOrder(OrderModel model, Employee employee)
{
    const QList<Place> places = co_await PlaceDatabase().get();
    std::optional<Place> place;
    std::optional<Place> father;
    if (model.placeFatherId) {
        for (const Place& p : places)
            if (p.id == *model.placeFatherId)
                father = p;
        if (!father)
            co_return AppResponse::failure(QStringLiteral("fatherPlaceNotFound"), 404);
        for (const Place& c : father->children.value_or(QList<Place>()))
            if (c.id == model.placeId)
                place = c;
    } else {
        for (const Place& p : places)
            if (p.id == model.placeId)
                place = p;
    }
    if (!place)
        co_return AppResponse::failure(QStringLiteral("placeNotFound"), 404);

    const QList<Product> products = co_await ProductDatabase().get();
    QList<OrderItem> lines;
    double goods = 0;
    for (const OrderItemModel& item : model.items) {
        Product product;
        product.amount = 0;
        for (const Product& p : products)
            if (p.id == item.productId) {
                product = p;
                break;
            }
        if (std::optional<QString> error = validateLineAmount(item.amount, product.price))
            co_return AppResponse::failure(*error, 400);
        if (!product.unlimited && product.amount < item.amount)
            co_return AppResponse::failure(QStringLiteral("productStockError"), 404);
        goods += product.price * item.amount;
        OrderItem line;
        line.product = product;
        line.amount = item.amount;
        line.placeId = place->id;
        lines.append(line);
    }
    if (std::optional<QString> error = validateLineAmount(1, goods))
        co_return AppResponse::failure(*error, 400);
    const double full = co_await _calculateFullPrice(*place, goods);
    if (father && !place->father)
        place->father = std::make_shared<Place>(*father);

    const QString placeId = place->id;
    // Tested and taken with no suspension in between.
    const PlaceLock lock(placeId);
    if (!lock.taken())
        co_return AppResponse::failure(QStringLiteral("Order is already being created for this place"), 409);

    auto customerOf = [&]() -> std::optional<Customer> {
        if (!model.customerName)
            return std::nullopt;
        Customer c;
        c.id = Uuid::v1();
        c.name = *model.customerName;
        c.phone = model.customerPhone.value_or(QString());
        return c;
    };

    OrderDatabase store;
    std::optional<Order> open = co_await store.getPlaceOrder(placeId);
    const QString now = DateTime::now().toIso8601();
    if (!open) {
        Order order;
        order.createdDate = now;
        order.updatedDate = now;
        order.place = *place;
        order.employee = employee;
        order.customer = customerOf();
        order.status = QStringLiteral("opened");
        order.note = model.note;
        order.scheduledDate = model.scheduledDate;
        order.price = full;
        order.products = lines;
        order.orderNumber = QString::number(DateTime::now().millisecondsSinceEpoch());
        const std::optional<QString> noMessage;
        OrderDatabase::SetOptions peerWrite;
        peerWrite.withinStock = true;
        bool refused = false;
        try {
            co_await store.setPlaceOrder(order, noMessage, placeId, peerWrite);
        } catch (const OrderVersionConflict&) {
            refused = true; // opened by another device, or a close holds the place
        }
        if (refused)
            co_return AppResponse::failure(QStringLiteral("version_conflict"), 409);
        co_return AppResponse::withMessage(QStringLiteral("orderOpened"), 201);
    }
    // Its lines replace the saved ones: taking any out asks the decrease
    // right, as on the till's own screens.
    bool lowers = false;
    for (const OrderItem& change : OrderDatabase::orderChanges(lines, *open))
        lowers = lowers || change.amount < 0;
    if (lowers) {
        RouteRights::Sender sender;
        sender.employee = employee;
        const AppModel settings = co_await AppStateDatabase().getApp();
        if (!LocalServer::mayDecrease(sender, settings))
            co_return AppResponse::failure(QStringLiteral("Ofitsiant mahsulotni kamaytira olmaydi"), 403);
    }
    Order order = *open;
    order.updatedDate = now;
    order.products = lines;
    if (model.customerName)
        order.customer = customerOf();
    if (model.note)
        order.note = model.note;
    if (model.scheduledDate)
        order.scheduledDate = model.scheduledDate;
    order.price = full;
    // Its lines replace those of the order as read here.
    order.expectedUpdatedDate = open->updatedDate;
    const std::optional<QString> noMessage;
    const std::optional<Employee> noActor;
    bool refused = false;
    try {
        co_await store.updatePlaceOrder(order, noMessage, placeId, noActor, true);
    } catch (const OrderVersionConflict&) {
        refused = true; // a close holds the place
    }
    if (refused)
        co_return AppResponse::failure(QStringLiteral("version_conflict"), 409);
    co_return AppResponse::withMessage(QStringLiteral("orderUpdated"), 200);
}

QCoro::Task<HttpAnswer> OrdersRouter::closeOrder(SellHeld sell)
{
    const std::optional<Employee> employee = co_await _access->employeeOf(_request->headerText("pin"));
    if (!employee)
        co_return AppResponse::failure(QStringLiteral("unauthorized"), 403).toResponse();
    const Json body = readBodyJson(_request->body);
    const Json* placeId = body.is_object() ? json::find(body, "placeId") : nullptr;
    if (!placeId || placeId->is_null())
        co_return AppResponse::failure(QStringLiteral("placeIdRequired"), 400).toResponse();
    const QString id = placeId->get<QString>();
    const AppModel settings = co_await AppStateDatabase().getApp();
    if (!EmployeeRoles::isAdmin(*employee) && !EmployeeRoles::isCashierSync(*employee) && !settings.allowCloseWaiter)
        co_return AppResponse::failure(QStringLiteral("Ofitsiant buyurtmani yopa olmaydi"), 403).toResponse();
    OrderDatabase store;
    std::optional<Order> order = co_await store.getPlaceOrder(id);
    if (!order)
        co_return AppResponse::failure(QStringLiteral("Order not found"), 404).toResponse();
    // The close sells the order as read here: from now until it is stored
    // no other write reaches the place, and one that came between the read
    // and the hold is a conflict. A receipt an earlier close of it was
    // issued is the fiscal step's to find in the store, as for every close.
    order->expectedUpdatedDate = order->updatedDate;
    order->clearFiscal();
    OrderDatabase::CloseHold hold;
    bool held = true;
    bool empty = false;
    try {
        hold = store.beginClose(*order, id);
    } catch (const OrderVersionConflict&) {
        held = false;
    } catch (const OrderWithoutLines&) {
        empty = true;
    }
    if (empty)
        co_return AppResponse::failure(OrderWithoutLines::text(), 400).toResponse();
    if (!held)
        co_return AppResponse::failure(QStringLiteral("version_conflict"), 409).toResponse();
    order->status = QStringLiteral("completed");
    // Charged at the till's one order total of its stored lines, as a close
    // on the till is, and paid as its stored payment lines say (none: cash).
    std::optional<QString> refused;
    try {
        co_await OrderWriteGate::priceSale(*order, settings.maxDiscountPercent, hold.storedLines());
    } catch (const SaleRefused& e) {
        refused = e.text();
    }
    if (refused)
        co_return AppResponse::failure(*refused, 400).toResponse();
    // Sold as every close sells: the fiscal receipt while the module is on
    // (a failure or a refusal of it stores nothing), then the sale with its
    // stock, income and customer receipt. The store books the sale's stock
    // itself; the route writes no product copy back (a copy taken at
    // ordering time would undo that booking). The sale closes this one
    // order; one opened on the place since stays.
    co_return co_await sell(std::move(*order), hold, settings);
}
