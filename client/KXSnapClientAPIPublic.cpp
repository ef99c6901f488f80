/*
 * Carries out the snapshot requests that callers make with a job record. The usual path is
 * initialize, a begin dump, then either a database-only update or the parameterless method of the
 * same name, which works on the current job, and finally publicEnd. The operation mode in the
 * record picks the branch, and several requests change it on the way. Success events are posted by
 * the operations themselves, failure events by publicEnd, which also sets the pending reason.
 * Update and get skip initialize and attach the record themselves.
 */
#include "KXSnapClientAPIInternal.h"

#include "KXPlatformInfo.h"
#include "KXSOConfig.h"
#include "SMSnapShotInfo.h"
#include "SMVolSnapInfo.h"
#include "client/ClientInternal.h"

namespace {

// Event ids come in success and failure pairs. They must stay non-zero, since publicEnd reads a
// failure id of 0 as no event.
constexpr int kCreateOk = 0x200001F8;
constexpr int kCreateFailed = 0x200001F7;
constexpr int kMountOk = 0x20000177;
constexpr int kMountFailed = 0x20000178;
constexpr int kUnmountOk = 0x2000017A;
constexpr int kUnmountFailed = 0x2000017B;
constexpr int kRevertOk = 0x2000017C;
constexpr int kRevertFailed = 0x2000017D;
constexpr int kDeleteOk = 0x2000017E;
constexpr int kDeleteFailed = 0x2000017F;
constexpr int kFileRevertOk = 0x200001A5;
constexpr int kFileRevertFailed = 0x200001A6;
// Metadata type under which revertFiles stores its list in the job and later reads it back.
constexpr int kFileListType = 36;

// "bRemoteReplication" of the agent's section; absent counts as 0.
int remoteReplication()
{
    // Prepare and delete take the remote path for any non-zero value, create only for exactly 1.
    int value = 0;
    if (!GetRegInt(nullptr, "bRemoteReplication", &value))
        value = 0;
    return value;
}

const char* outcome(bool a_ok) { return a_ok ? "Succeeded" : "Failed"; }

} // namespace

// Failing to post is only logged and never changes the outcome of the request.
void KXSnapClientAPIInternal::postEvent(const char* a_tag, int a_eventType, int a_eventId, const char* a_failureText,
                                        bool a_allFailed)
{
    // m_frameEvents is set just for the duration of the post and put back to None straight after,
    // so that a later event does not inherit this choice.
    m_frameEvents = a_allFailed ? FrameEvents::AllFailed : FrameEvents::Accounted;
    const bool posted = postInfoEvent(static_cast<SnapShotOpType>(a_eventType), a_eventId);
    m_frameEvents = FrameEvents::None;
    if (!posted)
        KXSCA_LOG(a_tag, 0, "%s", a_failureText);
}

// Steps 6-8 of every public operation: end dump, pending reason and failure
// event on failure, the request line. A failure before the request or body
// ran, or an answer that gave no volume an outcome of its own, fails every
// volume's event.
bool KXSnapClientAPIInternal::publicEnd(SMVolSnapInfo& a_record, const char* a_tag, bool a_result, int a_eventType,
                                        int a_failureEvent, const char* a_failureText, const char* a_finalLine,
                                        bool a_pendingReason, bool a_bodyRan)
{
    // The reason and event calls below take no record and rely on the member, so it must point at
    // this job first.
    m_pVolSnapInfo = &a_record;
    dumpVolSnapInfo(a_record, a_tag, KXSCA_LOG_END);
    if (!a_result) {
        if (a_pendingReason)
            setJPR(a_record.getErrorCode(), a_record.getErrorString());
        if (a_failureEvent) {
            // One volume with a non-zero code or a negative status is enough. With codes 0 and
            // 60310 the event uses the per-volume outcomes, provided the body ran; with codes 0
            // and 0 and no negative status, every volume is reported as failed.
            bool ownOutcome = false;
            for (auto it = a_record.volumeListBegin(); it != a_record.volumeListEnd() && !ownOutcome; ++it)
                ownOutcome = it->getErrorCode() != 0 || it->getStatus() < 0;
            postEvent(a_tag, a_eventType, a_failureEvent, a_failureText, !a_bodyRan || !ownOutcome);
        }
    }
    // The final line is used as a format string, so each caller's text must take a string first
    // and an integer second.
    KXSCA_LOG(a_tag, 0, a_finalLine, outcome(a_result), a_record.getStatus());
    return a_result;
}

// Discovers the volume details and then prepares. Mount status moves from 10 to 11 when discovery
// succeeds or to 12 when it fails; a database-only job skips all of this.
bool KXSnapClientAPIInternal::prepareVolumeSnaps(SMVolSnapInfo& a_record)
{
    const char* tag = "KXSnapClientAPIInternal::prepareVolumeSnaps";
    const int opType = remoteReplication() != 0 ? SM_OP_PREPARE_REMOTE : SM_OP_PREPARE;
    bool result = false;
    if (initialize(opType, tag, a_record)) {
        // Kept because discovery runs in hardware mode whatever the caller asked for, and both
        // outcomes below are worked out from the original value.
        const SMOpMode mode = a_record.getOpMode();
        if (mode == SM_OPMODE_DBUPDATE) {
            result = doDBUpdateOnly(opType, tag, 0);
        } else {
            a_record.setOpMode(SM_OPMODE_HARDWARE);
            updateMountStatus(10);
            if (!discoverVolumeDetails()) {
                updateMountStatus(12);
                // A failed discovery gives the caller back the mode it came with.
                a_record.setOpMode(mode);
            } else {
                // A hardware-only request goes on as hardware plus database update, while any
                // other mode is simply restored. This must precede the prepare call, which would
                // otherwise run in the mode set for discovery.
                a_record.setOpMode(mode == SM_OPMODE_HARDWARE ? SM_OPMODE_HARDWARE_DBUPDATE : mode);
                updateMountStatus(11);
                // Taken after discovery, so it shows the record as the prepare step receives it.
                dumpVolSnapInfo(a_record, tag, KXSCA_LOG_BEGIN);
                // The call without arguments is a separate overload that works on the current job,
                // not a recursion.
                bool ok = opType == SM_OP_PREPARE_REMOTE ? prepareRemoteSnaps() : prepareVolumeSnaps();
                if (ok) {
                    a_record.setRemoteOpStatus(SM_ROS_COMPLETE);
                    result = true;
                }
            }
        }
    }
    // The event id 0 turns off the failure event, which is why the failure text may be null. The
    // pending reason is still set.
    return publicEnd(a_record, tag, result, 0, 0, nullptr, "Request for prepareVolumeSnaps %s. Status [%d].", true);
}

// Runs only the discovery part of a prepare. Mount status is touched only on failure, so a volume
// never passes through 10 or 11 here.
bool KXSnapClientAPIInternal::discoverVolumeDetails(SMVolSnapInfo& a_record)
{
    const char* tag = "KXSnapClientAPIInternal::discoverVolumeDetails";
    bool result = false;
    if (initialize(SM_OP_PREPARE, tag, a_record)) {
        dumpVolSnapInfo(a_record, tag, KXSCA_LOG_BEGIN);
        const SMOpMode mode = a_record.getOpMode();
        if (mode == SM_OPMODE_DBUPDATE) {
            result = doDBUpdateOnly(SM_OP_PREPARE, tag, 0);
        } else {
            a_record.setOpMode(SM_OPMODE_HARDWARE);
            result = discoverVolumeDetails();
            if (!result)
                updateMountStatus(12);
            // Restored on success as well as on failure, since the hardware mode was meant for the
            // discovery call alone.
            a_record.setOpMode(mode);
        }
    }
    return publicEnd(a_record, tag, result, 0, 0, nullptr, "Request for discoverVolumeDetails %s. Status [%d].",
                     true);
}

// Shared body of the pre-create and post-create requests. When no snapshot carries the matching
// flag it succeeds at once, before initialize, so such a job gets no dump, event or mode change.
bool KXSnapClientAPIInternal::prePostCreate(SMVolSnapInfo& a_record, bool a_post)
{
    const char* tag =
        a_post ? "KXSnapClientAPIInternal::postCreateVolumeSnaps" : "KXSnapClientAPIInternal::preCreateVolumeSnaps";
    KXSCA_LOG(tag, 2, "In %s", tag);
    const int flag = a_post ? 0x8000000 : 0x4000000;
    bool asked = false;
    // One flagged snapshot is enough to run the step for the whole job, and the search stops
    // there. An empty snapshot list counts as not asked.
    for (auto it = a_record.snapListBegin(); it != a_record.snapListEnd() && !asked; ++it)
        asked = (it->getSnapFlags() & flag) != 0;
    if (!asked) {
        KXSCA_LOG(tag, 1,
                  a_post ? "Skipping postCreateVolumeSnaps since snap flag is not set"
                         : "Skipping preCreateVolumeSnaps since snap flag is not set");
        return true;
    }
    const int opType = a_post ? SM_OP_POSTCREATE : SM_OP_PRECREATE;
    bool result = false;
    // Separates a request refused by initialize from one whose body failed; in the first case
    // publicEnd fails every volume's event.
    bool ran = false;
    if (initialize(opType, tag, a_record)) {
        ran = true;
        dumpVolSnapInfo(a_record, tag, KXSCA_LOG_BEGIN);
        // Pre-create works on the hardware only, while post-create also updates the database.
        a_record.setOpMode(a_post ? SM_OPMODE_HARDWARE_DBUPDATE : SM_OPMODE_HARDWARE);
        a_record.setSnapOpType(opType);
        result = a_post ? postCreateVolumeSnaps() : preCreateVolumeSnaps();
        if (!result)
            updateMountStatus(0x20000176);
        // The caller's own mode is not restored, even after a failure. createVolumeSnaps looks at
        // the mode after its pre-create step, so a change here can alter which branch it takes.
        a_record.setOpMode(SM_OPMODE_HARDWARE_DBUPDATE);
    }
    // Both steps report failure as a create event, because they are parts of one create operation.
    return publicEnd(a_record, tag, result, SM_OP_CREATE, kCreateFailed,
                     a_post ? "Failed to post snap post-create failure event."
                            : "Failed to post snap pre-create failure event.",
                     a_post ? "Request for postCreateVolumeSnaps %s. Status [%d]."
                            : "Request for preCreateVolumeSnaps %s. Status [%d].",
                     true, ran);
}

bool KXSnapClientAPIInternal::preCreateVolumeSnaps(SMVolSnapInfo& a_record) { return prePostCreate(a_record, false); }

bool KXSnapClientAPIInternal::postCreateVolumeSnaps(SMVolSnapInfo& a_record) { return prePostCreate(a_record, true); }

// Runs pre-create, create and, if a setting asks for it, post-create. The steps are chained: a
// failed pre-create skips everything up to publicEnd, with ran still false.
bool KXSnapClientAPIInternal::createVolumeSnaps(SMVolSnapInfo& a_record)
{
    const char* tag = "KXSnapClientAPIInternal::createVolumeSnaps";
    bool result = false;
    bool ran = false;
    if (preCreateVolumeSnaps(a_record)) {
        const int opType = remoteReplication() == 1 ? SM_OP_CREATE_REMOTE : SM_OP_CREATE;
        if (initialize(opType, tag, a_record)) {
            dumpVolSnapInfo(a_record, tag, KXSCA_LOG_BEGIN);
            // Set ahead of the mode test so that a failed database-only update also counts as a
            // body that ran.
            ran = true;
            if (a_record.getOpMode() == SM_OPMODE_DBUPDATE) {
                result = doDBUpdateOnly(opType, tag, 0);
            } else {
                updateMountStatus(30);
                // Pre-create may have left its own operation type in the record, so the type is
                // set again before the create call.
                a_record.setSnapOpType(opType);
                if (opType == SM_OP_CREATE_REMOTE ? createRemoteSnaps() : createVolumeSnaps()) {
                    a_record.setRemoteOpStatus(SM_ROS_COMPLETE);
                    // Only a create that also updates the database announces success; a
                    // hardware-only one posts nothing here. The event goes out before any
                    // post-create step.
                    if (a_record.getOpMode() == SM_OPMODE_HARDWARE_DBUPDATE)
                        postEvent(tag, SM_OP_CREATE, kCreateOk, "Failed to post snap create success event.");
                    KXPlatformInfo info;
                    // Stays false when the setting is absent, so post-create inside create happens
                    // only when it is switched on.
                    bool callPostCreate = false;
                    if (info.getBoolean("~Pellam", "bCallPostCreateWithinCreateForUnix", &callPostCreate))
                        KXSCA_LOG(tag, 0, "Additional setting [%s\\%s] found and is [%s]", "~Pellam",
                                  "bCallPostCreateWithinCreateForUnix", callPostCreate ? "enabled" : "disabled");
                    else
                        callPostCreate = false;
                    if (callPostCreate) {
                        // The post-create result becomes the result of the whole request. Jobs
                        // without the post-create flag pass through it with success.
                        result = postCreateVolumeSnaps(a_record);
                    } else {
                        KXSCA_LOG(tag, 0, "Bypassing internal post-create");
                        // The create counts as complete without post-create, which remains
                        // available as a public request of its own.
                        result = true;
                    }
                }
            }
        }
    }
    return publicEnd(a_record, tag, result, SM_OP_CREATE, kCreateFailed, "Failed to post snap create failure event.",
                     "Request for createVolumeSnaps %s. Status [%d].", true, ran);
}

// Has no database-only branch: the body runs in every operation mode once initialize succeeds.
bool KXSnapClientAPIInternal::reconVolumes(SMVolSnapInfo& a_record)
{
    const char* tag = "KXSnapClientAPIInternal::reconVolumes";
    bool result = false;
    if (initialize(SM_OP_RECON, tag, a_record)) {
        dumpVolSnapInfo(a_record, tag, KXSCA_LOG_BEGIN);
        if (reconVolumes()) {
            a_record.setRemoteOpStatus(SM_ROS_COMPLETE);
            result = true;
        }
    }
    // Error code 357 is the one failure that leaves the pending reason unset. The code is read
    // here, after the body, so that it reflects the final error.
    return publicEnd(a_record, tag, result, 0, 0, nullptr, "Request for reconVolumes %s. Status [%d].",
                     a_record.getErrorCode() != 357);
}

bool KXSnapClientAPIInternal::mountVolumes(SMVolSnapInfo& a_record)
{
    const char* tag = "KXSnapClientAPIInternal::mountVolumes";
    bool result = false;
    bool ran = false;
    if (initialize(SM_OP_MOUNT, tag, a_record)) {
        dumpVolSnapInfo(a_record, tag, KXSCA_LOG_BEGIN);
        ran = true;
        // Action flag 0x40 overrides the database-only mode: such a job still goes through the
        // full mount. Without the flag only the database is updated.
        if (a_record.getOpMode() == SM_OPMODE_DBUPDATE && !(a_record.getSnapActionFlags() & 0x40)) {
            result = doDBUpdateOnly(SM_OP_MOUNT, tag, 0);
        } else if (mountVolumes()) {
            // Reached only through the full mount, so a database-only success neither sets this
            // status nor posts the event below.
            a_record.setRemoteOpStatus(SM_ROS_COMPLETE);
            postEvent(tag, SM_OP_MOUNT, kMountOk, "Failed to post snap mount success event.");
            result = true;
        }
    }
    return publicEnd(a_record, tag, result, SM_OP_MOUNT, kMountFailed, "Failed to post snap mount failure event.",
                     "Request for mountVolumes %s. Status [%d].", true, ran);
}

// Order matters here: first the test whether there is anything to do, then the metro filter, then
// the dump and the unmount.
bool KXSnapClientAPIInternal::unmountVolumes(SMVolSnapInfo& a_record)
{
    const char* tag = "KXSnapClientAPIInternal::unmountVolumes";
    bool result = false;
    bool ran = false;
    if (initialize(SM_OP_UNMOUNT, tag, a_record)) {
        // Despite its name, a true answer means that no volume needs an unmount, so the request
        // succeeds without calling the hardware or the database step.
        if (CheckIfUnmountRequired(a_record)) {
            KXSCA_LOG(tag, 0, "No snap requires unmount.");
            result = true;
        } else {
            // The count is tested first because the later conditions read the first snapshot. Only
            // that snapshot decides for the whole job, and engine 55 is exempt from the filter
            // even when the flag is set.
            if (a_record.numOfSnap() > 0 && (a_record.snapListBegin()->getSnapFlagsEx() & 0x400000000L) &&
                a_record.snapListBegin()->getSnapShotEngineId() != 55 && !filterSnapsForMetroConfig(true)) {
                KXSCA_LOG(tag, 0, "Failed to validate active snaps configuration.");
                return false;
            }
            // Follows the filter, so the dump shows the snapshots that will really be worked on.
            dumpVolSnapInfo(a_record, tag, KXSCA_LOG_BEGIN);
            ran = true;
            if (a_record.getOpMode() == SM_OPMODE_DBUPDATE) {
                result = doDBUpdateOnly(SM_OP_UNMOUNT, tag, 0);
            } else if (unmountVolumes()) {
                a_record.setRemoteOpStatus(SM_ROS_COMPLETE);
                postEvent(tag, SM_OP_UNMOUNT, kUnmountOk, "Failed to post snap unmount success event.");
                result = true;
            }
        }
    }
    // Action flag 0x10000000 silences the failure event by passing 0 as its id. The pending reason
    // is not set for any failed unmount, with or without this flag.
    const int failureEvent = (a_record.getSnapActionFlags() & 0x10000000) ? 0 : kUnmountFailed;
    return publicEnd(a_record, tag, result, SM_OP_UNMOUNT, failureEvent, "Failed to post snap unmount failure event.",
                     "Request for unmountVolumes %s. Status [%d].", false, ran);
}

// The delete frame, shared by the delete and the remote delete: a job that
// mixes volumes with and without ids is refused, one without any ids has
// nothing to delete.
bool KXSnapClientAPIInternal::deleteFrame(SMVolSnapInfo& a_record, int a_opType, const char* a_tag, int a_eventType,
                                          const char* a_finalLine)
{
    bool result = false;
    bool ran = false;
    if (initialize(a_opType, a_tag, a_record)) {
        dumpVolSnapInfo(a_record, a_tag, KXSCA_LOG_BEGIN);
        // A database-only job bypasses the volume id check below, so mixed ids are not refused on
        // this path.
        if (a_record.getOpMode() == SM_OPMODE_DBUPDATE) {
            ran = true;
            result = doDBUpdateOnly(a_opType, a_tag, 0);
        } else {
            // Ids 12 and 15 lead to a delete, 12 and 0 are refused, and 0 and -1 succeed with
            // nothing done. A job without volumes sets neither flag and therefore goes on to the
            // delete call.
            bool positive = false;
            bool other = false;
            for (auto it = a_record.volumeListBegin(); it != a_record.volumeListEnd(); ++it)
                (it->getSMVolumeId() > 0 ? positive : other) = true;
            if (positive && other) {
                // The refusal leaves ran false, so publicEnd fails every volume's event although
                // no delete was tried.
                a_record.setStatus(60411);
                m_errCode = 60310;
                // Turns the code just assigned into its catalogue text, which is then copied to
                // the job; the code must be set before this call.
                getErrCodeAndStr(m_errStr);
                a_record.setErrorCode(m_errCode);
                a_record.setErrorString(m_errStr);
                KXSCA_LOG(a_tag, 0, "%s", m_errStr.c_str());
            } else if (other) {
                // Counts as success, but without a delete event, because nothing was removed.
                result = true;
            } else {
                ran = true;
                if (a_opType == SM_OP_DELETE_REMOTE ? deleteRemoteSnaps() : deleteVolumeSnaps()) {
                    a_record.setRemoteOpStatus(SM_ROS_COMPLETE);
                    postEvent(a_tag, a_eventType, kDeleteOk, "Failed to post snap delete success event.");
                    result = true;
                }
            }
        }
    }
    return publicEnd(a_record, a_tag, result, a_eventType, kDeleteFailed, "Failed to post snap delete failure event.",
                     a_finalLine, true, ran);
}

bool KXSnapClientAPIInternal::deleteVolumeSnaps(SMVolSnapInfo& a_record)
{
    // Only the operation type differs between the two paths. Events are posted as SM_OP_DELETE in
    // both, so a remote delete is reported like a local one.
    const int opType = remoteReplication() != 0 ? SM_OP_DELETE_REMOTE : SM_OP_DELETE;
    return deleteFrame(a_record, opType, "KXSnapClientAPIInternal::deleteVolumeSnaps", SM_OP_DELETE,
                       "Request for deleteVolumeSnaps %s. Status [%d].");
}

bool KXSnapClientAPIInternal::revertVolumeSnaps(SMVolSnapInfo& a_record)
{
    const char* tag = "KXSnapClientAPIInternal::revertVolumeSnaps";
    bool result = false;
    bool ran = false;
    if (initialize(SM_OP_REVERT, tag, a_record)) {
        dumpVolSnapInfo(a_record, tag, KXSCA_LOG_BEGIN);
        ran = true;
        if (a_record.getOpMode() == SM_OPMODE_DBUPDATE) {
            // Success here skips the remote status and the success event, which belong to a revert
            // that went through the full body.
            result = doDBUpdateOnly(SM_OP_REVERT, tag, 0);
        } else if (revertVolumeSnaps()) {
            a_record.setRemoteOpStatus(SM_ROS_COMPLETE);
            postEvent(tag, SM_OP_REVERT, kRevertOk, "Failed to post snap revert success event.");
            result = true;
        }
    }
    return publicEnd(a_record, tag, result, SM_OP_REVERT, kRevertFailed, "Failed to post snap revert failure event.",
                     "Request for revertVolumeSnaps %s. Status [%d].", true, ran);
}

// The list is both input and output: it names the files to revert and is refilled from the text in
// the job after the revert call, even when the revert failed. On the database-only path it is left
// alone.
bool KXSnapClientAPIInternal::revertFiles(SMVolSnapInfo& a_record, std::list<FileInfo_t>& a_files)
{
    const char* tag = "KXSnapClientAPIInternal::revertFiles";
    bool result = false;
    bool ran = false;
    if (initialize(SM_OP_REVERT, tag, a_record)) {
        dumpVolSnapInfo(a_record, tag, KXSCA_LOG_BEGIN);
        if (a_record.getOpMode() == SM_OPMODE_DBUPDATE) {
            ran = true;
            result = doDBUpdateOnly(SM_OP_REVERT, tag, 0);
        } else {
            std::string listText;
            // The list is converted before anything in the job is changed, so a refusal leaves its
            // metadata and flags as they were.
            if (convertFileInfoListToString(a_files, listText) != 0) {
                // A path the list text cannot carry would be read back as
                // other files: nothing is reverted.
                setErrorCode(60305, "A file path cannot be written to the file list.");
                // The job gets status 60412 with the catalogue text for 60305; the detail about
                // the path stays in m_errStr and reaches the log.
                setStatusAndErrorCode(60412, 60305);
                KXSCA_LOG(tag, -1, "Failed to write the list of files to revert. Err [%d:%s].", m_errCode,
                          m_errStr.c_str());
                return publicEnd(a_record, tag, false, SM_OP_REVERT, kFileRevertFailed,
                                 "Failed to post file revert failure event.",
                                 "Request for revertFiles %s. Status [%d].", true);
            }
            // One list per job: the handler reads only the first type-36
            // record, so an existing one is replaced, not joined by another.
            SMVolSnapInfo::MetaDataIterator existing = a_record.metaDataListEnd();
            for (auto it = a_record.metaDataListBegin(); it != a_record.metaDataListEnd(); ++it)
                if (it->getMetaDataType() == kFileListType) {
                    existing = it;
                    break;
                }
            if (existing != a_record.metaDataListEnd()) {
                // The reused record is given the same reference fields and database mode as a new
                // one, so the job looks alike in both cases.
                existing->setRefType(4);
                existing->setRefId(0);
                existing->setMetaData(listText);
                existing->setDbOpMode(static_cast<MMSMDbOpMode>(-1));
            } else {
                SMMetaDataInfo metaData;
                metaData.setMetaDataType(kFileListType);
                metaData.setRefType(4);
                metaData.setRefId(0);
                metaData.setMetaData(listText);
                metaData.setDbOpMode(static_cast<MMSMDbOpMode>(-1));
                a_record.addMetaData(metaData, true);
            }
            // The body called below is the same one a whole-volume revert uses. This flag and the
            // file list must therefore be in the job before the call.
            a_record.setSnapActionFlagsEx(0x20000);

            // Set only now, so a list that could not be written does not count as a body that ran.
            ran = true;
            const bool reverted = revertVolumeSnaps();
            if (!reverted)
                KXSCA_LOG(tag, -1, "File-level revert request failed. Status[%d].Err [%d:%s].", a_record.getStatus(),
                          a_record.getErrorCode(), a_record.getErrorString().c_str());
            // Read from the first list record, the one that carried the request. If the body
            // leaves that record untouched, the text is still the list that was asked for.
            std::string revertedText;
            for (auto it = a_record.metaDataListBegin(); it != a_record.metaDataListEnd(); ++it)
                if (it->getMetaDataType() == kFileListType) {
                    revertedText = it->getMetaData();
                    break;
                }
            if (revertedText.empty()) {
                m_errCode = 60305;
                KXSCA_LOG(tag, -1, "Failed to get list of files reverted. Err [%d:%s].", m_errCode, m_errStr.c_str());
                // The job's error is replaced only when the revert itself succeeded. After a
                // failed revert the job keeps the error it already has, and just the object's own
                // code becomes 60305.
                if (reverted) {
                    a_record.setStatus(60412);
                    a_record.setErrorCode(60305);
                    a_record.setErrorString("Failed to get list of files reverted");
                }
            } else {
                // Emptied first so that the files read back do not pile up behind the requested
                // ones.
                a_files.clear();
                if (convertFileInfoStringToList(revertedText, a_files) == 0) {
                    // Success needs all three: the revert worked, the list came back non-empty,
                    // and it could be parsed.
                    if (reverted) {
                        a_record.setRemoteOpStatus(SM_ROS_COMPLETE);
                        postEvent(tag, SM_OP_REVERT, kFileRevertOk, "Failed to post file revert success event.");
                        result = true;
                    }
                } else {
                    m_errCode = 60306;
                    KXSCA_LOG(tag, -1, "Revert File List Metadata is corrupted. Err [%d].", m_errCode);
                    // As with the missing list, a parse error must not cover up the error of a
                    // revert that had already failed.
                    if (reverted) {
                        a_record.setStatus(60412);
                        a_record.setErrorCode(60306);
                        a_record.setErrorString("Revert File List Metadata is corrupted");
                    }
                }
            }
        }
    }
    return publicEnd(a_record, tag, result, SM_OP_REVERT, kFileRevertFailed,
                     "Failed to post file revert failure event.", "Request for revertFiles %s. Status [%d].", true,
                     ran);
}

// Does without initialize, so the current job and job id are set here, before the checks and the
// parameterless body use them.
bool KXSnapClientAPIInternal::updateVolumeSnaps(SMVolSnapInfo& a_record)
{
    const char* tag = "KXSnapClientAPIInternal::updateVolumeSnaps";
    m_pVolSnapInfo = &a_record;
    m_jobId = a_record.getJobId();
    KXSCA_LOG(tag, 0, "Request for updateVolumeSnaps - JId [%d] TLId [%d].", a_record.getJobId(),
              a_record.getTesselId());
    dumpVolSnapInfo(a_record, tag, KXSCA_LOG_BEGIN);
    bool result = false;
    // Parameters are checked before the client, so an invalid job is turned away without creating
    // one. The second check creates the client if it is absent.
    if (!checkupdateVolumeSnapsParams())
        KXSCA_LOG(tag, -1, "Invalid Parameters. Err [%d:%s].", m_errCode, m_errStr.c_str());
    else if (!checkKXMMSnapAPIObject())
        KXSCA_LOG(tag, -1, "Failed to check KXMMSnapAPI Object. Err [%d:%s].", m_errCode, m_errStr.c_str());
    else
        result = updateVolumeSnaps();
    return publicEnd(a_record, tag, result, 0, 0, nullptr, "Request for updateVolumeSnaps %s. Status [%d].", true);
}

// Ends without publicEnd, so a failed lookup sets no pending reason and posts no event.
bool KXSnapClientAPIInternal::getVolumeSnaps(SMVolSnapInfo& a_record)
{
    const char* tag = "KXSnapClientAPIInternal::getVolumeSnaps";
    m_pVolSnapInfo = &a_record;
    m_jobId = a_record.getJobId();
    KXSCA_LOG(tag, 0, "Request for getVolumeSnaps - JId [%d] TLId [%d].", a_record.getJobId(), a_record.getTesselId());
    dumpVolSnapInfo(a_record, tag, KXSCA_LOG_BEGIN);
    bool result = false;
    if (!checkGetVolumeSnapsParams())
        KXSCA_LOG(tag, -1, "Invalid Parameters. Err [%d:%s].", m_errCode, m_errStr.c_str());
    else if (!checkKXMMSnapAPIObject())
        KXSCA_LOG(tag, -1, "Failed to check KXMMSnapAPI Object. Err [%d:%s].", m_errCode, m_errStr.c_str());
    else
        result = getVolumeSnaps();
    // Code 60355 ends the request early and leaves out the end dump. The caller still receives the
    // result the body gave, not a fixed true.
    if (a_record.getErrorCode() == 60355) {
        KXSCA_LOG(tag, 0, "Request for getVolumeSnaps Succeeded.");
        return result;
    }
    dumpVolSnapInfo(a_record, tag, KXSCA_LOG_END);
    KXSCA_LOG(tag, 0, "Request for getVolumeSnaps %s. Status [%d].", outcome(result), a_record.getStatus());
    return result;
}

// Picks a handler by the engine of each snapshot but passes it the whole list, so with three
// snapshots of engine 3 the same handler runs three times. Handlers must not add or remove list
// entries, since that would invalidate the loop. An empty list succeeds.
bool KXSnapClientAPIInternal::upgradeVolumeSnaps(SMVolSnapInfo& a_record, std::vector<SMSnapShotInfo>& a_snaps)
{
    for (const SMSnapShotInfo& snap : a_snaps) {
        bool ok = true;
        switch (snap.getSnapShotEngineId()) {
        case 1: ok = upgradeNative80(a_record, a_snaps); break;
        case 2: case 8: ok = upgradeHDS80(a_record, a_snaps); break;
        case 3: ok = upgradeNetApp80(a_record, a_snaps); break;
        case 4: case 5: ok = upgradeSymmetrix80(a_record, a_snaps); break;
        case 6: case 7: ok = upgradeClariion80(a_record, a_snaps); break;
        case 9: case 18: ok = upgradeEquallogic80(a_record, a_snaps); break;
        case 14: ok = upgradeXIV80(a_record, a_snaps); break;
        // An engine without a handler, such as 10, is passed over and does not fail the upgrade.
        default: break;
        }
        // Stops at the first failure. Handlers that already ran are not undone here, and later
        // snapshots are not looked at.
        if (!ok)
            return false;
    }
    return true;
}

// Attaches the record before forwarding, because the overload that takes a code and text has no
// record of its own to work on.
bool KXSnapClientAPIInternal::setJPR(SMVolSnapInfo& a_record)
{
    m_pVolSnapInfo = &a_record;
    m_jobId = a_record.getJobId();
    return setJPR(a_record.getErrorCode(), a_record.getErrorString());
}

// Takes create jobs only; any other operation type is logged and returns false. The job's error
// code picks the event: 0 posts the success id, anything else the failure id.
bool KXSnapClientAPIInternal::postInfoEvent(SMVolSnapInfo& a_record)
{
    m_pVolSnapInfo = &a_record;
    m_jobId = a_record.getJobId();
    // Compares with the plain create type, so a job whose type is still pre-create, post-create or
    // remote create is turned down as well.
    if (a_record.getSnapOpType() == SM_OP_CREATE)
        return postInfoEvent(SM_OP_CREATE, a_record.getErrorCode() == 0 ? kCreateOk : kCreateFailed);
    KXSCA_LOG("KXSnapClientAPIInternal::postInfoEvent", 1,
              "This API is meant only for posting Info Events for Snap Create Operation.");
    return false;
}
