// Cost per item of the UNIX utility's texts: the volume-group metadata text
// of one group with 10, 1,000 and 10,000 LVs and as many PVs, read and
// written back (baseline: a plain copy of the same bytes), and the escaping
// of the revert metadata fields of 10, 1,000 and 10,000 characters.
// Compare items_per_second across the sizes: the ratio should stay near 1.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "SMSnapInfo.h"
#include "SMVolSnapInfo.h"
#include "unix/KXSnapUNIXUtil.h"
#include "unix/UNIXLVInfo.h"

namespace {

std::string uuid(const char* a_kind, long a_i)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%s-%08ld-aBcD-1234-eFgH-5678", a_kind, a_i);
    return text;
}

// One group: a map item per LV and PV, and a volume-manager text with a few
// lines per LV holding characters that need escaping.
std::string groupText(long a_items)
{
    std::string map;
    std::string meta = "datavg {\n";
    for (long i = 0; i < a_items; ++i) {
        map += "[" + uuid("lv", i) + "=" + uuid("lv", i) + "]";
        map += "[" + uuid("pv", i) + "=" + uuid("pv", i) + "]";
        meta += "  lv" + std::to_string(i) + " { id = \"" + uuid("lv", i) + "\" <stripes> & </stripes> }\n";
    }
    meta += "}\n";
    return "<metatype>LVM</metatype><vendor>LVM2</vendor><vguuid>vg-1</vguuid><vgmap>" + map +
           "</vgmap><vgmeta>" + convertToXML(meta) + "</vgmeta>\n";
}

void BM_LVInfoReadWrite(benchmark::State& a_state)
{
    const std::string text = groupText(a_state.range(0));
    std::vector<SMSnapInfo> snaps;
    SMVolSnapInfo job;
    for (auto _ : a_state) {
        UNIXLVInfo info(1, text, snaps, job);
        benchmark::DoNotOptimize(info.ToString());
    }
    a_state.SetItemsProcessed(a_state.iterations() * a_state.range(0));
    a_state.SetBytesProcessed(a_state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_LVInfoReadWrite)->Arg(10)->Arg(1000)->Arg(10000);

void BM_LVInfoRawCopyBaseline(benchmark::State& a_state)
{
    const std::string text = groupText(a_state.range(0));
    for (auto _ : a_state) {
        std::string copy = text;
        benchmark::DoNotOptimize(copy.data());
    }
    a_state.SetItemsProcessed(a_state.iterations() * a_state.range(0));
    a_state.SetBytesProcessed(a_state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_LVInfoRawCopyBaseline)->Arg(10)->Arg(1000)->Arg(10000);

void BM_EscapeUnescape(benchmark::State& a_state)
{
    std::string field;
    for (long i = 0; i < a_state.range(0); ++i)
        field += "ab|c\\defgh"[i % 10];
    for (auto _ : a_state)
        benchmark::DoNotOptimize(unEscapeString(escapeString(field, "|")));
    a_state.SetItemsProcessed(a_state.iterations() * a_state.range(0));
}
BENCHMARK(BM_EscapeUnescape)->Arg(10)->Arg(1000)->Arg(10000);

} // namespace
