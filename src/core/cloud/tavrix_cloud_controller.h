#pragma once
// Moves the change outbox to the cloud. One synchronisation run reads the
// next outbox entries, joins each with its record's current data, sends
// them in batches (at most 200 entries and 1,047,552 bytes of event JSON a
// batch, at most 20 batches a run), deletes what the cloud took, keeps the
// cloud's sequence mark and checks the gaps it reports. The first run on a
// till records every catalogue, staff and warehouse record once (the
// initial upload). A reconciliation asks the cloud, at most once a day,
// which sequence numbers it never received.
//
// Only a main till whose `offline` switch is off and which reaches the
// internet does any of this. After failed runs the next runs wait 10, 20,
// 40, 80 and then 160 seconds. Busy flags keep a run (and a
// reconciliation) from overlapping with itself; neither call ever fails to
// its caller. Failures go to the console only.

#include "core/cloud/cloud_response.h"
#include "core/cloud/local_changes.h"
#include "core/cloud/tavrix_cloud_services.h"
#include "core/utils/json.h"

#include <map>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

// One boolean in box "cloud_migration" under key "status": true once the
// initial upload has finished.
class MigrationStatus {
public:
    static inline const QString kBoxName = QStringLiteral("cloud_migration");
    static inline const QString kKey = QStringLiteral("status");
    // False when absent or unreadable.
    QCoro::Task<bool> getStatus();
    QCoro::Task<> saveStatus(bool status = true);
};

class TavrixCloudController {
public:
    static constexpr int kMaxBatchesPerRun = 20;

    // The outbox entries of one batch and the events made of them, in the
    // same order.
    struct EventResult {
        Json events = Json::array();
        QList<Change> changes;
    };

    explicit TavrixCloudController(TavrixCloudServices::Options options = {});

    QCoro::Task<> sync();
    QCoro::Task<> reconcile();

    // The pause after `failures` failed runs, in seconds.
    static int backoffSeconds(int failures);

    int failureCount() const { return _failures; }
    bool isSyncing() const { return _syncing; }
    TavrixCloudServices& services() { return _services; }

    // A record reader: the record's JSON by id, or none.
    using Reader = std::function<QCoro::Task<std::optional<Json>>(QString id)>;
    // Replaces the reader of one entity type (tests); none removes it.
    void setReader(Entity entity, Reader reader);

private:
    QCoro::Task<EventResult> getEvents();
    QCoro::Task<> runMigrations();
    QCoro::Task<> runSync();
    QCoro::Task<> runReconcile();
    static bool isDeleteEvent(const EntityEvent& event);

    TavrixCloudServices _services;
    ChangeVersionsDB _versions;
    MigrationStatus _migration;
    std::map<Entity, Reader> _readers;
    bool _syncing = false;
    int _failures = 0;
    std::optional<qint64> _failedAtMicros;
    bool _reconciling = false;
};
