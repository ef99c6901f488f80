/*
 * Provides the services that the handler's operations share: reset, refusal of re-entrant
 * requests, error recording, logging, record dumps, mount status and the database update. An
 * operation binds the caller's record to one of two pointers, and releaseRecords drops both when
 * it ends. Failures are kept in m_errCode and m_errStr, while setStatusAndErrorCode writes a code
 * to the bound record or to one volume. The job services work on m_pVolSnapInfo, so a record must
 * be bound before they have anything to act on.
 */
#include "mediahandler/RIRISnapHandlerInternal.h"

#include <cstdarg>
#include <unordered_set>

#include "EvDebug.h"
#include "KXMMSnapAPI.h"
#include "KXPI_Base.h"
#include "KXPI_Focus.h"
#include "KXSnapEngine.h"
#include "KXSnapOSUtil.h"
#include "MMS2BaseError.h"
#include "SMVolSnapInfo.h"
#include "SMVolSnapInfo2.h"
#include "mediahandler/KXSnapOSUtilStub.h"

namespace {

constexpr int kCatalogueTextMax = 2047;
constexpr int kEnginePackageMissing = 60435;
constexpr int kHandlerBusy = 60437;
constexpr int kFailedMountStatus = 98;
constexpr int kGoodMountStatus = 99;
constexpr int kSnapStatusFailed = 21;

// Consumes a_args: the caller starts and ends the list and must not read from it after this call.
void emit(const EvEvent& a_logger, const char* a_function, int a_level, long long a_jobId, const char* a_format,
          va_list a_args)
{
    EvDebug debug(a_logger);
    debug.handleMsgEventDebug_NEW(a_level, __FILE__, 0, 0, a_jobId, a_function, a_format, a_args);
}

} // namespace

RIRISnapHandlerInternal::RIRISnapHandlerInternal() { initialize(); }

RIRISnapHandlerInternal::~RIRISnapHandlerInternal()
{
    delete m_pSnapOSUtil;
    delete m_pSnapEngine;
    delete m_pSnapOSUtilStub;
    // The simulator engine is the process's; the next handler gets it again.
}

// Nulls the pointers without deleting what they held, so it suits construction only; on a used
// handler it would leak the owned engine and OS-utility objects. Pointing m_pLogger at m_event
// makes logging work before setLogger is called.
void RIRISnapHandlerInternal::initialize()
{
    m_jobId = kNoJobId;
    m_engineId = 0;
    m_errCode = 0;
    m_errStr.clear();
    m_pSnapEngine = nullptr;
    m_pSnapOSUtil = nullptr;
    m_pVolSnapInfo = nullptr;
    m_pVolSnapInfo2 = nullptr;
    m_pLogger = &m_event;
    m_pfnVolumeMonitorCtrl = nullptr;
    m_pSnapEngineStub = nullptr;
    m_pSnapOSUtilStub = nullptr;
}

// exchange(true) sets the flag and returns its former value in one atomic step, so of two requests
// arriving together just one sees false and enters. Callers must test entered() before doing any
// work, as runRequest does.
RIRISnapHandlerInternal::RequestGuard::RequestGuard(RIRISnapHandlerInternal& a_handler)
    : m_handler(a_handler), m_entered(!a_handler.m_serving.exchange(true))
{
    if (m_entered)
        return;
    // Call-backs of the groups of one grouped call come from several
    // threads at once: their refusals write the handler's error one at a time.
    std::lock_guard<std::mutex> hold(m_handler.m_refusalLock);
    m_handler.setErrorCode(kHandlerBusy, nullptr);
    m_handler.debugLvl("RIRISnapHandler", -1, "%s", m_handler.m_errStr.c_str());
}

RIRISnapHandlerInternal::RequestGuard::~RequestGuard()
{
    // A refused guard leaves the flag alone; clearing it would open the handler while the outer
    // request is still running.
    if (m_entered)
        m_handler.m_serving = false;
}

void RIRISnapHandlerInternal::releaseRecords()
{
    m_pVolSnapInfo = nullptr;
    m_pVolSnapInfo2 = nullptr;
    // The OS utility is given the record separately, so clearing the handler's two pointers alone
    // would leave it with one that may outlive the caller's object.
    if (m_pSnapOSUtil)
        m_pSnapOSUtil->setVolSnapInfo(nullptr);
}

void RIRISnapHandlerInternal::debugLvl(const char* a_function, int a_level, const char* a_format, ...)
{
    if (!KxLogEnabled(a_level))
        return;
    va_list args;
    va_start(args, a_format);
    emit(*m_pLogger, a_function, a_level, m_jobId, a_format, args);
    va_end(args);
}

// Bypasses a logger given to setLogger: the line goes to m_event even while a caller's logger is
// in use.
void RIRISnapHandlerInternal::debugOwn(const char* a_function, int a_level, const char* a_format, ...)
{
    if (!KxLogEnabled(a_level))
        return;
    va_list args;
    va_start(args, a_format);
    emit(m_event, a_function, a_level, m_jobId, a_format, args);
    va_end(args);
}

std::string RIRISnapHandlerInternal::catalogueText(int a_code)
{
    // The zeroed byte beyond the 2047 offered to the catalogue keeps a text of full length
    // terminated.
    char buffer[kCatalogueTextMax + 1] = {};
    MMS2BaseError::getErrorStringForCode(a_code, buffer, kCatalogueTextMax, 0);
    return buffer;
}

// Keeps the pointer, not a copy, so the logger must stay alive while it is set; null returns to
// the handler's own m_event.
void RIRISnapHandlerInternal::setLogger(const EvEvent* a_logger) { m_pLogger = a_logger ? a_logger : &m_event; }

// Builds the text again from the code, so a detail that setErrorCode had appended is gone from
// both a_text and m_errStr afterwards.
int RIRISnapHandlerInternal::getErrCodeAndStr(std::string& a_text)
{
    m_errStr = catalogueText(m_errCode);
    a_text = m_errStr;
    return m_errCode;
}

// With the detail "x" the text becomes the catalogue text followed by " Error[x]". a_detail must
// not point into m_errStr, which is overwritten before the detail is read.
void RIRISnapHandlerInternal::setErrorCode(int a_code, const char* a_detail)
{
    m_errCode = a_code;
    m_errStr = catalogueText(a_code);
    if (a_detail) {
        m_errStr += " Error[";
        m_errStr += a_detail;
        m_errStr += "]";
    }
}

void RIRISnapHandlerInternal::setStatusAndErrorCode(int a_status, int a_code)
{
    // The job record wins when both are bound; an array request is marked only while
    // m_pVolSnapInfo is null.
    SMVolSnapInfo* record = m_pVolSnapInfo ? m_pVolSnapInfo : m_pVolSnapInfo2;
    if (!record)
        return;
    // For 60435 the record gets the handler's current text, cut to 2047 characters, so the caller
    // must have set m_errStr beforehand. Other codes take the plain catalogue text and leave the
    // handler's own error as it was.
    std::string text = a_code == kEnginePackageMissing ? m_errStr.substr(0, kCatalogueTextMax) : catalogueText(a_code);
    record->setStatus(a_status);
    record->setErrorCode(a_code);
    record->setErrorString(std::move(text));
}

void RIRISnapHandlerInternal::setStatusAndErrorCode(int a_status, int a_code, SMVolumeInfo& a_volume)
{
    a_volume.setStatus(a_status);
    a_volume.setErrorCode(a_code);
    a_volume.setErrorString(catalogueText(a_code));
}

bool RIRISnapHandlerInternal::checkSMVolSnapInfoObjectForDB()
{
    const char* function = "RIRISnapHandlerInternal::checkSMVolSnapInfoObjectForDB";
    if (!m_pVolSnapInfo)
        return false;
    if (m_pVolSnapInfo->isDataValidForDB())
        return true;
    // The record's code and text become the handler's, so a failed check can be read from the
    // handler like any other failure.
    std::string recordText = m_pVolSnapInfo->getErrorString();
    setErrorCode(m_pVolSnapInfo->getErrorCode(), recordText.c_str());
    debugLvl(function, -1, "Inconsistent Data in SMVolSnapInfo object. Err [%d:%s].", m_pVolSnapInfo->getErrorCode(),
             recordText.c_str());
    // The dump is built before debugLvl could test the level, so testing here spares that work
    // when the line would be dropped.
    if (KxLogEnabled(-1)) {
        std::string dump;
        m_pVolSnapInfo->dump(dump);
        debugLvl(function, -1, "SMVolSnapInfo Dump - <<[%s]>>", dump.c_str());
    }
    return false;
}

void RIRISnapHandlerInternal::dumpVolumeSnaps(const char* a_tag)
{
    if (!a_tag || !*a_tag || !m_pVolSnapInfo || !KxLogEnabled(0))
        return;
    // Beyond the general log level, the tag needs an application debug level above 0 of its own.
    if (EvDebug::getAppDebugLevel(a_tag) <= 0)
        return;
    std::string dump;
    m_pVolSnapInfo->dump(dump);
    debugLvl("SNAPMGR ", 0, "SMVolSnapInfo Dump - <<[%s]>>", dump.c_str());
}

void RIRISnapHandlerInternal::dumpPhaseEnd(const char* a_tag)
{
    try {
        dumpVolumeSnaps(a_tag);
    } catch (...) {
    }
}

// Any status but 98 is copied to every volume. With 98 the volumes are told apart: those mapped to
// a failed snapshot get 98, the rest 99. For example, if snapshot 7 failed and the map ties it to
// volume 3, volume 3 gets 98 and volume 4, tied to snapshot 8 only, gets 99. The answer is true in
// all cases, also without a job.
bool RIRISnapHandlerInternal::updateMountStatus(int a_status)
{
    if (!m_pVolSnapInfo)
        return true;
    SMVolSnapInfo& job = *m_pVolSnapInfo;
    if (a_status != kFailedMountStatus) {
        for (auto volume = job.volumeListBegin(); volume != job.volumeListEnd(); ++volume)
            volume->setMountStatus(a_status);
        return true;
    }
    const SMVolSnapInfo& view = job;
    std::unordered_set<int> failedSnaps;
    // A snapshot counts as failed by an error code above 0 or by status 21; either one is enough.
    for (auto snap = view.snapListBegin(); snap != view.snapListEnd(); ++snap)
        if (snap->getErrorCode() > 0 || snap->getSnapStatus() == kSnapStatusFailed)
            failedSnaps.insert(snap->getSMSnapId());
    std::unordered_set<int> failedVolumes;
    // Without failed snapshots the map is not read, and every volume ends at 99 although 98 was
    // passed in.
    if (!failedSnaps.empty())
        for (auto map = view.volSnapMapListBegin(); map != view.volSnapMapListEnd(); ++map)
            if (failedSnaps.count(map->getSMSnapId()))
                failedVolumes.insert(map->getSMVolumeId());
    for (auto volume = job.volumeListBegin(); volume != job.volumeListEnd(); ++volume)
        volume->setMountStatus(failedVolumes.count(volume->getSMVolumeId()) ? kFailedMountStatus : kGoodMountStatus);
    return true;
}

// Checks the record before sending it, so inconsistent data stops here with the record's error on
// the handler. False without a bound job sets no error.
bool RIRISnapHandlerInternal::updateVolSnapInfo()
{
    const char* function = "RIRISnapHandlerInternal::updateVolSnapInfo";
    if (!m_pVolSnapInfo)
        return false;
    // This test comes before the validity check, so a hardware-only job succeeds even with data
    // the database would not take.
    if (m_pVolSnapInfo->getOpMode() == SM_OPMODE_HARDWARE) {
        debugLvl(function, 1, "OpMode is set as HW Only. Skipping DB Update ...");
        return true;
    }
    if (!checkSMVolSnapInfoObjectForDB())
        return false;
    KXMMSnapAPI client(getPlatformType());
    if (client.updateVolumeSnaps(*m_pVolSnapInfo))
        return true;
    // The client's error replaces the handler's only; the job's own status and code are logged
    // beside it, unchanged.
    m_errCode = client.getErrCodeAndString(m_errStr);
    debugLvl(function, -1, "Failed to update Volume Snaps. Err [%d:%s]. VolSnapInfo Status-[%d] Err-[%d:%s].",
             m_errCode, m_errStr.c_str(), m_pVolSnapInfo->getStatus(), m_pVolSnapInfo->getErrorCode(),
             m_pVolSnapInfo->getErrorString().c_str());
    return false;
}

bool RIRISnapHandlerInternal::checkJobId() { return checkJobIdAs("RIRISnapHandlerInternal::checkJobId"); }

bool RIRISnapHandlerInternal::checkJobIdAs(const char* a_function)
{
    // Accepts 1 and above plus the "no job" id; 0 and the other negative ids fail with 60402.
    if (m_jobId >= 1 || m_jobId == kNoJobId)
        return true;
    setErrorCode(60402, nullptr);
    debugLvl(a_function, -1, "Invalid JobId [%d]. Err [%d:%s].", m_jobId, m_errCode, m_errStr.c_str());
    return false;
}

int RIRISnapHandlerInternal::getPlatformType()
{
    KXPI_Base platform;
    platform.setFocus(KXPI_Focus::getFocus());
    unsigned long type = platform.getPlatformType();
    debugLvl("RIRISnapHandlerInternal::getPlatformType", 4, "Platform Type [%lu].", type);
    // The lowest bit wins when several are set: 3 gives 1, 6 gives 2, and a type with neither of
    // the two low bits, 0 included, gives 4.
    return (type & 0x1) ? 1 : (type & 0x2) ? 2 : 4;
}
