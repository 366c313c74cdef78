#pragma once
// The money transactions of the till (collection "TransactionIsar"): the
// income of every closed order and the incomes and expenses entered by
// hand. Every creation, change and deletion is recorded in the cloud change
// outbox; the callers write the audit log. Local on every device.

#include "core/database/app_database.h"
#include "core/model/transaction_model/transaction_model.h"
#include "core/utils/date_time.h"

#include <QList>
#include <QPair>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class Isar;
struct ChangeRequest;

// What the money ledger lists: each condition applies only when set. A
// range (both ends set) wins over the day and covers whole days: [first
// day 00:00, the day after the last 00:00).
struct TransactionFilter {
    enum class Sign { all, income, expense };
    std::optional<DateTime> day;
    std::optional<DateTime> rangeStart;
    std::optional<DateTime> rangeEnd;
    // A whole payment key: the joined payment-type text holds it as one of
    // its keys, or a payment line is named exactly so ("card" is not
    // "uzcard").
    std::optional<QString> paymentType;
    std::optional<QString> employeeId;
    std::optional<QString> category; // equal, case-sensitive
    Sign sign = Sign::all;           // income: 0 or more; expense: below 0
};

// One page of the money ledger and the figures of everything its filter
// passes.
struct TransactionLedgerPage {
    QList<Transaction> rows; // the page, newest first
    qint64 matches = 0;      // everything the filter passes
    double income = 0;
    double expense = 0; // never negative
    // Signed sums in order of first appearance, newest first: by category
    // ("-" for none) and by the whole payment-type text as stored.
    QList<QPair<QString, double>> categories;
    QList<QPair<QString, double>> paymentTypes;
};

class TransactionsDatabase : public AppDatabase {
public:
    // On the till's open database.
    TransactionsDatabase();
    explicit TransactionsDatabase(Isar& isar);

    // Stores it as a new transaction: it gets a new time-based id and now as
    // its creation time (the caller's record carries both afterwards), then
    // TRANSACTION_CREATED is recorded (appended to `batch` when one is
    // given: its caller records it).
    QCoro::Task<> set(Transaction& transaction, QList<ChangeRequest>* batch = nullptr);
    // Stores a new transaction (id and date given here) inside the caller's
    // write transaction of `isar`; its change record is the caller's.
    static void putInWriteTxn(Isar& isar, Transaction& transaction);
    // The same, dated `at` (a money movement of an earlier moment: a refund
    // booked after its receipt).
    static void putInWriteTxn(Isar& isar, Transaction& transaction, const DateTime& at);
    // Replaces the transaction stored with `id` under its key by the given
    // one (its creation time included), then records TRANSACTION_UPDATED.
    // An unknown id changes and records nothing.
    QCoro::Task<> update(Transaction transaction, QString id);
    // Records TRANSACTION_DELETED, then deletes the transaction with that id.
    // An unknown id changes and records nothing.
    QCoro::Task<> delete_(QString id);
    // The first transaction with exactly that id. A stored transaction that
    // cannot be read throws.
    std::optional<Transaction> getTransactionById(const QString& id);
    // The transactions of the local calendar day of `day`, newest first;
    // unreadable ones are logged and left out.
    QList<Transaction> getDayTransactions(const DateTime& day);
    // The transactions that pass `filter`, newest first; unreadable ones are
    // logged and left out.
    QList<Transaction> query(const TransactionFilter& filter);
    // Page `page` (from 1) of `pageSize` rows of `filter`, newest first, and
    // the figures of all its matches. The matches are read and summed off
    // the event loop, through the createdDate index where the filter has
    // dates; only the page's own rows are read whole (their orders looked
    // up) on the caller's thread.
    QCoro::Task<TransactionLedgerPage> ledgerPage(TransactionFilter filter, int page, int pageSize);
    // Writes every transaction `filter` passes, newest first, as the
    // ledger's workbook to `path`, off the event loop and row by row: its
    // memory does not grow with the rows. The file appears whole or not at
    // all; a failure throws.
    QCoro::Task<> writeLedgerWorkbook(TransactionFilter filter, QString path);
    // Empties the box "transactions" and the collection; records nothing.
    QCoro::Task<> clear();

    // Start-up: moves the transactions of the older box "transactions" into
    // the collection in one write transaction and removes them from the
    // box. An entry that cannot be read stays in the box and is reported to
    // the crash log; an entry whose id is stored already is not stored
    // again, so a run after a stopped one makes no duplicate.
    QCoro::Task<> migrateFromBox();
    // Start-up: every stored transaction without category gets "Buyurtma"
    // (it has an order id) or "Boshqa", in one write transaction.
    QCoro::Task<> migrateCategories();

private:
    Isar* _isar;
};
