// Discovery of UNIX volumes on fakes: (a) plain devices over a 100-entry
// mount table, (b) logical volumes of one volume group (100 LVs over 10
// PVs) mounted over the same table. Per volume, the time inside
// getVolumeInfo, the file-status queries and the LVM texts read should stay
// flat from 10 to 10,000 volumes: ratio_vs_10 compares the time per volume
// with the 10-volume run. total_ms is the whole discoverVolumeDetails,
// framework included.
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>

#include "FakeDeviceNodes.h"
#include "FakeDeviceTree.h"
#include "FakeLVM.h"
#include "FakeMountTable.h"
#include "KXSnapOSUtilUNIX.h"
#include "SMVolSnapInfo.h"
#include "unix/UNIXLVInfo.h"

namespace {

constexpr int kMounts = 100;
constexpr int kPVs = 10;

class TimedUNIX : public KXSnapOSUtilUNIX {
public:
    std::chrono::nanoseconds inside{0};
    CRoError getVolumeInfo(SMVolumeInfo& a_volume, std::list<std::string>& a_devices,
                           std::vector<SMMetaDataInfo>& a_metaData,
                           std::vector<SMMetaDataInfo>::iterator& a_position) override
    {
        const auto start = std::chrono::steady_clock::now();
        CRoError error = KXSnapOSUtilUNIX::getVolumeInfo(a_volume, a_devices, a_metaData, a_position);
        inside += std::chrono::steady_clock::now() - start;
        return error;
    }
};

struct Host {
    FakeMountTable table;
    FakeDeviceNodes nodes;
    FakeDeviceTree tree;
    FakeLVM lvm;

    explicit Host(bool a_lvm)
    {
        LVM::VG vg;
        vg.name = "vg0";
        vg.uuid = vg.old_uuid = "VG0";
        vg.vendor = "LVM2";
        vg.metadata = "vg0 { id = \"VG0\" }";
        for (int p = 0; p < kPVs; ++p) {
            const std::string device = "/dev/pv" + std::to_string(p);
            LVM::PV pv;
            pv.uuid = pv.old_uuid = "PV" + std::to_string(p);
            pv.device = device;
            vg.pv_map[pv.uuid] = pv;
            tree.addDevice(device);
            nodes.addBlock(device, 8, 16 * static_cast<unsigned long>(p));
        }
        for (int m = 0; m < kMounts; ++m) {
            const std::string dir = "/mnt/v" + std::to_string(m);
            const std::string device =
                a_lvm ? "/dev/vg0/lv" + std::to_string(m) : "/dev/sd" + std::to_string(m);
            table.mount(device, dir, "ext4", "rw,relatime");
            nodes.addDirectory(dir);
            nodes.addBlock(device, a_lvm ? 253 : 65, static_cast<unsigned long>(m));
            if (a_lvm) {
                LVM::LV lv;
                lv.uuid = lv.old_uuid = "LV" + std::to_string(m);
                lv.device = device;
                lv.status = 1;
                lv.pv_list = {"PV" + std::to_string(m % kPVs)};
                vg.lv_map[lv.uuid] = lv;
            } else {
                tree.addDevice(device);
            }
        }
        if (a_lvm)
            lvm.addGroup(vg);
    }
};

void discover(benchmark::State& a_state, bool a_lvm)
{
    static std::map<bool, double> perVolumeAt10;
    const int volumes = static_cast<int>(a_state.range(0));
    Host host(a_lvm);
    double inside = 0, stats = 0, texts = 0, total = 0;
    for (auto _ : a_state) {
        a_state.PauseTiming();
        SMVolSnapInfo job;
        job.setJobId(1);
        for (int v = 0; v < volumes; ++v) {
            SMVolumeInfo volume;
            volume.setSourcePath("/mnt/v" + std::to_string(v % kMounts));
            volume.setVolumeFlags(a_lvm ? 0 : 0x4);
            job.addVolume(volume, true);
        }
        TimedUNIX util;
        const size_t statsBefore = host.nodes.statusCalls();
        const uint64_t textsBefore = UNIXLVInfo::lvmTextsRead();
        a_state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        if (!util.discoverVolumeDetails(job))
            a_state.SkipWithError(job.getErrorString().c_str());
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        inside += static_cast<double>(util.inside.count()) / volumes;
        stats += static_cast<double>(host.nodes.statusCalls() - statsBefore) / volumes;
        texts += static_cast<double>(UNIXLVInfo::lvmTextsRead() - textsBefore) / volumes;
    }
    const double runs = static_cast<double>(a_state.iterations());
    const double perVolume = inside / runs;
    if (volumes == 10)
        perVolumeAt10[a_lvm] = perVolume;
    a_state.counters["getVolumeInfo_ns_per_vol"] = perVolume;
    a_state.counters["ratio_vs_10"] = perVolumeAt10.count(a_lvm) ? perVolume / perVolumeAt10[a_lvm] : 0;
    a_state.counters["stats_per_vol"] = stats / runs;
    a_state.counters["lvm_texts_per_vol"] = texts / runs;
    a_state.counters["total_ms"] = total / runs;
}

void BM_DiscoverPlainDevices(benchmark::State& a_state) { discover(a_state, false); }
void BM_DiscoverLogicalVolumes(benchmark::State& a_state) { discover(a_state, true); }

BENCHMARK(BM_DiscoverPlainDevices)->Arg(10)->Arg(1000)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiscoverLogicalVolumes)->Arg(10)->Arg(1000)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
