/*
 * Times platform::ResultName on one fixed code, E_INVALIDARG, keeping its result from being
 * optimised away.
 */
#include "platform/Result.h"

#include <benchmark/benchmark.h>

static void BM_ResultName(benchmark::State& state)
{
    HRESULT hr = E_INVALIDARG;
    for (auto _ : state) {
        benchmark::DoNotOptimize(platform::ResultName(hr));
    }
}
BENCHMARK(BM_ResultName);
