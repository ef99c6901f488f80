// Cost of the UNIX group mount per volume on fakes: a group of 10, 1,000
// and 10,000 volumes on one volume-group copy (reused through the last
// mount's UUID, one logical volume per volume), a 100-entry mount table,
// a mount that records nothing in the table. "per_item" (time per volume)
// and "stats_per_volume" (device status queries per volume, nearly all
// made under the mount mutex while the table is checked) should stay
// within 2x across sizes. BM_GroupMountThreads mounts a separate group of
// 100 volumes per thread: the mutex serialises the per-volume mounts by
// design, so throughput ("items_per_second") grows little with threads.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "BenchHostFakes.h"
#include "KXSnapOSUtilUNIX.h"
#include "KxException.h"
#include "SMVolSnapInfo.h"
#include "platform/devices/DeviceNodes.h"
#include "platform/devices/DeviceTreeProvider.h"
#include "platform/lvm/LVMProvider.h"
#include "platform/mounts/KxMntTab.h"
#include "platform/settings/ConfigStore.h"

namespace {

// Times KXSnapOSUtilUNIX::mountVolumes with settings, mount table and volume manager all held in
// memory. BenchHost combines the three fakes, and a Group builds the job, volumes, snapshots and
// metadata for one volume group and registers its copy with the host. The mount then finds that
// copy by UUID and ends in RecordingUNIX, which only counts. g_host must point to a live host
// before a Group is constructed, and the volumes' status is put back before each mount.
constexpr int kTableEntries = 100;

class Settings : public ConfigStore {
public:
    explicit Settings(std::string a_home) : m_home(std::move(a_home)) {}
    std::optional<std::string> get(const std::string& a_section, const std::string& a_name) override
    {
        // The home folder and the lock directory share one path; any other setting reads as unset,
        // which leaves the caller to its own default.
        if ((a_section == "Pellam/" && a_name == "dHOME") || (a_section == "Platform" && a_name == "dLockDirectory"))
            return m_home;
        return std::nullopt;
    }

private:
    std::string m_home;
};

class Table : public MountTableSource {
public:
    Table()
    {
        // These devices and paths lie under /dev/other and /other, so they never match a benchmark
        // volume under /mnt; a lookup for one has to pass all 100 entries.
        for (int i = 0; i < kTableEntries; ++i)
            m_entries.push_back({"/dev/other" + std::to_string(i), "/other/" + std::to_string(i), "xfs", "rw"});
    }
    bool read(std::vector<KxMntEntry>& a_entries) override
    {
        // Entries are appended, so whatever the caller's vector already holds stays in front.
        a_entries.insert(a_entries.end(), m_entries.begin(), m_entries.end());
        return true;
    }

private:
    std::vector<KxMntEntry> m_entries;
};

// The copies of the groups, by UUID "C<group>".
class Groups : public LVMProvider {
public:
    // Guards copies: Group constructors insert from several benchmark threads while other threads
    // may be looking up their own copy.
    std::mutex mutex;
    std::map<std::string, LVM::VG> copies;

    // The vendor name is ignored. The module holds only a reference to this provider, so the
    // copies outlive it and this object must outlive the module.
    LVM* getByVendor(const std::string&) override { return new Module(*this); }
    LVM* getByLVDevice(const std::string&) override { return nullptr; }
    std::list<LVM::DeviceVGInfo> getAllPVList() override { return {}; }
    bool gpfsMountFS(const std::string&, const std::string&, int, bool) override { return false; }
    bool gpfsUnmountFS(const std::string&, bool) override { return false; }
    bool gpfsSuspendFS(const std::string&) override { return false; }
    bool gpfsResumeFS(const std::string&) override { return false; }
    bool vxvmRmDisks(const std::list<std::string>&, bool) override { return false; }

private:
    class Module : public LVM {
    public:
        explicit Module(Groups& a_groups) : m_groups(a_groups) {}
        std::string getVendor() const override { return "LVM2"; }
        VG getVG(const std::string&) override { return VG(); }
        // Returns the group by value while the lock is held, so the whole logical volume map is
        // copied: one lookup in a 10,000-volume group copies 10,000 entries. Looking up once per
        // volume would therefore make the time per volume grow with the group. An unknown UUID
        // gives an empty group.
        VG getVGByUUID(const std::string& a_uuid) override
        {
            std::lock_guard<std::mutex> lock(m_groups.mutex);
            auto it = m_groups.copies.find(a_uuid);
            return it == m_groups.copies.end() ? VG() : it->second;
        }
        bool canRevert(const VG&, const std::string&, const std::list<std::string>&) override { return false; }
        bool prepRevertLV(const VG&, const std::string&, const std::list<std::string>&) override { return false; }
        bool cancelRevertLV(const std::string&, const std::list<std::string>&) override { return false; }
        VG revertLVs(const std::list<std::string>&, const std::string&, UUIDTable&) override { return VG(); }
        VG getVGByName(const std::string&) override { return VG(); }
        VG getVGFromMetadata(const std::string&) override { return VG(); }
        // Throws so that a mount which fails to reuse the registered copy shows up as an error
        // instead of timing a different path.
        VG recreateVG(const std::list<std::string>&, const std::string&, const UUIDTable&) override
        {
            throw KxException("bench", "no recreation here", __FILE__, __LINE__, -1);
        }
        void destroyVG(const std::string&) override {}

    private:
        Groups& m_groups;
    };
};

class RecordingUNIX : public KXSnapOSUtilUNIX {
public:
    size_t mounted = 0;
    // Replaces the real mount. It succeeds for any arguments and leaves the mount table as it was,
    // so the table stays at 100 entries during a run.
    CRoError DoMount(const std::string&, const std::string&, const std::string&, const std::string&,
                     MountPhase) override
    {
        ++mounted;
        return CRoError();
    }
};

using Host = BenchHost<Settings, Table, Groups>;

// The Group constructor dereferences this without a check, so a benchmark sets it first.
Host* g_host = nullptr;

// One job of a_count volumes on group a_group, its copy registered.
struct Group {
    Group(int a_group, int a_count)
    {
        const std::string g = std::to_string(a_group);
        LVM::VG copy;
        copy.old_uuid = "VG" + g;
        copy.uuid = "C" + g;
        copy.name = "copy" + g;
        copy.vendor = "LVM2";
        // The last map ties the source group to the registered copy: for group 1 it reads
        // [VG1=C1], and C1 is the key under which the copy is stored below. The other map keeps
        // VG1 mapped to itself.
        std::string text = "<metatype>LVM</metatype><vendor>LVM2</vendor><vguuid>VG" + g + "</vguuid><vgmap>[VG" + g +
                           "=VG" + g + "]</vgmap><vglastmap>[VG" + g + "=C" + g + "]</vglastmap><vgmeta>m</vgmeta>";
        for (int i = 0; i < a_count; ++i) {
            // Leaves room for 100,000 volumes per group before ids collide: group 1 starts at
            // 100001 and group 2 at 200001. The volume and its snapshot share the id.
            const int id = a_group * 100000 + i + 1;
            const std::string lv = "L" + g + "_" + std::to_string(i);
            // The key is the copy's logical volume, such as L1_0c, while the first field holds the
            // source L1_0, the same text the volume below carries as its source GUID.
            copy.lv_map[lv + "c"] = {lv, lv + "c", "/dev/copy" + g + "/lv" + std::to_string(i), {}, 1};
            SMVolumeInfo volume;
            volume.setSMVolumeId(id);
            volume.setSourceGUID(lv);
            volume.setMountPath("/mnt/g" + g + "/v" + std::to_string(i));
            volume.setMountOptions("ext4:rw");
            volume.setMountStatus(40);
            volumes.push_back(volume);
            SMSnapInfo snap;
            snap.setSMSnapId(id);
            snap.setSnapStatus(12);
            snap.setSnapDevice("/dev/snap" + std::to_string(id));
            snaps.push_back(snap);
            SMVolSnapMapInfo map;
            map.setSMVolumeId(id);
            map.setSMSnapId(id);
            // Must match the metadata id given to the group after the loop, since this is what
            // links the volume and snapshot to it.
            map.setMetaDataId(5);
            job.addVolSnapMap(map, true);
        }
        {
            // The map stores its own copy of the group, so registration waits until the logical
            // volumes are filled in. Only the insertion needs the lock.
            std::lock_guard<std::mutex> lock(g_host->groups.mutex);
            g_host->groups.copies[copy.uuid] = copy;
        }
        group.setMetaDataId(5);
        group.setMetaDataType(2);
        group.setMetaData(text);
    }
    // Gives the volumes the status they were built with, so a repeated mount starts from the same
    // state as the first.
    void reset()
    {
        for (SMVolumeInfo& volume : volumes)
            volume.setMountStatus(40);
    }

    // Holds only the volume-to-snapshot maps; the volumes and snapshots are passed to mountVolumes
    // in their own vectors.
    SMVolSnapInfo job;
    SMMetaDataInfo group;
    std::vector<SMVolumeInfo> volumes;
    std::vector<SMSnapInfo> snaps;
    std::vector<SMMetaDataInfo> meta;
};

void BM_GroupMount(benchmark::State& a_state)
{
    Host host;
    g_host = &host;
    const int count = static_cast<int>(a_state.range(0));
    Group group(1, count);
    uint64_t statuses = 0;
    for (auto _ : a_state) {
        a_state.PauseTiming();
        group.reset();
        // A new object per iteration starts its mount count at zero, which the check after the
        // mount relies on.
        RecordingUNIX util;
        util.setVolSnapInfo(&group.job);
        // Read after the setup, so the difference covers only the queries made by this mount.
        const uint64_t before = host.nodes.statuses.load();
        a_state.ResumeTiming();
        CRoError result = util.mountVolumes(group.group, group.volumes, group.snaps, group.meta);
        // The count is compared as well, because a call that reports success but skips volumes
        // would look faster than it is.
        if (result.IsError() || util.mounted != static_cast<size_t>(count))
            a_state.SkipWithError(result.AsString().c_str());
        statuses += host.nodes.statuses.load() - before;
    }
    a_state.counters["per_item"] = benchmark::Counter(static_cast<double>(a_state.iterations()) * count,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // A plain average, not a rate: 150 queries over 5 iterations of 10 volumes give 3.
    a_state.counters["stats_per_volume"] =
        static_cast<double>(statuses) / (static_cast<double>(a_state.iterations()) * count);
    // The host is a local object, so the pointer would dangle after the return.
    g_host = nullptr;
}
BENCHMARK(BM_GroupMount)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

Host* g_shared = nullptr;
std::once_flag g_sharedOnce;

void BM_GroupMountThreads(benchmark::State& a_state)
{
    // The library runs this function on all its threads at once. call_once makes the others wait
    // until the host exists, so g_host is set before any thread builds its Group.
    std::call_once(g_sharedOnce, [] {
        g_shared = new Host;  // lives to the end of the process, as the fakes stay installed
        g_host = g_shared;
    });
    // Thread indexes start at 0, so eight threads use groups 1 to 8, with separate UUIDs, ids and
    // mount paths. A later run registers the same groups again and simply overwrites equal
    // entries.
    Group group(a_state.thread_index() + 1, 100);
    for (auto _ : a_state) {
        group.reset();
        RecordingUNIX util;
        util.setVolSnapInfo(&group.job);
        if (util.mountVolumes(group.group, group.volumes, group.snaps, group.meta).IsError())
            a_state.SkipWithError("mount failed");
    }
    // Each thread reports its own share and the library adds them up: 4 threads with 50 iterations
    // each make 20,000 volumes.
    a_state.SetItemsProcessed(a_state.iterations() * 100);
}
// Wall-clock time is needed here: a thread blocked on the mutex uses almost no processor time, so
// a rate based on that would hide the waiting.
BENCHMARK(BM_GroupMountThreads)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
