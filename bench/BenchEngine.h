#pragma once

// What the engine benchmarks share: settings that find the bench copy of the
// test engine plug-in, and a way to make it forget the calls it recorded.
#include <dlfcn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "KXSnapEngine.h"
#include "SMSnapShotEngineInfo.h"
#include "SMVolSnapInfo.h"

#include "TestEngineControl.h"

inline void configure()
{
    static bool configured = false;
    if (configured)
        return;
    char folder[] = "/tmp/kxsnap-bench-XXXXXX";
    std::string dir = ::mkdtemp(folder);
    std::string file = dir + "/settings.ini";
    std::ofstream(file) << "[Platform]\ndBaseHomeDirectory=" << KXSNAP_BENCH_ENGINE_DIR << "\ndLockDirectory=" << dir
                        << "\ndProductionMountDirectory=" << dir << "\nsInstalledPackages=1402\n[Pellam/]\ndHOME=" << dir
                        << "\n";
    ::chmod(file.c_str(), 0644);  // read only when no one else may write it, whatever the umask
    ::setenv("KXSNAP_CONFIG_FILE", file.c_str(), 1);
    configured = true;
}

// The plug-in records every call: forget them now and then.
inline void forgetCalls()
{
    static TestEngineControl* control = [] {
        std::string path = std::string(KXSNAP_BENCH_ENGINE_DIR) + "/libKxBenchEngine.so";
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        auto entry = handle ? reinterpret_cast<TestEngineControlFn>(::dlsym(handle, kTestEngineControlEntry)) : nullptr;
        return entry ? entry() : nullptr;
    }();
    if (control)
        control->reset();
}

// The engine a_engineId of the record, loaded as a job would load it; null,
// with the benchmark marked skipped, when it cannot be.
inline std::unique_ptr<KXSnapEngine> loadJobEngine(benchmark::State& a_state, SMVolSnapInfo& a_record, int a_engineId)
{
    SMSnapShotEngineInfo engine;
    a_record.GetEngineInfoByEngineId(a_engineId, engine);
    std::unique_ptr<KXSnapEngine> single(KXSnapEngine::getInstance(1, engine, EvEvent(1), nullptr));
    if (!single)
        a_state.SkipWithError("engine not loaded");
    return single;
}

// A job on the bench engine a_engineId: a_volumes volumes with one snapshot
// and one map each.
inline SMVolSnapInfo benchJob(int a_engineId, int a_volumes)
{
    SMVolSnapInfo job;
    job.setJobId(1);
    job.setSnapShotEngineId(a_engineId);
    job.setSourceClientId(3);
    for (int id = 1; id <= a_volumes; ++id) {
        SMVolumeInfo volume;
        volume.setSMVolumeId(id);
        volume.setAppId(500);
        job.addVolume(volume, false);
        SMSnapInfo snap;
        snap.setSMSnapId(id);
        snap.setSnapShotEngineId(a_engineId);
        job.addSnap(snap, false);
        SMVolSnapMapInfo map;
        map.setSMVolSnapMapId(id);
        map.setSMVolumeId(id);
        map.setSMSnapId(id);
        job.addVolSnapMap(map, false);
    }
    SMSnapShotEngineInfo engine;
    engine.setSnapShotEngineId(a_engineId);
    engine.setSnapEngineDLL("KxBenchEngine");
    job.addSnapShotEngine(engine);
    return job;
}
