// Cost of a snapshot information object against job size: making one and
// calling its read operations should cost the same per snapshot at 10,
// 1,000 and 10,000 snapshots (the object finds its snapshot, map, volume and
// metadata through the job record's indexes).

#include <benchmark/benchmark.h>

#include <string>

#include "KXSOSnapInfo.h"
#include "SMVolSnapInfo.h"

namespace {

SMVolSnapInfo makeJob(int a_snaps)
{
    SMVolSnapInfo job;
    job.setJobId(812);
    for (int i = 0; i < a_snaps; ++i) {
        SMVolumeInfo volume;
        volume.setSourcePath("//filer1:/vol" + std::to_string(i));
        const int volumeId = job.addVolume(volume, true);
        SMSnapInfo snap;
        snap.setSnapDevice("/dev/sd" + std::to_string(i));
        snap.setErrorString("none");
        const int snapId = job.addSnap(snap, true);
        SMVolSnapMapInfo map;
        map.setSMVolumeId(volumeId);
        map.setSMSnapId(snapId);
        job.addVolSnapMap(map, true);
        SMMetaDataInfo metaData;
        metaData.setRefType(2);
        metaData.setRefId(snapId);
        metaData.setMetaDataType(5);
        metaData.setMetaData("meta" + std::to_string(i));
        job.addMetaData(metaData, true);
    }
    return job;
}

// One pass over the job: an object per snapshot, a few reads through it.
void BM_SnapInfoPerSnapshot(benchmark::State& a_state)
{
    const int snaps = static_cast<int>(a_state.range(0));
    SMVolSnapInfo job = makeJob(snaps);
    char buffer[256];
    for (auto _ : a_state) {
        for (int id = 1; id <= snaps; ++id) {
            KXSOSnapInfo info(job, id, EvEvent(812));
            short len = sizeof(buffer);
            info.getSnapDevice(buffer, len);
            len = sizeof(buffer);
            info.getMetaData(5, buffer, len);
            len = sizeof(buffer);
            info.getHostIdentifier(buffer, len);
            int code = 0;
            info.getError(code, buffer, sizeof(buffer));
            benchmark::DoNotOptimize(buffer[0]);
        }
    }
    a_state.SetItemsProcessed(a_state.iterations() * snaps);
}

}  // namespace

BENCHMARK(BM_SnapInfoPerSnapshot)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
