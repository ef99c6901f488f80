// Cost per item, on fakes, of
// - the UNIX group unmount of 10, 1,000 and 10,000 volumes on one
//   volume-group copy with a 100-entry mount table (each volume's device
//   listed until its unmount, then the copy removed);
// - the fast-mount check over a job of 10, 1,000 and 10,000 mounted volumes
//   in one group (the mount table lists them all, plus 100 others);
// - the volume-group map repair over 10, 1,000 and 10,000 groups of two
//   volumes and two persistent snapshots, each missing two links.
// "per_item" (time per volume, or per group) should stay within 2x across
// sizes.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "BenchHostFakes.h"
#include "KXSnapOSUtilUNIX.h"
#include "SMVolSnapInfo.h"
#include "platform/devices/DeviceNodes.h"
#include "platform/devices/DeviceTreeProvider.h"
#include "platform/lvm/LVMProvider.h"
#include "platform/mounts/KxMntTab.h"
#include "platform/settings/ConfigStore.h"
#include "unix/VGMapRepair.h"

namespace {

// Times three operations: unmounting a volume group, checking that a job's volumes are mounted,
// and adding missing volume-to-snapshot maps. For the first two, MountedJob fills the host's
// volume-group copy and mount table together with a job that agrees with them. ListingUNIX then
// changes the table as the unmount moves from volume to volume, while the mount check leaves it
// full. The map repair needs no host and works on copies of a job from unlinkedGroups.
constexpr int kOtherEntries = 100;

class Settings : public ConfigStore {
public:
    explicit Settings(std::string a_home) : m_home(std::move(a_home)) {}
    std::optional<std::string> get(const std::string& a_section, const std::string& a_name) override
    {
        if ((a_section == "Pellam/" && a_name == "dHOME") || (a_section == "Platform" && a_name == "dLockDirectory"))
            return m_home;
        // The value is text, as are all settings here. Keys other than this one and the two
        // folders above read as unset.
        if (a_section == "~Korrin" && a_name == "nEnableFastMount")
            return std::string("1");
        return std::nullopt;
    }

private:
    std::string m_home;
};

// 100 other mounts, then what the benchmark lists: `current` (the volume
// being unmounted) or `all`.
class Table : public MountTableSource {
public:
    Table()
    {
        for (int i = 0; i < kOtherEntries; ++i)
            m_others.push_back({"/dev/other" + std::to_string(i), "/other/" + std::to_string(i), "xfs", "rw"});
    }
    // The 100 others come first, so a search for a benchmark volume passes them all. The unmount
    // sees at most 101 entries, the mount check over 1,000 volumes sees 1,100.
    bool read(std::vector<KxMntEntry>& a_entries) override
    {
        a_entries.insert(a_entries.end(), m_others.begin(), m_others.end());
        if (current)
            a_entries.push_back(*current);
        a_entries.insert(a_entries.end(), all.begin(), all.end());
        return true;
    }

    // Set by umountVirtualHost and cleared by DoUnMount, so at most one volume of the group is
    // listed at a time during an unmount.
    std::optional<KxMntEntry> current;
    // Filled by MountedJob with one entry per volume; the unmount benchmark empties it again
    // before timing.
    std::vector<KxMntEntry> all;

private:
    std::vector<KxMntEntry> m_others;
};

// One copy group, "C" (name "copy"), found by UUID and by name; removing it
// changes nothing, so every iteration finds it again.
class Groups : public LVMProvider {
public:
    // Has no lock, as no benchmark here is registered with several threads. MountedJob overwrites
    // it through the host.
    LVM::VG copy;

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
        // Hands out the group by value, with its whole logical volume map, so each successful
        // lookup costs time in proportion to the number of volumes. Any other UUID gives an empty
        // group.
        VG getVGByUUID(const std::string& a_uuid) override
        {
            return a_uuid == m_groups.copy.uuid ? m_groups.copy : VG();
        }
        bool canRevert(const VG&, const std::string&, const std::list<std::string>&) override { return false; }
        bool prepRevertLV(const VG&, const std::string&, const std::list<std::string>&) override { return false; }
        bool cancelRevertLV(const std::string&, const std::list<std::string>&) override { return false; }
        VG revertLVs(const std::list<std::string>&, const std::string&, UUIDTable&) override { return VG(); }
        // Answers for the name half of the volumes' mount GUID "copy:C", as the lookup above does
        // for the UUID half.
        VG getVGByName(const std::string& a_name) override
        {
            return a_name == m_groups.copy.name ? m_groups.copy : VG();
        }
        VG getVGFromMetadata(const std::string&) override { return VG(); }
        VG recreateVG(const std::list<std::string>&, const std::string&, const UUIDTable&) override { return VG(); }
        void destroyVG(const std::string&) override {}

    private:
        Groups& m_groups;
    };
};

// Lists the volume's device until it is unmounted.
class ListingUNIX : public KXSnapOSUtilUNIX {
public:
    explicit ListingUNIX(Table& a_table) : m_table(a_table) {}
    size_t unmounted = 0;

    // Used as a hook: it has to run before the volume's device is looked up in the table and
    // before DoUnMount, or the volume would not be listed when the unmount checks for it.
    CRoError umountVirtualHost(SMVolumeInfo& a_volume, std::vector<SMMetaDataInfo>&) override
    {
        m_table.current = KxMntEntry{a_volume.getMountDevice(), a_volume.getMountPath(), "ext4", "rw"};
        return CRoError();
    }
    // Ignores its arguments and clears whatever is listed, which is right only while volumes are
    // unmounted one after another.
    CRoError DoUnMount(const std::string&, const std::string&) override
    {
        m_table.current.reset();
        ++unmounted;
        return CRoError();
    }

private:
    Table& m_table;
};

using Host = BenchHost<Settings, Table, Groups>;

// A job of a_count volumes mounted from the copy's logical volumes.
struct MountedJob {
    // The host is changed only here and not kept, so the job stays valid as data but its mounts
    // exist only in this host.
    MountedJob(Host& a_host, int a_count)
    {
        LVM::VG& copy = a_host.groups.copy;
        // Starts from an empty group, so no logical volumes from an earlier job remain in the map.
        copy = LVM::VG();
        copy.uuid = "C";
        copy.name = "copy";
        copy.vendor = "LVM2";
        // Grows by one pair per volume: for two volumes it ends as [VG=C][L1=L1c][L2=L2c].
        std::string lastMap = "[VG=C]";
        for (int i = 1; i <= a_count; ++i) {
            const std::string n = std::to_string(i);
            // The first field is left empty, so the link from source volume L1 to its copy L1c is
            // found in the last map instead.
            copy.lv_map["L" + n + "c"] = {"", "L" + n + "c", "/dev/copy/lv" + n, {}, 1};
            lastMap += "[L" + n + "=L" + n + "c]";
            SMVolumeInfo volume;
            volume.setSMVolumeId(i);
            volume.setSourceGUID("L" + n);
            volume.setMountPath("/mnt/v" + n);
            volume.setMountDevice("/dev/copy/lv" + n);
            volume.setMountGUID("copy:C");
            volume.setMountStatus(59);
            job.addVolume(volume, false);
            SMSnapInfo snap;
            snap.setSMSnapId(i);
            snap.setSnapStatus(12);
            snap.setSnapDevice("/dev/snap" + n);
            job.addSnap(snap, false);
            SMVolSnapMapInfo map;
            map.setSMVolumeId(i);
            map.setSMSnapId(i);
            // The same id as the group metadata below, which joins all the volumes into one group.
            map.setMetaDataId(5);
            job.addVolSnapMap(map, true);
            // Device and path are taken from the volume itself, so the table and the job cannot
            // disagree.
            a_host.table.all.push_back({volume.getMountDevice(), volume.getMountPath(), "ext4", "rw"});
        }
        group.setMetaDataId(5);
        group.setMetaDataType(2);
        // Has to follow the loop, because the text contains the finished last map. The job then
        // receives the metadata already complete.
        group.setMetaData("<metatype>LVM</metatype><vendor>LVM2</vendor><vguuid>VG</vguuid><vgmap>[VG=VG]</vgmap>"
                          "<vglastmap>" + lastMap + "</vglastmap><vgmeta>m</vgmeta>");
        job.addMetaData(group, false);
    }

    SMVolSnapInfo job;
    // Kept beside the job because unmountVolumes takes the group as an argument of its own.
    SMMetaDataInfo group;
};

// Shows seconds per item: 2 iterations over 1,000 volumes in 4 ms give 2 microseconds. The caller
// decides what an item is, a volume or a group.
void perItem(benchmark::State& a_state, int a_count)
{
    a_state.counters["per_item"] = benchmark::Counter(static_cast<double>(a_state.iterations()) * a_count,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_GroupUnmount(benchmark::State& a_state)
{
    Host host;
    const int count = static_cast<int>(a_state.range(0));
    MountedJob mounted(host, count);
    // MountedJob has listed all the volumes. Left in, they would stay listed after their unmount,
    // and the table would grow with the volume count instead of holding 100 others plus the
    // current one.
    host.table.all.clear();
    std::vector<SMVolumeInfo> volumes(mounted.job.volumeListBegin(), mounted.job.volumeListEnd());
    std::vector<SMSnapInfo> snaps(mounted.job.snapListBegin(), mounted.job.snapListEnd());
    for (auto _ : a_state) {
        a_state.PauseTiming();
        // The unmount writes the new status into the volumes it is given, so each iteration works
        // on a fresh copy, made while the clock is stopped.
        std::vector<SMVolumeInfo> work = volumes;
        std::vector<SMMetaDataInfo> meta;
        ListingUNIX util(host.table);
        util.setVolSnapInfo(&mounted.job);
        a_state.ResumeTiming();
        CRoError result = util.unmountVolumes(mounted.group, work, snaps, meta);
        // The status of the last volume shows that the work reached the end of the group. back()
        // needs a non-empty vector, which the sizes from 10 upwards guarantee.
        if (result.IsError() || util.unmounted != static_cast<size_t>(count) || work.back().getMountStatus() != 79)
            a_state.SkipWithError(result.AsString().c_str());
    }
    perItem(a_state, count);
}
BENCHMARK(BM_GroupUnmount)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_IsPathMounted(benchmark::State& a_state)
{
    Host host;
    const int count = static_cast<int>(a_state.range(0));
    MountedJob mounted(host, count);
    for (auto _ : a_state) {
        // A new object per iteration keeps anything it might remember from one check out of the
        // next.
        KXSnapOSUtilUNIX util;
        // Only a true answer counts, since a check that gives up at the first missing volume would
        // do less work than the one being measured.
        if (!util.IsPathMounted(mounted.job))
            a_state.SkipWithError("not all mounted");
    }
    perItem(a_state, count);
}
BENCHMARK(BM_IsPathMounted)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// a_groups groups of volumes 2g-1, 2g on snapshots of the same ids, linked
// only 2g-1 to 2g-1 and 2g to 2g.
SMVolSnapInfo unlinkedGroups(int a_groups)
{
    SMVolSnapInfo job;
    for (int g = 1; g <= a_groups; ++g) {
        SMMetaDataInfo group;
        group.setMetaDataId(g);
        group.setMetaDataType(2);
        job.addMetaData(group, false);
        // Group 3 gets ids 5 and 6 with the maps 5-5 and 6-6, which leaves 5-6 and 6-5 for the
        // repair to add.
        for (int id = 2 * g - 1; id <= 2 * g; ++id) {
            SMVolumeInfo volume;
            volume.setSMVolumeId(id);
            job.addVolume(volume, false);
            SMSnapInfo snap;
            snap.setSMSnapId(id);
            snap.setSnapFlags(0x1);
            job.addSnap(snap, false);
            SMVolSnapMapInfo map;
            map.setSMVolumeId(id);
            map.setSMSnapId(id);
            map.setMetaDataId(g);
            job.addVolSnapMap(map, true);
        }
    }
    return job;
}

void BM_VerifyVGMapping(benchmark::State& a_state)
{
    const int groups = static_cast<int>(a_state.range(0));
    const SMVolSnapInfo model = unlinkedGroups(groups);
    for (auto _ : a_state) {
        a_state.PauseTiming();
        // The repair adds maps to the job it is given, so a second run on the same job would find
        // nothing to do. Copying the untouched model gives each iteration the full work.
        SMVolSnapInfo job = model;
        a_state.ResumeTiming();
        verifyVGMapping(job);
        a_state.PauseTiming();
        // Two volumes times two snapshots make four maps per group: 10 groups start with 20 and
        // must end with 40.
        if (job.volSnapMapListEnd() - job.volSnapMapListBegin() != 4 * groups)
            a_state.SkipWithError("maps missing");
        // The clock is running again before the job goes out of scope, so freeing the repaired job
        // is part of the measured time.
        a_state.ResumeTiming();
    }
    perItem(a_state, groups);
}
BENCHMARK(BM_VerifyVGMapping)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace
