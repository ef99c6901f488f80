// Cost of one array record for a plug-in when the array is already in the
// job (10, 1,000 and 10,000 arrays in the job's control-host list): the
// first object's getArrayInfo, the default object's look-up by number from
// its cache, and as baseline the record text alone for the same host.

#include <benchmark/benchmark.h>

#include <string>

#include "KXSOSnapInfov2.h"
#include "SMVolSnapInfo.h"
#include "engineinfo/ArrayRecordText.h"

namespace {

SMControlHostInfo host(int a_id)
{
    SMControlHostInfo h;
    h.setControlHostId(a_id);
    h.setSnapVendorName("NetApp");
    h.setSMHostFlags(8);
    h.setSMArrayId("array" + std::to_string(a_id));
    h.setSMHostIP("192.0.2.10");
    h.setSMHostName("filer" + std::to_string(a_id));
    h.setSMHostUserName("admin");
    return h;
}

// Arrays 1 .. a_count with their configuration metadata; snapshot 1 on the middle one.
SMVolSnapInfo job(int a_count)
{
    SMVolSnapInfo j;
    SMSnapInfo snap;
    snap.setSMSnapId(1);
    snap.setControlHostId(a_count / 2 + 1);
    j.addSnap(snap, false);
    for (int id = 1; id <= a_count; ++id) {
        j.addControlHost(host(id));
        SMMetaDataInfo configs;
        configs.setRefType(5);
        configs.setRefId(id);
        configs.setMetaDataType(45);
        configs.setMetaData("configs");
        j.addMetaData(configs, true);
    }
    return j;
}

void BM_FirstObjectGetArrayInfo(benchmark::State& a_state)
{
    SMVolSnapInfo record = job(static_cast<int>(a_state.range(0)));
    KXSOSnapInfo info(record, 1, EvEvent(1));
    char buffer[1024];
    for (auto _ : a_state) {
        short len = sizeof(buffer);
        benchmark::DoNotOptimize(info.getArrayInfo(buffer, len));
    }
    a_state.SetItemsProcessed(a_state.iterations());
}
BENCHMARK(BM_FirstObjectGetArrayInfo)->Arg(10)->Arg(1000)->Arg(10000);

void BM_DefaultObjectFromCache(benchmark::State& a_state)
{
    SMVolSnapInfo record = job(static_cast<int>(a_state.range(0)));
    KXSOSnapInfov2 info(record, 1, EvEvent(1));
    std::string text;
    for (auto _ : a_state)
        benchmark::DoNotOptimize(info.getArrayInfoByArrayNum(text));
    a_state.SetItemsProcessed(a_state.iterations());
}
BENCHMARK(BM_DefaultObjectFromCache)->Arg(10)->Arg(1000)->Arg(10000);

void BM_RecordTextBaseline(benchmark::State& a_state)
{
    SMControlHostInfo h = host(static_cast<int>(a_state.range(0)) / 2 + 1);
    for (auto _ : a_state)
        benchmark::DoNotOptimize(ArrayRecordText::fromControlHost(h, 12, ""));
    a_state.SetItemsProcessed(a_state.iterations());
}
BENCHMARK(BM_RecordTextBaseline)->Arg(10)->Arg(1000)->Arg(10000);

} // namespace
