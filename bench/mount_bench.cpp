// Cost of the mount-option filter per option (10 to 10,000 options, 10 skip
// entries) and of the mount-table look-ups per entry (tables of 10 to
// 10,000 entries): the time per item should stay within 2x across sizes.
// BM_GetOSMountDeviceOfFolders asks getOSMountDevice for a folder over
// tables of 100, 1,000 and 5,000 entries whose folders, like the asked one,
// exist (made in a temporary folder, so nothing is skipped for a missing
// path): "per_item", the time per call over the entries, should stay at
// most 1 us at 5,000 entries.
// On a host with root and loop devices, DoMount plus unMount of an ext4
// image against a bare mount plus umount of the same device, alternating,
// 20 rounds each: "ratio" is the median of the library's round over the
// bare one's and should stay at most 1.2.

#include <benchmark/benchmark.h>

#include "BenchRounds.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "LoopHost.h"
#include "TempDir.h"
#include "KxProcess.h"
#include "linux/KXSOUtilLinux.h"
#include "platform/settings/ConfigStore.h"
#include "platform/paths/FXPath.h"
#include "platform/mounts/KxMntTab.h"
#include "unix/MountOptionFilter.h"
#include "unix/VRHSMMntTab.h"

namespace {

class SkipSettings : public ConfigStore {
public:
    std::optional<std::string> get(const std::string& a_section, const std::string& a_name) override
    {
        if (a_section == "~Korrin" && a_name == "sSkipMountOptions")
            return "skip0,skip1,skip2,skip3,skip4,skip5,skip6,skip7,skip8,skip9";
        return std::nullopt;
    }
};

class Table : public MountTableSource {
public:
    explicit Table(int a_entries)
    {
        m_entries.push_back({"/dev/sda1", "/", "ext4", "rw"});
        for (int i = 1; i < a_entries; ++i)
            m_entries.push_back({"/dev/bench" + std::to_string(i), "/kxsnap-bench/vol" + std::to_string(i), "xfs", "rw"});
    }
    bool read(std::vector<KxMntEntry>& a_entries) override
    {
        a_entries.insert(a_entries.end(), m_entries.begin(), m_entries.end());
        return true;
    }

private:
    std::vector<KxMntEntry> m_entries;
};

void perItem(benchmark::State& a_state)
{
    a_state.counters["per_item"] = benchmark::Counter(static_cast<double>(a_state.iterations()) * a_state.range(0),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_FilterMountOptions(benchmark::State& a_state)
{
    SkipSettings settings;
    ScopedConfigStore use(settings);
    std::string options;
    for (int i = 0; i < a_state.range(0); ++i)
        options += (i ? ",opt" : "opt") + std::to_string(i);
    for (auto _ : a_state)
        benchmark::DoNotOptimize(FilterMountOptions("/mnt/snap", options, "ext4", 1));
    perItem(a_state);
}

void BM_FindContainingFolder(benchmark::State& a_state)
{
    Table table(static_cast<int>(a_state.range(0)));
    ScopedMountTableSource use(table);
    VRHSMMntTab tab;
    const std::string name = "/kxsnap-bench/vol" + std::to_string(a_state.range(0) / 2) + "/file";
    for (auto _ : a_state)
        benchmark::DoNotOptimize(&tab.find(name.c_str()));
    perItem(a_state);
}

void BM_GetOSMountDevice(benchmark::State& a_state)
{
    Table table(static_cast<int>(a_state.range(0)));
    ScopedMountTableSource use(table);
    const std::string dir = "/kxsnap-bench/vol" + std::to_string(a_state.range(0) / 2);
    for (auto _ : a_state)
        benchmark::DoNotOptimize(getOSMountDevice(dir, "none"));
    perItem(a_state);
}

// A table of a_entries existing folders under a temporary folder, listed
// resolved as the kernel lists them.
class FolderTable : public MountTableSource {
public:
    explicit FolderTable(int a_entries)
    {
        std::string root;
        if (m_folder.path().empty() || !FXPath::Resolve(m_folder.path(), root))
            return;
        for (int i = 0; i < a_entries; ++i) {
            const std::string dir = root + "/vol" + std::to_string(i);
            if (::mkdir(dir.c_str(), 0700) != 0)
                return;
            m_entries.push_back({"/dev/bench" + std::to_string(i), dir, "xfs", "rw"});
        }
        m_made = true;
    }
    bool made() const { return m_made; }
    const std::string& dir(size_t a_index) const { return m_entries[a_index].dir; }
    bool read(std::vector<KxMntEntry>& a_entries) override
    {
        a_entries.insert(a_entries.end(), m_entries.begin(), m_entries.end());
        return true;
    }

private:
    TempDir m_folder;  // removed with the table
    std::vector<KxMntEntry> m_entries;
    bool m_made = false;
};

void BM_GetOSMountDeviceOfFolders(benchmark::State& a_state)
{
    const int entries = static_cast<int>(a_state.range(0));
    FolderTable table(entries);
    if (!table.made()) {
        a_state.SkipWithError("cannot make the folders");
        return;
    }
    ScopedMountTableSource use(table);
    const std::string dir = table.dir(static_cast<size_t>(entries / 2));
    for (auto _ : a_state)
        benchmark::DoNotOptimize(getOSMountDevice(dir, "none"));
    perItem(a_state);
}

void BM_HostMountAgainstBareMount(benchmark::State& a_state)
{
    const std::string lacks = loopHostLacks({"mkfs.ext4"}, {"ext4"});
    if (!lacks.empty()) {
        a_state.SkipWithError(("skipped: " + lacks).c_str());
        return;
    }
    LoopHost host;   // releases its mount and loop device by name, also on failure
    std::string error;
    const std::string image = host.image("bench.img", 64);
    const std::string device = image.empty() || !host.run({"mkfs.ext4", "-q", "-F", image}, &error)
                                   ? ""
                                   : host.attach(image, &error);
    const std::string dir = host.mountPoint("snap");
    if (device.empty() || dir.empty()) {
        a_state.SkipWithError(("cannot set up the image: " + error).c_str());
        return;
    }
    const std::vector<std::string> mount = {"/bin/mount", "-t", "ext4", "-o", "ro", device, dir};
    const std::vector<std::string> umount = {"umount", dir};
    auto library = [&] { return DoMount(device.c_str(), dir.c_str(), "ro", "ext4", 0) && unMount(dir.c_str()) == 0; };
    auto bare = [&] {
        std::string out, err;
        return KxProcess::system(mount, out, err) == 0 && KxProcess::system(umount, out, err) == 0;
    };
    compareRounds(a_state, library, bare);
}

} // namespace

BENCHMARK(BM_FilterMountOptions)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FindContainingFolder)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetOSMountDevice)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetOSMountDeviceOfFolders)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HostMountAgainstBareMount)->Iterations(1)->Unit(benchmark::kMillisecond);
