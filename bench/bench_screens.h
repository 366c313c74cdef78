#pragma once
// What the bench programs that measure screens share: spinning the loop,
// the longest pause of the screen's loop while a screen loads, and the
// program's entry (a widget application on the offscreen platform with the
// till's light colours; the registered benchmarks run, then the object
// database closes).

#include "core/database/isar_database.h"
#include "ui/widgets/app_state_wrapper.h"

#include <QApplication>
#include <QByteArray>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>

#include <benchmark/benchmark.h>

namespace bench {

// Runs the loop until `done` holds or `ms` have passed. The loop waits for
// its events as the screen's own loop does (a timer wakes it every 2 ms to
// look at `done`): spinning through empty passes would take the core from
// the workers the screen waits for when the process has one core.
template <typename F>
void spinUntil(F done, int ms = 20000)
{
    QElapsedTimer t;
    t.start();
    QTimer wake;
    wake.start(2);
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

// The longest gap between two ticks of a 10 ms timer on the screen's loop,
// from the meter's making until stop(), the time since the last tick counted
// too (a step that ends before the first tick held the loop all along).
struct GuiGapMeter {
    qint64 maxGap = 0;
    QElapsedTimer sinceTick;
    QTimer ticker;
    GuiGapMeter()
    {
        ticker.setInterval(10);
        QObject::connect(&ticker, &QTimer::timeout, [this] { maxGap = std::max(maxGap, sinceTick.restart()); });
        sinceTick.start();
        ticker.start();
    }
    qint64 stop()
    {
        ticker.stop();
        return std::max(maxGap, sinceTick.elapsed());
    }
};

// Reports `gap` as the counter "max_gui_gap_ms" of the run, the longest of
// its iterations (each iteration measures its own).
inline void reportGuiGap(benchmark::State& state, qint64 gap)
{
    benchmark::Counter& longest = state.counters["max_gui_gap_ms"];
    longest = std::max(double(longest), double(gap));
}

// Runs `open` (which builds a screen and starts its loads) and waits for
// `done`, giving the longest gap of the screen's loop meanwhile.
template <typename Open, typename Done>
qint64 guiGap(Open open, Done done)
{
    GuiGapMeter meter;
    open();
    spinUntil(done, 60000);
    return meter.stop();
}

inline int runScreenBenchmarks(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    StaticAppState appState;
    AppStateSource::setCurrent(&appState);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    AppStateSource::setCurrent(nullptr);
    IsarDatabase::instance().close();
    return 0;
}

} // namespace bench
