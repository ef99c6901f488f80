#pragma once

#include <cstdint>
#include <map>

#include "KXSnapOSUtil.h"
#include "KxCriticalSection.h"
#include "KxSnapExport.h"
#include "SP.h"

class KxDevice;

// The OS utility of UNIX hosts, and the base of the block and direct
// file-system variants.
class KXSNAP_API KXSnapOSUtilUNIX : public KXSnapOSUtil {
public:
    KXSnapOSUtilUNIX();
    ~KXSnapOSUtilUNIX() override;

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
    // Groups are LVM volume-group records (metadata type 2).
    bool isGroupingMetaDataType(int a_type, SMVolSnapInfo& a_job) override;

protected:
    KxCriticalSection m_oCS;
    std::map<uint64_t, SP<KxDevice>> m_deviceCache;
};
