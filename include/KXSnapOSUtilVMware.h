#pragma once

#include "EvDebug.h"
#include "EvEvent.h"
#include "KXSnapOSUtil.h"
#include "KxSnapExport.h"

class CRoLibrary;
class IVSASnapHandler;

// The OS utility of VMware jobs; the host work goes to the hypervisor
// snapshot handler plug-in.
class KXSNAP_API KXSnapOSUtilVMware : public KXSnapOSUtil {
public:
    KXSnapOSUtilVMware();
    explicit KXSnapOSUtilVMware(long a_jobId);
    ~KXSnapOSUtilVMware() override;

    bool refreshBus(const char* a_arg1, const char** a_arg2, const char** a_arg3) override;
    int getDeviceList(const char* a_arg1, const char* a_arg2, char a_separator, int a_length,
                      char* a_buffer) override;
    KXSO::DeviceInfo getDeviceInfo(const char* a_arg1, const char* a_device) override;
    bool detectHBAlist(const char* a_arg1, const char* a_arg2, char* a_hbaList, short& a_hbaLength,
                       char* a_wwnList, short& a_wwnLength, short& a_count) override;
    bool detectHBA(const char* a_arg1, const char* a_arg2, char* a_buffer, short& a_length, bool& a_found) override;
    bool getiSCSIInitiatorNodeName(const char* a_name, char* a_buffer, short& a_length) override;
    int CheckDiskStatus(const char* a_device) override;
    CRoError getVolumeInfo(SMVolumeInfo& a_volume, std::list<std::string>& a_devices,
                           std::vector<SMMetaDataInfo>& a_metaData,
                           std::vector<SMMetaDataInfo>::iterator& a_position) override;
    CRoError removeDevice(SMSnapInfo& a_snap) override;
    using KXSnapOSUtil::mountVolumes;
    using KXSnapOSUtil::unmountVolumes;
    CRoError mountVolumes(SMMetaDataInfo& a_group, std::vector<SMVolumeInfo>& a_volumes,
                          std::vector<SMSnapInfo>& a_snaps, std::vector<SMMetaDataInfo>& a_metaData) override;
    CRoError unmountVolumes(SMMetaDataInfo& a_group, std::vector<SMVolumeInfo>& a_volumes,
                            std::vector<SMSnapInfo>& a_snaps, std::vector<SMMetaDataInfo>& a_metaData) override;

    bool LoadVSASnapHandlerDLL();

protected:
    CRoLibrary* m_hLibrary = nullptr;
    IVSASnapHandler* m_pSnapHandler = nullptr;
    EvDebug m_oVMDebug;
};
