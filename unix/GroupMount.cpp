/*
 * Mounts the volumes of a snapshot group on a UNIX host and writes the outcome into the volume,
 * snapshot and group records it was given. The run indexes those records, checks the snapshots,
 * prepares multipath, finds or recreates the LVM volume group, and then mounts volume by volume.
 * The group phase must come first, because the volume phase reads the group, the LVM information
 * and the flags it leaves in members. Helpers report trouble by throwing KxException, which the
 * run turns into error codes on the snapshot, the group or the volumes, and on the utility.
 */
#include "unix/GroupMount.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstring>
#include <mutex>

#include "ComparePath.h"
#include "EvDebug.h"
#include "FXErrorUtil.h"
#include "KXPlatformInfo.h"
#include "KXSnapOSUtilUNIX.h"
#include "KxDeviceTree.h"
#include "linux/KXSOUtilLinux.h"
#include "linux/KXSOUtilUnix.h"
#include "platform/Clock.h"
#include "platform/devices/DeviceNodes.h"
#include "platform/paths/FXPath.h"
#include "records/PasswordMask.h"
#include "unix/KXSnapUNIXUtil.h"
#include "unix/MountFixups.h"
#include "unix/UNIXHostData.h"

namespace {

// Every exception raised through fail() carries this name, whichever method threw it, so the line
// number passed along is what locates the cause.
constexpr const char* kFunction = "KXSnapOSUtilUNIX::mountVolumes";
constexpr const char* kSource = "KXSnapOSUtilUNIX";
constexpr int kReadyForMount = 12;
constexpr int kMounted = 59;
// Doubles as a volume's mount status and as the error code thrown with it in checkMountTable().
constexpr int kInConflict = 60603;
constexpr int kFailedVolume = 47;
// The two reference kinds are the first part of a metadata key: the same id and metadata type can
// exist once for a volume and once for a snapshot.
constexpr int kVolumeRef = 1;
constexpr int kSnapRef = 2;
constexpr int kPartitionMeta = 43;
constexpr int kNativeDirMeta = 9;
constexpr int kReadOnlyOptionsMeta = 21;
constexpr int kVolumeMeta = 1;
constexpr int kSnapTypeNativeDir = 3;
constexpr int kSnapTypeReadOnly = 5;
// This and the next two are bit masks for getVolumeFlags(), not values to compare with. kRawDevice
// covers two bits, and either one alone selects the raw mount: flags 0x2 & 0x3 is non-zero.
constexpr int kNotRequested = 0x20;
constexpr int kBlockLevel = 0x4000;
constexpr int kRawDevice = 0x3;

// Cache of a setting that is read once per process: -1 means not read yet, 0 off and 1 on.
std::atomic<int> g_failIfNoPath{-1};
// Held while the setting is read, so that group calls starting together read and log it once.
std::mutex g_failIfNoPathRead;
// Guards g_marker, which a ScopedMixedMapMarker can exchange while another thread copies it in
// buildMapTable().
std::mutex g_markerMutex;
// A file at this path, if trustedMarker() accepts it, makes buildMapTable() carry UUIDs of the
// last mount into the map table.
std::string g_marker = "/tmp/.useMixedMappTableForRevert";

// Being noreturn, it lets a method such as logDevice() end in a call to it without a return value.
[[noreturn]] void fail(const std::string& a_message, int a_line, int a_code)
{
    throw KxException(kFunction, a_message, __FILE__, a_line, a_code);
}

// Gives 0 or an errno value, not -1: callers compare the result with ENOENT and pass it to
// strerror().
int statusOf(const std::string& a_path, DeviceNode& a_node) { return deviceNodes().status(a_path, a_node); }

void sleepFor(long a_milliseconds) { platformClock().sleep(std::chrono::milliseconds(a_milliseconds)); }

bool samePath(const std::string& a_first, const std::string& a_second)
{
    return ComparePath::Check(a_first.c_str(), a_second.c_str()) == 0;
}

// A mount path and what it resolves to, where it exists: the mount table
// holds resolved folders, and a link or ".." in the requested path must not
// hide that the folder is already in use.
struct Folder {
    // The body reads the member path, not the parameter, because a_path has already been moved
    // from at this point.
    explicit Folder(std::string a_path) : path(std::move(a_path)) { FXPath::Resolve(path, real); }
    bool is(const std::string& a_tableDir) const
    {
        // With the requested path /data/link leading to /vol/a and /vol/a in the mount table, the
        // first comparison fails and the second matches. The empty test keeps an unresolved path
        // from being compared as an empty string.
        return samePath(path, a_tableDir) || (!real.empty() && samePath(real, a_tableDir));
    }
    std::string path, real;
};

// name:uuid of a mount GUID; without ":" the whole text is the name.
std::string uuidPart(const std::string& a_guid)
{
    // The first colon splits: "vg1:abc" gives "abc" and "a:b:c" gives "b:c". A GUID without a
    // colon gives an empty string, which callers take as no UUID known from the last mount.
    const size_t colon = a_guid.find(':');
    return colon == std::string::npos ? std::string() : a_guid.substr(colon + 1);
}

bool blockLevelZFS(const SMVolumeInfo& a_volume)
{
    // Comparing from position 0 is valid even for empty options, and text shorter than four
    // characters simply does not match. search() and selectVolume() must agree on this test: the
    // one skips the volume group, the other the mount.
    return (a_volume.getVolumeFlags() & kBlockLevel) != 0 && a_volume.getMountOptions().compare(0, 4, "zfs:") == 0;
}

std::string trailingSlashesRemoved(std::string a_path)
{
    // "/data//" becomes "/data" and "/" becomes empty. The empty test has to come first, since
    // back() on an empty string is undefined.
    while (!a_path.empty() && a_path.back() == '/')
        a_path.pop_back();
    return a_path;
}

// The marker counts only as a regular file of root or this user that
// nobody else may write; anyone could plant one in /tmp.
bool trustedMarker(const std::string& a_path, long a_jobId)
{
    // lstat() does not follow links, so a symbolic link at this path is judged as a link and fails
    // the S_ISREG test below. A file that is absent gives false without a log line; one that is
    // turned down is logged.
    struct stat info;
    if (::lstat(a_path.c_str(), &info) != 0)
        return false;
    const bool trusted = S_ISREG(info.st_mode) && (info.st_uid == 0 || info.st_uid == ::geteuid()) &&
                         (info.st_mode & S_IWOTH) == 0;
    if (!trusted)
        KxLogWrite(0, kFunction, __LINE__, a_jobId,
                   "Ignoring '%s': not a regular file of root or this user closed to other users", a_path.c_str());
    return trusted;
}

} // namespace

// Puts the cache back to "not read", so the next group call reads the platform setting again.
void resetMPIOSetFailIfNoPathForTest() { g_failIfNoPath.store(-1); }

ScopedMixedMapMarker::ScopedMixedMapMarker(std::string a_path)
{
    std::lock_guard<std::mutex> lock(g_markerMutex);
    // The old path is kept in the object, and the destructor puts it back.
    m_previous = std::exchange(g_marker, std::move(a_path));
}

// Nested instances restore the right path only when they are destroyed in reverse order of
// creation, as scoped objects are.
ScopedMixedMapMarker::~ScopedMixedMapMarker()
{
    std::lock_guard<std::mutex> lock(g_markerMutex);
    g_marker = m_previous;
}

// Decides by UUID alone, not by name. With vg_uuid A and a revert entry from A to B, groups A and
// B are the source and C is not. A group without a UUID gives false, so callers have to test for
// an empty UUID themselves.
bool isSourceVG(long a_jobId, LVM::VG& a_vg, UNIXLVInfo& a_lvInfo)
{
    static const char* kIsSource = "isSourceVG";
    KxLogWrite(3, kIsSource, __LINE__, a_jobId, "Source VG UUID is '%s'", a_lvInfo.vg_uuid.c_str());
    // Stays null when the source was not reverted, and the comparison below then rests on vg_uuid
    // alone. Otherwise it points into the revert map, which does not change during this call.
    const std::string* reverted = nullptr;
    const auto found = a_lvInfo.vg_revertmap.find(a_lvInfo.vg_uuid);
    if (found != a_lvInfo.vg_revertmap.end()) {
        reverted = &found->second;
        KxLogWrite(3, kIsSource, __LINE__, a_jobId, "after revert VG UUID is '%s'", reverted->c_str());
    }
    KxLogWrite(3, kIsSource, __LINE__, a_jobId, "check if current VG '%s' is source VG", a_vg.uuid.c_str());
    // The group itself and, after a revert, what it became: both are live.
    const bool source = !a_vg.uuid.empty() &&
                        (a_vg.uuid == a_lvInfo.vg_uuid || (reverted && a_vg.uuid == *reverted));
    if (source)
        KxLogWrite(1, kIsSource, __LINE__, a_jobId, "VG ''%s' is source VG", a_vg.uuid.c_str());
    return source;
}

UNIXGroupMount::UNIXGroupMount(KXSnapOSUtilUNIX& a_util, SMMetaDataInfo& a_group,
                               std::vector<SMVolumeInfo>& a_volumes, std::vector<SMSnapInfo>& a_snaps,
                               std::vector<SMMetaDataInfo>& a_metaData)
    : UNIXGroupCall(a_util, a_group, a_volumes, a_snaps, a_metaData)
{
}

// Returns null for a volume the job has no map for; callers that need the snapshot turn that into
// error 60607. The index is empty until run() has filled it.
const SMVolSnapMapInfo* UNIXGroupMount::mapOfVolume(int a_volumeId) const
{
    const auto found = m_mapByVolume.find(a_volumeId);
    return found == m_mapByVolume.end() ? nullptr : found->second;
}

// The pointer refers to an element of the caller's metadata vector, so it is valid for as long as
// that vector is left unchanged in size. Null means there is no such record, which some callers
// accept and others treat as an error.
const SMMetaDataInfo* UNIXGroupMount::metaData(int a_refType, int a_refId, int a_type) const
{
    const auto found = m_metaByKey.find(MetaKey(a_refType, a_refId, a_type));
    return found == m_metaByKey.end() ? nullptr : found->second;
}

std::string UNIXGroupMount::logText(const KxException& a_error) const
{
    return std::to_string(a_error.getErrno()) + ":" + a_error.getMessage() + " (" + a_error.getFile() + ":" +
           std::to_string(a_error.getLine()) + ")";
}

// Builds the result from the error fields of the utility, so these have to be set before the call.
// The message travels as an argument of "%s", which keeps a percent sign in it from being read as
// a format.
CRoError UNIXGroupMount::failed() const
{
    return FXErrorUtil::ErrorMM(FXCodeLocation(kSource, kFunction, __LINE__), m_util.m_errCode, "%s",
                                m_util.m_errString.c_str());
}

CRoError UNIXGroupMount::run()
{
    // With nothing to mount the call succeeds and leaves the records and the utility's error
    // fields as they were.
    if (m_snaps.empty() || m_volumes.empty())
        return CRoError();

    // The three indexes hold pointers into the job and into the caller's vectors, so nothing may
    // add or remove elements there while the call runs. emplace() keeps the first entry of a key,
    // so a second map for the same volume id is ignored.
    for (auto it = m_job.volSnapMapListBegin(); it != m_job.volSnapMapListEnd(); ++it)
        m_mapByVolume.emplace(it->getSMVolumeId(), &*it);
    for (const SMMetaDataInfo& record : m_metaData)
        m_metaByKey.emplace(MetaKey(record.getRefType(), record.getRefId(), record.getMetaDataType()), &record);
    for (const SMSnapInfo& snap : m_snaps)
        m_snapById.emplace(snap.getSMSnapId(), &snap);

    // The loop goes on after a failure, so that each unfit snapshot gets its own error. The
    // utility keeps the error of the last one.
    for (SMSnapInfo& snap : m_snaps) {
        try {
            checkSnap(snap);
        } catch (const KxException& e) {
            KxLogWrite(-1, kFunction, __LINE__, m_jobId, "%s", logText(e).c_str());
            m_util.m_errCode = e.getErrno();
            m_util.m_errString = e.getMessage();
            snap.setErrorCode(e.getErrno());
            snap.setErrorString(e.getMessage());
        }
    }
    // One unfit snapshot stops the group before a device or a volume group is touched.
    if (m_util.m_errCode != 0)
        return failed();

    // Comes before setFailIfNoPath() because it may rename the snapshot devices, and the next step
    // looks devices up by those names.
    prepareMultipath();
    setFailIfNoPath();
    KxLogWrite(0, kFunction, __LINE__, m_jobId, "The engine type is %s",
               m_groupPersistent == 1 ? "persistent" : "not persistent");
    // Serves the first, unlocked search for an existing copy. Later steps read the table again,
    // since it can change in the meantime.
    m_mountEntries = VRHSMMntTab().getAll();
    if (KxLogEnabled(2)) {
        std::string dump;
        m_job.dump(dump);
        KxLogWrite(2, kFunction, __LINE__, m_jobId, "Mount data:\n%s", dump.c_str());
    }
    DebugWaitFor("mountVolumes_started", 0);

    try {
        // Built inside the try block, so that group metadata it cannot digest marks the volumes as
        // failed instead of letting an exception leave run().
        m_lvInfo.reset(new UNIXLVInfo(m_jobId, m_group.getMetaData(), m_snaps, m_job));
        // Without a metadata id or usable LVM information the group phase is skipped, and
        // m_groupVG keeps its initial state.
        if (m_group.getMetaDataId() != 0 && m_lvInfo->IsLVMGood()) {
            m_isLVMGroup = true;
            try {
                volumeGroupPhase();
            } catch (const KxException& e) {
                // Without its volume group none of the volumes can be mounted, so the call ends
                // here and the handler marks every snapshot and volume.
                volumeGroupFailed(e);
                return failed();
            }
        }

        // No volume is mounted from the live source group, whatever left it
        // here; only a GPFS group mounted on another host than its source
        // may be the source's own.
        m_groupIsSource =
            m_isLVMGroup && !m_groupVG.uuid.empty() && !m_sourceAllowed && isSourceVG(m_jobId, m_groupVG, *m_lvInfo);
        // Placed after the group phase, which settles m_groupVG, and before the loop that asks
        // m_lvInfo for mount devices.
        m_lvInfo->indexLVs(m_groupVG);
        DebugWaitFor("mountVolumes_mount_start", 0);
        for (SMVolumeInfo& volume : m_volumes) {
            std::string additional;
            bool readOnly = false;
            // Stands outside the inner try block on purpose of scope: an exception from here, such
            // as a missing volume map, reaches the outer handler and marks every volume as failed,
            // while one from mountVolume() marks that volume alone.
            if (!selectVolume(volume, additional, readOnly))
                continue;
            try {
                mountVolume(volume, additional, readOnly);
            } catch (const KxException& e) {
                volumeFailed(volume, e);
                DebugWaitFor("mountVolumes_fail", 0);
                // The first volume that fails ends the call. Volumes mounted before it stay
                // mounted and keep their status; those after it are not tried.
                return failed();
            }
        }

        DebugWaitFor("mountVolumes_finished", 0);
        // Catches an error code that was set on the utility during the loop without an exception
        // being thrown.
        if (m_util.m_errCode != 0)
            return failed();
        for (const SMVolumeInfo& volume : m_volumes) {
            // One volume with this remote operation is enough to pass it on to the job, so the
            // loop stops at the first.
            if (volume.getRemoteOp() == smzroMntFSMountZone) {
                m_job.setRemoteOp(smzroMntFSMountZone);
                KxLogWrite(0, kFunction, __LINE__, m_jobId,
                           "Continue mount OP on local zone form smzroMntFSMountZone");
                break;
            }
        }
        return CRoError();
    } catch (const KxException& e) {
        // Receives what the inner handlers do not cover: the LVM information, the source check,
        // the indexing and selectVolume().
        everyVolumeFailed(e);
        DebugWaitFor("mountVolumes_fail", 0);
        return failed();
    }
}

// The first snapshot that gets this far sets what the others must match: the persistent flag and,
// for engine id 1, the snapshot type. The first broken rule throws, and run() records it on the
// snapshot.
void UNIXGroupMount::checkSnap(SMSnapInfo& a_snap)
{
    const std::string id = std::to_string(a_snap.getSMSnapId());
    if (a_snap.getSnapStatus() != kReadyForMount)
        fail("Snap id " + id + " is not ready for mount. Expected status " + std::to_string(kReadyForMount) +
                 ". Snap status is " + std::to_string(a_snap.getStatus()),
             __LINE__, 60609);
    // Bit 0 of the flags: 5 gives 1 and 4 gives 0.
    const int persistent = (a_snap.getSnapFlags() & 1) != 0 ? 1 : 0;
    // -1 means that no snapshot has set the group's value yet.
    if (m_groupPersistent == -1)
        m_groupPersistent = persistent;
    else if (persistent != m_groupPersistent)
        fail("Snap id " + id + " has " + (persistent ? "PERSISTENT" : "NON-PRESISTENT") + " flag. Expected " +
                 (m_groupPersistent == 1 ? "PERSISTENT." : "NON-PRESISTENT."),
             __LINE__, 60607);
    // Snapshots of other engines are not compared and leave the group's type as it is. A negative
    // type means none has been seen.
    if (a_snap.getSnapShotEngineId() == 1) {
        if (m_groupSnapType >= 0 && m_groupSnapType != a_snap.getSnapType())
            fail("Snap id " + id + " has inconsistent type " + std::to_string(a_snap.getSnapType()) +
                     " when expected " + std::to_string(m_groupSnapType) + ".",
                 __LINE__, 60607);
        m_groupSnapType = a_snap.getSnapType();
    }
    const std::string device = a_snap.getSnapDevice();
    // A native directory or an NFS name has no device node to wait for.
    if (m_groupSnapType == kSnapTypeNativeDir || NFSConvert::isNFSName(device))
        return;
    waitForSnapDevice(device);
}

void UNIXGroupMount::waitForSnapDevice(const std::string& a_device)
{
    // Makes up to nine checks with eight pauses of half a second, so a missing node is given about
    // four seconds to appear.
    for (int attempt = 0;; ++attempt) {
        DeviceNode node;
        const int error = statusOf(a_device, node);
        if (error == 0)
            return;
        // Waiting can help only against a node that is not there yet; another error would persist
        // and is reported at once.
        if (error != ENOENT)
            fail("stat for device name [" + a_device + "] failed with error code " + std::to_string(error), __LINE__,
                 60608);
        // Tested before the pause, so the last failed check does not sleep in vain, and the log
        // line below counts from 1 to 8.
        if (attempt == 8)
            fail("syscall stat for device name [" + a_device + "] failing with error code ENOENT", __LINE__, 60609);
        KxLogWrite(2, kFunction, __LINE__, m_jobId,
                   "stat for device name [%s] failing with error code ENOENT (attempt %d of 8)", a_device.c_str(),
                   attempt + 1);
        sleepFor(500);
    }
}

// Replaces a snapshot's device name by the one the device tree returns, so later steps that call
// getSnapDevice() work with the new name.
void UNIXGroupMount::prepareMultipath()
{
    std::list<std::string> devices;
    for (const SMSnapInfo& snap : m_snaps)
        devices.push_back(snap.getSnapDevice());
    const std::vector<SP<KxDevice>> found = KxDeviceTree::addMultipathBlacklistExceptions(devices);
    // Results are matched to snapshots by position, so the device list must be built in the order
    // of m_snaps. Both sizes limit the loop, and a null entry leaves the name unchanged.
    for (size_t i = 0; i < found.size() && i < m_snaps.size(); ++i)
        if (found[i])
            m_snaps[i].setSnapDevice(found[i]->getName());
}

void UNIXGroupMount::setFailIfNoPath()
{
    // The first load spares the lock once the setting is known. The second, under the lock, is
    // needed because another thread may have stored the value while this one waited.
    int setting = g_failIfNoPath.load();
    if (setting < 0) {
        std::lock_guard<std::mutex> lock(g_failIfNoPathRead);
        setting = g_failIfNoPath.load();
        if (setting < 0) {
            unsigned int value = 0;
            KXPlatformInfo settings;
            // A setting that cannot be read counts as 0, and any non-zero value counts as 1.
            setting = settings.getNumber("FileSystemAgent", "nMPIOSetFailIfNoPath", &value) && value != 0 ? 1 : 0;
            g_failIfNoPath.store(setting);
            KxLogWrite(0, kFunction, __LINE__, m_jobId, "Will%sautomatically set fail_if_no_path on new MPIO devices",
                       setting ? " " : " not ");
        }
    }
    if (!setting)
        return;
    for (const SMSnapInfo& snap : m_snaps) {
        CRoError lookup;
        SP<KxDevice> device = KxDeviceTree::getDevice(snap.getSnapDevice().c_str(), &lookup);
        KxDeviceMpioIface* mpio = device ? device->getInterface<KxDeviceMpioIface>() : nullptr;
        // Devices the tree does not know, or that offer no multipath interface, are passed over.
        if (!mpio)
            continue;
        CRoError error;
        const int result = mpio->setFailIfNoPath(&error);
        // An error the device reports here is logged and does not stop the mount.
        if (error.IsError())
            KxLogWrite(-1, kFunction, __LINE__, m_jobId, "Failed setting fail_if_no_path on device [%d:%s]", result,
                       error.AsString().c_str());
    }
}

// The volume-group phase: a copy an earlier mount left is reused, else the
// group is recreated from the snapshot devices; never the live source.
void UNIXGroupMount::volumeGroupPhase()
{
    UNIXLVInfo& info = *m_lvInfo;
    KxLogWrite(2, kFunction, __LINE__, m_jobId, "vendor[%s] vg_metadata[%s]", info.vendor.c_str(),
               info.vg_meta.c_str());
    if (EvDebug::getDefaultDebugLevel() >= 2) {
        KxLogWrite(2, kFunction, __LINE__, m_jobId, "UUID map:");
        for (const auto& item : info.vg_map)
            KxLogWrite(2, kFunction, __LINE__, m_jobId, "   %s <--> %s", item.first.c_str(), item.second.c_str());
    }
    // Kept in a member because the search methods use it too. It is released when the phase ends,
    // here or in volumeGroupFailed().
    m_lvm.reset(LVM::getByVendor(info.vendor));
    if (!m_lvm)
        fail("Unable create instance of [" + info.vendor + "] LVM.", __LINE__, -1);

    // A copy found now saves the wait for the devices, the map table and the lock.
    bool found = search(m_mountEntries);
    if (!found) {
        DebugWaitFor("mountVolumes_recreate_start", 0);
        const std::list<std::string> devices = physicalVolumeDevices();
        // Listing the devices and waiting for them happens before the lock is taken, so a slow
        // device does not hold up other mounts.
        waitForPhysicalVolumes(devices);
        buildMapTable();
        KxCriticalSectionLock lock(&KXSnapOSUtilUNIX::recreateVGMutex);
        // Another mount of this group may have made the copy meanwhile.
        found = search(VRHSMMntTab().getAll());
        if (!found) {
            // The flags follow the call, so if recreateVG() throws, m_vgAccepted is still false
            // from search() and no GUID will name a group. m_vgRecreated later changes how
            // checkMountTable() compares ZFS entries.
            m_groupVG = m_lvm->recreateVG(devices, info.vg_meta, m_mapTable);
            m_vgRecreated = true;
            m_vgAccepted = true;
            DebugWaitFor("mountVolumes_recreate_finish", 0);
        }
    }
    // A reused copy leaves the group's metadata as it is. A recreated one has new UUIDs, which are
    // written into the metadata so that a later mount can recognise it.
    if (found) {
        info.recallOldUUID(m_groupVG);
    } else {
        KxLogWrite(0, kFunction, __LINE__, m_jobId, "Volume group '%s' recreated", m_groupVG.name.c_str());
        info.update(m_groupVG, m_groupPersistent != 0);
        m_group.setMetaData(info.ToString());
    }
    writeMountGUIDs();
    m_lvm.reset();
}

// Stores "name:uuid", the form uuidPart() takes apart when a later mount looks for the copy. With
// no accepted group the GUID becomes empty, which also clears what an earlier mount left.
void UNIXGroupMount::writeMountGUIDs()
{
    // Only a copy reaches the GUIDs: the unmount removes the group they name.
    const std::string guid = m_vgAccepted ? m_groupVG.name + ":" + m_groupVG.uuid : std::string();
    for (SMVolumeInfo& volume : m_volumes)
        volume.setMountGUID(guid);
}

// Judges the group now in m_groupVG, so that must be filled first. A group without a UUID is not
// rejected here.
bool UNIXGroupMount::rejected(bool a_allowSource)
{
    return !a_allowSource && isSourceVG(m_jobId, m_groupVG, *m_lvInfo);
}

// Returns true when the group must not be recreated. Each volume is tried by its mount path and
// then by its recorded device, and the first match settles the group. Only when no volume leads to
// a copy is the UUID of the last mount tried. After false, m_groupVG may still hold a group that
// was turned down.
bool UNIXGroupMount::search(const std::vector<VRHSMMntTab::Entry>& a_entries)
{
    // The search can run twice in one call, so the result of the earlier run must not survive into
    // this one.
    m_vgAccepted = false;
    m_sourceAllowed = false;
    for (SMVolumeInfo& volume : m_volumes) {
        if (blockLevelZFS(volume)) {
            KxLogWrite(0, kFunction, __LINE__, m_jobId, "Blocklevel ZFS volume id:%d, skipping recreate",
                       volume.getSMVolumeId());
            // Nothing was accepted before this volume: what an earlier
            // look-up left here is a rejected group, maybe the source.
            m_groupVG = LVM::VG();
            // True with m_vgAccepted still false: there is nothing to recreate, but no group may
            // reach the mount GUIDs either.
            return true;
        }
        // GPFS mounted on another host than its source may match the
        // source's group; this volume only.
        const bool allowSource =
            m_lvInfo->vendor == LVM_gpfs::vendor && volume.getSourceClientId() != volume.getMountHostId();
        KxLogWrite(0, kFunction, __LINE__, m_jobId, "getSourceClientId %d getMountHostId %d bAllowSourceVGtoMatchMount %d",
                   volume.getSourceClientId(), volume.getMountHostId(), allowSource ? 1 : 0);
        // The mount table goes first and may throw when something foreign occupies the path; the
        // recorded device is then not looked at.
        if (searchMountTable(volume, allowSource, a_entries) || searchMountDevice(volume, allowSource)) {
            m_vgAccepted = true;
            // Kept for run(), which would otherwise block every volume of a group that this volume
            // was allowed to match.
            m_sourceAllowed = allowSource;
            return true;
        }
    }
    if (searchLastMount()) {
        m_vgAccepted = true;
        return true;
    }
    return false;
}

// A copy is recognised by a UUID an earlier mount gave it: a value of
// vg_lastmap that differs from its key (before the first mount every item
// maps to itself, and a key is a source UUID).
bool UNIXGroupMount::acceptedByLastMap(const std::string& a_device)
{
    // The match is on the values, hence the walk through the whole map. With the items A to A and
    // C to D, a group with UUID D is accepted and one with UUID A is not.
    for (const auto& item : m_lvInfo->vg_lastmap) {
        KxLogWrite(2, kFunction, __LINE__, m_jobId, "first:%s: second:%s: vg uuid :%s:", item.first.c_str(),
                   item.second.c_str(), m_groupVG.uuid.c_str());
        if (item.second == m_groupVG.uuid && item.second != item.first) {
            KxLogWrite(0, kFunction, __LINE__, m_jobId, "LVM found for device [%s] and old UUID matched (%s). Will use it.",
                       a_device.c_str(), m_groupVG.uuid.c_str());
            return true;
        }
    }
    return false;
}

// Has three outcomes: true when the path holds a usable copy, false when it is free or holds only
// the source, and an exception when something else occupies it, since the volume could not be
// mounted there.
bool UNIXGroupMount::searchMountTable(SMVolumeInfo& a_volume, bool a_allowSource,
                                      const std::vector<VRHSMMntTab::Entry>& a_entries)
{
    const std::string path = a_volume.getMountPath();
    const Folder folder(path);
    for (const VRHSMMntTab::Entry& entry : a_entries) {
        if (!folder.is(entry.dir))
            continue;
        KxLogWrite(0, kFunction, __LINE__, m_jobId, "Volume %d is already mounted to mount path '%s'. Device node is '%s'.",
                   a_volume.getSMVolumeId(), path.c_str(), entry.device.c_str());
        if (entry.device.empty())
            continue;
        // An exception from getVG() is not caught here, so it ends the group phase.
        // searchMountDevice() treats the same case as not found.
        m_groupVG = m_lvm->getVG(entry.device);
        if (rejected(a_allowSource)) {
            KxLogWrite(0, kFunction, __LINE__, m_jobId, "Detected source LVM '%s:%s' with device '%s'.",
                       m_groupVG.name.c_str(), m_groupVG.uuid.c_str(), entry.device.c_str());
            // The source itself is no copy to reuse, but a further entry may name the same folder,
            // so the walk goes on.
            continue;
        }
        if (m_groupVG.uuid.empty()) {
            const std::string message =
                "Mount path [" + path + "] already mounted and device node [" + entry.device + "] is not LV device.";
            KxLogWrite(-1, kFunction, __LINE__, m_jobId, "%s", message.c_str());
            fail(message, __LINE__, -1);
        }
        const std::string last = uuidPart(a_volume.getMountGUID());
        // The group's UUID is known to be non-empty here, so an empty GUID from the last mount
        // cannot match by accident.
        if (last == m_groupVG.uuid) {
            KxLogWrite(0, kFunction, __LINE__, m_jobId, "LVM found for device [%s] and it has same UUID (%s). Will use it.",
                       entry.device.c_str(), last.c_str());
            return true;
        }
        if (last.empty())
            KxLogWrite(2, kFunction, __LINE__, m_jobId, "no vg uuid from last mount.");
        // Second chance when the volume's GUID is missing or out of date: the group's metadata may
        // still know the UUID.
        if (acceptedByLastMap(entry.device))
            return true;
        const std::string message =
            "Mount path [" + path + "] already mounted but device node [" + entry.device + "] belong to a different VG.";
        KxLogWrite(-1, kFunction, __LINE__, m_jobId, "%s", message.c_str());
        fail(message, __LINE__, -1);
    }
    return false;
}

// Looks at the device recorded on the volume, whether or not it is mounted. A mismatch gives false
// instead of an exception, because an outdated device name does not stand in the way of a new
// copy.
bool UNIXGroupMount::searchMountDevice(SMVolumeInfo& a_volume, bool a_allowSource)
{
    const std::string device = a_volume.getMountDevice();
    if (device.empty())
        return false;
    try {
        m_groupVG = m_lvm->getVG(device);
    } catch (const KxException&) {
        // A device that leads to no group ends this attempt, not the search.
        return false;
    }
    if (rejected(a_allowSource)) {
        KxLogWrite(0, kFunction, __LINE__, m_jobId, "Detected Source LVM '%s:%s' with device '%s'. Can't use it.",
                   m_groupVG.name.c_str(), m_groupVG.uuid.c_str(), device.c_str());
        return false;
    }
    if (m_groupVG.uuid.empty())
        return false;
    const std::string last = uuidPart(a_volume.getMountGUID());
    if (last == m_groupVG.uuid) {
        KxLogWrite(0, kFunction, __LINE__, m_jobId,
                   "LVM found for device [%s]. The previous last recreateVG has same UUID (%s). Will use it.",
                   device.c_str(), last.c_str());
        return true;
    }
    if (last.empty())
        KxLogWrite(2, kFunction, __LINE__, m_jobId, "no vg uuid from last mount.");
    // Where the last-mount map has a "vgname" entry, the group must carry that name as well.
    // Without the entry the UUID alone decides.
    const auto name = m_lvInfo->vg_lastmap.find("vgname");
    if (name != m_lvInfo->vg_lastmap.end() && name->second != m_groupVG.name)
        return false;
    return acceptedByLastMap(device);
}

// Asks LVM for the copy by UUID, so it can find one that is neither mounted nor recorded on a
// volume. With source UUID A and a last-mount item A to B, it looks for B.
bool UNIXGroupMount::searchLastMount()
{
    UNIXLVInfo& info = *m_lvInfo;
    if (info.vg_lastmap.empty())
        return false;
    const auto item = info.vg_lastmap.find(info.vg_uuid);
    if (item == info.vg_lastmap.end()) {
        KxLogWrite(0, kFunction, __LINE__, m_jobId, "The last VG information don't have data for VG UUID [%s].",
                   info.vg_uuid.c_str());
        return false;
    }
    const std::string last = item->second;
    // An item that maps the source to itself was not changed by a mount, so looking it up would
    // lead to the source group.
    if (last == info.vg_uuid) {
        KxLogWrite(0, kFunction, __LINE__, m_jobId, "Can't use source VG GUID '%s'. VG is not mounted.", last.c_str());
        return false;
    }
    KxLogWrite(0, kFunction, __LINE__, m_jobId, "Will use UUID [%s] to find existing VG", last.c_str());
    try {
        m_groupVG = m_lvm->getVGByUUID(last);
    } catch (const KxException& e) {
        // The copy may be gone since the last mount. That is no failure: the caller goes on to
        // recreate it.
        KxLogWrite(0, kFunction, __LINE__, m_jobId, "Can't find VG. %s", e.formatError().c_str());
        return false;
    }
    if (rejected(false)) {
        KxLogWrite(0, kFunction, __LINE__, m_jobId, "Detected Source LVM '%s:%s'. Can't use it.",
                   m_groupVG.name.c_str(), m_groupVG.uuid.c_str());
        return false;
    }
    // Accepts the answer only if it carries the UUID that was asked for, which also turns down a
    // group without one.
    if (m_groupVG.uuid != last) {
        KxLogWrite(0, kFunction, __LINE__, m_jobId, "Can't find exiting VG with UUID [%s].", last.c_str());
        return false;
    }
    const auto reverted = info.vg_revertmap.find(info.vg_uuid);
    if (reverted != info.vg_revertmap.end() && reverted->second == last) {
        KxLogWrite(0, kFunction, __LINE__, m_jobId,
                   "The VG we found seems a reverted source volume group. Can't find exiting VG.");
        return false;
    }
    KxLogWrite(0, kFunction, __LINE__, m_jobId, "VG with UUID [%s] found. Will use it.", last.c_str());
    return true;
}

// Works in one of two ways for the whole group. With partition metadata for snapshots, it selects
// the partitions that the volumes use; without it, it derives the partition from the source
// device's number.
std::list<std::string> UNIXGroupMount::physicalVolumeDevices()
{
    std::list<std::string> devices;
    bool fresh = false;
    // A single partition record of one snapshot switches the whole group to the new way. Snapshots
    // lacking a record of their own then pass their device unchanged.
    for (const SMMetaDataInfo& record : m_metaData)
        fresh = fresh || (record.getMetaDataType() == kPartitionMeta && record.getRefType() == kSnapRef);
    KxLogWrite(2, kFunction, __LINE__, m_jobId, "Based on metadata we using %s partition data", fresh ? "new" : "old");
    std::unordered_map<int, const SMVolumeInfo*> volumes;
    for (const SMVolumeInfo& volume : m_volumes)
        volumes.emplace(volume.getSMVolumeId(), &volume);
    std::multimap<int, int> volumesOfSnap;  // in the job's map order
    if (fresh)
        for (auto map = m_job.volSnapMapListBegin(); map != m_job.volSnapMapListEnd(); ++map)
            volumesOfSnap.emplace(map->getSMSnapId(), map->getSMVolumeId());

    for (const SMSnapInfo& snap : m_snaps) {
        std::string dev = snap.getSnapDevice();
        if (!fresh) {
            CRoError error;
            SP<KxDevice> parent = KxDeviceTree::getParentDevice(dev.c_str(), &error);
            // A failed look-up is tolerated: the snapshot's own device name goes into the list.
            if (error.IsError() || !parent) {
                KxLogWrite(2, kFunction, __LINE__, m_jobId,
                           "getParentDevice failed for device name '%s', will use device name as is", dev.c_str());
            } else {
                KxLogWrite(2, kFunction, __LINE__, m_jobId, "will be using device '%s' instead of '%s'",
                           parent->getName(), dev.c_str());
                dev = parent->getName();
                KxDevicePartIface* parts = parent->getInterface<KxDevicePartIface>();
                std::list<KxPartInfo> listing;
                CRoError listError;
                std::string number;
                // The partition number comes from the source device and is put on the snapshot's
                // parent: number 2 selects partition 2 there. If the parent has no partitions, or
                // the source no number, the parent is used whole.
                if (parts && parts->getPartitions(listing, &listError, false) > 0 &&
                    getPartitionInfo(snap.getSnapSourceDevice(), number, false) && !number.empty())
                    dev = setPartitionInfo(dev, number, true);
            }
            devices.push_back(dev);
            KxLogWrite(2, kFunction, __LINE__, m_jobId, "added device '%s' to pv_dev_list", dev.c_str());
            continue;
        }
        const SMMetaDataInfo* record = metaData(kSnapRef, snap.getSMSnapId(), kPartitionMeta);
        if (!record) {
            devices.push_back(dev);
            KxLogWrite(3, kFunction, __LINE__, m_jobId, " added device '%s' to pv_dev_list", dev.c_str());
            continue;
        }
        const std::string text = record->getMetaData();
        KxLogWrite(2, kFunction, __LINE__, m_jobId,
                   "Calling to transform device '%s' to partitioned device using metadata '%s'", dev.c_str(),
                   text.c_str());
        std::list<KxPartInfo> snapParts = UNIXLVInfo::partInfoList(text);
        KxLogWrite(30, kFunction, __LINE__, m_jobId, "Snap Partition MD:[%s], part#%d", text.c_str(),
                   static_cast<int>(snapParts.size()));
        // Gathers the partitions of all volumes mapped to this snapshot, to compare them with
        // those recorded for the snapshot itself.
        std::list<KxPartInfo> volumeParts;
        const auto mapped = volumesOfSnap.equal_range(snap.getSMSnapId());
        for (auto map = mapped.first; map != mapped.second; ++map) {
            const auto volume = volumes.find(map->second);
            // The job's map may name volumes that are not part of this call; they add nothing.
            if (volume == volumes.end())
                continue;
            const SMMetaDataInfo* own = metaData(kVolumeRef, volume->first, kPartitionMeta);
            if (!own)
                continue;
            std::list<KxPartInfo> parts = UNIXLVInfo::partInfoList(own->getMetaData());
            KxLogWrite(30, kFunction, __LINE__, m_jobId, "Volume Partition MD:[%s], part#%d",
                       own->getMetaData().c_str(), static_cast<int>(parts.size()));
            // splice() empties parts, so its size has to be logged before this line. Partitions of
            // later volumes end up in front.
            volumeParts.splice(volumeParts.begin(), parts);
        }
        if (KxLogEnabled(3)) {
            for (const KxPartInfo& part : volumeParts)
                KxLogWrite(3, kFunction, __LINE__, m_jobId, "volumePartition:%s", part.serialize().c_str());
            for (const KxPartInfo& part : snapParts)
                KxLogWrite(3, kFunction, __LINE__, m_jobId, "devicePartition before:%s", part.serialize().c_str());
        }
        // Keeps what both sides list: with partitions 1, 2 and 3 on the snapshot and 2 in the
        // volumes, 2 remains.
        snapParts.remove_if(isMissingIn(volumeParts));
        if (snapParts.empty()) {
            if (volumeParts.size() > 1)
                KxLogWrite(3, kFunction, __LINE__, m_jobId, "passing all volumePartition of %s to LVM module",
                           dev.c_str());
            // With no partition in common, the volumes' own list is used instead of leaving the
            // device out.
            snapParts = volumeParts;
        }
        for (const KxPartInfo& part : snapParts)
            KxLogWrite(3, kFunction, __LINE__, m_jobId, "devicePartition after :%s", part.serialize().c_str());
        std::list<std::string> found = UNIXLVInfo::deviceNameForPartInfo(m_jobId, dev, snapParts, false);
        KxLogWrite(3, kFunction, __LINE__, m_jobId, "adding devices to pv list:");
        for (const std::string& name : found)
            KxLogWrite(3, kFunction, __LINE__, m_jobId, "  '%s'", name.c_str());
        // These names go to the front of the list, while the branches above append. The call
        // empties found, which is why it is logged first.
        devices.splice(devices.begin(), found);
        for (const std::string& name : devices)
            KxLogWrite(3, kFunction, __LINE__, m_jobId, " devices in pv_dev_list '%s'", name.c_str());
    }
    return devices;
}

void UNIXGroupMount::waitForPhysicalVolumes(const std::list<std::string>& a_devices)
{
    // Indexed by the number of tries, so it needs one text for each retry: raising the limit of 2
    // below without adding a text would read past the end.
    static const char* kLines[] = {"  LVM PV: [%s] not found yet", "  LVM PV: [%s] still found yet"};
    for (const std::string& device : a_devices) {
        KxLogWrite(2, kFunction, __LINE__, m_jobId, "  LVM PV: [%s]", device.c_str());
        DeviceNode node;
        int tries = 0;
        // Unlike the wait for snapshot devices, this one retries on whatever error occurs. Each
        // device gets three checks with a second between them.
        while (statusOf(device, node) != 0) {
            if (tries == 2) {
                KxLogWrite(-1, kFunction, __LINE__, m_jobId, "  LVM PV: [%s] not found", device.c_str());
                fail(" LVM PV: [" + device + "] not found.", __LINE__, -1);
            }
            KxLogWrite(-1, kFunction, __LINE__, m_jobId, kLines[tries], device.c_str());
            sleepFor(1000);
            ++tries;
        }
    }
}

void UNIXGroupMount::buildMapTable()
{
    UNIXLVInfo& info = *m_lvInfo;
    // Starts from a copy, so that the replacements below leave info.vg_map untouched.
    m_mapTable = info.vg_map;
    // Tells volumeGroupFailed() that there is a table to record.
    m_mapTableBuilt = true;
    std::string marker;
    {
        // Copies the path under the lock and examines the file after releasing it.
        std::lock_guard<std::mutex> lock(g_markerMutex);
        marker = g_marker;
    }
    if (trustedMarker(marker, m_jobId)) {
        for (const auto& item : info.vg_lastmap) {
            const auto entry = m_mapTable.find(item.first);
            KxLogWrite(2, kFunction, __LINE__, m_jobId, "  [%s] == [%s]", item.first.c_str(),
                       entry == m_mapTable.end() ? "" : entry->second.c_str());
            // Only items that still map to themselves are filled in. With the table A to A and B
            // to X, and the last mount's A to C and B to D, the result is A to C and B to X.
            if (entry != m_mapTable.end() && entry->second == entry->first) {
                entry->second = item.second;
                KxLogWrite(2, kFunction, __LINE__, m_jobId, "  replace [%s]", item.second.c_str());
            }
        }
    }
    KxLogWrite(2, kFunction, __LINE__, m_jobId, "Map table for recreateVG:");
    for (const auto& item : m_mapTable)
        KxLogWrite(2, kFunction, __LINE__, m_jobId, "  [%s] == [%s]", item.first.c_str(), item.second.c_str());
}

void UNIXGroupMount::volumeGroupFailed(const KxException& a_error)
{
    // The metadata is brought up to date and written back although the phase failed, then the same
    // error goes to the utility, every snapshot and every volume.
    DebugWaitFor("mountVolumes_recreate_fail", 0);
    m_lvm.reset();
    // Before a table is built there is nothing to record, and an empty one
    // would erase the last mount's UUIDs, by which its copy is found again.
    if (m_mapTableBuilt)
        m_lvInfo->update(m_mapTable, m_groupPersistent != 0);
    m_group.setMetaData(m_lvInfo->ToString());
    KxLogWrite(-1, kFunction, __LINE__, m_jobId, "getMessage:%s", a_error.getMessage().c_str());
    KxLogWrite(-1, kFunction, __LINE__, m_jobId, "getFileName:%s", a_error.getFile().c_str());
    m_util.m_errString = "Failure during recreate VG. Error [" + a_error.getMessage() + "] in [" + a_error.getFile() +
                         ":" + std::to_string(a_error.getLine()) + "]";
    KxLogWrite(-1, kFunction, __LINE__, m_jobId, "%s", m_util.m_errString.c_str());
    // Replaces the code of the exception, whose message, file and line survive in the text.
    m_util.m_errCode = 60610;
    for (SMSnapInfo& snap : m_snaps) {
        snap.setErrorCode(60610);
        snap.setErrorString(m_util.m_errString);
    }
    for (SMVolumeInfo& volume : m_volumes) {
        volume.setErrorCode(60610);
        volume.setErrorString(m_util.m_errString);
    }
    // Empties the GUIDs unless a group had been accepted before the failure; in that case they
    // name it.
    writeMountGUIDs();
    DebugWaitFor("mountVolumes_finished", 0);
}

// Steps A to C: whether and how the volume is mounted.
bool UNIXGroupMount::selectVolume(SMVolumeInfo& a_volume, std::string& a_additional, bool& a_readOnly)
{
    // False means that nothing is left for mountVolume(): the volume is skipped, counts as mounted
    // already, or is finished in here. The two output values matter only with true.
    const int id = a_volume.getSMVolumeId();
    // Tested first, so in this mode the volume is marked as mounted without its flags or its
    // status being looked at.
    if (m_job.isLiveSyncDirect(0)) {
        KxLogWrite(3, kFunction, __LINE__, m_jobId, "Marking FS Direct device [%d] as mounted", id);
        a_volume.setMountStatus(kMounted);
        return false;
    }
    // The mount status stays as it was, so such a volume does not pass for mounted.
    if (a_volume.getVolumeFlags() & kNotRequested) {
        KxLogWrite(0, kFunction, __LINE__, m_jobId, "Volume id=%d is not requested for mount.", id);
        return false;
    }
    if (a_volume.getMountStatus() == kMounted) {
        KxLogWrite(0, kFunction, __LINE__, m_jobId, "Volume (%d) already mounted.", id);
        return false;
    }
    // Matches the early return in search(): no group was prepared for such a volume, and it is
    // marked as mounted without DoMount().
    if (blockLevelZFS(a_volume)) {
        KxLogWrite(0, kFunction, __LINE__, m_jobId, "Blocklevel ZFS volume id:%d, skipping volume mount", id);
        a_volume.setMountStatus(kMounted);
        return false;
    }
    a_readOnly = false;
    a_additional.clear();
    if (m_groupSnapType == kSnapTypeNativeDir) {
        mountNativeDirectory(a_volume);
        // mountNativeDirectory() has already completed the volume, so the normal mount must not
        // follow.
        return false;
    }
    if (m_groupSnapType == kSnapTypeReadOnly) {
        a_readOnly = true;
        const SMVolSnapMapInfo* map = mapOfVolume(id);
        // The map is required because it leads to the snapshot. The options record is not: without
        // it a_additional stays empty.
        if (!map)
            fail("Can't find volume id " + std::to_string(id) + " in SMVolSnapMap.", __LINE__, 60607);
        if (const SMMetaDataInfo* extra = metaData(kSnapRef, map->getSMSnapId(), kReadOnlyOptionsMeta))
            a_additional = extra->getMetaData();
        KxLogWrite(2, kFunction, __LINE__, m_jobId, "Additional mount options:%s: for volume id:%d:",
                   kxMaskOptionPasswords(a_additional).c_str(), id);
    }
    return true;
}

// Nothing is mounted here: the folder named in the snapshot's metadata becomes both the mount path
// and the mount device, replacing the path that was asked for.
void UNIXGroupMount::mountNativeDirectory(SMVolumeInfo& a_volume)
{
    const int id = a_volume.getSMVolumeId();
    const SMVolSnapMapInfo* map = mapOfVolume(id);
    if (!map)
        fail("Can't find volume id " + std::to_string(id) + " in SMVolSnapMap.", __LINE__, 60607);
    const SMMetaDataInfo* folder = metaData(kSnapRef, map->getSMSnapId(), kNativeDirMeta);
    if (!folder)
        fail("Can't find metadata for snap id " + std::to_string(map->getSMSnapId()) +
                 " with metadata type SM_MDT_NATIVE_MDIR (" + std::to_string(kNativeDirMeta) + ").",
             __LINE__, 60607);
    a_volume.setMountPath(folder->getMetaData());
    a_volume.setMountDevice(folder->getMetaData());
    KxLogWrite(0, kFunction, __LINE__, m_jobId, "Changing mount path to '%s' for volume id %d",
               folder->getMetaData().c_str(), id);
    // Has to follow setMountPath(), since the recovery point path is derived from the mount path.
    recoveryPointPath(a_volume, 2);
    complete(a_volume, true);
}

// Steps D to G, under the per-volume handler.
void UNIXGroupMount::mountVolume(SMVolumeInfo& a_volume, const std::string& a_additional, bool a_readOnly)
{
    // The block device, else the name as it is; of any length.
    std::string device;
    ::ConvertCharToBlockDevice(mountDeviceOf(a_volume), device);
    if ((a_volume.getVolumeFlags() & kRawDevice) == 0)
        mountFileSystem(a_volume, device, a_additional, a_readOnly);
    else
        mountRawDevice(a_volume, device);
    // Both branches throw on failure, so the volume is reported as mounted only after its mount
    // went through.
    complete(a_volume, false);
}

std::string UNIXGroupMount::mountDeviceOf(SMVolumeInfo& a_volume)
{
    if (m_lvInfo->IsLVMGood()) {
        // Last check before a device is handed out: even if the group phase left the source in
        // m_groupVG, no volume is mounted from it.
        if (m_groupIsSource)
            fail("VG '" + m_groupVG.name + "' (UUID '" + m_groupVG.uuid + "') is the source VG of the snapshots; volume " +
                     std::to_string(a_volume.getSMVolumeId()) + " is not mounted from it.",
                 __LINE__, 60610);
        return m_lvInfo->getMountDevice(a_volume, m_groupVG);
    }
    const int id = a_volume.getSMVolumeId();
    // Optional: without the record, the LVM information below is built from an empty text.
    const SMMetaDataInfo* own = metaData(kVolumeRef, id, kVolumeMeta);
    const SMVolSnapMapInfo* map = mapOfVolume(id);
    if (!map)
        fail("Can't find volume id " + std::to_string(id) + " in SMVolSnapMap.", __LINE__, 60607);
    const auto snap = m_snapById.find(map->getSMSnapId());
    if (snap == m_snapById.end())
        fail("Can't find snap id " + std::to_string(map->getSMSnapId()) + " in SMVolSnapMap.", __LINE__, 60607);
    // Holds a copy of the one snapshot this volume maps to, so the device is worked out from that
    // snapshot and not from the rest of the group.
    std::vector<SMSnapInfo> single(1, *snap->second);
    UNIXLVInfo info(m_jobId, own ? own->getMetaData() : std::string(), single, m_job);
    return info.getMountDevice(a_volume, m_groupVG);
}

// Returns the node's device number, or 0 for a node that is missing and may be. With 0,
// checkMountTable() can compare devices by name only.
uint64_t UNIXGroupMount::waitForDevice(const std::string& a_device, bool a_allowMissing)
{
    for (int attempt = 0;; ++attempt) {
        DeviceNode node;
        const int error = statusOf(a_device, node);
        if (error == 0)
            return node.rdev;
        if (error != ENOENT)
            fail("stat failed for '" + a_device + "':" + std::to_string(error) + ":" + std::strerror(error), __LINE__,
                 error);
        // Returns at once without waiting. Errors other than ENOENT have already thrown, so only
        // absence is tolerated.
        if (a_allowMissing)
            return 0;
        if (attempt == 8)
            fail("syscall stat for device name [" + a_device + "] failing with error code ENOENT", __LINE__, 60609);
        KxLogWrite(2, kFunction, __LINE__, m_jobId,
                   "stat for device name [%s] failing with error code ENOENT (attempt %d of 8)", a_device.c_str(),
                   attempt + 1);
        // Integer division makes the pauses grow in pairs: 0.5, 0.5, 1.5, 1.5, 2.5, 2.5, 3.5 and
        // 3.5 seconds, 16 in total before the ninth check gives up.
        sleepFor((attempt / 2) * 1000 + 500);
    }
}

// Translates the log device recorded for the source into the matching one of the copy. In an LVM
// group the identifier is a logical volume's UUID; elsewhere it is the source disk, with a
// partition record after a colon.
std::string UNIXGroupMount::logDevice(const std::string& a_identifier, const std::string& a_options)
{
    if (m_isLVMGroup) {
        for (const auto& item : m_groupVG.lv_map) {
            KxLogWrite(2, kFunction, __LINE__, m_jobId, "old_uuid:%s: uuid:%s: loglvuuid:%s:",
                       item.second.old_uuid.c_str(), item.second.uuid.c_str(), a_identifier.c_str());
            // The recorded UUID belongs to the source, and the copy's volume remembers it as
            // old_uuid. The device returned is the copy's.
            if (item.second.old_uuid == a_identifier)
                return item.second.device;
        }
        fail("Unable to find LV for log device. UUID for LV is [" + a_identifier + "]", __LINE__, -1);
    }
    const size_t colon = a_identifier.find(':');
    // Without a colon substr() takes the whole text as the disk, and the partition record is
    // empty.
    const std::string disk = a_identifier.substr(0, colon);
    const std::string record = colon == std::string::npos ? std::string() : a_identifier.substr(colon + 1);
    for (const SMSnapInfo& snap : m_snaps) {
        if (snap.getSnapSourceDevice() != disk)
            continue;
        // The two fail() calls in this block are caught just below, so a count other than one
        // leads to the fallback and not to the caller.
        try {
            const std::list<std::string> names =
                UNIXLVInfo::deviceNameForPartInfo(m_jobId, snap.getSnapDevice(), UNIXLVInfo::partInfoList(record), false);
            if (names.size() > 1)
                fail("The partition information generate one or more devices for log device.", __LINE__, -1);
            if (names.empty())
                fail("The partition information invalid.", __LINE__, -1);
            return names.front();
        } catch (const KxException&) {
            // The fallback counts only when the device it names exists.
            const std::string fallback = setPartitionInfo(snap.getSnapDevice(), record, true);
            DeviceNode node;
            if (!fallback.empty() && statusOf(fallback, node) == 0 && node.kind == DeviceNode::Block)
                return fallback;
        }
        // The first snapshot of that source disk decides. If it yields no device, others are not
        // tried and the error below is thrown.
        break;
    }
    (void)a_options;
    fail("Unable to find the log device of identifier [" + a_identifier + "]", __LINE__, -1);
}

void UNIXGroupMount::mountFileSystem(SMVolumeInfo& a_volume, const std::string& a_device,
                                     const std::string& a_additional, bool a_readOnly)
{
    const int id = a_volume.getSMVolumeId();
    std::string options = a_volume.getMountOptions();
    std::string type;
    // Options come as "type:options": "xfs:rw,noatime" gives the type xfs and the options
    // "rw,noatime". Without a colon the type stays empty.
    const size_t colon = options.find(':');
    if (colon != std::string::npos) {
        type = options.substr(0, colon);
        options.erase(0, colon + 1);
    }
    const std::string marker = KXSnapOSUtilUNIX::LOGDEVICE + "UUID[";
    const size_t at = options.find(marker);
    if (at != std::string::npos) {
        const size_t begin = at + marker.size();
        const size_t end = options.find("]DIUU", begin);
        // An opening marker without its end cannot be replaced, and passing it on would hand mount
        // a broken option. The text is masked because options can contain passwords.
        if (end == std::string::npos)
            fail("Mount option has log deive id, but format id not correct :" + kxMaskOptionPasswords(options) + ":",
                 __LINE__, -1);
        const std::string identifier = options.substr(begin, end - begin);
        std::string log;
        try {
            log = logDevice(identifier, options);
        } catch (const KxException& e) {
            // The exception of an LVM group goes on unchanged; otherwise it is wrapped to name the
            // volume and the identifier.
            if (m_isLVMGroup)
                throw;
            fail("The log device of volume " + std::to_string(id) + " with identifier [" + identifier +
                     "] cannot be resolved: " + e.getMessage(),
                 __LINE__, -1);
        }
        // Keeps the option's name and puts the device in place of the bracketed part:
        // "UUID[7]DIUU,rw" after the name becomes "/dev/x,rw". The 5 is the length of "]DIUU".
        options = options.substr(0, at + KXSnapOSUtilUNIX::LOGDEVICE.size()) + log + options.substr(end + 5);
        KxLogWrite(1, kFunction, __LINE__, m_jobId, "mount option string is :%s:",
                   kxMaskOptionPasswords(options).c_str());
    }

    uint64_t rdev = 0;
    // An empty name or an NFS name has no node to wait for. When m_groupVG has a vendor, a missing
    // node is accepted and rdev stays 0.
    if (!a_device.empty() && !NFSConvert::isNFSName(a_device))
        rdev = waitForDevice(a_device, !m_groupVG.vendor.empty());

    // Covers both the table check and the mount, so no other mount under this mutex can take the
    // device or the folder in between. The wait for the device is done before, as it can last many
    // seconds.
    KxCriticalSectionLock lock(&KXSnapOSUtilUNIX::recreateVGMutex);
    std::string folder;
    const bool mounted = checkMountTable(a_volume, a_device, rdev, folder);
    // A device that is already in place is reused without DoMount(); the recovery point path and
    // complete() still follow.
    if (mounted) {
        KxLogWrite(0, kFunction, __LINE__, m_jobId, "Device:%s: is already mounted to mount path '%s'.",
                   a_device.c_str(), folder.c_str());
    } else {
        options = fixupMountOptions(a_device, type, options, a_additional, a_readOnly, m_jobId);
        KxLogWrite(2, kFunction, __LINE__, m_jobId, "Mounting device:%s: FS type:%s: Mount options:%s: for volume id:%d:",
                   a_device.c_str(), type.c_str(), kxMaskOptionPasswords(options).c_str(), id);
        // Set before the mount is tried, so the record names the device even if DoMount() fails.
        a_volume.setMountDevice(a_device);
        // Sent before the mount starts. complete() follows with 9 on success, volumeFailed() with
        // 11 on an error.
        m_localStatus.set(KXSO::LocalStatus::ITEM_VOLUME, id, 7);
        CRoError result = m_util.DoMount(a_device, a_volume.getMountPath(), options, type, MountPhase(1));
        if (result.IsError())
            fail("Mount failed:" + result.AsString(eErrorOutputMessage), __LINE__, result.GetErrorCode());
    }
    // Comes last because checkMountTable() may have changed the mount path.
    recoveryPointPath(a_volume, 0);
}

// Returns true and the folder when the device is mounted in an acceptable place, and false when
// neither the device nor the path is in the table. A path held by another device, or a device held
// by another folder, marks the volume as in conflict and throws.
bool UNIXGroupMount::checkMountTable(SMVolumeInfo& a_volume, const std::string& a_device, uint64_t a_rdev,
                                     std::string& a_folder)
{
    // Read again for each volume, since earlier volumes of this call and other mounts have changed
    // the table.
    m_mountEntries = VRHSMMntTab().getAll();
    const std::string path = a_volume.getMountPath();
    const Folder folder(path);
    // For a ZFS group made in this call the device comparison is left out: an entry at the
    // requested path is then a conflict.
    const bool pathOnly = (m_groupVG.vendor == "ZFS" || m_groupVG.vendor == "zfs") && m_vgRecreated;
    for (const VRHSMMntTab::Entry& entry : m_mountEntries) {
        bool same = false;
        if (!pathOnly) {
            DeviceNode node;
            int error = 0;
            // Entries are examined only when the wanted device has a number to compare. Table
            // entries without a device node give ENOENT, which is expected and not logged; they
            // matter only if they occupy the requested folder.
            if (a_rdev != 0 && (error = statusOf(entry.device, node)) != 0) {
                if (error != ENOENT)
                    KxLogWrite(2, kFunction, __LINE__, m_jobId, "Unable stat device name '%s'. %d:%s",
                               entry.device.c_str(), error, std::strerror(error));
                if (folder.is(entry.dir)) {
                    a_volume.setMountStatus(kInConflict);
                    fail("Mount path '" + entry.dir + "' already mounted to a different device '" + entry.device + "'",
                         __LINE__, kInConflict);
                }
                continue;
            }
            // The device number recognises one device under two names. The names are compared as
            // well, and they alone decide when a_rdev is 0.
            same = (a_rdev != 0 && node.rdev == a_rdev) || samePath(a_device, entry.device);
        }
        if (same) {
            KxLogWrite(2, kFunction, __LINE__, m_jobId, "Found same device name '%s' == '%s'", a_device.c_str(),
                       entry.device.c_str());
            if (folder.is(entry.dir)) {
                KxLogWrite(2, kFunction, __LINE__, m_jobId, "Same mount path '%s' vs '%s'", path.c_str(),
                           entry.dir.c_str());
                a_volume.setMountDevice(entry.device);
            } else if (!a_volume.getMountPathFlag()) {
                a_volume.setMountPath(entry.dir);
                a_volume.setMountDevice(entry.device);
            } else {
                DeviceNode wanted, held;
                const int wantedError = statusOf(path, wanted);
                const int heldError = statusOf(entry.dir, held);
                if (wantedError)
                    KxLogWrite(-1, kFunction, __LINE__, m_jobId, "stat failed for [%s] :%d:%s", path.c_str(),
                               wantedError, std::strerror(wantedError));
                if (heldError)
                    KxLogWrite(-1, kFunction, __LINE__, m_jobId, "stat failed for [%s] :%d:%s", entry.dir.c_str(),
                               heldError, std::strerror(heldError));
                // Device and inode numbers identify a directory, so equal ones mean two names for
                // the same folder. If either check failed the paths count as different, and the
                // conflict is reported.
                if (!wantedError && !heldError && wanted.rdev == held.rdev && wanted.dev == held.dev &&
                    wanted.ino == held.ino) {
                    KxLogWrite(0, kFunction, __LINE__, m_jobId,
                               "Path are different but represent the same directory. Will reuse it as is.");
                } else {
                    KxLogWrite(0, kFunction, __LINE__, m_jobId,
                               "WARNING: Mounting device:%s: is already mounted but to the different mount point.\n"
                               "             rdev:     dev:     ino:path\n"
                               "Expected %08llX:%08llX:%08lX:%s\nMounted  %08llX:%08llX:%08lX:%s",
                               a_device.c_str(), static_cast<unsigned long long>(wanted.rdev),
                               static_cast<unsigned long long>(wanted.dev), static_cast<unsigned long>(wanted.ino),
                               path.c_str(), static_cast<unsigned long long>(held.rdev),
                               static_cast<unsigned long long>(held.dev), static_cast<unsigned long>(held.ino),
                               entry.dir.c_str());
                    a_volume.setMountStatus(kInConflict);
                    m_localStatus.set(KXSO::LocalStatus::ITEM_VOLUME, a_volume.getSMVolumeId(), 8);
                    fail("device is already mounted to the different mount point '" + entry.dir + "'.", __LINE__,
                         kInConflict);
                }
            }
            a_folder = entry.dir;
            return true;
        }
        // Reached only for entries of another device, because a match has returned or thrown
        // above.
        if (folder.is(entry.dir)) {
            a_volume.setMountStatus(kInConflict);
            fail("Mount path '" + entry.dir + "' is already in use by different mount device '" + entry.device + "'",
                 __LINE__, kInConflict);
        }
    }
    return false;
}

void UNIXGroupMount::mountRawDevice(SMVolumeInfo& a_volume, const std::string& a_device)
{
    const int id = a_volume.getSMVolumeId();
    KxCriticalSectionLock lock(&KXSnapOSUtilUNIX::recreateVGMutex);
    KxLogWrite(1, kFunction, __LINE__, m_jobId, "Mounting raw device:%s: for volume id:%d:", a_device.c_str(), id);
    // Checked before waiting for the device, so a source path without a slash fails immediately.
    if (a_volume.getSourcePath().find('/') == std::string::npos)
        fail("Source mount path :" + a_volume.getSourcePath() + ": does not have device name.", __LINE__, 60606);
    // Called for the wait alone; the device number is not needed, as the mount table is not
    // searched for raw devices.
    waitForDevice(a_device, false);
    a_volume.setMountDevice(a_device);
    m_localStatus.set(KXSO::LocalStatus::ITEM_VOLUME, id, 7);
    // Whatever DoRawMount() changes in its argument stays out of the group's record.
    SMVolumeInfo copy = a_volume;
    CRoError result = m_util.DoRawMount(copy, a_device);
    if (result.IsError())
        fail("Mount failed, error=" + result.AsString(eErrorOutputMessage), __LINE__, result.GetErrorCode());
}

void UNIXGroupMount::recoveryPointPath(SMVolumeInfo& a_volume, int a_level)
{
    const std::string base = a_volume.getRepRelativePath();
    // A volume without a repository base needs no recovery point path.
    if (base.empty())
        return;
    std::string source = a_volume.getSourcePath();
    std::string mount = a_volume.getMountPath();
    KxLogWrite(2, kFunction, __LINE__, m_jobId, "Prepare RPMountPath for source '%s', repBase '%s' and mount '%s'",
               source.c_str(), base.c_str(), mount.c_str());
    // Trailing slashes go from both paths, so that "/data/" and "/data" are replaced alike and the
    // result gets no doubled or missing slash.
    source = trailingSlashesRemoved(source);
    mount = trailingSlashesRemoved(mount);
    KxLogWrite(2, kFunction, __LINE__, m_jobId, "replace '%s' in '%s' with '%s'", source.c_str(), base.c_str(),
               mount.c_str());
    std::string path;
    // A base outside the source path is logged, and the mount goes on with the recovery point path
    // unchanged. The parameter a_level only sets the log level of the closing message.
    if (!recoveryPointMountPath(source, base, mount, path)) {
        KxLogWrite(-1, kFunction, __LINE__, m_jobId, "Repository base '%s' does not lie below source '%s'",
                   base.c_str(), source.c_str());
        return;
    }
    a_volume.setRPMountPath(path);
    KxLogWrite(a_level, kFunction, __LINE__, m_jobId, "RPMountPath is set as '%s'", path.c_str());
}

// Common end of the native directory, file system and raw device paths; a_nativeDirectory only
// changes the wording of messages.
void UNIXGroupMount::complete(SMVolumeInfo& a_volume, bool a_nativeDirectory)
{
    const int id = a_volume.getSMVolumeId();
    DebugWaitFor("mountVolumes_VMmount_start", 0);
    // Has to succeed before the volume counts as mounted. If it fails, the exception leaves the
    // mount on this host in place and the status unset.
    CRoError result = m_util.remountVirtualHost(a_volume, m_metaData);
    if (result.IsError()) {
        KxLogWrite(-1, kFunction, __LINE__, m_jobId, "Failed to re-mount volume (id:%d) to virtual machine", id);
        fail((a_nativeDirectory ? "Mount failed:" : "Mount failed, error=") + result.AsString(eErrorOutputMessage),
             __LINE__, result.GetErrorCode());
    }
    DebugWaitFor("mountVolumes_VMmount_finish", 0);
    KxLogWrite(0, kFunction, __LINE__, m_jobId,
               a_nativeDirectory ? "setting MNT_FS_MNT_FINISHED for volume %d" : "setting SM_VS_MNT_MOUNTED for volume %d",
               id);
    a_volume.setMountStatus(kMounted);
    m_localStatus.set(KXSO::LocalStatus::ITEM_VOLUME, id, 9);
    KxLogWrite(0, kFunction, __LINE__, m_jobId, "Successfully mounted (%s -> %s) RP(%s)",
               a_volume.getMountDevice().c_str(), a_volume.getMountPath().c_str(), a_volume.getRPMountPath().c_str());
}

// Records the error on this volume and on the utility, from which failed() builds the result. The
// mount status is not touched, so a conflict set by checkMountTable() stays visible.
void UNIXGroupMount::volumeFailed(SMVolumeInfo& a_volume, const KxException& a_error)
{
    m_localStatus.set(KXSO::LocalStatus::ITEM_VOLUME, a_volume.getSMVolumeId(), 11);
    KxLogWrite(-1, kFunction, __LINE__, m_jobId, "%s", logText(a_error).c_str());
    a_volume.setErrorCode(a_error.getErrno());
    a_volume.setErrorString(a_error.getMessage());
    a_volume.setStatus(kFailedVolume);
    m_util.m_errString = a_error.getMessage();
    m_util.m_errCode = a_error.getErrno();
}

void UNIXGroupMount::everyVolumeFailed(const KxException& a_error)
{
    KxLogWrite(-1, kFunction, __LINE__, m_jobId, "%s", logText(a_error).c_str());
    // Also reaches volumes that were mounted earlier in the call: they get the error and the
    // failed status, while their mount status still says mounted.
    for (SMVolumeInfo& volume : m_volumes) {
        volume.setErrorCode(a_error.getErrno());
        volume.setErrorString(a_error.getMessage());
        volume.setStatus(kFailedVolume);
    }
    m_util.m_errString = a_error.getMessage();
    m_util.m_errCode = a_error.getErrno();
}
