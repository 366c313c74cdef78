/*
 * Keeps one subscription per watched cell and, once per event loop turn and family, drops the
 * members subscribed in earlier turns.
 */
#include "providers/provider_watcher.h"

#include <QMetaObject>

ProviderWatcher::ProviderWatcher(ProviderContainer& container, QObject* parent)
    : QObject(parent), _container(&container)
{
}

ProviderWatcher::~ProviderWatcher() = default;

ProviderContainer& ProviderWatcher::container() const
{
    if (!_container)
        throw ProviderDisposedError(QStringLiteral("container"));
    return *_container;
}

void ProviderWatcher::unwatchAll()
{
    _subscriptions.clear();
    _familyTurn.clear();
}

void ProviderWatcher::replaceOlderMembers(const provider_detail::ProviderKey& key)
{
    if (!_turnOpen) {
        _turnOpen = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                _turnOpen = false;
                ++_turn;
            },
            Qt::QueuedConnection);
    }
    // A family not seen before starts at 0 while _turn starts at 1, so its first read passes the
    // check; further reads in that turn return early and keep their siblings.
    quint64& last = _familyTurn[key.id];
    if (last == _turn)
        return;
    last = _turn;
    for (auto it = _subscriptions.begin(); it != _subscriptions.end();) {
        if (it->first.id == key.id && !(it->first == key))
            it = _subscriptions.erase(it);
        else
            ++it;
    }
}
