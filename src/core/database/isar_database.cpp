#include "core/database/isar_database.h"

#include "core/model/audit_log_models/audit_log_isar.h"
#include "core/model/order_models/order.h"
#include "core/model/order_models/order_cancellation.h"
#include "core/model/ingredient_models/ingredient_transaction.h"
#include "core/model/product_models/product_marking_model.h"
#include "core/model/transaction_model/transaction_isar.h"
#include "core/model/warehouse_models/ingredient_price_history.h"
#include "core/model/warehouse_models/kitchen_production_isar.h"
#include "core/model/warehouse_models/warehouse_transaction.h"

IsarDatabase& IsarDatabase::instance()
{
    static IsarDatabase holder;
    return holder;
}

Isar& IsarDatabase::isar() const
{
    if (!_isar)
        throw IsarError("IsarDatabase has not been initialised: call init first");
    return *_isar;
}

Isar::Options IsarDatabase::options()
{
    Isar::Options o;
    o.name = QStringLiteral("default");
    o.maxSizeMiB = 1024;
    o.relaxedDurability = true;
    return o;
}

QList<const IsarSchemaBase*> IsarDatabase::collectionSchemas()
{
    return {
        &OrderIsar::schema(),
        &IngredientTransaction::schema(),
        &TransactionIsar::schema(),
        &AuditLogIsar::schema(),
        &WarehouseTransaction::schema(),
        &IngredientPriceHistory::schema(),
        &ProductMarkingIsar::schema(),
        &OrderCancellationIsar::schema(),
        &KitchenProductionIsar::schema(),
    };
}

Isar& IsarDatabase::open(const QString& directory, const QList<const IsarSchemaBase*>& schemas)
{
    if (_isar)
        throw IsarError(QStringLiteral("Instance has already been opened: %1").arg(_isar->name()));
    _isar = Isar::open(directory, schemas, options());
    return *_isar;
}

QCoro::Task<Isar*> IsarDatabase::init(const QString& directory)
{
    Isar& isar = open(directory, collectionSchemas());
    co_return &isar;
}

void IsarDatabase::close()
{
    _isar.reset();
}
