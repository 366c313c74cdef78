#pragma once
// The work the till's object database (IsarDatabase, instance "default" in
// the application-support folder) has to do before it opens after an
// update of its collections, done on a worker so that start-up can show it.
//
// The fills write every row of their collections into the log once and
// the new indexes grow the file: the free disk they need is about 45 % of
// the store's size.

#include "core/database/object_db/isar_prepare.h"

#include <QString>

#include <functional>

namespace DatabaseUpgrade {

IsarPendingWork pendingWork(const QString& appDir);
qint64 bytesNeeded(const IsarPendingWork& work);
// Before IsarDatabase::init, on any thread.
void prepare(const QString& appDir, const std::function<void(qint64 done, qint64 total)>& progress);

} // namespace DatabaseUpgrade
