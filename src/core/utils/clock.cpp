#include "core/utils/clock.h"

#include <QRandomGenerator>

#include <chrono>
#include <mutex>

namespace {
std::mutex g_mutex;
Clock::NowSource g_now;
IdSource::RandomSource g_random;
} // namespace

qint64 Clock::nowMicros()
{
    {
        std::lock_guard lock(g_mutex);
        if (g_now)
            return g_now();
    }
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

void Clock::setNowSource(NowSource source)
{
    std::lock_guard lock(g_mutex);
    g_now = std::move(source);
}

void IdSource::randomBytes(unsigned char* out, int n)
{
    {
        std::lock_guard lock(g_mutex);
        if (g_random) {
            g_random(out, n);
            return;
        }
    }
    auto* gen = QRandomGenerator::system();
    for (int i = 0; i < n; ++i)
        out[i] = static_cast<unsigned char>(gen->bounded(256));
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
    std::lock_guard lock(g_mutex);
    g_random = std::move(source);
}
