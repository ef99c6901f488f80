/*
 * Prepares, creates and deletes remote snapshots for a job. Each public request goes through
 * runRequest to the internal overload that takes the job; that one binds the record with
 * initialize, sets the mount status and calls the overload without arguments, which works on
 * m_pVolSnapInfo. There the next step is asked for, and the snapshot engine or the OS utility is
 * called where the work is to be done locally. The step frames hold the operation, remote step,
 * failure code and messages that the shared helpers need.
 */
#include <utility>

#include "EvDebug.h"
#include "KXSnapEngine.h"
#include "KXSnapOSUtil.h"
#include "RIRISnapHandler.h"
#include "SMVolSnapInfo.h"
#include "mediahandler/RIRISnapHandlerInternal.h"

namespace {

constexpr const char* kPrepareLabel = "RIRISnapHandlerInternal::prepareRemoteSnaps";
constexpr const char* kCreateLabel = "RIRISnapHandlerInternal::createRemoteSnaps";
constexpr const char* kDeleteLabel = "RIRISnapHandlerInternal::deleteRemoteSnaps";

const KXSHStepFrame kPrepareRemote{kPrepareLabel,
                                   SM_OP_PREPARE_REMOTE,
                                   static_cast<MMSMRemoteOpType>(0x0200),
                                   60407,
                                   "Failed to prepare devices. Err [%d:%s].",
                                   "Failed to prepare Devices",
                                   false,
                                   1};
const KXSHStepFrame kCreateRemote{kCreateLabel,
                                  SM_OP_CREATE_REMOTE,
                                  static_cast<MMSMRemoteOpType>(0x1000),
                                  60408,
                                  "Failed to snap devices. Err [%d:%s].",
                                  "Failed to snap Devices",
                                  false,
                                  0};
const KXSHStepFrame kDeleteRemote{kDeleteLabel,
                                  SM_OP_DELETE_REMOTE,
                                  static_cast<MMSMRemoteOpType>(0x4100),
                                  60411,
                                  "Failed to delete snaps. Err [%d:%s].",
                                  "Failed to delete snaps",
                                  false,
                                  2};
// Shares its operation and failure code with kDeleteRemote but has its own remote step value, so
// where finishing runs is decided separately from where the deletion runs.
const KXSHStepFrame kFinishDeleteRemote{"RIRISnapHandlerInternal::finishDelete",
                                        SM_OP_DELETE_REMOTE,
                                        static_cast<MMSMRemoteOpType>(0x4200),
                                        60411,
                                        "Failed to delete snaps. Err [%d:%s].",
                                        "Failed to delete snaps",
                                        false,
                                        2};

constexpr int kResumeFailed = 60431;
constexpr int kSuspendFailed = 60432;
constexpr int kPartialEngine = 60;
constexpr int kSomeSnapsFailed = 60501;
// This is bit 34, so the constant needs a long of 64 bits.
constexpr long kPartialJobFlagEx = 0x400000000L;
constexpr long kPartialSnapFlagEx = 0x80L;
constexpr int kPartialAppTypes[] = {106, 134};

const char* outcome(bool a_result) { return a_result ? "Succeeded" : "Failed"; }

} // namespace

bool RIRISnapHandlerInternal::prepareRemoteSnaps(SMVolSnapInfo& a_job)
{
    RecordScope scope(*this);
    const bool result = guardPhase(kPrepareLabel, kPrepareRemote.failCode, a_job, [&] {
        if (!initialize(SM_OP_PREPARE_REMOTE, kPrepareLabel, a_job))
            return false;
        if (prepareRemoteSnaps())
            return true;
        // Mount status 18 is set only when the prepare step fails; a failed initialize returns
        // before it.
        updateMountStatus(18);
        return false;
    });
    // The dump is taken only when the handler's current record is this job.
    if (volSnapInfo() == &a_job)
        dumpPhaseEnd("SM_DumpVolSnap_KXSH_PREPARE_REMOTE");
    debugLvl(kPrepareLabel, 0, "Request for prepareRemoteSnaps %s. Status [%d].", outcome(result), a_job.getStatus());
    return result;
}

bool RIRISnapHandlerInternal::createRemoteSnaps(SMVolSnapInfo& a_job)
{
    RecordScope scope(*this);
    const bool result = guardPhase(kCreateLabel, kCreateRemote.failCode, a_job, [&] {
        if (!initialize(SM_OP_CREATE_REMOTE, kCreateLabel, a_job))
            return false;
        // Writes are suspended before the snapshots are taken and resumed on both outcomes below.
        // If suspending fails, the request ends before any snapshot is attempted, with 60432 on
        // the job and the handler.
        if (checkSnapOSUtilObject() && m_pSnapOSUtil) {
            CRoError error = m_pSnapOSUtil->suspendWrites(a_job);
            if (error.IsError()) {
                a_job.setErrorCode(kSuspendFailed);
                a_job.setErrorString("Suspending writes for filesystem failed.");
                setErrorCode(kSuspendFailed, error.AsString().c_str());
                return false;
            }
        }
        if (!createRemoteSnaps()) {
            // A failed resume is only logged here, so the error of the failed creation remains the
            // one reported.
            if (m_pSnapOSUtil && m_pSnapOSUtil->resumeWrites(a_job).IsError())
                EvDebug(*m_pLogger).DebugLvl(kCreateLabel, -1, "Resuming writes for filesystem failed.");
            updateMountStatus(38);
            return false;
        }
        if (m_pSnapOSUtil) {
            CRoError error = m_pSnapOSUtil->resumeWrites(a_job);
            // Snapshots exist by now, but a file system that did not resume still fails the
            // request with 60431, and the volumes get neither the prune flag nor mount status 39.
            if (error.IsError()) {
                a_job.setErrorCode(kResumeFailed);
                a_job.setErrorString("Resuming writes for filesystem failed.");
                setErrorCode(kResumeFailed, error.AsString().c_str());
                return false;
            }
        }
        // Also reached when remoteStepOutcome accepts a partial result, so such a job is marked
        // like a complete one.
        for (auto volume = a_job.volumeListBegin(); volume != a_job.volumeListEnd(); ++volume)
            volume->setPruneFlags(1);
        updateMountStatus(39);
        return true;
    });
    if (volSnapInfo() == &a_job)
        dumpPhaseEnd("SM_DumpVolSnap_KXSH_CREATE_REMOTE");
    debugLvl(kCreateLabel, 0, "Request for createRemoteSnaps %s. Status [%d].", outcome(result), a_job.getStatus());
    return result;
}

bool RIRISnapHandlerInternal::deleteRemoteSnaps(SMVolSnapInfo& a_job)
{
    RecordScope scope(*this);
    const bool result = guardPhase(kDeleteLabel, kDeleteRemote.failCode, a_job, [&] {
        if (!initialize(SM_OP_DELETE_REMOTE, kDeleteLabel, a_job))
            return false;
        updateMountStatus(90);
        // Status 90 has to be sent before anything is deleted; if that fails, the request stops
        // with the snapshots untouched.
        if (!updateVolSnapInfo()) {
            setStatusAndErrorCode(60411, m_errCode);
            return false;
        }
        if (!deleteRemoteSnaps())
            return false;
        updateMountStatus(99);
        if (!updateVolSnapInfo()) {
            setStatusAndErrorCode(60411, m_errCode);
            return false;
        }
        // Even when each step has returned true, a status or error code remaining on the job turns
        // the request into a failure.
        return a_job.getStatus() == 0 && a_job.getErrorCode() == 0;
    });
    if (volSnapInfo() == &a_job)
        dumpPhaseEnd("SM_DumpVolSnap_KXSH_DELETE_REMOTE");
    debugLvl(kDeleteLabel, 0, "Request for deleteRemoteSnaps %s. Status [%d].", outcome(result), a_job.getStatus());
    return result;
}

bool RIRISnapHandlerInternal::prepareRemoteSnaps()
{
    // Simulation is checked first, so in that mode neither the arbiter nor the engine is asked
    // from here.
    if (getSnapSimMode() > 0)
        return prepareDevicesStub();
    if (!m_pVolSnapInfo) {
        setErrorCode(kPrepareRemote.failCode, "No job record.");
        return false;
    }
    const bool ok = askAndRun(kPrepareRemote, [this](SMVolSnapInfo& a_job) {
        bool done = engineResult(kPrepareRemote, m_pSnapEngine->prepareRemoteSnaps(a_job));
        // Whether or not the engine failed, the job follows the engine that
        // now holds its first snapshot.
        if (!refreshRemoteEngine())
            done = false;
        return done;
    });
    return remoteStepOutcome(kPrepareRemote, ok);
}

// Makes the job and the handler follow the engine of the first snapshot; the other snapshots are
// not looked at. With job engine 5, first snapshot on 7 and an engine list starting with 5, the
// job and m_engineId become 7 and the engine instance is checked again. If the list already starts
// with 7, nothing changes. A job without snapshots counts as up to date, and that test also
// protects the access to the first entry.
bool RIRISnapHandlerInternal::refreshRemoteEngine()
{
    SMVolSnapInfo& job = *m_pVolSnapInfo;
    if (job.numOfSnap() <= 0)
        return true;
    const int first = std::as_const(job).snapListBegin()->getSnapShotEngineId();
    if (first == job.getSnapShotEngineId())
        return true;
    if (job.numOfSnapShotEngine() > 0 && std::as_const(job).snapEngineListBegin()->getSnapShotEngineId() == first)
        return true;
    debugLvl(kPrepareLabel, 2, "Sending data to RV to refresh enginInfo list");
    job.setSnapShotEngineId(first);
    updateVolSnapInfo();
    job.dump("after prepareRemoteSnaps");
    // Has to be set before checkSnapEngineInstance, so that the check is made with the new engine
    // id in place.
    m_engineId = first;
    if (checkSnapEngineInstance())
        return true;
    debugLvl(kPrepareLabel, -1, "checkSnapEngineInstance failed");
    return false;
}

bool RIRISnapHandlerInternal::createRemoteSnaps()
{
    if (getSnapSimMode() > 0)
        return snapDevicesStub();
    if (!m_pVolSnapInfo) {
        setErrorCode(kCreateRemote.failCode, "No job record.");
        return false;
    }
    // Asked once: only a forward is asked again.
    bool ok = false;
    NextStep_t answer = NEXT_STEP_ERROR;
    do
        answer = getRemoteOpNextStep(kCreateRemote.opType, kCreateRemote.group, ok);
    while (ok && answer == NEXT_STEP_FORWARD);
    // DONE and RETURN skip the engine and leave ok true, so a step with no local work here still
    // counts as successful.
    if (ok && (answer == NEXT_STEP_LOCAL || answer == NEXT_STEP_LOCAL_LAST))
        ok = engineResult(kCreateRemote, m_pSnapEngine->createRemoteSnaps(*m_pVolSnapInfo));
    return remoteStepOutcome(kCreateRemote, ok);
}

// Requires a job record, which both callers have checked. The partial rule is consulted only when
// the step failed or the job carries an error. If it applies, the record must still pass
// checkSMVolSnapInfoObjectForDB, otherwise the step's failure code replaces the 60501 status.
// Everything else is judged by stepOutcome.
bool RIRISnapHandlerInternal::remoteStepOutcome(const KXSHStepFrame& a_frame, bool a_ok)
{
    SMVolSnapInfo& job = *m_pVolSnapInfo;
    if ((!a_ok || job.getErrorCode() != 0) && partialResultAccounted()) {
        if (!checkSMVolSnapInfoObjectForDB()) {
            job.setStatus(a_frame.failCode);
            return false;
        }
        return true;
    }
    return stepOutcome(a_frame, a_ok);
}

// "Some snapshots failed" counts as a success only for the jobs whose
// client accounts the result per volume from the snapshots' states (engine
// 60, the partial-result flags on the job and on its first snapshot, a
// virtual-server application type): the job keeps the status 60501, and
// the handler's error stays 60501, for the client to read. Anywhere else
// the snapshots that failed would be reported as taken.
bool RIRISnapHandlerInternal::partialResultAccounted()
{
    const SMVolSnapInfo& job = *m_pVolSnapInfo;
    // Both the handler's error and the job's status must be 60501; a job status of 60501 beside a
    // different handler error is an ordinary failure.
    if (job.getSnapShotEngineId() != kPartialEngine || m_errCode != kSomeSnapsFailed ||
        job.getStatus() != kSomeSnapsFailed)
        return false;
    // The count is tested before the flags of the first snapshot are read, because an empty list
    // has no first entry.
    if (!(job.getSnapActionFlagsEx() & kPartialJobFlagEx) || job.numOfSnap() <= 0 ||
        !(job.snapListBegin()->getSnapFlagsEx() & kPartialSnapFlagEx))
        return false;
    const int appType = job.getAppTypeId();
    // Type 106 or 134 is accepted; with 107, for example, the loop runs out and the usual failure
    // handling applies.
    for (int type : kPartialAppTypes)
        if (appType == type)
            return true;
    return false;
}

bool RIRISnapHandlerInternal::deleteRemoteSnaps()
{
    if (getSnapSimMode() > 0)
        return deleteSnapsStub();
    if (!m_pVolSnapInfo) {
        setErrorCode(kDeleteRemote.failCode, "No job record.");
        return false;
    }
    bool ok = false;
    // If preparation fails, the engine is not asked to delete and ok stays false, but finishDelete
    // below still runs.
    if (!prepareDelete()) {
        updateMountStatus(98);
    } else {
        ok = askAndRun(kDeleteRemote, [this](SMVolSnapInfo& a_job) {
            return engineResult(kDeleteRemote, m_pSnapEngine->deleteSnaps(a_job));
        });
        ok = stepOutcome(kDeleteRemote, ok);
        if (!ok)
            updateMountStatus(98);
    }
    // Runs whatever happened before. A failure here turns a successful deletion into a failed one,
    // while a success does not repair an earlier failure.
    if (!finishDelete()) {
        updateMountStatus(98);
        ok = false;
    }
    return ok;
}

bool RIRISnapHandlerInternal::finishDeleteRemote()
{
    if (getSnapSimMode() > 0)
        return finishDeleteStub();
    if (!m_pVolSnapInfo || !m_pSnapOSUtil) {
        setErrorCode(kFinishDeleteRemote.failCode, "No job record or OS utility.");
        return false;
    }
    const char* function = kFinishDeleteRemote.function;
    bool ok = askAndRun(kFinishDeleteRemote, [this, function](SMVolSnapInfo& a_job) {
        const bool done = m_pSnapOSUtil->finishDelete(a_job);
        // Read after success as well as failure, so the handler's error always reflects this call
        // and the log line below can show it.
        m_errCode = m_pSnapOSUtil->getErrCodeAndStr(m_errStr);
        if (KxLogEnabled(2)) {
            std::string jobText = a_job.getErrorString();
            debugLvl(function, 2, "From Snap OS Util VolSnap:Status-[%d] Err-[%d:%s]: [%d:%s].", a_job.getStatus(),
                     a_job.getErrorCode(), jobText.c_str(), m_errCode, m_errStr.c_str());
        }
        if (!done)
            debugLvl(function, -1, "Failed with error [%d:%s].", m_errCode, m_errStr.c_str());
        return done;
    });
    // Fetched before stepOutcome, so that a failed step or a job carrying an error is judged with
    // the OS utility's code and text in the handler.
    if (!ok || m_pVolSnapInfo->getErrorCode() != 0)
        m_errCode = m_pSnapOSUtil->getErrCodeAndStr(m_errStr);
    return stepOutcome(kFinishDeleteRemote, ok);
}

bool RIRISnapHandler::prepareRemoteSnaps(SMVolSnapInfo& a_job)
{
    return runRequest(m_pInternal, [&](RIRISnapHandlerInternal& a_handler) {
        return a_handler.prepareRemoteSnaps(a_job);
    });
}

bool RIRISnapHandler::createRemoteSnaps(SMVolSnapInfo& a_job)
{
    return runRequest(m_pInternal, [&](RIRISnapHandlerInternal& a_handler) {
        return a_handler.createRemoteSnaps(a_job);
    });
}

bool RIRISnapHandler::deleteRemoteSnaps(SMVolSnapInfo& a_job)
{
    return runRequest(m_pInternal, [&](RIRISnapHandlerInternal& a_handler) {
        return a_handler.deleteRemoteSnaps(a_job);
    });
}
