#include "ui/pages/order_pages/order_taking.h"

#include "core/database/order_database.h"
#include "providers/provider.h"
#include "providers/provider_watcher.h"

ProviderContainer& OrderTaking::container()
{
    return globalContainer();
}

AsyncValue<std::optional<Order>> OrderTaking::watchPlaceOrder(ProviderWatcher*, const QString&)
{
    return AsyncValue<std::optional<Order>>::data(std::nullopt);
}

void OrderTaking::invalidatePlaceOrder(const QString&) {}
void OrderTaking::invalidateAllPlaceOrders() {}

QCoro::Task<std::optional<Order>> OrderTaking::refreshPlaceOrder(QString placeId)
{
    co_return co_await OrderDatabase().getPlaceOrder(placeId);
}

QList<OrderItem> OrderTaking::watchDraft(ProviderWatcher*)
{
    return {};
}

QList<OrderItem> OrderTaking::draftLines()
{
    return {};
}

QList<OrderItem> OrderTaking::draftLinesOf(const QString& placeId)
{
    QList<OrderItem> lines;
    for (const OrderItem& line : draftLines())
        if (line.placeId == placeId)
            lines << line;
    return lines;
}

bool OrderTaking::draftHasProduct(const QString& placeId, const QString& productId)
{
    for (const OrderItem& line : draftLines())
        if (line.placeId == placeId && line.product.id == productId)
            return true;
    return false;
}

void OrderTaking::addItem(const OrderItem&, QWidget*) {}
void OrderTaking::addMultiple(const QList<OrderItem>&, QWidget*, bool) {}
void OrderTaking::clearPlaceItems(const QString&) {}
void OrderTaking::clearPlaceItemsCloser(const QString&) {}
void OrderTaking::clearAllForLogout() {}

QCoro::Task<> OrderTaking::loadOrderForPlace(QString)
{
    co_return;
}
