// Cost of the job record's text form against job size: the time per volume
// should stay flat from 10 to 10,000 volumes. BM_WriteJob writes into a new
// string stream as the client interface does; at 10,000 volumes (about 50 MB
// of text) the stream's own buffer growth shows, which BM_WriteJobDiscarded
// leaves out.

#include <benchmark/benchmark.h>

#include <sstream>

#include "SMVolSnapInfo.h"

namespace {

SMVolSnapInfo makeJob(int a_volumes)
{
    SMVolSnapInfo job;
    job.setJobId(123);
    job.setErrorString("no error");
    SMSnapShotEngineInfo engine;
    engine.setSnapShotEngineId(15);
    engine.setSnapEngineName("engine");
    job.addSnapShotEngine(engine);
    for (int i = 0; i < a_volumes; ++i) {
        SMVolumeInfo volume;
        volume.setSourcePath("/data/volume" + std::to_string(i));
        volume.setSourceDevice("/dev/mapper/vg-lv" + std::to_string(i));
        volume.setVolumeFlagsEx(static_cast<long>(i) << 33);
        const int volumeId = job.addVolume(volume, true);
        SMSnapInfo snap;
        snap.setSnapDevice("/dev/sd" + std::to_string(i));
        snap.setUniqueIdentifier("uid-" + std::to_string(i));
        const int snapId = job.addSnap(snap, true);
        SMMetaDataInfo metaData;
        metaData.setRefType(1);
        metaData.setRefId(volumeId);
        metaData.setMetaData("<metatype>lvm</metatype>");
        const int metaDataId = job.addMetaData(metaData, true);
        SMVolSnapMapInfo map;
        map.setSMVolumeId(volumeId);
        map.setSMSnapId(snapId);
        map.setMetaDataId(metaDataId);
        job.addVolSnapMap(map, true);
    }
    return job;
}

void BM_WriteJob(benchmark::State& a_state)
{
    SMVolSnapInfo job = makeJob(static_cast<int>(a_state.range(0)));
    for (auto _ : a_state) {
        std::ostringstream out;
        out << job;
        benchmark::DoNotOptimize(out.tellp());
    }
    a_state.SetItemsProcessed(a_state.iterations() * a_state.range(0));
}

void BM_ReadJob(benchmark::State& a_state)
{
    SMVolSnapInfo job = makeJob(static_cast<int>(a_state.range(0)));
    std::ostringstream out;
    out << job;
    const std::string text = out.str();
    for (auto _ : a_state) {
        SMVolSnapInfo back;
        std::istringstream in(text);
        in >> back;
        benchmark::DoNotOptimize(back.numOfVolume());
    }
    a_state.SetItemsProcessed(a_state.iterations() * a_state.range(0));
}

// Per-volume look-ups of a job, as the steps run them volume by volume.
void BM_LookupsPerVolume(benchmark::State& a_state)
{
    SMVolSnapInfo job = makeJob(static_cast<int>(a_state.range(0)));
    for (auto _ : a_state) {
        std::vector<SMSnapInfo> snaps;
        for (auto it = job.volumeListBegin(); it != job.volumeListEnd(); ++it) {
            snaps.clear();
            job.GetSnapInfoListByVolumeId(it->getSMVolumeId(), snaps);
            benchmark::DoNotOptimize(snaps.size());
        }
    }
    a_state.SetItemsProcessed(a_state.iterations() * a_state.range(0));
}

}  // namespace

BENCHMARK(BM_WriteJob)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadJob)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LookupsPerVolume)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

namespace {

// The writer alone, into a stream that keeps nothing.
void BM_WriteJobDiscarded(benchmark::State& a_state)
{
    struct Discard : std::streambuf {
        std::streamsize xsputn(const char*, std::streamsize a_count) override { return a_count; }
        int_type overflow(int_type a_c) override { return traits_type::not_eof(a_c); }
    } discard;
    std::ostream out(&discard);
    SMVolSnapInfo job = makeJob(static_cast<int>(a_state.range(0)));
    for (auto _ : a_state)
        out << job;
    a_state.SetItemsProcessed(a_state.iterations() * a_state.range(0));
}

}  // namespace

BENCHMARK(BM_WriteJobDiscarded)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
