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
//
// Members of a family are watched as the page reads them now: the members of
// one family read in one turn of the event loop replace those read in an
// earlier turn (a page stepping from day to day listens to the shown day
// only, and the days it left are dropped when they are AutoDispose). Read
// every member a view shows in one go (in its refresh).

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
        if (key.arg)
            replaceOlderMembers(key);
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
    // Drops members of `key`'s family watched in an earlier turn.
    void replaceOlderMembers(const provider_detail::ProviderKey& key);

    QPointer<ProviderContainer> _container;
    quint64 _turn = 1;
    bool _turnOpen = false;
    std::unordered_map<const void*, quint64> _familyTurn;
    std::unordered_map<provider_detail::ProviderKey, ProviderSubscription, provider_detail::ProviderKeyHash>
        _subscriptions;
};
