#include "providers/provider_watcher.h"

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
}
