// Opening a box of 100,000 (and 300,000) product records, beside the floor
// it cannot beat: a plain read of the same data file plus its CRC-32 by
// zlib. Goal: open within 3x.

#include "bench_support.h"

#include "core/database/box/box_store.h"

#include <zlib.h>

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <qcoro/qcorotask.h>


namespace {

// Times opening a box of product records against a plain read and checksum of the same file, and
// listing an open box as JSON. The first benchmark to ask for a size builds its fixture, before
// its timed loop. Later ones of that size share the closed box on disk, so they must leave its
// records unchanged.
struct Fixture {
    QTemporaryDir dir;
    QString dataPath;
    qint64 fileSize = 0;
    int kRecords;

    explicit Fixture(int records) : kRecords(records)
    {
        BoxStore store(dir.path());
        auto box = store.openNow(QStringLiteral("products"));
        QList<std::pair<BoxKey, Json>> batch;
        for (int i = 0; i < kRecords; ++i) {
            // The product runs past 32 bits (299,999 * 7919 is about 2.4 billion), hence qint64.
            // The remainder is added to 100000000, so the number keeps nine digits: i = 1 gives
            // 100007919, i = 12,628 wraps to 100001132. As 7919 shares no factor with 100000000,
            // ids stay distinct, though not in rising order.
            const std::string id = "1f0c" + std::to_string(100000000 + qint64(i) * 7919 % 100000000) + "-6a3e-11ef-9c1e-0242ac120002";
            Json product = {
                {"id", id},
                {"name", "Product " + std::to_string(i)},
                {"price", 12000.0 + i % 500},
                {"amount", i % 40},
                {"categoryId", "c" + std::to_string(i % 25)},
                {"barcode", std::to_string(4780000000000LL + i)},
                {"unlimited", i % 3 == 0},
                {"images", Json::array({"img_" + std::to_string(i) + ".png"})},
                {"index", 9999},
                {"measure", "dona"},
                {"createdDate", "2024-05-01T09:30:00.000"},
            };
            batch.append({QString::fromStdString(id), std::move(product)});
            // Only full batches are written, so a size must be a multiple of 1000, as 100000 and
            // 300000 are.
            if (batch.size() == 1000) {
                box->putAllJson(std::move(batch));
                batch.clear();
            }
        }
        dataPath = box->dataPath();
        box->close();
        fileSize = QFile(dataPath).size();
    }
};


void BM_OpenBox_Baseline(benchmark::State& state)
{
    Fixture& f = bench::fixtureOfSize<Fixture>(int(state.range(0)));
    for (auto _ : state) {
        QFile file(f.dataPath);
        file.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        const QByteArray data = file.readAll();
        // The checksum is handed to DoNotOptimize so that the compiler keeps the work.
        benchmark::DoNotOptimize(::crc32(0, reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size())));
    }
    state.SetBytesProcessed(state.iterations() * f.fileSize);
    state.counters["records"] = f.kRecords;
}

void BM_OpenBox_Till(benchmark::State& state)
{
    Fixture& f = bench::fixtureOfSize<Fixture>(int(state.range(0)));
    BoxStore store(f.dir.path());
    for (auto _ : state) {
        auto box = store.openNow(QStringLiteral("products"));
        benchmark::DoNotOptimize(box->length());
        // The count check and the close stay off the clock: a pass times openNow() and length()
        // alone.
        state.PauseTiming();
        if (box->length() != f.kRecords)
            state.SkipWithError("records missing");
        box->close();
        box.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * f.fileSize);
    state.counters["records"] = f.kRecords;
}

void BM_ListAllRecordsAsJson(benchmark::State& state)
{
    Fixture& f = bench::fixtureOfSize<Fixture>(int(state.range(0)));
    BoxStore store(f.dir.path());
    auto box = store.openNow(QStringLiteral("products"));
    // The box is opened once, before the loop, so only jsonValues() is timed.
    for (auto _ : state)
        benchmark::DoNotOptimize(box->jsonValues());
    state.counters["records"] = f.kRecords;
}

} // namespace

BENCHMARK(BM_OpenBox_Baseline)->Arg(100000)->Arg(300000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenBox_Till)->Arg(100000)->Arg(300000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListAllRecordsAsJson)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
