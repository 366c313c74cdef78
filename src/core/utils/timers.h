#pragma once
// One-shot timers whose source tests can replace, so that a behaviour that
// waits seconds (a toast that closes after 3 s) is tested without waiting.

#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <functional>

class TimerSource {
public:
    virtual ~TimerSource() = default;
    // Calls `fn` once after `ms` milliseconds, unless `context` has been
    // destroyed by then.
    virtual void singleShot(int ms, QObject* context, std::function<void()> fn) = 0;
};

namespace Timers {
// Through the installed source, else a QTimer on the event loop.
void singleShot(int ms, QObject* context, std::function<void()> fn);
// Replaces the source (not owned); nullptr restores the event-loop timers.
void setSource(TimerSource* source);
// Completes after `ms` milliseconds, through the installed source.
QCoro::Task<> wait(int ms);
} // namespace Timers
