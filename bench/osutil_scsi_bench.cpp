// Cost per snapshot of the standard inquiry of a whole job
// (KXSnapOSUtil::inquireSCSIList, mode 0) with 10, 1,000 and 10,000
// snapshots on an in-memory SCSI transport; the baseline is one bare
// transport send of the same inquiry.

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "KXSnapOSUtilUNIX.h"
#include "SMVolSnapInfo.h"
#include "platform/devices/ScsiTransport.h"

namespace {

// Every device exists and answers with the same standard data.
class MemoryTransport : public ScsiTransport {
public:
    ScsiProbe probe(const std::string&) override
    {
        ScsiProbe probe;
        probe.kind = ScsiProbe::Scsi;
        return probe;
    }
    int send(const ScsiRequest& a_request, std::string&) override
    {
        static const char kData[] = "\0\0\0\0\x5b\0\0\0VENDOR  PRODUCT         0001DEVID001";
        std::memcpy(a_request.data, kData, sizeof(kData) < static_cast<size_t>(a_request.dataLength)
                                               ? sizeof(kData)
                                               : static_cast<size_t>(a_request.dataLength));
        return 0;
    }
};

void BM_InquireSCSIList(benchmark::State& a_state)
{
    MemoryTransport transport;
    ScopedScsiTransport use(transport);
    SMVolSnapInfo job;
    for (int i = 0; i < a_state.range(0); ++i) {
        SMSnapInfo snap;
        snap.setSnapSourceDevice("/dev/sd" + std::to_string(i));
        job.addSnap(snap, true);
    }
    KXSnapOSUtilUNIX util;
    for (auto _ : a_state)
        benchmark::DoNotOptimize(util.inquireSCSIList(job, 0));
    a_state.SetItemsProcessed(a_state.iterations() * a_state.range(0));
}
BENCHMARK(BM_InquireSCSIList)->Arg(10)->Arg(1000)->Arg(10000);

void BM_BareInquiryBaseline(benchmark::State& a_state)
{
    MemoryTransport transport;
    unsigned char cdb[6] = {0x12, 0, 0, 0, 0xFF, 0};
    unsigned char response[255];
    ScsiRequest request;
    request.device = "/dev/sd0";
    request.cdb = cdb;
    request.cdbLength = 6;
    request.data = response;
    request.dataLength = sizeof(response);
    request.read = true;
    std::string error;
    for (auto _ : a_state)
        benchmark::DoNotOptimize(transport.send(request, error));
    a_state.SetItemsProcessed(a_state.iterations());
}
BENCHMARK(BM_BareInquiryBaseline);

} // namespace
