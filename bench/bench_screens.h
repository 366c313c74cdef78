#pragma once
// The entry of a bench program that measures screens: a widget application
// on the offscreen platform with the till's light colours; the registered
// benchmarks run, then the object database closes.

#include "core/database/isar_database.h"
#include "ui/widgets/app_state_wrapper.h"

#include <QApplication>
#include <QByteArray>

#include <benchmark/benchmark.h>

namespace bench {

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
