#pragma once
// Work that opening a database file has to do first and that takes long on
// a large store: indexes a newer type declares are filled from every stored
// object of their collection (Isar::open would do it on the caller's
// thread, inside the open).
//
//   IsarPendingWork work = isarPendingWork(folder, schemas, options);
//   if (!work.isEmpty())
//       isarPrepare(folder, schemas, options, progress);   // on a worker
//   auto isar = Isar::open(folder, schemas, options);      // finds it current

#include "core/database/object_db/isar.h"

#include <QString>
#include <QStringList>

#include <functional>

struct IsarPendingWork {
    QStringList indexes; // "Collection.property", in order
    qint64 rows = 0;     // stored objects the fills read (an estimate)
    qint64 storeBytes = 0; // the file and its log
    bool isEmpty() const { return indexes.isEmpty(); }
};

// Reads only the file's description (and the size of the file and its
// log); nothing to do when the file does not exist.
IsarPendingWork isarPendingWork(const QString& directory, const QList<const IsarSchemaBase*>& collections,
                                const Isar::Options& options);

// Does that work on the calling thread, which may be any thread, through a
// connection of its own, in one transaction, reporting now and then the
// rows done of the rows to do. Closing its connection copies the fills'
// log into the file. Throws IsarError as open does (the name is open in
// this process, the disk is full ...), leaving the file as it was. While
// it runs the name counts as open.
void isarPrepare(const QString& directory, const QList<const IsarSchemaBase*>& collections,
                 const Isar::Options& options, const std::function<void(qint64 done, qint64 total)>& progress);
