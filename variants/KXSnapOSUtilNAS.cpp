/*
 * Records, mounts and unmounts snapshots of NAS volumes and looks up array credentials. Discovery
 * gives each volume a snapshot entry with a device identifier and a link between the two; mount
 * and unmount follow that link back from volume to snapshot to identifier, split the identifier in
 * the engine's own format and call the matching mount or unmount routine. A mount ends at its
 * first failure, while an unmount goes on past a volume that would not come off. Credentials are
 * read into a buffer that is wiped before reuse and on return. Block-device queries get fixed
 * answers.
 */
#include "KXSnapOSUtilNAS.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "EvDebug.h"
#include "FXErrorUtil.h"
#include "KXPI_PlatformBase.h"
#include "SMVolSnapInfo.h"
#include "engineinfo/SecretWipe.h"
#include "platform/paths/TrustedCode.h"
#include "variants/NASLibrary.h"
#include "variants/NASSupport.h"

namespace {

constexpr const char* kSource = "KXSnapOSUtilNAS";
constexpr int kMountFailed = 60002;
constexpr int kUnmountStopped = 60003;
constexpr int kDeviceFound = 12;
constexpr int kNasSnapFlags = 0x80;
constexpr int kDiscovered = 11;   // SM_VS_PRP_DV_DSCVRD
constexpr int kMounted = 59;      // SM_VS_MNT_MOUNTED
constexpr int kNetApp = 3;
constexpr int kIsilon = 27;
constexpr int kKeepMountOpSource = 2;
constexpr short kRecordBuffer = 4096;
constexpr int kRecordCalls = 3;
constexpr int kClusterLookup = 0x10000;

// Asked by discovery alone. Mount and unmount do not check it: they treat an id other than 3 or 27
// as generic, so an engine added here takes the generic path unless it gets a branch in both.
bool supportedEngine(int a_engineId)
{
    switch (a_engineId) {
    case 3: case 19: case 27: case 39: case 65: case 67:
        return true;
    default:
        return false;
    }
}

// Held for each load, close and read of the handle below, which is one per process and shared by
// the instances.
std::mutex g_vendraskMutex;
void* g_vendraskLib = nullptr;

// The job's first link of each volume, and the group's first snapshot of
// each id: the per-volume searches of one group call.
class SnapDevices {
public:
    // emplace keeps the first entry for a key: links 5->7 and then 5->9 leave volume 5 on snapshot
    // 7. The id map stores pointers into a_snaps, so that vector must outlive this object and must
    // not grow or shrink meanwhile.
    SnapDevices(const SMVolSnapInfo* a_job, const std::vector<SMSnapInfo>& a_snaps)
    {
        // Without a job there are no links, so snapIdOf answers false for each volume and the
        // group call ends at its first one.
        if (a_job)
            for (auto map = a_job->volSnapMapListBegin(); map != a_job->volSnapMapListEnd(); ++map)
                m_snapOfVolume.emplace(map->getSMVolumeId(), map->getSMSnapId());
        for (const SMSnapInfo& snap : a_snaps)
            m_snapById.emplace(snap.getSMSnapId(), &snap);
    }
    // The linked snapshot's id; false when the volume has no link.
    bool snapIdOf(int a_volumeId, int& a_snapId) const
    {
        auto it = m_snapOfVolume.find(a_volumeId);
        if (it == m_snapOfVolume.end())
            return false;
        a_snapId = it->second;
        return true;
    }
    // The snapshot's device identifier when the snapshot is in the group,
    // its device was found and named; false otherwise.
    bool usableDevice(int a_snapId, std::string& a_device) const
    {
        // Only the first snapshot with the id counts. If that one is not in the found state, a
        // later duplicate that is will not be tried.
        auto it = m_snapById.find(a_snapId);
        if (it == m_snapById.end() || it->second->getSnapStatus() != kDeviceFound)
            return false;
        a_device = it->second->getSnapDevice();
        return !a_device.empty();
    }

private:
    std::unordered_map<int, int> m_snapOfVolume;
    std::unordered_map<int, const SMSnapInfo*> m_snapById;
};

// Calls a record call-back until it answers with no larger buffer needed,
// at most three times. 0 with the record in a_buffer, else the last answer.
template <class Call>
int readRecord(std::vector<char>& a_buffer, short& length, Call a_call)
{
    // An answer above 0 means the buffer was too small and the call-back has put the wanted size
    // in length; 0 or less ends the loop. For example, 4096 bytes are offered, the answer is 1
    // with length 9000, and the second round offers 9000. A third positive answer is returned as
    // it is, so callers must take any non-zero result as a failure.
    int result = 0;
    for (int calls = 0; calls < kRecordCalls; ++calls) {
        // Wiped before assign, which may move to a larger block and free the old one with a record
        // still in it. On the first round the buffer may be empty and there is nothing to wipe.
        wipeSecret(a_buffer.data(), a_buffer.size());
        try {
            a_buffer.assign(static_cast<size_t>(length > 0 ? length : 0), '\0');
        } catch (const std::bad_alloc&) {
            // Out of memory is not an error here: the call-back is still called, with a null
            // buffer and length 0, and its answer decides.
            a_buffer.clear();
            length = 0;
        }
        result = a_call(a_buffer.empty() ? nullptr : a_buffer.data(), length);
        if (result <= 0)
            break;
    }
    return result;
}

} // namespace

KXSnapOSUtilNAS::KXSnapOSUtilNAS() = default;

KXSnapOSUtilNAS::~KXSnapOSUtilNAS()
{
    if (m_hIsilonLib)
        ::dlclose(m_hIsilonLib);
    VendraskLibModule(true);
}

// Logs the text, sets m_errCode and builds the error in one go, so a caller can return the result
// directly. a_line is the caller's __LINE__, since one taken here would point at this helper. The
// text goes through "%s", so a percent sign in a path is not read as a format.
CRoError KXSnapOSUtilNAS::failWith(const char* a_function, int a_line, const std::string& a_text)
{
    m_oDebug.DebugLvl(a_function, -1, m_jobId, "%s", a_text.c_str());
    m_errCode = kMountFailed;
    return FXErrorUtil::ErrorMM(FXCodeLocation(kSource, a_function, a_line), kMountFailed, "%s", a_text.c_str());
}

// The block-device queries from here on do no work and leave their output arguments as the caller
// set them, so a caller must not read buffers or lengths after them.
bool KXSnapOSUtilNAS::refreshBus(const char*, const char**, const char**) { return false; }

int KXSnapOSUtilNAS::getDeviceList(const char*, const char*, char, int, char*) { return 0; }

KXSO::DeviceInfo KXSnapOSUtilNAS::getDeviceInfo(const char*, const char*)
{
    KXSO::DeviceInfo info;
    // Clearing by bytes requires DeviceInfo to stay plain data; a member with a constructor, such
    // as a std::string, would be overwritten.
    std::memset(&info, 0, sizeof(info));
    return info;
}

bool KXSnapOSUtilNAS::detectHBAlist(const char*, const char*, char*, short&, char*, short&, short&) { return false; }

bool KXSnapOSUtilNAS::detectHBA(const char*, const char*, char*, short&, bool&)
{
    EvDebug(m_oEvent).DebugLvl("KXSnapOSUtilNAS::detectHBA", 0, "FUNCTION NOT IMPLEMENTED!");
    return false;
}

bool KXSnapOSUtilNAS::getiSCSIInitiatorNodeName(const char*, char*, short&)
{
    EvDebug(m_oEvent).DebugLvl("KXSnapOSUtilNAS::getiSCSIInitiatorNodeName", 0, "FUNCTION NOT IMPLEMENTED!");
    return false;
}

// Answers true, unlike the other HBA queries, though the lists and lengths are not filled.
bool KXSnapOSUtilNAS::detectHBAlistForVMware(const char*, const char*, char*, short&, char*, short&, short&)
{
    return true;
}

int KXSnapOSUtilNAS::CheckDiskStatus(const char*) { return 0; }

CRoError KXSnapOSUtilNAS::getVolumeInfo(SMVolumeInfo&, std::list<std::string>&, std::vector<SMMetaDataInfo>&,
                                        std::vector<SMMetaDataInfo>::iterator&)
{
    return CRoError();
}

CRoError KXSnapOSUtilNAS::removeDevice(SMSnapInfo&) { return CRoError(); }

// Reports success without mounting; the real work of this class is in mountVolumes and
// unmountVolumes.
CRoError KXSnapOSUtilNAS::DoMount(std::list<std::string>, const std::string&, const std::string&, const std::string&)
{
    return CRoError();
}

CRoError KXSnapOSUtilNAS::DoUnMount(std::list<std::string>, const std::string&, const std::string&,
                                    const std::string&)
{
    return CRoError();
}

// Stops at the first volume whose identifier cannot be formed. Volumes handled before it keep
// their snapshot entry, link and discovered status, so false does not mean that the job is
// unchanged.
bool KXSnapOSUtilNAS::discoverVolumeDetails(SMVolSnapInfo& a_job)
{
    static const char* kFunction = "KXSnapOSUtilNAS::discoverVolumeDetails";
    EvDebug log(m_oEvent);
    m_jobId = a_job.getJobId();
    m_engineId = a_job.getSnapShotEngineId();
    if (!supportedEngine(m_engineId)) {
        log.DebugLvl(kFunction, -1, m_jobId, "Snapshot engine id [%d] not supported for NAS snap backups.",
                     m_engineId);
        return false;
    }
    // The central server and the application manager are asked once per
    // client, not once per volume.
    NASClientLookups lookups;
    for (auto volume = a_job.volumeListBegin(); volume != a_job.volumeListEnd(); ++volume) {
        std::string identifier;
        if (!FormSnapSrcDeviceName(m_jobId, volume->getSourcePath(), static_cast<uint32_t>(volume->getOriginClientId()),
                                   identifier, m_engineId, &lookups))
            return false;
        SMSnapInfo snap;
        snap.setSnapStatus(0);
        snap.setSnapSourceDevice(identifier);
        snap.setErrorCode(0);
        snap.setErrorString("");
        snap.setSnapShotEngineId(a_job.getSnapShotEngineId());
        snap.setSnapFlags(kNasSnapFlags);
        const int volumeId = volume->getSMVolumeId();
        // The snapshot goes in first because the link needs the id that addSnap returns. snap is
        // moved from here and must not be read again; identifier is a separate string and still
        // serves the log line.
        const int snapId = a_job.addSnap(std::move(snap), true);
        log.DebugLvl(kFunction, 3, m_jobId, "Added Snap Entry to XDR info for [%s].", identifier.c_str());
        SMVolSnapMapInfo map;
        map.setSMVolumeId(volumeId);
        map.setSMSnapId(snapId);
        a_job.addVolSnapMap(std::move(map), true);
        log.DebugLvl(kFunction, 3, m_jobId, "Added info to map.");
        // Set only once both the snapshot and its link are in the job.
        volume->setStatus(kDiscovered);
        volume->setErrorCode(0);
        volume->setErrorString("");
    }
    return true;
}

CRoError KXSnapOSUtilNAS::mountVolumes(SMMetaDataInfo&, std::vector<SMVolumeInfo>& a_volumes,
                                       std::vector<SMSnapInfo>& a_snaps, std::vector<SMMetaDataInfo>&)
{
    static const char* kFunction = "KXSnapOSUtilNAS::mountVolumes";
    // Without a job the ids of an earlier call stay in force.
    if (m_pVolSnapInfo) {
        m_jobId = m_pVolSnapInfo->getJobId();
        m_engineId = m_pVolSnapInfo->getSnapShotEngineId();
    }
    // An empty list is logged but returned as success, so a caller cannot tell it from a finished
    // mount.
    if (a_snaps.empty() || a_volumes.empty()) {
        EvDebug(m_oEvent).DebugLvl(kFunction, -1, m_jobId, "SnapShot list OR volume list is empty.");
        return CRoError();
    }
    // Only logs. A snapshot in another state fails the call later, and only if one of the volumes
    // is linked to it.
    for (const SMSnapInfo& snap : a_snaps)
        if (snap.getSnapStatus() != kDeviceFound)
            m_oDebug.DebugLvl(kFunction, -1, m_jobId, "SnapShot status is not DEVICE_FOUND.");

    const SnapDevices devices(m_pVolSnapInfo, a_snaps);
    for (SMVolumeInfo& volume : a_volumes) {
        // Cleared before the look-ups, so a volume that fails below does not keep a device from an
        // earlier mount.
        volume.setMountDevice("");
        int snapId = 0;
        if (!devices.snapIdOf(volume.getSMVolumeId(), snapId))
            return failWith(kFunction, __LINE__, "Failed to determine snapshot information for volume.");
        m_oDebug.DebugLvl(kFunction, 0, m_jobId, "SMSnapID is [%d].", snapId);
        std::string identifier;
        if (!devices.usableDevice(snapId, identifier))
            return failWith(kFunction, __LINE__,
                            "Could not find snap device that corresponds to SnapShot:[" + std::to_string(snapId) + "]");

        const std::string mountPath = volume.getMountPath();
        const unsigned int mountHostId = static_cast<unsigned int>(volume.getMountHostId());
        std::string unread;
        CRoError result;
        // Each engine writes its identifier in its own format, so the parser and the mount routine
        // must be chosen together, and unmountVolumes must choose the same parser.
        if (m_engineId == kNetApp) {
            std::string filer, volumeName, path;
            if (!ParseDeviceIdentifierNetapp(m_jobId, identifier, filer, volumeName, path)) {
                m_oDebug.DebugLvl(kFunction, -1, m_jobId, "Failed to parse snapdevice. [NETAPP]");
                return failWith(kFunction, __LINE__, "Failed to parse snapdevice to mount. [NETAPP]");
            }
            result = mountVolumesNetapp(filer, path, mountPath, mountHostId, unread);
        } else if (m_engineId == kIsilon) {
            std::string target, snapPath;
            if (!ParseDeviceIdentifierIsilon(m_jobId, identifier, target, snapPath)) {
                m_oDebug.DebugLvl(kFunction, -1, m_jobId, "Failed to parse snapdevice. [ISILON]");
                return failWith(kFunction, __LINE__, "Failed to parse snapdevice to mount. [ISILON]");
            }
            result = mountVolumesIsilon(target, snapPath, mountPath, mountHostId, unread);
        } else {
            std::string target, path, exportPath;
            if (!ParseDeviceIdentifierGeneric(m_jobId, identifier, target, path, exportPath)) {
                m_oDebug.DebugLvl(kFunction, -1, m_jobId, "Failed to parse snapdevice.");
                return failWith(kFunction, __LINE__, "Failed to parse snapdevice to mount.");
            }
            result = mountVolumesGeneric(target, mountPath, exportPath);
        }
        // The first failure ends the group. Volumes mounted before it stay mounted with their
        // status set, later ones are not tried, and undoing the mounts is left to the caller.
        if (result.IsError())
            return result;
        volume.setMountStatus(kMounted);
    }
    return CRoError();
}

// Goes through the volumes in order. With three volumes of which the second fails to unmount, the
// first and third are still taken off, the second keeps its path and device, and its error is
// returned. A missing link, an unusable device or an identifier that cannot be split ends the loop
// at once instead.
CRoError KXSnapOSUtilNAS::unmountVolumes(SMMetaDataInfo&, std::vector<SMVolumeInfo>& a_volumes,
                                         std::vector<SMSnapInfo>& a_snaps, std::vector<SMMetaDataInfo>&)
{
    static const char* kFunction = "KXSnapOSUtilNAS::unmountVolumes";
    int opSource = 0;
    if (m_pVolSnapInfo) {
        m_jobId = m_pVolSnapInfo->getJobId();
        opSource = m_pVolSnapInfo->getOpSource();
        m_engineId = m_pVolSnapInfo->getSnapShotEngineId();
    }
    if (a_snaps.empty() || a_volumes.empty()) {
        EvDebug(m_oEvent).DebugLvl(kFunction, -1, m_jobId, "SnapShot list OR volume list is empty.");
        return CRoError();
    }

    // Nothing was unmounted at a stop: its volume and the later ones keep
    // what they have, and the caller learns that the group is not done.
    auto stop = [&](int a_line, const std::string& a_text) {
        m_oDebug.DebugLvl(kFunction, -1, m_jobId, "%s", a_text.c_str());
        m_errCode = kUnmountStopped;
        return FXErrorUtil::ErrorMM(FXCodeLocation(kSource, kFunction, a_line), kUnmountStopped, "%s",
                                    a_text.c_str());
    };

    // A volume still mounted is the group's first failure: a later stop is
    // logged but does not hide it.
    CRoError firstFailure;
    auto first = [&](const CRoError& a_failure) {
        if (!firstFailure.IsError())
            return a_failure;
        // The argument was built before this runs, so m_errCode already holds the later stop's
        // code; the earlier one is put back to match the error returned.
        m_errCode = firstFailure.GetErrorCode();
        return firstFailure;
    };

    const SnapDevices devices(m_pVolSnapInfo, a_snaps);
    for (SMVolumeInfo& volume : a_volumes) {
        const std::string mountPath = volume.getMountPath();
        int snapId = 0;
        if (!devices.snapIdOf(volume.getSMVolumeId(), snapId))
            return first(stop(__LINE__, "Failed to determine snapshot information from db."));
        m_oDebug.DebugLvl(kFunction, 0, m_jobId, "SMSnapID is [%d].", snapId);
        std::string identifier;
        if (!devices.usableDevice(snapId, identifier))
            return first(stop(__LINE__, "Could not find snap device that corresponds to SnapShot:[" +
                                            std::to_string(snapId) + "]"));

        CRoError result;
        bool keep = false;
        if (m_engineId == kNetApp) {
            std::string filer, volumeName, path;
            if (!ParseDeviceIdentifierNetapp(m_jobId, identifier, filer, volumeName, path))
                return first(stop(__LINE__, "Failed to parse snapdevice. [NETAPP]"));
            result = unmountVolumesNetapp(filer, volumeName, path, mountPath);
        } else if (m_engineId == kIsilon) {
            std::string target, snapPath;
            if (!ParseDeviceIdentifierIsilon(m_jobId, identifier, target, snapPath))
                return first(stop(__LINE__, "Failed to parse snapdevice. [ISILON]"));
            result = unmountVolumesIsilon(target, "", snapPath, mountPath);
        } else {
            std::string target, path, exportPath;
            if (!ParseDeviceIdentifierGeneric(m_jobId, identifier, target, path, exportPath)) {
                m_oDebug.DebugLvl(kFunction, -1, m_jobId, "Failed to parse snapdevice.");
                return first(failWith(kFunction, __LINE__, "Failed to parse snapdevice to mount."));
            }
            // Set in the generic branch only: for this operation source the volume keeps its path
            // and device even after a successful unmount. The NetApp and Isilon branches clear
            // them whatever the source.
            keep = opSource == kKeepMountOpSource;
            result = unmountVolumesGeneric(target, mountPath);
        }
        if (result.IsError()) {
            // Still mounted: the volume keeps its path and device.
            if (!firstFailure.IsError())
                firstFailure = result;
            continue;
        }
        if (!keep) {
            volume.setMountPath("");
            volume.setMountDevice("");
        }
    }
    // Set from the whole group's outcome, so a code left by an earlier call or a single volume
    // does not remain after success.
    m_errCode = firstFailure.IsError() ? firstFailure.GetErrorCode() : 0;
    return firstFailure;
}

// Loads the library on the first call with false and hands out the same handle afterwards. If the
// open gives null, null is kept and the next call tries again. With true the handle is closed and
// reset, so the answer is null and a second unload does nothing.
void* KXSnapOSUtilNAS::VendraskLibModule(bool a_unload)
{
    std::lock_guard<std::mutex> lock(g_vendraskMutex);
    if (a_unload) {
        if (g_vendraskLib) {
            ::dlclose(g_vendraskLib);
            g_vendraskLib = nullptr;
        }
    } else if (!g_vendraskLib) {
        g_vendraskLib = openNasLibrary("libVendrask.so", nullptr);
    }
    return g_vendraskLib;
}

// Reads the array's own record first, for its id, login, vserver and control host. If tunnelling
// is on for that host, a second look-up by host id replaces the login with the cluster's and fills
// a_clusterInterface, which otherwise stays empty.
bool KXSnapOSUtilNAS::GetArrayNameAndCredentialsById(unsigned long long& a_jobId, const std::string& a_arrayName,
                                                     std::string& a_arrayId, std::string& a_clusterInterface,
                                                     std::string& a_vServer, std::string& a_user,
                                                     std::string& a_password, int& a_controlHostId,
                                                     bool& a_flagIndicator)
{
    static const char* kFunction = "KXSnapOSUtilNAS::GetArrayNameAndCredentialsById";
    const long long jobId = static_cast<long long>(a_jobId);
    // Cleared before the first check, so an empty name or a failed first look-up does not return
    // values from an earlier call. a_arrayId is not among them and keeps what the caller passed.
    a_clusterInterface.clear();
    a_vServer.clear();
    a_user.clear();
    a_password.clear();
    a_controlHostId = 0;
    a_flagIndicator = false;
    if (a_arrayName.empty()) {
        m_oDebug.DebugLvl(kFunction, -1, jobId, "Array name is empty");
        return false;
    }

    std::vector<char> buffer;
    // Wipes the record on each way out, exceptions included. It must be declared after buffer:
    // locals are destroyed in reverse order, so the memory is still there when the wipe runs. The
    // reference makes it wipe the block in use at that time, not the first one.
    struct Wipe {
        std::vector<char>& buffer;
        ~Wipe() { wipeSecret(buffer.data(), buffer.size()); }
    } wipe{buffer};
    short length = kRecordBuffer;
    int result = readRecord(buffer, length, [&](char* a_buffer, short& a_length) {
        return getArrayInfoByID(a_arrayName.c_str(), a_buffer, a_length);
    });
    if (result != 0) {
        m_oDebug.DebugLvl(kFunction, -1, jobId, "Failed to get array info for Array[%s]", a_arrayName.c_str());
        return false;
    }
    int controlHostId = 0;
    int hostFlags = 0;
    ParseArrayInfo(jobId, buffer.data(), a_arrayId, a_user, a_password, controlHostId, a_vServer, hostFlags);
    a_controlHostId = controlHostId;
    // Either bit is enough: flags of 4, 8 or 12 give true, 3 gives false.
    a_flagIndicator = (hostFlags & 4) != 0 || (hostFlags & 8) != 0;

    int tunnelling = 0;
    bool on = false;
    // Tunnelling counts as on only when the setting was read and is above 0. A failed read is
    // treated as off, and the array's own login is returned with success.
    if (getArrayConfigValueInt(controlHostId, 0, "SMCONFIG_NAME_USE_TUNNELING", tunnelling) == 0) {
        on = tunnelling > 0;
        m_oDebug.DebugLvl(kFunction, 3, jobId, "Tunneling option for array:[%s], control host id[%d] is [%s]",
                          a_arrayId.c_str(), controlHostId, on ? "ON" : "OFF");
    }
    if (!on) {
        m_oDebug.DebugLvl(kFunction, -1, jobId, "Array name[%s], login[%s]", a_arrayName.c_str(), a_user.c_str());
        return true;
    }

    m_oDebug.DebugLvl(kFunction, -1, jobId, "Getting cluster credentials for vserver[%s]", a_vServer.c_str());
    // The first login is dropped before the cluster look-up, so a failure there cannot return it
    // as if it were the cluster's. The vserver, control host id and flag from the first record
    // stay set in that case.
    wipeSecret(a_user);
    wipeSecret(a_password);
    // Starts from the length the first look-up left, not from 4096, and again has three calls in
    // which to grow. The first record is wiped on the way in.
    result = readRecord(buffer, length, [&](char* a_buffer, short& a_length) {
        return getArrayInfoExByHostId(controlHostId, kClusterLookup, a_buffer, a_length);
    });
    if (result != 0) {
        m_oDebug.DebugLvl(kFunction, -1, jobId, "%sError:Unable to get the login credentials.", kFunction);
        return false;
    }
    // The second record's host id, flags and vserver go to throwaway variables, so the values from
    // the array's own record are kept; its array id lands in a_clusterInterface.
    int unusedId = 0, unusedFlags = 0;
    std::string unusedVServer;
    ParseArrayInfo(jobId, buffer.data(), a_clusterInterface, a_user, a_password, unusedId, unusedVServer,
                   unusedFlags);
    m_oDebug.DebugLvl(kFunction, -1, jobId, "vserver name[%s], cluster interface[%s], vserver interface[%s], Login[%s].",
                      a_vServer.c_str(), a_clusterInterface.c_str(), a_arrayName.c_str(), a_user.c_str());
    return true;
}
