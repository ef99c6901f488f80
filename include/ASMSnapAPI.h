#pragma once

// The entry points of the Oracle ASM library, libTolvane.so, which the
// product loads at run time (KXSOASM::init_asmsnapapi). A library that
// serves Oracle ASM to this product exports all 18 with C linkage and these
// signatures. Results are 0 for success unless said otherwise.

#include <list>
#include <string>

#include "ASMTypes.h"
#include "InitASM.h"

class EvEvent;

// The library's handle of one ASM instance connection; opaque here.
struct ASMSnapUtil;

extern "C" {

// A new handle for the instance of a_params, reporting to a_event; null on failure.
typedef ASMSnapUtil* (*CreateAsmSnapObj_t)(InitASM& a_params, EvEvent& a_event, int a_reserved);
// Releases a handle; called once per handle.
typedef int (*DestroyAsmSnapObj_t)(ASMSnapUtil* a_handle);
// Fills each group's m_disks; the groups come with m_dgName and m_volumeId.
typedef int (*getASMDiskGroupDetails_t)(std::list<ASMDiskGroup>& a_groups, ASMSnapUtil* a_handle);
// 1 when a disk group of that name is mounted.
typedef int (*isASMDiskGroupMounted_t)(ASMSnapUtil* a_handle, const std::string& a_dgName);
// Rescans the ASM disks.
typedef int (*scanASMDisks_t)(ASMSnapUtil* a_handle);
// Mounts the groups of one type.
typedef int (*mountASMDiskGroup_t)(std::list<ASMDiskGroup>& a_groups, int a_reserved, ASMSnapUtil* a_handle);
// Gives the mounted snapshot groups their new names, or with a_back the
// source groups their names back.
typedef int (*renameASMDiskGroup_t)(long long& a_jobId, std::list<ASMDiskGroup>& a_groups, int& a_type,
                                    int a_reserved, bool& a_flag, bool& a_back, ASMSnapUtil* a_handle);
// Dismounts the source groups with a_source, else the snapshot groups.
typedef int (*unmountASMDiskGroup_t)(long long& a_jobId, std::list<ASMDiskGroup>& a_groups, int& a_type,
                                     int a_reserved, bool& a_flag, bool& a_source, std::string& a_text,
                                     ASMSnapUtil* a_handle);
// Provisioning entry points the library keeps; the product resolves them
// but does not call them.
typedef int (*ASMReservedEntry_t)(ASMSnapUtil* a_handle);

ASMSnapUtil* CreateAsmSnapObj(InitASM& a_params, EvEvent& a_event, int a_reserved);
int DestroyAsmSnapObj(ASMSnapUtil* a_handle);
int getASMDiskGroupDetails(std::list<ASMDiskGroup>& a_groups, ASMSnapUtil* a_handle);
int isASMDiskGroupMounted(ASMSnapUtil* a_handle, const std::string& a_dgName);
int scanASMDisks(ASMSnapUtil* a_handle);
int mountASMDiskGroup(std::list<ASMDiskGroup>& a_groups, int a_reserved, ASMSnapUtil* a_handle);
int renameASMDiskGroup(long long& a_jobId, std::list<ASMDiskGroup>& a_groups, int& a_type, int a_reserved,
                       bool& a_flag, bool& a_back, ASMSnapUtil* a_handle);
int unmountASMDiskGroup(long long& a_jobId, std::list<ASMDiskGroup>& a_groups, int& a_type, int a_reserved,
                        bool& a_flag, bool& a_source, std::string& a_text, ASMSnapUtil* a_handle);
int getASMDiskGroupFromOSRawDevicePath(ASMSnapUtil* a_handle);
int setCloneFlag(ASMSnapUtil* a_handle);
int readASMDiskHeader(ASMSnapUtil* a_handle);
int createProvASMDeviceAlias(ASMSnapUtil* a_handle);
int createDiskGroup(ASMSnapUtil* a_handle);
int addProvDiskPathToASMDiskString(ASMSnapUtil* a_handle);
int mountProvASMDiskGroup(ASMSnapUtil* a_handle);
int unmountProvASMDiskGroup(ASMSnapUtil* a_handle);
int addNewDiskToDiskGroup(ASMSnapUtil* a_handle);
int resizeDiskGroup(ASMSnapUtil* a_handle);

}  // extern "C"
