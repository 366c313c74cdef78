#include "core/utils/clock.h"

#include <QRandomGenerator>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>

namespace {
// The mutex only guards swapping the sources; a source is called outside
// it, so one that reads the clock or draws random bytes itself does not
// lock up.
std::mutex g_mutex;
std::shared_ptr<const Clock::NowSource> g_now;
std::shared_ptr<const IdSource::RandomSource> g_random;
std::atomic<quint64> g_epoch{0};

template <typename F>
std::shared_ptr<const F> current(const std::shared_ptr<const F>& slot)
{
    std::lock_guard lock(g_mutex);
    return slot;
}
} // namespace

qint64 Clock::nowMicros()
{
    if (const auto source = current(g_now))
        return (*source)();
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

void Clock::setNowSource(NowSource source)
{
    std::shared_ptr<const NowSource> next;
    if (source)
        next = std::make_shared<const NowSource>(std::move(source));
    {
        std::lock_guard lock(g_mutex);
        g_now.swap(next);
    }
    g_epoch.fetch_add(1);
    // `next` (the old source) is released here, outside the lock.
}

quint64 Clock::sourceEpoch()
{
    return g_epoch.load();
}

void IdSource::randomBytes(unsigned char* out, int n)
{
    if (const auto source = current(g_random)) {
        (*source)(out, n);
        return;
    }
    // One request to the system's source for the whole id, not one per byte.
    quint32 words[16];
    while (n > 0) {
        const int chunk = std::min(n, int(sizeof words));
        QRandomGenerator::system()->fillRange(words, (chunk + 3) / 4);
        std::memcpy(out, words, size_t(chunk));
        out += chunk;
        n -= chunk;
    }
}

quint64 IdSource::random64()
{
    unsigned char b[8];
    randomBytes(b, 8);
    quint64 v = 0;
    for (unsigned char c : b)
        v = (v << 8) | c;
    return v;
}

void IdSource::setRandomSource(RandomSource source)
{
    std::shared_ptr<const RandomSource> next;
    if (source)
        next = std::make_shared<const RandomSource>(std::move(source));
    {
        std::lock_guard lock(g_mutex);
        g_random.swap(next);
    }
    g_epoch.fetch_add(1);
}
