/*
 * Runs the mount and unmount phases of a snapshot job from the public call to the final save. The
 * public methods wrap mountJob or unmountJob in guardPhase; a mount goes through checks, mapping,
 * mount paths and the host mount, an unmount through host clean-up, unmount, folder removal,
 * unmapping and device removal. Progress is kept as a mount status on the volumes and passed on
 * with updateVolSnapInfo between steps. The helpers dereference m_pVolSnapInfo without a test, so
 * it has to point at the job before they run.
 */
#include <list>
#include <string>

#include "CRoError.h"
#include "EvDebug.h"
#include "KXSnapOSUtil.h"
#include "SMVolSnapInfo.h"
#include "mediahandler/RIRISnapHandlerInternal.h"

namespace {

constexpr int kMountFailed = 60409;
constexpr int kUnmountFailed = 60410;
// Mount statuses set on volumes: a mount goes from 40 to 59, or to 58 on failure; an unmount goes
// from 60 to 79, or to 78 on failure.
constexpr int kMountUnderWay = 40;
constexpr int kMountFailedStatus = 58;
constexpr int kMounted = 59;
constexpr int kUnmountUnderWay = 60;
constexpr int kUnmountFailedStatus = 78;
constexpr int kUnmounted = 79;
constexpr int kTestEnvAppType = 38;

// These bits belong to different flag words. The two host-work bits, 0x20 and 0x40 are tested in
// the volume flags, 0x100 and 0x10000000 in the snap action flags. The long ones are tested in the
// extended flags of the action, the volume or the snapshot and need a 64-bit long.
constexpr int kNoHostWork = 0x800000;
constexpr int kNoHostWorkCleared = 0x40000000;
constexpr int kNoMountChecks = 0x20;
constexpr int kPassMountHost = 0x40;
constexpr int kRecoveryAction = 0x100;
constexpr int kMultiNodeMount = 0x10000000;
constexpr long kNoMountStatusWrites = 0x2000000000L;
constexpr long kMarkMountedVolumes = 0x100000000L;
constexpr long kNoHostUnmountSnap = 0x200000000000L;
constexpr long kResetGroupIdsSnap = 0x400000000L;

// Brings a volume back to the unmounted state. It wipes the mount device and path, so anything
// that still needs them has to run first.
void clearVolume(SMVolumeInfo& a_volume)
{
    a_volume.setMountPath(std::string());
    a_volume.setMountDevice(std::string());
    a_volume.setMountGUID(std::string());
    a_volume.setMountHostId(0);
    a_volume.setMountStatus(kUnmounted);
    a_volume.setRetryCount(0);
}

void clearVolumes(SMVolSnapInfo& a_job)
{
    for (auto volume = a_job.volumeListBegin(); volume != a_job.volumeListEnd(); ++volume)
        clearVolume(*volume);
}

// The job's host-side mount or unmount is not this host's work.
bool noHostWork(const SMVolSnapInfo& a_job, int a_firstVolumeFlags)
{
    // Either bit is enough, though an unmount later resets just the second one.
    if (a_firstVolumeFlags & (kNoHostWork | kNoHostWorkCleared))
        return true;
    // Mode bit 0x2 counts only together with the multi-node flag and application type 106, while
    // bit 0x4 below counts alone. Mode 2 on a type 106 job without the multi-node flag therefore
    // gives false, and mode 4 gives true for any type.
    if ((a_job.getSnapActionFlags() & kMultiNodeMount) && a_job.getAppTypeId() == 106 &&
        (a_job.getVSAMountMode() & 0x2))
        return true;
    return (a_job.getVSAMountMode() & 0x4) != 0;
}

} // namespace

// The short forms also map, or unmap, the snapshots.
bool RIRISnapHandlerInternal::mountVolumes(SMVolSnapInfo& a_record) { return mountVolumes(a_record, true); }

bool RIRISnapHandlerInternal::unmountVolumes(SMVolSnapInfo& a_record) { return unmountVolumes(a_record, true); }

// Both phases read the first volume's flags right after this test, and the unmount reads the first
// snapshot too, so empty lists have to be refused here.
bool RIRISnapHandlerInternal::jobHasVolumesAndSnaps(SMVolSnapInfo& a_record, int a_phaseCode, const char* a_function)
{
    if (a_record.numOfVolume() > 0 && a_record.numOfSnap() > 0)
        return true;
    setErrorCode(a_phaseCode, "The job has no volumes or no snapshots.");
    setStatusAndErrorCode(a_phaseCode, a_phaseCode);
    debugLvl(a_function, -1, "The job has [%d] volumes and [%d] snapshots. Err [%d:%s].", a_record.numOfVolume(),
             a_record.numOfSnap(), m_errCode, m_errStr.c_str());
    return false;
}

bool RIRISnapHandlerInternal::mountVolumes(SMVolSnapInfo& a_record, bool a_doMapSnaps)
{
    const char* function = "RIRISnapHandlerInternal::mountVolumes";
    RecordScope scope(*this);
    const bool result = guardPhase(function, kMountFailed, a_record, [&] { return mountJob(a_record, a_doMapSnaps); });
    // Points the handler at the caller's record again, so that the dump below finds it whichever
    // way the phase ended. The scope object is destroyed after the dump and the log line.
    m_pVolSnapInfo = &a_record;
    dumpPhaseEnd("SM_DumpVolSnap_KXSH_MOUNT");
    debugLvl(function, 0, "Request for mountVolumes %s. Status [%d].", result ? "Succeeded" : "Failed",
             a_record.getStatus());
    return result;
}

// A false result from a save or a check goes through report(), which records the mount code with
// the current m_errCode. Failures of mapping, path building and the host mount return without it
// and set status 58 instead.
bool RIRISnapHandlerInternal::mountJob(SMVolSnapInfo& a_record, bool a_doMapSnaps)
{
    const char* function = "RIRISnapHandlerInternal::mountVolumes";
    auto report = [&] {
        setStatusAndErrorCode(kMountFailed, m_errCode);
        return false;
    };
    if (!initialize(2, function, a_record)) {
        a_record.resetMountDetails();
        return false;
    }
    if (!jobHasVolumesAndSnaps(a_record, kMountFailed, function))
        return false;
    SMVolSnapInfo& job = a_record;
    // The first volume's flags decide the route for the whole job. They are copied once, so later
    // changes to the volume do not alter the route.
    const int volumeFlags = job.volumeListBegin()->getVolumeFlags();
    const int actionFlags = job.getSnapActionFlags();
    // Turns off two writes: status 40 on the route without mount checks, and status 58 after a
    // failed mapping. The other status updates happen regardless.
    const bool statusWrites = !(job.getSnapActionFlagsEx() & kNoMountStatusWrites);
    debugLvl(function, 0, "doMapSnaps :[%d], VolFlags[%d]", a_doMapSnaps, volumeFlags);

    if (!(volumeFlags & (kNoHostWork | kNoHostWorkCleared))) {
        if (!(volumeFlags & kNoMountChecks)) {
            // Already mounted on this host: the job succeeds at once, with nothing mapped or
            // mounted again.
            if (checkMountVolume() == 1)
                return true;
            if (!checkMountPath())
                return report();
            updateMountStatus(kMountUnderWay);
            if (!updateVolSnapInfo())
                return report();
        } else {
            if (job.getSnapShotEngineId() == 53)
                findAndSetLocalIQN(&job, hostOSUtil(), m_pLogger, m_jobId);
            if (statusWrites) {
                updateMountStatus(kMountUnderWay);
                if (!updateVolSnapInfo())
                    return report();
            }
        }
    }
    if (a_doMapSnaps && !mapSnaps()) {
        if (statusWrites)
            updateMountStatus(kMountFailedStatus);
        return false;
    }
    // These jobs end once the snapshots are mapped. With volume flags 0x20, for example, the
    // volumes are marked 59 and no mount path, host mount or protection snapshot follows.
    if (noHostWork(job, volumeFlags) || (volumeFlags & kNoMountChecks)) {
        updateMountStatus(kMounted);
        // report() returns false, so the expression is true after a good save and false, with the
        // error recorded, after a bad one.
        return updateVolSnapInfo() || report();
    }
    // A recovery job on engine 3 stops after mapping; its new status is set on the record without
    // a save here.
    if (job.getSnapShotEngineId() == 3 && (actionFlags & kRecoveryAction)) {
        updateMountStatus(kMounted);
        return true;
    }
    if (!updateVolSnapInfo())
        return report();
    if (!getVolumeMountPath()) {
        updateMountStatus(kMountFailedStatus);
        return false;
    }
    if (!updateVolSnapInfo())
        return report();
    configureDCMonitor(0);
    // The overload without arguments is the host mount step, not a recursive call of this phase.
    if (!mountVolumes()) {
        updateMountStatus(kMountFailedStatus);
        return false;
    }
    // No host marks the simulator's volumes mounted: the handler does.
    if (getSnapSimMode() > 0)
        updateMountStatus(kMounted);
    // Operation 1 skips volumes that are not at status 59, so it has to follow both the mount and
    // the simulator's marking.
    configureDCMonitor(1);
    if (!updateVolSnapInfo())
        return report();
    if (!(actionFlags & kRecoveryAction) && job.getSnapShotEngineId() != 60 && !createVSSProtectionSnap())
        return report();
    return updateVolSnapInfo() || report();
}

bool RIRISnapHandlerInternal::unmountVolumes(SMVolSnapInfo& a_record, bool a_doUnmapSnaps)
{
    const char* function = "RIRISnapHandlerInternal::unmountVolumes";
    RecordScope scope(*this);
    const bool result =
        guardPhase(function, kUnmountFailed, a_record, [&] { return unmountJob(a_record, a_doUnmapSnaps); });
    m_pVolSnapInfo = &a_record;
    dumpPhaseEnd("SM_DumpVolSnap_KXSH_UNMOUNT");
    debugLvl(function, 0, "Request for unmountVolumes %s. Status [%d].", result ? "Succeeded" : "Failed",
             a_record.getStatus());
    return result;
}

// Undoes a mount from the host side inwards. Clearing hostUnmount skips the application clean-up,
// the unmount and the folder removal, but the job still goes on to unmapping.
bool RIRISnapHandlerInternal::unmountJob(SMVolSnapInfo& a_record, bool a_doUnmapSnaps)
{
    const char* function = "RIRISnapHandlerInternal::unmountVolumes";
    auto report = [&] {
        setStatusAndErrorCode(kUnmountFailed, m_errCode);
        return false;
    };
    if (!initialize(3, function, a_record))
        return false;
    if (!jobHasVolumesAndSnaps(a_record, kUnmountFailed, function))
        return false;
    SMVolSnapInfo& job = a_record;
    const int volumeFlags = job.volumeListBegin()->getVolumeFlags();
    const int actionFlags = job.getSnapActionFlags();
    const bool simulated = getSnapSimMode() > 0;

    updateMountStatus(kUnmountUnderWay);
    if (!updateVolSnapInfo())
        return report();

    bool hostUnmount = true;
    if (volumeFlags & kNoMountChecks) {
        if (job.getSnapShotEngineId() == 53)
            findAndSetLocalIQN(&job, hostOSUtil(), m_pLogger, m_jobId);
        hostUnmount = false;
    }
    // The proxy's devices are collected before anything is unmounted and handed to the job. This
    // comes ahead of the noHostWork test, so a job with volume flag 0x800000 still gets its device
    // list.
    if (hostUnmount && job.getAppTypeId() == 106 && !(job.getVSAMountMode() & 0x4) && !is_VSA_NAS_ProxyMount()) {
        std::list<std::string> devices;
        if (!getSANMountProxyDevices(devices)) {
            updateMountStatus(kUnmountFailedStatus);
            return report();
        }
        job.setDeviceToCleanup(devices);
    }
    const SMVolSnapInfo& view = job;
    if (hostUnmount && (noHostWork(job, volumeFlags) ||
                        (view.snapListBegin()->getSnapFlagsEx() & kNoHostUnmountSnap) || job.isLiveSyncDirect(0)))
        hostUnmount = false;

    // From here to the unmap step the order matters: applications first, then the protection
    // snapshot, the unmount, and last the folders.
    if (hostUnmount) {
        if (!cleanupForMining())
            return report();
        // The simulator has no host applications to clean up. One clean-up
        // per test-environment entry present now: the clean-up may change
        // the list, so it is counted before the first call.
        size_t cleanups = 0;
        for (auto meta = view.metaDataListBegin(); !simulated && meta != view.metaDataListEnd(); ++meta)
            if (meta->getMetaDataType() == kTestEnvAppType)
                ++cleanups;
        for (; cleanups > 0; --cleanups) {
            // A missing host helper counts as a failure once there is at least one entry to clean
            // up.
            if (!m_pSnapOSUtil || !m_pSnapOSUtil->cleanupAppForTestEnv(job)) {
                std::string text = job.getErrorString();
                debugLvl(function, -1, "Failed in App Cleanup error[%d-%s] status[%d]", job.getErrorCode(),
                         text.empty() ? "NULL" : text.c_str(), job.getStatus());
                return report();
            }
        }
        if (!(actionFlags & kRecoveryAction) && !revertVSSProtectionSnap())
            return report();
        // A recovery job on engine 3 skips the unmount and goes straight to unmapping, as its
        // mount stopped before the host step.
        if (!((actionFlags & kRecoveryAction) && job.getSnapShotEngineId() == 3)) {
            if (!updateVolSnapInfo())
                return report();
            // Operation 2 goes to every volume before the unmount; operation 3 afterwards goes to
            // those that reached status 79.
            configureDCMonitor(2);
            if (!unmountVolumes()) {
                updateMountStatus(kUnmountFailedStatus);
                return false;
            }
            configureDCMonitor(3);
            if (!updateVolSnapInfo())
                return report();
            bool folderFailed = false;
            bool unmountAlone = false;
            // A failed folder does not stop the loop: the other volumes are still handled and
            // saved before the failure is reported.
            for (auto volume = job.volumeListBegin(); volume != job.volumeListEnd(); ++volume) {
                if (!removeMountPathFolder(*volume)) {
                    folderFailed = true;
                    continue;
                }
                if (volume->getUnmountMode() == 1) {
                    debugLvl(function, 0, "Unmount Mode is set as Volume Unmount alone[%d] for volume-[%d]",
                             volume->getUnmountMode(), volume->getSMVolumeId());
                    volume->setMountHostId(0);
                    volume->setMountStatus(kUnmounted);
                    volume->setRetryCount(0);
                    unmountAlone = true;
                }
            }
            if (!updateVolSnapInfo())
                return report();
            // A folder that could not be removed may still hold a mount:
            // its devices stay mapped.
            if (folderFailed)
                return report();
            // One volume in unmount mode 1 ends the whole job here. With two volumes of which one
            // has that mode, both folders are handled but no snapshot is unmapped.
            if (unmountAlone)
                return true;
        }
    }

    // The recovery snapshot of engine-3 jobs is taken inside the unmap step.
    if (a_doUnmapSnaps && !unmapSnaps()) {
        updateMountStatus(kUnmountFailedStatus);
        return false;
    }
    if (volumeFlags & kPassMountHost)
        job.setMountHostId(job.getMountHostId());
    // The first volume's flags were copied at the start, so the reset of 0x40000000 below cannot
    // affect this test.
    if (volumeFlags & (kNoHostWork | kNoHostWorkCleared)) {
        clearVolumes(job);
        job.resetVolumeFlagsBitForAllVolumes(kNoHostWorkCleared);
        return updateVolSnapInfo() || report();
    }
    // Recovery jobs end with their volumes cleared in the record, without device removal or a
    // further save.
    if (actionFlags & kRecoveryAction) {
        clearVolumes(job);
        return true;
    }
    if (!updateVolSnapInfo())
        return report();
    // Has to come before clearVolumes, which empties the mount device names.
    if (!removeDevices()) {
        updateMountStatus(kUnmountFailedStatus);
        return false;
    }
    clearVolumes(job);
    // The first snapshot's flag decides for the whole list. The count is tested again because the
    // first element of an empty list must not be read.
    if (job.numOfSnap() > 0 && (view.snapListBegin()->getSnapFlagsEx() & kResetGroupIdsSnap))
        for (auto snap = job.snapListBegin(); snap != job.snapListEnd(); ++snap)
            snap->setGroupId(0);
    return updateVolSnapInfo() || report();
}

// Returns 1 if the host helper reports the job's path as mounted, otherwise 0. Recovery and
// multi-node jobs give 0 without asking the host, so their mount goes ahead.
int RIRISnapHandlerInternal::checkMountVolume()
{
    const char* function = "RIRISnapHandlerInternal::checkMountVolume";
    SMVolSnapInfo& job = *m_pVolSnapInfo;
    if (job.getSnapActionFlags() & kRecoveryAction)
        return 0;
    if (job.getSnapActionFlags() & kMultiNodeMount) {
        debugLvl(function, 1, "Its Multi-Node Mount and hence by-passing ESX DS check");
        return 0;
    }
    debugLvl(function, 1, "AppTypeId is set as [%d]. Checking Mount Volume ", job.getAppTypeId());
    // The simulator mounts nothing on this host: nothing is mounted yet.
    KXSnapOSUtil* osUtil = getSnapSimMode() > 0 ? nullptr : m_pSnapOSUtil;
    if (!osUtil || !osUtil->IsPathMounted(job)) {
        debugLvl(function, 1, "Volumes are not mounted");
        return 0;
    }
    // Without this flag on the first volume, the statuses stay as they were although the mount is
    // skipped.
    if (job.volumeListBegin()->getVolumeFlagsEx() & kMarkMountedVolumes)
        updateMountStatus(kMounted);
    return 1;
}

bool RIRISnapHandlerInternal::is_VSA_NAS_ProxyMount()
{
    const SMVolSnapInfo& job = *m_pVolSnapInfo;
    if (job.numOfSnap() == 0)
        return false;
    std::string device = job.snapListBegin()->getSnapSourceDevice();
    // Both marks must be present with their commas. A device holding "idatype:vmware,type:nfs,x"
    // matches, while one that ends in "type:nfs" does not. The first snapshot alone is looked at.
    if (device.find("idatype:vmware,") == std::string::npos || device.find("type:nfs,") == std::string::npos)
        return false;
    debugLvl("is_VSA_NAS_ProxyMount", 1, "VMWare NFS Mount detected. Source device name parsed [%s]", device.c_str());
    return true;
}

// Null in simulator mode, which makes findAndSetLocalIQN log a warning and add nothing.
KXSO::KXOSUtil* RIRISnapHandlerInternal::hostOSUtil() { return getSnapSimMode() > 0 ? nullptr : m_pSnapOSUtil; }
