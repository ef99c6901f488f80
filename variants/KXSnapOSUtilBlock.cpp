/*
 * Mounts and unmounts the snapshot devices of a job's volumes, one volume after another. Both
 * directions find the device through the job's volume-snapshot links, split the stored mount field
 * into type and options, have the details validated, and then take either the raw device route for
 * ASM or the file system route. The outcome is kept in each volume's mount status, which the next
 * mount call reads to pass over finished volumes. A snapshot that is not ready comes back as a
 * returned error before any mount, while later failures are thrown as KxException and leave the
 * volumes already done with their new status.
 */
#include "KXSnapOSUtilBlock.h"

#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

#include "EvDebug.h"
#include "FXErrorUtil.h"
#include "FXString.h"
#include "KXPlatformInfo.h"
#include "KXSOUtil.h"
#include "KxException.h"
#include "KxProcess.h"
#include "SMVolSnapInfo.h"
#include "linux/KXSOUtilUnix.h"
#include "platform/devices/DeviceFiles.h"
#include "unix/MountFixups.h"

namespace {

constexpr const char* kMount =
    "virtual CRoError KXSnapOSUtilBlock::mountVolumes(SMMetaDataInfo&, std::vector<SMVolumeInfo>&, "
    "std::vector<SMSnapInfo>&, std::vector<SMMetaDataInfo>&)";
constexpr const char* kUnmount =
    "virtual CRoError KXSnapOSUtilBlock::unmountVolumes(SMMetaDataInfo&, std::vector<SMVolumeInfo>&, "
    "std::vector<SMSnapInfo>&, std::vector<SMMetaDataInfo>&)";
constexpr const char* kReadOnlySetting = "sPseudoMountEnableReadOnlyMount";
// This value is compared with a snapshot's status; the next two are written to a volume's mount
// status.
constexpr int kDeviceFound = 12;
constexpr int kMounted = 59;
constexpr int kUnmounted = 63;
constexpr int kNotRequested = 0x20;
constexpr int kRawVolume = 0x1;
constexpr int kBlockVolume = 0x2;
constexpr int kInconsistent = 60606;
constexpr int kSnapNotReady = 60609;

bool sameNoCase(const std::string& a_text, const char* a_word) { return ::strcasecmp(a_text.c_str(), a_word) == 0; }

// Oracle volumes, and volumes that are no raw or block device volume.
bool handled(const SMVolumeInfo& a_volume)
{
    const int app = a_volume.getAppTypeId();
    // The mask is 0x3: flags 0x21 leave 0x1, so such a volume is refused unless its application
    // type is 22 or 80, while flags 0x20 leave 0 and pass.
    return app == 22 || app == 80 || (a_volume.getVolumeFlags() & (kRawVolume | kBlockVolume)) == 0;
}

// "type:options"; without a colon the type is empty.
void splitMountOptions(const std::string& a_field, std::string& a_type, std::string& a_options)
{
    // Only the first colon separates, so options may hold colons themselves: "xfs:rw,context=a:b"
    // gives type "xfs" and options "rw,context=a:b".
    const size_t colon = a_field.find(':');
    if (colon == std::string::npos) {
        a_type.clear();
        a_options = a_field;
        return;
    }
    a_type = a_field.substr(0, colon);
    a_options = a_field.substr(colon + 1);
}

// Drops whole pieces only: "cluster,rw,mntlock=abc" becomes "rw", and "rw" is not mistaken for
// "crw". The comma goes in before a piece only when something was kept, so a dropped first piece
// leaves no leading comma.
std::string withoutVxfsClusterOptions(const std::string& a_options)
{
    std::string kept;
    for (const std::string& piece : FXString::Split(a_options, ",", 0)) {
        if (piece == "cluster" || piece == "crw" || piece.compare(0, 8, "mntlock=") == 0)
            continue;
        if (!kept.empty())
            kept += ',';
        kept += piece;
    }
    return kept;
}

// The snapshot devices of the group's volumes through the job's links, in
// link order: the links of each volume, and each snapshot id's first and
// last snapshot in the group.
class LinkedDevices {
public:
    // Keeps pointers into a_snaps, so that vector must outlive this object and must not grow
    // meanwhile. A null job gives no links, and deviceOf then returns an empty name for every
    // volume.
    LinkedDevices(const SMVolSnapInfo* a_job, const std::vector<SMSnapInfo>& a_snaps)
    {
        if (a_job)
            for (auto map = a_job->volSnapMapListBegin(); map != a_job->volSnapMapListEnd(); ++map)
                m_snapsOfVolume[map->getSMVolumeId()].push_back(map->getSMSnapId());
        for (const SMSnapInfo& snap : a_snaps) {
            // emplace leaves an id that is already present alone and so keeps the first snapshot,
            // while the assignment below overwrites and so keeps the last.
            m_first.emplace(snap.getSMSnapId(), &snap);
            m_last[snap.getSMSnapId()] = &snap;
        }
    }
    // A later link overrides an earlier one; a_lastSnap picks, of several
    // group snapshots with one id, the last instead of the first.
    std::string deviceOf(int a_volumeId, bool a_lastSnap) const
    {
        std::string device;
        auto links = m_snapsOfVolume.find(a_volumeId);
        if (links == m_snapsOfVolume.end())
            return device;
        const auto& snaps = a_lastSnap ? m_last : m_first;
        for (int snapId : links->second) {
            auto snap = snaps.find(snapId);
            // With links to snapshots 10 and 11 on /dev/a and /dev/b the result is /dev/b; if 11
            // is not in the group, /dev/a stays. A later snapshot with an empty device name also
            // overrides, and the result is then empty.
            if (snap != snaps.end())
                device = snap->second->getSnapDevice();
        }
        return device;
    }

private:
    std::unordered_map<int, std::vector<int>> m_snapsOfVolume;
    std::unordered_map<int, const SMSnapInfo*> m_first;
    std::unordered_map<int, const SMSnapInfo*> m_last;
};

// The line is passed in because __LINE__ used here would name this helper and not the place that
// failed.
[[noreturn]] void raise(const char* a_function, int a_line, int a_code, const std::string& a_text)
{
    throw KxException(a_function, a_text, __FILE__, a_line, a_code);
}

} // namespace

KXSnapOSUtilBlock::KXSnapOSUtilBlock() = default;

KXSnapOSUtilBlock::~KXSnapOSUtilBlock() = default;

CRoError KXSnapOSUtilBlock::mountVolumes(SMMetaDataInfo&, std::vector<SMVolumeInfo>& a_volumes,
                                         std::vector<SMSnapInfo>& a_snaps, std::vector<SMMetaDataInfo>&)
{
    // Nothing to mount counts as success, and this comes before any look at the stored error.
    if (a_snaps.empty() || a_volumes.empty())
        return CRoError();

    // All snapshots are checked before the first mount, so an unready one leaves no volume of the
    // group half done. The loop stops at the first such snapshot, and only that one gets the
    // error.
    for (SMSnapInfo& snap : a_snaps) {
        if (snap.getSnapStatus() == kDeviceFound)
            continue;
        // Never thrown: it only carries one code and message to the log, to this object's error
        // and to the snapshot.
        const KxException notReady(kMount,
                                   std::string("Snap id ") + snap.getSMSnapId() + " is not ready for mount. Expected status " +
                                       kDeviceFound + ". Snap status is " + snap.getStatus(),
                                   __FILE__, __LINE__, kSnapNotReady);
        m_oDebug.DebugLvl(kMount, -1, m_jobId, "%d:%s (%s:%d)", notReady.getErrno(), notReady.getMessage().c_str(),
                          notReady.getFile().c_str(), notReady.getLine());
        setError(notReady.getErrno(), notReady.getMessage());
        snap.setErrorCode(notReady.getErrno());
        snap.setErrorString(notReady.getMessage());
        break;
    }
    // Tests the error stored in the object, not a result of the loop, so a code that was already
    // set when the call began also ends it here.
    if (m_errCode != 0)
        return FXErrorUtil::ErrorMM(FXCodeLocation("KXSnapOSUtilBlock", kMount, __LINE__), m_errCode, "%s",
                                    m_errString.c_str());

    const LinkedDevices devices(m_pVolSnapInfo, a_snaps);
    for (SMVolumeInfo& volume : a_volumes) {
        const int id = volume.getSMVolumeId();
        if (volume.getVolumeFlags() & kNotRequested) {
            m_oDebug.DebugLvl(kMount, 0, m_jobId, "Volume id=%d is not requested for mount.", id);
            continue;
        }
        // Lets a caller repeat the call with the same list after a failure: the volumes mounted
        // before are passed over and the rest are tried.
        if (volume.getMountStatus() == kMounted) {
            m_oDebug.DebugLvl(kMount, 0, m_jobId, "Volume (%d) already mounted.", id);
            continue;
        }
        if (!handled(volume)) {
            m_oDebug.DebugLvl(kMount, 0, m_jobId, "Block/Raw device[%d] handling not yet implemented for Block Snap Engine.",
                              id);
            continue;
        }
        const std::string source = volume.getSourcePath();
        const std::string device = devices.deviceOf(id, false);
        if (device.empty()) {
            m_oDebug.DebugLvl(kMount, 0, m_jobId, "Could not find snap device corresponding to Volume [%s]",
                              source.c_str());
            raise(kMount, __LINE__, kInconsistent, "Source mount path :" + source + ": does not have device name.");
        }
        std::string type, options;
        splitMountOptions(volume.getMountOptions(), type, options);
        // A snapshot carries the XFS UUID of its source, and XFS refuses a second mount of a UUID
        // already mounted on the host; nouuid lifts that check. "rw" becomes "rw,nouuid", and
        // empty options become "nouuid" without a comma.
        if (type == "xfs") {
            options += options.empty() ? "nouuid" : ",nouuid";
        } else if (type == "vxfs") {
            m_oDebug.DebugLvl(kMount, 2, m_jobId, "Check for Cluster options of VXFS in :%s:", options.c_str());
            options = withoutVxfsClusterOptions(options);
        }
        std::string readOnly;
        // Only whether the setting can be read counts; its text is not looked at. This runs after
        // the changes by type, so readOnlyOptions gets the finished list.
        if (KXPlatformInfo().getString("Pellam", kReadOnlySetting, readOnly)) {
            options = readOnlyOptions(options);
            m_oDebug.DebugLvl(kMount, 0, m_jobId,
                              "Volume id=%d will be mounted read only as user have [%s] registry key set", id,
                              kReadOnlySetting);
        }

        const std::string mountPath = volume.getMountPath();
        // Validation can succeed and still set skip. DoMount is then left out, but the volume is
        // marked mounted all the same. The ASM branch does not look at skip.
        bool skip = false;
        if (!ValidateMountDetails(device, mountPath, type, true, &skip)) {
            m_oDebug.DebugLvl(kMount, 0, m_jobId, "Mount validation failed for mntDevice[%s] mountPath[%s]",
                              device.c_str(), mountPath.c_str());
            raise(kMount, __LINE__, kInconsistent, "mount validation failed for Source mount path :" + source);
        }

        if (sameNoCase(type, "ASM")) {
            std::string node;
            CRoError named = getNodeName(volume, node);
            if (named.IsError())
                raise(kMount, __LINE__, named.GetErrorCode(), "Mount failed:" + named.AsString(eErrorOutputMessage));
            m_oDebug.DebugLvl(kMount, 0, m_jobId, "device [%s] mount path [%s]", device.c_str(), node.c_str());
            // Set before the copy is taken so that the copy handed to DoRawMount holds the device
            // too. The mode filled in below goes into the copy alone and leaves the volume's own
            // mode as it was.
            volume.setMountDevice(device);
            SMVolumeInfo copy = volume;
            m_oDebug.DebugLvl(kMount, 2, m_jobId, "DeviceMode=%d", copy.getDevMode());
            // Mode 0 is taken as not recorded, and the mode is then read from the device file. Any
            // other value is used as it stands.
            if (copy.getDevMode() == 0) {
                DeviceFileStatus status;
                if (int error = deviceFiles().stat(device, status)) {
                    m_oDebug.DebugLvl(kMount, 2, m_jobId, "Device file [%s] not found", device.c_str());
                    raise(kMount, __LINE__, error, "Device file not found=" + device);
                }
                copy.setDevMode(static_cast<int>(status.mode));
                m_oDebug.DebugLvl(kMount, 0, m_jobId, "Updated DeviceMode=%d", copy.getDevMode());
            }
            CRoError made = DoRawMount(copy, device);
            if (made.IsError()) {
                // Saved before logging, which may change errno, because this value becomes the
                // code of the exception.
                const int error = errno;
                m_oDebug.DebugLvl(kMount, -1, m_jobId, "%s", made.AsString().c_str());
                raise(kMount, __LINE__, error, "DoRawMount() failed,error=" + made.AsString(eErrorOutputMessage));
            }
        } else if (!skip) {
            CRoError mounted = DoMount(device, mountPath, options, type, MountPhase(1));
            if (mounted.IsError())
                raise(kMount, __LINE__, mounted.GetErrorCode(), "Mount failed:" + mounted.AsString(eErrorOutputMessage));
        }
        // Reached only when nothing was raised, so a volume whose mount failed keeps its former
        // status.
        volume.setMountStatus(kMounted);
    }
    return CRoError();
}

// Unlike mounting, this does not require ready snapshots or a filled snapshot list. With an empty
// list no volume finds a device, and the handled ones are simply marked unmounted.
CRoError KXSnapOSUtilBlock::unmountVolumes(SMMetaDataInfo&, std::vector<SMVolumeInfo>& a_volumes,
                                           std::vector<SMSnapInfo>& a_snaps, std::vector<SMMetaDataInfo>&)
{
    const LinkedDevices devices(m_pVolSnapInfo, a_snaps);
    for (SMVolumeInfo& volume : a_volumes) {
        const int id = volume.getSMVolumeId();
        if (!handled(volume)) {
            m_oDebug.DebugLvl(kUnmount, 0, m_jobId,
                              "Block/Raw device[%d] handling not yet implemented for Block Snap Engine.", id);
            continue;
        }
        const std::string source = volume.getSourcePath();
        std::string mountPath = volume.getMountPath();
        char resolved[PATH_MAX];
        // Symbolic links are resolved because the kernel's mount table lists real folders. If that
        // fails, for instance because the folder is gone, the stored path is used and the work
        // goes on.
        if (::realpath(mountPath.c_str(), resolved))
            mountPath = resolved;
        else
            m_oDebug.DebugLvl(kUnmount, 0, m_jobId, "Could not convert mountpath[%s] to realpath. errno[%d]",
                              mountPath.c_str(), errno);
        const std::string device = devices.deviceOf(id, true);
        std::string type, options;
        splitMountOptions(volume.getMountOptions(), type, options);
        // Not an error here, though mounting raises for the same case: without a device there is
        // nothing to unmount, so the volume counts as done.
        if (device.empty()) {
            m_oDebug.DebugLvl(kUnmount, 0, m_jobId, "Could not find snap device corresponding to Volume [%s]",
                              source.c_str());
            volume.setMountStatus(kUnmounted);
            continue;
        }

        bool skip = false;
        if (!ValidateMountDetails(device, mountPath, type, false, &skip)) {
            m_oDebug.DebugLvl(kUnmount, 0, m_jobId, "UnMount validation failed for mntDevice[%s] mountPath[%s]",
                              device.c_str(), mountPath.c_str());
            // The second try uses the path as stored, in case validation knows the mount by that
            // name. The path that passes is also the one unmounted below.
            mountPath = volume.getMountPath();
            m_oDebug.DebugLvl(kUnmount, 0, m_jobId, "Retrying unmount validation with mountpath[%s]", mountPath.c_str());
            // Cleared so that an answer left by the failed first try cannot suppress the unmount.
            skip = false;
            if (!ValidateMountDetails(device, mountPath, type, false, &skip)) {
                m_oDebug.DebugLvl(kUnmount, 0, m_jobId, "UnMount validation failed for mntDevice[%s] mountPath[%s]",
                                  device.c_str(), mountPath.c_str());
                raise(kUnmount, __LINE__, kInconsistent, "unmount validation failed for Source mount path :" + source);
            }
        }

        if (sameNoCase(type, "ASM")) {
            CRoError removed = DoRawUnMount(volume, device);
            if (removed.IsError())
                raise(kUnmount, __LINE__, FXErrorUtil::GetMM(removed),
                      std::string("UnMount failed, error=") + "unlink error=" + removed.AsString(eErrorOutputMessage));
        } else if (!skip) {
            CRoError unmounted = DoUnMount(device, mountPath);
            if (unmounted.IsError()) {
                bool forced = false;
                // Only zfs gets a forced second attempt, and only after the normal unmount has
                // failed. Exit code 0 counts as success; otherwise the error raised below is that
                // of the first attempt, not the output of umount.
                if (sameNoCase(type, "zfs")) {
                    std::string output, error;
                    forced = KxProcess::system({"umount", "-f", mountPath}, output, error) == 0;
                    m_oDebug.DebugLvl(kUnmount, 0, m_jobId, forced ? "UnMounted mount point '%s'" : "Failed to unmount '%s'",
                                      mountPath.c_str());
                }
                if (!forced)
                    raise(kUnmount, __LINE__, FXErrorUtil::GetMM(unmounted),
                          "UnMount failed, error=" + unmounted.AsString(eErrorOutputMessage));
            }
        }
        // Reached after a raw removal, a normal or forced unmount, or a skipped one. A raise above
        // leaves this volume's status unchanged and the volumes after it untouched.
        volume.setMountStatus(kUnmounted);
    }
    return CRoError();
}
