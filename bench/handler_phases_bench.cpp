// The file-revert list text: writing and reading lists of 10 to 100,000
// entries, against the baseline of copying the same bytes; and the handler's
// prepare, create and delete phases over 10, 1,000 and 10,000 volumes on the
// bench engine plug-in and a host that answers at once. The time per entry
// and per volume should stay flat.

#include <benchmark/benchmark.h>

#include <cstring>
#include <list>
#include <string>

#include "BenchEngine.h"
#include "FileInfo_t.h"
#include "RecordingOSUtil.h"
#include "SMSnapShotEngineInfo.h"
#include "SMVolSnapInfo.h"
#include "mediahandler/RIRISnapHandlerInternal.h"
#include "osutil/KXSnapOSUtilFactory.h"

namespace {

// Measures the text form of file-revert lists and three phases of the snapshot handler, all
// reported per item through one shared function. The list benchmarks build their input once from
// fileList and time only the conversion, or a plain memory copy of the same text for comparison.
// The phase benchmark keeps one handler and one job for the whole run and resets the job's
// progress and error fields before each call.
void perItem(benchmark::State& a_state, long a_items)
{
    a_state.SetItemsProcessed(a_state.iterations() * a_items);
    a_state.counters["time_per_item"] =
        benchmark::Counter(static_cast<double>(a_state.iterations() * a_items),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}

std::list<FileInfo_t> fileList(long a_entries)
{
    std::list<FileInfo_t> list;
    // The second field cycles through -3 to 3, so negative, zero and positive numbers all occur:
    // entry 10 gets 10 % 7 - 3 = 0.
    for (long i = 0; i < a_entries; ++i)
        list.push_back({"/data/project/files/file_" + std::to_string(i) + ".dat", static_cast<int>(i % 7) - 3});
    return list;
}

void BM_FileListWrite(benchmark::State& a_state)
{
    const std::list<FileInfo_t> list = fileList(a_state.range(0));
    std::string text;
    for (auto _ : a_state) {
        convertFileInfoListToString(list, text);
        benchmark::DoNotOptimize(text.data());
    }
    perItem(a_state, a_state.range(0));
}
BENCHMARK(BM_FileListWrite)->Arg(10)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_FileListRead(benchmark::State& a_state)
{
    std::string text;
    convertFileInfoListToString(fileList(a_state.range(0)), text);
    for (auto _ : a_state) {
        // Declared inside the loop so that reading starts from an empty list; freeing its entries
        // is therefore timed too.
        std::list<FileInfo_t> list;
        convertFileInfoStringToList(text, list);
        benchmark::DoNotOptimize(list.size());
    }
    perItem(a_state, a_state.range(0));
}
BENCHMARK(BM_FileListRead)->Arg(10)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// The baseline: copying the list's text, byte for byte.
void BM_FileListCopyBaseline(benchmark::State& a_state)
{
    std::string text;
    convertFileInfoListToString(fileList(a_state.range(0)), text);
    // Sized in advance, so memcpy has room for the whole text and the loop allocates nothing.
    std::string copy(text.size(), '\0');
    for (auto _ : a_state) {
        std::memcpy(&copy[0], text.data(), text.size());
        benchmark::DoNotOptimize(copy.data());
    }
    perItem(a_state, a_state.range(0));
}
BENCHMARK(BM_FileListCopyBaseline)->Arg(10)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

enum Phase { kPrepare, kCreate, kDelete };

void BM_Phase(benchmark::State& a_state, Phase a_phase)
{
    configure();
    const int volumes = static_cast<int>(a_state.range(0));
    ScopedOSUtilMaker host([](const OSUtilChoice&) -> KXSnapOSUtil* { return new RecordingOSUtil(); });
    RIRISnapHandlerInternal handler;
    SMVolSnapInfo job = benchJob(7, volumes);
    job.setOpMode(static_cast<SMOpMode>(1));  // hardware only: no central server
    bool ok = true;
    for (auto _ : a_state) {
        // The handler leaves its progress and result in the job, so these four fields are put back
        // to let the next iteration run the phase from the beginning.
        job.setRemoteOp(MMSM_RO_NONE);
        job.setRemoteOpStatus(SM_ROS_BEGIN);
        job.setStatus(0);
        job.setErrorCode(0);
        switch (a_phase) {
        case kPrepare:
            // The call stands to the left of &&, so it still runs after an earlier failure.
            // Written the other way round, one failure would skip the remaining calls and the loop
            // would time nothing.
            ok = handler.prepareVolumeSnaps(job) && ok;
            break;
        case kCreate:
            ok = handler.createVolumeSnaps(job) && ok;
            break;
        case kDelete:
            ok = handler.deleteVolumeSnaps(job) && ok;
            break;
        }
        // Runs with the clock on, so its cost is included in the time per volume.
        forgetCalls();
    }
    // Checked after the loop: a single failed iteration is enough to mark the whole run as failed.
    if (!ok)
        a_state.SkipWithError("a phase failed");
    perItem(a_state, volumes);
}
BENCHMARK_CAPTURE(BM_Phase, prepare, kPrepare)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Phase, create, kCreate)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
// The macro only turns the case name into text, which is why the keyword delete is accepted here.
BENCHMARK_CAPTURE(BM_Phase, delete, kDelete)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

} // namespace
