// From starting the till's process to its first screen shown, beside the
// floor it cannot beat: starting a bare Qt Widgets program that shows one
// window. Both run on the offscreen platform and end right after their first
// paint. Goal: within 5x.
//
//  - BM_ColdStart_Till: on a fresh data folder each time (its first start:
//    the administrator PIN page).
//  - BM_ColdStartYear_Till: on the data folder of a year of a busy till:
//    1,000,000 orders and the income records of the 980,000 closed ones,
//    built once into <build>/bench-data/cold_start_year/ and reused (the
//    folder is started once before the timing, as a till that has started
//    on it before). BM_ColdStartYear_Baseline is the bare window again.

#include "year_of_orders.h"

#include "core/database/isar_database.h"
#include "support/fresh_till.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

namespace {

// The bare program: one window, ended after its first paint.
class FirstPaintWindow : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override
    {
        if (_done)
            return;
        _done = true;
        QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    }

private:
    bool _done = false;
};

int baselineWindow(int argc, char** argv)
{
    QApplication app(argc, argv);
    FirstPaintWindow window;
    window.resize(1280, 800);
    window.show();
    return app.exec();
}

QString selfPath;

// Runs the program to its end; an error text, or none. `home`: the till's
// folder of data and settings (none for the bare window).
std::optional<const char*> runProgram(const QString& program, const QStringList& args, const QString& home)
{
    QProcess process;
    process.setProcessEnvironment(home.isEmpty() ? test::firstShowEnvironment() : test::freshTillEnvironment(home));
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    const bool finished = process.waitForFinished(120000);
    const QByteArray output = process.readAll();
    if (!finished)
        return "the program did not end";
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0
        || (!home.isEmpty() && !output.contains("[BOOT] first screen shown")))
        return "no first-screen line";
    return std::nullopt;
}

// `tillData`: the till's settings are written (outside the timing) into a
// fresh folder each run, or into `keptHome`, whose data stays between runs.
void runToEnd(benchmark::State& state, const QString& program, const QStringList& args, bool tillData,
              const QString& keptHome = QString())
{
    for (auto _ : state) {
        QTemporaryDir fresh;
        const QString home = !tillData ? QString() : keptHome.isEmpty() ? fresh.path() : keptHome;
        state.PauseTiming();
        const bool prepared = home.isEmpty() || test::prepareFreshTill(home + QStringLiteral("/data"));
        state.ResumeTiming();
        if (!prepared) {
            state.SkipWithError("no free port");
            return;
        }
        if (const std::optional<const char*> error = runProgram(program, args, home)) {
            state.SkipWithError(*error);
            return;
        }
    }
}

// The kept home folder of a year of orders, built when missing and started
// once.
QString yearHome()
{
    static QString ready;
    if (!ready.isEmpty())
        return ready;
    const QString home = bench::keptDataFolder(QStringLiteral("cold_start_year"));
    const QString marker = home + QStringLiteral("/complete-%1").arg(bench::kYearOrders);
    if (!QFile::exists(marker)) {
        QDir(home).removeRecursively();
        const QString appData = home + QStringLiteral("/data/till");
        QDir().mkpath(appData);
        std::fprintf(stderr, "building %lld orders into %s ...\n", bench::kYearOrders, qPrintable(appData));
        Isar& isar = IsarDatabase::instance().open(appData, IsarDatabase::collectionSchemas());
        bench::storeYearOfOrders(isar, true);
        IsarDatabase::instance().close();
        QFile(marker).open(QIODevice::WriteOnly);
    }
    std::optional<const char*> error = "no free port";
    if (test::prepareFreshTill(home + QStringLiteral("/data")))
        error = runProgram(QStringLiteral(TILL_PROGRAM), {}, home);
    if (error) {
        std::fprintf(stderr, "the first start on %s failed: %s\n", qPrintable(home), *error);
        return QString();
    }
    ready = home;
    return ready;
}

void BM_ColdStart_Till(benchmark::State& state)
{
    runToEnd(state, QStringLiteral(TILL_PROGRAM), {}, true);
}
BENCHMARK(BM_ColdStart_Till)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_ColdStart_Baseline(benchmark::State& state)
{
    runToEnd(state, selfPath, {QStringLiteral("--baseline-window")}, false);
}
BENCHMARK(BM_ColdStart_Baseline)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_ColdStartYear_Till(benchmark::State& state)
{
    const QString home = yearHome();
    if (home.isEmpty()) {
        state.SkipWithError("no year of orders");
        return;
    }
    runToEnd(state, QStringLiteral(TILL_PROGRAM), {}, true, home);
}
BENCHMARK(BM_ColdStartYear_Till)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ColdStart_Baseline)->Name("BM_ColdStartYear_Baseline")->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--baseline-window") == 0)
        return baselineWindow(argc, argv);
    QCoreApplication app(argc, argv);
    selfPath = QCoreApplication::applicationFilePath();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
