/*
 * Simulates the host side of snapshot work. Discovery writes a made-up snapshot, a metadata record
 * and a map joining them to the job's first volume; the other operations leave the job alone and
 * answer success.
 */
#include "mediahandler/KXSnapOSUtilStub.h"

#include <string>

#include "SMVolSnapInfo.h"

namespace {

constexpr const char* kSimDevice = "/dev/sde";
constexpr char kFieldSeparator = '\x15';
constexpr int kSimMetaDataType = 2;
constexpr int kVolumeRefType = 1;
constexpr int kPrepareFailed = 60407;

std::string simUniqueIdentifier()
{
    // Gives four fields with the 0x15 character between them and none at the end: simarray01,
    // sim_vol0, sim_snap0 and the path.
    std::string text = "simarray01";
    text += kFieldSeparator;
    text += "sim_vol0";
    text += kFieldSeparator;
    text += "sim_snap0";
    text += kFieldSeparator;
    text += "/vol/sim_vol0/lun0";
    return text;
}

} // namespace

int KXSnapOSUtilStub::discoverVolumeDetails(SMVolSnapInfo& a_job)
{
    // A job without volumes has nothing to discover: refuse it rather than
    // read a first volume that is not there.
    if (a_job.numOfVolume() <= 0) {
        // Status and error are filled only where they are still 0, so a job that arrives with
        // error code 5 keeps that code and its text.
        if (a_job.getStatus() == 0)
            a_job.setStatus(kPrepareFailed);
        if (a_job.getErrorCode() == 0) {
            a_job.setErrorCode(kPrepareFailed);
            a_job.setErrorString("The job has no volume to discover.");
        }
        return 0;
    }
    SMVolumeInfo& volume = *a_job.volumeListBegin();
    // The id is used twice below, as the metadata's reference and in the map.
    const int volumeId = volume.getSMVolumeId();
    volume.setSourceGUID(kSimDevice);

    SMSnapInfo snap;
    snap.setSnapShotEngineId(a_job.getSnapShotEngineId());
    snap.setSnapType(1);
    snap.setSnapSourceDevice(kSimDevice);
    snap.setUniqueIdentifier(simUniqueIdentifier());
    snap.setSourceIdentifier("iqn.1994-05.com.example:simhost");
    snap.setDeviceEntryType(1);
    snap.setConnectionType(1);
    a_job.addSnap(snap, true);
    // The id is read from the list after the add, and the map is built last because it needs the
    // ids of both new entries.
    const int snapId = a_job.snapListBegin()->getSMSnapId();

    SMMetaDataInfo metaData;
    metaData.setMetaData("<data>test metadata<\\test>");
    metaData.setMetaDataType(kSimMetaDataType);
    metaData.setRefId(volumeId);
    metaData.setRefType(kVolumeRefType);
    a_job.addMetaData(metaData, true);
    const int metaDataId = a_job.metaDataListBegin()->getMetaDataId();

    SMVolSnapMapInfo map;
    map.setSMVolumeId(volumeId);
    map.setSMSnapId(snapId);
    map.setMetaDataId(metaDataId);
    a_job.addVolSnapMap(map, true);
    return 1;
}

int KXSnapOSUtilStub::mountVolumes(SMVolSnapInfo&) { return 1; }
int KXSnapOSUtilStub::unmountVolumes(SMVolSnapInfo&) { return 1; }
int KXSnapOSUtilStub::removeDevices(SMVolSnapInfo&) { return 1; }
int KXSnapOSUtilStub::prepareRevert(SMVolSnapInfo&) { return 1; }
int KXSnapOSUtilStub::finishRevert(SMVolSnapInfo&) { return 1; }
int KXSnapOSUtilStub::prepareDelete(SMVolSnapInfo&) { return 1; }
int KXSnapOSUtilStub::finishDelete(SMVolSnapInfo&) { return 1; }
