// Cost per volume of a job mount followed by its unmount on the media-side
// handler, over an instant engine plug-in, a recording host and an in-memory
// central server, at 10, 1,000 and 10,000 volumes. Besides the time, the
// counters give the central-server calls and the mount-folder operations
// (folders made plus folders removed) per volume: all should stay flat.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "../tests/support/FakeMMSnapService.h"
#include "../tests/support/MemoryConfigStore.h"
#include "../tests/support/RecordingOSUtil.h"
#include "BenchEngine.h"
#include "SMVolSnapInfo.h"
#include "mediahandler/RIRISnapHandlerInternal.h"
#include "osutil/KXSnapOSUtilFactory.h"

namespace {

// Runs one job through RIRISnapHandlerInternal's mount and unmount in turn and counts the side
// effects as well as the time. mountJob pairs each volume with one snapshot, and restart puts the
// job's operation fields back before each of the two calls. The settings, the server and the host
// utility maker are set up before the handler, and so outlive it. Folders are counted on disk in a
// temporary root that is removed at the end.
constexpr int kEngineId = 20200;

SMVolSnapInfo mountJob(int a_volumes)
{
    SMVolSnapInfo job;
    job.setJobId(1);
    // The job, its engine entry and its snapshots all carry the same engine id, which ties them to
    // the one plug-in loaded.
    job.setSnapShotEngineId(kEngineId);
    job.setSourceClientId(3);
    SMSnapShotEngineInfo engine;
    engine.setSnapShotEngineId(kEngineId);
    engine.setSnapEngineDLL("KxBenchEngine");
    job.addSnapShotEngine(engine);
    // Volume, snapshot and map share one id, so volume 7 is always mapped to snapshot 7.
    for (int id = 1; id <= a_volumes; ++id) {
        SMVolumeInfo volume;
        volume.setSMVolumeId(id);
        volume.setTesselId(2);
        volume.setArchFileId(11);
        volume.setCopyId(1);
        job.addVolume(volume, false);
        SMSnapInfo snap;
        snap.setSMSnapId(id);
        snap.setSnapShotEngineId(kEngineId);
        snap.setSnapStatus(12);  // ready for mount
        job.addSnap(snap, false);
        SMVolSnapMapInfo map;
        map.setSMVolSnapMapId(id);
        map.setSMVolumeId(id);
        map.setSMSnapId(id);
        job.addVolSnapMap(map, false);
    }
    return job;
}

// One job serves both directions, so without this the unmount would start with the operation and
// progress the mount left in it.
void restart(SMVolSnapInfo& a_job, int a_opType)
{
    a_job.setSnapOpType(a_opType);
    a_job.setRemoteOp(static_cast<MMSMRemoteOpType>(0));
    a_job.setRemoteOpStatus(SM_ROS_BEGIN);
}

void BM_MountAndUnmount(benchmark::State& a_state)
{
    const int volumes = static_cast<int>(a_state.range(0));
    // mkdtemp writes the unique suffix over the X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char folder[] = "/tmp/kxsnap-bench-mount-XXXXXX";
    const std::string root = ::mkdtemp(folder);
    MemoryConfigStore settings;
    settings.set("Platform", "dBaseHomeDirectory", KXSNAP_BENCH_ENGINE_DIR);
    settings.set("Platform", "dLockDirectory", root);
    settings.set("Platform", "sInstalledPackages", "1402");
    settings.set("Pellam", "sSnapMountDir", root);
    settings.set("Pellam/", "dHOME", root);
    FakeMMSnapService server;
    server.onUpdateVolumeSnaps = [](SMVolSnapInfo&, MMSnapReply&) { return true; };
    ScopedOSUtilMaker maker([](const OSUtilChoice&) { return new RecordingOSUtil(); });
    RIRISnapHandlerInternal handler;
    SMVolSnapInfo job = mountJob(volumes);

    long folderOps = 0;
    for (auto _ : a_state) {
        restart(job, SM_OP_MOUNT);
        if (!handler.mountVolumes(job, true)) {
            a_state.SkipWithError(("mount failed: " + job.getErrorString()).c_str());
            // Leaves the loop rather than the function, so the counters are still set and the
            // temporary root is still removed.
            break;
        }
        folderOps += volumes;  // one folder made per volume
        restart(job, SM_OP_UNMOUNT);
        if (!handler.unmountVolumes(job, true)) {
            a_state.SkipWithError(("unmount failed: " + job.getErrorString()).c_str());
            break;
        }
        a_state.PauseTiming();
        // Folders removed are those made minus those still present: 1,000 volumes with none left
        // add 1,000, which makes 2 operations per volume for the round. The parent folder must
        // still exist after the unmount, as the iterator throws otherwise.
        folderOps += volumes - static_cast<long>(std::distance(
                                   std::filesystem::directory_iterator(root + "/SnapVolumeMounts"),
                                   std::filesystem::directory_iterator()));
        forgetCalls();
        a_state.ResumeTiming();
    }
    // The list of calls is not cleared between iterations, so it is divided by the iterations
    // times the volumes.
    const double serverCalls = static_cast<double>(server.calls().size());
    const double rounds = static_cast<double>(a_state.iterations()) * volumes;
    // Zero rounds would mean a division by zero, so the counter then reports 0.
    a_state.counters["server_calls_per_volume"] = rounds ? serverCalls / rounds : 0;
    a_state.counters["folder_ops_per_volume"] = rounds ? folderOps / rounds : 0;
    a_state.SetItemsProcessed(a_state.iterations() * volumes);
    std::filesystem::remove_all(root);
}

} // namespace

BENCHMARK(BM_MountAndUnmount)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
