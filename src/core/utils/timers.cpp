#include "core/utils/timers.h"

#include <QTimer>

namespace {
TimerSource* g_source = nullptr;
}

void Timers::singleShot(int ms, QObject* context, std::function<void()> fn)
{
    if (g_source) {
        g_source->singleShot(ms, context, std::move(fn));
        return;
    }
    QTimer::singleShot(ms, context, std::move(fn));
}

void Timers::setSource(TimerSource* source)
{
    g_source = source;
}
