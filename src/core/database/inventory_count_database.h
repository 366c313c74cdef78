#pragma once
// Inventory counts of the warehouse, in the key-value box
// "inventory_counts" under their ids. Counts are not sent to the cloud.
//
// A completed count is final: it has been applied to stock, so a later save
// of the same id (an earlier copy of the count screen, a terminal's request)
// is refused and the stored count stays as it is.

#include "core/model/warehouse_models/inventory_count_model.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>
#include <stdexcept>

// A completed inventory count was asked to change or to complete again.
class InventoryCountCompletedError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class InventoryCountDatabase {
public:
    // A count as it is being counted. Throws InventoryCountCompletedError,
    // storing nothing, when the count stored under the same id is completed;
    // a count that says it is completed, or carries figures no screen gives,
    // is refused with SaleRefused (it becomes completed only by its
    // completion, saveCompletion).
    QCoro::Task<> save(InventoryCount count);
    // The completion's own write of the completed count (its stock booked).
    // Throws InventoryCountCompletedError when it is completed already.
    QCoro::Task<> saveCompletion(InventoryCount count);
    // None when absent or unreadable.
    QCoro::Task<std::optional<InventoryCount>> get(QString id);
    // Every readable count, newest createdDate first.
    QCoro::Task<QList<InventoryCount>> getAll();
    QCoro::Task<> delete_(QString id);

    static inline const QString boxName = QStringLiteral("inventory_counts");
};
