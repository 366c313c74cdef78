/*
 * Keeps money transactions as objects of one collection and pairs the changes made by set, update
 * and delete_ with entries for the change outbox. Such a change is first written to the
 * collection, then its entry goes to RecordWrite with an undo that restores the former state,
 * unless set leaves the entry to a batch. Plain reads convert stored objects on the caller's
 * thread. The ledger page and the workbook copy what they need into a LedgerScan first, and a
 * worker then walks the file with a reader of its own.
 */
#include "core/database/transactions_database.h"

#include "core/utils/uuid.h"

#include "core/cloud/local_changes.h"
#include "core/database/box/key_value_box.h"
#include "core/database/isar_converters.h"
#include "core/database/isar_database.h"
#include "core/database/object_db/isar_lifetime.h"
#include "core/database/record_write.h"
#include "core/model/transaction_model/transaction_isar_query.h"
#include "core/isolate/order_file_reader.h"
#include "core/model/day_range.h"
#include "core/services/transactions_excel_model.h"
#include "core/utils/async.h"
#include "core/utils/workbook.h"

#include <QDebug>
#include <QHash>
#include <QSet>

#include <cmath>
#include <memory>
#include <stdexcept>

namespace {

// The text id is not the collection's key: callers take isarId from the result to replace or
// remove the object.
std::optional<TransactionIsar> storedById(Isar& isar, const QString& id)
{
    return TransactionIsarQuery(GetTransactionIsarCollection::transactionIsars(isar)).idEqualTo(id).findFirst();
}

// The conditions of a ledger filter other than its period.
void applyLedgerConditions(TransactionIsarQuery& q, const TransactionFilter& filter)
{
    // Shared by query and ledgerScanOf, so the list and the figures follow the same conditions.
    // The sign is not among them: each path tests it on the value it reads.
    if (filter.paymentType)
        q.paidWith(*filter.paymentType);
    if (filter.employeeId) {
        const QString id = *filter.employeeId;
        q.employee([&](EmployeeIsarFilter& e) { e.idEqualTo(id); });
    }
    if (filter.category)
        q.categoryEqualTo(*filter.category);
}

} // namespace

TransactionsDatabase::TransactionsDatabase() : TransactionsDatabase(IsarDatabase::instance().isar()) {}

TransactionsDatabase::TransactionsDatabase(Isar& isar) : AppDatabase(QStringLiteral("transactions")), _isar(&isar) {}

QCoro::Task<> TransactionsDatabase::set(Transaction& transaction, QList<ChangeRequest>* batch)
{
    Isar& isar = *_isar;
    // This fills in the id and date of the caller's transaction, so the id can be copied only
    // afterwards.
    isar.writeTxn([&] { putInWriteTxn(isar, transaction); });
    const QString id = transaction.id;
    // With a batch the transaction is already stored and no undo is prepared here; its entry just
    // waits in the list for the caller.
    if (batch) {
        batch->append(ChangeRequest{Entity::TRANSACTION, TransactionEvent::TRANSACTION_CREATED, id});
        co_return;
    }
    // Stored with its outbox entry or not at all.
    QList<ChangeRequest> entries;
    entries.append(ChangeRequest{Entity::TRANSACTION, TransactionEvent::TRANSACTION_CREATED, id});
    // The undo looks the object up by id, since putInWriteTxn does not hand back its key. If the
    // object is gone by then, there is nothing to take back.
    std::function<void()> undo = [&isar, id] {
        const std::optional<TransactionIsar> stored = storedById(isar, id);
        if (!stored)
            return;
        const qint64 key = stored->isarId;
        isar.writeTxn([&] { GetTransactionIsarCollection::transactionIsars(isar).remove(key); });
    };
    co_await RecordWrite::recordOrUndo(std::move(entries), std::move(undo));
}

void TransactionsDatabase::putInWriteTxn(Isar& isar, Transaction& transaction)
{
    putInWriteTxn(isar, transaction, DateTime::now());
}

void TransactionsDatabase::putInWriteTxn(Isar& isar, Transaction& transaction, const DateTime& at)
{
    // An id or creation date set by the caller is overwritten, so passing the same transaction
    // twice stores two records.
    transaction.id = Uuid::v1();
    transaction.createdDate = at.toIso8601();
    TransactionIsar stored = TransactionToIsar::toIsar(transaction);
    GetTransactionIsarCollection::transactionIsars(isar).put(stored);
}

QCoro::Task<> TransactionsDatabase::update(Transaction transaction, QString id)
{
    Isar& isar = *_isar;
    const std::optional<TransactionIsar> found = storedById(isar, id);
    if (!found)
        co_return;
    TransactionIsar stored = TransactionToIsar::toIsar(transaction);
    // The key of the stored object is carried over so that put replaces that very object.
    stored.isarId = found->isarId;
    isar.writeTxn([&] { GetTransactionIsarCollection::transactionIsars(isar).put(stored); });
    // The former object lives in this coroutine's frame and the undo only refers to it, so the
    // undo may run only while the co_await below is pending.
    TransactionIsar before = *found;
    QList<ChangeRequest> entries;
    entries.append(ChangeRequest{Entity::TRANSACTION, TransactionEvent::TRANSACTION_UPDATED, id});
    std::function<void()> undo = [&isar, &before] {
        isar.writeTxn([&] { GetTransactionIsarCollection::transactionIsars(isar).put(before); });
    };
    co_await RecordWrite::recordOrUndo(std::move(entries), std::move(undo));
}

QCoro::Task<> TransactionsDatabase::delete_(QString id)
{
    Isar& isar = *_isar;
    // The full conversion comes first: a stored transaction that cannot be converted throws here
    // and is not deleted.
    const std::optional<Transaction> transaction = getTransactionById(id);
    // 17 significant digits tell any two doubles apart, so the log keeps the exact amount.
    qInfo().noquote() << QStringLiteral("founded: ")
                             + (transaction ? QStringLiteral("Transaction(%1, %2, %3)")
                                                  .arg(transaction->id, transaction->createdDate,
                                                       QString::number(transaction->value, 'g', 17))
                                            : QStringLiteral("null"));
    if (!transaction)
        co_return;
    // Read once more in its stored form, which gives the key to remove and the unconverted content
    // the undo puts back.
    const std::optional<TransactionIsar> found = storedById(isar, id);
    if (!found)
        co_return;
    const qint64 key = found->isarId;
    isar.writeTxn([&] { GetTransactionIsarCollection::transactionIsars(isar).remove(key); });
    TransactionIsar before = *found;
    QList<ChangeRequest> entries;
    entries.append(ChangeRequest{Entity::TRANSACTION, TransactionEvent::TRANSACTION_DELETED, id});
    // The copy still carries its isarId, so the undo puts it back under the key it had.
    std::function<void()> undo = [&isar, &before] {
        isar.writeTxn([&] { GetTransactionIsarCollection::transactionIsars(isar).put(before); });
    };
    co_await RecordWrite::recordOrUndo(std::move(entries), std::move(undo));
}

std::optional<Transaction> TransactionsDatabase::getTransactionById(const QString& id)
{
    const std::optional<TransactionIsar> found = storedById(*_isar, id);
    if (!found)
        return std::nullopt;
    return Transaction::fromIsar(*found, *_isar);
}

QList<Transaction> TransactionsDatabase::getDayTransactions(const DateTime& day)
{
    // Dates are stored as ISO text, so a day is a prefix: 5 March 2024, 14:30 gives "2024-03-05",
    // the part before the T. The change to local time comes first, or a UTC moment near midnight
    // could give the neighbouring day.
    const QString date = day.toLocal().toIso8601().section(QLatin1Char('T'), 0, 0);
    const QList<TransactionIsar> stored = TransactionIsarQuery(GetTransactionIsarCollection::transactionIsars(*_isar))
                                              .createdDateStartsWith(date)
                                              .sortByCreatedDateDesc()
                                              .findAll();
    QList<Transaction> out;
    for (const TransactionIsar& s : stored) {
        // Each object is converted in its own try, so a broken one costs its own row and not the
        // whole day.
        try {
            out.append(Transaction::fromIsar(s, *_isar));
        } catch (const std::exception& e) {
            qWarning().noquote() << QStringLiteral("Error on Transaction <-> TransactionIsar:")
                                 << QString::fromUtf8(e.what());
        }
    }
    qInfo().noquote() << QString::number(out.size()) + QStringLiteral(" ta transactions");
    return out;
}

QList<Transaction> TransactionsDatabase::query(const TransactionFilter& filter)
{
    TransactionIsarQuery q(GetTransactionIsarCollection::transactionIsars(*_isar));
    // A start without an end sets no period at all, even if a day is given. An end without a start
    // is ignored, and the day counts.
    if (filter.rangeStart && filter.rangeEnd)
        q.createdDateWithinDays(*filter.rangeStart, *filter.rangeEnd);
    else if (filter.day && !filter.rangeStart)
        q.createdDateWithinDays(*filter.day, *filter.day);
    applyLedgerConditions(q, filter);
    const QList<TransactionIsar> stored = q.sortByCreatedDateDesc().findAll();
    QList<Transaction> out;
    for (const TransactionIsar& s : stored) {
        try {
            Transaction t = Transaction::fromIsar(s, *_isar);
            // The sign is tested after the query, on the converted value. Zero is an income; the
            // negated comparisons also drop a NaN under either sign.
            if (filter.sign == TransactionFilter::Sign::income && !(t.value >= 0))
                continue;
            if (filter.sign == TransactionFilter::Sign::expense && !(t.value < 0))
                continue;
            out.append(std::move(t));
        } catch (const std::exception& e) {
            qWarning().noquote() << QStringLiteral("Error on Transaction <-> TransactionIsar:")
                                 << QString::fromUtf8(e.what());
        }
    }
    return out;
}

namespace {

// What a scan of the ledger needs, copied for its worker: the file, the
// period by the createdDate index column, the other conditions as a built
// filter (its slots resolved here) and the slots the sums read.
struct LedgerScan {
    QString path;
    QByteArray table;
    // Empty when the filter sets no period: the whole ledger is then walked.
    std::optional<DayRange> period;
    // May be null, which lets every object through.
    IsarFilterPtr filter;
    TransactionFilter::Sign sign = TransactionFilter::Sign::all;
    // Below 0 means there is no such field to read; the value then counts as 0, thus as an income.
    int valueSlot = -1;
    int categorySlot = -1;
    int paymentSlot = -1;
};

// Must run where the open database may be used, since it asks the handle for the path, the layout
// and the query plan. The query is built only to take its filter and is not executed.
LedgerScan ledgerScanOf(Isar& isar, const TransactionFilter& filter)
{
    auto collection = GetTransactionIsarCollection::transactionIsars(isar);
    TransactionIsarQuery q(collection);
    applyLedgerConditions(q, filter);
    LedgerScan scan;
    scan.path = isar.path();
    scan.table = (QStringLiteral("c_") + collection.name()).toUtf8();
    // The same choice of period as in query. A range of 1 to 3 March ends at 4 March 00:00.
    if (filter.rangeStart && filter.rangeEnd)
        scan.period = dayRange(*filter.rangeStart, *filter.rangeEnd);
    else if (filter.day && !filter.rangeStart)
        scan.period = dayRange(*filter.day, *filter.day);
    scan.filter = q.builder().plan().filter;
    scan.sign = filter.sign;
    const IsarOffsets& own = collection.base().offsets();
    const IsarSchemaBase& schema = TransactionIsar::schema();
    scan.valueSlot = scanSlotOf(own, schema, "value");
    scan.categorySlot = scanSlotOf(own, schema, "category");
    scan.paymentSlot = scanSlotOf(own, schema, "paymentType");
    return scan;
}

// Calls visit(key, object) for every stored transaction the scan passes,
// newest first (equal dates: the later written first). Runs on a worker.
template <typename F>
void scanLedger(const LedgerScan& scan, F&& visit)
{
    // The reader is made here from the copied path and names, so the scan does not touch the
    // handle the rest of the class works with.
    ObjectFileReader reader(scan.path, scan.table, QByteArrayLiteral("x_createdDate"));
    const auto pass = [&](qint64 key, const IsarObjectReader& object) {
        if (scan.filter && !isarFilterMatches(scan.filter.get(), key, object))
            return;
        // The same sign rule as in query, but read straight from the slot, without converting the
        // object.
        if (scan.sign != TransactionFilter::Sign::all) {
            const double value = scan.valueSlot < 0 ? 0 : object.readDouble(scan.valueSlot);
            if (scan.sign == TransactionFilter::Sign::income && !(value >= 0))
                return;
            if (scan.sign == TransactionFilter::Sign::expense && !(value < 0))
                return;
        }
        visit(key, object);
    };
    if (scan.period)
        reader.scanKeyedNewestFirst(scan.period->lower, scan.period->upper, pass);
    else
        reader.scanEveryNewestFirst(pass);
}

// Adds value to the sum of key, where `at` maps each key to its position in sums. The values cash
// 100, card -30, cash 50 give the list cash 150, card -30: the hash makes the lookup quick and the
// list keeps the order of first appearance.
void addLedgerSum(QList<QPair<QString, double>>& sums, QHash<QString, qsizetype>& at, const QString& key, double value)
{
    const auto found = at.constFind(key);
    if (found != at.constEnd()) {
        sums[*found].second += value;
        return;
    }
    // The size is taken before the append, when it equals the index the new sum will get.
    at.insert(key, sums.size());
    sums.append({key, value});
}

} // namespace

QCoro::Task<TransactionLedgerPage> TransactionsDatabase::ledgerPage(TransactionFilter filter, int page, int pageSize)
{
    Isar* isar = _isar;
    // The page that asked may be gone by the time the scan ends, and the
    // database closed after it (the end of the process): the rows are then
    // not read from the handle that was.
    const std::weak_ptr<const void> open = isarLifetime(*isar);
    auto scan = std::make_shared<const LedgerScan>(ledgerScanOf(*isar, filter));
    // The worker shares ownership of the scan, the result and the keys, so they outlive this
    // coroutine if it is destroyed while waiting.
    auto result = std::make_shared<TransactionLedgerPage>();
    auto keys = std::make_shared<QList<qint64>>();
    // Page 3 of 50 rows gives first 100 and end 150, that is matches 100 to 149 counted from 0. A
    // page below 1 counts as 1. A negative size counts as 0 and gives no rows, though the sums are
    // still made. The product is taken in 64 bits, so a high page number does not overflow an int.
    const qint64 first = qint64(std::max(1, page) - 1) * std::max(0, pageSize);
    const qint64 end = first + std::max(0, pageSize);
    // Named, not a temporary of the awaited call (the compiler destroys
    // such temporaries of a suspended expression twice).
    Async::WorkerFn worker = [scan, result, keys, first, end](const QVariantMap&) -> QVariantMap {
        QHash<QString, qsizetype> categoryAt;
        QHash<QString, qsizetype> paymentAt;
        TransactionLedgerPage& r = *result;
        scanLedger(*scan, [&](qint64 key, const IsarObjectReader& object) {
            // Every match is counted and summed, on the page or not; only the keys of the page are
            // kept.
            const qint64 index = r.matches++;
            if (index >= first && index < end)
                keys->append(key);
            const double value = scan->valueSlot < 0 ? 0 : object.readDouble(scan->valueSlot);
            // The values 200, -50 and 0 give income 200 and expense 50, while the sums by category
            // and payment type keep the sign.
            if (value >= 0)
                r.income += value;
            else
                r.expense += std::fabs(value);
            const QString category = scanText(object, scan->categorySlot);
            // Transactions without a category share one sum with any whose category is "-". An
            // empty payment text stays a key of its own.
            addLedgerSum(r.categories, categoryAt, category.isEmpty() ? QStringLiteral("-") : category, value);
            addLedgerSum(r.paymentTypes, paymentAt, scanText(object, scan->paymentSlot), value);
        });
        return {};
    };
    // The result and the keys belong to the worker until this returns; read them only after it.
    co_await Async::runWorker(std::move(worker), QVariantMap());
    if (open.expired())
        throw IsarError(QStringLiteral("The database was closed while the ledger was read"));
    // Only the page's rows are read whole, each with its order.
    auto collection = GetTransactionIsarCollection::transactionIsars(*isar);
    for (const qint64 key : *keys) {
        try {
            // A transaction deleted since the scan gives no object and is left out, so a page can
            // be shorter than the keys found while matches still counts it.
            if (const std::optional<TransactionIsar> stored = collection.get(key))
                result->rows.append(Transaction::fromIsar(*stored, *isar));
        } catch (const std::exception& e) {
            qWarning().noquote() << QStringLiteral("Error on Transaction <-> TransactionIsar:")
                                 << QString::fromUtf8(e.what());
        }
    }
    co_return std::move(*result);
}

QCoro::Task<> TransactionsDatabase::writeLedgerWorkbook(TransactionFilter filter, QString path)
{
    Isar* isar = _isar;
    auto scan = std::make_shared<const LedgerScan>(ledgerScanOf(*isar, filter));
    // The worker reads only the row's cells from each stored object, at the
    // slots of the open file's layout looked up here.
    const IsarOffsets& own = GetTransactionIsarCollection::transactionIsars(*isar).base().offsets();
    const IsarSchemaBase& schema = TransactionIsar::schema();
    const int createdSlot = scanSlotOf(own, schema, "createdDate");
    const int noteSlot = scanSlotOf(own, schema, "note");
    const int employeeSlot = scanSlotOf(own, schema, "employee");
    // The employee is an object nested in the transaction with its own layout, so this slot comes
    // from the employee schema's offsets.
    const int fullnameSlot = scanSlotOf(isar->offsetTable().of(EmployeeIsar::schema()), EmployeeIsar::schema(), "fullname");
    Async::WorkerFn worker = [scan, path, createdSlot, noteSlot, employeeSlot, fullnameSlot](const QVariantMap&) -> QVariantMap {
        till::WorkbookStream book(path, TransactionsExcel::sheetName());
        book.appendRow(TransactionsExcel::header());
        scanLedger(*scan, [&](qint64, const IsarObjectReader& object) {
            // rowOf gets a transaction with only the fields set here. A new column that needs
            // another field needs its slot looked up above and its value set here.
            Transaction t;
            t.createdDate = scanText(object, createdSlot);
            t.value = scan->valueSlot < 0 ? 0 : object.readDouble(scan->valueSlot);
            t.paymentType = scanText(object, scan->paymentSlot);
            t.note = scanText(object, noteSlot);
            // Left unset when there is no such field, and a null stays a null instead of becoming
            // empty text.
            if (scan->categorySlot >= 0)
                t.category = object.readStringOrNull(scan->categorySlot);
            if (employeeSlot >= 0) {
                if (const std::optional<IsarObjectReader> employee = object.objectAt(employeeSlot)) {
                    Employee e;
                    e.fullname = scanText(*employee, fullnameSlot);
                    t.employee = e;
                }
            }
            book.appendRow(TransactionsExcel::rowOf(t));
        });
        QString error;
        // finish reports failure only by its return value; without the throw the worker would end
        // as if the workbook had been written.
        if (!book.finish(&error))
            throw std::runtime_error(error.toStdString());
        return {};
    };
    co_await Async::runWorker(std::move(worker), QVariantMap());
}

QCoro::Task<> TransactionsDatabase::clear()
{
    // The box and the collection are emptied in two separate steps. If clearing the box throws,
    // the collection is still untouched.
    std::shared_ptr<KeyValueBox> b = co_await box();
    co_await b->clear();
    Isar& isar = *_isar;
    isar.writeTxn([&] { GetTransactionIsarCollection::transactionIsars(isar).clear(); });
}

QCoro::Task<> TransactionsDatabase::migrateFromBox()
{
    std::shared_ptr<KeyValueBox> b = co_await box();
    if (b->length() == 0)
        co_return;
    Isar& isar = *_isar;
    QList<TransactionIsar> moved;
    QList<BoxKey> movedKeys;
    QSet<QString> ids;
    int skipped = 0;
    for (const BoxKey& key : b->keys()) {
        try {
            const Transaction transaction = Transaction::fromJson(b->getJson(key));
            // Listed before the check for known ids, so a duplicate leaves the box too, without
            // being stored again.
            movedKeys.append(key);
            // Known means stored already or met earlier in this run: two entries with id A store
            // one transaction. An empty id matches nothing, so each entry without an id is stored.
            const bool known = !transaction.id.isEmpty()
                && (ids.contains(transaction.id) || storedById(isar, transaction.id));
            if (known)
                continue;
            ids.insert(transaction.id);
            moved.append(TransactionToIsar::toIsar(transaction));
        } catch (...) {
            ++skipped;
            Async::reportError(QStringLiteral("migration"),
                               QStringLiteral("An old transaction that cannot be read was skipped: ")
                                   + Async::describeCurrentException(),
                               {{QStringLiteral("box"), _boxName}});
        }
    }
    // The collection is written before the box is emptied. A stop in between leaves the entries in
    // both places, and the next run recognises those with an id.
    if (!moved.isEmpty())
        isar.writeTxn([&] { GetTransactionIsarCollection::transactionIsars(isar).putAll(moved); });
    // The box is emptied whole only if no entry was skipped; otherwise just the listed keys go.
    if (skipped == 0)
        co_await b->clear();
    else
        co_await b->deleteAll(movedKeys);
    qInfo().noquote() << QStringLiteral("transaction migrated to Isar");
}

QCoro::Task<> TransactionsDatabase::migrateCategories()
{
    Isar& isar = *_isar;
    // Only a null category is picked; an empty text is left as it is. Once all have a category,
    // later runs end at the check below.
    QList<TransactionIsar> uncategorised =
        TransactionIsarQuery(GetTransactionIsarCollection::transactionIsars(isar)).categoryIsNull().findAll();
    if (uncategorised.isEmpty())
        co_return;
    // A missing and an empty order id count alike: both give "Boshqa".
    for (TransactionIsar& t : uncategorised)
        t.category = t.orderId && !t.orderId->isEmpty() ? QStringLiteral("Buyurtma") : QStringLiteral("Boshqa");
    // The objects keep the isarId they were read with, so putAll replaces them.
    isar.writeTxn([&] { GetTransactionIsarCollection::transactionIsars(isar).putAll(uncategorised); });
    qInfo().noquote() << QString::number(uncategorised.size()) + QStringLiteral(" ta transaction category migrated");
}
