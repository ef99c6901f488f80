#pragma once

#include <list>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "CRoError.h"
#include "EvDebug.h"
#include "KXOSUtil.h"
#include "KxSnapExport.h"
#include "SMRecordTypes.h"

class KXSODiscoveryLists;
class KXSOJobLists;
class KXSOMountGroup;
class KxException;
class SMActiveSnapInfoMsg;
class SMMetaDataInfo;
class SMSnapInfo;
class SMVolSnapInfo;
class SMVolumeInfo;

// The generic base of every host variant: the job-level operations the
// media-side handler and the client call, the per-job state and defaults.
// Virtual operations continue the plug-in table of KXSO::KXOSUtil; their
// order is part of the same contract.
class KXSNAP_API KXSnapOSUtil : public KXSO::KXOSUtil {
public:
    KXSnapOSUtil();
    ~KXSnapOSUtil() override;
    KXSnapOSUtil(const KXSnapOSUtil&) = delete;
    KXSnapOSUtil& operator=(const KXSnapOSUtil&) = delete;

    // Slots of KXSO::KXOSUtil that the base answers.
    long getJobID() const override;
    short getTemporaryDirectoryName(char* a_buffer, short& a_length) override;
    short getEngineID() override;
    short getAppID() override;
    int sendScsiCDB(const char* a_device, void* a_cdb, int a_cdbLength, void* a_data, int a_dataLength,
                    bool a_write, bool a_read, void* a_sense, int a_senseLength, int a_timeout) override;
    bool executeOnRemoteMA(const std::string& a_request) override;
    int GetPageInforForVMwareDevice(const char* a_arg1, const char* a_arg2, const char* a_arg3, int a_arg4,
                                    int a_arg5, int a_arg6, char a_arg7, int a_arg8, char* a_arg9) override;
    bool detectHBAlistForVMware(const char* a_arg1, const char* a_arg2, char* a_hbaList, short& a_hbaLength,
                                char* a_wwnList, short& a_wwnLength, short& a_count) override;
    bool cloneSnapEntriesForArray(KXSO::SnapInfo** a_snaps, KXSO::SnapInfo**& a_clones) override;
    bool getSCSIInterfaceListv2(const std::string& a_arg1, const std::string& a_arg2,
                                std::vector<std::string>& a_list1, std::vector<std::string>& a_list2) override;
    bool getDeviceListv2(const std::string& a_arg1, const std::string& a_arg2,
                         std::vector<std::string>& a_devices) override;
    bool getCloneVMNameForVMCentricSnap(const std::string& a_arg1, const int& a_arg2, const int& a_arg3,
                                        std::string& a_name) override;
    int GetPageInfoForVMwareDevicePRDM(const char* a_arg1, const char* a_arg2, const char* a_arg3, int a_arg4,
                                       int a_arg5, int a_arg6, char a_arg7, int a_arg8, char* a_arg9) override;
    bool getESXHostIPAddresses(const std::string& a_host, std::vector<std::string>& a_addresses) override;

    // Job-level operations, in table order.
    virtual bool discoverVolumeDetails(SMVolSnapInfo& a_job);
    virtual bool mountVolumes(SMVolSnapInfo& a_job);
    virtual bool unmountVolumes(SMVolSnapInfo& a_job);
    virtual bool removeDevices(SMVolSnapInfo& a_job);
    virtual bool prepareRevert(SMVolSnapInfo& a_job);
    virtual bool finishRevert(SMVolSnapInfo& a_job);
    virtual bool prepareDelete(SMVolSnapInfo& a_job);
    virtual bool finishDelete(SMVolSnapInfo& a_job);
    virtual bool CheckMountPath(SMVolSnapInfo& a_job);
    virtual bool cleanupAppForTestEnv(SMVolSnapInfo& a_job);
    virtual bool cleanupForMining(SMVolSnapInfo& a_job);
    virtual bool IsPathMounted(SMVolSnapInfo& a_job);
    virtual CRoError suspendWrites(SMVolSnapInfo& a_job);
    virtual CRoError resumeWrites(SMVolSnapInfo& a_job);
    virtual bool scanASMDisks(SMVolSnapInfo& a_job);
    virtual CRoError preMapSnapsOSLVMCheck(bool a_check);
    virtual CRoError getVolumeInfo(SMVolumeInfo& a_volume, std::list<std::string>& a_devices,
                                   std::vector<SMMetaDataInfo>& a_metaData,
                                   std::vector<SMMetaDataInfo>::iterator& a_position) = 0;
    virtual CRoError getDevPartitionInfo(const std::string& a_device, std::string& a_disk, std::string& a_partition);
    virtual CRoError removeDevice(SMSnapInfo& a_snap) = 0;
    virtual CRoError mountVolumes(SMMetaDataInfo& a_group, std::vector<SMVolumeInfo>& a_volumes,
                                  std::vector<SMSnapInfo>& a_snaps, std::vector<SMMetaDataInfo>& a_metaData) = 0;
    virtual CRoError unmountVolumes(SMMetaDataInfo& a_group, std::vector<SMVolumeInfo>& a_volumes,
                                    std::vector<SMSnapInfo>& a_snaps, std::vector<SMMetaDataInfo>& a_metaData) = 0;
    virtual bool isGroupingMetaDataType(int a_type, SMVolSnapInfo& a_job);
    virtual CRoError preapreVolumeForMultiHostSnap(SMVolumeInfo& a_volume, SMMetaDataInfo& a_group,
                                                   std::vector<SMMetaDataInfo>& a_metaData);
    virtual bool CloneASMVolSnapForBlockEngine(const SMVolSnapInfo& a_source, SMVolSnapInfo& a_target);
    virtual bool GetDiskVolSnapForASMVolSnap(const SMVolSnapInfo& a_source, SMVolSnapInfo& a_target);
    virtual int _sendScsiCDB(const char* a_device, void* a_cdb, int a_cdbLength, void* a_data, int a_dataLength,
                             bool a_write, bool a_read, void* a_sense, int a_senseLength, int a_timeout);
    virtual bool refreshBusForRDM(int a_hostNumber);

    // SCSI inquiry. doSCSIInquiry: 1 with the response in a_response, 0 with
    // the reason in a_errorText. The response buffer must hold 255 bytes.
    int doSCSIInquiry(const char* a_device, int a_pageCode, int a_evpd, unsigned char* a_response,
                      int a_responseLength, char* a_errorText, int a_errorTextLength);
    // The standard inquiry data a VMware device descriptor carries.
    int getStdInqDetailsForVmWare(const char* a_device, unsigned char* a_buffer, int a_length);
    bool isDeviceVmWare(const std::string a_device, bool& a_isVmWare);
    // Mode 0: the standard data of every snapshot's source device; any other
    // mode: the pages each snapshot lists and does not hold yet.
    bool inquireSCSIList(SMVolSnapInfo& a_job, short a_mode);
    // Adds under vendor + "|::|" + product the host's devices whose standard
    // inquiry reports that vendor and (when not empty) that product.
    bool getDeviceListForVendorProductName(const std::string a_host,
                                           const std::set<std::pair<std::string, std::string>>& a_vendorProducts,
                                           std::map<std::string, std::vector<std::string>>& a_devices);

    // Hands a request and a message to the snapshot handler of another
    // media host and brings back its reply.
    bool executeOnRemoteSnapHandler(const std::string& a_remoteClient, const std::string& a_request,
                                    const std::string& a_message, std::string& a_response);

    // Active snapshots kept by the central server, per array.
    bool getActiveSnaps(SMActiveSnapInfoMsg& a_msg);
    bool setActiveSnaps(SMActiveSnapInfoMsg& a_msg);
    bool deleteActiveSnaps(SMActiveSnapInfoMsg& a_msg);

    // The media hosts that control an array, from its control-host entry.
    bool getArrayControllersByArrayNum(int a_arrayNumber, std::vector<int>& a_controllers);
    // Records a volume's size and used space as volume metadata (type 47).
    void setVolumeSize(SMVolumeInfo& a_volume, unsigned long long a_size, unsigned long long a_used);

    // The outcome of the last discovery, mount or unmount: code, and text into a_text.
    int getErrCodeAndStr(std::string& a_text) const;
    void setJobID(long a_jobId) { m_jobId = a_jobId; }
    void setEngineID(short a_engineId) { m_engineId = a_engineId; }
    void setAppID(short a_appId) { m_appId = a_appId; }
    void setRDMActive() { m_bRDMActive = true; }
    void setRDMInactive() { m_bRDMActive = false; }
    bool isRDMActive() const { return m_bRDMActive; }
    void enterPRDMCntx() { m_bPRDMCntx = true; }
    void exitPRDMCntx() { m_bPRDMCntx = false; }
    bool IsNestedPRDMCall() const { return m_bPRDMCntx; }
    // The job record of the current step; not owned.
    SMVolSnapInfo* getVolSnapInfo() const { return m_pVolSnapInfo; }
    void setVolSnapInfo(SMVolSnapInfo* a_job) { m_pVolSnapInfo = a_job; }

    // The host variant for a job step; null when building it failed. The
    // caller owns the object.
    static KXSnapOSUtil* getInstance(int a_appId, int a_engineId, SMVolSnapInfo* a_job);

    static std::string getDefaultMountPath(const SMVolumeInfo& a_volume);
    // The same path under a mount root the caller already has from
    // getDefaultMountRoot(), so a job registers its root once.
    static std::string getDefaultMountPath(const SMVolumeInfo& a_volume, const std::string& a_root);
    static std::string getDefaultMountRoot();
    // Both throw a CRoError when the application manager cannot answer.
    static unsigned long getVMHostID(unsigned long a_clientId);
    static unsigned long getDDRHostID(unsigned long a_subclientId);
    static std::string getVMID();

protected:
    // Records a failure for getErrCodeAndStr.
    void setError(int a_code, const std::string& a_text);

    int m_errCode = 0;
    std::string m_errString;
    long m_jobId = -1;
    EvDebug m_oDebug;
    SMVolSnapInfo* m_pVolSnapInfo = nullptr;
    int m_engineId = 0;
    int m_appId = 0;
    bool m_bRDMActive = false;
    bool m_bPRDMCntx = false;

private:
    // Steps of discovery.
    bool discoverVolume(SMVolSnapInfo& a_job, KXSODiscoveryLists& a_lists, SMVolumeInfo& a_volume,
                        MMSMRemoteOpStatus& a_jobState);
    bool addDeviceOfVolume(SMVolSnapInfo& a_job, KXSODiscoveryLists& a_lists, SMVolumeInfo& a_volume,
                           const std::string& a_device, int a_mapMetaDataId);
    int addSnapOfDevice(SMVolSnapInfo& a_job, KXSODiscoveryLists& a_lists, const SMVolumeInfo& a_volume,
                        const std::string& a_device);
    static SMMetaDataInfo partitionDetails(int a_refType, int a_refId, const std::string& a_text);

    // Steps of the job-level mount and unmount.
    enum class GroupCall { Mount, Unmount };
    void checkVolumesForMount(SMVolSnapInfo& a_job);
    void writeBackGroup(KXSOJobLists& a_lists, KXSOMountGroup& a_group, GroupCall a_call, bool a_failed,
                        bool a_progress);
    void storeGroupingRecord(KXSOJobLists& a_lists, const SMMetaDataInfo& a_group);
    void groupCallFailed(const char* a_function, const CRoError& a_result);
    void mountOutcome(SMVolSnapInfo& a_job);
    // Ends a job-level operation after an exception (null: not a KxException).
    void operationFailed(SMVolSnapInfo& a_job, const char* a_function, const KxException* a_exception);
};

// The raw value of a_name in a flat "{key:value,...}" text: the name must
// start a field and be followed by ":"; the value runs to the next "," or
// else to the next "}".
KXSNAP_API bool parseJSONString(std::string a_json, std::string a_name, std::string& a_value);

KXSNAP_API bool isColon(char a_c);

// This host's iSCSI initiator name (IQN), into *a_iqn.
extern "C" KXSNAP_API bool KXSnapOSUtilGetiSCSIIQN(std::string* a_iqn);
