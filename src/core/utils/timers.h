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
    // Milliseconds on a clock that only moves forward and moves with the
    // timers of this source; by default the process's steady clock.
    virtual qint64 elapsedMs() const;
};

namespace Timers {
// Through the installed source, else a QTimer on the event loop.
void singleShot(int ms, QObject* context, std::function<void()> fn);
// A steady time in milliseconds, for rates and intervals, through the
// installed source: timers and this clock move together, so a test that
// drives the timers also drives every rate counted against them.
qint64 elapsedMs();
// Replaces the source (not owned); nullptr restores the event-loop timers.
void setSource(TimerSource* source);
// Completes after `ms` milliseconds, through the installed source.
QCoro::Task<> wait(int ms);
} // namespace Timers
