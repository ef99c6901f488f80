/*
 * Implements the KXSnapOSUtil operations for cloud jobs, keeping an engine id and an instance type
 * beside the library and handler pointers. The library has to be loaded before a handler can be
 * created from it, and the handler has to go before the library does. Because a constructor
 * returns no status, hasSnapHandler is the way to learn afterwards whether the object holds a
 * handler. The DoMount and DoUnMount steps are virtual, so a derived class can replace them one at
 * a time.
 */
#pragma once

#include <list>
#include <string>

#include "KXSnapOSUtil.h"
#include "KxSnapExport.h"

class CRoLibrary;
class IVSASnapHandler;
class KXSimpleDBConnObject;

// The kind of virtual-server instance a cloud job runs on.
enum VirtualServerInstanceType : int {
    // The fixed underlying type int lets other numbers be cast to this type: 401 stays 401 and
    // equals none of the named values, so a switch over it needs a default branch.
    VSINSTANCE_TYPE_NONE = 0,
    VSINSTANCE_TYPE_AZURE = 402,
    VSINSTANCE_TYPE_AZURE_V2 = 403,
};

// The OS utility of cloud jobs; the host work goes to the hypervisor
// snapshot handler plug-in.
class KXSNAP_API KXSnapOSUtilVSACloud : public KXSnapOSUtil {
public:
    explicit KXSnapOSUtilVSACloud(int a_engineId);
    KXSnapOSUtilVSACloud(int a_engineId, VirtualServerInstanceType a_instanceType);
    KXSnapOSUtilVSACloud(int a_engineId, VirtualServerInstanceType a_instanceType, long a_jobId);
    ~KXSnapOSUtilVSACloud() override;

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
    bool discoverVolumeDetails(SMVolSnapInfo& a_job) override;
    bool prepareRevert(SMVolSnapInfo& a_job) override;
    bool finishRevert(SMVolSnapInfo& a_job) override;
    bool cleanupAppForTestEnv(SMVolSnapInfo& a_job) override;
    bool cleanupForMining(SMVolSnapInfo& a_job) override;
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

    // Added after the base's virtual operations, in this order.
    using KXSnapOSUtil::isGroupingMetaDataType;
    // This overload adds the job to the decision, and the using line above keeps the base
    // overloads visible beside it. New virtuals belong at the end of this group: on the common
    // ABIs declaration order fixes the table slots, so inserting or moving one breaks callers
    // built against the earlier order.
    virtual bool isGroupingMetaDataType(short a_type, SMVolSnapInfo& a_job);
    virtual CRoError DoMount(const std::string& a_device, const std::string& a_path, const std::string& a_options,
                             const std::string& a_fsType, short a_phase);
    virtual CRoError DoUnMount(const std::string& a_device, const std::string& a_path);
    virtual int prepareSQLConnection(const std::string& a_instance, KXSimpleDBConnObject& a_connection);
    // The instance is narrow text while the database name and the file list are wide, so a caller
    // with narrow names has to convert them first.
    virtual int attachSQLDB(const std::string& a_instance, const std::wstring& a_database,
                            std::list<std::wstring>& a_files);
    virtual int detachSQLDB(SMVolSnapInfo& a_job);
    virtual int cleanDoNotBackupSubclient(int a_id, const std::string& a_name);
    // Unlike in DoMount, the fifth argument is a string that the call can write to, and a_phase
    // moves to sixth place.
    virtual CRoError DoMount1(const std::string& a_device, const std::string& a_path, const std::string& a_options,
                              const std::string& a_fsType, std::string& a_out, short a_phase);
    virtual CRoError DoUnMount1(const std::string& a_device, const std::string& a_path, const std::string& a_extra);

    CRoError PrepareDiskForRemoval(const std::string& a_device);
    // This and the one-line methods after it, down to removeMappedSnapsFromCSVs, touch no state
    // and return 0. A 0 from them therefore says nothing about a disk, a logon or a cluster
    // volume.
    int ChangeNTDiskSignature() { return 0; }
    int GetDiskType() { return 0; }
    int ChangeGPTDiskSignature() { return 0; }
    int ChangeMBRDiskSignature() { return 0; }
    int logonAsUser() { return 0; }
    int getSQLServerInstanceID() { return 0; }
    int performSQLImpersonation() { return 0; }
    int addMappedSnapsAsCSVs() { return 0; }
    int removeMappedSnapsFromCSVs() { return 0; }

    bool InitKXSnapOSUtilVSACloud(int a_engineId, VirtualServerInstanceType a_instanceType, long a_jobId);
    bool LoadVSASnapHandlerDLL();
    IVSASnapHandler* CreateVSASnapHandler();
    // The pointer comes by value, so the caller's own variable keeps the old address after the
    // call and must not be used once the handler is gone.
    bool DeleteVSASnapHandler(IVSASnapHandler* a_handler);

    int getVSAEngineId() const { return m_iEngineId; }
    VirtualServerInstanceType getInstanceType() const { return m_instanceType; }
    bool hasSnapHandler() const { return m_pSnapHandler != nullptr; }

protected:
    CRoLibrary* m_pLibrary = nullptr;
    IVSASnapHandler* m_pSnapHandler = nullptr;
    int m_iEngineId = 0;
    // Starts as VSINSTANCE_TYPE_NONE, so getInstanceType returns 0 until a constructor or the init
    // method stores another value.
    VirtualServerInstanceType m_instanceType = VSINSTANCE_TYPE_NONE;
};
