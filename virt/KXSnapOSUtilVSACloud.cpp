/*
 * Serves the snapshot OS utility's calls for cloud volumes by bookkeeping on the job's records
 * instead of work on local disks. Construction loads a handler library and, for the engine ids it
 * knows, creates a handler object through the library's exported factory; discoverVolumeDetails is
 * the call that passes work on to it. Mounting goes from volume id to snapshot id to snapshot
 * device through the job's map list, and writes that device into the volume. The job is reached
 * through a borrowed pointer, which finishRevert and prepareRevert store, so the job must outlive
 * its use in mountVolumes.
 */
#include "KXSnapOSUtilVSACloud.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <unordered_map>

#include "CRoLibrary.h"
#include "FXErrorUtil.h"
#include "IVSASnapHandler.h"
#include "KxException.h"
#include "LocalStatus.h"
#include "SMVolSnapInfo.h"

namespace {

// Used by the constructors that are given no job id; prepareRevert later replaces it with the
// job's own id.
constexpr long kNoJobId = -123456;
constexpr const char* kSnapHandlerLibrary = "libHestrova.so";
constexpr const char* kNotSupported = "Operation not supported for Amazon";
// mountVolumes accepts a snapshot in this state only; a single snapshot in another state fails the
// call before a volume is changed.
constexpr int kSnapReady = 12;
constexpr int kMounted = 59;
// This is bit 32, just beyond a 32-bit integer, so the flags need a 64-bit type. When it is set,
// discovery goes to the handler and getVolumeInfo leaves the volume's source fields alone.
constexpr long kVMCentricFlag = 0x100000000L;

// Two instance types count as Azure. The answer decides whether engine 58 gets a handler and which
// route discoverVolumeDetails takes.
bool isAzure(int a_type) { return a_type == VSINSTANCE_TYPE_AZURE || a_type == VSINSTANCE_TYPE_AZURE_V2; }

// The line number in the code location is this helper's own whoever calls it, so a_function is
// what tells the refused operations apart.
CRoError notSupported(const char* a_function)
{
    return FXErrorUtil::ErrorOS(FXCodeLocation("KXSnapOSUtilVSACloud", a_function, __LINE__), -1, kNotSupported);
}

// The snapshot id of the first volume-snapshot map of each volume.
std::unordered_map<int, int> firstMapOfVolume(const SMVolSnapInfo& a_job)
{
    std::unordered_map<int, int> snapOfVolume;
    // The emplace call ignores a volume id that is already present, so the first map wins: entries
    // 5 to 11 and then 5 to 12 leave 5 to 11. Assigning through the index operator would keep the
    // last one instead.
    for (auto map = a_job.volSnapMapListBegin(); map != a_job.volSnapMapListEnd(); ++map)
        snapOfVolume.emplace(map->getSMVolumeId(), map->getSMSnapId());
    return snapOfVolume;
}

} // namespace

// With no instance type the Azure test fails, so engine 58 gets no handler from this constructor.
KXSnapOSUtilVSACloud::KXSnapOSUtilVSACloud(int a_engineId)
{
    InitKXSnapOSUtilVSACloud(a_engineId, VSINSTANCE_TYPE_NONE, kNoJobId);
}

KXSnapOSUtilVSACloud::KXSnapOSUtilVSACloud(int a_engineId, VirtualServerInstanceType a_instanceType)
{
    InitKXSnapOSUtilVSACloud(a_engineId, a_instanceType, kNoJobId);
}

KXSnapOSUtilVSACloud::KXSnapOSUtilVSACloud(int a_engineId, VirtualServerInstanceType a_instanceType, long a_jobId)
{
    InitKXSnapOSUtilVSACloud(a_engineId, a_instanceType, a_jobId);
}

// The handler goes first, because DeleteVSASnapHandler needs m_pLibrary to find the exported
// delete function. When that succeeds it has already freed the library object and nulled the
// pointer, so the last delete does nothing; when the lookup fails the pointer is still set and is
// freed here.
KXSnapOSUtilVSACloud::~KXSnapOSUtilVSACloud()
{
    DeleteVSASnapHandler(m_pSnapHandler);
    m_pSnapHandler = nullptr;
    delete m_pLibrary;
}

// Returns true even when the library or the handler could not be obtained, and the constructors
// ignore the result. Code that uses m_pSnapHandler must therefore test it for null first, as
// discoverVolumeDetails does.
bool KXSnapOSUtilVSACloud::InitKXSnapOSUtilVSACloud(int a_engineId, VirtualServerInstanceType a_instanceType,
                                                    long a_jobId)
{
    // All members must be set before the load: LoadVSASnapHandlerDLL takes a non-null m_pLibrary
    // as already loaded, and the choice of handler reads the engine id and the instance type.
    m_pLibrary = nullptr;
    m_pSnapHandler = nullptr;
    m_iEngineId = a_engineId;
    m_instanceType = a_instanceType;
    m_jobId = a_jobId;
    if (!LoadVSASnapHandlerDLL())
        m_oDebug.DebugLvl("bool KXSnapOSUtilVSACloud::InitKXSnapOSUtilVSACloud(int, VirtualServerInstanceType, long int)",
                          1, m_jobId, "Failed to load VSA Snap handler DLL");
    // The handler receives the address of the job pointer, not the job, because finishRevert and
    // prepareRevert assign that pointer later.
    if (m_pSnapHandler)
        m_pSnapHandler->init(&m_pVolSnapInfo, m_jobId);
    return true;
}

// True means that the library is loaded, not that a handler exists: an engine id without a handler
// leaves m_pSnapHandler null and the result is still true. A repeated call returns at once and
// creates no second handler.
bool KXSnapOSUtilVSACloud::LoadVSASnapHandlerDLL()
{
    if (m_pLibrary)
        return true;
    CRoLibrary* library = new (std::nothrow) CRoLibrary(false);
    if (!library) {
        m_oDebug.DebugLvl("bool KXSnapOSUtilVSACloud::LoadVSASnapHandlerDLL()", 1, m_jobId,
                          "ERROR: Memory allocation for CRoLibrary failed.");
        return false;
    }
    CRoError error = library->Load(kSnapHandlerLibrary, true);
    if (error.IsError()) {
        m_oDebug.DebugLvl("bool KXSnapOSUtilVSACloud::LoadVSASnapHandlerDLL()", 1, m_jobId,
                          "ERROR: LoadLibrary(%s) failed! Err=[%s]", kSnapHandlerLibrary, error.AsString().c_str());
        delete library;
        return false;
    }
    // The library must be stored before the handler is created. CreateVSASnapHandler calls back
    // into this method while m_pLibrary is null, so the opposite order would recurse without end.
    m_pLibrary = library;
    m_pSnapHandler = CreateVSASnapHandler();
    return true;
}

// Picks a handler kind from the engine id and asks the library's factory for it. Null means that
// the library or its factory could not be reached, the engine has no handler, or the factory set
// none.
IVSASnapHandler* KXSnapOSUtilVSACloud::CreateVSASnapHandler()
{
    const char* function = "IVSASnapHandler* KXSnapOSUtilVSACloud::CreateVSASnapHandler()";
    if (!m_pLibrary) {
        m_oDebug.DebugLvl(function, 1, m_jobId, "Load VSA Snap handler library.");
        if (!LoadVSASnapHandlerDLL()) {
            m_oDebug.DebugLvl(function, 1, m_jobId, "Load Library Failed");
            return nullptr;
        }
        // The load has already run this method again with the library in place and stored the
        // result, so calling the factory here would make a second handler.
        return m_pSnapHandler;
    }
    void* address = nullptr;
    CRoError error = m_pLibrary->GetAddress("CreateVSASnapHandlerObject", address);
    // The error is only logged; the null test on the address decides whether to go on.
    if (error.IsError())
        m_oDebug.DebugLvl(function, 1, m_jobId, "ERROR: GetAddress for CreateVSASnapHandlerObject failed[%s]",
                          error.AsString().c_str());
    if (!address)
        return nullptr;
    // Zero stands for no match and ends the method before the factory is called. Engines 60, 80
    // and 82 are matched by id alone, while 58 also needs an Azure instance type: 58 with another
    // type stays at 0 and yields null.
    int kind = 0;
    if (m_iEngineId == 60)
        kind = VSA_SNAP_HANDLER_CLOUD_60;
    else if (m_iEngineId == 80)
        kind = VSA_SNAP_HANDLER_CLOUD_80;
    else if (m_iEngineId == 82)
        kind = VSA_SNAP_HANDLER_CLOUD_82;
    else if (m_iEngineId == 58 && isAzure(m_instanceType)) {
        m_oDebug.DebugLvl(function, 1, m_jobId, "Azure Snap Handler");
        kind = VSA_SNAP_HANDLER_AZURE;
    }
    if (kind == 0)
        return nullptr;
    IVSASnapHandler* handler = nullptr;
    reinterpret_cast<CreateVSASnapHandlerObject_t>(address)(kind, &handler);
    return handler;
}

// Also frees the library object, so it ends the use of the library and not just of one handler.
// m_pSnapHandler is not cleared here; the caller must do that, as the destructor does. A failed
// lookup leaves both the handler and the library as they were.
bool KXSnapOSUtilVSACloud::DeleteVSASnapHandler(IVSASnapHandler* a_handler)
{
    if (!m_pLibrary)
        return true;
    void* address = nullptr;
    CRoError error = m_pLibrary->GetAddress("DeleteVSASnapHandlerObject", address);
    if (error.IsError()) {
        m_oDebug.DebugLvl("bool KXSnapOSUtilVSACloud::DeleteVSASnapHandler(IVSASnapHandler*)", 1, m_jobId,
                          "ERROR: Failed to map method DeleteVSASnapHandlerObject [%s]", error.AsString().c_str());
        return false;
    }
    // The object goes back to the library whose factory made it, which keeps creation and
    // destruction on the same side of the library boundary.
    if (address && a_handler)
        reinterpret_cast<DeleteVSASnapHandlerObject_t>(address)(a_handler);
    delete m_pLibrary;
    m_pLibrary = nullptr;
    return true;
}

// The device and HBA queries down to detectHBAlistForVMware, getDeviceInfo apart, return false or
// -1 and leave their output arguments untouched, so a caller must not read those after the call.
bool KXSnapOSUtilVSACloud::refreshBus(const char*, const char**, const char**) { return false; }
int KXSnapOSUtilVSACloud::getDeviceList(const char*, const char*, char, int, char*) { return -1; }

KXSO::DeviceInfo KXSnapOSUtilVSACloud::getDeviceInfo(const char*, const char*)
{
    KXSO::DeviceInfo info;
    // The zeroed record is the whole answer. Clearing it bytewise requires DeviceInfo to stay
    // plain data; a member with a constructor, such as a string, would be corrupted.
    std::memset(&info, 0, sizeof(info));
    return info;
}

bool KXSnapOSUtilVSACloud::detectHBAlist(const char*, const char*, char*, short&, char*, short&, short&)
{
    return false;
}
bool KXSnapOSUtilVSACloud::detectHBA(const char*, const char*, char*, short&, bool&) { return false; }
bool KXSnapOSUtilVSACloud::getiSCSIInitiatorNodeName(const char*, char*, short&) { return false; }
bool KXSnapOSUtilVSACloud::detectHBAlistForVMware(const char*, const char*, char*, short&, char*, short&, short&)
{
    return false;
}
int KXSnapOSUtilVSACloud::CheckDiskStatus(const char*) { return 0; }
bool KXSnapOSUtilVSACloud::cleanupAppForTestEnv(SMVolSnapInfo&) { return false; }
bool KXSnapOSUtilVSACloud::cleanupForMining(SMVolSnapInfo&) { return false; }
// The SQL and subclient hooks return 0 without reading or changing their arguments.
int KXSnapOSUtilVSACloud::prepareSQLConnection(const std::string&, KXSimpleDBConnObject&) { return 0; }
int KXSnapOSUtilVSACloud::attachSQLDB(const std::string&, const std::wstring&, std::list<std::wstring>&) { return 0; }
int KXSnapOSUtilVSACloud::detachSQLDB(SMVolSnapInfo&) { return 0; }
int KXSnapOSUtilVSACloud::cleanDoNotBackupSubclient(int, const std::string&) { return 0; }

bool KXSnapOSUtilVSACloud::isGroupingMetaDataType(short, SMVolSnapInfo&)
{
    m_oDebug.DebugLvl("KXSnapOSUtilVSACloud::isGroupingMetaDataType", 3, m_jobId, kNotSupported);
    return false;
}

// This and the next four disk operations fail with the same error and ignore their arguments.
// mountVolumes and unmountVolumes do not go through them, so they work in spite of these refusals.
CRoError KXSnapOSUtilVSACloud::DoMount(const std::string&, const std::string&, const std::string&, const std::string&,
                                       short)
{
    return notSupported("KXSnapOSUtilVSACloud::DoMount");
}
CRoError KXSnapOSUtilVSACloud::DoUnMount(const std::string&, const std::string&)
{
    return notSupported("KXSnapOSUtilVSACloud::DoUnMount");
}
CRoError KXSnapOSUtilVSACloud::DoMount1(const std::string&, const std::string&, const std::string&,
                                        const std::string&, std::string&, short)
{
    return notSupported("KXSnapOSUtilVSACloud::DoMount1");
}
CRoError KXSnapOSUtilVSACloud::DoUnMount1(const std::string&, const std::string&, const std::string&)
{
    return notSupported("KXSnapOSUtilVSACloud::DoUnMount1");
}
CRoError KXSnapOSUtilVSACloud::PrepareDiskForRemoval(const std::string&)
{
    return notSupported("KXSnapOSUtilVSACloud::PrepareDiskForRemoval");
}

// Removes nothing: the device is logged and success is returned, so a cleanup that calls this is
// not stopped by it.
CRoError KXSnapOSUtilVSACloud::removeDevice(SMSnapInfo& a_snap)
{
    m_oDebug.DebugLvl("KXSnapOSUtilVSACloud::removeDevice", 3, m_jobId, "Source Amazon path [%s]",
                      a_snap.getSnapDevice().c_str());
    return CRoError::Success();
}

bool KXSnapOSUtilVSACloud::finishRevert(SMVolSnapInfo& a_job)
{
    m_oDebug.DebugLvl("KXSnapOSUtilVSACloud::finishRevert", 1, m_jobId, "Amazon device snap, skipping this check...");
    // Only the address is kept, so the job must stay alive for as long as this object may use it.
    m_pVolSnapInfo = &a_job;
    return true;
}

// Chooses the route from the first volume alone and applies it to the whole job. A VM-centric or
// Azure volume sends the job to the handler, which must exist; otherwise the base class does the
// discovery.
bool KXSnapOSUtilVSACloud::discoverVolumeDetails(SMVolSnapInfo& a_job)
{
    const char* function = "KXSnapOSUtilVSACloud::discoverVolumeDetails";
    bool vmCentric = false, azure = false;
    std::string source;
    // The first volume may be read only if there is one. An empty job leaves both flags false and
    // so goes to the base class.
    if (a_job.numOfVolume() > 0) {
        const SMVolumeInfo& first = *a_job.volumeListBegin();
        vmCentric = (first.getVolumeFlagsEx() & kVMCentricFlag) != 0;
        azure = isAzure(a_job.getHypervisorType(first.getSMVolumeId()));
        source = first.getSourcePath();
    }
    m_oDebug.DebugLvl(function, 3, m_jobId, "isVMCentric [%d] , isAzure [%d]", vmCentric ? 1 : 0, azure ? 1 : 0);
    if (!vmCentric && !azure)
        return KXSnapOSUtil::discoverVolumeDetails(a_job);
    if (vmCentric)
        m_oDebug.DebugLvl(function, 3, m_jobId, "VSA V2 snapshot [%s]", source.c_str());
    if (!m_pSnapHandler) {
        m_oDebug.DebugLvl(function, 1, m_jobId, "ERROR: VSA SnapHandler object is NULL");
        return false;
    }
    return m_pSnapHandler->discoverVolumeDetails(a_job);
}

// A cloud volume has no separate local device, so its source path serves as device, GUID and list
// entry alike. A VM-centric volume returns success early, with nothing added to a_devices and its
// fields unchanged.
CRoError KXSnapOSUtilVSACloud::getVolumeInfo(SMVolumeInfo& a_volume, std::list<std::string>& a_devices,
                                             std::vector<SMMetaDataInfo>& a_metaData,
                                             std::vector<SMMetaDataInfo>::iterator& a_position)
{
    const char* function = "KXSnapOSUtilVSACloud::getVolumeInfo";
    // The position is set to the end of the list on both paths, so the caller must compare it
    // before dereferencing it.
    a_position = a_metaData.end();
    if (a_volume.getVolumeFlagsEx() & kVMCentricFlag) {
        m_oDebug.DebugLvl(function, 3, m_jobId, "VM Name [%s]", a_volume.getSourcePath().c_str());
        return CRoError::Success();
    }
    a_devices.push_back(a_volume.getSourcePath());
    a_volume.setSourceGUID(a_volume.getSourcePath());
    a_volume.setSourceDevice(a_volume.getSourcePath());
    m_oDebug.DebugLvl(function, 3, m_jobId, "Source Amazon path [%s]", a_volume.getSourcePath().c_str());
    return CRoError::Success();
}

// Attaches nothing. It first checks that the snapshots are ready, then matches each volume to its
// snapshot and writes the device into the volume. With volume 7 mapped to snapshot 31, volume 7
// gets the device of snapshot 31 as both mount device and mount path. An empty volume or snapshot
// list counts as success.
CRoError KXSnapOSUtilVSACloud::mountVolumes(SMMetaDataInfo&, std::vector<SMVolumeInfo>& a_volumes,
                                            std::vector<SMSnapInfo>& a_snaps, std::vector<SMMetaDataInfo>&)
{
    const char* function = "KXSnapOSUtilVSACloud::mountVolumes";
    if (a_snaps.empty() || a_volumes.empty())
        return CRoError::Success();
    // The loop does not stop at the first snapshot that is not ready, so each of them gets its own
    // error code and text before the call fails.
    for (SMSnapInfo& snap : a_snaps) {
        if (snap.getSnapStatus() == kSnapReady)
            continue;
        char text[256];
        std::snprintf(text, sizeof(text), "SnapId %d is not ready for mount. Expected status %d. Snap status is %d.",
                      snap.getSMSnapId(), kSnapReady, snap.getSnapStatus());
        // Built but not thrown: it only carries the code, text and location for the log and the
        // records, and the loop goes on.
        const KxException error(function, text, __FILE__, __LINE__, 60609);
        m_oDebug.DebugLvl(function, -1, m_jobId, "%d:%s (%s:%d)", error.getErrno(), error.getMessage().c_str(),
                          error.getFile().c_str(), error.getLine());
        setError(error.getErrno(), error.getMessage());
        snap.setErrorCode(error.getErrno());
        snap.setErrorString(error.getMessage());
    }
    const FXCodeLocation where("KXSnapOSUtilVSACloud", function, __LINE__);
    if (m_errCode != 0)
        return FXErrorUtil::ErrorMM(where, m_errCode, "%s", m_errString.c_str());
    // Without a job the table is empty, and the first volume then fails with 60614.
    const std::unordered_map<int, int> snapOfVolume =
        m_pVolSnapInfo ? firstMapOfVolume(*m_pVolSnapInfo) : std::unordered_map<int, int>();
    // The pointers refer into a_snaps, which must not grow or be reordered while this table is in
    // use.
    std::unordered_map<int, SMSnapInfo*> groupSnap;
    for (SMSnapInfo& snap : a_snaps)
        groupSnap.emplace(snap.getSMSnapId(), &snap);
    for (SMVolumeInfo& volume : a_volumes) {
        try {
            // Cleared before the lookups, so a volume that fails does not keep a mount device from
            // an earlier mount.
            volume.setMountDevice("");
            m_oDebug.DebugLvl(function, 0, m_jobId,
                              "Looking for SnapShot ID that corresponds to volume with SMVolumeId(%d)",
                              volume.getSMVolumeId());
            char text[256];
            auto map = snapOfVolume.find(volume.getSMVolumeId());
            if (map == snapOfVolume.end()) {
                std::snprintf(text, sizeof(text),
                              "Could not find SnapShot ID that corresponds to volume with SMVolumeId [%d]",
                              volume.getSMVolumeId());
                m_oDebug.DebugLvl(function, -1, m_jobId, "%s", text);
                throw KxException(function, text, __FILE__, __LINE__, 60614);
            }
            auto snap = groupSnap.find(map->second);
            if (snap == groupSnap.end()) {
                std::snprintf(text, sizeof(text), "Could not find SnapShot that corresponds to SMSnapId [%d]",
                              map->second);
                m_oDebug.DebugLvl(function, -1, m_jobId, "%s", text);
                throw KxException(function, text, __FILE__, __LINE__, 60614);
            }
            const std::string device = snap->second->getSnapDevice();
            volume.setMountDevice(device);
            volume.setMountPath(device);
            volume.setMountStatus(kMounted);
            m_oDebug.DebugLvl(function, 0, m_jobId, "Successfully mounted (%s -> %s)", device.c_str(),
                              volume.getMountPath().c_str());
        } catch (const KxException& error) {
            KXSO::LocalStatus().set(KXSO::LocalStatus::ITEM_VOLUME, volume.getSMVolumeId(), 1);
            m_oDebug.DebugLvl(function, -1, m_jobId, "%d:%s (%s:%d)", error.getErrno(), error.getMessage().c_str(),
                              error.getFile().c_str(), error.getLine());
            volume.setErrorCode(error.getErrno());
            volume.setErrorString(error.getMessage());
            setError(error.getErrno(), error.getMessage());
            // The first failing volume ends the call. Volumes before it stay marked as mounted,
            // and those after it are not touched.
            return FXErrorUtil::ErrorMM(where, m_errCode, "%s", m_errString.c_str());
        }
    }
    if (m_errCode != 0)
        return FXErrorUtil::ErrorMM(where, m_errCode, "%s", m_errString.c_str());
    return CRoError::Success();
}

// Since mounting only filled in fields, there is nothing to detach: the volumes are logged and
// keep their mount device, path and status.
CRoError KXSnapOSUtilVSACloud::unmountVolumes(SMMetaDataInfo&, std::vector<SMVolumeInfo>& a_volumes,
                                              std::vector<SMSnapInfo>& a_snaps, std::vector<SMMetaDataInfo>&)
{
    if (a_snaps.empty() || a_volumes.empty())
        return CRoError::Success();
    for (const SMVolumeInfo& volume : a_volumes)
        m_oDebug.DebugLvl("KXSnapOSUtilVSACloud::unmountVolumes", 0, m_jobId, "Successfully unmounted (%s -> %s)",
                          volume.getMountDevice().c_str(), volume.getMountPath().c_str());
    return CRoError::Success();
}

// Checks that each volume of the job has a snapshot map and that the mapped snapshot exists in the
// job; no device is touched. On failure the volume and the job both carry the error, and the
// result is false.
bool KXSnapOSUtilVSACloud::prepareRevert(SMVolSnapInfo& a_job)
{
    const char* function = "KXSnapOSUtilVSACloud::prepareRevert";
    // Cleared first, because the result is taken from this member at the end and an earlier call's
    // error would fail a good job.
    m_errCode = 0;
    m_jobId = a_job.getJobId();
    m_oDebug.DebugLvl(function, 1, m_jobId, "Amazon snap, skipping this check...");
    m_pVolSnapInfo = &a_job;
    const std::unordered_map<int, int> snapOfVolume = firstMapOfVolume(a_job);
    for (auto volume = a_job.volumeListBegin(); volume != a_job.volumeListEnd(); ++volume) {
        m_errCode = 0;
        try {
            auto map = snapOfVolume.find(volume->getSMVolumeId());
            if (map == snapOfVolume.end()) {
                m_oDebug.DebugLvl(function, 0, m_jobId,
                                  "Could not find SnapShot ID that corresponds to volume with SMVolumeId(%d)",
                                  volume->getSMVolumeId());
                throw KxException(function, "prepare failed: Could not find SnapShot ID for volume.", __FILE__,
                                  __LINE__, -1);
            }
            if (!a_job.findSnap(map->second)) {
                m_oDebug.DebugLvl(function, 0, m_jobId, "Could not find SnapShot that corresponds to SMSnapId (%d)",
                                  map->second);
                throw KxException(function, "prepare failed: Could not find SnapShot for SMSnapId.", __FILE__,
                                  __LINE__, -1);
            }
            m_oDebug.DebugLvl(function, 0, m_jobId, "Successfully UnMounted Src device(%s)", "");
        } catch (const KxException& error) {
            KXSO::LocalStatus().set(KXSO::LocalStatus::ITEM_VOLUME, volume->getSMVolumeId(), 7);
            m_oDebug.DebugLvl(function, -1, m_jobId, "%d:%s (%s:%d)", error.getErrno(), error.getMessage().c_str(),
                              error.getFile().c_str(), error.getLine());
            volume->setErrorCode(error.getErrno());
            volume->setErrorString(error.getMessage());
            setError(error.getErrno(), error.getMessage());
            // One volume without a snapshot is enough to refuse the revert, so the remaining
            // volumes are left unchecked.
            break;
        }
    }
    if (m_errCode != 0) {
        a_job.setStatus(-1);
        a_job.setErrorCode(m_errCode);
        a_job.setErrorString(m_errString);
        return false;
    }
    return true;
}
