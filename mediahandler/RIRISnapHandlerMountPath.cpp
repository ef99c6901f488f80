/*
 * Checks, builds and removes the folders that snapshot volumes are mounted on. Before a mount,
 * checkMountPath refuses unusable paths and getVolumeMountPath later gives the volumes their paths
 * and creates missing folders; after the unmount, removeMountPathFolder removes the folder and
 * clears the path fields. The steps pass the path along in the job's volumes, reached through
 * m_pVolSnapInfo, and leave an error code for the phase to report. Generated paths lie under a
 * configured root or the registered one, and the exported clean-up function looks at the
 * registered one.
 */
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "CRoDirectory.h"
#include "CRoLibrary.h"
#include "CRoPath.h"
#include "ComparePath.h"
#include "EvDebug.h"
#include "FXErrorUtil.h"
#include "KXPI_Production.h"
#include "KXPlatformInfo.h"
#include "KXSnapOSUtil.h"
#include "KxSnapExport.h"
#include "SMVolSnapInfo.h"
#include "mediahandler/RIRISnapHandlerInternal.h"
#include "platform/mounts/KxMntTab.h"

namespace {

// Whether two names are of one device: the same name, the same block
// device, or the same file (a link and its target).
bool sameDevice(const std::string& a_first, const std::string& a_second)
{
    // Equal names match without touching the disk, so a device whose node has already gone still
    // matches itself.
    if (a_first == a_second)
        return true;
    struct stat first, second;
    // A name that cannot be examined counts as a different device.
    if (::stat(a_first.c_str(), &first) != 0 || ::stat(a_second.c_str(), &second) != 0)
        return false;
    // Two nodes of one block device have different inodes but the same st_rdev. A /dev/mapper name
    // and a /dev/dm node that both stand for 253:3 are therefore equal.
    if (S_ISBLK(first.st_mode) && S_ISBLK(second.st_mode))
        return first.st_rdev == second.st_rdev;
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

constexpr int kMountFailed = 60409;
constexpr int kUnmountFailed = 60410;
constexpr int kNoMountRoot = 60414;
constexpr int kNoMountPath = 60416;
constexpr int kFolderNotRemoved = 60417;
constexpr int kEmptyUserPath = 60425;
constexpr int kInInstallFolder = 60426;
constexpr int kNotAbsolute = 60427;
constexpr int kSystemPath = 60428;
constexpr int kBadParent = 60429;
// The longest mount path a volume may get.
constexpr size_t kMountPathMax = 1023;
constexpr int kUnmountFailedStatus = 78;

constexpr const char* kMountFolderName = "SnapVolumeMounts";
constexpr const char* kHandlerLibrary = "KXSnapHandler";
// Handed over as text, so it has to spell the exported function at the end exactly; the compiler
// does not check it.
constexpr const char* kCleanupEntry = "CleanupSnapMounts";

// Each call registers the folder again, together with the library and the function that answers
// for its clean-up, and returns the folder's path.
std::string registeredMountFolder()
{
    CRoLibrary library(true);
    KXPI_Production production;
    return production.RegisterProductionDataMount(kMountFolderName,
                                                  CRoLibrary::GetLibraryNameForName(kHandlerLibrary), kCleanupEntry);
}

// The path with symbolic links of its existing part resolved and no "." or
// ".." left; the path itself when it cannot be resolved.
std::string canonicalOf(const std::string& a_path)
{
    std::error_code error;
    // The error code overload does not throw, and it accepts a path whose last parts do not exist
    // yet. With /mnt/link pointing to /data, /mnt/link/new becomes /data/new.
    std::filesystem::path resolved = std::filesystem::weakly_canonical(a_path, error);
    // On an error the path is tidied as text alone, and links in it stay unresolved.
    if (error)
        return std::filesystem::path(a_path).lexically_normal().string();
    return resolved.lexically_normal().string();
}

// Whether the path lies in (or is) the installation folder, compared by
// whole components after both are resolved.
bool isInInstallFolder(const std::string& a_path, const std::string& a_install)
{
    if (a_install.empty() || a_path.empty())
        return false;
    return ComparePath::Check(canonicalOf(a_install).c_str(), canonicalOf(a_path).c_str()) != ComparePath::kDifferent;
}

// The path a UNC descriptor ("{...lunuuid:<path>,...}") carries; empty when none.
std::string descriptorPath(const std::string& a_device)
{
    static const std::string kKey = "lunuuid:";
    size_t at = a_device.find(kKey);
    if (at == std::string::npos)
        return std::string();
    // Takes the text between the key and the next comma: "{a:1,lunuuid:/srv/s1,b:2}" gives
    // "/srv/s1". With no comma after the key, the rest of the string is taken.
    at += kKey.size();
    size_t comma = a_device.find(',', at);
    return a_device.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
}

std::string joinIds(const std::string& a_root, std::initializer_list<int> a_ids)
{
    // Root "/m" with the ids 2, 15, 3 and 7 gives "/m\SnapMnt_1_2_15_3_7". The caller turns the
    // backslash into a slash afterwards.
    std::string path = a_root + "\\SnapMnt_1";
    for (int id : a_ids)
        path += "_" + std::to_string(id);
    return path;
}

} // namespace

// Null gives an empty string. The replacement is one character for one, so the length stays the
// same.
std::string RIRISnapHandlerInternal::convertSlashes(const char* a_path)
{
    std::string path = a_path ? a_path : "";
    for (char& c : path)
        if (c == '\\')
            c = '/';
    return path;
}

// Decides whether the mount may use the paths in the job. Recovery and multi-node jobs pass
// unchecked, type 106 is left to the host helper alone, and other types go through the volume
// loop. A refusal leaves its code on both the handler and the volume.
bool RIRISnapHandlerInternal::checkMountPath()
{
    const char* function = "RIRISnapHandlerInternal::checkMountPath";
    if (!m_pVolSnapInfo)
        return false;
    SMVolSnapInfo& job = *m_pVolSnapInfo;
    const int actionFlags = job.getSnapActionFlags();
    if (actionFlags & 0x100)
        return true;
    if (actionFlags & 0x10000000) {
        debugLvl(function, 1, "Its Multi-Node Mount and hence by-passing mount path check");
        return true;
    }
    const int appType = job.getAppTypeId();
    // The simulator has no host to ask: its mount paths are not checked there.
    KXSnapOSUtil* osUtil = getSnapSimMode() > 0 ? nullptr : m_pSnapOSUtil;
    if (appType == 106) {
        debugLvl(function, 1, "AppTypeId is set as Virtual Server [%d] - VMware. Check Mount Path for VMware...",
                 appType);
        // Type 106 is settled in this block whichever way the answer goes, so the loop below does
        // not see such jobs. Without a host helper the check passes.
        if (!osUtil || osUtil->CheckMountPath(job))
            return true;
        debugLvl(function, 1, "Issue with server connection.Please check the server details");
        job.resetMountDetails();
        return false;
    }
    // Unlike type 106, a pass here does not end the check: the volumes still go through the loop
    // below.
    if (appType == 22 || appType == 80) {
        debugLvl(function, 1, "AppTypeId is set as Oracle/Oracle RAC [%d]  . Check Mount Path for Oracle ASM...",
                 appType);
        if (osUtil && !osUtil->CheckMountPath(job)) {
            debugLvl(function, 1,
                     "ASM Mount failed for one of the following reasons \n"
                     "1. ASM instance not configured on client \n"
                     "2. ASM Mount-Point already exists on client");
            job.resetMountDetails();
            return false;
        }
    }

    KXPI_PlatformBase platform;
    const std::string install = platform.getMerovanDirectory();
    // Records the refusal and returns false, so that a caller can return its result directly.
    auto fail = [&](int a_code, SMVolumeInfo& a_volume) {
        setErrorCode(a_code, nullptr);
        a_volume.setErrorCode(a_code);
        job.resetMountDetails();
        return false;
    };
    auto insideInstall = [&](const std::string& a_path, SMVolumeInfo& a_volume) {
        if (!isInInstallFolder(a_path, install))
            return false;
        debugLvl(function, -1,
                 "Snapshot mount path [%s] is using Brevanti installation directory [%s], Please select a different "
                 "path which does not use Brevanti installation directory",
                 a_path.c_str(), install.c_str());
        // fail() returns false, so this gives true: the path was inside the folder and the refusal
        // is already recorded.
        return !fail(kInInstallFolder, a_volume);
    };

    // Every source but 1 gets the full check; the installation folder is
    // refused for every source.
    const bool fullCheck = job.getOpSource() != 1;
    for (auto volume = job.volumeListBegin(); volume != job.volumeListEnd(); ++volume) {
        const bool userPath = volume->getMountPathFlag();
        const int volumeId = volume->getSMVolumeId();
        // For source 1 the converted path serves the comparison alone and is not written back to
        // the volume.
        if (!fullCheck) {
            std::string path = convertSlashes(volume->getMountPath().c_str());
            if (userPath && !path.empty() && insideInstall(path, *volume))
                return false;
            continue;
        }
        // A path marked as the user's own has to be filled in. An empty one is an error here and
        // is not replaced by a generated path.
        if (userPath && volume->getMountPath().empty()) {
            debugLvl(function, -1, "MountPathFlag [%d] is set for Volume [%d] however MountPath is empty.", userPath,
                     volumeId);
            return fail(kEmptyUserPath, *volume);
        }
        if (volume->getVolumeFlags() & 0x10000)
            continue;
        if (job.isLiveSyncDirect(0)) {
            debugLvl(function, 1, "FS direc replication operation, skipping this check.");
            continue;
        }
        std::string path = convertSlashes(volume->getMountPath().c_str());
        // The form with forward slashes is stored, so later steps work on the same text that was
        // checked.
        volume->setMountPath(path);
        debugLvl(function, 1, "MountPathFlag [%d] MountPath [%s] for Volume [%d].", userPath, path.c_str(), volumeId);
        // No path yet and none promised by the user: buildVolumeMountPaths generates one later.
        if (path.empty())
            continue;
        if (userPath && insideInstall(path, *volume))
            return false;
        if (appType == 33 && (volume->getVolumeFlags() & 0x8000)) {
            debugLvl(function, 1, "AppTypeId is set as WinFS[%d] for UNC snap path. Skipping this check...", appType);
            continue;
        }
        // Only the parent has to exist. The mount folder itself may be missing, since
        // buildVolumeMountPaths creates it.
        std::string parent = CRoPath::GetParent(path.c_str());
        debugLvl(function, 1, "Parent MountPath [%s] MountPath [%s] for Volume [%d].", parent.c_str(), path.c_str(),
                 volumeId);
        if (parent.empty()) {
            debugLvl(function, -1, "Parent [%s] of given MountPath [%s] for Volume [%d] is either root or empty.",
                     parent.c_str(), path.c_str(), volumeId);
            return fail(kBadParent, *volume);
        }
        // This comes before the test for an absolute path, so a relative path with a missing
        // parent is reported as 60429 and not as 60427.
        if (!CRoPath::Exists(parent.c_str())) {
            debugLvl(function, -1, "Parent [%s] of given MountPath [%s] for Volume [%d] does not exist.",
                     parent.c_str(), path.c_str(), volumeId);
            return fail(kBadParent, *volume);
        }
        CRoPath asked(path.c_str());
        if (!asked.IsAbsolute()) {
            debugLvl(function, -1, "Given MountPath [%s] for Volume [%d] is not an absolute path.", path.c_str(),
                     volumeId);
            return fail(kNotAbsolute, *volume);
        }
        if (asked.IsSystemPath()) {
            debugLvl(function, -1, "Given MountPath [%s] for Volume [%d] contains System path.", path.c_str(),
                     volumeId);
            return fail(kSystemPath, *volume);
        }
    }
    return true;
}

// Chooses the folder that generated mount paths lie under. A configured directory counts if it is
// filled in and exists; otherwise the registered folder is used.
std::string RIRISnapHandlerInternal::snapMountRoot()
{
    const char* function = "RIRISnapHandlerInternal::getVolumeMountPath";
    char value[1024] = {};
    KXPlatformInfo info;
    // The size passed is one less than the buffer, which leaves the last zero byte in place as
    // terminator. If the setting is absent, the default is used without a log line.
    if (info.getString("Pellam", "sSnapMountDir", value, 1023)) {
        if (value[0] && CRoPath::Exists(value))
            return std::string(value) + "\\" + kMountFolderName;
        debugLvl(function, 0,
                 "Snap Mount Path Reg key [%s] is specified but value of reg key is invalid or empty. Using default "
                 "path for mount",
                 "sSnapMountDir");
    }
    return registeredMountFolder();
}

// Gives the volumes their mount paths, or leaves them alone for types 106 and 13, for which no
// local folder is made.
bool RIRISnapHandlerInternal::getVolumeMountPath()
{
    const char* function = "RIRISnapHandlerInternal::getVolumeMountPath";
    if (!m_pVolSnapInfo)
        return false;
    const int appType = m_pVolSnapInfo->getAppTypeId();
    if (appType == 106) {
        debugLvl(function, 1,
                 "AppTypeId is set as Virtual Server [%d] - VMware. Hence skipping Mount Path creation for VMware...",
                 appType);
        return true;
    }
    if (appType == 13) {
        debugLvl(function, 1,
                 "AppTypeId is set as Native NAS [%d]. Hence skipping Mount Path creation for Native NetApp...",
                 appType);
        return true;
    }
    // Asks for the next step until an answer ends the loop. NEXT_STEP_LOCAL builds the paths and
    // asks again, NEXT_STEP_LOCAL_LAST builds them and stops, and an answer not listed just leads
    // to another question. A false ok ends the step as failed.
    for (;;) {
        bool ok = false;
        NextStep_t answer = getRemoteOpNextStep(SM_OP_MOUNT, MMSM_RO_MOUNT_PATH, ok);
        if (!ok)
            return false;
        switch (answer) {
        case NEXT_STEP_LOCAL:
            if (!buildVolumeMountPaths())
                return false;
            break;
        case NEXT_STEP_LOCAL_LAST:
            return buildVolumeMountPaths();
        case NEXT_STEP_ERROR:
        case NEXT_STEP_DONE:
        case NEXT_STEP_RETURN:
            return true;
        default:
            break;
        }
    }
}

// Works out one path per volume, stores it and creates the folder if it is missing. The first
// volume that fails ends the method, while volumes before it keep their new paths and folders.
bool RIRISnapHandlerInternal::buildVolumeMountPaths()
{
    const char* function = "RIRISnapHandlerInternal::getVolumeMountPath";
    SMVolSnapInfo& job = *m_pVolSnapInfo;
    auto fail = [&](int a_code) {
        setErrorCode(a_code, nullptr);
        setStatusAndErrorCode(kMountFailed, m_errCode);
        return false;
    };
    // Looked up once for the whole job, before the volumes are read. A missing root therefore
    // fails even a job whose volumes all bring their own path.
    const std::string root = snapMountRoot();
    if (root.empty())
        return fail(kNoMountRoot);

    const int actionFlags = job.getSnapActionFlags();
    const bool liveSyncDirect = job.isLiveSyncDirect(0);
    // The snapshots linked to each UNC volume, in snapshot-list order: one
    // pass over the maps and the snapshots, not one per volume.
    std::unordered_map<int, std::vector<const SMSnapInfo*>> uncSnaps;
    // The subscript alone creates an empty list for the volume. Those keys then serve as the
    // filter for the map rows below, and if there are none the whole lookup is skipped.
    for (auto volume = job.volumeListBegin(); volume != job.volumeListEnd(); ++volume)
        if (!volume->getMountPathFlag() && (volume->getVolumeFlags() & 0x8000))
            uncSnaps[volume->getSMVolumeId()];
    if (!uncSnaps.empty()) {
        const SMVolSnapInfo& view = job;
        // A snapshot can be linked to several volumes, hence a multimap from snapshot to volume.
        std::unordered_multimap<int, int> volumesOfSnap;
        for (auto map = view.volSnapMapListBegin(); map != view.volSnapMapListEnd(); ++map)
            if (uncSnaps.count(map->getSMVolumeId()))
                volumesOfSnap.emplace(map->getSMSnapId(), map->getSMVolumeId());
        for (auto snap = view.snapListBegin(); snap != view.snapListEnd(); ++snap) {
            auto linked = volumesOfSnap.equal_range(snap->getSMSnapId());
            // Keeps repeated map rows from counting twice. If the pair of snapshot 5 and volume 2
            // is listed two times, snapshot 5 still enters the list of volume 2 once.
            std::vector<int> seen;
            for (auto link = linked.first; link != linked.second; ++link) {
                bool again = false;
                for (int volumeId : seen)
                    again = again || volumeId == link->second;
                if (!again) {
                    // Points into the job's own snapshot list, so that list must not change until
                    // the volume loop below is done.
                    uncSnaps[link->second].push_back(&*snap);
                    seen.push_back(link->second);
                }
            }
        }
    }

    std::string path;
    for (auto volume = job.volumeListBegin(); volume != job.volumeListEnd(); ++volume) {
        const int volumeId = volume->getSMVolumeId();
        const bool userPath = volume->getMountPathFlag();
        const bool unc = (volume->getVolumeFlags() & 0x8000) != 0;
        if (userPath && volume->getMountPath().empty()) {
            debugLvl(function, -1, "MountPathFlag [%d] is set for Volume [%d] however MountPath is empty.", userPath,
                     volumeId);
            return fail(kNoMountPath);
        }
        // The order of the branches is the order of precedence: the user's path, the path from a
        // UNC snapshot, then the generated names.
        if (userPath) {
            path = volume->getMountPath();
        } else if (unc) {
            bool first = true;
            bool found = false;
            // The last valid descriptor wins, but an invalid first one ends the search. Valid A,
            // invalid, valid B gives the path of B; an invalid first snapshot followed by valid B
            // gives error 60416.
            for (const SMSnapInfo* snap : uncSnaps[volumeId]) {
                std::string device = snap->getSnapDevice();
                debugLvl(function, 4, "Found SMSnapId[%d], SnapDevice[%s] for SMVolumeId[%d].", snap->getSMSnapId(),
                         device.c_str(), volumeId);
                if (device.empty() || device[0] != '{') {
                    debugLvl(function, -1, "Invalid SnapDevice[%s].", device.c_str());
                } else if (device.find("lunuuid:") != std::string::npos) {
                    path = descriptorPath(device);
                    found = true;
                    debugLvl(function, 4, "UNC path volume, Mount path is [%s]", path.c_str());
                } else {
                    debugLvl(function, -1, "Invalid SnapDevice[%s].", device.c_str());
                }
                if (first && !found)
                    break;
                first = false;
            }
            if (!found) {
                debugLvl(function, -1,
                         "UNC path volume. Failed to find SMSnapId for SMVolumeId[%d] or Invalid snap device",
                         volumeId);
                return fail(kNoMountPath);
            }
        } else if (actionFlags & 0x40000000) {
            // The mount volume id is added as a fifth number, so two mounts of one volume with
            // different ids get separate folders, such as SnapMnt_1_2_15_3_7_4 and
            // SnapMnt_1_2_15_3_7_5.
            path = joinIds(root, {volume->getTesselId(), volume->getArchFileId(), volume->getCopyId(), volumeId,
                                  volume->getMountVolumeId()});
        } else if ((volume->getVolumeFlagsEx() & 0x100000000L) && !(actionFlags & 0x100) &&
                   job.getHypervisorType(volumeId) == 102) {
            std::vector<SMVSAVolumeInfo> vsaVolumes;
            // The name is built from the first entry found for the archive file, not from the
            // volume's own id. Volumes with the same archive file, tessel id and copy id therefore
            // get the same folder, and the second one finds it already there.
            if (job.getVSAVolumeInfoList(volume->getArchFileId(), vsaVolumes, VSA_VOLINFO_BY_ARCHFILE) != 0) {
                debugLvl(function, -1, "Failed to find VSA volume list using archive fileId[%d]",
                         volume->getArchFileId());
                return fail(kNoMountPath);
            }
            if (vsaVolumes.empty()) {
                debugLvl(function, -1, "Empty volume list found for archive fileId[%d]", volume->getArchFileId());
                return fail(kNoMountPath);
            }
            path = joinIds(root, {volume->getTesselId(), vsaVolumes.front().GetArchiveFileId(), volume->getCopyId(),
                                  vsaVolumes.front().GetGroupId()});
        } else {
            // The volume id comes last in the ordinary name, which keeps volumes of one archive
            // file and copy apart.
            path = joinIds(root, {volume->getTesselId(), volume->getArchFileId(), volume->getCopyId(), volumeId});
        }
        // A path that does not fit is refused, never cut.
        if (path.size() > kMountPathMax) {
            debugLvl(function, -1, "Mount path for Volume [%d] is longer than %zu characters.", volumeId,
                     kMountPathMax);
            return fail(kNoMountPath);
        }
        path = convertSlashes(path.c_str());
        // Nothing is stored for these volumes, yet their path was worked out above, so a failure
        // there still fails the job.
        if (volume->getVolumeFlags() & 0x10000)
            continue;
        // Direct replication uses the source path itself: the path worked out above is dropped and
        // no folder is created.
        if (liveSyncDirect) {
            volume->setMountPath(volume->getSourcePath());
            debugLvl(function, 3, "Assigning source mount path to snap mount path [%s] for direct rep operation.",
                     volume->getMountPath().c_str());
            continue;
        }
        volume->setMountPath(path);
        // No folder is created for UNC volumes, whether or not their path can be seen from here.
        if (unc || CRoPath::Exists(path.c_str())) {
            debugLvl(function, 4, "directory:%s: exists", path.c_str());
            continue;
        }
        debugLvl(function, 4, "will create directory:%s:", path.c_str());
        CRoError error = CRoDirectory::Create(path.c_str(), true);
        // EEXIST means that the folder appeared between the test above and this call, which is as
        // good as having created it.
        if (error.IsError() && FXErrorUtil::IsNotErrNo(error, EEXIST)) {
            debugLvl(function, -1, "Creating Mount Point [%s] for Volume [%d] failed, error=%s", path.c_str(),
                     volumeId, error.AsString().c_str());
            return fail(kNoMountPath);
        }
        debugLvl(function, 0, "Mount Point [%s] for Volume [%d] created.", path.c_str(), volumeId);
    }
    return true;
}

// True lets the caller go on to unmapping; false makes it keep the devices mapped. The skipped
// kinds of job return true with the volume's path fields untouched, while the other successful
// ways out clear them.
bool RIRISnapHandlerInternal::removeMountPathFolder(SMVolumeInfo& a_volume)
{
    const char* function = "RIRISnapHandlerInternal::removeMountPathFolder";
    const int volumeId = a_volume.getSMVolumeId();
    const std::string path = a_volume.getMountPath();
    auto clearFields = [&] {
        a_volume.setMountPath(std::string());
        a_volume.setMountDevice(std::string());
        a_volume.setMountGUID(std::string());
        return true;
    };
    // There is no folder to remove, but a leftover device name or GUID is still cleared.
    if (path.empty()) {
        debugLvl(function, 1, "Empty Mount folder [%s] for VolumeId [%d] - skipping Mount Folder removal...",
                 path.c_str(), volumeId);
        return clearFields();
    }
    SMVolSnapInfo* job = m_pVolSnapInfo;
    // Without a job the type counts as 0, and the tests that depend on the job are passed over.
    const int appType = job ? job->getAppTypeId() : 0;
    if (appType == 106) {
        debugLvl(function, 1,
                 "AppTypeId is set as Virtual Server [%d] - VMware. Hence skipping Mount Path removal for VMware...",
                 appType);
        return true;
    }
    // Engine 48 keeps its folder unless action flag 0x800 is set.
    if (job && job->getSnapEngineIdForVolume(volumeId) == 48 && !(job->getSnapActionFlags() & 0x800)) {
        debugLvl(function, 1, "Snapshot engine is set as [%s].Hence skipping Mount Path removal.",
                 "Virtual Server Application Snap");
        return true;
    }
    if (a_volume.getVolumeFlags() & 0x8000) {
        debugLvl(function, 1, "UNC type volume detected, skipping mount path removal.");
        return true;
    }
    if (job && job->isLiveSyncDirect(0)) {
        debugLvl(function, 1, "Direct replication type volume detected, skipping mount path removal.");
        return true;
    }
    // Marks the volume as failed and records the error, then returns false so that each failing
    // branch can return it directly.
    auto removalFailed = [&](const std::string& a_reason) {
        a_volume.setMountStatus(kUnmountFailedStatus);
        debugLvl(function, -1, "Removing Mount folder [%s] for VolumeId [%d] failed, error=%s", path.c_str(),
                 volumeId, a_reason.c_str());
        setErrorCode(kFolderNotRemoved, nullptr);
        setStatusAndErrorCode(kUnmountFailed, m_errCode);
        return false;
    };
    // A folder the snapshot is still mounted on must not lose its devices.
    // With the mount device known, the snapshot is still there when it is
    // the top mount on the folder; a folder that stays the mount point of
    // another file system (the user's own) is kept, like a folder that
    // existed before the mount: removing it would fail with EBUSY.
    if (CRoPath::IsMountPoint(path.c_str())) {
        const std::string device = a_volume.getMountDevice();
        // Without a device name the mount cannot be told apart from another one, so it is taken to
        // be the snapshot's.
        if (device.empty())
            return removalFailed("the folder is still a mount point");
        std::vector<KxMntEntry> entries;
        // An unreadable table proves nothing about the folder, so the devices are kept here as
        // well.
        if (KxMntTab::getAll(entries).IsError())
            return removalFailed("the mount table cannot be read");
        // The table names folders and devices by their real paths: a path
        // through a link, or a device by another of its names, is the same.
        std::error_code failed;
        const std::string real = std::filesystem::canonical(path, failed).string();
        // If the real path cannot be found, top stays null and the test below reports the folder
        // as still mounted.
        const KxMntEntry* top = failed ? nullptr : KxMntTab::find(entries, real);
        // The entry has to be for this very folder and name another device before the snapshot
        // counts as gone. If the snapshot used /dev/mapper/s1 and the top mount on the folder is
        // /dev/sdb1, the folder is kept and the unmount goes on; if the top mount is
        // /dev/mapper/s1, it fails.
        if (!top || top->dir != real || sameDevice(top->device, device))
            return removalFailed("the folder is still a mount point");
        debugLvl(function, 1, "Mount folder [%s] for VolumeId [%d] is the mount point of [%s]; kept.", path.c_str(),
                 volumeId, top->device.c_str());
        return clearFields();
    }
    // With this flag set the folder stays on disk. The flag is cleared at the same time, so it
    // holds for this unmount alone.
    if (a_volume.getVolumeFlags() & 0x100) {
        a_volume.setVolumeFlags(a_volume.getVolumeFlags() & ~0x100);
    } else {
        CRoError error = CRoDirectory::Remove(path.c_str(), false, false);
        // A folder with content is left in place and one that has already gone needs no work; both
        // count as done. Another error, such as a refused permission, fails the volume.
        if (error.IsError()) {
            if (FXErrorUtil::IsErrNo(error, EEXIST) || FXErrorUtil::IsErrNo(error, ENOTEMPTY))
                debugLvl(function, 1,
                         "Ignoring EEXIST/ENOTEMPTY error [%s] during removing mount folder [%s] for volumeId [%d] "
                         "since the folder pre-existed before the mount",
                         error.AsString().c_str(), path.c_str(), volumeId);
            else if (FXErrorUtil::IsNotErrNo(error, ENOENT))
                return removalFailed(error.AsString());
        }
    }
    return clearFields();
}

// C linkage keeps the exported name plain, so it can be found by the text given at registration.
// It deletes nothing: true means that the registered folder is empty, false that something is left
// in it.
extern "C" KXSNAP_API bool CleanupSnapMounts()
{
    std::string folder = registeredMountFolder();
    if (CRoDirectory::IsEmpty(folder.c_str()))
        return true;
    EvDebug debug;
    debug.DebugLvl("CleanupSnapMounts", -1, "Mount folder for Quillet [%s] is not empty", folder.c_str());
    return false;
}
