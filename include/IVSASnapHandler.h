#pragma once

// The contract of the hypervisor snap-handler library (libHestrova.so): the
// VMware and cloud OS utilities ask it for a handler object of a kind and
// call its virtual operations on their own thread. The library is built
// separately against this exact order of virtual operations: never reorder,
// insert or remove one.

#include <list>
#include <string>
#include <vector>

#include "CRoError.h"
#include "PRDMMountDevices.h"
#include "SMMetaDataInfo.h"
#include "SMSnapInfo.h"
#include "SMVolumeInfo.h"

class SMVolSnapInfo;

// Handler kinds.
enum VSASnapHandlerKind {
    VSA_SNAP_HANDLER_VMWARE = 1,
    VSA_SNAP_HANDLER_CLOUD_60 = 3,
    VSA_SNAP_HANDLER_CLOUD_80 = 4,
    VSA_SNAP_HANDLER_CLOUD_82 = 5,
    VSA_SNAP_HANDLER_AZURE = 6,
};

class IVSASnapHandler {
public:
    virtual CRoError getVolumeInfo(SMVolumeInfo& a_volume, std::list<std::string>& a_devices,
                                   std::vector<SMMetaDataInfo>& a_metaData,
                                   std::vector<SMMetaDataInfo>::iterator& a_position) = 0;
    virtual int reserved1() = 0;
    virtual CRoError mountVolumes(SMMetaDataInfo& a_group, std::vector<SMVolumeInfo>& a_volumes,
                                  std::vector<SMSnapInfo>& a_snaps, std::vector<SMMetaDataInfo>& a_metaData) = 0;
    virtual CRoError unmountVolumes(SMMetaDataInfo& a_group, std::vector<SMVolumeInfo>& a_volumes,
                                    std::vector<SMSnapInfo>& a_snaps, std::vector<SMMetaDataInfo>& a_metaData,
                                    long long a_snapActionFlagsEx) = 0;
    virtual bool refreshBus(const char* a_arg1, const char** a_arg2, const char** a_arg3) = 0;
    virtual int getDeviceList(const char* a_arg1, const char* a_arg2, char a_separator, int a_length,
                              char* a_buffer) = 0;
    virtual int reserved2() = 0;
    virtual bool detectHBAlist(const char* a_arg1, const char* a_arg2, char* a_names, short& a_namesLength,
                               char* a_kinds, short& a_kindsLength, short& a_count) = 0;
    virtual bool detectHBA(const char* a_arg1, const char* a_arg2, char* a_buffer, short& a_length,
                           bool& a_found) = 0;
    virtual int reserved3() = 0;
    virtual bool CheckMountPath(SMVolSnapInfo& a_job) = 0;
    virtual bool IsPathMounted(SMVolSnapInfo& a_job) = 0;
    virtual bool detectHBAlistForVMware(const char* a_vcenter, const char* a_arg2, char* a_names,
                                        short& a_namesLength, char* a_kinds, short& a_kindsLength,
                                        short& a_count) = 0;
    virtual int GetPageInforForVMwareDevice(const char* a_arg1, const char* a_arg2, const char* a_arg3, int a_arg4,
                                            int a_arg5, int a_arg6, char a_arg7, int a_arg8, char* a_arg9) = 0;
    // Once after creation: where the utility keeps its job record pointer.
    virtual void init(SMVolSnapInfo** a_job, long long a_jobId) = 0;
    virtual int reserved4() = 0;
    virtual int reserved5() = 0;
    virtual int reserved6() = 0;
    virtual int reserved7() = 0;
    virtual void setJobID(long long a_jobId) = 0;
    // Non-zero on success.
    virtual int refreshBusForPRDM(const std::string& a_vcenter) = 0;
    virtual int GetPageInfoForVMwareDevicePRDM(std::string a_vcenter, const char* a_arg1, const char* a_arg2,
                                               const char* a_arg3, int a_arg4, int a_arg5, int a_arg6, char a_arg7,
                                               int a_arg8, char* a_arg9) = 0;
    // Non-zero on success.
    virtual int getESXServerInfoFromVmUUID(const std::string& a_vcenter, const std::string& a_vmUuid,
                                           std::string& a_esxHost) = 0;
    // a_reply: "<lun>:<code>|<disk name>," per device.
    virtual bool performPRDMMountForDevices(const std::string& a_vcenter, PRDMMountDevices& a_request,
                                            const std::string& a_luns, std::string& a_reply) = 0;
    virtual bool performPRDMUnmountForDevices(const std::string& a_vcenter, PRDMMountDevices& a_request,
                                              const std::string& a_luns, std::string& a_reply) = 0;
    virtual bool getESXHostIPAddresses(const std::string& a_host, std::vector<std::string>& a_addresses) = 0;
    virtual bool getDeviceListv2(const std::string& a_arg1, const std::string& a_arg2,
                                 std::vector<std::string>& a_devices) = 0;
    virtual bool discoverVolumeDetails(SMVolSnapInfo& a_job) = 0;

protected:
    // Released through DeleteVSASnapHandlerObject only.
    ~IVSASnapHandler() = default;
};

// The library's two entry points. Results are ignored by the callers.
extern "C" {
typedef int (*CreateVSASnapHandlerObject_t)(int a_kind, IVSASnapHandler** a_handler);
typedef int (*DeleteVSASnapHandlerObject_t)(IVSASnapHandler* a_handler);
}
