/*
 * Prepares an operation: initialize adopts the caller's record, runs the chain of checks that
 * belongs to the operation, then makes sure of the media-management client and applies the
 * multi-storage rule. The checks all read the record through m_pVolSnapInfo, so none may run
 * before it is set. Chains stop at their first failing check, but a per-volume check visits all
 * volumes and marks each bad one before it gives a single verdict. Errors can end up in three
 * places: this object, the job record and the single volume. Most checks only read, but the mount
 * host check also fills in missing host ids.
 */
#include "KXSnapClientAPIInternal.h"

#include "KXClient.h"
#include "SMVolSnapInfo.h"
#include "client/ClientInternal.h"

namespace {

// Tested against the capabilities of the first engine in the job's list, and only for operations
// 10 and 11.
constexpr int kZonedMixedClients = 0x10000000;  // engine capability: volumes of several source clients
constexpr int kSnapLockFlag = 0x80;

} // namespace

// Entry point for each operation. The record is kept by pointer, not copied, so it must outlive
// the operation that follows. On false the operation must not be started; the reason is in the
// object's error code and, for most checks, in the record too.
bool KXSnapClientAPIInternal::initialize(int a_opType, const char* a_name, SMVolSnapInfo& a_record)
{
    m_pVolSnapInfo = &a_record;
    m_jobId = a_record.getJobId();
    // Old errors are dropped before the checks run, so what the record holds afterwards comes from
    // this operation.
    a_record.resetStatusAndError(true);
    // A post-create inside a create keeps the create's accounting for its events.
    if (a_opType != SM_OP_POSTCREATE)
        m_failedVolumes.clear();

    // Going through unsigned turns a negative type into a huge number, so one upper bound catches
    // both ends: -1 becomes 4294967295 and has no chain.
    unsigned int opType = static_cast<unsigned int>(a_opType);
    // Types 8, 9, 13 and anything above 15 skip parameter checking and go straight to the client
    // test.
    bool hasChain = opType <= 15 && opType != 8 && opType != 9 && opType != 13;
    if (hasChain) {
        KXSCA_LOG("KXSnapClientAPIInternal::initialize", 0, "Request for %s - JId [%d] TLId [%d].",
                  a_name ? a_name : "", m_jobId, a_record.getTesselId());
        // Delete, mount, unmount, revert and type 7 start with clean remote-operation fields.
        // These are the job's own fields; the zoning check reads the ones in the volumes, which
        // stay as the caller set them.
        bool resetStep = opType == 1 || opType == 12 || opType == 2 || opType == 3 || opType == 4 || opType == 7;
        if (resetStep) {
            a_record.setRemoteOp(MMSM_RO_NONE);
            a_record.setRemoteOpStatus(SM_ROS_BEGIN);
            a_record.setVmHostId(0);
        }
        bool ok = true;
        // Each chain returns at its first failure. A type added to hasChain without a case of its
        // own would silently get the create checks through the default.
        switch (opType) {
        case 0: ok = checkGetVolumeSnapsParams(); break;
        case 1:
        case 12: ok = checkDeleteVolumeSnapsParams(); break;
        case 2: ok = checkMountVolumesParams(); break;
        case 3: ok = checkUnmountVolumesParams(); break;
        case 4: ok = checkRevertVolumeSnapsParams(a_opType); break;
        case 5:
        case 10: ok = checkPrepareVolumeSnapsParams(a_opType); break;
        case 7: ok = checkReconVolumeSnapsParams(); break;
        default: ok = checkCreateVolumeSnapsParams(a_opType); break;  // 6, 11, 14, 15
        }
        if (!ok)
            return false;
    }
    // Reached only when the parameters are good, so a bad record is reported as such even if the
    // client is not available.
    if (!checkKXMMSnapAPIObject())
        return false;
    // Runs last because it may set a flag on the job, and it resets the job's status again before
    // deciding.
    return checkMultiStorage(a_opType);
}

bool KXSnapClientAPIInternal::checkPrepareVolumeSnapsParams(int a_opType)
{
    // The order matters: the volume list comes first because the per-volume checks pass on an
    // empty list. Snaps, the volume-to-snap map, zoning and copy are not asked for, unlike in the
    // create chain.
    return checkVolumeList() && checkSnapShotEngineId() && checkOpMode() && checkVolumeIdInSMVolumeInfo() &&
           checkSourceClientIdInSMVolumeInfo(a_opType) && checkTesselIdInSMVolumeInfo() &&
           checkJobIdInSMVolumeInfo() && checkArchFileIdInSMVolumeInfo() && checkAppTypeIdInSMVolumeInfo() &&
           checkSourcePathInSMVolumeInfo();
}

bool KXSnapClientAPIInternal::checkCreateVolumeSnapsParams(int a_opType)
{
    // The prepare checks plus snap list, map, zoning and copy id. The lists come first, so an
    // empty one is reported before any volume is examined.
    return checkVolumeList() && checkSnapList() && checkVolSnapMapList() && checkSnapShotEngineId() &&
           checkOpMode() && checkVolumeIdInSMVolumeInfo() && checkSourceClientIdInSMVolumeInfo(a_opType) &&
           checkZoningInfoInSMVolumeInfo() && checkTesselIdInSMVolumeInfo() && checkJobIdInSMVolumeInfo() &&
           checkCopyDetailsInSMVolumeInfo() && checkArchFileIdInSMVolumeInfo() && checkAppTypeIdInSMVolumeInfo() &&
           checkSourcePathInSMVolumeInfo();
}

bool KXSnapClientAPIInternal::checkMountVolumesParams()
{
    // Source clients are not compared here. The mount host check stands last because it can write
    // to the volumes: ids are filled in only once everything else has passed.
    return checkVolumeList() && checkSnapList() && checkVolSnapMapList() && checkSnapShotEngineId() &&
           checkOpMode() && checkVolumeIdInSMVolumeInfo() && checkZoningInfoInSMVolumeInfo() &&
           checkTesselIdInSMVolumeInfo() && checkJobIdInSMVolumeInfo() && checkCopyDetailsInSMVolumeInfo() &&
           checkArchFileIdInSMVolumeInfo() && checkAppTypeIdInSMVolumeInfo() && checkSourcePathInSMVolumeInfo() &&
           checkMountHostIdInSMVolumeInfo();
}

// Shares the mount chain, side effect included: a named host is resolved for an unmount as well,
// and volumes with host id 0 receive its id.
bool KXSnapClientAPIInternal::checkUnmountVolumesParams() { return checkMountVolumesParams(); }

bool KXSnapClientAPIInternal::checkDeleteVolumeSnapsParams()
{
    // Only the volume's identity is checked per volume; job, copy, path and client of the volumes
    // do not matter for a delete.
    return checkVolumeList() && checkSnapList() && checkVolSnapMapList() && checkSnapShotEngineId() &&
           checkOpMode() && checkVolumeIdInSMVolumeInfo();
}

bool KXSnapClientAPIInternal::checkReconVolumeSnapsParams()
{
    // Works without a volume list, so the source client is taken from the job itself, and at least
    // one control host is required.
    return checkSnapList() && checkSnapShotEngineId() && checkOpMode() && checkSourceClientId() && checkOpSource() &&
           checkControlHostList();
}

bool KXSnapClientAPIInternal::checkRevertVolumeSnapsParams(int a_opType)
{
    // The type handed on is 4, for which volumes of several source clients are not allowed, so a
    // revert always needs one common client.
    return checkVolumeList() && checkSnapList() && checkVolSnapMapList() && checkSnapShotEngineId() &&
           checkOpMode() && checkVolumeIdInSMVolumeInfo() && checkSourceClientIdInSMVolumeInfo(a_opType);
}

bool KXSnapClientAPIInternal::checkupdateVolumeSnapsParams()
{
    return checkVolumeList() && checkVolumeIdInSMVolumeInfo();
}

// A get has no mandatory part to test: the record acts as a filter, and its retrieve-valid flags
// say which fields count.
bool KXSnapClientAPIInternal::checkGetVolumeSnapsParams() { return true; }

// Job-record checks: "full" ones mark the job with status -1 too, the others
// only set the object's code.
#define KXSCA_FAIL_FULL(a_function, a_code, a_format, a_value) \
    do {                                                        \
        setErrorCode(a_code, nullptr);                          \
        setStatusAndErrorCode(-1, a_code);                      \
        KXSCA_LOG(a_function, -1, a_format, a_value, m_errCode, m_errStr.c_str()); \
        return false;                                           \
    } while (0)
// Contains a return, so it leaves the check that uses it. The do/while wrapper makes it a single
// statement, which lets it stand under an if without braces.
#define KXSCA_FAIL_CODE(a_function, a_code, a_format, a_value) \
    do {                                                        \
        m_errCode = a_code;                                     \
        KXSCA_LOG(a_function, -1, a_format, a_value, m_errCode, m_errStr.c_str()); \
        return false;                                           \
    } while (0)

bool KXSnapClientAPIInternal::checkVolumeList()
{
    int count = m_pVolSnapInfo->numOfVolume();
    // Guards the per-volume checks and the code that reads the first volume, which is why nearly
    // all chains begin with it. The job itself is marked as failed too.
    if (count == 0)
        KXSCA_FAIL_FULL("KXSnapClientAPIInternal::checkVolumeList", 60114, "Volume List is empty [%d]. Err [%d:%s].",
                        count);
    return true;
}

bool KXSnapClientAPIInternal::checkSnapList()
{
    int count = m_pVolSnapInfo->numOfSnap();
    // Sets the object's code alone: after this failure the record's status is still the one left
    // by the reset in initialize.
    if (count == 0)
        KXSCA_FAIL_CODE("KXSnapClientAPIInternal::checkSnapList", 60120, "Snap List is empty [%d]. Err [%d:%s].",
                        count);
    return true;
}

bool KXSnapClientAPIInternal::checkMetaDataList()
{
    int count = m_pVolSnapInfo->numOfMetaData();
    if (count == 0)
        KXSCA_FAIL_CODE("KXSnapClientAPIInternal::checkMetaDataList", 60121,
                        "MetaData List is empty [%d]. Err [%d:%s].", count);
    return true;
}

bool KXSnapClientAPIInternal::checkVolSnapMapList()
{
    int count = m_pVolSnapInfo->numOfVolSnapMap();
    if (count == 0)
        KXSCA_FAIL_CODE("KXSnapClientAPIInternal::checkVolSnapMapList", 60122,
                        "VolSnapMap List is empty [%d]. Err [%d:%s].", count);
    return true;
}

bool KXSnapClientAPIInternal::checkControlHostList()
{
    int count = m_pVolSnapInfo->numOfControlHost();
    // Needed by the type 7 chain. The multi-storage rule counts the same list but treats an empty
    // one as a single-array job.
    if (count == 0)
        KXSCA_FAIL_CODE("KXSnapClientAPIInternal::checkControlHostList", 60123,
                        "ControlHost List is empty [%d]. Err [%d:%s].", count);
    return true;
}

bool KXSnapClientAPIInternal::checkSnapShotEngineList()
{
    int count = m_pVolSnapInfo->numOfSnapShotEngine();
    if (count == 0)
        KXSCA_FAIL_CODE("KXSnapClientAPIInternal::checkSnapShotEngineList", 60124,
                        "SnapShotEngine List is empty [%d]. Err [%d:%s].", count);
    return true;
}

bool KXSnapClientAPIInternal::checkJobId()
{
    // Tests the id that initialize copied from the record. kNoJob is let through explicitly, since
    // it need not be a positive number.
    if (m_jobId <= 0 && m_jobId != kNoJob)
        KXSCA_FAIL_CODE("KXSnapClientAPIInternal::checkJobId", 60103, "Invalid JobId [%d]. Err [%d:%s].", m_jobId);
    return true;
}

bool KXSnapClientAPIInternal::checkTesselId()
{
    int value = m_pVolSnapInfo->getTesselId();
    if (value <= 0)
        KXSCA_FAIL_CODE("KXSnapClientAPIInternal::checkTesselId", 60104, "Invalid TesselId [%d]. Err [%d:%s].", value);
    return true;
}

bool KXSnapClientAPIInternal::checkArchFileId()
{
    int value = m_pVolSnapInfo->getArchFileId();
    if (value <= 0)
        KXSCA_FAIL_CODE("KXSnapClientAPIInternal::checkArchFileId", 60105, "Invalid ArchFileId [%d]. Err [%d:%s].",
                        value);
    return true;
}

bool KXSnapClientAPIInternal::checkSourceClientId()
{
    // This is the job's own client id. The ids in the volumes are tested separately by
    // checkSourceClientIdInSMVolumeInfo.
    int value = m_pVolSnapInfo->getSourceClientId();
    if (value <= 0)
        KXSCA_FAIL_CODE("KXSnapClientAPIInternal::checkSourceClientId", 60106,
                        "Invalid SourceClientId [%d]. Err [%d:%s].", value);
    return true;
}

bool KXSnapClientAPIInternal::checkSnapShotEngineId()
{
    int value = m_pVolSnapInfo->getSnapShotEngineId();
    // Needs one engine id on the job itself; the engine list may still be empty, which
    // checkMultiStorage and the source client check allow for.
    if (value <= 0)
        KXSCA_FAIL_FULL("KXSnapClientAPIInternal::checkSnapShotEngineId", 60117,
                        "Invalid SnapShotEngineId [%d]. Err [%d:%s].", value);
    return true;
}

bool KXSnapClientAPIInternal::checkCopyDetails()
{
    int type = m_pVolSnapInfo->getCopyParamType();
    int param = m_pVolSnapInfo->getCopyParam();
    // The type decides how the number is read, and so its lower limit. A value of 0 is refused as
    // a copy id with 60107 but accepted as a precedence; any other type is refused with 60109
    // whatever the number.
    if (type == SM_COPY_PARAM_COPYID) {
        if (param < 1)
            KXSCA_FAIL_FULL("KXSnapClientAPIInternal::checkCopyDetails", 60107, "Invalid CopyId [%d]. Err [%d:%s].",
                            param);
    } else if (type == SM_COPY_PARAM_PRECEDENCE) {
        if (param < 0)
            KXSCA_FAIL_FULL("KXSnapClientAPIInternal::checkCopyDetails", 60108,
                            "Invalid Copy Precedence [%d]. Err [%d:%s].", param);
    } else {
        KXSCA_FAIL_FULL("KXSnapClientAPIInternal::checkCopyDetails", 60109, "Invalid CopyParamType [%d]. Err [%d:%s].",
                        type);
    }
    return true;
}

bool KXSnapClientAPIInternal::checkOpSource()
{
    int value = m_pVolSnapInfo->getOpSource();
    // Accepts 1, 2 and 3.
    if (value < 1 || value > 3)
        KXSCA_FAIL_CODE("KXSnapClientAPIInternal::checkOpSource", 60110, "Invalid OpSource [%d]. Err [%d:%s].", value);
    return true;
}

bool KXSnapClientAPIInternal::checkOpMode()
{
    int value = m_pVolSnapInfo->getOpMode();
    // Accepts 1 to 4. Mode 2 is the one that the test-clone calls treat as a database update
    // without touching volumes.
    if (value < 1 || value > 4)
        KXSCA_FAIL_FULL("KXSnapClientAPIInternal::checkOpMode", 60111, "Invalid OpMode [%d]. Err [%d:%s].", value);
    return true;
}

bool KXSnapClientAPIInternal::checkSnapOpType()
{
    if (m_pVolSnapInfo->getSnapOpType() != 0) {
        // The text lives in a local string so that the pointer given to the log stays valid until
        // the macro returns.
        std::string text;
        m_pVolSnapInfo->getSnapOpTypeStr(text);
        KXSCA_FAIL_CODE("KXSnapClientAPIInternal::checkSnapOpType", 60112, "Invalid SnapOpType [%s]. Err [%d:%s].",
                        text.c_str());
    }
    return true;
}

// The per-volume scheme: a_failed marks and logs a failing volume and says
// so; every volume is visited, then one summary decides.
template <typename Failed>
bool KXSnapClientAPIInternal::checkEachVolume(const char* a_function, int a_code, const char* a_summary,
                                              Failed a_failed)
{
    // Counts instead of stopping, so one run shows all bad volumes. An empty list gives 0 failures
    // and passes, so a chain that needs volumes must call checkVolumeList first.
    int failures = 0;
    for (auto it = m_pVolSnapInfo->volumeListBegin(); it != m_pVolSnapInfo->volumeListEnd(); ++it)
        if (a_failed(*it))
            ++failures;
    if (failures == 0)
        return true;
    setErrorCode(a_code, nullptr);
    // Status -1 means that all volumes failed and -2 that some did: with three volumes, one
    // failure gives -2 and three give -1. The summary code is set after the volumes' own codes and
    // replaces them on the object, but not on the volumes.
    setStatusAndErrorCode(failures == m_pVolSnapInfo->numOfVolume() ? -1 : -2, a_code);
    KXSCA_LOG(a_function, -1, a_summary, failures, m_errCode, m_errStr.c_str());
    return false;
}

// One field of each volume, tested with a_bad and shown with a_format.
#define KXSCA_VOLUME_CHECK(a_name, a_code, a_getter, a_bad, a_format, a_summary)                       \
    bool KXSnapClientAPIInternal::a_name()                                                              \
    {                                                                                                   \
        const char* function = "KXSnapClientAPIInternal::" #a_name;                                     \
        return checkEachVolume(function, a_code, a_summary, [&](SMVolumeInfo& a_volume) {               \
            auto value = a_volume.a_getter();                                                           \
            if (!(a_bad))                                                                               \
                return false;                                                                           \
            setErrorCode(a_code, nullptr);                                                              \
            setStatusAndErrorCode(-1, a_code, a_volume);                                                \
            KXSCA_LOG(function, -1, a_format, value, a_volume.getSMVolumeId(), a_volume.getErrorCode(), \
                      a_volume.getErrorString().c_str());                                               \
            return true;                                                                                \
        });                                                                                             \
    }

// The condition is pasted into the macro body, where value is the local filled by the named
// getter, so it can't use another name. The volume format takes four arguments in fixed order:
// value, volume id, code and text. These five checks refuse 0 and negative numbers.
KXSCA_VOLUME_CHECK(checkTesselIdInSMVolumeInfo, 60104, getTesselId, value <= 0,
                   "Invalid tesselId [%d] for Volume [%d]. Err [%d:%s].",
                   "Invalid tesselId set for [%d] volumes. Err [%d:%s].")
KXSCA_VOLUME_CHECK(checkJobIdInSMVolumeInfo, 60103, getJobId, value <= 0,
                   "Invalid JobId [%d] for Volume [%d]. Err [%d:%s].",
                   "Invalid JobId set for [%d] volumes. Err [%d:%s].")
KXSCA_VOLUME_CHECK(checkCopyDetailsInSMVolumeInfo, 60107, getCopyId, value <= 0,
                   "Invalid CopyId [%d] for Volume [%d]. Err [%d:%s].",
                   "Invalid CopyId set for [%d] volumes. Err [%d:%s].")
KXSCA_VOLUME_CHECK(checkArchFileIdInSMVolumeInfo, 60105, getArchFileId, value <= 0,
                   "Invalid ArchFileId [%d] for Volume [%d]. Err [%d:%s].",
                   "Invalid ArchFileId set for [%d] volumes. Err [%d:%s].")
KXSCA_VOLUME_CHECK(checkAppTypeIdInSMVolumeInfo, 60118, getAppTypeId, value <= 0,
                   "Invalid AppTypeId [%d] for Volume [%d]. Err [%d:%s].",
                   "Invalid AppTypeId set for [%d] volumes. Err [%d:%s].")

bool KXSnapClientAPIInternal::checkVolumeIdInSMVolumeInfo()
{
    // Written out because its message shows one number, while the macro also prints the volume id,
    // which here is the value itself.
    const char* function = "KXSnapClientAPIInternal::checkVolumeIdInSMVolumeInfo";
    return checkEachVolume(function, 60125, "Invalid VolumeId set for [%d] volumes. Err [%d:%s].",
                           [&](SMVolumeInfo& a_volume) {
                               int value = a_volume.getSMVolumeId();
                               // Only 0 is refused; a negative id passes, unlike in the checks
                               // made by the macro.
                               if (value != 0)
                                   return false;
                               setErrorCode(60125, nullptr);
                               setStatusAndErrorCode(-1, 60125, a_volume);
                               KXSCA_LOG(function, -1, "Invalid VolumeId [%d]. Err [%d:%s].", value,
                                         a_volume.getErrorCode(), a_volume.getErrorString().c_str());
                               return true;
                           });
}

bool KXSnapClientAPIInternal::checkSourcePathInSMVolumeInfo()
{
    const char* function = "KXSnapClientAPIInternal::checkSourcePathInSMVolumeInfo";
    return checkEachVolume(function, 60119, "Invalid SourcePath set for [%d] volumes. Err [%d:%s].",
                           [&](SMVolumeInfo& a_volume) {
                               // Held as a string object and logged through c_str(), since a
                               // std::string can't be passed to a %s format. That is why the macro
                               // does not serve here.
                               std::string value = a_volume.getSourcePath();
                               if (!value.empty())
                                   return false;
                               setErrorCode(60119, nullptr);
                               setStatusAndErrorCode(-1, 60119, a_volume);
                               KXSCA_LOG(function, -1, "Invalid SourcePath [%s] for Volume [%d]. Err [%d:%s].",
                                         value.c_str(), a_volume.getSMVolumeId(), a_volume.getErrorCode(),
                                         a_volume.getErrorString().c_str());
                               return true;
                           });
}

bool KXSnapClientAPIInternal::checkMountPathInSMVolumeInfo()
{
    const char* function = "KXSnapClientAPIInternal::checkMountPathInSMVolumeInfo";
    return checkEachVolume(function, 60127, "Invalid MountPath set for [%d] volumes. Err [%d:%s].",
                           [&](SMVolumeInfo& a_volume) {
                               std::string value = a_volume.getMountPath();
                               // Only emptiness is tested; whether the path exists on the host is
                               // not looked at.
                               if (!value.empty())
                                   return false;
                               setErrorCode(60127, nullptr);
                               setStatusAndErrorCode(-1, 60127, a_volume);
                               KXSCA_LOG(function, -1, "Invalid MountPath [%s] for Volume [%d]. Err [%d:%s].",
                                         value.c_str(), a_volume.getSMVolumeId(), a_volume.getErrorCode(),
                                         a_volume.getErrorString().c_str());
                               return true;
                           });
}

bool KXSnapClientAPIInternal::checkSourceClientIdInSMVolumeInfo(int a_opType)
{
    const char* function = "KXSnapClientAPIInternal::checkSourceClientIdInSMVolumeInfo";
    SMVolSnapInfo& job = *m_pVolSnapInfo;
    // The first volume sets the client that the others must match; the 0 for an empty list only
    // keeps the code from reading a first volume that isn't there.
    int reference = job.numOfVolume() ? job.volumeListBegin()->getSourceClientId() : 0;
    // With no engine in the list the allowance does not apply.
    bool mixedAllowed = (a_opType == 10 || a_opType == 11) && job.numOfSnapShotEngine() > 0 &&
                        (job.snapEngineListBegin()->getCapabilities() & kZonedMixedClients);
    return checkEachVolume(
        function, 60106, "Invalid SourceClientId set for [%d] volumes. Err [%d:%s].", [&](SMVolumeInfo& a_volume) {
            int value = a_volume.getSourceClientId();
            // Tested before the comparison, so a missing id is reported as missing and not as a
            // mismatch. Such an id is refused even where mixed clients are allowed.
            if (value <= 0) {
                setErrorCode(60106, nullptr);
                setStatusAndErrorCode(-1, 60106, a_volume);
                KXSCA_LOG(function, -1, "Invalid SourceClientId [%d] for Volume [%d]. Err [%d:%s].", value,
                          a_volume.getSMVolumeId(), a_volume.getErrorCode(), a_volume.getErrorString().c_str());
                return true;
            }
            // Clients 7, 7, 9: the third volume gets 60128, and the job ends with status -2 and
            // the summary code 60106. Clients 0, 7, 7: the first gets 60106, the others differ
            // from reference 0 and get 60128, so all three fail and the status is -1.
            if (!mixedAllowed && value != reference) {
                setErrorCode(60128, nullptr);
                setStatusAndErrorCode(-1, 60128, a_volume);
                KXSCA_LOG(function, -1,
                          "Multiple SourceClientIds - SourceClientId[%d-%d] for Volume [%d] is different from that "
                          "of first Volume. Err [%d:%s].",
                          reference, value, a_volume.getSMVolumeId(), a_volume.getErrorCode(),
                          a_volume.getErrorString().c_str());
                return true;
            }
            return false;
        });
}

bool KXSnapClientAPIInternal::checkZoningInfoInSMVolumeInfo()
{
    const char* function = "KXSnapClientAPIInternal::checkZoningInfoInSMVolumeInfo";
    SMVolSnapInfo& job = *m_pVolSnapInfo;
    // The first volume is read below, so an empty list must leave here; calling checkVolumeList
    // reports it with the usual 60114.
    if (job.numOfVolume() == 0)
        return checkVolumeList();
    // A host id above 0 means that the volume is zoned. All volumes have to agree with the first
    // one, and each zoned volume also needs a remote operation above 0.
    int referenceZoning = job.volumeListBegin()->getVmHostId();
    int referenceVolume = job.volumeListBegin()->getSMVolumeId();
    int failures = 0;
    for (auto it = job.volumeListBegin(); it != job.volumeListEnd(); ++it) {
        int zoning = it->getVmHostId();
        // Stays null when the volume agrees with the first but is zoned without a remote
        // operation; the log below uses that to pick its message. The first volume is compared
        // with itself, so it can fail only in this way.
        const char* format = nullptr;
        if (referenceZoning > 0 && zoning <= 0)
            format = "Zoning [%d] is enabled for Volume [%d] while its [%d] not enabled for Volume [%d]. Err [%d:%s].";
        else if (referenceZoning <= 0 && zoning > 0)
            format = "Zoning [%d] is not enabled for Volume [%d] while its [%d] enabled for Volume [%d]. Err [%d:%s].";
        else if (!(zoning > 0 && it->getRemoteOp() <= 0))
            continue;
        // Host ids 4, 0, 4 mark the second volume with 60136, and 0, 3 mark the second as well:
        // either direction of disagreement counts against the later volume.
        setErrorCode(60136, nullptr);
        setStatusAndErrorCode(-1, 60136, *it);
        if (format)
            KXSCA_LOG(function, -1, format, referenceZoning, referenceVolume, zoning, it->getSMVolumeId(),
                      it->getErrorCode(), it->getErrorString().c_str());
        else
            KXSCA_LOG(function, -1, "Invalid Remote Op [%04X] for Volume [%d]. Err [%d:%s].",
                      static_cast<unsigned int>(it->getRemoteOp()), it->getSMVolumeId(), it->getErrorCode(),
                      it->getErrorString().c_str());
        ++failures;
    }
    if (failures == 0)
        return true;
    // The job gets its own summary code 60131, while the volumes keep 60136. The -1 and -2 follow
    // the same rule as in checkEachVolume.
    setStatusAndErrorCode(failures == job.numOfVolume() ? -1 : -2, 60131);
    KXSCA_LOG(function, -1, "Invalid Zoning details for [%d] volumes. Err [%d:%s].", failures, m_errCode,
              m_errStr.c_str());
    return false;
}

// Two modes. With a host name, the name is resolved once, and each volume must have that host's id
// or 0, which is filled in at the end. Without a name, each volume must bring a positive id of its
// own. An example is host 12 with volume ids 0, 12 and 15: the third fails, the status is -2, and
// the first volume is still given 12.
bool KXSnapClientAPIInternal::checkMountHostIdInSMVolumeInfo()
{
    const char* function = "KXSnapClientAPIInternal::checkMountHostIdInSMVolumeInfo";
    SMVolSnapInfo& job = *m_pVolSnapInfo;
    std::string hostName = job.getMountHostName();
    unsigned long hostId = 0;
    if (!hostName.empty()) {
        KXClient client(hostName, 2, 0, nullptr);
        // Zero means success, and hostId is then filled. A name that can't be resolved fails the
        // whole job before any volume is examined or changed.
        if (client.getClientId(hostId) != 0) {
            setErrorCode(60126, nullptr);
            setStatusAndErrorCode(-1, 60126);
            KXSCA_LOG(function, -1, "Unable to get ClientId for Host Name [%s].", hostName.c_str());
            return false;
        }
        std::string mangled = client.getNetworkHostnameMangled();
        KXSCA_LOG(function, 1, "Mount host name:[%s] and retrieved mount host id:[%lu],mangled name:[%s]",
                  hostName.c_str(), hostId, mangled.c_str());
    }
    int flags = job.getSnapActionFlags();
    bool ok = checkEachVolume(
        function, 60126, "Invalid MountHostId set for [%d] volumes. Err [%d:%s].", [&](SMVolumeInfo& a_volume) {
            // The step through unsigned int keeps a negative id from being sign-extended where
            // long has 64 bits: -1 becomes 4294967295 on every platform.
            unsigned long volumeHost = static_cast<unsigned int>(a_volume.getMountHostId());
            if (!hostName.empty()) {
                if (volumeHost == 0 || volumeHost == hostId)
                    return false;
                // With this flag a volume may stay on a different host: in the example above, 15
                // is accepted and remains 15.
                if (flags & kSnapLockFlag) {
                    KXSCA_LOG(function, 1, "Skipping MountHostId Validation as Snap Lock Flag is set - [%d]", flags);
                    return false;
                }
                setErrorCode(60126, nullptr);
                setStatusAndErrorCode(-1, 60126, a_volume);
                KXSCA_LOG(function, -1,
                          "MountHostId [%lu] from MountHostName [%s] is different from MountHostId [%lu] for Volume "
                          "[%d]. Err [%d:%s].",
                          hostId, hostName.c_str(), volumeHost, a_volume.getSMVolumeId(), a_volume.getErrorCode(),
                          a_volume.getErrorString().c_str());
                return true;
            }
            // Tests the signed value on purpose; in volumeHost a negative id would look like a
            // large positive one and pass.
            if (a_volume.getMountHostId() > 0)
                return false;
            setErrorCode(60126, nullptr);
            setStatusAndErrorCode(-1, 60126, a_volume);
            KXSCA_LOG(function, -1, "Invalid MountHostId [%lu] for Volume [%d]. Err [%d:%s].", volumeHost,
                      a_volume.getSMVolumeId(), a_volume.getErrorCode(), a_volume.getErrorString().c_str());
            return true;
        });
    // Done after the check and whatever its result, so volumes that came with 0 have the resolved
    // id when the mount starts. Ids other than 0 are never overwritten.
    if (!hostName.empty() && hostId != 0)
        for (auto it = job.volumeListBegin(); it != job.volumeListEnd(); ++it)
            if (it->getMountHostId() == 0)
                it->setMountHostId(static_cast<int>(hostId));
    return ok;
}
