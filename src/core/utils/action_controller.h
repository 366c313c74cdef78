#pragma once
// The process-wide action channel: a broadcast stream of texts on which the
// ingredient store announces its changes. Every listener gets each event,
// delivered from the event loop after the emitting call has returned; a
// listener that subscribes after an event does not get it.

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

class ActionController {
public:
    using Listener = std::function<void(const QString&)>;

    // Subscribes; the returned id ends the subscription through cancel.
    static quint64 listen(Listener listener);
    static void cancel(quint64 subscription);

    // Emits "value".
    static void add();
    // Completes at once without effect.
    static QCoro::Task<> onSyncOwner();
};
