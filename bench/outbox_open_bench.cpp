// The first change a till records after it starts, with an outbox that
// holds 100,000 (and 300,000) entries no cloud sync ever sent:
//   _Till       the till opens its stores and records the change;
//   _FormerBox  what the outbox cost before it had a file of its own: the
//               box of every change read whole at open and each entry
//               decoded to recover the counters;
//   _Baseline   the floor: a bare SQLite open of the outbox file, one read
//               and one write of a row.
// Goal: the till's open does not grow with the entries it holds.

#include "bench_support.h"

#include "core/cloud/local_changes.h"
#include "core/database/app_database.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <sqlite3.h>


namespace {

struct OutboxFixture {
    QTemporaryDir dir;
    QString current; // the outbox in its file
    QString former;  // the same entries in the box every change was kept in
    int entries;

    explicit OutboxFixture(int n) : entries(n)
    {
        current = dir.filePath(QStringLiteral("current"));
        former = dir.filePath(QStringLiteral("former"));
        QDir().mkpath(current);
        QDir().mkpath(former);
        BoxStore::init(current);
        for (int from = 0; from < n; from += 1000) {
            ChangeBatch batch;
            for (int i = from; i < std::min(n, from + 1000); ++i)
                batch.append({Entity::ORDER, OrderEvent::ORDER_CLOSED, QStringLiteral("order-%1").arg(i)});
            bench::run(LocalChanges::instance().saveChanges(batch));
        }
        QList<Change> all;
        bench::run([](QList<Change>& out) -> QCoro::Task<> {
            out = co_await LocalChanges::instance().entries();
        }(all));
        BoxStore::reset();

        BoxStore store(former);
        auto box = store.openNow(LocalChanges::kBoxName);
        auto versions = store.openNow(ChangeVersionsDB::kEntityVersionBox);
        QList<std::pair<BoxKey, Json>> rows;
        QList<std::pair<BoxKey, BoxValue>> counters;
        for (const Change& c : all) {
            rows.append({c.id, c.toJson()});
            counters.append({c.entityId, BoxValue(c.entityVersion)});
            if (rows.size() == 1000) {
                box->putAllJson(std::move(rows));
                versions->putAll(std::move(counters));
                rows.clear();
                counters.clear();
            }
        }
        box->putAllJson(std::move(rows));
        versions->putAll(std::move(counters));
        box->close();
        versions->close();
    }
};


void BM_OutboxOpen_Till(benchmark::State& state)
{
    OutboxFixture& f = bench::fixtureOfSize<OutboxFixture>(int(state.range(0)));
    for (auto _ : state) {
        BoxStore::init(f.current);
        bench::run(LocalChanges::instance().saveChange(Entity::PRODUCT, ProductEvent::PRODUCT_UPDATED,
                                                       QStringLiteral("p1")));
        state.PauseTiming();
        BoxStore::reset();
        state.ResumeTiming();
    }
    state.counters["entries"] = f.entries;
    const QString file = QDir(f.current).filePath(LocalChanges::kFileName);
    state.counters["bytesPerEntry"] =
        double(QFileInfo(file).size() + QFileInfo(file + QStringLiteral("-wal")).size()) / f.entries;
}

void BM_OutboxOpen_FormerBox(benchmark::State& state)
{
    OutboxFixture& f = bench::fixtureOfSize<OutboxFixture>(int(state.range(0)));
    for (auto _ : state) {
        BoxStore store(f.former);
        auto box = store.openNow(LocalChanges::kBoxName);
        auto versions = store.openNow(ChangeVersionsDB::kEntityVersionBox);
        qint64 maxSeq = 0;
        for (const BoxKey& key : box->keys())
            maxSeq = std::max(maxSeq, Change::fromJson(box->getJson(key)).eventSeq);
        benchmark::DoNotOptimize(maxSeq);
        benchmark::DoNotOptimize(versions->get(QStringLiteral("p1")));
        state.PauseTiming();
        box->close();
        versions->close();
        state.ResumeTiming();
    }
    state.counters["entries"] = f.entries;
}

void BM_OutboxOpen_Baseline(benchmark::State& state)
{
    OutboxFixture& f = bench::fixtureOfSize<OutboxFixture>(int(state.range(0)));
    const QByteArray path = QFile::encodeName(QDir(f.current).filePath(LocalChanges::kFileName));
    const QByteArray body = R"({"id":"x","entityType":"PRODUCT","eventType":"PRODUCT_UPDATED"})";
    for (auto _ : state) {
        sqlite3* db = nullptr;
        sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_exec(db, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
        sqlite3_stmt* read = nullptr;
        sqlite3_prepare_v2(db, "SELECT body FROM changes WHERE key = 'PRODUCT/p1'", -1, &read, nullptr);
        benchmark::DoNotOptimize(sqlite3_step(read));
        sqlite3_finalize(read);
        sqlite3_stmt* write = nullptr;
        sqlite3_prepare_v2(db,
                           "INSERT OR REPLACE INTO changes (key, id, seq, entity_id, version, body) "
                           "VALUES ('PRODUCT/p1', 'x', 1, 'p1', 1, ?1)",
                           -1, &write, nullptr);
        sqlite3_bind_text(write, 1, body.constData(), int(body.size()), SQLITE_STATIC);
        benchmark::DoNotOptimize(sqlite3_step(write));
        sqlite3_finalize(write);
        sqlite3_close(db);
    }
    state.counters["entries"] = f.entries;
}

} // namespace

BENCHMARK(BM_OutboxOpen_Baseline)->Arg(100000)->Arg(300000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OutboxOpen_Till)->Arg(100000)->Arg(300000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OutboxOpen_FormerBox)->Arg(100000)->Arg(300000)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    return bench::runAll(argc, argv);
}
