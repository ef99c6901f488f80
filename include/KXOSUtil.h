/*
 * Defines the interface through which engine plug-ins reach the host: buses and devices, SCSI
 * commands, arrays and their settings, and engine records. A call goes through a KXOSUtil pointer
 * to the concrete utility, which must supply the pure operations and may override those that
 * already have a body in the library. Results come back through the caller's buffers and reference
 * parameters, with the return value telling the outcome. The engine call-backs at the end are not
 * virtual, so they bind by name and take no place in the virtual order.
 */
#pragma once

#include <string>
#include <vector>

#include "KXSODeviceInfo.h"
#include "KxSnapExport.h"

// Declared outside KXSO on purpose: inside the namespace this would name a different class and the
// lookup below would no longer match its definition.
class SMSnapShotEngineInfo;

namespace KXSO {

class SnapInfo;

// The engine with that id, from the central server or, in local mode, the
// local store: the first in list order. False when there is none.
KXSNAP_API bool getEngineByEngineID(int a_engineId, SMSnapShotEngineInfo& a_engine);

// The OS utility as engine plug-ins see it. Plug-ins are built separately
// against this exact order of virtual operations: never reorder, insert or
// remove one, and keep overloads in their place.
class KXSNAP_API KXOSUtil {
public:
    KXOSUtil() = default;
    // Its place ahead of the operations counts too, since a virtual destructor takes up entries in
    // the virtual table.
    virtual ~KXOSUtil();

    virtual bool refreshBus(const char* a_arg1, const char** a_arg2, const char** a_arg3) = 0;
    virtual int getDeviceList(const char* a_arg1, const char* a_arg2, char a_separator, int a_length,
                              char* a_buffer) = 0;
    // Returns the structure by value, so its layout is part of the binary contract with the
    // plug-ins.
    virtual DeviceInfo getDeviceInfo(const char* a_arg1, const char* a_device) = 0;
    virtual int getArrayListByID(const char* a_vendorName, char a_separator, short a_length, char* a_buffer);
    virtual int getArrayListByName(const char* a_vendorName, char a_separator, short a_length, char* a_buffer);
    virtual int getArrayList(const char* a_vendorName, char a_separator, short a_length, char* a_buffer);
    // Give a_arrayIds no default value: a four-argument call would then be ambiguous with the
    // overload above. A derived class that overrides just one of the two hides the other.
    virtual int getArrayList(const char* a_vendorName, char a_separator, short a_length, char* a_buffer,
                             bool a_arrayIds);
    // The length is a reference here and may come back changed, so set it again before reusing the
    // variable. It must be a short; an int variable does not bind to it.
    virtual int getArrayInfo(const char* a_name, char* a_buffer, short& a_length);
    virtual bool detectHBAlist(const char* a_arg1, const char* a_arg2, char* a_hbaList, short& a_hbaLength,
                               char* a_wwnList, short& a_wwnLength, short& a_count) = 0;
    virtual bool detectHBA(const char* a_arg1, const char* a_arg2, char* a_buffer, short& a_length,
                           bool& a_found) = 0;
    virtual bool getiSCSIInitiatorNodeName(const char* a_name, char* a_buffer, short& a_length) = 0;
    virtual bool GetRegStr(const char* a_section, const char* a_key, char* a_buffer, short a_length);
    virtual bool GetRegInt(const char* a_section, const char* a_key, int* a_value);
    virtual bool ConvertCharToBlockDevice(const char* a_device, char* a_out);
    virtual bool ConvertBlockToCharDevice(const char* a_device, char* a_out);
    virtual int getArrayInfoByID(const char* a_arrayId, char* a_buffer, short& a_length);
    // An override must repeat the const; without it the function is a new one and the derived
    // class stays abstract.
    virtual long getJobID() const = 0;
    virtual short getTemporaryDirectoryName(char* a_buffer, short& a_length) = 0;
    virtual short getEngineID() = 0;
    virtual short getAppID() = 0;
    virtual int sendScsiCDB(const char* a_device, void* a_cdb, int a_cdbLength, void* a_data, int a_dataLength,
                            bool a_write, bool a_read, void* a_sense, int a_senseLength, int a_timeout) = 0;
    virtual int getControlHostInfoByID(int a_controlHostId, char* a_buffer, short& a_length);
    virtual int getArrayInfoExByHostId(int a_controlHostId, int a_lookupType, char* a_buffer, short& a_length);
    // The unused parameter holds its place because plug-ins already pass four arguments in this
    // order.
    virtual int getArrayConfigValueInt(int a_controlHostId, int a_unused, const char* a_key, int& a_value);
    virtual int getArrayInfoByAddrType(int a_controlHostId, int a_lookupType, int a_addressType, char* a_buffer,
                                       short& a_length);
    // Standard library objects cross the boundary here, so a plug-in needs the same string and
    // vector layout as the library.
    virtual bool executeOnRemoteMA(const std::string& a_request) = 0;
    virtual int GetPageInforForVMwareDevice(const char* a_arg1, const char* a_arg2, const char* a_arg3, int a_arg4,
                                            int a_arg5, int a_arg6, char a_arg7, int a_arg8, char* a_arg9) = 0;
    virtual bool detectHBAlistForVMware(const char* a_arg1, const char* a_arg2, char* a_hbaList, short& a_hbaLength,
                                        char* a_wwnList, short& a_wwnLength, short& a_count) = 0;
    virtual int CheckDiskStatus(const char* a_device) = 0;
    virtual int getArrayConfigValueStr(int a_controlHostId, int a_unused, const char* a_key, char* a_buffer,
                                       short& a_length);
    // a_clones is a reference to the pointer, so the implementation can make the caller's variable
    // point to another array.
    virtual bool cloneSnapEntriesForArray(SnapInfo** a_snaps, SnapInfo**& a_clones) = 0;
    virtual bool getSCSIInterfaceListv2(const std::string& a_arg1, const std::string& a_arg2,
                                        std::vector<std::string>& a_list1, std::vector<std::string>& a_list2) = 0;
    virtual bool getDeviceListv2(const std::string& a_arg1, const std::string& a_arg2,
                                 std::vector<std::string>& a_devices) = 0;
    virtual bool getCloneVMNameForVMCentricSnap(const std::string& a_arg1, const int& a_arg2, const int& a_arg3,
                                                std::string& a_name) = 0;
    virtual bool getActiveArrayControllers(int a_arrayNumber, std::vector<std::string>& a_clients,
                                           std::string& a_text, int a_flag);
    // The value travels as an address; passing it by value instead would break plug-ins already
    // built.
    virtual int updateArrayConfigValueInt(int a_controlHostId, int a_unused, const char* a_key, const int& a_value,
                                          int a_flag);
    virtual int GetPageInfoForVMwareDevicePRDM(const char* a_arg1, const char* a_arg2, const char* a_arg3,
                                               int a_arg4, int a_arg5, int a_arg6, char a_arg7, int a_arg8,
                                               char* a_arg9) = 0;
    virtual bool getESXHostIPAddresses(const std::string& a_host, std::vector<std::string>& a_addresses) = 0;

    // Engine call-backs: 0 copied (or found), -1 no such engine, otherwise
    // the capacity needed.
    int getEngineInfoByEngineID(int a_engineId, char* a_buffer, short a_length);
    // Check for -1 before taking the result as a size. The capacity is a short, so at most 32767
    // can be offered on a retry.
    int getEngineVendorNameByEngineID(int a_engineId, char* a_buffer, short a_length);
    // No buffer is passed, so only the found and no such engine outcomes apply.
    int getEngineCapbltByEngineID(int a_engineId, int& a_capabilities);
};

} // namespace KXSO
