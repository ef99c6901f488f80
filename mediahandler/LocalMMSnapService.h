#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "MMS2BaseError.h"
#include "SMVolSnapInfo.h"
#include "platform/services/MMSnapService.h"

class ArrayData;
class RIRISnapHandler;

// The central server's snapshot service served in this process: each job
// request runs the matching media-side handler operation on a handler of its
// own, look-ups come from the local array configuration, and the records
// sent with updateVolumeSnaps are kept in memory per job. The handler calls
// back into the service while it serves a request, so no lock is held while
// an operation runs. Requests it cannot serve fail with kUnserved and a text
// naming the call.
class LocalMMSnapService : public MMSnapService {
public:
    // Our own code for a request the local service does not serve.
    static constexpr int kUnserved = MMS2BaseError::kLocalServiceUnserved;

    // One handler operation, run on the record of a request.
    using Operation = std::function<bool(RIRISnapHandler&, SMVolSnapInfo&)>;
    // By the handler's operation name ("prepareVolumeSnaps", "reconVolumeSnaps", ...).
    using Operations = std::map<std::string, Operation>;

    // What the record of a request holds when its operation throws.
    enum class OnThrow {
        // The record as it was sent, as a media server's failed answer
        // leaves it: the operation runs on a copy of the record.
        KeepSent,
        // The record as the operation left it: the operation runs on the
        // caller's record itself. For operations that catch what their steps
        // throw, as the handler's phases do (the job then fails with the
        // phase's code on the record as the phase left it).
        KeepLeft,
    };

    // The handler's operations, on the caller's record; look-ups from the
    // process's local store.
    LocalMMSnapService();
    // a_store null: the process's local store, taken when first asked.
    LocalMMSnapService(Operations a_operations, ArrayData* a_store, OnThrow a_onThrow = OnThrow::KeepSent);

    // The handler operations that serve job requests.
    static Operations handlerOperations();

    // The record last sent for a job with updateVolumeSnaps.
    bool storedRecord(int a_jobId, SMVolSnapInfo& a_record) const;

    bool getControlHostList(int a_platformKind, std::vector<SMControlHostInfo>& a_list, const char* a_vendorName,
                            MMSnapReply& a_reply) override;
    bool getControlHostInfoByHostName(int a_platformKind, const char* a_hostName, SMControlHostInfo& a_record,
                                      MMSnapReply& a_reply) override;
    bool getControlHostInfoByArrayId(int a_platformKind, const char* a_arrayId, SMControlHostInfo& a_record,
                                     MMSnapReply& a_reply) override;
    bool getControlHostInfo(int a_platformKind, int a_lookupType, SMControlHostInfo& a_record,
                            MMSnapReply& a_reply) override;
    bool getControlHostByControlHostId(int a_platformKind, int a_controlHostId, SMControlHostInfo& a_record,
                                       MMSnapReply& a_reply) override;
    bool getControlHostByClientId(int a_platformKind, int a_clientId, SMControlHostInfo& a_record,
                                  MMSnapReply& a_reply) override;
    bool getSnapShotEngineList(int a_platformKind, std::vector<SMSnapShotEngineInfo>& a_list, int a_flag,
                               MMSnapReply& a_reply) override;
    bool getAutoSnapShotEngineList(int a_platformKind, std::vector<SMSnapShotEngineInfo>& a_list, int a_type,
                                   MMSnapReply& a_reply) override;
    bool getArrayConfigValueInt(int a_platformKind, int a_controlHostId, const std::string& a_key, int& a_value,
                                MMSnapReply& a_reply) override;
    bool updateArrayConfigValueInt(int a_platformKind, int a_controlHostId, const char* a_key, int a_value,
                                   int a_flag, MMSnapReply& a_reply) override;
    bool getArrayConfigs(int a_platformKind, int a_controlHostId, SMVolSnapInfo& a_record,
                         MMSnapReply& a_reply) override;
    bool getArrayConfigs(int a_platformKind, SMControlHostInfo& a_record, MMSnapReply& a_reply) override;
    bool updateVolumeSnaps(int a_platformKind, SMVolSnapInfo& a_record, MMSnapReply& a_reply) override;
    bool processVolSnapOperation(int a_platformKind, SnapShotOpType a_opType, SMVolSnapInfo& a_record,
                                 MMSnapReply& a_reply) override;
    bool volSnapRequest(int a_platformKind, const std::string& a_request, SMVolSnapInfo& a_record,
                        MMSnapReply& a_reply) override;
    bool getMetaDataUsingSnapJobCopy(int a_platformKind, int64_t a_jobId, int a_copyId, int a_metaDataType,
                                     int a_refType, std::list<std::string>& a_texts, MMSnapReply& a_reply) override;
    bool getMetaDataUsingCloneJob(int a_platformKind, int64_t a_cloneJobId, int a_metaDataType, int a_refType,
                                  std::list<std::string>& a_texts, MMSnapReply& a_reply) override;
    bool convertTestCloneToPermanentClone(int a_platformKind, int64_t a_cloneJobId, MMSnapReply& a_reply) override;
    bool addTestCloneDetailsReq(int a_platformKind, std::vector<QLTestCloneInfo>& a_list, int a_flags,
                                MMSnapReply& a_reply) override;
    bool updateArrayClientId(int a_platformKind, int a_arrayNum, const std::string& a_arrayName, int a_clientId,
                             MMSnapReply& a_reply) override;
    bool extendSnapVolumeMountList(int a_platformKind, std::vector<QLVolMountRsrvInfo>& a_list, int a_flags,
                                   MMSnapReply& a_reply) override;
    bool processDetachVMDisk(int a_platformKind, SMAppAwareSnapInfo& a_request, MMSnapReply& a_reply) override;
    bool getArrayInfo(int a_platformKind, const char* a_request, QLArrayInfo& a_record,
                      MMSnapReply& a_reply) override;
    bool activeSnapOperation(int a_platformKind, long long a_jobId, int a_opType, SMActiveSnapInfoMsg& a_msg,
                             MMSnapReply& a_reply) override;
    bool getArrayControllerList(int a_platformKind, int a_arrayNumber, std::vector<SMArrayControllerInfo>& a_list,
                                std::string& a_text, const std::vector<int>& a_args, MMSnapReply& a_reply) override;
    bool executePrePostCommandOnProxy(int a_platformKind, unsigned long a_subclientId, int a_phase, int a_jobId,
                                      int& a_status, int& a_exitCode, std::string& a_text,
                                      MMSnapReply& a_reply) override;
    bool updateVolumeProgress(int a_platformKind, std::vector<std::shared_ptr<QLSnapOpStat>>& a_stats, int a_count,
                              MMSnapReply& a_reply) override;

private:
    ArrayData& store();
    // Runs handler operation a_operation for the request a_call on a_record
    // (on a copy of it when a throw must leave it as sent) and answers with
    // the record the handler left.
    bool serve(const std::string& a_call, const std::string& a_operation, SMVolSnapInfo& a_record,
               MMSnapReply& a_reply);
    // Asks the arbiter the questions the steps of a_operation ask; false
    // when it answers with an error, which it puts on the record.
    static bool answerNextSteps(const std::string& a_operation, SMVolSnapInfo& a_record);
    bool notFound(const std::string& a_call, const std::string& a_key, MMSnapReply& a_reply);
    // Notes the job as gone once a delete request for it succeeded (its
    // record is the one that delete wrote); it is then the only one kept.
    void noteDeleted(int a_jobId);
    // Lets go of the records of the jobs noted as gone, but a_jobId's: its
    // answer may still be asked for until another job's request comes.
    void dropDeletedBut(int a_jobId);
    // The same with m_mutex held; the records let go move to a_gone.
    void dropDeletedButLocked(int a_jobId, std::vector<SMVolSnapInfo>& a_gone);

    const Operations m_operations;
    ArrayData* m_store;
    const OnThrow m_onThrow;
    mutable std::mutex m_mutex;
    // By job id, guarded by m_mutex.
    std::unordered_map<int, SMVolSnapInfo> m_records;
    // Jobs whose records a delete removed, guarded by m_mutex.
    std::unordered_set<int> m_deleted;
    // Jobs whose forwarded step is being served, guarded by m_mutex: a step
    // forwarded again while it runs would never end.
    std::set<int> m_forwarding;
};
