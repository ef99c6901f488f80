/*
 * Prepares a handler for one snapshot request: binds it to the job record, loads the engine the
 * record asks for and, for some operations, creates an OS utility. initialize runs these steps in
 * a fixed order, engine before utility, because the utility is built with the id that loading
 * stores in m_engineId. Engine and utility are kept between requests and replaced when they no
 * longer match the record. Further methods switch engines during a job or look them up through the
 * service client. A simulator setting diverts the engine and utility checks to stub objects.
 */
#include <memory>
#include <utility>
#include <vector>

#include "EvDebug.h"
#include "FXErrorUtil.h"
#include "KXMMSnapAPI.h"
#include "KXPlatformInfo.h"
#include "KXSnapEngine.h"
#include "KXSnapOSUtil.h"
#include "SMVolSnapInfo.h"
#include "SMVolSnapInfo2.h"
#include "mediahandler/RIRISnapHandlerInternal.h"
#include "mediahandler/KXSnapOSUtilStub.h"
#include "platform/services/MMSnapClient.h"

namespace {

constexpr long kAllEnginesFlag = 0x80000000L;       // extended snap-action flags
constexpr int kSCSIServerJobFlag = 0x40000000;      // snap-action flags
constexpr int kOriginalEngineSnapFlag = 0x200000;   // snap flags of the first snapshot
constexpr int kSCSIServerVolumeFlag = 0x20;         // volume flags of the first volume
constexpr int kVirtualizedCapability = 0x8000;
constexpr int kSCSIServerEngine = 70;
constexpr int kSCSIServerAppType = 33;
constexpr int kPRDMProxyAppType = 106;
constexpr int kDDREngine = 15;
constexpr int kNeverVirtualizedEngine = 75;

// What initialize does per operation code: the request line ('A', 'B' or
// none), whether an OS-utility object is needed, the init failure code.
struct OperationRow {
    char requestLine;
    bool needsOSUtil;
    int failCode;
};

// The operation code is the index, so rows must stay in code order; one inserted in the middle
// would shift the codes after it. A failure code of 0 makes initialize leave the job's status
// alone.
const OperationRow kOperations[] = {
    {0, false, 0},        // 0 get
    {'A', true, 60411},   // 1 delete
    {'A', true, 60409},   // 2 mount
    {'A', true, 60410},   // 3 unmount
    {'A', true, 60412},   // 4 revert
    {'A', false, 60407},  // 5 prepare
    {'A', false, 60408},  // 6 create
    {'A', false, 60421},  // 7 reconcile
    {0, false, 0},        // 8 array inventory: initialised on its own
    {'B', true, 0},       // 9 execute
    {0, false, 60407},    // 10 prepare remote snapshots
    {0, false, 60408},    // 11 create remote snapshots
    {0, true, 60411},     // 12 delete remote snapshots
    {'B', false, 0},      // 13 database update
    {0, false, 0},        // 14 pre-create
    {0, false, 0},        // 15 post-create
    {0, false, 0},        // 16 VPD processing
};

OperationRow operationRow(int a_opCode)
{
    // Codes outside the table get a neutral row, but initialize still checks the job id and the
    // engine for them.
    if (a_opCode < 0 || a_opCode >= static_cast<int>(sizeof(kOperations) / sizeof(kOperations[0])))
        return OperationRow{0, false, 0};
    return kOperations[a_opCode];
}

bool isAllEnginesJob(const SMVolSnapInfo& a_job) { return (a_job.getSnapActionFlagsEx() & kAllEnginesFlag) != 0; }
bool isSCSIServerJob(const SMVolSnapInfo& a_job) { return (a_job.getSnapActionFlags() & kSCSIServerJobFlag) != 0; }

} // namespace

bool RIRISnapHandlerInternal::initialize(int a_opCode, const char* a_name, SMVolSnapInfo& a_record)
{
    const char* function = "RIRISnapHandlerInternal::initialize";
    // The record is kept by pointer, so it must outlive the handler's use of it.
    m_pVolSnapInfo = &a_record;
    m_pVolSnapInfo2 = nullptr;
    m_jobId = a_record.getJobId();
    const int requestId = a_record.getRequestId();
    const OperationRow row = operationRow(a_opCode);
    const char* name = a_name ? a_name : "";

    bool ok = checkCurrentJobId();
    if (ok) {
        if (row.requestLine == 'A')
            debugLvl(function, 0, "Request[%d] for %s - Job[%d] TLId[%d].", requestId, name, m_jobId,
                     a_record.getTesselId());
        else if (row.requestLine == 'B')
            debugLvl(function, 0, "Request for %s - JId [%d] TLId [%d].", name, m_jobId, a_record.getTesselId());
        ok = checkSnapEngineInstance();
    }
    if (ok && row.needsOSUtil)
        ok = checkSnapOSUtilObject();
    if (ok)
        return true;
    // For code 4 a failed step sets status 60412 with m_errCode as the reason; code 9 has no
    // failure code, so nothing is set here.
    if (row.failCode != 0)
        setStatusAndErrorCode(row.failCode, m_errCode);
    return false;
}

bool RIRISnapHandlerInternal::checkCurrentJobId() { return checkJobIdAs("RIRISnapHandlerInternal::checkCurrentJobId"); }

// Returns -1 if the record has no snapshots. The order of the tests must match the selection in
// getSnapEngineInstance; if they differed, checkSnapEngineInstance would compare against an engine
// that a reload does not pick.
int RIRISnapHandlerInternal::wantedEngineId(const SMVolSnapInfo& a_record) const
{
    if (isSCSIServerJob(a_record))
        return kSCSIServerEngine;
    if (a_record.numOfSnap() <= 0)
        return -1;
    const SMSnapInfo& first = *a_record.snapListBegin();
    // With the flag set, original id 12 and current id 75 give 12; without the flag, or with
    // original id 0, the result is 75.
    if ((first.getSnapFlags() & kOriginalEngineSnapFlag) && first.getOriginalSnapEngineId() >= 1)
        return first.getOriginalSnapEngineId();
    return first.getSnapShotEngineId();
}

bool RIRISnapHandlerInternal::checkSnapEngineInstance()
{
    if (getSnapSimMode() > 0)
        return checkSnapEngineStubInstance();
    // An all-engines job is reloaded at each check, since the comparison below works with one id
    // only.
    if (!m_pSnapEngine || !m_pVolSnapInfo || isAllEnginesJob(*m_pVolSnapInfo))
        return getSnapEngineInstance(0);
    // Each job gets the engine its own record asks for; a record that names
    // none keeps the engine held.
    const int held = m_pSnapEngine->getSnapShotEngineId();
    const int wanted = wantedEngineId(*m_pVolSnapInfo);
    // With 12 both held and stored, a record wanting 12 or -1 keeps the engine and one wanting 70
    // replaces it. An all-engines load stores 0 in m_engineId, so an object left from it that
    // reports another id is replaced too.
    if (held != m_engineId || (wanted != -1 && wanted != held))
        return getSnapEngineInstance(0);
    return true;
}

// Loads a_engineId, or with 0 the engine the record selects; an all-engines job ignores the id.
// The record is checked before the delete, so a job without engines or snapshots fails with the
// old engine still held. Later failures leave m_pSnapEngine null.
bool RIRISnapHandlerInternal::getSnapEngineInstance(int a_engineId)
{
    const char* function = "RIRISnapHandlerInternal::getSnapEngineInstance";
    if (!m_pVolSnapInfo) {
        setErrorCode(60405, nullptr);
        return false;
    }
    SMVolSnapInfo& job = *m_pVolSnapInfo;
    if (job.numOfSnapShotEngine() == 0) {
        setErrorCode(60403, nullptr);
        debugLvl(function, -1, "SMVolSnapInfo returned empty Engine List. Err [%d:%s].", m_errCode, m_errStr.c_str());
        return false;
    }
    if (job.numOfSnap() <= 0) {
        setErrorCode(60405, nullptr);
        debugLvl(function, -1, "No snap found.");
        return false;
    }
    delete m_pSnapEngine;
    m_pSnapEngine = nullptr;

    if (isAllEnginesJob(job)) {
        m_engineId = 0;
        CRoError error = CRoError::Success();
        m_pSnapEngine = getAllEnginesObject(error);
        if (!m_pSnapEngine) {
            setErrorCode(FXErrorUtil::GetMM(error), error.AsString().c_str());
            setStatusAndErrorCode(60406, m_errCode);
            debugLvl(function, -1, "Failed to get Engine Instances. Err [%d:%s].", m_errCode, m_errStr.c_str());
            return false;
        }
        return true;
    }

    int engineId = 0;
    const SMSnapInfo& first = *std::as_const(job).snapListBegin();
    if (a_engineId >= 1) {
        engineId = a_engineId;
        debugLvl(function, 2, "Loading specified Engine ID [%d]", engineId);
    } else if (isSCSIServerJob(job)) {
        engineId = kSCSIServerEngine;
        debugLvl(function, 2, "Loading SCSI Server snap engine [%d]", engineId);
    } else if ((first.getSnapFlags() & kOriginalEngineSnapFlag) && first.getOriginalSnapEngineId() >= 1) {
        engineId = first.getOriginalSnapEngineId();
        debugLvl(function, 2, "Loading Original Engine ID from first Snap [%d]", engineId);
    } else {
        engineId = first.getSnapShotEngineId();
        debugLvl(function, 2, "Loading Engine ID from first Snap [%d]", engineId);
    }
    // Set even when the lookup below fails, so m_pSnapEngine, not this field, tells whether an
    // engine is held.
    m_engineId = engineId;

    // Only engines in the job's own list can be loaded; associateSnapEngine adds one that is
    // absent. Ids below 1 skip the search and fail with 60405.
    const SMSnapShotEngineInfo* entry = engineId >= 1 ? std::as_const(job).findSnapShotEngine(engineId) : nullptr;
    if (!entry) {
        setErrorCode(60405, nullptr);
        debugLvl(function, -1, "Invalid EngineId [%d]. Err [%d:%s].", engineId, m_errCode, m_errStr.c_str());
        return false;
    }
    debugLvl(function, 2, "Loaded Engine ID [%d]", engineId);

    if (getSnapSimMode() > 0) {
        m_pSnapEngineStub = getSimulatorEngine(*entry);
        if (!m_pSnapEngineStub) {
            setErrorCode(60406, nullptr);
            debugLvl(function, -1, "Failed to get Engine Instance for EngineId [%d]. Err [%d:%s].", m_engineId,
                     m_errCode, m_errStr.c_str());
            return false;
        }
        return true;
    }
    return newSnapEngine(function, *entry, *m_pLogger);
}

// The handler owns the new engine and deletes it at the next load. m_engineId must be set
// beforehand because the failure message prints it. On failure the pointer is null and the job
// gets status 60406.
bool RIRISnapHandlerInternal::newSnapEngine(const char* a_function, const SMSnapShotEngineInfo& a_engine,
                                            const EvEvent& a_logger)
{
    delete m_pSnapEngine;
    m_pSnapEngine = nullptr;
    CRoError error = CRoError::Success();
    m_pSnapEngine = KXSnapEngine::getInstance(m_jobId, a_engine, a_logger, &error);
    if (m_pSnapEngine)
        return true;
    setErrorCode(FXErrorUtil::GetMM(error), error.AsString().c_str());
    setStatusAndErrorCode(60406, m_errCode);
    debugLvl(a_function, -1, "Failed to get Engine Instance for EngineId [%d]. Err [%d:%s].", m_engineId, m_errCode,
             m_errStr.c_str());
    return false;
}

// Needs m_pVolSnapInfo and m_pLogger set, as both are dereferenced. The result goes into
// m_pSnapEngine, which a later load deletes.
KXSnapEngine* RIRISnapHandlerInternal::getAllEnginesObject(CRoError& a_error)
{
    return KXSnapEngine::getAllSnapEngineInstance(m_jobId, *m_pVolSnapInfo, *m_pLogger, &a_error);
}

// The first matching rule wins, with the record's own type as the fallback. A SCSI server job
// without volumes, or whose first volume lacks the flag, gets that fallback. Callers must ensure
// m_pVolSnapInfo is set.
int RIRISnapHandlerInternal::osUtilAppType()
{
    SMVolSnapInfo& job = *m_pVolSnapInfo;
    if (job.IsPRDMProxyExecuteReq())
        return kPRDMProxyAppType;
    if (isSCSIServerJob(job) && job.numOfVolume() > 0 &&
        (std::as_const(job).volumeListBegin()->getVolumeFlags() & kSCSIServerVolumeFlag))
        return kSCSIServerAppType;
    return job.getAppTypeId();
}

// The record pointer is tested before osUtilAppType is called, because that method dereferences
// it.
bool RIRISnapHandlerInternal::checkSnapOSUtilObject()
{
    if (getSnapSimMode() > 0)
        return checkSnapOSUtilStubInstance();
    // A utility made for another record, job, engine or application type
    // does not serve this request.
    if (m_pSnapOSUtil && m_pVolSnapInfo && m_osUtilRecord == m_pVolSnapInfo && m_osUtilJobId == m_jobId &&
        m_osUtilEngineId == m_engineId && m_osUtilAppType == osUtilAppType()) {
        m_pSnapOSUtil->setVolSnapInfo(m_pVolSnapInfo);
        return true;
    }
    return createSnapOSUtilObject();
}

// Replaces the utility without checking for a match. Outside simulation m_pVolSnapInfo takes
// precedence over m_pVolSnapInfo2, and with neither set the call fails with 60413.
bool RIRISnapHandlerInternal::createSnapOSUtilObject()
{
    const char* function = "RIRISnapHandlerInternal::createSnapOSUtilObject";
    if (getSnapSimMode() > 0) {
        delete m_pSnapOSUtilStub;
        m_pSnapOSUtilStub = newSimulatorOSUtil();
        if (m_pSnapOSUtilStub)
            return true;
    } else {
        delete m_pSnapOSUtil;
        m_pSnapOSUtil = nullptr;
        SMVolSnapInfo* record = nullptr;
        int appType = 0;
        if (m_pVolSnapInfo) {
            record = m_pVolSnapInfo;
            appType = osUtilAppType();
        } else if (m_pVolSnapInfo2) {
            record = m_pVolSnapInfo2;
            appType = m_pVolSnapInfo2->getAppTypeId();
        }
        if (record)
            m_pSnapOSUtil = KXSnapOSUtil::getInstance(appType, m_engineId, record);
        if (m_pSnapOSUtil) {
            m_pSnapOSUtil->setJobID(m_jobId);
            // These four values are the keys checkSnapOSUtilObject compares. They are saved only
            // on success; after a failure the null pointer already prevents a match.
            m_osUtilAppType = appType;
            m_osUtilEngineId = m_engineId;
            m_osUtilJobId = m_jobId;
            m_osUtilRecord = record;
            return true;
        }
    }
    setErrorCode(60413, nullptr);
    debugLvl(function, -1, "Failed to create Snap OS Util Object. Err [%d:%s].", m_errCode, m_errStr.c_str());
    return false;
}

// Puts a_engineId into the job's engine list, where getSnapEngineInstance looks for it. An engine
// already listed needs no service call. Returns false without a job, when the fetch fails or when
// no fetched entry has the id.
bool RIRISnapHandlerInternal::associateSnapEngine(int a_engineId)
{
    const char* function = "RIRISnapHandlerInternal::associateSnapEngine";
    if (!m_pVolSnapInfo)
        return false;
    SMVolSnapInfo& job = *m_pVolSnapInfo;
    if (std::as_const(job).findSnapShotEngine(a_engineId)) {
        debugLvl(function, 2, "Found Snap Engine ID in VolSnapInfo engine list [%d] ", a_engineId);
        return true;
    }
    debugLvl(function, 2, "Requesting info for Snap Engine ID [%d] from RV", a_engineId);
    std::unique_ptr<KXMMSnapAPI> client = newMMSnapClient();
    std::vector<SMSnapShotEngineInfo> engines;
    if (!client->getSnapShotEngineList(engines, 1)) {
        std::string text;
        int code = client->getErrCodeAndString(text);
        debugLvl(function, -1, "getSnapShotEngineList failed with error [%d: %s]", code, text.c_str());
        return false;
    }
    EvDebug debug(*m_pLogger);
    // Tested once before the loop, so the level 4 message's arguments are not built for each
    // engine when that level is off.
    const bool details = KxLogEnabled(4);
    for (const SMSnapShotEngineInfo& engine : engines) {
        if (details)
            debug.DebugLvl(function, 4, "Checking SnapEngineId [%d] Vendor name [%s] Engine Name [%s]",
                           engine.getSnapShotEngineId(), engine.getSnapVendorName().c_str(),
                           engine.getSnapEngineName().c_str());
        if (engine.getSnapShotEngineId() != a_engineId)
            continue;
        debug.DebugLvl(function, 2, "Adding SnapEngineId [%d, %s, %s] to VolSnapInfo engine list",
                       engine.getSnapShotEngineId(), engine.getSnapVendorName().c_str(),
                       engine.getSnapEngineName().c_str());
        job.addSnapShotEngine(engine);
        dumpVolumeSnaps("SM_DumpVolSnap_KXSH_ASSOCIATE_SNAP_ENGINE");
        return true;
    }
    return false;
}

// False means the requested engine could not be loaded, whether or not the old one came back.
bool RIRISnapHandlerInternal::loadSnapEngine(int a_engineId)
{
    const char* function = "RIRISnapHandlerInternal::loadSnapEngine";
    if (a_engineId == m_engineId) {
        debugLvl(function, 2, "Requested snap engine is already loaded");
        return true;
    }
    // Must be read before the load, which can delete the engine and overwrite m_engineId.
    const int oldId = m_pSnapEngine ? m_pSnapEngine->getSnapShotEngineId() : m_engineId;
    // The result is not tested: for a single-engine job, an id still absent from the list makes
    // the lookup in getSnapEngineInstance fail, which leads to the reload below.
    associateSnapEngine(a_engineId);
    if (getSnapEngineInstance(a_engineId)) {
        debugLvl(function, 2, "New Engine ID [%d] loaded successfully", m_engineId);
        return true;
    }
    debugLvl(function, -1, "Failed to load new Snap Engine ID [%d]", a_engineId);
    debugLvl(function, 2, "Reloading old Snap Engine [%d]", oldId);
    // No reload is needed if the load failed before its delete, because the old engine is then
    // still held.
    if (!(m_pSnapEngine && m_pSnapEngine->getSnapShotEngineId() == oldId) && !getSnapEngineInstance(oldId))
        debugLvl(function, -1, "Failed to reload old Snap Engine ID [%d]", oldId);
    return false;
}

// On true, a_engineId names the virtualized engine, either the held one or the first snapshot's
// original; on false it is 0.
bool RIRISnapHandlerInternal::isSnapEngineVirtualized(int& a_engineId)
{
    const char* function = "RIRISnapHandlerInternal::isSnapEngineVirtualized";
    a_engineId = 0;
    if (!m_pVolSnapInfo || m_pVolSnapInfo->numOfSnap() <= 0)
        return false;
    const SMVolSnapInfo& job = *m_pVolSnapInfo;
    const int held = m_pSnapEngine ? m_pSnapEngine->getSnapShotEngineId() : m_engineId;
    const SMSnapShotEngineInfo* engine = job.findSnapShotEngine(held);
    if (!engine) {
        debugLvl(function, 1, "Info for Engine ID [%d] not found", held);
        return false;
    }
    if (engine->getCapabilities() & kVirtualizedCapability) {
        debugLvl(function, 1, "Engine ID [%d] is virtualized", held);
        a_engineId = held;
        return true;
    }
    const SMSnapInfo& first = *job.snapListBegin();
    const int original = first.getOriginalSnapEngineId();
    debugLvl(function, 1, "Found Original Engine ID [%d], Original Control Host ID [%d]", original,
             first.getOriginalControlHostId());
    // Reached when the held engine lacks the capability bit. Original id 12 then returns true with
    // 12, while 0, 15 and 75 return false.
    if (original < 1 || original == kDDREngine || original == kNeverVirtualizedEngine) {
        debugLvl(function, 1, "Engine ID [%d] is not virtualized", held);
        return false;
    }
    debugLvl(function, 1, "Original Engine ID [%d] is virtualized", original);
    a_engineId = original;
    return true;
}

bool RIRISnapHandlerInternal::getEngineInfoByEngineID(int a_engineId, SMSnapShotEngineInfo& a_engine)
{
    return getEngineByEngineID(a_engineId, a_engine);
}

// Asks the service on each call and does not use the job's engine list. a_engine is written only
// on a match, so after false it keeps the caller's value.
bool RIRISnapHandlerInternal::getEngineByEngineID(int a_engineId, SMSnapShotEngineInfo& a_engine)
{
    const char* function = "RIRISnapHandlerInternal::getEngineByEngineID";
    EvDebug debug;
    std::unique_ptr<KXMMSnapAPI> client = newMMSnapClient();
    std::vector<SMSnapShotEngineInfo> engines;
    if (!client->getSnapShotEngineList(engines, 1)) {
        std::string text;
        int code = client->getErrCodeAndString(text);
        debug.DebugLvl(function, -1, "getSnapShotEngineList failed: [%d:%s]", code, text.c_str());
        return false;
    }
    for (const SMSnapShotEngineInfo& engine : engines) {
        debug.DebugLvl(function, 2, "SnapEngineId [%d] has Vendor name [%s]", engine.getSnapShotEngineId(),
                       engine.getSnapVendorName().c_str());
        if (engine.getSnapShotEngineId() == a_engineId) {
            a_engine = engine;
            return true;
        }
    }
    return false;
}

int RIRISnapHandlerInternal::getSnapSimMode()
{
    int mode = 0;
    KXPlatformInfo info;
    // The setting is read on each call, so a change takes effect at the next check. A failed read
    // counts as 0, whatever the call left in mode, and selects the real engines.
    if (!info.getRegInt("~Pellam/", "nKXSnapSimulator", &mode))
        mode = 0;
    m_snapSimMode = mode;
    return mode;
}
