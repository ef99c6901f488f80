/*
 * Renames, mounts and unmounts ASM disk groups through the entry points of the ASM library.
 * DoASMOperation resolves each group to its volume, renames all types, then mounts type by type,
 * and reports a failure as a CRoError. The unmount selection gathers the groups that still need
 * it, unmounts them by type and throws a KxException on failure. Both write error code, text and
 * status into the job when a library call fails. Both need a handle and library pointers that have
 * already been resolved.
 */
#include <set>
#include <vector>

#include "EvDebug.h"
#include "FXErrorUtil.h"
#include "KXSOASM.h"
#include "KXSOUtil.h"
#include "KxException.h"
#include "SMVolSnapInfo.h"
#include "SMVolumeInfo.h"
#include "unix/KXSnapUNIXUtil.h"

namespace {

constexpr const char* kDoASM =
    "static CRoError KXSOASM::DoASMOperation(ASMSnapUtil*, std::map<int, std::__cxx11::list<ASMDiskGroup> >&, "
    "SMVolSnapInfo&, bool, OsLvmVolMap&, KXJobID)";
constexpr const char* kSelect =
    "static void KXSOASM::selectAndUnmountASMDiskGroupVolumesForPrepareRevertOrUnmount(ASMSnapUtil*, std::map<int, "
    "std::__cxx11::list<ASMDiskGroup> >&, std::__cxx11::list<ASMDiskGroup>&, SMVolSnapInfo&, "
    "std::__cxx11::list<SMVolumeInfo*>&, bool, KXJobID)";
constexpr const char* kSource = "KXSOASM";
constexpr const char* kLogPrefix = "unable to perform asm specific operation: ";
constexpr const char* kNoHandle = "Failed to allocate memory for ASMSnapUtil";

// Turns "+SNAP" into "SNAP". Only one plus goes, so "++A" becomes "+A", and an empty name stays
// empty.
void removeLeadingPlus(std::string& a_name)
{
    if (!a_name.empty() && a_name[0] == '+')
        a_name.erase(0, 1);
}

// The first origin entry FindOrigInfo accepts, in key order: by key when the
// group names its ASM volume, else by the disk-group name.
OsLvmVolMap::const_iterator findOrigin(const OsLvmVolMap& a_originMap, const ASMDiskGroup& a_group)
{
    // A group with volume id 12 is looked up under key 12 alone; if that is absent the result is
    // end(), with no second try by name. Only an id below 1 leads to the scan.
    const ASMVolumeInfo key(static_cast<int>(a_group.m_volumeId), a_group.m_dgName.c_str(), 0);
    if (key.m_volumeId >= 1)
        return a_originMap.find(key.m_volumeId);
    for (auto entry = a_originMap.begin(); entry != a_originMap.end(); ++entry)
        if (FindOrigInfo()(*entry, key))
            return entry;
    return a_originMap.end();
}

// The ASM library's job id: that of the job's first volume.
long long libraryJobId(const SMVolSnapInfo& a_job)
{
    // The job must have a volume, as the first one is dereferenced. DoASMOperation and the unmount
    // selection check the count before they get here.
    return a_job.volumeListBegin()->getJobId();
}

int unmountGroups(SMVolSnapInfo& a_job, std::list<ASMDiskGroup>& a_groups, int a_key, bool a_source,
                  ASMSnapUtil* a_handle)
{
    // The library gets local copies, so the caller's key and direction stay as they are whatever
    // it does with its arguments.
    long long jobId = libraryJobId(a_job);
    int type = a_key;
    bool flag = false;
    bool source = a_source;
    std::string unused;
    return KXSOASM::unmountASMDiskGroup(jobId, a_groups, type, 0, flag, source, unused, a_handle);
}

} // namespace

// a_back selects the direction: it changes the error texts, gives status 88 instead of 58 on
// failure, and leaves out the unmount after a failed mount. Both handlers return code 60608 to the
// caller, while a failed rename or mount also puts 60611 into the job.
CRoError KXSOASM::DoASMOperation(ASMSnapUtil* a_handle, ASMTypeDiskGroupMap& a_typeMap, SMVolSnapInfo& a_job,
                                 bool a_back, const OsLvmVolMap& a_originMap, int64_t a_jobId)
{
    // A resolved volume with the type key of its group. The key lets failAffected tell which
    // volumes belong to a type that could not be unmounted.
    struct Affected {
        int key;
        int volumeId;
    };
    std::vector<Affected> affected;
    const std::string suffix = a_back ? " back source ASM diskgroup" : "mounted snap ASM DiskGroup";
    auto raise = [](const char* a_message, int a_line) { throw KxException(kDoASM, a_message, kSource, a_line, -1); };
    // The volumes of the groups whose rollback failed keep their mount path:
    // their groups are still mounted, and a later unmount must find them.
    auto failAffected = [&](const std::set<int>& a_stillMounted) {
        // The lookup finds each id, because it was taken from a volume of this same job in the
        // first pass.
        for (const Affected& entry : affected) {
            SMVolumeInfo* volume = a_job.findVolume(entry.volumeId);
            if (!a_stillMounted.count(entry.key))
                volume->setMountPath("");
            volume->setMountStatus(a_back ? 88 : 58);
        }
    };
    try {
        if (!a_handle) {
            KxLogWrite(2, kDoASM, __LINE__, a_jobId, kNoHandle);
            raise(kNoHandle, __LINE__);
        }
        // The whole map is resolved before the library is called. One group without a usable
        // origin therefore ends the operation with nothing renamed or mounted, and with the job's
        // error fields and mount states unchanged.
        for (auto& typeGroups : a_typeMap) {
            for (ASMDiskGroup& group : typeGroups.second) {
                auto origin = findOrigin(a_originMap, group);
                if (origin == a_originMap.end())
                    raise("1 invalid mount path( asm disk group name) during mount operation", __LINE__);
                const SMVolumeInfo* volume = a_job.findVolume(origin->first);
                if (!volume) {
                    KxLogWrite(1, kDoASM, __LINE__, a_jobId, "Unable to find orig volume id [%d] ", origin->first);
                    raise("3 invalid mount path( asm disk group name) during mount operation", __LINE__);
                }
                const std::string path = volume->getMountPath();
                KxLogWrite(7, kDoASM, __LINE__, a_jobId, "found orig volume [%d] with mount path [%s]",
                           volume->getSMVolumeId(), path.c_str());
                // A mount path of "+SNAP1" gives the new group name "SNAP1". A path such as
                // "/mnt/x" is taken only when the mount path flag is set; otherwise the group
                // keeps the name it came with.
                if (!path.empty() && (volume->getMountPathFlag() || path[0] != '/')) {
                    group.m_snapDGName = path;
                    removeLeadingPlus(group.m_snapDGName);
                    KxLogWrite(0, kDoASM, __LINE__, a_jobId, "DG mount path: [%s]", group.m_snapDGName.c_str());
                }
                affected.push_back({typeGroups.first, volume->getSMVolumeId()});
            }
        }
        // Only groups with a type list but no group reach here without a
        // volume: there is no job id to give the library.
        if (!a_typeMap.empty() && a_job.numOfVolume() <= 0) {
            KxLogWrite(1, kDoASM, __LINE__, a_jobId, "Empty volume list");
            raise("Empty volume list", __LINE__);
        }

        DebugWaitFor("rename_asm_diskgroup", 0);
        // All types are renamed before the first mount, so a failed rename stops the operation
        // while none of its groups has been mounted.
        for (auto& typeGroups : a_typeMap) {
            long long jobId = libraryJobId(a_job);
            int type = typeGroups.first;
            bool flag = false;
            bool back = a_back;
            if (renameASMDiskGroup(jobId, typeGroups.second, type, 0, flag, back, a_handle) != 0) {
                a_job.setErrorCode(60611);
                a_job.setErrorString("Failed to rename " + suffix);
                a_job.setStatus(-1);
                // No type has been mounted yet, so the set is empty and each affected volume loses
                // its mount path.
                failAffected({});
                KxLogWrite(2, kDoASM, __LINE__, a_jobId, "renameASMDiskGroup failed during snap verification");
                raise("renameASMDiskGroup failed during snap verification", __LINE__);
            }
            KxLogWrite(2, kDoASM, __LINE__, a_jobId, "Successfully Renamed ASM DISK GROUPS for type [%d]",
                       typeGroups.first);
        }

        DebugWaitFor("mount_asm_diskgroup", 0);
        std::vector<int> mountedKeys;
        for (auto& typeGroups : a_typeMap) {
            if (mountASMDiskGroup(typeGroups.second, 0, a_handle) != 0) {
                KxLogWrite(2, kDoASM, __LINE__, a_jobId, "AFTER CALL OF MOUNT DISKGROUP +++++++++++");
                std::set<int> stillMounted;
                if (!a_back) {
                    // This type's groups, then those mounted before it, newest
                    // first: a failed mount leaves nothing of this call mounted.
                    mountedKeys.push_back(typeGroups.first);
                    // If types 1 and 2 are mounted and type 4 fails, the order is 4, 2, 1. A
                    // failed unmount of 2 does not stop the loop: 1 is still tried, and only the
                    // volumes of type 2 keep their mount path.
                    for (auto key = mountedKeys.rbegin(); key != mountedKeys.rend(); ++key) {
                        if (unmountGroups(a_job, a_typeMap[*key], *key, false, a_handle) != 0) {
                            KxLogWrite(-1, kDoASM, __LINE__, a_jobId, "Unmount ASM diskgroup failed with an error");
                            stillMounted.insert(*key);
                        }
                    }
                }
                a_job.setErrorCode(60611);
                a_job.setErrorString("Failed to mount " + suffix);
                a_job.setStatus(-1);
                // Has to follow the rollback, whose outcome decides which volumes keep their path.
                failAffected(stillMounted);
                KxLogWrite(2, kDoASM, __LINE__, a_jobId, "mountASMDiskGroup failed with an error during mount");
                raise("mountASMDiskGroup failed with an error during mount", __LINE__);
            }
            KxLogWrite(2, kDoASM, __LINE__, a_jobId, "Successfully Mounted disk groups for type [%d]",
                       typeGroups.first);
            mountedKeys.push_back(typeGroups.first);
            // When a later type fails, failAffected replaces this 59 with the failure status.
            for (const Affected& entry : affected)
                a_job.findVolume(entry.volumeId)->setMountStatus(59);
        }
        return CRoError::Success();
    } catch (const KxException& e) {
        const std::string text = kLogPrefix + e.getMessage();
        KxLogWrite(1, kDoASM, __LINE__, a_jobId, "%s", text.c_str());
        return FXErrorUtil::ErrorMM(FXCodeLocation(kSource, kDoASM, __LINE__), 60608, "%s", text.c_str());
    } catch (...) {
        const std::string text = std::string(kLogPrefix) + "unknown exception";
        KxLogWrite(1, kDoASM, __LINE__, a_jobId, "%s", text.c_str());
        return FXErrorUtil::ErrorMM(FXCodeLocation(kSource, kDoASM, __LINE__), 60608, "%s", text.c_str());
    }
}

// For a source unmount a group is taken whenever its volume is in the job; otherwise an empty
// mount path means there is nothing left to unmount and the group is passed over. Types already in
// a_typeMap on entry are unmounted too. The ids reach a_affected before the library is called, so
// the caller has them even when this throws.
void KXSOASM::selectAndUnmountASMDiskGroupVolumesForPrepareRevertOrUnmount(
    ASMSnapUtil* a_handle, ASMTypeDiskGroupMap& a_typeMap, std::list<ASMDiskGroup>& a_groups, SMVolSnapInfo& a_job,
    std::list<int>& a_affected, bool a_source, int64_t a_jobId)
{
    if (!a_handle) {
        KxLogWrite(2, kSelect, __LINE__, a_jobId, kNoHandle);
        throw KxException(kSelect, kNoHandle, kSource, __LINE__, -1);
    }
    for (ASMDiskGroup& group : a_groups) {
        const SMVolumeInfo* volume = a_job.findVolume(static_cast<int>(group.m_volumeId));
        if (!volume) {
            KxLogWrite(1, kSelect, __LINE__, a_jobId, "Unable to find the volume information for source diskgroup [%s] ",
                       group.m_dgName.c_str());
            continue;
        }
        const std::string path = volume->getMountPath();
        KxLogWrite(7, kSelect, __LINE__, a_jobId, "found orig volume [%d] with mount path [%s]",
                   volume->getSMVolumeId(), path.c_str());
        if (path.empty() && !a_source) {
            KxLogWrite(1, kSelect, __LINE__, a_jobId, "DiskGroup [%s] already unmounted",
                       volume->getSourcePath().c_str());
            continue;
        }
        if (!a_source) {
            // Set before the group is copied into the type map, since the library works on that
            // copy.
            group.m_snapDGName = path;
            removeLeadingPlus(group.m_snapDGName);
        }
        a_typeMap[1].push_back(group);
        a_affected.push_back(volume->getSMVolumeId());
    }
    // The first type that fails ends the loop, and the types after it are not tried. An empty map
    // makes no library call and counts as success.
    for (auto& typeGroups : a_typeMap) {
        // Without a volume there is no job id for the library: the unmount fails.
        const bool noVolume = a_job.numOfVolume() <= 0;
        if (noVolume)
            KxLogWrite(1, kSelect, __LINE__, a_jobId, "Empty volume list");
        // The volume count is tested first because unmountGroups reads the job's first volume.
        if (noVolume || unmountGroups(a_job, typeGroups.second, typeGroups.first, a_source, a_handle) != 0) {
            a_job.setErrorCode(a_source ? 60657 : 60616);
            a_job.setErrorString(std::string("Failed to unmount ") +
                                 (a_source ? "source ASM diskgroup" : "mounted snap ASM DiskGroup"));
            a_job.setStatus(-1);
            KxLogWrite(1, kSelect, __LINE__, a_jobId, "Unmount ASM diskgroup failed with an error");
            throw KxException(kSelect, "unmountASMDiskGroup failed ", kSource, __LINE__, -1);
        }
    }
}
