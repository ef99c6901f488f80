/*
 * Supplies the VMware variant of the KXSnapOSUtil operations, so code that holds the base type
 * reaches it through virtual calls. The methods share the loaded library and the handler that
 * comes from it, and order matters: library first, then handler, with release in the reverse
 * order. Inside the class handlerFor hands out the handler and may return null, so its result has
 * to be tested before use. Results travel back through reference parameters and caller buffers as
 * well as return values.
 */
#pragma once

#include <string>
#include <vector>

#include "EvDebug.h"
#include "EvEvent.h"
#include "KXSnapOSUtil.h"
#include "KxSnapExport.h"

// Just pointers and references to these types appear below, so declarations suffice here; a source
// file that calls their members needs the full definitions.
class CRoLibrary;
class IVSASnapHandler;
class PRDMMountDevices;

// The OS utility of VMware jobs: host work is forwarded to the VMware
// handler of the snap-handler library; on top of it the physical-RDM attach
// and detach, ESX look-ups and the normalised interface lists.
class KXSNAP_API KXSnapOSUtilVMware : public KXSnapOSUtil {
public:
    KXSnapOSUtilVMware();
    explicit KXSnapOSUtilVMware(long a_jobId);
    ~KXSnapOSUtilVMware() override;

    bool refreshBus(const char* a_arg1, const char** a_arg2, const char** a_arg3) override;
    int getDeviceList(const char* a_arg1, const char* a_arg2, char a_separator, int a_length,
                      char* a_buffer) override;
    KXSO::DeviceInfo getDeviceInfo(const char* a_arg1, const char* a_device) override;
    // The lengths and the count are non-const short references, so a call may change them: set
    // them again before reusing the variables. An int variable cannot be bound to them, and a size
    // of 40000 converted to a 16-bit short becomes -25536.
    bool detectHBAlist(const char* a_arg1, const char* a_arg2, char* a_hbaList, short& a_hbaLength,
                       char* a_wwnList, short& a_wwnLength, short& a_count) override;
    bool detectHBA(const char* a_arg1, const char* a_arg2, char* a_buffer, short& a_length, bool& a_found) override;
    bool getiSCSIInitiatorNodeName(const char* a_name, char* a_buffer, short& a_length) override;
    int GetPageInforForVMwareDevice(const char* a_arg1, const char* a_arg2, const char* a_arg3, int a_arg4,
                                    int a_arg5, int a_arg6, char a_arg7, int a_arg8, char* a_arg9) override;
    bool detectHBAlistForVMware(const char* a_arg1, const char* a_arg2, char* a_hbaList, short& a_hbaLength,
                                char* a_wwnList, short& a_wwnLength, short& a_count) override;
    int CheckDiskStatus(const char* a_device) override;
    bool getSCSIInterfaceListv2(const std::string& a_vcenter, const std::string& a_arrayName,
                                std::vector<std::string>& a_fcList, std::vector<std::string>& a_iscsiList) override;
    bool getDeviceListv2(const std::string& a_arg1, const std::string& a_arg2,
                         std::vector<std::string>& a_devices) override;
    bool getCloneVMNameForVMCentricSnap(const std::string& a_vmName, const int& a_first, const int& a_second,
                                        std::string& a_name) override;
    int GetPageInfoForVMwareDevicePRDM(const char* a_arg1, const char* a_arg2, const char* a_arg3, int a_arg4,
                                       int a_arg5, int a_arg6, char a_arg7, int a_arg8, char* a_arg9) override;
    bool getESXHostIPAddresses(const std::string& a_host, std::vector<std::string>& a_addresses) override;
    bool CheckMountPath(SMVolSnapInfo& a_job) override;
    bool IsPathMounted(SMVolSnapInfo& a_job) override;
    // a_position has the iterator type of a_metaData. If it points into that vector, an insertion
    // may reallocate the storage and invalidate it, so it has to be set again before further use.
    CRoError getVolumeInfo(SMVolumeInfo& a_volume, std::list<std::string>& a_devices,
                           std::vector<SMMetaDataInfo>& a_metaData,
                           std::vector<SMMetaDataInfo>::iterator& a_position) override;
    CRoError removeDevice(SMSnapInfo& a_snap) override;
    using KXSnapOSUtil::mountVolumes;
    using KXSnapOSUtil::unmountVolumes;
    // Declaring mountVolumes here would hide the base overloads of that name; the using lines
    // above keep them callable on this type, and the same holds for unmountVolumes.
    CRoError mountVolumes(SMMetaDataInfo& a_group, std::vector<SMVolumeInfo>& a_volumes,
                          std::vector<SMSnapInfo>& a_snaps, std::vector<SMMetaDataInfo>& a_metaData) override;
    CRoError unmountVolumes(SMMetaDataInfo& a_group, std::vector<SMVolumeInfo>& a_volumes,
                            std::vector<SMSnapInfo>& a_snaps, std::vector<SMMetaDataInfo>& a_metaData) override;

    bool getESXServerInfoFromVmUUID(const std::string& a_vcenter, const std::string& a_vmUuid,
                                    std::string& a_esxHost);
    bool performPRDMMountForDevices(PRDMMountDevices& a_request);
    bool performPRDMUnmountForDevices(PRDMMountDevices& a_request);
    bool refreshBusForPRDM(const std::string& a_vcenter);

    bool LoadVSASnapHandlerDLL();
    IVSASnapHandler* CreateVSASnapHandler();
    bool DeleteVSASnapHandler(IVSASnapHandler* a_handler);

    // A port name without its ":" separators, at most 16 characters.
    static std::string StringToWwpn(const std::string& a_text);

protected:
    CRoLibrary* m_hLibrary = nullptr;
    // A raw pointer, so destroying the member releases nothing. The handler needs an explicit
    // release while the library is still loaded, because its code lives there.
    IVSASnapHandler* m_pSnapHandler = nullptr;
    EvDebug m_oVMDebug;

private:
    // The handler, after sending the held record's job id; null (logged) when there is none.
    IVSASnapHandler* handlerFor(const char* a_function, bool a_sendJobId = true);
};

// The vCenter text the snap handler takes: values as they are, unescaped.
KXSNAP_API std::string kxVCenterText(const std::string& a_vcName, const std::string& a_esxHost,
                                     const std::string& a_user, const std::string& a_password);
