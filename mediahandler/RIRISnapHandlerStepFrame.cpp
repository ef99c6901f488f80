/*
 * Carries one snapshot step from the choice of path to its recorded outcome. In simulation mode
 * the step's double replaces everything else; otherwise askAndRun asks before each local run
 * whether to do the work, and stepOutcome judges the result. Failure details live in two places,
 * the handler's own error code and text and the job's status and error fields, and stepFailed
 * fills whichever is still empty from what is known.
 */
#include "SMVolSnapInfo.h"
#include "mediahandler/RIRISnapHandlerInternal.h"

#include "EvDebug.h"
#include "FXErrorUtil.h"

bool RIRISnapHandlerInternal::runStep(const KXSHStepFrame& a_frame, const StepWork& a_work, StepDouble a_double)
{
    // The double's result is returned as it is: stepOutcome is skipped, so neither the database
    // check nor the failure recording runs. A step without a double fails instead of reaching the
    // real engine.
    if (getSnapSimMode() > 0) {
        if (a_double)
            return (this->*a_double)();
        setErrorCode(a_frame.failCode, "The step has no simulator double.");
        return false;
    }
    return stepOutcome(a_frame, askAndRun(a_frame, a_work));
}

bool RIRISnapHandlerInternal::runEngineStep(const KXSHStepFrame& a_frame, const EngineWork& a_work,
                                            StepDouble a_double)
{
    // The lambda captures its surroundings by reference, which holds because runStep has finished
    // with it before it returns.
    return runStep(
        a_frame, [&](SMVolSnapInfo& a_job) { return engineResult(a_frame, a_work(a_job)); }, a_double);
}

bool RIRISnapHandlerInternal::askAndRun(const KXSHStepFrame& a_frame, const StepWork& a_work)
{
    if (!m_pVolSnapInfo) {
        setErrorCode(a_frame.failCode, "No job record.");
        return false;
    }
    SMVolSnapInfo& job = *m_pVolSnapInfo;
    bool ok = false;
    bool done = false;
    while (!done) {
        // ok is set by this call and checked before the answer is used. The answers
        // NEXT_STEP_LOCAL and then NEXT_STEP_LOCAL_LAST run the work twice.
        NextStep_t answer = getRemoteOpNextStep(a_frame.opType, a_frame.group, ok);
        if (!ok)
            break;
        switch (answer) {
        case NEXT_STEP_LOCAL_LAST:
            done = true;
            [[fallthrough]];
        case NEXT_STEP_LOCAL:
            // Failed work ends the loop at once, without asking for another step.
            if (!a_work(job)) {
                ok = false;
                done = true;
            }
            break;
        // ok is still true on this branch, so a step that needs no local run counts as successful,
        // even on the first answer.
        default:
            // Done, returned, or an error: nothing runs here. A forward
            // never arrives with ok set; it is asked again inside.
            done = true;
            break;
        }
    }
    return ok;
}

bool RIRISnapHandlerInternal::engineResult(const KXSHStepFrame& a_frame, const CRoError& a_error)
{
    // The texts are built only when the level is logged. The job pointer is used unchecked because
    // askAndRun has already refused a null job.
    if (KxLogEnabled(a_frame.resultLevel)) {
        const SMVolSnapInfo& job = *m_pVolSnapInfo;
        const char* format = "From Snap Engine VolSnap:Status-[%d] Err-[%d:%s]: %s";
        std::string jobText = job.getErrorString();
        std::string errorText = a_error.AsString();
        if (a_frame.resultOnOwnLogger)
            debugOwn(a_frame.function, a_frame.resultLevel, format, job.getStatus(), job.getErrorCode(), jobText.c_str(),
                     errorText.c_str());
        else
            debugLvl(a_frame.function, a_frame.resultLevel, format, job.getStatus(), job.getErrorCode(), jobText.c_str(),
                     errorText.c_str());
    }
    if (!a_error.IsError())
        return true;
    setErrorCode(FXErrorUtil::GetMM(a_error), a_error.AsString().c_str());
    return false;
}

bool RIRISnapHandlerInternal::stepOutcome(const KXSHStepFrame& a_frame, bool a_ok)
{
    if (!m_pVolSnapInfo)
        return false;
    SMVolSnapInfo& job = *m_pVolSnapInfo;
    // An error code on the job fails the step even when the work itself returned true.
    if (!a_ok || job.getErrorCode() != 0)
        return stepFailed(a_frame);
    if (!checkSMVolSnapInfoObjectForDB()) {
        job.setStatus(a_frame.failCode);
        return false;
    }
    return true;
}

bool RIRISnapHandlerInternal::stepFailed(const KXSHStepFrame& a_frame)
{
    if (!m_pVolSnapInfo)
        return false;
    SMVolSnapInfo& job = *m_pVolSnapInfo;
    debugLvl(a_frame.function, -1, a_frame.failLine, m_errCode, m_errStr.c_str());
    // The first failure recorded on the job is the one that stays.
    if (job.getStatus() == 0)
        job.setStatus(a_frame.failCode);
    // With status 0, job error 7 and failCode 50, the status becomes 50 while error 7 and its text
    // stay. With job error 0, the code becomes 50 and recordText is stored with it.
    if (job.getErrorCode() == 0) {
        job.setErrorCode(a_frame.failCode);
        job.setErrorString(a_frame.recordText);
    }
    // This comes after the job has been filled in, so the handler takes over either the job's
    // earlier error or the one just recorded.
    if (m_errCode == 0)
        setErrorCode(job.getErrorCode(), job.getErrorString().c_str());
    return false;
}
