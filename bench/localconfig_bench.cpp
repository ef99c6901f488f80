// Cost of the local store's look-ups against the number of arrays and
// configuration rows: the time per look-up should stay nearly flat from 10
// to 10,000 entries, since host ids and (control host, key) pairs are indexed.

#include <benchmark/benchmark.h>

#include <string>

#include "ArrayData.h"
#include "SMControlHostInfo.h"

namespace {

class BenchStore : public ArrayData {
public:
    explicit BenchStore(int a_arrays)
    {
        for (int i = 0; i < a_arrays; ++i) {
            const std::string n = std::to_string(i);
            AddToArrayDB("{hostid:" + n + ",hostName:ctl" + n + ",vendorName:V" + std::to_string(i % 5) +
                             ",arrayId:A" + n + ",hostUserName:u,hostPassword:p}",
                         false);
            SMConfigs row;
            row.AssocId = i;
            row.KeyName = "SMCONFIG_NAME_USE_TUNNELING";
            row.ValueInt = i;
            AddSMConfig(row);
        }
    }
};

void BM_ControlHostInfoById(benchmark::State& a_state)
{
    const int arrays = static_cast<int>(a_state.range(0));
    BenchStore store(arrays);
    int hostId = 0;
    for (auto _ : a_state) {
        SMControlHostInfo info;
        benchmark::DoNotOptimize(store.getControlHostInfoById(hostId, info));
        hostId = (hostId + 7919) % arrays;
    }
}

void BM_ArrayConfigValueInt(benchmark::State& a_state)
{
    const int arrays = static_cast<int>(a_state.range(0));
    BenchStore store(arrays);
    int hostId = 0;
    for (auto _ : a_state) {
        int value = 0;
        benchmark::DoNotOptimize(store.getArrayConfigValueInt(hostId, "SMCONFIG_NAME_USE_TUNNELING", value));
        hostId = (hostId + 7919) % arrays;
    }
}

} // namespace

BENCHMARK(BM_ControlHostInfoById)->RangeMultiplier(10)->Range(10, 10000);
BENCHMARK(BM_ArrayConfigValueInt)->RangeMultiplier(10)->Range(10, 10000);
