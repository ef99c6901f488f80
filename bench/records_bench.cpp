// Cost of the job record's text form against job size: the time per volume
// should stay flat from 10 to 10,000 volumes. BM_WriteJob writes into a new
// string stream as the client interface does; at 10,000 volumes (about 50 MB
// of text) the stream's own buffer growth shows, which BM_WriteJobDiscarded
// leaves out.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <sstream>
#include <string>

#include "SMVolSnapInfo.h"
#include "records/RecordTables.h"

namespace {

SMVolSnapInfo makeJob(int a_volumes)
{
    SMVolSnapInfo job;
    job.setJobId(123);
    job.setErrorString("no error");
    SMSnapShotEngineInfo engine;
    engine.setSnapShotEngineId(15);
    engine.setSnapEngineName("engine");
    job.addSnapShotEngine(engine);
    for (int i = 0; i < a_volumes; ++i) {
        SMVolumeInfo volume;
        volume.setSourcePath("/data/volume" + std::to_string(i));
        volume.setSourceDevice("/dev/mapper/vg-lv" + std::to_string(i));
        volume.setVolumeFlagsEx(static_cast<long>(i) << 33);
        const int volumeId = job.addVolume(volume, true);
        SMSnapInfo snap;
        snap.setSnapDevice("/dev/sd" + std::to_string(i));
        snap.setUniqueIdentifier("uid-" + std::to_string(i));
        const int snapId = job.addSnap(snap, true);
        SMMetaDataInfo metaData;
        metaData.setRefType(1);
        metaData.setRefId(volumeId);
        metaData.setMetaData("<metatype>lvm</metatype>");
        const int metaDataId = job.addMetaData(metaData, true);
        SMVolSnapMapInfo map;
        map.setSMVolumeId(volumeId);
        map.setSMSnapId(snapId);
        map.setMetaDataId(metaDataId);
        job.addVolSnapMap(map, true);
    }
    return job;
}

void BM_WriteJob(benchmark::State& a_state)
{
    SMVolSnapInfo job = makeJob(static_cast<int>(a_state.range(0)));
    for (auto _ : a_state) {
        std::ostringstream out;
        out << job;
        benchmark::DoNotOptimize(out.tellp());
    }
    a_state.SetItemsProcessed(a_state.iterations() * a_state.range(0));
}

void BM_ReadJob(benchmark::State& a_state)
{
    SMVolSnapInfo job = makeJob(static_cast<int>(a_state.range(0)));
    std::ostringstream out;
    out << job;
    const std::string text = out.str();
    for (auto _ : a_state) {
        SMVolSnapInfo back;
        std::istringstream in(text);
        in >> back;
        benchmark::DoNotOptimize(back.numOfVolume());
    }
    a_state.SetItemsProcessed(a_state.iterations() * a_state.range(0));
}

// Per-volume look-ups of a job, as the steps run them volume by volume.
void BM_LookupsPerVolume(benchmark::State& a_state)
{
    SMVolSnapInfo job = makeJob(static_cast<int>(a_state.range(0)));
    for (auto _ : a_state) {
        std::vector<SMSnapInfo> snaps;
        for (auto it = job.volumeListBegin(); it != job.volumeListEnd(); ++it) {
            snaps.clear();
            job.GetSnapInfoListByVolumeId(it->getSMVolumeId(), snaps);
            benchmark::DoNotOptimize(snaps.size());
        }
    }
    a_state.SetItemsProcessed(a_state.iterations() * a_state.range(0));
}

}  // namespace

BENCHMARK(BM_WriteJob)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadJob)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LookupsPerVolume)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

namespace {

// The writer alone, into a stream that keeps nothing.
void BM_WriteJobDiscarded(benchmark::State& a_state)
{
    struct Discard : std::streambuf {
        std::streamsize xsputn(const char*, std::streamsize a_count) override { return a_count; }
        int_type overflow(int_type a_c) override { return traits_type::not_eof(a_c); }
    } discard;
    std::ostream out(&discard);
    SMVolSnapInfo job = makeJob(static_cast<int>(a_state.range(0)));
    for (auto _ : a_state)
        out << job;
    a_state.SetItemsProcessed(a_state.iterations() * a_state.range(0));
}

}  // namespace

BENCHMARK(BM_WriteJobDiscarded)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

namespace {

double seconds(std::chrono::steady_clock::duration a_d) { return std::chrono::duration<double>(a_d).count(); }

// A raw pass over the same bytes: every line read with std::getline and
// copied into a new text.
size_t rawPass(const std::string& a_text)
{
    std::istringstream in(a_text);
    std::string line;
    std::string copy;
    while (std::getline(in, line)) {
        copy += line;
        copy += '\n';
    }
    return copy.size();
}

// The text form (write then read back a job) against the raw pass, in one
// run: raw_over_text is the text form's speed as a share of the raw pass's
// (at least 0.5 wanted).
void BM_TextFormAgainstRawPass(benchmark::State& a_state)
{
    SMVolSnapInfo job = makeJob(static_cast<int>(a_state.range(0)));
    std::ostringstream first;
    first << job;
    const std::string text = first.str();
    std::chrono::steady_clock::duration textTime{}, rawTime{};
    for (auto _ : a_state) {
        auto t0 = std::chrono::steady_clock::now();
        std::ostringstream out;
        out << job;
        SMVolSnapInfo back;
        std::istringstream in(out.str());
        in >> back;
        benchmark::DoNotOptimize(back.numOfVolume());
        auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(rawPass(text));
        auto t2 = std::chrono::steady_clock::now();
        textTime += t1 - t0;
        rawTime += t2 - t1;
    }
    a_state.counters["text_us_per_volume"] =
        seconds(textTime) * 1e6 / static_cast<double>(a_state.iterations() * a_state.range(0));
    a_state.counters["raw_us_per_volume"] =
        seconds(rawTime) * 1e6 / static_cast<double>(a_state.iterations() * a_state.range(0));
    a_state.counters["raw_over_text"] = seconds(rawTime) / seconds(textTime);
    a_state.counters["bytes_per_volume"] = static_cast<double>(text.size()) / static_cast<double>(a_state.range(0));
    a_state.SetItemsProcessed(a_state.iterations() * a_state.range(0));
}

// Look-ups by id in any mix: a hit hands out an element, a miss follows;
// neither may cost a pass over the list (4,000 calls alternating).
void BM_AlternatingHitsAndMisses(benchmark::State& a_state)
{
    const int volumes = static_cast<int>(a_state.range(0));
    SMVolSnapInfo job;
    for (int id = 1; id <= volumes; ++id) {
        SMVolumeInfo volume;
        volume.setSMVolumeId(id);
        job.addVolume(volume, false);
    }
    std::chrono::steady_clock::duration time{};
    for (auto _ : a_state) {
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < 4000; ++i)
            benchmark::DoNotOptimize(job.findVolume(i % 2 ? volumes + 1 + i : 1 + i % volumes));
        time += std::chrono::steady_clock::now() - t0;
    }
    a_state.counters["us_per_call"] = seconds(time) * 1e6 / (static_cast<double>(a_state.iterations()) * 4000);
}

}  // namespace

namespace {

using kxrecords::FieldKind;
using kxrecords::recordText;

// Every field of a record its own value, multi-line and odd bytes included.
template <class R>
void fillAll(R& a_record, long a_seed)
{
    const auto& text = recordText<R>();
    for (size_t i = 0; i < text.count; ++i) {
        const auto& field = text.fields[i];
        const long n = a_seed * 100 + static_cast<long>(i) + 1;
        switch (field.kind) {
        case FieldKind::Text:
            field.setText(a_record, std::string(field.name) + " v " + std::to_string(n) +
                                        (n % 7 ? " \t\x80\xff <x>" : "\nsecond line\n\nlast"));
            break;
        case FieldKind::Int64:
            field.setNumber(a_record, static_cast<long>(0x8000000100000000UL) | n);
            break;
        default:
            field.setNumber(a_record, i % 2 ? -n : n);
        }
    }
}

SMVolSnapInfo makeFullJob(int a_volumes)
{
    SMVolSnapInfo job;
    fillAll(job, 1);
    for (int i = 0; i < a_volumes; ++i) {
        SMVolumeInfo volume;
        fillAll(volume, i);
        job.addVolume(volume, true);
        SMSnapInfo snap;
        fillAll(snap, i);
        job.addSnap(snap, true);
        SMMetaDataInfo metaData;
        fillAll(metaData, i);
        job.addMetaData(metaData, true);
        SMVolSnapMapInfo map;
        fillAll(map, i);
        job.addVolSnapMap(map, true);
    }
    for (int i = 0; i < 3; ++i) {
        SMControlHostInfo host;
        fillAll(host, i);
        job.addControlHost(host);
        SMSnapShotEngineInfo engine;
        fillAll(engine, i);
        job.addSnapShotEngine(engine);
    }
    return job;
}

// FNV-1a, the same on every host.
uint64_t digest(const std::string& a_text, uint64_t a_hash = 14695981039346656037ULL)
{
    for (unsigned char c : a_text)
        a_hash = (a_hash ^ c) * 1099511628211ULL;
    return a_hash;
}

// The bytes the text form writes, as peers and stored files read them:
// the bench job, a job with every field set, the same at a deeper
// indentation, and a job whose value is refused half-way (the text stops
// before that line). Each written text must also read back and write again
// to the same bytes.
uint64_t textFormDigest(int a_volumes)
{
    std::string all;
    auto write = [&](SMVolSnapInfo& a_job) {
        std::ostringstream out;
        out << a_job;
        all += out.str();
        all += out.fail() ? "F" : "G";
        if (out.fail())
            return;
        SMVolSnapInfo back;
        std::istringstream in(out.str());
        in >> back;
        std::ostringstream again;
        again << back;
        if (again.str() != out.str())
            all += "differs after reading back";
    };
    SMVolSnapInfo job = makeJob(a_volumes);
    write(job);
    SMVolSnapInfo full = makeFullJob(a_volumes);
    write(full);
    incIdent();
    incIdent();
    write(full);
    decIdent();
    decIdent();
    SMVolSnapInfo refused = makeFullJob(a_volumes);
    SMVolSnapInfo::VolumeIterator last = refused.volumeListEnd();
    --last;
    last->setMountPath("a\n</SMVolumeInfo>\nb");
    write(refused);
    return digest(all);
}

// The digests of the bytes as the text form wrote them before its writer
// and reader were made faster.
const std::pair<int, uint64_t> kTextFormDigests[] = {
    {10, 0xe51924b8046c5bffULL}, {1000, 0xf95c17af47862145ULL}, {10000, 0xa5dcfe2b6aeb510eULL}};

void BM_TextFormBytesUnchanged(benchmark::State& a_state)
{
    const int volumes = static_cast<int>(a_state.range(0));
    uint64_t got = 0;
    for (auto _ : a_state)
        got = textFormDigest(volumes);
    for (const auto& want : kTextFormDigests) {
        if (want.first == volumes && want.second != got) {
            char text[64];
            std::snprintf(text, sizeof(text), "bytes differ: digest 0x%016llx", static_cast<unsigned long long>(got));
            a_state.SkipWithError(text);
        }
    }
    a_state.counters["digest_low32"] = static_cast<double>(got & 0xffffffffULL);
}

}  // namespace

BENCHMARK(BM_TextFormBytesUnchanged)->Arg(10)->Arg(1000)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextFormAgainstRawPass)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AlternatingHitsAndMisses)->Arg(10)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
