/*
 * Prepares a host for having its disks overwritten by a snapshot revert: finds the mounts, volume
 * groups and disks involved, records how to restore them, unmounts the file systems and readies
 * the groups. prepareRevert drives one RevertDiscovery object through fixed steps, each reading
 * the shared lists that earlier steps filled: mounts first, then groups, then the set of disks,
 * which grows until no new mount turns up. The checks and the stored metadata come before the
 * first unmount. A step that cannot go on throws through refuse, and prepareRevert turns the
 * exception into the job's error and a false result.
 */
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "CRoPath.h"
#include "CRoUTFOSAPI.h"
#include "ComparePath.h"
#include "EvDebug.h"
#include "FXErrorUtil.h"
#include "KXMMSnapAPI.h"
#include "KXPI_Base.h"
#include "KXSOUtil.h"
#include "KXSnapOSUtilUNIX.h"
#include "KxDeviceTree.h"
#include "KxException.h"
#include "KxProcess.h"
#include "KxProcessCache.h"
#include "LVM.h"
#include "SMMetaDataInfo.h"
#include "SMSnapInfo.h"
#include "SMVolSnapInfo.h"
#include "SMVolSnapMapInfo.h"
#include "SMVolumeInfo.h"
#include "linux/KXSOUtilLinux.h"
#include "platform/Clock.h"
#include "platform/HostRoots.h"
#include "platform/devices/DeviceNodes.h"
#include "platform/mounts/MountNamespaces.h"
#include "platform/mounts/Unmount.h"
#include "platform/text/LogText.h"
#include "records/PasswordMask.h"
#include "unix/KXSnapUNIXUtil.h"
#include "unix/RevertMetaData.h"
#include "unix/UNIXDiscovery.h"
#include "unix/UNIXLVInfo.h"
#include "unix/VRHSMMntTab.h"

namespace {

// Used for the log lines and for the exceptions refuse throws, so a failure in a helper is
// reported under the public method's name.
constexpr const char* kFunction = "virtual bool KXSnapOSUtilUNIX::prepareRevert(SMVolSnapInfo&)";
constexpr const char* kSource = "KXSnapOSUtilUNIX";
constexpr int kSourceDeviceReset = 0x4;
constexpr int kPersistent = 0x1;
// A mask of two bits: a volume with either one set is treated as raw, to be converted to its block
// device instead of looked up in the mount table.
constexpr int kRawVolumeFlags = 0x3;
// One volume with this bit sets plainVolume for the whole job, which switches off the scan for
// other file systems on a shared disk.
constexpr int kPlainVolumeFlag = 0x4;
constexpr int kPartitionMetaData = 43;
constexpr int kLogVolumeMetaData = 23;
constexpr int kUnmapRetain = 1;
constexpr long kDiscoveryCacheSecs = 1200;
constexpr const char* kDiscoveryCacheTag = "PREP_RVRT_DISC";

// Being noreturn, it lets callers use a pointer right after the null check that refuses. The line
// is a parameter so that the exception names the place of the refusal and not this function.
[[noreturn]] void refuse(const std::string& a_message, int a_code, int a_line)
{
    throw KxException(kFunction, a_message, kSource, a_line, a_code);
}

void reportMountList(const char* a_title, EvDebug& a_log, long a_jobId, const std::list<MountInfo>& a_mounts,
                     const std::map<std::string, VGRevert>& a_vgs)
{
    // Leaves before any text is built, because the listing runs again in every round of the device
    // search. Mount options are masked below since they may carry passwords.
    if (!KxLogEnabled(2))
        return;
    a_log.DebugLvl("######", 2, a_jobId, "%s", a_title);
    for (const MountInfo& mount : a_mounts)
        a_log.DebugLvl("######", 2, a_jobId,
                       "> Path      : '%s'\n  device    : '%s'\n  srcDevice : '%s'\n  snpDevice : '%s'\n"
                       "  lv_device : '%s'\n  options   : '%s'\n  fsType    : '%s'\n  vg_uuid   : '%s'\n"
                       "  lv_uuid   : '%s'\n  remount   : %d\n  loopbackFS: %d\n  MetaDataId: %d\n  volumeId  : %d\n",
                       mount.Path.c_str(), mount.device.c_str(), mount.srcDevice.c_str(), mount.snpDevice.c_str(),
                       mount.lv_device.c_str(), kxMaskOptionPasswords(mount.options).c_str(), mount.fsType.c_str(),
                       mount.vg_uuid.c_str(), mount.lv_uuid.c_str(), mount.remount ? 1 : 0, mount.loopbackFS ? 1 : 0,
                       mount.MetaDataId, mount.volumeId);
    a_log.DebugLvl("######", 2, a_jobId, "VG Info:");
    for (const auto& entry : a_vgs)
        a_log.DebugLvl("######", 2, a_jobId, "> VG vendor: %s\n  VG UUID: %s", entry.second.vg.vendor.c_str(),
                       entry.second.vg.uuid.c_str());
}

bool samePath(const std::string& a_left, const std::string& a_right)
{
    return ComparePath::Check(a_left.c_str(), a_right.c_str()) == ComparePath::kSame;
}

// The working state of one prepareRevert call.
class RevertDiscovery {
public:
    // Keeps references to the job, the log and the utility object, so all three must outlive it.
    // prepareRevert creates it on the stack for one call.
    RevertDiscovery(SMVolSnapInfo& a_job, EvDebug& a_log, long a_jobId, KXSnapOSUtilUNIX& a_util)
        : m_job(a_job), m_log(a_log), m_jobId(a_jobId), m_util(a_util)
    {
    }

    void collectVolumes();
    void groupsOfMounts();
    void groupsOfUnmounted();
    void revertDeviceSet();
    void checkDeviceCount();
    void checkVolumeManagers();
    void completeMountList();
    void saveRevertMetaData(KXMMSnapAPI& a_client);
    void unmountAll();
    void prepareGroups(KXMMSnapAPI& a_client);
    void addMount(const MountInfo& a_mount);
    // A collected mount's Path is the same path as a_path.
    bool collectedPath(const std::string& a_path) const;

    // Set once by prepareRevert before the first step. Its order and size must then stay as they
    // are, because m_owners is matched to it by index.
    std::vector<VRHSMMntTab::Entry> table;
    // Holds PV ids of the current round's mounts, or the source device names of snaps where no PV
    // could be found. disksOfGroups empties it at the start of each round.
    std::set<std::string> pvGUIDs;
    // The disks the revert overwrites, gathered over all rounds and not emptied in between.
    // checkDeviceCount compares its size with the number of snaps, so an entry too many or too few
    // refuses the revert.
    std::set<std::string> pvDevices;
    // Each pair is a PV device that carries a file system log and the text of that volume's log
    // metadata, by which checkDeviceCount finds the matching snap.
    std::list<std::pair<std::string, std::string>> logDevices;
    // A list and not a vector because m_subMounts and the unmount plan keep pointers to its
    // elements, which must survive both additions and sorting. Additions made here go through
    // addMount, which keeps the path sets in step.
    std::list<MountInfo> mounts;
    // Keyed by the live group's uuid, or by the recorded uuid for a group that groupsOfUnmounted
    // had to make up from metadata.
    RevertVGMap vgs;
    std::map<std::string, LVM::VG> vgCache;
    bool plainVolume = false;

private:
    int mapMetaDataId(int a_volumeId) const;
    const SMMetaDataInfo* metaData(int a_id) const;
    const SMMetaDataInfo* volumeMetaData(int a_volumeId, int a_type) const;
    std::unique_ptr<UNIXLVInfo> parse(const MountInfo& a_mount);
    void applyUuidMap(VGRevert& a_record, const UNIXLVInfo& a_info, int a_metaDataId);
    void logMap(const char* a_title, const std::map<std::string, std::string>& a_map);
    void matchByDevice(MountInfo& a_mount, VGRevert& a_record);
    void useMetaDataLV(MountInfo& a_mount, VGRevert& a_record);
    void logDevicesOfMounts();
    void disksOfGroups();
    void scanForLV(const LVM::LV& a_lv, VGRevert& a_record);
    void plainVolumes();
    void sharedDiskScan(const std::string& a_base);
    bool groupInRevert(const std::string& a_vgName);
    std::string baseDevice(const std::string& a_device, int a_code, const std::string& a_prefix);
    void logSet(const char* a_title, const std::set<std::string>& a_set);
    MountInfo tableMount(const VRHSMMntTab::Entry& a_entry) const;
    MountInfo notMounted(const SMVolumeInfo& a_volume, const std::string& a_path, int a_metaDataId, bool a_raw,
                         bool a_lookPartition);

    SMVolSnapInfo& m_job;
    EvDebug& m_log;
    long m_jobId;
    KXSnapOSUtilUNIX& m_util;
    // Mounts found in the current round of revertDeviceSet; anything but zero calls for another
    // round.
    int m_added = 0;
    // A flag of its own, since the host may have no PVs at all and an empty list would otherwise
    // be read again for every volume.
    bool m_hostPVsRead = false;
    std::list<LVM::DeviceVGInfo> m_hostPVs;

    // What the shared-disk scan learns of one mount-table entry, asked once
    // per call however many plain volumes scan the table. A failed lookup
    // keeps its formatted exception text.
    struct Resolved {
        std::string base;
        std::string error;
    };
    struct EntryOwner {
        bool lookedUp = false;
        std::string error;
        std::string vgUuid;
        std::vector<Resolved> pvBases;  // PVs of the group's LVs on the entry device
        bool ownResolved = false;
        Resolved own;  // the entry device itself
    };
    void lookUpOwner(const VRHSMMntTab::Entry& a_entry, EntryOwner& a_owner);
    std::list<std::string> selectDrives(const VGRevert& a_record);
    void logDrives(const char* a_title, const std::list<std::string>& a_drives);
    bool belowCollected(const std::string& a_path) const;
    void refuseStackedMounts();
    void unmount(const MountInfo& a_mount, int a_busyCode, int a_otherCode);
    void unmountVxfs(const MountInfo& a_mount);
    std::string deviceKey(const MountInfo& a_mount) const;
    bool onRevertingDisk(const std::string& a_device);
    enum UnmountRule { LoopBack, Vxfs, Gpfs, Plain };
    struct PlannedUnmount {
        const MountInfo* mount;
        UnmountRule rule;
        std::string device;  // deviceKey
    };
    static int busyCode(UnmountRule a_rule);
    void refuseHeldElsewhere(const std::vector<PlannedUnmount>& a_plan, const std::map<std::string, bool>& a_reverted);
    void checkReleased(const MountInfo& a_mount, int a_busyCode);
    void save(KXMMSnapAPI& a_client, const std::string& a_text, int a_type);
    Resolved resolveBase(const std::string& a_device);
    // One element for each entry of table, at the same index, kept across rounds so that each
    // owner is looked up once.
    std::vector<EntryOwner> m_owners;
    std::set<std::string> m_pathKeys;   // ComparePath keys of the mounts' paths
    // scanForLV compares the spelling as well as the key, so it needs the paths as they were
    // written.
    std::set<std::string> m_pathTexts;  // the paths as written
    // Mounts here were taken for their place in the tree, not for their disk, so unmountAll still
    // has to ask whether the array overwrites that disk.
    std::set<const MountInfo*> m_subMounts;  // found below collected ones
};

void RevertDiscovery::addMount(const MountInfo& a_mount)
{
    // A path for which ComparePath gives no key is still listed, but collectedPath will not find
    // it.
    mounts.push_back(a_mount);
    const std::string key = ComparePath::Key(a_mount.Path);
    if (!key.empty()) {
        m_pathKeys.insert(key);
        m_pathTexts.insert(a_mount.Path);
    }
}

bool RevertDiscovery::collectedPath(const std::string& a_path) const
{
    const std::string key = ComparePath::Key(a_path);
    return !key.empty() && m_pathKeys.count(key) != 0;
}

int RevertDiscovery::mapMetaDataId(int a_volumeId) const
{
    // The last map with a nonzero id wins: maps with ids 12, 0 and 15 for one volume give 15. Zero
    // means the volume has no group metadata, and later steps then treat it as a plain volume.
    int id = 0;
    for (auto map = m_job.volSnapMapListBegin(); map != m_job.volSnapMapListEnd(); ++map)
        if (map->getSMVolumeId() == a_volumeId && map->getMetaDataId() != 0)
            id = map->getMetaDataId();
    return id;
}

const SMMetaDataInfo* RevertDiscovery::metaData(int a_id) const
{
    // The result points into the job's own list, so it holds only as long as that list is not
    // changed.
    for (auto meta = m_job.metaDataListBegin(); meta != m_job.metaDataListEnd(); ++meta)
        if (meta->getMetaDataId() == a_id)
            return &*meta;
    return nullptr;
}

const SMMetaDataInfo* RevertDiscovery::volumeMetaData(int a_volumeId, int a_type) const
{
    // Reference type 1 ties a record to a volume id here; checkDeviceCount looks for type 2, which
    // ties it to a snap id. The first match is taken.
    for (auto meta = m_job.metaDataListBegin(); meta != m_job.metaDataListEnd(); ++meta)
        if (meta->getRefType() == 1 && meta->getRefId() == a_volumeId && meta->getMetaDataType() == a_type)
            return &*meta;
    return nullptr;
}

MountInfo RevertDiscovery::notMounted(const SMVolumeInfo& a_volume, const std::string& a_path, int a_metaDataId,
                                      bool a_raw, bool a_lookPartition)
{
    // The device member is not set, and this is the mark by which the later steps recognise a
    // volume that is not mounted: they go by srcDevice or the metadata instead, and unmountAll
    // passes it over.
    MountInfo mount;
    mount.Path = a_path;
    const std::string options = a_volume.getMountOptions();
    // The recorded options may begin with the type: "ext4:rw,noatime" is split into "ext4" and
    // "rw,noatime". Only the first colon splits, so later ones stay in the options. Without a
    // colon the whole text is options and the type is not set.
    const std::string::size_type colon = options.find(':');
    if (colon == std::string::npos) {
        mount.options = options;
    } else {
        mount.fsType = options.substr(0, colon);
        mount.options = options.substr(colon + 1);
    }
    mount.remount = !a_raw;
    mount.srcDevice = a_volume.getSourceDevice();
    mount.MetaDataId = a_metaDataId;
    mount.volumeId = a_volume.getSMVolumeId();
    // With group metadata the source GUID is the logical volume's recorded uuid, which
    // useMetaDataLV and disksOfGroups search by. A plain volume has at most a partition record.
    if (a_metaDataId != 0) {
        mount.lv_uuid = a_volume.getSourceGUID();
    } else if (a_lookPartition) {
        if (const SMMetaDataInfo* partition = volumeMetaData(mount.volumeId, kPartitionMetaData)) {
            mount.lv_device = partition->getMetaData();
            m_log.DebugLvl(kFunction, 2, m_jobId, "Based on metadata we using new partition data:%s",
                           mount.lv_device.c_str());
        }
    }
    return mount;
}

void RevertDiscovery::collectVolumes()
{
    // Each volume ends as one of three kinds of entry: not mounted, raw with its block device, or
    // mounted as the table shows it. The choice matters later, since only an entry with a device
    // is matched against live logical volumes.
    for (auto volume = m_job.volumeListBegin(); volume != m_job.volumeListEnd(); ++volume) {
        std::string path;
        getVolumePath(*volume, path, m_job.metaDataListBegin(), m_job.metaDataListEnd());
        const int flags = volume->getVolumeFlags();
        if (flags & kPlainVolumeFlag)
            plainVolume = true;
        const bool raw = (flags & kRawVolumeFlags) != 0;
        const int metaDataId = mapMetaDataId(volume->getSMVolumeId());
        struct stat status;
        // A path that cannot be examined is taken as not mounted, even for a raw volume. Only here
        // is the partition record read at once.
        if (stat_utf(path.c_str(), &status) != 0) {
            addMount(notMounted(*volume, path, metaDataId, raw, true));
            continue;
        }
        // A raw volume has no line in the mount table, so its path is converted to the block
        // device that the group lookup needs. Failing to convert refuses the whole revert.
        if (raw) {
            char block[4096] = {0};
            if (!m_util.ConvertCharToBlockDevice(path.c_str(), block))
                refuse("Can't convert path '" + path + "' to block device.", 60650, __LINE__);
            MountInfo mount;
            mount.Path = path;
            mount.device = block;
            mount.MetaDataId = metaDataId;
            mount.volumeId = volume->getSMVolumeId();
            addMount(mount);
            continue;
        }
        // Of a folder mounted twice, the later entry is the one in use.
        const VRHSMMntTab::Entry* found = nullptr;
        for (const VRHSMMntTab::Entry& entry : table)
            if (samePath(path, entry.dir))
                found = &entry;
        // The folder exists with nothing mounted on it. The partition record is not read here;
        // plainVolumes reads it if the source device cannot be examined.
        if (!found) {
            addMount(notMounted(*volume, path, metaDataId, raw, false));
            continue;
        }
        // Two volumes of the job can resolve to the same mounted folder. The first stands for
        // both, so that it is not unmounted twice.
        if (collectedPath(found->dir)) {
            m_log.DebugLvl(kFunction, 2, m_jobId, "Mount path '%s' was already added to the mount list",
                           found->dir.c_str());
            continue;
        }
        MountInfo mount;
        mount.Path = found->dir;
        mount.device = getOSMountDevice(found->dir, found->device);
        mount.options = found->options;
        mount.fsType = found->fstype;
        mount.remount = true;
        mount.MetaDataId = metaDataId;
        mount.volumeId = volume->getSMVolumeId();
        addMount(mount);
    }
}

std::unique_ptr<UNIXLVInfo> RevertDiscovery::parse(const MountInfo& a_mount)
{
    // An id without a record refuses the revert with 60652. groupsOfMounts and groupsOfUnmounted
    // dereference metaData for the same id right after calling this and depend on that refusal.
    const SMMetaDataInfo* record = metaData(a_mount.MetaDataId);
    if (!record)
        refuse("Missing VG meta data (id:" + std::to_string(a_mount.MetaDataId) + ") for '" + a_mount.Path + "'.",
               60652, __LINE__);
    std::vector<SMSnapInfo> snaps;
    m_job.getSnapList(snaps);
    return std::unique_ptr<UNIXLVInfo>(new UNIXLVInfo(m_jobId, record->getMetaData(), snaps, m_job));
}

void RevertDiscovery::logMap(const char* a_title, const std::map<std::string, std::string>& a_map)
{
    m_log.DebugLvl(kFunction, 2, m_jobId, "%s", a_title);
    for (const auto& entry : a_map)
        m_log.DebugLvl(kFunction, 2, m_jobId, "  '%s' = '%s'", entry.first.c_str(), entry.second.c_str());
}

void RevertDiscovery::applyUuidMap(VGRevert& a_record, const UNIXLVInfo& a_info, int a_metaDataId)
{
    a_record.metadata_id = a_metaDataId;
    a_record.metadata = a_info.vg_meta;
    // The map leads from recorded uuids to live ones. The revert map is preferred where there is
    // one, and the plain map is the fallback, never a mixture of both.
    a_record.VG_map = a_info.vg_revertmap.empty() ? a_info.vg_map : a_info.vg_revertmap;
    logMap("use this vg map to map live VG UUIDs to old UUIDs:", a_record.VG_map);
    // Searches the map backwards. With an entry A to B, a live uuid B yields the old uuid A. With
    // no match the old uuid is left as it was and the caller only logs it.
    auto oldOf = [&](const std::string& a_uuid, std::string& a_old) {
        for (const auto& entry : a_record.VG_map)
            if (entry.second == a_uuid) {
                a_old = entry.first;
                return true;
            }
        return false;
    };
    LVM::VG& vg = a_record.vg;
    if (oldOf(vg.uuid, vg.old_uuid))
        m_log.DebugLvl(kFunction, 1, m_jobId, "Current VG    : old_uuid:%s: uuid:%s", vg.old_uuid.c_str(),
                       vg.uuid.c_str());
    else
        m_log.DebugLvl(kFunction, 1, m_jobId, "Can't map current VG UUID '%s' to old metadata", vg.uuid.c_str());
    for (auto& lv : vg.lv_map) {
        if (oldOf(lv.second.uuid, lv.second.old_uuid))
            m_log.DebugLvl(kFunction, 1, m_jobId, "Current VG LVs: old_uuid:%s: uuid:%s",
                           lv.second.old_uuid.c_str(), lv.second.uuid.c_str());
        else
            m_log.DebugLvl(kFunction, 1, m_jobId, "Can't map current LV UUID '%s' to old metadata",
                           lv.second.uuid.c_str());
    }
    for (auto& pv : vg.pv_map) {
        if (oldOf(pv.second.uuid, pv.second.old_uuid))
            m_log.DebugLvl(kFunction, 1, m_jobId, "Current VG PVs: old_uuid:%s: uuid:%s",
                           pv.second.old_uuid.c_str(), pv.second.uuid.c_str());
        else
            m_log.DebugLvl(kFunction, 1, m_jobId, "Can't map current PV UUID '%s; to old metadata",
                           pv.second.uuid.c_str());
    }
    // Must come after the old uuids are found, since it replaces the live values they were matched
    // against. With A to B in the map and A to C here, B is first translated to A, and then the
    // entry becomes A to C.
    for (const auto& entry : a_info.vg_lastmap)
        a_record.VG_map[entry.first] = entry.second;
    // The first snap's flag decides for the whole job. If it is not set, or there is no last map,
    // every recorded uuid is made to map to itself, so the A to B of before ends as A to A.
    const bool persistent =
        m_job.numOfSnap() > 0 && (m_job.snapListBegin()->getSnapFlags() & kPersistent) != 0;
    if (!persistent || a_info.vg_lastmap.empty())
        for (auto& entry : a_record.VG_map)
            entry.second = entry.first;
}

void RevertDiscovery::useMetaDataLV(MountInfo& a_mount, VGRevert& a_record)
{
    m_log.DebugLvl(kFunction, 0, m_jobId, "Will use UUID [%s] to find LV in exiting VG...", a_mount.lv_uuid.c_str());
    // The recorded uuid is used directly as the key of the live group. A miss is not a refusal:
    // the mount goes on without a logical volume device, and groupsOfUnmounted then tries to find
    // the PVs through the uuid map.
    auto lv = a_record.vg.lv_map.find(a_mount.lv_uuid);
    if (lv == a_record.vg.lv_map.end()) {
        m_log.DebugLvl(kFunction, 0, m_jobId, "Failed to find LV UUID [%s] in exiting VG.", a_mount.lv_uuid.c_str());
        return;
    }
    a_mount.lv_device = lv->second.device;
    a_record.PV_list.insert(lv->second.pv_list.begin(), lv->second.pv_list.end());
    m_log.DebugLvl(kFunction, 0, m_jobId, "Will use lvdevice '%s' with lv_uuid [%s]", a_mount.lv_device.c_str(),
                   a_mount.lv_uuid.c_str());
}

// The device number of a_device; 0 when it is missing (matched by name
// then); any other stat failure refuses with a_prefix.
dev_t revertDeviceNumber(const std::string& a_device, const std::string& a_prefix, EvDebug& a_log, long a_jobId)
{
    struct stat status;
    if (stat_utf(a_device.c_str(), &status) == 0)
        return status.st_rdev;
    // Copied at once, because the calls that build the message may change errno.
    const int error = errno;
    if (error != ENOENT)
        refuse(a_prefix + a_device + "]. Error " + std::to_string(error) + ":" + std::strerror(error), 60650,
               __LINE__);
    a_log.DebugLvl(kFunction, 2, a_jobId, "Unable stat device name '%s'. Will use name to find LV", a_device.c_str());
    return 0;
}

// Two devices are one when their numbers are equal, or else their paths.
bool sameDevice(dev_t a_number, const std::string& a_device, dev_t a_otherNumber, const std::string& a_other)
{
    // A zero number stands for a missing device and matches no number, so two missing devices are
    // one only if their paths agree. With a number, /dev/mapper/vg-lv and /dev/vg/lv are
    // recognised as the same volume.
    return (a_number != 0 && a_number == a_otherNumber) || samePath(a_device, a_other);
}

// The first logical volume of a_vg that is a_device (numbered a_number).
const LVM::LV* revertMatchLV(const std::string& a_device, dev_t a_number, const LVM::VG& a_vg, EvDebug& a_log,
                             long a_jobId)
{
    // Numbers are compared only when a_number is known. A logical volume that cannot be examined
    // is then skipped; when a_number is zero, the volumes are not examined at all and their names
    // decide.
    for (const auto& lv : a_vg.lv_map) {
        dev_t lvNumber = 0;
        if (a_number != 0) {
            struct stat lvStatus;
            if (stat_utf(lv.second.device.c_str(), &lvStatus) != 0) {
                a_log.DebugLvl(kFunction, 2, a_jobId, "Failed to stat LV device '%s'.", lv.second.device.c_str());
                continue;
            }
            lvNumber = lvStatus.st_rdev;
        }
        if (sameDevice(a_number, a_device, lvNumber, lv.second.device))
            return &lv.second;
    }
    return nullptr;
}

void RevertDiscovery::matchByDevice(MountInfo& a_mount, VGRevert& a_record)
{
    // Runs for volumes that are mounted or raw, where a missing match is an error: the group was
    // found through this very device, so one of its volumes has to be it.
    const dev_t number = revertDeviceNumber(a_mount.device, "Failed to stat mount device [", m_log, m_jobId);
    const LVM::LV* lv = revertMatchLV(a_mount.device, number, a_record.vg, m_log, m_jobId);
    if (!lv)
        refuse("Failed to find LV corresponded to mount device [" + a_mount.device + "].", 60653, __LINE__);
    a_mount.lv_device = lv->device;
    // The old uuid is stored, not the live one, because disksOfGroups compares it with old uuids.
    // applyUuidMap must therefore have run on the group before.
    a_mount.lv_uuid = lv->old_uuid;
    a_record.PV_list.insert(lv->pv_list.begin(), lv->pv_list.end());
    m_log.DebugLvl(kFunction, 2, m_jobId,
                   "Added mount path %s to re-mount after revert with device name '%s' and lvdevice '%s'",
                   a_mount.Path.c_str(), a_mount.device.c_str(), a_mount.lv_device.c_str());
}

void RevertDiscovery::groupsOfMounts()
{
    // Lives until the method returns, so it spans the volume manager lookups for all mounts in the
    // loop.
    KxProcessCacheScope cache(kDiscoveryCacheSecs, kDiscoveryCacheTag);
    for (MountInfo& mount : mounts) {
        std::unique_ptr<LVM> lvm;
        LVM::VG vg;
        // A device at hand takes precedence: a mounted volume is looked up by its device even when
        // it has metadata, and only volumes without one are searched by recorded uuid.
        const bool byMetaData = mount.MetaDataId != 0 && mount.device.empty();
        if (byMetaData) {
            std::unique_ptr<UNIXLVInfo> info = parse(mount);
            if (info->vendor.empty()) {
                m_log.DebugLvl(kFunction, 0, m_jobId, "Vendor is not set in metadata [%s]",
                               metaData(mount.MetaDataId)->getMetaData().c_str());
                continue;
            }
            if (!info->IsLVMGood() || info->vg_uuid.empty()) {
                m_log.DebugLvl(kFunction, 0, m_jobId, "VG UUID is not found for mount [%s]", mount.Path.c_str());
                continue;
            }
            mount.vg_uuid = info->vg_uuid;
            auto revert = info->vg_revertmap.find(info->vg_uuid);
            // If the revert map leads from A to B, the live group is searched as B while
            // mount.vg_uuid keeps A, the recorded one.
            const std::string search = revert != info->vg_revertmap.end() ? revert->second : info->vg_uuid;
            m_log.DebugLvl(kFunction, 0, m_jobId, "Searching for exiting VG with UUID [%s]. Original UUID [%s]",
                           search.c_str(), info->vg_uuid.c_str());
            // Further volumes of a group take the copy found earlier instead of asking the volume
            // manager again; only the handler object is made anew.
            auto cached = vgCache.find(search);
            if (cached != vgCache.end()) {
                vg = cached->second;
                lvm.reset(LVM::getByVendor(vg.vendor));
            } else {
                lvm.reset(LVM::getByVendor(info->vendor));
                if (!lvm) {
                    m_log.DebugLvl(kFunction, 0, m_jobId, "Can't find VG vendor for '%s'", info->vendor.c_str());
                    continue;
                }
                vg = lvm->getVGByUUID(search);
                // No live group is not an error here: the volume is left to groupsOfUnmounted,
                // which can work from the metadata alone.
                if (vg.uuid.empty()) {
                    m_log.DebugLvl(kFunction, 0, m_jobId, "Can't find exiting VG with UUID [%s].",
                                   mount.vg_uuid.c_str());
                    continue;
                }
                vgCache[search] = vg;
            }
        } else {
            lvm.reset(LVM::getByLVDevice(mount.device));
            if (lvm) {
                vg = lvm->getVG(mount.device);
                vgCache[vg.uuid] = vg;
            }
        }
        // A mount on a device that no volume manager owns leaves here with its vg_uuid unset, and
        // plainVolumes picks it up by that.
        if (!lvm || vg.uuid.empty())
            continue;
        auto record = vgs.find(vg.uuid);
        // Mounts of one group share a record, so the PVs each of them needs gather in a single
        // PV_list, and the group is checked and prepared once.
        if (record == vgs.end()) {
            DoArrayInitiatorIdValidationForMirror(static_cast<unsigned long long>(m_jobId), vg);
            VGRevert item;
            // The record takes over the handler. When the group is already recorded, the
            // unique_ptr deletes the spare one instead.
            item.lvm = lvm.release();
            item.vg = vg;
            vgs.put(vg.uuid, std::move(item));
            record = vgs.find(vg.uuid);
        }
        std::unique_ptr<UNIXLVInfo> info = parse(mount);
        m_log.DebugLvl(kFunction, 2, m_jobId, "VG Meta data info:\n%s\n----------------------\n  vg_map[%d] vg_revertmap[%d]",
                       metaData(mount.MetaDataId)->getMetaData().c_str(), static_cast<int>(info->vg_map.size()),
                       static_cast<int>(info->vg_revertmap.size()));
        // Has to run before the next lines: it fills in the old uuids that mount.vg_uuid and
        // matchByDevice read.
        applyUuidMap(record->second, *info, mount.MetaDataId);
        mount.vg_uuid = record->second.vg.old_uuid;
        logMap("VG map for revert:", record->second.VG_map);
        if (byMetaData)
            useMetaDataLV(mount, record->second);
        else
            matchByDevice(mount, record->second);
    }
}

void RevertDiscovery::groupsOfUnmounted()
{
    for (MountInfo& mount : mounts) {
        // Raw and mounted volumes were settled in groupsOfMounts; what remains has metadata but no
        // live device.
        if (mount.MetaDataId == 0 || !mount.device.empty())
            continue;
        std::unique_ptr<UNIXLVInfo> info = parse(mount);
        m_log.DebugLvl(kFunction, 2, m_jobId,
                       "VG Meta data info:\n%s\n----------------------\n  vg_map[%d] vg_revertmap[%d] vg_vendor[%s]",
                       metaData(mount.MetaDataId)->getMetaData().c_str(), static_cast<int>(info->vg_map.size()),
                       static_cast<int>(info->vg_revertmap.size()), info->vendor.c_str());
        mount.vg_uuid = info->vg_uuid;
        auto record = vgs.find(mount.vg_uuid);
        if (record == vgs.end()) {
            m_log.DebugLvl(kFunction, 0, m_jobId, "don't have any information about VG. create artificial vgMap");
            // The made-up record has no logical volumes, no PVs and an empty PV_list.
            // checkVolumeManagers therefore skips it, disksOfGroups takes its disks from the job's
            // snaps, and prepareGroups counts it as prepared without calling the volume manager.
            VGRevert item;
            item.lvm = LVM::getByVendor(info->vendor);
            item.vg.vendor = info->vendor;
            item.vg.uuid = mount.vg_uuid;
            item.vg.old_uuid = mount.vg_uuid;
            item.metadata_id = mount.MetaDataId;
            item.metadata = info->vg_meta;
            item.VG_map = info->vg_revertmap.empty() ? info->vg_map : info->vg_revertmap;
            logMap("use this vg map to map live VG UUIDs to old UUIDs:", item.VG_map);
            m_log.DebugLvl(kFunction, 2, m_jobId, "Current VG (%s): old_uuid:%s: uuid:%s", item.vg.vendor.c_str(),
                           item.vg.old_uuid.c_str(), item.vg.uuid.c_str());
            // Follows the same rule as applyUuidMap: the last map is laid over the first, and
            // without a persistent snap or a last map each uuid maps to itself.
            for (const auto& entry : info->vg_lastmap)
                item.VG_map[entry.first] = entry.second;
            const bool persistent =
                m_job.numOfSnap() > 0 && (m_job.snapListBegin()->getSnapFlags() & kPersistent) != 0;
            if (!persistent || info->vg_lastmap.empty())
                for (auto& entry : item.VG_map)
                    entry.second = entry.first;
            logMap("VG map for revert:", item.VG_map);
            m_log.DebugLvl(kFunction, 2, m_jobId,
                           "Added mount path %s to re-mount after revert with device name '%s', lvdevice '%s' and "
                           "lv_uuid '%s'",
                           mount.Path.c_str(), mount.device.c_str(), mount.lv_device.c_str(), mount.lv_uuid.c_str());
            vgs.put(mount.vg_uuid, std::move(item));
            continue;
        }
        VGRevert& item = record->second;
        m_log.DebugLvl(kFunction, 0, m_jobId, "Will verify if LV [%s] present in VG data...", mount.lv_uuid.c_str());
        // A volume that still exists in the live group had its PVs added by useMetaDataLV. One
        // that is gone has no PV list to read, so its PVs are traced through the uuid map below.
        if (item.vg.lv_map.count(mount.lv_uuid)) {
            m_log.DebugLvl(kFunction, 0, m_jobId, "    found.");
            continue;
        }
        m_log.DebugLvl(kFunction, 0, m_jobId,
                       "LV data not found in exiting VG. Find related PV in exiting VG and add to pv_list...");
        const auto& map = info->vg_revertmap.empty() ? info->vg_map : info->vg_revertmap;
        for (const auto& entry : map) {
            m_log.DebugLvl(kFunction, 0, m_jobId, "Looking for PV with UUID [%s] in exiting VG (source UUID[%s])",
                           entry.second.c_str(), entry.first.c_str());
            // The map holds group, volume and PV uuids together; looking each live value up in
            // pv_map picks out the PVs. With P1 leading to P9 and P9 in the group, P9 joins
            // PV_list.
            if (item.vg.pv_map.count(entry.second)) {
                m_log.DebugLvl(kFunction, 0, m_jobId, "Found PV in exiting VG which was used by LV %s",
                               mount.lv_uuid.c_str());
                item.PV_list.insert(entry.second);
            }
        }
    }
}

MountInfo RevertDiscovery::tableMount(const VRHSMMntTab::Entry& a_entry) const
{
    // The group members are left for the caller to fill in: scanForLV knows the logical volume,
    // while sharedDiskScan knows at most the group.
    MountInfo mount;
    mount.Path = a_entry.dir;
    mount.device = getOSMountDevice(a_entry.dir, a_entry.device);
    mount.options = a_entry.options;
    mount.fsType = a_entry.fstype;
    mount.remount = true;
    return mount;
}

std::string RevertDiscovery::baseDevice(const std::string& a_device, int a_code, const std::string& a_prefix)
{
    KxPartInfo part;
    // Starts as the device itself and is replaced by the disk that holds it: for a partition
    // /dev/sdb1 that is /dev/sdb. Working with whole disks matters because the array overwrites
    // those, not partitions.
    std::string base = a_device;
    CRoError error = UNIXLVInfo::partInfoForDeviceName(m_jobId, a_device, part, base);
    if (error.IsError())
        refuse(a_prefix + error.AsString(eErrorOutputMessage), a_code, __LINE__);
    m_log.DebugLvl(kFunction, 0, m_jobId, "For PV '%s', base device '%s', Partition:%s", a_device.c_str(),
                   base.c_str(), part.serialize().c_str());
    return base;
}

void RevertDiscovery::logSet(const char* a_title, const std::set<std::string>& a_set)
{
    m_log.DebugLvl(kFunction, 2, m_jobId, "%s", a_title);
    for (const std::string& member : a_set)
        m_log.DebugLvl(kFunction, 2, m_jobId, " --- '%s'", member.c_str());
}

void RevertDiscovery::logDevicesOfMounts()
{
    // A file system can keep its log on a separate device named in its mount options. That disk
    // may belong to a snap without holding any file system, which checkDeviceCount has to allow
    // for.
    for (const MountInfo& mount : mounts) {
        if (mount.options.empty())
            continue;
        const std::string logDevice = getLogDeviceName(mount.options);
        if (logDevice.empty())
            continue;
        bool collected = false;
        // A log device that is itself a collected mount's device needs no entry, as its disk is
        // counted through that mount.
        for (const MountInfo& other : mounts)
            if (other.device == logDevice || other.lv_device == logDevice)
                collected = true;
        if (collected)
            continue;
        const SMMetaDataInfo* logMeta = volumeMetaData(mount.volumeId, kLogVolumeMetaData);
        const std::string logText = logMeta ? logMeta->getMetaData() : std::string();
        const dev_t number = revertDeviceNumber(logDevice, "Failed to stat log device [", m_log, m_jobId);
        for (const auto& record : vgs) {
            const LVM::VG& vg = record.second.vg;
            if (vg.old_uuid != mount.vg_uuid)
                continue;
            const LVM::LV* lv = revertMatchLV(logDevice, number, vg, m_log, m_jobId);
            if (!lv) {
                // A made-up group has no volumes to match and is passed over. A live group that
                // does not contain the log device refuses the revert.
                if (!vg.lv_map.empty())
                    refuse("Failed to find LV corresponded to log device [" + logDevice + "].", 60653, __LINE__);
                continue;
            }
            // Only PVs in good state are noted. The method runs in every round, so a pair can be
            // added again; the unmap mode test in checkDeviceCount keeps a repeat from counting
            // twice.
            for (const std::string& pvUuid : lv->pv_list)
                for (const auto& pv : vg.pv_map)
                    if (pv.second.pv_state == LVM::PV_GOOD && pv.second.uuid == pvUuid)
                        logDevices.emplace_back(pv.second.device, logText);
        }
    }
}

void RevertDiscovery::disksOfGroups()
{
    // Rebuilt from the whole mount list, which the previous round may have made longer. It is not
    // emptied between groups of the same round.
    pvGUIDs.clear();
    reportMountList("need to look for other volumes in VGs - check all VGs", m_log, m_jobId, mounts, vgs);
    for (auto& record : vgs) {
        VGRevert& item = record.second;
        const LVM::VG& vg = item.vg;
        m_log.DebugLvl(kFunction, 2, m_jobId, "verify VG '%s' for overlapped LVs", vg.name.c_str());
        m_log.DebugLvl(kFunction, 2, m_jobId, "VG %s lv_map.size=%zu", vg.vendor.c_str(), vg.lv_map.size());
        for (const MountInfo& mount : mounts) {
            // Both sides are recorded uuids, since the live ones can differ from what the job
            // stored.
            if (mount.vg_uuid != vg.old_uuid)
                continue;
            // Becomes true with the first PV of the mount's logical volume, whatever that PV's
            // state. It stays false when the volume is unknown or lists no PVs, and then the disks
            // come from the snaps.
            bool resolved = false;
            for (const auto& lv : vg.lv_map) {
                if (lv.second.old_uuid != mount.lv_uuid)
                    continue;
                m_log.DebugLvl(kFunction, 2, m_jobId, "Found LV with UUID [%s]. pv_list.size=%zu",
                               mount.lv_uuid.c_str(), lv.second.pv_list.size());
                for (const std::string& pvUuid : lv.second.pv_list) {
                    auto found = vg.pv_map.find(pvUuid);
                    const LVM::PV pv = found == vg.pv_map.end() ? LVM::PV() : found->second;
                    const std::string base =
                        baseDevice(pv.device, -1, "Failed to obtain device information for [" + pv.device + "]:");
                    // Only a PV in good state makes its disk part of the revert set, although the
                    // partition lookup above has to succeed for the others too.
                    if (pv.pv_state == LVM::PV_GOOD) {
                        pvDevices.insert(base);
                        pvGUIDs.insert(pvUuid);
                    }
                    resolved = true;
                }
            }
            if (resolved)
                continue;
            if (vg.lv_map.empty())
                m_log.DebugLvl(kFunction, 0, m_jobId,
                               "LV list is empty (VG not found). Will add all LUNs of this VG to the device list");
            else
                m_log.DebugLvl(kFunction, 0, m_jobId,
                               "Failed to find PVs for LV [%s]. Will add all LUNs of this VG to the device list",
                               mount.lv_uuid.c_str());
            // Takes the source disk of each snap mapped to the same metadata. If that record
            // covers snaps of /dev/sdb and /dev/sdc, both are added, even if the lost volume used
            // only one of them.
            for (auto map = m_job.volSnapMapListBegin(); map != m_job.volSnapMapListEnd(); ++map) {
                if (map->getMetaDataId() != mount.MetaDataId)
                    continue;
                const SMSnapInfo* snap = static_cast<const SMVolSnapInfo&>(m_job).findSnap(map->getSMSnapId());
                if (!snap)
                    continue;
                const std::string source = snap->getSnapSourceDevice();
                pvDevices.insert(
                    baseDevice(source, -1, "Failed to obtain device information for [" + source + "]:"));
                pvGUIDs.insert(source);
            }
        }
        // The second half looks for volumes nobody asked to revert that lie on the same PVs. If
        // the job covers a volume on PV P1 and another volume also uses P1, its file system would
        // be overwritten while mounted, so it has to join the list.
        for (const auto& lv : vg.lv_map) {
            m_log.DebugLvl(kFunction, 2, m_jobId, "   verify if device '%s' in mountList.", lv.second.device.c_str());
            bool mounted = false;
            for (const MountInfo& mount : mounts)
                if (mount.device == lv.second.device || mount.lv_device == lv.second.device)
                    mounted = true;
            if (mounted) {
                m_log.DebugLvl(kFunction, 2, m_jobId, " ====== found, will skip");
                continue;
            }
            m_log.DebugLvl(kFunction, 2, m_jobId, "PV list of LV %s", lv.second.uuid.c_str());
            for (const std::string& pvUuid : lv.second.pv_list)
                m_log.DebugLvl(kFunction, 2, m_jobId, " === %s", pvUuid.c_str());
            // One shared PV is enough, and the break after the scan keeps a volume sharing several
            // from being scanned again.
            for (const std::string& member : pvGUIDs) {
                m_log.DebugLvl(kFunction, 2, m_jobId, "   verify if '%s' in pv list.", member.c_str());
                if (std::find(lv.second.pv_list.begin(), lv.second.pv_list.end(), member) == lv.second.pv_list.end()) {
                    m_log.DebugLvl(kFunction, 2, m_jobId, "non of LVs PVs in PV list. will skip");
                    continue;
                }
                m_log.DebugLvl(kFunction, 2, m_jobId, "   adding '%s' to mount list.", lv.second.device.c_str());
                scanForLV(lv.second, item);
                break;
            }
        }
    }
    logSet("These pvGUIDs we collect so far for VG volumes:", pvGUIDs);
    logSet("These pvDevices we collect so far for VG volumes:", pvDevices);
}

void RevertDiscovery::scanForLV(const LVM::LV& a_lv, VGRevert& a_record)
{
    // Decides how the whole walk compares: with a number, every entry is examined and matched by
    // number; with zero, names are compared and no entry is examined.
    const dev_t number = revertDeviceNumber(a_lv.device, "Failed to stat LV device [", m_log, m_jobId);
    bool logOnReverting = false;
    bool matched = false;
    int index = 0;
    for (const VRHSMMntTab::Entry& entry : table) {
        m_log.DebugLvl(kFunction, 2, m_jobId, "%d:Mnttab entry %s", ++index, entry.dir.c_str());
        dev_t entryNumber = 0;
        struct stat status;
        if (number != 0) {
            if (stat_utf(entry.device.c_str(), &status) != 0) {
                m_log.DebugLvl(kFunction, 2, m_jobId, "Failed to stat device '%s'.", entry.device.c_str());
                continue;
            }
            entryNumber = status.st_rdev;
        }
        if (sameDevice(number, a_lv.device, entryNumber, entry.device)) {
            // Passed over only when this exact spelling was added before. addMount remembers it,
            // so the next round does not count the same mount as new, which is what lets
            // revertDeviceSet come to an end.
            if (!collectedPath(entry.dir) || !m_pathTexts.count(entry.dir)) {
                MountInfo mount = tableMount(entry);
                mount.lv_device = a_lv.device;
                mount.lv_uuid = a_lv.old_uuid;
                mount.vg_uuid = a_record.vg.old_uuid;
                m_log.DebugLvl(kFunction, 2, m_jobId,
                               "Adding mount path %s to re-mount after revert with device name '%s' and lvdevice '%s'",
                               mount.Path.c_str(), mount.device.c_str(), mount.lv_device.c_str());
                addMount(mount);
                ++m_added;
                // The group's manager is later asked only about PVs in this list, so those of the
                // additional volume must be in it as well.
                a_record.PV_list.insert(a_lv.pv_list.begin(), a_lv.pv_list.end());
            }
            matched = true;
            break;
        }
        // The entry itself lives elsewhere, but its log may be on this volume. It could not be
        // used after the revert replaced the log under it.
        const std::string logDevice = getLogDeviceName(entry.options);
        if (logDevice.empty())
            continue;
        dev_t logNumber = 0;
        if (number != 0) {
            if (stat_utf(logDevice.c_str(), &status) != 0) {
                m_log.DebugLvl(kFunction, 2, m_jobId, "Failed to stat '%s' based on mount options for device '%s'.",
                               logDevice.c_str(), entry.device.c_str());
                continue;
            }
            logNumber = status.st_rdev;
        }
        if (!sameDevice(number, a_lv.device, logNumber, logDevice))
            continue;
        // If the file system that owns the log is collected, it is unmounted anyway and is no
        // obstacle.
        bool collected = false;
        for (const MountInfo& mount : mounts)
            if (mount.device == entry.device || mount.lv_device == entry.device)
                collected = true;
        if (!collected) {
            m_log.DebugLvl(kFunction, 2, m_jobId,
                           "Mounted file system to '%s' uses log device located on reverting disk. The revert will "
                           "fail while this file system is mounted.",
                           entry.dir.c_str());
            // Only noted here: the refusal waits for the end of the walk, so that each such file
            // system met is logged by its folder.
            logOnReverting = true;
        }
    }
    if (logOnReverting)
        refuse("Mounted file system(s) uses log device located on reverting disk. The revert will fail while this "
               "file system is mounted.",
               60655, __LINE__);
    if (!matched)
        m_log.DebugLvl(kFunction, 2, m_jobId, "Device '%s' is not mounted.", a_lv.device.c_str());
}

bool RevertDiscovery::groupInRevert(const std::string& a_vgName)
{
    // Compares names because the host's PV list identifies a group by name. A mount whose group
    // has no name in the cache is logged and does not count as a match.
    for (const MountInfo& mount : mounts) {
        if (mount.vg_uuid.empty())
            continue;
        const LVM::VG& cached = vgCache[mount.vg_uuid];
        if (cached.name.empty())
            m_log.DebugLvl(kFunction, -1, m_jobId, "VG ID '%s' not found in cache", mount.vg_uuid.c_str());
        else if (cached.name == a_vgName)
            return true;
    }
    return false;
}

void RevertDiscovery::plainVolumes()
{
    reportMountList("need check non-LVM volumes", m_log, m_jobId, mounts, vgs);
    // sharedDiskScan can append to this list while the loop runs. Adding to a std::list leaves the
    // iterators valid, and the loop goes on to reach the new elements.
    for (MountInfo& mount : mounts) {
        if (mount.MetaDataId != 0 || !mount.vg_uuid.empty())
            continue;
        // A volume that is not mounted has only its recorded source device to go by.
        const std::string device = mount.device.empty() ? mount.srcDevice : mount.device;
        std::string base = device;
        KxPartInfo part;
        CRoError error = UNIXLVInfo::partInfoForDeviceName(m_jobId, device, part, base);
        // For a mounted device the failure refuses the revert, as its disk must be known. For an
        // unmounted one the device may no longer exist, so the partition comes from the metadata
        // and the disk from the recorded name.
        if (error.IsError()) {
            if (!mount.device.empty())
                refuse("Failed to read device partition information:" + error.AsString(eErrorOutputMessage), 60655,
                       __LINE__);
            if (const SMMetaDataInfo* partition = volumeMetaData(mount.volumeId, kPartitionMetaData)) {
                mount.lv_device = partition->getMetaData();
                m_log.DebugLvl(kFunction, 2, m_jobId, "Based on metadata we using new partition data:%s",
                               mount.lv_device.c_str());
            } else {
                m_log.DebugLvl(kFunction, 2, m_jobId, "Partition metadata not found for volume %d", mount.volumeId);
            }
            base = setPartitionInfo(mount.srcDevice, "", true);
        }
        m_log.DebugLvl(kFunction, 3, m_jobId, "dev:%s partInfo.isSet:%d partInfo:%s", device.c_str(),
                       part.isSet() ? 1 : 0, part.serialize().c_str());
        // What the live device reports replaces whatever an earlier step took from the metadata.
        if (part.isSet())
            mount.lv_device = part.serialize();
        // The disk of an unmounted volume joins the set, but no search for neighbours on that disk
        // follows.
        if (mount.device.empty()) {
            pvDevices.insert(base);
            continue;
        }
        // insert reports whether the disk was new. With /dev/sdb1 and /dev/sdb2 both mounted, the
        // second finds /dev/sdb present and skips the scan; the same test spares repeated scans in
        // later rounds.
        if (!pvDevices.insert(base).second)
            continue;
        if (!m_hostPVsRead) {
            m_hostPVsRead = true;
            m_hostPVs = LVM::getAllPVList();
            // PVs are reduced to their whole disks once, so that the search below can compare them
            // with base. One that cannot be resolved keeps its own name.
            for (LVM::DeviceVGInfo& pv : m_hostPVs) {
                KxPartInfo pvPart;
                std::string pvBase = pv.device;
                if (!UNIXLVInfo::partInfoForDeviceName(m_jobId, pv.device, pvPart, pvBase).IsError())
                    pv.device = pvBase;
            }
        }
        const LVM::DeviceVGInfo* shared = nullptr;
        for (const LVM::DeviceVGInfo& pv : m_hostPVs)
            if (pv.device == base) {
                shared = &pv;
                break;
            }
        // Nothing more to do when the disk has no PV or its group is already part of the revert,
        // since disksOfGroups looks after that group's other volumes.
        if (!shared || groupInRevert(shared->vg_name)) {
            m_log.DebugLvl(kFunction, 0, m_jobId, "Device '%s' is not used by other LVM", base.c_str());
            continue;
        }
        m_log.DebugLvl(kFunction, 2, m_jobId, "Found VG '%s' that uses device '%s' and not part of the revert",
                       shared->vg_name.c_str(), base.c_str());
        if (!plainVolume)
            sharedDiskScan(base);
    }
    logSet("These pvGUIDs we collect so far for VG and non-VG volumes:", pvGUIDs);
    logSet("These pvDevices we collect so far for VG and non-VG volumes:", pvDevices);
}

RevertDiscovery::Resolved RevertDiscovery::resolveBase(const std::string& a_device)
{
    // Turns the exception into text, so that a failed lookup can be kept and applied again for the
    // next plain volume without a second query.
    Resolved resolved;
    try {
        resolved.base = baseDevice(a_device, 60655, "Failed to read device partition information:");
    } catch (const KxException& error) {
        resolved.error = error.formatError();
    }
    return resolved;
}

void RevertDiscovery::lookUpOwner(const VRHSMMntTab::Entry& a_entry, EntryOwner& a_owner)
{
    // Set before the lookup, so an entry whose lookup throws is not asked about again; its error
    // text stands in for the answer.
    a_owner.lookedUp = true;
    try {
        std::unique_ptr<LVM> lvm(LVM::getByLVDevice(a_entry.device));
        if (!lvm)
            return;
        const LVM::VG vg = lvm->getVG(a_entry.device);
        if (vg.uuid.empty())
            return;
        // groupInRevert finds group names through this cache, so the group is stored even if none
        // of its PVs turns out to matter.
        vgCache[vg.uuid] = vg;
        a_owner.vgUuid = vg.uuid;
        for (const auto& lv : vg.lv_map) {
            // Compares the names exactly. When no volume bears the entry's name, pvBases stays
            // empty and the entry is judged by its own device.
            if (lv.second.device != a_entry.device)
                continue;
            for (const std::string& pvUuid : lv.second.pv_list) {
                auto pv = vg.pv_map.find(pvUuid);
                if (pv != vg.pv_map.end())
                    a_owner.pvBases.push_back(resolveBase(pv->second.device));
            }
        }
    } catch (const KxException& error) {
        a_owner.error = error.formatError();
    }
}

void RevertDiscovery::sharedDiskScan(const std::string& a_base)
{
    // Sizes the vector on the first call. The table does not change, so later calls leave it and
    // the answers already in it untouched.
    m_owners.resize(table.size());
    int index = 0;
    for (const VRHSMMntTab::Entry& entry : table) {
        // Taken before the log call, because that call's argument advances index. Moving or
        // dropping the log line would pair entries with the wrong owners.
        EntryOwner& owner = m_owners[index];
        m_log.DebugLvl(kFunction, 2, m_jobId, "%d:Mnttab entry %s", ++index, entry.dir.c_str());
        if (collectedPath(entry.dir))
            continue;
        if (!owner.lookedUp)
            lookUpOwner(entry, owner);
        // The first PV on the plain volume's disk ties the entry to the group;
        // a lookup failure met on the way skips the entry.
        std::string error = owner.error;
        std::string entryBase;
        std::string vgUuid;
        for (const Resolved& pv : owner.pvBases) {
            if (!error.empty())
                break;
            error = pv.error;
            if (error.empty() && pv.base == a_base) {
                entryBase = pv.base;
                vgUuid = owner.vgUuid;
                break;
            }
        }
        // Without a PV on the disk, the entry may still sit there directly: /dev/sdb2 resolves to
        // /dev/sdb and matches. This is looked up only when needed and then kept.
        if (error.empty() && vgUuid.empty()) {
            if (!owner.ownResolved) {
                owner.ownResolved = true;
                owner.own = resolveBase(entry.device);
            }
            error = owner.own.error;
            entryBase = owner.own.base;
        }
        // A device that cannot be resolved skips its entry and does not refuse the revert, unlike
        // a failure on one of the job's own mounted volumes.
        if (!error.empty()) {
            m_log.DebugLvl(kFunction, 2, m_jobId, "%d:Exception generated for mnttab entry %s:%s", index,
                           entry.dir.c_str(), error.c_str());
            continue;
        }
        if (entryBase != a_base)
            continue;
        MountInfo mount = tableMount(entry);
        mount.vg_uuid = vgUuid;
        m_log.DebugLvl(kFunction, 2, m_jobId, "Adding mount path %s to re-mount after revert with device name '%s'",
                       entry.dir.c_str(), entry.device.c_str());
        addMount(mount);
        ++m_added;
        pvDevices.insert(mount.device);
    }
}

void RevertDiscovery::revertDeviceSet()
{
    // Starts at -1 only to enter the loop. A new mount can bring in a disk, and that disk can
    // carry further volumes, so the three steps repeat until a round adds nothing. If the first
    // round adds 2 mounts and the second none, the search ends after two rounds.
    for (m_added = -1; m_added != 0;) {
        m_added = 0;
        reportMountList("need to look for other volumes in VGs", m_log, m_jobId, mounts, vgs);
        logDevicesOfMounts();
        disksOfGroups();
        plainVolumes();
    }
}

void RevertDiscovery::checkDeviceCount()
{
    int excluded = 0;
    for (const auto& logDevice : logDevices) {
        const std::string base =
            baseDevice(logDevice.first, 60655, "Failed to read device partition information:");
        m_log.DebugLvl(kFunction, 2, m_jobId, "logDevice name:%s: base:%s:", logDevice.first.c_str(), base.c_str());
        // A log disk that also holds collected file systems is already counted in pvDevices and
        // must be reverted like any other.
        if (pvDevices.count(base))
            continue;
        m_log.DebugLvl(kFunction, 2, m_jobId, "no FS is uses '%s', we can exclude it from revert.",
                       logDevice.first.c_str());
        for (auto snap = m_job.snapListBegin(); snap != m_job.snapListEnd(); ++snap) {
            // Looks for the snap's own log record (reference type 2) and compares its text with
            // the one kept for the device, as the two have no id in common.
            const SMMetaDataInfo* found = nullptr;
            for (auto meta = m_job.metaDataListBegin(); meta != m_job.metaDataListEnd(); ++meta)
                if (meta->getRefType() == 2 && meta->getRefId() == snap->getSMSnapId() &&
                    meta->getMetaDataType() == kLogVolumeMetaData) {
                    found = &*meta;
                    break;
                }
            if (!found) {
                m_log.DebugLvl(kFunction, 2, m_jobId, "Volume %d is not hosting logical log volume.",
                               snap->getSMSnapId());
                continue;
            }
            if (found->getMetaData() != logDevice.second)
                continue;
            // Only a snap not yet marked is counted, so a log device listed twice excludes its
            // snap once. A snap that arrived already marked is not counted either.
            if (snap->getUnmapMode() != kUnmapRetain) {
                snap->setUnmapMode(kUnmapRetain);
                m_log.DebugLvl(kFunction, 2, m_jobId, "Snap %d marked with SM_UMP_MOD_RETAIN", snap->getSMSnapId());
                ++excluded;
            }
            break;
        }
    }
    m_log.DebugLvl(kFunction, 2, m_jobId, "found %d excludedVolumes", excluded);
    const int members = static_cast<int>(pvDevices.size());
    // With 3 snaps and 1 excluded log volume, exactly 2 disks are required. More disks would mean
    // overwriting something not covered by a snap, fewer a snap whose disk was not recognised;
    // either refuses the revert.
    if (members != m_job.numOfSnap() - excluded)
        refuse("Number of devices need for revert (" + std::to_string(members) +
                   ") is not matching to number of snaps provided for revert (" + std::to_string(m_job.numOfSnap()) +
                   "). excludedVolumes:" + std::to_string(excluded),
               60654, __LINE__);
    reportMountList("Before calling canRevert:", m_log, m_jobId, mounts, vgs);
}


// The devices of the group's PVs that the revert overwrites: a PV is taken
// when its disk is one of the reverting disks, and handed on by its own
// device, a partition included, so no group on a reverting disk is left
// unprepared.
std::list<std::string> RevertDiscovery::selectDrives(const VGRevert& a_record)
{
    std::list<std::string> drives;
    for (const std::string& pvUuid : a_record.PV_list) {
        auto pv = a_record.vg.pv_map.find(pvUuid);
        if (pv == a_record.vg.pv_map.end() || pv->second.device.empty())
            continue;
        const std::string& device = pv->second.device;
        // A PV on a whole disk is found by name at once, without a partition lookup. Otherwise a
        // PV on /dev/sdc1 is selected if /dev/sdc is in the set, and it is handed on as /dev/sdc1.
        if (pvDevices.count(device)) {
            drives.push_back(device);
            continue;
        }
        KxPartInfo part;
        std::string base = device;
        if (!UNIXLVInfo::partInfoForDeviceName(m_jobId, device, part, base).IsError() && pvDevices.count(base))
            drives.push_back(device);
    }
    return drives;
}

void RevertDiscovery::logDrives(const char* a_title, const std::list<std::string>& a_drives)
{
    m_log.DebugLvl(kFunction, 2, m_jobId, "%s", a_title);
    for (const std::string& drive : a_drives)
        m_log.DebugLvl(kFunction, 2, m_jobId, "  ==== %s", drive.c_str());
}

void RevertDiscovery::checkVolumeManagers()
{
    m_log.DebugLvl(kFunction, 3, m_jobId, "step");
    // Asks the managers while everything is still mounted, so a group that cannot be reverted
    // stops the job before any file system is taken down. Groups without listed PVs are left out,
    // as in prepareGroups.
    for (const auto& record : vgs) {
        const VGRevert& item = record.second;
        if (item.PV_list.empty())
            continue;
        const std::list<std::string> drives = selectDrives(item);
        logDrives("Passing following PVs to canRevert:", drives);
        if (!item.lvm || !item.lvm->canRevert(item.vg, item.metadata, drives))
            refuse("The VG '" + item.vg.name + "' cannot be reverted.", 60655, __LINE__);
        m_log.DebugLvl(kFunction, 2, m_jobId, "canRevert for vg '%s' for using %d pv return success",
                       item.vg.name.c_str(), static_cast<int>(item.PV_list.size()));
        for (const std::string& pv : item.PV_list)
            m_log.DebugLvl(kFunction, 2, m_jobId, "  pv name - %s", pv.c_str());
    }
}

// Some collected mount's Path lies above a_path.
bool RevertDiscovery::belowCollected(const std::string& a_path) const
{
    std::string key = ComparePath::Key(a_path);
    // For the key "/data/a/b" this tests "/data/a" and then "/data". The path itself is not
    // tested, and the root folder does not count as a parent.
    while (key.size() > 1) {
        key.erase(key.rfind('/'));
        if (key.empty())
            break;
        if (m_pathKeys.count(key))
            return true;
    }
    return false;
}

void RevertDiscovery::completeMountList()
{
    CRoError error = m_util.prepareLoopBackMountsForRevert(mounts);
    if (error.IsError())
        refuse("Loop-back FS information query failed, error=" + error.AsString(eErrorOutputMessage),
               error.GetProductCode(), __LINE__);
    m_log.DebugLvl(kFunction, 3, m_jobId, "step");
    // emplace keeps the first map of each volume, which supplies the snap whose devices are
    // recorded for a plain mount.
    std::map<int, const SMVolSnapMapInfo*> firstMap;
    for (auto map = m_job.volSnapMapListBegin(); map != m_job.volSnapMapListEnd(); ++map)
        firstMap.emplace(map->getSMVolumeId(), &*map);
    const SMVolSnapInfo& job = m_job;
    // Must run before sub-mounts are added: those carry volume id 0 and have no snap, so this loop
    // would look for a map of volume 0 and refuse.
    for (MountInfo& mount : mounts) {
        if (mount.MetaDataId != 0)
            continue;
        char text[4096];
        auto map = firstMap.find(mount.volumeId);
        if (map == firstMap.end()) {
            std::snprintf(text, sizeof text, "Volume information for volumeId %d not found for mount '%s'.",
                          mount.volumeId, mount.Path.c_str());
            m_log.DebugLvl(kFunction, 0, m_jobId, "%s", text);
            refuse(text, 60650, __LINE__);
        }
        const SMSnapInfo* snap = job.findSnap(map->second->getSMSnapId());
        if (!snap) {
            std::snprintf(text, sizeof text, "Snap information for snapID %d not found for mount '%s'.",
                          map->second->getSMSnapId(), mount.Path.c_str());
            m_log.DebugLvl(kFunction, 0, m_jobId, "%s", text);
            refuse(text, 60650, __LINE__);
        }
        mount.srcDevice = snap->getSnapSourceDevice();
        mount.snpDevice = snap->getSnapDevice();
    }
    // File systems mounted below collected ones must go first; a walk
    // repeats while it finds some, and those it adds count for the entries
    // after them.
    for (int added = 1; added != 0;) {
        // A pass that added something is always followed by another, so the last pass logs 0.
        added = 0;
        for (const VRHSMMntTab::Entry& entry : table) {
            m_log.DebugLvl(kFunction, 3, m_jobId, "Check if [%s] is sub-mounts of any collected volumes",
                           entry.dir.c_str());
            if (!belowCollected(entry.dir))
                continue;
            m_log.DebugLvl(kFunction, 3, m_jobId, "[%s] is a sub-mounts of one of collected volumes",
                           entry.dir.c_str());
            if (collectedPath(entry.dir)) {
                m_log.DebugLvl(kFunction, 3, m_jobId, "[%s] is already collected", entry.dir.c_str());
                continue;
            }
            m_log.DebugLvl(kFunction, 0, m_jobId, "Mnttab entry [%s] is sub-mount. Will add to unmount list",
                           entry.dir.c_str());
            MountInfo mount;
            mount.Path = entry.dir;
            mount.device = entry.device;
            mount.options = entry.options;
            mount.fsType = entry.fstype;
            // Sub-mounts are unmounted with the rest and appear in the stored metadata marked for
            // remounting, although they belong to no volume of the job.
            mount.remount = true;
            mount.MetaDataId = 0;
            mount.volumeId = 0;
            addMount(mount);
            // The address stays good because list elements do not move.
            m_subMounts.insert(&mounts.back());
            ++added;
        }
        m_log.DebugLvl(kFunction, 0, m_jobId, "Found %d new volume to unmount during revert", added);
    }
    refuseStackedMounts();
}

// One unmount frees a folder of its top file system only: a block-device
// file system stacked below a collected one would stay mounted while the
// array overwrites the disks.
void RevertDiscovery::refuseStackedMounts()
{
    std::map<std::string, const MountInfo*> unmounted;  // path key -> mount unmounted there
    // Only mounts that the second pass of unmountAll will handle are of interest; entries without
    // a device are not unmounted.
    for (const MountInfo& mount : mounts)
        if (mount.remount && !mount.device.empty())
            unmounted.emplace(ComparePath::Key(mount.Path), &mount);
    std::map<std::string, int> blockMounts;
    for (const VRHSMMntTab::Entry& entry : table) {
        const std::string key = ComparePath::Key(entry.dir);
        if (!unmounted.count(key))
            continue;
        // Only block devices count. A folder with one disk file system over a mount without a
        // block device passes with a count of 1, while two disk file systems at the same path give
        // 2 and refuse the revert.
        DeviceNode node;
        if (deviceNodes().stat(entry.device, node) && node.kind == DeviceNode::Block)
            ++blockMounts[key];
    }
    for (const auto& count : blockMounts)
        if (count.second > 1)
            refuse("Mount path '" + unmounted[count.first]->Path +
                       "' holds more than one mounted file system. The revert will fail while they are mounted.",
                   60655, __LINE__);
}

void RevertDiscovery::save(KXMMSnapAPI& a_client, const std::string& a_text, int a_type)
{
    // The text is attached to the job's volumes first and reaches the database only through the
    // update, which writes the job as a whole. If that fails, the client's own code becomes the
    // job's error code.
    attachMetaDataToVolumes(m_job, a_text, a_type);
    if (a_client.updateVolumeSnaps(m_job))
        return;
    std::string text;
    const int code = a_client.getErrCodeAndString(text);
    refuse("Failed update RV database with revert data:" + text, code, __LINE__);
}

void RevertDiscovery::saveRevertMetaData(KXMMSnapAPI& a_client)
{
    if (KxLogEnabled(2)) {
        m_log.DebugLvl(kFunction, 2, m_jobId, "Will unmount following:");
        for (const MountInfo& mount : mounts)
            m_log.DebugLvl(kFunction, 2, m_jobId,
                           "> Path      : '%s'\n  device    : '%s'\n  srcDevice : '%s'\n  snpDevice : '%s'\n"
                           "  lv_device : '%s'\n  options   : '%s'\n  fsType    : '%s'\n  vg_uuid   : '%s'\n"
                           "  lv_uuid   : '%s'\n  remount   : %d\n  loopbackFS: %d\n  MetaDataId: %d\n"
                           "  volumeId  : %d\n  localZoneMountPath: '%s'\n",
                           mount.Path.c_str(), mount.device.c_str(), mount.srcDevice.c_str(),
                           mount.snpDevice.c_str(), mount.lv_device.c_str(),
                           kxMaskOptionPasswords(mount.options).c_str(), mount.fsType.c_str(),
                           mount.vg_uuid.c_str(), mount.lv_uuid.c_str(), mount.remount ? 1 : 0,
                           mount.loopbackFS ? 1 : 0, mount.MetaDataId, mount.volumeId,
                           mount.localZoneMountPath.c_str());
        m_log.DebugLvl(kFunction, 2, m_jobId, "VG Info:");
        for (const auto& record : vgs)
            m_log.DebugLvl(kFunction, 2, m_jobId, "> VG vendor: %s\n  VG UUID: %s", record.second.vg.vendor.c_str(),
                           record.second.vg.uuid.c_str());
    }
    // Written from the complete lists, so it has to wait until sub-mounts and snap devices are in.
    // The log gets a masked copy, while the stored text keeps the options a remount needs.
    const std::string text = writeRevertMetaData(mounts, vgs);
    if (KxLogEnabled(1))
        m_log.DebugLvl(kFunction, 1, m_jobId, "Revert Meta Data:\n%s", maskedRevertText(text).c_str());
    save(a_client, text, kRevertMetaDataType);
}

void RevertDiscovery::unmount(const MountInfo& a_mount, int a_busyCode, int a_otherCode)
{
    CRoError error;
    // GPFS goes through the request form because DoUnMount chooses the GPFS module by fsKind. Mode
    // 0 makes it call unmountFS with true.
    if (a_mount.fsType == LVM_gpfs::vendor) {
        UnMountOpt request;
        request.device = a_mount.device;
        request.mountPath = a_mount.Path;
        request.mode = 0;
        request.fsKind = 2;
        std::string output;
        error = m_util.DoUnMount(request, output);
    } else {
        error = m_util.DoUnMount(a_mount.device, a_mount.Path);
    }
    // The busy code of DoUnMount is translated into the one for this kind of mount, so the job's
    // error tells a file system in use from one that failed to unmount.
    if (error.IsError())
        refuse("UnMount failed for '" + a_mount.Path + "', error=" + error.AsString(eErrorOutputMessage),
               FXErrorUtil::IsMM(error, 60615) ? a_busyCode : a_otherCode, __LINE__);
}

void RevertDiscovery::unmountVxfs(const MountInfo& a_mount)
{
    const std::string folder = hostRoots().vxfs + "/";
    // Prefers the umount in the VxFS folder and falls back to vxumount there when it does not
    // exist.
    const std::string program = folder + (CRoPath::Exists((folder + "umount").c_str()) ? "umount" : "vxumount");
    // A file system mounted with mntlock=VCS can be unmounted only by giving the same key as
    // mntunlock, which an ordinary umount call does not do.
    const std::vector<std::string> argv = {program, "-o", "mntunlock=VCS", a_mount.Path};
    std::string output, error;
    if (KxProcess::system(argv, output, error) != 0)
        refuse("UnMount failed for command '" + kxMaskedCommandText(argv) + "':" + error, 60657, __LINE__);
}

// The block device a mount stands on, as one key for every name of it;
// empty for a file system without one (tmpfs, NFS). A device path that
// cannot be examined keeps its name, and its open says why.
std::string RevertDiscovery::deviceKey(const MountInfo& a_mount) const
{
    if (a_mount.fsType == LVM_gpfs::vendor)
        return "";  // the GPFS daemon keeps its disks open
    DeviceNode node;
    // The number serves as the key so that /dev/mapper/x and /dev/dm-3 count as one device: both
    // being 253:3, each gives "#64771" on Linux. A node that is not a block device gives no key
    // and takes no part in the later checks.
    if (deviceNodes().stat(a_mount.device, node))
        return node.kind == DeviceNode::Block ? "#" + std::to_string(node.rdev) : "";
    // Sources such as "tmpfs" or "server:/export" do not begin with a slash and get no key.
    return a_mount.device.rfind('/', 0) == 0 ? ComparePath::Key(a_mount.device) : "";
}

// Whether the whole disk that holds a_device is one the array overwrites;
// true when that cannot be told.
bool RevertDiscovery::onRevertingDisk(const std::string& a_device)
{
    KxPartInfo part;
    std::string base = a_device;
    // Erring towards true keeps the checks for other users in force, which at worst refuses a
    // revert that could have run.
    if (UNIXLVInfo::partInfoForDeviceName(m_jobId, a_device, part, base).IsError())
        return true;
    return pvDevices.count(base) != 0;
}

int RevertDiscovery::busyCode(UnmountRule a_rule)
{
    // The values must agree with the busy codes that unmountAll passes to unmount, so that a file
    // system held elsewhere is reported like one found busy.
    return a_rule == LoopBack || a_rule == Gpfs ? 60658 : a_rule == Vxfs ? 60657 : 60656;
}

// A namespace as the links of /proc name its file (mnt:[<inode>]) and
// the kernel's id beside it, where it gives one.
std::string spaceText(const std::string& a_name, uint64_t a_id)
{
    // "mnt:[4026532001]" with id 7 becomes "mnt:[4026532001], id 7"; an id of 0 means none was
    // given and is left out.
    return a_name + (a_id != 0 ? ", id " + std::to_string(a_id) : std::string());
}

// Who holds a namespace: its first process, or where none is in it, who
// made its user namespace and what keeps it as far as /proc shows, after
// the namespace where a_named. The path is another user's: in the mount
// table's form, it ends neither the quoted part nor the line. No process
// in it, or no holder, is said only where /proc was read through: where an
// id could not be had (/proc may have shown a holder that was not told
// from another namespace's), a read of /proc failed, or the lookup was cut
// short, the holders are said not told, or not looked for, and why.
std::string holderText(const MountHolder& a_holder, bool a_named = true)
{
    // A process inside the namespace is the most useful answer, so nothing else is added.
    if (a_holder.pid != 0)
        return "process " + std::to_string(a_holder.pid) + ", uid " + std::to_string(a_holder.uid);
    std::string text = (a_named ? "mount namespace " + spaceText(a_holder.name, a_holder.space) + ", " : std::string()) +
                       "uid " + std::to_string(a_holder.uid) + ", ";
    // These two early returns apply only while no keeper is known. A reason that the holders could
    // not be told goes before a lookup that was cut short, and neither lets the text claim that
    // nobody holds the namespace.
    if (!a_holder.untold.empty() && a_holder.keeper == 0)
        return text + "its holders not told: " + a_holder.untold;
    if (a_holder.lookupCut && a_holder.keeper == 0)
        return text + "its holders not looked for: " +
               (a_holder.cutAfter.empty() ? std::string("the time given ran out") : a_holder.cutAfter);
    if (a_holder.untold.empty())
        text += "no process in it, ";
    const std::string keeper =
        "process " + std::to_string(a_holder.keeper) + " (uid " + std::to_string(a_holder.keeperUid) + ")";
    // Three endings: no keeper found, a keeper without a mount path, which has the namespace open,
    // or one whose mount namespace shows the namespace file mounted at a path.
    if (a_holder.keeper == 0)
        text += "no holder found through /proc";
    else if (a_holder.keptAt.empty())
        text += "held open by " + keeper;
    else
        text += "its file mounted at '" + mountTableForm(a_holder.keptAt) + "' in the mount namespace of " +
                (a_holder.keeperThread != 0 ? "thread " + std::to_string(a_holder.keeperThread) + " of " : "") +
                keeper;
    if (!a_holder.untold.empty())
        text += ", other holders not told: " + a_holder.untold;
    return text;
}

// Another mount namespace that copied a mount with private propagation (a
// container, a user's own namespace) keeps its file system alive after our
// unmount, and the array would overwrite the disk under it. Found before
// anything is unmounted, the volume stays in use and the holder is named.
void RevertDiscovery::refuseHeldElsewhere(const std::vector<PlannedUnmount>& a_plan,
                                          const std::map<std::string, bool>& a_reverted)
{
    std::vector<const PlannedUnmount*> judged;
    // Steps without a block device, or on a disk the array leaves alone, are not judged. at()
    // relies on unmountAll having entered every nonempty device key in the map.
    for (const PlannedUnmount& step : a_plan)
        if (!step.device.empty() && a_reverted.at(step.device))
            judged.push_back(&step);
    if (judged.empty())
        return;
    std::string text;
    // If the host's own mount table cannot be read there is nothing to compare with, and the check
    // is only logged as not done. checkReleased still examines each device after its last unmount.
    if (const int error = processMounts().mountInfo(0, 0, text)) {
        m_log.DebugLvl(kFunction, 2, m_jobId, "Other mount namespaces not checked: %s", std::strerror(error));
        return;
    }
    // The file system each path shows here (of a stack, the top one).
    const std::vector<MountInfoEntry> entries = parseMountInfo(text);
    std::unordered_map<std::string, const MountInfoEntry*> shown;
    // Later entries overwrite earlier ones, which is how the top mount of a stack wins. The
    // pointers lead into entries, so that vector must not change while shown is in use.
    for (const MountInfoEntry& entry : entries) {
        std::string key = ComparePath::Key(entry.mountPoint);
        if (!key.empty())
            shown[std::move(key)] = &entry;
    }
    // The mounts our unmounts take down, each also where propagation takes
    // it in other namespaces.
    std::vector<int> taken;
    // Goes through the whole plan, not only the judged steps: a mount on another disk is taken
    // down as well and must not be mistaken for one that stays.
    for (const PlannedUnmount& step : a_plan) {
        const auto found = shown.find(ComparePath::Key(step.mount->Path));
        if (found != shown.end())
            taken.push_back(found->second->id);
    }
    std::set<dev_t> ours;
    std::vector<std::pair<const PlannedUnmount*, dev_t>> seen;
    for (const PlannedUnmount* step : judged) {
        const auto found = shown.find(ComparePath::Key(step->mount->Path));
        if (found == shown.end())
            continue;  // the open after the unmount still judges it
        // Uses the device number from the mount table and not that of the device node, so that it
        // can be compared with the tables of other namespaces. For btrfs the two numbers differ.
        const dev_t device = makedev(found->second->major, found->second->minor);
        ours.insert(device);
        seen.emplace_back(step, device);
    }
    std::map<dev_t, MountHolder> held;
    std::vector<UnreadSpace> unread;
    std::vector<std::string> notes;
    std::string why;
    const bool told = mountsHeldElsewhere(entries, taken, ours, held, unread, notes, why);
    for (const std::string& note : notes)
        m_log.DebugLvl(kFunction, 2, m_jobId, "%s", note.c_str());
    // A lookup that could not be carried out does not refuse the revert either; it is logged and
    // the unmounts go ahead.
    if (!told) {
        m_log.DebugLvl(kFunction, 2, m_jobId, "Other mount namespaces not checked: %s", why.c_str());
        return;
    }
    // Of a namespace not read whole, its name and why, as its last reading
    // gave them.
    auto unreadText = [&](const UnreadSpace& a_space) {
        // The reasons are tried from the most definite down: a failed read, a table too large,
        // mounts changing meanwhile, then a plain shortfall. Seen 40 with 42 counted before and 45
        // after reports a change; 42 both times gives "40 of 42 mounts seen".
        const std::string why =
            !a_space.failed.empty() ? a_space.failed
            : a_space.tooLarge
                ? "its mount table is larger than " + std::to_string(kMountTableBound / (1024 * 1024)) + " MiB"
            : a_space.countedAfter != a_space.counted
                ? "its mounts changed while it was read (" + std::to_string(a_space.seen) + " seen, counted " +
                      std::to_string(a_space.counted) + " before and " + std::to_string(a_space.countedAfter) +
                      " after)"
                : std::to_string(a_space.seen) + " of " + std::to_string(a_space.counted) + " mounts seen";
        return a_space.name + " (" + (a_space.space != 0 ? "id " + std::to_string(a_space.space) + ", " : std::string()) +
               (a_space.failed.empty() ? holderText(a_space.holder, false)
                                       : "process " + std::to_string(a_space.holder.pid)) +
               "), which could not be read whole: " + why;
    };
    // Each one, not only the one a refusal names: another's may come first
    // in the kernel's list.
    for (const UnreadSpace& space : unread)
        m_log.DebugLvl(kFunction, 2, m_jobId, "Mount namespace not read whole: %s", unreadText(space).c_str());
    // Goes in the order of the plan, so the mount named is the first held one that would have been
    // unmounted. A proven holder is reported before a namespace that merely could not be read
    // whole.
    for (const auto& step : seen) {
        const auto holder = held.find(step.second);
        if (holder == held.end())
            continue;
        const MountInfo& mount = *step.first->mount;
        refuse("UnMount failed for '" + mount.Path + "', error=" + mount.device +
                   " is mounted in another mount namespace (" + holderText(holder->second) + ")",
               busyCode(step.first->rule), __LINE__);
    }
    // A namespace not read whole may hold any of them: the first to be
    // unmounted is refused.
    if (!unread.empty() && !seen.empty()) {
        const MountInfo& mount = *seen.front().first->mount;
        refuse("UnMount failed for '" + mount.Path + "', error=" + mount.device + " may be mounted in mount namespace " +
                   unreadText(unread.front()),
               busyCode(seen.front().first->rule), __LINE__);
    }
}

// What /proc cannot show (a namespace of another pid namespace's process,
// or one kept with no process) and a bind mount of our own outside the
// job's tree keep the device claimed after the unmount. A program that udev
// starts may hold the device for a moment.
void RevertDiscovery::checkReleased(const MountInfo& a_mount, int a_busyCode)
{
    constexpr int kTries = 5;
    constexpr std::chrono::milliseconds kPause(100);
    int error = 0;
    // Tries up to 5 times with 4 pauses of 100 ms, so a device that stays busy is refused after
    // about 400 ms. Only EBUSY is worth waiting for; any other result ends the loop at once.
    for (int attempt = 1;; ++attempt) {
        // An exclusive open of a block device fails with EBUSY while a mounted file system or
        // another exclusive user claims it, even if that claim does not show in this host's mount
        // table.
        error = exclusiveOpener().openExclusive(a_mount.device);
        if (error != EBUSY || attempt == kTries)
            break;
        m_log.DebugLvl(kFunction, 2, m_jobId, "Device '%s' is still in use after unmounting '%s', try %d of %d",
                       a_mount.device.c_str(), a_mount.Path.c_str(), attempt, kTries);
        platformClock().sleep(kPause);
    }
    if (error == EBUSY)
        refuse("UnMount failed for '" + a_mount.Path + "', error=" + a_mount.device +
                   " is still in use after the unmount (mounted elsewhere, or held by another mount namespace)",
               a_busyCode, __LINE__);
    // Failing to open for another reason does not prove that the device is in use, so it is logged
    // and the revert goes on.
    if (error != 0)
        m_log.DebugLvl(kFunction, 2, m_jobId, "Device '%s' of '%s' not checked for other users: %s",
                       a_mount.device.c_str(), a_mount.Path.c_str(), std::strerror(error));
}

void RevertDiscovery::unmountAll()
{
    std::vector<PlannedUnmount> plan;
    // Loop-back mounts are planned first, because they stand on the file systems that the second
    // pass takes down. The plan is complete before anything is unmounted, so that the checks below
    // can see all of it.
    for (const MountInfo& mount : mounts)
        if (mount.loopbackFS && !mount.device.empty())
            plan.push_back({&mount, LoopBack, deviceKey(mount)});
    const size_t loopBackPass = plan.size();
    // The list's nodes stay where they are: the loop-back pass keeps its order.
    mounts.sort(CmpPathByLength(CmpPathByLength::SORT_LONGEST_FIRST));
    for (const MountInfo& mount : mounts) {
        if (!mount.remount || mount.device.empty())
            continue;
        UnmountRule rule = Plain;
        // Both conditions are needed: a VxFS mount without the cluster lock unmounts like any
        // plain file system.
        if (mount.fsType == "vxfs" && mount.options.find("mntlock=VCS") != std::string::npos)
            rule = Vxfs;
        else if (mount.fsType == LVM_gpfs::vendor)
            rule = Gpfs;
        plan.push_back({&mount, rule, deviceKey(mount)});
    }
    // Sub-mounts, bind mounts and subvolumes share a device with the mount
    // they lie in: it is free only after the last of them.
    std::map<std::string, size_t> lastUnmount;
    // A file system mounted below a collected one may come from a disk the
    // array leaves alone (a bind mount of a folder of the root disk), which
    // may well stay in use elsewhere.
    std::map<std::string, bool> reverted;
    for (size_t i = 0; i < plan.size(); ++i) {
        if (plan[i].device.empty())
            continue;
        // Each later step overwrites the index. With the device keys #1, #1, #2 the last steps are
        // 1 and 2, so device #1 is examined after step 1 and not after step 0.
        lastUnmount[plan[i].device] = i;
        // One mount that was collected for its disk is enough to mark the device as overwritten;
        // only devices met solely through sub-mounts stay false here.
        reverted[plan[i].device] = reverted[plan[i].device] || !m_subMounts.count(plan[i].mount);
    }
    // For those remaining devices the disk itself decides, which saves the partition lookup for
    // all the others.
    for (auto& device : reverted)
        if (!device.second)
            device.second = onRevertingDisk(plan[lastUnmount[device.first]].mount->device);
    // The last point at which a refusal leaves every file system mounted.
    refuseHeldElsewhere(plan, reverted);

    auto run = [&](size_t a_from, size_t a_to) {
        for (size_t i = a_from; i < a_to; ++i) {
            const MountInfo& mount = *plan[i].mount;
            switch (plan[i].rule) {
            case Vxfs:
                unmountVxfs(mount);
                break;
            case LoopBack:
            case Gpfs:
                unmount(mount, 60658, 60659);
                break;
            case Plain:
                unmount(mount, 60656, 60657);
                break;
            }
            // Examining the device earlier would find it claimed by our own remaining mounts and
            // refuse for no reason.
            if (!plan[i].device.empty() && lastUnmount[plan[i].device] == i && reverted[plan[i].device])
                checkReleased(mount, busyCode(plan[i].rule));
        }
    };
    run(0, loopBackPass);
    m_log.DebugLvl(kFunction, 3, m_jobId, "step");
    run(loopBackPass, plan.size());
}

void RevertDiscovery::prepareGroups(KXMMSnapAPI& a_client)
{
    m_log.DebugLvl(kFunction, 2, m_jobId, "calling prepRevertLV...");
    std::list<std::string> prepared;
    bool failed = false;
    std::string failure;
    m_log.DebugLvl(kFunction, 3, m_jobId, "step");
    for (const auto& record : vgs) {
        const VGRevert& item = record.second;
        // With no PVs to hand over there is nothing for the volume manager to do, yet the group is
        // entered in the list so that it counts as prepared.
        if (item.PV_list.empty()) {
            prepared.push_back(item.vg.old_uuid);
            continue;
        }
        // The exception is caught for each group, so a failure does not keep the remaining groups
        // from being prepared. Only KxException is handled this way.
        try {
            m_log.DebugLvl(kFunction, 2, m_jobId, "calling LVM module with:");
            for (const std::string& pv : item.PV_list)
                m_log.DebugLvl(kFunction, 2, m_jobId, "  %s", pv.c_str());
            m_log.DebugLvl(kFunction, 2, m_jobId, "old metadata:\n%s\nEND", item.metadata.c_str());
            m_log.DebugLvl(kFunction, 2, m_jobId, "vg:%s", item.vg.name.c_str());
            // Chosen again by the same rule as for canRevert, so the manager prepares the drives
            // it agreed to.
            const std::list<std::string> drives = selectDrives(item);
            logDrives("Passing following PVs to prepRevertLV:", drives);
            if (item.lvm && item.lvm->prepRevertLV(item.vg, item.metadata, drives)) {
                prepared.push_back(item.vg.old_uuid);
                // Only drives of a group that was prepared are flushed; with a false result or an
                // exception they are left alone.
                for (const std::string& drive : drives)
                    flushDeviceBuffers(m_jobId, drive.c_str());
            } else {
                failed = true;
            }
        } catch (const KxException& error) {
            m_log.DebugLvl(kFunction, -1, m_jobId, "prepRevertLV fail for VG %s ([%s:%d] %s)", item.vg.name.c_str(),
                           error.getFile().c_str(), error.getLine(), error.getMessage().c_str());
            failed = true;
            // Only the last exception's text survives into the final message, the earlier ones
            // being in the log. A manager that just returns false adds no text.
            failure = error.getMessage();
        }
        m_log.DebugLvl(kFunction, 2, m_jobId, "prepareRevert for vg '%s' done", item.vg.name.c_str());
    }
    // Stored even when some groups failed, so the database tells which ones were prepared before
    // the refusal below ends the job.
    if (!prepared.empty()) {
        const std::string text = writePreparedVGList(prepared);
        m_log.DebugLvl(kFunction, 2, m_jobId, "Preapre Revert Meta Data:\n%s", text.c_str());
        save(a_client, text, kPreparedVGMetaDataType);
    }
    if (failed)
        refuse("Prepare revert failed for one or more VG:" + failure, 60660, __LINE__);
}

} // namespace

bool KXSnapOSUtilUNIX::prepareRevert(SMVolSnapInfo& a_job)
{
    a_job.dump("before Revert");
    DebugWaitFor("prepareRevert_started", 0);
    const unsigned long platformBits = KXPI_Base().getPlatformType();
    // Reduces the platform bits to a single type, the lowest bit taking precedence: bits 3 give 1,
    // bits 2 or 6 give 2, and anything without the two low bits gives 4.
    const int platformType = (platformBits & 1) ? 1 : (platformBits & 2) ? 2 : 4;
    // Clears one bit and leaves the others: flags 5 become 1. It happens outside the try block, so
    // the flags are cleared even if the preparation fails later.
    for (auto snap = a_job.snapListBegin(); snap != a_job.snapListEnd(); ++snap)
        snap->setSnapFlags(snap->getSnapFlags() & ~kSourceDeviceReset);
    try {
        RevertDiscovery discovery(a_job, m_oDebug, m_jobId, *this);
        // Read once, before anything is unmounted. All later steps work on this copy, so a file
        // system mounted after this point is not in the list they search.
        discovery.table = VRHSMMntTab().getAll();
        m_oDebug.DebugLvl(kFunction, 3, m_jobId, "step");
        discovery.collectVolumes();
        reportMountList("we have information about all volumes", m_oDebug, m_jobId, discovery.mounts,
                        discovery.vgs);
        m_oDebug.DebugLvl(kFunction, 3, m_jobId, "step");
        discovery.groupsOfMounts();
        m_oDebug.DebugLvl(kFunction, 3, m_jobId, "step");
        discovery.groupsOfUnmounted();
        m_oDebug.DebugLvl(kFunction, 3, m_jobId, "step");
        // Needs the groups and PV lists from the two steps before, and its disk set is what the
        // device count and the choice of drives rest on.
        discovery.revertDeviceSet();
        m_oDebug.DebugLvl(kFunction, 3, m_jobId, "step");
        discovery.checkDeviceCount();
        discovery.checkVolumeManagers();
        discovery.completeMountList();
        m_oDebug.DebugLvl(kFunction, 3, m_jobId, "step");
        // The metadata is stored before anything is unmounted, so the finish
        // finds it however far the teardown gets.
        KXMMSnapAPI client(platformType);
        discovery.saveRevertMetaData(client);
        m_oDebug.DebugLvl(kFunction, 3, m_jobId, "step");
        discovery.unmountAll();
        discovery.prepareGroups(client);
    } catch (const KxException& error) {
        // Logged under the function stored in the exception. The same code and text then go to the
        // job and to this object, so either can be asked for the reason. Exceptions of other types
        // pass through to the caller.
        m_oDebug.DebugLvl(error.getFunction().c_str(), -1, m_jobId, "[%s:%d] %s", error.getFile().c_str(),
                          error.getLine(), error.getMessage().c_str());
        a_job.setErrorString(error.getMessage());
        a_job.setErrorCode(error.getErrno());
        a_job.setStatus(-1);
        setError(error.getErrno(), error.getMessage());
        DebugWaitFor("prepareRevert_finished", 0);
        return false;
    }
    DebugWaitFor("prepareRevert_finished", 0);
    // Error text and code left on the job or on this object by an earlier call are cleared, so
    // that a success does not show an old failure.
    a_job.setErrorString("");
    a_job.setErrorCode(0);
    a_job.setStatus(0);
    setError(0, "");
    return true;
}
