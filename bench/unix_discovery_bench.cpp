// Discovery of UNIX volumes on fakes: (a) plain devices over a 100-entry
// mount table, (b) logical volumes of one volume group (100 LVs over 10
// PVs) mounted over the same table. Per volume, the time inside
// getVolumeInfo, the file-status queries and the LVM texts read should stay
// flat from 10 to 10,000 volumes: ratio_vs_10 compares the time per volume
// with the 10-volume run. total_ms is the whole discoverVolumeDetails,
// framework included.
// BM_DiscoverManyGroups: logical volumes of many volume groups (10, 100,
// 400 and 1,600 groups of one volume each, and 10 groups of 1,000 volumes),
// each volume named by its logical volume's block device, so the mount
// table plays no part and only the group work varies; the volume manager is
// an indexed stand-in, and so are the device nodes, so their own cost
// stays flat too. ratio_vs_10_groups
// compares the CPU time per volume inside getVolumeInfo with the 10 groups of
// one volume and should stay at most 1.5 at 1,600 groups (small jobs are
// discovered in several rounds, 3,200 volumes at least);
// lvm_texts_per_vol and vg_from_metadata_per_vol count the group records
// read and the groups read back from their metadata.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>

#include <cerrno>

#include <algorithm>
#include <chrono>
#include <map>
#include <unordered_map>

#include "FakeDeviceNodes.h"
#include "FakeDeviceTree.h"
#include "FakeLVM.h"
#include "FakeMountTable.h"
#include "KXSnapOSUtilUNIX.h"
#include "KxException.h"
#include "SMVolSnapInfo.h"
#include "platform/LVMProvider.h"
#include "unix/UNIXLVInfo.h"

namespace {

constexpr int kMounts = 100;
constexpr int kPVs = 10;

// The calling thread's CPU time: steadier than the wall clock on a busy host.
std::chrono::nanoseconds threadTime()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

class TimedUNIX : public KXSnapOSUtilUNIX {
public:
    std::chrono::nanoseconds inside{0};
    std::chrono::nanoseconds insideCpu{0};
    CRoError getVolumeInfo(SMVolumeInfo& a_volume, std::list<std::string>& a_devices,
                           std::vector<SMMetaDataInfo>& a_metaData,
                           std::vector<SMMetaDataInfo>::iterator& a_position) override
    {
        const auto start = std::chrono::steady_clock::now();
        const auto startCpu = threadTime();
        CRoError error = KXSnapOSUtilUNIX::getVolumeInfo(a_volume, a_devices, a_metaData, a_position);
        insideCpu += threadTime() - startCpu;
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

// Volume groups in memory, found by device and by metadata text in one
// look-up each; counts the groups read back from metadata.
class IndexedLVM : public LVMProvider {
public:
    IndexedLVM() : m_use(*this) {}

    void addGroup(const LVM::VG& a_vg)
    {
        m_groups[a_vg.uuid] = a_vg;
        m_byMetadata[a_vg.metadata] = a_vg.uuid;
        for (const auto& lv : a_vg.lv_map)
            m_byDevice[lv.second.device] = a_vg.uuid;
    }
    size_t fromMetadataCalls() const { return m_fromMetadata; }

    LVM* getByVendor(const std::string&) override { return new Module(*this); }
    LVM* getByLVDevice(const std::string& a_device) override
    {
        return m_byDevice.count(a_device) ? new Module(*this) : nullptr;
    }
    std::list<LVM::DeviceVGInfo> getAllPVList() override { return {}; }
    bool gpfsMountFS(const std::string&, const std::string&, int, bool) override { return false; }
    bool gpfsUnmountFS(const std::string&, bool) override { return false; }
    bool gpfsSuspendFS(const std::string&) override { return false; }
    bool gpfsResumeFS(const std::string&) override { return false; }
    bool vxvmRmDisks(const std::list<std::string>&, bool) override { return false; }

private:
    class Module : public LVM {
    public:
        explicit Module(IndexedLVM& a_lvm) : m_lvm(a_lvm) {}
        std::string getVendor() const override { return "LVM2"; }
        VG getVG(const std::string& a_device) override
        {
            auto it = m_lvm.m_byDevice.find(a_device);
            return it == m_lvm.m_byDevice.end() ? VG() : m_lvm.m_groups.at(it->second);
        }
        VG getVGByUUID(const std::string& a_uuid) override
        {
            auto it = m_lvm.m_groups.find(a_uuid);
            return it == m_lvm.m_groups.end() ? VG() : it->second;
        }
        bool canRevert(const VG&, const std::string&, const std::list<std::string>&) override { return false; }
        bool prepRevertLV(const VG&, const std::string&, const std::list<std::string>&) override { return false; }
        bool cancelRevertLV(const std::string&, const std::list<std::string>&) override { return false; }
        VG revertLVs(const std::list<std::string>&, const std::string&, UUIDTable&) override { return VG(); }
        VG getVGByName(const std::string&) override { return VG(); }
        VG getVGFromMetadata(const std::string& a_metadata) override
        {
            ++m_lvm.m_fromMetadata;
            auto it = m_lvm.m_byMetadata.find(a_metadata);
            if (it == m_lvm.m_byMetadata.end())
                throw KxException("LVM::getVGFromMetadata", "No volume group has that metadata", __FILE__, __LINE__,
                                  -1);
            return m_lvm.m_groups.at(it->second);
        }
        VG recreateVG(const std::list<std::string>&, const std::string&, const UUIDTable&) override { return VG(); }
        void destroyVG(const std::string&) override {}

    private:
        IndexedLVM& m_lvm;
    };

    std::unordered_map<std::string, LVM::VG> m_groups;
    std::unordered_map<std::string, std::string> m_byMetadata;
    std::unordered_map<std::string, std::string> m_byDevice;
    size_t m_fromMetadata = 0;
    ScopedLVMProvider m_use;
};

// Block device nodes in memory, found in one look-up each.
class IndexedNodes : public DeviceNodes {
public:
    IndexedNodes() : m_use(*this) {}

    void addBlock(const std::string& a_path, unsigned long a_major, unsigned long a_minor)
    {
        DeviceNode node;
        node.kind = DeviceNode::Block;
        node.major = a_major;
        node.minor = a_minor;
        node.rdev = makedev(a_major, a_minor);
        node.mode = S_IFBLK | 0660;
        m_nodes[a_path] = node;
    }
    bool stat(const std::string& a_path, DeviceNode& a_node) override { return status(a_path, a_node) == 0; }
    std::vector<DeviceDirEntry> list(const std::string&) override { return {}; }
    int status(const std::string& a_path, DeviceNode& a_node) override
    {
        auto it = m_nodes.find(a_path);
        if (it == m_nodes.end())
            return ENOENT;
        a_node = it->second;
        return 0;
    }
    int deviceSize(const std::string& a_path, uint64_t&) override { return m_nodes.count(a_path) ? ENOTTY : ENOENT; }
    int spaceUsage(const std::string&, DeviceSpace&) override { return ENOENT; }

private:
    std::unordered_map<std::string, DeviceNode> m_nodes;
    ScopedDeviceNodes m_use;
};

// a_groups volume groups of one physical volume and a_perGroup logical
// volumes each; the volumes take the groups in turn.
struct GroupsHost {
    FakeMountTable table;
    IndexedNodes nodes;
    FakeDeviceTree tree;
    IndexedLVM lvm;
    std::vector<std::string> volumes;

    GroupsHost(int a_groups, int a_perGroup)
    {
        table.mount("/dev/sda1", "/", "ext4", "rw");
        std::vector<std::vector<std::string>> devices(static_cast<size_t>(a_groups));
        unsigned long minor = 0;
        for (int g = 0; g < a_groups; ++g) {
            const std::string name = "vg" + std::to_string(g);
            LVM::VG vg;
            vg.name = name;
            vg.uuid = vg.old_uuid = "VG" + std::to_string(g);
            vg.vendor = "LVM2";
            vg.metadata = name + " { id = \"" + vg.uuid + "\" }";
            LVM::PV pv;
            pv.uuid = pv.old_uuid = "PV" + std::to_string(g);
            pv.device = "/dev/pv" + std::to_string(g);
            vg.pv_map[pv.uuid] = pv;
            tree.addDevice(pv.device);
            nodes.addBlock(pv.device, 8, static_cast<unsigned long>(g));
            for (int l = 0; l < a_perGroup; ++l) {
                LVM::LV lv;
                lv.uuid = lv.old_uuid = "LV" + std::to_string(g) + "-" + std::to_string(l);
                lv.device = "/dev/" + name + "/lv" + std::to_string(l);
                lv.status = 1;
                lv.pv_list = {pv.uuid};
                vg.lv_map[lv.uuid] = lv;
                nodes.addBlock(lv.device, 253, minor++);
                devices[static_cast<size_t>(g)].push_back(lv.device);
            }
            lvm.addGroup(vg);
        }
        for (int l = 0; l < a_perGroup; ++l)
            for (int g = 0; g < a_groups; ++g)
                volumes.push_back(devices[static_cast<size_t>(g)][static_cast<size_t>(l)]);
    }
};

void BM_DiscoverManyGroups(benchmark::State& a_state)
{
    static double perVolumeAt10 = 0;
    const int groups = static_cast<int>(a_state.range(0));
    const int perGroup = static_cast<int>(a_state.range(1));
    GroupsHost host(groups, perGroup);
    const double volumes = static_cast<double>(host.volumes.size());
    // Small jobs run several rounds, so each case discovers at least 3,200
    // volumes; one round first, not counted, pays for what a first
    // discovery sets up.
    const int rounds = std::max(1, 3200 / static_cast<int>(host.volumes.size()));
    double inside = 0, texts = 0, fromMetadata = 0, total = 0;
    auto round = [&](bool a_counted) {
        SMVolSnapInfo job;
        job.setJobId(1);
        for (const std::string& device : host.volumes) {
            SMVolumeInfo volume;
            volume.setSourcePath(device);
            job.addVolume(volume, true);
        }
        TimedUNIX util;
        const uint64_t textsBefore = UNIXLVInfo::lvmTextsRead();
        const size_t fromMetadataBefore = host.lvm.fromMetadataCalls();
        const auto start = std::chrono::steady_clock::now();
        if (!util.discoverVolumeDetails(job))
            a_state.SkipWithError(job.getErrorString().c_str());
        if (!a_counted)
            return;
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        inside += static_cast<double>(util.insideCpu.count()) / volumes;
        texts += static_cast<double>(UNIXLVInfo::lvmTextsRead() - textsBefore) / volumes;
        fromMetadata += static_cast<double>(host.lvm.fromMetadataCalls() - fromMetadataBefore) / volumes;
    };
    round(false);
    for (auto _ : a_state)
        for (int r = 0; r < rounds; ++r)
            round(true);
    const double runs = static_cast<double>(a_state.iterations()) * rounds;
    const double perVolume = inside / runs;
    if (groups == 10 && perGroup == 1)
        perVolumeAt10 = perVolume;
    a_state.counters["getVolumeInfo_ns_per_vol"] = perVolume;
    a_state.counters["ratio_vs_10_groups"] = perVolumeAt10 > 0 ? perVolume / perVolumeAt10 : 0;
    a_state.counters["lvm_texts_per_vol"] = texts / runs;
    a_state.counters["vg_from_metadata_per_vol"] = fromMetadata / runs;
    a_state.counters["total_ms"] = total / runs;
}

void BM_DiscoverPlainDevices(benchmark::State& a_state) { discover(a_state, false); }
void BM_DiscoverLogicalVolumes(benchmark::State& a_state) { discover(a_state, true); }

BENCHMARK(BM_DiscoverPlainDevices)->Arg(10)->Arg(1000)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiscoverLogicalVolumes)->Arg(10)->Arg(1000)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiscoverManyGroups)
    ->Args({10, 1})
    ->Args({100, 1})
    ->Args({400, 1})
    ->Args({1600, 1})
    ->Args({10, 1000})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
