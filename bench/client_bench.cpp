// Cost of the client's request validation against job size: the mount
// chain (job checks, every per-volume check and the mount-host resolution)
// over a valid job; the time per volume should stay flat from 10 to 10,000
// volumes. BM_WalkVolumes is the baseline: one plain read of a field of
// every volume.

#include <benchmark/benchmark.h>

#include "ClientBench.h"

#include "../tests/client/ClientJobs.h"
#include "../tests/support/FakeAppManager.h"
#include "../tests/support/FakeMMSnapService.h"
#include "KXSnapClientAPIInternal.h"

namespace {

void BM_ValidateMount(benchmark::State& a_state)
{
    FakeMMSnapService service;
    FakeAppManager apps;
    apps.clientIdsByName["proxy1"] = {0, 7, ""};
    KXSnapClientAPIInternal client;
    SMVolSnapInfo job = validClientJob(static_cast<int>(a_state.range(0)));
    job.setMountHostName("proxy1");
    for (auto _ : a_state)
        benchmark::DoNotOptimize(client.initialize(2, "KXSnapClientAPIInternal::mountVolumes", job));
    a_state.SetItemsProcessed(a_state.iterations() * a_state.range(0));
}

void BM_WalkVolumes(benchmark::State& a_state) { walkVolumesBaseline(a_state); }

} // namespace

BENCHMARK(BM_ValidateMount)->Arg(10)->Arg(1000)->Arg(10000);
BENCHMARK(BM_WalkVolumes)->Arg(10)->Arg(1000)->Arg(10000);
