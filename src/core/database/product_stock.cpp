#include "core/database/product_stock.h"

#include "core/database/product_database.h"
#include "core/utils/date_time.h"
#include "core/utils/keyed_async_mutex.h"

namespace {

// The lock every stock change of one product holds.
KeyedAsyncMutex& productStockLocks()
{
    static KeyedAsyncMutex locks;
    return locks;
}

} // namespace

QCoro::Task<bool> ProductStock::modify(ProductDatabase& products, QString productId,
                                       std::function<void(Product&)> change)
{
    auto lock = co_await productStockLocks().lock(productId);
    std::optional<Product> product = co_await products.getProductById(productId);
    if (!product)
        co_return false;
    change(*product);
    product->updatedDate = DateTime::now().toIso8601();
    co_await products.update(*product, productId);
    co_return true;
}

QCoro::Task<bool> ProductStock::subtract(ProductDatabase& products, QString productId, double amount)
{
    co_return co_await modify(products, std::move(productId), [amount](Product& p) { p.amount -= amount; });
}
