#pragma once
// What the order-taking screens (place grid, menu page, product menu, scans,
// place change) use of the order draft and of the places' open orders, in
// one place. The screens call these functions only; they never reach the
// draft's notifier or the order cells directly.

#include "core/model/order_models/order_model.h"
#include "core/model/order_models/order_set_model.h"
#include "providers/async_value.h"

#include <QList>
#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

class ProviderContainer;
class ProviderWatcher;
class QWidget;

namespace OrderTaking {

ProviderContainer& container();

// --- the places' open orders ------------------------------------------------

// The open order of a place as its cell holds it now (loading, none, an
// order, or an error); the watcher hears its changes.
AsyncValue<std::optional<Order>> watchPlaceOrder(ProviderWatcher* watcher, const QString& placeId);
// Drops the place's cell (it reads the store again when next watched).
void invalidatePlaceOrder(const QString& placeId);
// Drops the place's cell and awaits its new value (the stored open order).
QCoro::Task<std::optional<Order>> refreshPlaceOrder(QString placeId);
// Drops every place's cell.
void invalidateAllPlaceOrders();

// --- the draft ----------------------------------------------------------------

// Every line of every place, in draft order; the watcher hears changes.
QList<OrderItem> watchDraft(ProviderWatcher* watcher);
QList<OrderItem> draftLines();
QList<OrderItem> draftLinesOf(const QString& placeId);
bool draftHasProduct(const QString& placeId, const QString& productId);

// The draft's own add (stock rules and refusal toasts in `context`); true
// when the draft took the line.
bool addItem(const OrderItem& line, QWidget* context);
// Adds lines not in the draft yet; with `fromRefresh` replaces the place's
// lines and baseline by them.
void addMultiple(const QList<OrderItem>& lines, QWidget* context, bool fromRefresh = false);
// Drops the place's lines and baseline, when the current employee may
// decrease amounts.
void clearPlaceItems(const QString& placeId);
// The same without the permission test.
void clearPlaceItemsCloser(const QString& placeId);
// The place's draft is a sale a close has begun (it keeps its id until it
// is stored or the cashier clears it): a refresh or the first tap on the
// place leaves it alone.
bool holdsDraftSale(const QString& placeId);
// Replaces the same line (or appends it) under the decrease right and the
// stock check.
void updateItem(const OrderItem& line, QWidget* context);
// Removes the line from the draft, then from the place's stored open order
// (`order`'s id, else the place's open order) with the cancel reason. The
// place's last line gone (the bill cleared), a close of it a terminal kept
// without its answer is settled with the main till (KeptClose).
QCoro::Task<> deleteItem(OrderItem line, QWidget* context, std::optional<Order> order,
                         std::optional<QString> cancelReason = std::nullopt);
// The saved amount of the product in the place's loaded open order.
double baselineAmount(const QString& placeId, const QString& productId);
// Loads the place's stored open order into the draft when the draft holds
// no line of the place.
QCoro::Task<> loadOrderForPlace(QString placeId);
// Empties the whole draft without a permission test (a logout).
void clearAllForLogout();

} // namespace OrderTaking
