#pragma once
// The change signal of state cells for screens and other QObjects.
//
// A page owns one watcher, reads the cells it shows through watch() and
// connects changed() to its refresh:
//
//   _watcher = new ProviderWatcher(container, this);
//   connect(_watcher, &ProviderWatcher::changed, this, &MenuPage::refresh);
//   ...
//   const auto products = _watcher->watch(productsProvider);

#include "providers/provider.h"

#include <QObject>
#include <QPointer>

class ProviderWatcher : public QObject {
    Q_OBJECT
public:
    explicit ProviderWatcher(ProviderContainer& container, QObject* parent = nullptr);
    ~ProviderWatcher() override;

    ProviderContainer& container() const;

    // Reads the cell and, the first time, starts listening to it: every later
    // change of it emits changed().
    template <typename P> typename P::Value watch(const P& provider)
    {
        ProviderContainer& c = container();
        const provider_detail::ProviderKey key = provider.key();
        if (_subscriptions.find(key) == _subscriptions.end())
            _subscriptions.emplace(key, c.listen(provider, [this] { Q_EMIT changed(); }));
        return c.read(provider);
    }

    // Whether the cell is among the watched ones.
    template <typename P> bool isWatching(const P& provider) const
    {
        return _subscriptions.find(provider.key()) != _subscriptions.end();
    }

    // Stops listening to every watched cell.
    void unwatchAll();

Q_SIGNALS:
    // A watched cell changed.
    void changed();

private:
    QPointer<ProviderContainer> _container;
    std::unordered_map<provider_detail::ProviderKey, ProviderSubscription, provider_detail::ProviderKeyHash>
        _subscriptions;
};
