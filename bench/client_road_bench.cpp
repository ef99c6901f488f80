// Cost of the client's public operations against job size, on fakes of the
// central server, the arbiter and the in-process stack: the time per volume
// should stay flat from 10 to 10,000 volumes. Each benchmark also reports
// what one operation sends to the central server: "calls" (requests per
// operation, which should not grow with the job) and "bytes/vol" (record
// text per volume, which should stay flat). BM_WalkVolumes is the baseline:
// one plain read of a field of every volume.

#include <benchmark/benchmark.h>

#include "ClientBench.h"

#include <functional>
#include <sstream>
#include <string>

#include "../tests/client/ClientJobs.h"
#include "../tests/client/ClientRoad.h"
#include "../tests/support/RecordingOSUtil.h"
#include "KXSnapClientAPIInternal.h"
#include "SMVolSnapInfo.h"
#include "osutil/KXSnapOSUtilFactory.h"

namespace {

struct Discovered : RecordingOSUtil {
    bool discoverVolumeDetails(SMVolSnapInfo&) override { return true; }
};

// The fakes of one benchmark; the central server counts requests and, while
// a_countBytes is set, the text size of every record it receives.
struct Bench : ClientServiceFakes {
    FakeInProcess local;
    ScriptedArbiter arbiter{{NEXT_STEP_LOCAL_LAST}};
    ScopedOSUtilMaker host{[](const OSUtilChoice&) -> KXSnapOSUtil* { return new Discovered(); }};
    long calls = 0;
    long bytes = 0;
    bool countBytes = false;

    Bench()
    {
        auto count = [this](SMVolSnapInfo& a_job) {
            ++calls;
            if (countBytes) {
                std::ostringstream text;
                text << a_job;
                bytes += static_cast<long>(text.str().size());
            }
        };
        service.onVolSnapRequest = [this, count](const std::string& a_name, SMVolSnapInfo& a_job, MMSnapReply&) {
            count(a_job);
            // Unmount leaves the volumes mounted, so every round has work.
            const int status = a_name == "mountVolumes" || a_name == "unmountVolumes" ? 59 : 0;
            if (status)
                for (auto it = a_job.volumeListBegin(); it != a_job.volumeListEnd(); ++it)
                    it->setMountStatus(status);
            return true;
        };
        service.onUpdateVolumeSnaps = [count](SMVolSnapInfo& a_job, MMSnapReply&) {
            count(a_job);
            return true;
        };
    }
};

using Operation = std::function<bool(KXSnapClientAPIInternal&, SMVolSnapInfo&)>;

void runOperation(benchmark::State& a_state, const Operation& a_operation, long a_snapFlags = 0, int a_mountStatus = 0)
{
    Bench bench;
    KXSnapClientAPIInternal client;
    const int volumes = static_cast<int>(a_state.range(0));
    SMVolSnapInfo job = validClientJob(volumes);
    for (auto it = job.snapListBegin(); it != job.snapListEnd(); ++it)
        it->setSnapFlagsEx(a_snapFlags);
    for (auto it = job.volumeListBegin(); it != job.volumeListEnd(); ++it)
        it->setMountStatus(a_mountStatus);
    // One counted round for the wire figures, outside the timing.
    bench.countBytes = true;
    if (!a_operation(client, job))
        a_state.SkipWithError("the operation failed");
    const long calls = bench.calls;
    const long bytes = bench.bytes;
    bench.countBytes = false;
    long failed = 0;
    for (auto _ : a_state)
        failed += a_operation(client, job) ? 0 : 1;
    if (failed)
        a_state.SkipWithError("an operation failed");
    a_state.SetItemsProcessed(a_state.iterations() * volumes);
    a_state.counters["calls"] = static_cast<double>(calls);
    a_state.counters["bytes/vol"] = static_cast<double>(bytes) / volumes;
}

#define KXSCA_BENCH_OP(a_name, a_call, ...)                                                                 \
    void BM_##a_name(benchmark::State& a_state)                                                            \
    {                                                                                                       \
        runOperation(a_state, [](KXSnapClientAPIInternal& a_client, SMVolSnapInfo& a_job) { return a_call; }, \
                     ##__VA_ARGS__);                                                                        \
    }                                                                                                       \
    BENCHMARK(BM_##a_name)->Arg(10)->Arg(1000)->Arg(10000)

KXSCA_BENCH_OP(Prepare, a_client.prepareVolumeSnaps(a_job));
KXSCA_BENCH_OP(Discover, a_client.discoverVolumeDetails(a_job));
KXSCA_BENCH_OP(PreCreate, a_client.preCreateVolumeSnaps(a_job), 0x4000000);
KXSCA_BENCH_OP(Create, a_client.createVolumeSnaps(a_job));
KXSCA_BENCH_OP(PostCreate, a_client.postCreateVolumeSnaps(a_job), 0x8000000);
KXSCA_BENCH_OP(Recon, a_client.reconVolumes(a_job));
KXSCA_BENCH_OP(Mount, a_client.mountVolumes(a_job));
KXSCA_BENCH_OP(Unmount, a_client.unmountVolumes(a_job), 0, 59);
KXSCA_BENCH_OP(Delete, a_client.deleteVolumeSnaps(a_job));
KXSCA_BENCH_OP(Revert, a_client.revertVolumeSnaps(a_job));
KXSCA_BENCH_OP(Update, a_client.updateVolumeSnaps(a_job));
KXSCA_BENCH_OP(Get, a_client.getVolumeSnaps(a_job));

void BM_WalkVolumes(benchmark::State& a_state) { walkVolumesBaseline(a_state); }
BENCHMARK(BM_WalkVolumes)->Arg(10)->Arg(1000)->Arg(10000);

} // namespace
