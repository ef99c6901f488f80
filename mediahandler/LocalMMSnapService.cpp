/*
 * Answers snapshot requests inside the process. Job operations pass from volSnapRequest or
 * processVolSnapOperation to serve, which runs them on a fresh RIRISnapHandler and then, where
 * needed, moves the job's multi-host step on. Job records live in a map filled by
 * updateVolumeSnaps; a deleted job's record stays readable until a call for another job drops it.
 * Control host, engine and configuration lookups read the ArrayData store, and calls with no local
 * answer are refused through the reply. One mutex guards the records, the deleted set and the set
 * of jobs being forwarded, and it is not held while a handler runs.
 */
#include "mediahandler/LocalMMSnapService.h"

#include <exception>
#include <optional>

#include "ArrayData.h"
#include "EvDebug.h"
#include "KXMultiHostArbiter.h"
#include "KXPlatformInfo.h"
#include "KXPI_PlatformBase.h"
#include "KxException.h"
#include "RIRISnapHandler.h"
#include "SMControlHostInfo.h"
#include "SMSnapShotEngineInfo.h"

namespace {

const char* const kLabel = "LocalMMSnapService";

bool refuse(const std::string& a_call, MMSnapReply& a_reply)
{
    // Returns false so that a caller can fill the reply and fail in one return statement.
    a_reply.code = LocalMMSnapService::kUnserved;
    a_reply.text = "The local snapshot service does not serve " + a_call + ".";
    return false;
}

// The handler operation that runs a step forwarded with this operation type.
const char* forwardedOperation(SnapShotOpType a_opType)
{
    // A null result makes processVolSnapOperation refuse the step and name the type's number.
    switch (a_opType) {
    case SM_OP_DELETE: return "deleteVolumeSnaps";
    case SM_OP_MOUNT: return "mountVolumes";
    case SM_OP_UNMOUNT: return "unmountVolumes";
    case SM_OP_REVERT: return "revertVolumeSnaps";
    case SM_OP_PREPARE: return "prepareVolumeSnaps";
    case SM_OP_CREATE: return "createVolumeSnaps";
    case SM_OP_RECON: return "reconVolumeSnaps";
    case SM_OP_EXECUTE: return "execVolumeSnaps";
    case SM_OP_PREPARE_REMOTE: return "prepareRemoteSnaps";
    case SM_OP_CREATE_REMOTE: return "createRemoteSnaps";
    case SM_OP_DELETE_REMOTE: return "deleteRemoteSnaps";
    case SM_OP_PRECREATE: return "preCreateVolumeSnaps";
    case SM_OP_POSTCREATE: return "postCreateVolumeSnaps";
    default: return nullptr;
    }
}

// The multi-host step groups the steps of a handler operation ask about, in
// the order they run.
std::vector<MMSMRemoteOpType> stepGroups(const std::string& a_operation, const SMVolSnapInfo& a_record)
{
    auto groups = [](std::initializer_list<int> a_groups) {
        std::vector<MMSMRemoteOpType> out;
        for (int group : a_groups)
            out.push_back(static_cast<MMSMRemoteOpType>(group));
        return out;
    };
    if (a_operation == "prepareVolumeSnaps")
        return groups({0x0200});
    if (a_operation == "createVolumeSnaps")
        return groups({0x1000});
    if (a_operation == "preCreateVolumeSnaps")
        return groups({0x7000});
    if (a_operation == "postCreateVolumeSnaps")
        return groups({0x8000});
    if (a_operation == "mountVolumes")
        return groups({0x2000, 0x2100, 0x2200});
    if (a_operation == "unmountVolumes")
        return groups({0x3000, 0x3100, 0x3200});
    if (a_operation == "deleteVolumeSnaps")
        return groups({0x4000, 0x4100, 0x4200});
    // Bit 0x20000 of the action flags picks the single group 0x6000; without it a revert asks
    // about 0x5000, 0x5100 and 0x5200 in turn.
    if (a_operation == "revertVolumeSnaps")
        return (a_record.getSnapActionFlags() & 0x20000) ? groups({0x6000}) : groups({0x5000, 0x5100, 0x5200});
    // An operation with no groups, such as reconVolumeSnaps, gets an empty list, and
    // answerNextSteps then succeeds without asking.
    return {};
}

// The handler operation that serves a client request of this name.
std::string requestedOperation(const std::string& a_request)
{
    // Only this one name differs; an unknown name passes through and is refused later by serve.
    return a_request == "reconVolumes" ? "reconVolumeSnaps" : a_request;
}

} // namespace

// The default service runs the real handler, uses the shared ArrayData and works on the caller's
// record directly, so a throw leaves the record as far as the handler got.
LocalMMSnapService::LocalMMSnapService() : LocalMMSnapService(handlerOperations(), nullptr, OnThrow::KeepLeft) {}

LocalMMSnapService::LocalMMSnapService(Operations a_operations, ArrayData* a_store, OnThrow a_onThrow)
    : m_operations(std::move(a_operations)), m_store(a_store), m_onThrow(a_onThrow)
{
}

LocalMMSnapService::Operations LocalMMSnapService::handlerOperations()
{
    using Phase = bool (RIRISnapHandler::*)(SMVolSnapInfo&);
    // serve refuses a name that is not in its table, so with these operations a new one needs an
    // entry here before a request can reach it.
    const std::pair<const char*, Phase> phases[] = {
        {"prepareVolumeSnaps", &RIRISnapHandler::prepareVolumeSnaps},
        {"preCreateVolumeSnaps", &RIRISnapHandler::preCreateVolumeSnaps},
        {"createVolumeSnaps", &RIRISnapHandler::createVolumeSnaps},
        {"postCreateVolumeSnaps", &RIRISnapHandler::postCreateVolumeSnaps},
        {"mountVolumes", &RIRISnapHandler::mountVolumes},
        {"unmountVolumes", &RIRISnapHandler::unmountVolumes},
        {"deleteVolumeSnaps", &RIRISnapHandler::deleteVolumeSnaps},
        {"revertVolumeSnaps", &RIRISnapHandler::revertVolumeSnaps},
        {"reconVolumeSnaps", &RIRISnapHandler::reconVolumeSnaps},
        {"execVolumeSnaps", &RIRISnapHandler::execVolumeSnaps},
    };
    Operations operations;
    // The member pointer is copied into each function by an init capture, because C++17 does not
    // let a lambda capture a structured binding by name.
    for (const auto& [name, phase] : phases)
        operations[name] = [phase = phase](RIRISnapHandler& a_handler, SMVolSnapInfo& a_record) {
            return (a_handler.*phase)(a_record);
        };
    return operations;
}

ArrayData& LocalMMSnapService::store() { return m_store ? *m_store : ArrayData::getInstance(); }

bool LocalMMSnapService::storedRecord(int a_jobId, SMVolSnapInfo& a_record) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The record is copied out under the lock, so the caller can work on it freely afterwards;
    // a_record is changed only when the job is found.
    auto it = m_records.find(a_jobId);
    if (it == m_records.end())
        return false;
    a_record = it->second;
    return true;
}

void LocalMMSnapService::noteDeleted(int a_jobId)
{
    // Locals are destroyed in reverse order, so declaring this before the lock means the mutex is
    // released before the records are freed.
    std::vector<SMVolSnapInfo> gone;  // freed after the lock
    std::lock_guard<std::mutex> lock(m_mutex);
    // A job without a stored record has nothing to let go later, so it is not noted.
    if (!m_records.count(a_jobId))
        return;
    // A delete of another job that ended while this one ran is let go now.
    dropDeletedButLocked(a_jobId, gone);
    m_deleted.insert(a_jobId);
}

void LocalMMSnapService::dropDeletedBut(int a_jobId)
{
    std::vector<SMVolSnapInfo> gone;  // freed after the lock
    std::lock_guard<std::mutex> lock(m_mutex);
    dropDeletedButLocked(a_jobId, gone);
}

void LocalMMSnapService::dropDeletedButLocked(int a_jobId, std::vector<SMVolSnapInfo>& a_gone)
{
    // The caller must hold m_mutex. There is nothing to do when the set is empty or holds just
    // this job. With 7 and 8 deleted, a call for 8 takes 7 out of both containers and keeps 8.
    if (m_deleted.empty() || (m_deleted.size() == 1 && m_deleted.count(a_jobId)))
        return;
    for (auto it = m_deleted.begin(); it != m_deleted.end();) {
        if (*it == a_jobId) {
            ++it;
            continue;
        }
        auto record = m_records.find(*it);
        if (record != m_records.end()) {
            a_gone.push_back(std::move(record->second));
            m_records.erase(record);
        }
        it = m_deleted.erase(it);
    }
}

bool LocalMMSnapService::serve(const std::string& a_call, const std::string& a_operation, SMVolSnapInfo& a_record,
                               MMSnapReply& a_reply)
{
    auto it = m_operations.find(a_operation);
    if (it == m_operations.end())
        return refuse(a_call, a_reply);
    const int jobId = a_record.getJobId();
    dropDeletedBut(jobId);
    // A handler per request: two jobs served at once, or a request served
    // inside another, share nothing, and a code left by an earlier job never
    // reads as this one's failure.
    RIRISnapHandler handler;
    // Kept to tell later whether the handler moved the multi-host step itself.
    const MMSMRemoteOpType sentOp = a_record.getRemoteOp();
    const MMSMRemoteOpStatus sentOpStatus = a_record.getRemoteOpStatus();
    // A whole copy only where a throw must leave the record as it was sent.
    std::optional<SMVolSnapInfo> copy;
    if (m_onThrow == OnThrow::KeepSent)
        copy.emplace(a_record);
    SMVolSnapInfo& served = copy ? *copy : a_record;
    bool ok = false;
    try {
        ok = it->second(handler, served);
    } catch (const KxException& error) {
        // An exception ends the request here, before the copy is moved back, so under KeepSent the
        // caller's record stays as sent. An error number of 0 is replaced by kUnserved.
        a_reply.code = error.getErrno() != 0 ? error.getErrno() : kUnserved;
        a_reply.text = a_call + " failed: " + error.formatError();
        EvDebug().DebugLvl(kLabel, -1, static_cast<long long>(jobId), "%s", a_reply.text.c_str());
        return false;
    } catch (const std::exception& error) {
        a_reply.code = kUnserved;
        a_reply.text = a_call + " failed: " + error.what();
        EvDebug().DebugLvl(kLabel, -1, static_cast<long long>(jobId), "%s", a_reply.text.c_str());
        return false;
    }
    // The step is moved on only after a success that left both the remote operation and its status
    // as sent. If either changed, the handler has already moved it, and doing so again could
    // advance it twice.
    if (ok && served.getRemoteOp() == sentOp && served.getRemoteOpStatus() == sentOpStatus)
        ok = answerNextSteps(a_operation, served);
    // Done for failure as well as success, and before the fallback below, which reads the job's
    // error from a_record.
    if (copy)
        a_record = std::move(*copy);
    if (ok)
        return true;
    std::string text;
    // The code comes from the handler, else from the job's error code, else from its status, else
    // it is kUnserved. With 0, 0 and status 5 the reply carries 5; an empty text becomes the
    // call's name followed by "failed".
    int code = handler.getErrCodeAndStr(text);
    if (code == 0) {
        // The handler recorded nothing of its own: the job's error is the answer.
        code = a_record.getErrorCode() != 0 ? a_record.getErrorCode() : a_record.getStatus();
        text = a_record.getErrorString();
    }
    a_reply.code = code != 0 ? code : kUnserved;
    a_reply.text = text.empty() ? a_call + " failed." : text;
    return false;
}

bool LocalMMSnapService::answerNextSteps(const std::string& a_operation, SMVolSnapInfo& a_record)
{
    // The steps the handler ran asked nothing (the simulator's do not): the
    // job's multi-host step moves on as those steps' questions would have
    // moved it, or the caller's next question would run the step again.
    for (MMSMRemoteOpType group : stepGroups(a_operation, a_record)) {
        // WhatNext both answers and advances the record, so the number of questions matters. A
        // group gets at most 16, this one and 15 in the loop; an error leaves the later groups
        // unasked.
        NextStep_t next = KXMultiHostArbiter::WhatNext(group, a_record);
        // Every answer to run here moves the job on within its group, so
        // the questions end; the bound only guards against a broken table.
        for (int asked = 1; next == NEXT_STEP_LOCAL && asked < 16; ++asked)
            next = KXMultiHostArbiter::WhatNext(group, a_record);
        if (next == NEXT_STEP_ERROR)
            return false;
    }
    return true;
}

bool LocalMMSnapService::volSnapRequest(int, const std::string& a_request, SMVolSnapInfo& a_record,
                                        MMSnapReply& a_reply)
{
    if (a_request == "getVolumeSnaps") {
        // The record is both the key and the result: its job id selects the stored copy, which
        // then overwrites it.
        if (storedRecord(a_record.getJobId(), a_record))
            return true;
        return notFound(a_request, "job " + std::to_string(a_record.getJobId()), a_reply);
    }
    const bool ok = serve(a_request, requestedOperation(a_request), a_record, a_reply);
    // Only a successful delete is noted, and the record is not erased yet, so the client can still
    // read the deleted job with getVolumeSnaps.
    if (ok && a_request == "deleteVolumeSnaps")
        noteDeleted(a_record.getJobId());
    return ok;
}

bool LocalMMSnapService::processVolSnapOperation(int, SnapShotOpType a_opType, SMVolSnapInfo& a_record,
                                                 MMSnapReply& a_reply)
{
    const std::string call = "processVolSnapOperation";
    const char* operation = forwardedOperation(a_opType);
    if (!operation)
        return refuse(call + " of operation type " + std::to_string(a_opType), a_reply);
    // Read before the handler runs, so the id erased at the end is the one inserted even if the
    // record changes.
    const int jobId = a_record.getJobId();
    {
        // The inner block frees the lock before serve, which locks the same non-recursive mutex in
        // dropDeletedBut and would otherwise deadlock.
        std::lock_guard<std::mutex> lock(m_mutex);
        // The insert fails when the job is already in the set, so a second forwarded step of one
        // job is refused, while steps of different jobs can run side by side.
        if (!m_forwarding.insert(jobId).second)
            return refuse(call + " of job " + std::to_string(jobId) + " while its forwarded step runs", a_reply);
    }
    bool ok = serve(call, operation, a_record, a_reply);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_forwarding.erase(jobId);
    return ok;
}

bool LocalMMSnapService::updateVolumeSnaps(int, SMVolSnapInfo& a_record, MMSnapReply&)
{
    // Must come before the lock below because it takes the same mutex itself.
    dropDeletedBut(a_record.getJobId());
    std::lock_guard<std::mutex> lock(m_mutex);
    m_records.insert_or_assign(a_record.getJobId(), a_record);
    m_deleted.erase(a_record.getJobId());  // written again: not gone
    return true;
}

bool LocalMMSnapService::executePrePostCommandOnProxy(int, unsigned long, int, int, int&, int&, std::string&,
                                                      MMSnapReply& a_reply)
{
    return refuse("executePrePostCommandOnProxy", a_reply);
}

bool LocalMMSnapService::updateVolumeProgress(int, std::vector<std::shared_ptr<QLSnapOpStat>>&, int,
                                              MMSnapReply&)
{
    // Nobody here watches a job's progress.
    return true;
}

bool LocalMMSnapService::notFound(const std::string& a_call, const std::string& a_key, MMSnapReply& a_reply)
{
    a_reply.code = kUnserved;
    a_reply.text = a_call + ": " + a_key + " is not in the local snapshot service.";
    return false;
}

bool LocalMMSnapService::getControlHostList(int, std::vector<SMControlHostInfo>& a_list, const char* a_vendorName,
                                            MMSnapReply& a_reply)
{
    std::string names;
    store().getArrayList(a_vendorName ? a_vendorName : "", '\n', false, names);
    a_list.clear();
    std::string::size_type start = 0;
    // Only names ended by a newline are taken. In "ab", newline, "cd", newline the ends are at 2
    // and 5, which gives "ab" and "cd"; start must step past the newline before the next search.
    for (auto end = names.find('\n'); end != std::string::npos; start = end + 1, end = names.find('\n', start)) {
        SMControlHostInfo host;
        const std::string name = names.substr(start, end - start);
        // One unknown array fails the whole call; the hosts gathered so far stay in a_list.
        if (!store().getControlHostInfoByNameLocal(name.c_str(), host, false))
            return notFound("getControlHostList", "array " + name, a_reply);
        a_list.push_back(std::move(host));
    }
    return true;
}

bool LocalMMSnapService::getControlHostInfoByHostName(int, const char* a_hostName, SMControlHostInfo& a_record,
                                                      MMSnapReply& a_reply)
{
    const std::string name = a_hostName ? a_hostName : "";
    // The last argument, false, looks the host up by name; getControlHostInfoByArrayId passes true
    // to search by array id.
    if (store().getControlHostInfoByNameLocal(name.c_str(), a_record, false))
        return true;
    return notFound("getControlHostInfoByHostName", "control host " + name, a_reply);
}

bool LocalMMSnapService::getControlHostInfoByArrayId(int, const char* a_arrayId, SMControlHostInfo& a_record,
                                                     MMSnapReply& a_reply)
{
    const std::string id = a_arrayId ? a_arrayId : "";
    if (store().getControlHostInfoByNameLocal(id.c_str(), a_record, true))
        return true;
    return notFound("getControlHostInfoByArrayId", "array id " + id, a_reply);
}

bool LocalMMSnapService::getControlHostInfo(int a_platformKind, int, SMControlHostInfo& a_record,
                                            MMSnapReply& a_reply)
{
    // The id is read from the same record that the lookup then fills; a failure is reported under
    // the name of the called method.
    return getControlHostByControlHostId(a_platformKind, a_record.getControlHostId(), a_record, a_reply);
}

bool LocalMMSnapService::getControlHostByControlHostId(int, int a_controlHostId, SMControlHostInfo& a_record,
                                                       MMSnapReply& a_reply)
{
    if (store().getControlHostInfoById(a_controlHostId, a_record))
        return true;
    return notFound("getControlHostByControlHostId", "control host id " + std::to_string(a_controlHostId), a_reply);
}

bool LocalMMSnapService::getControlHostByClientId(int, int, SMControlHostInfo&, MMSnapReply& a_reply)
{
    return refuse("getControlHostByClientId", a_reply);
}

bool LocalMMSnapService::getSnapShotEngineList(int, std::vector<SMSnapShotEngineInfo>& a_list, int,
                                               MMSnapReply&)
{
    // The old content is dropped first, so a store without engines gives an empty list and
    // success.
    a_list.clear();
    for (const MM_SMSnapShotEngineInfo& engine : store().getEngineList())
        a_list.emplace_back(engine);
    return true;
}

bool LocalMMSnapService::getAutoSnapShotEngineList(int, std::vector<SMSnapShotEngineInfo>&, int, MMSnapReply& a_reply)
{
    return refuse("getAutoSnapShotEngineList", a_reply);
}

bool LocalMMSnapService::getArrayConfigValueInt(int, int a_controlHostId, const std::string& a_key, int& a_value,
                                                MMSnapReply& a_reply)
{
    if (store().getArrayConfigValueInt(a_controlHostId, a_key, a_value))
        return true;
    return notFound("getArrayConfigValueInt",
                    "value " + a_key + " of control host id " + std::to_string(a_controlHostId), a_reply);
}

bool LocalMMSnapService::updateArrayConfigValueInt(int, int, const char*, int, int, MMSnapReply& a_reply)
{
    // The service only reads the store, so a request to change an array setting is refused.
    return refuse("updateArrayConfigValueInt", a_reply);
}

bool LocalMMSnapService::getArrayConfigs(int, int, SMVolSnapInfo&, MMSnapReply& a_reply)
{
    return refuse("getArrayConfigs", a_reply);
}

bool LocalMMSnapService::getArrayConfigs(int, SMControlHostInfo&, MMSnapReply& a_reply)
{
    return refuse("getArrayConfigs", a_reply);
}

bool LocalMMSnapService::getMetaDataUsingSnapJobCopy(int, int64_t, int, int, int, std::list<std::string>&,
                                                     MMSnapReply& a_reply)
{
    // A refused call leaves its output arguments untouched, so callers must look at the result
    // before they use the list.
    return refuse("getMetaDataUsingSnapJobCopy", a_reply);
}

bool LocalMMSnapService::getMetaDataUsingCloneJob(int, int64_t, int, int, std::list<std::string>&,
                                                  MMSnapReply& a_reply)
{
    return refuse("getMetaDataUsingCloneJob", a_reply);
}

bool LocalMMSnapService::convertTestCloneToPermanentClone(int, int64_t, MMSnapReply& a_reply)
{
    return refuse("convertTestCloneToPermanentClone", a_reply);
}

bool LocalMMSnapService::addTestCloneDetailsReq(int, std::vector<QLTestCloneInfo>&, int, MMSnapReply& a_reply)
{
    return refuse("addTestCloneDetailsReq", a_reply);
}

bool LocalMMSnapService::updateArrayClientId(int, int, const std::string&, int, MMSnapReply& a_reply)
{
    return refuse("updateArrayClientId", a_reply);
}

bool LocalMMSnapService::extendSnapVolumeMountList(int, std::vector<QLVolMountRsrvInfo>&, int, MMSnapReply& a_reply)
{
    return refuse("extendSnapVolumeMountList", a_reply);
}

bool LocalMMSnapService::processDetachVMDisk(int, SMAppAwareSnapInfo&, MMSnapReply& a_reply)
{
    return refuse("processDetachVMDisk", a_reply);
}

bool LocalMMSnapService::getArrayInfo(int, const char* a_request, QLArrayInfo&, MMSnapReply& a_reply)
{
    // The reply names the caller's own request, or this method when the pointer is null.
    return refuse(a_request ? a_request : "getArrayInfo", a_reply);
}

bool LocalMMSnapService::activeSnapOperation(int, long long, int, SMActiveSnapInfoMsg&, MMSnapReply& a_reply)
{
    return refuse("activeSnapOperation", a_reply);
}

bool LocalMMSnapService::getArrayControllerList(int, int, std::vector<SMArrayControllerInfo>&, std::string&,
                                                const std::vector<int>&, MMSnapReply& a_reply)
{
    return refuse("getArrayControllerList", a_reply);
}

bool localMMSnapServiceSelected()
{
    bool on = false;
    KXPlatformInfo info;
    // The setting must both be found and be true; a missing one leaves the service off.
    return info.getBoolean(kPlatformSection, kLocalSnapServiceSetting, &on) && on;
}

MMSnapService& localMMSnapService()
{
    // The static is initialized once even when threads race for the first call, and since the
    // object is not deleted its destructor does not run at exit.
    static LocalMMSnapService* service = new LocalMMSnapService;  // lives until the process ends
    return *service;
}
