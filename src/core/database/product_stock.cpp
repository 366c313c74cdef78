#include "core/database/product_stock.h"

#include "core/database/product_database.h"
#include "core/utils/date_time.h"
#include "core/utils/async_mutex.h"

#include <map>
#include <memory>

AsyncMutex& ProductStock::lockFor(const QString& productId)
{
    // One lock per product for the life of the process (one per catalogue
    // record at most).
    static std::map<QString, std::unique_ptr<AsyncMutex>> locks;
    std::unique_ptr<AsyncMutex>& slot = locks[productId];
    if (!slot)
        slot = std::make_unique<AsyncMutex>();
    return *slot;
}

QCoro::Task<bool> ProductStock::modify(ProductDatabase& products, QString productId,
                                       std::function<void(Product&)> change)
{
    auto lock = co_await lockFor(productId).lock();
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
