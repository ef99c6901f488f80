/*
 * Runs snapshot operations for volumes that live on ASM disk groups by wrapping the utility of the
 * underlying host. Device-level calls are passed to a freshly created inner utility, with a fixed
 * answer when there is none. Job-level operations share one frame, driven by a constant
 * description of each operation: it prepares the ASM library and handle, splits the job into ASM
 * disk groups and other volumes, runs a body, releases the handle and turns exceptions into an
 * error on the job. Discovery replaces ASM volumes by their member disks and stores the results as
 * layouts; the other operations hand over to a metadata loader.
 */
#include "KXSnapOSUtilASM.h"

#include <cstring>
#include <memory>

#include "EvDebug.h"
#include "EvTask.h"
#include "FXErrorUtil.h"
#include "KXClient.h"
#include "KXPI_Focus.h"
#include "KXSOASM.h"
#include "KxException.h"
#include "SMVolumeInfo.h"
#include "database/KXSOASMRecords.h"
#include "unix/KXSnapUNIXUtil.h"

namespace {

constexpr const char* kSource = "KXSnapOSUtilASM";
constexpr long kAsmVolumeFlag = 0x10000;
constexpr const char* kLogPrefix = "unable to perform asm specific operation: ";
constexpr const char* kUnknownText = "unable to perform asm specific operation: unknown exception";
constexpr int kNativeEngine = 1;
constexpr long long kSnapToTape = 4028;

// Runs a_call on a fresh inner utility, deleted afterwards (also when the
// call throws); a_fallback when there is none.
template <class Result, class Call>
Result forward(KXSnapOSUtil* a_inner, Result a_fallback, Call a_call)
{
    // The result type is deduced from a_fallback, so the fallback also fixes what the call's
    // answer is converted to: true or false gives bool, 0 gives int.
    if (!a_inner)
        return a_fallback;
    std::unique_ptr<KXSnapOSUtil> inner(a_inner);
    return a_call(*inner);
}

} // namespace

KXSnapOSUtilASM::KXSnapOSUtilASM() = default;

KXSnapOSUtilASM::~KXSnapOSUtilASM() = default;

// The caller owns the returned utility; forward deletes it. The result is null when this object
// has no record to take the application type and engine from.
KXSnapOSUtil* KXSnapOSUtilASM::innerUtility() const
{
    if (!m_pVolSnapInfo)
        return nullptr;
    return KXSnapOSUtil::getInstance(m_pVolSnapInfo->getAppTypeId(), m_pVolSnapInfo->getSnapShotEngineId(), nullptr);
}

// --- forwarders -----------------------------------------------------------

bool KXSnapOSUtilASM::refreshBus(const char* a_arg1, const char** a_arg2, const char** a_arg3)
{
    return forward(innerUtility(), true, [&](KXSnapOSUtil& u) { return u.refreshBus(a_arg1, a_arg2, a_arg3); });
}

int KXSnapOSUtilASM::getDeviceList(const char* a_arg1, const char* a_arg2, char a_separator, int a_length,
                                   char* a_buffer)
{
    return forward(innerUtility(), 0, [&](KXSnapOSUtil& u) {
        return u.getDeviceList(a_arg1, a_arg2, a_separator, a_length, a_buffer);
    });
}

KXSO::DeviceInfo KXSnapOSUtilASM::getDeviceInfo(const char* a_arg1, const char* a_device)
{
    // This is the answer when there is no inner utility, so it is cleared first; otherwise the
    // caller would read indeterminate fields.
    KXSO::DeviceInfo none;
    std::memset(&none, 0, sizeof(none));
    return forward(innerUtility(), none, [&](KXSnapOSUtil& u) { return u.getDeviceInfo(a_arg1, a_device); });
}

bool KXSnapOSUtilASM::detectHBAlist(const char* a_arg1, const char* a_arg2, char* a_hbaList, short& a_hbaLength,
                                    char* a_wwnList, short& a_wwnLength, short& a_count)
{
    return forward(innerUtility(), true, [&](KXSnapOSUtil& u) {
        return u.detectHBAlist(a_arg1, a_arg2, a_hbaList, a_hbaLength, a_wwnList, a_wwnLength, a_count);
    });
}

bool KXSnapOSUtilASM::detectHBA(const char* a_arg1, const char* a_arg2, char* a_buffer, short& a_length,
                                bool& a_found)
{
    return forward(innerUtility(), true,
                   [&](KXSnapOSUtil& u) { return u.detectHBA(a_arg1, a_arg2, a_buffer, a_length, a_found); });
}

bool KXSnapOSUtilASM::getiSCSIInitiatorNodeName(const char* a_name, char* a_buffer, short& a_length)
{
    return forward(innerUtility(), true,
                   [&](KXSnapOSUtil& u) { return u.getiSCSIInitiatorNodeName(a_name, a_buffer, a_length); });
}

// The device conversions are the same on every host road: they ask for the
// Oracle host utility of the native engine, record or not.
bool KXSnapOSUtilASM::ConvertCharToBlockDevice(const char* a_device, char* a_out)
{
    // Without a utility nothing is written to a_out, so the fallback is false here, unlike the
    // true of most forwarders that return bool.
    return forward(KXSnapOSUtil::getInstance(22, 1, nullptr), false,
                   [&](KXSnapOSUtil& u) { return u.ConvertCharToBlockDevice(a_device, a_out); });
}

bool KXSnapOSUtilASM::ConvertBlockToCharDevice(const char* a_device, char* a_out)
{
    return forward(KXSnapOSUtil::getInstance(22, 1, nullptr), false,
                   [&](KXSnapOSUtil& u) { return u.ConvertBlockToCharDevice(a_device, a_out); });
}

bool KXSnapOSUtilASM::getSCSIInterfaceListv2(const std::string& a_arg1, const std::string& a_arg2,
                                             std::vector<std::string>& a_list1, std::vector<std::string>& a_list2)
{
    return forward(innerUtility(), true,
                   [&](KXSnapOSUtil& u) { return u.getSCSIInterfaceListv2(a_arg1, a_arg2, a_list1, a_list2); });
}

bool KXSnapOSUtilASM::getDeviceListv2(const std::string& a_arg1, const std::string& a_arg2,
                                      std::vector<std::string>& a_devices)
{
    return forward(innerUtility(), true,
                   [&](KXSnapOSUtil& u) { return u.getDeviceListv2(a_arg1, a_arg2, a_devices); });
}

// Without a host utility the clone cannot be cleaned up: false keeps it mounted.
bool KXSnapOSUtilASM::cleanupAppForTestEnv(SMVolSnapInfo& a_job)
{
    // The utility is chosen from the job passed in, not from m_pVolSnapInfo, so this works even
    // when the object holds no record of its own.
    return forward(KXSnapOSUtil::getInstance(a_job.getAppTypeId(), a_job.getSnapShotEngineId(), nullptr), false,
                   [&](KXSnapOSUtil& u) { return u.cleanupAppForTestEnv(a_job); });
}

CRoError KXSnapOSUtilASM::removeDevice(SMSnapInfo& a_snap)
{
    return forward(innerUtility(), CRoError::Success(), [&](KXSnapOSUtil& u) { return u.removeDevice(a_snap); });
}

CRoError KXSnapOSUtilASM::mountVolumes(SMMetaDataInfo& a_group, std::vector<SMVolumeInfo>& a_volumes,
                                       std::vector<SMSnapInfo>& a_snaps, std::vector<SMMetaDataInfo>& a_metaData)
{
    return forward(innerUtility(), CRoError::Success(),
                   [&](KXSnapOSUtil& u) { return u.mountVolumes(a_group, a_volumes, a_snaps, a_metaData); });
}

CRoError KXSnapOSUtilASM::unmountVolumes(SMMetaDataInfo& a_group, std::vector<SMVolumeInfo>& a_volumes,
                                         std::vector<SMSnapInfo>& a_snaps, std::vector<SMMetaDataInfo>& a_metaData)
{
    return forward(innerUtility(), CRoError::Success(),
                   [&](KXSnapOSUtil& u) { return u.unmountVolumes(a_group, a_volumes, a_snaps, a_metaData); });
}

// --- fixed answers --------------------------------------------------------

CRoError KXSnapOSUtilASM::getVolumeInfo(SMVolumeInfo&, std::list<std::string>&, std::vector<SMMetaDataInfo>&,
                                        std::vector<SMMetaDataInfo>::iterator&)
{
    return FXErrorUtil::ErrorOS(
        FXCodeLocation(kSource,
                       "virtual CRoError KXSnapOSUtilASM::getVolumeInfo(SMVolumeInfo&, std::list<std::string>&, "
                       "std::vector<SMMetaDataInfo>&, std::vector<SMMetaDataInfo>::iterator&)",
                       __LINE__),
        1, "KXSnapOSUtilASM not implemented getVolumeInfo");
}

int KXSnapOSUtilASM::CheckDiskStatus(const char*) { return 0; }

// --- the frame of the job-level operations ------------------------------------

// The client whose ASM instance serves the operation. An unmount whose first
// volume names no mount host runs on this host: its client, or when the
// application manager does not know it, the source client.
uint32_t KXSnapOSUtilASM::frameClientId(const SMVolumeInfo& a_first, const FrameOperation& a_operation) const
{
    if (!a_operation.mountHostClient)
        return static_cast<uint32_t>(a_first.getSourceClientId());
    unsigned long clientId = static_cast<unsigned long>(a_first.getMountHostId());
    // Only operations marked localClient replace a missing mount host. For the others, a mount
    // host id of 0 is returned as it is.
    if (clientId == 0 && a_operation.localClient) {
        const std::string name = KXPI_Focus::getFocusClientName(true);
        KxLogWrite(2, a_operation.function, __LINE__, m_jobId,
                   "mount hostid is null trying to fetch clientId for the local client [%s] from AppMgr", name.c_str());
        KXClient client(name, 2, 0, nullptr);
        // A result other than 0 means the lookup failed, and the source client then stands in for
        // the local one.
        if (client.getClientId(clientId) != 0) {
            KxLogWrite(2, a_operation.function, __LINE__, m_jobId,
                       "Failed to get clientId Assume sourceclientId and try to do the unmount");
            clientId = static_cast<unsigned long>(a_first.getSourceClientId());
        }
    }
    return static_cast<uint32_t>(clientId);
}

// Clearing the pointer makes a second call do nothing. That matters because runFrame releases on
// success and again in its handlers, which also run when something after the first release throws.
// The object is destroyed before the library interface is freed.
void KXSnapOSUtilASM::releaseHandle(FrameState& a_state)
{
    if (a_state.handle) {
        KXSOASM::DestroyAsmSnapObj(a_state.handle);
        a_state.handle = nullptr;
        KXSOASM::free_asmsnapapi();
    }
}

// Returns true when the body ran through. Exceptions do not leave the try block: they become false
// plus an error on the job, and an error text already on the job is kept.
bool KXSnapOSUtilASM::runFrame(SMVolSnapInfo& a_job, const FrameOperation& a_operation)
{
    const char* function = a_operation.function;
    // The line is a parameter because __LINE__ inside the lambda would name this spot instead of
    // the failing step.
    auto raise = [function](const std::string& a_message, int a_line) {
        throw KxException(function, a_message, kSource, a_line, -1);
    };
    FrameState state;
    state.operation = &a_operation;
    // A native snapshot-to-tape copy leaves the disk groups alone: no
    // library, parameters or handle.
    auto tapeCheck = [&]() {
        // Only state.skip is set here. The rest of the frame still runs, so volumes are sorted and
        // the body is called, but with a null handle and parameters that were not initialised.
        EvTask task(m_jobId, 0, nullptr, false);
        if (a_job.getSnapShotEngineId() == kNativeEngine && task.getOperationType() == kSnapToTape) {
            state.skip = true;
            KxLogWrite(0, function, __LINE__, 0, "Native Engine, ASM mount skipped for snaptotape.");
        }
    };
    try {
        setJobID(a_job.getJobId());
        // Unmount checks before its dump, mount after it.
        if (a_operation.tapeCheck && a_operation.localClient)
            tapeCheck();
        // The level is tested first so that the whole job is not turned into text when the message
        // would be dropped.
        if (a_operation.dumpPrefix && KxLogEnabled(7)) {
            std::string text;
            a_job.dump(text);
            KxLogWrite(7, function, __LINE__, a_operation.body == &KXSnapOSUtilASM::discoverBody ? m_jobId : 0,
                       a_operation.dumpPrefix, text.c_str());
        }
        if (a_operation.tapeCheck && !a_operation.localClient)
            tapeCheck();
        if (!state.skip && !KXSOASM::init_asmsnapapi())
            raise("Unable to load libTolvane library", __LINE__);
        // This has to precede the use of the first volume below, since dereferencing the begin
        // iterator of an empty list is undefined.
        if (a_job.numOfVolume() <= 0) {
            KxLogWrite(2, function, __LINE__, m_jobId, "Empty volume list");
            raise("Empty volume list", __LINE__);
        }
        // With copyJob the working record starts with all volumes of the job; without it, the
        // record starts empty and receives only the non-ASM volumes in the loop below.
        if (a_operation.copyJob)
            state.working = a_job;
        state.working.setOpMode(SM_OPMODE_HARDWARE);

        // The first volume stands for the whole job: its Tessel id and client select the ASM
        // parameters used for every disk group.
        const SMVolumeInfo& first = *a_job.volumeListBegin();
        const uint32_t clientId = frameClientId(first, a_operation);
        if (!state.skip) {
            state.result = KXSOASM::InitializeASMSpecificParameters(static_cast<uint32_t>(first.getTesselId()),
                                                                    clientId, state.params, m_jobId);
            if (state.result.IsError()) {
                KxLogWrite(0, function, __LINE__, m_jobId, "Failed in InitializeASMSpecificParameters:%s",
                           state.result.AsString().c_str());
                raise("Failed in InitializeASMSpecificParameters", __LINE__);
            }
            state.handle = KXSOASM::CreateAsmSnapObj(state.params, m_oEvent, 0);
            if (!state.handle) {
                KxLogWrite(2, function, __LINE__, m_jobId, "Failed to allocate memory for ASMSnapUtil");
                raise("Failed to allocate memory for ASMSnapUtil", __LINE__);
            }
        }
        DebugWaitFor("get_asm_diskgroup_details", 0);

        const bool discovery = a_operation.body == &KXSnapOSUtilASM::discoverBody;
        // Splits the job by one flag bit. Flags 0x10001 masked with 0x10000 leave 0x10000, so the
        // volume becomes a disk group; flags 0x1 leave 0, so its id goes to otherVolumeIds.
        for (auto volume = a_job.volumeListBegin(); volume != a_job.volumeListEnd(); ++volume) {
            if (!(volume->getVolumeFlagsEx() & kAsmVolumeFlag)) {
                // Discovery works on a copy of the job; the others on a
                // record of the other volumes alone.
                state.otherVolumeIds.push_back(discovery ? volume->getSMVolumeId()
                                                         : state.working.addVolume(*volume, false));
                continue;
            }
            const std::string path = volume->getSourcePath();
            ASMDiskGroup group;
            group.m_dgName = KXSOASM::GetASMDgNameFromSourcePath(path);
            group.m_volumeId = volume->getSMVolumeId();
            // The name identifies the group in the steps that follow, so one path that yields no
            // name fails the whole operation, not just that volume.
            if (group.m_dgName.empty())
                raise("Unexpected format in asm sourcepath [" + path + " ] ASM dg name cannot be empty", __LINE__);
            if (!discovery) {
                group.m_tesselId = volume->getTesselId();
                KxLogWrite(2, function, __LINE__, m_jobId, "got asm dg name [%s]", group.m_dgName.c_str());
            }
            // The group is moved from here, so anything that reads it, like the log line above,
            // has to come earlier.
            state.groups.push_back(std::move(group));
        }

        (this->*a_operation.body)(a_job, state);

        // Released before the closing dump, so the handle is gone even if the dump throws; the
        // handler's own release then finds a null pointer.
        releaseHandle(state);
        if (a_operation.doneTitle)
            a_job.dump(a_operation.doneTitle);
        return true;
    } catch (const KxException& e) {
        const std::string text = kLogPrefix + e.getMessage();
        KxLogWrite(1, function, __LINE__, m_jobId, "%s", text.c_str());
        // The first error wins. When discoverBody has copied the inner utility's code and text to
        // the job, both survive; if that text was empty, the operation's own code and message
        // replace them.
        if (a_job.getErrorString().empty()) {
            a_job.setErrorCode(a_operation.errorCode);
            a_job.setErrorString(a_operation.prefixedText ? text : e.getMessage());
        }
        releaseHandle(state);
        return false;
    } catch (...) {
        releaseHandle(state);
        KxLogWrite(1, function, __LINE__, m_jobId, "%s", kUnknownText);
        if (a_job.getErrorString().empty()) {
            // The code is set in any case, but the text only when the operation asks for it, so a
            // job can end with an error code and an empty text.
            a_job.setErrorCode(a_operation.errorCode);
            if (a_operation.unknownText)
                a_job.setErrorString(kUnknownText);
        }
        return false;
    }
}

// These tables are filled by position, so their values must follow the member order of
// FrameOperation. A member inserted in the middle would silently shift the flags, since
// neighbouring bools convert without complaint.
const KXSnapOSUtilASM::FrameOperation KXSnapOSUtilASM::s_discover = {
    "virtual bool KXSnapOSUtilASM::discoverVolumeDetails(SMVolSnapInfo&)", "1: xdrInfo DumpStr [%s]", 60102,
    true, false, false, true, "ASM discoverVolumeDetails", &KXSnapOSUtilASM::discoverBody, OSLVM_DISCOVER,
    false, false};
const KXSnapOSUtilASM::FrameOperation KXSnapOSUtilASM::s_mount = {
    "virtual bool KXSnapOSUtilASM::mountVolumes(SMVolSnapInfo&)", "3: xdrInfo DumpStr [%s]", 60614,
    false, true, false, true, nullptr, &KXSnapOSUtilASM::loadBody, OSLVM_MOUNT, true, false};
const KXSnapOSUtilASM::FrameOperation KXSnapOSUtilASM::s_unmount = {
    "virtual bool KXSnapOSUtilASM::unmountVolumes(SMVolSnapInfo&)", "4: xdrInfo DumpStr [%s]", 60616,
    false, true, true, true, nullptr, &KXSnapOSUtilASM::loadBody, OSLVM_UNMOUNT, true, true};
// Both revert steps report the same error code, 60618, so the code alone does not tell which one
// failed; the function name in the log does.
const KXSnapOSUtilASM::FrameOperation KXSnapOSUtilASM::s_prepareRevert = {
    "virtual bool KXSnapOSUtilASM::prepareRevert(SMVolSnapInfo&)", nullptr, 60618,
    false, false, true, true, nullptr, &KXSnapOSUtilASM::loadBody, OSLVM_PREPARE_REVERT, false, false};
const KXSnapOSUtilASM::FrameOperation KXSnapOSUtilASM::s_finishRevert = {
    "virtual bool KXSnapOSUtilASM::finishRevert(SMVolSnapInfo&)", nullptr, 60618,
    false, false, false, false, nullptr, &KXSnapOSUtilASM::loadBody, OSLVM_FINISH_REVERT, false, false};

// The public operations differ only in the table they pass, so a change to runFrame affects all
// five.
bool KXSnapOSUtilASM::discoverVolumeDetails(SMVolSnapInfo& a_job) { return runFrame(a_job, s_discover); }
bool KXSnapOSUtilASM::mountVolumes(SMVolSnapInfo& a_job) { return runFrame(a_job, s_mount); }
bool KXSnapOSUtilASM::unmountVolumes(SMVolSnapInfo& a_job) { return runFrame(a_job, s_unmount); }
bool KXSnapOSUtilASM::prepareRevert(SMVolSnapInfo& a_job) { return runFrame(a_job, s_prepareRevert); }
bool KXSnapOSUtilASM::finishRevert(SMVolSnapInfo& a_job) { return runFrame(a_job, s_finishRevert); }

// Each ASM volume becomes one disk volume per member disk in the working
// record; the inner utility discovers them with the other volumes, and the
// disk-level results are stored as the ASM volumes' layout entries.
void KXSnapOSUtilASM::discoverBody(SMVolSnapInfo& a_job, FrameState& a_state)
{
    const char* function = s_discover.function;
    // The working record is a copy of the job, so the ASM volumes must go before the inner utility
    // sees it, or they would be discovered next to their own disks. The job itself keeps them.
    for (const ASMDiskGroup& group : a_state.groups) {
        const SMVolumeInfo* volume = a_job.findVolume(static_cast<int>(group.m_volumeId));
        const std::string path = volume ? volume->getSourcePath() : std::string();
        KxLogWrite(2, function, __LINE__, m_jobId, "++++deleting smvolumeid-[%d] [%s] [%s] from OS volumes",
                   static_cast<int>(group.m_volumeId), group.m_dgName.c_str(), path.c_str());
        KXSOASM::deleteVolume(a_state.working, static_cast<int>(group.m_volumeId));
    }

    // The groups arrive from runFrame with a name and volume id but no disks. This call has to
    // succeed before the loop below, which reads m_disks.
    if (KXSOASM::getASMDiskGroupDetails(a_state.groups, a_state.handle) != 0) {
        KxLogWrite(2, function, __LINE__, m_jobId, "getASMDiskGroupDetails failed ");
        throw KxException(function, "getASMDiskGroupDetails failed ", kSource, __LINE__, -1);
    }
    std::unique_ptr<KXSnapOSUtil> inner(
        KXSnapOSUtil::getInstance(a_job.getAppTypeId(), a_job.getSnapShotEngineId(), nullptr));
    if (!inner)
        throw KxException(function, "Failed to get OS utility for discovery", kSource, __LINE__, -1);

    ASMVolumeMap volumeMap;
    for (const ASMDiskGroup& group : a_state.groups) {
        SMVolumeInfo* asmVolume = a_job.findVolume(static_cast<int>(group.m_volumeId));
        if (!asmVolume || !(asmVolume->getVolumeFlagsEx() & kAsmVolumeFlag))
            continue;
        // An ASM volume with id 5 whose group has three disks yields three volumes in the working
        // record, and volumeMap[5] lists their three ids. That map is the only link from the disk
        // results back to the ASM volume.
        for (const ASMDisk& disk : group.m_disks) {
            SMVolumeInfo diskVolume = *asmVolume;
            // The disk volume is a copy of the ASM volume, so its paths are replaced: the group
            // name is kept as the original path and the device path becomes the source path.
            diskVolume.setOriginalSourcePath(group.m_dgName);
            diskVolume.setSourcePath(disk.m_devicePath);
            diskVolume.setVolumeFlags(static_cast<int>(asmVolume->getVolumeFlags() & ~kAsmVolumeFlag));
            // The copy still carries the id of the ASM volume, so the id to remember is the one
            // addVolume returns.
            const int id = a_state.working.addVolume(std::move(diskVolume), true);
            // Each disk sets the same value. A group without disks sets nothing and gets no
            // volumeMap entry, so no layout is stored for its volume.
            asmVolume->setSourceGUID(asmVolume->getSourcePath());
            volumeMap[asmVolume->getSMVolumeId()].push_back(id);
        }
    }
    logRecordDump(function, __LINE__, m_jobId, "2: xdrInfo DumpStr [%s]", a_job);

    const bool discovered = inner->discoverVolumeDetails(a_state.working);
    const std::string workingText = a_state.working.getErrorString();
    KxLogWrite(2, function, __LINE__, m_jobId, "From ASMSnap OS Util VolSnap:Status-[%d] Err-[%d:%s].",
               a_state.working.getStatus(), a_state.working.getErrorCode(), workingText.c_str());
    if (!discovered) {
        setError(60102, m_errString);
        KxLogWrite(-1, function, __LINE__, m_jobId,
                   "Failed to discover Volume Details. Err [%d:%s]. VolSnapInfo Status-[%d] Err [%d:%s].", m_errCode,
                   m_errString.c_str(), a_state.working.getStatus(), a_state.working.getErrorCode(),
                   workingText.c_str());
        // Copied before the throw because the handler in runFrame leaves an existing error text
        // alone; this way the job reports the cause from the inner utility rather than the general
        // message below.
        a_job.setStatus(a_state.working.getStatus());
        a_job.setErrorCode(a_state.working.getErrorCode());
        a_job.setErrorString(workingText);
        throw KxException(function, "Failed to discover Volume Details in osutil layer", kSource, __LINE__, -1);
    }
    // The other volumes come first. This call overwrites job metadata that has the same id, so
    // layouts stored earlier could be replaced by a working entry that happens to share their id.
    KXSOASM::updateSnapAndMetaData(a_state.otherVolumeIds, a_state.working, a_job, m_jobId);
    KXSOASM::StoreDiscoverVolumeData(a_state.working, a_job, volumeMap, a_state.groups, m_jobId);
}

// The loader does the work and records the outcome on the job; what it
// returns is not looked at.
void KXSnapOSUtilASM::loadBody(SMVolSnapInfo& a_job, FrameState& a_state)
{
    // One body serves mount, unmount and both revert steps; the operation value from the table
    // tells the loader which one it is. After a tape skip the handle passed below is null.
    const FrameOperation* operation = a_state.operation;
    logRecordDump(operation->function, __LINE__, 0, "BEFORE CALLING LoadOSLVMMetaData: xdrInfo DumpStr [%s]", a_job);
    // Starts empty and is dropped on return; unlike in discovery, nothing here reads it after the
    // call.
    ASMVolumeMap volumeMap;
    KXSOASM::LoadOSLVMMetaData(a_state.handle, a_state.working, a_job, volumeMap, a_state.groups,
                               operation->operation, a_state.otherVolumeIds, m_jobId);
}
