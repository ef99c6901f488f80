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
// table plays no part and only the group work varies; the volume manager
// and the device nodes find what they answer by the numbers in the names
// asked, so their own cost stays flat too. ratio_vs_10_groups
// compares the CPU time per volume inside getVolumeInfo with the 10 groups of
// one volume and should stay at most 1.5 at 1,600 groups (small jobs are
// discovered in several rounds, 3,200 volumes at least);
// lvm_texts_per_vol and vg_from_metadata_per_vol count the group records
// read and the groups read back from their metadata.
// BM_DiscoverOneGroup: the same for one volume group of 1, 100, 1,000 and
// 10,000 volumes, where the time per volume grows with the group (the
// 10,000 case runs for tens of seconds); ratio_vs_1_volume compares it with
// the one-volume group. Both count the copies discovery makes for each
// volume: records_copied_per_vol, the job's records copied into the list
// each getVolumeInfo is handed, and group_lvs_copied_per_vol, the logical
// volumes of the group copy each volume hands processMountOptions.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>

#include <cerrno>

#include <algorithm>
#include <chrono>
#include <map>

#include "FakeDeviceNodes.h"
#include "FakeDeviceTree.h"
#include "FakeLVM.h"
#include "FakeMountTable.h"
#include "KXSnapOSUtilUNIX.h"
#include "KxException.h"
#include "SMVolSnapInfo.h"
#include "platform/lvm/LVMProvider.h"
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
    size_t recordsCopied = 0;    // records in the lists getVolumeInfo was handed
    size_t groupLVsCopied = 0;   // logical volumes in the groups handed on by value
    CRoError getVolumeInfo(SMVolumeInfo& a_volume, std::list<std::string>& a_devices,
                           std::vector<SMMetaDataInfo>& a_metaData,
                           std::vector<SMMetaDataInfo>::iterator& a_position) override
    {
        recordsCopied += a_metaData.size();
        const auto start = std::chrono::steady_clock::now();
        const auto startCpu = threadTime();
        CRoError error = KXSnapOSUtilUNIX::getVolumeInfo(a_volume, a_devices, a_metaData, a_position);
        insideCpu += threadTime() - startCpu;
        inside += std::chrono::steady_clock::now() - start;
        return error;
    }
    bool processMountOptions(SMVolumeInfo& a_volume, std::list<std::string>& a_devices,
                             std::vector<SMMetaDataInfo>& a_metaData, SMMetaDataInfo& a_record,
                             LVM::VG a_vg) override
    {
        groupLVsCopied += a_vg.lv_map.size();
        return KXSnapOSUtilUNIX::processMountOptions(a_volume, a_devices, a_metaData, a_record, std::move(a_vg));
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

// The host of BM_DiscoverManyGroups, found by numbers: group g (0 <= g <
// groups) is "vg<g>" (uuid "VG<g>") with one physical volume "/dev/pv<g>"
// (block 8:g) and the logical volumes "/dev/vg<g>/lv<l>" (0 <= l < perGroup,
// block 253:g*perGroup+l). The volume manager and the device nodes read the
// numbers from the name asked and answer from a table by group number (no
// hashing, no search), so a look-up costs the same at 10 groups as at 1,600.
class NumberedHost {
public:
    NumberedHost(int a_groups, int a_perGroup) : m_groups(a_groups), m_perGroup(a_perGroup)
    {
        m_built.reserve(static_cast<size_t>(a_groups));
        for (int g = 0; g < a_groups; ++g) {
            const std::string n = std::to_string(g);
            LVM::VG vg;
            vg.name = "vg" + n;
            vg.uuid = vg.old_uuid = "VG" + n;
            vg.vendor = "LVM2";
            vg.metadata = "vg" + n + " { id = \"VG" + n + "\" }";
            LVM::PV pv;
            pv.uuid = pv.old_uuid = "PV" + n;
            pv.device = "/dev/pv" + n;
            vg.pv_map[pv.uuid] = pv;
            for (int l = 0; l < a_perGroup; ++l) {
                LVM::LV lv;
                lv.uuid = lv.old_uuid = "LV" + n + "-" + std::to_string(l);
                lv.device = lvDevice(g, l);
                lv.status = 1;
                lv.pv_list = {pv.uuid};
                vg.lv_map[lv.uuid] = lv;
            }
            m_built.push_back(std::move(vg));
        }
    }

    int perGroup() const { return m_perGroup; }

    static std::string lvDevice(int a_group, int a_lv)
    {
        return "/dev/vg" + std::to_string(a_group) + "/lv" + std::to_string(a_lv);
    }
    const LVM::VG& group(int a_group) const { return m_built[static_cast<size_t>(a_group)]; }
    // The group and LV of "/dev/vg<g>/lv<l>"; false for any other text.
    bool lvOf(const std::string& a_device, int& a_group, int& a_lv) const
    {
        size_t at = 0;
        return skip(a_device, at, "/dev/vg") && number(a_device, at, m_groups, a_group) &&
               skip(a_device, at, "/lv") && number(a_device, at, m_perGroup, a_lv) && at == a_device.size();
    }
    // The group of "/dev/pv<g>"; false for any other text.
    bool pvOf(const std::string& a_device, int& a_group) const
    {
        size_t at = 0;
        return skip(a_device, at, "/dev/pv") && number(a_device, at, m_groups, a_group) && at == a_device.size();
    }
    // The group of "VG<g>"; false for any other text.
    bool groupOfUuid(const std::string& a_uuid, int& a_group) const
    {
        size_t at = 0;
        return skip(a_uuid, at, "VG") && number(a_uuid, at, m_groups, a_group) && at == a_uuid.size();
    }
    // The group whose metadata text is a_text; false for any other text.
    bool groupOfMetadata(const std::string& a_text, int& a_group) const
    {
        size_t at = 0;
        return skip(a_text, at, "vg") && number(a_text, at, m_groups, a_group) && a_text == group(a_group).metadata;
    }

private:
    static bool skip(const std::string& a_text, size_t& a_at, const char* a_prefix)
    {
        const size_t length = std::char_traits<char>::length(a_prefix);
        if (a_text.compare(a_at, length, a_prefix) != 0)
            return false;
        a_at += length;
        return true;
    }
    // A decimal number below a_limit, written without leading zeros.
    static bool number(const std::string& a_text, size_t& a_at, int a_limit, int& a_value)
    {
        const size_t from = a_at;
        long value = 0;
        while (a_at < a_text.size() && a_text[a_at] >= '0' && a_text[a_at] <= '9' && value < a_limit)
            value = value * 10 + (a_text[a_at++] - '0');
        if (a_at == from || value >= a_limit || (a_text[from] == '0' && a_at - from > 1))
            return false;
        a_value = static_cast<int>(value);
        return true;
    }

    int m_groups;
    int m_perGroup;
    std::vector<LVM::VG> m_built;  // by group number
};

// The volume manager of a NumberedHost; counts the groups read back from
// metadata.
class NumberedLVM : public LVMProvider {
public:
    explicit NumberedLVM(const NumberedHost& a_host) : m_host(a_host), m_use(*this) {}

    size_t fromMetadataCalls() const { return m_fromMetadata; }

    LVM* getByVendor(const std::string&) override { return new Module(*this); }
    LVM* getByLVDevice(const std::string& a_device) override
    {
        int group = 0, lv = 0;
        return m_host.lvOf(a_device, group, lv) ? new Module(*this) : nullptr;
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
        explicit Module(NumberedLVM& a_lvm) : m_lvm(a_lvm) {}
        std::string getVendor() const override { return "LVM2"; }
        VG getVG(const std::string& a_device) override
        {
            int group = 0, lv = 0;
            return m_lvm.m_host.lvOf(a_device, group, lv) ? m_lvm.m_host.group(group) : VG();
        }
        VG getVGByUUID(const std::string& a_uuid) override
        {
            int group = 0;
            return m_lvm.m_host.groupOfUuid(a_uuid, group) ? m_lvm.m_host.group(group) : VG();
        }
        bool canRevert(const VG&, const std::string&, const std::list<std::string>&) override { return false; }
        bool prepRevertLV(const VG&, const std::string&, const std::list<std::string>&) override { return false; }
        bool cancelRevertLV(const std::string&, const std::list<std::string>&) override { return false; }
        VG revertLVs(const std::list<std::string>&, const std::string&, UUIDTable&) override { return VG(); }
        VG getVGByName(const std::string&) override { return VG(); }
        VG getVGFromMetadata(const std::string& a_metadata) override
        {
            ++m_lvm.m_fromMetadata;
            int group = 0;
            if (!m_lvm.m_host.groupOfMetadata(a_metadata, group))
                throw KxException("LVM::getVGFromMetadata", "No volume group has that metadata", __FILE__, __LINE__,
                                  -1);
            return m_lvm.m_host.group(group);
        }
        VG recreateVG(const std::list<std::string>&, const std::string&, const UUIDTable&) override { return VG(); }
        void destroyVG(const std::string&) override {}

    private:
        NumberedLVM& m_lvm;
    };

    const NumberedHost& m_host;
    size_t m_fromMetadata = 0;
    ScopedLVMProvider m_use;
};

// The block device nodes of a NumberedHost.
class NumberedNodes : public DeviceNodes {
public:
    explicit NumberedNodes(const NumberedHost& a_host) : m_host(a_host), m_use(*this) {}

    bool stat(const std::string& a_path, DeviceNode& a_node) override { return status(a_path, a_node) == 0; }
    std::vector<DeviceDirEntry> list(const std::string&) override { return {}; }
    int status(const std::string& a_path, DeviceNode& a_node) override
    {
        int group = 0, lv = 0;
        if (m_host.lvOf(a_path, group, lv))
            a_node = block(253, static_cast<unsigned long>(group) * static_cast<unsigned long>(m_host.perGroup()) +
                                    static_cast<unsigned long>(lv));
        else if (m_host.pvOf(a_path, group))
            a_node = block(8, static_cast<unsigned long>(group));
        else
            return ENOENT;
        return 0;
    }
    int deviceSize(const std::string& a_path, uint64_t&) override
    {
        DeviceNode node;
        return status(a_path, node) == 0 ? ENOTTY : ENOENT;
    }
    int spaceUsage(const std::string&, DeviceSpace&) override { return ENOENT; }

private:
    static DeviceNode block(unsigned long a_major, unsigned long a_minor)
    {
        DeviceNode node;
        node.kind = DeviceNode::Block;
        node.major = a_major;
        node.minor = a_minor;
        node.rdev = makedev(a_major, a_minor);
        node.mode = S_IFBLK | 0660;
        return node;
    }

    const NumberedHost& m_host;
    ScopedDeviceNodes m_use;
};

// a_groups volume groups of one physical volume and a_perGroup logical
// volumes each; the volumes take the groups in turn.
struct GroupsHost {
    NumberedHost numbers;
    FakeMountTable table;
    NumberedNodes nodes;
    FakeDeviceTree tree;
    NumberedLVM lvm;
    std::vector<std::string> volumes;

    GroupsHost(int a_groups, int a_perGroup) : numbers(a_groups, a_perGroup), nodes(numbers), lvm(numbers)
    {
        table.mount("/dev/sda1", "/", "ext4", "rw");
        for (int g = 0; g < a_groups; ++g)
            tree.addDevice("/dev/pv" + std::to_string(g));
        for (int l = 0; l < a_perGroup; ++l)
            for (int g = 0; g < a_groups; ++g)
                volumes.push_back(NumberedHost::lvDevice(g, l));
    }
};

// What a run of discoveries over a GroupsHost measured, per volume.
struct GroupsRun {
    double perVolume = 0;  // CPU ns inside getVolumeInfo
    double texts = 0, fromMetadata = 0, records = 0, groupLVs = 0;
    double total = 0;  // ms of the whole discoverVolumeDetails, per round
};

GroupsRun discoverGroups(benchmark::State& a_state, int a_groups, int a_perGroup)
{
    GroupsHost host(a_groups, a_perGroup);
    const double volumes = static_cast<double>(host.volumes.size());
    // Small jobs run several rounds, so each case discovers at least 3,200
    // volumes; one round first, not counted, pays for what a first
    // discovery sets up.
    const int rounds = std::max(1, 3200 / static_cast<int>(host.volumes.size()));
    GroupsRun sum;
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
        sum.total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        sum.perVolume += static_cast<double>(util.insideCpu.count()) / volumes;
        sum.texts += static_cast<double>(UNIXLVInfo::lvmTextsRead() - textsBefore) / volumes;
        sum.fromMetadata += static_cast<double>(host.lvm.fromMetadataCalls() - fromMetadataBefore) / volumes;
        sum.records += static_cast<double>(util.recordsCopied) / volumes;
        sum.groupLVs += static_cast<double>(util.groupLVsCopied) / volumes;
    };
    round(false);
    for (auto _ : a_state)
        for (int r = 0; r < rounds; ++r)
            round(true);
    const double runs = static_cast<double>(a_state.iterations()) * rounds;
    for (double* value : {&sum.perVolume, &sum.texts, &sum.fromMetadata, &sum.records, &sum.groupLVs, &sum.total})
        *value /= runs;
    return sum;
}

void countGroups(benchmark::State& a_state, const GroupsRun& a_run)
{
    a_state.counters["getVolumeInfo_ns_per_vol"] = a_run.perVolume;
    a_state.counters["lvm_texts_per_vol"] = a_run.texts;
    a_state.counters["vg_from_metadata_per_vol"] = a_run.fromMetadata;
    a_state.counters["records_copied_per_vol"] = a_run.records;
    a_state.counters["group_lvs_copied_per_vol"] = a_run.groupLVs;
    a_state.counters["total_ms"] = a_run.total;
}

void BM_DiscoverManyGroups(benchmark::State& a_state)
{
    static double perVolumeAt10 = 0;
    const int groups = static_cast<int>(a_state.range(0));
    const int perGroup = static_cast<int>(a_state.range(1));
    const GroupsRun run = discoverGroups(a_state, groups, perGroup);
    if (groups == 10 && perGroup == 1)
        perVolumeAt10 = run.perVolume;
    countGroups(a_state, run);
    a_state.counters["ratio_vs_10_groups"] = perVolumeAt10 > 0 ? run.perVolume / perVolumeAt10 : 0;
}

void BM_DiscoverOneGroup(benchmark::State& a_state)
{
    static double perVolumeAt1 = 0;
    const int volumes = static_cast<int>(a_state.range(0));
    const GroupsRun run = discoverGroups(a_state, 1, volumes);
    if (volumes == 1)
        perVolumeAt1 = run.perVolume;
    countGroups(a_state, run);
    a_state.counters["ratio_vs_1_volume"] = perVolumeAt1 > 0 ? run.perVolume / perVolumeAt1 : 0;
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
BENCHMARK(BM_DiscoverOneGroup)->Arg(1)->Arg(100)->Arg(1000)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
