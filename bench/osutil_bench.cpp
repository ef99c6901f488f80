// Cost of the job-level mount and unmount against job size, with a variant
// whose group calls do nothing: what is left is the grouping, the copies
// handed to the variant and the write-back. The time per volume should stay
// flat from 100 to 5,000 volumes, both with one volume group per volume
// (one group call each) and with every volume ungrouped (one call). The
// unmount also clears the local status store's entry of every volume and
// snapshot, so it includes that file-system work.

#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <memory>

#include "KXSnapOSUtil.h"
#include "SMVolSnapInfo.h"
#include "platform/settings/ConfigStore.h"

namespace {

// Settings for the store: a scratch home and lock folder.
class BenchConfig : public ConfigStore {
public:
    BenchConfig()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kxsnap-bench-XXXXXX").string();
        m_home = ::mkdtemp(pattern.data()) ? pattern : "/tmp";
    }
    ~BenchConfig() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_home, ignored);
    }
    std::optional<std::string> get(const std::string& a_section, const std::string& a_name) override
    {
        if ((a_section == "Pellam/" && a_name == "dHOME") || (a_section == "Platform" && a_name == "dLockDirectory"))
            return m_home;
        return std::nullopt;
    }

private:
    std::string m_home;
};

class NoOpOSUtil : public KXSnapOSUtil {
public:
    explicit NoOpOSUtil(bool a_grouped) : m_grouped(a_grouped) {}

    bool isGroupingMetaDataType(int a_type, SMVolSnapInfo&) override { return m_grouped && a_type == 2; }
    using KXSnapOSUtil::mountVolumes;
    using KXSnapOSUtil::unmountVolumes;
    CRoError mountVolumes(SMMetaDataInfo&, std::vector<SMVolumeInfo>& a_volumes, std::vector<SMSnapInfo>&,
                          std::vector<SMMetaDataInfo>&) override
    {
        for (SMVolumeInfo& volume : a_volumes)
            volume.setMountStatus(59);
        return CRoError::Success();
    }
    CRoError unmountVolumes(SMMetaDataInfo&, std::vector<SMVolumeInfo>&, std::vector<SMSnapInfo>&,
                            std::vector<SMMetaDataInfo>&) override
    {
        return CRoError::Success();
    }
    CRoError getVolumeInfo(SMVolumeInfo&, std::list<std::string>&, std::vector<SMMetaDataInfo>&,
                           std::vector<SMMetaDataInfo>::iterator&) override
    {
        return CRoError::Success();
    }
    CRoError removeDevice(SMSnapInfo&) override { return CRoError::Success(); }
    bool refreshBus(const char*, const char**, const char**) override { return false; }
    int getDeviceList(const char*, const char*, char, int, char*) override { return -1; }
    KXSO::DeviceInfo getDeviceInfo(const char*, const char*) override
    {
        KXSO::DeviceInfo info;
        std::memset(&info, 0, sizeof(info));
        return info;
    }
    bool detectHBAlist(const char*, const char*, char*, short&, char*, short&, short&) override { return false; }
    bool detectHBA(const char*, const char*, char*, short&, bool&) override { return false; }
    bool getiSCSIInitiatorNodeName(const char*, char*, short&) override { return false; }
    int CheckDiskStatus(const char*) override { return 0; }

private:
    bool m_grouped;
};

// A job as discovery leaves it: per volume one snapshot ready for mount, a
// volume-group record, partition details of volume and snapshot, and a map.
SMVolSnapInfo makeJob(int a_volumes)
{
    SMVolSnapInfo job;
    job.setJobId(123);
    for (int i = 0; i < a_volumes; ++i) {
        SMVolumeInfo volume;
        volume.setMountPath("/mnt/snap/" + std::to_string(i));
        volume.setMountStatus(40);
        const int volumeId = job.addVolume(volume, true);
        SMSnapInfo snap;
        snap.setSnapStatus(12);
        snap.setSnapSourceDevice("/dev/sd" + std::to_string(i));
        const int snapId = job.addSnap(snap, true);
        SMMetaDataInfo group;
        group.setMetaDataType(2);
        group.setMetaData("vg" + std::to_string(i));
        const int groupId = job.addMetaData(group, true);
        for (int refType : {1, 2}) {
            SMMetaDataInfo details;
            details.setMetaDataType(43);
            details.setRefType(refType);
            details.setRefId(refType == 1 ? volumeId : snapId);
            job.addMetaData(details, true);
        }
        SMVolSnapMapInfo map;
        map.setSMVolumeId(volumeId);
        map.setSMSnapId(snapId);
        map.setMetaDataId(groupId);
        job.addVolSnapMap(map, true);
    }
    return job;
}

void resetMount(SMVolSnapInfo& a_job)
{
    for (auto it = a_job.volumeListBegin(); it != a_job.volumeListEnd(); ++it)
        it->setMountStatus(40);
    a_job.setStatus(0);
}

void BM_Mount(benchmark::State& a_state, bool a_grouped)
{
    BenchConfig config;
    ScopedConfigStore use(config);
    const SMVolSnapInfo job = makeJob(static_cast<int>(a_state.range(0)));
    NoOpOSUtil util(a_grouped);
    SMVolSnapInfo work = job;
    for (auto _ : a_state) {
        a_state.PauseTiming();
        resetMount(work);
        a_state.ResumeTiming();
        if (!util.mountVolumes(work))
            a_state.SkipWithError("mount failed");
    }
    a_state.SetItemsProcessed(a_state.iterations() * a_state.range(0));
}

void BM_Unmount(benchmark::State& a_state, bool a_grouped)
{
    BenchConfig config;
    ScopedConfigStore use(config);
    SMVolSnapInfo work = makeJob(static_cast<int>(a_state.range(0)));
    NoOpOSUtil util(a_grouped);
    for (auto _ : a_state) {
        if (!util.unmountVolumes(work))
            a_state.SkipWithError("unmount failed");
    }
    a_state.SetItemsProcessed(a_state.iterations() * a_state.range(0));
}

} // namespace

BENCHMARK_CAPTURE(BM_Mount, grouped, true)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Mount, ungrouped, false)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Unmount, grouped, true)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Unmount, ungrouped, false)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);
