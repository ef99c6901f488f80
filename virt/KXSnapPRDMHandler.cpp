/*
 * Keeps the state of a physical-RDM request in the job's metadata and reads it back for the steps
 * that follow. One job-level text holds keyed entries such as credentials, proxies and device
 * lists; a further text per snapshot describes its mount. The readers fetch the job text through
 * readState, pick out entries by key and wipe their copy. Disk names go to the snapshot found by
 * LUN through an index that is built on first use. The VM's UUID is cached for the whole process
 * under its own lock.
 */
#include "virt/KXSnapPRDMHandler.h"

#include <mutex>

#include "CRoLibrary.h"
#include "KXSnapEngine.h"
#include "KXSnapOSUtil.h"
#include "KXSnapOSUtilVMware.h"
#include "KxCriticalSection.h"
#include "SMVolSnapInfo.h"
#include "virt/PRDMMountIndex.h"
#include "virt/PRDMText.h"

namespace {

// The VM's BIOS UUID for the process, read and filled under the VM-identity lock.
KxCriticalSection g_vmIdentityLock;
std::string l_sBiosUUID;

constexpr const char* kVmIdentityLibrary = "libMosquel.so";

typedef int (*GetLocalVMUUID_t)(std::string&, std::string&, std::string&, std::string&);

} // namespace

// Reads each snapshot's mount record once, so that later LUN lookups need no walk over the
// metadata. With three snapshots of which the second has no record, positions 0 and 2 can be
// indexed and m_firstWithoutRecord is 1. A record without a usable path or LUN is left out of the
// index but does not count as missing.
PRDMMountIndex::PRDMMountIndex(SMVolSnapInfo& a_job)
{
    m_snapIds.reserve(static_cast<size_t>(a_job.numOfSnap()));
    for (auto snap = std::as_const(a_job).snapListBegin(); snap != std::as_const(a_job).snapListEnd(); ++snap)
        m_snapIds.push_back(snap->getSMSnapId());
    std::string text, lun;
    for (size_t position = 0; position < m_snapIds.size(); ++position) {
        if (!a_job.getMetaData(kPRDMSnapRefType, m_snapIds[position], kPRDMMountMetaData, text)) {
            if (m_firstWithoutRecord == kNone)
                m_firstWithoutRecord = position;
            continue;
        }
        // The LUN of the device path only: read from the whole record, a path ending in its
        // LUN would take the following entries into the LUN.
        std::string path;
        if (prdmFindValue(text, "$1mdPath", path) && prdmLunOfPath(path, lun))
            m_positionOfLun.emplace(lun, position);
    }
}

size_t PRDMMountIndex::positionOf(const std::string& a_lun) const
{
    auto found = m_positionOfLun.find(a_lun);
    return found != m_positionOfLun.end() ? found->second : kNone;
}

KXSnapPRDMHandler::KXSnapPRDMHandler(KXSnapOSUtil* a_osUtil, SMVolSnapInfo* a_job, bool a_proxySide)
    : m_pOSUtil(a_osUtil), m_pVolSnapInfo(a_job), m_bProxySide(a_proxySide)
{
    init();
}

// With a_proxySide false the destructor deletes a_engine, so the caller gives up ownership; with
// true the engine stays the caller's.
KXSnapPRDMHandler::KXSnapPRDMHandler(KXSnapOSUtil* a_osUtil, SMVolSnapInfo* a_job, KXSnapEngine* a_engine,
                                     bool a_proxySide)
    : m_pOSUtil(a_osUtil), m_pSnapEngine(a_engine), m_pVolSnapInfo(a_job), m_bProxySide(a_proxySide)
{
    init();
}

KXSnapPRDMHandler::~KXSnapPRDMHandler()
{
    m_pOSUtil = nullptr;
    // Made by a local run only; a proxy-side handler borrows both.
    if (!m_bProxySide) {
        delete m_pLocalOSUtil;
        delete m_pSnapEngine;
    }
    m_pLocalOSUtil = nullptr;
    m_pSnapEngine = nullptr;
    m_pVolSnapInfo = nullptr;
}

// On the proxy side m_pLocalOSUtil is the caller's utility under another type, which is why the
// destructor must not delete it there. The cast gives null for any other kind of utility, and
// vmwareUtility reports that.
void KXSnapPRDMHandler::init()
{
    m_lJobId = m_pOSUtil ? m_pOSUtil->getJobID() : 0;
    if (m_bProxySide)
        m_pLocalOSUtil = dynamic_cast<KXSnapOSUtilVMware*>(m_pOSUtil);
}

// Guard for requests that need both the VMware utility and a job. If both are absent, the log
// names the utility.
bool KXSnapPRDMHandler::vmwareUtility(const char* a_function)
{
    if (m_pLocalOSUtil && m_pVolSnapInfo)
        return true;
    m_oDebug.DebugLvl(a_function, -1, m_lJobId,
                      "The physical-RDM request needs the VMware OS utility and a job record; this host has %s.",
                      m_pLocalOSUtil ? "no job record" : "another OS utility");
    return false;
}

// Uses the first engine entry whose id equals the utility's engine id. A failed instance ends the
// search, so a later entry with the same id is not tried, and no match at all gives false without
// a log line.
bool KXSnapPRDMHandler::getSnapEngineInstanceClientLocal()
{
    if (!m_pOSUtil || !m_pVolSnapInfo)
        return false;
    const int engineId = m_pOSUtil->getEngineID();
    const SMVolSnapInfo& job = *m_pVolSnapInfo;
    for (auto engine = job.snapEngineListBegin(); engine != job.snapEngineListEnd(); ++engine) {
        if (engine->getSnapShotEngineId() != engineId)
            continue;
        CRoError error;
        m_pSnapEngine = KXSnapEngine::getInstance(static_cast<int>(m_lJobId), *engine, m_oEvent, &error);
        if (!m_pSnapEngine) {
            m_oDebug.DebugLvl("KXSnapPRDMHandler::getSnapEngineInstanceClientLocal", -1, m_lJobId,
                              "Failed to get engine instance for Id-[%d]. Error-[%d:%s]", engineId,
                              error.GetErrorCode(), error.AsString().c_str());
            return false;
        }
        return true;
    }
    return false;
}

// The lock is held through the library call, so concurrent first callers wait and then find the
// cached value. Failures are not cached, so the next call tries again.
bool KXSnapPRDMHandler::getCurrentVmUUID(std::string& a_uuid)
{
    const char* function = "KXSnapPRDMHandler::getCurrentVmUUID";
    KxCriticalSectionLock lock(&g_vmIdentityLock);
    if (!l_sBiosUUID.empty()) {
        a_uuid = l_sBiosUUID;
        m_oDebug.DebugLvl(function, 2, m_lJobId, "Setting the VM UUID value-[%s] from Cache", a_uuid.c_str());
        return true;
    }
    // The library stays loaded once opened (CRoLibrary never unloads).
    CRoLibrary library(true);
    CRoError error = library.Load(kVmIdentityLibrary);
    if (error.IsError()) {
        m_oDebug.DebugLvl(function, -1, m_lJobId, "Failed to load library-[%s]. Err-[%u]", kVmIdentityLibrary,
                          static_cast<unsigned>(error.GetErrorCode()));
        return false;
    }
    void* address = nullptr;
    error = library.GetAddress("GetLocalVMUUID", address);
    // The address decides, not the error; the error code only goes into the log.
    if (!address) {
        m_oDebug.DebugLvl(function, -1, m_lJobId, "Failed to find procedure-[GetLocalVMUUID] in library-[%s]. Err-[%u]",
                          kVmIdentityLibrary, static_cast<unsigned>(error.GetErrorCode()));
        return false;
    }
    std::string first, second, fourth;
    // The third output is the value used, and it is written straight into the cache. A return of 0
    // means failure, after which the cache must be cleared or a partial value would be served to
    // later callers.
    if (reinterpret_cast<GetLocalVMUUID_t>(address)(first, second, l_sBiosUUID, fourth) == 0) {
        l_sBiosUUID.clear();
        m_oDebug.DebugLvl(function, -1, m_lJobId, "Failed to find VM UUID. Please ensure that the current host is a VM.");
        return false;
    }
    a_uuid = l_sBiosUUID;
    return true;
}

void KXSnapPRDMHandler::resetVmUUIDCacheForTest()
{
    KxCriticalSectionLock lock(&g_vmIdentityLock);
    l_sBiosUUID.clear();
}

// The job must not be null here; saveDiskNameInMntMetadata checks that first. The index is built
// once, so snapshots or mount records added afterwards are not seen. Saving a disk name does not
// make it stale, because it depends on the device path alone.
PRDMMountIndex& KXSnapPRDMHandler::mountIndex()
{
    if (!m_mountIndex)
        m_mountIndex = std::make_unique<PRDMMountIndex>(*m_pVolSnapInfo);
    return *m_mountIndex;
}

// A missing job and a missing state text give the same failure. On success a_state may hold the
// vCenter password, so it must not be logged.
bool KXSnapPRDMHandler::readState(const char* a_function, std::string& a_state)
{
    if (m_pVolSnapInfo && m_pVolSnapInfo->getMetaData(kPRDMJobRefType, 0, kPRDMStateMetaData, a_state))
        return true;
    m_oDebug.DebugLvl(a_function, -1, m_lJobId, "Failed to find pRDM related metadata.");
    return false;
}

// Changes one entry by reading the whole state, editing it and writing it back. It does not create
// a state: without an existing one it fails.
bool KXSnapPRDMHandler::saveInfoToPRDMMetadata(const std::string& a_key, const std::string& a_value)
{
    const char* function = "KXSnapPRDMHandler::saveInfoToPRDMMetadata";
    std::string state;
    if (!readState(function, state))
        return false;
    // A value holding the entry end would be read back cut short, its rest as other entries.
    if (a_value.find("%%") != std::string::npos) {
        // The text is a format string, where each pair of percent signs prints one, so the four
        // signs appear as two in the log.
        m_oDebug.DebugLvl(function, -1, m_lJobId, "Refusing to save pRDM metadata key-[%s]: its value holds \"%%%%\".",
                          a_key.c_str());
        return false;
    }
    prdmSetValue(state, a_key, a_value);
    m_pVolSnapInfo->setMetaData(kPRDMJobRefType, kPRDMStateMetaData, state);
    // The text includes the password entry $3pass, so the local copy goes through prdmWipe before
    // it is released.
    prdmWipe(state);
    return true;
}

// The vCenter name, user, password and proxy list are required and must not be empty; the VM UUID
// and ESX host are optional. A false result can leave earlier outputs filled: if the password is
// missing, name and user are already set.
bool KXSnapPRDMHandler::getPRDMVcInfoFromMetadata(std::string& a_vcName, std::string& a_user, std::string& a_password,
                                                  std::string& a_vmUuid, std::string& a_esxHost,
                                                  std::vector<CRoString>& a_proxies)
{
    const char* function = "KXSnapPRDMHandler::getPRDMVcInfoFromMetadata";
    std::string state;
    if (!readState(function, state))
        return false;
    // The value member refers to the caller's string, so the lookup fills the output directly
    // without a second copy of the password.
    struct Required {
        const char* key;
        std::string& value;
        const char* missing;
        const char* empty;
    };
    const Required required[] = {
        {"$1vcname", a_vcName, "Failed to get the vCenter name from pRDM metadata.", "vCenter name recieved is empty."},
        {"$2user", a_user, "Failed to get the vCenter username from pRDM metadata.",
         "vCenter username recieved is empty."},
        {"$3pass", a_password, "Failed to get the vCenter password from pRDM metadata.",
         "vCenter password recieved is empty."},
    };
    // Failures are collected in a flag instead of returning, so that the wipe at the end is
    // reached on each path after the read.
    bool ok = true;
    for (const Required& r : required) {
        if (!prdmFindValue(state, r.key, r.value)) {
            m_oDebug.DebugLvl(function, -1, m_lJobId, "%s", r.missing);
            ok = false;
        } else if (r.value.empty()) {
            m_oDebug.DebugLvl(function, -1, m_lJobId, "%s", r.empty);
            ok = false;
        }
        if (!ok)
            break;
    }
    if (ok) {
        // The results are ignored on purpose: a missing entry here does not fail the call.
        prdmFindValue(state, "$11mhid", a_vmUuid);
        prdmFindValue(state, "$5esxn", a_esxHost);
        std::string proxies;
        if (!prdmFindValue(state, "$4prxy", proxies)) {
            m_oDebug.DebugLvl(function, -1, m_lJobId, "Failed to get the list of VSA proxies from pRDM metadata.");
            ok = false;
        } else if (proxies.empty()) {
            m_oDebug.DebugLvl(function, -1, m_lJobId, "Empty list sent for VSA proxy.");
            ok = false;
        } else {
            // Names are appended, so entries already in a_proxies stay.
            for (const std::string& name : prdmProxyNames(proxies))
                a_proxies.emplace_back(name);
        }
    }
    prdmWipe(state);
    return ok;
}

// Only the target list decides the result. The device list depends on the operation type: type 2
// empties it, type 3 reads it and merely logs its absence, and other types leave a_devices as the
// caller passed it.
bool KXSnapPRDMHandler::getESXRefreshBusInfoFromPRDMMetadata(std::string& a_targets, std::string& a_devices)
{
    const char* function = "KXSnapPRDMHandler::getESXRefreshBusInfoFromPRDMMetadata";
    std::string state;
    if (!readState(function, state))
        return false;
    bool ok = prdmFindValue(state, "$7rfsw", a_targets);
    if (!ok) {
        m_oDebug.DebugLvl(function, -1, m_lJobId, "Failed to get the cached ESX HBA list from pRDM metadata.");
    } else if (m_pVolSnapInfo->getSnapOpType() == 2) {
        a_devices.clear();
    } else if (m_pVolSnapInfo->getSnapOpType() == 3 && !prdmFindValue(state, "$12rfed", a_devices)) {
        m_oDebug.DebugLvl(function, -1, m_lJobId, "Failed to get the cached ESX device list from pRDM metadata.");
    }
    prdmWipe(state);
    return ok;
}

bool KXSnapPRDMHandler::getDeviceListFromPRDMMetadata(std::string& a_deviceList, std::string& a_targets,
                                                      std::string& a_devices)
{
    const char* function = "KXSnapPRDMHandler::getDeviceListFromPRDMMetadata";
    std::string state;
    if (!readState(function, state))
        return false;
    const bool found = prdmFindValue(state, "$6devl", a_deviceList);
    // Wiped before the next call, which reads its own copy of the state. That call can still fail,
    // so a_deviceList may be filled although the result is false.
    prdmWipe(state);
    if (!found) {
        m_oDebug.DebugLvl(function, -1, m_lJobId, "Failed to get the cached device list from pRDM metadata.");
        return false;
    }
    return getESXRefreshBusInfoFromPRDMMetadata(a_targets, a_devices);
}

// Both entries are looked up before either is judged, so one wipe covers both outcomes. The lists
// are appended to, and a missing device entry returns false after the HBA names have already been
// added.
bool KXSnapPRDMHandler::performPostPRDMMountOperations(std::list<std::string>& a_hbas,
                                                       std::list<std::string>& a_devices)
{
    const char* function = "KXSnapPRDMHandler::performPostPRDMMountOperations";
    std::string state;
    if (!readState(function, state))
        return false;
    std::string hbas, devices;
    const bool haveHbas = prdmFindValue(state, "$9locw", hbas);
    const bool haveDevices = prdmFindValue(state, "$8rfsd", devices);
    prdmWipe(state);
    if (!haveHbas) {
        m_oDebug.DebugLvl(function, -1, m_lJobId, "Failed to get the cached local HBA list from pRDM metadata.");
        return false;
    }
    for (std::string& item : prdmBarItems(hbas))
        a_hbas.push_back(std::move(item));
    if (!haveDevices) {
        m_oDebug.DebugLvl(function, -1, m_lJobId, "Failed to get the cached local device list from pRDM metadata.");
        return false;
    }
    for (std::string& item : prdmBarItems(devices))
        a_devices.push_back(std::move(item));
    return true;
}

// Stores the disk name in the mount record of the snapshot with this LUN. If position 1 is the
// first without a record, a LUN at position 0 is saved, while one at position 2 or an unknown one
// fails. With no record missing, an unknown LUN returns true and nothing is saved.
bool KXSnapPRDMHandler::saveDiskNameInMntMetadata(const std::string& a_lun, const std::string& a_diskName)
{
    const char* function = "KXSnapPRDMHandler::saveDiskNameInMntMetadata";
    if (!m_pVolSnapInfo)
        return false;
    if (a_diskName.find("%%") != std::string::npos) {
        m_oDebug.DebugLvl(function, -1, m_lJobId, "Refusing to save disk name-[%s]: it holds \"%%%%\".",
                          a_diskName.c_str());
        return false;
    }
    PRDMMountIndex& index = mountIndex();
    const size_t position = index.positionOf(a_lun);
    // Walking in record order, a snapshot without a mount record ends the walk.
    if (index.firstWithoutRecord() != PRDMMountIndex::kNone &&
        (position == PRDMMountIndex::kNone || index.firstWithoutRecord() < position)) {
        m_oDebug.DebugLvl(function, -1, m_lJobId, "Failed to get pRDM mounted metadata.");
        return false;
    }
    if (position == PRDMMountIndex::kNone)
        return true;
    SMVolSnapInfo& job = *m_pVolSnapInfo;
    const int snapId = index.snapIdAt(position);
    std::string text;
    // The index keeps only ids and positions, so the record text is read afresh, changed in one
    // entry and written back to the same metadata item.
    job.getMetaData(kPRDMSnapRefType, snapId, kPRDMMountMetaData, text);
    prdmSetValue(text, "$2mdName", a_diskName);
    const long at = job.findMetaDataPosition(kPRDMSnapRefType, snapId, kPRDMMountMetaData, 0);
    if (at >= 0)
        (job.metaDataListBegin() + at)->setMetaData(text);
    return true;
}
