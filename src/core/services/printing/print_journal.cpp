/*
 * Stores one record for each document on its way to a printer and changes it in write transactions
 * of the object database. The key given by record is what the other calls find the entry by;
 * addJob and setPrinter read, alter and put it back within one transaction and leave a missing
 * entry alone. An entry ends through printed or drop, and what remains is read back with left and
 * jobsOf. No entry is held in memory, only an optional pointer to the database.
 */
#include "core/services/printing/print_journal.h"

#include "core/database/isar_database.h"
#include "core/database/object_db/isar.h"
#include "core/database/object_db/isar_schema.h"
#include "core/services/logger_service.h"
#include "core/utils/date_time.h"
#include "core/utils/json.h"

#include <algorithm>

const IsarSchema<PrintJournalIsar>& PrintJournalIsar::schema()
{
    using T = PrintJournalIsar;
    // Built once, on the first call, and shared from then on, which is why a reference can be
    // returned.
    static const auto s = isarCollectionSchema<T>(QStringLiteral("PrintJournalIsar"), QStringLiteral("isarId"),
                                                  &T::isarId,
                                                  {
                                                      isarProperty("audit", &T::audit),
                                                      isarProperty("createdDate", &T::createdDate),
                                                      isarProperty("jobs", &T::jobs),
                                                      isarProperty("orderId", &T::orderId),
                                                      isarProperty("printerName", &T::printerName),
                                                      isarProperty("printerUrl", &T::printerUrl),
                                                      isarProperty("remake", &T::remake),
                                                      isarProperty("subject", &T::subject),
                                                      isarProperty("what", &T::what),
                                                  },
                                                  {});
    return s;
}

namespace {

IsarCollection<PrintJournalIsar> entries(Isar& isar)
{
    return isar.collection<PrintJournalIsar>();
}

} // namespace

Isar& PrintJournal::isar()
{
    return _isar ? *_isar : IsarDatabase::instance().isar();
}

// A database handed to the constructor counts as open without being asked.
bool PrintJournal::available() const
{
    return _isar || IsarDatabase::instance().isOpen();
}

qint64 PrintJournal::record(PrintJournalIsar entry)
{
    // Whatever key and date the caller set are replaced, so each call makes a new entry.
    entry.isarId = isarAutoIncrement;
    entry.createdDate = DateTime::now().toIso8601();
    Isar& db = isar();
    return db.writeTxn([&] { return entries(db).put(entry); });
}

void PrintJournal::addJob(qint64 key, const QString& queue, const QString& mark, const std::optional<QString>& remake)
{
    Isar& db = isar();
    db.writeTxn([&] {
        std::optional<PrintJournalIsar> e = entries(db).get(key);
        if (!e)
            return;
        // The list is stored as text, so it is parsed, extended at its end and written back whole:
        // one job with mark m1 becomes m1, m2. This keeps the oldest first.
        Json jobs = e->jobs ? json::parse(*e->jobs) : Json::array();
        if (!jobs.is_array())
            jobs = Json::array();
        jobs.push_back(Json{{"queue", queue}, {"mark", mark}});
        e->jobs = json::dumpString(jobs);
        // The first way to make the document again is kept; later jobs don't replace it.
        if (remake && !e->remake)
            e->remake = remake;
        entries(db).put(*e);
    });
}

void PrintJournal::setPrinter(qint64 key, const QString& url, const QString& name)
{
    Isar& db = isar();
    db.writeTxn([&] {
        std::optional<PrintJournalIsar> e = entries(db).get(key);
        // Sending to the printer already noted costs no write.
        if (!e || (e->printerUrl == url && e->printerName == name))
            return;
        e->printerUrl = url;
        e->printerName = name;
        entries(db).put(*e);
    });
}

void PrintJournal::printed(qint64 key, std::optional<AuditLogIsar> audit)
{
    Isar& db = isar();
    // The check, the audit entry and the removal share one transaction, so a stop in between can't
    // leave the audit written and the journal entry still there.
    db.writeTxn([&] {
        // Only the first word of its printing is audited: an entry already
        // gone was audited (or told) before.
        if (!entries(db).get(key))
            return;
        // Without an audit the entry is simply removed.
        if (audit)
            LoggerService::putInWriteTxn(db, *audit);
        entries(db).remove(key);
    });
}

void PrintJournal::drop(qint64 key)
{
    Isar& db = isar();
    db.writeTxn([&] { entries(db).remove(key); });
}

std::optional<PrintJournalIsar> PrintJournal::get(qint64 key)
{
    return entries(isar()).get(key);
}

QList<PrintJournalIsar> PrintJournal::left()
{
    QList<PrintJournalIsar> all = entries(isar()).filter().findAll();
    // Keys are given in rising order, so sorting by them puts the oldest first.
    std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.isarId < b.isarId; });
    return all;
}

QList<std::pair<QString, QString>> PrintJournal::jobsOf(const PrintJournalIsar& entry)
{
    QList<std::pair<QString, QString>> out;
    if (!entry.jobs)
        return out;
    const Json jobs = json::parse(*entry.jobs);
    if (!jobs.is_array())
        return out;
    // Items lacking either name are passed over, as a job can't be asked about without both its
    // queue and its mark.
    for (const Json& job : jobs)
        if (job.is_object() && job.contains("queue") && job.contains("mark"))
            out.append({job["queue"].get<QString>(),
                        job["mark"].get<QString>()});
    return out;
}
