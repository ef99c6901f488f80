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

#include <benchmark/benchmark.h>

#include "BenchRounds.h"

#include <algorithm>
#include <chrono>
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
#include "platform/ConfigStore.h"
#include "platform/DeviceNodes.h"
#include "platform/KxMntTab.h"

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
BENCHMARK(BM_NasGroupMount)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NasGroupUnmount)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BlockGroupMount)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BlockGroupUnmount)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ValidateMountDetails)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BlockLoopVolumeAgainstBareMount)->Iterations(1)->Unit(benchmark::kMillisecond);
