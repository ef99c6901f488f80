#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "KxSnapExport.h"
#include "SMRecordTypes.h"
#include "SMActiveSnapInfo.h"
#include "SMArrayControllerInfo.h"

class QLTestCloneInfo;
class QLVolMountRsrvInfo;
class SMAppAwareSnapInfo;
class QLArrayInfo;
class QLSnapOpStat;
class SMControlHostInfo;
class SMSnapShotEngineInfo;
class SMVolSnapInfo;

// The media-management client of the central server's snapshot service.
// Every request answers true on success; a failed one keeps its error for
// getErrCodeAndString until the next request.
class KXSNAP_API KXMMSnapAPI {
public:
    // a_platformKind: 1 media server, 2 client, 4 anything else.
    explicit KXMMSnapAPI(int a_platformKind);
    ~KXMMSnapAPI();
    KXMMSnapAPI(const KXMMSnapAPI&) = delete;
    KXMMSnapAPI& operator=(const KXMMSnapAPI&) = delete;

    int getPlatformKind() const { return m_platformKind; }

    bool getControlHostList(std::vector<SMControlHostInfo>& a_list, const char* a_vendorName);
    bool getControlHostInfoByHostName(const char* a_hostName, SMControlHostInfo& a_record);
    bool getControlHostInfoByArrayId(const char* a_arrayId, SMControlHostInfo& a_record);
    // Sends a_record (control-host id, reserve fields) and overwrites it with the answer.
    bool getControlHostInfo(int a_lookupType, SMControlHostInfo& a_record);
    bool getControlHostByControlHostId(int a_controlHostId, SMControlHostInfo& a_record);
    bool getControlHostByClientId(int a_clientId, SMControlHostInfo& a_record);
    bool getSnapShotEngineList(std::vector<SMSnapShotEngineInfo>& a_list, int a_flag);
    // Fills a_list, one entry per SCSI vendor name, with the engines
    // registered for those vendors.
    bool getAutoSnapShotEngineList(std::vector<SMSnapShotEngineInfo>& a_list, int a_type);
    bool getArrayConfigValueInt(int a_controlHostId, const std::string& a_key, int& a_value);
    bool updateArrayConfigValueInt(int a_controlHostId, const char* a_key, const int& a_value, int a_flag);
    // Every configuration value of one control host, into the job record.
    bool getArrayConfigs(int a_controlHostId, SMVolSnapInfo& a_record);
    // The request carries the control-host id; the reply fills the reserve text.
    bool getArrayConfigs(SMControlHostInfo& a_record);
    bool updateVolumeSnaps(SMVolSnapInfo& a_record);
    bool updateVolumeProgress(std::vector<std::shared_ptr<QLSnapOpStat>>& a_stats, const int& a_count);
    // Has the media manager run one multi-host step of the job on the host
    // the record names; the record comes back with the step's outcome.
    bool processVolSnapOperation(SnapShotOpType a_opType, SMVolSnapInfo& a_record);
    // The array with this search value, into a_record (which also carries
    // the copy and application the configuration values are asked for).
    // A record the server answers with an error code of its own is a
    // success of the request: the caller checks QLArrayInfo::getErrorCode.
    bool getArrayInfoByArrayNum(int a_arrayNum, QLArrayInfo& a_record);
    bool getArrayInfoByHostName(const std::string& a_hostName, QLArrayInfo& a_record);
    bool getArrayInfoByArrayId(const std::string& a_arrayId, QLArrayInfo& a_record);
    bool getArrayInfoByClientId(int a_clientId, QLArrayInfo& a_record);
    bool getArrayInfoByClientName(const std::string& a_clientName, QLArrayInfo& a_record);
    // Sends a_msg under the job id; the reply fills its list, error code and
    // text. Non-zero on success.
    int activeSnapOperation(long long a_jobId, SMActiveSnapReqOpType a_opType, SMActiveSnapInfoMsg& a_msg);
    // The media hosts controlling an array; 0 on success.
    int getArrayControllerList(int a_arrayNumber, std::vector<SMArrayControllerInfo>& a_list, std::string& a_text,
                               int a_arg4, int a_arg5, int a_arg6, int a_arg7);

    // The client's job-phase requests: the record goes to the central
    // server's snapshot service and comes back updated.
    bool prepareVolumeSnaps(SMVolSnapInfo& a_record);
    bool prepareRemoteSnaps(SMVolSnapInfo& a_record);
    bool createRemoteSnaps(SMVolSnapInfo& a_record);
    bool deleteVolumeSnaps(SMVolSnapInfo& a_record);
    bool deleteRemoteSnaps(SMVolSnapInfo& a_record);
    bool mountVolumes(SMVolSnapInfo& a_record);
    bool unmountVolumes(SMVolSnapInfo& a_record);
    bool revertVolumeSnaps(SMVolSnapInfo& a_record);
    bool reconVolumes(SMVolSnapInfo& a_record);
    bool getVolumeSnaps(SMVolSnapInfo& a_record);

    // The client's service requests.
    bool getMetaDataUsingSnapJobCopy(int64_t a_jobId, int a_copyId, int a_metaDataType, int a_refType,
                                     std::list<std::string>& a_texts);
    bool getMetaDataUsingCloneJob(int64_t a_cloneJobId, int a_metaDataType, int a_refType,
                                  std::list<std::string>& a_texts);
    bool convertTestCloneToPermanentClone(int64_t a_cloneJobId);
    bool addTestCloneDetailsReq(std::vector<QLTestCloneInfo>& a_list, int a_flags);
    bool updateArrayClientId(int a_arrayNum, const std::string& a_arrayName, int a_clientId);
    bool extendSnapVolumeMountList(std::vector<QLVolMountRsrvInfo>& a_list, int a_flags);
    bool processDetachVMDisk(SMAppAwareSnapInfo& a_request);
    // Runs a subclient's script on the proxy host. 0 when the request was
    // answered (a_status, a_exitCode and the error text in a_text filled),
    // else the failure's code.
    int executePrePostCommandOnProxy(unsigned long a_subclientId, int a_phase, int a_jobId, int& a_status,
                                     int& a_exitCode, std::string& a_text);

    // The last error: its number as the result, its text into a_text.
    int getErrCodeAndString(std::string& a_text) const;
    // The last error number into a_code; returns it as well.
    int GetErrorCode(int& a_code) const;

private:
    bool keep(bool a_ok, int a_code, std::string a_text);
    bool volSnapRequest(const char* a_request, SMVolSnapInfo& a_record);
    bool arrayInfo(const char* a_request, QLArrayInfo& a_record);

    int m_platformKind;
    int m_errCode = 0;
    std::string m_errString;
};
