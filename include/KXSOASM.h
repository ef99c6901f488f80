#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "ASMSnapAPI.h"
#include "CRoError.h"
#include "InitASM.h"
#include "KxSnapExport.h"

class SMVolSnapInfo;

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

    // A disk-level copy of an ASM job record for the block engine.
    static bool CloneASMVolSnapForBlockEngine(const SMVolSnapInfo& a_source, SMVolSnapInfo& a_target);
    // The disk-level record of the disk groups under an ASM job record.
    static bool GetDiskVolSnapForASMVolSnap(const SMVolSnapInfo& a_source, SMVolSnapInfo& a_target);
};

// Turns the stored form of a password in a_buffer into its clear form in
// place. 0 success, 1 decryption failed (buffer untouched), 3 a_wide was
// not null (nothing done).
KXSNAP_API int DecryptThePassword(std::string& a_buffer, const wchar_t* a_wide);
