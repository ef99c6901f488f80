// Cost per item of the revert metadata: a text of 10, 1,000 and 10,000 mount
// lines and as many volume-group items written and read back, and the
// collection of one 100-mount text from 10, 1,000 and 10,000 volumes.
// Compare items_per_second across the sizes: the ratio should stay near 1.

#include <benchmark/benchmark.h>

#include <list>
#include <string>

#include "SMMetaDataInfo.h"
#include "SMVolSnapInfo.h"
#include "SMVolumeInfo.h"
#include "unix/RevertMetaData.h"

namespace {

// Each mount gets its own values from its index, and the text form has to carry a bar in the path
// and a backslash in the options: item 3 has the path "/data/fs|3" and options ending in "log\3".
std::list<MountInfo> mountList(long a_count)
{
    std::list<MountInfo> mounts;
    for (long i = 0; i < a_count; ++i) {
        MountInfo mount;
        mount.Path = "/data/fs|" + std::to_string(i);
        mount.device = "/dev/mapper/vg-lv" + std::to_string(i);
        mount.lv_device = mount.device;
        mount.options = "rw,noatime,log=/dev/vg/log\\" + std::to_string(i);
        mount.fsType = "xfs";
        mount.remount = true;
        mount.lv_uuid = "lv-" + std::to_string(i);
        mount.vg_uuid = "vg-" + std::to_string(i);
        mount.MetaDataId = static_cast<int>(i);
        mount.volumeId = static_cast<int>(i);
        mounts.push_back(mount);
    }
    return mounts;
}

// Keys match the vg_uuid values from mountList, so with equal counts each mount has its group:
// mount 3 and group 3 both use "vg-3".
std::map<std::string, VGRevert> groups(long a_count)
{
    std::map<std::string, VGRevert> vgs;
    for (long i = 0; i < a_count; ++i) {
        VGRevert& item = vgs["vg-" + std::to_string(i)];
        item.vg.old_uuid = "vg-" + std::to_string(i);
        item.vg.uuid = item.vg.old_uuid + "-live";
        item.vg.vendor = "none";
        // Several lines with markup characters, so the text form has to carry line breaks, angle
        // brackets and an ampersand inside one value.
        item.metadata = "vg {\n  id = <x> & y\n}\n";
        item.VG_map = {{"lv-a", "lv-b"}, {"pv-a", "pv-b"}};
        item.vg.pv_map["pv-a"].device = "/dev/sd" + std::to_string(i);
        item.PV_list = {"pv-a"};
    }
    return vgs;
}

void BM_RevertTextWriteRead(benchmark::State& a_state)
{
    const std::list<MountInfo> mounts = mountList(a_state.range(0));
    const std::map<std::string, VGRevert> vgs = groups(a_state.range(0));
    for (auto _ : a_state) {
        const std::string text = writeRevertMetaData(mounts, vgs);
        // New containers each round, so nothing read in an earlier round adds to this one's work;
        // freeing them is part of the measured time.
        std::list<MountInfo> readMounts;
        RevertVGMap readGroups;
        readRevertMetaData(text, readMounts, readGroups, 1);
        benchmark::DoNotOptimize(readMounts.size());
    }
    // One item is a mount together with its group: at 1,000, an iteration handles 2,000 records
    // but counts 1,000.
    a_state.SetItemsProcessed(a_state.iterations() * a_state.range(0));
}
BENCHMARK(BM_RevertTextWriteRead)->Arg(10)->Arg(1000)->Arg(10000);

void BM_RevertTextCollect(benchmark::State& a_state)
{
    // The text stays at 100 mounts and no groups, so only the number of volumes varies between
    // sizes.
    const std::string text = writeRevertMetaData(mountList(100), {});
    SMVolSnapInfo job;
    for (long i = 1; i <= a_state.range(0); ++i) {
        SMVolumeInfo volume;
        volume.setSMVolumeId(static_cast<int>(i));
        job.addVolume(volume, false);
    }
    // Done once ahead of the timed loop, so only the collection is measured.
    attachMetaDataToVolumes(job, text, kRevertMetaDataType);
    for (auto _ : a_state) {
        std::string revert, prepared;
        collectRevertMetaData(job, revert, prepared, 1);
        benchmark::DoNotOptimize(revert.size());
    }
    // The rate is per volume, so any fixed cost of the 100-mount text weighs more at 10 volumes
    // than at 10,000.
    a_state.SetItemsProcessed(a_state.iterations() * a_state.range(0));
}
BENCHMARK(BM_RevertTextCollect)->Arg(10)->Arg(1000)->Arg(10000);

} // namespace
