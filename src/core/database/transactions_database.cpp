#include "core/database/transactions_database.h"

#include "core/utils/uuid.h"

#include "core/cloud/local_changes.h"
#include "core/database/box/key_value_box.h"
#include "core/database/isar_converters.h"
#include "core/database/isar_database.h"
#include "core/model/transaction_model/transaction_isar_query.h"
#include "core/utils/async.h"

#include <QDebug>
#include <QSet>

namespace {

std::optional<TransactionIsar> storedById(Isar& isar, const QString& id)
{
    return TransactionIsarQuery(GetTransactionIsarCollection::transactionIsars(isar)).idEqualTo(id).findFirst();
}

} // namespace

TransactionsDatabase::TransactionsDatabase() : TransactionsDatabase(IsarDatabase::instance().isar()) {}

TransactionsDatabase::TransactionsDatabase(Isar& isar) : AppDatabase(QStringLiteral("transactions")), _isar(&isar) {}

QCoro::Task<> TransactionsDatabase::set(Transaction& transaction, QList<ChangeRequest>* batch)
{
    Isar& isar = *_isar;
    isar.writeTxn([&] { putInWriteTxn(isar, transaction); });
    const QString id = transaction.id;
    if (batch) {
        batch->append(ChangeRequest{Entity::TRANSACTION, TransactionEvent::TRANSACTION_CREATED, id});
        co_return;
    }
    co_await LocalChanges::instance().saveChange(Entity::TRANSACTION, TransactionEvent::TRANSACTION_CREATED, id);
}

void TransactionsDatabase::putInWriteTxn(Isar& isar, Transaction& transaction)
{
    transaction.id = Uuid::v1();
    transaction.createdDate = DateTime::now().toIso8601();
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
    stored.isarId = found->isarId;
    isar.writeTxn([&] { GetTransactionIsarCollection::transactionIsars(isar).put(stored); });
    co_await LocalChanges::instance().saveChange(Entity::TRANSACTION, TransactionEvent::TRANSACTION_UPDATED, id);
}

QCoro::Task<> TransactionsDatabase::delete_(QString id)
{
    Isar& isar = *_isar;
    const std::optional<Transaction> transaction = getTransactionById(id);
    qInfo().noquote() << QStringLiteral("founded: ")
                             + (transaction ? QStringLiteral("Transaction(%1, %2, %3)")
                                                  .arg(transaction->id, transaction->createdDate,
                                                       QString::number(transaction->value, 'g', 17))
                                            : QStringLiteral("null"));
    if (!transaction)
        co_return;
    const std::optional<TransactionIsar> found = storedById(isar, id);
    if (!found)
        co_return;
    co_await LocalChanges::instance().saveChange(Entity::TRANSACTION, TransactionEvent::TRANSACTION_DELETED, id);
    const qint64 key = found->isarId;
    isar.writeTxn([&] { GetTransactionIsarCollection::transactionIsars(isar).remove(key); });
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
    const QString date = day.toLocal().toIso8601().section(QLatin1Char('T'), 0, 0);
    const QList<TransactionIsar> stored = TransactionIsarQuery(GetTransactionIsarCollection::transactionIsars(*_isar))
                                              .createdDateStartsWith(date)
                                              .sortByCreatedDateDesc()
                                              .findAll();
    QList<Transaction> out;
    for (const TransactionIsar& s : stored) {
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
    if (filter.rangeStart && filter.rangeEnd)
        q.createdDateWithinDays(*filter.rangeStart, *filter.rangeEnd);
    else if (filter.day && !filter.rangeStart)
        q.createdDateWithinDays(*filter.day, *filter.day);
    if (filter.paymentType)
        q.paidWith(*filter.paymentType);
    if (filter.employeeId) {
        const QString id = *filter.employeeId;
        q.employee([&](EmployeeIsarFilter& e) { e.idEqualTo(id); });
    }
    if (filter.category)
        q.categoryEqualTo(*filter.category);
    const QList<TransactionIsar> stored = q.sortByCreatedDateDesc().findAll();
    QList<Transaction> out;
    for (const TransactionIsar& s : stored) {
        try {
            Transaction t = Transaction::fromIsar(s, *_isar);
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

QCoro::Task<> TransactionsDatabase::clear()
{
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
            movedKeys.append(key);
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
    if (!moved.isEmpty())
        isar.writeTxn([&] { GetTransactionIsarCollection::transactionIsars(isar).putAll(moved); });
    if (skipped == 0)
        co_await b->clear();
    else
        co_await b->deleteAll(movedKeys);
    qInfo().noquote() << QStringLiteral("transaction migrated to Isar");
}

QCoro::Task<> TransactionsDatabase::migrateCategories()
{
    Isar& isar = *_isar;
    QList<TransactionIsar> uncategorised =
        TransactionIsarQuery(GetTransactionIsarCollection::transactionIsars(isar)).categoryIsNull().findAll();
    if (uncategorised.isEmpty())
        co_return;
    for (TransactionIsar& t : uncategorised)
        t.category = t.orderId && !t.orderId->isEmpty() ? QStringLiteral("Buyurtma") : QStringLiteral("Boshqa");
    isar.writeTxn([&] { GetTransactionIsarCollection::transactionIsars(isar).putAll(uncategorised); });
    qInfo().noquote() << QString::number(uncategorised.size()) + QStringLiteral(" ta transaction category migrated");
}
