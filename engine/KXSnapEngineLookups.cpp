/*
 * Supplies what other engine code needs around a plug-in call: the OS utility object, the
 * library's version, and the record of an engine given its id. Both utility getters share the one
 * m_pOSUtil slot, so a call to one can delete the object the other returned earlier. An engine
 * record is sought in the job first and then through the MM client, and one found there is added
 * to the job's own list.
 */
#include <string>
#include <vector>

#include "CRoLibrary.h"
#include "EvDebug.h"
#include "KXSnapEngine.h"
#include "KXSnapOSUtil.h"
#include "KxException.h"
#include "SMVolSnapInfo.h"
#include "engine/KXSOEntryPoints.h"
#include "platform/services/MMSnapClient.h"

namespace {

// Report and prune requests are served by the NAS family of utilities.
constexpr int kRequestAppType = 13;
constexpr int kPRDMProxyAppType = 106;

} // namespace

// The engine keeps ownership of the returned object. A later call for another record or
// application type deletes it, so callers should ask again rather than hold the pointer.
KXSnapOSUtil* KXSnapEngine::getOSUtilObject(SMVolSnapInfo& a_job)
{
    // A kept object serves only the record it was made for: the record of an
    // earlier job may be gone.
    if (!(m_nOSUtilAppType == a_job.getAppTypeId() && m_pOSUtil && m_pOSUtil->getVolSnapInfo() == &a_job)) {
        delete m_pOSUtil;
        // Cleared before the new object is built, so a throw from getInstance cannot leave a
        // pointer to the deleted one.
        m_pOSUtil = nullptr;
        bool proxy = a_job.IsPRDMProxyExecuteReq();
        m_pOSUtil = KXSnapOSUtil::getInstance(proxy ? kPRDMProxyAppType : a_job.getAppTypeId(), m_nEngineId, &a_job);
        if (!m_pOSUtil)  // the variant could not be built
            return nullptr;
    }
    // Set for a kept object too, so that it follows the record's current job id.
    m_pOSUtil->setJobID(a_job.getJobId());
    int op = a_job.getSnapOpType();
    if ((op == 2 || op == 3) && a_job.IsPRDMEnabledForOperation() && !a_job.IsPRDMProxyExecuteReq())
        m_pOSUtil->setRDMActive();
    return m_pOSUtil;
}

KXSnapOSUtil* KXSnapEngine::getOSUtilObjectForRequest(long a_jobId)
{
    if (!(m_nOSUtilAppType == kRequestAppType && m_pOSUtil)) {
        delete m_pOSUtil;
        // A request has no job record, so null stands in its place.
        m_pOSUtil = KXSnapOSUtil::getInstance(kRequestAppType, m_nEngineId, nullptr);
        if (m_pOSUtil)
            m_pOSUtil->setJobID(a_jobId);
    }
    return m_pOSUtil;
}

void KXSnapEngine::version(short* a_major, short* a_minor, short* a_build)
{
    // The address is looked up on first use and kept. With no library or no such symbol the method
    // throws, and fileRevert, which calls it, lets the exception pass to its own caller.
    if (!m_pfnVersion) {
        std::string why = "No engine library loaded";
        if (m_pLibrary) {
            CRoError error = m_pLibrary->GetAddress("kxso_version", m_pfnVersion);
            why = error.AsString();
        }
        if (!m_pfnVersion)
            throw KxException("KXSnapEngine::version", "Unable link to function version. " + why, "KXSnapEngine",
                              __LINE__, -1);
    }
    entryPointAs<KXSO_VersionFn>(m_pfnVersion)(a_major, a_minor, a_build);
}

bool KXSnapEngine::getSnapEngineInfoById(SMVolSnapInfo& a_job, int a_engineId, SMSnapShotEngineInfo& a_engine)
{
    const char* function = "bool KXSnapEngine::getSnapEngineInfoById(SMVolSnapInfo&, int32_t, SMSnapShotEngineInfo&)";
    EvDebug log(m_oEvent);
    long long jobId = m_oEvent.getJobId();
    if (a_job.GetEngineInfoByEngineId(a_engineId, a_engine)) {
        log.DebugLvl(function, 4, jobId, "Found Snap Engine ID in VolSnapInfo engine list [%d] ", a_job.getJobId());
        return true;
    }
    std::unique_ptr<KXMMSnapAPI> client = newMMSnapClient();
    std::vector<SMSnapShotEngineInfo> engines;
    if (client->getSnapShotEngineList(engines, 1) != true) {
        std::string text;
        int code = client->getErrCodeAndString(text);
        log.DebugLvl(function, -1, jobId, "getSnapShotEngineList failed with error [%d: %s]", code, text.c_str());
        return false;
    }
    for (const SMSnapShotEngineInfo& engine : engines) {
        log.DebugLvl(function, 4, jobId, "Checking SnapEngineId [%d] Vendor name [%s] Engine Name [%s]",
                     engine.getSnapShotEngineId(), engine.getSnapVendorName().c_str(),
                     engine.getSnapEngineName().c_str());
        if (engine.getSnapShotEngineId() != a_engineId)
            continue;
        log.DebugLvl(function, 4, jobId, "Adding SnapEngineId [%d, %s, %s] to VolSnapInfo engine list",
                     engine.getSnapShotEngineId(), engine.getSnapVendorName().c_str(),
                     engine.getSnapEngineName().c_str());
        a_engine = engine;
        a_job.addSnapShotEngine(engine);
        return true;
    }
    // Reached when the list was read but holds no such id. The caller gets the same false as for a
    // failed list call; only the log tells them apart.
    return false;
}
