/*
 * Runs cells of a ProviderContainer through reads, invalidations, subscriptions and disposal, and
 * checks when each computes, what it caches and who hears of it. Asynchronous cells mostly draw
 * their results from a Source, which keeps one Deferred per computation; the test answers these by
 * index, so it decides the order in which results arrive. Answering resumes the waiting coroutine
 * inside the call, so the next line can already check the outcome. Where the container or a
 * watcher puts work off, the test delivers the posted events itself. Containers are declared after
 * the providers they read and so are destroyed before them.
 */
#include "providers/provider.h"
#include "providers/provider_watcher.h"

#include "core/utils/date_time.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <coroutine>

namespace {

// A result the test hands to a waiting computation by hand.
template <typename T>
class Deferred {
public:
    // Copies of a Deferred share one State, so the copy kept by the test can answer a coroutine
    // that waits on another copy. Whichever of value and error is set ends the wait.
    struct State {
        std::optional<T> value;
        std::exception_ptr error;
        // Room for one coroutine: a Deferred serves a single wait at a time.
        std::coroutine_handle<> waiter;
    };
    struct Awaiter {
        // Shared ownership keeps the state alive while a coroutine is suspended on it, even after
        // the Deferred objects themselves are gone.
        std::shared_ptr<State> s;
        // An answer given before the wait means no suspension at all.
        bool await_ready() const noexcept { return s->value || s->error; }
        void await_suspend(std::coroutine_handle<> h) { s->waiter = h; }
        T await_resume()
        {
            if (s->error)
                std::rethrow_exception(s->error);
            // Copied out, so the state keeps its value.
            return *s->value;
        }
    };

    Awaiter wait() const { return {_s}; }
    void resolve(T value)
    {
        // Stored before the resume, because the resumed coroutine reads it at once in
        // await_resume.
        _s->value = std::move(value);
        resume();
    }
    void fail(const char* message)
    {
        // A std::runtime_error, so that capture() finds the message through std::exception.
        _s->error = std::make_exception_ptr(std::runtime_error(message));
        resume();
    }

private:
    void resume()
    {
        // The slot is emptied before the coroutine runs. A second answer to the same Deferred
        // therefore finds no handle and resumes nothing, which lets tests end by resolving every
        // call, answered or not.
        if (auto h = std::exchange(_s->waiter, {}))
            h.resume();
    }
    std::shared_ptr<State> _s = std::make_shared<State>();
};

// Every computation of a cell backed by a Source waits for its own Deferred.
template <typename T>
struct Source {
    // In the order the computations started: calls[0] belongs to the first one. The size is the
    // number of computations so far.
    std::vector<Deferred<T>> calls;
    // A QCoro task runs at once up to its first suspension, so the new entry is in calls by the
    // time this returns.
    QCoro::Task<T> next()
    {
        Deferred<T> d;
        // The vector may move its entries as it grows; the shared state stays where it is, so a
        // waiting coroutine is not affected.
        calls.push_back(d);
        auto awaiter = d.wait();
        co_return co_await awaiter;
    }
};

// The outcome of a task, caught without an event loop.
template <typename T>
struct Outcome {
    std::optional<T> value;
    QString error;
    // Set on success and on failure alike, so a test can tell a task that failed from one that
    // still waits.
    bool done = false;
};

// Task and outcome are taken by value: both then live in the coroutine frame for as long as the
// task is suspended. Exceptions end here as text, since nobody awaits this coroutine.
template <typename T>
QCoro::Task<> capture(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> out)
{
    try {
        out->value = co_await std::move(task);
    } catch (const std::exception& e) {
        out->error = QString::fromUtf8(e.what());
    }
    out->done = true;
}

template <typename T>
std::shared_ptr<Outcome<T>> start(QCoro::Task<T> task)
{
    auto out = std::make_shared<Outcome<T>>();
    // The returned task is dropped and the coroutine goes on by itself; the shared outcome is the
    // only link back to the test.
    capture(std::move(task), out);
    return out;
}

// Unused cells are dropped by a check that is put off until posted events are delivered. Calling
// this stands for one turn of the event loop.
void runDisposeChecks()
{
    QCoreApplication::sendPostedEvents();
}

} // namespace

TEST(Providers, SyncCellComputesOnFirstReadAndCaches)
{
    int runs = 0;
    // Every run gives another number, 10, 20, 30, so a value tells which run it came from.
    const Provider<int> answer("answer", [&runs](Ref) { return ++runs * 10; });
    ProviderContainer c;

    EXPECT_FALSE(c.exists(answer));
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(c.read(answer), 10);
    EXPECT_EQ(c.read(answer), 10);
    EXPECT_EQ(runs, 1);

    // Invalidation only marks it: it computes on the next read.
    c.invalidate(answer);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(c.read(answer), 20);
    // Unlike invalidate, refresh computes right away and returns the new value: the third run, 30.
    EXPECT_EQ(c.refresh(answer), 30);

    // Each container holds its own values.
    ProviderContainer other;
    // The run counter belongs to the test and not to a container, so the first read here is run
    // four.
    EXPECT_EQ(other.read(answer), 40);
    EXPECT_EQ(c.read(answer), 30);
}

TEST(Providers, SyncErrorIsCachedAndRethrownUntilInvalidated)
{
    bool fail = true;
    int runs = 0;
    const Provider<int> cell("cell", [&](Ref) {
        ++runs;
        if (fail)
            throw std::runtime_error("store is closed");
        return 5;
    });
    ProviderContainer c;
    EXPECT_THROW(c.read(cell), std::runtime_error);
    // The stored error is thrown again without another run, as the count of one below shows.
    EXPECT_THROW(c.read(cell), std::runtime_error);
    EXPECT_EQ(runs, 1);
    fail = false;
    // The cell cannot see that the flag has changed; without this call it would go on throwing the
    // stored error.
    c.invalidate(cell);
    EXPECT_EQ(c.read(cell), 5);
}

TEST(Providers, AsyncCellGoesFromLoadingToDataAndCaches)
{
    Source<QString> src;
    const FutureProvider<QString> name("name", [&src](Ref) { return src.next(); });
    ProviderContainer c;

    // A snapshot: it does not change when the cell does, so it is read again after the answer.
    AsyncValue<QString> v = c.read(name);
    EXPECT_TRUE(v.isLoading());
    EXPECT_FALSE(v.hasValue());
    ASSERT_EQ(src.calls.size(), 1u);
    EXPECT_TRUE(c.read(name).isLoading()); // no second computation while the first runs
    EXPECT_EQ(src.calls.size(), 1u);

    src.calls[0].resolve("Kassa");
    v = c.read(name);
    EXPECT_FALSE(v.isLoading());
    EXPECT_EQ(v.value(), QString("Kassa"));
    // Calls exactly one of the three functions, here the one for data, and returns its result.
    EXPECT_EQ(v.when([](const QString& s) { return s; }, [] { return QString("loading"); },
                     [](const QString& e) { return e; }),
              "Kassa");
    EXPECT_EQ(src.calls.size(), 1u);
}

TEST(Providers, AsyncErrorThenRecoveryAfterInvalidation)
{
    Source<int> src;
    const FutureProvider<int> count("count", [&src](Ref) { return src.next(); });
    ProviderContainer c;

    // Starts the computation, so that calls[0] exists to be failed.
    c.read(count);
    src.calls[0].fail("box is locked");
    AsyncValue<int> v = c.read(count);
    EXPECT_TRUE(v.hasError());
    EXPECT_FALSE(v.isLoading());
    EXPECT_EQ(v.errorText(), "box is locked");
    EXPECT_EQ(v.when([](int) { return QString("data"); }, [] { return QString("loading"); },
                     [](const QString& e) { return "error: " + e; }),
              "error: box is locked");
    // The cell already holds its error, so the future ends at once with it and starts no
    // computation.
    auto awaited = start(c.future(count));
    EXPECT_TRUE(awaited->done);
    EXPECT_EQ(awaited->error, "box is locked");

    // Nothing retries by itself.
    EXPECT_EQ(src.calls.size(), 1u);
    c.invalidate(count);
    EXPECT_TRUE(c.read(count).isLoading());
    // The read after the invalidation made the second call, so the answer belongs at index 1.
    src.calls[1].resolve(3);
    EXPECT_EQ(c.read(count).value(), 3);
}

TEST(Providers, ResultArrivingAfterInvalidationIsDropped)
{
    Source<QString> src;
    const FutureProvider<QString> cell("cell", [&src](Ref) { return src.next(); });

    // Cases: which of the two computations answers first.
    for (bool oldAnswersFirst : {true, false}) {
        SCOPED_TRACE(oldAnswersFirst ? "old first" : "new first");
        // The source outlives the passes; clearing it makes 0 the old and 1 the new computation in
        // each of them.
        src.calls.clear();
        ProviderContainer c;
        c.read(cell);
        c.invalidate(cell);
        EXPECT_EQ(src.calls.size(), 1u); // nobody listens: nothing starts until the next read
        c.read(cell);
        ASSERT_EQ(src.calls.size(), 2u);

        if (oldAnswersFirst) {
            src.calls[0].resolve("stale");
            // The dropped answer must not end the loading state either, for the second computation
            // still runs.
            EXPECT_TRUE(c.read(cell).isLoading());
            EXPECT_FALSE(c.read(cell).hasValue());
            src.calls[1].resolve("fresh");
        } else {
            src.calls[1].resolve("fresh");
            // Now the old answer comes last, when the cell already holds its value, and must not
            // overwrite it.
            src.calls[0].resolve("stale");
        }
        EXPECT_EQ(c.read(cell).value(), QString("fresh"));
        EXPECT_FALSE(c.read(cell).isLoading());
    }
}

TEST(Providers, ReloadKeepsShowingTheOldValue)
{
    Source<int> src;
    const FutureProvider<int> total("total", [&src](Ref) { return src.next(); });
    ProviderContainer c;
    std::vector<QString> shown;
    // Listening computes the cell by itself: calls[0] exists without any read. The loading state
    // it starts in is not reported, which is why no spinner appears in the expected list.
    auto sub = c.listen(total, [&](const AsyncValue<int>& v) {
        // A reloading value still takes the data branch, so the old number is shown and only the
        // suffix tells that newer data is on its way.
        shown.push_back(v.when([](int n) { return QString::number(n); }, [] { return QString("spinner"); },
                               [](const QString&) { return QString("error"); }));
        if (v.isReloading())
            shown.back() += " (reloading)";
    });
    src.calls[0].resolve(100);
    // A listened cell starts again at once after an invalidation.
    c.invalidate(total);
    ASSERT_EQ(src.calls.size(), 2u);
    EXPECT_TRUE(c.read(total).isReloading());
    EXPECT_EQ(c.read(total).value(), 100);
    src.calls[1].resolve(120);
    // Three reports: the first load, the start of the reload with the old number, and the new
    // number.
    EXPECT_EQ(shown, (std::vector<QString>{"100", "100 (reloading)", "120"}));
}

namespace {
// A family key needs equality and a hash, both by value, so that two filters built separately lead
// to the same cell.
struct DayFilter {
    QString employeeId;
    int day = 0;
    bool operator==(const DayFilter&) const = default;
};
// Must hash no field that operator== ignores: equal filters have to give equal hashes, or one key
// would get two cells.
size_t qHash(const DayFilter& f, size_t seed = 0)
{
    return qHashMulti(seed, f.employeeId, f.day);
}
} // namespace

TEST(Providers, FamiliesKeepOneCellPerKeyComparedByValue)
{
    std::vector<QString> computed;
    const ProviderFamily<QString, QString> greeting("greeting", [&](Ref, const QString& who) {
        computed.push_back(who);
        return "salom, " + who;
    });
    Source<int> src;
    std::vector<DayFilter> asked;
    const FutureProviderFamily<int, DayFilter> sales("sales", [&](Ref, DayFilter f) {
        // One entry per computation, so its size tells how many cells were really computed.
        asked.push_back(f);
        return src.next();
    });
    ProviderContainer c;

    EXPECT_EQ(c.read(greeting("Ali")), "salom, Ali");
    EXPECT_EQ(c.read(greeting(QStringLiteral("Al") + "i")), "salom, Ali"); // an equal key, not the same object
    EXPECT_EQ(c.read(greeting("Vali")), "salom, Vali");
    EXPECT_EQ(computed, (std::vector<QString>{"Ali", "Vali"}));

    c.read(sales({"e1", 1}));
    c.read(sales({"e1", 1}));
    c.read(sales({"e1", 2}));
    c.read(sales({"e2", 1}));
    // Four reads but three different keys, since the first filter was asked for twice.
    ASSERT_EQ(asked.size(), 3u);
    src.calls[0].resolve(10);
    src.calls[1].resolve(20);
    src.calls[2].resolve(30);
    EXPECT_EQ(c.read(sales({"e1", 1})).value(), 10);
    EXPECT_EQ(c.read(sales({"e1", 2})).value(), 20);
    EXPECT_EQ(c.read(sales({"e2", 1})).value(), 30);

    // One member, then the whole family.
    c.invalidate(sales({"e1", 2}));
    c.read(sales({"e1", 1}));
    c.read(sales({"e1", 2}));
    // Only the invalidated member computed again: 3 + 1 = 4. The other read was served from its
    // cell.
    EXPECT_EQ(asked.size(), 4u);
    c.invalidate(sales);
    c.read(sales({"e1", 1}));
    c.read(sales({"e2", 1}));
    // Both members read after the family was invalidated computed again: 4 + 2 = 6.
    EXPECT_EQ(asked.size(), 6u);
    c.invalidate(greeting);
    c.read(greeting("Ali"));
    // Ali, Vali, and Ali once more.
    EXPECT_EQ(computed.size(), 3u);

    // Date ranges are keys too.
    int rangeRuns = 0;
    using Range = std::pair<DateTime, DateTime>;
    const ProviderFamily<int, Range> days("days", [&](Ref, const Range& r) {
        ++rangeRuns;
        // Microseconds divided by those of one day: 1 May to 8 May gives 7.
        return int((r.second.microsecondsSinceEpoch() - r.first.microsecondsSinceEpoch()) / 86400000000LL);
    });
    EXPECT_EQ(c.read(days({DateTime::local(2024, 5, 1), DateTime::local(2024, 5, 8)})), 7);
    EXPECT_EQ(c.read(days({DateTime::local(2024, 4, 31), DateTime::local(2024, 5, 8)})), 7); // rolls over to 1 May
    // Both ranges start at the same moment, so the second read found the cell of the first.
    EXPECT_EQ(rangeRuns, 1);
    // Lets the computations that still wait run to their end; those answered before ignore the
    // second answer.
    for (auto& call : src.calls)
        call.resolve(0);
}

TEST(Providers, DependentCellRecomputesWhenWhatItWatchesChanges)
{
    const StateProvider<int> price("price", [](Ref) { return 100; });
    const StateProvider<int> amount("amount", [](Ref) { return 2; });
    int totalRuns = 0;
    const Provider<int> total("total", [&](Ref ref) {
        ++totalRuns;
        // With price 100 and amount 2 this is 200, and the tax cell below adds 100 / 10 to give
        // 210.
        return ref.watch(price) * ref.watch(amount);
    });
    // Two paths from price to the label: the label must never see a mix of
    // old and new values.
    const Provider<int> withTax("withTax", [&](Ref ref) { return ref.watch(total) + ref.watch(price) / 10; });
    int labelRuns = 0;
    const Provider<QString> label("label", [&](Ref ref) {
        ++labelRuns;
        return QString::number(ref.watch(total)) + "/" + QString::number(ref.watch(withTax));
    });
    ProviderContainer c;

    std::vector<QString> heard;
    auto sub = c.listen(label, [&](const QString& s) { heard.push_back(s); });
    EXPECT_EQ(c.read(label), "200/210");
    c.setState(price, 150);
    c.setState(amount, 3);
    c.update(amount, [](int a) { return a; }); // the same value: no change
    // Price 150 gives 300 and 300 + 15; amount 3 then gives 450 and 450 + 15. A mixed state such
    // as 300/310 would show up here as an extra entry.
    EXPECT_EQ(heard, (std::vector<QString>{"300/315", "450/465"}));
    // The first computation and one per real change. Setting an equal value adds no run, and the
    // label runs once per change although two of its inputs changed.
    EXPECT_EQ(labelRuns, 3);
    EXPECT_EQ(totalRuns, 3);

    // Without listeners a dependent waits for its next read.
    sub.close();
    c.setState(price, 10);
    EXPECT_EQ(totalRuns, 3);
    // The amount is still 3 from before, so the waiting change of price gives 10 * 3.
    EXPECT_EQ(c.read(total), 30);
}

TEST(Providers, AsyncCellRestartsWhenWatchedStateChangesAndDropsTheOldResult)
{
    const StateProvider<QString> employee("employee", [](Ref) { return QString("admin"); });
    Source<QString> src;
    std::vector<QString> askedFor;
    const FutureProvider<QString> orders("orders", [&](Ref ref) {
        // Watched before the request is made, so the cell is bound to the employee while its first
        // answer is still open.
        askedFor.push_back(ref.watch(employee));
        return src.next();
    });
    ProviderContainer c;
    // The listener keeps the cell in use, so a change of employee restarts it at once and not at
    // the next read.
    auto sub = c.listen(orders, [] {});
    c.setState(employee, QString("waiter"));
    EXPECT_EQ(askedFor, (std::vector<QString>{"admin", "waiter"}));
    // The answer for the employee before the change. It must not be shown under the new one.
    src.calls[0].resolve("admin's orders");
    EXPECT_TRUE(c.read(orders).isLoading());
    src.calls[1].resolve("waiter's orders");
    EXPECT_EQ(c.read(orders).value(), QString("waiter's orders"));
}

TEST(Providers, StateBuiltFromAsyncCellIsRebuiltWhenItLoads)
{
    // The logged-in employee: a placeholder until the saved one has loaded;
    // the load replaces a state set in between.
    Source<QString> saved;
    const FutureProvider<QString> savedEmployee("savedEmployee", [&saved](Ref) { return saved.next(); });
    // Watching the loading cell ties this state to it. Until the load is done the fallback leads
    // to the placeholder; when it completes, the builder runs again and its result replaces
    // whatever was set by hand.
    const StateProvider<QString> current("current", [&](Ref ref) {
        return ref.watch(savedEmployee).valueOr(QString()).isEmpty()
                   ? QString("Admin")
                   : *ref.watch(savedEmployee).value();
    });
    ProviderContainer c;
    EXPECT_EQ(c.read(current), "Admin");
    c.setState(current, QString("Karim"));
    EXPECT_EQ(c.read(current), "Karim");
    saved.calls[0].resolve("Aziz");
    // Karim was set before the load finished, so the rebuilt state wins over it.
    EXPECT_EQ(c.read(current), "Aziz");
    c.setState(current, QString("Karim"));
    // The saved employee changes no more, so nothing rebuilds the state and the set value stays.
    EXPECT_EQ(c.read(current), "Karim");
}

TEST(Providers, WatchingAFutureRecomputesOnlyOnANewComputation)
{
    Source<int> base;
    const FutureProvider<int> rate("rate", [&base](Ref) { return base.next(); });
    int runs = 0;
    const FutureProvider<int> price("price", [&runs, &rate](Ref ref) -> QCoro::Task<int> {
        ++runs;
        // Depends on the computation of the rate and not on each of its states: going from loading
        // to data does not count as a change.
        const int r = co_await ref.watchFuture(rate);
        co_return r * 2;
    });
    ProviderContainer c;
    auto awaited = start(c.future(price));
    EXPECT_FALSE(awaited->done);
    // One answer finishes the whole chain: the rate, the price that awaits it, and the task that
    // awaits the price. 5 * 2 = 10.
    base.calls[0].resolve(5);
    ASSERT_TRUE(awaited->done);
    EXPECT_EQ(awaited->value, 10);
    EXPECT_EQ(runs, 1);

    c.invalidate(rate);
    EXPECT_EQ(c.read(price).value(), 10); // kept while reloading
    EXPECT_TRUE(c.read(price).isLoading());
    base.calls[1].resolve(7);
    EXPECT_EQ(c.read(price).value(), 14);
    // One run per computation of the rate. Its loading and data states did not add further runs.
    EXPECT_EQ(runs, 2);
}

TEST(Providers, FutureWaitsOutAnInvalidationAndFailsWhenTheContainerGoes)
{
    Source<int> src;
    const FutureProvider<int> cell("cell", [&src](Ref) { return src.next(); });
    // Held by pointer, so that the test can destroy it while a future still waits.
    auto c = std::make_unique<ProviderContainer>();

    auto first = start(c->future(cell));
    c->invalidate(cell); // awaited: starts again at once
    ASSERT_EQ(src.calls.size(), 2u);
    src.calls[0].resolve(1);
    // The first computation was replaced, so its answer does not complete the waiting future; the
    // future goes on to the second one.
    EXPECT_FALSE(first->done);
    src.calls[1].resolve(2);
    ASSERT_TRUE(first->done);
    EXPECT_EQ(first->value, 2);

    c->invalidate(cell);
    // Nobody waited when the cell was invalidated, so it is this call that starts the third
    // computation, calls[2].
    auto second = start(c->future(cell));
    EXPECT_FALSE(second->done);
    // Destroying the container ends the open futures with an error; otherwise whoever awaits them
    // would be left suspended.
    c.reset();
    ASSERT_TRUE(second->done);
    EXPECT_FALSE(second->value);
    EXPECT_TRUE(second->error.contains("disposed"));
    src.calls[2].resolve(3); // a result for a container that is gone
}

TEST(Providers, AutoDisposeDropsUnwatchedCells)
{
    Source<int> src;
    const FutureProvider<int> stats("stats", [&src](Ref) { return src.next(); }, ProviderLifetime::AutoDispose);
    const FutureProvider<int> kept("kept", [&src](Ref) { return src.next(); });
    int viewRuns = 0;
    const Provider<int> view("view", [&](Ref ref) {
        ++viewRuns;
        // Before the first answer this gives -1. The watch also makes this cell a user of the
        // other one and so keeps it alive.
        return ref.watch(stats).valueOr(-1);
    }, ProviderLifetime::AutoDispose);
    ProviderContainer c;

    {
        // The subscription ends with the block, and the cell then has no user left. Its
        // computation is calls[0], the kept cell's is calls[1].
        auto sub = c.listen(stats, [] {});
        c.read(kept);
        runDisposeChecks();
        EXPECT_TRUE(c.exists(stats));
        src.calls[0].resolve(7);
    }
    runDisposeChecks();
    EXPECT_FALSE(c.exists(stats));
    EXPECT_TRUE(c.exists(kept));

    // Read once without listening: computed, then dropped; its late result
    // goes nowhere.
    c.read(stats);
    // The two computations above and a new one: the dropped cell did not keep its 7.
    EXPECT_EQ(src.calls.size(), 3u);
    runDisposeChecks();
    EXPECT_FALSE(c.exists(stats));
    src.calls[2].resolve(8);

    // A cell watched by a listened cell stays; both go together.
    {
        // Computes the view, which in turn computes the cell it watches: calls[3].
        auto sub = c.listen(view, [] {});
        src.calls[3].resolve(9);
        EXPECT_EQ(c.read(view), 9);
        runDisposeChecks();
        EXPECT_TRUE(c.exists(stats));
    }
    runDisposeChecks();
    EXPECT_FALSE(c.exists(view));
    EXPECT_FALSE(c.exists(stats));
    // Dropped means computed afresh.
    c.read(stats);
    EXPECT_EQ(src.calls.size(), 5u);

    // Unsubscribing and subscribing again before the loop turns keeps it.
    auto a = c.listen(stats, [] {});
    a.close();
    auto b = c.listen(stats, [] {});
    // The check looks at who uses the cell when it runs, not when the subscription was closed, so
    // the one taken in between counts.
    runDisposeChecks();
    EXPECT_TRUE(c.exists(stats));
    for (auto& call : src.calls)
        call.resolve(0);
}

namespace {
struct Line {
    QString productId;
    double amount = 0;
    bool operator==(const Line&) const = default;
};

// A constant shared by the tests of this file. Its value lives in each container, so one test's
// change does not reach another.
const StateProvider<bool> canDecrease("canDecrease", [](Ref) { return false; });

// A notifier whose state is replaced as a whole: each change builds a new list and hands it to
// setState, which tells the listeners.
class DraftNotifier : public Notifier<QList<Line>> {
public:
    // Static, because the container creates the notifier. It counts over all tests, so a test that
    // checks it sets it to zero first.
    static int builds;
    void add(const QString& id, double amount)
    {
        // A copy; the current state stays as it is until setState replaces it.
        QList<Line> next = state();
        next.append({id, amount});
        setState(next);
    }
    void clear()
    {
        // A plain read asks for the permission at the moment of the call and makes no dependency.
        // With a dependency, a change of permission would build the notifier anew and lose the
        // draft.
        if (ref().read(canDecrease))
            setState({});
    }

protected:
    QList<Line> build() override
    {
        ++builds;
        return {};
    }
};
int DraftNotifier::builds = 0;
} // namespace

TEST(Providers, NotifierChangesItsStateAndTellsListeners)
{
    const NotifierProvider<DraftNotifier> draft("draft");
    const Provider<int> lineCount("lineCount", [&draft](Ref ref) { return int(ref.watch(draft).size()); });
    DraftNotifier::builds = 0;
    ProviderContainer c;

    std::vector<int> counts;
    auto sub = c.listen(lineCount, [&](int n) { counts.push_back(n); });
    // The handle is given a name because the reference taken from it on the next line is good only
    // while a handle holds the cell.
    auto handle = c.notifier(draft);
    DraftNotifier& n = handle;
    n.add("tea", 1);
    n.add("bread", 2);
    EXPECT_EQ(c.read(draft), (QList<Line>{{"tea", 1}, {"bread", 2}}));
    n.clear(); // refused: the notifier reads the permission through its ref
    EXPECT_EQ(c.read(draft).size(), 2);
    c.setState(canDecrease, true);
    n.clear();
    // The refused clear leaves no entry, and the empty draft at the start was not reported.
    EXPECT_EQ(counts, (std::vector<int>{1, 2, 0}));
    EXPECT_EQ(c.notifier(draft).get(), &n); // one object for the container's life
    // Neither the changes of state nor the new permission built the notifier again.
    EXPECT_EQ(DraftNotifier::builds, 1);
}

// A reference taken from a handle that dies at once would outlive the cell
// it keeps alive: only a named handle converts.
static_assert(!std::is_convertible_v<NotifierHandle<DraftNotifier>, DraftNotifier&>);
// A handle with a name converts, const or not, since it goes on holding the cell after the
// conversion.
static_assert(std::is_convertible_v<NotifierHandle<DraftNotifier>&, DraftNotifier&>);
static_assert(std::is_convertible_v<const NotifierHandle<DraftNotifier>&, DraftNotifier&>);

TEST(Providers, WatcherSignalsChangesOfWatchedCells)
{
    const StateProvider<int> a("a", [](Ref) { return 1; });
    const StateProvider<int> b("b", [](Ref) { return 2; });
    ProviderContainer c;
    ProviderWatcher watcher(c);
    QSignalSpy spy(&watcher, &ProviderWatcher::changed);

    // Returns the current value and starts listening in one call.
    EXPECT_EQ(watcher.watch(a), 1);
    EXPECT_EQ(watcher.watch(a), 1); // watching twice listens once
    c.setState(a, 5);
    c.setState(b, 6); // not watched
    // One signal for the change of the watched cell; listening twice would have given two.
    EXPECT_EQ(spy.count(), 1);
    watcher.unwatchAll();
    c.setState(a, 7);
    EXPECT_EQ(spy.count(), 1);
}

TEST(Providers, CellReadingItselfFailsInsteadOfLooping)
{
    const Provider<int>* self = nullptr;
    // The function runs at the first read and not here, so the pointer is set by then although the
    // cell does not exist yet.
    const Provider<int> loop("loop", [&self](Ref ref) { return ref.watch(*self) + 1; });
    self = &loop;
    ProviderContainer c;
    EXPECT_THROW(c.read(loop), ProviderCycleError);
}

TEST(Providers, ListenerMayChangeCellsWhileBeingNotified)
{
    const StateProvider<int> input("input", [](Ref) { return 0; });
    const StateProvider<int> mirror("mirror", [](Ref) { return 0; });
    ProviderContainer c;
    // Sets another cell while the container is still notifying about the first one.
    auto sub = c.listen(input, [&c, &mirror](int v) { c.setState(mirror, v * 2); });
    std::vector<int> mirrored;
    auto sub2 = c.listen(mirror, [&](int v) { mirrored.push_back(v); });
    c.setState(input, 4);
    c.setState(input, 5);
    // Both nested changes were heard, once each and in order: 4 * 2 and 5 * 2.
    EXPECT_EQ(mirrored, (std::vector<int>{8, 10}));
}

TEST(Providers, EveryCycleThroughAsynchronousCellsFails)
{
    // A awaits B, B awaits A.
    const FutureProvider<int>* bPtr = nullptr;
    // Reaches the other cell through a pointer set further down, as neither of the two can be
    // declared after the other.
    const FutureProvider<int> a("a", [&bPtr](Ref ref) -> QCoro::Task<int> { co_return co_await ref.watchFuture(*bPtr) + 1; });
    const FutureProvider<int> b("b", [&a](Ref ref) -> QCoro::Task<int> { co_return co_await ref.watchFuture(a) + 1; });
    bPtr = &b;
    // C (asynchronous) watches D (synchronous), which watches C.
    int cRuns = 0;
    const Provider<int>* dPtr = nullptr;
    const FutureProvider<int> cell("c", [&](Ref ref) -> QCoro::Task<int> {
        ++cRuns;
        // The cycle closes inside this call, before any await; its error leaves the coroutine and
        // becomes the error of the cell.
        const int d = ref.watch(*dPtr);
        co_return d;
    });
    const Provider<int> d("d", [&cell](Ref ref) { return ref.watch(cell).valueOr(0) + 1; });
    dPtr = &d;
    // E awaits F without depending on it; F awaits E.
    const FutureProvider<int>* fPtr = nullptr;
    // A future taken without watching leaves no dependency, so this cycle can be seen only by
    // following who waits for whom.
    const FutureProvider<int> e("e", [&fPtr](Ref ref) -> QCoro::Task<int> { co_return co_await ref.future(*fPtr); });
    const FutureProvider<int> f("f", [&e](Ref ref) -> QCoro::Task<int> { co_return co_await ref.watchFuture(e); });
    fPtr = &f;

    ProviderContainer c;
    auto outA = start(c.future(a));
    auto outE = start(c.future(e));
    auto sub = c.listen(cell, [] {});
    // Gives steps that were put off several turns to finish. The number is fixed, so a cycle that
    // never settles fails the checks below and does not hang the test.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    for (auto* out : {outA.get(), outE.get()}) {
        ASSERT_TRUE(out->done);
        EXPECT_TRUE(out->error.contains("depends on itself")) << out->error.toStdString();
    }
    EXPECT_TRUE(c.read(b).hasError());
    const AsyncValue<int> cv = c.read(cell);
    ASSERT_TRUE(cv.hasError());
    EXPECT_TRUE(cv.errorText().contains("depends on itself"));
    // The failing cell changes the one that watches it, which the failing cell watches in turn.
    // The limit shows that this does not restart it over and over.
    EXPECT_LE(cRuns, 2);

    // Two cells awaiting the same third one are no cycle.
    const FutureProvider<int> base("base", [](Ref) -> QCoro::Task<int> { co_return 1; });
    const FutureProvider<int> left("left", [&base](Ref ref) -> QCoro::Task<int> { co_return co_await ref.watchFuture(base); });
    // Reaches the base cell twice, once through the left one and once directly. Two paths to one
    // cell must not be taken for a loop; the sum is 1 + 1.
    const FutureProvider<int> both("both", [&](Ref ref) -> QCoro::Task<int> {
        const int l = co_await ref.watchFuture(left);
        co_return l + co_await ref.watchFuture(base);
    });
    auto outBoth = start(c.future(both));
    QCoreApplication::processEvents();
    ASSERT_TRUE(outBoth->done);
    EXPECT_EQ(outBoth->value, 2) << outBoth->error.toStdString();
}

TEST(Providers, NotifierHandleKeepsAnAutoDisposeCellAcrossAwaits)
{
    const NotifierProvider<DraftNotifier> draft("draft", ProviderLifetime::AutoDispose);
    auto c = std::make_unique<ProviderContainer>();
    // Holds the cell the way a subscription does, with nobody listening to it.
    auto handle = c->notifier(draft);
    runDisposeChecks();
    EXPECT_TRUE(c->exists(draft)); // held by the handle
    handle->add("tea", 1);
    EXPECT_EQ(c->read(draft).size(), 1);
    {
        // Every copy holds the cell by itself, so emptying the first handle lets nothing go.
        const auto copy = handle;
        handle = {};
        runDisposeChecks();
        EXPECT_TRUE(c->exists(draft));
        DraftNotifier& plain = copy;
        plain.add("bread", 1);
        // Taken back before the copy ends with the block, so the cell is never without a holder.
        handle = copy;
    }
    // Both lines are there: the notifier was not dropped and rebuilt between the two adds.
    EXPECT_EQ(c->read(draft).size(), 2);
    // The container goes: the handle knows, instead of reaching freed memory.
    c.reset();
    EXPECT_FALSE(handle.isAlive());
    EXPECT_THROW(handle->add("late", 1), ProviderDisposedError);

    // Without a handle the cell is dropped on the next turn.
    ProviderContainer c2;
    // The handle is a temporary and ends with the statement, so the add works but nothing holds
    // the cell afterwards.
    c2.notifier(draft)->add("x", 1);
    runDisposeChecks();
    EXPECT_FALSE(c2.exists(draft));
}

TEST(Providers, WatcherFollowsTheFamilyMembersReadNow)
{
    int loads = 0;
    const ProviderFamily<int, int> day("day", [&loads](Ref, const int& d) {
        ++loads;
        return d * 10;
    }, ProviderLifetime::AutoDispose);
    const StateProvider<int> other("other", [](Ref) { return 0; });
    ProviderContainer c;
    ProviderWatcher watcher(c);
    QSignalSpy spy(&watcher, &ProviderWatcher::changed);

    // Two members read in one go are both watched.
    EXPECT_EQ(watcher.watch(day(1)), 10);
    EXPECT_EQ(watcher.watch(day(2)), 20);
    // Not a member of a family, so it is expected to stay watched while the days come and go.
    watcher.watch(other);
    EXPECT_TRUE(watcher.isWatching(day(1)));
    EXPECT_TRUE(watcher.isWatching(day(2)));
    // A page stepping through days keeps only the day it shows.
    for (int d = 3; d < 100; ++d) {
        QCoreApplication::sendPostedEvents();
        watcher.watch(day(d));
    }
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(watcher.isWatching(day(1)));
    EXPECT_FALSE(c.exists(day(50)));
    EXPECT_TRUE(watcher.isWatching(day(99)));
    EXPECT_TRUE(watcher.isWatching(other)); // not a family: stays
    // One invalidation of the family reloads the shown day only.
    loads = 0;
    c.invalidate(day);
    QCoreApplication::sendPostedEvents();
    // Of all the days read only 99 is still watched, so the family has a single cell to load
    // again.
    EXPECT_EQ(loads, 1);
    // The reload gives 990 again, which is no change. Stepping from day to day did not signal
    // either.
    EXPECT_EQ(spy.count(), 0); // same value
}
