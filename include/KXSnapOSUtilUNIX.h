#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "KXSnapOSUtil.h"
#include "KXSnapUNIXTypes.h"
#include "KxCriticalSection.h"
#include "KxSnapExport.h"
#include "LVM.h"
#include "SP.h"

class DiscoveryRecords;
class KxDevice;
class LVCacheIndex;

// The OS utility of UNIX hosts, and the base of the block, direct
// file-system and NAS-share variants. The order of the virtual operations,
// the added ones included, is part of the plug-in contract.
class KXSNAP_API KXSnapOSUtilUNIX : public KXSnapOSUtil {
    friend class UNIXGroupMount;  // the group mount's phases share the utility's error and job
    friend class UNIXGroupUnmount;
    friend class UNIXGroupCall;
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
    bool ConvertCharToBlockDevice(const char* a_device, char* a_out) override;
    bool ConvertBlockToCharDevice(const char* a_device, char* a_out) override;
    int CheckDiskStatus(const char* a_device) override;
    bool detectHBAlistForVMware(const char* a_arg1, const char* a_arg2, char* a_hbaList, short& a_hbaLength,
                                char* a_wwnList, short& a_wwnLength, short& a_count) override;
    bool getSCSIInterfaceListv2(const std::string& a_host, const std::string& a_array,
                                std::vector<std::string>& a_fcNames, std::vector<std::string>& a_iscsiNames) override;
    bool getDeviceListv2(const std::string& a_arg1, const std::string& a_listType,
                         std::vector<std::string>& a_names) override;

    // The host halves of a revert: before the array step the source file
    // systems are taken down and their volume groups prepared; after it each
    // prepared group is reverted (or the revert cancelled) and the file
    // systems are mounted again.
    bool prepareRevert(SMVolSnapInfo& a_job) override;
    bool finishRevert(SMVolSnapInfo& a_job) override;
    // Detaches the cloned application of a test environment, by the
    // application type of the job's first volume.
    bool cleanupAppForTestEnv(SMVolSnapInfo& a_job) override;
    // The fast-mount check: true when "nEnableFastMount" is set and every
    // requested volume was found mounted from the volume-group copy an
    // earlier mount recreated.
    bool IsPathMounted(SMVolSnapInfo& a_job) override;
    // Refuses while the LVM metadata daemon runs; with a_check, first tries
    // to stop and disable it.
    CRoError preMapSnapsOSLVMCheck(bool a_check) override;

    // The framework's discovery, with the job's group records read once
    // for all its volumes.
    bool discoverVolumeDetails(SMVolSnapInfo& a_job) override;
    CRoError getVolumeInfo(SMVolumeInfo& a_volume, std::list<std::string>& a_devices,
                           std::vector<SMMetaDataInfo>& a_metaData,
                           std::vector<SMMetaDataInfo>::iterator& a_position) override;
    CRoError removeDevice(SMSnapInfo& a_snap) override;
    // A partition's disk as base and its record text; a device that is no
    // partition is its own base with an empty text.
    CRoError getDevPartitionInfo(const std::string& a_device, std::string& a_baseDevice,
                                 std::string& a_partition) override;
    // Sends the CDB through the device tree's SCSI interface: 0, or a
    // negated errno. Device objects are kept per device number.
    int _sendScsiCDB(const char* a_device, void* a_cdb, int a_cdbLength, void* a_data, int a_dataLength,
                     bool a_write, bool a_read, void* a_sense, int a_senseLength, int a_timeout) override;
    // Writes on the job's GPFS volumes, stopped around a snapshot and let go
    // again after it.
    CRoError suspendWrites(SMVolSnapInfo& a_job) override;
    CRoError resumeWrites(SMVolSnapInfo& a_job) override;
    // Rescans SCSI host a_hostNumber for new disks.
    bool refreshBusForRDM(int a_hostNumber) override;
    using KXSnapOSUtil::mountVolumes;
    using KXSnapOSUtil::unmountVolumes;
    CRoError mountVolumes(SMMetaDataInfo& a_group, std::vector<SMVolumeInfo>& a_volumes,
                          std::vector<SMSnapInfo>& a_snaps, std::vector<SMMetaDataInfo>& a_metaData) override;
    CRoError unmountVolumes(SMMetaDataInfo& a_group, std::vector<SMVolumeInfo>& a_volumes,
                            std::vector<SMSnapInfo>& a_snaps, std::vector<SMMetaDataInfo>& a_metaData) override;
    // Groups are volume-group or partition records (metadata type 2).
    bool isGroupingMetaDataType(int a_type, SMVolSnapInfo& a_job) override;

    // The options to mount with: the filtered options (skip lists by
    // setting and phase), as the configured edit program rewrites them.
    std::string UpdateMountOptions(const std::string& a_mountPath, const std::string& a_options,
                                   const std::string& a_fsType, MountPhase a_phase);

    // The operations this class adds, in table order.
    virtual CRoError DoMount(const std::string& a_device, const std::string& a_mountPath,
                             const std::string& a_options, const std::string& a_fsType, MountPhase a_phase);
    virtual CRoError DoRawMount(SMVolumeInfo& a_volume, const std::string& a_device);
    virtual CRoError DoUnMount(const std::string& a_device, const std::string& a_mountPath);
    virtual CRoError DoRawUnMount(SMVolumeInfo& a_volume, const std::string& a_device);
    virtual CRoError deleteDevice(const std::string& a_device);
    virtual CRoError deleteDevices(std::list<std::string> a_devices);
    virtual CRoError DoMount(const MountOpt& a_request, std::string& a_output);
    virtual CRoError DoUnMount(const UnMountOpt& a_request, std::string& a_output);
    virtual bool waitForSettle(int a_seconds);
    virtual bool getiSCSIInitiatorNodes(const char* a_arg, std::list<std::string>& a_names);
    virtual int getOSDeviceList(const char* a_arg1, const char* a_arg2, char a_separator, short a_length,
                                char* a_buffer);
    virtual bool deleteOSDevice(const char* a_device);
    virtual bool refreshOSBus(const char* a_arg, const char** a_targets);
    virtual bool processMountOptions(SMVolumeInfo& a_volume, std::list<std::string>& a_devices,
                                     std::vector<SMMetaDataInfo>& a_metaData, SMMetaDataInfo& a_record,
                                     LVM::VG a_vg);
    // Hooks of virtual hosts and loop-back mounts: nothing to do on UNIX.
    virtual CRoError remountVirtualHost(SMVolumeInfo& a_volume, std::vector<SMMetaDataInfo>& a_metaData);
    virtual CRoError umountVirtualHost(SMVolumeInfo& a_volume, std::vector<SMMetaDataInfo>& a_metaData);
    virtual CRoError prepareLoopBackMountsForRevert(std::list<MountInfo>& a_mounts);
    virtual CRoError remountLoopBackMountsAfterRevert(std::list<MountInfo>& a_mounts);
    virtual CRoError checkLvmetad();
    virtual CRoError disableLvmetad();
    virtual bool checkMountVirtualHost(SMVolumeInfo& a_volume, std::vector<SMMetaDataInfo>& a_metaData);

    // Held while a volume group is recreated, while a volume is mounted and
    // by the bus refresh, so the three never overlap within the process.
    static KxCriticalSection recreateVGMutex;
    // The log-device mount option, and its inline form.
    static const std::string LOGDEVICE;
    static const std::string LOGDEVICE_INLINE;

protected:
    // The host's disks for the two device-list call-backs.
    bool deviceNames(const char* a_arg1, const std::string& a_listType, char a_separator, const char* a_function,
                     std::vector<std::string>& a_names);

    KxCriticalSection m_oDeviceCacheCS;
    // SCSI pass-through devices by device number; under m_oDeviceCacheCS.
    std::map<uint64_t, SP<KxDevice>> m_deviceCache;
    // Volume groups met by discovery on this object, by uuid.
    std::map<std::string, LVM::VG> m_vgCache;
    // Where the LVs of m_vgCache lie, by device path and number.
    std::unique_ptr<LVCacheIndex> m_vgCacheIndex;
    // The group records of the working list, during one discovery.
    std::unique_ptr<DiscoveryRecords> m_discoveryRecords;
};

// Default skip lists of the mount-option filter, by setting name: the first
// (every phase but the remount after a revert) holds "sSkipMountOptions" ->
// "cio" from load on, and the filter takes that default also when it finds
// the table emptied; the second (that remount) is empty. The filter only
// reads them.
KXSNAP_API extern std::map<std::string, std::string> defaultSnapMountOptionFilter;
KXSNAP_API extern std::map<std::string, std::string> defaultRevertMountOptionFilter;
