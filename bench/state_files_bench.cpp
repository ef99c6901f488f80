// Cost of the library's own state files on the road every volume takes:
// the status store's set and get, and the named mutex's construction and
// lock with unlock, with the status home and the lock folder 6 and 24
// folders below "/" (/tmp/<name>/d0/.../home and .../locks) and a settings
// file that names them. Each prints the time per operation, the path
// walks per operation ("walks_per_op") and, where this host lets a process
// trace its child, the system calls per operation ("syscalls_per_op").

#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "FXNamedMutex.h"
#include "LocalStatus.h"
#include "SystemCalls.h"
#include "platform/paths/PathWalk.h"

namespace {

using KXSO::LocalStatus;

// The status home and the lock folder a_depth folders below "/", named
// by a settings file of their own, removed with the object.
class StateFolders {
public:
    explicit StateFolders(int a_depth)
    {
        char top[] = "/tmp/kxsnap-bench-state-XXXXXX";
        m_top = ::mkdtemp(top) ? top : "";
        std::string folder = m_top;
        for (int i = 0; i < a_depth - 2; ++i) {
            folder += "/d" + std::to_string(i);
            ::mkdir(folder.c_str(), 0755);
        }
        const std::string settings = m_top + "/settings.ini";
        std::ofstream(settings) << "[Pellam/]\ndHOME=" << folder << "/home\n[Platform]\ndLockDirectory=" << folder
                                << "/locks\n";
        ::chmod(settings.c_str(), 0644);  // read only when no one else may write it, whatever the umask
        ::setenv("KXSNAP_CONFIG_FILE", settings.c_str(), 1);
        // A file changed within its file system's last clock tick is read
        // again at every look-up; a host's settings file is older.
        std::this_thread::sleep_for(std::chrono::milliseconds(3100));
    }
    ~StateFolders()
    {
        ::unsetenv("KXSNAP_CONFIG_FILE");
        std::error_code ignored;
        std::filesystem::remove_all(m_top, ignored);
    }
    bool made() const { return !m_top.empty(); }

private:
    std::string m_top;
};

// Runs a_operation once first: it makes the folders and files, and opens
// what is kept.
void measure(benchmark::State& a_state, const StateFolders& a_folders, const std::function<void()>& a_operation)
{
    if (!a_folders.made()) {
        a_state.SkipWithError("no temporary folder");
        return;
    }
    a_operation();
    const unsigned long long walks = pathWalksBegun();
    for (auto _ : a_state)
        a_operation();
    a_state.counters["walks_per_op"] =
        static_cast<double>(pathWalksBegun() - walks) / static_cast<double>(a_state.iterations());
    const double calls = systemCallsPerRun(a_operation);
    if (calls >= 0)
        a_state.counters["syscalls_per_op"] = calls;
    else
        a_state.SetLabel("system calls not counted: this host lets no process trace its child");
}

int depth(const benchmark::State& a_state) { return static_cast<int>(a_state.range(0)); }

// A volume's value changing, as the mount check changes it.
void BM_StatusSet(benchmark::State& a_state)
{
    StateFolders folders(depth(a_state));
    LocalStatus store;
    int value = 0;
    measure(a_state, folders, [&] {
        if (!store.set(LocalStatus::ITEM_VOLUME, 417, ++value % 2 ? 9 : 7))
            a_state.SkipWithError("set failed");
    });
}

void BM_StatusGet(benchmark::State& a_state)
{
    StateFolders folders(depth(a_state));
    LocalStatus store;
    store.set(LocalStatus::ITEM_VOLUME, 417, 9);
    measure(a_state, folders, [&] {
        if (store.get(LocalStatus::ITEM_VOLUME, 417) != 9)
            a_state.SkipWithError("wrong value read");
    });
}

void BM_NamedMutexConstruct(benchmark::State& a_state)
{
    StateFolders folders(depth(a_state));
    FXNamedMutex first("Zozadi-ZURavuZovoziRu");
    if (first.TryLock())  // makes the lock folder and file
        first.Unlock();
    measure(a_state, folders, [] {
        FXNamedMutex mutex("Zozadi-ZURavuZovoziRu");
        benchmark::DoNotOptimize(mutex.getLockCnt());
    });
}

void BM_NamedMutexLockUnlock(benchmark::State& a_state)
{
    StateFolders folders(depth(a_state));
    FXNamedMutex mutex("Zozadi-ZURavuZovoziRu");
    measure(a_state, folders, [&] {
        mutex.Lock();
        mutex.Unlock();
    });
}

} // namespace

BENCHMARK(BM_StatusSet)->Arg(6)->Arg(24)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StatusGet)->Arg(6)->Arg(24)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NamedMutexConstruct)->Arg(6)->Arg(24)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NamedMutexLockUnlock)->Arg(6)->Arg(24)->Unit(benchmark::kMicrosecond);
