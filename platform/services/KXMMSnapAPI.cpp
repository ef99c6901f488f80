/*
 * Sends snapshot and array requests to a central server through a replaceable MMSnapService and
 * remembers how the last one ended. A KXMMSnapAPI request adds the platform kind, calls the
 * service that mmSnapService picks and passes the outcome to keep, which sets the error code and
 * text that callers read afterwards. The service writes its answer into the caller's own record.
 * For job requests a JobRequestShape therefore notes the job id and the volumes before the call
 * and compares them with the answer after it, so that an answer about another job counts as a
 * failure.
 */
#include "KXMMSnapAPI.h"

#include <atomic>
#include <cstring>
#include <vector>

#include "EvDebug.h"
#include "MMS2BaseError.h"
#include "QLArrayInfo.h"
#include "SMVolSnapInfo.h"
#include "platform/services/MMSnapService.h"

namespace {

// No central server is reachable from this build: every request fails with
// a code and a text that say so, so nothing passes for a success.
class NotConfiguredMMSnapService : public MMSnapService {
public:
    // The refusing methods leave their unnamed parameters alone: the caller's lists and records
    // stay as they were passed, and the reply alone tells what happened.
    bool getControlHostList(int, std::vector<SMControlHostInfo>&, const char*, MMSnapReply& a_reply) override
    {
        return refuse("getControlHostList", a_reply);
    }
    bool getControlHostInfoByHostName(int, const char*, SMControlHostInfo&, MMSnapReply& a_reply) override
    {
        return refuse("getControlHostInfoByHostName", a_reply);
    }
    bool getControlHostInfoByArrayId(int, const char*, SMControlHostInfo&, MMSnapReply& a_reply) override
    {
        return refuse("getControlHostInfoByArrayId", a_reply);
    }
    bool getControlHostInfo(int, int, SMControlHostInfo&, MMSnapReply& a_reply) override
    {
        return refuse("getControlHostInfo", a_reply);
    }
    bool getControlHostByControlHostId(int, int, SMControlHostInfo&, MMSnapReply& a_reply) override
    {
        return refuse("getControlHostByControlHostId", a_reply);
    }
    bool getControlHostByClientId(int, int, SMControlHostInfo&, MMSnapReply& a_reply) override
    {
        return refuse("getControlHostByClientId", a_reply);
    }
    bool getSnapShotEngineList(int, std::vector<SMSnapShotEngineInfo>&, int, MMSnapReply& a_reply) override
    {
        return refuse("getSnapShotEngineList", a_reply);
    }
    bool getAutoSnapShotEngineList(int, std::vector<SMSnapShotEngineInfo>&, int, MMSnapReply& a_reply) override
    {
        return refuse("getAutoSnapShotEngineList", a_reply);
    }
    bool getArrayConfigValueInt(int, int, const std::string&, int&, MMSnapReply& a_reply) override
    {
        return refuse("getArrayConfigValueInt", a_reply);
    }
    bool updateArrayConfigValueInt(int, int, const char*, int, int, MMSnapReply& a_reply) override
    {
        return refuse("updateArrayConfigValueInt", a_reply);
    }
    bool getArrayConfigs(int, int, SMVolSnapInfo&, MMSnapReply& a_reply) override
    {
        return refuse("getArrayConfigs", a_reply);
    }
    bool getArrayConfigs(int, SMControlHostInfo&, MMSnapReply& a_reply) override
    {
        return refuse("getArrayConfigs", a_reply);
    }
    bool updateVolumeSnaps(int, SMVolSnapInfo&, MMSnapReply& a_reply) override
    {
        return refuse("updateVolumeSnaps", a_reply);
    }
    bool processVolSnapOperation(int, SnapShotOpType, SMVolSnapInfo&, MMSnapReply& a_reply) override
    {
        return refuse("processVolSnapOperation", a_reply);
    }
    // One entry point serves several requests, so the text names the request that was passed in
    // and not this method.
    bool volSnapRequest(int, const std::string& a_request, SMVolSnapInfo&, MMSnapReply& a_reply) override
    {
        return refuse(a_request.c_str(), a_reply);
    }
    bool getMetaDataUsingSnapJobCopy(int, int64_t, int, int, int, std::list<std::string>&,
                                     MMSnapReply& a_reply) override
    {
        return refuse("getMetaDataUsingSnapJobCopy", a_reply);
    }
    bool getMetaDataUsingCloneJob(int, int64_t, int, int, std::list<std::string>&, MMSnapReply& a_reply) override
    {
        return refuse("getMetaDataUsingCloneJob", a_reply);
    }
    bool convertTestCloneToPermanentClone(int, int64_t, MMSnapReply& a_reply) override
    {
        return refuse("convertTestCloneToPermanentClone", a_reply);
    }
    bool addTestCloneDetailsReq(int, std::vector<QLTestCloneInfo>&, int, MMSnapReply& a_reply) override
    {
        return refuse("addTestCloneDetailsReq", a_reply);
    }
    bool updateArrayClientId(int, int, const std::string&, int, MMSnapReply& a_reply) override
    {
        return refuse("updateArrayClientId", a_reply);
    }
    bool extendSnapVolumeMountList(int, std::vector<QLVolMountRsrvInfo>&, int, MMSnapReply& a_reply) override
    {
        return refuse("extendSnapVolumeMountList", a_reply);
    }
    bool processDetachVMDisk(int, SMAppAwareSnapInfo&, MMSnapReply& a_reply) override
    {
        return refuse("processDetachVMDisk", a_reply);
    }
    bool getArrayInfo(int, const char* a_request, QLArrayInfo&, MMSnapReply& a_reply) override
    {
        return refuse(a_request, a_reply);
    }
    bool activeSnapOperation(int, long long, int, SMActiveSnapInfoMsg&, MMSnapReply& a_reply) override
    {
        return refuse("activeSnapOperation", a_reply);
    }
    bool getArrayControllerList(int, int, std::vector<SMArrayControllerInfo>&, std::string&, const std::vector<int>&,
                                MMSnapReply& a_reply) override
    {
        return refuse("getArrayControllerList", a_reply);
    }

private:
    // Returns false so that each method above can refuse in one statement. For mountVolumes the
    // text reads: No central server is configured on this host: mountVolumes cannot be sent.
    static bool refuse(const char* a_request, MMSnapReply& a_reply)
    {
        a_reply.code = MMS2BaseError::kServiceNotConfigured;
        a_reply.text = std::string("No central server is configured on this host: ") + a_request +
                       " cannot be sent.";
        return false;
    }
};

NotConfiguredMMSnapService& notConfigured()
{
    static NotConfiguredMMSnapService* service = new NotConfiguredMMSnapService;  // lives until the process ends
    return *service;
}

// Null until a ScopedMMSnapService installs a service. The atomic protects the pointer, not the
// object behind it, which must outlive the calls made through it.
std::atomic<MMSnapService*> g_current{nullptr};

// What the central server's answer to a job request keeps of the request:
// the job (when the request named one), its number of volumes and every
// volume that has an id. Lists of snapshots, maps, metadata and engines may
// grow, and new entries may get ids.
class JobRequestShape {
public:
    // Build this before the service call: the answer goes into the same record, and afterwards
    // there would be nothing left to compare with. It copies plain numbers and keeps no reference
    // to a_job.
    explicit JobRequestShape(const SMVolSnapInfo& a_job) : m_jobId(a_job.getJobId()), m_volumes(a_job.numOfVolume())
    {
        m_volumeIds.reserve(static_cast<size_t>(m_volumes));
        // A volume with id 0 or below cannot be looked up later, so it counts in the total alone.
        // Volumes with the ids 11, 0 and 12 give m_volumes 3 and m_volumeIds 11 and 12.
        for (auto it = a_job.volumeListBegin(); it != a_job.volumeListEnd(); ++it)
            if (it->getSMVolumeId() > 0)
                m_volumeIds.push_back(it->getSMVolumeId());
    }

    // False, with the reply's code and text, when a_answer is about another job.
    bool check(const char* a_request, const SMVolSnapInfo& a_answer, MMSnapReply& a_reply) const
    {
        // This pointer doubles as the result: null means that the answer fits. The tests go from
        // the job down to the single volumes and stop at the first mismatch, so the log names one
        // cause.
        const char* why = nullptr;
        int wanted = 0;
        int got = 0;
        // A request with a job id of 0 or below named no job, so the answer may carry whatever id
        // the server chose.
        if (m_jobId > 0 && a_answer.getJobId() != m_jobId) {
            why = "job id";
            wanted = m_jobId;
            got = a_answer.getJobId();
        } else if (a_answer.numOfVolume() != m_volumes) {
            why = "number of volumes";
            wanted = m_volumes;
            got = a_answer.numOfVolume();
        } else {
            // Order does not matter, and ids that the request lacked are accepted. For a request
            // with 11, 0 and 12, an answer with 40, 12 and 11 passes. One with 11, 40 and 41 fails
            // with wanted 12, and got stays 0 because no answered id stands against the missing
            // one.
            for (int id : m_volumeIds)
                if (!a_answer.findVolume(id)) {
                    why = "volume id";
                    wanted = id;
                    break;
                }
        }
        if (!why)
            return true;
        // The service reported success, so its reply describes no error; the mismatch has to
        // supply its own code and text.
        a_reply.code = MMS2BaseError::kAnswerNotForRequest;
        a_reply.text = MMS2BaseError::getText(a_reply.code);
        KxLogWrite(-1, "KXMMSnapAPI::volSnapRequest", __LINE__, m_jobId,
                   "The answer to %s does not keep the request's %s: [%d] asked, [%d] answered. Err [%d:%s].",
                   a_request, why, wanted, got, a_reply.code, a_reply.text.c_str());
        return false;
    }

private:
    // 0 or below means that the id is not compared.
    int m_jobId;
    // Includes the volumes without an id, so it can exceed the size of m_volumeIds.
    int m_volumes;
    std::vector<int> m_volumeIds;
};

// getVolumeSnaps fills the record it is given: its answer has no request to match.
bool isJobRequest(const char* a_request) { return std::strcmp(a_request, "getVolumeSnaps") != 0; }

} // namespace

// Chooses anew at each call: an installed service wins, then the local one if it is selected, then
// the refusing one. Installing a service therefore affects the next request, even of a KXMMSnapAPI
// object built earlier.
MMSnapService& mmSnapService()
{
    if (MMSnapService* current = g_current.load())
        return *current;
    return localMMSnapServiceSelected() ? localMMSnapService() : notConfigured();
}

// Borrows the service and does not own it. With A installed and then B, the scope of B remembers A
// and the scope of A remembers null, so ending B and then A leads back to the default choice.
ScopedMMSnapService::ScopedMMSnapService(MMSnapService& a_service) : m_previous(g_current.exchange(&a_service)) {}

// Restores what the constructor found without looking at the current value, which is why scopes
// have to end in the reverse order of their creation.
ScopedMMSnapService::~ScopedMMSnapService() { g_current.store(m_previous); }

// The default for services that do not override this request, the refusing one above among them.
// It sets the same code as refuse and leaves the status, exit code and text parameters as they
// were.
bool MMSnapService::executePrePostCommandOnProxy(int, unsigned long, int, int, int&, int&, std::string&,
                                                 MMSnapReply& a_reply)
{
    a_reply.code = MMS2BaseError::kServiceNotConfigured;
    a_reply.text = "No central server is configured on this host: executePrePostCommandOnProxy cannot be sent.";
    return false;
}

KXMMSnapAPI::KXMMSnapAPI(int a_platformKind) : m_platformKind(a_platformKind) {}

KXMMSnapAPI::~KXMMSnapAPI() = default;

// Records how a request ended and hands a_ok back, so that callers can return it directly.
// Afterwards m_errCode is 0 exactly when the request succeeded; a failure that came with code 0 is
// stored as -1. The methods that return an error code depend on this.
bool KXMMSnapAPI::keep(bool a_ok, int a_code, std::string a_text)
{
    // Clearing on success keeps an earlier failure from being read as the result of this request.
    if (a_ok) {
        m_errCode = 0;
        m_errString.clear();
    } else {
        // A failure without a code of its own must still read as a failure.
        m_errCode = a_code != 0 ? a_code : -1;
        m_errString = std::move(a_text);
    }
    return a_ok;
}

// Shows the pattern of the plain requests: an empty reply, one service call, then keep. The list
// goes to the service by reference and is not emptied here first.
bool KXMMSnapAPI::getControlHostList(std::vector<SMControlHostInfo>& a_list, const char* a_vendorName)
{
    MMSnapReply reply;
    // The call completes before the code and text are read from the reply, because the service
    // fills them in.
    bool ok = mmSnapService().getControlHostList(m_platformKind, a_list, a_vendorName, reply);
    return keep(ok, reply.code, std::move(reply.text));
}

bool KXMMSnapAPI::getControlHostInfoByHostName(const char* a_hostName, SMControlHostInfo& a_record)
{
    MMSnapReply reply;
    bool ok = mmSnapService().getControlHostInfoByHostName(m_platformKind, a_hostName, a_record, reply);
    return keep(ok, reply.code, std::move(reply.text));
}

bool KXMMSnapAPI::getControlHostInfoByArrayId(const char* a_arrayId, SMControlHostInfo& a_record)
{
    MMSnapReply reply;
    bool ok = mmSnapService().getControlHostInfoByArrayId(m_platformKind, a_arrayId, a_record, reply);
    return keep(ok, reply.code, std::move(reply.text));
}

bool KXMMSnapAPI::getControlHostInfo(int a_lookupType, SMControlHostInfo& a_record)
{
    MMSnapReply reply;
    bool ok = mmSnapService().getControlHostInfo(m_platformKind, a_lookupType, a_record, reply);
    return keep(ok, reply.code, std::move(reply.text));
}

bool KXMMSnapAPI::getControlHostByControlHostId(int a_controlHostId, SMControlHostInfo& a_record)
{
    MMSnapReply reply;
    bool ok = mmSnapService().getControlHostByControlHostId(m_platformKind, a_controlHostId, a_record, reply);
    return keep(ok, reply.code, std::move(reply.text));
}

bool KXMMSnapAPI::getControlHostByClientId(int a_clientId, SMControlHostInfo& a_record)
{
    MMSnapReply reply;
    bool ok = mmSnapService().getControlHostByClientId(m_platformKind, a_clientId, a_record, reply);
    return keep(ok, reply.code, std::move(reply.text));
}

bool KXMMSnapAPI::getSnapShotEngineList(std::vector<SMSnapShotEngineInfo>& a_list, int a_flag)
{
    MMSnapReply reply;
    bool ok = mmSnapService().getSnapShotEngineList(m_platformKind, a_list, a_flag, reply);
    return keep(ok, reply.code, std::move(reply.text));
}

bool KXMMSnapAPI::getAutoSnapShotEngineList(std::vector<SMSnapShotEngineInfo>& a_list, int a_type)
{
    MMSnapReply reply;
    bool ok = mmSnapService().getAutoSnapShotEngineList(m_platformKind, a_list, a_type, reply);
    return keep(ok, reply.code, std::move(reply.text));
}

// The service writes a_value directly and this method sets no default. The refusing service leaves
// it alone, so a caller that reads it after a failure must have set it beforehand.
bool KXMMSnapAPI::getArrayConfigValueInt(int a_controlHostId, const std::string& a_key, int& a_value)
{
    MMSnapReply reply;
    bool ok = mmSnapService().getArrayConfigValueInt(m_platformKind, a_controlHostId, a_key, a_value, reply);
    return keep(ok, reply.code, std::move(reply.text));
}

// a_value arrives by reference but goes on by value, so the service cannot change the caller's
// number.
bool KXMMSnapAPI::updateArrayConfigValueInt(int a_controlHostId, const char* a_key, const int& a_value, int a_flag)
{
    MMSnapReply reply;
    bool ok =
        mmSnapService().updateArrayConfigValueInt(m_platformKind, a_controlHostId, a_key, a_value, a_flag, reply);
    return keep(ok, reply.code, std::move(reply.text));
}

bool KXMMSnapAPI::getArrayConfigs(int a_controlHostId, SMVolSnapInfo& a_record)
{
    MMSnapReply reply;
    bool ok = mmSnapService().getArrayConfigs(m_platformKind, a_controlHostId, a_record, reply);
    return keep(ok, reply.code, std::move(reply.text));
}

// Unlike the overload above, this one passes no control host id, so whatever identifies the host
// has to be in a_record already.
bool KXMMSnapAPI::getArrayConfigs(SMControlHostInfo& a_record)
{
    MMSnapReply reply;
    bool ok = mmSnapService().getArrayConfigs(m_platformKind, a_record, reply);
    return keep(ok, reply.code, std::move(reply.text));
}

// The record carries the request in and the answer out. When the shape check fails, the service
// has already worked on the record, so after a false return do not take its contents for the
// original request.
bool KXMMSnapAPI::updateVolumeSnaps(SMVolSnapInfo& a_record)
{
    MMSnapReply reply;
    const JobRequestShape shape(a_record);
    // The && skips the comparison when the service failed, so the service's own code and text
    // survive and are not replaced by a mismatch.
    bool ok = mmSnapService().updateVolumeSnaps(m_platformKind, a_record, reply) &&
              shape.check("updateVolumeSnaps", a_record, reply);
    return keep(ok, reply.code, std::move(reply.text));
}

// There is no shape check, as the request carries progress entries and not a job record. Through
// the shared pointers the service reaches the same entries that the caller holds.
bool KXMMSnapAPI::updateVolumeProgress(std::vector<std::shared_ptr<QLSnapOpStat>>& a_stats, const int& a_count)
{
    MMSnapReply reply;
    bool ok = mmSnapService().updateVolumeProgress(m_platformKind, a_stats, a_count, reply);
    return keep(ok, reply.code, std::move(reply.text));
}

// The base class refuses by itself, so a service that cannot take progress needs no override. The
// entries are left untouched.
bool MMSnapService::updateVolumeProgress(int, std::vector<std::shared_ptr<QLSnapOpStat>>&, int, MMSnapReply& a_reply)
{
    a_reply.code = MMS2BaseError::kServiceNotConfigured;
    a_reply.text = "No central server is configured on this host: updateVolumeProgress cannot be sent.";
    return false;
}

// The operation type goes on unexamined, and the shape check is the same for each type. An
// operation whose answer changes the number of volumes would thus be reported as a mismatch.
bool KXMMSnapAPI::processVolSnapOperation(SnapShotOpType a_opType, SMVolSnapInfo& a_record)
{
    MMSnapReply reply;
    const JobRequestShape shape(a_record);
    bool ok = mmSnapService().processVolSnapOperation(m_platformKind, a_opType, a_record, reply) &&
              shape.check("processVolSnapOperation", a_record, reply);
    return keep(ok, reply.code, std::move(reply.text));
}

// The common path of the named requests below. The name is sent to the service and also decides on
// the shape check through strcmp, so it must not be null and its spelling counts, upper and lower
// case included.
bool KXMMSnapAPI::volSnapRequest(const char* a_request, SMVolSnapInfo& a_record)
{
    MMSnapReply reply;
    if (!isJobRequest(a_request))
        return keep(mmSnapService().volSnapRequest(m_platformKind, a_request, a_record, reply), reply.code,
                    std::move(reply.text));
    // From here on the request is about a job, and its shape is taken while the record still holds
    // the request.
    const JobRequestShape shape(a_record);
    bool ok = mmSnapService().volSnapRequest(m_platformKind, a_request, a_record, reply) &&
              shape.check(a_request, a_record, reply);
    return keep(ok, reply.code, std::move(reply.text));
}

// These wrappers differ in the name alone. A new one gets the shape check without further work,
// because isJobRequest exempts a single name.
bool KXMMSnapAPI::prepareVolumeSnaps(SMVolSnapInfo& a_record) { return volSnapRequest("prepareVolumeSnaps", a_record); }
bool KXMMSnapAPI::prepareRemoteSnaps(SMVolSnapInfo& a_record) { return volSnapRequest("prepareRemoteSnaps", a_record); }
bool KXMMSnapAPI::createRemoteSnaps(SMVolSnapInfo& a_record) { return volSnapRequest("createRemoteSnaps", a_record); }
bool KXMMSnapAPI::deleteVolumeSnaps(SMVolSnapInfo& a_record) { return volSnapRequest("deleteVolumeSnaps", a_record); }
bool KXMMSnapAPI::deleteRemoteSnaps(SMVolSnapInfo& a_record) { return volSnapRequest("deleteRemoteSnaps", a_record); }
bool KXMMSnapAPI::mountVolumes(SMVolSnapInfo& a_record) { return volSnapRequest("mountVolumes", a_record); }
bool KXMMSnapAPI::unmountVolumes(SMVolSnapInfo& a_record) { return volSnapRequest("unmountVolumes", a_record); }
bool KXMMSnapAPI::revertVolumeSnaps(SMVolSnapInfo& a_record) { return volSnapRequest("revertVolumeSnaps", a_record); }
bool KXMMSnapAPI::reconVolumes(SMVolSnapInfo& a_record) { return volSnapRequest("reconVolumes", a_record); }
// The exempt name. A record passed in with 0 volumes and answered with 4 is a good result here,
// but would fail the comparison of volume counts.
bool KXMMSnapAPI::getVolumeSnaps(SMVolSnapInfo& a_record) { return volSnapRequest("getVolumeSnaps", a_record); }

// The service receives a_texts itself. It is not cleared here, so pass an empty list if earlier
// texts must not mix with the new ones.
bool KXMMSnapAPI::getMetaDataUsingSnapJobCopy(int64_t a_jobId, int a_copyId, int a_metaDataType, int a_refType,
                                              std::list<std::string>& a_texts)
{
    MMSnapReply reply;
    bool ok = mmSnapService().getMetaDataUsingSnapJobCopy(m_platformKind, a_jobId, a_copyId, a_metaDataType,
                                                          a_refType, a_texts, reply);
    return keep(ok, reply.code, std::move(reply.text));
}

// Works like getMetaDataUsingSnapJobCopy but goes by the clone job's id, so there is no copy id to
// pass.
bool KXMMSnapAPI::getMetaDataUsingCloneJob(int64_t a_cloneJobId, int a_metaDataType, int a_refType,
                                           std::list<std::string>& a_texts)
{
    MMSnapReply reply;
    bool ok = mmSnapService().getMetaDataUsingCloneJob(m_platformKind, a_cloneJobId, a_metaDataType, a_refType,
                                                       a_texts, reply);
    return keep(ok, reply.code, std::move(reply.text));
}

// The id goes in by value and there is no record to fill, so success or the stored error is the
// whole result.
bool KXMMSnapAPI::convertTestCloneToPermanentClone(int64_t a_cloneJobId)
{
    MMSnapReply reply;
    bool ok = mmSnapService().convertTestCloneToPermanentClone(m_platformKind, a_cloneJobId, reply);
    return keep(ok, reply.code, std::move(reply.text));
}

bool KXMMSnapAPI::addTestCloneDetailsReq(std::vector<QLTestCloneInfo>& a_list, int a_flags)
{
    MMSnapReply reply;
    bool ok = mmSnapService().addTestCloneDetailsReq(m_platformKind, a_list, a_flags, reply);
    return keep(ok, reply.code, std::move(reply.text));
}

bool KXMMSnapAPI::updateArrayClientId(int a_arrayNum, const std::string& a_arrayName, int a_clientId)
{
    MMSnapReply reply;
    bool ok = mmSnapService().updateArrayClientId(m_platformKind, a_arrayNum, a_arrayName, a_clientId, reply);
    return keep(ok, reply.code, std::move(reply.text));
}

bool KXMMSnapAPI::extendSnapVolumeMountList(std::vector<QLVolMountRsrvInfo>& a_list, int a_flags)
{
    MMSnapReply reply;
    bool ok = mmSnapService().extendSnapVolumeMountList(m_platformKind, a_list, a_flags, reply);
    return keep(ok, reply.code, std::move(reply.text));
}

bool KXMMSnapAPI::processDetachVMDisk(SMAppAwareSnapInfo& a_request)
{
    MMSnapReply reply;
    bool ok = mmSnapService().processDetachVMDisk(m_platformKind, a_request, reply);
    return keep(ok, reply.code, std::move(reply.text));
}

// A return of 0 means that the service reported success for the request. a_status, a_exitCode and
// a_text are outputs for the service to fill; this method does not look at them, so callers must
// check them separately.
int KXMMSnapAPI::executePrePostCommandOnProxy(unsigned long a_subclientId, int a_phase, int a_jobId, int& a_status,
                                              int& a_exitCode, std::string& a_text)
{
    MMSnapReply reply;
    bool ok = mmSnapService().executePrePostCommandOnProxy(m_platformKind, a_subclientId, a_phase, a_jobId, a_status,
                                                           a_exitCode, a_text, reply);
    keep(ok, reply.code, std::move(reply.text));
    // m_errCode is returned and not reply.code, because keep has turned a failure's code 0 into
    // -1. A failure therefore cannot come back as 0.
    return ok ? 0 : m_errCode;
}

// The record is question and answer in one: the lookups below put the search value into it, and
// a_request tells the service which lookup is meant.
bool KXMMSnapAPI::arrayInfo(const char* a_request, QLArrayInfo& a_record)
{
    MMSnapReply reply;
    bool ok = mmSnapService().getArrayInfo(m_platformKind, a_request, a_record, reply);
    return keep(ok, reply.code, std::move(reply.text));
}

// The search value is set in the caller's own record and not in a copy, so a failed request does
// not undo it. The same holds for the four lookups that follow.
bool KXMMSnapAPI::getArrayInfoByArrayNum(int a_arrayNum, QLArrayInfo& a_record)
{
    a_record.setArrayNum(a_arrayNum);
    return arrayInfo("getArrayInfoByArrayNum", a_record);
}

bool KXMMSnapAPI::getArrayInfoByHostName(const std::string& a_hostName, QLArrayInfo& a_record)
{
    a_record.setHostName(a_hostName);
    return arrayInfo("getArrayInfoByHostName", a_record);
}

bool KXMMSnapAPI::getArrayInfoByArrayId(const std::string& a_arrayId, QLArrayInfo& a_record)
{
    a_record.setArrayId(a_arrayId);
    return arrayInfo("getArrayInfoByArrayId", a_record);
}

bool KXMMSnapAPI::getArrayInfoByClientId(int a_clientId, QLArrayInfo& a_record)
{
    a_record.setClientId(a_clientId);
    return arrayInfo("getArrayInfoByClientId", a_record);
}

// The name goes in through setPseudoClientName, while the lookup by host name uses setHostName.
// Each has its own request name, and the name and the setter must be kept in step.
bool KXMMSnapAPI::getArrayInfoByClientName(const std::string& a_clientName, QLArrayInfo& a_record)
{
    a_record.setPseudoClientName(a_clientName);
    return arrayInfo("getArrayInfoByClientName", a_record);
}

// Returns 1 for success and 0 for failure, the other way round from executePrePostCommandOnProxy
// and getArrayControllerList, where 0 is success.
int KXMMSnapAPI::activeSnapOperation(long long a_jobId, SMActiveSnapReqOpType a_opType, SMActiveSnapInfoMsg& a_msg)
{
    MMSnapReply reply;
    bool ok = mmSnapService().activeSnapOperation(m_platformKind, a_jobId, a_opType, a_msg, reply);
    // keep has to run first, since the message below gets its error from m_errCode and
    // m_errString.
    keep(ok, reply.code, reply.text);
    // The reply's error travels on the message too, where the caller reads it.
    if (!ok && a_msg.getErrCode() == 0) {
        // An error code that the service already put on the message is left alone. If both the
        // reply and the message have code 0 after a failure, the message gets -1, so it does not
        // read as a success.
        a_msg.setErrCode(m_errCode);
        a_msg.setErrString(m_errString);
    }
    return ok ? 1 : 0;
}

// Returns 0 on success and a non-zero code otherwise. a_text is an output of the service and
// separate from the error text, which getErrCodeAndString gives.
int KXMMSnapAPI::getArrayControllerList(int a_arrayNumber, std::vector<SMArrayControllerInfo>& a_list,
                                        std::string& a_text, int a_arg4, int a_arg5, int a_arg6, int a_arg7)
{
    MMSnapReply reply;
    // The last four numbers become one list in the same order: a_arg4 is element 0 and a_arg7 is
    // element 3. The service sees positions and no names, so the order must not change.
    bool ok = mmSnapService().getArrayControllerList(m_platformKind, a_arrayNumber, a_list, a_text,
                                                     {a_arg4, a_arg5, a_arg6, a_arg7}, reply);
    keep(ok, reply.code, std::move(reply.text));
    return ok ? 0 : m_errCode;
}

// Tells how the latest request through this object ended. The next request overwrites it, so read
// it before that; after a success it gives 0 and an empty text.
int KXMMSnapAPI::getErrCodeAndString(std::string& a_text) const
{
    a_text = m_errString;
    return m_errCode;
}

// The code comes back twice, in a_code and as the return value. A non-zero return thus speaks of
// the last request and does not mean that this call failed.
int KXMMSnapAPI::GetErrorCode(int& a_code) const
{
    a_code = m_errCode;
    return m_errCode;
}
