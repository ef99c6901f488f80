#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

// The library's round against a bare one on the real host, alternating, 20
// rounds per iteration: "library_ms" and "bare_ms" are their medians and
// "ratio" the one over the other. A round that fails skips the benchmark.
inline void compareRounds(benchmark::State& a_state, const std::function<bool()>& a_library,
                          const std::function<bool()>& a_bare)
{
    bool ok = true;
    auto millisecondsOf = [&ok](const std::function<bool()>& a_round) {
        const auto start = std::chrono::steady_clock::now();
        ok = a_round() && ok;
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    };
    auto median = [](std::vector<double> a_values) {
        std::sort(a_values.begin(), a_values.end());
        return a_values[a_values.size() / 2];
    };
    std::vector<double> libraryTimes, bareTimes;
    for (auto _ : a_state) {
        for (int round = 0; round < 20 && ok; ++round) {
            libraryTimes.push_back(millisecondsOf(a_library));
            bareTimes.push_back(millisecondsOf(a_bare));
        }
    }
    if (!ok) {
        a_state.SkipWithError("a mount or unmount failed");
        return;
    }
    a_state.counters["library_ms"] = median(libraryTimes);
    a_state.counters["bare_ms"] = median(bareTimes);
    a_state.counters["ratio"] = median(libraryTimes) / median(bareTimes);
}
