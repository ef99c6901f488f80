// Cost of one job request served by the local central-server service
// against job size, as the handler's phases use it: the request runs an
// operation that changes the record and writes it back to the service with
// updateVolumeSnaps. request_over_copy is the request's cost against one
// copy of the same record, measured side by side in the run (each whole
// copy of the record the service makes adds about 1 to it; the record kept
// at the update is copied over the one kept before, into its buffers, for
// about 0.5). "caller" serves the request on the caller's record, as the
// service serves the handler's phases; "sent_kept" keeps the record as sent
// for a throw, on a copy.
// BM_DeletedJobsKept runs jobs one after another to their delete:
// records_kept counts the jobs the service still holds afterwards (the last
// job's, until another job's request comes; it was every job's).

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "KXMMSnapAPI.h"
#include "RIRISnapHandler.h"
#include "SMVolSnapInfo.h"
#include "mediahandler/LocalMMSnapService.h"
#include "platform/services/MMSnapService.h"

namespace {

using Clock = std::chrono::steady_clock;

SMVolSnapInfo makeJob(int a_jobId, int a_volumes)
{
    SMVolSnapInfo job;
    job.setJobId(a_jobId);
    for (int i = 1; i <= a_volumes; ++i) {
        SMVolumeInfo volume;
        volume.setSMVolumeId(i);
        volume.setSourcePath("/data/volume" + std::to_string(i));
        volume.setSourceDevice("/dev/mapper/vg-lv" + std::to_string(i));
        job.addVolume(volume, false);
        SMSnapInfo snap;
        snap.setSMSnapId(i);
        snap.setSnapDevice("/dev/snapshot/device" + std::to_string(i));
        job.addSnap(snap, false);
        SMVolSnapMapInfo map;
        map.setSMVolSnapMapId(i);
        map.setSMVolumeId(i);
        map.setSMSnapId(i);
        job.addVolSnapMap(map, false);
    }
    return job;
}

// What a phase of the handler does with the service: change the job and
// write it back.
LocalMMSnapService::Operations writingOperations()
{
    LocalMMSnapService::Operations operations;
    for (const char* name : {"mountVolumes", "deleteVolumeSnaps"}) {
        operations[name] = [](RIRISnapHandler&, SMVolSnapInfo& a_record) {
            a_record.setStatus(a_record.getStatus() + 1);
            KXMMSnapAPI client(1);
            return client.updateVolumeSnaps(a_record);
        };
    }
    return operations;
}

void BM_RequestAgainstCopy(benchmark::State& a_state, LocalMMSnapService::OnThrow a_onThrow)
{
    const int volumes = static_cast<int>(a_state.range(0));
    LocalMMSnapService service(writingOperations(), nullptr, a_onThrow);
    ScopedMMSnapService use(service);
    SMVolSnapInfo job = makeJob(7, volumes);
    Clock::duration requestTime{}, copyTime{};
    for (auto _ : a_state) {
        auto t0 = Clock::now();
        MMSnapReply reply;
        if (!service.volSnapRequest(1, "mountVolumes", job, reply))
            a_state.SkipWithError("request failed");
        auto t1 = Clock::now();
        {
            SMVolSnapInfo copy(job);
            benchmark::DoNotOptimize(copy.getStatus());
        }
        auto t2 = Clock::now();
        requestTime += t1 - t0;
        copyTime += t2 - t1;
    }
    auto s = [](Clock::duration a_d) { return std::chrono::duration<double>(a_d).count(); };
    a_state.counters["request_over_copy"] = s(requestTime) / s(copyTime);
    a_state.counters["us_per_volume"] =
        s(requestTime) * 1e6 / (static_cast<double>(a_state.iterations()) * static_cast<double>(volumes));
}

void BM_DeletedJobsKept(benchmark::State& a_state)
{
    const int volumes = static_cast<int>(a_state.range(0));
    LocalMMSnapService service(writingOperations(), nullptr, LocalMMSnapService::OnThrow::KeepLeft);
    ScopedMMSnapService use(service);
    int jobId = 0;
    for (auto _ : a_state) {
        SMVolSnapInfo job = makeJob(++jobId, volumes);
        MMSnapReply reply;
        service.volSnapRequest(1, "mountVolumes", job, reply);
        service.volSnapRequest(1, "deleteVolumeSnaps", job, reply);
    }
    int kept = 0;
    SMVolSnapInfo stored;
    for (int id = 1; id <= jobId; ++id)
        kept += service.storedRecord(id, stored) ? 1 : 0;
    a_state.counters["records_kept"] = kept;
}

} // namespace

BENCHMARK_CAPTURE(BM_RequestAgainstCopy, caller, LocalMMSnapService::OnThrow::KeepLeft)
    ->Arg(10)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_RequestAgainstCopy, sent_kept, LocalMMSnapService::OnThrow::KeepSent)
    ->Arg(10)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DeletedJobsKept)->Arg(1000)->Iterations(20)->Unit(benchmark::kMicrosecond);
