// The clone clean-up rule (clonecleanup::whyNotTheClones) for a job of 10,
// 1,000 and 10,000 volumes, each with a source path of its own and a mount
// path below the product's mount root, on the tests' fakes for the mount
// table, the password database and the settings; the folders are real, in
// a temporary folder. The mount table lists every volume's mount (the
// clone is still mounted when the clean-ups run: mounted=1) or none of them
// (mounted=0: each mount path is then walked to where it leads, and none
// counts). The path checked lies in one volume's mount.
// ns_per_volume is the median thread CPU time of one check over the job's
// volumes; ns_per_added_volume the time a volume adds from the size before
// (10 to 1,000, then 1,000 to 10,000); added_ratio, at 10,000, the second
// over the first: it should stay at most 1.5 (a check linear in the job's
// volumes). walks_per_check counts the path walks one check begins.
//
// BM_HanaRemoval: a HANA clean-up (detachHana) of a clean-up path that
// holds 10, 1,000, 10,000 or 100,000 entries, a folder of nine files in
// every ten, none restored, the marks trusted (a marks folder of ours
// holding 20 marks of other objects, or 10,000, or none: held), with trusted
// attributes seen (marks=1: the kernel's calls answer) or not (marks=0), or,
// with none seen, the marks folder a link to nowhere (marks=2: what a member
// of a shared home may leave at its name). Every mark's path leads into the
// clean-up path: a clean-up that walked the marks' paths, not only those of
// the folders it meets, would walk them all. calls_per_entry is the system
// calls an entry adds from the size before (10 to 1,000, 1,000 to 10,000,
// then 10,000 to 100,000), counted in a child that makes the folder first
// and then cleans up under ptrace: it should stay flat (with no mark
// listed the clean-up looks through nothing before it removes); held_ratio,
// for 10 entries beside 10,000 marks, its calls over those beside 20 (the
// listing of the marks folder alone grows); walks the path walks of one
// clean-up; ms_per_cleanup the median thread CPU time of one clean-up (the
// kernel's share included).
#include <benchmark/benchmark.h>

#include <sys/xattr.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "FakeAccountDatabase.h"
#include "FakeMountTable.h"
#include "KXSnapCloneCleanup.h"
#include "MemoryConfigStore.h"
#include "SMMetaDataInfo.h"
#include "SMVolSnapInfo.h"
#include "SystemCalls.h"
#include "TempDir.h"
#include "database/CloneCleanupSupport.h"
#include "platform/paths/ExtendedAttributes.h"
#include "platform/paths/PathWalk.h"
#include "platform/services/CloneMessages.h"

namespace {

namespace fs = std::filesystem;

// The calling thread's CPU time: steadier than the wall clock on a busy host.
std::chrono::nanoseconds threadTime()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// A host of the job's: the product's folders and the job's folders in a
// temporary folder, the settings naming them, a few accounts' homes and the
// mount table.
class CleanupHost {
public:
    CleanupHost(int a_volumes, bool a_mounted)
    {
        const std::string mountRoot = m_dir.file("mounts/SnapVolumeMounts/job7");
        m_settings.set("Platform", "dInstallDirectory", m_dir.file("install"));
        m_settings.set("Platform", "dProductionMountDirectory", m_dir.file("mounts"));
        m_settings.set("~EventManager/", "sKxSnapLogFile", m_dir.file("logs/kxsnap.log"));
        m_settings.set("Pellam/", "dHOME", m_dir.file("status"));
        m_accounts.homeFolders = {"/root", m_dir.file("home/ann"), m_dir.file("home/bob")};
        m_mounts.mount("/dev/sda1", "/");
        m_mounts.mount("proc", "/proc");
        m_record.setJobId(7);
        for (int i = 0; i < a_volumes; ++i) {
            SMVolumeInfo volume;
            volume.setSMVolumeId(i + 1);
            volume.setSourcePath(m_dir.file("src/db" + std::to_string(i)));
            volume.setMountPath(mountRoot + "/vol" + std::to_string(i));
            fs::create_directories(volume.getSourcePath());
            fs::create_directories(volume.getMountPath());
            if (a_mounted)
                m_mounts.mount("/dev/kxvol" + std::to_string(i), volume.getMountPath());
            m_record.addVolume(volume, false);
        }
        m_path = mountRoot + "/vol" + std::to_string(a_volumes / 2) + "/logs";
    }

    bool check() const
    {
        return clonecleanup::whyNotTheClones(m_path, m_record, clonecleanup::PathUse::Remove).empty();
    }

private:
    TempDir m_dir;
    MemoryConfigStore m_settings;
    FakeAccountDatabase m_accounts;
    FakeMountTable m_mounts;
    SMVolSnapInfo m_record;
    std::string m_path;
};

// ns per check by (mounted, volumes), for the added-volume figures.
std::map<std::pair<bool, int>, double> g_checkNs;

void BM_CleanupRule(benchmark::State& a_state)
{
    const int volumes = static_cast<int>(a_state.range(0));
    const bool mounted = a_state.range(1) != 0;
    CleanupHost host(volumes, mounted);
    std::vector<double> times;
    bool accepted = true;
    const unsigned long long walks = pathWalksBegun();
    for (auto _ : a_state) {
        const auto start = threadTime();
        accepted = host.check() && accepted;
        times.push_back(static_cast<double>((threadTime() - start).count()));
    }
    a_state.counters["walks_per_check"] =
        static_cast<double>(pathWalksBegun() - walks) / static_cast<double>(a_state.iterations());
    // Accepted only while its volume is mounted.
    if (accepted != mounted) {
        a_state.SkipWithError(mounted ? "the path in the job's mount was refused" : "the path was accepted");
        return;
    }
    std::sort(times.begin(), times.end());
    const double checkNs = times[times.size() / 2];
    g_checkNs[{mounted, volumes}] = checkNs;
    a_state.counters["check_ms"] = checkNs / 1e6;
    a_state.counters["ns_per_volume"] = checkNs / volumes;
    auto addedPerVolume = [&](int a_from, int a_to) {
        const auto from = g_checkNs.find({mounted, a_from}), to = g_checkNs.find({mounted, a_to});
        if (from == g_checkNs.end() || to == g_checkNs.end())
            return 0.0;
        return (to->second - from->second) / (a_to - a_from);
    };
    if (volumes == 1000)
        a_state.counters["ns_per_added_volume"] = addedPerVolume(10, 1000);
    if (volumes == 10000) {
        const double before = addedPerVolume(10, 1000), now = addedPerVolume(1000, 10000);
        a_state.counters["ns_per_added_volume"] = now;
        a_state.counters["added_ratio"] = before > 0 ? now / before : 0;
    }
}

// The kernel's attribute calls, with or without CAP_SYS_ADMIN as the row
// says (whoever runs the benchmark).
class KernelCallsAttributes : public ExtendedAttributes {
public:
    explicit KernelCallsAttributes(bool a_seesTrusted) : m_seesTrusted(a_seesTrusted), m_use(*this) {}
    int get(int a_fd, const std::string& a_name, std::string& a_value) override
    {
        char value[256];
        const ssize_t got = ::fgetxattr(a_fd, a_name.c_str(), value, sizeof(value));
        if (got < 0)
            return errno == EOPNOTSUPP ? ENOTSUP : errno;
        a_value.assign(value, static_cast<size_t>(got));
        return 0;
    }
    int set(int a_fd, const std::string& a_name, const std::string& a_value) override
    {
        return ::fsetxattr(a_fd, a_name.c_str(), a_value.data(), a_value.size(), 0) == 0 ? 0 : errno;
    }
    bool seesTrusted() override { return m_seesTrusted; }

private:
    bool m_seesTrusted;
    ScopedExtendedAttributes m_use;
};

// A HANA clone's host: the product's home with its marks folder, and the
// clean-up path the job's options name.
class HanaHost {
public:
    HanaHost(bool a_seesTrusted, bool a_danglingMarks, int a_marks) : m_attributes(a_seesTrusted)
    {
        m_settings.set("Platform", "dInstallDirectory", m_dir.file("product"));
        m_settings.set("Platform", "dTempDirectory", m_dir.file("tmp"));
        m_settings.set("~EventManager/", "sKxSnapLogFile", m_dir.file("logs/kxsnap.log"));
        m_mounts.mount("/dev/sda1", "/");
        const std::string marks = m_dir.file("product/Base/RestoredData");
        fs::create_directories(marks);
        fs::create_directories(m_dir.file("tmp"));
        fs::create_directories(m_dir.file("logs"));
        for (const std::string& folder : {m_dir.file("product"), m_dir.file("product/Base"), marks})
            fs::permissions(folder, fs::perms(0755));
        for (int i = 1; i <= a_marks; ++i)
            std::ofstream(marks + "/1-" + std::to_string(i)) << "job=1\npath=" << path() << "/d0\n";
        if (a_danglingMarks) {
            fs::remove_all(marks);
            fs::create_symlink(m_dir.file("nowhere"), marks);
        }
        Vek::CloneCleanUpOptions options;
        options.set(options.kCleanupPath1, path());
        SMMetaDataInfo appInfo;
        appInfo.setMetaDataType(38);
        appInfo.setMetaData(options.serialize());
        m_record.setJobId(7);
        m_record.addMetaData(appInfo, true);
    }

    std::string path() const { return m_dir.file("hana/data"); }

    // The clean-up path with a_entries entries: a folder of nine files in
    // every ten.
    void fill(int a_entries) const
    {
        for (int folder = 0; folder < a_entries / 10; ++folder) {
            const std::string at = path() + "/d" + std::to_string(folder);
            fs::create_directories(at);
            for (int file = 0; file < 9; ++file)
                std::ofstream(at + "/f" + std::to_string(file)) << "x";
        }
    }

    bool cleanUp() { return detachHana(m_record) && !fs::exists(path()); }

private:
    TempDir m_dir;
    MemoryConfigStore m_settings;
    FakeAccountDatabase m_accounts;
    FakeMountTable m_mounts;
    KernelCallsAttributes m_attributes;
    SMVolSnapInfo m_record;
};

// System calls of one clean-up by (marks, entries, marks held).
std::map<std::tuple<int, int, int>, long> g_cleanupCalls;

void BM_HanaRemoval(benchmark::State& a_state)
{
    const int entries = static_cast<int>(a_state.range(0));
    const int marks = static_cast<int>(a_state.range(1));  // 0: a folder, 1: and attributes seen, 2: a link
    const int held = static_cast<int>(a_state.range(2));
    HanaHost host(marks == 1, marks == 2, held);
    std::vector<double> times;
    bool removed = true;
    for (auto _ : a_state) {
        a_state.PauseTiming();
        host.fill(entries);
        a_state.ResumeTiming();
        const auto start = threadTime();
        removed = host.cleanUp() && removed;
        times.push_back(static_cast<double>((threadTime() - start).count()));
    }
    if (!removed) {
        a_state.SkipWithError("the clean-up path was not removed");
        return;
    }
    std::sort(times.begin(), times.end());
    a_state.counters["ms_per_cleanup"] = times[times.size() / 2] / 1e6;
    host.fill(entries);
    const unsigned long long walks = pathWalksBegun();
    host.cleanUp();
    a_state.counters["walks"] = static_cast<double>(pathWalksBegun() - walks);
    const long calls = systemCallsInChild([&] { host.fill(entries); }, [&] { host.cleanUp(); });
    if (calls < 0) {
        a_state.SetLabel("system calls not counted: this host lets no process trace its child");
        return;
    }
    g_cleanupCalls[{marks, entries, held}] = calls;
    a_state.counters["calls"] = static_cast<double>(calls);
    const int before = entries / 10 >= 1000 ? entries / 10 : 10;
    const auto from = g_cleanupCalls.find({marks, before, held});
    if (entries > 10 && from != g_cleanupCalls.end())
        a_state.counters["calls_per_entry"] = static_cast<double>(calls - from->second) / (entries - before);
    const auto fewer = g_cleanupCalls.find({marks, entries, 20});
    if (held > 20 && fewer != g_cleanupCalls.end())
        a_state.counters["held_ratio"] = static_cast<double>(calls) / static_cast<double>(fewer->second);
}

} // namespace

BENCHMARK(BM_HanaRemoval)
    ->ArgNames({"entries", "marks", "held"})
    ->Args({10, 0, 20})
    ->Args({1000, 0, 20})
    ->Args({10000, 0, 20})
    ->Args({100000, 0, 20})
    ->Args({10, 0, 10000})
    ->Args({10, 1, 20})
    ->Args({1000, 1, 20})
    ->Args({10000, 1, 20})
    ->Args({100000, 1, 20})
    ->Args({10, 1, 10000})
    ->Args({10, 0, 0})
    ->Args({1000, 0, 0})
    ->Args({10000, 0, 0})
    ->Args({10, 1, 0})
    ->Args({1000, 1, 0})
    ->Args({10000, 1, 0})
    ->Args({10, 2, 20})
    ->Args({1000, 2, 20})
    ->Args({10000, 2, 20})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_CleanupRule)
    ->ArgNames({"volumes", "mounted"})
    ->Args({10, 1})
    ->Args({1000, 1})
    ->Args({10000, 1})
    ->Args({10, 0})
    ->Args({1000, 0})
    ->Args({10000, 0})
    ->Unit(benchmark::kMillisecond);
