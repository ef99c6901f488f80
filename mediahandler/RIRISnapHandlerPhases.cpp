/*
 * Drives the phases of a snapshot job: prepare, create, delete, revert, reconcile, execute and
 * database update. A phase runs its body inside guardPhase, which turns exceptions into error
 * codes on the job and handler. The body calls initialize first and does its work only if that
 * succeeds, recording mount status values as it goes; closePhase then writes the dump and the
 * closing log line. VPD processing logs differently, and progress updates work without a job and
 * catch their own exceptions.
 */
#include <exception>
#include <string>

#include "CRoError.h"
#include "EvDebug.h"
#include "FXErrorUtil.h"
#include "KXMMSnapAPI.h"
#include "KXSnapEngine.h"
#include "KXSnapOSUtil.h"
#include "KxException.h"
#include "QLSnapOpStat.h"
#include "SMVolSnapInfo.h"
#include "mediahandler/RIRISnapHandlerInternal.h"

namespace {

// A single bit of the snap action flags: 0x20001 contains it and selects the file revert, while
// 0x1 does not.
constexpr int kFileRevertFlag = 0x20000;
constexpr int kPrepareFailedMount = 18;
constexpr int kCreateFailedMount = 38;
constexpr int kRevertStartMount = 80;
constexpr int kRevertDoneMount = 89;
constexpr int kDeleteStartMount = 90;
constexpr int kDeleteDoneMount = 99;
constexpr int kResumeFailed = 60431;
constexpr int kSuspendFailed = 60432;

const char* outcome(bool a_ok) { return a_ok ? "Succeeded" : "Failed"; }

} // namespace

// Runs the body and reports separately whether it threw, since a plain false would not tell a
// thrown failure from an ordinary one. The text is empty unless something was thrown.
bool RIRISnapHandlerInternal::runCaught(const char* a_function, const std::function<bool()>& a_body,
                                        std::string& a_text, bool& a_threw)
{
    a_text.clear();
    // Set before the call and cleared only once the body has returned, so each catch branch leaves
    // it true without setting it.
    a_threw = true;
    try {
        const bool ok = a_body();
        a_threw = false;
        return ok;
    } catch (const KxException& e) {
        // Handlers are tried from top to bottom, so the specific types must stay above
        // std::exception and the catch-all must stay last.
        a_text = e.formatError();
    } catch (const CRoError& e) {
        a_text = e.AsString();
    } catch (const std::exception& e) {
        a_text = e.what();
    } catch (...) {
        a_text = "unknown exception";
    }
    debugLvl(a_function, -1, "Unhandled exception [%s].", a_text.c_str());
    return false;
}

bool RIRISnapHandlerInternal::guardPhase(const char* a_function, int a_failCode, SMVolSnapInfo& a_job,
                                         const std::function<bool()>& a_body)
{
    std::string text;
    bool threw = false;
    const bool ok = runCaught(a_function, a_body, text, threw);
    // A body that returned normally, even with false, has set its own codes, and these are left
    // alone.
    if (!threw)
        return ok;
    // Nothing thrown below a phase reaches its caller: the job fails with
    // the phase's code instead.
    m_pVolSnapInfo = &a_job;
    if (a_failCode == 0) {
        // The database update has no phase code: the handler keeps the failure.
        m_errCode = -1;
        m_errStr = text;
        return false;
    }
    setErrorCode(a_failCode, text.c_str());
    // A status already on the job stays, as in the step frame.
    if (a_job.getStatus() == 0)
        a_job.setStatus(a_failCode);
    // Status and error code are checked separately. A job with status 5 and error code 0 in the
    // delete phase keeps the 5 but receives code 60411 and the handler's text.
    if (a_job.getErrorCode() == 0) {
        a_job.setErrorCode(a_failCode);
        a_job.setErrorString(m_errStr);
    }
    return false;
}

// The end of every phase: the record's dump under the phase's tag (none:
// no dump) and the closing line with the job's status.
static void closePhase(RIRISnapHandlerInternal& a_handler, SMVolSnapInfo& a_job, const char* a_function,
                       const char* a_tag, const char* a_line, bool a_ok)
{
    // The dump works on the record the handler holds, so it is skipped when that is not this job.
    // After an exception guardPhase has pointed the handler at the job, so the dump is still
    // written.
    if (a_tag && a_handler.volSnapInfo() == &a_job)
        a_handler.dumpPhaseEnd(a_tag);
    a_handler.debugLvl(a_function, 0, a_line, outcome(a_ok), a_job.getStatus());
}

// A failed initialize leaves the mount status alone; only a failure of prepareDevices marks the
// volumes with 18. The scope object is declared outside the guarded body, so it lives until after
// the closing dump.
bool RIRISnapHandlerInternal::prepareVolumeSnaps(SMVolSnapInfo& a_job)
{
    const char* function = "RIRISnapHandlerInternal::prepareVolumeSnaps";
    RecordScope scope(*this);
    const bool ok = guardPhase(function, 60407, a_job, [&] {
        if (!initialize(SM_OP_PREPARE, function, a_job))
            return false;
        if (prepareDevices())
            return true;
        updateMountStatus(kPrepareFailedMount);
        return false;
    });
    closePhase(*this, a_job, function, "SM_DumpVolSnap_KXSH_PREPARE", "Request for prepareVolumeSnaps %s. Status [%d].",
               ok);
    return ok;
}

// Follows the pattern of prepareVolumeSnaps, but a failed step marks the volumes with 38, the
// value that the create and post-create phases also use.
bool RIRISnapHandlerInternal::preCreateVolumeSnaps(SMVolSnapInfo& a_job)
{
    const char* function = "RIRISnapHandlerInternal::preCreateVolumeSnaps";
    RecordScope scope(*this);
    const bool ok = guardPhase(function, 60408, a_job, [&] {
        if (!initialize(SM_OP_PRECREATE, function, a_job))
            return false;
        if (preSnapDevices())
            return true;
        updateMountStatus(kCreateFailedMount);
        return false;
    });
    closePhase(*this, a_job, function, "SM_DumpVolSnap_KXSH_PRECREATE",
               "Request for preCreateVolumeSnaps %s. Status [%d].", ok);
    return ok;
}

// Suspends file system writes, takes the snapshots and resumes writes, in that order. A failure to
// suspend stops the phase before any snapshot is taken, and a failure to resume fails the phase
// even though the snapshots exist.
bool RIRISnapHandlerInternal::createVolumeSnaps(SMVolSnapInfo& a_job)
{
    const char* function = "RIRISnapHandlerInternal::createVolumeSnaps";
    RecordScope scope(*this);
    const bool ok = guardPhase(function, 60408, a_job, [&] {
        if (!initialize(SM_OP_CREATE, function, a_job))
            return false;
        // In simulator mode there is no OS utility: writes are not suspended.
        KXSnapOSUtil* utility = nullptr;
        // checkSnapOSUtilObject has to succeed before the member is used. If it fails, the
        // snapshots are still taken, just without suspending writes.
        if (getSnapSimMode() <= 0 && checkSnapOSUtilObject())
            utility = m_pSnapOSUtil;
        CRoError error = CRoError::Success();
        if (utility) {
            error = utility->suspendWrites(a_job);
            if (error.IsError()) {
                a_job.setErrorCode(kSuspendFailed);
                a_job.setErrorString("Suspending writes for filesystem failed.");
                // The job's status carries the failure too.
                if (a_job.getStatus() == 0)
                    a_job.setStatus(kSuspendFailed);
                setErrorCode(kSuspendFailed, error.AsString().c_str());
                return false;
            }
        }
        const bool snapped = snapDevices();
        // Resuming comes before the snapshot result is examined, so that writes are resumed after
        // a failed snapshot as well.
        if (utility)
            error = utility->resumeWrites(a_job);
        // The snapshot failure takes precedence: a resume error on top of it is only logged, so it
        // does not replace the codes that snapDevices left.
        if (!snapped) {
            if (error.IsError())
                debugLvl(function, -1, "Resuming writes for filesystem failed.");
            updateMountStatus(kCreateFailedMount);
            return false;
        }
        // Without a utility the error keeps its initial success value, so this branch is not
        // taken. Otherwise code 60431 replaces the job's error code, while a status already set
        // stays.
        if (error.IsError()) {
            a_job.setErrorCode(kResumeFailed);
            a_job.setErrorString("Resuming writes for filesystem failed.");
            if (a_job.getStatus() == 0)
                a_job.setStatus(kResumeFailed);
            setErrorCode(kResumeFailed, error.AsString().c_str());
            return false;
        }
        return true;
    });
    closePhase(*this, a_job, function, "SM_DumpVolSnap_KXSH_CREATE", "Request for createVolumeSnaps %s. Status [%d].",
               ok);
    return ok;
}

// Runs the post-snapshot device step and then writes the job through the overload without
// arguments. The write comes last, so a failed device step skips it.
bool RIRISnapHandlerInternal::postCreateVolumeSnaps(SMVolSnapInfo& a_job)
{
    const char* function = "RIRISnapHandlerInternal::postCreateVolumeSnaps";
    RecordScope scope(*this);
    const bool ok = guardPhase(function, 60408, a_job, [&] {
        if (!initialize(SM_OP_POSTCREATE, function, a_job))
            return false;
        if (!postSnapDevices()) {
            updateMountStatus(kCreateFailedMount);
            return false;
        }
        if (!updateVolSnapInfo()) {
            // The status becomes 38, but the error code passed on is the handler's, which keeps
            // the cause of the failed write.
            setStatusAndErrorCode(kCreateFailedMount, m_errCode);
            return false;
        }
        return true;
    });
    closePhase(*this, a_job, function, "SM_DumpVolSnap_KXSH_POSTCREATE",
               "Request for postCreateVolumeSnaps %s. Status [%d].", ok);
    return ok;
}

// Marks the volumes with 90 before the deletion and with 99 after it. If deleteSnaps fails, this
// method sets no further mount status and does not write the job.
bool RIRISnapHandlerInternal::deleteVolumeSnaps(SMVolSnapInfo& a_job)
{
    const char* function = "RIRISnapHandlerInternal::deleteVolumeSnaps";
    RecordScope scope(*this);
    const bool ok = guardPhase(function, 60411, a_job, [&] {
        if (!initialize(SM_OP_DELETE, function, a_job))
            return false;
        updateMountStatus(kDeleteStartMount);
        if (!deleteSnaps())
            return false;
        updateMountStatus(kDeleteDoneMount);
        if (!updateVolSnapInfo()) {
            setStatusAndErrorCode(60411, m_errCode);
            return false;
        }
        // The steps may all return true while the job still carries a status or error code; the
        // phase then counts as failed.
        return a_job.getStatus() == 0 && a_job.getErrorCode() == 0;
    });
    closePhase(*this, a_job, function, "SM_DumpVolSnap_KXSH_DELETE", "Request for deleteVolumeSnaps %s. Status [%d].",
               ok);
    return ok;
}

// Writes the job twice, once before the revert with mount status 80 and once after it with 89, so
// that the stored record shows a revert that began but did not finish.
bool RIRISnapHandlerInternal::revertVolumeSnaps(SMVolSnapInfo& a_job)
{
    const char* function = "RIRISnapHandlerInternal::revertVolumeSnaps";
    RecordScope scope(*this);
    const bool ok = guardPhase(function, 60412, a_job, [&] {
        if (!initialize(SM_OP_REVERT, function, a_job))
            return false;
        updateMountStatus(kRevertStartMount);
        // Must succeed before any data is changed: if the start cannot be recorded, nothing is
        // reverted.
        if (!updateVolSnapInfo()) {
            setStatusAndErrorCode(60412, m_errCode);
            return false;
        }
        const bool reverted = (a_job.getSnapActionFlags() & kFileRevertFlag) ? revertFiles() : revertSnaps();
        if (!reverted)
            return false;
        updateMountStatus(kRevertDoneMount);
        // A failure here fails the phase with 60412 although the revert itself has already run.
        if (!updateVolSnapInfo()) {
            setStatusAndErrorCode(60412, m_errCode);
            return false;
        }
        return true;
    });
    closePhase(*this, a_job, function, "SM_DumpVolSnap_KXSH_REVERT", "Request for revertVolumeSnaps %s. Status [%d].",
               ok);
    return ok;
}

// Passes no dump tag, so this phase ends with the log line alone. The && keeps reconcileSnaps from
// running after a failed initialize.
bool RIRISnapHandlerInternal::reconVolumeSnaps(SMVolSnapInfo& a_job)
{
    const char* function = "RIRISnapHandlerInternal::reconVolumeSnaps";
    RecordScope scope(*this);
    const bool ok = guardPhase(function, 60421, a_job,
                               [&] { return initialize(SM_OP_RECON, function, a_job) && reconcileSnaps(); });
    closePhase(*this, a_job, function, nullptr, "Request for reconVolumeSnaps %s. Status [%d].", ok);
    return ok;
}

// Dumps the job before and after the request under different tags. The early dump comes after
// initialize, so a request that fails there has no BEGIN dump.
bool RIRISnapHandlerInternal::execVolumeSnaps(SMVolSnapInfo& a_job)
{
    const char* function = "RIRISnapHandlerInternal::execVolumeSnaps";
    RecordScope scope(*this);
    const bool ok = guardPhase(function, 60422, a_job, [&] {
        if (!initialize(SM_OP_EXECUTE, function, a_job))
            return false;
        dumpVolumeSnaps("SM_DumpVolSnap_KXSH_EXEC_BEGIN");
        // Physical-RDM proxy requests are answered through the job's metadata by
        // execSnapHandlerOp; other requests go to the snapshot engine.
        return a_job.IsPRDMProxyExecuteReq() ? execSnapHandlerOp() : execSnapEngineOp();
    });
    closePhase(*this, a_job, function, "SM_DumpVolSnap_KXSH_EXEC_END", "Request for execVolumeSnaps %s. Status [%d].",
               ok);
    return ok;
}

// The guarded entry point around the overload without arguments, which does the actual write. Its
// fail code of 0 makes guardPhase keep an exception in the handler as code -1 with its text,
// leaving the job's status and error code unchanged.
bool RIRISnapHandlerInternal::updateVolSnapInfo(SMVolSnapInfo& a_job)
{
    const char* function = "updateVolSnapInfo";
    RecordScope scope(*this);
    const bool ok = guardPhase(function, 0, a_job, [&] {
        if (!initialize(SM_OP_DBUPDATE, function, a_job))
            return false;
        dumpVolumeSnaps("SM_DumpVolSnap_KXSH_UPDATE");
        if (updateVolSnapInfo())
            return true;
        updateMountStatus(kPrepareFailedMount);
        return false;
    });
    closePhase(*this, a_job, function, "SM_DumpVolSnap_KXSH_UPDATE", "Request for updateVolSnapInfo %s. Status [%d].",
               ok);
    return ok;
}

// There is no job to carry a failure, so it does not use guardPhase: the client's own code and
// text, or -1 and the exception's text, go into the handler and are logged. The client is created
// inside the try block so that a throwing constructor is caught too.
bool RIRISnapHandlerInternal::updateVolumeProgress(std::vector<std::shared_ptr<QLSnapOpStat>>& a_stats,
                                                   const int& a_count)
{
    try {
        KXMMSnapAPI client(getPlatformType());
        if (client.updateVolumeProgress(a_stats, a_count))
            return true;
        m_errCode = client.getErrCodeAndString(m_errStr);
    } catch (const std::exception& e) {
        m_errCode = -1;
        m_errStr = e.what();
    } catch (...) {
        m_errCode = -1;
        m_errStr = "unknown exception";
    }
    debugLvl("updateVolumeProgress", -1, "Failed to update volume progress. Err [%d:%s].", m_errCode, m_errStr.c_str());
    return false;
}

// Lets the snapshot engine process the job's VPD data. The frame is built here and gives
// stepFailed the same code, 60407, that guardPhase uses for exceptions.
bool RIRISnapHandlerInternal::processVPDInfo(SMVolSnapInfo& a_job)
{
    const char* function = "RIRISnapHandlerInternal::processVPDInfo";
    const KXSHStepFrame frame{
        function, SM_OP_VPD, MMSM_RO_NONE, 60407, "Failed to process VPD. Err [%d:%s].", "Failed to prepare Devices",
        true};
    RecordScope scope(*this);
    // Set inside the body so that the code after guardPhase can tell whether initialize succeeded,
    // which the result alone does not show.
    bool initialised = false;
    const bool ok = guardPhase(function, 60407, a_job, [&] {
        if (!initialize(SM_OP_VPD, function, a_job))
            return false;
        initialised = true;
        bool done = false;
        // Simulator mode is enough to refuse here, even with an engine loaded, and its text takes
        // precedence over the one for a missing engine.
        if (getSnapSimMode() > 0 || !m_pSnapEngine) {
            setErrorCode(frame.failCode, getSnapSimMode() > 0 ? "The simulator has no VPD processing."
                                                              : "No snapshot engine is loaded.");
        } else {
            done = engineResult(frame, m_pSnapEngine->processVPDInfo(a_job)) && a_job.getErrorCode() == 0;
        }
        // stepFailed runs only when the work did not succeed, and its return value becomes the
        // result of the body.
        return done || stepFailed(frame);
    });
    // The closing line is written here only if initialize failed or threw; closePhase is not used,
    // so this phase has no end dump.
    if (!initialised)
        debugLvl(function, 0, "Request for processVPDInfo %s. Status [%d].", outcome(false), a_job.getStatus());
    return ok;
}
