/*
 * Keeps a process-wide table of listeners under rising ids and sends them a fixed text through a
 * zero-delay timer. The timer fires in the thread that called add, which therefore needs a running
 * event loop. Calls to add are not merged: two in a row deliver two events.
 */
#include "core/utils/action_controller.h"

#include <QTimer>

#include <map>
#include <vector>
#include <memory>

namespace {

struct Listeners {
    quint64 next = 1;
    std::map<quint64, std::shared_ptr<ActionController::Listener>> byId;
};

Listeners& listeners()
{
    static Listeners l;
    return l;
}

} // namespace

quint64 ActionController::listen(Listener listener)
{
    Listeners& l = listeners();
    const quint64 id = l.next++;
    l.byId.emplace(id, std::make_shared<Listener>(std::move(listener)));
    return id;
}

void ActionController::cancel(quint64 subscription)
{
    listeners().byId.erase(subscription);
}

void ActionController::add()
{
    // The receivers are those subscribed now; each still subscribed at
    // delivery gets the event.
    std::vector<quint64> receivers;
    for (const auto& [id, listener] : listeners().byId)
        receivers.push_back(id);
    if (receivers.empty())
        return;
    QTimer::singleShot(0, [receivers = std::move(receivers)] {
        const QString event = QStringLiteral("value");
        for (quint64 id : receivers) {
            // Looked up afresh by id, because a listener may subscribe or cancel others during its
            // call and so invalidate a kept iterator.
            auto it = listeners().byId.find(id);
            if (it == listeners().byId.end())
                continue;
            // This second owner keeps the function object alive while it runs, even if its table
            // entry is erased.
            const std::shared_ptr<Listener> listener = it->second; // may cancel itself
            (*listener)(event);
        }
    });
}

QCoro::Task<> ActionController::onSyncOwner()
{
    co_return;
}
