/*
 * Unmounts the volumes of one snapshot group and then, if they all came off, removes the volume
 * group that was made for the copies. run() handles each volume under its own exception handler,
 * so one failure does not stop the rest; afterwards a single volume short of the unmounted status
 * ends the call before the group is touched. File systems are found by reading the mount table
 * again and again until the device is no longer listed at a folder that may be unmounted. The
 * volume group is destroyed last, after its name, its UUID and the source check agree. Errors
 * gather in m_util's code and string, and the volumes carry the resulting statuses.
 */
#include "unix/GroupUnmount.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <list>

#include "ComparePath.h"
#include "EvDebug.h"
#include "FXErrorUtil.h"
#include "KXSnapOSUtilUNIX.h"
#include "KxDeviceTree.h"
#include "linux/KXSOUtilUnix.h"
#include "platform/Clock.h"
#include "platform/devices/DeviceNodes.h"
#include "platform/paths/FXPath.h"
#include "unix/GroupMount.h"
#include "unix/KXSnapUNIXUtil.h"
#include "unix/UNIXHostData.h"
#include "unix/VRHSMMntTab.h"

namespace {

constexpr const char* kFunction = "KXSnapOSUtilUNIX::unmountVolumes";
constexpr const char* kSource = "KXSnapOSUtilUNIX";
constexpr int kUnmounting = 60;
// The per-volume success value. run() compares against exactly this one before the volume group
// may go, so each path that counts as success has to set it.
constexpr int kUnmounted = 63;
constexpr int kUnmountFailed = 64;
constexpr int kRemovalFailed = 66;
constexpr int kGroupDone = 79;  // SM_VS_UMT_UNMOUNTED
constexpr int kFailedVolume = 47;
// Also the fallback where an exception carries code 0, so that a failure is not returned as error
// 0.
constexpr int kFailedCode = 60616;
constexpr int kNoDeviceInSource = 103;
constexpr int kModeNoOp = 0x20;      // SM_UMT_MOD_NO_OP
// Covers bits 0x01 and 0x20. A volume with mode 0x01 is still unmounted, since 0x01 & 0x20 is 0,
// but it keeps the group, since 0x01 & 0x21 is not 0. Mode 0x20 skips the unmount and keeps the
// group too.
constexpr int kModeKeepGroup = 0x21;  // SM_UMT_MOD_UMT_VOL or SM_UMT_MOD_NO_OP
// A mask of two bits: either one of them sends the volume down the raw device path.
constexpr int kRawDevice = 0x3;
constexpr int kGpfsKind = 2;
constexpr int kStarted = 10;
constexpr int kFailed = 11;
constexpr int kDone = 12;

// Callers pass their own __LINE__, so the exception points at the failing check and not at this
// helper.
[[noreturn]] void fail(const std::string& a_message, int a_line, int a_code)
{
    throw KxException(kFunction, a_message, __FILE__, a_line, a_code);
}

bool samePath(const std::string& a_first, const std::string& a_second)
{
    return ComparePath::Check(a_first.c_str(), a_second.c_str()) == ComparePath::kSame;
}

// "[host]:/path" compares as "host:/path": the first "[" and the first "]" go.
bool withoutBrackets(std::string& a_name)
{
    if (a_name.empty() || a_name[0] != '[')
        return false;
    const size_t close = a_name.find(']');
    if (close == std::string::npos)
        return false;
    // The closing bracket goes first: erasing index 0 before it would shift it one place left. For
    // "[host]:/path" close is 5, giving "[host:/path" and then "host:/path".
    a_name.erase(close, 1);
    a_name.erase(0, 1);
    return true;
}

std::string nameBefore(const std::string& a_guid, char a_separator)
{
    // Without a separator find() returns npos and the whole text is the name. "vg1:abc" gives
    // "vg1", and so does plain "vg1"; partAfter() tells the two apart.
    return a_guid.substr(0, a_guid.find(a_separator));
}

std::string partAfter(const std::string& a_guid, char a_separator)
{
    const size_t at = a_guid.find(a_separator);
    // Splits at the first separator only, so any later one stays in the result. "vg1:a:b" gives
    // "a:b"; "vg1" and "vg1:" both give an empty string, which the caller takes as no UUID to
    // check against.
    return at == std::string::npos ? std::string() : a_guid.substr(at + 1);
}

std::string logText(const KxException& a_error)
{
    return std::to_string(a_error.getErrno()) + ":" + a_error.getMessage() + " (" + a_error.getFile() + ":" +
           std::to_string(a_error.getLine()) + ")";
}

} // namespace

UNIXGroupUnmount::UNIXGroupUnmount(KXSnapOSUtilUNIX& a_util, SMMetaDataInfo& a_group,
                                   std::vector<SMVolumeInfo>& a_volumes, std::vector<SMSnapInfo>& a_snaps,
                                   std::vector<SMMetaDataInfo>& a_metaData)
    : UNIXGroupCall(a_util, a_group, a_volumes, a_snaps, a_metaData)
{
}

// Nothing to do for an empty group counts as success. Past that, the order is fixed: volume-group
// information first, since the later steps read m_lvInfo, then every volume, then the group
// removal.
CRoError UNIXGroupUnmount::run()
{
    if (m_snaps.empty() || m_volumes.empty())
        return CRoError();
    if (m_util.m_pVolSnapInfo && KxLogEnabled(2)) {
        std::string dump;
        m_job.dump(dump);
        KxLogWrite(2, kFunction, __LINE__, m_jobId, "UnMount data:\n%s", dump.c_str());
    }
    try {
        m_lvInfo.reset(new UNIXLVInfo(m_jobId, m_group.getMetaData(), m_snaps, m_job));
        // volumeFailed() appends to this string and volumesFailed() returns both values, so
        // leftovers of an earlier call on the same utility object would show up as errors of this
        // one.
        m_util.m_errCode = 0;
        m_util.m_errString.clear();
        DebugWaitFor("unmountVolumes_started", 0);

        for (SMVolumeInfo& volume : m_volumes) {
            const int id = volume.getSMVolumeId();
            // The volume is marked unmounted although the system is not touched, so it does not
            // fail the status check after the loop. The same bit makes removeVolumeGroup() keep
            // the group, which may still be in use by this volume.
            if (volume.getUnmountMode() & kModeNoOp) {
                KxLogWrite(2, kFunction, __LINE__, m_jobId, "Skip OS unmount for Volume %d due to unmount mode NO_OP",
                           id);
                volume.setMountStatus(kUnmounted);
                volume.setMountPath("");
                volume.setMountDevice("");
                continue;
            }
            // A device equal to the mount path marks a native snapshot: there is no block device
            // to unmount, so only the records change. The path is cleared last because the log
            // line still prints it.
            if (!volume.getMountDevice().empty() && volume.getMountDevice() == volume.getMountPath()) {
                volume.setMountStatus(kUnmounted);
                KxLogWrite(0, kFunction, __LINE__, m_jobId, "Path '%s' is unmounted (native snap)",
                           volume.getMountPath().c_str());
                m_localStatus.set(KXSO::LocalStatus::ITEM_VOLUME, id, kDone);
                volume.setMountPath("");
                continue;
            }
            try {
                unmountVolume(volume);
            } catch (const KxException& e) {
                // The failure stays with this volume and the loop goes on. The status set here
                // differs from kUnmounted, which is what blocks the group removal below.
                volumeFailed(volume, e);
            }
        }

        DebugWaitFor("unmountVolumes_complete", 0);
        // The volume group holds the devices of all the volumes, so one that did not come off is
        // enough to leave the group in place. With statuses 63, 64, 63 the call ends here with the
        // collected errors.
        for (const SMVolumeInfo& volume : m_volumes) {
            if (volume.getMountStatus() != kUnmounted) {
                DebugWaitFor("unmountVolumes_finished", 0);
                return volumesFailed();
            }
        }
        return removeVolumeGroup();
    } catch (const KxException& e) {
        return everyVolumeFailed(e);
    }
}

// Steps 3 to 7 of one volume, under its own handler.
void UNIXGroupUnmount::unmountVolume(SMVolumeInfo& a_volume)
{
    const int id = a_volume.getSMVolumeId();
    std::string device = m_lvInfo->getMountDevice(a_volume);
    // No device means there is nothing to unmount. That is success, so such a volume does not hold
    // back the removal of the group.
    if (device.empty()) {
        KxLogWrite(2, kFunction, __LINE__, m_jobId, "Volume %d was not mounted", id);
        a_volume.setMountStatus(kUnmounted);
        a_volume.setMountPath("");
        return;
    }
    a_volume.setMountStatus(kUnmounting);
    KxLogWrite(2, kFunction, __LINE__, m_jobId, "For unmount device is '%s'", device.c_str());

    if (a_volume.getVolumeFlags() & kRawDevice) {
        KxLogWrite(2, kFunction, __LINE__, m_jobId, "UnMounting raw device:%s: for volume id:%d:", device.c_str(), id);
        // Checked before DoRawUnMount() is called, so a source path without any "/" fails with its
        // own code and leaves the raw device as it was.
        if (a_volume.getSourcePath().find('/') == std::string::npos)
            fail("Source mount path :" + a_volume.getSourcePath() + ": does not have device name.", __LINE__,
                 kNoDeviceInSource);
        m_localStatus.set(KXSO::LocalStatus::ITEM_VOLUME, id, kStarted);
        CRoError result = m_util.DoRawUnMount(a_volume, device);
        if (result.IsError())
            fail("RawUnMount failed, error=" + result.AsString(eErrorOutputMessage), __LINE__,
                 FXErrorUtil::GetMM(result));
    } else {
        DebugWaitFor("umountVolumes_VMmount_start", 0);
        // The virtual machine has to let go of the volume before the host unmounts the file system
        // under it. A failure here throws, so the host's mount is left as it is.
        CRoError result = m_util.umountVirtualHost(a_volume, m_metaData);
        if (result.IsError()) {
            KxLogWrite(-1, kFunction, __LINE__, m_jobId, "Failed to un-mount volume (id:%d) from virtual machine", id);
            fail("UnMount failed:" + result.AsString(eErrorOutputMessage), __LINE__, result.GetErrorCode());
        }
        DebugWaitFor("umountVolumes_VMmount_finish", 0);
        // The block device, else the name as it is; of any length.
        std::string block;
        ::ConvertCharToBlockDevice(device, block);
        device = block;
        unmountFileSystem(a_volume, device);
    }

    a_volume.setMountStatus(kUnmounted);
    m_localStatus.set(KXSO::LocalStatus::ITEM_VOLUME, id, kDone);
    KxLogWrite(0, kFunction, __LINE__, m_jobId, "Successfully unmounted (%s -> %s)", device.c_str(),
               a_volume.getMountPath().c_str());
}

// Only the recorded mount path, or a folder under the snapshot mount root,
// is ours to unmount: the same device mounted anywhere else is someone's
// live data (the source after a revert, an administrator's mount). The
// table holds folders as the kernel resolved them, so each is also taken
// as it resolves through links and "..".
bool UNIXGroupUnmount::mayUnmountAt(const std::string& a_folder, const std::string& a_mountPath,
                                    const std::string& a_mountPathReal)
{
    // Two spellings of the recorded path are tried, as stored and as resolved. If the volume was
    // mounted through a link, the table shows the link's target and only the second one matches.
    if (samePath(a_folder, a_mountPath) || (!a_mountPathReal.empty() && samePath(a_folder, a_mountPathReal)))
        return true;
    // The root is read once and kept in the object, because this check runs for each matching
    // table entry, on every pass and for every volume. The flag, not an empty string, records that
    // it was read, so an empty root is not looked up again.
    if (!m_mountRootRead) {
        m_mountRoot = KXSnapOSUtil::getDefaultMountRoot();
        if (!m_mountRoot.empty() && m_mountRoot[0] == '/')
            FXPath::Resolve(m_mountRoot, m_mountRootReal);
        m_mountRootRead = true;
    }
    auto below = [&a_folder](const std::string& a_root) {
        // An empty root must not match: otherwise a root that is not set or not resolved could
        // open up folders anywhere.
        return !a_root.empty() && ComparePath::Check(a_root.c_str(), a_folder.c_str()) == ComparePath::kBelow;
    };
    return below(m_mountRoot) || below(m_mountRootReal);
}

// Unmounts the device from every folder mayUnmountAt() allows, one mount per pass. Folders it has
// to leave are remembered and reported only after the loop, so the allowed mounts are gone even
// when the volume ends as failed. A device that is not in the table at all is success.
void UNIXGroupUnmount::unmountFileSystem(SMVolumeInfo& a_volume, const std::string& a_device)
{
    const int id = a_volume.getSMVolumeId();
    // Zero stands for no known device number and makes the search go by name alone. It stays zero
    // for an NFS name, which is no local device node, and for a node that does not exist.
    uint64_t rdev = 0;
    if (NFSConvert::isNFSName(a_device)) {
        KxLogWrite(2, kFunction, __LINE__, m_jobId,
                   "Skipping NFS Format stat device name '%s'. Will use device name to search in current mount list.",
                   a_device.c_str());
    } else {
        DeviceNode node;
        const int error = deviceNodes().status(a_device, node);
        if (error == 0) {
            rdev = node.rdev;
        } else if (error == ENOENT) {
            KxLogWrite(2, kFunction, __LINE__, m_jobId,
                       "Unable stat device name '%s'. Will use device name to search in current mount list.",
                       a_device.c_str());
        } else {
            // Any error but ENOENT stops the volume: the device may well be mounted, and a search
            // by name alone could overlook it under another name and report success.
            m_util.m_errCode = error;
            fail("stat failed for '" + a_device + "':" + std::to_string(error) + ":" + std::strerror(error), __LINE__,
                 error);
        }
    }

    const std::string mountPath = a_volume.getMountPath();
    std::string mountPathReal;
    if (!mountPath.empty() && mountPath[0] == '/')  // a relative one would resolve against our working folder
        FXPath::Resolve(mountPath, mountPathReal);
    std::string skipped;  // the first folder the device was left mounted at
    std::string covered;  // the first allowed folder where another mount lies on top of it
    // The loop has no condition of its own: it ends when no entry qualifies, or by an exception.
    // The table is read afresh in each pass because the unmount before it changed the list.
    for (int pass = 1;; ++pass) {
        std::string compared = a_device;
        if (withoutBrackets(compared))
            KxLogWrite(0, kFunction, __LINE__, m_jobId, "Adjusted mntDevice for IPv6 comparison to be '%s'",
                       compared.c_str());
        // By device number where the device has one, else (or failing that) by name.
        auto isDevice = [&](const VRHSMMntTab::Entry& a_entry, bool a_log) {
            // Device numbers catch the same device under another name, such as a link or an alias.
            // An entry whose device cannot be read is no match, even if the names are equal.
            // Differing numbers still fall through to the name comparison below.
            if (rdev != 0) {
                DeviceNode node;
                const int error = deviceNodes().status(a_entry.device, node);
                if (error != 0) {
                    if (a_log && error != ENOENT)
                        KxLogWrite(2, kFunction, __LINE__, m_jobId, "Unable stat device name '%s'. %d:%s",
                                   a_entry.device.c_str(), error, std::strerror(error));
                    return false;
                }
                if (node.rdev == rdev)
                    return true;
            }
            std::string name = a_entry.device;
            withoutBrackets(name);
            return samePath(compared, name);
        };
        const VRHSMMntTab::Entry* match = nullptr;
        const std::vector<VRHSMMntTab::Entry> entries = VRHSMMntTab().getAll();
        // Unmounting a folder takes its topmost mount, the last one listed there.
        auto onTop = [&](const VRHSMMntTab::Entry& a_entry) {
            // Walks from the end of the table back to the entry; the first hit on the same folder
            // is the topmost mount there. If our device and then another one are mounted at /m,
            // the hit is the other device and the answer is false, since an unmount of /m would
            // take the wrong file system. If our device is there twice, the answer is true and
            // each pass takes one layer.
            for (auto later = entries.rbegin(); &*later != &a_entry; ++later)
                if (samePath(later->dir, a_entry.dir))
                    return isDevice(*later, false);
            return true;
        };
        for (const VRHSMMntTab::Entry& entry : entries) {
            // Only this scan logs read errors; onTop() passes false so that the same entry is not
            // logged again.
            if (!isDevice(entry, true))
                continue;
            if (!mayUnmountAt(entry.dir, mountPath, mountPathReal)) {
                // Keeps the first such folder for the message and goes on, since a later entry may
                // be one that can be unmounted.
                skipped = skipped.empty() ? entry.dir : skipped;
                continue;
            }
            if (!onTop(entry)) {
                covered = covered.empty() ? entry.dir : covered;
                continue;
            }
            // The pointer refers into this pass's entries vector, so it must not be kept beyond
            // the pass.
            match = &entry;
            break;
        }
        if (!match)
            break;
        // The last pass only checks. If kMaxPasses were 3, passes 1 and 2 would unmount and pass 3
        // would throw on finding another match. This ends the loop when an unmount reports success
        // but the entry stays in the table.
        if (pass == kMaxPasses)
            fail("Device '" + a_device + "' is still mounted at '" + match->dir + "' after " +
                     std::to_string(kMaxPasses - 1) + " unmounts",
                 __LINE__, kFailedCode);

        std::string folder = mountPath;
        // The recorded path is used where it names the same folder. Otherwise the folder from the
        // table is used, for instance when the volume was mounted through a link or at another
        // folder under the snapshot root.
        if (!samePath(mountPath, match->dir)) {
            KxLogWrite(0, kFunction, __LINE__, m_jobId, "Mount Path '%s' does not match current mount point '%s' for device '%s'",
                       match->dir.c_str(), mountPath.c_str(), a_device.c_str());
            folder = match->dir;
        }
        KxLogWrite(2, kFunction, __LINE__, m_jobId, "UnMounting device:%s: for volume id:%d: at :%s:", a_device.c_str(),
                   id, folder.c_str());
        m_localStatus.set(KXSO::LocalStatus::ITEM_VOLUME, id, kStarted);
        CRoError result;
        if (m_lvInfo->vendor == LVM_gpfs::vendor) {
            UnMountOpt request;
            request.device = a_device;
            request.mountPath = folder;
            request.fsKind = kGpfsKind;
            std::string output;
            result = m_util.DoUnMount(request, output);
        } else {
            result = m_util.DoUnMount(a_device, folder);
        }
        if (result.IsError())
            fail("UnMount failed, error=" + result.AsString(eErrorOutputMessage), __LINE__, FXErrorUtil::GetMM(result));
    }
    // Reaching this point means that nothing more can be unmounted, not that the device is free. A
    // mount left behind must fail the volume, otherwise run() would go on to remove the group
    // under it. A covered folder is reported ahead of a skipped one.
    if (!covered.empty())
        fail("Device '" + a_device + "' is mounted at '" + covered +
                 "' under another file system mounted there; left mounted",
             __LINE__, kFailedCode);
    if (!skipped.empty())
        fail("Device '" + a_device + "' is also mounted at '" + skipped +
                 "', which is neither the volume's mount path nor under the snapshot mount root; left mounted",
             __LINE__, kFailedCode);
}

void UNIXGroupUnmount::volumeFailed(SMVolumeInfo& a_volume, const KxException& a_error)
{
    a_volume.setMountStatus(kUnmountFailed);
    a_volume.setErrorCode(kFailedCode);
    m_localStatus.set(KXSO::LocalStatus::ITEM_VOLUME, a_volume.getSMVolumeId(), kFailed);
    KxLogWrite(-1, kFunction, __LINE__, m_jobId, "%s", a_error.formatError().c_str());
    // The code is that of the latest failure, while the messages add up: failures "a" and "b" give
    // "a; b" with the code of "b".
    m_util.m_errCode = a_error.getErrno();
    if (!m_util.m_errString.empty())
        m_util.m_errString += "; ";
    m_util.m_errString += a_error.getMessage();
}

CRoError UNIXGroupUnmount::volumesFailed() const
{
    return FXErrorUtil::ErrorMM(FXCodeLocation(kSource, kFunction, __LINE__),
                                m_util.m_errCode != 0 ? m_util.m_errCode : kFailedCode, "%s",
                                m_util.m_errString.c_str());
}

// Called only when every volume has the unmounted status. A refused or failed removal returns
// early with an error; all other ways through end with the volumes marked done, including those
// where there was no group to remove.
CRoError UNIXGroupUnmount::removeVolumeGroup()
{
    KxLogWrite(2, kFunction, __LINE__, m_jobId, "Will check if we have to remove VG");
    bool keep = false;
    for (const SMVolumeInfo& volume : m_volumes) {
        // One volume with either bit is enough to keep the group for all of them, since they share
        // it.
        if (volume.getUnmountMode() & kModeKeepGroup) {
            KxLogWrite(2, kFunction, __LINE__, m_jobId,
                       "Volumes id:%d have unmount mode set to SM_UMT_MOD_UMT_VOL/SM_UMT_MOD_NO_OP. Will not remove any "
                       "VG at this time.",
                       volume.getSMVolumeId());
            keep = true;
            break;
        }
    }
    std::list<std::string> devices;
    for (const SMSnapInfo& snap : m_snaps)
        devices.push_back(snap.getSnapDevice());
    CRoError ignored;
    // Done before the keep check, so the multipath exceptions of the snapshot devices go even if
    // the group stays. Its error is dropped on purpose: it does not change the result.
    KxDeviceTree::delMultipathBlacklistExceptions(devices, &ignored);
    // The volumes keep status 63 here and do not move on to 79, which stands for a finished group.
    if (keep) {
        DebugWaitFor("unmountVolumes_finished", 0);
        return CRoError();
    }

    DebugWaitFor("unmountVolumes_vg_remove_start", 0);
    if (m_group.getMetaDataId() != 0 && m_lvInfo->IsLVMGood()) {
        // The first volume's GUID speaks for the whole group. It has the form name:UUID, and both
        // halves are needed before anything is destroyed.
        const std::string guid = m_volumes.front().getMountGUID();
        for (SMVolumeInfo& volume : m_volumes)
            volume.setRPMountPath("");
        KxLogWrite(2, kFunction, __LINE__, m_jobId, "Mount GUID is '%s'", guid.c_str());
        const std::string name = nameBefore(guid, ':');
        if (name.empty()) {
            KxLogWrite(0, kFunction, __LINE__, m_jobId, "VG name not set for this Snap. Assume VG never created.");
            // An empty name is not an error: the flow goes on to the VxVM disks and the final
            // status.
            DebugWaitFor("unmountVolumes_finished", 0);
        } else if (partAfter(guid, ':').empty()) {
            // A name alone could belong to any group on this host, so without a UUID nothing is
            // destroyed. The volumes themselves are off, and the call still ends as success.
            KxLogWrite(-1, kFunction, __LINE__, m_jobId,
                       "Mount GUID '%s' has no VG UUID to check the VG against; no VG removed.", guid.c_str());
        } else {
            std::string why;
            Removal removal = Removal::Removed;
            try {
                removal = destroyCopy(guid, why);
            } catch (const KxException& e) {
                return removalFailed(e);
            }
            // Refused is an error because a group of the recorded name remains that is not the
            // expected copy. NothingToRemove is not: it falls through to the final status like a
            // removal.
            if (removal == Removal::Refused)
                return removalRefused(why);
            if (removal == Removal::Removed)
                DebugWaitFor("unmountVolumes_vg_remove_finished", 0);
        }
        // Comes after the group step, as disks can leave only when their group is gone. A failed
        // or refused removal has already returned, so its disks stay.
        if (m_lvInfo->vendor == LVM_vxvm::vendor)
            removeVxVMDisks();
    }
    KxLogWrite(2, kFunction, __LINE__, m_jobId, "OS unMount complete. Will set SM_VS_UMT_UNMOUNTED for all volumes");
    for (SMVolumeInfo& volume : m_volumes) {
        volume.setMountStatus(kGroupDone);
        m_localStatus.set(KXSO::LocalStatus::ITEM_VOLUME, volume.getSMVolumeId(), kDone);
    }
    DebugWaitFor("unmountVolumes_finished", 0);
    return CRoError();
}

// Removes the group the GUID names only when it is the copy the mount made:
// a group of that name with another UUID, or the live source, stays.
UNIXGroupUnmount::Removal UNIXGroupUnmount::destroyCopy(const std::string& a_guid, std::string& a_why)
{
    const std::string name = nameBefore(a_guid, ':');
    const std::string uuid = partAfter(a_guid, ':');
    UNIXLVInfo& info = *m_lvInfo;
    if (info.vendor == LVM_gpfs::vendor) {
        for (const SMVolumeInfo& volume : m_volumes) {
            // A single volume mounted on a host other than its source's is enough to leave the
            // group alone, and this is decided before the group is even looked up.
            if (volume.getSourceClientId() != volume.getMountHostId()) {
                // The mount may have accepted the source's own group there.
                KxLogWrite(0, kFunction, __LINE__, m_jobId,
                           "GPFS volume id:%d was mounted on another host than its source; VG '%s' is not removed.",
                           volume.getSMVolumeId(), name.c_str());
                return Removal::NothingToRemove;
            }
        }
    }
    // Created on first use and owned by m_lvm from then on. A vendor without an implementation
    // throws, which the caller turns into the removal-failed status.
    if (!m_lvm) {
        m_lvm.reset(LVM::getByVendor(info.vendor));
        if (!m_lvm)
            fail("Unable create instance of [" + info.vendor + "] LVM.", __LINE__, kFailedCode);
    }
    LVM::VG vg = m_lvm->getVGByName(name);
    // The lookup signals an unknown name by an empty UUID. The copy is then already gone, so a
    // repeated unmount succeeds.
    if (vg.uuid.empty()) {
        KxLogWrite(0, kFunction, __LINE__, m_jobId, "No VG named '%s' on this host; nothing to remove.", name.c_str());
        return Removal::NothingToRemove;
    }
    // Names can be reused, UUIDs identify. If the GUID says "vg1:abc" and the host's vg1 has UUID
    // "xyz", it is a different group and must survive.
    if (vg.uuid != uuid) {
        a_why = "VG '" + name + "' has UUID '" + vg.uuid + "', not the UUID '" + uuid +
                "' of the copy the mount recorded; it is not removed.";
        return Removal::Refused;
    }
    // A matching UUID is not enough: the recorded GUID may itself name the live source, for
    // example after a revert. This has to stay the last check before destroyVG(), which cannot be
    // undone.
    if (isSourceVG(m_jobId, vg, info)) {
        a_why = "VG '" + name + "' (UUID '" + vg.uuid + "') is the source VG of the snapshots; it is not removed.";
        return Removal::Refused;
    }
    m_lvm->destroyVG(name);
    return Removal::Removed;
}

void UNIXGroupUnmount::removeVxVMDisks()
{
    std::list<std::string> devices;
    std::string text;
    for (const SMSnapInfo& snap : m_snaps) {
        devices.push_back(snap.getSnapDevice());
        text += " " + snap.getSnapDevice();
    }
    KxLogWrite(1, kFunction, __LINE__, m_jobId, "calling vxvm->rmDisks('%s',false)", text.c_str());
    LVM_vxvm vxvm;
    vxvm.rmDisks(devices, false);
    platformClock().sleep(std::chrono::seconds(3));
}

// All volumes get the removal status, replacing the unmounted one, although their file systems are
// off. That shows the copy of the group may still be on the host.
CRoError UNIXGroupUnmount::removalFailed(const KxException& a_error)
{
    setMountStatus(kRemovalFailed);
    m_util.m_errCode = a_error.getErrno();
    m_util.m_errString = a_error.getMessage();
    KxLogWrite(-1, kFunction, __LINE__, m_jobId, "VG destroy fail:%s. Will ignore it.", a_error.getMessage().c_str());
    DebugWaitFor("unmountVolumes_finished", 0);
    // A code of 0 still ends the group failed: the copy may be left behind.
    return FXErrorUtil::ErrorMM(FXCodeLocation(kSource, kFunction, __LINE__),
                                a_error.getErrno() != 0 ? a_error.getErrno() : kFailedCode, "%s %s %d",
                                a_error.getMessage().c_str(), a_error.getFile().c_str(), a_error.getLine());
}

CRoError UNIXGroupUnmount::removalRefused(const std::string& a_why)
{
    setMountStatus(kRemovalFailed);
    // A refusal has no system error behind it, so it carries -1, which keeps it a failure with the
    // reason as its text.
    m_util.m_errCode = -1;
    m_util.m_errString = a_why;
    KxLogWrite(-1, kFunction, __LINE__, m_jobId, "%s", a_why.c_str());
    DebugWaitFor("unmountVolumes_finished", 0);
    return FXErrorUtil::ErrorMM(FXCodeLocation(kSource, kFunction, __LINE__), -1, "%s", a_why.c_str());
}

// For exceptions outside a single volume's handler, such as from building the volume-group
// information. It sets each volume's general status and error but not its mount status, so volumes
// that were unmounted before the exception still show it.
CRoError UNIXGroupUnmount::everyVolumeFailed(const KxException& a_error)
{
    KxLogWrite(-1, kFunction, __LINE__, m_jobId, "%s", logText(a_error).c_str());
    for (SMVolumeInfo& volume : m_volumes) {
        volume.setErrorCode(a_error.getErrno());
        volume.setErrorString(a_error.getMessage());
        volume.setStatus(kFailedVolume);
    }
    m_util.m_errCode = a_error.getErrno();
    m_util.m_errString = a_error.getMessage();
    return FXErrorUtil::ErrorMM(FXCodeLocation(kSource, kFunction, __LINE__), a_error.getErrno(), "%s",
                                a_error.getMessage().c_str());
}

void UNIXGroupUnmount::setMountStatus(int a_status)
{
    for (SMVolumeInfo& volume : m_volumes)
        volume.setMountStatus(a_status);
}
