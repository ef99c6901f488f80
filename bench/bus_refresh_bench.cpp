// Cost of the device-list and bus-refresh call-backs on fakes.
// getDeviceList over device trees of 10 to 10,000 SCSI disks with one
// multipath device per 4 paths: "per_disk" should stay within 2x (the SCSI
// list is indexed by name). refreshBus with 10 to 10,000 deletions (the
// built-in removal, a settle wait per device): "per_deletion" and
// "commands_per_deletion" should stay flat; "lock_held_ms" is how long the
// volume-group recreation lock was held, from the deletions to the end.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <list>
#include <string>
#include <vector>

#include "FakeClock.h"
#include "FakeDeviceNodes.h"
#include "FakeDeviceTree.h"
#include "FakeScsiHosts.h"
#include "KXSnapOSUtilUNIX.h"
#include "MemoryConfigStore.h"
#include "SysFixture.h"
#include "TempDir.h"
#include "platform/process/CommandRunner.h"

namespace {

// Answers every command at once and counts them.
class CountingRunner : public CommandRunner {
public:
    CountingRunner() : m_use(*this) {}
    CommandResult run(const std::vector<std::string>&) override
    {
        ++started;
        return {0, "", ""};
    }
    std::atomic<long> started{0};

private:
    ScopedCommandRunner m_use;
};

struct NoSettings {
    MemoryConfigStore config;
    TempDir home;
    NoSettings() { config.set("Platform", "dHomeDirectory", home.path()); }
};

void BM_GetDeviceList(benchmark::State& a_state)
{
    const int disks = static_cast<int>(a_state.range(0));
    NoSettings settings;
    FakeDeviceTree tree;
    for (int i = 0; i < disks; ++i)
        tree.addDevice("/dev/sd" + std::to_string(i));
    for (int i = 0; i + 3 < disks; i += 4) {
        std::list<std::string> paths;
        for (int p = i; p < i + 4; ++p)
            paths.push_back("/dev/sd" + std::to_string(p));
        tree.addMultipath("/dev/mapper/mpath" + std::to_string(i / 4), paths);
    }
    KXSnapOSUtilUNIX util;
    std::vector<char> buffer(static_cast<size_t>(disks) * 32 + 1);
    for (auto _ : a_state)
        benchmark::DoNotOptimize(util.getDeviceList("", "", ',', static_cast<int>(buffer.size()), buffer.data()));
    a_state.counters["per_disk"] = benchmark::Counter(static_cast<double>(a_state.iterations()) * disks,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The built-in removal of each device answered at once; the time the
// deletions start is kept.
class TimedRemoval : public KXSnapOSUtilUNIX {
public:
    CRoError deleteDevices(std::list<std::string> a_devices) override
    {
        deletionsStarted = std::chrono::steady_clock::now();
        return KXSnapOSUtilUNIX::deleteDevices(std::move(a_devices));
    }
    bool deleteOSDevice(const char*) override { return true; }
    std::chrono::steady_clock::time_point deletionsStarted;
};

void BM_RefreshBus(benchmark::State& a_state)
{
    const int count = static_cast<int>(a_state.range(0));
    NoSettings settings;
    SysFixture sys;
    sys.addTool("udevadm");  // settle waits are commands
    FakeDeviceTree tree;
    FakeDeviceNodes nodes;
    FakeScsiHosts ports;
    FakeClock clock;
    CountingRunner runner;
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i)
        names.push_back("/dev/sd" + std::to_string(i));
    std::vector<const char*> deletions;
    for (const std::string& name : names)
        deletions.push_back(name.c_str());
    deletions.push_back(nullptr);
    TimedRemoval util;
    std::chrono::duration<double, std::milli> held{0};
    for (auto _ : a_state) {
        benchmark::DoNotOptimize(util.refreshBus(nullptr, nullptr, deletions.data()));
        held += std::chrono::steady_clock::now() - util.deletionsStarted;
    }
    const double runs = static_cast<double>(a_state.iterations());
    a_state.counters["per_deletion"] =
        benchmark::Counter(runs * count, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    a_state.counters["commands_per_deletion"] = static_cast<double>(runner.started.load()) / (runs * count);
    a_state.counters["lock_held_ms"] = held.count() / runs;
}

} // namespace

BENCHMARK(BM_GetDeviceList)->Arg(10)->Arg(1000)->Arg(10000);
BENCHMARK(BM_RefreshBus)->Arg(10)->Arg(1000)->Arg(10000);
