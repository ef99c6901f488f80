#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "SMRecordTypes.h"

class QLTestCloneInfo;
class QLVolMountRsrvInfo;
class SMAppAwareSnapInfo;
class QLArrayInfo;
class QLSnapOpStat;
class SMActiveSnapInfoMsg;
class SMArrayControllerInfo;
class SMControlHostInfo;
class SMSnapShotEngineInfo;
class SMVolSnapInfo;

// The error of a failed request to the central server.
struct MMSnapReply {
    int code = 0;
    std::string text;
};

// What KXMMSnapAPI needs of the central server's snapshot service. Each
// request returns true on success; on failure it fills a_reply.
class MMSnapService {
public:
    virtual ~MMSnapService() = default;

    virtual bool getControlHostList(int a_platformKind, std::vector<SMControlHostInfo>& a_list,
                                    const char* a_vendorName, MMSnapReply& a_reply) = 0;
    virtual bool getControlHostInfoByHostName(int a_platformKind, const char* a_hostName,
                                              SMControlHostInfo& a_record, MMSnapReply& a_reply) = 0;
    virtual bool getControlHostInfoByArrayId(int a_platformKind, const char* a_arrayId,
                                             SMControlHostInfo& a_record, MMSnapReply& a_reply) = 0;
    virtual bool getControlHostInfo(int a_platformKind, int a_lookupType, SMControlHostInfo& a_record,
                                    MMSnapReply& a_reply) = 0;
    virtual bool getControlHostByControlHostId(int a_platformKind, int a_controlHostId,
                                               SMControlHostInfo& a_record, MMSnapReply& a_reply) = 0;
    virtual bool getControlHostByClientId(int a_platformKind, int a_clientId, SMControlHostInfo& a_record,
                                          MMSnapReply& a_reply) = 0;
    virtual bool getSnapShotEngineList(int a_platformKind, std::vector<SMSnapShotEngineInfo>& a_list,
                                       int a_flag, MMSnapReply& a_reply) = 0;
    // The engines registered for the SCSI vendors the list's entries name;
    // a_type 1 or 2 is the kind of automatic selection.
    virtual bool getAutoSnapShotEngineList(int a_platformKind, std::vector<SMSnapShotEngineInfo>& a_list, int a_type,
                                           MMSnapReply& a_reply) = 0;
    virtual bool getArrayConfigValueInt(int a_platformKind, int a_controlHostId, const std::string& a_key,
                                        int& a_value, MMSnapReply& a_reply) = 0;
    virtual bool updateArrayConfigValueInt(int a_platformKind, int a_controlHostId, const char* a_key,
                                           int a_value, int a_flag, MMSnapReply& a_reply) = 0;
    virtual bool getArrayConfigs(int a_platformKind, int a_controlHostId, SMVolSnapInfo& a_record,
                                 MMSnapReply& a_reply) = 0;
    virtual bool getArrayConfigs(int a_platformKind, SMControlHostInfo& a_record, MMSnapReply& a_reply) = 0;
    virtual bool updateVolumeSnaps(int a_platformKind, SMVolSnapInfo& a_record, MMSnapReply& a_reply) = 0;
    virtual bool processVolSnapOperation(int a_platformKind, SnapShotOpType a_opType, SMVolSnapInfo& a_record,
                                         MMSnapReply& a_reply) = 0;
    // One of the client's job-phase requests, named as on KXMMSnapAPI
    // ("prepareVolumeSnaps", "mountVolumes", ...).
    virtual bool volSnapRequest(int a_platformKind, const std::string& a_request, SMVolSnapInfo& a_record,
                                MMSnapReply& a_reply) = 0;
    virtual bool getMetaDataUsingSnapJobCopy(int a_platformKind, int64_t a_jobId, int a_copyId, int a_metaDataType,
                                             int a_refType, std::list<std::string>& a_texts,
                                             MMSnapReply& a_reply) = 0;
    virtual bool getMetaDataUsingCloneJob(int a_platformKind, int64_t a_cloneJobId, int a_metaDataType,
                                          int a_refType, std::list<std::string>& a_texts, MMSnapReply& a_reply) = 0;
    virtual bool convertTestCloneToPermanentClone(int a_platformKind, int64_t a_cloneJobId,
                                                  MMSnapReply& a_reply) = 0;
    virtual bool addTestCloneDetailsReq(int a_platformKind, std::vector<QLTestCloneInfo>& a_list, int a_flags,
                                        MMSnapReply& a_reply) = 0;
    virtual bool updateArrayClientId(int a_platformKind, int a_arrayNum, const std::string& a_arrayName,
                                     int a_clientId, MMSnapReply& a_reply) = 0;
    virtual bool extendSnapVolumeMountList(int a_platformKind, std::vector<QLVolMountRsrvInfo>& a_list, int a_flags,
                                           MMSnapReply& a_reply) = 0;
    virtual bool processDetachVMDisk(int a_platformKind, SMAppAwareSnapInfo& a_request, MMSnapReply& a_reply) = 0;
    // One of the array look-ups, named by a_request ("getArrayInfoByArrayNum",
    // "getArrayInfoByHostName", "getArrayInfoByArrayId", "getArrayInfoByClientId",
    // "getArrayInfoByClientName"); a_record carries the search value and
    // receives the array.
    virtual bool getArrayInfo(int a_platformKind, const char* a_request, QLArrayInfo& a_record,
                              MMSnapReply& a_reply) = 0;
    virtual bool activeSnapOperation(int a_platformKind, long long a_jobId, int a_opType, SMActiveSnapInfoMsg& a_msg,
                                     MMSnapReply& a_reply) = 0;
    virtual bool getArrayControllerList(int a_platformKind, int a_arrayNumber,
                                        std::vector<SMArrayControllerInfo>& a_list, std::string& a_text,
                                        const std::vector<int>& a_args, MMSnapReply& a_reply) = 0;
    // Progress of a job's volumes. A service that does not take progress
    // reports refuses it as not configured.
    virtual bool updateVolumeProgress(int a_platformKind, std::vector<std::shared_ptr<QLSnapOpStat>>& a_stats,
                                      int a_count, MMSnapReply& a_reply);
    // Has the proxy host run a subclient's pre- or post-snapshot script with
    // the argument suffix in a_text; the run's status, the script's exit
    // code and, in a_text, the error text come back. Refused unless a
    // service answers it.
    virtual bool executePrePostCommandOnProxy(int a_platformKind, unsigned long a_subclientId, int a_phase,
                                              int a_jobId, int& a_status, int& a_exitCode, std::string& a_text,
                                              MMSnapReply& a_reply);
};

// The process-wide service: one a test installed; else, with the setting
// below on, the local service; else one that refuses every request, since
// no central server is configured here.
MMSnapService& mmSnapService();

// The setting (section "Platform", boolean, default off) that serves the
// central server's requests in this process (localMMSnapService), read at
// every request.
constexpr const char* kLocalSnapServiceSetting = "bLocalSnapService";
bool localMMSnapServiceSelected();
// The service that runs each request through the media-side handler in this
// process; defined beside the handler.
MMSnapService& localMMSnapService();

class ScopedMMSnapService {
public:
    explicit ScopedMMSnapService(MMSnapService& a_service);
    ~ScopedMMSnapService();
    ScopedMMSnapService(const ScopedMMSnapService&) = delete;
    ScopedMMSnapService& operator=(const ScopedMMSnapService&) = delete;

private:
    MMSnapService* m_previous;
};
