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

#include <exception>
#include <functional>
#include <optional>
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
// `booking` names the booking that writes (its own owed step is not
// settled first); `settlesLeft` false leaves the steps owed without a plan
// for later (the redo of a planned step, which must not wait on them).
struct StockWriteHooks {
    std::function<void(const QList<Product>&)> beforeWrite;
    std::function<void()> afterWrite;
    std::vector<KeyedAsyncMutex::Lock>* keepLocks = nullptr;
    std::optional<qint64> booking;
    bool settlesLeft = true;
};
QCoro::Task<int> modifyAll(ProductDatabase& products, QList<QString> productIds,
                           std::function<void(Product&, qsizetype index)> change,
                           QList<ChangeRequest>* batch = nullptr, StockWriteHooks hooks = {});

// Bookings whose stock step is not marked done. A booking moves its
// products by its own amounts; what it has not marked done is settled
// before any other change of those products, so that a booking finished
// later never meets amounts it cannot tell from its own:
//  - planned: the amounts it moves by, and the amounts they move from, are
//    stored with the booking; the products hold either those or the moved
//    ones, and nothing else changes them until the step is settled;
//  - left (not planned): nothing of the step is written; it moves the
//    products by its amounts whenever it runs, and runs before the next
//    change of them (a change that cannot run it first is refused with its
//    failure, except another booking's, which goes on).
struct SettleOutcome {
    std::exception_ptr failure; // none: settled
};
struct Owed {
    QList<QString> productIds;
    bool planned = false;
    // Its booking runs now.
    std::function<bool()> running;
    // Books it (after the booking running now, if any); the failure when
    // the step is still not done after.
    std::function<QCoro::Task<SettleOutcome>()> settle;
};
void owe(qint64 booking, Owed owed);
void settled(qint64 booking);
bool isOwed(qint64 booking);
// Every booking forgotten (the database they belong to closed).
void forgetOwed();

// Stock minus `amount` (a negative amount adds), no lower bound.
QCoro::Task<bool> subtract(ProductDatabase& products, QString productId, double amount);

} // namespace ProductStock
