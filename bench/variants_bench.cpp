// Cost of the NAS and block variants per volume, on fakes: NAS discovery,
// group mount and group unmount (the recording command runner), and the
// block group mount and unmount (mount primitives that record nothing, a
// 100-entry mount table), at 10, 1,000 and 10,000 volumes: "per_item" at
// 10,000 should stay within 1.2x of 1,000. BM_ValidateMountDetails checks
// one device against mount tables of 10 to 10,000 entries read from their
// text, beside a bare parse of the same text: "x_parse" should stay at most
// 1.5. On a host with root and loop devices, the block group mount and
// unmount of one ext4 loop volume against a bare mount and umount of it,
// alternating, 20 rounds: "ratio" (medians) should stay at most 1.2.
// BM_NasDiscoveryRequests counts the requests NAS discovery makes for 10 and
// 1,000 volumes of one client (Unity with and without a control host, HNAS,
// Huawei): "control_host_requests" should stay 1 in all, and so should
// "host_name_requests" for HNAS, Huawei and a client without a control
// host (0 for Unity with one).
// BM_BlockIsPathMounted runs the block variant's mounted-path check for 100
// and 1,000 mounted volumes (100 folders made in a temporary folder, the
// newest entries of the table as a job's own mounts are, or with "first"
// the oldest) over tables of 100 and 10,000 entries: "check_per_vol_ns" is
// the CPU time per volume beyond a bare read of the same table, and
// "ratio_vs_100_entries" compares it with the 100-entry table and should
// stay at most 1.5.

#include <benchmark/benchmark.h>

#include "BenchRounds.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "FakeAppManager.h"
#include "FakeCommandRunner.h"
#include "FakeMMSnapService.h"
#include "KXSnapOSUtilBlock.h"
#include "KXSnapOSUtilNAS.h"
#include "KxProcess.h"
#include "LoopHost.h"
#include "SMControlHostInfo.h"
#include "SMVolSnapInfo.h"
#include "TempDir.h"
#include "platform/devices/DeviceNodes.h"
#include "platform/mounts/KxMntTab.h"
#include "platform/paths/FXPath.h"
#include "platform/settings/ConfigStore.h"

namespace {

using Clock = std::chrono::steady_clock;

void perItem(benchmark::State& a_state)
{
    a_state.counters["per_item"] = benchmark::Counter(static_cast<double>(a_state.iterations()) * a_state.range(0),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// A mount table of a_entries lines of /proc/mounts text, parsed on every read.
class TextTable : public MountTableSource {
public:
    explicit TextTable(int a_entries)
    {
        std::ostringstream text;
        for (int i = 0; i < a_entries; ++i)
            text << "/dev/other" << i << " /other/" << i << " xfs rw,relatime 0 0\n";
        m_text = text.str();
    }
    bool read(std::vector<KxMntEntry>& a_entries) override
    {
        std::istringstream in(m_text);
        return parseMountTable(in, a_entries);
    }
    const std::string& text() const { return m_text; }

private:
    std::string m_text;
};

// Every path is there.
class Nodes : public DeviceNodes {
public:
    bool stat(const std::string&, DeviceNode& a_node) override { return status("", a_node) == 0; }
    std::vector<DeviceDirEntry> list(const std::string&) override { return {}; }
    int status(const std::string&, DeviceNode& a_node) override
    {
        a_node.kind = DeviceNode::Block;
        return 0;
    }
    int deviceSize(const std::string&, uint64_t&) override { return ENOTTY; }
    int spaceUsage(const std::string&, DeviceSpace&) override { return ENOENT; }
};

class NoSettings : public ConfigStore {
public:
    std::optional<std::string> get(const std::string&, const std::string&) override { return std::nullopt; }
};

// The block utility over mount primitives that record nothing.
class QuietBlock : public KXSnapOSUtilBlock {
public:
    CRoError DoMount(const std::string&, const std::string&, const std::string&, const std::string&,
                     MountPhase) override
    {
        return CRoError();
    }
    CRoError DoUnMount(const std::string&, const std::string&) override { return CRoError(); }
};

// A group of a_count volumes, each with its snapshot (status 12, device
// a_device(n)) and link, in a job record.
struct Group {
    Group(int a_count, int a_engine, const std::function<std::string(int)>& a_device)
    {
        job.setJobId(5);
        job.setSnapShotEngineId(a_engine);
        for (int n = 1; n <= a_count; ++n) {
            SMVolumeInfo volume;
            volume.setSMVolumeId(n);
            volume.setSourcePath("/fs" + std::to_string(n) + "/data");
            volume.setOriginClientId(7);
            volume.setMountPath("/kxsnap-bench/m" + std::to_string(n));
            volume.setMountOptions("ext4:rw");
            volume.setMountStatus(40);
            volumes.push_back(volume);
            job.addVolume(volume, false);
            SMSnapInfo snap;
            snap.setSMSnapId(100000 + n);
            snap.setSnapStatus(12);
            snap.setSnapDevice(a_device(n));
            snaps.push_back(snap);
            SMVolSnapMapInfo map;
            map.setSMVolumeId(n);
            map.setSMSnapId(100000 + n);
            job.addVolSnapMap(map, true);
        }
    }
    SMVolSnapInfo job;
    SMMetaDataInfo group;
    std::vector<SMVolumeInfo> volumes;
    std::vector<SMSnapInfo> snaps;
    std::vector<SMMetaDataInfo> metaData;
};

std::string nfsIdentifier(int a_n)
{
    return "{type:native_unity,targethostname:nfs7,path:/fs,exportpath:/exp/s" + std::to_string(a_n) + "}";
}

void BM_NasDiscovery(benchmark::State& a_state)
{
    FakeAppManager apps;
    apps.clientHostNames[7] = "client7";
    FakeMMSnapService service;
    service.onGetControlHostByClientId = [](int, SMControlHostInfo& a_host, MMSnapReply&) {
        a_host.setControlHostId(31);
        a_host.setSMArrayId("arr9");
        return true;
    };
    const Group group(static_cast<int>(a_state.range(0)), 19, nfsIdentifier);
    KXSnapOSUtilNAS nas;
    for (auto _ : a_state) {
        SMVolSnapInfo job = group.job;
        if (!nas.discoverVolumeDetails(job))
            a_state.SkipWithError("discovery failed");
    }
    perItem(a_state);
}

// Requests to the central server and the application manager for the
// volumes of one client: engine, volumes, whether the client has a control
// host.
void BM_NasDiscoveryRequests(benchmark::State& a_state)
{
    const int engine = static_cast<int>(a_state.range(0));
    const int volumes = static_cast<int>(a_state.range(1));
    const bool withControlHost = a_state.range(2) != 0;
    FakeAppManager apps;
    apps.clientHostNames[7] = "client7.net";
    FakeMMSnapService service;
    service.onGetControlHostByClientId = [withControlHost](int, SMControlHostInfo& a_host, MMSnapReply& a_reply) {
        if (!withControlHost) {
            a_reply.code = 1;
            a_reply.text = "no control host";
            return false;
        }
        a_host.setControlHostId(31);
        a_host.setSMArrayId("arr9");
        return true;
    };
    const Group group(volumes, engine, nfsIdentifier);
    KXSnapOSUtilNAS nas;
    auto count = [&service, &apps](size_t& a_controlHost, size_t& a_hostName) {
        a_controlHost = 0;
        for (const auto& call : service.calls())
            a_controlHost += call.name == "getControlHostByClientId" ? 1 : 0;
        a_hostName = 0;
        for (const std::string& call : apps.calls())
            a_hostName += call.rfind("getClientHostName ", 0) == 0 ? 1 : 0;
    };
    size_t controlHost = 0, hostName = 0;
    for (auto _ : a_state) {
        a_state.PauseTiming();
        SMVolSnapInfo job = group.job;
        size_t controlHostBefore = 0, hostNameBefore = 0;
        count(controlHostBefore, hostNameBefore);
        a_state.ResumeTiming();
        if (!nas.discoverVolumeDetails(job))
            a_state.SkipWithError("discovery failed");
        a_state.PauseTiming();
        count(controlHost, hostName);
        controlHost -= controlHostBefore;
        hostName -= hostNameBefore;
        a_state.ResumeTiming();
    }
    a_state.counters["control_host_requests"] = static_cast<double>(controlHost);
    a_state.counters["host_name_requests"] = static_cast<double>(hostName);
    a_state.counters["requests_per_vol"] = static_cast<double>(controlHost + hostName) / volumes;
    a_state.counters["per_item"] = benchmark::Counter(static_cast<double>(a_state.iterations()) * volumes,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_NasGroupMount(benchmark::State& a_state)
{
    FakeCommandRunner host;
    host.otherwise({0, "", ""});
    Group group(static_cast<int>(a_state.range(0)), 65, nfsIdentifier);
    KXSnapOSUtilNAS nas;
    nas.setVolSnapInfo(&group.job);
    for (auto _ : a_state) {
        host.clear();
        if (nas.mountVolumes(group.group, group.volumes, group.snaps, group.metaData).IsError())
            a_state.SkipWithError("mount failed");
    }
    perItem(a_state);
}

void BM_NasGroupUnmount(benchmark::State& a_state)
{
    FakeCommandRunner host;
    host.otherwise({0, "", ""});
    Group group(static_cast<int>(a_state.range(0)), 65, nfsIdentifier);
    KXSnapOSUtilNAS nas;
    nas.setVolSnapInfo(&group.job);
    group.job.setOpSource(2);  // the volumes keep their mount paths from round to round
    for (auto _ : a_state) {
        host.clear();
        if (nas.unmountVolumes(group.group, group.volumes, group.snaps, group.metaData).IsError())
            a_state.SkipWithError("unmount failed");
    }
    perItem(a_state);
}

std::string blockDevice(int a_n) { return "/dev/kxsnap-bench" + std::to_string(a_n); }

void BM_BlockGroupMount(benchmark::State& a_state)
{
    TextTable table(100);
    ScopedMountTableSource useTable(table);
    Nodes nodes;
    ScopedDeviceNodes useNodes(nodes);
    NoSettings settings;
    ScopedConfigStore useSettings(settings);
    Group group(static_cast<int>(a_state.range(0)), 53, blockDevice);
    const std::vector<SMVolumeInfo> unmounted = group.volumes;
    QuietBlock block;
    block.setVolSnapInfo(&group.job);
    for (auto _ : a_state) {
        group.volumes = unmounted;
        if (block.mountVolumes(group.group, group.volumes, group.snaps, group.metaData).IsError())
            a_state.SkipWithError("mount failed");
    }
    perItem(a_state);
}

void BM_BlockGroupUnmount(benchmark::State& a_state)
{
    TextTable table(100);
    ScopedMountTableSource useTable(table);
    Nodes nodes;
    ScopedDeviceNodes useNodes(nodes);
    Group group(static_cast<int>(a_state.range(0)), 53, blockDevice);
    QuietBlock block;
    block.setVolSnapInfo(&group.job);
    for (auto _ : a_state)
        if (block.unmountVolumes(group.group, group.volumes, group.snaps, group.metaData).IsError())
            a_state.SkipWithError("unmount failed");
    perItem(a_state);
}

void BM_ValidateMountDetails(benchmark::State& a_state)
{
    TextTable table(static_cast<int>(a_state.range(0)));
    ScopedMountTableSource useTable(table);
    Nodes nodes;
    ScopedDeviceNodes useNodes(nodes);
    KXSnapOSUtilBlock block;
    Clock::duration validate{}, parse{};
    for (auto _ : a_state) {
        const auto start = Clock::now();
        bool skip = false;
        benchmark::DoNotOptimize(block.ValidateMountDetails("/dev/snap", "/mnt/snap", "ext4", true, &skip));
        const auto middle = Clock::now();
        std::vector<KxMntEntry> entries;
        std::istringstream in(table.text());
        parseMountTable(in, entries);
        benchmark::DoNotOptimize(entries.size());
        validate += middle - start;
        parse += Clock::now() - middle;
    }
    a_state.counters["x_parse"] = static_cast<double>(validate.count()) / static_cast<double>(parse.count());
}

// The calling thread's CPU time: steadier than the wall clock on a busy host.
std::chrono::nanoseconds threadTime()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// A table of a_padding entries of other folders and one entry for each of
// a_folders folders made in a temporary folder, listed resolved: after the
// others, as a job's own mounts are the newest, or with a_first before them.
class MountedFolders : public MountTableSource {
public:
    MountedFolders(int a_folders, int a_padding, bool a_first)
    {
        std::string root;
        if (m_folder.path().empty() || !FXPath::Resolve(m_folder.path(), root))
            return;
        std::vector<KxMntEntry> others;
        for (int i = 0; i < a_padding; ++i)
            others.push_back({"/dev/other" + std::to_string(i), "/other/" + std::to_string(i), "xfs", "rw"});
        if (!a_first)
            m_entries = others;
        for (int i = 0; i < a_folders; ++i) {
            const std::string dir = root + "/m" + std::to_string(i);
            if (::mkdir(dir.c_str(), 0700) != 0) {
                m_folders.clear();
                return;
            }
            m_folders.push_back(dir);
            m_entries.push_back({blockDevice(i), dir, "ext4", "rw"});
        }
        if (a_first)
            m_entries.insert(m_entries.end(), others.begin(), others.end());
    }
    bool made() const { return !m_folders.empty(); }
    const std::string& folder(size_t a_index) const { return m_folders[a_index % m_folders.size()]; }
    bool read(std::vector<KxMntEntry>& a_entries) override
    {
        a_entries.insert(a_entries.end(), m_entries.begin(), m_entries.end());
        return true;
    }

private:
    TempDir m_folder;  // removed with the table
    std::vector<KxMntEntry> m_entries;
    std::vector<std::string> m_folders;
};

void BM_BlockIsPathMounted(benchmark::State& a_state)
{
    static std::map<int64_t, double> atHundred;  // check time per volume at 100 entries, by volumes
    constexpr int kFolders = 100;
    const int volumes = static_cast<int>(a_state.range(0));
    const int entries = static_cast<int>(a_state.range(1));
    MountedFolders table(kFolders, entries - kFolders, a_state.range(2) != 0);
    if (!table.made()) {
        a_state.SkipWithError("cannot make the folders");
        return;
    }
    ScopedMountTableSource useTable(table);
    Group group(volumes, 53, blockDevice);
    for (auto volume = group.job.volumeListBegin(); volume != group.job.volumeListEnd(); ++volume) {
        volume->setMountPath(table.folder(static_cast<size_t>(volume->getSMVolumeId())));
        volume->setMountStatus(59);
    }
    KXSnapOSUtilBlock block;
    std::chrono::nanoseconds check{}, read{};
    for (auto _ : a_state) {
        const auto start = threadTime();
        if (!block.IsPathMounted(group.job))
            a_state.SkipWithError("a volume was not found mounted");
        const auto middle = threadTime();
        {
            std::vector<KxMntEntry> bare;  // read and dropped, as the check does
            table.read(bare);
            benchmark::DoNotOptimize(bare.size());
        }
        check += middle - start;
        read += threadTime() - middle;
    }
    const double runs = static_cast<double>(a_state.iterations());
    const double perVolume =
        std::chrono::duration<double, std::nano>(check - std::min(check, read)).count() / runs / volumes;
    if (entries == 100)
        atHundred[volumes] = perVolume;
    a_state.counters["check_per_vol_ns"] = perVolume;
    a_state.counters["ratio_vs_100_entries"] = atHundred.count(volumes) ? perVolume / atHundred[volumes] : 0;
    a_state.counters["read_per_vol_ns"] =
        std::chrono::duration<double, std::nano>(read).count() / runs / volumes;
}

void BM_BlockLoopVolumeAgainstBareMount(benchmark::State& a_state)
{
    const std::string lacks = loopHostLacks({"mkfs.ext4"}, {"ext4"});
    if (!lacks.empty()) {
        a_state.SkipWithError(("skipped: " + lacks).c_str());
        return;
    }
    LoopHost host;  // releases its mount and loop device by name, also on failure
    std::string error;
    const std::string image = host.image("bench.img", 64);
    const std::string device =
        image.empty() || !host.run({"mkfs.ext4", "-q", "-F", image}, &error) ? "" : host.attach(image, &error);
    const std::string dir = host.mountPoint("snap");
    if (device.empty() || dir.empty()) {
        a_state.SkipWithError(("cannot set up the image: " + error).c_str());
        return;
    }
    NoSettings settings;
    ScopedConfigStore useSettings(settings);
    Group group(1, 53, [&](int) { return device; });
    group.volumes[0].setMountPath(dir);
    group.volumes[0].setMountOptions("ext4:");
    const std::vector<SMVolumeInfo> unmounted = group.volumes;
    KXSnapOSUtilBlock block;
    block.setVolSnapInfo(&group.job);
    auto library = [&] {
        group.volumes = unmounted;
        return !block.mountVolumes(group.group, group.volumes, group.snaps, group.metaData).IsError() &&
               !block.unmountVolumes(group.group, group.volumes, group.snaps, group.metaData).IsError();
    };
    const std::vector<std::string> mount = {"/bin/mount", "-t", "ext4", device, dir};
    const std::vector<std::string> umount = {"umount", dir};
    auto bare = [&] {
        std::string out, err;
        return KxProcess::system(mount, out, err) == 0 && KxProcess::system(umount, out, err) == 0;
    };
    compareRounds(a_state, library, bare);
}

} // namespace

BENCHMARK(BM_NasDiscovery)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NasDiscoveryRequests)
    ->ArgNames({"engine", "volumes", "control_host"})
    ->Args({65, 10, 1})
    ->Args({65, 1000, 1})
    ->Args({65, 10, 0})
    ->Args({65, 1000, 0})
    ->Args({67, 10, 1})
    ->Args({67, 1000, 1})
    ->Args({39, 10, 1})
    ->Args({39, 1000, 1})
    ->Iterations(50)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NasGroupMount)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NasGroupUnmount)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BlockGroupMount)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BlockGroupUnmount)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ValidateMountDetails)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BlockIsPathMounted)
    ->ArgNames({"volumes", "entries", "first"})
    ->Args({100, 100, 0})
    ->Args({100, 10000, 0})
    ->Args({100, 10000, 1})
    ->Args({1000, 100, 0})
    ->Args({1000, 10000, 0})
    ->Args({1000, 10000, 1})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BlockLoopVolumeAgainstBareMount)->Iterations(1)->Unit(benchmark::kMillisecond);
