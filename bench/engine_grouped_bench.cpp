// Latency of a grouped map (KXSnapEngine::mapAllSnaps) with 1, 10 and 100
// co-host groups of an instant plug-in on the worker pool, against the
// baseline of one direct plug-in call with the same snapshots. The waiting
// thread is woken by the last group, so the latency stays far below the
// 100 ms bound of one wait.

#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "KXSnapEngine.h"
#include "KXSnapOSUtil.h"
#include "SMSnapInfo.h"
#include "SMSnapShotEngineInfo.h"
#include "SMVolSnapInfo.h"
#include "BenchEngine.h"
#include "TestEngineControl.h"

namespace {

constexpr int kEngineId = 20000;  // the snapshot objects give engine ids as 16-bit numbers

void forgetCallsNowAndThen(benchmark::State& a_state, long& a_done)
{
    if (++a_done % 1000 != 0)
        return;
    a_state.PauseTiming();
    forgetCalls();
    a_state.ResumeTiming();
}

// One snapshot per control host, so one group per snapshot.
SMVolSnapInfo job(int a_groups)
{
    SMVolSnapInfo job;
    job.setJobId(1);
    job.setSnapOpType(2);
    SMSnapShotEngineInfo engine;
    engine.setSnapShotEngineId(kEngineId);
    engine.setSnapEngineDLL("KxBenchEngine");
    job.addSnapShotEngine(engine);
    for (int i = 0; i < a_groups; ++i) {
        SMSnapInfo snap;
        snap.setSMSnapId(i + 1);
        snap.setSnapShotEngineId(kEngineId);
        snap.setControlHostId(i + 1);
        job.addSnap(snap, false);
    }
    return job;
}

void BM_GroupedMap(benchmark::State& a_state)
{
    configure();
    int groups = static_cast<int>(a_state.range(0));
    SMVolSnapInfo record = job(groups);
    std::unique_ptr<KXSnapEngine> parent(KXSnapEngine::getAllSnapEngineInstance(1, record, EvEvent(1), nullptr));
    if (!parent) {
        a_state.SkipWithError("engine not loaded");
        return;
    }
    long done = 0;
    for (auto _ : a_state) {
        forgetCallsNowAndThen(a_state, done);
        CRoError error = parent->mapAllSnaps(record);
        if (error.IsError()) {
            a_state.SkipWithError(error.AsString().c_str());
            return;
        }
    }
    a_state.counters["per_group"] =
        benchmark::Counter(static_cast<double>(a_state.iterations()) * groups, benchmark::Counter::kIsRate |
                                                                                   benchmark::Counter::kInvert);
}
BENCHMARK(BM_GroupedMap)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The spread of one grouped map's latency: the 50th and 99th percentile of
// every call in the run, in milliseconds (wanted: p99 under 5 ms at 100
// groups), against the single direct call of the baseline below.
void BM_GroupedMapLatency(benchmark::State& a_state)
{
    configure();
    int groups = static_cast<int>(a_state.range(0));
    SMVolSnapInfo record = job(groups);
    std::unique_ptr<KXSnapEngine> parent(KXSnapEngine::getAllSnapEngineInstance(1, record, EvEvent(1), nullptr));
    if (!parent) {
        a_state.SkipWithError("engine not loaded");
        return;
    }
    std::vector<double> samples;
    long done = 0;
    for (auto _ : a_state) {
        forgetCallsNowAndThen(a_state, done);
        auto start = std::chrono::steady_clock::now();
        CRoError error = parent->mapAllSnaps(record);
        samples.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (error.IsError()) {
            a_state.SkipWithError(error.AsString().c_str());
            return;
        }
    }
    std::sort(samples.begin(), samples.end());
    auto at = [&](double a_share) { return samples[static_cast<size_t>(a_share * static_cast<double>(samples.size() - 1))]; };
    a_state.counters["p50_ms"] = at(0.5);
    a_state.counters["p99_ms"] = at(0.99);
}
BENCHMARK(BM_GroupedMapLatency)->Arg(100)->Iterations(2000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Baseline: the same snapshots in one array, one plug-in call on this thread.
void BM_SingleCallBaseline(benchmark::State& a_state)
{
    configure();
    int snaps = static_cast<int>(a_state.range(0));
    SMVolSnapInfo record = job(snaps);
    std::unique_ptr<KXSnapEngine> single = loadJobEngine(a_state, record, kEngineId);
    if (!single)
        return;
    KXSO::KXOSUtil* osUtil = single->getOSUtilObject(record);
    long done = 0;
    for (auto _ : a_state) {
        forgetCallsNowAndThen(a_state, done);
        int count = 0;
        KXSO::SnapInfo** array = single->prepareArray(record, count);
        int result = 0;
        single->callSnapEntryPoint(KXSOEntry::MapSnaps, array, static_cast<short>(count), osUtil, result, "bench");
        KXSnapEngine::releaseArray(array, count);
    }
}
BENCHMARK(BM_SingleCallBaseline)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
