// Revert preparation on fakes. Discovery (steps 1-6) over 10, 1,000 and
// 10,000 plain volumes and a 100-entry mount table: 50 volumes are mounted
// from disks that also carry a PV of a group outside the job, so each of
// them scans the table for file systems sharing its disk; the rest are not
// mounted. One snapshot more than disks makes the count check end the call
// after step 6. Volume-manager calls and device-tree look-ups per volume
// should stay flat or fall (vm_ratio_vs_10, lookup_ratio_vs_10 compare with
// the 10-volume run; each table entry is asked once per call however many
// volumes scan it), and so should the time per volume (ratio_vs_10).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>

#include "FakeClock.h"
#include "FakeCommandRunner.h"
#include "FakeDeviceNodes.h"
#include "FakeDeviceTree.h"
#include "FakeExclusiveOpener.h"
#include "FakeLVM.h"
#include "FakeMMSnapService.h"
#include "FakeMountTable.h"
#include "KXSnapOSUtilUNIX.h"
#include "SMSnapInfo.h"
#include "SMVolSnapInfo.h"
#include "SMVolSnapMapInfo.h"
#include "SMVolumeInfo.h"
#include "TempDir.h"

namespace {

constexpr int kTable = 100;
constexpr int kMountedVolumes = kTable / 2;

struct DiscoveryHost {
    FakeMountTable table;
    FakeDeviceNodes nodes;
    FakeDeviceTree tree;
    FakeLVM lvm;
    TempDir root;  // the mounted volumes' folders, which discovery stats
    SMVolSnapInfo job;

    void disk(const std::string& a_device, unsigned long a_minor)
    {
        tree.addDevice(a_device);
        nodes.addBlock(a_device, 8, a_minor);
    }

    explicit DiscoveryHost(long a_volumes)
    {
        // Groups outside the job: one logical volume each, mounted, on a disk
        // of its own; the PV list says each volume disk carries one of them.
        for (int g = 0; g < kTable - kMountedVolumes; ++g) {
            const std::string id = std::to_string(g);
            LVM::VG vg;
            vg.uuid = vg.old_uuid = "other" + id;
            vg.name = "other" + id;
            vg.vendor = "LVM2";
            LVM::LV& lv = vg.lv_map["lv" + id];
            lv.uuid = "lv" + id;
            lv.device = "/dev/other" + id + "/lv";
            lv.pv_list = {"pv" + id};
            vg.pv_map["pv" + id].uuid = "pv" + id;
            vg.pv_map["pv" + id].device = "/dev/sdo" + id;
            disk("/dev/sdo" + id, 1000 + g);
            lvm.addGroup(vg);
            table.mount(lv.device, "/srv/other" + id, "xfs", "rw");
        }
        for (long v = 0; v < a_volumes; ++v) {
            const std::string id = std::to_string(v);
            SMVolumeInfo volume;
            const std::string path = root.file("vol" + id);
            volume.setSourcePath(path);
            volume.setSourceDevice("/dev/sdv" + id);
            disk("/dev/sdv" + id, 2000 + v);
            if (v < kMountedVolumes) {
                std::filesystem::create_directory(path);
                table.mount("/dev/sdv" + id, path, "ext4", "rw");
                lvm.pvs.push_back({"/dev/sdv" + id, "other" + id, "other" + id});
            }
            job.addVolume(volume, true);
            job.addSnap(SMSnapInfo(), true);
        }
        job.addSnap(SMSnapInfo(), true);
    }
};

std::map<long, double> g_vmPerVolume;
std::map<long, double> g_statPerVolume;
std::map<long, double> g_nsPerVolume;

double ratioTo10(std::map<long, double>& a_perVolume, long a_volumes, double a_value)
{
    a_perVolume[a_volumes] = a_value;
    auto base = a_perVolume.find(10);
    return base == a_perVolume.end() || base->second == 0 ? 0 : a_value / base->second;
}

void BM_RevertDiscoveryPlainVolumes(benchmark::State& a_state)
{
    const long volumes = a_state.range(0);
    DiscoveryHost host(volumes);
    KXSnapOSUtilUNIX util;
    size_t vmCalls = 0, statCalls = 0;
    std::chrono::nanoseconds spent{0};
    for (auto _ : a_state) {
        SMVolSnapInfo job = host.job;
        const size_t vmBefore = host.lvm.calls().size();
        const size_t statBefore = host.tree.calls().size();
        const auto start = std::chrono::steady_clock::now();
        const bool prepared = util.prepareRevert(job);
        spent += std::chrono::steady_clock::now() - start;
        vmCalls = host.lvm.calls().size() - vmBefore;
        statCalls = host.tree.calls().size() - statBefore;
        if (prepared || job.getErrorCode() != 60654) {
            a_state.SkipWithError(("unexpected outcome: " + job.getErrorString()).c_str());
            return;
        }
    }
    const double vm = static_cast<double>(vmCalls) / volumes;
    const double stat = static_cast<double>(statCalls) / volumes;
    const double ns = static_cast<double>(spent.count()) / a_state.iterations() / volumes;
    a_state.counters["vm_calls_per_volume"] = vm;
    a_state.counters["device_lookups_per_volume"] = stat;
    a_state.counters["vm_ratio_vs_10"] = ratioTo10(g_vmPerVolume, volumes, vm);
    a_state.counters["lookup_ratio_vs_10"] = ratioTo10(g_statPerVolume, volumes, stat);
    a_state.counters["ns_per_volume"] = ns;
    a_state.counters["ratio_vs_10"] = ratioTo10(g_nsPerVolume, volumes, ns);
    a_state.SetItemsProcessed(a_state.iterations() * volumes);
}
BENCHMARK(BM_RevertDiscoveryPlainVolumes)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// Teardown and remount of one volume whose folder holds 10, 1,000 and
// 10,000 sub-mounts: time per mount of prepareRevert (steps 1-11) and of
// finishRevert, and the bytes of revert metadata attached to the volume.
struct SubMountHost {
    FakeMountTable table;
    FakeDeviceTree tree;
    FakeLVM lvm;
    FakeCommandRunner runner;
    FakeMMSnapService service;
    FakeClock clock;  // the settle waits of the finish
    FakeExclusiveOpener opener;  // the device check after the unmounts
    TempDir root;
    SMVolSnapInfo job;

    explicit SubMountHost(long a_subMounts)
    {
        runner.otherwise({0, "", ""});
        service.onUpdateVolumeSnaps = [](SMVolSnapInfo&, MMSnapReply&) { return true; };
        const std::string data = root.file("data");
        std::filesystem::create_directory(data);
        tree.addDevice("/dev/sda");
        table.mount("/dev/sda", data, "ext4", "rw");
        for (long i = 0; i < a_subMounts; ++i)
            table.mount("/dev/sub" + std::to_string(i), data + "/m" + std::to_string(i), "xfs", "rw,noatime");
        SMVolumeInfo volume;
        volume.setSourcePath(data);
        volume.setVolumeFlags(4);
        SMVolSnapMapInfo map;
        map.setSMVolumeId(job.addVolume(volume, true));
        SMSnapInfo snap;
        snap.setSnapSourceDevice("/dev/sda");
        map.setSMSnapId(job.addSnap(snap, true));
        job.addVolSnapMap(map, true);
    }
};

std::map<long, double> g_teardownPerMount;
std::map<long, double> g_remountPerMount;

void BM_RevertTeardownAndRemountSubMounts(benchmark::State& a_state)
{
    const long subMounts = a_state.range(0);
    SubMountHost host(subMounts);
    KXSnapOSUtilUNIX util;
    std::chrono::nanoseconds teardown{0}, remount{0};
    size_t bytes = 0;
    for (auto _ : a_state) {
        SMVolSnapInfo job = host.job;
        auto start = std::chrono::steady_clock::now();
        const bool prepared = util.prepareRevert(job);
        teardown += std::chrono::steady_clock::now() - start;
        start = std::chrono::steady_clock::now();
        const bool finished = util.finishRevert(job);
        remount += std::chrono::steady_clock::now() - start;
        if (!prepared || !finished) {
            a_state.SkipWithError(("unexpected outcome: " + job.getErrorString()).c_str());
            return;
        }
        bytes = 0;
        for (auto meta = job.metaDataListBegin(); meta != job.metaDataListEnd(); ++meta)
            if (meta->getRefId() == job.volumeListBegin()->getSMVolumeId() && meta->getRefType() == 1)
                bytes += meta->getMetaData().size();
        host.runner.clear();
    }
    const double mounts = static_cast<double>(subMounts + 1) * static_cast<double>(a_state.iterations());
    const double teardownNs = static_cast<double>(teardown.count()) / mounts;
    const double remountNs = static_cast<double>(remount.count()) / mounts;
    a_state.counters["teardown_ns_per_mount"] = teardownNs;
    a_state.counters["teardown_ratio_vs_10"] = ratioTo10(g_teardownPerMount, subMounts, teardownNs);
    a_state.counters["remount_ns_per_mount"] = remountNs;
    a_state.counters["remount_ratio_vs_10"] = ratioTo10(g_remountPerMount, subMounts, remountNs);
    a_state.counters["metadata_bytes_per_volume"] = static_cast<double>(bytes);
    a_state.SetItemsProcessed(a_state.iterations() * (subMounts + 1));
}
BENCHMARK(BM_RevertTeardownAndRemountSubMounts)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace
