#pragma once
// What the benchmark programs share: running a task to its end on a loop of
// its own, the till's stores on real files in a temporary folder, the till
// served on loopback over them, the 10-line order several of them measure,
// and the run of the registered benchmarks.

#include "core/database/app_state_database.h"
#include "core/database/box/box_store.h"
#include "core/database/isar_database.h"
#include "core/model/order_models/order_model.h"
#include "core/network/terminal_session.h"
#include "core/services/order_sync_service.h"
#include "core/utils/date_time.h"
#include "server/services/event_log.h"
#include "server/services/ws_server.h"
#include "server/start.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>

#include <map>
#include <memory>

#include <unistd.h>

namespace bench {

// Runs a task to its end (a benchmark may spin a loop).
inline void run(QCoro::Task<> task)
{
    bool done = false;
    QEventLoop loop;
    auto runner = [&]() -> QCoro::Task<> {
        co_await std::move(task);
        done = true;
        loop.quit();
    };
    auto running = runner();
    if (!done)
        loop.exec();
}

// Spins the loop until `done` holds; false when `limitMs` passed first.
template <typename F>
bool spinUntil(F done, int limitMs = 30'000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

// The till's boxes and object database in a temporary folder, open for the
// life of this object (declare it before anything that uses the stores).
class DataFolder {
public:
    // `boxFiles`: the files under the boxes (none: the operating system's).
    // `copyFrom`: a data folder whose files the stores open (none: empty).
    explicit DataFolder(std::shared_ptr<BoxFileSystem> boxFiles = {}, const QString& copyFrom = {})
    {
        if (!copyFrom.isEmpty())
            copyFolder(copyFrom, dir.path());
        BoxStore::init(dir.filePath(QStringLiteral("database")), std::move(boxFiles));
        IsarDatabase::instance().open(dir.path(), IsarDatabase::collectionSchemas());
    }
    ~DataFolder()
    {
        IsarDatabase::instance().close();
        BoxStore::reset();
    }
    DataFolder(const DataFolder&) = delete;
    DataFolder& operator=(const DataFolder&) = delete;

    QString path() const { return dir.path(); }

    // Copies the files of a data folder whose stores are closed or idle
    // (SQLite's shared-memory files and the boxes' lock files are left out:
    // the stores make them again). The copies are on the device when it
    // returns: gigabytes still being written back would slow the writes and
    // syncs of whatever is timed next.
    static void copyFolder(const QString& from, const QString& to)
    {
        const QDir source(from);
        QDirIterator it(from, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (path.endsWith(QLatin1String("-shm")) || path.endsWith(BoxStore::kLockExtension))
                continue;
            const QString target = to + QLatin1Char('/') + source.relativeFilePath(path);
            QDir().mkpath(QFileInfo(target).absolutePath());
            QFile::remove(target);
            if (!QFile::copy(path, target))
                qFatal("copying %s to %s failed", qPrintable(path), qPrintable(target));
            QFile copy(target);
            if (!copy.open(QIODevice::ReadWrite) || ::fdatasync(copy.handle()) != 0)
                qFatal("syncing %s failed", qPrintable(target));
        }
    }

    QTemporaryDir dir;
};

// The till's data folder, its event channel and its server on loopback (a
// free port), as start-up makes them. A fixture fills the stores first, then
// calls serve().
struct ServedTill {
    DataFolder data;
    EventLog log;
    std::unique_ptr<WsServer> channel;
    std::unique_ptr<LocalServer> server;

    ServedTill() = default;
    ServedTill(const ServedTill&) = delete;
    ServedTill& operator=(const ServedTill&) = delete;
    ~ServedTill()
    {
        server.reset();
        channel.reset();
        OrderSyncService::instance().setBroadcaster({});
        TerminalSession::setAddressSource({});
    }

    // Sets the till's own PIN (what a terminal sends in its "pin" header).
    static QCoro::Task<> setTillPin(QString pin)
    {
        AppModel m = co_await AppStateDatabase().getApp();
        m.pincode = std::move(pin);
        co_await AppStateDatabase().updateApp(m);
    }

    void serve()
    {
        // As at start-up: the stores and the server ask the settings
        // whether this device is a terminal.
        TerminalSession::setAddressSource([] { return AppStateDatabase::terminalAddress(); });
        channel = std::make_unique<WsServer>(log, WsServer::Options{QHostAddress::LocalHost, 60000});
        ServerOptions options;
        options.address = QHostAddress::LocalHost;
        options.port = 0;
        options.wsServer = channel.get();
        options.imagesFolder = data.path();
        server = std::make_unique<LocalServer>(options);
        run(server->startImpl());
    }
};

// An open order at "table-1" taken now by a waiter: ten lines of products
// "product-0" .. "product-9" (prices 12000, 12500, ..., amounts 1, 2, 3,
// 1, ...), its price their sum.
inline Order tenLineOrder()
{
    Order o;
    o.createdDate = DateTime::now().toIso8601();
    o.updatedDate = o.createdDate;
    o.status = QStringLiteral("opened");
    o.place.id = QStringLiteral("table-1");
    o.place.name = QStringLiteral("Table 1");
    o.employee.id = QStringLiteral("employee-1");
    o.employee.fullname = QStringLiteral("Ali Valiyev");
    o.employee.roleName = QStringLiteral("waiter");
    for (int i = 0; i < 10; ++i) {
        OrderItem item;
        item.product.id = QStringLiteral("product-%1").arg(i);
        item.product.name = QStringLiteral("Product number %1").arg(i);
        item.product.price = 12000 + i * 500;
        item.amount = 1 + i % 3;
        item.placeId = o.place.id;
        o.products.append(item);
        o.price += item.amount * item.product.price;
    }
    return o;
}

// Runs the benchmarks the command line selects (the program's application
// object made first).
inline int runAll(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// The fixture of one size, made at its first use and kept for the program's
// life (a benchmark with several sizes builds each once).
template <typename Fixture>
Fixture& fixtureOfSize(int size)
{
    static std::map<int, std::unique_ptr<Fixture>> fixtures;
    auto& f = fixtures[size];
    if (!f)
        f = std::make_unique<Fixture>(size);
    return *f;
}

} // namespace bench
