/*
 * Holds the single object database of the process and brings its data up to date at start-up. init
 * opens the store and then runs the migrations one after another; other code reaches the handle
 * through isar(), which throws before open and again after close. The upgrade functions at the end
 * use the same schema list and engine options as init, so they judge the store by the layout it
 * will be opened with.
 */
#include "core/database/isar_database.h"
#include "core/services/printing/print_journal.h"
#include "core/database/database_upgrade.h"
#include "core/database/box_write_journal.h"

#include "core/database/order_database.h"
#include "core/database/product_database.h"
#include "core/database/product_stock.h"
#include "core/database/request_answers.h"
#include "core/database/transactions_database.h"
#include "core/database/warehouse_migration.h"
#include "core/model/product_models/product_marking_query.h"

#include "core/model/audit_log_models/audit_log_isar.h"
#include "core/model/order_models/order.h"
#include "core/model/order_models/fiscal_request.h"
#include "core/model/order_models/order_cancellation.h"
#include "core/model/order_models/pending_sale.h"
#include "core/model/ingredient_models/ingredient_transaction.h"
#include "core/model/product_models/product_marking_model.h"
#include "core/model/transaction_model/transaction_isar.h"
#include "core/model/warehouse_models/ingredient_price_history.h"
#include "core/model/warehouse_models/kitchen_production_isar.h"
#include "core/model/warehouse_models/warehouse_transaction.h"

#include <QDebug>
#include <QRegularExpression>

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
    // init, pendingWork and prepare all read this one list, so a collection added here takes part
    // in opening and upgrading alike.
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
        &PendingSaleIsar::schema(),
        &RequestAnswerIsar::schema(),
        &FiscalRequestIsar::schema(),
        &PrintJournalIsar::schema(),
        &BoxWriteJournalIsar::schema(),
    };
}

Isar& IsarDatabase::open(const QString& directory, const QList<const IsarSchemaBase*>& schemas)
{
    // Refuses instead of replacing the handle: replacing it would destroy the open database under
    // objects that keep a pointer to it, as MarkingDatabase does.
    if (_isar)
        throw IsarError(QStringLiteral("Instance has already been opened: %1").arg(_isar->name()));
    _isar = Isar::open(directory, schemas, options());
    return *_isar;
}

QCoro::Task<Isar*> IsarDatabase::init(const QString& directory)
{
    // The handle is in place before the migrations because they fetch it through isar(). If one of
    // them throws, the database stays open, and another init in this process is refused until
    // close is called.
    Isar& isar = open(directory, collectionSchemas());
    co_await runMigrations();
    co_return &isar;
}

QCoro::Task<> IsarDatabase::runMigrations()
{
    Isar& db = isar();
    co_await OrderDatabase(db).migrateFromBoxDatabase();
    TransactionsDatabase transactions(db);
    co_await transactions.migrateFromBox();
    // Runs after migrateFromBox so that transactions just brought over from the box are covered as
    // well.
    co_await transactions.migrateCategories();
    co_await WarehouseMigration::migrate(db);
    co_await migrateMarkingProductIds();
}

// Works in three steps: collect the markings with a wrong product id, look for a product by
// barcode for each, then write the repaired ones. With nothing wrong it returns before loading any
// products, so a usual start costs one scan of the markings. A marking without a match stays as it
// is and is tried again at the next start.
QCoro::Task<> IsarDatabase::migrateMarkingProductIds()
{
    Isar& db = isar();
    IsarCollection<ProductMarkingIsar> markings = db.collection<ProductMarkingIsar>();
    static const QRegularExpression uuid(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    QList<ProductMarkingIsar> wrong;
    for (ProductMarkingIsar& m : markings.filter().findAll()) {
        if (!uuid.match(*m.productId).hasMatch())
            wrong.append(std::move(m));
    }
    if (wrong.isEmpty())
        co_return;
    qInfo().noquote() << QStringLiteral("Marking migration: %1 ta noto'g'ri productId topildi").arg(wrong.size());
    const QList<Product> products = co_await ProductDatabase().get();
    // Applied to both sides of the comparison: 0012345 and 12345 both become 12345. A text made
    // only of zeros becomes empty.
    auto withoutLeadingZeros = [](const QString& text) {
        qsizetype i = 0;
        while (i < text.size() && text[i] == QLatin1Char('0'))
            ++i;
        return text.mid(i);
    };
    QList<ProductMarkingIsar> fixed;
    for (ProductMarkingIsar& m : wrong) {
        const QString productId = *m.productId;
        const QString key = withoutLeadingZeros(productId);
        const Product* match = nullptr;
        for (const Product& p : products) {
            // Without this skip an empty barcode would equal the empty key of a product id made
            // only of zeros.
            if (!p.barcode || p.barcode->isEmpty())
                continue;
            if (withoutLeadingZeros(*p.barcode) == key || *p.barcode == productId) {
                // The first match in list order wins when several products share the barcode.
                match = &p;
                break;
            }
        }
        if (!match) {
            qInfo().noquote() << QStringLiteral("Marking fix: product topilmadi barcode=") + productId;
            continue;
        }
        m.productId = match->id;
        m.updated = DateTime::now().toIso8601();
        qInfo().noquote() << QStringLiteral("Marking fix: %1 -> productId=%2 (%3)")
                                 .arg(QString(*m.markingCode), match->id, match->name);
        fixed.append(m);
    }
    // One transaction for all repairs, so they are stored together or not at all.
    if (!fixed.isEmpty())
        db.writeTxn([&] { markings.putAll(fixed); });
}

void IsarDatabase::close()
{
    // The bookings owed on product stock belong to this database.
    ProductStock::forgetOwed();
    // From here isar() throws, and pointers to the database taken earlier must not be used again.
    _isar.reset();
}

namespace DatabaseUpgrade {

IsarPendingWork pendingWork(const QString& appDir)
{
    return isarPendingWork(appDir, IsarDatabase::collectionSchemas(), IsarDatabase::options());
}

qint64 bytesNeeded(const IsarPendingWork& work)
{
    // No pending work needs no space, whatever the size of the store.
    if (work.isEmpty())
        return 0;
    // 45 percent of the store size. Multiplying first matters in integer arithmetic: 1000 bytes
    // give 450, while 45 / 100 worked out first would give 0.
    return work.storeBytes * 45 / 100;
}

void prepare(const QString& appDir, const std::function<void(qint64 done, qint64 total)>& progress)
{
    isarPrepare(appDir, IsarDatabase::collectionSchemas(), IsarDatabase::options(), progress);
}

} // namespace DatabaseUpgrade
