// Cost per snapshot of each single-engine phase operation (snapshot array,
// plug-in call, result and job status) with an instant plug-in, at 10, 1,000
// and 10,000 snapshots: it should stay flat.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "BenchEngine.h"
#include "KXSnapEngine.h"
#include "SMSnapInfo.h"
#include "SMSnapShotEngineInfo.h"
#include "SMVolSnapInfo.h"

namespace {

// Builds an in-memory job, loads its engine plug-in and times single KXSnapEngine calls on that
// job. The job-building function makes a record with one engine and the requested number of
// snapshots, and loadJobEngine turns the record into an engine object. runPhase then calls one
// member function repeatedly on the same record, and a macro registers one benchmark per member
// function. The VPLEX benchmark adjusts the snapshots first and times runVplexOperation instead.
// In both, configure() comes before the engine is loaded.
constexpr int kEngineId = 20100;  // the snapshot objects give engine ids as 16-bit numbers

SMVolSnapInfo job(int a_snaps, int a_opType)
{
    SMVolSnapInfo job;
    job.setJobId(1);
    job.setSnapOpType(a_opType);
    SMSnapShotEngineInfo engine;
    engine.setSnapShotEngineId(kEngineId);
    engine.setSnapEngineDLL("KxBenchEngine");
    job.addSnapShotEngine(engine);
    for (int i = 0; i < a_snaps; ++i) {
        SMSnapInfo snap;
        snap.setSMSnapId(i + 1);
        // Must equal the id of the engine entry added above; 20100 also stays below 32767, so a
        // signed 16-bit field keeps it unchanged.
        snap.setSnapShotEngineId(kEngineId);
        job.addSnap(snap, false);
    }
    return job;
}

using Phase = CRoError (KXSnapEngine::*)(SMVolSnapInfo&);

// The record is built once and not reset between iterations, so a phase has to succeed when
// repeated on a job it has already handled.
void runPhase(benchmark::State& a_state, Phase a_phase, int a_opType)
{
    configure();
    int snaps = static_cast<int>(a_state.range(0));
    SMVolSnapInfo record = job(snaps, a_opType);
    std::unique_ptr<KXSnapEngine> single = loadJobEngine(a_state, record, kEngineId);
    if (!single)
        return;
    long done = 0;
    for (auto _ : a_state) {
        // Stopping the clock has a cost of its own, so it is spread over 100 iterations: a run of
        // 250 clears the calls at 100 and 200.
        if (++done % 100 == 0) {
            a_state.PauseTiming();
            forgetCalls();
            a_state.ResumeTiming();
        }
        // unique_ptr has no ->* operator, so the object is dereferenced before the member pointer
        // is applied.
        CRoError error = ((*single).*a_phase)(record);
        if (error.IsError()) {
            a_state.SkipWithError("phase failed");
            return;
        }
    }
    // Rate plus invert gives seconds per snapshot: 200 iterations of 1,000 snapshots in 0.1 s are
    // 2,000,000 per second, shown as 0.5 microseconds.
    a_state.counters["per_snap"] = benchmark::Counter(static_cast<double>(a_state.iterations()) * snaps,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The op argument must name a member function that fits Phase, since it becomes both the
// benchmark's name and the member pointer.
#define PHASE_BENCH(op, type)                                                                   \
    void BM_##op(benchmark::State& a_state) { runPhase(a_state, &KXSnapEngine::op, type); }     \
    BENCHMARK(BM_##op)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond)

PHASE_BENCH(prepareDevices, 5);
PHASE_BENCH(unprepareDevices, 5);
PHASE_BENCH(preSnapDevices, 14);
PHASE_BENCH(snapDevices, 6);
PHASE_BENCH(postSnapDevices, 6);
PHASE_BENCH(isMapped, 2);
PHASE_BENCH(deleteSnaps, 1);
PHASE_BENCH(reconcileSnaps, 7);
PHASE_BENCH(execSnapEngineOp, 9);
PHASE_BENCH(mapSnaps, 2);
PHASE_BENCH(unmapSnaps, 3);
PHASE_BENCH(revertSnaps, 4);
PHASE_BENCH(createRemoteSnaps, 11);

// A VPLEX delete whose snapshots each open a group of their own (one metro
// member per control host): the route's cost per snapshot should stay flat.
void BM_vplexDeleteGroupPerSnap(benchmark::State& a_state)
{
    configure();
    int snaps = static_cast<int>(a_state.range(0));
    SMVolSnapInfo record = job(snaps, 1);
    int controlHost = 0;
    for (auto it = record.snapListBegin(); it != record.snapListEnd(); ++it) {
        it->setOriginalSnapEngineId(45);
        // This is bit 34, so the flags have to travel in a 64-bit integer.
        it->setSnapFlagsEx(0x400000000L);
        // Counting starts at 1, so ten snapshots get hosts 1 to 10 and no two share one.
        it->setControlHostId(++controlHost);
    }
    std::unique_ptr<KXSnapEngine> single = loadJobEngine(a_state, record, kEngineId);
    if (!single)
        return;
    for (auto _ : a_state) {
        a_state.PauseTiming();
        forgetCalls();
        a_state.ResumeTiming();
        if (single->runVplexOperation(record, SM_OP_DELETE).IsError()) {
            a_state.SkipWithError("route failed");
            return;
        }
    }
    a_state.counters["per_snap"] = benchmark::Counter(static_cast<double>(a_state.iterations()) * snaps,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_vplexDeleteGroupPerSnap)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

} // namespace
