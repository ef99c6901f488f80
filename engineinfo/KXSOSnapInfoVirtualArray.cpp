/*
 * Looks up the control host for an array id and stores its id on the snapshot. The job's control
 * host list is searched first by cachedArray; on a miss fetchControlHostByArrayId asks the server,
 * and the new record joins the list. For a virtual array the physical array behind it is brought
 * into the list as well. The job data is guarded by snapCSLock, which is let go during the server
 * call, so the lists may have changed when it returns.
 */
#include "KXSOSnapInfo.h"

#include <cstring>

#include "KXMMSnapAPI.h"
#include "engineinfo/ArraySupport.h"

// Binding a snapshot to a virtual array over a physical one, or to a plain
// array. Only the central server is asked, also in local mode.

using namespace ArraySupport;

namespace {

constexpr const char* kPhysicalArrayKey = "SMCONFIG_NAME_HDS_PHYSICAL_ARRAY_SERIAL_ID";

} // namespace

// The first control host with array id a_arrayId whose physical-array value
// passes a_accept; hosts without the value are logged and skipped.
template <typename Accept>
SMControlHostInfo* KXSOSnapInfo::cachedArray(const char* a_pszFunction, const std::string& a_arrayId, Accept a_accept)
{
    for (auto it = m_volSnapInfo.controlHostListBegin(); it != m_volSnapInfo.controlHostListEnd(); ++it) {
        // The array id alone does not decide, as hosts with the same id may differ in the physical
        // array behind them.
        if (it->getSMArrayId() != a_arrayId)
            continue;
        std::string physical;
        if (!m_volSnapInfo.getArrayConfigValueStr(m_nSnapId, kPhysicalArrayKey, physical, it->getControlHostId())) {
            logMessage(1, a_pszFunction, "Unable to get [%s] snap configuration value for Array [%s]", kPhysicalArrayKey,
                       a_arrayId.c_str());
            continue;
        }
        if (a_accept(physical))
            return &*it;
    }
    return nullptr;
}

int KXSOSnapInfo::setVirtualArrayInfo(const char* a_pszVirtualArrayId, const char* a_pszBackendArrayId, bool a_bFlag)
{
    const char* fn = "KXSOSnapInfo::setVirtualArrayInfo";
    KxCriticalSectionLock lock(&snapCSLock);
    resetArrayStatus();
    if (!a_pszVirtualArrayId) {
        logMessage(0, fn, "Incorrect Array ID recieved");
        return 1;
    }
    const std::string arrayId = a_pszVirtualArrayId;
    const std::string physicalId = a_pszBackendArrayId ? a_pszBackendArrayId : "";
    // A null or empty backend id, or one equal to the array id, means a plain array: ("A1", null)
    // and ("A1", "A1") are direct, ("V1", "P1") is virtual.
    const bool direct = physicalId.empty() || physicalId == arrayId;

    // A direct binding accepts only a host whose physical value is empty, so an entry with a
    // physical array behind it is passed over.
    SMControlHostInfo* cached = cachedArray(fn, arrayId, [&](const std::string& a_value) {
        return direct ? a_value.empty() : a_value == physicalId;
    });
    if (cached) {
        if (SnapEntry snap = snapEntry())
            snap->setControlHostId(cached->getControlHostId());
        logMessage(1, fn, "Successfully fetched array [%s, %s] from cache.", arrayId.c_str(),
                   direct ? "-" : physicalId.c_str());
        return 0;
    }

    SMControlHostInfo record;
    if (!direct)
        record.setReserveFieldStr(physicalId);
    if (!fetchControlHostByArrayId(lock, fn, arrayId, record))
        return 1;
    logMessage(1, fn, "Successfully retrieved array info for %s [%s].", direct ? "rArray" : "vArray", arrayId.c_str());

    if (!direct) {
        bool inJob = cachedArray(fn, physicalId, [](const std::string& a_value) { return a_value.empty(); });
        if (!inJob) {
            SMControlHostInfo physical;
            if (!fetchControlHostByArrayId(lock, fn, physicalId, physical))
                return 1;
            logMessage(1, fn, "Successfully retrieved array info for rArray [%s].", physicalId.c_str());
            // Checked by host id even after the miss above: cachedArray also skips a host without
            // the configuration value, and the list was unlocked during the fetch. Adding without
            // this test could store the array twice.
            if (!controlHostById(m_volSnapInfo, physical.getControlHostId()))
                m_volSnapInfo.addControlHost(physical);
        }
        // Gives the virtual array the user name and password of the physical one, before record
        // goes into the list below. The loop does not stop at a match, so with several the last
        // one counts.
        if (a_bFlag)
            for (auto it = m_volSnapInfo.controlHostListBegin(); it != m_volSnapInfo.controlHostListEnd(); ++it)
                if (it->getSMArrayId() == physicalId) {
                    record.setSMHostUserName(it->getSMHostUserName());
                    record.setSMHostPassword(it->getSMHostPassword());
                }
    }

    if (!controlHostById(m_volSnapInfo, record.getControlHostId()))
        m_volSnapInfo.addControlHost(record);
    if (SnapEntry snap = snapEntry())
        snap->setControlHostId(record.getControlHostId());
    resetArrayStatus();
    return 0;
}

// Asks the central server for an array by id (the lock let go meanwhile)
// and fetches its configuration values. False after logging and setting
// the object's error.
bool KXSOSnapInfo::fetchControlHostByArrayId(KxCriticalSectionLock& a_lock, const char* a_pszFunction,
                                             const std::string& a_arrayId, SMControlHostInfo& a_record)
{
    KXMMSnapAPI client(platformKind());
    // Pointers and iterators into the job's lists must not be kept across this gap, as other
    // threads can change the lists.
    a_lock.resetCriticalSection(nullptr);
    const bool ok = client.getControlHostInfoByArrayId(a_arrayId.c_str(), a_record);
    // Taken back before ok is tested, so the error is set under the lock and a failing call also
    // returns with it held.
    a_lock.resetCriticalSection(&snapCSLock);
    if (!ok) {
        logMessage(-1, a_pszFunction, "Unable to get array info for array with ID [%s]", a_arrayId.c_str());
        setError(kArrayErrorCode, kNoArrayInfo);
        return false;
    }
    bool fetched = false;
    int id = a_record.getControlHostId();
    return fetchArrayConfigs(a_lock, id, a_pszFunction,
                             "Unable to get array config info for array with ID [" + std::to_string(id) + "]",
                             fetched, &a_record) == 0;
}
