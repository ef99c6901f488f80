// The fast-mount check: whether an earlier run of the same mount left every
// requested snapshot volume mounted in place.

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "CRoPath.h"
#include "ComparePath.h"
#include "EvDebug.h"
#include "KXSnapOSUtilUNIX.h"
#include "KxException.h"
#include "LVM.h"
#include "SMVolSnapInfo.h"
#include "linux/KXSOUtilUnix.h"
#include "platform/devices/DeviceNodes.h"
#include "unix/KXSnapUNIXUtil.h"
#include "unix/UNIXHostData.h"
#include "unix/UNIXLVInfo.h"
#include "unix/VRHSMMntTab.h"

namespace {

constexpr const char* kFunction = "virtual bool KXSnapOSUtilUNIX::IsPathMounted(SMVolSnapInfo&)";
constexpr const char* kSource = "KXSnapOSUtilUNIX";
constexpr int kMounted = 59;          // MNT_FS_MNT_FINISHED
constexpr int kReadyForMount = 12;
constexpr int kNotRequested = 0x20;
constexpr int kCharSource = 0x1;
// A mask of two bits, of which kCharSource is one. Flags 0x2 send a volume to verifyRaw, where it
// can pass; 0x1 and 0x3 go there too but are refused for the character source; with neither bit
// set the volume is checked as a file system.
constexpr int kRawDevice = 0x3;
constexpr int kSnapTypeNativeDir = 3;
constexpr int kNativeDirMeta = 9;  // SM_MDT_NATIVE_MDIR
constexpr int kVolumeRef = 1;
constexpr int kSnapRef = 2;
constexpr int kMapRef = 3;

bool samePath(const std::string& a_first, const std::string& a_second)
{
    return ComparePath::Check(a_first.c_str(), a_second.c_str()) == ComparePath::kSame;
}

// Removes all slashes at the end: "/data//" becomes "/data", and "/" becomes an empty string.
std::string trailingSlashesRemoved(std::string a_path)
{
    while (!a_path.empty() && a_path.back() == '/')
        a_path.pop_back();
    return a_path;
}

// What the check would write on one volume, applied only to a true answer.
struct Staged {
    std::string mountPath, mountDevice, rpMountPath;
};

// One call of the check, with the indexes it builds over the record.
class FastMountCheck {
public:
    FastMountCheck(KXSnapOSUtilUNIX& a_util, SMVolSnapInfo& a_job, long a_jobId)
        : m_util(a_util), m_job(a_job), m_jobId(a_jobId)
    {
    }
    bool run();

private:
    // What gather collects for one grouping metadata record. The snapshots and volumes point into
    // the job, while the metadata records are copies. The value -1 in snapType and persistent
    // means not known yet; checkSnaps fills both in, and verifyGroup picks its kind of check by
    // snapType.
    struct Group {
        std::vector<SMSnapInfo*> snaps;
        std::vector<SMVolumeInfo*> volumes;
        std::vector<SMMetaDataInfo> metaData;
        int snapType = -1;
        int persistent = -1;
    };

    void index();
    bool gather(const SMMetaDataInfo& a_record, Group& a_group);
    bool checkSnaps(Group& a_group);
    bool verifyGroup(const SMMetaDataInfo& a_record, Group& a_group);
    bool findCopy(UNIXLVInfo& a_info, LVM::VG& a_vg);
    bool verifyNative(SMVolumeInfo& a_volume, Group& a_group);
    bool verifyFileSystem(SMVolumeInfo& a_volume, const std::string& a_device, Group& a_group);
    bool verifyRaw(SMVolumeInfo& a_volume, const std::string& a_device, Group& a_group);
    void indexNames();
    void indexNumbers();
    void log(int a_level, int a_line, const char* a_format, ...) const;

    KXSnapOSUtilUNIX& m_util;
    SMVolSnapInfo& m_job;
    long m_jobId;
    std::vector<VRHSMMntTab::Entry> m_entries;
    // First entries (table positions) by device name, by device number and,
    // of those whose device cannot be looked up, by folder.
    std::unordered_map<std::string, size_t> m_byName;
    std::unordered_map<uint64_t, size_t> m_byNumber;
    std::unordered_map<std::string, size_t> m_unreadableAt;
    // Runs parallel to m_entries: the look-up error of each table entry, 0 where the device was
    // found. It is filled by indexNumbers and must not be read before that.
    std::vector<int> m_errors;
    bool m_numbered = false;
    std::map<int, Staged> m_staged;  // by volume id
    // Ids of volumes that passed a check on the host. run compares them with the requested ids
    // before it answers true.
    std::set<int> m_verified;

    // The indexes hold pointers to records inside the job's lists, so those lists must not gain or
    // lose records while the check runs.
    std::unordered_map<int, std::vector<const SMVolSnapMapInfo*>> m_mapsByMetaData;
    std::unordered_map<int, const SMVolSnapMapInfo*> m_firstMapOfVolume;
    std::unordered_map<int, std::vector<SMSnapInfo*>> m_snapsById;
    std::unordered_map<int, std::vector<SMVolumeInfo*>> m_volumesById;
    std::map<std::pair<int, int>, std::vector<const SMMetaDataInfo*>> m_metaByRef;  // (ref type, ref id)
};

void FastMountCheck::log(int a_level, int a_line, const char* a_format, ...) const
{
    va_list args;
    va_start(args, a_format);
    KxLogWriteV(a_level, kFunction, a_line, m_jobId, a_format, args);
    va_end(args);
}

// Must run before the first gather, which finds its records only through these maps. Records with
// the same id are all kept, in list order, except in m_firstMapOfVolume, where emplace ignores
// later maps of a volume; verifyNative relies on that first one.
void FastMountCheck::index()
{
    for (auto map = m_job.volSnapMapListBegin(); map != m_job.volSnapMapListEnd(); ++map) {
        m_mapsByMetaData[map->getMetaDataId()].push_back(&*map);
        m_firstMapOfVolume.emplace(map->getSMVolumeId(), &*map);
    }
    for (auto snap = m_job.snapListBegin(); snap != m_job.snapListEnd(); ++snap)
        m_snapsById[snap->getSMSnapId()].push_back(&*snap);
    for (auto volume = m_job.volumeListBegin(); volume != m_job.volumeListEnd(); ++volume)
        m_volumesById[volume->getSMVolumeId()].push_back(&*volume);
    for (auto record = m_job.metaDataListBegin(); record != m_job.metaDataListEnd(); ++record)
        m_metaByRef[{record->getRefType(), record->getRefId()}].push_back(&*record);
}

// Goes from cheap tests on the record to look-ups on the host, and the first doubt ends it with
// false, which means the normal mount should go on. The new paths wait in m_staged and reach the
// job only after each requested volume has passed, so neither a false answer nor an exception from
// verifyNative leaves them half written.
bool FastMountCheck::run()
{
    // A missing setting counts as off, the same as the value 0.
    int enabled = 0;
    if (!m_util.GetRegInt(nullptr, "nEnableFastMount", &enabled) || enabled == 0)
        return false;
    log(0, __LINE__, "Fast mount is enabled");

    // The check works per volume group, and a map without a positive metadata id names no group.
    // One such volume turns the fast path down for the whole job.
    for (auto map = m_job.volSnapMapListBegin(); map != m_job.volSnapMapListEnd(); ++map) {
        if (map->getMetaDataId() <= 0) {
            KxLogWrite(0, kFunction, __LINE__, 0, "Fast mount is not supported on non-LVM volumes (%d)",
                       map->getSMVolumeId());
            return false;
        }
    }
    std::vector<int> requested;
    for (auto volume = m_job.volumeListBegin(); volume != m_job.volumeListEnd(); ++volume) {
        // A volume not requested is passed over here, but gather still refuses the job if that
        // volume belongs to a group and its status is not kMounted.
        if (volume->getVolumeFlags() & kNotRequested) {
            log(0, __LINE__, "Volume id=%d is not requested for mount.", volume->getSMVolumeId());
            continue;
        }
        if (volume->getMountStatus() != kMounted) {
            log(0, __LINE__, "Volume (%d) is not mounted. Will continue with mount", volume->getSMVolumeId());
            return false;
        }
        requested.push_back(volume->getSMVolumeId());
    }
    std::vector<const SMMetaDataInfo*> groups;
    for (auto record = m_job.metaDataListBegin(); record != m_job.metaDataListEnd(); ++record)
        if (m_util.isGroupingMetaDataType(record->getMetaDataType(), m_job))
            groups.push_back(&*record);
    // The mount table is read once, so all volumes are judged against the same state. indexNames
    // needs these entries, and the stored positions stay right only while the vector is unchanged.
    m_entries = VRHSMMntTab().getAll();
    indexNames();
    index();

    for (const SMMetaDataInfo* record : groups) {
        Group group;
        // The order matters: checkSnaps reads the snapshots gather collected, and verifyGroup
        // reads the type checkSnaps settled.
        if (!gather(*record, group) || !checkSnaps(group) || !verifyGroup(*record, group))
            return false;
    }
    // Only volumes checked on the host count: a requested volume that no
    // group reached was never looked at.
    for (int id : requested) {
        if (!m_verified.count(id)) {
            log(0, __LINE__, "Volume (%d) is not in any verified volume group. Will continue with mount", id);
            return false;
        }
    }
    log(0, __LINE__, "All mounted");
    // gather takes one record per volume id, but the job may hold several. All records with that
    // id receive the same staged paths.
    for (auto& [id, staged] : m_staged) {
        for (SMVolumeInfo* volume : m_volumesById[id]) {
            volume->setMountPath(staged.mountPath);
            volume->setMountDevice(staged.mountDevice);
            volume->setRPMountPath(staged.rpMountPath);
        }
    }
    return true;
}

// Step 7: the group's snapshots, volumes and metadata, each once.
bool FastMountCheck::gather(const SMMetaDataInfo& a_record, Group& a_group)
{
    // The sets remember ids already taken. Maps that pair snapshot 5 with volume 1 and snapshot 5
    // with volume 2 add that snapshot and its metadata once, and both volumes.
    std::set<int> snaps, volumes, metaData;
    auto addMeta = [&](int a_refType, int a_refId) {
        const auto found = m_metaByRef.find({a_refType, a_refId});
        if (found == m_metaByRef.end())
            return;
        for (const SMMetaDataInfo* record : found->second)
            if (metaData.insert(record->getMetaDataId()).second)
                a_group.metaData.push_back(*record);
    };
    // A record no map refers to yields an empty group and is no failure here; verifyGroup still
    // demands that its copy be found.
    const auto maps = m_mapsByMetaData.find(a_record.getMetaDataId());
    if (maps == m_mapsByMetaData.end())
        return true;
    for (const SMVolSnapMapInfo* map : maps->second) {
        for (SMSnapInfo* snap : m_snapsById[map->getSMSnapId()]) {
            if (snap->getSnapStatus() != kReadyForMount) {
                log(0, __LINE__, "Snap (%d) required for mount is not ready. Snap status is %d", snap->getSMSnapId(),
                    snap->getSnapStatus());
                return false;
            }
            if (snaps.insert(snap->getSMSnapId()).second) {
                a_group.snaps.push_back(snap);
                addMeta(kSnapRef, snap->getSMSnapId());
            }
        }
        for (SMVolumeInfo* volume : m_volumesById[map->getSMVolumeId()]) {
            if (volume->getMountStatus() != kMounted) {
                log(0, __LINE__, "Volume (%d) is not mounted. Will continue with mount", volume->getSMVolumeId());
                return false;
            }
            if (volumes.insert(volume->getSMVolumeId()).second) {
                a_group.volumes.push_back(volume);
                addMeta(kVolumeRef, volume->getSMVolumeId());
            }
        }
        // Metadata can hang on a snapshot, a volume or the map between them, so all three
        // references are followed. The combined list is what checkMountVirtualHost receives later.
        addMeta(kMapRef, map->getSMVolSnapMapId());
    }
    return true;
}

// Step 8: one persistence and one type per group, every device present.
bool FastMountCheck::checkSnaps(Group& a_group)
{
    for (SMSnapInfo* snap : a_group.snaps) {
        const int persistent = (snap->getSnapFlags() & 1) != 0 ? 1 : 0;
        // The first snapshot sets the expectation and the later ones are measured against it.
        if (a_group.persistent == -1) {
            a_group.persistent = persistent;
        } else if (persistent != a_group.persistent) {
            log(0, __LINE__, "Snap id %d has %s flag. Expected %s.", snap->getSMSnapId(),
                persistent ? "PERSISTENT" : "NON-PRESISTENT", a_group.persistent ? "PERSISTENT." : "NON-PRESISTENT.");
            return false;
        }
        // Only snapshots with engine id 1 decide the group's type. If there are none, snapType
        // stays -1 and verifyGroup takes the path by block device.
        if (snap->getSnapShotEngineId() == 1) {
            if (a_group.snapType >= 0 && a_group.snapType != snap->getSnapType()) {
                log(0, __LINE__, "Snap id %d has inconsistent type %d when expected %d.", snap->getSMSnapId(),
                    snap->getSnapType(), a_group.snapType);
                return false;
            }
            a_group.snapType = snap->getSnapType();
        }
        const std::string device = snap->getSnapDevice();
        // Native directories and NFS names are not looked up as device nodes. This test has to
        // follow the assignment above, so that a snapshot's own type already counts for it.
        if (a_group.snapType == kSnapTypeNativeDir || NFSConvert::isNFSName(device))
            continue;
        DeviceNode node;
        const int error = deviceNodes().status(device, node);
        if (error != 0) {
            log(0, __LINE__, "syscall stat for device name [%s] failed with error code %d (%s).", device.c_str(), error,
                std::strerror(error));
            return false;
        }
    }
    return true;
}

// Steps 9 to 19 for one group.
bool FastMountCheck::verifyGroup(const SMMetaDataInfo& a_record, Group& a_group)
{
    // UNIXLVInfo is given the snapshots by value type, so the pointed-to records are copied into a
    // vector of their own.
    std::vector<SMSnapInfo> snaps;
    snaps.reserve(a_group.snaps.size());
    for (const SMSnapInfo* snap : a_group.snaps)
        snaps.push_back(*snap);
    UNIXLVInfo info(m_jobId, a_record.getMetaData(), snaps, m_job);
    LVM::VG vg;
    if (!findCopy(info, vg))
        return false;
    // Both calls work on the VG that findCopy filled in, hence their place after it.
    info.recallOldUUID(vg);
    info.indexLVs(vg);

    for (SMVolumeInfo* volume : a_group.volumes) {
        if (volume->getVolumeFlags() & kNotRequested)
            continue;
        // The checks may change the mount path and device, so they work on a copy. Just the three
        // paths staged below survive; anything else changed in the copy is lost.
        SMVolumeInfo work = *volume;
        bool mounted = false;
        if (a_group.snapType == kSnapTypeNativeDir) {
            mounted = verifyNative(work, a_group);
        } else {
            // The block device, else the name as it is; of any length.
            std::string device;
            ConvertCharToBlockDevice(info.getMountDevice(work, vg), device);
            mounted = (work.getVolumeFlags() & kRawDevice) == 0 ? verifyFileSystem(work, device, a_group)
                                                                : verifyRaw(work, device, a_group);
        }
        if (!mounted)
            return false;
        // A volume reached through two groups has to pass in both, and the paths from the later
        // one stand.
        m_verified.insert(work.getSMVolumeId());
        m_staged[work.getSMVolumeId()] = {work.getMountPath(), work.getMountDevice(), work.getRPMountPath()};
    }
    return true;
}

// Steps 10 to 13: the copy an earlier mount recreated, never the source.
bool FastMountCheck::findCopy(UNIXLVInfo& a_info, LVM::VG& a_vg)
{
    if (!a_info.IsLVMGood() || a_info.vg_lastmap.empty()) {
        log(0, __LINE__, "Copy of VG was not created yet");
        return false;
    }
    // vg_lastmap leads from the source's UUID to that of the copy made last. If the source is A
    // and the map says B, B is looked up; an entry that leads back to A is refused, since finding
    // the source proves nothing about a mounted copy.
    const auto last = a_info.vg_lastmap.find(a_info.vg_uuid);
    if (last == a_info.vg_lastmap.end()) {
        log(0, __LINE__, "The last VG information don't have data for VG UUID [%s].", a_info.vg_uuid.c_str());
        return false;
    }
    const std::string copy = last->second;
    if (copy == a_info.vg_uuid) {
        log(0, __LINE__, "Can't use source VG GUID '%s'. VG is not mounted.", copy.c_str());
        return false;
    }
    // After a revert the source may carry the copy's UUID.
    const auto reverted = a_info.vg_revertmap.find(a_info.vg_uuid);
    // With source A and last copy B, a revert entry from A to B means B may now be the source
    // itself, so it is refused. A revert entry from A to another UUID does not stand in the way.
    if (reverted != a_info.vg_revertmap.end() && reverted->second == copy) {
        log(0, __LINE__, "The VG with UUID [%s] is the reverted source VG. VG is not mounted.", copy.c_str());
        return false;
    }
    log(0, __LINE__, "Will use UUID [%s] to find exiting VG", copy.c_str());
    std::unique_ptr<LVM> lvm(LVM::getByVendor(a_info.vendor));
    if (!lvm) {
        log(0, __LINE__, "Fail to create LVM object for '%s'", a_info.vendor.c_str());
        return false;
    }
    // A VG that cannot be found is an ordinary outcome here: the exception becomes a false answer
    // and the job carries on with the mount.
    try {
        a_vg = lvm->getVGByUUID(copy);
    } catch (const KxException& e) {
        log(-1, __LINE__, "Can't find VG. %s", e.formatError().c_str());
        return false;
    }
    // The look-up may also return without throwing, so the UUID of the result is compared before
    // the VG is used.
    if (a_vg.uuid != copy) {
        log(0, __LINE__, "Can't find exiting VG with UUID [%s].", copy.c_str());
        return false;
    }
    log(0, __LINE__, "VG with UUID [%s] found. Will use it to verify.", copy.c_str());
    return true;
}

// Step 16: a native directory snapshot, mounted where its metadata says.
bool FastMountCheck::verifyNative(SMVolumeInfo& a_volume, Group& a_group)
{
    const int id = a_volume.getSMVolumeId();
    const auto map = m_firstMapOfVolume.find(id);
    // A record that contradicts itself, with no map or no folder metadata for the volume, throws
    // and leaves run altogether. A host that merely does not match the record returns false.
    if (map == m_firstMapOfVolume.end())
        throw KxException(kFunction, "Can't find volume id " + std::to_string(id) + " in SMVolSnapMap.", kSource,
                          __LINE__, 60607);
    const int snapId = map->second->getSMSnapId();
    const SMMetaDataInfo* folder = nullptr;
    for (const SMMetaDataInfo& record : a_group.metaData) {
        if (record.getRefType() == kSnapRef && record.getRefId() == snapId &&
            record.getMetaDataType() == kNativeDirMeta) {
            folder = &record;
            break;
        }
    }
    if (!folder)
        throw KxException(kFunction,
                          "Can't find metadata for snap id " + std::to_string(snapId) +
                              " with metadata type SM_MDT_NATIVE_MDIR (" + std::to_string(kNativeDirMeta) + ").",
                          kSource, __LINE__, 60607);
    // The metadata text is the folder itself, and it serves both as mount path and as device.
    // These setters touch only verifyGroup's copy.
    a_volume.setMountPath(folder->getMetaData());
    a_volume.setMountDevice(folder->getMetaData());
    EvDebug debug;
    debug.DebugJob(0, kFunction, m_jobId, "Changing mount path to '%s' for volume id %d",
                   folder->getMetaData().c_str(), id);
    DeviceNode node;
    // Only the folder's existence is tested; the mount table plays no part for a native directory.
    if (deviceNodes().status(a_volume.getMountPath(), node) != 0) {
        log(0, __LINE__, "The mount path [%s] does not exists", a_volume.getMountPath().c_str());
        return false;
    }
    const std::string base = a_volume.getRepRelativePath();
    if (!base.empty()) {
        debug.DebugJob(2, kFunction, m_jobId, "Prepare RPMountPath for source '%s', repBase '%s' and mount '%s'",
                       a_volume.getSourcePath().c_str(), base.c_str(), a_volume.getMountPath().c_str());
        const std::string source = trailingSlashesRemoved(a_volume.getSourcePath());
        const std::string mount = trailingSlashesRemoved(a_volume.getMountPath());
        debug.DebugJob(2, kFunction, m_jobId, "replace '%s' in '%s' with '%s'", source.c_str(), base.c_str(),
                       mount.c_str());
        std::string path;
        // A base outside the source is logged but does not refuse the volume, which then keeps the
        // recovery point path it already had.
        if (recoveryPointMountPath(source, base, mount, path)) {
            a_volume.setRPMountPath(path);
            debug.DebugJob(2, kFunction, m_jobId, "RPMountPath is set as '%s'", path.c_str());
        } else {
            log(-1, __LINE__, "Repository base '%s' does not lie below source '%s'", base.c_str(), source.c_str());
        }
    }
    if (!m_util.checkMountVirtualHost(a_volume, a_group.metaData))
        return false;
    log(0, __LINE__, "Volume (%s -> %s) mounted.", a_volume.getMountDevice().c_str(), a_volume.getMountPath().c_str());
    return true;
}

// Step 18: a file system, found in the mount table by device number or
// name. The first matching entry in table order decides, as in a walk of
// the table; an entry that cannot be looked up matches by name only, and at
// the volume's own path it refuses the volume when it comes first.
bool FastMountCheck::verifyFileSystem(SMVolumeInfo& a_volume, const std::string& a_device, Group& a_group)
{
    // Zero stands for no device number. It stays so for an empty or NFS name, and the volume is
    // then matched by name alone, without building the number index.
    uint64_t rdev = 0;
    if (!a_device.empty() && !NFSConvert::isNFSName(a_device)) {
        DeviceNode node;
        const int error = deviceNodes().status(a_device, node);
        if (error != 0) {
            log(0, __LINE__, "syscall stat for device name [%s] failed with error %d(%s).", a_device.c_str(), error,
                std::strerror(error));
            return false;
        }
        rdev = node.rdev;
    }
    const std::string path = a_volume.getMountPath();
    // The largest size_t marks no match, so std::min and the comparison below need no special
    // case. If the name matches at position 7 and the number at 3, entry 3 wins. An unreadable
    // entry on the volume's path at 2 refuses the volume, while one at 5 is ignored.
    constexpr size_t kNone = static_cast<size_t>(-1);
    auto first = [](const auto& a_map, const auto& a_key) {
        const auto found = a_map.find(a_key);
        return found == a_map.end() ? kNone : found->second;
    };
    size_t match = a_device.empty() ? kNone : first(m_byName, ComparePath::Key(a_device));
    if (rdev != 0) {
        indexNumbers();
        match = std::min(match, first(m_byNumber, rdev));
        const size_t bad = first(m_unreadableAt, ComparePath::Key(path));
        if (bad < match) {
            const VRHSMMntTab::Entry& entry = m_entries[bad];
            log(0, __LINE__, "Unable stat device name '%s'. %d:%s", entry.device.c_str(), m_errors[bad],
                std::strerror(m_errors[bad]));
            log(0, __LINE__, "Mount path '%s' mounted to a bad device '%s'", entry.dir.c_str(), entry.device.c_str());
            return false;
        }
    }
    if (match == kNone) {
        log(0, __LINE__, "Volume (%d) is not mounted.", a_volume.getSMVolumeId());
        return false;
    }
    const VRHSMMntTab::Entry& entry = m_entries[match];
    log(0, __LINE__, "Found same device name '%s' == '%s'", a_device.c_str(), entry.device.c_str());
    if (samePath(entry.dir, path)) {
        log(0, __LINE__, "VOlume %d mounted to '%s'", a_volume.getSMVolumeId(), entry.dir.c_str());
    } else {
        log(0, __LINE__,
            "WARNING: Mounting device:%s: is already mounted but to the different mount point.\n  Expected mount path "
            "'%s'.\n           Mounted to '%s'",
            a_device.c_str(), path.c_str(), entry.dir.c_str());
        // The device is mounted, but elsewhere. That is accepted unless the volume insists on its
        // path or has a repository base path; otherwise the copy takes over folder and device from
        // the table, and run later writes them to the job.
        if (a_volume.getMountPathFlag() == 1) {
            log(0, __LINE__, "Mount path must match.");
            return false;
        }
        if (!a_volume.getRepRelativePath().empty()) {
            log(0, __LINE__, "REP Mount with different mount path not allowed.");
            return false;
        }
        a_volume.setMountPath(entry.dir);
        a_volume.setMountDevice(entry.device);
    }
    return m_util.checkMountVirtualHost(a_volume, a_group.metaData);
}

void FastMountCheck::indexNames()
{
    // emplace keeps the first position of a name, which is what makes the earliest table entry
    // decide. The empty key is removed afterwards, so a device whose key comes out empty matches
    // no entry.
    for (size_t i = 0; i < m_entries.size(); ++i)
        m_byName.emplace(ComparePath::Key(m_entries[i].device), i);
    m_byName.erase(std::string());
}

// Each entry's device is looked up once per call, when a volume first
// needs device numbers.
void FastMountCheck::indexNumbers()
{
    // Looking up each table entry costs a call to the host, so it waits for the first volume with
    // a device number and is not repeated for later ones.
    if (m_numbered)
        return;
    m_numbered = true;
    m_errors.assign(m_entries.size(), 0);
    for (size_t i = 0; i < m_entries.size(); ++i) {
        DeviceNode node;
        m_errors[i] = deviceNodes().status(m_entries[i].device, node);
        // Each entry lands in exactly one of the two maps, by device number if its device was
        // found, else by folder. Again the lowest position is kept.
        if (m_errors[i] == 0)
            m_byNumber.emplace(node.rdev, i);
        else
            m_unreadableAt.emplace(ComparePath::Key(m_entries[i].dir), i);
    }
}

// Step 19: a raw block device, presented as a node under its mount path.
bool FastMountCheck::verifyRaw(SMVolumeInfo& a_volume, const std::string& a_device, Group& a_group)
{
    log(0, __LINE__, "Checking raw device:%s: for volume id:%d:", a_device.c_str(), a_volume.getSMVolumeId());
    DeviceNode device;
    int error = deviceNodes().status(a_device, device);
    if (error != 0) {
        log(0, __LINE__, "stat failed for '%s' %d(%s)", a_device.c_str(), error, std::strerror(error));
        return false;
    }
    if (a_volume.getVolumeFlags() & kCharSource) {
        log(0, __LINE__, "Linux cdev.");
        return false;
    }
    const std::string source = a_volume.getSourcePath();
    // The last part of the source path names the node under the mount path. For "/dev/vg1/lv2" the
    // last slash is at 8, so "lv2" is looked for there. A source without a slash is refused.
    const size_t slash = source.rfind('/');
    if (slash == std::string::npos) {
        log(0, __LINE__, "Bad source device name [%s]", source.c_str());
        return false;
    }
    const std::string node = CRoPath::Append(a_volume.getMountPath(), source.substr(slash + 1));
    DeviceNode held;
    error = deviceNodes().status(node, held);
    if (error != 0) {
        log(0, __LINE__, "stat failed for '%s' %d(%s)", node.c_str(), error, std::strerror(error));
        return false;
    }
    // Names say nothing here, since the two nodes lie at different paths. Equal device numbers
    // show that both lead to the same device.
    if (held.rdev != device.rdev) {
        log(0, __LINE__, "The mount path (%s)(rdev:%llu) is not same as source device(%s)(rdev:%llu).", node.c_str(),
            static_cast<unsigned long long>(held.rdev), a_device.c_str(),
            static_cast<unsigned long long>(device.rdev));
        return false;
    }
    return m_util.checkMountVirtualHost(a_volume, a_group.metaData);
}

} // namespace

bool KXSnapOSUtilUNIX::IsPathMounted(SMVolSnapInfo& a_job)
{
    // The checker lives for this one call, so its mount table and indexes are built afresh each
    // time and the references it holds to this object and the job cannot outlast them.
    return FastMountCheck(*this, a_job, m_jobId).run();
}
