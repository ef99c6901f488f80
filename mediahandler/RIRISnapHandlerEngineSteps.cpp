/*
 * Runs the steps of a snapshot job that need the storage engine. A step pairs a frame (operation
 * type, arbiter group, failure code and texts) with one engine operation, which engineWork wraps
 * as a callable. Plain steps leave the rest to runStep; map, unmap and delete add work before and
 * after askAndRun, while prepare and revert loop over the arbiter's answers themselves because
 * they may switch engines between runs. Reconcile and execute call the engine without asking the
 * arbiter. The steps share the job in m_pVolSnapInfo, the loaded engine and the handler's error
 * code and text.
 */
#include <string>
#include <vector>

#include "EvDebug.h"
#include "FXErrorUtil.h"
#include "KXSnapEngine.h"
#include "KXSnapOSUtil.h"
#include "KxException.h"
#include "LocalStatus.h"
#include "SMVolSnapInfo.h"
#include "mediahandler/RIRISnapHandlerInternal.h"

namespace {

constexpr int kDiskSignatureFlag = 0x100;                    // job snap-action flags and snapshot flags
constexpr int kSerialNumberFlag = 0x200;                     // snapshot flags
constexpr int kRecoverySnapFlag = 0x1000;                    // snapshot flags
constexpr int kToVirtualEngineFlag = 0x200000;               // first snapshot's flags
constexpr int kSkipHostRevertFlags = 0x800000 | 0x40000000;  // first volume's flags
constexpr int kDDREngine = 15;
constexpr int kRecoverySnapEngine = 3;
constexpr int kSerialFlagEngine = 22;
constexpr int kDeleteFailedMount = 98;
constexpr int kRevertFailedMount = 88;

const KXSHStepFrame kPrepareDevices{"RIRISnapHandlerInternal::prepareDevices",
                                    SM_OP_PREPARE,
                                    MMSM_RO_PREPARE_DEVICES,
                                    60407,
                                    "Failed to prepare devices. Err [%d:%s].",
                                    "Failed to prepare Devices",
                                    true};
// Has the operation type, arbiter group and failure code of kPrepareDevices, so 60407 alone does
// not tell which of the two steps failed; the text does.
const KXSHStepFrame kUnprepareDevices{"RIRISnapHandlerInternal::unprepareDevices",
                                      SM_OP_PREPARE,
                                      MMSM_RO_PREPARE_DEVICES,
                                      60407,
                                      "Failed to unprepare devices. Err [%d:%s].",
                                      "Failed to unprepare Devices",
                                      false};
// The three create frames (pre, snap, post) share code 60408 but each has an operation type and
// arbiter group of its own.
const KXSHStepFrame kPreSnapDevices{"RIRISnapHandlerInternal::preSnapDevices",
                                    SM_OP_PRECREATE,
                                    MMSM_RO_PRECREATE,
                                    60408,
                                    "Failed to presnap devices. Err [%d:%s].",
                                    "Failed to presnap Devices",
                                    true};
const KXSHStepFrame kSnapDevices{"RIRISnapHandlerInternal::snapDevices",
                                 SM_OP_CREATE,
                                 MMSM_RO_SNAP,
                                 60408,
                                 "Failed to snap devices. Err [%d:%s].",
                                 "Failed to snap Devices",
                                 true};
const KXSHStepFrame kPostSnapDevices{"RIRISnapHandlerInternal::postSnapDevices",
                                     SM_OP_POSTCREATE,
                                     MMSM_RO_POSTCREATE,
                                     60408,
                                     "Failed to postsnap devices. Err [%d:%s].",
                                     "Failed to postsnap Devices",
                                     true};
// Asks the arbiter under the same operation type and group as kMapSnaps, and fails with the same
// code, 60409.
const KXSHStepFrame kIsMapped{"RIRISnapHandlerInternal::isMapped",
                              SM_OP_MOUNT,
                              MMSM_RO_MAP,
                              60409,
                              "Failed to check whether device is mapped or not. Err [%d:%s].",
                              "Failed to check whether device is mapped or not",
                              false};
const KXSHStepFrame kMapSnaps{"RIRISnapHandlerInternal::mapSnaps", SM_OP_MOUNT,           MMSM_RO_MAP, 60409,
                              "Failed to map snaps. Err [%d:%s].", "Failed to map snaps", false};
const KXSHStepFrame kUnmapSnaps{"RIRISnapHandlerInternal::unmapSnaps", SM_OP_UNMOUNT,           MMSM_RO_UNMAP, 60410,
                                "Failed to unmap snaps. Err [%d:%s].", "Failed to unmap snaps", false};
const KXSHStepFrame kDeleteSnaps{"RIRISnapHandlerInternal::deleteSnaps",
                                 SM_OP_DELETE,
                                 MMSM_RO_DELETE,
                                 60411,
                                 "Failed to delete snaps. Err [%d:%s].",
                                 "Failed to delete snaps",
                                 false};
const KXSHStepFrame kRevertSnaps{"RIRISnapHandlerInternal::revertSnaps",
                                 SM_OP_REVERT,
                                 MMSM_RO_REVERT,
                                 60412,
                                 "Failed to revert snaps. Err [%d:%s].",
                                 "Failed to revert snaps",
                                 true};

using EngineOp = CRoError (KXSnapEngine::*)(SMVolSnapInfo&);

// True for both answers that mean "run here". The loops below tell them apart: after
// NEXT_STEP_LOCAL they ask the arbiter again, after NEXT_STEP_LOCAL_LAST they stop.
bool isLocal(NextStep_t a_answer) { return a_answer == NEXT_STEP_LOCAL_LAST || a_answer == NEXT_STEP_LOCAL; }

} // namespace

// The work of an engine step: one operation of the engine held when it runs
// (a step may switch engines between runs).
static RIRISnapHandlerInternal::StepWork engineWork(RIRISnapHandlerInternal& a_handler, const KXSHStepFrame& a_frame,
                                                    EngineOp a_op)
{
    // The handler and the frame are captured by reference, so both must outlive the callable. The
    // frames are constants at namespace scope, and the callers in these steps use the callable
    // within their own call.
    return [&a_handler, &a_frame, a_op](SMVolSnapInfo& a_job) {
        KXSnapEngine* engine = a_handler.snapEngine();
        if (!engine) {
            // A missing engine fails under the step's own code, for example 60409 when mapping and
            // 60411 when deleting.
            a_handler.setErrorCode(a_frame.failCode, "No snapshot engine is loaded.");
            return false;
        }
        return a_handler.engineResult(a_frame, (engine->*a_op)(a_job));
    };
}

// This step and the next four (pre-snap, snap, post-snap, isMapped) hand runStep their frame,
// engine operation and simulator stub, and do nothing of their own before or after it.
bool RIRISnapHandlerInternal::unprepareDevices()
{
    return runStep(kUnprepareDevices, engineWork(*this, kUnprepareDevices, &KXSnapEngine::unprepareDevices),
                   &RIRISnapHandlerInternal::unprepareDevicesStub);
}

bool RIRISnapHandlerInternal::preSnapDevices()
{
    return runStep(kPreSnapDevices, engineWork(*this, kPreSnapDevices, &KXSnapEngine::preSnapDevices),
                   &RIRISnapHandlerInternal::preSnapDevicesStub);
}

bool RIRISnapHandlerInternal::snapDevices()
{
    return runStep(kSnapDevices, engineWork(*this, kSnapDevices, &KXSnapEngine::snapDevices),
                   &RIRISnapHandlerInternal::snapDevicesStub);
}

bool RIRISnapHandlerInternal::postSnapDevices()
{
    return runStep(kPostSnapDevices, engineWork(*this, kPostSnapDevices, &KXSnapEngine::postSnapDevices),
                   &RIRISnapHandlerInternal::postSnapDevicesStub);
}

bool RIRISnapHandlerInternal::isMapped()
{
    return runStep(kIsMapped, engineWork(*this, kIsMapped, &KXSnapEngine::isMapped),
                   &RIRISnapHandlerInternal::isMappedStub);
}

// Prepares the devices, with up to two engines for one arbiter answer. The outer loop asks the
// arbiter, and the inner loop runs the loaded engine and repeats once when a virtualised job of
// engine 15 also needs its snapshots' own engine to prepare.
bool RIRISnapHandlerInternal::prepareDevices()
{
    const KXSHStepFrame& frame = kPrepareDevices;
    if (getSnapSimMode() > 0)
        return prepareDevicesStub();
    if (!m_pVolSnapInfo)
        return stepOutcome(frame, false);
    SMVolSnapInfo& job = *m_pVolSnapInfo;
    const StepWork run = engineWork(*this, frame, &KXSnapEngine::prepareDevices);
    bool ok = false;
    bool done = false;
    // Counts over the whole step, not per arbiter answer, so the backend engine is loaded at most
    // once here, however often the arbiter answers NEXT_STEP_LOCAL.
    int backendPasses = 0;
    while (!done) {
        // ok is filled in by this call; false means the question itself failed, and the loop ends
        // before any engine runs for it.
        const NextStep_t answer = getRemoteOpNextStep(frame.opType, frame.group, ok);
        if (!ok)
            break;
        int virtId = 0;
        const bool virtualised = isSnapEngineVirtualized(virtId);
        bool again = true;
        while (again) {
            again = false;
            if (answer == NEXT_STEP_LOCAL_LAST)
                done = true;
            else if (!isLocal(answer))
                done = true;
            if (isLocal(answer) && !run(job)) {
                ok = false;
                done = true;
            }
            // again is false at this point, so continue leaves the inner loop. If done is not set
            // either, the arbiter is asked the next question. The snapshot test also guards the
            // snapListBegin() access below.
            if (!isLocal(answer) || job.numOfSnap() <= 0)
                continue;
            // Both ids are read after the run, and jobEngine keeps its value when the job gets a
            // new engine below. The virtualised test further down therefore still sees 15 in the
            // pass that made the switch.
            const int firstEngine = job.snapListBegin()->getSnapShotEngineId();
            const int jobEngine = job.getSnapShotEngineId();
            // A DDR job learns its snapshots' own engine from the first pass.
            if (firstEngine != jobEngine && jobEngine == kDDREngine &&
                (job.numOfSnapShotEngine() == 0 || job.snapEngineListBegin()->getSnapShotEngineId() != firstEngine)) {
                debugLvl(frame.function, 2, "Sending data to RV to refresh enginInfo list");
                // The new id goes on the job before updateVolSnapInfo(), so the refresh is made
                // with the snapshots' engine. Example: job engine 15, first snapshot on engine 3
                // and an empty engine list give a job with engine 3; the next pass then finds both
                // ids equal and skips this block, provided the refresh leaves them so.
                job.setSnapShotEngineId(firstEngine);
                updateVolSnapInfo();
                job.dump("after prepareDevices");
                m_engineId = firstEngine;
                if (!checkSnapEngineInstance()) {
                    debugLvl(frame.function, -1, "checkSnapEngineInstance failed");
                    ok = false;
                    done = true;
                }
            }
            if (virtualised && jobEngine == kDDREngine) {
                // Example: job engine 15, first snapshot on engine 3 and an engine list that
                // already starts with 3. The first pass makes the count 1, loads engine 3 and
                // repeats; the second runs engine 3, makes the count 2 and leaves the inner loop.
                if (++backendPasses == 1) {
                    if (!loadSnapEngine(firstEngine)) {
                        debugLvl(frame.function, -1, "loadSnapEngine failed");
                        ok = false;
                        done = true;
                    } else {
                        debugLvl(frame.function, 2, "Calling backend engine prepareDevices");
                        again = true;
                    }
                } else {
                    debugLvl(frame.function, 2, "Backend engine prepareDevices complete");
                }
            }
        }
    }
    return stepOutcome(frame, ok);
}

// Maps the snapshots after a check of the host's LVM state. When the job asks for disk signatures,
// the snapshots carry extra flags while the engine runs.
bool RIRISnapHandlerInternal::mapSnaps()
{
    const KXSHStepFrame& frame = kMapSnaps;
    if (getSnapSimMode() > 0)
        return mapSnapsStub();
    if (!m_pVolSnapInfo)
        return stepOutcome(frame, false);
    SMVolSnapInfo& job = *m_pVolSnapInfo;
    if (!m_pSnapOSUtil) {
        setErrorCode(frame.failCode, "No OS utility object for the pre-map check.");
        return stepOutcome(frame, false);
    }
    CRoError check = m_pSnapOSUtil->preMapSnapsOSLVMCheck(true);
    if (check.IsError()) {
        std::string text = check.AsString();
        EvDebug(*m_pLogger)
            .DebugLvl(frame.function, -1, "preMapSnapsOSLVMCheck failed with error [%d: %s]", check.GetErrorCode(),
                      text.c_str());
        // The job gets the check's code with a fixed advice text; the check's own text goes to the
        // log only. This return does not pass through stepOutcome, unlike the two failures before
        // it.
        job.setErrorCode(check.GetErrorCode());
        job.setErrorString(std::string("Pre-map check failed - ensure that any LVM "
                                       "related services are disabled. ") +
                           "For more details, check Brevanti documentation for "
                           "disabling lvmetad.");
        return false;
    }
    // The same bit, 0x100, is read here from the job's action flags and written below to the flags
    // of the snapshots, which are separate sets of flags.
    const bool signatures = (job.getSnapActionFlags() & kDiskSignatureFlag) != 0;
    if (signatures) {
        // Gives 0x100 | 0x200 = 0x300, and 0x1300 for a job of engine 22.
        int flags = kDiskSignatureFlag | kSerialNumberFlag;
        if (job.getSnapShotEngineId() == kSerialFlagEngine)
            flags |= kRecoverySnapFlag;
        job.setSnapFlagsBitForAllSnaps(flags);
        debugLvl(frame.function, 1, "Set flag for Disk Sig[%d] and Serial #[%d]-[%d].", kDiskSignatureFlag,
                 kSerialNumberFlag, flags);
    }
    const bool ok = askAndRun(frame, engineWork(*this, frame, &KXSnapEngine::mapSnaps));
    if (signatures) {
        // Runs whether or not the map succeeded, so the two request bits do not stay on the job's
        // snapshots. Only 0x300 is cleared: the 0x1000 added for engine 22 is not part of this
        // reset.
        job.resetSnapFlagsBitForAllSnaps(kDiskSignatureFlag | kSerialNumberFlag);
        debugLvl(frame.function, 1, "Reset flag for Disk Sig[%d] and Serial #[%d]-[%d].", kDiskSignatureFlag,
                 kSerialNumberFlag, kDiskSignatureFlag | kSerialNumberFlag);
    }
    return stepOutcome(frame, ok);
}

// Unmaps the snapshots and, when the job's action flags hold 0x100, also arranges for a recovery
// snapshot. Engine 3 gets it through prepareRecoverySnap and splitOffRecoverySnap; other engines
// only see flag 0x1000 on the snapshots. Without 0x100 neither happens.
bool RIRISnapHandlerInternal::unmapSnaps()
{
    const KXSHStepFrame& frame = kUnmapSnaps;
    if (getSnapSimMode() > 0)
        return unmapSnapsStub();
    if (!m_pVolSnapInfo)
        return stepOutcome(frame, false);
    SMVolSnapInfo& job = *m_pVolSnapInfo;
    const bool flagged = (job.getSnapActionFlags() & kDiskSignatureFlag) != 0;
    const bool recovery = flagged && job.getSnapShotEngineId() == kRecoverySnapEngine;
    std::vector<int> baseIds;
    SMVolSnapInfo split;
    // A recovery snapshot that cannot be prepared ends the step before the engine is asked to
    // unmap anything.
    if (recovery && !prepareRecoverySnap(baseIds, split))
        return false;
    if (flagged && !recovery) {
        job.setSnapFlagsBitForAllSnaps(kRecoverySnapFlag);
        debugLvl(frame.function, 1, "Set Recovery Snap flag for new snaps[%d].", kRecoverySnapFlag);
    }
    const bool ok = askAndRun(frame, engineWork(*this, frame, &KXSnapEngine::unmapSnaps));
    // Done after a failed unmap too, since prepareRecoverySnap has already filled baseIds and
    // split for it. It comes before the job's error code is read below.
    if (recovery)
        splitOffRecoverySnap(baseIds, split);
    // The ASM scan needs both a successful step and a job without an error code. A failed scan, or
    // a missing OS utility object, is only logged and leaves the result as it is.
    if (ok && job.getErrorCode() == 0) {
        if (!m_pSnapOSUtil || !m_pSnapOSUtil->scanASMDisks(job))
            debugOwn(frame.function, -1, "Failed to cleanup OracleASM devices. please clean them manually");
    }
    return stepOutcome(frame, ok);
}

// Deletes the snapshots between prepareDelete() and finishDelete(). The result is true only when
// all three parts succeed, and a failure in any of them sets mount status 98.
bool RIRISnapHandlerInternal::deleteSnaps()
{
    const KXSHStepFrame& frame = kDeleteSnaps;
    if (getSnapSimMode() > 0)
        return deleteSnapsStub();
    bool result = false;
    if (!prepareDelete()) {
        updateMountStatus(kDeleteFailedMount);
    } else {
        result = stepOutcome(frame, askAndRun(frame, engineWork(*this, frame, &KXSnapEngine::deleteSnaps)));
        if (!result)
            updateMountStatus(kDeleteFailedMount);
    }
    // Called on each path, even when prepareDelete() failed and the engine was never asked. Its
    // failure turns a successful delete into a false result.
    if (!finishDelete()) {
        updateMountStatus(kDeleteFailedMount);
        result = false;
    }
    if (result && m_pVolSnapInfo) {
        // The local status of deleted volumes and snapshots is of no more use;
        // a store that cannot be cleared does not undo the delete.
        const SMVolSnapInfo& job = *m_pVolSnapInfo;
        KXSO::LocalStatus status;
        try {
            // One try covers both loops, so the first KxException ends the clearing: if a volume's
            // entry throws, the remaining volumes and all snapshots keep their local status. The
            // delete still answers true.
            for (auto volume = job.volumeListBegin(); volume != job.volumeListEnd(); ++volume)
                status.set(KXSO::LocalStatus::ITEM_VOLUME, volume->getSMVolumeId(), -1);
            for (auto snap = job.snapListBegin(); snap != job.snapListEnd(); ++snap)
                status.set(KXSO::LocalStatus::ITEM_SNAP, snap->getSMSnapId(), -1);
        } catch (const KxException& e) {
            debugLvl(frame.function, -1, "%s", e.what());
        }
    }
    return result;
}

// Reverts the volumes in three parts: host preparation with a job update, the arbiter and engine
// loop, and finishRevert(). Flag 0x800000 or 0x40000000 on the first volume leaves out the host
// parts, so only the loop runs; a job without volumes does not skip them.
bool RIRISnapHandlerInternal::revertSnaps()
{
    const KXSHStepFrame& frame = kRevertSnaps;
    if (getSnapSimMode() > 0)
        return revertSnapsStub();
    if (!m_pVolSnapInfo)
        return stepOutcome(frame, false);
    SMVolSnapInfo& job = *m_pVolSnapInfo;
    const bool skipHost =
        job.numOfVolume() > 0 && (job.volumeListBegin()->getVolumeFlags() & kSkipHostRevertFlags) != 0;
    bool result = false;
    bool hostReady = true;
    if (!skipHost) {
        hostReady = prepareRevert();
        // The job is updated even when prepareRevert() failed. A failed update records 60412 with
        // the handler's current error code and takes precedence; mount status 88 is set here only
        // when the update worked but the preparation did not. Either failure skips the engine
        // loop.
        if (!updateVolSnapInfo()) {
            setStatusAndErrorCode(frame.failCode, m_errCode);
            hostReady = false;
        } else if (!hostReady) {
            updateMountStatus(kRevertFailedMount);
        }
    }
    if (hostReady) {
        int virtId = 0;
        const bool virtualised = isSnapEngineVirtualized(virtId);
        // Stays true once set, across arbiter answers. Example: virtual engine 15 and first
        // snapshot on engine 3. A first NEXT_STEP_LOCAL loads 15 and reverts, then loads 3 and
        // reverts; a following NEXT_STEP_LOCAL_LAST loads 3 and reverts once more.
        bool backend = false;
        const StepWork run = engineWork(*this, frame, &KXSnapEngine::revertSnaps);
        bool ok = false;
        bool done = false;
        while (!done) {
            const NextStep_t answer = getRemoteOpNextStep(frame.opType, frame.group, ok);
            if (!ok)
                break;
            bool again = true;
            while (again && !done) {
                again = false;
                if (isLocal(answer) && virtualised) {
                    // Without snapshots there is no backend id to read, so the virtual engine's id
                    // is used for the backend pass too.
                    const int id = backend && job.numOfSnap() > 0 ? job.snapListBegin()->getSnapShotEngineId() : virtId;
                    if (!loadSnapEngine(id)) {
                        debugLvl(frame.function, -1, "loadSnapEngine failed");
                        ok = false;
                        done = true;
                        break;
                    }
                }
                // Set before the run, so NEXT_STEP_LOCAL_LAST gets exactly one run: the test for a
                // backend pass below needs done to be false.
                if (answer == NEXT_STEP_LOCAL_LAST || !isLocal(answer))
                    done = true;
                if (isLocal(answer) && !run(job)) {
                    ok = false;
                    done = true;
                }
                if (!done && isLocal(answer) && virtualised) {
                    if (!backend) {
                        backend = true;
                        debugLvl(frame.function, 2, "Calling backend engine revertDevices");
                        again = true;
                    } else {
                        debugLvl(frame.function, 2, "Backend engine revertDevices complete");
                    }
                }
            }
        }
        result = stepOutcome(frame, ok);
        if (!result)
            updateMountStatus(kRevertFailedMount);
    }
    // Runs after a failed preparation or revert as well, and its own failure makes the result
    // false. It is left out only together with prepareRevert().
    if (!skipHost && !finishRevert()) {
        updateMountStatus(kRevertFailedMount);
        result = false;
    }
    return result;
}

// Has the loaded engine reconcile the job directly. Without a job it answers false and records
// nothing; other failures go to the handler's error first and from there to the job.
bool RIRISnapHandlerInternal::reconcileSnaps()
{
    const char* function = "RIRISnapHandlerInternal::reconcileSnaps";
    if (!m_pVolSnapInfo)
        return false;
    SMVolSnapInfo& job = *m_pVolSnapInfo;
    if (getSnapSimMode() > 0 || !m_pSnapEngine) {
        setErrorCode(60421,
                     getSnapSimMode() > 0 ? "The simulator has no reconcile step." : "No snapshot engine is loaded.");
    } else {
        CRoError err = m_pSnapEngine->reconcileSnaps(job);
        // The texts are built only when level 0 is logged; they serve nothing but this line.
        if (KxLogEnabled(0)) {
            std::string jobText = job.getErrorString();
            std::string errText = err.AsString();
            debugLvl(function, 0, "From Snap Engine VolSnap:Status-[%d] Err-[%d:%s], error=%s", job.getStatus(),
                     job.getErrorCode(), jobText.c_str(), errText.c_str());
        }
        // The returned error alone decides the result; status and error code that the engine wrote
        // on the job are not looked at here.
        if (!err.IsError())
            return true;
        setErrorCode(FXErrorUtil::GetMM(err), err.AsString().c_str());
    }
    // An engine failure fails the reconcile: the job carries it too.
    if (job.getStatus() == 0)
        job.setStatus(60421);
    // Only a zero code is filled in, so a code and text the engine put on the job survive.
    // Otherwise the job gets the handler's code, or 60421 if that is 0, along with the handler's
    // text.
    if (job.getErrorCode() == 0) {
        job.setErrorCode(m_errCode != 0 ? m_errCode : 60421);
        job.setErrorString(m_errStr);
    }
    return false;
}

// Runs the engine's own execute operation on the job, after a switch to the virtual engine if the
// first snapshot asks for it. No arbiter question is asked and stepOutcome is not used, so each
// failure path sets its codes itself.
bool RIRISnapHandlerInternal::execSnapEngineOp()
{
    const char* function = "RIRISnapHandlerInternal::execSnapEngineOp";
    if (!m_pVolSnapInfo)
        return false;
    SMVolSnapInfo& job = *m_pVolSnapInfo;
    if (getSnapSimMode() > 0 || !m_pSnapEngine) {
        setErrorCode(60422,
                     getSnapSimMode() > 0 ? "The simulator has no execute step." : "No snapshot engine is loaded.");
        // Status and error code are filled in separately and only where they are 0, so values
        // already on the job are kept.
        if (job.getStatus() == 0)
            job.setStatus(60422);
        if (job.getErrorCode() == 0) {
            job.setErrorCode(60422);
            job.setErrorString(m_errStr);
        }
        return false;
    }
    const bool hasFirst = job.numOfSnap() > 0;
    // hasFirst is tested first because an empty list has no first snapshot to read flags from.
    // Only the first snapshot's flag counts for the whole job.
    const bool toVirtual = hasFirst && (job.snapListBegin()->getSnapFlags() & kToVirtualEngineFlag) != 0;
    int virtId = 0;
    const bool virtualised = isSnapEngineVirtualized(virtId);
    debugLvl(function, 1,
             "bCallVirtEngineRemoteExec [%d] bVirtEnginePresent [%d] "
             "nVirtEngineId [%d]",
             toVirtual, virtualised, virtId);
    if (hasFirst) {
        const SMSnapInfo& first = *job.snapListBegin();
        debugLvl(function, 1, "SnapEngine [%d] CH [%d] OrigSnapEngine [%d] OrigCH [%d]", first.getSnapShotEngineId(),
                 first.getControlHostId(), first.getOriginalSnapEngineId(), first.getOriginalControlHostId());
    }
    // Both conditions are needed: with the flag set but no virtual engine present, the operation
    // runs on the engine already loaded.
    if (toVirtual && virtualised) {
        debugLvl(function, -1, "Loading snap engine [%d]", virtId);
        if (!loadSnapEngine(virtId)) {
            debugLvl(function, -1, "loadSnapEngine failed");
            // Unlike the missing-engine case above, this overwrites what the job held: status
            // 60422 for the execute step, error code 60412 for the failed load.
            job.setStatus(60422);
            job.setErrorCode(60412);
            job.setErrorString("Failed to load virtualized snap engine");
            setErrorCode(60412, "Failed to load virtualized snap engine");
            return false;
        }
    }
    CRoError err = m_pSnapEngine->execSnapEngineOp(job);
    if (KxLogEnabled(0)) {
        std::string jobText = job.getErrorString();
        std::string errText = err.AsString();
        debugLvl(function, 0, "From Snap Engine VolSnap:Status-[%d] Err-[%d:%s], error=%s", job.getStatus(),
                 job.getErrorCode(), jobText.c_str(), errText.c_str());
    }
    if (err.IsError()) {
        // Only the handler's error is set; the job stays as the engine left it, whereas
        // reconcileSnaps() also fills in the job.
        setErrorCode(FXErrorUtil::GetMM(err), err.AsString().c_str());
        return false;
    }
    return true;
}
