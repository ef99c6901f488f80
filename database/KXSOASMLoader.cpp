/*
 * Carries out the OS-level and disk-group steps of mounting, unmounting or reverting snapshot
 * volumes on Oracle ASM, or returns the rebuilt disk view. LoadOSLVMMetaData walks the job's
 * layout records; for each ASM volume a shared LoadCall rebuilds the disks, calls the OS utility
 * and stores the layout back. Mount and finish revert gather a type map during the walk and act on
 * disk groups after it, while unmount and prepare revert release the groups at most once, before
 * the first volume's OS step. Non-ASM volumes take a separate path, before or after the walk. A
 * failed step throws KxException and ends the walk.
 */
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "CRoPath.h"
#include "EvDebug.h"
#include "EvTask.h"
#include "KXPI_Orbrin.h"
#include "KXSOASM.h"
#include "KXSOUtil.h"
#include "KXSnapOSUtil.h"
#include "KxException.h"
#include "SMVolSnapInfo.h"
#include "database/KXSOASMRecords.h"
#include "platform/services/CloneMessages.h"

namespace {

// Also labels the LoadCall helpers, so their log lines and exceptions appear under
// LoadOSLVMMetaData and only the line number tells them apart.
constexpr const char* kLoad =
    "static CRoError KXSOASM::LoadOSLVMMetaData(ASMSnapUtil*, SMVolSnapInfo&, SMVolSnapInfo&, ASMVolumeMap&, "
    "std::__cxx11::list<ASMDiskGroup>&, OSLVM_OPERATION_, std::__cxx11::list<int>&, KXJobID)";
constexpr const char* kNonASM =
    "static void KXSOASM::doNonASMVolumesOperation(std::__cxx11::list<int>&, SMVolSnapInfo&, SMVolSnapInfo&, "
    "OSLVM_OPERATION_, std::string&, KXJobID)";
constexpr const char* kPermanent =
    "static bool KXSOASM::IsPermanentCloneSuccess(Vek::OracleTestCloneMetaData&)";
constexpr const char* kSource = "KXSOASM";

// Bit tested in a volume's extended flags: 0x10001 passes as an ASM volume, 0x00001 does not.
constexpr long kAsmVolumeFlag = 0x10000;
constexpr int kLayoutType = 2;
constexpr int kTestEnvAppInfo = 38;
// The disk-group work is skipped only when this engine id and the kSnapToTape operation type occur
// together.
constexpr int kNativeEngine = 1;
constexpr long long kSnapToTape = 4028;
constexpr int kTestCloneAction = 0x800;
// Tested against the same action flags as kTestCloneAction. When set, kScsiServerEngine replaces
// the job's engine id in the choice of OS utility for ASM volumes.
constexpr int kScsiServerAction = 0x40000000;
constexpr int kScsiServerEngine = 70;

// The fields of the clone record read here.
constexpr uint32_t kCloneType = 0x161CF25C;
constexpr uint32_t kClonePathField = 0x7F5B00;
// Must be both set and nonzero before an unmount asks IsPermanentCloneSuccess.
constexpr uint32_t kPermanentField = 0xA8D6A;
// Consulted only when the clone path text holds no '|'; otherwise the job id comes from the text
// itself.
constexpr uint32_t kCloneJobField = 0x75AE5B;

// The caller passes its own line so the exception points at the failing step and not at this
// helper. Being noreturn, it lets callers go on without a return after it.
[[noreturn]] void raise(const char* a_function, const std::string& a_message, int a_line, int a_code = -1)
{
    throw KxException(a_function, a_message, kSource, a_line, a_code);
}

// Ids that the job does not know are passed over, so a partly matching list is fine and an empty
// one does nothing.
void clearMountPaths(SMVolSnapInfo& a_job, const std::list<int>& a_volumeIds)
{
    for (int id : a_volumeIds)
        if (SMVolumeInfo* volume = a_job.findVolume(id))
            volume->setMountPath("");
}

void setMountStatus(SMVolSnapInfo& a_job, int a_volumeId, int a_status)
{
    if (SMVolumeInfo* volume = a_job.findVolume(a_volumeId))
        volume->setMountStatus(a_status);
}

// Copies status, error code and error text only; volumes and metadata in the job stay as they are.
// Called before a failure is thrown, so the caller can read the cause from the job.
void takeOutcome(SMVolSnapInfo& a_job, const SMVolSnapInfo& a_from)
{
    a_job.setStatus(a_from.getStatus());
    a_job.setErrorCode(a_from.getErrorCode());
    a_job.setErrorString(a_from.getErrorString());
}

// The state one call of the loader shares between its ASM volumes.
struct LoadCall {
    LoadCall(ASMSnapUtil* a_handle, SMVolSnapInfo& a_os, SMVolSnapInfo& a_job, ASMVolumeMap& a_volumeMap,
             std::list<ASMDiskGroup>& a_groups, OSLVM_OPERATION_ a_operation, std::list<int>& a_nonAsmIds,
             int64_t a_jobId)
        : handle(a_handle), os(a_os), job(a_job), volumeMap(a_volumeMap), groups(a_groups), operation(a_operation),
          nonAsmIds(a_nonAsmIds), jobId(a_jobId)
    {
    }

    // Passed on to the KXSOASM calls as received; it is neither checked nor released here. The
    // members below that are references need the caller's objects to outlive this one.
    ASMSnapUtil* handle;
    SMVolSnapInfo& os;
    SMVolSnapInfo& job;
    ASMVolumeMap& volumeMap;
    std::list<ASMDiskGroup>& groups;
    OSLVM_OPERATION_ operation;
    std::list<int>& nonAsmIds;
    int64_t jobId;

    // Suppresses the disk-group unmount, and the final DoASMOperation of a mount. The OS utility
    // still runs for each ASM volume.
    bool skip = false;
    bool testClone = false;
    // Empty unless a clone record was found; a mount hands it to formMap together with testClone.
    std::string clonePath;
    // True while the single disk-group unmount is still due. It is cleared after that unmount, or
    // up front for a permanent clone whose groups must stay mounted.
    bool groupUnmount = true;
    // Filled volume by volume through formMap and consumed by DoASMOperation after the walk, so it
    // has to live as long as the whole call and not just one volume.
    ASMTypeDiskGroupMap typeMap;
    // Handed to each rebuild, to formMap and to the final DoASMOperation, so the three steps work
    // on the same map.
    OsLvmVolMap originMap;

    // May grow the job's metadata list, so hold no reference or iterator into that list across a
    // call.
    void store(SMVolSnapInfo& a_disks, int a_asmVolumeId, int a_metaDataId)
    {
        KXSOASM::StoreOSLVMMetaData(a_disks, job, groups, a_asmVolumeId, operation, false, a_metaDataId, nonAsmIds,
                                    jobId);
    }

    // Adds this volume's disk group, with its disks completed, to the type map.
    void formMap(const SMVolSnapInfo& a_rebuilt, const ASMDiskGroup& a_group, bool a_testClone,
                 const std::string& a_text)
    {
        // A one-element list limits the call to this volume's group. It holds a copy, so changes
        // made to it there do not reach groups.
        std::list<ASMDiskGroup> one{a_group};
        KXSOASM::FormType2DiskgroupMap(handle, a_rebuilt, typeMap, one, originMap, job, operation, a_testClone, a_text,
                                       jobId);
    }

    // The one disk-group unmount of an unmount or prepare revert.
    void unmountGroups(std::list<ASMDiskGroup>::iterator a_group, std::list<int>& a_affected, bool a_source)
    {
        typeMap.clear();
        // Exchanges contents, not list nodes: with groups A, B, C and a_group at C the list
        // becomes C, B, A, and a_group now refers to A. The unmount step does not read a_group
        // afterwards; code added there must allow for this.
        if (!a_source && a_group != groups.begin())
            std::swap(*a_group, groups.front());
        if (!skip)
            KXSOASM::selectAndUnmountASMDiskGroupVolumesForPrepareRevertOrUnmount(handle, typeMap, groups, job,
                                                                                   a_affected, a_source, jobId);
        // Reached also when skip is set, so later volumes do not try again. If the unmount throws,
        // the flag stays true, but the exception ends the walk anyway.
        groupUnmount = false;
    }

    bool runStep(KXSnapOSUtil* a_inner, SMVolSnapInfo& a_rebuilt, std::list<ASMDiskGroup>::iterator a_group,
                 int a_asmVolumeId, int a_metaDataId);
    void loadVolume(const SMMetaDataInfo& a_record, int a_asmVolumeId);
};

// The operation step of one ASM volume (its guarded calls rethrow after
// recording the failure); false fails the volume.
bool LoadCall::runStep(KXSnapOSUtil* a_inner, SMVolSnapInfo& a_rebuilt, std::list<ASMDiskGroup>::iterator a_group,
                       int a_asmVolumeId, int a_metaDataId)
{
    // Needs no OS utility, which is why it is handled before the null check below.
    if (operation == OSLVM_GET_DISK_VOLSNAP) {
        os = a_rebuilt;
        return true;
    }
    // Relies on the enum order: the four OS operations must stay between OSLVM_MOUNT and
    // OSLVM_FINISH_REVERT, or they fail here before any work is done.
    if (operation < OSLVM_MOUNT || operation > OSLVM_FINISH_REVERT)
        return false;
    if (!a_inner) {
        // Nothing runs on the disks, so the disk groups are left alone too.
        KxLogWrite(1, kLoad, __LINE__, jobId, "Unable to get the OS utility for ASM volume [%d]", a_asmVolumeId);
        // On these paths 78 and 88 mark a failed unmount and a failed prepare revert, while 79 and
        // 89 mark success. Mount and finish revert set no volume status here.
        if (operation == OSLVM_UNMOUNT || operation == OSLVM_PREPARE_REVERT)
            setMountStatus(job, a_asmVolumeId, operation == OSLVM_UNMOUNT ? 78 : 88);
        return false;
    }

    // Local to one volume and handed to the group unmount to fill. For volumes that do not run
    // that unmount it stays empty, so clearing mount paths by it changes nothing.
    std::list<int> affected;
    bool outcome = false;
    switch (operation) {
    case OSLVM_MOUNT:
        try {
            // formMap must follow a successful mount, because it takes the disks as mountVolumes
            // left them. It sits inside the try so that its KxException is recorded in the same
            // way.
            outcome = a_inner->mountVolumes(a_rebuilt);
            if (outcome)
                formMap(a_rebuilt, *a_group, testClone, clonePath);
        } catch (const KxException& e) {
            KxLogWrite(1, kLoad, __LINE__, jobId, "mount failed with an error [%s]", e.getMessage().c_str());
            // The rethrow bypasses the store in loadVolume, so the layout has to be stored here or
            // it would be lost.
            store(a_rebuilt, a_asmVolumeId, a_metaDataId);
            takeOutcome(job, a_rebuilt);
            throw;
        }
        break;
    case OSLVM_UNMOUNT:
        // The disk groups go first, then the OS volumes beneath them. Only the first ASM volume
        // gets here with the flag set, and its call covers the groups for the whole job.
        if (groupUnmount) {
            try {
                unmountGroups(a_group, affected, false);
            } catch (const KxException& e) {
                KxLogWrite(1, kLoad, __LINE__, jobId, "Oracle ASM DiskGroup unmount failed with an error [%s]",
                           e.getMessage().c_str());
                clearMountPaths(job, affected);
                for (int id : affected)
                    setMountStatus(job, id, 78);
                // Rethrows the same exception, so its code and text reach the caller and the
                // remaining volumes are not processed.
                throw;
            }
        }
        try {
            outcome = a_inner->unmountVolumes(a_rebuilt);
            // Contents of mount paths are removed only after unmountVolumes returned true; a false
            // result leaves them alone and is marked 78 below.
            if (outcome)
                for (auto volume = a_rebuilt.volumeListBegin(); volume != a_rebuilt.volumeListEnd(); ++volume)
                    KXSOASM::RemoveMountPathContents(*volume, jobId);
        } catch (const KxException& e) {
            clearMountPaths(job, affected);
            setMountStatus(job, a_asmVolumeId, 78);
            KxLogWrite(1, kLoad, __LINE__, jobId, "mount failed with an error [%s]", e.getMessage().c_str());
            store(a_rebuilt, a_asmVolumeId, a_metaDataId);
            takeOutcome(job, a_rebuilt);
            throw;
        }
        clearMountPaths(job, affected);
        // A false result without an exception is only marked here; loadVolume then copies the
        // outcome, stores the layout and raises.
        setMountStatus(job, a_asmVolumeId, outcome ? 79 : 78);
        break;
    case OSLVM_PREPARE_REVERT:
        if (groupUnmount) {
            try {
                // Passing true selects the source groups and leaves the order of groups unchanged,
                // unlike the unmount case.
                unmountGroups(a_group, affected, true);
            } catch (const KxException& e) {
                KxLogWrite(1, kLoad, __LINE__, jobId,
                           "Unmounting the source ASM Diskgroup during prepareRevert operation Failed with an error [%s]",
                           e.getMessage().c_str());
                clearMountPaths(job, affected);
                for (int id : affected)
                    setMountStatus(job, id, 88);
                // The failure came from the group unmount, before prepareRevert could put an
                // outcome into a_rebuilt, so the job's error is set directly instead of through
                // takeOutcome.
                job.setErrorCode(60619);
                job.setStatus(88);
                job.setErrorString(
                    "Failed to unmount source ASM diskgroup for revert operation. Please check RIRI logs");
                throw;
            }
        }
        try {
            outcome = a_inner->prepareRevert(a_rebuilt);
        } catch (const KxException& e) {
            clearMountPaths(job, affected);
            setMountStatus(job, a_asmVolumeId, 88);
            KxLogWrite(1, kLoad, __LINE__, jobId, " OSUtil prepareRevert failed with an error [%s]",
                       e.getMessage().c_str());
            store(a_rebuilt, a_asmVolumeId, a_metaDataId);
            takeOutcome(job, a_rebuilt);
            throw;
        }
        setMountStatus(job, a_asmVolumeId, outcome ? 89 : 88);
        break;
    case OSLVM_FINISH_REVERT:
        try {
            outcome = a_inner->finishRevert(a_rebuilt);
            // The disk groups are only collected here; DoASMOperation handles them after all ASM
            // volumes have finished their revert. The test clone arguments are fixed to false and
            // empty, whatever the job's flags say.
            if (outcome)
                formMap(a_rebuilt, *a_group, false, std::string());
        } catch (const KxException& e) {
            KxLogWrite(1, kLoad, __LINE__, jobId, "OSUtil finishRevert failed with an error [%s]",
                       e.getMessage().c_str());
            takeOutcome(job, a_rebuilt);
            store(a_rebuilt, a_asmVolumeId, a_metaDataId);
            throw;
        }
        break;
    default:
        break;
    }
    return outcome;
}

// One ASM volume: rebuild its disks, run the step, store the layout back.
void LoadCall::loadVolume(const SMMetaDataInfo& a_record, int a_asmVolumeId)
{
    SMVolSnapInfo rebuilt;
    // The dereference depends on the caller having just found this id in the job. Keep that check
    // ahead of any new call to loadVolume.
    KXSOASM::RebuildOSLVMVolSnapInfo(job, a_record, *job.findVolume(a_asmVolumeId), groups, operation, testClone,
                                     rebuilt, volumeMap, originMap, jobId);
    auto group = std::find_if(groups.begin(), groups.end(), [&](const ASMDiskGroup& a_group) {
        return FindASMDiskGroup()(a_group, ASMVolumeInfo(a_asmVolumeId, nullptr, 0));
    });

    int engineId = job.getSnapShotEngineId();
    // Changes only the local engine id, so the job keeps its own. For example, engine 1 with flag
    // 0x40000000 set asks for the utility of engine 70.
    if (job.getSnapActionFlags() & kScsiServerAction) {
        KxLogWrite(0, kLoad, __LINE__, jobId, "Mount using KX SCSI server");
        engineId = kScsiServerEngine;
    }
    // Owned for this volume only. A null result is not an error yet: runStep rejects it for
    // operations that need the utility.
    std::unique_ptr<KXSnapOSUtil> inner(KXSnapOSUtil::getInstance(job.getAppTypeId(), engineId, nullptr));
    // Has to stay ahead of the step and of the log further down that reads the first volume of the
    // list.
    if (rebuilt.numOfVolume() <= 0) {
        KxLogWrite(1, kLoad, __LINE__, jobId, "Empty volume list");
        raise(kLoad, "Empty volume list", __LINE__);
    }

    const int metaDataId = a_record.getMetaDataId();
    const bool outcome = runStep(inner.get(), rebuilt, group, a_asmVolumeId, metaDataId);

    // Held in a local so that the c_str() pointers given to the log calls stay valid.
    const std::string errorText = rebuilt.getErrorString();
    KxLogWrite(0, kLoad, __LINE__, jobId, "From Snap OS Util VolSnap:Status-[%d] Err-[%d:%s].", rebuilt.getStatus(),
               rebuilt.getErrorCode(), errorText.c_str());
    SMVolSnapInfo copy = rebuilt;
    if (!outcome) {
        KxLogWrite(-1, kLoad, __LINE__, jobId,
                   "Failed to mount Volumes. Err [%ld:%s]. VolSnapInfo Status-[%d] Err [%d:%s].",
                   static_cast<long>(rebuilt.getErrorCode()), "", rebuilt.getStatus(), rebuilt.getErrorCode(),
                   errorText.c_str());
        logRecordDump(kLoad, __LINE__, jobId, "Failed during OS mount operation: tmpVolSnapInfoObj DumpStr [%s]",
                      rebuilt);
        // Even a failed step has its outcome and its layout saved in the job before the exception
        // leaves.
        takeOutcome(job, rebuilt);
        store(copy, a_asmVolumeId, metaDataId);
        raise(kLoad, "Failed to mount Volumes in osutil layer", __LINE__);
    }
    logRecordDump(kLoad, __LINE__, jobId, "before calling DoASMOperation: tmpVolSnapInfoObj DumpStr [%s]", rebuilt);
    KxLogWrite(7, kLoad, __LINE__, jobId, "+++ccid [%d]", copy.volumeListBegin()->getTesselId());
    logRecordDump(kLoad, __LINE__, jobId, "BEFORE CALLING STORE: tmpVolSnapInfoObj DumpStr [%s]", copy);
    store(copy, a_asmVolumeId, metaDataId);
}

// Splits on the separator and drops empty pieces, so positions count non-empty pieces only: "a||b"
// gives "a" and "b". An empty text gives no pieces.
std::vector<std::string> nonEmptyPieces(const std::string& a_text, char a_separator)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start <= a_text.size()) {
        size_t end = a_text.find(a_separator, start);
        if (end == std::string::npos)
            end = a_text.size();
        // A leading, doubled or trailing separator makes end equal start and adds nothing.
        if (end > start)
            pieces.push_back(a_text.substr(start, end - start));
        // When no separator is left, end is the text size, so this goes one past it and ends the
        // loop.
        start = end + 1;
    }
    return pieces;
}

} // namespace

// Errors from DoASMOperation are raised with their product code, so a result that is returned is
// not an error. Callers must be ready for KxException, with volumes earlier in the walk already
// processed.
CRoError KXSOASM::LoadOSLVMMetaData(ASMSnapUtil* a_handle, SMVolSnapInfo& a_os, SMVolSnapInfo& a_job,
                                    ASMVolumeMap& a_volumeMap, std::list<ASMDiskGroup>& a_groups,
                                    OSLVM_OPERATION_ a_operation, std::list<int>& a_nonAsmIds, int64_t a_jobId)
{
    CRoError result = CRoError::Success();
    KxLogWrite(7, kLoad, __LINE__, a_jobId, "ENTER");
    EvTask task(a_jobId, 0, nullptr, false);
    const long long operationType = task.getOperationType();
    KxLogWrite(7, kLoad, __LINE__, a_jobId, "EngineId = %d Operation Type =%lu ", a_job.getSnapShotEngineId(),
               static_cast<unsigned long>(operationType));

    LoadCall call(a_handle, a_os, a_job, a_volumeMap, a_groups, a_operation, a_nonAsmIds, a_jobId);
    if (a_job.getSnapShotEngineId() == kNativeEngine && operationType == kSnapToTape) {
        call.skip = true;
        KxLogWrite(0, kLoad, __LINE__, a_jobId, "ASM mount skipped for snaptotape.");
    }
    call.testClone = (a_job.getSnapActionFlags() & kTestCloneAction) != 0;
    if (call.testClone) {
        auto record = std::find_if(a_job.metaDataListBegin(), a_job.metaDataListEnd(),
                                   isSnapMetaDataAndType(0, kTestEnvAppInfo));
        // A missing record is only logged: the load goes on with testClone still true and an empty
        // clone path.
        if (record == a_job.metaDataListEnd()) {
            KxLogWrite(1, kLoad, __LINE__, a_jobId, "Unable to find clone metadata SM_MDT_TEST_ENV_APP_INFO");
        } else {
            Vek::OracleTestCloneMetaData clone;
            clone.unserialize(record->getMetaData());
            call.clonePath = clone.getstring(9, 18, kCloneType, kClonePathField);
            // Keeps the part before the first '|' and strips its trailing slashes:
            // "/u01/clone/|x|y|512" becomes "/u01/clone". Text without a '|' is used unchanged,
            // slashes included.
            const size_t bar = call.clonePath.find('|');
            if (bar != std::string::npos) {
                call.clonePath.erase(bar);
                while (!call.clonePath.empty() && call.clonePath.back() == '/')
                    call.clonePath.pop_back();
            }
            // The order matters: isSet guards the read of the field, and the status file is looked
            // up only when everything else holds.
            if (a_operation == OSLVM_UNMOUNT && clone.isSet(10, kCloneType, kPermanentField) &&
                clone.getint64(22, kCloneType, kPermanentField) != 0 && IsPermanentCloneSuccess(clone)) {
                KxLogWrite(0, kLoad, __LINE__, a_jobId, "Permanent clone creation detected, not unmounting diskgroup");
                call.groupUnmount = false;
            }
        }
    }

    std::string text;
    // Non-ASM volumes come before the ASM walk when mounting or finishing a revert, and after it
    // when unmounting or preparing one. A failure here therefore stops the call before any ASM
    // volume is touched.
    if ((a_operation == OSLVM_MOUNT || a_operation == OSLVM_FINISH_REVERT) && !a_nonAsmIds.empty())
        doNonASMVolumesOperation(a_nonAsmIds, a_job, a_os, a_operation, text, a_jobId);

    // The links by metadata id, first in record order: the store only
    // changes metadata during the walk, so the links stay as indexed.
    std::unordered_map<int, int> volumeOfEntry;
    // emplace leaves an existing key alone: if metadata id 7 is linked to volume 2 and later to
    // volume 5, volume 2 is used.
    for (auto link = a_job.volSnapMapListBegin(); link != a_job.volSnapMapListEnd(); ++link)
        volumeOfEntry.emplace(link->getMetaDataId(), link->getSMVolumeId());

    // By position, counting afresh: the store appends snapshot metadata.
    for (int position = 0; position < a_job.numOfMetaData(); ++position) {
        const SMMetaDataInfo& entry = *(a_job.metaDataListBegin() + position);
        if (entry.getMetaDataType() != kLayoutType)
            continue;
        const SMMetaDataInfo record = entry;  // the store may move the list
        auto link = volumeOfEntry.find(record.getMetaDataId());
        if (link == volumeOfEntry.end()) {
            KxLogWrite(1, kLoad, __LINE__, a_jobId, "Unable to find metadata id [%d] in SMVolSnapInfo table",
                       record.getMetaDataId());
            continue;
        }
        const SMVolumeInfo* volume = a_job.findVolume(link->second);
        if (!volume) {
            KxLogWrite(1, kLoad, __LINE__, a_jobId, "Unable to find volume id [%d] in SMVolume table", link->second);
            continue;
        }
        // Volumes without the flag are not lost: they are served through a_nonAsmIds.
        if (!(volume->getVolumeFlagsEx() & kAsmVolumeFlag)) {
            KxLogWrite(2, kLoad, __LINE__, a_jobId, "Skipping NON ASM  Volume id [%d]", link->second);
            continue;
        }
        call.loadVolume(record, link->second);
    }

    // Reached only when every ASM volume in the walk succeeded, since a failed one throws out of
    // loadVolume.
    switch (a_operation) {
    case OSLVM_MOUNT:
        if (call.skip) {
            KxLogWrite(0, kLoad, __LINE__, a_jobId, "Skip ASM operation for isSkipASMOpForBLB");
            break;
        }
        // Acts on all the disk groups that formMap collected, in one call after their disks have
        // been mounted.
        result = DoASMOperation(a_handle, call.typeMap, a_job, false, call.originMap, a_jobId);
        if (result.IsError())
            raise(kLoad, "Mount failed, error=" + result.AsString(eErrorOutputMessage), __LINE__,
                  result.GetProductCode());
        break;
    case OSLVM_FINISH_REVERT:
        result = DoASMOperation(a_handle, call.typeMap, a_job, true, call.originMap, a_jobId);
        if (result.IsError())
            raise(kLoad, "Revert failed, error=" + result.AsString(eErrorOutputMessage), __LINE__,
                  result.GetProductCode());
        break;
    case OSLVM_UNMOUNT:
    case OSLVM_PREPARE_REVERT:
        if (!a_nonAsmIds.empty())
            doNonASMVolumesOperation(a_nonAsmIds, a_job, a_os, a_operation, text, a_jobId);
        break;
    case OSLVM_GET_DISK_VOLSNAP:
        logRecordDump(kLoad, __LINE__, a_jobId, "OS level SMVolumeInfo %s", a_os);
        break;
    default:
        break;
    }
    KxLogWrite(7, kLoad, __LINE__, a_jobId, "EXIT");
    return result;
}

// Exchanges data between the job and a_os, runs one OS operation on a_os as a whole, and exchanges
// it back. A null utility or a false result throws; an exception from the operation itself passes
// straight through, without the exchange back.
void KXSOASM::doNonASMVolumesOperation(const std::list<int>& a_ids, SMVolSnapInfo& a_job, SMVolSnapInfo& a_os,
                                       OSLVM_OPERATION_ a_operation, std::string& a_text, int64_t a_jobId)
{
    updateSnapAndMetaData(a_ids, a_job, a_os, a_jobId);
    std::unique_ptr<KXSnapOSUtil> util(
        KXSnapOSUtil::getInstance(a_job.getAppTypeId(), a_job.getSnapShotEngineId(), nullptr));
    a_os.setJobId(static_cast<int>(a_jobId));
    // Dumping the whole object is costly enough to be done only when level 7 is logged.
    if (KxLogEnabled(7)) {
        a_os.dump(a_text);
        KxLogWrite(7, kNonASM, __LINE__, a_jobId, " BEFORE PERFORMING OS OPERATION [%d]  tmp SMvolSnapInfo dump\n[%s]",
                   static_cast<int>(a_operation), a_text.c_str());
    }
    a_text.clear();

    const char* name = "";
    // Stays null for an operation without a case below; then no utility is needed, done remains
    // true and only the two exchanges happen.
    bool (KXSnapOSUtil::*run)(SMVolSnapInfo&) = nullptr;
    switch (a_operation) {
    case OSLVM_MOUNT:
        name = "MOUNT operation";
        run = &KXSnapOSUtil::mountVolumes;
        break;
    case OSLVM_UNMOUNT:
        name = "UNMOUNT operation";
        run = &KXSnapOSUtil::unmountVolumes;
        break;
    case OSLVM_PREPARE_REVERT:
        name = "PREPARE REVERT operation";
        run = &KXSnapOSUtil::prepareRevert;
        break;
    case OSLVM_FINISH_REVERT:
        name = "FINISH REVERT operation";
        run = &KXSnapOSUtil::finishRevert;
        break;
    default:
        break;
    }
    bool done = true;
    if (run) {
        if (!util) {
            KxLogWrite(1, kNonASM, __LINE__, a_jobId, "Unable to get the OS utility for the %s", name);
            throw KxException(kNonASM, std::string("Failed to perform ") + name, kSource, __LINE__, -1);
        }
        done = ((*util).*run)(a_os);
    }
    // The same call as at the start with the two objects swapped. It precedes the check of done,
    // so the results of a failed operation reach the job too.
    updateSnapAndMetaData(a_ids, a_os, a_job, a_jobId);
    if (!done) {
        takeOutcome(a_job, a_os);
        const std::string error = a_os.getErrorString();
        KxLogWrite(1, kNonASM, __LINE__, a_jobId,
                   "  OS  OPERATION [%s]  failed with an error [%s] tmp SMvolSnapInfo dump\n[%s]", name, error.c_str(),
                   a_text.c_str());
        throw KxException(kNonASM, std::string("Failed to perform ") + name, kSource, __LINE__, -1);
    }
}

// Finds the clone's job id, then reads that job's status file. A true result makes the unmount
// leave the disk groups mounted.
bool KXSOASM::IsPermanentCloneSuccess(const Vek::OracleTestCloneMetaData& a_clone)
{
    const std::string text = a_clone.getstring(9, 18, kCloneType, kClonePathField);
    long long cloneJobId = 0;
    if (text.find('|') != std::string::npos) {
        const std::vector<std::string> pieces = nonEmptyPieces(text, '|');
        // Takes the fourth non-empty piece: "/u01/clone|x|y|512" gives 512. With fewer pieces, or
        // a fourth that does not start with a number, the id stays 0 and the answer is false.
        if (pieces.size() >= 4)
            cloneJobId = std::strtoll(pieces[3].c_str(), nullptr, 10);
    } else {
        cloneJobId = a_clone.getint64(28, kCloneType, kCloneJobField);
    }
    if (cloneJobId == 0)
        return false;

    // Job id 512 gives a path ending in "/KX_JobResults/2/0/512/CLONE_STATUS".
    const std::string path = KXPI_Orbrin::getJobResultsDirectory(EvDebug::getClientName()) + "/KX_JobResults/2/0/" +
                             std::to_string(cloneJobId) + "/CLONE_STATUS";
    KxLogWrite(0, kPermanent, __LINE__, 0, "CLONE_STATUS file [%s]", path.c_str());
    // Means that no state could be read: the file is absent, cannot be opened or does not match
    // the expected text.
    int state = -1;
    if (CRoPath::Exists(path.c_str())) {
        if (FILE* file = std::fopen(path.c_str(), "r")) {
            int read = -1;
            if (std::fscanf(file, "CLONE_STATE=%d\n", &read) == 1)
                state = read;
            std::fclose(file);
        } else {
            // Saved at once, because later library calls may overwrite errno.
            const int error = errno;
            KxLogWrite(-1, kPermanent, __LINE__, 0, "Failed to open the clone status file, error [%d] [%s]", error,
                       path.c_str());
        }
    }
    // An unread state counts as success, just like 3, 4 and 5. So "CLONE_STATE=4" or a missing
    // file gives true, and "CLONE_STATE=2" gives false.
    return state == -1 || state == 3 || state == 4 || state == 5;
}
