#pragma once
// State cells ("providers"): small reactive values that screens, controllers
// and services share through one container.
//
// A cell is declared once, as a constant next to the code that computes it,
// and holds no state of its own: its value lives in a ProviderContainer. The
// process has one container (globalContainer()); tests build their own.
//
//   extern const FutureProvider<QList<Product>> productsProvider;
//   const FutureProvider<QList<Product>> productsProvider{
//       "productsProvider", [](Ref ref) -> QCoro::Task<QList<Product>> { ... }};
//
// Kinds:
//   Provider<T>             a value computed synchronously (usually from other
//                           cells)
//   StateProvider<T>        a value that callers replace (setState/update);
//                           its first value is computed, and computed again
//                           when a cell it watched changes
//   NotifierProvider<N>     one object of class N (derived from Notifier<T>)
//                           per container, whose methods change its state
//   FutureProvider<T>       computed asynchronously (QCoro::Task<T>); its
//                           value is an AsyncValue<T> (loading, data, error)
//                           that keeps the old data while it reloads
//   ProviderFamily<T, K>,   one cell per key; keys compare by value
//   FutureProviderFamily<T, K>   (operator== and qHash(key, seed) or std::hash)
//
// Rules:
//   - a cell computes on first read and caches its value;
//   - invalidate() marks it stale: it computes again on its next read, or at
//     once when someone listens to it; an asynchronous result that arrives
//     after an invalidation is dropped;
//   - a cell that read another through ref.watch() is recomputed when that
//     one changes (ref.watchFuture(): when that one starts a new computation);
//   - listeners (listen(), ProviderWatcher::changed) hear every change, once
//     per cell, after the operation that caused it has finished;
//   - an AutoDispose cell is dropped when nobody listens to it, watches it,
//     awaits it or holds its notifier (checked on the next turn of the event
//     loop);
//   - a cell that depends on itself, through any chain of cells and whether
//     they are synchronous or asynchronous, fails with ProviderCycleError
//     instead of waiting or recomputing for ever.
//
// Asynchronous computations are coroutines: take Ref and the family key by
// value (a reference would dangle after the first co_await), and capture
// nothing that may die before the computation ends.

#include "providers/async_value.h"

#include <QHashFunctions>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <concepts>
#include <coroutine>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

class ProviderContainer;
class Ref;
template <typename T> class Provider;
template <typename T> class StateProvider;
template <typename N> class NotifierProvider;
template <typename T> class FutureProvider;
template <typename T> class Notifier;
template <typename N> class NotifierHandle;

// A cell (or its whole container) was used after it had been dropped.
class ProviderDisposedError : public std::runtime_error {
public:
    explicit ProviderDisposedError(const QString& name);
};

// A cell read itself while computing, directly or through other cells.
class ProviderCycleError : public std::logic_error {
public:
    explicit ProviderCycleError(const QString& name);
};

enum class ProviderLifetime {
    KeepAlive,   // stays in the container for its whole life
    AutoDispose, // dropped when nobody listens to, watches or awaits it
};

namespace provider_detail {

template <typename K>
std::size_t hashKey(const K& key)
{
    if constexpr (requires { { qHash(key, std::size_t(0)) } -> std::convertible_to<std::size_t>; })
        return qHash(key, std::size_t(0));
    else if constexpr (requires { { std::hash<K>{}(key) } -> std::convertible_to<std::size_t>; })
        return std::hash<K>{}(key);
    else
        static_assert(sizeof(K) == 0, "a family key needs qHash(key, seed) or std::hash<Key>");
}

// The key of one member of a family, type-erased.
struct FamilyArg {
    virtual ~FamilyArg() = default;
    // Only called for keys of the same family, hence of the same type.
    virtual bool equals(const FamilyArg& other) const = 0;
    std::size_t hash = 0;
};

template <typename K>
struct FamilyArgOf final : FamilyArg {
    explicit FamilyArgOf(K key) : value(std::move(key)) { hash = hashKey(value); }
    bool equals(const FamilyArg& other) const override
    {
        return static_cast<const FamilyArgOf&>(other).value == value;
    }
    K value;
};

// Identifies one cell in a container: its declaration and, for a family
// member, its key.
struct ProviderKey {
    const void* id = nullptr;
    std::shared_ptr<const FamilyArg> arg;

    bool operator==(const ProviderKey& o) const
    {
        if (id != o.id)
            return false;
        if (!arg || !o.arg)
            return arg == o.arg;
        return arg->hash == o.arg->hash && arg->equals(*o.arg);
    }
};

struct ProviderKeyHash {
    std::size_t operator()(const ProviderKey& k) const
    {
        return std::hash<const void*>{}(k.id) ^ (k.arg ? k.arg->hash * 0x9E3779B97F4A7C15ull : 0);
    }
};

// A coroutine waiting for an asynchronous cell to settle.
struct Waiter {
    std::coroutine_handle<> handle;
};

// One cell inside one container.
class NodeBase : public std::enable_shared_from_this<NodeBase> {
public:
    NodeBase(ProviderContainer* container, ProviderKey key, QString name, ProviderLifetime lifetime);
    virtual ~NodeBase();
    NodeBase(const NodeBase&) = delete;
    NodeBase& operator=(const NodeBase&) = delete;

    // Brings the value up to date: a stale synchronous cell computes again, a
    // stale asynchronous one starts a new computation.
    virtual void ensureFresh() = 0;

    // Someone listens to or awaits the cell: it is kept fresh eagerly.
    bool hasWatchers() const { return !listeners.empty() || keepAlive > 0; }
    bool inUse() const { return hasWatchers() || !dependents.empty(); }

    struct Edge {
        NodeBase* node;
        bool futureOnly; // only a new computation of the watched cell counts
    };
    struct Listener {
        quint64 id;
        std::function<void()> call;
    };

    ProviderContainer* container;
    ProviderKey key;
    QString name;
    bool autoDispose;
    bool stale = true;
    bool building = false;
    bool disposed = false;
    bool notifyQueued = false;
    // Counts computations (and invalidations); a result carries the
    // generation it was started in and is dropped when that has passed.
    quint64 generation = 0;
    std::vector<Edge> dependencies; // cells this one watched in its last computation
    std::vector<Edge> dependents;   // cells that watch this one
    // Cells the running computation awaits right now (only for finding cycles).
    struct Awaited {
        std::weak_ptr<NodeBase> node;
        quint64 generation; // of the computation that awaits it
    };
    std::vector<Awaited> awaiting;
    std::vector<Listener> listeners;
    int keepAlive = 0;
    std::vector<std::shared_ptr<Waiter>> waiters;
};

// Entry points of the container used by the cell nodes and Ref.
struct Access;

// Keeps the container from delivering notifications until the outermost
// operation has finished.
class Batch {
public:
    explicit Batch(ProviderContainer* container);
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

private:
    ProviderContainer* _container;
};

template <typename T> class ValueNode;
template <typename T> class ComputedNode;
template <typename T> class StateNode;
template <typename N> class NotifierNode;
template <typename T> class FutureNode;

// Whether a callable takes all its parameters by value (generic lambdas
// cannot be checked and pass).
template <typename S> struct Signature {
    static constexpr bool byValue = true;
};
template <typename R, typename... A> struct Signature<R(A...)> {
    static constexpr bool byValue = (!std::is_reference_v<A> && ...);
};
template <typename R, typename... A> struct Signature<R(A...) noexcept> : Signature<R(A...)> {};
template <typename R, typename... A> struct Signature<R (*)(A...)> : Signature<R(A...)> {};
template <typename R, typename... A> struct Signature<R (*)(A...) noexcept> : Signature<R(A...)> {};
template <typename R, typename C, typename... A> struct Signature<R (C::*)(A...)> : Signature<R(A...)> {};
template <typename R, typename C, typename... A> struct Signature<R (C::*)(A...) const> : Signature<R(A...)> {};
template <typename R, typename C, typename... A>
struct Signature<R (C::*)(A...) noexcept> : Signature<R(A...)> {};
template <typename R, typename C, typename... A>
struct Signature<R (C::*)(A...) const noexcept> : Signature<R(A...)> {};

template <typename F>
constexpr bool takesParamsByValue()
{
    if constexpr (requires { &F::operator(); })
        return Signature<decltype(&F::operator())>::byValue;
    else
        return Signature<F>::byValue;
}

template <typename T> struct SyncDef {
    QString name;
    ProviderLifetime lifetime;
    std::function<T(Ref, const FamilyArg*)> create;
};
template <typename T> struct FutureDef {
    QString name;
    ProviderLifetime lifetime;
    std::function<QCoro::Task<T>(Ref, const FamilyArg*)> create;
};
template <typename N> struct NotifierDef {
    QString name;
    ProviderLifetime lifetime;
    std::function<std::unique_ptr<N>()> make;
};

} // namespace provider_detail

// The handle a cell's computation (or a notifier) uses to reach other cells.
// Cheap to copy; it refers to the cell, never keeps it alive, and throws
// ProviderDisposedError once the cell has been dropped.
class Ref {
public:
    Ref() = default; // refers to no cell

    // Reads a cell and makes this cell depend on it: when it changes, this
    // cell computes again. Asynchronous cells give their AsyncValue.
    template <typename P> typename P::Value watch(const P& provider) const;
    // Awaits an asynchronous cell's data (rethrows its error) and makes this
    // cell compute again when that cell starts a new computation.
    template <typename T> QCoro::Task<T> watchFuture(const FutureProvider<T>& provider) const;
    // Reads a cell without depending on it.
    template <typename P> typename P::Value read(const P& provider) const;
    // Awaits an asynchronous cell's data without depending on it.
    template <typename T> QCoro::Task<T> future(const FutureProvider<T>& provider) const;
    template <typename P> void invalidate(const P& providerOrFamily) const;
    template <typename P> typename P::Value refresh(const P& provider) const;
    template <typename T> void setState(const StateProvider<T>& provider, T value) const;
    template <typename N> NotifierHandle<N> notifier(const NotifierProvider<N>& provider) const;
    // Marks this cell stale (it computes again on its next read).
    void invalidateSelf() const;
    ProviderContainer& container() const;

private:
    friend struct provider_detail::Access;
    template <typename> friend class provider_detail::ValueNode;
    template <typename> friend class provider_detail::FutureNode;
    Ref(std::weak_ptr<provider_detail::NodeBase> node, quint64 generation)
        : _node(std::move(node)), _generation(generation)
    {
    }
    std::shared_ptr<provider_detail::NodeBase> lockNode() const;
    // Records the dependency when this computation is still the cell's
    // current one.
    void depend(const std::shared_ptr<provider_detail::NodeBase>& self,
                provider_detail::NodeBase* dependency, bool futureOnly) const;
    // Awaits `dependency` on behalf of this computation, failing with
    // ProviderCycleError when it (indirectly) waits for this cell.
    template <typename T>
    QCoro::Task<T> awaitFor(const std::shared_ptr<provider_detail::NodeBase>& self,
                            std::shared_ptr<provider_detail::FutureNode<T>> dependency) const;
    // Throws ProviderCycleError when `dependency` leads back to this cell.
    void checkNoCycle(const std::shared_ptr<provider_detail::NodeBase>& self,
                      provider_detail::NodeBase* dependency) const;

    std::weak_ptr<provider_detail::NodeBase> _node;
    quint64 _generation = 0;
};

// A listener registration; closes itself when destroyed. Move-only.
class ProviderSubscription {
public:
    ProviderSubscription() = default;
    ProviderSubscription(ProviderSubscription&& other) noexcept;
    ProviderSubscription& operator=(ProviderSubscription&& other) noexcept;
    ~ProviderSubscription();

    void close();
    bool isActive() const;

private:
    friend class ProviderContainer;
    ProviderSubscription(std::weak_ptr<provider_detail::NodeBase> node, quint64 id)
        : _node(std::move(node)), _id(id)
    {
    }
    std::weak_ptr<provider_detail::NodeBase> _node;
    quint64 _id = 0;
};

// Holds the values of cells. Not thread-safe: use it on the event loop's
// thread only.
class ProviderContainer : public QObject {
public:
    explicit ProviderContainer(QObject* parent = nullptr);
    ~ProviderContainer() override;

    // The cell's current value, computed when missing or stale. A failed
    // synchronous computation rethrows its error; asynchronous cells give
    // their AsyncValue (and start computing when needed).
    template <typename P> typename P::Value read(const P& provider);
    // Calls `onChange` after every change of the cell, either with no
    // argument or with the new value. The cell is computed at once and kept
    // fresh while the subscription lives.
    template <typename P, typename F> ProviderSubscription listen(const P& provider, F onChange);
    // Awaits the data of an asynchronous cell (waiting out a running
    // computation, and a newer one if it is invalidated meanwhile); rethrows
    // its error.
    template <typename T> QCoro::Task<T> future(const FutureProvider<T>& provider);
    // Marks a cell, or every member of a family, stale. Does nothing for a
    // cell that was never read.
    template <typename P> void invalidate(const P& providerOrFamily);
    // invalidate() and then read().
    template <typename P> typename P::Value refresh(const P& provider);
    // Replaces the value of a state cell (computing its first value before,
    // so that it watches what it depends on).
    template <typename T> void setState(const StateProvider<T>& provider, T value);
    template <typename T, typename F> void update(const StateProvider<T>& provider, F change);
    // The notifier object of a notifier cell, made on first use. The handle
    // keeps the cell (and so the object) alive while it exists; once the
    // container is gone, using it throws ProviderDisposedError.
    template <typename N> NotifierHandle<N> notifier(const NotifierProvider<N>& provider);
    // Whether the cell currently lives in this container.
    template <typename P> bool exists(const P& provider) const;

private:
    friend struct provider_detail::Access;
    friend class provider_detail::Batch;
    friend class ProviderSubscription;
    using NodeBase = provider_detail::NodeBase;

    template <typename P> std::shared_ptr<typename P::Node> nodeFor(const P& provider);
    NodeBase* find(const provider_detail::ProviderKey& key) const;
    void insertNode(const std::shared_ptr<NodeBase>& node);
    void invalidateNode(NodeBase* node);
    void invalidateFamily(const void* familyId);
    // Whether `to` is reached from `from` along what cells watch or await.
    bool reaches(NodeBase* from, const NodeBase* to) const;
    void nodeChanged(NodeBase* node, bool settled);
    void markStale(NodeBase* node);
    void addDependency(NodeBase* dependent, NodeBase* dependency, bool futureOnly);
    void clearDependencies(NodeBase* node);
    quint64 addListener(NodeBase* node, std::function<void()> call);
    void removeListener(NodeBase* node, quint64 id);
    void queueResume(NodeBase* node);
    void scheduleDisposeCheck(NodeBase* node);
    void runDisposeChecks();
    void dispose(const std::shared_ptr<NodeBase>& node);
    void endBatch();
    void flush();
    void checkAlive() const;

    std::unordered_map<provider_detail::ProviderKey, std::shared_ptr<NodeBase>,
                       provider_detail::ProviderKeyHash>
        _nodes;
    // The members of each family, so that invalidating one family does not
    // walk every cell.
    std::unordered_map<const void*, std::unordered_set<NodeBase*>> _families;
    std::deque<std::weak_ptr<NodeBase>> _pendingFresh;
    std::deque<std::weak_ptr<NodeBase>> _pendingNotify;
    std::deque<std::shared_ptr<provider_detail::Waiter>> _pendingResume;
    std::vector<std::weak_ptr<NodeBase>> _disposeCandidates;
    quint64 _nextListenerId = 1;
    int _batchDepth = 0;
    bool _flushing = false;
    bool _disposeScheduled = false;
    bool _destroyed = false;
};

// The one container of the process, created once at start-up and kept for
// the life of the process.
ProviderContainer& createGlobalContainer(); // throws std::logic_error when called twice
ProviderContainer& globalContainer();       // throws std::logic_error before it is created
bool hasGlobalContainer();

// ---------------------------------------------------------------------------
// Cell declarations

template <typename T>
class Provider {
public:
    using Value = T;
    using Node = provider_detail::ComputedNode<T>;

    template <typename F>
        requires std::is_invocable_r_v<T, const F&, Ref>
    Provider(QString name, F compute, ProviderLifetime lifetime = ProviderLifetime::KeepAlive)
        : _def(std::make_shared<const Def>(Def{std::move(name), lifetime,
              [compute = std::move(compute)](Ref ref, const provider_detail::FamilyArg*) {
                  return compute(std::move(ref));
              }}))
    {
    }

    const QString& name() const { return _def->name; }
    provider_detail::ProviderKey key() const { return {_def.get(), _arg}; }
    std::shared_ptr<Node> makeNode(ProviderContainer* c) const { return std::make_shared<Node>(c, key(), _def); }

private:
    template <typename, typename> friend class ProviderFamily;
    using Def = provider_detail::SyncDef<T>;
    Provider(std::shared_ptr<const Def> def, std::shared_ptr<const provider_detail::FamilyArg> arg)
        : _def(std::move(def)), _arg(std::move(arg))
    {
    }
    std::shared_ptr<const Def> _def;
    std::shared_ptr<const provider_detail::FamilyArg> _arg;
};

template <typename T>
class StateProvider {
public:
    using Value = T;
    using Node = provider_detail::StateNode<T>;

    // `initial` computes the first value (and the value after a change of a
    // cell it watched).
    template <typename F>
        requires std::is_invocable_r_v<T, const F&, Ref>
    StateProvider(QString name, F initial, ProviderLifetime lifetime = ProviderLifetime::KeepAlive)
        : _def(std::make_shared<const Def>(Def{std::move(name), lifetime,
              [initial = std::move(initial)](Ref ref, const provider_detail::FamilyArg*) {
                  return initial(std::move(ref));
              }}))
    {
    }

    const QString& name() const { return _def->name; }
    provider_detail::ProviderKey key() const { return {_def.get(), nullptr}; }
    std::shared_ptr<Node> makeNode(ProviderContainer* c) const { return std::make_shared<Node>(c, key(), _def); }

private:
    using Def = provider_detail::SyncDef<T>;
    std::shared_ptr<const Def> _def;
};

template <typename N>
class NotifierProvider {
public:
    using Value = typename N::State;
    using Node = provider_detail::NotifierNode<N>;

    // Makes the notifier with its default constructor.
    explicit NotifierProvider(QString name, ProviderLifetime lifetime = ProviderLifetime::KeepAlive)
        requires std::default_initializable<N>
        : NotifierProvider(std::move(name), [] { return std::make_unique<N>(); }, lifetime)
    {
    }
    NotifierProvider(QString name, std::function<std::unique_ptr<N>()> make,
                     ProviderLifetime lifetime = ProviderLifetime::KeepAlive)
        : _def(std::make_shared<const Def>(Def{std::move(name), lifetime, std::move(make)}))
    {
    }

    const QString& name() const { return _def->name; }
    provider_detail::ProviderKey key() const { return {_def.get(), nullptr}; }
    std::shared_ptr<Node> makeNode(ProviderContainer* c) const { return std::make_shared<Node>(c, key(), _def); }

private:
    using Def = provider_detail::NotifierDef<N>;
    std::shared_ptr<const Def> _def;
};

template <typename T>
class FutureProvider {
public:
    using Value = AsyncValue<T>;
    using Node = provider_detail::FutureNode<T>;

    template <typename F>
        requires std::is_invocable_r_v<QCoro::Task<T>, const F&, Ref>
    FutureProvider(QString name, F compute, ProviderLifetime lifetime = ProviderLifetime::KeepAlive)
        : _def(std::make_shared<const Def>(Def{std::move(name), lifetime,
              [compute = std::move(compute)](Ref ref, const provider_detail::FamilyArg*) {
                  return compute(std::move(ref));
              }}))
    {
        static_assert(provider_detail::takesParamsByValue<F>(),
                      "an asynchronous computation takes Ref by value");
    }

    const QString& name() const { return _def->name; }
    provider_detail::ProviderKey key() const { return {_def.get(), _arg}; }
    std::shared_ptr<Node> makeNode(ProviderContainer* c) const { return std::make_shared<Node>(c, key(), _def); }

private:
    template <typename, typename> friend class FutureProviderFamily;
    using Def = provider_detail::FutureDef<T>;
    FutureProvider(std::shared_ptr<const Def> def, std::shared_ptr<const provider_detail::FamilyArg> arg)
        : _def(std::move(def)), _arg(std::move(arg))
    {
    }
    std::shared_ptr<const Def> _def;
    std::shared_ptr<const provider_detail::FamilyArg> _arg;
};

template <typename T, typename Key>
class ProviderFamily {
public:
    template <typename F>
        requires std::is_invocable_r_v<T, const F&, Ref, const Key&>
    ProviderFamily(QString name, F compute, ProviderLifetime lifetime = ProviderLifetime::KeepAlive)
        : _def(std::make_shared<const Def>(Def{std::move(name), lifetime,
              [compute = std::move(compute)](Ref ref, const provider_detail::FamilyArg* arg) {
                  return compute(std::move(ref), static_cast<const provider_detail::FamilyArgOf<Key>*>(arg)->value);
              }}))
    {
    }

    // The member cell of `key`.
    Provider<T> operator()(Key key) const
    {
        return Provider<T>(_def, std::make_shared<const provider_detail::FamilyArgOf<Key>>(std::move(key)));
    }
    const QString& name() const { return _def->name; }
    const void* familyId() const { return _def.get(); }

private:
    using Def = provider_detail::SyncDef<T>;
    std::shared_ptr<const Def> _def;
};

template <typename T, typename Key>
class FutureProviderFamily {
public:
    template <typename F>
        requires std::is_invocable_r_v<QCoro::Task<T>, const F&, Ref, const Key&>
    FutureProviderFamily(QString name, F compute, ProviderLifetime lifetime = ProviderLifetime::KeepAlive)
        : _def(std::make_shared<const Def>(Def{std::move(name), lifetime,
              [compute = std::move(compute)](Ref ref, const provider_detail::FamilyArg* arg) {
                  return compute(std::move(ref), static_cast<const provider_detail::FamilyArgOf<Key>*>(arg)->value);
              }}))
    {
        static_assert(provider_detail::takesParamsByValue<F>(),
                      "an asynchronous computation takes Ref and the key by value");
    }

    // The member cell of `key`.
    FutureProvider<T> operator()(Key key) const
    {
        return FutureProvider<T>(_def, std::make_shared<const provider_detail::FamilyArgOf<Key>>(std::move(key)));
    }
    const QString& name() const { return _def->name; }
    const void* familyId() const { return _def.get(); }

private:
    using Def = provider_detail::FutureDef<T>;
    std::shared_ptr<const Def> _def;
};

// Base of the objects held by notifier cells. A subclass gives the first
// state in build() and changes it with setState() from its own methods.
template <typename T>
class Notifier {
public:
    using State = T;
    virtual ~Notifier() = default;
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;

    // The current state (valid until the next change).
    const T& state() const;

protected:
    Notifier() = default;
    // The first state; called again when a cell it watched changes (the
    // object itself stays).
    virtual T build() = 0;
    // Replaces the state and notifies the listeners.
    void setState(T next);
    // Reaches other cells; usable from build() on.
    const Ref& ref() const { return _ref; }

private:
    template <typename> friend class provider_detail::NotifierNode;
    provider_detail::ValueNode<T>* _node = nullptr;
    Ref _ref;
};

// The notifier object of a notifier cell, as handed out by notifier(). It
// keeps the cell alive (an AutoDispose cell included) while it exists, so it
// may be kept across a co_await; once the container is gone it throws
// ProviderDisposedError instead of reaching freed memory. A named handle
// converts to N& and dereferences like the reference it replaces:
//
//   auto draft = container.notifier(draftProvider);
//   draft->add(line);            // or: DraftNotifier& d = draft;
template <typename N>
class NotifierHandle {
public:
    NotifierHandle() = default;

    N* get() const
    {
        if (!_node || _node->disposed || !_node->existingNotifier())
            throw ProviderDisposedError(_node ? _node->name : QStringLiteral("(none)"));
        return _node->existingNotifier();
    }
    N* operator->() const { return get(); }
    N& operator*() const { return *get(); }
    // Only a handle that lives on converts: `N& n = container.notifier(cell)`
    // would keep a reference past the handle that keeps the cell alive.
    operator N&() const& { return *get(); }
    operator N&() const&& = delete;
    // False once the cell's container is gone.
    bool isAlive() const { return _node && !_node->disposed; }

private:
    friend class ProviderContainer;
    explicit NotifierHandle(std::shared_ptr<provider_detail::NotifierNode<N>> node);

    std::shared_ptr<provider_detail::NotifierNode<N>> _node;
    std::shared_ptr<void> _hold; // a KeepAlive on the cell
};

// ---------------------------------------------------------------------------
// Implementation

namespace provider_detail {

struct Access {
    static void beginBatch(ProviderContainer* c) { ++c->_batchDepth; }
    static void endBatch(ProviderContainer* c) { c->endBatch(); }
    static void nodeChanged(ProviderContainer* c, NodeBase* n, bool settled) { c->nodeChanged(n, settled); }
    static void clearDependencies(ProviderContainer* c, NodeBase* n) { c->clearDependencies(n); }
    static void addDependency(ProviderContainer* c, NodeBase* dependent, NodeBase* dependency, bool futureOnly)
    {
        c->addDependency(dependent, dependency, futureOnly);
    }
    static void queueResume(ProviderContainer* c, NodeBase* n) { c->queueResume(n); }
    static void scheduleDisposeCheck(ProviderContainer* c, NodeBase* n) { c->scheduleDisposeCheck(n); }
    static void invalidateNode(ProviderContainer* c, NodeBase* n) { c->invalidateNode(n); }
    static bool reaches(ProviderContainer* c, NodeBase* from, const NodeBase* to) { return c->reaches(from, to); }
    template <typename P> static std::shared_ptr<typename P::Node> nodeFor(ProviderContainer* c, const P& p)
    {
        c->checkAlive();
        return c->nodeFor(p);
    }
    template <typename P> static void invalidate(ProviderContainer* c, const P& p) { c->invalidate(p); }
};

inline Batch::Batch(ProviderContainer* container) : _container(container) { Access::beginBatch(container); }
inline Batch::~Batch() { Access::endBatch(_container); }

// Keeps an asynchronous cell alive (and eagerly fresh) while someone awaits it.
class KeepAlive {
public:
    explicit KeepAlive(std::shared_ptr<NodeBase> node) : _node(std::move(node)) { ++_node->keepAlive; }
    ~KeepAlive()
    {
        --_node->keepAlive;
        if (!_node->disposed && !_node->inUse())
            Access::scheduleDisposeCheck(_node->container, _node.get());
    }
    KeepAlive(const KeepAlive&) = delete;
    KeepAlive& operator=(const KeepAlive&) = delete;

private:
    std::shared_ptr<NodeBase> _node;
};

// Suspends until the cell settles (or its container is destroyed).
struct WaitSettled {
    std::shared_ptr<NodeBase> node;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        auto waiter = std::make_shared<Waiter>();
        waiter->handle = handle;
        node->waiters.push_back(std::move(waiter));
    }
    void await_resume() const noexcept {}
};

// A synchronous cell: a value or the error of its computation.
template <typename T>
class ValueNode : public NodeBase {
public:
    using NodeBase::NodeBase;

    void ensureFresh() override
    {
        if (!stale || disposed)
            return;
        if (building)
            throw ProviderCycleError(name);
        Batch batch(container);
        Access::clearDependencies(container, this);
        building = true;
        const quint64 gen = ++generation;
        std::optional<T> next;
        std::exception_ptr error;
        try {
            next.emplace(build(Ref(weak_from_this(), gen)));
        } catch (...) {
            error = std::current_exception();
        }
        building = false;
        if (disposed)
            return;
        // A cell it read may have changed while it computed: then it stays stale.
        if (generation == gen)
            stale = false;
        bool changed = true;
        if constexpr (std::equality_comparable<T>) {
            if (next && _value && !_error && *next == *_value)
                changed = false;
        }
        _value = std::move(next);
        _error = error;
        if (changed)
            Access::nodeChanged(container, this, false);
    }

    const T& current()
    {
        ensureFresh();
        if (_error)
            std::rethrow_exception(_error);
        if (!_value)
            throw ProviderDisposedError(name);
        return *_value;
    }
    T get() { return current(); }

    void set(T value)
    {
        if (disposed)
            throw ProviderDisposedError(name);
        Batch batch(container);
        ensureFresh();
        bool changed = true;
        if constexpr (std::equality_comparable<T>) {
            if (_value && !_error && *_value == value)
                changed = false;
        }
        _value = std::move(value);
        _error = nullptr;
        stale = false;
        if (changed)
            Access::nodeChanged(container, this, false);
    }

protected:
    virtual T build(Ref ref) = 0;

    std::optional<T> _value;
    std::exception_ptr _error;
};

template <typename T>
class ComputedNode : public ValueNode<T> {
public:
    ComputedNode(ProviderContainer* c, ProviderKey key, std::shared_ptr<const SyncDef<T>> def)
        : ValueNode<T>(c, std::move(key), def->name, def->lifetime), _def(std::move(def))
    {
    }

protected:
    T build(Ref ref) override { return _def->create(std::move(ref), this->key.arg.get()); }

private:
    std::shared_ptr<const SyncDef<T>> _def;
};

template <typename T>
class StateNode : public ComputedNode<T> {
public:
    using ComputedNode<T>::ComputedNode;
};

template <typename N>
class NotifierNode : public ValueNode<typename N::State> {
public:
    using State = typename N::State;
    NotifierNode(ProviderContainer* c, ProviderKey key, std::shared_ptr<const NotifierDef<N>> def)
        : ValueNode<State>(c, std::move(key), def->name, def->lifetime), _def(std::move(def))
    {
    }

    N& notifier()
    {
        this->ensureFresh();
        if (!_notifier)
            throw ProviderDisposedError(this->name);
        return *_notifier;
    }
    // The object made so far, without computing (for a handle).
    N* existingNotifier() const { return _notifier.get(); }

protected:
    State build(Ref ref) override
    {
        if (!_notifier) {
            _notifier = _def->make();
            static_cast<Notifier<State>&>(*_notifier)._node = this;
        }
        static_cast<Notifier<State>&>(*_notifier)._ref = ref;
        return static_cast<Notifier<State>&>(*_notifier).build();
    }

private:
    std::shared_ptr<const NotifierDef<N>> _def;
    std::unique_ptr<N> _notifier;
};

template <typename T>
class FutureNode : public NodeBase {
public:
    FutureNode(ProviderContainer* c, ProviderKey key, std::shared_ptr<const FutureDef<T>> def)
        : NodeBase(c, std::move(key), def->name, def->lifetime), _def(std::move(def))
    {
    }

    void ensureFresh() override
    {
        if (!stale || disposed)
            return;
        if (building)
            throw ProviderCycleError(name);
        Batch batch(container);
        Access::clearDependencies(container, this);
        stale = false;
        const quint64 gen = ++generation;
        _state = _state.reloading();
        building = true;
        std::optional<QCoro::Task<T>> task;
        std::exception_ptr error;
        try {
            task.emplace(_def->create(Ref(weak_from_this(), gen), key.arg.get()));
        } catch (...) {
            error = std::current_exception();
        }
        building = false;
        Access::nodeChanged(container, this, false);
        if (task) {
            auto running = run(std::static_pointer_cast<FutureNode>(shared_from_this()), gen, _def,
                               std::move(*task));
            (void)running; // runs on by itself
        } else if (generation == gen) {
            settle(std::nullopt, error);
        }
    }

    AsyncValue<T> get()
    {
        ensureFresh();
        return _state;
    }

    static QCoro::Task<T> awaitValue(std::shared_ptr<FutureNode> node)
    {
        KeepAlive hold(node);
        for (;;) {
            if (node->disposed)
                throw ProviderDisposedError(node->name);
            {
                Batch batch(node->container);
                node->ensureFresh();
            }
            if (!node->_state.isLoading()) {
                if (node->_state.hasError())
                    std::rethrow_exception(node->_state.error());
                co_return *node->_state.value();
            }
            // A named awaiter: g++ 12 may destroy a temporary in a co_await
            // expression twice.
            WaitSettled settled{node};
            co_await settled;
        }
    }

private:
    static QCoro::Task<> run(std::weak_ptr<FutureNode> weak, quint64 gen,
                             std::shared_ptr<const FutureDef<T>> keepDef, QCoro::Task<T> task)
    {
        std::optional<T> value;
        std::exception_ptr error;
        try {
            value.emplace(co_await std::move(task));
        } catch (...) {
            error = std::current_exception();
        }
        auto node = weak.lock();
        // Dropped, or invalidated since this computation started.
        if (!node || node->disposed || node->generation != gen)
            co_return;
        node->settle(std::move(value), error);
    }

    void settle(std::optional<T> value, std::exception_ptr error)
    {
        awaiting.clear();
        Batch batch(container);
        _state = value ? AsyncValue<T>::data(std::move(*value)) : AsyncValue<T>::failure(error);
        Access::nodeChanged(container, this, true);
        Access::queueResume(container, this);
    }

    std::shared_ptr<const FutureDef<T>> _def;
    AsyncValue<T> _state;
};

} // namespace provider_detail

// --- NotifierHandle

template <typename N>
NotifierHandle<N>::NotifierHandle(std::shared_ptr<provider_detail::NotifierNode<N>> node)
    : _node(std::move(node)), _hold(std::make_shared<provider_detail::KeepAlive>(_node))
{
}

// --- Notifier

template <typename T>
const T& Notifier<T>::state() const
{
    if (!_node)
        throw std::logic_error("Notifier: used before its container made it");
    return _node->current();
}

template <typename T>
void Notifier<T>::setState(T next)
{
    if (!_node)
        throw std::logic_error("Notifier: used before its container made it");
    _node->set(std::move(next));
}

// --- Ref

template <typename P>
typename P::Value Ref::watch(const P& provider) const
{
    auto self = lockNode();
    provider_detail::Batch batch(self->container);
    auto dependency = provider_detail::Access::nodeFor(self->container, provider);
    if (dependency.get() == self.get())
        throw ProviderCycleError(self->name);
    // Read first, then depend: the read may start the dependency's
    // computation, which must not count as a change for this cell.
    std::optional<typename P::Value> value;
    try {
        value.emplace(dependency->get());
    } catch (const ProviderCycleError&) {
        throw;
    } catch (...) {
        checkNoCycle(self, dependency.get());
        depend(self, dependency.get(), false);
        throw;
    }
    // The read may have computed cells that lead back here (an asynchronous
    // cell is not "building" while it awaits, so only the graph tells).
    checkNoCycle(self, dependency.get());
    depend(self, dependency.get(), false);
    return std::move(*value);
}

template <typename T>
QCoro::Task<T> Ref::watchFuture(const FutureProvider<T>& provider) const
{
    auto self = lockNode();
    provider_detail::Batch batch(self->container);
    auto dependency = provider_detail::Access::nodeFor(self->container, provider);
    if (dependency.get() == self.get())
        throw ProviderCycleError(self->name);
    checkNoCycle(self, dependency.get());
    auto task = awaitFor<T>(self, dependency);
    depend(self, dependency.get(), true);
    return task;
}

template <typename T>
QCoro::Task<T> Ref::awaitFor(const std::shared_ptr<provider_detail::NodeBase>& self,
                             std::shared_ptr<provider_detail::FutureNode<T>> dependency) const
{
    // While this computation awaits `dependency`, a computation started by
    // it that awaits or watches this cell closes a cycle and fails.
    const bool current = !self->disposed && self->generation == _generation;
    if (current)
        self->awaiting.push_back({dependency, _generation});
    struct Forget {
        std::weak_ptr<provider_detail::NodeBase> self;
        provider_detail::NodeBase* dependency;
        quint64 generation;
        Forget(std::weak_ptr<provider_detail::NodeBase> s, provider_detail::NodeBase* d, quint64 g)
            : self(std::move(s)), dependency(d), generation(g)
        {
        }
        Forget(Forget&& o) noexcept : self(std::move(o.self)), dependency(o.dependency), generation(o.generation)
        {
            o.self.reset();
        }
        Forget(const Forget&) = delete;
        ~Forget()
        {
            auto node = self.lock();
            if (!node)
                return;
            auto& list = node->awaiting;
            for (auto it = list.begin(); it != list.end(); ++it) {
                if (it->generation == generation && it->node.lock().get() == dependency) {
                    list.erase(it);
                    break;
                }
            }
        }
    };
    return [](Forget forget, std::shared_ptr<provider_detail::FutureNode<T>> node) -> QCoro::Task<T> {
        (void)forget;
        co_return co_await provider_detail::FutureNode<T>::awaitValue(std::move(node));
    }(Forget{current ? std::weak_ptr<provider_detail::NodeBase>(self) : std::weak_ptr<provider_detail::NodeBase>(),
             dependency.get(), _generation},
      std::move(dependency));
}

template <typename P>
typename P::Value Ref::read(const P& provider) const
{
    auto self = lockNode();
    provider_detail::Batch batch(self->container);
    auto node = provider_detail::Access::nodeFor(self->container, provider);
    if (node.get() == self.get())
        throw ProviderCycleError(self->name);
    return node->get();
}

template <typename T>
QCoro::Task<T> Ref::future(const FutureProvider<T>& provider) const
{
    auto self = lockNode();
    provider_detail::Batch batch(self->container);
    auto dependency = provider_detail::Access::nodeFor(self->container, provider);
    if (dependency.get() == self.get())
        throw ProviderCycleError(self->name);
    checkNoCycle(self, dependency.get());
    return awaitFor<T>(self, dependency);
}

template <typename P>
void Ref::invalidate(const P& providerOrFamily) const
{
    container().invalidate(providerOrFamily);
}

template <typename P>
typename P::Value Ref::refresh(const P& provider) const
{
    return container().refresh(provider);
}

template <typename T>
void Ref::setState(const StateProvider<T>& provider, T value) const
{
    container().setState(provider, std::move(value));
}

template <typename N>
NotifierHandle<N> Ref::notifier(const NotifierProvider<N>& provider) const
{
    return container().notifier(provider);
}

// --- ProviderContainer

template <typename P>
std::shared_ptr<typename P::Node> ProviderContainer::nodeFor(const P& provider)
{
    const provider_detail::ProviderKey key = provider.key();
    if (auto it = _nodes.find(key); it != _nodes.end())
        return std::static_pointer_cast<typename P::Node>(it->second);
    auto node = provider.makeNode(this);
    insertNode(node);
    return node;
}

template <typename P>
typename P::Value ProviderContainer::read(const P& provider)
{
    checkAlive();
    provider_detail::Batch batch(this);
    return nodeFor(provider)->get();
}

template <typename P, typename F>
ProviderSubscription ProviderContainer::listen(const P& provider, F onChange)
{
    checkAlive();
    provider_detail::Batch batch(this);
    auto node = nodeFor(provider);
    std::function<void()> call;
    if constexpr (std::is_invocable_v<F&, const typename P::Value&>) {
        std::weak_ptr<typename P::Node> weak = node;
        call = [weak, f = std::move(onChange)]() mutable {
            if (auto n = weak.lock())
                f(n->get());
        };
    } else {
        static_assert(std::is_invocable_v<F&>, "a listener takes the new value or nothing");
        call = std::move(onChange);
    }
    // The first computation is not a change the listener hears of.
    node->ensureFresh();
    const quint64 id = addListener(node.get(), std::move(call));
    return ProviderSubscription(node, id);
}

template <typename T>
QCoro::Task<T> ProviderContainer::future(const FutureProvider<T>& provider)
{
    checkAlive();
    provider_detail::Batch batch(this);
    return provider_detail::FutureNode<T>::awaitValue(nodeFor(provider));
}

template <typename P>
void ProviderContainer::invalidate(const P& providerOrFamily)
{
    checkAlive();
    if constexpr (requires { providerOrFamily.familyId(); }) {
        invalidateFamily(providerOrFamily.familyId());
    } else if (NodeBase* node = find(providerOrFamily.key())) {
        invalidateNode(node);
    }
}

template <typename P>
typename P::Value ProviderContainer::refresh(const P& provider)
{
    checkAlive();
    provider_detail::Batch batch(this);
    invalidate(provider);
    return read(provider);
}

template <typename T>
void ProviderContainer::setState(const StateProvider<T>& provider, T value)
{
    checkAlive();
    provider_detail::Batch batch(this);
    nodeFor(provider)->set(std::move(value));
}

template <typename T, typename F>
void ProviderContainer::update(const StateProvider<T>& provider, F change)
{
    checkAlive();
    provider_detail::Batch batch(this);
    auto node = nodeFor(provider);
    node->set(change(node->current()));
}

template <typename N>
NotifierHandle<N> ProviderContainer::notifier(const NotifierProvider<N>& provider)
{
    checkAlive();
    provider_detail::Batch batch(this);
    auto node = nodeFor(provider);
    node->notifier();
    return NotifierHandle<N>(std::move(node));
}

template <typename P>
bool ProviderContainer::exists(const P& provider) const
{
    return find(provider.key()) != nullptr;
}
