/*
 * Creates, deletes and lists test-clone environments by preparing a snapshot record and running it
 * through the ordinary mount, unmount and get operations. Each call sets its flags first, then
 * lets initialize adopt and check the record, and only then starts the operation, which takes no
 * arguments and relies on that adopted record. Whatever the outcome, the record is dumped at the
 * end, and a failure copies its error into the job's pending reason through setJPR. Create and
 * delete also post events, whose own failure is logged without changing the result.
 */
#include "KXSnapClientAPIInternal.h"

#include "MMS2BaseError.h"
#include "SMVolSnapInfo.h"
#include "client/ClientInternal.h"

// Test-clone environments: a mount (or unmount) marked as a test clone, and
// a get request for the environments of a source client on a target host.
// The central server's snapshot service does the work.

namespace {

constexpr int kTestCloneMark = 0x800;
constexpr int kTestCloneMarks = 0x1800;  // the mark and the bit that goes with it
// Has the same value as kValidBackupSetId below but goes into a different field: this one is a
// snap action flag, the other a retrieve-valid bit.
constexpr int kListFlags = 0x20000;

// Retrieve-valid bits of the list request.
constexpr int kValidSnapActionFlags = 0x20;
constexpr int kValidSourceClientId = 0x400;
constexpr int kValidMountHostId = 0x10000;
constexpr int kValidRecoveryPointId = 0x40;
constexpr int kValidBackupSetId = 0x20000;

const char* outcome(bool a_result) { return a_result ? "Succeeded" : "Failed"; }

} // namespace

bool KXSnapClientAPIInternal::createTestCloneEnvs(SMVolSnapInfo& a_record)
{
    const char* function = "KXSnapClientAPIInternal::createTestCloneEnvs";
    bool result = false;
    // Added to the caller's flags, so others survive: 0x80 becomes 0x1880. That matters for 0x80,
    // which the mount host check looks at.
    a_record.setSnapActionFlags(a_record.getSnapActionFlags() | kTestCloneMarks);
    // The mount check resolves the named host and gives every volume its id.
    if (!a_record.getMountHostName().empty())
        for (auto it = a_record.volumeListBegin(); it != a_record.volumeListEnd(); ++it)
            it->setMountHostId(0);

    // Clearing the host ids has to come before this call, because its mount check rejects a volume
    // whose non-zero id differs from the named host and fills in the ids that are 0.
    if (initialize(SM_OP_MOUNT, function, a_record)) {
        dumpVolSnapInfo(a_record, function, KXSCA_LOG_BEGIN);
        // The volumes are marked only after the checks have passed, so a rejected record keeps its
        // volume flags.
        for (auto it = a_record.volumeListBegin(); it != a_record.volumeListEnd(); ++it)
            it->setVolumeFlags(it->getVolumeFlags() | kTestCloneMark);
        // In mode 2 only the database is updated: no volume is mounted, and this function posts no
        // success event and leaves the remote status alone.
        if (a_record.getOpMode() == 2) {
            result = doDBUpdateOnly(SM_OP_MOUNT, function, 0);
        } else if (mountVolumes()) {
            a_record.setRemoteOpStatus(SM_ROS_COMPLETE);
            if (!postInfoEvent(SM_OP_MOUNT, 0x20000177))
                KXSCA_LOG(function, 0, "Failed to post create test clone environment success event.");
            result = true;
        }
    }
    dumpVolSnapInfo(a_record, function, KXSCA_LOG_END);
    // Covers a refused record, a failed mount and a failed database update alike, using the error
    // held by the record.
    if (!result) {
        setJPR(a_record.getErrorCode(), a_record.getErrorString());
        if (!postInfoEvent(SM_OP_MOUNT, 0x20000178))
            KXSCA_LOG(function, 0, "Failed to post create test clone environment failure event.");
    }
    KXSCA_LOG(function, 0, "Request for createTestCloneEnvs %s. Status [%d].", outcome(result), a_record.getStatus());
    return result;
}

bool KXSnapClientAPIInternal::deleteTestCloneEnvs(SMVolSnapInfo& a_record)
{
    const char* function = "KXSnapClientAPIInternal::deleteTestCloneEnvss";
    bool result = false;
    // Unlike create, this replaces the caller's flags. Bit 0x80 is therefore gone, and the unmount
    // check can't skip a volume whose mount host differs from the named one.
    a_record.setSnapActionFlags(kTestCloneMark);

    if (initialize(SM_OP_UNMOUNT, function, a_record)) {
        dumpVolSnapInfo(a_record, function, KXSCA_LOG_BEGIN);
        // Same split as in create: mode 2 touches the database alone, and the other modes unmount.
        if (a_record.getOpMode() == 2) {
            result = doDBUpdateOnly(SM_OP_UNMOUNT, function, 0);
        } else if (unmountVolumes()) {
            a_record.setRemoteOpStatus(SM_ROS_COMPLETE);
            if (!postInfoEvent(SM_OP_UNMOUNT, 0x2000017A))
                KXSCA_LOG(function, 0, "Failed to post delete test clone environment success event.");
            result = true;
        }
    }
    dumpVolSnapInfo(a_record, function, KXSCA_LOG_END);
    if (!result) {
        setJPR(a_record.getErrorCode(), a_record.getErrorString());
        if (!postInfoEvent(SM_OP_UNMOUNT, 0x2000017B))
            KXSCA_LOG(function, 0, "Failed to post delete test clone environment failure event.");
    }
    KXSCA_LOG(function, 0, "Request for deleteTestCloneEnvss %s. Status [%d].", outcome(result), a_record.getStatus());
    return result;
}

bool KXSnapClientAPIInternal::getTestCloneEnvs(int a_instance, int a_appId, int a_sourceClientId,
                                               int a_targetClientId, SMVolSnapInfo& a_record)
{
    const char* function = "KXSnapClientAPIInternal::getTestCloneEnvs";
    bool result = false;
    // Set here already, ahead of initialize, because the invalid-argument branch records its error
    // without naming a record and never gets as far as initialize.
    m_pVolSnapInfo = &a_record;
    a_record.setSnapActionFlags(kListFlags);
    a_record.setSourceClientId(a_sourceClientId);
    a_record.setMountHostId(a_targetClientId);
    int valid = kValidSnapActionFlags | kValidSourceClientId | kValidMountHostId;

    bool arguments = true;
    // The instance wins when both ids are given. Instance 5 with application 9 asks for recovery
    // point 5, the 9 is ignored, and the valid bits add up to 0x10460. With instance 0 the backup
    // set 9 is used and they are 0x30420.
    if (a_instance > 0) {
        a_record.setRecoveryPointId(a_instance);
        valid |= kValidRecoveryPointId;
    } else if (a_appId > 0) {
        a_record.setBackupSetId(a_appId);
        valid |= kValidBackupSetId;
    } else {
        KXSCA_LOG(function, 0, "Invalid parameters. Instance[%d] AppId[%d] SourceClientId[%d] TargetClientId[%d]",
                  a_instance, a_appId, a_sourceClientId, a_targetClientId);
        // Not 60101: nothing is wrong with the media-management client.
        setErrorCode(MMS2BaseError::kInvalidRequestArguments, nullptr);
        setStatusAndErrorCode(-1, MMS2BaseError::kInvalidRequestArguments);
        arguments = false;
    }

    if (arguments) {
        a_record.setRetrieveValidFlags(valid);
        // Must precede initialize, which copies the record's job id back into m_jobId; without
        // this line the object would take over whatever id the record came with.
        a_record.setJobId(m_jobId);
        if (initialize(SM_OP_GET, function, a_record)) {
            dumpVolSnapInfo(a_record, function, KXSCA_LOG_BEGIN);
            if (getVolumeSnaps()) {
                a_record.setRemoteOpStatus(SM_ROS_COMPLETE);
                result = true;
            }
        }
    }
    dumpVolSnapInfo(a_record, function, KXSCA_LOG_END);
    if (!result)
        setJPR(a_record.getErrorCode(), a_record.getErrorString());
    KXSCA_LOG(function, 0, "Request for getTestCloneEnvs %s. Status[%d]", outcome(result), a_record.getStatus());
    return result;
}
