#pragma once
// Suppliers of the warehouse, in the key-value box "suppliers" under their
// ids. Supplier changes are not sent to the cloud.

#include "core/model/warehouse_models/supplier_model.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

class SupplierDatabase {
public:
    // Sets its updatedAt to now and stores it under its id.
    QCoro::Task<> save(Supplier supplier);
    // Every readable supplier by name, compared by UTF-16 code units (capital
    // letters before small ones).
    QCoro::Task<QList<Supplier>> getAll();
    QCoro::Task<> delete_(QString id);

    static inline const QString boxName = QStringLiteral("suppliers");
};
