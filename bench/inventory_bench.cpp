// Cost of the inventory object's LUN look-up against the number of LUNs in
// the request: the time per look-up should stay nearly flat from 10 to
// 10,000 LUNs, since (name, path, array volume) is indexed. The baseline
// walks the list for the same LUN, as a plain first-match search would.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "KXSOLunInfo.h"
#include "KXSOVolSnapArrayInfo.h"
#include "SMVolSnapInfo2.h"

namespace {

void fill(SMVolSnapInfo2& a_request, int a_luns)
{
    for (int i = 0; i < a_luns; ++i) {
        SMLUNInfo lun;
        lun.setName("lun" + std::to_string(i));
        lun.setPath("/vol/vol" + std::to_string(i % 50) + "/lun" + std::to_string(i));
        lun.setArrayVolumeId(i % 50 + 1);
        int id = 0;
        a_request.addLUN(lun, id);
    }
}

struct Key {
    std::string name, path;
    int volume;
};

std::vector<Key> keys(int a_luns)
{
    std::vector<Key> out;
    for (int i = 0; i < a_luns; ++i)
        out.push_back({"lun" + std::to_string(i), "/vol/vol" + std::to_string(i % 50) + "/lun" + std::to_string(i),
                       i % 50 + 1});
    return out;
}

void BM_GetLunInfo(benchmark::State& a_state)
{
    const int luns = static_cast<int>(a_state.range(0));
    SMVolSnapInfo2 request;
    fill(request, luns);
    KXSOVolSnapArrayInfo info(request);
    const std::vector<Key> wanted = keys(luns);
    size_t next = 0;
    for (auto _ : a_state) {
        const Key& key = wanted[next];
        KXSO::LunInfo* found = nullptr;
        benchmark::DoNotOptimize(info.getLunInfo(&found, key.name, key.path, key.volume));
        delete static_cast<KXSOLunInfo*>(found);
        next = (next + 7919) % wanted.size();
    }
    a_state.SetItemsProcessed(a_state.iterations());
}

// Baseline: the same first-match search as a walk of the list.
void BM_LinearLunSearch(benchmark::State& a_state)
{
    const int luns = static_cast<int>(a_state.range(0));
    SMVolSnapInfo2 request;
    fill(request, luns);
    const std::vector<Key> wanted = keys(luns);
    size_t next = 0;
    for (auto _ : a_state) {
        const Key& key = wanted[next];
        int position = -1;
        int at = 0;
        for (auto it = request.LUNListBegin(); it != request.LUNListEnd(); ++it, ++at)
            if (it->getName() == key.name && it->getPath() == key.path && it->getArrayVolumeId() == key.volume) {
                position = at;
                break;
            }
        benchmark::DoNotOptimize(position);
        next = (next + 7919) % wanted.size();
    }
    a_state.SetItemsProcessed(a_state.iterations());
}

// A plug-in that looks every LUN of the request up once: cost per LUN.
void BM_GetLunInfoEveryLun(benchmark::State& a_state)
{
    const int luns = static_cast<int>(a_state.range(0));
    const std::vector<Key> wanted = keys(luns);
    for (auto _ : a_state) {
        a_state.PauseTiming();
        SMVolSnapInfo2 request;
        fill(request, luns);
        a_state.ResumeTiming();
        KXSOVolSnapArrayInfo info(request);
        for (const Key& key : wanted) {
            KXSO::LunInfo* found = nullptr;
            benchmark::DoNotOptimize(info.getLunInfo(&found, key.name, key.path, key.volume));
            delete static_cast<KXSOLunInfo*>(found);
        }
    }
    a_state.SetItemsProcessed(a_state.iterations() * luns);
}

} // namespace

BENCHMARK(BM_GetLunInfo)->RangeMultiplier(10)->Range(10, 10000);
BENCHMARK(BM_LinearLunSearch)->RangeMultiplier(10)->Range(10, 10000);
BENCHMARK(BM_GetLunInfoEveryLun)->RangeMultiplier(10)->Range(10, 10000);
