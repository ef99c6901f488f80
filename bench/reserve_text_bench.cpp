// Cost per byte of the readers of a control host's reserve text (fields that
// each end with "|"): the metro filter's and the array-controller list's.
// The cost per byte should stay flat from 100 KB to 10 MB; BM_ScanBars is
// the baseline, one plain pass over the same bytes counting the bars.

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "../tests/client/ClientJobs.h"
#include "../tests/support/FakeMMSnapService.h"
#include "KXSnapClientAPIInternal.h"
#include "KXSnapOSUtilUNIX.h"

namespace {

std::string reserveText(size_t a_bytes)
{
    std::string text;
    text.reserve(a_bytes + 16);
    for (int id = 1; text.size() < a_bytes; ++id)
        text += std::to_string(id) + '|';
    return text;
}

void perByte(benchmark::State& a_state, size_t a_bytes)
{
    a_state.SetBytesProcessed(static_cast<int64_t>(a_state.iterations() * a_bytes));
    // Seconds per byte, printed with an SI prefix ("1.5n" is 1.5 ns).
    a_state.counters["s_per_byte"] = benchmark::Counter(static_cast<double>(a_state.iterations() * a_bytes),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

SMVolSnapInfo jobWithReserve(const std::string& a_text)
{
    SMVolSnapInfo job = validClientJob(1);
    job.controlHostListBegin()->setReserveFieldStr(a_text);
    return job;
}

void BM_MetroReserveText(benchmark::State& a_state)
{
    const size_t bytes = static_cast<size_t>(a_state.range(0));
    FakeMMSnapService service;
    SMVolSnapInfo job = jobWithReserve(reserveText(bytes));
    KXSnapClientAPIInternal client;
    client.setJPR(job);  // makes it the client's current job
    for (auto _ : a_state)
        benchmark::DoNotOptimize(client.filterSnapsForMetroConfig(false));
    perByte(a_state, bytes);
}

void BM_ArrayControllersText(benchmark::State& a_state)
{
    const size_t bytes = static_cast<size_t>(a_state.range(0));
    SMVolSnapInfo job = jobWithReserve(reserveText(bytes));
    KXSnapOSUtilUNIX util;
    util.setVolSnapInfo(&job);
    std::vector<int> controllers;
    for (auto _ : a_state) {
        controllers.clear();
        benchmark::DoNotOptimize(util.getArrayControllersByArrayNum(1, controllers));
    }
    perByte(a_state, bytes);
}

void BM_ScanBars(benchmark::State& a_state)
{
    const size_t bytes = static_cast<size_t>(a_state.range(0));
    const std::string text = reserveText(bytes);
    for (auto _ : a_state) {
        size_t bars = 0;
        for (const char* at = text.data(); (at = static_cast<const char*>(
                                                 std::memchr(at, '|', text.data() + text.size() - at)));
             ++at)
            ++bars;
        benchmark::DoNotOptimize(bars);
    }
    perByte(a_state, bytes);
}

} // namespace

BENCHMARK(BM_MetroReserveText)->Arg(100 << 10)->Arg(1 << 20)->Arg(10 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArrayControllersText)->Arg(100 << 10)->Arg(1 << 20)->Arg(10 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanBars)->Arg(100 << 10)->Arg(1 << 20)->Arg(10 << 20)->Unit(benchmark::kMillisecond);
