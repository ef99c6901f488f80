// Multi-host arbiter questions per second on both step tables, asked from 1
// and 8 threads (after the first question no lock is taken, so 8 threads
// should answer about 8 times as many); and one handler phase (initialise,
// an arbitrated engine step, mount status, database update) over 10, 1,000
// and 10,000 volumes on a fake central server, with the central-server calls
// per phase, which must not grow with the volumes. The DDR variant forwards
// its step once through the media manager.

#include <benchmark/benchmark.h>

#include <atomic>
#include <string>

#include "BenchEngine.h"
#include "KXMultiHostArbiter.h"
#include "SMSnapShotEngineInfo.h"
#include "SMVolSnapInfo.h"
#include "mediahandler/RIRISnapHandlerInternal.h"
#include "platform/services/MMSnapService.h"

namespace {

void BM_ArbiterQuestion(benchmark::State& a_state)
{
    const int engineId = a_state.range(0) ? 15 : 7;
    const auto step = static_cast<MMSMRemoteOpType>(a_state.range(1));
    SMVolSnapInfo job;
    job.setJobId(1);
    job.setSnapShotEngineId(engineId);
    for (auto _ : a_state) {
        job.setRemoteOp(MMSM_RO_NONE);
        job.setRemoteOpStatus(SM_ROS_BEGIN);
        benchmark::DoNotOptimize(KXMultiHostArbiter::WhatNext(step, job));
    }
    a_state.SetItemsProcessed(a_state.iterations());
}
// Tables: 0 default, 1 DDR; steps near the start and at the end of a table.
BENCHMARK(BM_ArbiterQuestion)
    ->ArgNames({"ddr", "step"})
    ->Args({0, 0x0200})
    ->Args({0, 0x8000})
    ->Args({1, 0x0200})
    ->Args({1, 0x8000})
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime();

// The central server: counts the calls, lets every update through, and runs
// a forwarded discovery by moving the job on to device preparation.
class CountingService : public MMSnapService {
public:
    std::atomic<long> calls{0};

    bool getControlHostList(int, std::vector<SMControlHostInfo>&, const char*, MMSnapReply&) override { return count(); }
    bool getControlHostInfoByHostName(int, const char*, SMControlHostInfo&, MMSnapReply&) override { return count(); }
    bool getControlHostInfoByArrayId(int, const char*, SMControlHostInfo&, MMSnapReply&) override { return count(); }
    bool getControlHostInfo(int, int, SMControlHostInfo&, MMSnapReply&) override { return count(); }
    bool getControlHostByControlHostId(int, int, SMControlHostInfo&, MMSnapReply&) override { return count(); }
    bool getControlHostByClientId(int, int, SMControlHostInfo&, MMSnapReply&) override { return count(); }
    bool getSnapShotEngineList(int, std::vector<SMSnapShotEngineInfo>&, int, MMSnapReply&) override { return count(); }
    bool getAutoSnapShotEngineList(int, std::vector<SMSnapShotEngineInfo>&, int, MMSnapReply&) override
    {
        return count();
    }
    bool getArrayConfigValueInt(int, int, const std::string&, int&, MMSnapReply&) override { return count(); }
    bool updateArrayConfigValueInt(int, int, const char*, int, int, MMSnapReply&) override { return count(); }
    bool getArrayConfigs(int, int, SMVolSnapInfo&, MMSnapReply&) override { return count(); }
    bool getArrayConfigs(int, SMControlHostInfo&, MMSnapReply&) override { return count(); }
    bool updateVolumeSnaps(int, SMVolSnapInfo&, MMSnapReply&) override { return count(); }
    bool getArrayInfo(int, const char*, QLArrayInfo&, MMSnapReply&) override { return count(); }
    bool processVolSnapOperation(int, SnapShotOpType, SMVolSnapInfo& a_job, MMSnapReply&) override
    {
        a_job.setRemoteOp(MMSM_RO_PREPARE_DEVICES);
        a_job.setRemoteOpStatus(SM_ROS_BEGIN);
        return count();
    }
    // The client's requests: none is made by the handler's steps.
    bool volSnapRequest(int, const std::string&, SMVolSnapInfo&, MMSnapReply&) override { return count(); }
    bool getMetaDataUsingSnapJobCopy(int, int64_t, int, int, int, std::list<std::string>&, MMSnapReply&) override
    {
        return count();
    }
    bool getMetaDataUsingCloneJob(int, int64_t, int, int, std::list<std::string>&, MMSnapReply&) override
    {
        return count();
    }
    bool convertTestCloneToPermanentClone(int, int64_t, MMSnapReply&) override { return count(); }
    bool addTestCloneDetailsReq(int, std::vector<QLTestCloneInfo>&, int, MMSnapReply&) override { return count(); }
    bool updateArrayClientId(int, int, const std::string&, int, MMSnapReply&) override { return count(); }
    bool extendSnapVolumeMountList(int, std::vector<QLVolMountRsrvInfo>&, int, MMSnapReply&) override
    {
        return count();
    }
    bool processDetachVMDisk(int, SMAppAwareSnapInfo&, MMSnapReply&) override { return count(); }
    bool activeSnapOperation(int, long long, int, SMActiveSnapInfoMsg&, MMSnapReply&) override { return count(); }
    bool getArrayControllerList(int, int, std::vector<SMArrayControllerInfo>&, std::string&, const std::vector<int>&,
                                MMSnapReply&) override
    {
        return count();
    }

private:
    bool count()
    {
        ++calls;
        return true;
    }
};

const KXSHStepFrame kPrepareDevices{"RIRISnapHandlerInternal::prepareDevices", SM_OP_PREPARE,
                                    MMSM_RO_PREPARE_DEVICES, 60407, "Failed to prepare devices. Err [%d:%s].",
                                    "Failed to prepare devices", true};
const KXSHStepFrame kDiscover{"RIRISnapHandlerInternal::discover", SM_OP_PREPARE, MMSM_RO_DISCOVER, 60407,
                              "Failed to discover. Err [%d:%s].", "Failed to discover", true};

// One prepare phase; a_ddr first forwards discovery (the job names its
// VM host, so no host look-up is made).
void BM_StepFrame(benchmark::State& a_state, bool a_ddr)
{
    configure();
    const int volumes = static_cast<int>(a_state.range(0));
    CountingService server;
    ScopedMMSnapService use(server);
    RIRISnapHandlerInternal handler;
    SMVolSnapInfo job = benchJob(a_ddr ? 15 : 7, volumes);
    for (auto volume = job.volumeListBegin(); volume != job.volumeListEnd(); ++volume)
        volume->setMountPath("/mnt/v" + std::to_string(volume->getSMVolumeId()));
    // The engine's work touches every snapshot once.
    auto work = [](SMVolSnapInfo& a_job) {
        for (auto snap = a_job.snapListBegin(); snap != a_job.snapListEnd(); ++snap)
            snap->setSnapStatus(1);
        return CRoError::Success();
    };
    bool ok = true;
    for (auto _ : a_state) {
        job.setRemoteOp(MMSM_RO_NONE);
        job.setRemoteOpStatus(SM_ROS_BEGIN);
        job.setVmHostId(42);
        RIRISnapHandlerInternal::RecordScope scope(handler);
        ok = handler.initialize(SM_OP_PREPARE, "RIRISnapHandlerInternal::prepareVolumeSnaps", job) && ok;
        if (a_ddr)
            ok = handler.runEngineStep(kDiscover, work, nullptr) && ok;
        ok = handler.runEngineStep(kPrepareDevices, work, nullptr) && ok;
        ok = handler.updateMountStatus(19) && ok;
        ok = handler.updateVolSnapInfo() && ok;
    }
    if (!ok)
        a_state.SkipWithError("a phase failed");
    a_state.SetItemsProcessed(a_state.iterations() * volumes);
    a_state.counters["central_calls_per_phase"] =
        static_cast<double>(server.calls.load()) / static_cast<double>(a_state.iterations());
    a_state.counters["time_per_volume"] = benchmark::Counter(static_cast<double>(a_state.iterations() * volumes),
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                                                           benchmark::Counter::kIs1000);
}
BENCHMARK_CAPTURE(BM_StepFrame, default_table, false)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_StepFrame, ddr_forward, true)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

} // namespace
