/*
 * Mounts or unmounts the volumes of a job record in two passes: one call for each grouping
 * metadata record, then a single call for the volumes left over. For each call the volumes,
 * snapshots and metadata are collected as a group through an index over the record, handed to the
 * four-argument overload, and written back to the record by id. A failed call is noted in
 * m_errCode and the remaining calls still run, while an exception ends the operation and marks the
 * job failed. Both entry points return whether the job status ended as 0.
 */
#include <string>
#include <unordered_set>
#include <vector>

#include "EvDebug.h"
#include "FXErrorUtil.h"
#include "KXSOUtil.h"
#include "KXSnapOSUtil.h"
#include "KxException.h"
#include "LocalStatus.h"
#include "MMS2BaseError.h"
#include "SMVolSnapInfo.h"
#include "osutil/KXSOErrors.h"
#include "osutil/KXSOJobLists.h"

namespace {

constexpr const char* kMountFunction = "virtual bool KXSnapOSUtil::mountVolumes(SMVolSnapInfo&)";
constexpr const char* kUnmountFunction = "virtual bool KXSnapOSUtil::unmountVolumes(SMVolSnapInfo&)";

// Kinds of owner given to addMetaDataOf together with the id of the volume, snapshot or map.
constexpr int kRefVolume = 1;
constexpr int kRefSnap = 2;
constexpr int kRefMap = 3;

constexpr int kWaitingForMount = 40;
constexpr int kMounted = 59;           // SM_VS_MNT_MOUNTED
// Put on the volumes of a failed mount call. The ungrouped pass then leaves them out, and
// mountOutcome counts them as reported failures.
constexpr int kGroupMountFailed = 47;
constexpr int kUnmounted = 63;
constexpr int kUnmountFailed = 64;
constexpr int kSnapReadyForMount = 12;

constexpr int kSnapNotReady = 60604;
constexpr int kInconsistent = 60606;
constexpr int kNotInJob = 60607;

// Snapshots of this engine with this extended flag are not the ungrouped
// mount's to test or hand over.
constexpr int kPassedOverEngine = 55;
// The shift needs a long of 64 bits.
constexpr long kPassedOverFlag = 1L << 44;

// Returns copies, so the loops over groups are not walking the record's own metadata list while
// results are stored into it. The utility object itself decides which metadata types form groups.
std::vector<SMMetaDataInfo> groupingRecords(KXSnapOSUtil& a_util, SMVolSnapInfo& a_job)
{
    std::vector<SMMetaDataInfo> groups;
    for (auto it = a_job.metaDataListBegin(); it != a_job.metaDataListEnd(); ++it)
        if (a_util.isGroupingMetaDataType(it->getMetaDataType(), a_job))
            groups.push_back(*it);
    return groups;
}

// Throwing here abandons the whole mount, later groups included, and not just the group that needs
// this snapshot.
void checkReadyForMount(const SMSnapInfo& a_snap)
{
    if (a_snap.getSnapStatus() != kSnapReadyForMount)
        throw KxException(kMountFunction,
                          std::string("Snap (") + a_snap.getSMSnapId() +
                              ") required for mount is not ready. Snap status is " + a_snap.getSnapStatus(),
                          __FILE__, __LINE__, kSnapNotReady);
}

// Raised when a group call hands back an id that the job does not hold, so that a result is not
// silently lost.
[[noreturn]] void notInJob(const char* a_function, const char* a_what, int a_id)
{
    throw KxException(a_function,
                      std::string(a_what) + " (" + a_id + ")in the list that is not corresponded to our snap",
                      __FILE__, __LINE__, kNotInJob);
}

// A snapshot joins a group once, with its metadata.
void addSnapOnce(KXSOJobLists& a_lists, KXSOMountGroup& a_group, const SMSnapInfo& a_snap)
{
    // Two volumes on one snapshot reach it through two maps; without this test it would be handed
    // over twice.
    if (a_group.holdsSnap(a_snap.getSMSnapId()))
        return;
    a_group.addSnap(a_snap);
    a_group.addMetaDataOf(a_lists, kRefSnap, a_snap.getSMSnapId());
}

// The snapshots and volumes that the maps of one grouping record link to,
// with their metadata; a mount also tests the snapshots and takes the maps'
// own metadata.
void collectGroup(KXSOJobLists& a_lists, KXSOMountGroup& a_group, int a_groupId, bool a_mount)
{
    // Held by value, so no later use of the index can alter the list being walked.
    const std::vector<size_t> maps = a_lists.mapsOfMetaData(a_groupId);
    for (size_t mapPosition : maps) {
        const SMVolSnapMapInfo map = a_lists.mapAt(mapPosition);
        for (size_t position : a_lists.snaps(map.getSMSnapId())) {
            const SMSnapInfo& snap = a_lists.snapAt(position);
            // Tested while collecting, so an unready snapshot stops the work before the group call
            // is made. Unmounting makes no such demand.
            if (a_mount)
                checkReadyForMount(snap);
            addSnapOnce(a_lists, a_group, snap);
        }
        for (size_t position : a_lists.volumes(map.getSMVolumeId())) {
            const SMVolumeInfo& volume = a_lists.volumeAt(position);
            // Several maps may name the same volume, which must appear once in the call.
            if (!a_group.holdsVolume(volume.getSMVolumeId())) {
                a_group.addVolume(volume);
                a_group.addMetaDataOf(a_lists, kRefVolume, volume.getSMVolumeId());
            }
        }
        if (a_mount)
            a_group.addMetaDataOf(a_lists, kRefMap, map.getSMVolSnapMapId());
    }
}

// A volume still waiting counts as done when its remote operation is the mount-zone one; waiting
// with any other operation does not.
bool mountedOrInZone(const SMVolumeInfo& a_volume)
{
    return a_volume.getMountStatus() == kMounted ||
           (a_volume.getMountStatus() == kWaitingForMount && a_volume.getRemoteOp() == smzroMntFSMountZone);
}

} // namespace

// Logs and records the error but does not throw, so the groups that follow still get their call.
void KXSnapOSUtil::groupCallFailed(const char* a_function, const CRoError& a_result)
{
    KxLogWrite(-1, a_function, __LINE__, m_jobId, "%s", a_result.AsString().c_str());
    setError(KXSOFailureCode(a_result), a_result.AsString(eErrorOutputMessage));
}

// Replaces each stored record with the group's copy, taking the first record that has the same id.
// After an unmount the status is set here from the outcome of the call; after a mount the call's
// own status is kept unless the call failed. a_progress affects only the debug lines.
void KXSnapOSUtil::writeBackGroup(KXSOJobLists& a_lists, KXSOMountGroup& a_group, GroupCall a_call, bool a_failed,
                                  bool a_progress)
{
    const char* function = a_call == GroupCall::Mount ? kMountFunction : kUnmountFunction;
    for (SMVolumeInfo& volume : a_group.m_volumes) {
        const std::vector<size_t>& found = a_lists.volumes(volume.getSMVolumeId());
        if (found.empty())
            notInJob(function, "Volume", volume.getSMVolumeId());
        if (a_call == GroupCall::Unmount)
            volume.setMountStatus(a_failed ? kUnmountFailed : kUnmounted);
        SMVolumeInfo& stored = a_lists.volumeAt(found.front());
        stored = volume;
        // Overrides whatever the call left in the record: a volume it had marked 59 before failing
        // still ends as 47. The group's own copy keeps its status.
        if (a_call == GroupCall::Mount && a_failed)
            stored.setMountStatus(kGroupMountFailed);
        if (a_progress)
            m_oDebug.DebugLvl("KXSnapOSUtil::mountVolumes", 0, m_jobId, "Volume (%d) mount status is %d RemOp:%X-%d",
                              stored.getSMVolumeId(), stored.getMountStatus(),
                              static_cast<unsigned>(stored.getRemoteOp()), static_cast<int>(stored.getRemoteOpStatus()));
    }
    for (const SMSnapInfo& snap : a_group.m_snaps) {
        const std::vector<size_t>& found = a_lists.snaps(snap.getSMSnapId());
        if (found.empty())
            notInJob(function, "Snap", snap.getSMSnapId());
        a_lists.snapAt(found.front()) = snap;
    }
    for (const SMMetaDataInfo& record : a_group.m_metaData)
        a_lists.storeMetaData(record);
}

// Stores the grouping record as the call left it, and does nothing when the index has no such
// record, which a negative position signals.
void KXSnapOSUtil::storeGroupingRecord(KXSOJobLists& a_lists, const SMMetaDataInfo& a_group)
{
    long position = a_lists.metaData(a_group.getMetaDataId());
    if (position >= 0)
        a_lists.storeMetaData(a_group);
}

// Visits every volume before throwing, so each inconsistent one carries its own error. m_errCode
// must be 0 on entry, because any nonzero value counts as an inconsistency at the end.
void KXSnapOSUtil::checkVolumesForMount(SMVolSnapInfo& a_job)
{
    KXSO::LocalStatus store;
    for (auto volume = a_job.volumeListBegin(); volume != a_job.volumeListEnd(); ++volume) {
        const int id = volume->getSMVolumeId();
        if (volume->getMountPath().empty()) {
            KxLogWrite(-1, kMountFunction, __LINE__, m_jobId, "Mouth path not provided for volume %d", id);
            m_errCode = kInconsistent;
            volume->setErrorCode(kInconsistent);
            volume->setErrorString("Mouth path not provided");
        }
        const int status = volume->getMountStatus();
        if (status == kMounted) {
            // Already mounted is not an error: the local status is refreshed, and the ungrouped
            // pass later skips the volume.
            store.set(KXSO::LocalStatus::ITEM_VOLUME, id, kMounted);
        } else if (status != kWaitingForMount) {
            KxLogWrite(-1, kMountFunction, __LINE__, m_jobId, "Unexpected status (%d) for volume %d.", status, id);
            m_errCode = kInconsistent;
            // With both faults present this text wins: no path and status 63 ends as "Unexpected
            // volume status".
            volume->setErrorCode(kInconsistent);
            volume->setErrorString("Unexpected volume status");
        }
    }
    if (m_errCode != 0) {
        m_errString = "Volume information is inconsistent.";
        throw KxException(kMountFunction, m_errString, __FILE__, __LINE__, m_errCode);
    }
}

// Derives the job status from the volumes. With three volumes of which two are mounted the status
// is -2, and with none mounted it is -1; a failed group call makes it -1 in either case. An empty
// volume list leaves the status alone.
void KXSnapOSUtil::mountOutcome(SMVolSnapInfo& a_job)
{
    // Must be read before setError is called below. Otherwise an error taken from a single volume
    // would look like a failed group call and turn a partial -2 into -1.
    const bool groupFailed = m_errCode != 0;
    int total = 0;
    int done = 0;
    std::string undone;
    const SMVolumeInfo* firstFailed = nullptr;
    for (auto volume = a_job.volumeListBegin(); volume != a_job.volumeListEnd(); ++volume) {
        ++total;
        if (mountedOrInZone(*volume)) {
            // Neither marked by a failed group nor carrying an error of its own: such volumes are
            // listed by id, as in "12, 15".
            ++done;
        } else if (volume->getMountStatus() != kGroupMountFailed && volume->getErrorCode() == 0) {
            undone += (undone.empty() ? "" : ", ") + std::to_string(volume->getSMVolumeId());
        } else if (!firstFailed && volume->getErrorCode() != 0) {
            firstFailed = &*volume;
        }
    }
    if (total != done) {
        a_job.setStatus(done == 0 ? -1 : -2);
        // A job that did not mount must say why, even when no group call failed.
        if (!groupFailed) {
            // Unexplained volumes take precedence over the first volume that has its own error.
            if (!undone.empty())
                setError(MMS2BaseError::kVolumesNotMounted,
                         "Volumes were neither mounted nor reported as failed: " + undone);
            else if (firstFailed)
                setError(firstFailed->getErrorCode(), firstFailed->getErrorString());
            if (m_errCode != 0) {
                a_job.setErrorCode(m_errCode);
                a_job.setErrorString(m_errString);
            }
        }
    }
    if (groupFailed) {
        a_job.setStatus(-1);
        a_job.setErrorCode(m_errCode);
        a_job.setErrorString(m_errString);
    }
}

// Called from the catch blocks, with null when the exception is not a KxException. Results written
// back before the exception remain in the record, although the job as a whole gets -1.
void KXSnapOSUtil::operationFailed(SMVolSnapInfo& a_job, const char* a_function, const KxException* a_exception)
{
    if (a_exception) {
        KxLogWrite(-1, a_function, __LINE__, m_jobId, "%s", a_exception->formatError().c_str());
        setError(a_exception->getErrno(), a_exception->getMessage());
    } else {
        KxLogWrite(-1, a_function, __LINE__, m_jobId, "Unhandled exception");
        setError(-1, "Unhandled exception!!!");
    }
    a_job.setStatus(-1);
    a_job.setErrorCode(m_errCode);
    a_job.setErrorString(m_errString);
}

bool KXSnapOSUtil::mountVolumes(SMVolSnapInfo& a_job)
{
    // Keeps the address of the caller's record, which must outlive any later use through this
    // member.
    m_pVolSnapInfo = &a_job;
    a_job.dump("KXSnapOSUtil::mountVolumes started");
    // A leftover error from an earlier run would make checkVolumesForMount throw. The job's own
    // status is not reset, so a record that arrives with a nonzero status cannot return true.
    m_errCode = 0;
    try {
        m_jobId = a_job.getJobId();
        checkVolumesForMount(a_job);

        KXSOJobLists lists(a_job);
        KXSOMountGroup group;
        for (const SMMetaDataInfo& grouping : groupingRecords(*this, a_job)) {
            group.reset(grouping);
            collectGroup(lists, group, grouping.getMetaDataId(), true);
            CRoError result = mountVolumes(group.m_group, group.m_volumes, group.m_snaps, group.m_metaData);
            writeBackGroup(lists, group, GroupCall::Mount, result.IsError(), true);
            // collectGroup does not put the grouping record among the group's metadata, so changes
            // the call made to it need this separate store.
            storeGroupingRecord(lists, group.m_group);
            if (result.IsError())
                groupCallFailed(kMountFunction, result);
        }

        // Volumes of a failed group stay with their group: mounting them
        // alone would split a volume group.
        group.reset(SMMetaDataInfo());
        group.reserveFor(a_job);
        for (auto volume = a_job.volumeListBegin(); volume != a_job.volumeListEnd(); ++volume) {
            // Leaves out volumes mounted earlier, whether before this job or by a group above,
            // along with those that failed.
            if (volume->getMountStatus() == kMounted || volume->getMountStatus() == kGroupMountFailed ||
                volume->getErrorCode() != 0)
                continue;
            group.addVolume(*volume);
            const int volumeId = volume->getSMVolumeId();
            const std::vector<size_t> maps = lists.mapsOfVolume(volumeId);
            for (size_t mapPosition : maps) {
                const SMVolSnapMapInfo map = lists.mapAt(mapPosition);
                for (size_t position : lists.snaps(map.getSMSnapId())) {
                    const SMSnapInfo& snap = lists.snapAt(position);
                    if (snap.getSnapShotEngineId() == kPassedOverEngine && (snap.getSnapFlagsEx() & kPassedOverFlag))
                        continue;
                    checkReadyForMount(snap);
                    addSnapOnce(lists, group, snap);
                }
                group.addMetaDataOf(lists, kRefMap, map.getSMVolSnapMapId());
            }
            group.addMetaDataOf(lists, kRefVolume, volumeId);
        }
        if (!group.m_volumes.empty()) {
            CRoError result = CRoError::Success();
            result = mountVolumes(group.m_group, group.m_volumes, group.m_snaps, group.m_metaData);
            writeBackGroup(lists, group, GroupCall::Mount, result.IsError(), !result.IsError());
            if (result.IsError())
                groupCallFailed(kMountFunction, result);
        }

        mountOutcome(a_job);
    } catch (const KxException& e) {
        operationFailed(a_job, kMountFunction, &e);
    } catch (...) {
        operationFailed(a_job, kMountFunction, nullptr);
    }
    a_job.dump("KXSnapOSUtil::mountVolumes finished");
    return a_job.getStatus() == 0;
}

// Follows the same two passes as the mount but checks neither volume nor snapshot status
// beforehand, so volumes are handed over whatever state they are in.
bool KXSnapOSUtil::unmountVolumes(SMVolSnapInfo& a_job)
{
    m_pVolSnapInfo = &a_job;
    a_job.dump("KXSnapOSUtil::unmountVolumes started");
    m_errCode = 0;
    m_jobId = a_job.getJobId();
    try {
        KXSOJobLists lists(a_job);
        KXSOMountGroup group;
        std::unordered_set<int> grouped;
        for (const SMMetaDataInfo& grouping : groupingRecords(*this, a_job)) {
            group.reset(grouping);
            // Remembered so that the second pass can tell which volumes a group has already
            // covered.
            grouped.insert(grouping.getMetaDataId());
            collectGroup(lists, group, grouping.getMetaDataId(), false);
            group.addMetaData(grouping);
            m_oDebug.DebugJob(2, "KXSnapOSUtil::unmountVolumes", a_job.getJobId(), "Ready to call OS unmount");
            CRoError result = unmountVolumes(group.m_group, group.m_volumes, group.m_snaps, group.m_metaData);
            writeBackGroup(lists, group, GroupCall::Unmount, result.IsError(), false);
            // The grouping record was also added to the group's metadata, which writeBackGroup has
            // just stored. Storing m_group afterwards lets the version held there win.
            storeGroupingRecord(lists, group.m_group);
            if (result.IsError())
                groupCallFailed(kUnmountFunction, result);
        }

        // A volume belongs to a group only through a map that names one of
        // the grouping records just unmounted; every other volume is
        // unmounted here, so that none is left mounted unnoticed.
        group.reset(SMMetaDataInfo());
        group.reserveFor(a_job);
        for (auto volume = a_job.volumeListBegin(); volume != a_job.volumeListEnd(); ++volume) {
            const int volumeId = volume->getSMVolumeId();
            bool inGroup = false;
            const std::vector<size_t> maps = lists.mapsOfVolume(volumeId);
            for (size_t mapPosition : maps) {
                const SMVolSnapMapInfo map = lists.mapAt(mapPosition);
                // One matching map is enough. If grouping record 5 was handled above, a volume
                // with a map naming metadata 5 is left out, while a volume with no maps at all
                // stays in this pass.
                if (grouped.count(map.getMetaDataId()) != 0) {
                    inGroup = true;
                    break;
                }
                for (size_t position : lists.snaps(map.getSMSnapId()))
                    addSnapOnce(lists, group, lists.snapAt(position));
            }
            if (!inGroup) {
                group.addVolume(*volume);
                group.addMetaDataOf(lists, kRefVolume, volumeId);
            }
        }
        if (!group.m_volumes.empty()) {
            CRoError result = unmountVolumes(group.m_group, group.m_volumes, group.m_snaps, group.m_metaData);
            writeBackGroup(lists, group, GroupCall::Unmount, result.IsError(), false);
            if (result.IsError())
                groupCallFailed(kUnmountFunction, result);
        }

        // The local entries of all volumes and snapshots are set to -1 only if no call failed.
        // After even one failure none is touched, including those of groups that did unmount, and
        // the job gets the error instead.
        if (m_errCode == 0) {
            KXSO::LocalStatus store;
            for (auto volume = a_job.volumeListBegin(); volume != a_job.volumeListEnd(); ++volume)
                store.set(KXSO::LocalStatus::ITEM_VOLUME, volume->getSMVolumeId(), -1);
            for (auto snap = a_job.snapListBegin(); snap != a_job.snapListEnd(); ++snap)
                store.set(KXSO::LocalStatus::ITEM_SNAP, snap->getSMSnapId(), -1);
        } else {
            a_job.setStatus(-1);
            a_job.setErrorCode(m_errCode);
            a_job.setErrorString(m_errString);
        }
    } catch (const KxException& e) {
        operationFailed(a_job, kUnmountFunction, &e);
    } catch (...) {
        operationFailed(a_job, kUnmountFunction, nullptr);
    }
    a_job.dump("KXSnapOSUtil::unmountVolumes finished");
    return a_job.getStatus() == 0;
}
