#pragma once
// Changes of a product's stock (`Product::amount`) in the product store.
// Each change reads the stored product, changes it and writes it back
// through ProductDatabase::update (which records the cloud change), under
// the one process-wide lock of that product id: two changes of the same
// product started together both count.

#include "core/model/product_models/product_model.h"
#include "core/utils/async_mutex.h"
#include "core/utils/keyed_async_mutex.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <vector>

class ProductDatabase;
struct ChangeRequest;

namespace ProductStock {

// The lock of each product id that every change of its stock holds (and a
// write of the product from a copy, which keeps the stock as stored).
KeyedAsyncMutex& locks();

// Reads product `productId`, calls `change` on it, sets its `updatedDate`
// to now and writes it back, all under the product's lock. False (nothing
// written) when the product is not stored. Store errors reach the caller.
QCoro::Task<bool> modify(ProductDatabase& products, QString productId, std::function<void(Product&)> change);

// Several products as one step: every lock taken (in id order, so two
// such steps never wait on each other), each stored product changed by
// `change` once per time its id is listed, and all written back with one
// box write and one batch of change records (appended to `batch` when one
// is given). Ids that are not stored are passed over. Gives the number of
// products written.
// `beforeWrite` sees the products as they are about to be written and
// `afterWrite` runs once they are; both while every lock is still held (a
// caller records what it wrote, so that a repeat after a kill writes the
// same amounts). With `keepLocks`, the locks go there once the products are
// written instead of being let go on return: the caller holds them until
// what it recorded is stored.
struct StockWriteHooks {
    std::function<void(const QList<Product>&)> beforeWrite;
    std::function<void()> afterWrite;
    std::vector<KeyedAsyncMutex::Lock>* keepLocks = nullptr;
};
QCoro::Task<int> modifyAll(ProductDatabase& products, QList<QString> productIds,
                           std::function<void(Product&, qsizetype index)> change,
                           QList<ChangeRequest>* batch = nullptr, StockWriteHooks hooks = {});

// Stock minus `amount` (a negative amount adds), no lower bound.
QCoro::Task<bool> subtract(ProductDatabase& products, QString productId, double amount);

} // namespace ProductStock
