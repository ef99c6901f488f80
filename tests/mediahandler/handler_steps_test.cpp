/*
 * Checks how the handler runs one step of a phase: it asks the multi-host arbiter where the step
 * belongs, then runs the work here, skips it, or forwards the job through the media manager and
 * asks again. Each test binds a job with bindJob, sets the job's remote op to choose the arbiter's
 * answer, and counts the runs of the work and the questions found in the log. Failures are checked
 * in two places, since the job and the handler can keep different codes for the same failure.
 */
#include <gtest/gtest.h>

#include "FXErrorUtil.h"
#include "FakeAppManager.h"
#include "FakeMMSnapService.h"
#include "HandlerTestSupport.h"

namespace {

// On a failed step 60407 goes to the job's status if that is still 0, and the short text to its
// error string if the work left no error there. The log format takes the handler's own code
// instead, as in "Err [60419:" after an arbiter error.
const KXSHStepFrame kPrepare{"RIRISnapHandlerInternal::prepareDevices", SM_OP_PREPARE, MMSM_RO_PREPARE_DEVICES,
                             60407, "Failed to prepare devices. Err [%d:%s].", "Failed to prepare devices", true};

class StepsTest : public HandlerTest {
protected:
    // A bound job of a_volumes volumes whose engine answers to a_engineId.
    SMVolSnapInfo& bindJob(int a_engineId = 0, int a_volumes = 2)
    {
        // A copy, so a changed id does not reach the fixture's own engine record. The id is set
        // before makeJob runs, so that the job, its snapshots and its engine record agree on it.
        SMSnapShotEngineInfo engine = m_engines[placeEngine()];
        if (a_engineId)
            engine.setSnapShotEngineId(a_engineId);
        m_job = makeJob(5, engine.getSnapShotEngineId(), a_volumes);
        m_job.addSnapShotEngine(engine);
        m_job.setSnapShotEngineId(engine.getSnapShotEngineId());
        m_job.setSourceClientId(3);
        // The handler works on m_job itself from here on: tests change the returned reference and
        // the handler sees it. Calling bindJob again replaces the record, so remote op, status and
        // host id must be set after it. EXPECT is used because ASSERT cannot stand in a function
        // that returns a value.
        EXPECT_TRUE(m_handler->initialize(SM_OP_PREPARE, "p", m_job));
        return m_job;
    }
    int questions()
    {
        int count = 0;
        // The count covers the whole log, so a test that runs several cases has to clear the log
        // between them.
        for (const LogLine& line : m_log.lines())
            count += line.text.rfind("Before WhatNext", 0) == 0;
        return count;
    }
    // Step work that counts its runs and answers a_result.
    RIRISnapHandlerInternal::EngineWork counting(CRoError a_result = CRoError::Success())
    {
        return [this, a_result](SMVolSnapInfo&) {
            ++m_runs;
            return a_result;
        };
    }

    SMVolSnapInfo m_job;
    int m_runs = 0;
};

TEST_F(StepsTest, AStepRunsWhereTheArbiterSays)
{
    struct Case {
        int step, status, runs, questions;
    };
    // Each row gives the remote op and status the job starts with, then the expected runs and
    // questions. Only the last row runs the work: one question before it and a second after it,
    // which finds the step done.
    const Case kCases[] = {
        {0x0300, 0, 0, 1},  // the job is past the step: done
        {0x0230, 3, 0, 1},  // handed back to the media manager
        {0, 0, 1, 2},       // run here, then done
    };
    for (const Case& c : kCases) {
        SMVolSnapInfo& job = bindJob();
        job.setRemoteOp(static_cast<MMSMRemoteOpType>(c.step));
        job.setRemoteOpStatus(static_cast<MMSMRemoteOpStatus>(c.status));
        m_runs = 0;
        m_log.clear();
        EXPECT_TRUE(m_handler->runEngineStep(kPrepare, counting(), nullptr)) << std::hex << c.step;
        EXPECT_EQ(m_runs, c.runs) << std::hex << c.step;
        EXPECT_EQ(questions(), c.questions) << std::hex << c.step;
        EXPECT_EQ(job.getStatus(), 0);
    }
    // The log was cleared for each case, so this line comes from the last one, where the work ran.
    EXPECT_TRUE(m_log.contains("From Snap Engine VolSnap:Status-[0] Err-[0:]: "));
}

TEST_F(StepsTest, AFailingEngineKeepsTheFirstFailureOnTheJob)
{
    SMVolSnapInfo& job = bindJob();
    // A failure already on the job must survive. The status stays 7, while the error code, still
    // 0, takes the step's 60407; the engine's own 60500 is kept on the handler.
    job.setStatus(7);
    CRoError failed = FXErrorUtil::ErrorMM(FXCodeLocation("test", "engine", 1), 60500, "%s", "all failed");
    EXPECT_FALSE(m_handler->runEngineStep(kPrepare, counting(failed), nullptr));
    EXPECT_EQ(m_runs, 1);
    EXPECT_EQ(questions(), 1);  // a failed run asks no more
    EXPECT_EQ(job.getStatus(), 7);
    EXPECT_EQ(job.getErrorCode(), 60407);
    EXPECT_EQ(job.getErrorString(), "Failed to prepare devices");
    EXPECT_EQ(m_handler->getErrCode(), 60500);
    EXPECT_NE(m_handler->errStr().find(" Error[all failed]"), std::string::npos);
    EXPECT_EQ(levelOf(m_log, "Failed to prepare devices. Err [60500:"), -1);
}

TEST_F(StepsTest, AnEngineThatReportsPerSnapshotFailsTheStepWithItsOwnCode)
{
    SMVolSnapInfo& job = bindJob();
    // The work returns success yet leaves an error code on the record, so the step has to judge
    // the record as well as the result. The code 5 and its text stay, and only the empty status is
    // filled with 60407.
    auto work = [](SMVolSnapInfo& a_job) {
        a_job.setErrorCode(5);
        a_job.setErrorString("one snapshot failed");
        return CRoError::Success();
    };
    EXPECT_FALSE(m_handler->runEngineStep(kPrepare, work, nullptr));
    EXPECT_EQ(job.getStatus(), 60407);
    EXPECT_EQ(job.getErrorCode(), 5);
    EXPECT_EQ(job.getErrorString(), "one snapshot failed");
    EXPECT_EQ(m_handler->getErrCode(), 5);
}

TEST_F(StepsTest, ARecordThatCannotGoToTheDatabaseFailsTheStep)
{
    SMVolSnapInfo& job = bindJob();
    auto work = [](SMVolSnapInfo& a_job) {
        // The work itself succeeds, but the map it adds names volume 77. The step fails
        // afterwards, when the record is to be written, and the handler then holds -1.
        SMVolSnapMapInfo dangling;
        dangling.setSMVolSnapMapId(50);
        dangling.setSMVolumeId(77);
        dangling.setSMSnapId(1);
        a_job.addVolSnapMap(dangling, false);
        return CRoError::Success();
    };
    EXPECT_FALSE(m_handler->runEngineStep(kPrepare, work, nullptr));
    EXPECT_EQ(job.getStatus(), 60407);
    EXPECT_EQ(m_handler->getErrCode(), -1);
}

TEST_F(StepsTest, AnArbiterErrorFailsTheStepWithoutRunningIt)
{
    SMVolSnapInfo& job = bindJob();
    job.setRemoteOp(static_cast<MMSMRemoteOpType>(0x0220));  // no such sub-step in the default table
    EXPECT_FALSE(m_handler->runEngineStep(kPrepare, counting(), nullptr));
    EXPECT_EQ(m_runs, 0);
    EXPECT_EQ(m_handler->getErrCode(), 60419);
    EXPECT_EQ(job.getStatus(), 60407);
    EXPECT_EQ(job.getErrorCode(), 60407);
    EXPECT_TRUE(m_log.contains("Failed to prepare devices. Err [60419:"));
}

TEST_F(StepsTest, InSimulatorModeTheDoubleAnswersAndTheArbiterIsNotAsked)
{
    SMVolSnapInfo& job = bindJob();
    // Set after the handler was bound: the mode is looked up when the step runs, not at
    // initialize.
    m_home.store().set("~Pellam/", "nKXSnapSimulator", "1");
    m_log.clear();
    // The third argument is the simulator's double for the step and answers in place of the work.
    // With a null pointer there, the next call refuses with the step's 60407 and still does not
    // run the real work.
    EXPECT_TRUE(m_handler->runEngineStep(kPrepare, counting(), &RIRISnapHandlerInternal::createVSSProtectionSnap));
    EXPECT_FALSE(m_handler->runEngineStep(kPrepare, counting(), nullptr));
    EXPECT_EQ(m_handler->getErrCode(), 60407);
    EXPECT_EQ(m_runs, 0);
    EXPECT_EQ(questions(), 0);
    EXPECT_EQ(job.getRemoteOp(), 0);
}

TEST_F(StepsTest, ADDRJobWithoutSubclientOrHostFailsItsForward)
{
    struct Case {
        int subclient;
        unsigned long host;
        int code;
    };
    // The first case has no subclient and fails with 60622 although a host is on offer. The second
    // goes from subclient 500 to replication set 77, finds host 0 there and fails with 60627. The
    // job keeps this exact code; the handler reports the general 60419.
    for (const Case& c : {Case{0, 9, 60622}, Case{500, 0, 60627}}) {
        FakeAppManager manager;
        manager.repSets[500] = {0, 77, ""};
        manager.destinationHosts[77] = {0, c.host, ""};
        SMVolSnapInfo& job = bindJob(15);
        job.volumeListBegin()->setAppId(c.subclient);
        bool ok = true;
        EXPECT_EQ(m_handler->getRemoteOpNextStep(SM_OP_PREPARE, MMSM_RO_DISCOVER, ok), NEXT_STEP_ERROR);
        EXPECT_FALSE(ok);
        EXPECT_EQ(job.getErrorCode(), c.code);
        EXPECT_EQ(m_handler->getErrCode(), 60419);
        EXPECT_EQ(m_handler->errStr().find(" Error[MultiHostArbiter returned Error]") != std::string::npos, true);
    }
}

TEST_F(StepsTest, AForwardRunsTheStepThroughTheMediaManagerAndAsksAgain)
{
    FakeMMSnapService server;
    // Plays the other host by moving the job on to the next step. The second question then finds
    // discovery behind it and answers done; a job left where it was would not get past it.
    server.onProcessVolSnapOperation = [](SnapShotOpType, SMVolSnapInfo& a_job, MMSnapReply&) {
        a_job.setRemoteOp(MMSM_RO_PREPARE_DEVICES);  // the other host ran discovery
        a_job.setRemoteOpStatus(SM_ROS_BEGIN);
        return true;
    };
    SMVolSnapInfo& job = bindJob(15);
    job.setVmHostId(42);
    bool ok = false;
    EXPECT_EQ(m_handler->getRemoteOpNextStep(SM_OP_PREPARE, MMSM_RO_DISCOVER, ok), NEXT_STEP_DONE);
    EXPECT_TRUE(ok);
    ASSERT_EQ(server.calls().size(), 1u);
    EXPECT_EQ(server.calls()[0], (FakeMMSnapService::Call{"processVolSnapOperation", 2, {"5"}}));
    EXPECT_EQ(questions(), 2);
    // 512 is 0x0200 in decimal, while other messages print the remote op in hexadecimal.
    EXPECT_TRUE(m_log.contains("Remote Op [5-512] executed successfully - Remote Op Status-[0]."));
}

TEST_F(StepsTest, AFailedForwardStopsWithTheReasonOnTheHandler)
{
    struct Case {
        bool answered;
        int status, errorCode, want;
        const char* text;
    };
    // The rows give the order in which a reason is looked for: the reply when the call itself
    // failed, then the job's error code, then its status when the error code is 0, as with status
    // 3 in the last row.
    const Case kCases[] = {
        {false, 0, 0, 60300, "media manager down"},
        {true, 0, 5, 5, "remote failed"},
        {true, 3, 0, 3, "remote status"},
    };
    for (const Case& c : kCases) {
        FakeMMSnapService server;
        server.onProcessVolSnapOperation = [&c](SnapShotOpType, SMVolSnapInfo& a_job, MMSnapReply& a_reply) {
            if (!c.answered) {
                a_reply = {60300, c.text};
                return false;
            }
            a_job.setStatus(c.status);
            a_job.setErrorCode(c.errorCode);
            a_job.setErrorString(c.text);
            return true;
        };
        SMVolSnapInfo& job = bindJob(15);
        job.setVmHostId(42);
        m_log.clear();
        bool ok = true;
        // The answer is still "forward", not "error", so a caller has to look at ok to learn that
        // the forward failed. The arbiter is not asked a second time.
        EXPECT_EQ(m_handler->getRemoteOpNextStep(SM_OP_PREPARE, MMSM_RO_DISCOVER, ok), NEXT_STEP_FORWARD);
        EXPECT_FALSE(ok);
        EXPECT_EQ(server.calls().size(), 1u);
        EXPECT_EQ(questions(), 1);
        EXPECT_EQ(m_handler->getErrCode(), c.want);
        EXPECT_EQ(m_handler->errStr(), c.text);
        EXPECT_EQ(levelOf(m_log, "Failed to forward to MM for Remote Op ["), -1);
    }
}

// A central server that keeps handing the job back unmoved does not hold
// the step for ever.
TEST_F(StepsTest, AForwardThatComesBackUnmovedFailsTheStep)
{
    FakeMMSnapService server;
    server.onProcessVolSnapOperation = [](SnapShotOpType, SMVolSnapInfo& a_job, MMSnapReply&) {
        a_job.setRemoteOp(MMSM_RO_NONE);
        a_job.setRemoteOpStatus(SM_ROS_BEGIN);
        return true;
    };
    SMVolSnapInfo& job = bindJob(15);
    job.setVmHostId(42);
    EXPECT_FALSE(m_handler->runEngineStep(
        KXSHStepFrame{"RIRISnapHandlerInternal::discover", SM_OP_PREPARE, MMSM_RO_DISCOVER, 60407,
                      "Failed to discover. Err [%d:%s].", "Failed to discover", false},
        counting(), nullptr));
    // One forward is enough to notice that the job did not move. The handler gives up with 60420
    // instead of sending it again, and the work never runs here.
    EXPECT_EQ(server.calls().size(), 1u);
    EXPECT_EQ(m_runs, 0);
    EXPECT_EQ(m_handler->getErrCode(), 60420);
    EXPECT_NE(m_handler->errStr().find("Remote Op [0100]"), std::string::npos);
    EXPECT_EQ(job.getStatus(), 60407);
}

} // namespace
