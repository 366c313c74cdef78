#pragma once
// Inventory counts of the warehouse, in the key-value box
// "inventory_counts" under their ids. Counts are not sent to the cloud.

#include "core/model/warehouse_models/inventory_count_model.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

class InventoryCountDatabase {
public:
    QCoro::Task<> save(InventoryCount count);
    // Every readable count, newest createdDate first.
    QCoro::Task<QList<InventoryCount>> getAll();
    QCoro::Task<> delete_(QString id);

    static inline const QString boxName = QStringLiteral("inventory_counts");
};
