#pragma once
// A timer source and a clock that tests move by hand.

#include "core/utils/clock.h"
#include "core/utils/timers.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <vector>

class ManualTimers : public TimerSource {
public:
    ManualTimers() { Timers::setSource(this); }
    ~ManualTimers() override { Timers::setSource(nullptr); }

    void singleShot(int ms, QObject* context, std::function<void()> fn) override
    {
        _pending.push_back({_now + ms, QPointer<QObject>(context), context != nullptr, std::move(fn)});
    }
    // Moves time on by `ms` and runs every timer that falls due, in order.
    void advance(qint64 ms)
    {
        const qint64 until = _now + ms;
        for (;;) {
            auto due = _pending.end();
            for (auto it = _pending.begin(); it != _pending.end(); ++it) {
                if (it->at <= until && (due == _pending.end() || it->at < due->at))
                    due = it;
            }
            if (due == _pending.end())
                break;
            Pending p = std::move(*due);
            _pending.erase(due);
            _now = p.at;
            if (!p.hadContext || p.context)
                p.fn();
        }
        _now = until;
    }
    size_t pendingCount() const { return _pending.size(); }
    qint64 elapsedMs() const override { return _now; }

private:
    struct Pending {
        qint64 at;
        QPointer<QObject> context;
        bool hadContext;
        std::function<void()> fn;
    };
    qint64 _now = 0;
    std::vector<Pending> _pending;
};

// Replaces the wall clock while alive; starts at a fixed instant.
class ManualClock {
public:
    explicit ManualClock(qint64 startMicros = 1'700'000'000'000'000)
        : _now(std::make_shared<qint64>(startMicros))
    {
        auto now = _now;
        Clock::setNowSource([now] { return *now; });
    }
    ~ManualClock() { Clock::setNowSource({}); }
    void advanceMs(qint64 ms) { *_now += ms * 1000; }
    void advanceMicros(qint64 us) { *_now += us; }

private:
    std::shared_ptr<qint64> _now;
};

// Replaces the steady clock (Timers::elapsedMs) while alive, moved by hand;
// the timers stay the event loop's own. For behaviour that counts time
// since something was shown, under a test whose other parts wait on real
// timers (the channel's, the sync's, a toast's).
class ManualSteadyClock : public TimerSource {
public:
    ManualSteadyClock() { Timers::setSource(this); }
    ~ManualSteadyClock() override { Timers::setSource(nullptr); }

    void singleShot(int ms, QObject* context, std::function<void()> fn) override
    {
        if (context) {
            QTimer::singleShot(ms, context, std::move(fn));
            return;
        }
        QTimer::singleShot(ms, QCoreApplication::instance(), std::move(fn));
    }
    qint64 elapsedMs() const override { return _now; }
    void advance(qint64 ms) { _now += ms; }
    void setTo(qint64 ms) { _now = ms; }

private:
    qint64 _now = 1'000'000;
};
