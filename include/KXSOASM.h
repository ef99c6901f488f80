#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>

#include "ASMSnapAPI.h"
#include "ASMTypes.h"
#include "CRoError.h"
#include "InitASM.h"
#include "KxSnapExport.h"

class SMMetaDataInfo;
class SMVolSnapInfo;
class SMVolumeInfo;
namespace Vek {
class OracleTestCloneMetaData;
}

// The operation an ASM volume's disk-level record is loaded or stored for.
enum OSLVM_OPERATION_ {
    OSLVM_DISCOVER = 1,
    OSLVM_MOUNT = 2,
    OSLVM_UNMOUNT = 3,
    OSLVM_PREPARE_REVERT = 4,
    OSLVM_FINISH_REVERT = 5,
    OSLVM_GET_DISK_VOLSNAP = 6,
};

// ASM volume id -> ids of its disk-level volumes, in disk order.
using ASMVolumeMap = std::map<int, std::list<int>>;
// Data type -> the disk groups of that type.
using ASMTypeDiskGroupMap = std::map<int, std::list<ASMDiskGroup>>;

// Oracle ASM support: static members only.
class KXSNAP_API KXSOASM {
public:
    // The ASM library's entry points, resolved by init_asmsnapapi.
    static renameASMDiskGroup_t renameASMDiskGroup;
    static mountASMDiskGroup_t mountASMDiskGroup;
    static unmountASMDiskGroup_t unmountASMDiskGroup;
    static CreateAsmSnapObj_t CreateAsmSnapObj;
    static getASMDiskGroupDetails_t getASMDiskGroupDetails;
    static ASMReservedEntry_t getASMDiskGroupFromOSRawDevicePath;
    static DestroyAsmSnapObj_t DestroyAsmSnapObj;
    static ASMReservedEntry_t setCloneFlag;
    static isASMDiskGroupMounted_t isASMDiskGroupMounted;
    static scanASMDisks_t scanASMDisks;
    static ASMReservedEntry_t readASMDiskHeader;
    static ASMReservedEntry_t createProvASMDeviceAlias;
    static ASMReservedEntry_t createDiskGroup;
    static ASMReservedEntry_t addProvDiskPathToASMDiskString;
    static ASMReservedEntry_t mountProvASMDiskGroup;
    static ASMReservedEntry_t unmountProvASMDiskGroup;
    static ASMReservedEntry_t addNewDiskToDiskGroup;
    static ASMReservedEntry_t resizeDiskGroup;

    // 1 when libTolvane.so is loaded and all 18 entry points resolved, else
    // 0. A missing entry point disables ASM for the life of the process; a
    // library that cannot be loaded is tried again at the next call.
    static int init_asmsnapapi();
    // The library stays loaded; kept for the callers' symmetry.
    static void free_asmsnapapi();

    // The parameters of the client's ASM instance into a_params, read under
    // the host-wide lock "OSUTILASM_OPERATION". Returns the lock error when
    // the lock (or the "snapdb.touch" marker) does not clear in time; throws
    // KxException when the application manager cannot answer.
    static CRoError InitializeASMSpecificParameters(uint32_t a_tesselId, uint32_t a_clientId, InitASM& a_params,
                                                    int64_t a_jobId);

    // The text after a leading "+" of an ASM path; empty for anything else.
    static std::string GetASMDgNameFromSourcePath(const std::string& a_path);

    // Carries the listed volumes with their maps, snapshots and metadata from
    // a_source into a_target (overwriting entries of the same identity), then
    // the control hosts and engines a_target lacks. Throws KxException when
    // a_source lacks an entry a map names. Returns 0.
    static int updateSnapAndMetaData(const std::list<int>& a_volumeIds, SMVolSnapInfo& a_source,
                                     SMVolSnapInfo& a_target, int64_t a_jobId);

    // Removes the volume with that id; its maps, snapshots and metadata stay.
    static void deleteVolume(SMVolSnapInfo& a_job, int a_volumeId);

    // Stores every ASM volume of a_volumeMap (ascending id) from the
    // discovery's working record into the job record. Throws KxException
    // when a listed volume cannot be carried or a layout cannot be written.
    static CRoError StoreDiscoverVolumeData(SMVolSnapInfo& a_working, SMVolSnapInfo& a_job,
                                            const ASMVolumeMap& a_volumeMap, std::list<ASMDiskGroup>& a_groups,
                                            int64_t a_jobId);
    // Packs the disk-level record a_disks of ASM volume a_asmVolumeId into
    // its type-2 layout entry of a_asm (entry a_metaDataId, or a new one when
    // a_add is set) and merges the disk-level snapshot metadata, and with
    // a_add the snapshots and maps, into a_asm. Throws KxException, storing
    // nothing, when the layout cannot be written.
    static CRoError StoreOSLVMMetaData(SMVolSnapInfo& a_disks, SMVolSnapInfo& a_asm,
                                       std::list<ASMDiskGroup>& a_groups, int a_asmVolumeId,
                                       OSLVM_OPERATION_ a_operation, bool a_add, int a_metaDataId,
                                       std::list<int>& a_unused, int64_t a_jobId);

    // Rebuilds the disk-level record of the ASM volume a_asmVolume from its
    // layout entry a_asmRecord into a_rebuilt (which is replaced), with the
    // ids translated to the job's. Completes the volume's entry of a_groups
    // (data type, disks) and appends to a_volumeMap and a_originMap. Throws
    // KxException; what was appended before stays.
    static void RebuildOSLVMVolSnapInfo(const SMVolSnapInfo& a_job, const SMMetaDataInfo& a_asmRecord,
                                        const SMVolumeInfo& a_asmVolume, std::list<ASMDiskGroup>& a_groups,
                                        OSLVM_OPERATION_ a_operation, bool a_testClone, SMVolSnapInfo& a_rebuilt,
                                        ASMVolumeMap& a_volumeMap, OsLvmVolMap& a_originMap, int64_t a_jobId);

    // Pairs each disk of a_groups with the first volume of a_record holding
    // its device path, fills the disk's kind, mount path, archive file id and
    // volume index, and puts each group with disks into a_typeMap under its
    // data type. Throws KxException.
    static void FormType2DiskgroupMap(ASMSnapUtil* a_handle, const SMVolSnapInfo& a_record,
                                      ASMTypeDiskGroupMap& a_typeMap, std::list<ASMDiskGroup>& a_groups,
                                      const OsLvmVolMap& a_originMap, const SMVolSnapInfo& a_job,
                                      OSLVM_OPERATION_ a_operation, bool a_testClone, const std::string& a_text,
                                      int64_t a_jobId);
    // The volume's default mount folder ("_<job id>" added for a test clone),
    // created when missing. Throws KxException when it cannot be created.
    static std::string GetAndCreateDefaultMountPath(const SMVolumeInfo& a_volume, bool a_testClone,
                                                    int64_t a_jobId);
    // Removes the volume's mount folder after an unmount when it is an empty
    // default mount folder below the mount root and not a mount point, unless
    // "sRemoveAsmMountPath" says no. Never throws; nothing is removed
    // recursively.
    static void RemoveMountPathContents(const SMVolumeInfo& a_volume, int64_t a_jobId);

    // Renames and mounts the disk groups of a_typeMap, data type by data
    // type in ascending order (with a_back the reverted source groups under
    // their own names). A failed mount at a mount unmounts again the groups
    // this call mounted. Never throws: success, or 60608 with a text.
    static CRoError DoASMOperation(ASMSnapUtil* a_handle, ASMTypeDiskGroupMap& a_typeMap, SMVolSnapInfo& a_job,
                                   bool a_back, const OsLvmVolMap& a_originMap, int64_t a_jobId);
    // Unmounts the snapshot groups of a_groups that are mounted (with
    // a_source every source group), putting them under key 1 of a_typeMap
    // and the ids of their job volumes into a_affected. Throws KxException.
    static void selectAndUnmountASMDiskGroupVolumesForPrepareRevertOrUnmount(
        ASMSnapUtil* a_handle, ASMTypeDiskGroupMap& a_typeMap, std::list<ASMDiskGroup>& a_groups,
        SMVolSnapInfo& a_job, std::list<int>& a_affected, bool a_source, int64_t a_jobId);
    // Runs the host operation on the job's other volumes (a_ids) through
    // a_os and carries the outcome back into a_job. Throws KxException.
    static void doNonASMVolumesOperation(const std::list<int>& a_ids, SMVolSnapInfo& a_job, SMVolSnapInfo& a_os,
                                         OSLVM_OPERATION_ a_operation, std::string& a_text, int64_t a_jobId);
    // True when the test clone was made permanent, or its state cannot be read.
    static bool IsPermanentCloneSuccess(const Vek::OracleTestCloneMetaData& a_clone);
    // Mount, unmount, prepare or finish revert of an ASM job: each ASM
    // volume's disks through an inner host utility, its layout stored back,
    // then the disk groups once for all; the other volumes (a_nonAsmIds, in
    // a_os) in one batch. Throws KxException; the outcome is on a_job.
    static CRoError LoadOSLVMMetaData(ASMSnapUtil* a_handle, SMVolSnapInfo& a_os, SMVolSnapInfo& a_job,
                                      ASMVolumeMap& a_volumeMap, std::list<ASMDiskGroup>& a_groups,
                                      OSLVM_OPERATION_ a_operation, std::list<int>& a_nonAsmIds, int64_t a_jobId);

    // A disk-level copy of an ASM job record for the block engine.
    static bool CloneASMVolSnapForBlockEngine(const SMVolSnapInfo& a_source, SMVolSnapInfo& a_target);
    // The disk-level record of the disk groups under an ASM job record.
    static bool GetDiskVolSnapForASMVolSnap(const SMVolSnapInfo& a_source, SMVolSnapInfo& a_target);
};

// Turns the stored form of a password in a_buffer into its clear form in
// place. 0 success, 1 decryption failed (buffer untouched), 3 a_wide was
// not null (nothing done).
KXSNAP_API int DecryptThePassword(std::string& a_buffer, const wchar_t* a_wide);
