/*
 * Gives the order pages one way to the order draft and to the stored orders of places, both held
 * in the global provider container. Reads and changes of the draft go to its notifier, with the
 * calling widget wrapped as a controller context where the notifier needs one. The stored orders
 * are kept per place id and are reloaded by invalidating them. Only addItem and deleteItem add
 * logic of their own: one reports whether the draft changed, the other settles a kept close once
 * the bill is empty.
 */
#include "ui/pages/order_pages/order_taking.h"

#include "controllers/kept_close.h"
#include "providers/order_providers.h"
#include "providers/order_set_provider.h"
#include "providers/provider.h"
#include "providers/provider_watcher.h"
#include "ui/widgets/widget_controller_context.h"

#include <QPointer>

#include <exception>

namespace {

ControllerContextPtr contextOf(QWidget* widget)
{
    // A call without a widget passes on a null context; deleteItem tests for it before it settles
    // anything.
    if (!widget)
        return nullptr;
    return std::make_shared<WidgetControllerContext>(widget, &OrderTaking::container());
}

NotifierHandle<OrderSetNotifier> draft()
{
    return OrderTaking::container().notifier(orderSetProvider);
}

} // namespace

ProviderContainer& OrderTaking::container()
{
    return globalContainer();
}

AsyncValue<std::optional<Order>> OrderTaking::watchPlaceOrder(ProviderWatcher* watcher, const QString& placeId)
{
    return watcher->watch(ordersProvider(placeId));
}

void OrderTaking::invalidatePlaceOrder(const QString& placeId)
{
    container().invalidate(ordersProvider(placeId));
}

void OrderTaking::invalidateAllPlaceOrders()
{
    // Without a place id the whole family of providers is invalidated, not a single place's order.
    container().invalidate(ordersProvider);
}

QCoro::Task<std::optional<Order>> OrderTaking::refreshPlaceOrder(QString placeId)
{
    ProviderContainer& c = container();
    // Invalidated before the future is taken, so that the wait is for a new load and not for the
    // value already held.
    c.invalidate(ordersProvider(placeId));
    co_return co_await c.future(ordersProvider(placeId));
}

QList<OrderItem> OrderTaking::watchDraft(ProviderWatcher* watcher)
{
    return watcher->watch(orderSetProvider);
}

QList<OrderItem> OrderTaking::draftLines()
{
    return container().read(orderSetProvider);
}

QList<OrderItem> OrderTaking::draftLinesOf(const QString& placeId)
{
    return draft()->getItemsByPlace(placeId);
}

bool OrderTaking::draftHasProduct(const QString& placeId, const QString& productId)
{
    return draft()->haveProduct(placeId, productId);
}

bool OrderTaking::addItem(const OrderItem& line, QWidget* context)
{
    // An add appends a line or raises one line's amount.
    const auto drafted = [] {
        double sum = 0;
        const QList<OrderItem> lines = draftLines();
        for (const OrderItem& l : lines)
            sum += l.amount;
        return std::pair(lines.size(), sum);
    };
    // The number of lines and the sum of amounts are compared. Amounts 2 and 1 give (2, 3); a new
    // line makes it (3, 4), a raised amount (2, 4), and an add that was turned down leaves (2, 3)
    // and returns false.
    const auto before = drafted();
    draft()->addItem(line, contextOf(context));
    return drafted() != before;
}

void OrderTaking::addMultiple(const QList<OrderItem>& lines, QWidget* context, bool fromRefresh)
{
    draft()->addMultiple(lines, contextOf(context), fromRefresh);
}

void OrderTaking::updateItem(const OrderItem& line, QWidget* context)
{
    draft()->updateItem(line, contextOf(context));
}

QCoro::Task<> OrderTaking::deleteItem(OrderItem line, QWidget* context, std::optional<Order> order,
                                      std::optional<QString> cancelReason)
{
    NotifierHandle<OrderSetNotifier> handle = draft();
    ControllerContextPtr ctx = contextOf(context);
    // The place id is copied here because line is moved away in the delete below.
    Place place;
    place.id = line.placeId;
    // Taken before the delete: only a bill that had lines and lost its last one counts as cleared.
    const bool held = !handle->getItemsByPlace(place.id).isEmpty();
    // The error is held back because C++ allows no co_await inside a catch block, and the settling
    // below has to run after a failed delete too.
    std::exception_ptr failed;
    try {
        co_await handle->deleteItem(std::move(line), ctx, std::move(order), std::move(cancelReason));
    } catch (...) {
        failed = std::current_exception();
    }
    // The cashier cleared the bill: a close of it kept without its answer
    // is settled at once, whatever became of the store's delete, and never
    // sent again.
    if (held && ctx && handle->getItemsByPlace(place.id).isEmpty()) {
        KeptClose kept(ctx, place, Employee());
        co_await kept.settleClearedBill();
    }
    // The caller still gets the error of the delete, only after the settling.
    if (failed)
        std::rethrow_exception(failed);
}

double OrderTaking::baselineAmount(const QString& placeId, const QString& productId)
{
    return draft()->getBaselineAmount(placeId, productId);
}

void OrderTaking::clearPlaceItems(const QString& placeId)
{
    draft()->clearPlaceItems(placeId);
}

void OrderTaking::clearPlaceItemsCloser(const QString& placeId)
{
    draft()->clearPlaceItemsCloser(placeId);
}

bool OrderTaking::holdsDraftSale(const QString& placeId)
{
    return draft()->saleId(placeId).has_value();
}

void OrderTaking::clearAllForLogout()
{
    draft()->clearForLogout();
}

QCoro::Task<> OrderTaking::loadOrderForPlace(QString placeId)
{
    // The named handle lives in the coroutine for as long as the load is awaited.
    NotifierHandle<OrderSetNotifier> handle = draft();
    co_await handle->loadOrderForPlace(placeId);
}
