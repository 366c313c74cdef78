/*
 * Keeps a graph of state cells and carries each change through it. A change marks a cell and its
 * dependents stale inside a batch; when the outermost batch ends, flush recomputes the watched
 * cells, calls listeners and resumes waiting coroutines, in that order. Edges are raw pointers
 * stored on both of their ends, so they are added and removed in pairs. Auto-dispose cells that
 * nothing uses are dropped later, from the event loop. A cell's generation number tells a late
 * computation that it is outdated.
 */
#include "providers/provider.h"

#include "core/utils/async.h"

#include <QMetaObject>

#include <algorithm>

using provider_detail::NodeBase;

ProviderDisposedError::ProviderDisposedError(const QString& name)
    : std::runtime_error(("state cell used after it was disposed: " + name).toStdString())
{
}

ProviderCycleError::ProviderCycleError(const QString& name)
    : std::logic_error(("state cell depends on itself: " + name).toStdString())
{
}

QString provider_detail::describeError(const std::exception_ptr& error)
{
    // Rethrowing a null exception_ptr is undefined behaviour, so no error gives an empty text.
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (...) {
        return Async::describeCurrentException();
    }
}

NodeBase::NodeBase(ProviderContainer* container, ProviderKey key, QString name, ProviderLifetime lifetime)
    : container(container), key(std::move(key)), name(std::move(name)),
      autoDispose(lifetime == ProviderLifetime::AutoDispose)
{
}

NodeBase::~NodeBase() = default;

// --- Ref

std::shared_ptr<NodeBase> Ref::lockNode() const
{
    auto node = _node.lock();
    // A disposed cell can still be locked while somebody else holds it, so the flag is tested as
    // well as the pointer.
    if (!node || node->disposed)
        throw ProviderDisposedError(node ? node->name : QStringLiteral("(none)"));
    return node;
}

void Ref::depend(const std::shared_ptr<NodeBase>& self, NodeBase* dependency, bool futureOnly) const
{
    // A computation that was invalidated meanwhile no longer speaks for the cell.
    if (self->disposed || self->generation != _generation)
        return;
    provider_detail::Access::addDependency(self->container, self.get(), dependency, futureOnly);
}

void Ref::checkNoCycle(const std::shared_ptr<NodeBase>& self, NodeBase* dependency) const
{
    if (self->disposed || self->generation != _generation)
        return;
    // Example: A asks for B while B depends on C and C on A. The walk from B arrives at A, so the
    // new edge would close a loop and this throws.
    if (dependency == self.get() || provider_detail::Access::reaches(self->container, dependency, self.get()))
        throw ProviderCycleError(self->name);
}

void Ref::invalidateSelf() const
{
    auto self = lockNode();
    provider_detail::Access::invalidateNode(self->container, self.get());
}

ProviderContainer& Ref::container() const
{
    return *lockNode()->container;
}

// --- ProviderSubscription

ProviderSubscription::ProviderSubscription(ProviderSubscription&& other) noexcept
    : _node(std::move(other._node)), _id(std::exchange(other._id, 0))
{
    other._node.reset();
}

ProviderSubscription& ProviderSubscription::operator=(ProviderSubscription&& other) noexcept
{
    // Without this test, moving a subscription onto itself would close the listener it is meant to
    // keep.
    if (this != &other) {
        close();
        _node = std::move(other._node);
        other._node.reset();
        _id = std::exchange(other._id, 0);
    }
    return *this;
}

ProviderSubscription::~ProviderSubscription()
{
    close();
}

void ProviderSubscription::close()
{
    // Closing twice, or after the container is gone, is harmless: the cell no longer locks or is
    // marked disposed, so its container pointer is not followed.
    if (auto node = _node.lock(); node && !node->disposed)
        node->container->removeListener(node.get(), _id);
    _node.reset();
    _id = 0;
}

bool ProviderSubscription::isActive() const
{
    auto node = _node.lock();
    return node && !node->disposed;
}

// --- ProviderContainer

ProviderContainer::ProviderContainer(QObject* parent) : QObject(parent) {}

ProviderContainer::~ProviderContainer()
{
    // Set first, so that code running during the teardown can start neither a flush nor a dispose
    // check, and checkAlive throws for it.
    _destroyed = true;
    auto nodes = std::move(_nodes);
    _nodes.clear();
    // Waiters in the resume queue have already left their cells, so both places must be emptied or
    // some coroutines would never go on.
    std::vector<std::shared_ptr<provider_detail::Waiter>> waiters(_pendingResume.begin(),
                                                                  _pendingResume.end());
    _pendingResume.clear();
    for (auto& [key, node] : nodes) {
        node->disposed = true;
        ++node->generation;
        node->dependencies.clear();
        node->dependents.clear();
        node->listeners.clear();
        node->awaiting.clear();
        waiters.insert(waiters.end(), node->waiters.begin(), node->waiters.end());
        node->waiters.clear();
    }
    nodes.clear();
    _families.clear();
    // Whoever still awaits a cell gets ProviderDisposedError.
    for (auto& waiter : waiters) {
        // Taking the handle out before resuming means that a waiter is resumed at most once.
        if (auto handle = std::exchange(waiter->handle, {}))
            handle.resume();
    }
}

void ProviderContainer::checkAlive() const
{
    if (_destroyed)
        throw ProviderDisposedError(QStringLiteral("container"));
}

NodeBase* ProviderContainer::find(const provider_detail::ProviderKey& key) const
{
    auto it = _nodes.find(key);
    return it == _nodes.end() ? nullptr : it->second.get();
}

void ProviderContainer::insertNode(const std::shared_ptr<NodeBase>& node)
{
    // The key must not be present yet: emplace would keep the old cell while the family index took
    // the new one.
    _nodes.emplace(node->key, node);
    if (node->key.arg)
        _families[node->key.id].insert(node.get());
    // A cell read once and never watched is dropped again.
    scheduleDisposeCheck(node.get());
}

void ProviderContainer::invalidateNode(NodeBase* node)
{
    provider_detail::Batch batch(this);
    markStale(node);
}

void ProviderContainer::invalidateFamily(const void* familyId)
{
    provider_detail::Batch batch(this);
    // The loop below walks weak copies rather than the family set itself, so a change to the set
    // cannot break the iteration.
    std::vector<std::weak_ptr<NodeBase>> members;
    if (auto family = _families.find(familyId); family != _families.end()) {
        members.reserve(family->second.size());
        for (NodeBase* node : family->second)
            members.push_back(node->weak_from_this());
    }
    for (auto& weak : members) {
        if (auto node = weak.lock(); node && !node->disposed)
            markStale(node.get());
    }
}

bool ProviderContainer::reaches(NodeBase* from, const NodeBase* to) const
{
    // Depth-first walk with its own stack; `seen` makes it end and visits a cell shared by several
    // paths once. A cell reaches itself, since `from` is compared first.
    std::vector<NodeBase*> stack{from};
    std::unordered_set<NodeBase*> seen{from};
    std::vector<std::shared_ptr<NodeBase>> locked; // keeps awaited cells while walking
    while (!stack.empty()) {
        NodeBase* node = stack.back();
        stack.pop_back();
        if (node == to)
            return true;
        for (const auto& edge : node->dependencies) {
            if (seen.insert(edge.node).second)
                stack.push_back(edge.node);
        }
        // Awaited cells count like dependencies, because two cells awaiting each other would both
        // wait forever.
        for (const auto& awaited : node->awaiting) {
            auto next = awaited.node.lock();
            if (next && !next->disposed && seen.insert(next.get()).second) {
                stack.push_back(next.get());
                locked.push_back(std::move(next));
            }
        }
    }
    return false;
}

void ProviderContainer::markStale(NodeBase* node)
{
    // A stale cell's dependents are stale already; a cell that is computing
    // right now must learn that its inputs moved under it.
    if (node->stale && !node->building)
        return;
    // Marked before the dependents are visited. If A feeds B and C, and both feed D, then D is
    // marked through B and the visit through C returns at once, unless D is computing.
    node->stale = true;
    ++node->generation;
    // Only watched cells are queued for recomputing; the others just stay stale.
    if (node->hasWatchers())
        _pendingFresh.push_back(node->weak_from_this());
    const auto dependents = node->dependents;
    for (const auto& edge : dependents)
        markStale(edge.node);
}

void ProviderContainer::nodeChanged(NodeBase* node, bool settled)
{
    const auto dependents = node->dependents;
    for (const auto& edge : dependents) {
        // A cell that awaits this one's future is not disturbed by the result
        // it is waiting for.
        if (settled && edge.futureOnly)
            continue;
        markStale(edge.node);
    }
    // Several changes before the listeners run cost one notification: the flag stays set until
    // flush takes the cell from the queue.
    if (!node->listeners.empty() && !node->notifyQueued) {
        node->notifyQueued = true;
        _pendingNotify.push_back(node->weak_from_this());
    }
}

void ProviderContainer::addDependency(NodeBase* dependent, NodeBase* dependency, bool futureOnly)
{
    auto& deps = dependent->dependencies;
    auto it = std::find_if(deps.begin(), deps.end(), [&](const auto& e) { return e.node == dependency; });
    // A pair of cells has one edge, and the stricter kind wins. Awaiting the future first and
    // watching the value later turns the edge into a full one; the reverse order leaves it full.
    // The dependents' side must change too, since nodeChanged reads that one.
    if (it != deps.end()) {
        if (!futureOnly && it->futureOnly) {
            it->futureOnly = false;
            for (auto& back : dependency->dependents) {
                if (back.node == dependent)
                    back.futureOnly = false;
            }
        }
        return;
    }
    deps.push_back({dependency, futureOnly});
    dependency->dependents.push_back({dependent, futureOnly});
}

void ProviderContainer::clearDependencies(NodeBase* node)
{
    node->awaiting.clear();
    const auto deps = std::move(node->dependencies);
    node->dependencies.clear();
    for (const auto& edge : deps) {
        auto& back = edge.node->dependents;
        back.erase(std::remove_if(back.begin(), back.end(), [&](const auto& e) { return e.node == node; }),
                   back.end());
        // This cell may have been the last user. The check runs later, so a dependency that gains
        // a user before then survives.
        if (!edge.node->inUse())
            scheduleDisposeCheck(edge.node);
    }
}

quint64 ProviderContainer::addListener(NodeBase* node, std::function<void()> call)
{
    const quint64 id = _nextListenerId++;
    node->listeners.push_back({id, std::move(call)});
    return id;
}

void ProviderContainer::removeListener(NodeBase* node, quint64 id)
{
    auto& list = node->listeners;
    list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& l) { return l.id == id; }), list.end());
    if (!node->inUse())
        scheduleDisposeCheck(node);
}

void ProviderContainer::queueResume(NodeBase* node)
{
    // Waiters are only queued here; flush resumes them after recomputing and notifying, so they go
    // on with the graph up to date.
    for (auto& waiter : node->waiters)
        _pendingResume.push_back(std::move(waiter));
    node->waiters.clear();
}

void ProviderContainer::scheduleDisposeCheck(NodeBase* node)
{
    if (!node->autoDispose || _destroyed)
        return;
    _disposeCandidates.push_back(node->weak_from_this());
    if (_disposeScheduled)
        return;
    _disposeScheduled = true;
    // One queued call serves every candidate collected until it runs. Qt drops the call if the
    // container is destroyed first.
    QMetaObject::invokeMethod(this, [this] { runDisposeChecks(); }, Qt::QueuedConnection);
}

void ProviderContainer::runDisposeChecks()
{
    provider_detail::Batch batch(this);
    // Disposing a cell can release its own dependencies, which become new candidates. If C uses B
    // and B uses A, dropping C can drop B and then A in this same run.
    while (!_disposeCandidates.empty()) {
        const auto candidates = std::move(_disposeCandidates);
        _disposeCandidates.clear();
        for (const auto& weak : candidates) {
            auto node = weak.lock();
            // Tested again, because the cell may have found a user since it was queued.
            if (node && !node->disposed && !node->inUse())
                dispose(node);
        }
    }
    _disposeScheduled = false;
}

void ProviderContainer::dispose(const std::shared_ptr<NodeBase>& node)
{
    _nodes.erase(node->key);
    if (node->key.arg) {
        if (auto family = _families.find(node->key.id); family != _families.end()) {
            family->second.erase(node.get());
            if (family->second.empty())
                _families.erase(family);
        }
    }
    node->disposed = true;
    ++node->generation; // a running computation's result is dropped
    clearDependencies(node.get());
}

void ProviderContainer::endBatch()
{
    // Nested batches only count down; going from 2 to 1 delivers nothing, from 1 to 0 flushes.
    if (--_batchDepth == 0)
        flush();
}

// Delivers what the finished operation caused: first every watched stale
// cell computes, then listeners hear of the cells that changed, then
// coroutines waiting for settled cells go on. Work queued meanwhile is
// handled in the same loop.
void ProviderContainer::flush()
{
    if (_flushing || _destroyed)
        return;
    _flushing = true;
    // Batches opened by the code called below then never get down to zero, and their work is left
    // to this loop.
    ++_batchDepth;
    for (;;) {
        if (!_pendingFresh.empty()) {
            auto node = _pendingFresh.front().lock();
            _pendingFresh.pop_front();
            // The cell may have been recomputed, disposed or left by its watchers since it was
            // queued.
            if (node && !node->disposed && node->stale && node->hasWatchers()) {
                try {
                    node->ensureFresh();
                } catch (...) {
                    Async::reportError(QStringLiteral("providers"),
                                       node->name + ": " + Async::describeCurrentException());
                }
            }
            // Starting over keeps listeners waiting until no watched cell is left in the queue, so
            // they do not see half-updated state.
            continue;
        }
        if (!_pendingNotify.empty()) {
            auto node = _pendingNotify.front().lock();
            _pendingNotify.pop_front();
            if (!node || node->disposed)
                continue;
            // Cleared before the calls, so that a change made by a listener queues another round.
            node->notifyQueued = false;
            // Listeners may add or remove listeners. The copy keeps the iteration valid: one added
            // now waits for the next change, and one removed meanwhile is skipped by the id test.
            const auto listeners = node->listeners;
            for (const auto& listener : listeners) {
                if (node->disposed)
                    break;
                const bool stillThere = std::any_of(node->listeners.begin(), node->listeners.end(),
                                                    [&](const auto& l) { return l.id == listener.id; });
                if (!stillThere)
                    continue;
                try {
                    listener.call();
                } catch (...) {
                    Async::reportError(QStringLiteral("providers"),
                                       node->name + " listener: " + Async::describeCurrentException());
                }
            }
            continue;
        }
        if (!_pendingResume.empty()) {
            auto waiter = std::move(_pendingResume.front());
            _pendingResume.pop_front();
            if (auto handle = std::exchange(waiter->handle, {}))
                handle.resume();
            // One coroutine per turn: whatever it changed is recomputed and announced before the
            // next one resumes.
            continue;
        }
        break;
    }
    --_batchDepth;
    _flushing = false;
}

// --- the process's container

namespace {
ProviderContainer* g_globalContainer = nullptr;
}

ProviderContainer& createGlobalContainer()
{
    if (g_globalContainer)
        throw std::logic_error("the global state container is created once");
    // Lives for the whole process on purpose: nothing tears it down.
    g_globalContainer = new ProviderContainer();
    return *g_globalContainer;
}

ProviderContainer& globalContainer()
{
    if (!g_globalContainer)
        throw std::logic_error("the global state container is not created yet");
    return *g_globalContainer;
}

bool hasGlobalContainer()
{
    // Lets code that may run before createGlobalContainer ask first, since globalContainer throws
    // then.
    return g_globalContainer != nullptr;
}
