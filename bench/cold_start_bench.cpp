// From starting the till's process to its first screen shown, beside the
// floor it cannot beat: starting a bare Qt Widgets program that shows one
// window. Both run on the offscreen platform and end right after their first
// paint. The till starts on a fresh data folder each time (its first start:
// the administrator PIN page). Goal: within 5x.

#include "support/fresh_till.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <benchmark/benchmark.h>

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

void runToEnd(benchmark::State& state, const QString& program, const QStringList& args, bool freshData)
{
    for (auto _ : state) {
        QTemporaryDir home;
        QProcess process;
        if (freshData) {
            state.PauseTiming();
            const bool prepared = test::prepareFreshTill(home.filePath(QStringLiteral("data")));
            state.ResumeTiming();
            if (!prepared) {
                state.SkipWithError("no free port");
                return;
            }
        }
        process.setProcessEnvironment(freshData ? test::freshTillEnvironment(home.path())
                                                : test::firstShowEnvironment());
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, args);
        const bool finished = process.waitForFinished(60000);
        const QByteArray output = process.readAll();
        if (!finished) {
            state.SkipWithError("the program did not end");
            return;
        }
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0
            || (freshData && !output.contains("[BOOT] first screen shown"))) {
            state.SkipWithError("no first-screen line");
            return;
        }
    }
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
