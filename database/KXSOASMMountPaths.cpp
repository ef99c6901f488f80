/*
 * Ties the disks of ASM disk groups to the volumes of a snapshot record, and makes and removes the
 * folders those volumes are mounted on. FormType2DiskgroupMap looks up each disk by its device
 * path, copies the volume's details into the disk and then files the groups by data type. When a
 * mount has no absolute path, it takes the folder from GetAndCreateDefaultMountPath.
 * RemoveMountPathContents later deletes such a folder, and relies on isBelowMountRoot to tell
 * whether it lies in the default tree.
 */
#include <algorithm>
#include <cstdint>
#include <unordered_map>

#include "CRoDirectory.h"
#include "CRoPath.h"
#include "EvDebug.h"
#include "FXErrorUtil.h"
#include "KXSOASM.h"
#include "KXSOConfig.h"
#include "KXSOUtil.h"
#include "KXSnapOSUtil.h"
#include "KxException.h"
#include "SMVolSnapInfo.h"
#include "SMVolumeInfo.h"
#include "platform/paths/FXPath.h"

namespace {

constexpr const char* kFormMap =
    "static void KXSOASM::FormType2DiskgroupMap(ASMSnapUtil*, SMVolSnapInfo&, std::map<int, "
    "std::__cxx11::list<ASMDiskGroup> >&, std::__cxx11::list<ASMDiskGroup>&, OsLvmVolMap&, SMVolSnapInfo&, "
    "OSLVM_OPERATION_, bool, std::string, KXJobID)";
constexpr const char* kCreate =
    "static std::string KXSOASM::GetAndCreateDefaultMountPath(SMVolumeInfo&, bool, KXJobID)";
constexpr const char* kRemove = "static void KXSOASM::RemoveMountPathContents(SMVolumeInfo&, KXJobID)";
constexpr const char* kSource = "KXSOASM";

// The resolved a_path lies strictly below the resolved mount root.
bool isBelowMountRoot(const std::string& a_path, std::string& a_resolved)
{
    std::string root;
    // When the root does not resolve, the second call is skipped and a_resolved stays as it was,
    // so a caller may read it only after a true result.
    if (!FXPath::Resolve(KXSnapOSUtil::getDefaultMountRoot(), root) || !FXPath::Resolve(a_path, a_resolved))
        return false;
    // The closing slash keeps out siblings with a longer name: root "/snap" becomes "/snap/", so
    // "/snap/7" passes and "/snapold/7" does not, while "/snap" itself fails the size test.
    if (root != "/")
        root += '/';
    return a_resolved.size() > root.size() && a_resolved.compare(0, root.size(), root) == 0;
}

} // namespace

// Updates the disks of a_groups in place, then stores copies of the groups in a_typeMap, so later
// changes to a_groups do not reach the map. With OSLVM_MOUNT it may also create folders on disk.
void KXSOASM::FormType2DiskgroupMap(ASMSnapUtil*, const SMVolSnapInfo& a_record, ASMTypeDiskGroupMap& a_typeMap,
                                    std::list<ASMDiskGroup>& a_groups, const OsLvmVolMap&, const SMVolSnapInfo&,
                                    OSLVM_OPERATION_ a_operation, bool a_testClone, const std::string&,
                                    int64_t a_jobId)
{
    if (a_record.numOfVolume() <= 0) {
        KxLogWrite(2, kFormMap, __LINE__, a_jobId, "Empty volume list");
        throw KxException(kFormMap, "Empty volume list", kSource, __LINE__, -1);
    }
    // The first volume of each source path, so each disk finds its volume at once.
    std::unordered_map<std::string, size_t> firstOfPath;
    size_t position = 0;
    // emplace leaves a key that is already there alone: source paths A, B, A give A=0 and B=1.
    for (auto volume = a_record.volumeListBegin(); volume != a_record.volumeListEnd(); ++volume, ++position)
        firstOfPath.emplace(volume->getSourcePath(), position);

    bool found = false;
    for (ASMDiskGroup& group : a_groups) {
        for (ASMDisk& disk : group.m_disks) {
            KxLogWrite(2, kFormMap, __LINE__, a_jobId, "Source devicePath = %s, snapMountPath = %s",
                       disk.m_devicePath.c_str(), disk.m_snapMountPath.c_str());
            // A disk without a device path counts as unmatched even if some volume has an empty
            // source path. Unmatched disks are logged and keep their old values.
            auto match = disk.m_devicePath.empty() ? firstOfPath.end() : firstOfPath.find(disk.m_devicePath);
            if (match == firstOfPath.end()) {
                const std::string text = "Internal Error: Unable to find the source path for mount-point " +
                                         disk.m_devicePath + " source device = " + disk.m_devicePath;
                KxLogWrite(2, kFormMap, __LINE__, a_jobId, "SANITY CHECK:[%s]", text.c_str());
                continue;
            }
            const SMVolumeInfo& volume = *(a_record.volumeListBegin() + static_cast<long>(match->second));
            KxLogWrite(2, kFormMap, __LINE__, a_jobId, "before m_rawDevice = %d", disk.m_rawDevice);
            const long flags = volume.getVolumeFlagsEx();
            // Bit 0x2 is tested first and wins when both are set: flags 3 give 1, flags 1 give 0,
            // and flags with neither bit give 2.
            disk.m_rawDevice = (flags & 0x2) ? 1 : (flags & 0x1) ? 0 : 2;
            KxLogWrite(2, kFormMap, __LINE__, a_jobId, "after m_rawDevice = %d", disk.m_rawDevice);
            found = true;
            disk.m_archFileId = volume.getArchFileId();
            const std::string mountPath = volume.getMountPath();
            // Only a mount needs a usable folder, so only then is a missing or relative path
            // replaced. Other operations take the volume's path as it is, even when empty.
            if (a_operation == OSLVM_MOUNT && (mountPath.empty() || mountPath[0] != '/'))
                disk.m_snapMountPath = GetAndCreateDefaultMountPath(volume, a_testClone, a_jobId);
            else
                disk.m_snapMountPath = mountPath;
            disk.setActualDevicePath(volume.getSourcePath());
            // The index counts from 0 in a_record's volume list, so it holds only while that list
            // keeps its order.
            disk.m_volumeIndex = static_cast<int>(match->second);
            KxLogWrite(2, kFormMap, __LINE__, a_jobId, "m_snapDGName = [%s] Source devicePath = %s, snapMountPath = %s",
                       group.m_snapDGName.c_str(), disk.m_devicePath.c_str(), disk.m_snapMountPath.c_str());
        }
        // This test comes before operator[], which would otherwise leave an empty list in the map
        // for that data type.
        if (group.m_disks.empty())
            continue;
        std::list<ASMDiskGroup>& ofType = a_typeMap[group.m_dataType];
        // The lookup goes by the group's volume id within its own data type. A hit keeps the copy
        // already listed, so repeated calls with one map do not add the group twice.
        const bool listed = std::any_of(ofType.begin(), ofType.end(), [&](const ASMDiskGroup& a_listed) {
            return FindASMDiskGroup()(a_listed, ASMVolumeInfo(static_cast<int>(group.m_volumeId), nullptr, 0));
        });
        if (!listed)
            ofType.push_back(group);
    }
    // One matched disk in any group is enough to pass; an empty a_groups also ends here.
    if (!found)
        throw KxException(kFormMap, "unable to find device for any asm diskgroup", kSource, __LINE__, -1);
}

std::string KXSOASM::GetAndCreateDefaultMountPath(const SMVolumeInfo& a_volume, bool a_testClone, int64_t a_jobId)
{
    std::string path = KXSnapOSUtil::getDefaultMountPath(a_volume);
    // The job id goes in front of the trailing slash, which is put back afterwards: "/m/v/" with
    // job 42 becomes "/m/v_42/", and "/m/v" becomes "/m/v_42".
    if (a_testClone) {
        const size_t kept = path.find_last_not_of('/') + 1;
        const bool trimmed = kept < path.size();
        path.erase(kept);
        // Negating as unsigned also works for the smallest int64_t, whose positive value a signed
        // type cannot hold. Job -42 gives the suffix "_42".
        const uint64_t magnitude =
            a_jobId < 0 ? 0 - static_cast<uint64_t>(a_jobId) : static_cast<uint64_t>(a_jobId);
        path += "_" + std::to_string(magnitude);
        if (trimmed)
            path += '/';
    }
    if (CRoPath::Exists(path.c_str())) {
        KxLogWrite(2, kCreate, __LINE__, a_jobId, "directory:%s: exists", path.c_str());
        return path;
    }
    KxLogWrite(2, kCreate, __LINE__, a_jobId, "will create directory:%s:", path.c_str());
    CRoError created = CRoDirectory::Create(path.c_str(), true);
    // Error 17 (EEXIST) means the folder appeared after the Exists check above, for instance
    // through a parallel job, and it serves just as well.
    if (created.IsError() && FXErrorUtil::IsNotErrNo(created, 17)) {
        KxLogWrite(2, kCreate, __LINE__, a_jobId, "Creating Mount Point [%s] for Volume [%d] failed, error=%s",
                   path.c_str(), a_volume.getSMVolumeId(), created.AsString().c_str());
        throw KxException(kCreate, "Failed to create and set the mountpath ", kSource, __LINE__, -1);
    }
    KxLogWrite(2, kCreate, __LINE__, a_jobId, "Mount Point [%s] for Volume [%d] created.", path.c_str(),
               a_volume.getSMVolumeId());
    return path;
}

// Only an empty default mount folder goes: one that lies below the mount
// root once resolved (a path that merely names "SnapVolumeMounts", or climbs
// out through "..", does not), that nothing is mounted on, and that holds
// nothing; its contents are never removed.
void KXSOASM::RemoveMountPathContents(const SMVolumeInfo& a_volume, int64_t a_jobId)
{
    const std::string path = a_volume.getMountPath();
    const int volumeId = a_volume.getSMVolumeId();
    if (path.find("SnapVolumeMounts") == std::string::npos)
        return;
    char keep[1025];
    // Only a value that was read and starts with N or n keeps the folder; keep is not looked at
    // when the read fails.
    if (GetRegStr(nullptr, "sRemoveAsmMountPath", keep, static_cast<int>(sizeof(keep))) &&
        (keep[0] == 'N' || keep[0] == 'n'))
        return;
    std::string resolved;
    // A folder that is already gone ends the work here without a log line, before any attempt to
    // resolve it.
    if (!CRoPath::Exists(path.c_str()))
        return;
    if (!isBelowMountRoot(path, resolved)) {
        KxLogWrite(2, kRemove, __LINE__, a_jobId, "mount folder [%s] for volumeId [%d] is not a default mount folder; kept",
                   path.c_str(), volumeId);
        return;
    }
    // The mount check and the removal both use the resolved path, so they concern the same folder
    // even when the stored path goes through links.
    if (CRoPath::IsMountPoint(resolved.c_str())) {
        KxLogWrite(2, kRemove, __LINE__, a_jobId, "mount folder [%s] for volumeId [%d] is still a mount point; kept",
                   path.c_str(), volumeId);
        return;
    }
    KxLogWrite(2, kRemove, __LINE__, a_jobId, "==removing mount folder [%s] for volumeId [%d] ", path.c_str(),
               volumeId);
    CRoError removed = CRoDirectory::Remove(resolved.c_str(), false, false);
    // Error 2 (ENOENT) means the folder vanished in the meantime, which is the wanted result.
    if (!removed.IsError() || FXErrorUtil::IsErrNo(removed, 2))
        return;
    // A folder with content is expected here and logged at level 2, other failures at level -1.
    // Neither is thrown, so the caller does not learn that the folder stayed.
    if (FXErrorUtil::IsErrNo(removed, 17) || FXErrorUtil::IsErrNo(removed, 39))
        KxLogWrite(2, kRemove, __LINE__, a_jobId,
                   "Ignoring EEXIST/ENOTEMPTY error [%s] during removing mount folder [%s] for volumeId [%d] since the "
                   "folder pre-existed before the mount",
                   removed.AsString().c_str(), path.c_str(), volumeId);
    else
        KxLogWrite(-1, kRemove, __LINE__, a_jobId, "Removing Mount folder [%s] for VolumeId [%d] failed, error=%s",
                   path.c_str(), volumeId, removed.AsString().c_str());
}
