#pragma once
// The long-lived services that the start-up, the start page and the
// activity wrapper start, each behind one small function. This is the
// program's wiring: its defaults reach the server, the controllers and the
// services below, so it sits at the top beside the start-up.
//
// A service that lives in its own part of the till plugs in here with one
// line (its default below), so that the shell never needs to know more of
// it than this. Tests replace a slot with their own function and restore
// the defaults with AppServices::reset().

#include "core/model/app_model.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class Isar;

namespace AppServices {

// One cloud synchronisation engine; each activity wrapper makes its own
// (its own busy flag and failure back-off).
class CloudJobs {
public:
    virtual ~CloudJobs() = default;
    // One outbox upload pass; returns at once while one runs.
    virtual QCoro::Task<> sync() = 0;
    // The reconciliation with the cloud (at most once a day).
    virtual QCoro::Task<> reconcile() = 0;
};

struct Slots {
    // The one-time data migrations, run inside the database start in their
    // fixed order, each awaited.
    std::function<QCoro::Task<>(Isar& isar)> runMigrations;
    // Starts the local HTTP server and its WebSocket channel; not awaited by
    // the start-up. Its own failures are logged by it.
    std::function<QCoro::Task<>()> startServer;
    // The terminal's WebSocket client: start (does nothing when running) and
    // restart with a new main-till address.
    std::function<QCoro::Task<>(QString apiUrl)> startWsClient;
    std::function<QCoro::Task<>(QString apiUrl)> restartWsClient;
    // The owner's chat bot.
    std::function<QCoro::Task<>()> startTelegramBot;
    // A new cloud engine for an activity wrapper; none: no cloud work.
    std::function<std::unique_ptr<CloudJobs>()> makeCloudJobs;
    // The fiscal start-up synchronisation with the module `model` names
    // (fds: receipts; rahmat: an X-report; qpos: pending receipts). Reports
    // only to the debug log.
    std::function<QCoro::Task<>(AppModel model)> fiscalStartupSync;
};

// The slots in use; start-up and tests may replace single entries.
Slots& slots();
// Puts the defaults back.
void reset();

} // namespace AppServices
