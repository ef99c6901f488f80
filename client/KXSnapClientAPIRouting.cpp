/*
 * Decides where each snapshot step runs and has it run there. runSteps asks getRemoteOpNextStep,
 * which handles forwards to the central server by itself, and then either stops or runs the
 * caller's local step and asks again. A local step is a request through m_pMMSnapAPI, a run in
 * process on an object from makeClientInProcess, or both. The methods share the record behind
 * m_pVolSnapInfo, which must be set before they are called, and leave failures in m_errCode and
 * m_errStr. Scoped objects can replace the arbiter and the in-process object for a while.
 */
#include "client/KXSnapClientAPIRouting.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <set>
#include <unordered_set>
#include <utility>

#include "KXMMSnapAPI.h"
#include "KXPlatformInfo.h"
#include "KXSnapClientAPIInternal.h"
#include "ROSleep.h"
#include "SMVolSnapInfo.h"
#include "client/ClientInternal.h"
#include "KXSOInterface.h"
#include "unix/VGMapRepair.h"

namespace {

// One slot for the whole process, built on first use. While it is empty, clientWhatNext asks the
// real arbiter.
ScopedClientWhatNext::Answer& whatNextOverride()
{
    static ScopedClientWhatNext::Answer answer;
    return answer;
}

constexpr const char* kNextStep = "KXSnapClientAPIInternal::getRemoteOpNextStep";
constexpr const char* kForward = "KXSnapClientAPIInternal::forwardToMMForRemoteOp";
// Tested in the job's action flags when a partial failure is judged. mountVolumes tests the same
// bit in the first snapshot's own flags, which is a different field with a different effect.
constexpr long kPartialAllowed = 0x400000000L;
constexpr long kPerVolumeSnapFlag = 0x80;
// The error code that lets a prepare or create go on with the volumes that worked. With any other
// code the failure counts for the whole job.
constexpr int kPartialCode = 60501;

// The modes in which the outcome of a step is also sent with updateVolumeSnaps. prepareVolumeSnaps
// leaves SM_OPMODE_HARDWARE_DBUPDATE behind for engines 9 and 18, so that mode has to count as
// well.
bool dbUpdateMode(const SMVolSnapInfo& a_job)
{
    return a_job.getOpMode() == SM_OPMODE_DBUPDATE || a_job.getOpMode() == SM_OPMODE_HARDWARE_DBUPDATE;
}

// Minutes as milliseconds overflow an unsigned int past about 71 minutes.
void sleepMinutes(int a_minutes)
{
    // The wait is split into steps that fit. For example, 71583 minutes are 4294980000
    // milliseconds, slept as 4294967295 and then 12705. The argument must not be negative, since
    // the conversion to an unsigned type would make it enormous; mountVolumes accepts no negative
    // interval.
    constexpr uint64_t kMaxStep = std::numeric_limits<unsigned int>::max();
    uint64_t left = static_cast<uint64_t>(a_minutes) * 60000u;
    // The body runs at least once, so zero minutes still make one sleep call of length 0.
    do {
        const uint64_t step = std::min(left, kMaxStep);
        ROSLEEP_InTeRnAl(static_cast<unsigned int>(step), __FILE__, __LINE__);
        left -= step;
    } while (left > 0);
}

// The count is checked first because an empty list has no first element to read. The first
// snapshot speaks for the whole job; the others are not looked at.
bool firstSnapHasFlagEx(SMVolSnapInfo& a_job, long a_flag)
{
    return a_job.numOfSnap() > 0 && (a_job.snapListBegin()->getSnapFlagsEx() & a_flag);
}

} // namespace

// The arbiter takes the job by a reference it can write through, so callers that need the state as
// it was must read it before this call.
NextStep_t clientWhatNext(MMSMRemoteOpType a_step, SMVolSnapInfo& a_job)
{
    const auto& answer = whatNextOverride();
    return answer ? answer(a_step, a_job) : KXMultiHostArbiter::WhatNext(a_step, a_job);
}

// Moves the current answer into this object and installs the new one, so scopes can be nested.
ScopedClientWhatNext::ScopedClientWhatNext(Answer a_answer) : m_previous(std::move(whatNextOverride()))
{
    whatNextOverride() = std::move(a_answer);
}

// Scopes have to end in reverse order. If the outer one ended first, it would restore the original
// answer, and the inner one would then put the outer answer back for good.
ScopedClientWhatNext::~ScopedClientWhatNext() { whatNextOverride() = std::move(m_previous); }

// Turns the arbiter's answer into a step for the caller. Forwards are dealt with inside the loop,
// so with a_ok true the caller sees DONE, LOCAL, RETURN or LOCAL_LAST. With a_ok false the error
// is already in place and the returned step is of no use except for logging.
NextStep_t KXSnapClientAPIInternal::getRemoteOpNextStep(SnapShotOpType const& a_opType,
                                                        MMSMRemoteOpType const& a_step, bool& a_ok)
{
    SMVolSnapInfo& job = *m_pVolSnapInfo;
    const int step = a_step;
    const int opType = a_opType;
    a_ok = false;
    NextStep_t next = NEXT_STEP_ERROR;
    // The states a forward was asked from: a central server that sends the
    // job back unmoved, or keeps asking for forwards, is not asked for ever.
    std::set<std::pair<int, int>> forwardedFrom;
    for (;;) {
        KXSCA_LOG(kNextStep, 2,
                  "Before WhatNext - Zoning [%d] RemoteOpType-[%04X] SnapOpType-[%04X] info:getRemoteOp-[%04X] "
                  "info:getRemoteOpStatus-[%04X] info:getVmHostId-[%d]",
                  job.getVmHostId(), step, opType, static_cast<int>(job.getRemoteOp()),
                  static_cast<int>(job.getRemoteOpStatus()), job.getVmHostId());
        // Read before the arbiter is asked, because the loop guard needs the state the question
        // was asked from.
        const std::pair<int, int> state{job.getRemoteOp(), job.getRemoteOpStatus()};
        next = clientWhatNext(a_step, job);
        KXSCA_LOG(kNextStep, 2,
                  "After WhatNext - Zoning [%d] RemoteOpType-[%04X] SnapOpType-[%04X] info:getRemoteOp-[%04X] "
                  "info:getRemoteOpStatus-[%04X] info:getVmHostId-[%d]",
                  job.getVmHostId(), step, opType, static_cast<int>(job.getRemoteOp()),
                  static_cast<int>(job.getRemoteOpStatus()), job.getVmHostId());
        switch (next) {
        case NEXT_STEP_ERROR:
            setErrorCode(60137, "MultiHostArbiter returned Error");
            a_ok = false;
            break;
        case NEXT_STEP_DONE:
            KXSCA_LOG(kNextStep, 0, "Going to Next Step for Zoning");
            a_ok = true;
            break;
        case NEXT_STEP_FORWARD:
            KXSCA_LOG(kNextStep, 0, "Forwarding to MM for Remote Op");
            // A forward is refused when its state was seen before in this call, or when the number
            // of different states passes kClientMaxForwards. If state (2, 1) is forwarded and the
            // job returns as (2, 1), the second insert fails and the call ends with 60138.
            if (!forwardedFrom.insert(state).second || static_cast<int>(forwardedFrom.size()) > kClientMaxForwards) {
                KXSCA_LOG(kNextStep, -1,
                          "Remote Op [%04X] came back from MM without moving on: RemoteOp-[%04X] "
                          "RemoteOpStatus-[%d].",
                          step, state.first, state.second);
                setErrorCode(60138, "Remote Op came back to be forwarded again without moving on.");
                a_ok = false;
                break;
            }
            // After a good forward, continue goes round the outer loop and asks again with the job
            // as the server returned it; the break statements leave the switch and then the loop.
            a_ok = forwardToMMForRemoteOp(a_opType);
            if (a_ok)
                continue;
            break;
        case NEXT_STEP_LOCAL:
            KXSCA_LOG(kNextStep, 0, "Going to execute it locally");
            a_ok = true;
            break;
        case NEXT_STEP_RETURN:
            KXSCA_LOG(kNextStep, 0, "Returning back to MM");
            a_ok = true;
            break;
        case NEXT_STEP_LOCAL_LAST:
            a_ok = true;
            break;
        default:
            KXSCA_LOG(kNextStep, -1, "Invalid Next Step [%d] returned.", static_cast<int>(next));
            setErrorCode(60138, "Invalid Next Step returned.");
            a_ok = false;
            break;
        }
        break;
    }
    KXSCA_LOG(kNextStep, 2, "Zoning [%d] RemoteOpType-[%04X] OpType-[%04X] NextStep-[%04X] RetVal-[%d]",
              job.getVmHostId(), step, opType, static_cast<int>(next), a_ok ? 1 : 0);
    return next;
}

// Sends the whole record to the central server and succeeds when the request went through and the
// record came back with neither a status nor an error above 0. A refused request takes its error
// from m_pMMSnapAPI, a step that failed there from the record. With status 3 and error code 0, for
// instance, m_errCode becomes 3.
bool KXSnapClientAPIInternal::forwardToMMForRemoteOp(SnapShotOpType a_opType)
{
    SMVolSnapInfo& job = *m_pVolSnapInfo;
    const int opType = a_opType;
    dumpVolSnapInfo(job, kForward, KXSCA_LOG_BEGIN);
    if (!m_pMMSnapAPI->processVolSnapOperation(a_opType, job)) {
        m_errCode = m_pMMSnapAPI->getErrCodeAndString(m_errStr);
    } else if (job.getStatus() > 0 || job.getErrorCode() > 0) {
        // The central server took the request but the step failed there.
        m_errCode = job.getErrorCode() > 0 ? job.getErrorCode() : job.getStatus();
        m_errStr = job.getErrorString();
    } else {
        KXSCA_LOG(kForward, 2,
                  "Remote Op [%04X-%d] executed successfully - Remote Op Status-[%d]. VolSnapInfo Status-[%d] Err "
                  "[%d:%s].",
                  opType, static_cast<int>(job.getRemoteOp()), static_cast<int>(job.getRemoteOpStatus()),
                  job.getStatus(), job.getErrorCode(), job.getErrorString().c_str());
        return true;
    }
    KXSCA_LOG(kForward, -1,
              "Failed to forward to MM for Remote Op [%04X-%d] exec . Err [%d:%s]. VolSnapInfo Status-[%d] Err "
              "[%d:%s].",
              opType, static_cast<int>(job.getRemoteOp()), m_errCode, m_errStr.c_str(), job.getStatus(),
              job.getErrorCode(), job.getErrorString().c_str());
    return false;
}

// The loop of a stepped body: ask, run the local step where the arbiter says
// so, stop where it says so.
// With a_once the first local step is also the last.
bool KXSnapClientAPIInternal::runSteps(SnapShotOpType a_opType, MMSMRemoteOpType a_step,
                                       const std::function<bool()>& a_local, bool a_once)
{
    SMVolSnapInfo& job = *m_pVolSnapInfo;
    // The states a local run was asked from: the same one twice means the
    // job did not move on and would run here for ever.
    std::set<std::pair<int, int>> localFrom;
    for (;;) {
        // Taken before getRemoteOpNextStep, which can forward the job and so change both values.
        const std::pair<int, int> state{job.getRemoteOp(), job.getRemoteOpStatus()};
        bool ok = false;
        NextStep_t next = getRemoteOpNextStep(a_opType, a_step, ok);
        // The error was set by getRemoteOpNextStep, so nothing is added here.
        if (!ok)
            return false;
        switch (next) {
        case NEXT_STEP_DONE:
        case NEXT_STEP_RETURN:
            return true;
        case NEXT_STEP_LOCAL:
            // Applies to LOCAL alone: LOCAL_LAST returns after its run and cannot loop.
            if (!localFrom.insert(state).second) {
                KXSCA_LOG(kNextStep, -1,
                          "Remote Op [%04X] came back to run here again without moving on: RemoteOp-[%04X] "
                          "RemoteOpStatus-[%d].",
                          static_cast<int>(a_step), state.first, state.second);
                setErrorCode(60138, "Remote Op came back to run here again without moving on.");
                return false;
            }
            if (a_once)
                return a_local();
            // A local step that succeeded goes back to the arbiter, which can ask for a further
            // local run from a new state, a forward or the end.
            if (!a_local())
                return false;
            break;
        case NEXT_STEP_LOCAL_LAST:
            return a_local();
        default:
            // Each step that comes back with ok true has its own case above.
            break;
        }
    }
}

// Passes a_ok through, so a caller can return the result of a request and have its failure logged
// in one statement. The format must take an int, a string, two ints and a string, in that order.
// On success the earlier error fields are left alone.
bool KXSnapClientAPIInternal::takeClientError(bool a_ok, const char* a_function, const char* a_failureFormat)
{
    if (!a_ok) {
        SMVolSnapInfo& job = *m_pVolSnapInfo;
        m_errCode = m_pMMSnapAPI->getErrCodeAndString(m_errStr);
        KXSCA_LOG(a_function, -1, a_failureFormat, m_errCode, m_errStr.c_str(), job.getStatus(), job.getErrorCode(),
                  job.getErrorString().c_str());
    }
    return a_ok;
}

// Volumes of snapshots not in the good status failed; the others are kept
// for pruning and count as done. With a_update the record then goes to the
// central server, whose failure is a failure whatever the job's partial code.
// When every volume of an in-process create failed, the central server's
// client holds no error of this request: the failure takes the in-process
// code, else the job's, else 60408.
bool KXSnapClientAPIInternal::accountPartialResult(int a_goodSnapStatus, int a_failedMountStatus,
                                                   int a_goodMountStatus, const char* a_function,
                                                   const char* a_allFailedLine, bool a_update,
                                                   const std::pair<int, std::string>* a_inProcessError)
{
    SMVolSnapInfo& job = *m_pVolSnapInfo;
    // Failure travels from snapshots to volumes through the map. With good status 5, if snapshot
    // 12 has status 7 and maps to volume 2, volume 2 gets 38 while volumes 1 and 3 get 39 and
    // prune flag 1. A volume with several snapshots fails as soon as one of them did.
    std::unordered_set<int> failedSnaps;
    for (auto it = job.snapListBegin(); it != job.snapListEnd(); ++it)
        if (it->getSnapStatus() != a_goodSnapStatus)
            failedSnaps.insert(it->getSMSnapId());
    std::unordered_set<int> failedVolumes;
    for (auto it = job.volSnapMapListBegin(); it != job.volSnapMapListEnd(); ++it)
        if (failedSnaps.count(it->getSMSnapId()))
            failedVolumes.insert(it->getSMVolumeId());
    for (auto it = job.volumeListBegin(); it != job.volumeListEnd(); ++it) {
        if (failedVolumes.count(it->getSMVolumeId())) {
            it->setMountStatus(a_failedMountStatus);
        } else {
            // A volume that no failed snapshot maps to counts as good, even if it has no entry in
            // the map at all.
            it->setPruneFlags(1);
            it->setMountStatus(a_goodMountStatus);
        }
    }
    // Adds to the failures of earlier steps and does not replace them.
    m_failedVolumes.insert(failedVolumes.begin(), failedVolumes.end());
    // The set holds each volume id once, so a volume with two failed snapshots does not distort
    // the comparison.
    if (static_cast<int>(failedVolumes.size()) == job.numOfVolume()) {
        // Called with false, takeClientError fetches and logs the central server's error and
        // returns false.
        if (!a_inProcessError)
            return takeClientError(false, a_function, a_allFailedLine);
        if (a_inProcessError->first != 0) {
            m_errCode = a_inProcessError->first;
            m_errStr = a_inProcessError->second;
        } else if (job.getErrorCode() != 0) {
            m_errCode = job.getErrorCode();
            m_errStr = job.getErrorString();
        } else {
            m_errCode = 60408;
            m_errStr.clear();
        }
        // The in-process code can come without a text. The catalogue is asked for that code first,
        // and for 60408 when it has nothing to say.
        if (m_errStr.empty())
            m_errStr = kxscaCatalogueText(m_errCode);
        if (m_errStr.empty())  // a partial code carries no text of its own
            m_errStr = kxscaCatalogueText(60408);
        // Copied into the record so that it and the error fields report the same failure.
        job.setErrorCode(m_errCode);
        job.setErrorString(m_errStr);
        KXSCA_LOG(a_function, -1, a_allFailedLine, m_errCode, m_errStr.c_str(), job.getStatus(), job.getErrorCode(),
                  job.getErrorString().c_str());
        return false;
    }
    // prepareVolumeSnaps asks for this update. createVolumeSnaps does not, because it sends the
    // record itself at its end, after verifyVGMapping.
    if (a_update && dbUpdateMode(job))
        return takeClientError(m_pMMSnapAPI->updateVolumeSnaps(job), a_function,
                               "Failed to update Volume Snaps. Err [%d:%s]. VolSnapInfo Status-[%d] Err [%d:%s].");
    return true;
}

// The local step is a request to the central server; for engines 9 and 18 a run in process and a
// database update follow. A failure with the partial code is then weighed volume by volume, so the
// method can return true although the step reported false.
bool KXSnapClientAPIInternal::prepareVolumeSnaps()
{
    const char* function = "KXSnapClientAPIInternal::prepareVolumeSnaps ";
    SMVolSnapInfo& job = *m_pVolSnapInfo;
    bool ok = runSteps(SM_OP_PREPARE, MMSM_RO_PREPARE_DEVICES, [&]() {
        job.setRemoteOp(MMSM_RO_PREPARE_DEVICES);
        bool requested = m_pMMSnapAPI->prepareVolumeSnaps(job);
        KXSCA_LOG(function, 0, "From prepareVolumeSnaps:Status-[%d] Err-[%d:%s].", job.getStatus(),
                  job.getErrorCode(), job.getErrorString().c_str());
        if (!takeClientError(requested, function,
                             "Failed to prepare Volume for Snaps. Err [%d:%s]. VolSnapInfo Status-[%d] Err [%d:%s]."))
            return false;
        if (job.getSnapShotEngineId() != 9 && job.getSnapShotEngineId() != 18)
            return true;
        // The op mode is switched for each half: hardware work in process, then the update of the
        // records. The remote op is set again because the request above had the record in its
        // hands.
        job.setOpMode(SM_OPMODE_HARDWARE);
        job.setRemoteOp(MMSM_RO_PREPARE_DEVICES);
        std::unique_ptr<ClientInProcess> stack = makeClientInProcess(&m_event);
        bool local = stack->prepareVolumeSnaps(job);
        KXSCA_LOG(function, 0, "DELL EQL-HW: From prepareVolumeSnaps:Status-[%d] Err-[%d:%s].", job.getStatus(),
                  job.getErrorCode(), job.getErrorString().c_str());
        if (!local) {
            // The in-process failure's own code, not the earlier request's.
            m_errCode = stack->getErrCodeAndStr(m_errStr);
            return false;
        }
        job.setOpMode(SM_OPMODE_DBUPDATE);
        bool updated = doDBUpdateOnly(SM_OP_PREPARE, function, 0);
        KXSCA_LOG(function, 0, "DELL EQL-DB: From doDBUpdateOnly:Status-[%d] Err-[%d:%s].", job.getStatus(),
                  job.getErrorCode(), job.getErrorString().c_str());
        // Restored to the combined mode whether or not the update worked, so later steps do both
        // halves again.
        job.setOpMode(SM_OPMODE_HARDWARE_DBUPDATE);
        return updated;
    }, false);
    // All five conditions must hold: the partial code, the job's permission, per-volume flags on
    // the snapshots, application type 106 or 134, and engine 60. Otherwise the failure stands as
    // it is.
    if (!ok && m_errCode == kPartialCode && (job.getSnapActionFlagsEx() & kPartialAllowed) &&
        firstSnapHasFlagEx(job, kPerVolumeSnapFlag) && (job.getAppTypeId() == 106 || job.getAppTypeId() == 134) &&
        job.getSnapShotEngineId() == 60)
        return accountPartialResult(
            1, 18, 19, function,
            "All volumes failed to prepare volume snap. Err [%d:%s]. VolSnapInfo Status-[%d] Err [%d:%s].", true);
    return ok;
}

bool KXSnapClientAPIInternal::createVolumeSnaps()
{
    const char* function = "KXSnapClientAPIInternal::createVolumeSnaps ";
    SMVolSnapInfo& job = *m_pVolSnapInfo;
    // One object serves all local rounds of this create. It also has to outlive runSteps, since
    // the local step reads the error text from it.
    std::unique_ptr<ClientInProcess> stack = makeClientInProcess(&m_event);
    if (job.getErrorCode() > 0) {
        KXSCA_LOG(function, -1, "Error [%d] occurred before creating snaps.", job.getErrorCode());
        m_errCode = job.getErrorCode();
        return false;
    }
    // The simulator does not move the job's multi-host step on, so the
    // arbiter would have the create run again and again: it runs once.
    const bool simulator = getSnapSimMode() > 0;
    bool ok = runSteps(
        SM_OP_CREATE, MMSM_RO_SNAP,
        [&]() {
            if (stack->createVolumeSnaps(job))
                return true;
            m_errCode = stack->getErrCodeAndStr(m_errStr);
            return false;
        },
        simulator);

    // Saved at once, because later calls through takeClientError can overwrite m_errCode and
    // m_errStr. After a success it is code 0 with an empty text.
    const std::pair<int, std::string> inProcessError =
        ok ? std::pair<int, std::string>() : std::make_pair(m_errCode, m_errStr);
    // Application type 13 may go on with a partial result by itself; other types need the flag on
    // the job.
    const bool partial =
        !ok && m_errCode == kPartialCode && (job.getAppTypeId() == 13 || (job.getSnapActionFlagsEx() & kPartialAllowed));
    if (!ok && !partial) {
        KXSCA_LOG(function, -1, "Failed to create Volume for Snaps. Err [%d:%s]. VolSnapInfo Status-[%d] Err [%d:%s].",
                  m_errCode, m_errStr.c_str(), job.getStatus(), job.getErrorCode(), job.getErrorString().c_str());
        // The outcome is still sent for these jobs, but the answer is not used: the create has
        // failed either way.
        if ((job.getAppTypeId() == 106 || (job.getAppTypeId() == 134 && job.getSnapShotEngineId() == 60)) &&
            dbUpdateMode(job))
            takeClientError(m_pMMSnapAPI->updateVolumeSnaps(job), function,
                            "Failed to update Volume Snaps. Err [%d:%s]. VolSnapInfo Status-[%d] Err [%d:%s].");
        return false;
    }
    // Runs after a full success too, so a snapshot without status 5 marks its volume as failed
    // even when the create reported no error.
    if (firstSnapHasFlagEx(job, kPerVolumeSnapFlag)) {
        if (!accountPartialResult(
                5, 38, 39, function,
                "All volumes failed to create volume snap. Err [%d:%s]. VolSnapInfo Status-[%d] Err [%d:%s].", false,
                &inProcessError))
            return false;
    } else {
        // Without per-volume flags the volumes are not told apart: each one is marked good and
        // kept for pruning.
        for (auto it = job.volumeListBegin(); it != job.volumeListEnd(); ++it) {
            it->setMountStatus(39);
            it->setPruneFlags(1);
        }
    }
    verifyVGMapping(job);
    // Comes last so that the mount statuses and prune flags set above go out with the record. If
    // the update fails, the create is reported as failed although the snapshots were taken.
    if (dbUpdateMode(job) &&
        !takeClientError(m_pMMSnapAPI->updateVolumeSnaps(job), function,
                         "Failed to update Volume Snaps. Err [%d:%s]. VolSnapInfo Status-[%d] Err [%d:%s]."))
        return false;
    return true;
}

// Runs straight in process without asking the arbiter, as postCreateVolumeSnaps does. An error
// already in the record stops it before any work is done, and a failure of the run takes its code
// and text from the same object that did the work.
bool KXSnapClientAPIInternal::preCreateVolumeSnaps()
{
    const char* function = "KXSnapClientAPIInternal::preCreateVolumeSnaps ";
    SMVolSnapInfo& job = *m_pVolSnapInfo;
    std::unique_ptr<ClientInProcess> stack = makeClientInProcess(&m_event);
    if (job.getErrorCode() > 0) {
        KXSCA_LOG(function, -1, "Error [%d] occurred before pre-creating snaps.", job.getErrorCode());
        m_errCode = job.getErrorCode();
        return false;
    }
    if (stack->preCreateVolumeSnaps(job))
        return true;
    m_errCode = stack->getErrCodeAndStr(m_errStr);
    KXSCA_LOG(function, -1, "Failed to pre-create Volume for Snaps. Err [%d:%s]. VolSnapInfo Status-[%d] Err [%d:%s].",
              m_errCode, m_errStr.c_str(), job.getStatus(), job.getErrorCode(), job.getErrorString().c_str());
    return false;
}

bool KXSnapClientAPIInternal::postCreateVolumeSnaps()
{
    const char* function = "KXSnapClientAPIInternal::postCreateVolumeSnaps ";
    SMVolSnapInfo& job = *m_pVolSnapInfo;
    std::unique_ptr<ClientInProcess> stack = makeClientInProcess(&m_event);
    if (job.getErrorCode() > 0) {
        KXSCA_LOG(function, -1, "Error [%d] occurred before post-creating snaps.", job.getErrorCode());
        m_errCode = job.getErrorCode();
        return false;
    }
    if (stack->postCreateVolumeSnaps(job))
        return true;
    m_errCode = stack->getErrCodeAndStr(m_errStr);
    KXSCA_LOG(function, -1,
              "Failed to post-create Volume for Snaps. Err [%d:%s]. VolSnapInfo Status-[%d] Err [%d:%s].", m_errCode,
              m_errStr.c_str(), job.getStatus(), job.getErrorCode(), job.getErrorString().c_str());
    return false;
}

bool KXSnapClientAPIInternal::reconVolumes()
{
    const char* function = "KXSnapClientAPIInternal::reconVolumes ";
    SMVolSnapInfo& job = *m_pVolSnapInfo;
    // Clears what an earlier operation left, so that the test for 60207 below sees the code of
    // this request.
    job.resetStatusAndError(true);
    bool ok = m_pMMSnapAPI->reconVolumes(job);
    // Adds a log line and nothing more: the call is not repeated, in contrast to mountVolumes, and
    // the result is still handled by takeClientError.
    if (job.getErrorCode() == 60207)
        KXSCA_LOG(function, 0, "Snap Reconcililation failed with error - Operation in Process[%d]",
                  job.getErrorCode());
    return takeClientError(ok, function,
                           "Failed to Reconcile snaps. Err [%d:%s]. VolSnapInfo Status-[%d] Err [%d:%s].");
}

// Repeats the mount while the server reports that another operation is in process. With the
// defaults of 15 attempts and 1 minute, a job that stays busy is tried 15 times with 14 sleeps
// between, so the caller can be held for at least 14 minutes.
bool KXSnapClientAPIInternal::mountVolumes()
{
    const char* function = "KXSnapClientAPIInternal::mountVolumes ";
    SMVolSnapInfo& job = *m_pVolSnapInfo;
    // Here the bit is read from the first snapshot, and engine 55 is exempt. The filter has to
    // succeed before a mount is tried, and the snapshots in the list are then all put into group
    // 1.
    if (firstSnapHasFlagEx(job, kPartialAllowed) && job.snapListBegin()->getSnapShotEngineId() != 55) {
        if (!filterSnapsForMetroConfig(false)) {
            KXSCA_LOG(function, 0, "Failed to validate active snaps configuration.");
            return false;
        }
        for (auto it = job.snapListBegin(); it != job.snapListEnd(); ++it)
            it->setGroupId(1);
    }

    KXPlatformInfo info;
    int retryCount = 15;
    int retryInterval = 1;
    int value = 0;
    // A missing or negative setting keeps the default.
    if (info.getRegInt("~Pellam/", "nSnapMountingRetryCount", &value) && value >= 0) {
        retryCount = value;
        KXSCA_LOG(function, 0, "Snap Mounting Retry Count-[%d].", retryCount);
    }
    if (info.getRegInt("~Pellam/", "nSnapMountingRetryInterval", &value) && value >= 0) {
        retryInterval = value;
        KXSCA_LOG(function, 0, "Snap Mounting Retry Interval-[%d].", retryInterval);
    }

    bool ok = false;
    for (int attempt = 0; attempt < retryCount; ++attempt) {
        // Needed on each round: a 60207 left from the previous attempt would otherwise make a
        // finished mount look busy.
        job.resetStatusAndError(true);
        ok = m_pMMSnapAPI->mountVolumes(job);
        // Waiting is reserved for real jobs and for requests with action flag 0x20; others get the
        // busy error at once. The decision rests on the code in the record, not on ok.
        const bool retryable = job.getErrorCode() == 60207 && (job.getJobId() > 0 || (job.getSnapActionFlags() & 0x20));
        if (!retryable)
            break;
        KXSCA_LOG(function, 0, "Mount failed with error - Operation in Process[%d]. Retry Attempt[%d] Sleeping for[%d]...",
                  job.getErrorCode(), attempt, retryInterval);
        // No sleep after the last attempt: nothing follows it.
        if (attempt + 1 < retryCount)
            sleepMinutes(retryInterval);
    }
    return takeClientError(ok, function, "Failed to mount Volume. Err [%d:%s]. VolSnapInfo Status-[%d] Err [%d:%s].");
}

// The request is an argument, so it has finished before takeClientError looks up the error.
// Delete, revert and update below rely on the same order.
bool KXSnapClientAPIInternal::unmountVolumes()
{
    return takeClientError(m_pMMSnapAPI->unmountVolumes(*m_pVolSnapInfo), "KXSnapClientAPIInternal::unmountVolumes ",
                           "Failed to unmount Volume. Err [%d:%s]. VolSnapInfo Status-[%d] Err [%d:%s].");
}

bool KXSnapClientAPIInternal::deleteVolumeSnaps()
{
    return takeClientError(m_pMMSnapAPI->deleteVolumeSnaps(*m_pVolSnapInfo),
                           "KXSnapClientAPIInternal::deleteVolumeSnaps ",
                           "Failed to delete Volume Snaps. Err [%d:%s]. VolSnapInfo Status-[%d] Err [%d:%s].");
}

bool KXSnapClientAPIInternal::revertVolumeSnaps()
{
    return takeClientError(m_pMMSnapAPI->revertVolumeSnaps(*m_pVolSnapInfo),
                           "KXSnapClientAPIInternal::revertVolumeSnaps ",
                           "Failed to revert Volume Snaps. Err [%d:%s]. VolSnapInfo Status-[%d] Err [%d:%s].");
}

bool KXSnapClientAPIInternal::updateVolumeSnaps()
{
    return takeClientError(m_pMMSnapAPI->updateVolumeSnaps(*m_pVolSnapInfo),
                           "KXSnapClientAPIInternal::updateVolumeSnaps ",
                           "Failed to update Volume Snaps. Err [%d:%s]. VolSnapInfo Status-[%d] Err [%d:%s].");
}

bool KXSnapClientAPIInternal::getVolumeSnaps()
{
    SMVolSnapInfo& job = *m_pVolSnapInfo;
    bool ok = m_pMMSnapAPI->getVolumeSnaps(job);
    // This code is returned as a plain false, without a log line and without touching m_errCode,
    // so a caller finds it in the record alone.
    if (!ok && job.getErrorCode() == 60355)
        return false;
    return takeClientError(ok, "KXSnapClientAPIInternal::getVolumeSnaps ",
                           "Failed to get Volume Snaps. Err [%d:%s]. VolSnapInfo Status-[%d] Err [%d:%s].");
}

// Sends the record without doing any snapshot work. The volumes first get the mount status that
// the finished operation would have left, then the record goes to the central server.
bool KXSnapClientAPIInternal::doDBUpdateOnly(int a_opType, const char* a_tag, int a_mountStatus)
{
    SMVolSnapInfo& job = *m_pVolSnapInfo;
    KXSCA_LOG(a_tag, 1, "OpMode - DB Update Only");
    // Indexed by operation type, so its order is bound to those numbers. Type 5 with a_mountStatus
    // 0 gives 19, with a_mountStatus 45 it gives 45. The range check below keeps the index inside
    // the table, and a type outside 1 to 6 gives 0 even when a status was passed.
    static const int kDefaults[] = {0, 99, 59, 79, 89, 19, 39};
    int mountStatus = 0;
    if (a_opType >= 1 && a_opType <= 6)
        mountStatus = a_mountStatus > 0 ? a_mountStatus : kDefaults[a_opType];
    // The record must not go on naming a host, path or device once the volume is unmounted.
    if (a_opType == SM_OP_UNMOUNT) {
        for (auto it = job.volumeListBegin(); it != job.volumeListEnd(); ++it) {
            it->setMountHostId(0);
            it->setMountPath("");
            it->setMountDevice("");
            it->setMountGUID("");
        }
    }
    updateMountStatus(mountStatus);
    if (m_pMMSnapAPI->updateVolumeSnaps(job))
        return true;
    m_errCode = m_pMMSnapAPI->getErrCodeAndString(m_errStr);
    KXSCA_LOG("KXSnapClientAPIInternal::doDBUpdateOnly", -1, "Failed to update Volume Snaps for %s. Err [%d:%s].",
              a_tag, m_errCode, m_errStr.c_str());
    return false;
}

namespace {

// The filter stack of the media-side handler, built on the client's event.
class FilterStackInProcess : public ClientInProcess {
public:
    explicit FilterStackInProcess(EvEvent* a_event) : m_interface(a_event) {}
    bool prepareVolumeSnaps(SMVolSnapInfo& a_job) override { return m_interface.prepareVolumeSnaps(a_job); }
    bool preCreateVolumeSnaps(SMVolSnapInfo& a_job) override { return m_interface.preCreateVolumeSnaps(a_job); }
    bool createVolumeSnaps(SMVolSnapInfo& a_job) override { return m_interface.createVolumeSnaps(a_job); }
    bool postCreateVolumeSnaps(SMVolSnapInfo& a_job) override { return m_interface.postCreateVolumeSnaps(a_job); }
    bool processVPDInfo(SMVolSnapInfo& a_job) override { return m_interface.processVPDInfo(a_job); }
    // The error belongs to the interface inside this object, so it has to be asked from the same
    // object that ran the failed step, before that object is destroyed.
    int getErrCodeAndStr(std::string& a_text) override { return m_interface.getErrCodeAndStr(a_text); }

private:
    KXSOInterface m_interface;
};

// The counterpart of whatNextOverride for the in-process object: one slot for the process, empty
// by default.
ScopedClientInProcess::Maker& inProcessOverride()
{
    static ScopedClientInProcess::Maker maker;
    return maker;
}

} // namespace

// The caller owns the result. Each call builds a new object, so no error is carried over from one
// operation to the next.
std::unique_ptr<ClientInProcess> makeClientInProcess(EvEvent* a_event)
{
    const auto& maker = inProcessOverride();
    if (maker)
        return maker(a_event);
    return std::make_unique<FilterStackInProcess>(a_event);
}

// Replaces the maker for objects created from now on; those already handed out are not affected.
ScopedClientInProcess::ScopedClientInProcess(Maker a_maker) : m_previous(std::move(inProcessOverride()))
{
    inProcessOverride() = std::move(a_maker);
}

// Restores the maker found at construction, so these scopes too must end in reverse order.
ScopedClientInProcess::~ScopedClientInProcess() { inProcessOverride() = std::move(m_previous); }
