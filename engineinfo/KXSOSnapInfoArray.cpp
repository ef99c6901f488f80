/*
 * Binds a snapshot to its array by writing a control host id into the snapshot's record, and hands
 * the array's record to the caller as text. The set methods choose the array and store the id; the
 * get methods find the host and its configuration, build the text and copy it into the caller's
 * buffer. Other threads can change the job's lists while the lock is down for a server call, so a
 * host pointer found before such a call is looked up again after it.
 */
#include "KXSOSnapInfo.h"

#include "ArrayData.h"
#include "KXMMSnapAPI.h"
#include "engineinfo/ArrayPassword.h"
#include "engineinfo/ArrayRecordText.h"
#include "engineinfo/ArraySupport.h"
#include "engineinfo/CallerBuffer.h"

// Binding a snapshot to its array and writing the array's record. The job's
// control-host list is the cache of arrays; what it lacks comes from the
// local store in local mode, else from the central server. The lock is let
// go around every call to the central server.

using namespace ArraySupport;

namespace {

// Appends a control host unless the job has one with its id already.
void addControlHostOnce(SMVolSnapInfo& a_job, const SMControlHostInfo& a_host)
{
    // Another thread may have added the same host while the lock was down, so the id is checked
    // right before the append. The record already in the job wins.
    if (!controlHostById(a_job, a_host.getControlHostId()))
        a_job.addControlHost(a_host);
}

} // namespace

// Asks the central server for a host's configuration only if the job has none. The caller must
// hold a_lock exactly once: the lock is recursive, and a second level would keep it held during
// the server call. Returns 0 with a_bFetched telling whether a fetch took place, or 1 with the
// error set. After a fetch the caller has to look up its host pointers again.
int KXSOSnapInfo::fetchArrayConfigs(KxCriticalSectionLock& a_lock, int a_nControlHostId, const char* a_pszFunction,
                                    const std::string& a_strFailLine, bool& a_bFetched,
                                    SMControlHostInfo* a_pPending)
{
    a_bFetched = false;
    if (hasArrayConfigs(m_volSnapInfo, a_nControlHostId))
        return 0;
    SMControlHostInfo request;
    request.setControlHostId(a_nControlHostId);
    // The copy and application ids come from the first volume only; a job without volumes sends
    // the request without them.
    if (m_volSnapInfo.numOfVolume() > 0) {
        const SMVolumeInfo& first = *m_volSnapInfo.volumeListBegin();
        request.setReserveField1(first.getCopyId());
        request.setReserveField2(first.getAppId());
    }
    KXMMSnapAPI client(platformKind());
    a_lock.resetCriticalSection(nullptr);
    const bool ok = client.getArrayConfigs(request);
    // The error is set on the job under the lock too.
    a_lock.resetCriticalSection(&snapCSLock);
    if (!ok) {
        // The ready-made line goes through "%s" so that a percent sign in an array id is not read
        // as a format.
        logMessage(-1, a_pszFunction, "%s", a_strFailLine.c_str());
        setError(kArrayErrorCode, kNoArrayConfig);
        return 1;
    }
    processConfigInfo(m_volSnapInfo, request, a_nControlHostId);
    // A record about to join the job gets the address its peers in the job got.
    if (a_pPending && ArrayRecordText::hasVServer(a_pPending->getSnapVendorName(),
                                                  static_cast<unsigned int>(a_pPending->getSMHostFlags())))
        a_pPending->setSMHostIP(request.getSMHostIP());
    a_bFetched = true;
    return 0;
}

// Builds the record's text from the decoded password. Returns false, with a_text as it was, when
// the password cannot be decoded. A missing snapshot does not stop it: the engine id is then given
// as 0.
bool KXSOSnapInfo::arrayRecordText(const SMControlHostInfo& a_host, std::string& a_text)
{
    std::string plain;
    ArrayPassword::Failure failure;
    if (!ArrayPassword::decode(a_host.getSMHostPassword(), plain, failure)) {
        // The stored text stays out of the log like the plain one.
        if (failure.cipher)
            logMessage(0, "getDecryptedPassword", "Unable to decrypt encrypted password [%s], due to error [%ld].",
                       "********", failure.code);
        else
            logMessage(-1, "getDecryptedPassword", "password decrypt failed with error %s", failure.message.c_str());
        return false;
    }
    SnapEntry snap = snapEntry();
    a_text = ArrayRecordText::fromControlHost(a_host, snap ? snap->getSnapShotEngineId() : 0, plain);
    // The plain password is needed only to build the text, so it is wiped at once;
    // deliverArrayRecord wipes the text after the copy.
    ArrayPassword::wipe(plain);
    return true;
}

// Wipes the text whatever the outcome, so a caller told that its buffer is too small must ask for
// the record again. Len is short or unsigned int, after the public methods' length types.
template <typename Len>
int KXSOSnapInfo::deliverArrayRecord(std::string& a_text, char* a_pszBuffer, Len& a_nLen, const char* a_pszFunction)
{
    // copyOut replaces a_nLen with the needed length when the buffer is too small, so the caller's
    // value is kept for the log.
    Len given = a_nLen;
    int result = CallerBuffer::copyOut(a_text, a_pszBuffer, a_nLen);
    if (result == CallerBuffer::kTooSmall)
        logMessage(2, a_pszFunction, "buffer is too small. needed %d, provided %d", static_cast<int>(a_nLen),
                   static_cast<int>(given));
    ArrayPassword::wipe(a_text);
    return result;
}

// Gives the record of the array this snapshot is bound to. Outside local mode the host must be in
// the job already; only its configuration may be fetched. Returns 1 when the host, its
// configuration or its password cannot be had, else the result of the copy.
int KXSOSnapInfo::getArrayInfo(char* a_pszArrayInfo, short& a_nLen)
{
    const char* fn = "KXSOSnapInfo::getArrayInfo";
    KxCriticalSectionLock lock(&snapCSLock);
    CallerBuffer::zero(a_pszArrayInfo, a_nLen);
    bool hasSnap = false;
    int id = 0;
    if (SnapEntry snap = snapEntry()) {
        hasSnap = true;
        id = snap->getControlHostId();
    }
    SMControlHostInfo host;
    if (localMode()) {
        if (!ArrayData::getInstance().getControlHostInfoById(id, host)) {
            logMessage(0, fn, "control host not found in local mode.");
            return 1;
        }
    } else {
        // Without a snapshot the id is still 0, so hasSnap keeps the search from matching a host
        // whose id happens to be 0.
        SMControlHostInfo* found = hasSnap ? controlHostById(m_volSnapInfo, id) : nullptr;
        if (!found) {
            logMessage(0, fn, "control host not found");
            return 1;
        }
        // A copy, because found may no longer be valid once fetchArrayConfigs has let the lock go.
        std::string arrayId = found->getSMArrayId();
        bool fetched = false;
        if (fetchArrayConfigs(lock, id, fn, "Unable to get array config info for array with ID: " + arrayId, fetched))
            return 1;
        if (fetched) {
            logMessage(2, fn, "Successfully retrieved array configs for ID [%s]", arrayId.c_str());
            found = controlHostById(m_volSnapInfo, id);
            if (!found) {
                logMessage(0, fn, "control host not found");
                return 1;
            }
        }
        host = *found;
    }
    std::string text;
    if (!arrayRecordText(host, text))
        return 1;
    return deliverArrayRecord(text, a_pszArrayInfo, a_nLen, fn);
}

// Goes by the given number, not by the snapshot's binding, which it leaves unchanged. A host the
// job lacks is fetched and added to it, so there can be two server calls, one for the host and one
// for its configuration, each with the lock down.
int KXSOSnapInfo::getArrayInfoByArrayNumber(int a_nArrayNumber, char* a_pszArrayInfo, unsigned int& a_nLen)
{
    const char* fn = "KXSOSnapInfo::getArrayInfoByArrayNumber";
    KxCriticalSectionLock lock(&snapCSLock);
    CallerBuffer::zero(a_pszArrayInfo, a_nLen);
    SMControlHostInfo host;
    if (localMode()) {
        if (!ArrayData::getInstance().getControlHostInfoById(a_nArrayNumber, host)) {
            logMessage(0, fn, "control host not found in local mode.");
            return 1;
        }
    } else {
        SMControlHostInfo* found = controlHostById(m_volSnapInfo, a_nArrayNumber);
        if (!found) {
            KXMMSnapAPI client(platformKind());
            SMControlHostInfo fetched;
            lock.resetCriticalSection(nullptr);
            const bool ok = client.getControlHostByControlHostId(a_nArrayNumber, fetched);
            lock.resetCriticalSection(&snapCSLock);
            if (!ok) {
                std::string text;
                int code = client.getErrCodeAndString(text);
                logMessage(-1, fn, "Failed to get Array Info by Array Num[%d] Err[%d:%s]", a_nArrayNumber, code,
                           text.c_str());
                setError(kArrayErrorCode, "Failed to get Array Info by Array Num. Please make sure array information "
                                          "has been entered in the DB using array management");
                return 1;
            }
            logMessage(2, fn, "Successfully retrieved control host info for Array Num[%d]", a_nArrayNumber);
            addControlHostOnce(m_volSnapInfo, fetched);
            // Taken from the list rather than from fetched, because another thread may have added
            // this host first. If the server answered with a record under another id, nothing is
            // found and the call returns 1.
            found = controlHostById(m_volSnapInfo, a_nArrayNumber);
            if (!found) {
                logMessage(0, fn, "Control Host Not Found");
                return 1;
            }
        }
        bool fetched = false;
        if (fetchArrayConfigs(lock, a_nArrayNumber, fn,
                              "Unable to get array config info for array with ID [" + std::to_string(a_nArrayNumber) +
                                  "]",
                              fetched))
            return 1;
        if (fetched) {
            found = controlHostById(m_volSnapInfo, a_nArrayNumber);
            if (!found) {
                logMessage(0, fn, "Control Host Not Found");
                return 1;
            }
            logMessage(2, fn, "Successfully retrieved array configs for ID [%s]", found->getSMArrayId().c_str());
        }
        host = *found;
    }
    std::string text;
    if (!arrayRecordText(host, text))
        return 1;
    return deliverArrayRecord(text, a_pszArrayInfo, a_nLen, fn);
}

// Turns an array id into a control host id and leaves the rest to getArrayInfoByArrayNumber. The
// buffer is untouched if the id cannot be resolved. A host fetched here serves only for its number
// and is not added to the job at this point.
int KXSOSnapInfo::getArrayInfoByArrayId(const char* a_pszArrayId, char* a_pszArrayInfo, unsigned int& a_nLen)
{
    const char* fn = "KXSOSnapInfo::getArrayInfoByArrayId";
    const char* arrayId = a_pszArrayId ? a_pszArrayId : "";
    KxCriticalSectionLock lock(&snapCSLock);
    SMControlHostInfo* cached = controlHostByArrayId(m_volSnapInfo, arrayId);
    int id = cached ? cached->getControlHostId() : 0;
    if (id < 1) {
        logMessage(1, fn, "Control Host not found in VolSnapInfo for Array ID [%s], fetching controlHostInfo from DB",
                   arrayId);
        SMControlHostInfo fetched;
        bool ok;
        if (localMode()) {
            ok = ArrayData::getInstance().getControlHostInfoByNameLocal(arrayId, fetched, true);
        } else {
            KXMMSnapAPI client(platformKind());
            lock.resetCriticalSection(nullptr);
            ok = client.getControlHostInfoByArrayId(arrayId, fetched);
            lock.resetCriticalSection(&snapCSLock);
        }
        if (!ok) {
            logMessage(-1, fn, "Unable to get array info for array with ID [%s]", arrayId);
            setError(kArrayErrorCode, kNoArrayInfo);
            return 1;
        }
        id = fetched.getControlHostId();
    }
    // A successful look-up can still bring a record without a usable id, so it is tested again.
    if (id < 1) {
        logMessage(1, fn, "Control Host not found for Array ID [%s] after DB lookup", arrayId);
        setError(kArrayErrorCode, kNoArrayInfo);
        return 1;
    }
    // Let go first: the look-up by number may ask the central server, and
    // the lock is recursive, so holding it here would hold it there.
    lock.resetCriticalSection(nullptr);
    return getArrayInfoByArrayNumber(id, a_pszArrayInfo, a_nLen);
}

// Takes an array id, in spite of the parameter's name. A host already in the job is used as it is,
// with no configuration fetch; otherwise host and configuration are both fetched before the
// snapshot is changed, so a failure leaves the old binding in place.
int KXSOSnapInfo::setArrayInfo(const char* a_pszArrayInfo)
{
    const char* fn = "KXSOSnapInfo::setArrayInfo";
    const char* arrayId = a_pszArrayInfo ? a_pszArrayInfo : "";
    KxCriticalSectionLock lock(&snapCSLock);
    resetArrayStatus();
    SMControlHostInfo host;
    if (localMode()) {
        if (!ArrayData::getInstance().getControlHostInfoByNameLocal(arrayId, host, true)) {
            logMessage(-1, fn, "Unable to get array info for array with ID [%s]", arrayId);
            setError(kArrayErrorCode, kNoArrayInfo);
            return 1;
        }
    } else {
        if (SMControlHostInfo* cached = controlHostByArrayId(m_volSnapInfo, arrayId)) {
            if (SnapEntry snap = snapEntry())
                snap->setControlHostId(cached->getControlHostId());
            logMessage(1, fn, "Successfully set array [%s] from cache.", arrayId);
            return 0;
        }
        KXMMSnapAPI client(platformKind());
        lock.resetCriticalSection(nullptr);
        const bool ok = client.getControlHostInfoByArrayId(arrayId, host);
        lock.resetCriticalSection(&snapCSLock);
        if (!ok) {
            logMessage(-1, fn, "Unable to get array info for array with ID [%s]", arrayId);
            setError(kArrayErrorCode, kNoArrayInfo);
            return 1;
        }
        // The host is not in the job yet, so it is passed as the pending record to receive the
        // address found with the configuration.
        bool fetched = false;
        if (fetchArrayConfigs(lock, host.getControlHostId(), fn,
                              std::string("Unable to get array config info for array with ID [") + arrayId + "]",
                              fetched, &host))
            return 1;
    }
    logMessage(1, fn, "Successfully retrieved array info for ID [%s].", arrayId);
    addControlHostOnce(m_volSnapInfo, host);
    if (SnapEntry snap = snapEntry())
        snap->setControlHostId(host.getControlHostId());
    resetArrayStatus();
    return 0;
}

// Binds from the job's list alone and changes nothing when the array or the snapshot is missing.
// associateArrayAndGetConfigs uses it as the cheap first try before setArrayInfo.
int KXSOSnapInfo::setArrayInfoByArrayID(const char* a_pszArrayId)
{
    const char* fn = "KXSOSnapInfo::setArrayInfoByArrayID";
    KxCriticalSectionLock lock(&snapCSLock);
    if (localMode()) {
        logMessage(0, fn, "This method is not supported in LOCAL mode");
        return 1;
    }
    SMControlHostInfo* cached = controlHostByArrayId(m_volSnapInfo, a_pszArrayId ? a_pszArrayId : "");
    SnapEntry snap = snapEntry();
    if (!cached || !snap) {
        logMessage(0, fn, "Array ID not found");
        return 1;
    }
    snap->setControlHostId(cached->getControlHostId());
    return 0;
}

// Unlike setArrayInfo, this does not look in the job first and fetches no configuration;
// getArrayInfo does that when it is needed. If the job already holds a host with the same id, that
// record stays and only the snapshot's id is written.
int KXSOSnapInfo::setArrayInfoByCtrlHostName(const char* a_pszCtrlHostName)
{
    const char* fn = "KXSOSnapInfo::setArrayInfoByCtrlHostName";
    const char* name = a_pszCtrlHostName ? a_pszCtrlHostName : "";
    KxCriticalSectionLock lock(&snapCSLock);
    SMControlHostInfo host;
    if (localMode()) {
        if (!ArrayData::getInstance().getControlHostInfoByNameLocal(name, host, false)) {
            logMessage(-1, fn, "Unable to get array info for array with host name [%s]", name);
            setError(kArrayErrorCode, kNoArrayInfo);
            return 1;
        }
    } else {
        KXMMSnapAPI client(platformKind());
        lock.resetCriticalSection(nullptr);
        const bool ok = client.getControlHostInfoByHostName(name, host);
        lock.resetCriticalSection(&snapCSLock);
        if (!ok) {
            logMessage(-1, fn, "Unable to get array info for array with host name:%s", name);
            setError(kArrayErrorCode, kNoArrayInfo);
            return 1;
        }
    }
    logMessage(1, fn, "Successfully retrieved array info for host name [%s]", name);
    addControlHostOnce(m_volSnapInfo, host);
    if (SnapEntry snap = snapEntry())
        snap->setControlHostId(host.getControlHostId());
    return 0;
}

// Takes no lock of its own: each step locks for itself, and setArrayInfo and getArrayInfo must be
// able to drop the lock fully around server calls. In local mode the cache step fails, so
// setArrayInfo does the binding. Any failure, a short buffer included, comes back as 1.
int KXSOSnapInfo::associateArrayAndGetConfigs(const char* a_pszArrayId, char* a_pszConfigs, short& a_nLen)
{
    const char* fn = "associateArrayAndGetConfigs";
    const char* arrayId = a_pszArrayId ? a_pszArrayId : "";
    logMessage(1, fn, "Looking up array ID in cache");
    int bound = setArrayInfoByArrayID(a_pszArrayId);
    if (bound == 0) {
        logMessage(1, fn, "Array information received from cache for array ID [%s]", arrayId);
    } else {
        logMessage(1, fn, "Array info not found in cache for array ID [%s]. Looking up in DB now.", arrayId);
        bound = setArrayInfo(a_pszArrayId);
    }
    if (bound != 0) {
        logMessage(-1, fn,
                   "Failed to set array information for array ID [%s], please ensure that the Array is added in Array "
                   "Management GUI",
                   arrayId);
        setError(kArrayErrorCode, kNoArrayInfo);
        return 1;
    }
    CallerBuffer::zero(a_pszConfigs, a_nLen);
    if (getArrayInfo(a_pszConfigs, a_nLen) != 0) {
        logMessage(-1, fn,
                   "Failed to get array information for array ID [%s], please ensure that the Array is added in Array "
                   "Management GUI",
                   arrayId);
        setError(kArrayErrorCode, kNoArrayInfo);
        return 1;
    }
    logMessage(1, fn, "Array information received from DB for array ID [%s]", arrayId);
    return 0;
}

// Keeps the former pair as the original one, so it must be saved before the new ids are set. With
// engine 3 and host 12, a call with 5 and 40 leaves 3 and 12 as original; a further call replaces
// them with 5 and 40.
void KXSOSnapInfo::setEngineAndControlHostId(short a_nEngineId, short a_nControlHostId)
{
    SnapEntry snap = snapEntry();
    if (!snap)
        return;
    logMessage(0, "KXSOSnapInfo::setEngineAndControlHostId",
               "Setting engine type and control host for snap [%d] to [%d, %d] (old engine and control host [%d, %d])",
               snap->getSMSnapId(), a_nEngineId, a_nControlHostId, snap->getSnapShotEngineId(),
               snap->getControlHostId());
    snap->setOriginalSnapEngineId(snap->getSnapShotEngineId());
    snap->setOriginalControlHostId(snap->getControlHostId());
    snap->setSnapShotEngineId(a_nEngineId);
    snap->setControlHostId(a_nControlHostId);
}

// Unbinds the snapshot: 0 is the id that the look-ups by array id treat as no array. The saved
// original id stays.
void KXSOSnapInfo::resetArrayDetails()
{
    if (SnapEntry snap = snapEntry())
        snap->setControlHostId(0);
}

bool KXSOSnapInfo::setBackendArrayDetails(const char* a_pszBackendArray)
{
    if (SnapEntry snap = snapEntry())
        snap->setBackendArrayName(a_pszBackendArray ? a_pszBackendArray : "");
    return true;
}

// Clears both the job and the snapshot, because setError writes to both. setArrayInfo calls this
// with the lock already held, which works because the lock is recursive.
void KXSOSnapInfo::resetArrayStatus()
{
    KxCriticalSectionLock lock(&snapCSLock);
    m_volSnapInfo.resetStatusAndError(false);
    if (SnapEntry snap = snapEntry())
        snap->resetStatusAndError();
}
