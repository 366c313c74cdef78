#pragma once
// The one source of "now" and of random bytes, replaceable so that tests are
// deterministic.

#include <QtGlobal>

#include <functional>

namespace Clock {
// Microseconds since the Unix epoch.
qint64 nowMicros();
using NowSource = std::function<qint64()>;
// Replaces the clock; an empty function restores the system clock. The
// source is called without any lock held: it may read the clock or draw
// random bytes itself.
void setNowSource(NowSource source);
// Counts replacements of the clock or the random source; generators that
// remember their last time stamp start afresh when it moves.
quint64 sourceEpoch();
} // namespace Clock

namespace IdSource {
// Fills `out` with `n` random bytes.
void randomBytes(unsigned char* out, int n);
quint64 random64();
using RandomSource = std::function<void(unsigned char*, int)>;
// Replaces the random source; an empty function restores the system one.
void setRandomSource(RandomSource source);
} // namespace IdSource
