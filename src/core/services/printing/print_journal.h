#pragma once
// The record of every document under way to a printer, kept in the object
// database beside the audit log (PrintJournalIsar), as a fiscal request is
// kept: a kill of the till never forgets what it was printing.
//
//  - an entry is written when the document is planned (what it is, its
//    order, its printer, the audit entry it gets once printed, and what it
//    takes to make it again), and the till's mark of each job is added
//    before that job is sent, so that the print server can be asked about
//    it by that mark whatever became of the till;
//  - a document that printed writes its audit entry and drops its journal
//    entry in one write transaction: it is audited once;
//  - a document that ended without printing and was told (a failures row,
//    a dialog the cashier answered, the report of a closing till) drops its
//    entry once the cashier has seen it or it was sent again;
//  - `left` gives what an earlier run left: the start asks the print server
//    about each entry's marks (Printing::settleJournal).
//
// Every call is synchronous on the till's loop and done when it returns.

#include "core/database/object_db/isar_object.h"
#include "core/database/object_db/late.h"
#include "core/model/audit_log_models/audit_log_isar.h"

#include <QList>
#include <QString>

#include <optional>

class Isar;
template <class T>
class IsarSchema;

struct PrintJournalIsar {
    qint64 isarId = isarAutoIncrement;
    // "kitchen", "badge", "receipt", ...
    Late<QString> what;
    // Which document, in the screens' language when it was planned.
    Late<QString> subject;
    std::optional<QString> orderId;
    std::optional<QString> printerUrl;
    std::optional<QString> printerName;
    // The jobs sent for it, oldest first: a JSON list of {"queue", "mark"}.
    std::optional<QString> jobs;
    // The audit entry it gets once printed: {"actor", "itemId", "newValue"}.
    std::optional<QString> audit;
    // What it takes to make it again: {"kind", ...} for a maker the till
    // registered, else {"pdf" (base64), "widthPt", "heightPt",
    // "usePrinterSettings"} once its bytes were sent.
    std::optional<QString> remake;
    // Local ISO-8601 time it was planned.
    Late<QString> createdDate;

    static const IsarSchema<PrintJournalIsar>& schema();
};

class PrintJournal {
public:
    // On the till's open object database (looked up at each call).
    PrintJournal() = default;
    explicit PrintJournal(Isar& isar) : _isar(&isar) {}

    // The object database it writes to is open.
    bool available() const;
    // Writes the entry (its `createdDate` is set here); gives its key.
    qint64 record(PrintJournalIsar entry);
    // The job of mark `mark` on queue `queue` is about to be sent; `remake`,
    // when given and the entry has none, is how to make it again.
    void addJob(qint64 key, const QString& queue, const QString& mark, const std::optional<QString>& remake = {});
    void setPrinter(qint64 key, const QString& url, const QString& name);
    // It printed: `audit` (when given) is stored and the entry dropped in
    // one write transaction.
    void printed(qint64 key, std::optional<AuditLogIsar> audit);
    void drop(qint64 key);
    std::optional<PrintJournalIsar> get(qint64 key);
    // Every entry, oldest first.
    QList<PrintJournalIsar> left();

    // The jobs of an entry: (queue, mark), oldest first.
    static QList<std::pair<QString, QString>> jobsOf(const PrintJournalIsar& entry);

private:
    Isar& isar();
    Isar* _isar = nullptr;
};
