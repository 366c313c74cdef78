// A terminal's kept close settled by its request id: the close a terminal
// sent without getting an answer is never sent again once the bill it was
// made for changed. The terminal asks instead what became of it: the main
// till answers with the sale it made under that id, or says none was made
// and refuses that id from then on, so that the close, should it still
// arrive, never sells. Where that close asked the fiscal module for a
// receipt the till holds no sale for (the module may have registered it),
// the answer says so: the terminal never tells its cashier nothing was
// sold, and the sale comes back under its own id, where the receipt is
// booked or the cashier is asked about it.

#include "core/database/fiscal_request_database.h"
#include "core/database/order_database.h"
#include "core/utils/json.h"
#include "server/start.h"

#include <QDebug>

namespace {

// What a close settled as not made answers when it still arrives.
HttpAnswer closeSettledRefusal()
{
    Json body = Json::object();
    body["error"] = "version_conflict";
    body["message"] = "This close was settled as not made; it is never sold.";
    body["settled"] = true;
    return HttpAnswer::json(body, 409);
}

// A receipt of the order's sale is on record without a sale that booked
// it: asked of the module with no answer yet, left unknown, or issued and
// not yet stored with its sale.
bool settledCloseLeftAReceipt(const QString& orderId)
{
    FiscalRequestDatabase requests;
    if (orderId.isEmpty() || !requests.available())
        return false;
    return requests.latest(orderId, FiscalRequestKind::sale).has_value();
}

} // namespace

QCoro::Task<HttpAnswer> LocalServer::settleClose(RequestPtr q)
{
    const QString placeId = q->param("placeId");
    const Json body = parseBody(*q);
    const QString requestId = json::stringOr(body, "requestId").trimmed();
    const QString orderId = json::stringOr(body, "orderId");
    if (requestId.isEmpty() || requestId.size() > 200)
        co_return HttpAnswer::error(QStringLiteral("requestId is required"), 400);
    // The key the close was kept under (the close route's decoded path).
    const QString closePath = QStringLiteral("/api/v2/order-close/") + placeId;
    const HttpAnswer refusal = closeSettledRefusal();
    const QString method = QStringLiteral("POST");
    const RepeatedWrites::Settled settled = co_await _repeatedWrites.settle(q, method, closePath, requestId, refusal);
    Json answer = Json::object();
    answer["sold"] = false;
    if (settled.ran && settled.answer.status == 200) {
        answer["sold"] = true;
        const std::optional<OrderIsar> sold = orderId.isEmpty() ? std::nullopt : OrderDatabase().getOrderIsar(orderId);
        if (sold && sold->closed)
            answer["soldOrder"] = Order::fromIsar(*sold).toJson();
    } else if (settledCloseLeftAReceipt(orderId)) {
        answer["receiptOnRecord"] = true;
        // The terminal's bill of that close is gone: no close sells it, and
        // the owner finds its receipt on the fiscal page and at the shift's
        // close.
        const Json* cleared = json::find(body, "billCleared");
        if (cleared && cleared->is_boolean() && cleared->get<bool>() && FiscalRequestDatabase().markBillCleared(orderId))
            qInfo().noquote() << "Fiscal: the bill of order " + orderId
                    + " was cleared before its receipt was settled — listed for the owner, never sold";
    }
    co_return HttpAnswer::json(answer, 200);
}
