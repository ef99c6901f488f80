// Cost of a cache-hit KXSnapEngine::getInstance (a copy of the cached
// prototype, deleted again) from 1 and 8 threads, with 10, 1,000 and 10,000
// engines in the cache; the baseline is building and deleting a bare engine
// object, which opens the engines' named mutex as every copy does.

#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "KXSnapEngine.h"
#include "SMSnapShotEngineInfo.h"

namespace {

SMSnapShotEngineInfo record(int a_id)
{
    SMSnapShotEngineInfo engine;
    engine.setSnapShotEngineId(a_id);
    engine.setSnapEngineDLL("KxBenchEngine");
    return engine;
}

// Settings of our own and engines 100000 .. 100000 + a_count - 1 loaded.
void prepare(int a_count)
{
    // Removed at exit: the engines' lock files live in it until then.
    struct Folder {
        std::string path;
        ~Folder()
        {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    };
    static Folder folder;
    static int loaded = 0;
    if (folder.path.empty()) {
        char pattern[] = "/tmp/kxsnap-bench-XXXXXX";
        if (!::mkdtemp(pattern))
            return;
        folder.path = pattern;
        const std::string& dir = folder.path;
        std::string file = dir + "/settings.ini";
        std::ofstream(file) << "[Platform]\ndBaseHomeDirectory=" << KXSNAP_BENCH_ENGINE_DIR
                            << "\ndLockDirectory=" << dir << "\nsInstalledPackages=1402\n";
        ::chmod(file.c_str(), 0644);  // read only when no one else may write it, whatever the umask
        ::setenv("KXSNAP_CONFIG_FILE", file.c_str(), 1);
    }
    for (; loaded < a_count; ++loaded)
        delete KXSnapEngine::getInstance(1, record(100000 + loaded), EvEvent(1), nullptr);
}

void BM_GetInstanceCacheHit(benchmark::State& a_state)
{
    int count = static_cast<int>(a_state.range(0));
    if (a_state.thread_index() == 0)
        prepare(count);
    SMSnapShotEngineInfo engine = record(100000 + count / 2);
    for (auto _ : a_state) {
        KXSnapEngine* copy = KXSnapEngine::getInstance(1, engine, EvEvent(1), nullptr);
        benchmark::DoNotOptimize(copy);
        delete copy;
    }
    a_state.SetItemsProcessed(a_state.iterations());
}
BENCHMARK(BM_GetInstanceCacheHit)->Arg(10)->Arg(1000)->Arg(10000)->Threads(1)->Threads(8)->UseRealTime();

void BM_BareEngineBaseline(benchmark::State& a_state)
{
    if (a_state.thread_index() == 0)
        prepare(1);
    for (auto _ : a_state) {
        KXSnapEngine* engine = new KXSnapEngine(EvEvent(1));
        benchmark::DoNotOptimize(engine);
        delete engine;
    }
    a_state.SetItemsProcessed(a_state.iterations());
}
BENCHMARK(BM_BareEngineBaseline)->Threads(1)->Threads(8)->UseRealTime();

} // namespace
