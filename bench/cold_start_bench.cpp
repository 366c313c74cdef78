// From starting the till's process to its first screen shown, beside the
// floor it cannot beat: starting a bare Qt Widgets program that shows one
// window. Both run on the offscreen platform and end right after their first
// paint. The till starts on a fresh data folder each time (its first start:
// the administrator PIN page). Goal: within 5x.

#include "core/database/app_state_database.h"
#include "core/database/box/box_store.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTcpServer>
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

// A port that is free, with the next one (the event channel's) free too.
quint16 freePortPair()
{
    for (int attempt = 0; attempt < 20; ++attempt) {
        QTcpServer first;
        if (!first.listen(QHostAddress::AnyIPv4, 0))
            continue;
        QTcpServer second;
        if (second.listen(QHostAddress::AnyIPv4, first.serverPort() + 1))
            return first.serverPort();
    }
    return 0;
}

// The settings of a fresh till whose local server takes a free port, so that
// the run neither waits for nor disturbs a till serving on 8080.
bool prepareFreshTill(const QString& dataHome)
{
    const quint16 port = freePortPair();
    if (port == 0)
        return false;
    BoxStore::init(dataHome + QStringLiteral("/till/database"));
    AppModel settings;
    settings.localServerPort = port;
    QCoro::waitFor(AppStateDatabase().updateApp(settings));
    BoxStore::reset();
    return true;
}

void runToEnd(benchmark::State& state, const QString& program, const QStringList& args, bool freshData)
{
    for (auto _ : state) {
        QTemporaryDir home;
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("TILL_EXIT_AFTER_FIRST_SHOW"), QStringLiteral("1"));
        if (freshData) {
            state.PauseTiming();
            const bool prepared = prepareFreshTill(home.filePath(QStringLiteral("data")));
            state.ResumeTiming();
            if (!prepared) {
                state.SkipWithError("no free port");
                return;
            }
            env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
            env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        }
        process.setProcessEnvironment(env);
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
