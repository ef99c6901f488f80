/*
 * Finds storage array records for a snapshot job and hands them out as objects, as text or as a
 * binding on the snapshot. Outside local mode a look-up tries the job's control host list first,
 * then the server, and stores the answer in the list; local mode uses the ArrayData store instead
 * of the server. The text forms are built with the decoded password, so working copies are wiped.
 * Job data is guarded by snapCSLock, which is let go for the server call. Errors go through
 * logAndSetError onto the snapshot and the job.
 */
#include "KXSOSnapInfov2.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ArrayData.h"
#include "EvDebug.h"
#include "KXMMSnapAPI.h"
#include "KXPlatformInfo.h"
#include "KXSOSnapArrayInfo.h"
#include "SnapMsgXformer.h"
#include "engineinfo/ArrayPassword.h"
#include "engineinfo/ArrayRecordText.h"
#include "engineinfo/ArraySupport.h"
#include "engineinfo/MetaDataList.h"
#include "engineinfo/PluginLog.h"

using namespace ArraySupport;

namespace {

const std::string kFatalError = "**FatalError**";

constexpr const char* kPrefix = "[GETARRAY] ";
constexpr const char* kMsgEmptyArrayIdBind = "Unable to get array details as given array name is empty. Please make "
                                             "sure to get the right array name from LUN or volume.";
constexpr const char* kMsgEmptyHostName = "Unable to get array details as given control host name is empty. Please "
                                          "make sure that storage volume discovery is successful.";
constexpr const char* kMsgEmptyArrayIdText = "Unable to get array details as given array name is empty. Please make "
                                             "sure that storage volume discovery is successful.";
constexpr const char* kMsgPointerSet = "SnapArrayInfo pointer should be null.";
constexpr const char* kMsgNoNum = "Unable to get array details using array num [%d].";
constexpr const char* kMsgCipher = "Failed to decrypt password of array <%s> due to error [%ld]. Please ensure that "
                                   "array has been configured properly using Array Management.";
constexpr const char* kMsgUnwrap = "Failed to decrypt password of array <%s> due to error [%s]. Please ensure that "
                                   "array has been configured properly using Array Management.";
constexpr const char* kMsgLocalCriteria =
    "Unable to get array details using fetch criteria <%s> in LOCAL mode. Invalid or empty search criteria. Please "
    "make sure to configure array details using Array Management either through GUI or Trelvo tool.";
constexpr const char* kMsgLocalMissing = "Unable to get array details using fetch criteria <%s> in LOCAL mode. "
                                         "Please make sure to configure array details using Array Management either "
                                         "through GUI or Trelvo tool.";
constexpr const char* kMsgNoCriteria = "Unable to get array details using fetch criteria <%s>. Invalid or empty "
                                       "search criteria. Please make sure to configure array details using Array "
                                       "Management either through GUI or Trelvo tool.";
constexpr const char* kMsgServer = "Unable to get array details using fetch criteria <%s>. Error-[%d : %s]Please make "
                                   "sure to configure array details using Array Management either through GUI or "
                                   "Trelvo tool.";

// Plug-in levels that write at log levels 2 and 0.
constexpr short kDetail = 0;
constexpr short kInfo = 1;

bool empty(const char* a_text) { return !a_text || !*a_text; }

// One agreeing field is enough: for kByHostName | kByArrayId a host with the wanted array id
// matches even if its name differs. Fields whose bit is not set are ignored, so a mask of 0
// matches nothing.
bool matches(const SMControlHostInfo& a_host, unsigned long a_nCriteria, const QLArrayInfo& a_want)
{
    return ((a_nCriteria & QLArrayInfo::kByArrayNum) && a_host.getControlHostId() == a_want.getArrayNum()) ||
           ((a_nCriteria & QLArrayInfo::kByHostName) && a_host.getSMHostName() == a_want.getHostName()) ||
           ((a_nCriteria & QLArrayInfo::kByArrayId) && a_host.getSMArrayId() == a_want.getArrayId()) ||
           ((a_nCriteria & QLArrayInfo::kByClientId) && a_host.getClientId() == a_want.getClientId()) ||
           ((a_nCriteria & QLArrayInfo::kByPseudoClientName) &&
            a_host.getPseudoClientName() == a_want.getPseudoClientName());
}

} // namespace

KXSOSnapInfov2::KXSOSnapInfov2(SMVolSnapInfo& a_volSnapInfo, int a_nSnapId, const EvEvent& a_event)
    : KXSOSnapInfo(a_volSnapInfo, a_nSnapId, EvEvent(a_event))
{
}

KXSOSnapInfov2::~KXSOSnapInfov2() = default;

// --- Logging -----------------------------------------------------------------

void KXSOSnapInfov2::logArrayMessage(short a_nLevel, const char* a_pszFormat, ...)
{
    // Tested before formatting, so a level that is switched off costs no formatting. The finished
    // text is later passed as an argument to "%s", since names inside it may contain percent
    // signs.
    if (!KxLogEnabled(mapPluginLevel(a_nLevel)))
        return;
    std::string text;
    va_list args;
    va_start(args, a_pszFormat);
    formatMsgForLog(text, nullptr, a_pszFormat, args);
    va_end(args);
    // The object's own writer maps the level; no function name is given.
    logMessage(a_nLevel, "", "%s", text.c_str());
}

// Formats prefix and message into a_strOut and returns that same string. The first pass tries a
// fixed stack area; a longer text is formatted a second time into a heap buffer of the exact size.
// Each pass works on its own va_copy, because a va_list cannot be read twice.
const std::string& KXSOSnapInfov2::formatMsgForLog(std::string& a_strOut, const char* a_pszPrefix,
                                                   const char* a_pszFormat, va_list a_args)
{
    a_strOut.clear();
    std::string format = std::string(a_pszPrefix ? a_pszPrefix : "") + (a_pszFormat ? a_pszFormat : "");
    char area[2048] = {};
    va_list copy;
    va_copy(copy, a_args);
    int length = std::vsnprintf(area, sizeof(area), format.c_str(), copy);
    va_end(copy);
    if (length < 0)
        return a_strOut;
    // vsnprintf returns the full length without the closing zero byte. A text of 2047 characters
    // still fits the area, while one of 2048 was cut and is formatted again into 2049 bytes.
    if (static_cast<size_t>(length) < sizeof(area)) {
        a_strOut.assign(area, static_cast<size_t>(length));
        return a_strOut;
    }
    std::vector<char> heap(static_cast<size_t>(length) + 1);
    va_copy(copy, a_args);
    std::vsnprintf(heap.data(), heap.size(), format.c_str(), copy);
    va_end(copy);
    a_strOut.assign(heap.data(), static_cast<size_t>(length));
    return a_strOut;
}

// Writes the message to the log, then stores code and text on the snapshot, if there is one, and
// on the job. A later call overwrites both, so the last error is the one kept.
void KXSOSnapInfov2::logAndSetError(long a_nCode, const char* a_pszPrefix, const char* a_pszFormat, ...)
{
    std::string text;
    va_list args;
    va_start(args, a_pszFormat);
    formatMsgForLog(text, a_pszPrefix ? a_pszPrefix : "[SNAPINFO] ", a_pszFormat, args);
    va_end(args);
    EvDebug(m_event).DebugJob(-1, "", jobId(), "%s", text.c_str());
    // Some callers, such as getArrayInfoFromDB, already hold snapCSLock here and others, such as
    // bind, do not. The lock therefore has to stay re-entrant for the same thread.
    KxCriticalSectionLock lock(&snapCSLock);
    if (SnapEntry snap = snapEntry()) {
        snap->setErrorCode(static_cast<int>(a_nCode));
        snap->setErrorString(text);
        // Only a nonzero code in operation type 1 changes the status; otherwise it stays as it is.
        if (m_volSnapInfo.getSnapOpType() == 1 && a_nCode != 0)
            snap->setSnapStatus(21);
    }
    m_volSnapInfo.setErrorCode(static_cast<int>(a_nCode));
    m_volSnapInfo.setErrorString(text);
}

void KXSOSnapInfov2::dumpArrayInfo(const QLArrayInfo& a_arrayInfo, const char* a_pszTitle)
{
    if (EvDebug::getAppDebugLevel("SM_Dump_GetArrayInfo") <= 0)
        return;
    std::string text;
    a_arrayInfo.dump(text, false);
    if (empty(a_pszTitle))
        EvDebug(m_event).DebugJob(0, "", jobId(), "%s", text.c_str());
    else
        EvDebug(m_event).DebugJob(0, "", jobId(), "%s\n%s", a_pszTitle, text.c_str());
}

int KXSOSnapInfov2::getPlatformTypeInt() { return platformKind(); }

// --- Look-ups ----------------------------------------------------------------

int KXSOSnapInfov2::lookUp(unsigned long a_nCriteria, QLArrayInfo& a_arrayInfo)
{
    // a_arrayInfo carries the search value in and the found record out, so the field that
    // a_nCriteria selects must be set before the call.
    if (!localMode())
        return getArrayInfoInternal(a_nCriteria, a_arrayInfo);
    // Only the searched field is copied to the host record. The criteria are compared as whole
    // values, so a combined mask copies nothing and is refused by getArrayInfoForLocalMode.
    SMControlHostInfo host;
    if (a_nCriteria == QLArrayInfo::kByArrayNum)
        host.setControlHostId(a_arrayInfo.getArrayNum());
    else if (a_nCriteria == QLArrayInfo::kByArrayId)
        host.setSMArrayId(a_arrayInfo.getArrayId());
    else if (a_nCriteria == QLArrayInfo::kByHostName)
        host.setSMHostName(a_arrayInfo.getHostName());
    if (getArrayInfoForLocalMode(a_nCriteria, host) != 0)
        return 1;
    SnapMsgXformer::arraySM2QL(host, a_arrayInfo);
    return 0;
}

int KXSOSnapInfov2::getArrayInfoByArrayNum(QLArrayInfo& a_arrayInfo)
{
    logArrayMessage(kInfo, "Getting array details using array num [%d]", a_arrayInfo.getArrayNum());
    return lookUp(QLArrayInfo::kByArrayNum, a_arrayInfo);
}

int KXSOSnapInfov2::getArrayInfoByArrayID(QLArrayInfo& a_arrayInfo)
{
    logArrayMessage(kInfo, "Getting array details using array ID [%s]", a_arrayInfo.getArrayId().c_str());
    return lookUp(QLArrayInfo::kByArrayId, a_arrayInfo);
}

int KXSOSnapInfov2::getArrayInfoByControlHostName(QLArrayInfo& a_arrayInfo)
{
    logArrayMessage(kInfo, "Getting array details using control host name [%s]", a_arrayInfo.getHostName().c_str());
    return lookUp(QLArrayInfo::kByHostName, a_arrayInfo);
}

// The order matters: cache test and request preparation under the lock, server call without it,
// cache update under it again. Holding the lock through the call would block other threads that
// need the job's lists for as long as the server takes.
int KXSOSnapInfov2::getArrayInfoInternal(unsigned long a_nCriteria, QLArrayInfo& a_arrayInfo)
{
    KxCriticalSectionLock lock(&snapCSLock);
    logArrayMessage(kDetail, "Entered into critical section - getting array details");
    if (getArrayInfoFromCache(a_nCriteria, a_arrayInfo))
        return 0;
    // What the request takes from the job is read while the job is locked.
    prepareDBRequest(a_arrayInfo);
    lock.resetCriticalSection(nullptr);
    logArrayMessage(kDetail, "Leaving from critical section - getting array details - for network & db call");
    if (getArrayInfoFromDB(a_nCriteria, a_arrayInfo) != 0)
        return 1;
    lock.resetCriticalSection(&snapCSLock);
    logArrayMessage(kDetail, "Re-entered into critical section - getting array details - after network & db call");
    addArrayInfoToCache(a_arrayInfo);
    return 0;
}

bool KXSOSnapInfov2::getArrayInfoFromCache(unsigned long a_nCriteria, QLArrayInfo& a_arrayInfo)
{
    KxCriticalSectionLock lock(&snapCSLock);
    std::string criteria;
    // Built before the search because a hit overwrites a_arrayInfo, and the log line after it
    // still has to show what was asked for.
    a_arrayInfo.getInputDetails(a_nCriteria, criteria);
    logArrayMessage(kDetail, "Checking for the array entry in the cache - fetch criteria <%s>", criteria.c_str());
    const SMControlHostInfo* hit = nullptr;
    // A search by array number alone uses the id look-up; other criteria, combined masks included,
    // walk the list and take the first entry that matches.
    if (a_nCriteria == QLArrayInfo::kByArrayNum) {
        hit = controlHostById(m_volSnapInfo, a_arrayInfo.getArrayNum());  // the id index: first with that id
    } else {
        for (auto it = m_volSnapInfo.controlHostListBegin(); it != m_volSnapInfo.controlHostListEnd() && !hit; ++it)
            if (matches(*it, a_nCriteria, a_arrayInfo))
                hit = &*it;
    }
    if (!hit) {
        logArrayMessage(kInfo, "Array entry NOT found in cache - fetch criteria <%s>", criteria.c_str());
        return false;
    }
    SnapMsgXformer::arraySM2QL(*hit, a_arrayInfo);
    logArrayMessage(kInfo, "Array entry found in cache - <%s> - fetch critieria <%s>",
                    a_arrayInfo.getMiniDump().c_str(), criteria.c_str());
    dumpArrayInfo(a_arrayInfo, "Array details from cache");
    return true;
}

// Adds the copy id and application id of the job's first volume to the request. With a nonzero
// override, or without volumes, the caller's ids stay as they are. It reads the volume list, so
// getArrayInfoInternal calls it just before letting the lock go.
void KXSOSnapInfov2::prepareDBRequest(QLArrayInfo& a_arrayInfo)
{
    KXPlatformInfo info;
    unsigned int override = 0;
    if (!info.getNumber("Pellam", "nKXSOSnapInfoCfgOverride", &override))
        override = 0;
    if (override != 0) {
        logArrayMessage(kDetail, "KXSOSnapInfov2 configs override present [~Pellam/%s] - value [%lu]",
                        "nKXSOSnapInfoCfgOverride", static_cast<unsigned long>(override));
    } else if (m_volSnapInfo.numOfVolume() > 0) {
        const SMVolumeInfo& first = *m_volSnapInfo.volumeListBegin();
        a_arrayInfo.setCopyId(first.getCopyId());
        a_arrayInfo.setAppId(first.getAppId());
        logArrayMessage(kDetail, "For array configs fetch - copy id [%d] subclient id [%d]", a_arrayInfo.getCopyId(),
                        a_arrayInfo.getAppId());
    }
}

// Sends one query to the server and fills a_arrayInfo from the reply. Unlike the cache search it
// uses a single criterion of a combined mask, the first in the order tested below: number and
// array id together ask by number alone. Returns 0, or 1 with the error already set.
int KXSOSnapInfov2::getArrayInfoFromDB(unsigned long a_nCriteria, QLArrayInfo& a_arrayInfo)
{
    KXMMSnapAPI client(getPlatformTypeInt());
    std::string criteria;
    a_arrayInfo.getInputDetails(a_nCriteria, criteria);
    logArrayMessage(kDetail, "Getting array details from db - fetch criteria <%s>", criteria.c_str());
    bool ok;
    if (a_nCriteria & QLArrayInfo::kByArrayNum)
        ok = client.getArrayInfoByArrayNum(a_arrayInfo.getArrayNum(), a_arrayInfo);
    else if (a_nCriteria & QLArrayInfo::kByHostName)
        ok = client.getArrayInfoByHostName(std::string(a_arrayInfo.getHostName()), a_arrayInfo);
    else if (a_nCriteria & QLArrayInfo::kByArrayId)
        ok = client.getArrayInfoByArrayId(std::string(a_arrayInfo.getArrayId()), a_arrayInfo);
    else if (a_nCriteria & QLArrayInfo::kByClientId)
        ok = client.getArrayInfoByClientId(a_arrayInfo.getClientId(), a_arrayInfo);
    else if (a_nCriteria & QLArrayInfo::kByPseudoClientName)
        ok = client.getArrayInfoByClientName(std::string(a_arrayInfo.getPseudoClientName()), a_arrayInfo);
    else {
        KxCriticalSectionLock lock(&snapCSLock);
        logAndSetError(kArrayErrorCode, kPrefix, kMsgNoCriteria, criteria.c_str());
        return 1;
    }
    // The caller let the lock go for the call; errors go on the job under it.
    KxCriticalSectionLock lock(&snapCSLock);
    if (!ok) {
        std::string text;
        int code = client.getErrCodeAndString(text);
        logAndSetError(kArrayErrorCode, kPrefix, kMsgServer, criteria.c_str(), code, text.c_str());
        return 1;
    }
    if (a_arrayInfo.getErrorCode() != 0) {
        // The server answered, but with an error of its own on the record.
        logAndSetError(kArrayErrorCode, kPrefix, "%s", a_arrayInfo.getErrorString().c_str());
        return 1;
    }
    logArrayMessage(kInfo, "Array details fetched from db - <%s> - fetch criteria <%s>",
                    a_arrayInfo.getMiniDump().c_str(), criteria.c_str());
    dumpArrayInfo(a_arrayInfo, "Array details from DB");
    return 0;
}

// Stores a fetched array in two places: the control host list, and the metadata list, where its
// configuration text is filed under the array number. An array already in the host list is kept
// unchanged, but its configuration text is replaced by the newer one.
bool KXSOSnapInfov2::addArrayInfoToCache(const QLArrayInfo& a_arrayInfo)
{
    KxCriticalSectionLock lock(&snapCSLock);
    int num = a_arrayInfo.getArrayNum();
    // Another object may have added the array while the lock was let go.
    if (!controlHostById(m_volSnapInfo, num)) {
        SMControlHostInfo host;
        SnapMsgXformer::arrayQL2SM(a_arrayInfo, host);
        m_volSnapInfo.addControlHost(host);
    }
    auto entry = MetaDataList::find(m_volSnapInfo, kRefArray, num, kArrayConfigMetaType);
    if (entry != m_volSnapInfo.metaDataListEnd())
        entry->setMetaData(a_arrayInfo.getArrayConfigsStr());
    else
        MetaDataList::append(m_volSnapInfo, kRefArray, num, kArrayConfigMetaType, a_arrayInfo.getArrayConfigsStr(),
                             true);
    logArrayMessage(kInfo, "Added array entry to cache - <%s>", a_arrayInfo.getMiniDump().c_str());
    return true;
}

int KXSOSnapInfov2::getArrayInfoForLocalMode(unsigned long a_nCriteria, SMControlHostInfo& a_hostInfo)
{
    ArrayData& store = ArrayData::getInstance();
    logArrayMessage(kInfo, "Using local mode");
    bool found = false;
    if (a_nCriteria == QLArrayInfo::kByArrayNum) {
        KxCriticalSectionLock lock(&snapCSLock);
        // The job's list comes first and the store is asked on a miss. The record is copied while
        // the lock is held, because cached points into the list.
        if (const SMControlHostInfo* cached = controlHostById(m_volSnapInfo, a_hostInfo.getControlHostId())) {
            a_hostInfo = *cached;
            found = true;
        } else {
            found = store.getControlHostInfoById(a_hostInfo.getControlHostId(), a_hostInfo);
        }
    } else if (a_nCriteria == QLArrayInfo::kByHostName) {
        // The last argument goes with the kind of text passed: false with a host name here, true
        // with an array id below.
        found = store.getControlHostInfoByNameLocal(a_hostInfo.getSMHostName().c_str(), a_hostInfo, false);
    } else if (a_nCriteria == QLArrayInfo::kByArrayId) {
        found = store.getControlHostInfoByNameLocal(a_hostInfo.getSMArrayId().c_str(), a_hostInfo, true);
    } else {
        std::string criteria;
        a_hostInfo.getInputDetails(a_nCriteria, criteria);
        logAndSetError(kArrayErrorCode, kPrefix, kMsgLocalCriteria, criteria.c_str());
        return 1;
    }
    if (!found) {
        std::string criteria;
        a_hostInfo.getInputDetails(a_nCriteria, criteria);
        logAndSetError(kArrayErrorCode, kPrefix, kMsgLocalMissing, criteria.c_str());
        return 1;
    }
    return 0;
}

// --- Record text -------------------------------------------------------------

int KXSOSnapInfov2::serializeToJSONString(const QLArrayInfo& a_arrayInfo, std::string& a_strText)
{
    // Holds the decoded password until the record text is built. If decoding fails, a_strText is
    // left as it was.
    std::string plain;
    ArrayPassword::Failure failure;
    if (!ArrayPassword::decode(a_arrayInfo.getPassword(), plain, failure)) {
        if (failure.cipher)
            logAndSetError(kArrayErrorCode, kPrefix, kMsgCipher, a_arrayInfo.getMiniDump().c_str(), failure.code);
        else
            logAndSetError(kArrayErrorCode, kPrefix, kMsgUnwrap, a_arrayInfo.getMiniDump().c_str(),
                           failure.message.c_str());
        return 1;
    }
    SnapEntry snap = snapEntry();
    std::string text = ArrayRecordText::fromArrayInfo(a_arrayInfo, snap ? snap->getSnapShotEngineId() : 0, plain);
    ArrayPassword::wipe(plain);
    // The old content is wiped before the swap, because text takes it over and frees it on return
    // without another wipe.
    ArrayPassword::wipe(a_strText);
    a_strText.swap(text);
    return 0;
}

int KXSOSnapInfov2::serializeToJSONString(const SMControlHostInfo& a_hostInfo, std::string& a_strText)
{
    QLArrayInfo array;
    SnapMsgXformer::arraySM2QL(a_hostInfo, array);
    return serializeToJSONString(array, a_strText);
}

// Looks the array up and turns the record into text. Criteria other than number or array id are
// treated as a host name, and a failed look-up leaves a_strText untouched.
int KXSOSnapInfov2::arrayText(unsigned long a_nCriteria, QLArrayInfo& a_arrayInfo, std::string& a_strText)
{
    int result = a_nCriteria == QLArrayInfo::kByArrayNum  ? getArrayInfoByArrayNum(a_arrayInfo)
                 : a_nCriteria == QLArrayInfo::kByArrayId ? getArrayInfoByArrayID(a_arrayInfo)
                                                          : getArrayInfoByControlHostName(a_arrayInfo);
    if (result != 0)
        return 1;
    return serializeToJSONString(a_arrayInfo, a_strText);
}

int KXSOSnapInfov2::getArrayInfoByArrayNum(std::string& a_strArrayInfo)
{
    return getArrayInfoByArrayNum(snapControlHostId(), a_strArrayInfo);
}

// The text is cleared first, so after a failure the caller has an empty string and not the text of
// another array.
int KXSOSnapInfov2::getArrayInfoByArrayNum(int a_nArrayNum, std::string& a_strArrayInfo)
{
    a_strArrayInfo.clear();
    QLArrayInfo array;
    array.setArrayNum(a_nArrayNum);
    return arrayText(QLArrayInfo::kByArrayNum, array, a_strArrayInfo);
}

int KXSOSnapInfov2::getArrayInfoByArrayID(const char* a_pszArrayId, std::string& a_strArrayInfo)
{
    a_strArrayInfo.clear();
    // Refused before any look-up, since an empty id would equal that of a cached host whose array
    // id is blank.
    if (empty(a_pszArrayId)) {
        logAndSetError(kArrayErrorCode, kPrefix, "%s", kMsgEmptyArrayIdText);
        return 1;
    }
    QLArrayInfo array;
    array.setArrayId(a_pszArrayId);
    return arrayText(QLArrayInfo::kByArrayId, array, a_strArrayInfo);
}

int KXSOSnapInfov2::getArrayInfoByControlHostName(const char* a_pszHostName, std::string& a_strArrayInfo)
{
    a_strArrayInfo.clear();
    if (empty(a_pszHostName)) {
        logAndSetError(kArrayErrorCode, kPrefix, "%s", kMsgEmptyHostName);
        return 1;
    }
    QLArrayInfo array;
    array.setHostName(a_pszHostName);
    return arrayText(QLArrayInfo::kByHostName, array, a_strArrayInfo);
}

// Returns 0 with the text copied and a_nLen set to its length without the zero byte, or 2 with
// a_nLen set to the size needed including it. A text of 10 characters fits a buffer of 11 and
// gives 10; with a buffer of 10 the result is 2 and a_nLen becomes 11.
int KXSOSnapInfov2::convertStrToBuffer(const std::string& a_strText, char* a_pszBuffer, unsigned int& a_nLen)
{
    // Zeroing the whole buffer supplies the closing zero byte for the copy below, and leaves no
    // earlier text behind when the buffer is too small.
    if (a_pszBuffer)
        std::memset(a_pszBuffer, 0, a_nLen);
    if (a_pszBuffer && a_strText.size() < a_nLen) {
        std::memcpy(a_pszBuffer, a_strText.data(), a_strText.size());
        a_nLen = static_cast<unsigned int>(a_strText.size());
        return 0;
    }
    logArrayMessage(kInfo, "Buffer is too small or empty for array info - needed [%lld], provided [%d]",
                    static_cast<long long>(a_strText.size()), static_cast<int>(a_nLen));
    a_nLen = static_cast<unsigned int>(a_strText.size() + 1);
    return 2;
}

// Gives the text of the snapshot's own array to callers with a short length. A failed look-up
// returns with a_nLen unchanged; otherwise the result is that of convertStrToBuffer.
int KXSOSnapInfov2::getArrayInfo(char* a_pszArrayInfo, short& a_nLen)
{
    std::string text;
    int result = getArrayInfoByArrayNum(text);
    if (result != 0)
        return result;
    // A negative length holds nothing; a needed length above the short's
    // range is given as its largest value.
    unsigned int length = a_nLen > 0 ? static_cast<unsigned int>(a_nLen) : 0;
    // A length of 0 or less is passed on as a null buffer, so nothing is written and the call
    // serves as a size query with result 2.
    result = convertStrToBuffer(text, a_nLen > 0 ? a_pszArrayInfo : nullptr, length);
    // A text of 40000 characters needs 40001 bytes, which is given as 32767.
    a_nLen = static_cast<short>(length > SHRT_MAX ? SHRT_MAX : length);
    ArrayPassword::wipe(text);
    return result;
}

int KXSOSnapInfov2::getArrayInfoByArrayNumber(int a_nArrayNumber, char* a_pszArrayInfo, unsigned int& a_nLen)
{
    std::string text;
    int result = getArrayInfoByArrayNum(a_nArrayNumber, text);
    if (result == 0)
        result = convertStrToBuffer(text, a_pszArrayInfo, a_nLen);
    // The text contains the decoded password, so the local copy is wiped on success and failure
    // alike.
    ArrayPassword::wipe(text);
    return result;
}

int KXSOSnapInfov2::getArrayInfoByArrayId(const char* a_pszArrayId, char* a_pszArrayInfo, unsigned int& a_nLen)
{
    std::string text;
    int result = getArrayInfoByArrayID(a_pszArrayId, text);
    if (result == 0)
        result = convertStrToBuffer(text, a_pszArrayInfo, a_nLen);
    ArrayPassword::wipe(text);
    return result;
}

// --- Binding and the credential view -----------------------------------------

int KXSOSnapInfov2::bind(unsigned long a_nCriteria, const char* a_pszValue)
{
    bool byId = a_nCriteria == QLArrayInfo::kByArrayId;
    if (empty(a_pszValue)) {
        logAndSetError(kArrayErrorCode, kPrefix, "%s", byId ? kMsgEmptyArrayIdBind : kMsgEmptyHostName);
        return 1;
    }
    // Starts the attempt from a reset status. A failed look-up returns without reaching the second
    // reset below, so its error stays on the job for the caller to read.
    resetArrayStatus();
    QLArrayInfo array;
    int result;
    if (byId) {
        array.setArrayId(a_pszValue);
        result = getArrayInfoByArrayID(array);
    } else {
        array.setHostName(a_pszValue);
        result = getArrayInfoByControlHostName(array);
    }
    if (result != 0)
        return 1;
    SnapEntry snap = snapEntry();
    // The look-up has filled array, so its number is the control host id to store. Without a
    // snapshot entry this step is skipped and the result is still 0.
    if (snap)
        snap->setControlHostId(array.getArrayNum());
    logArrayMessage(kInfo,
                    byId ? "Snap [%d] associated with array [%s] - num [%d] using array ID [%s]"
                         : "Snap [%d] associated with array [%s] - num [%d] using control host name [%s]",
                    m_nSnapId, array.getArrayId().c_str(), array.getArrayNum(), a_pszValue);
    resetArrayStatus();
    return 0;
}

int KXSOSnapInfov2::setArrayInfo(const char* a_pszArrayId) { return bind(QLArrayInfo::kByArrayId, a_pszArrayId); }

int KXSOSnapInfov2::setArrayInfoByArrayID(const char* a_pszArrayId) { return setArrayInfo(a_pszArrayId); }

int KXSOSnapInfov2::setArrayInfoByCtrlHostName(const char* a_pszCtrlHostName)
{
    return bind(QLArrayInfo::kByHostName, a_pszCtrlHostName);
}

// Creates an array info object for the snapshot's array. The look-up comes first, so an unknown
// array fails with its error set before anything is allocated. The object comes from new, and the
// caller gives it back through releaseSnapArrayInfov2.
int KXSOSnapInfov2::getSnapArrayInfov2(KXSO::SnapArrayInfo*& a_pArrayInfo)
{
    // A pointer that is already set is refused, because overwriting it would lose the object it
    // refers to.
    if (a_pArrayInfo) {
        logAndSetError(kArrayErrorCode, kPrefix, "%s", kMsgPointerSet);
        return 1;
    }
    int num = snapControlHostId();
    QLArrayInfo array;
    array.setArrayNum(num);
    if (getArrayInfoByArrayNum(array) != 0)
        return 1;
    a_pArrayInfo = new KXSOSnapArrayInfo(m_volSnapInfo, num, m_event);
    int check = 0;
    // Only the return code matters here; the number written to check is not used. The object stays
    // in a_pArrayInfo when this test fails, so the caller still has it to release.
    if (a_pArrayInfo->getArrayNum(check) != 0) {
        logAndSetError(kArrayErrorCode, kPrefix, kMsgNoNum, num);
        return 1;
    }
    return 0;
}

void KXSOSnapInfov2::releaseSnapArrayInfov2(KXSO::SnapArrayInfo*& a_pArrayInfo)
{
    KXSOSnapInfo::releaseSnapArrayInfov2(a_pArrayInfo);
}
