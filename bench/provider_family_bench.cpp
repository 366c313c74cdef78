// Invalidating one family of state cells in a container that holds 200,000
// cells of other families: the cost follows the family's own members (here
// 10), not the container's size. Baseline: invalidating the same family in a
// container that holds only it.

#include "bench_support.h"

#include "providers/provider.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

namespace {

const ProviderFamily<int, int> bigFamily("big", [](Ref, const int& k) { return k; });
const ProviderFamily<int, int> smallFamily("small", [](Ref, const int& k) { return k * 2; });

void fill(ProviderContainer& c, int others)
{
    for (int i = 0; i < others; ++i)
        c.read(bigFamily(i));
    for (int i = 0; i < 10; ++i)
        c.read(smallFamily(i));
}

void invalidateFamily(benchmark::State& state, int others)
{
    ProviderContainer c;
    fill(c, others);
    for (auto _ : state)
        c.invalidate(smallFamily);
}

void BM_InvalidateFamily_Baseline(benchmark::State& state) { invalidateFamily(state, 0); }
void BM_InvalidateFamily_Till(benchmark::State& state) { invalidateFamily(state, 200000); }

} // namespace

BENCHMARK(BM_InvalidateFamily_Baseline);
BENCHMARK(BM_InvalidateFamily_Till);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    return bench::runAll(argc, argv);
}
