#pragma once
// Stores on real files: a box store and the object database in a temporary
// folder, a fixed clock, and a fast PIN work factor. outbox() reads what the
// stores recorded for the cloud.

#include "core/cloud/local_changes.h"
#include "core/database/box/box_store.h"
#include "core/database/isar_database.h"
#include "core/utils/clock.h"
#include "core/utils/date_time.h"
#include "core/utils/pin_hash.h"

#include "support/await_task.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        BoxStore::init(dir.filePath("database"));
        IsarDatabase::instance().open(dir.path(), IsarDatabase::collectionSchemas());
        _iterations = PinHash::defaultIterations();
        PinHash::setDefaultIterations(1000);
        // Each reading of the clock is one second after the one before.
        Clock::setNowSource([this] { return (_now += 1'000'000); });
    }

    void TearDown() override
    {
        Clock::setNowSource({});
        PinHash::setDefaultIterations(_iterations);
        IsarDatabase::instance().close();
        BoxStore::reset();
    }

    // Restarts the box store on the same folder: what a new start reads.
    void reopenBoxes() { BoxStore::init(dir.filePath("database")); }

    // The outbox entries in the order they were numbered.
    QList<Change> outbox() { return test::awaitTask(LocalChanges::instance().entries()); }
    // Hands the entries out as a sync run does: the next change of their
    // records takes a new number instead of replacing them unsent.
    void handOut() { test::awaitTask(LocalChanges::instance().getChanges()); }
    // A sync run the cloud takes whole: the entries leave the outbox and are
    // kept in `sent`, in sending order.
    void sync()
    {
        for (const Change& c : test::awaitTask(LocalChanges::instance().getChanges())) {
            test::awaitTask(LocalChanges::instance().deleteChange(c.id));
            sent.append(c);
        }
    }
    QList<Change> sent;
    // What was sent, then what waits.
    QList<Change> sentAndWaiting() { return sent + outbox(); }

    // "ENTITY EVENT id v<version> #<seq>" for each outbox entry.
    QStringList outboxLines() { return linesOf(outbox()); }
    static QStringList linesOf(const QList<Change>& changes)
    {
        QStringList lines;
        for (const Change& c : changes)
            lines << QStringLiteral("%1 %2 %3 v%4 #%5")
                         .arg(entityName(c.entityType), c.eventType.name(), c.entityId,
                              QString::number(c.entityVersion), QString::number(c.eventSeq));
        return lines;
    }

    QTemporaryDir dir;

private:
    qint64 _now = DateTime::local(2024, 5, 1, 9, 0).microsecondsSinceEpoch();
    int _iterations = 0;
};
