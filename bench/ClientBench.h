#pragma once

#include <benchmark/benchmark.h>

#include "../tests/client/ClientJobs.h"

// The baseline of the client benchmarks: one plain read of a field of every
// volume of a valid job.
inline void walkVolumesBaseline(benchmark::State& a_state)
{
    SMVolSnapInfo job = validClientJob(static_cast<int>(a_state.range(0)));
    for (auto _ : a_state) {
        long sum = 0;
        for (auto it = job.volumeListBegin(); it != job.volumeListEnd(); ++it)
            sum += it->getMountHostId();
        benchmark::DoNotOptimize(sum);
    }
    a_state.SetItemsProcessed(a_state.iterations() * a_state.range(0));
}
