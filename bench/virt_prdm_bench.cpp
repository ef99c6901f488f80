// Cost per device of the physical-RDM proxy's bookkeeping at 10, 1,000 and
// 10,000 devices: the new-device comparison of two ESX device lists, and
// the attach bookkeeping of one snapshot (preparation from its mount
// record, reading its answer, saving its disk name). Compare
// items_per_second across the sizes: 10,000 should stay within 1.5 times
// the per-item cost of 1,000.

#include <benchmark/benchmark.h>

#include <string>

#include "KXSnapOSUtil.h"
#include "PRDMMountDevices.h"
#include "SMVolSnapInfo.h"
#include "virt/KXSnapPRDMHandler.h"
#include "virt/PRDMText.h"

namespace {

// Stands in for the host. Each override returns a fixed value without reaching a device, so the
// timings hold the handler's own work and none of a real host's waiting. The two using
// declarations keep the base class overloads of mountVolumes and unmountVolumes visible, which the
// overrides below would otherwise hide.
class NoHostOSUtil : public KXSnapOSUtil {
public:
    bool refreshBus(const char*, const char**, const char**) override { return false; }
    int getDeviceList(const char*, const char*, char, int, char*) override { return -1; }
    KXSO::DeviceInfo getDeviceInfo(const char*, const char*) override { return KXSO::DeviceInfo(); }
    bool detectHBAlist(const char*, const char*, char*, short&, char*, short&, short&) override { return false; }
    bool detectHBA(const char*, const char*, char*, short&, bool&) override { return false; }
    bool getiSCSIInitiatorNodeName(const char*, char*, short&) override { return false; }
    int CheckDiskStatus(const char*) override { return 0; }
    CRoError getVolumeInfo(SMVolumeInfo&, std::list<std::string>&, std::vector<SMMetaDataInfo>&,
                           std::vector<SMMetaDataInfo>::iterator&) override
    {
        return CRoError();
    }
    CRoError removeDevice(SMSnapInfo&) override { return CRoError(); }
    using KXSnapOSUtil::mountVolumes;
    using KXSnapOSUtil::unmountVolumes;
    CRoError mountVolumes(SMMetaDataInfo&, std::vector<SMVolumeInfo>&, std::vector<SMSnapInfo>&,
                          std::vector<SMMetaDataInfo>&) override
    {
        return CRoError();
    }
    CRoError unmountVolumes(SMMetaDataInfo&, std::vector<SMVolumeInfo>&, std::vector<SMSnapInfo>&,
                            std::vector<SMMetaDataInfo>&) override
    {
        return CRoError();
    }
};

// Index 1 gives "6000100001". Adding to 100000 keeps the number at six digits up to index 899,999,
// so identifiers have the same length at every benchmarked size and text length does not skew the
// comparison.
std::string lun(long a_i) { return "6000" + std::to_string(100000 + a_i); }

// Builds a job with snapshot ids 1 to a_snaps, one job-wide record, and one mount record per
// snapshot. With 0 only the job-wide record is added.
SMVolSnapInfo jobOf(long a_snaps)
{
    SMVolSnapInfo job;
    for (long i = 1; i <= a_snaps; ++i) {
        SMSnapInfo snap;
        snap.setSMSnapId(static_cast<int>(i));
        job.addSnap(snap, false);
    }
    SMMetaDataInfo state;
    state.setRefType(4);
    state.setMetaDataType(132);
    state.setMetaData("$1vcname:vc%%$2user:u%%$3pass:p%%$4prxy:p1%%");
    job.addMetaData(state, true);
    for (long i = 1; i <= a_snaps; ++i) {
        SMMetaDataInfo record;
        record.setRefType(2);
        // The reference id must equal the snapshot id set in the first loop, since it is what ties
        // this mount record to its snapshot.
        record.setRefId(static_cast<int>(i));
        record.setMetaDataType(133);
        // The identifier appears both in the device path and as lunuuid. BM_AttachBookkeeping
        // builds its reply from the same lun() values, which lets its lookups match.
        record.setMetaData("$1mdPath:dev:/vmfs/devices/disks/naa." + lun(i) + ",lunuuid:" + lun(i) + ",esx:e%%");
        job.addMetaData(record, true);
    }
    return job;
}

void BM_NewDeviceComparison(benchmark::State& a_state)
{
    const long n = a_state.range(0);
    std::string oldList, newList;
    for (long i = 0; i < n; ++i) {
        // For n = 10 the old list has 10 entries and the new one 20, an unseen name following each
        // known one, so exactly n devices count as new.
        oldList += "naa.old" + std::to_string(i) + "|";
        newList += "naa.old" + std::to_string(i) + "|naa." + lun(i) + "|";
    }
    NoHostOSUtil util;
    SMVolSnapInfo job = jobOf(0);
    for (auto _ : a_state) {
        KXSnapPRDMHandler handler(&util, &job, nullptr, true);
        // No engine here: the comparison and the save run, the inquiry fails.
        benchmark::DoNotOptimize(handler.checkForNewlyMappedDevices(oldList, newList, "|"));
    }
    a_state.SetItemsProcessed(a_state.iterations() * n);
}
BENCHMARK(BM_NewDeviceComparison)->Arg(10)->Arg(1000)->Arg(10000);

void BM_AttachBookkeeping(benchmark::State& a_state)
{
    const long n = a_state.range(0);
    std::string reply;
    // Entries run from n down to 1 while the snapshots were added upwards, so a lookup cannot
    // profit from equal order. For n = 10 the first entry is "6000100010:0|scsi-1002-10,".
    for (long i = n; i >= 1; --i)
        reply += lun(i) + ":0|scsi-" + std::to_string(1000 + i % 4) + "-" + std::to_string(i) + ",";
    NoHostOSUtil util;
    for (auto _ : a_state) {
        // Each pass gets a fresh job, so disk names saved by one pass are not found by the next.
        // Building it is kept out of the timing.
        a_state.PauseTiming();
        SMVolSnapInfo job = jobOf(n);
        a_state.ResumeTiming();
        KXSnapPRDMHandler handler(&util, &job, nullptr, true);
        PRDMMountDevices devices;
        handler.preparePRDMMountDevices(2, devices);
        const PRDMAnswers answers(reply);
        for (PRDMSnapDevice& device : devices.devices) {
            // The pointer is used without a null test, which relies on reply having an entry for
            // each identifier that jobOf wrote into the mount records.
            const PRDMAnswer* answer = answers.find(device.lunUuid);
            device.status = answer->code;
            device.diskName = answer->diskName;
            handler.saveDiskNameInMntMetadata(device.lunUuid, device.diskName);
        }
        benchmark::DoNotOptimize(devices.devices.data());
    }
    a_state.SetItemsProcessed(a_state.iterations() * n);
}
BENCHMARK(BM_AttachBookkeeping)->Arg(10)->Arg(1000)->Arg(10000);

// The end of the unmount road: every snapshot's mount record is removed.
void BM_DetachRecordReset(benchmark::State& a_state)
{
    const long n = a_state.range(0);
    NoHostOSUtil util;
    for (auto _ : a_state) {
        a_state.PauseTiming();
        // The reset takes the mount records away, so a reused job would leave later passes with
        // nothing to remove.
        SMVolSnapInfo job = jobOf(n);
        a_state.ResumeTiming();
        KXSnapPRDMHandler handler(&util, &job, nullptr, true);
        PRDMMountDevices devices;
        // The reset works on the device list filled here, so this preparation is part of the
        // measured time.
        handler.preparePRDMMountDevices(2, devices);
        benchmark::DoNotOptimize(handler.resetPRDMMountMetadata(devices));
    }
    a_state.SetItemsProcessed(a_state.iterations() * n);
}
BENCHMARK(BM_DetachRecordReset)->Arg(10)->Arg(1000)->Arg(10000);

} // namespace
