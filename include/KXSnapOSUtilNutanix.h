/*
 * Declares a host variant that plugs into the same virtual table as its siblings but adds no
 * state, no helpers and no new slots. Callers reach it through the KXSnapOSUtil interface, at
 * device, job or mount-group level. Operations not overridden here, such as CheckMountPath or
 * suspendWrites, keep the base's answer.
 */
#pragma once

#include "KXSnapOSUtil.h"
#include "KxSnapExport.h"

// The OS utility of hypervisor-storage snapshots: the hypervisor does the
// host work, so every host operation answers a fixed result at once, logs
// nothing and touches none of its arguments.
class KXSNAP_API KXSnapOSUtilNutanix : public KXSnapOSUtil {
public:
    // Not user-provided, so "new KXSnapOSUtilNutanix()" zero-fills the
    // object before the base constructor runs.
    KXSnapOSUtilNutanix() = default;
    // Virtual through the base, so an owner holding only a KXSnapOSUtil pointer can delete the
    // object.
    ~KXSnapOSUtilNutanix() override;

    bool refreshBus(const char* a_arg1, const char** a_arg2, const char** a_arg3) override;
    int getDeviceList(const char* a_arg1, const char* a_arg2, char a_separator, int a_length,
                      char* a_buffer) override;
    KXSO::DeviceInfo getDeviceInfo(const char* a_arg1, const char* a_device) override;
    bool detectHBAlist(const char* a_arg1, const char* a_arg2, char* a_hbaList, short& a_hbaLength,
                       char* a_wwnList, short& a_wwnLength, short& a_count) override;
    bool detectHBA(const char* a_arg1, const char* a_arg2, char* a_buffer, short& a_length, bool& a_found) override;
    bool getiSCSIInitiatorNodeName(const char* a_name, char* a_buffer, short& a_length) override;
    int CheckDiskStatus(const char* a_device) override;
    // From here to IsPathMounted the overrides replace the base's job-level steps, so a call with
    // a whole job record does not enter the base's version.
    bool discoverVolumeDetails(SMVolSnapInfo& a_job) override;
    bool mountVolumes(SMVolSnapInfo& a_job) override;
    bool unmountVolumes(SMVolSnapInfo& a_job) override;
    bool removeDevices(SMVolSnapInfo& a_job) override;
    bool prepareRevert(SMVolSnapInfo& a_job) override;
    bool finishRevert(SMVolSnapInfo& a_job) override;
    bool prepareDelete(SMVolSnapInfo& a_job) override;
    bool finishDelete(SMVolSnapInfo& a_job) override;
    bool IsPathMounted(SMVolSnapInfo& a_job) override;
    // This and the remaining overrides are pure in KXSnapOSUtil; dropping one would leave the
    // class abstract and impossible to construct.
    CRoError getVolumeInfo(SMVolumeInfo& a_volume, std::list<std::string>& a_devices,
                           std::vector<SMMetaDataInfo>& a_metaData,
                           std::vector<SMMetaDataInfo>::iterator& a_position) override;
    CRoError removeDevice(SMSnapInfo& a_snap) override;
    // Both overloads of this name are declared in the class. Removing the job-level one would hide
    // the base's from calls on this type unless a using-declaration brought it back, as
    // KXSnapOSUtilNAS does.
    CRoError mountVolumes(SMMetaDataInfo& a_group, std::vector<SMVolumeInfo>& a_volumes,
                          std::vector<SMSnapInfo>& a_snaps, std::vector<SMMetaDataInfo>& a_metaData) override;
    CRoError unmountVolumes(SMMetaDataInfo& a_group, std::vector<SMVolumeInfo>& a_volumes,
                            std::vector<SMSnapInfo>& a_snaps, std::vector<SMMetaDataInfo>& a_metaData) override;
};
