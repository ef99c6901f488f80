// Cost per volume of the GPFS write suspension over jobs of 10, 1,000 and
// 10,000 volumes without GPFS (each with its map and LVM2 grouping record,
// in shuffled id order), against the same job with the map and metadata
// walk alone as baseline, and a job whose volumes all lie in one volume
// group. Compare items_per_second across the sizes: the ratio should stay
// near 1.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "KXSnapOSUtilUNIX.h"
#include "SMVolSnapInfo.h"

namespace {

void buildJob(SMVolSnapInfo& a_job, int a_volumes)
{
    std::vector<int> ids(static_cast<size_t>(a_volumes));
    std::iota(ids.begin(), ids.end(), 1);
    std::shuffle(ids.begin(), ids.end(), std::mt19937(7));
    const std::string text = "<metatype>LVM</metatype><vendor>LVM2</vendor><vguuid>u</vguuid>"
                             "<vgmap>[u=u]</vgmap><vgmeta>m</vgmeta>\n";
    for (int id : ids) {
        SMVolumeInfo volume;
        volume.setSMVolumeId(id);
        volume.setSourceDevice("/dev/vg/lv" + std::to_string(id));
        a_job.addVolume(volume, false);
        SMMetaDataInfo record;
        record.setMetaDataId(id);
        record.setMetaDataType(2);
        record.setMetaData(text);
        a_job.addMetaData(record, false);
        SMVolSnapMapInfo map;
        map.setSMVolSnapMapId(id);
        map.setSMVolumeId(id);
        map.setMetaDataId(id);
        a_job.addVolSnapMap(map, false);
    }
}

void BM_SuspendWritesWithoutGpfs(benchmark::State& a_state)
{
    SMVolSnapInfo job;
    buildJob(job, static_cast<int>(a_state.range(0)));
    KXSnapOSUtilUNIX util;
    for (auto _ : a_state)
        benchmark::DoNotOptimize(util.suspendWrites(job));
    a_state.SetItemsProcessed(a_state.iterations() * a_state.range(0));
}
BENCHMARK(BM_SuspendWritesWithoutGpfs)->Arg(10)->Arg(1000)->Arg(10000);

// The volumes of one volume group share its grouping record, whose UUID map
// holds an item per volume: the record is read once, not once per volume.
void BM_SuspendWritesOneGroup(benchmark::State& a_state)
{
    const int count = static_cast<int>(a_state.range(0));
    std::string map = "[u=u]";
    for (int id = 1; id <= count; ++id)
        map += "[lv" + std::to_string(id) + "=lv" + std::to_string(id) + "]";
    SMVolSnapInfo job;
    SMMetaDataInfo record;
    record.setMetaDataId(1);
    record.setMetaDataType(2);
    record.setMetaData("<metatype>LVM</metatype><vendor>LVM2</vendor><vguuid>u</vguuid><vgmap>" + map +
                       "</vgmap><vgmeta>m</vgmeta>\n");
    job.addMetaData(record, false);
    for (int id = 1; id <= count; ++id) {
        SMVolumeInfo volume;
        volume.setSMVolumeId(id);
        volume.setSourceDevice("/dev/vg/lv" + std::to_string(id));
        job.addVolume(volume, false);
        SMVolSnapMapInfo entry;
        entry.setSMVolSnapMapId(id);
        entry.setSMVolumeId(id);
        entry.setMetaDataId(1);
        job.addVolSnapMap(entry, false);
    }
    KXSnapOSUtilUNIX util;
    for (auto _ : a_state)
        benchmark::DoNotOptimize(util.suspendWrites(job));
    a_state.SetItemsProcessed(a_state.iterations() * count);
}
BENCHMARK(BM_SuspendWritesOneGroup)->Arg(10)->Arg(1000)->Arg(10000);

// Baseline: every volume's record found through the job's id index.
void BM_MetaDataLookupBaseline(benchmark::State& a_state)
{
    SMVolSnapInfo job;
    buildJob(job, static_cast<int>(a_state.range(0)));
    for (auto _ : a_state)
        for (auto volume = job.volumeListBegin(); volume != job.volumeListEnd(); ++volume)
            benchmark::DoNotOptimize(job.findMetaData(volume->getSMVolumeId()));
    a_state.SetItemsProcessed(a_state.iterations() * a_state.range(0));
}
BENCHMARK(BM_MetaDataLookupBaseline)->Arg(10)->Arg(1000)->Arg(10000);

} // namespace

