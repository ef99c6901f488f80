// Cost of the device identity look-ups on fixture hosts of 10 to 10,000
// block devices: setPartitionInfo of a device sysfs knows (no process, time
// per call flat), of a SCSI disk number sysfs does not describe (a read of
// /proc/partitions, linear in its lines), the raw-device conversion (one
// process and the same read) and the block-device conversion (flat).
// "processes" is the number of processes started per call. deleteDevices of
// 10 to 10,000 names on fakes: "per_item" should stay within 2x.

#include <benchmark/benchmark.h>

#include <list>
#include <string>

#include <atomic>

#include "platform/process/CommandRunner.h"
#include "FakeDeviceNodes.h"
#include "KXSnapOSUtilUNIX.h"
#include "SysFixture.h"
#include "linux/KXSOUtilLinux.h"
#include "linux/KXSOUtilUnix.h"
#include "platform/devices/DeviceNodes.h"
#include "platform/devices/DeviceTreeProvider.h"
#include "platform/HostRoots.h"

namespace {

// Counts the processes asked for; only the raw query answers.
class CountingRunner : public CommandRunner {
public:
    CountingRunner() : m_use(*this) {}
    CommandResult run(const std::vector<std::string>& a_argv) override
    {
        ++started;
        if (a_argv.size() == 3 && a_argv[0] == "raw")
            return {0, a_argv[2] + ":\tbound to major 65, minor 17\n", ""};
        return {1, "", "unknown device"};
    }
    std::atomic<long> started{0};

private:
    ScopedCommandRunner m_use;
};

// N whole disks "disk<i>" (major 8, one partition each) in sysfs and
// /proc/partitions, and the nodes of a raw device and a disk sysfs does not
// describe, listed last in /proc/partitions.
struct BenchHost {
    SysFixture sys;
    FakeDeviceNodes dev;
    CountingRunner runner;
    std::string middle;

    explicit BenchHost(int a_devices)
    {
        for (int i = 0; i < a_devices; ++i) {
            const std::string name = "disk" + std::to_string(i);
            const unsigned minor = static_cast<unsigned>(i) * 16;
            sys.addDisk(name, 8, minor);
            sys.addPartition(name, name + "p1", 1, 8, minor + 1);
        }
        middle = "/dev/disk" + std::to_string(a_devices / 2);
        sys.addProcLine("65 17 1024 sdzz1");
        dev.addBlock("/dev/sdzz", 65, 16);
        dev.addChar("/dev/raw/raw1", 162, 1);
        dev.addBlock(middle, 8, static_cast<unsigned>(a_devices / 2) * 16);
    }
};

// Each size is built once (a large tree takes a while) and kept to the end
// of the run; the hosts are released in the reverse order of their making.
BenchHost& hostOf(int a_devices)
{
    static BenchHost small(10);
    if (a_devices == 10)
        return small;
    static BenchHost middle(1000);
    if (a_devices == 1000)
        return middle;
    static BenchHost large(10000);
    return large;
}

// Puts one host's seams over whatever hosts were made after it.
struct Use {
    explicit Use(BenchHost& a_host) : roots(a_host.sys.hostRootsOf()), nodes(a_host.dev), runner(a_host.runner) {}
    ScopedHostRoots roots;
    ScopedDeviceNodes nodes;
    ScopedCommandRunner runner;
};

void counters(benchmark::State& a_state, BenchHost& a_host, long a_startedBefore)
{
    a_state.counters["processes"] = static_cast<double>(a_host.runner.started.load() - a_startedBefore) /
                                    static_cast<double>(a_state.iterations());
}

void BM_SetPartitionInfoKnownToSysfs(benchmark::State& a_state)
{
    BenchHost& host = hostOf(static_cast<int>(a_state.range(0)));
    Use use(host);
    const long before = host.runner.started.load();
    for (auto _ : a_state)
        benchmark::DoNotOptimize(setPartitionInfo(host.middle, "1", true));
    counters(a_state, host, before);
}

void BM_SetPartitionInfoThroughProcPartitions(benchmark::State& a_state)
{
    BenchHost& host = hostOf(static_cast<int>(a_state.range(0)));
    Use use(host);
    const long before = host.runner.started.load();
    for (auto _ : a_state)
        benchmark::DoNotOptimize(setPartitionInfo("/dev/sdzz", "1", true));
    counters(a_state, host, before);
}

void BM_ConvertCharToBlockDevice(benchmark::State& a_state)
{
    BenchHost& host = hostOf(static_cast<int>(a_state.range(0)));
    Use use(host);
    const long before = host.runner.started.load();
    std::string out;
    for (auto _ : a_state)
        benchmark::DoNotOptimize(ConvertCharToBlockDevice(std::string("/dev/raw/raw1"), out));
    counters(a_state, host, before);
}

void BM_ConvertBlockToCharDevice(benchmark::State& a_state)
{
    BenchHost& host = hostOf(static_cast<int>(a_state.range(0)));
    Use use(host);
    const long before = host.runner.started.load();
    std::string out;
    for (auto _ : a_state)
        benchmark::DoNotOptimize(ConvertBlockToCharDevice(host.middle, out));
    counters(a_state, host, before);
}

// A device tree that knows no device, answering at once.
class NoDevices : public DeviceTreeProvider {
public:
    SP<KxDevice> getDevice(const std::string&, CRoError*) override { return SP<KxDevice>(); }
    SP<KxDevice> getParentDevice(const std::string&, CRoError*) override { return SP<KxDevice>(); }
    std::list<SP<KxDevice>> getAllDevices(KxDevice::DEVICE_TYPE, CRoError*) override { return {}; }
    std::vector<SP<KxDevice>> addMultipathBlacklistExceptions(const std::list<std::string>&) override { return {}; }
    void delMultipathBlacklistExceptions(const std::list<std::string>&, CRoError*) override {}
    MPIOVendor_Context* isMPIODevice(const std::string&, CRoError*) override { return nullptr; }
    std::list<std::string> getUnderlyingDevices(MPIOVendor_Context*, const std::string&, CRoError*) override
    {
        return {};
    }
    int deleteMPIODevice(MPIOVendor_Context*, const std::string&, CRoError*) override { return 0; }
    int refreshMPIO(MPIOVendor_Context*, CRoError*) override { return 0; }
};

class CountingDelete : public KXSnapOSUtilUNIX {
public:
    bool deleteOSDevice(const char*) override
    {
        ++removed;
        return true;
    }
    long removed = 0;
};

void BM_DeleteDevices(benchmark::State& a_state)
{
    SysFixture sys;  // no udev tools: the settle wait runs nothing
    NoDevices tree;
    ScopedDeviceTreeProvider use(tree);
    std::list<std::string> names;
    for (int i = 0; i < a_state.range(0); ++i)
        names.push_back("/dev/sd" + std::to_string(i));
    CountingDelete util;
    for (auto _ : a_state)
        benchmark::DoNotOptimize(util.deleteDevices(names));
    a_state.counters["per_item"] = benchmark::Counter(static_cast<double>(a_state.iterations()) * a_state.range(0),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK(BM_SetPartitionInfoKnownToSysfs)->Arg(10)->Arg(1000)->Arg(10000);
BENCHMARK(BM_SetPartitionInfoThroughProcPartitions)->Arg(10)->Arg(1000)->Arg(10000);
BENCHMARK(BM_ConvertCharToBlockDevice)->Arg(10)->Arg(1000)->Arg(10000);
BENCHMARK(BM_ConvertBlockToCharDevice)->Arg(10)->Arg(1000)->Arg(10000);
BENCHMARK(BM_DeleteDevices)->Arg(10)->Arg(1000)->Arg(10000);
