#pragma once
// The store fixture for the warehouse and money stores: a clock that stands
// still where the test puts it, outbox entries as comparable values, and the
// stock movements and older movement log that the stores wrote.

#include "store_fixture.h"

#include "core/model/ingredient_models/ingredient_transaction.h"
#include "core/model/warehouse_models/warehouse_transaction.h"

#include <ostream>

struct OutboxEntry {
    QString entity;
    QString event;
    QString entityId;
    qint64 version = 0;
    qint64 seq = 0;
    bool operator==(const OutboxEntry&) const = default;
};

inline void PrintTo(const OutboxEntry& e, std::ostream* os)
{
    *os << e.entity.toStdString() << " " << e.event.toStdString() << " " << e.entityId.toStdString() << " v"
        << e.version << " #" << e.seq;
}

class WarehouseStoreTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        setNow(DateTime::local(2024, 5, 1, 12, 0));
    }

    // The clock stands still at `t` until set again.
    void setNow(const DateTime& t)
    {
        const qint64 us = t.microsecondsSinceEpoch();
        Clock::setNowSource([us] { return us; });
    }

    // Every outbox entry, in sequence order.
    QList<OutboxEntry> outboxEntries() { return entriesOf(outbox()); }
    static QList<OutboxEntry> entriesOf(const QList<Change>& changes)
    {
        QList<OutboxEntry> out;
        for (const Change& c : changes)
            out.append({entityName(c.entityType), c.eventType.name(), c.entityId, c.entityVersion, c.eventSeq});
        return out;
    }

    Isar& isar() { return IsarDatabase::instance().isar(); }
    // Stock movements in the order written.
    QList<WarehouseTransaction> movements() { return isar().collection<WarehouseTransaction>().filter().findAll(); }
    QList<IngredientTransaction> movementLog() { return isar().collection<IngredientTransaction>().filter().findAll(); }
};
