/*
 * Carries snapshot work to a remote copy: it prepares, creates and deletes remote snapshots, and
 * can run a whole offline replication for a primary snapshot job. For prepare and create, the
 * overload that takes a record initializes the request, chooses between a database update and the
 * real work, and reports the outcome. The overload without arguments works through runSteps on the
 * record behind m_pVolSnapInfo and leaves its error in m_errCode and m_errStr.
 * runOfflineReplication sits above these: it mounts the source, builds a target record and passes
 * it through a KXSnapClientAPI of its own, prepare first and then create.
 */
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <string>
#include <vector>

#include "KXClient.h"
#include "KXMMSnapAPI.h"
#include "KXPlatformInfo.h"
#include "KXSnapClientAPI.h"
#include "KXSnapClientAPIInternal.h"
#include "SMVolSnapInfo.h"
#include "client/ClientInternal.h"

namespace {

constexpr int kRemoteCreateOk = 0x20000203;
constexpr int kRemoteCreateFailed = 0x20000202;
constexpr int kOfflineCapability = 0x10000000;
constexpr int kPseudoMountFlags = 0x80;

const char* outcome(bool a_ok) { return a_ok ? "Succeeded" : "Failed"; }

// The zeroed buffer makes the result an empty string when the platform call writes nothing into
// it.
std::string hostClientName()
{
    char name[256] = {};
    KXPlatformInfo platform;
    platform.getRavonnerClientName(name, sizeof(name));
    return name;
}

} // namespace

// The result is what updateMountStatusPartiallyBasedOnSnapStatus makes of the runSteps outcome,
// not that outcome itself. prepareVolumeSnaps hands the same 1, 18 and 19 to accountPartialResult,
// where they are the good snapshot status, the failed mount status and the good mount status, so
// keep the two places in step.
bool KXSnapClientAPIInternal::prepareRemoteSnaps()
{
    const char* function = "KXSnapClientAPIInternal::prepareRemoteSnaps ";
    SMVolSnapInfo& job = *m_pVolSnapInfo;
    bool ok = runSteps(
        SM_OP_PREPARE_REMOTE, MMSM_RO_PREPARE_DEVICES,
        [&]() {
            // runSteps reads the remote op back from this record on its next round, as half of the
            // state by which it notices a job that did not move on.
            job.setRemoteOp(MMSM_RO_PREPARE_DEVICES);
            bool requested = m_pMMSnapAPI->prepareRemoteSnaps(job);
            KXSCA_LOG(function, 0, "From prepareRemoteSnaps:Status-[%d] Err-[%d:%s].", job.getStatus(),
                      job.getErrorCode(), job.getErrorString().c_str());
            return takeClientError(
                requested, function,
                "Failed to prepare remote snaps. Err [%d:%s]. VolSnapInfo Status-[%d] Err [%d:%s].");
        },
        false);
    return updateMountStatusPartiallyBasedOnSnapStatus(ok, 1, 18, 19);
}

// An error already in the record ends the call before the arbiter is asked, so no snapshot is made
// on top of a failed earlier step. The 5, 38 and 39 further down are the create counterparts of
// the prepare numbers, and createVolumeSnaps uses the same three.
bool KXSnapClientAPIInternal::createRemoteSnaps()
{
    const char* function = "KXSnapClientAPIInternal::createRemoteSnaps ";
    SMVolSnapInfo& job = *m_pVolSnapInfo;
    if (job.getErrorCode() > 0) {
        KXSCA_LOG(function, -1, "Error [%d] occurred before creating snaps.", job.getErrorCode());
        m_errCode = job.getErrorCode();
        return false;
    }
    bool ok = runSteps(
        SM_OP_CREATE_REMOTE, MMSM_RO_SNAP,
        [&]() {
            bool requested = m_pMMSnapAPI->createRemoteSnaps(job);
            KXSCA_LOG(function, 0, "From createRemoteSnaps:Status-[%d] Err-[%d:%s].", job.getStatus(),
                      job.getErrorCode(), job.getErrorString().c_str());
            return takeClientError(
                requested, function, "Failed to create remote snaps. Err [%d:%s]. VolSnapInfo Status-[%d] Err [%d:%s].");
        },
        false);
    ok = updateMountStatusPartiallyBasedOnSnapStatus(ok, 5, 38, 39);
    if (!ok)
        KXSCA_LOG(function, -1, "Failed to create Volume for Snaps. Err [%d:%s]. VolSnapInfo Status-[%d] Err [%d:%s].",
                  m_errCode, m_errStr.c_str(), job.getStatus(), job.getErrorCode(), job.getErrorString().c_str());
    return ok;
}

// One direct request with no arbiter round, unlike prepare and create.
bool KXSnapClientAPIInternal::deleteRemoteSnaps()
{
    return takeClientError(m_pMMSnapAPI->deleteRemoteSnaps(*m_pVolSnapInfo),
                           "KXSnapClientAPIInternal::deleteRemoteSnaps ",
                           "Failed to delete Volume Snaps. Err [%d:%s]. VolSnapInfo Status-[%d] Err [%d:%s].");
}

bool KXSnapClientAPIInternal::prepareRemoteSnaps(SMVolSnapInfo& a_record)
{
    const char* tag = "KXSnapClientAPIInternal::prepareRemoteSnaps";
    bool result = false;
    if (initialize(SM_OP_PREPARE_REMOTE, tag, a_record)) {
        // Plain SM_OPMODE_DBUPDATE alone takes the short way. A record in
        // SM_OPMODE_HARDWARE_DBUPDATE, which dbUpdateMode also accepts, goes through the full
        // prepare.
        if (a_record.getOpMode() == SM_OPMODE_DBUPDATE) {
            result = doDBUpdateOnly(SM_OP_PREPARE_REMOTE, tag, 0);
        } else {
            dumpVolSnapInfo(a_record, tag, KXSCA_LOG_BEGIN);
            a_record.setSnapOpType(SM_OP_PREPARE_REMOTE);
            // Marks the volumes as started before the work; 18 and 19 are the end values that the
            // work itself hands on. Create follows the same pattern with 30, then 38 and 39.
            updateMountStatus(10);
            if (prepareRemoteSnaps()) {
                a_record.setRemoteOpStatus(SM_ROS_COMPLETE);
                result = true;
            }
        }
    }
    return publicEnd(a_record, tag, result, 0, 0, nullptr, "Request for prepareRemoteSnaps %s. Status [%d].", true);
}

bool KXSnapClientAPIInternal::createRemoteSnaps(SMVolSnapInfo& a_record)
{
    const char* tag = "KXSnapClientAPIInternal::createRemoteSnaps";
    bool result = false;
    // Stays false when initialize refuses the record, and tells publicEnd whether the request got
    // past that point.
    bool ran = false;
    if (initialize(SM_OP_CREATE_REMOTE, tag, a_record)) {
        dumpVolSnapInfo(a_record, tag, KXSCA_LOG_BEGIN);
        ran = true;
        if (a_record.getOpMode() == SM_OPMODE_DBUPDATE) {
            result = doDBUpdateOnly(SM_OP_CREATE_REMOTE, tag, 0);
        } else {
            a_record.setSnapOpType(SM_OP_CREATE_REMOTE);
            updateMountStatus(30);
            if (createRemoteSnaps()) {
                a_record.setRemoteOpStatus(SM_ROS_COMPLETE);
                result = true;
                // The success event belongs to the real create: a database update that succeeds
                // posts nothing here.
                postEvent(tag, SM_OP_CREATE_REMOTE, kRemoteCreateOk, "Failed to post snap create success event.");
            }
        }
    }
    return publicEnd(a_record, tag, result, SM_OP_CREATE_REMOTE, kRemoteCreateFailed,
                     "Failed to post snap create failure event.", "Request for createRemoteSnaps %s. Status [%d].",
                     true, ran);
}

bool KXSnapClientAPIInternal::deleteRemoteSnaps(SMVolSnapInfo& a_record)
{
    return deleteFrame(a_record, SM_OP_DELETE_REMOTE, "KXSnapClientAPIInternal::deleteRemoteSnaps",
                       SM_OP_DELETE_REMOTE, "Request for deleteRemoteSnaps %s. Status [%d].");
}

// One flagged snapshot is enough to answer true for the whole record; a record without snapshots
// answers false.
bool KXSnapClientAPIInternal::isInlineReplication(SMVolSnapInfo& a_record)
{
    for (auto it = a_record.snapListBegin(); it != a_record.snapListEnd(); ++it)
        if (it->getSnapFlags() & 0x1000000)
            return true;
    return false;
}

// Gives each target snapshot the backup metadata (type 6) of the first
// source snapshot of the same archive file with the same source device,
// as type 82.
void KXSnapClientAPIInternal::copyReplicationMetaData(SMVolSnapInfo& a_source, SMVolSnapInfo& a_target,
                                                      const char* a_tag)
{
    // Several source volumes can share one archive file, hence the multimap. For example, source
    // volume 7 of file 40 holds snapshot 12 on device D, and target volume 9 of file 40 holds
    // snapshot 31, also on D: the type 6 entry of snapshot 12 is copied as type 82 with reference
    // id 31.
    std::unordered_multimap<int, int> sourceVolumesByFile;
    for (auto it = a_source.volumeListBegin(); it != a_source.volumeListEnd(); ++it)
        sourceVolumesByFile.emplace(it->getArchFileId(), it->getSMVolumeId());
    // Holds pointers into the metadata list of a_source, so that list must not change until the
    // copies are made. When two entries refer to the same snapshot id, emplace keeps the first.
    std::unordered_map<int, const SMMetaDataInfo*> backupMetaData;
    for (auto it = a_source.metaDataListBegin(); it != a_source.metaDataListEnd(); ++it)
        if (it->getMetaDataType() == 6 && it->getRefType() == 2)
            backupMetaData.emplace(it->getRefId(), &*it);
    // Filled on demand, so each source volume's snapshot list is fetched once however many target
    // snapshots are compared with it.
    std::unordered_map<int, std::vector<SMSnapInfo>> sourceSnapsByVolume;
    std::vector<SMMetaDataInfo> added;
    // Target snapshot ids that already have their copy. It keeps a snapshot that matches several
    // sources, or that turns up under several target volumes, from getting a second entry.
    std::unordered_set<int> done;

    // A copy of the list, so that calls on a_target inside the loop cannot disturb the walk.
    std::vector<SMVolumeInfo> targetVolumes(a_target.volumeListBegin(), a_target.volumeListEnd());
    for (const SMVolumeInfo& volume : targetVolumes) {
        const int file = volume.getArchFileId();
        std::vector<SMSnapInfo> targetSnaps;
        a_target.GetSnapInfoListByVolumeId(volume.getSMVolumeId(), targetSnaps);
        KXSCA_LOG(a_tag, 3, " Trying with afile[%d]", file);
        for (SMSnapInfo& targetSnap : targetSnaps) {
            const std::string device = targetSnap.getSnapSourceDevice();
            // Two snapshots without a device name would compare equal below and be paired by
            // accident.
            if (device.empty())
                continue;
            KXSCA_LOG(a_tag, 3, " Trying with tgtSnapid[%d] , snapsourceDevice[%s]", targetSnap.getSMSnapId(),
                      device.c_str());
            auto range = sourceVolumesByFile.equal_range(file);
            for (auto source = range.first; source != range.second; ++source) {
                const int sourceVolume = source->second;
                KXSCA_LOG(a_tag, 3, " afile matched with srcVolId[%d], tgtSnapid[%d] , snapsourceDevice[%s]",
                          sourceVolume, targetSnap.getSMSnapId(), device.c_str());
                auto cached = sourceSnapsByVolume.find(sourceVolume);
                if (cached == sourceSnapsByVolume.end()) {
                    cached = sourceSnapsByVolume.emplace(sourceVolume, std::vector<SMSnapInfo>()).first;
                    a_source.GetSnapInfoListByVolumeId(sourceVolume, cached->second);
                }
                for (const SMSnapInfo& sourceSnap : cached->second) {
                    const std::string sourceDevice = sourceSnap.getSnapSourceDevice();
                    KXSCA_LOG(a_tag, 3,
                              " afile matched with srcVolId[%d], snapsrcdeviceSRC[%s], tgtSnapid[%d] , "
                              "snapsourceDevice[%s]",
                              sourceVolume, sourceDevice.c_str(), targetSnap.getSMSnapId(), device.c_str());
                    if (sourceDevice != device)
                        continue;
                    const bool already = done.count(targetSnap.getSMSnapId()) != 0;
                    KXSCA_LOG(a_tag, 3, "TgtSnapid [%d] smsnapid[%d] already done[%d]", targetSnap.getSMSnapId(),
                              sourceSnap.getSMSnapId(), already ? 1 : 0);
                    if (already)
                        continue;
                    // A matching source snapshot without backup metadata is passed over and does
                    // not mark the target as done, so a later match can still supply it.
                    auto metaData = backupMetaData.find(sourceSnap.getSMSnapId());
                    if (metaData == backupMetaData.end())
                        continue;
                    SMMetaDataInfo copy(*metaData->second);
                    copy.setMetaDataType(82);
                    copy.setRefId(targetSnap.getSMSnapId());
                    copy.setDbOpMode(static_cast<MMSMDbOpMode>(-1));
                    added.push_back(copy);
                    done.insert(targetSnap.getSMSnapId());
                    KXSCA_LOG(a_tag, 3, "Metadata[%s] TgtSnapid [%d] smsnapid[%d] doing it[%d]",
                              copy.getMetaData().c_str(), targetSnap.getSMSnapId(), sourceSnap.getSMSnapId(), 1);
                }
            }
        }
    }
    // The new entries are added after the search, which leaves a_target unchanged while its
    // volumes and snapshots are being looked up.
    for (const SMMetaDataInfo& metaData : added)
        a_target.addMetaData(metaData, true);
}

// Works on three copies of the input: pseudo is fetched, mounted and unmounted, source keeps the
// fetched state from before the mount, and target is what prepare and create receive. The input
// record itself takes the error codes and texts. The early checks form one else-if chain, so a
// failed check leaves result false and still reaches the dumps and the final report.
bool KXSnapClientAPIInternal::runOfflineReplication(SMVolSnapInfo& a_record)
{
    const char* tag = "KXSnapClientAPIInternal::runOfflineReplication";
    SMVolSnapInfo target(a_record);
    SMVolSnapInfo source(a_record);
    SMVolSnapInfo pseudo(a_record);
    // A separate facade with its own error state, which is why its failures have to be brought
    // over by takeFacadeError and do not show up in m_errCode here.
    KXSnapClientAPI api;
    m_pVolSnapInfo = &a_record;
    m_jobId = a_record.getJobId();
    const int copyId = a_record.getCopyParam();
    const int primaryJob = a_record.getSnapJobId();
    KXSCA_LOG(tag, 1, "Starting offline replication for primary snap job [%d] - TargetCopyId[%d] - JobId[%d]",
              primaryJob, copyId, a_record.getJobId());

    // The facade's failure, into the input record.
    auto takeFacadeError = [&]() {
        std::string text;
        int code = api.getErrCodeAndStr(text);
        a_record.setErrorCode(code);
        a_record.setErrorString(text);
        return std::make_pair(code, text);
    };

    bool result = false;
    bool mounted = false;
    const std::string hostName = hostClientName();
    unsigned long clientId = 0;
    KXClient client(hostName.c_str(), 1);
    const bool haveClient = client.getClientId(clientId) == 0;
    if (!haveClient) {
        KXSCA_LOG(tag, -1, "Unable to get ClientId for Host Name [%s].", hostName.c_str());
        a_record.setErrorCode(60126);
    } else {
        KXSCA_LOG(tag, 1, "Got current clientId [%lu].", clientId);
    }
    // Deliberately empty: the error is already in the record, and this branch keeps the checks
    // below from running without a client id.
    if (!haveClient) {
    } else if (copyId < 1) {
        KXSCA_LOG(tag, -1, "Target Copy Id[%d] is not valid.", copyId);
    } else if (!api.getVolumeSnaps(pseudo)) {
        auto error = takeFacadeError();
        KXSCA_LOG(tag, -1, "Failed to get vol snap info for source volumes[%d: %s]", error.first,
                  error.second.c_str());
    } else if (pseudo.numOfSnapShotEngine() == 0) {
        // The test for an empty engine list has to come before the next one, which reads the first
        // engine.
        KXSCA_LOG(tag, -1, "Snapshot Engine is not present in volsnapinfo.");
    } else if (!(pseudo.snapEngineListBegin()->getCapabilities() & kOfflineCapability)) {
        KXSCA_LOG(tag, -1, "Offline replication is not supported for snap engine [%d: %s]",
                  pseudo.snapEngineListBegin()->getSnapShotEngineId(),
                  pseudo.snapEngineListBegin()->getSnapEngineName().c_str());
    } else {
        // Taken before the mount flags and host name are set, so the data later cloned or searched
        // for metadata does not carry them.
        source = pseudo;
        pseudo.setSnapActionFlagsEx(kPseudoMountFlags);
        pseudo.setMountHostName(hostName);
        if (!api.mountVolumes(pseudo)) {
            auto error = takeFacadeError();
            KXSCA_LOG(tag, -1, "Failed to pseudo mount source snapshots. ErrCode = [%d], Error String = [%s].",
                      error.first, error.second.c_str());
        } else {
            mounted = true;
            // The copy id has to be on the volumes before getVolumeSnaps, so that the lookup is
            // made for the target copy and not for the source copy.
            for (auto it = target.volumeListBegin(); it != target.volumeListEnd(); ++it)
                it->setCopyId(copyId);
            if (api.getVolumeSnaps(target)) {
                KXSCA_LOG(tag, 1, "Using VolSnapInfo of target copy.");
                dumpVolSnapInfo(target, tag, KXSCA_LOG_BEGIN);
                target.setSourceClientId(static_cast<int>(clientId));
                // Puts the multi-host state back to its start; otherwise the arbiter would be
                // asked about prepare with whatever state the fetched record came with.
                target.setRemoteOp(MMSM_RO_NONE);
                target.setRemoteOpStatus(SM_ROS_BEGIN);
                target.setVmHostId(0);
                copyReplicationMetaData(source, target, tag);
            } else {
                KXSCA_LOG(tag, 1, "Cloning VolSnapInfo.");
                // A failed lookup of the target copy is not an error of the replication: the
                // target record is then built from the source.
                source.cloneForReplication(target, copyId);
                target.setSourceClientId(static_cast<int>(clientId));
                // A cloned snapshot must not start with the status of its source, because later
                // steps tell good snapshots from failed ones by that number.
                for (auto it = target.snapListBegin(); it != target.snapListEnd(); ++it)
                    it->setSnapStatus(0);
            }
            // Turns on per-volume results: 0x400000000 on the job and 0x80 on each snapshot are
            // the bits that kPartialAllowed and kPerVolumeSnapFlag test in the routing code. Both
            // are or-ed in so that existing flags survive.
            if ((target.getAppTypeId() == 106 || target.getAppTypeId() == 134) && target.getSnapShotEngineId() == 60) {
                target.setSnapActionFlagsEx(target.getSnapActionFlagsEx() | 0x400000000L);
                for (auto it = target.snapListBegin(); it != target.snapListEnd(); ++it)
                    it->setSnapFlagsEx(it->getSnapFlagsEx() | 0x80);
            }
            KXSCA_LOG(tag, 1, "Calling prepareRemoteSnaps for primary snap job [%d]", primaryJob);
            result = api.prepareRemoteSnaps(target);
            KXSCA_LOG(tag, 1, "Returned from prepareRemoteSnaps for primary snap job [%d]", primaryJob);
            dumpVolSnapInfo(target, tag, KXSCA_LOG_BEGIN);
            // Create gets the same target object, with everything prepare left in it, and is
            // skipped when prepare failed.
            if (result) {
                KXSCA_LOG(tag, 1, "Calling createRemoteSnaps for primary snap job [%d]", primaryJob);
                result = api.createRemoteSnaps(target);
                KXSCA_LOG(tag, 1, "Returned from createRemoteSnaps for primary snap job [%d]", primaryJob);
            }
            if (!result) {
                auto error = takeFacadeError();
                KXSCA_LOG(tag, 1,
                          "Failure in prepare/create remote for primary snap job [%d]. ErrCode = [%d], Error String "
                          "= [%s].",
                          primaryJob, error.first, error.second.c_str());
            }
        }
    }

    // Set after a successful mount alone, so a mount that failed is not unmounted.
    if (mounted) {
        // The pseudo mount is always undone, whatever happened since.
        pseudo.setSnapActionFlagsEx(kPseudoMountFlags);
        // Flags and host name are set again so that the unmount names the same mount, whatever the
        // calls in between left in pseudo. A failure here is logged and recorded but does not
        // change result.
        pseudo.setMountHostName(hostName);
        if (!api.unmountVolumes(pseudo)) {
            auto error = takeFacadeError();
            KXSCA_LOG(tag, -1, "Failed to pseudo unmount source snapshots. ErrCode = [%d], Error String = [%s].",
                      error.first, error.second.c_str());
        }
    }
    m_pVolSnapInfo = &a_record;
    KXSCA_LOG(tag, 1, "VolSnapInfo dump - target.");
    dumpVolSnapInfo(target, tag, KXSCA_LOG_END);
    KXSCA_LOG(tag, 1, "VolSnapInfo dump - source used for pseudo mount/unmount of source volumes.");
    dumpVolSnapInfo(pseudo, tag, KXSCA_LOG_END);
    KXSCA_LOG(tag, 1, "VolSnapInfo dump - input.");
    dumpVolSnapInfo(a_record, tag, KXSCA_LOG_END);
    if (!result)
        setJPR(a_record.getErrorCode(), a_record.getErrorString());
    KXSCA_LOG(tag, 0, "Request for runOfflineReplication %s. Status [%d].", outcome(result), a_record.getStatus());
    return result;
}
