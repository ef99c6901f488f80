/*
 * Decides what this host has to do for one step of a job, and sends the job to the MM when the
 * step belongs there. KXMultiHostArbiter::WhatNext gives the answer from the step and the job
 * record; a forward passes the same record to the MM, and the question is then asked again on what
 * came back. The remote op and its status in the record drive the loop, and repeating a state ends
 * it with an error. Failures are left in the handler's error code and string.
 */
#include <cstdio>
#include <set>
#include <utility>

#include "KXMMSnapAPI.h"
#include "SMVolSnapInfo.h"
#include "mediahandler/RIRISnapHandlerInternal.h"

namespace {

// Forwards one question may make: far more than any step table asks for.
constexpr int kMaxForwards = 16;
constexpr int kForwardPlatformKind = 2;

} // namespace

// The return value and a_ok have to be read together: a_ok says whether the question was settled,
// the return value which step follows. DONE, LOCAL, LOCAL_LAST and RETURN come back with a_ok
// true. A FORWARD that reaches the caller has a_ok false, because a successful forward is followed
// by another question in here.
NextStep_t RIRISnapHandlerInternal::getRemoteOpNextStep(SnapShotOpType const& a_opType,
                                                        MMSMRemoteOpType const& a_step, bool& a_ok)
{
    const char* function = "RIRISnapHandlerInternal::getRemoteOpNextStep";
    a_ok = false;
    if (!m_pVolSnapInfo) {
        setErrorCode(60419, "No job record.");
        return NEXT_STEP_ERROR;
    }
    SMVolSnapInfo& job = *m_pVolSnapInfo;
    const int opType = a_opType;
    const int step = a_step;
    debugLvl(function, 2, "Zoning [%d] RemoteOpType-[%04X] SnapOpType-[%04X]", job.getVmHostId(), step, opType);

    // The states a forward was asked from: the same state again means the
    // central server sent the job back without moving it on.
    std::set<std::pair<int, int>> forwardedFrom;
    NextStep_t next = NEXT_STEP_ERROR;
    for (;;) {
        // Read before WhatNext, which is handed the record itself, so that the pair stored for a
        // forward is the state the question was asked from.
        const int remoteOp = job.getRemoteOp();
        const int remoteOpStatus = job.getRemoteOpStatus();
        debugLvl(function, 2,
                 "Before WhatNext - Zoning [%d] RemoteOpType-[%04X] SnapOpType-[%04X] info:getRemoteOp-[%04X] "
                 "info:getRemoteOpStatus-[%04X] info:getVmHostId-[%d]",
                 job.getVmHostId(), step, opType, remoteOp, remoteOpStatus, job.getVmHostId());
        next = KXMultiHostArbiter::WhatNext(a_step, job);
        debugLvl(function, 2,
                 "After WhatNext - Zoning [%d] RemoteOpType-[%04X] SnapOpType-[%04X] info:getRemoteOp-[%04X] "
                 "info:getRemoteOpStatus-[%04X] info:getVmHostId-[%d]",
                 job.getVmHostId(), step, opType, static_cast<int>(job.getRemoteOp()),
                 static_cast<int>(job.getRemoteOpStatus()), job.getVmHostId());
        switch (next) {
        case NEXT_STEP_ERROR:
            setErrorCode(60419, "MultiHostArbiter returned Error");
            a_ok = false;
            break;
        case NEXT_STEP_DONE:
            debugLvl(function, 2, "Going to Next Step for Zoning");
            a_ok = true;
            break;
        case NEXT_STEP_FORWARD:
            debugLvl(function, 2, "Forwarding to MM for Remote Op");
            // The insert fails when this pair was already forwarded. The size check limits runs in
            // which the state keeps changing: the 17th distinct pair makes the size 17, above 16,
            // so at most 16 forwards are sent in one call.
            if (!forwardedFrom.insert({remoteOp, remoteOpStatus}).second ||
                static_cast<int>(forwardedFrom.size()) > kMaxForwards) {
                char detail[96];
                std::snprintf(detail, sizeof(detail),
                              "Remote Op [%04X] came back to be forwarded again without moving on.", step);
                debugLvl(function, -1,
                         "Remote Op [%04X] came back from MM without moving on: RemoteOp-[%04X] "
                         "RemoteOpStatus-[%d].",
                         step, remoteOp, remoteOpStatus);
                setErrorCode(60420, detail);
                a_ok = false;
                break;
            }
            a_ok = forwardToMMForRemoteOp(a_opType);
            // Here continue belongs to the for loop and asks again with the updated record. A
            // failed forward takes the break instead and keeps the error that
            // forwardToMMForRemoteOp has set.
            if (a_ok)
                continue;
            break;
        case NEXT_STEP_LOCAL:
            debugLvl(function, 2, "Going to execute it locally");
            a_ok = true;
            break;
        case NEXT_STEP_RETURN:
            debugLvl(function, 2, "Returning back to MM");
            a_ok = true;
            break;
        case NEXT_STEP_LOCAL_LAST:
            a_ok = true;
            break;
        // An answer outside the known steps is treated as a failure, so a caller never acts on a
        // value it cannot interpret.
        default:
            debugLvl(function, -1, "Invalid Next Step [%04X] returned.", static_cast<int>(next));
            setErrorCode(60420, "Invalid Next Step returned.");
            a_ok = false;
            break;
        }
        // Reached by every case except a successful forward, which makes this the normal way out
        // of the loop.
        break;
    }
    debugLvl(function, 2, "VmHostId [%d] RemoteOpType-[%04X] OpType-[%04X] NextStep-[%04X] RetVal-[%d]",
             job.getVmHostId(), step, opType, static_cast<int>(next), a_ok ? 1 : 0);
    return next;
}

bool RIRISnapHandlerInternal::forwardToMMForRemoteOp(SnapShotOpType a_opType)
{
    const char* function = "RIRISnapHandlerInternal::forwardToMMForRemoteOp";
    if (!m_pVolSnapInfo)
        return false;
    SMVolSnapInfo& job = *m_pVolSnapInfo;
    const int opType = a_opType;
    KXMMSnapAPI client(kForwardPlatformKind);
    // A false result means the call itself failed, so the error is taken from the client and not
    // from the job.
    if (!client.processVolSnapOperation(a_opType, job)) {
        m_errCode = client.getErrCodeAndString(m_errStr);
        debugLvl(function, -1,
                 "Failed to forward to MM for Remote Op [%d-%d] exec . Err [%d:%s]. VolSnapInfo Status-[%d] Err "
                 "[%d:%s].",
                 opType, static_cast<int>(job.getRemoteOp()), m_errCode, m_errStr.c_str(), job.getStatus(),
                 job.getErrorCode(), job.getErrorString().c_str());
        return false;
    }
    // The call can succeed while the job comes back with a failure of its own. The job's error
    // code wins when it is positive, otherwise the status is used: status 60407 with error code 0
    // gives m_errCode 60407. Zero or negative values in both count as success.
    if (job.getStatus() > 0 || job.getErrorCode() > 0) {
        m_errCode = job.getErrorCode() > 0 ? job.getErrorCode() : job.getStatus();
        m_errStr = job.getErrorString();
        debugLvl(function, -1,
                 "Failed to forward to MM for Remote Op [%04X-%d] exec . Err [%d:%s]. VolSnapInfo Status-[%d] Err "
                 "[%d:%s].",
                 opType, static_cast<int>(job.getRemoteOp()), m_errCode, m_errStr.c_str(), job.getStatus(),
                 job.getErrorCode(), job.getErrorString().c_str());
        return false;
    }
    debugLvl(function, 2,
             "Remote Op [%d-%d] executed successfully - Remote Op Status-[%d]. VolSnapInfo Status-[%d] Err [%d:%s].",
             opType, static_cast<int>(job.getRemoteOp()), static_cast<int>(job.getRemoteOpStatus()), job.getStatus(),
             job.getErrorCode(), job.getErrorString().c_str());
    return true;
}
