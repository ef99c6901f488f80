#pragma once

#include <list>
#include <string>

#include "EvEvent.h"
#include "KXSnapOSUtil.h"
#include "KxSnapExport.h"

// The OS utility of NAS filer snapshots, mounted over NFS. A NAS snapshot
// is no block device of the host: device, HBA and bus operations answer
// fixed results; discovery records one identifier per volume, and the
// group operations mount and unmount each volume by its engine's road.
class KXSNAP_API KXSnapOSUtilNAS : public KXSnapOSUtil {
public:
    KXSnapOSUtilNAS();
    ~KXSnapOSUtilNAS() override;

    bool refreshBus(const char* a_arg1, const char** a_arg2, const char** a_arg3) override;
    int getDeviceList(const char* a_arg1, const char* a_arg2, char a_separator, int a_length,
                      char* a_buffer) override;
    KXSO::DeviceInfo getDeviceInfo(const char* a_arg1, const char* a_device) override;
    bool detectHBAlist(const char* a_arg1, const char* a_arg2, char* a_hbaList, short& a_hbaLength,
                       char* a_wwnList, short& a_wwnLength, short& a_count) override;
    bool detectHBA(const char* a_arg1, const char* a_arg2, char* a_buffer, short& a_length, bool& a_found) override;
    bool getiSCSIInitiatorNodeName(const char* a_name, char* a_buffer, short& a_length) override;
    bool detectHBAlistForVMware(const char* a_arg1, const char* a_arg2, char* a_hbaList, short& a_hbaLength,
                                char* a_wwnList, short& a_wwnLength, short& a_count) override;
    int CheckDiskStatus(const char* a_device) override;
    // One snapshot entry and link per volume, named by its identifier.
    bool discoverVolumeDetails(SMVolSnapInfo& a_job) override;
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

    // The operations this class adds, in table order; both do nothing.
    virtual CRoError DoMount(std::list<std::string> a_devices, const std::string& a_mountPath,
                             const std::string& a_options, const std::string& a_fsType);
    virtual CRoError DoUnMount(std::list<std::string> a_devices, const std::string& a_mountPath,
                               const std::string& a_options, const std::string& a_fsType);

    // The process-wide handle of the Celerra management library, after
    // loading it (a_unload false) or unloading it; under one lock.
    static void* VendraskLibModule(bool a_unload);

    // The login of an array and, with tunnelling on, of its cluster.
    bool GetArrayNameAndCredentialsById(unsigned long long& a_jobId, const std::string& a_arrayName,
                                        std::string& a_arrayId, std::string& a_clusterInterface,
                                        std::string& a_vServer, std::string& a_user, std::string& a_password,
                                        int& a_controlHostId, bool& a_flagIndicator);

    // The vendor roads of one volume.
    CRoError mountVolumesNetapp(const std::string& a_filer, const std::string& a_path, const std::string& a_mountPath,
                                const unsigned int& a_mountHostId, std::string& a_output);
    CRoError mountVolumesIsilon(const std::string& a_targetHostName, const std::string& a_snapPath,
                                const std::string& a_mountPath, const unsigned int& a_mountHostId,
                                std::string& a_output);
    CRoError mountVolumesGeneric(const std::string& a_targetHostName, const std::string& a_mountPath,
                                 const std::string& a_exportPath);
    CRoError unmountVolumesNetapp(const std::string& a_hostName, const std::string& a_second,
                                  const std::string& a_path, const std::string& a_mountPath);
    // Unmounts the mount path as the generic road does; the export stays.
    CRoError unmountVolumesIsilon(const std::string& a_hostName, const std::string& a_second,
                                  const std::string& a_path, const std::string& a_mountPath);
    // A failed unmount of a path still mounted fails: 60615 when it is
    // busy, 60616 otherwise.
    CRoError unmountVolumesGeneric(const std::string& a_targetHostName, const std::string& a_mountPath);

protected:
    EvEvent m_oEvent;
    void* m_hIsilonLib = nullptr;

private:
    CRoError failWith(const char* a_function, int a_line, const std::string& a_text);
    CRoError unmountMountPath(const char* a_function, const std::string& a_mountPath);
};
