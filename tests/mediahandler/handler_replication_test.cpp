/*
 * Tests the replica operations prepareRemoteSnaps, createRemoteSnaps and deleteRemoteSnaps, on the
 * handler itself and through the RIRISnapHandler facade. The engine runs between suspendWrites and
 * resumeWrites in a create and between prepareDelete and finishDelete in a delete. HostScript sets
 * how these host steps answer, the plug-in is scripted through engine(), and the fake service
 * records database updates in m_updates. The tests then check how a failure at one point shows in
 * the job's status and error code, in its volumes and on the handler. job() refills the same
 * member, so a reference from an earlier call sees the new job.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "FakeMMSnapService.h"
#include "MMS2BaseError.h"
#include "HandlerTestSupport.h"
#include "RIRISnapHandler.h"
#include "RecordingOSUtil.h"
#include "osutil/KXSnapOSUtilFactory.h"

namespace {

// Write suspension and the delete's host steps answer from a script.
struct HostScript {
    // Left at their defaults these count as success, so a test sets just the one that is to fail.
    CRoError suspend, resume;
    bool prepareDelete = true, finishDelete = true;
    // One list for all the steps, so their order relative to each other can be checked.
    std::vector<std::string> calls;
};

// A step is recorded before its answer is given, so a failing step shows up in the calls too. The
// script is held by reference, and assigning a new HostScript resets it for a utility that already
// exists.
class SuspendingOSUtil : public RecordingOSUtil {
public:
    explicit SuspendingOSUtil(HostScript& a_script) : m_script(a_script) {}
    CRoError suspendWrites(SMVolSnapInfo&) override
    {
        m_script.calls.push_back("suspendWrites");
        return m_script.suspend;
    }
    CRoError resumeWrites(SMVolSnapInfo&) override
    {
        m_script.calls.push_back("resumeWrites");
        return m_script.resume;
    }
    bool prepareDelete(SMVolSnapInfo&) override
    {
        m_script.calls.push_back("prepareDelete");
        return m_script.prepareDelete;
    }
    bool finishDelete(SMVolSnapInfo&) override
    {
        m_script.calls.push_back("finishDelete");
        return m_script.finishDelete;
    }

private:
    HostScript& m_script;
};

class ReplicationTest : public HandlerTest {
protected:
    // The maker's lambda reads m_host when a utility is made, not here. m_host is declared before
    // m_maker and so is still alive when the maker is destroyed.
    ReplicationTest()
        : m_maker([this](const OSUtilChoice&) -> KXSnapOSUtil* { return new SuspendingOSUtil(m_host); })
    {
        m_server.onUpdateVolumeSnaps = [this](SMVolSnapInfo& a_job, MMSnapReply&) {
            // Notes the engine id the job has at the moment of the update, which tells whether it
            // was changed before or after.
            m_updates.push_back(a_job.getSnapShotEngineId());
            return true;
        };
    }
    // A job of two volumes on a freshly placed engine; the job's own engine
    // id is a_jobEngine (0: the snapshots' one).
    SMVolSnapInfo& job(int a_jobEngine = 0)
    {
        m_engineId = placeEngine();
        m_job = jobOf(5, m_engineId, 2);
        m_job.setSnapShotEngineId(a_jobEngine ? a_jobEngine : m_engineId);
        m_job.setOpMode(static_cast<SMOpMode>(3));
        return m_job;
    }
    // Marks the job as one whose client accounts a partial result per volume.
    void partialAccounting(SMVolSnapInfo& a_job)
    {
        // This flag is bit 34 and does not fit a 32-bit field. It works together with a flag on
        // the first snapshot and the application type, and all three are set here.
        a_job.setSnapActionFlagsEx(0x400000000L);
        a_job.snapListBegin()->setSnapFlagsEx(0x80L);
        a_job.setAppTypeId(106);
    }
    TestEngineControl& engine() { return testEngineControl("libKxTestEngine"); }

    FakeMMSnapService m_server;
    HostScript m_host;
    ScopedOSUtilMaker m_maker;
    SMVolSnapInfo m_job;
    std::vector<int> m_updates;
    int m_engineId = 0;
};

TEST_F(ReplicationTest, APrepareFollowsTheEngineThatNowHoldsTheFirstSnapshot)
{
    struct Case {
        bool listHas21;   // the job's engine list also holds engine 21 (after its own)
        bool result;
    };
    for (Case c : {Case{false, false}, Case{true, true}}) {
        // The job's own engine id, 20, differs from the placed engine's on purpose, so a later 21
        // can come only from the first snapshot.
        SMVolSnapInfo& j = job(20);
        if (c.listHas21) {
            // A copy of the placed engine under another id, so the same test plug-in can serve
            // engine 21.
            SMSnapShotEngineInfo e21 = m_engines[m_engineId];
            e21.setSnapShotEngineId(21);
            j.addSnapShotEngine(e21);
        }
        // Moves the first snapshot to engine 21 while the engine's prepare is running. m_job is
        // the object that j refers to.
        engine().setHandler("prepareRemoteSnaps", [this](TestEngineCall&) {
            m_job.snapListBegin()->setSnapShotEngineId(21);
            return 0;
        });
        m_updates.clear();
        m_log.clear();
        EXPECT_EQ(m_handler->prepareRemoteSnaps(j), c.result) << c.listHas21;
        // Job and handler take over the new id in both cases, even where the list has no such
        // engine.
        EXPECT_EQ(j.getSnapShotEngineId(), 21);
        EXPECT_EQ(m_handler->engineId(), 21);
        // One update is sent, and the job already carries the new id by then.
        EXPECT_EQ(m_updates, (std::vector<int>{21}));
        EXPECT_EQ(levelOf(m_log, "Sending data to RV to refresh enginInfo list"), 2);
        EXPECT_EQ(levelOf(m_log, "after prepareRemoteSnaps"), 3);
        if (c.result) {
            // Guards the pointer that the next line follows.
            ASSERT_NE(m_handler->snapEngine(), nullptr);
            EXPECT_EQ(m_handler->snapEngine()->getSnapShotEngineId(), 21);
        } else {
            EXPECT_EQ(levelOf(m_log, "checkSnapEngineInstance failed"), -1);
            // The plug-in itself reported success. The phase still fails, because no instance can
            // be had for an engine that is not in the job's list.
            EXPECT_EQ(j.getStatus(), 60407);
            EXPECT_TRUE(m_log.contains("Request for prepareRemoteSnaps Failed. Status [60407]."));
        }
    }
}

TEST_F(ReplicationTest, NoRefreshWhenTheListAlreadyLeadsWithTheNewEngineOrTheJobHasNoSnapshots)
{
    // Called for the engine it places; the test uses the job built below instead.
    job(20);
    SMSnapShotEngineInfo e21 = m_engines[m_engineId];
    e21.setSnapShotEngineId(21);
    // Engine 21 first in the list; the snapshots stay on the placed engine.
    SMVolSnapInfo fresh = makeJob(5, m_engineId, 2);
    fresh.setSnapShotEngineId(20);
    // Engine 21 has to be added first, because the refresh depends on which engine leads the list.
    fresh.addSnapShotEngine(e21);
    addEngine(fresh, m_engineId);
    engine().setHandler("prepareRemoteSnaps", [&fresh](TestEngineCall&) {
        fresh.snapListBegin()->setSnapShotEngineId(21);
        return 0;
    });
    EXPECT_TRUE(m_handler->prepareRemoteSnaps(fresh));
    // The first snapshot has moved to 21, yet the job keeps its 20 and no update is sent.
    EXPECT_EQ(fresh.getSnapShotEngineId(), 20);
    EXPECT_TRUE(m_updates.empty());
    EXPECT_FALSE(m_log.contains("Sending data to RV"));
}

TEST_F(ReplicationTest, SomeSnapshotsFailedCountsOnlyWhereTheClientAccountsItPerVolume)
{
    // plugin is the plug-in's result: 2 stands for some snapshots failed and gives status 60501, 1
    // for all failed and gives 60500.
    struct Case {
        int jobEngine;
        bool accounted;
        int plugin;
        bool result;
        int errorCode;   // the job's
    };
    // The first row is the one that passes: engine 60, per-volume accounting and a partial result
    // together. Each of the others changes one of these and becomes a failure.
    const Case kCases[] = {
        {60, true, 2, true, 0},          // 60501, accounted by the client: success, status 60501 kept
        {60, false, 2, false, 60407},    // no per-volume accounting: a failure
        {61, true, 2, false, 60407},     // another engine
        {60, true, 1, false, 60407},     // all failed
    };
    for (const Case& c : kCases) {
        SMVolSnapInfo& j = job(c.jobEngine);
        if (c.accounted)
            partialAccounting(j);
        engine().setResult("prepareRemoteSnaps", c.plugin);
        EXPECT_EQ(m_handler->prepareRemoteSnaps(j), c.result) << c.jobEngine << c.accounted << c.plugin;
        // The status tells partial from total failure whatever the call returned. In the first row
        // the job's error code stays 0 while the handler still reports 60501.
        EXPECT_EQ(j.getStatus(), c.plugin == 2 ? 60501 : 60500);
        EXPECT_EQ(j.getErrorCode(), c.errorCode);
        EXPECT_EQ(m_handler->getErrCode(), c.plugin == 2 ? 60501 : 60500);

        // The create gets a job of its own, so nothing the prepare left behind can count. The same
        // rule holds, with 60408 as the failure code instead of 60407.
        SMVolSnapInfo& k = job(c.jobEngine);
        if (c.accounted)
            partialAccounting(k);
        engine().setResult("createRemoteSnaps", c.plugin);
        EXPECT_EQ(m_handler->createRemoteSnaps(k), c.result) << c.jobEngine << c.accounted << c.plugin;
        EXPECT_EQ(k.getErrorCode(), c.errorCode == 0 ? 0 : 60408);
    }
}

TEST_F(ReplicationTest, ACreateBracketsTheEngineWithWriteSuspension)
{
    SMVolSnapInfo& j = job();
    EXPECT_TRUE(m_handler->createRemoteSnaps(j));
    EXPECT_EQ(m_host.calls, (std::vector<std::string>{"suspendWrites", "resumeWrites"}));
    EXPECT_EQ(pluginCalls(), (std::vector<std::string>{"createRemoteSnaps"}));
    const SMVolSnapInfo& view = j;
    for (auto v = view.volumeListBegin(); v != view.volumeListEnd(); ++v) {
        // A successful create sets both values on all volumes of the job, not just on the first.
        EXPECT_EQ(v->getPruneFlags(), 1);
        EXPECT_EQ(v->getMountStatus(), 39);
    }
    EXPECT_EQ(levelOf(m_log, "Request for createRemoteSnaps Succeeded. Status [0]."), 0);
}

TEST_F(ReplicationTest, AFailedSuspensionRunsNothingAndAFailedResumeFailsTheCreate)
{
    SMVolSnapInfo& j = job();
    m_host.suspend = RecordingOSUtil::failure(5, "busy");
    EXPECT_FALSE(m_handler->createRemoteSnaps(j));
    EXPECT_EQ(m_host.calls, (std::vector<std::string>{"suspendWrites"}));
    EXPECT_TRUE(pluginCalls().empty());
    EXPECT_EQ(j.getErrorCode(), 60432);
    EXPECT_EQ(j.getErrorString(), "Suspending writes for filesystem failed.");
    // The status stays 0 here, whereas createVolumeSnaps copies its 60432 into the status as well.
    EXPECT_EQ(j.getStatus(), 0);
    EXPECT_EQ(std::as_const(j).volumeListBegin()->getMountStatus(), 0);

    SMVolSnapInfo& k = job();
    // Clears the suspend failure, so this round gets as far as the resume.
    m_host = HostScript();
    m_host.resume = RecordingOSUtil::failure(5, "stuck");
    EXPECT_FALSE(m_handler->createRemoteSnaps(k));
    EXPECT_EQ(k.getErrorCode(), 60431);
    EXPECT_EQ(k.getErrorString(), "Resuming writes for filesystem failed.");
    // The engine's create worked, but the failed resume keeps the volumes from being marked as
    // done.
    EXPECT_EQ(std::as_const(k).volumeListBegin()->getPruneFlags(), 0);

    // After a failed create a failing resume is only logged.
    SMVolSnapInfo& l = job();
    // m_host still holds the failing resume of the previous round, so engine and resume both fail
    // here. The engine's failure decides, which gives 60408 and not 60431.
    engine().setResult("createRemoteSnaps", 1);
    EXPECT_FALSE(m_handler->createRemoteSnaps(l));
    EXPECT_EQ(l.getErrorCode(), 60408);
    EXPECT_EQ(std::as_const(l).volumeListBegin()->getMountStatus(), 38);
    EXPECT_EQ(levelOf(m_log, "Resuming writes for filesystem failed."), -1);
}

TEST_F(ReplicationTest, AnArbiterThatSaysDoneRunsNoEngine)
{
    for (int step : {0x0210, 0x1040}) {
        SMVolSnapInfo& j = job();
        // With this remote operation already on the job, the phase counts as done: it returns true
        // without calling the plug-in.
        j.setRemoteOp(static_cast<MMSMRemoteOpType>(step));
        const bool ok = step == 0x0210 ? m_handler->prepareRemoteSnaps(j) : m_handler->createRemoteSnaps(j);
        EXPECT_TRUE(ok) << std::hex << step;
        EXPECT_TRUE(pluginCalls().empty()) << std::hex << step;
    }
}

TEST_F(ReplicationTest, TheFacadeForwardsTheReplicaOperations)
{
    RIRISnapHandler facade;
    SMVolSnapInfo& j = job();
    EXPECT_TRUE(facade.prepareRemoteSnaps(j));
    EXPECT_TRUE(facade.createRemoteSnaps(j));
    // Both requests reach the plug-in once and in the order in which the facade was called.
    EXPECT_EQ(pluginCalls(), (std::vector<std::string>{"prepareRemoteSnaps", "createRemoteSnaps"}));
}

TEST_F(ReplicationTest, ADeleteBracketsTheEngineWithThePrepareAndFinishSteps)
{
    // host lists the expected host calls, and engineRan tells whether the plug-in was reached. A
    // mountStatus of -1 means that it is not checked.
    struct Case {
        bool prepareOk, finishOk;
        int plugin;
        std::vector<std::string> host;
        bool engineRan, result;
        int mountStatus;
    };
    // finishDelete is expected in all rows. In the second row the preparation fails, so the engine
    // is left out, but the finishing step still follows.
    const Case kCases[] = {
        {true, true, 0, {"prepareDelete", "finishDelete"}, true, true, 99},
        // Failures: 98, refined per volume by its snapshots' states.
        {false, true, 0, {"prepareDelete", "finishDelete"}, false, false, -1},
        {true, false, 0, {"prepareDelete", "finishDelete"}, true, false, -1},
        {true, true, 1, {"prepareDelete", "finishDelete"}, true, false, -1},
    };
    for (const Case& c : kCases) {
        SMVolSnapInfo& j = job();
        m_host = HostScript();
        m_host.prepareDelete = c.prepareOk;
        m_host.finishDelete = c.finishOk;
        engine().setResult("deleteSnaps", c.plugin);
        EXPECT_EQ(m_handler->deleteRemoteSnaps(j), c.result) << c.prepareOk << c.finishOk << c.plugin;
        EXPECT_EQ(m_host.calls, c.host);
        // Compares two truth values: whether deleteSnaps was the one plug-in call, and whether it
        // should have been.
        EXPECT_EQ(pluginCalls() == std::vector<std::string>{"deleteSnaps"}, c.engineRan);
        if (c.mountStatus >= 0) {
            EXPECT_EQ(std::as_const(j).volumeListBegin()->getMountStatus(), c.mountStatus);
        }
        if (c.plugin) {
            EXPECT_EQ(j.getErrorCode(), 60411);
        }
    }
}

TEST_F(ReplicationTest, AFailedDatabaseUpdateStopsTheDelete)
{
    SMVolSnapInfo& j = job();
    // Replaces the fixture's recording hook with one that refuses the update and supplies a code
    // and a text.
    m_server.onUpdateVolumeSnaps = [](SMVolSnapInfo&, MMSnapReply& a_reply) {
        a_reply.code = 62001;
        a_reply.text = "down";
        return false;
    };
    EXPECT_FALSE(m_handler->deleteRemoteSnaps(j));
    EXPECT_EQ(j.getStatus(), 60411);
    // The service's own code becomes the job's error code, while the status names the failed
    // phase, 60411. The update comes before the engine, so the plug-in is not called.
    EXPECT_EQ(j.getErrorCode(), 62001);
    EXPECT_TRUE(pluginCalls().empty());
    EXPECT_TRUE(m_log.contains("Request for deleteRemoteSnaps Failed. Status [60411]."));
}

TEST_F(ReplicationTest, InSimulatorModeNoArbiterAndNoEngineAreAsked)
{
    SMVolSnapInfo& j = job();
    // The handler is bound before the simulator setting is switched on; the calls below take no
    // job and use this one.
    ASSERT_TRUE(m_handler->initialize(SM_OP_PREPARE_REMOTE, "p", j));
    m_home.store().set("~Pellam/", "nKXSnapSimulator", "1");
    // Drops what the initialisation logged, so the last check covers the two operations alone.
    m_log.clear();
    m_handler->prepareRemoteSnaps();
    m_handler->createRemoteSnaps();
    EXPECT_TRUE(pluginCalls().empty());
    EXPECT_FALSE(m_log.contains("Before WhatNext"));
}

} // namespace

namespace {

// A failed suspension or resume leaves its code and the platform's text on
// the handler, as the ordinary create does.
TEST_F(ReplicationTest, AFailedSuspensionOrResumeLeavesItsCodeOnTheHandler)
{
    struct Case {
        bool suspend;
        int code;
        const char* detail;
    };
    // The detail differs from the text expected below: the handler gives the text that belongs to
    // the code, not "busy" or "stuck".
    for (const Case& c : {Case{true, 60432, "busy"}, Case{false, 60431, "stuck"}}) {
        SMVolSnapInfo& j = job();
        m_host = HostScript();
        (c.suspend ? m_host.suspend : m_host.resume) = RecordingOSUtil::failure(5, c.detail);
        EXPECT_FALSE(m_handler->createRemoteSnaps(j));
        std::string text;
        EXPECT_EQ(m_handler->getErrCodeAndStr(text), c.code);
        EXPECT_EQ(text, MMS2BaseError::getText(c.code));
        EXPECT_EQ(j.getStatus(), 0);
    }
}

// Whatever an engine throws, every replica operation answers false with a
// code and a text on the job and the handler, and writes its closing line.
TEST_F(ReplicationTest, AThrowingEngineFailsEveryReplicaOperation)
{
    struct Case {
        const char* entry;
        int code;
        // A pointer to member lets one loop run all three operations with the same checks.
        bool (RIRISnapHandler::*operation)(SMVolSnapInfo&);
        const char* closing;
    };
    const Case kCases[] = {
        {"prepareRemoteSnaps", 60407, &RIRISnapHandler::prepareRemoteSnaps, "Request for prepareRemoteSnaps Failed."},
        {"createRemoteSnaps", 60408, &RIRISnapHandler::createRemoteSnaps, "Request for createRemoteSnaps Failed."},
        {"deleteSnaps", 60411, &RIRISnapHandler::deleteRemoteSnaps, "Request for deleteRemoteSnaps Failed."},
    };
    for (const Case& c : kCases) {
        // A new facade for each round, so no error of the previous operation can be mistaken for
        // this one's.
        RIRISnapHandler facade;
        SMVolSnapInfo& j = job();
        engine().setHandler(c.entry, [](TestEngineCall&) -> int { throw std::runtime_error("engine threw"); });
        m_log.clear();
        EXPECT_FALSE((facade.*c.operation)(j)) << c.entry;
        std::string text;
        EXPECT_EQ(facade.getErrCodeAndStr(text), c.code) << c.entry;
        EXPECT_EQ(text, MMS2BaseError::getText(c.code)) << c.entry;
        EXPECT_TRUE(m_log.contains("Unhandled exception [engine threw].")) << c.entry;
        // The job had no status when the engine threw, so the phase's code fills it.
        EXPECT_EQ(j.getStatus(), c.code) << c.entry;
        EXPECT_NE(j.getErrorCode(), 0) << c.entry;
        EXPECT_TRUE(m_log.contains(c.closing)) << c.entry;
    }
}

// A plug-in call-back that comes back into the handler serving the request
// is refused with a code of its own; the outer request goes on.
TEST_F(ReplicationTest, ARequestThatReEntersTheHandlerIsRefused)
{
    RIRISnapHandler facade;
    SMVolSnapInfo& j = job();
    // A separate copy, so the inner request does not work on the job that the outer one is using.
    SMVolSnapInfo other = j;
    // Starts as true, so a false afterwards proves that the inner call was made and refused.
    bool inner = true;
    std::string innerText;
    int innerCode = 0;
    engine().setHandler("createRemoteSnaps", [&](TestEngineCall&) {
        inner = facade.deleteRemoteSnaps(other);
        // Read inside the call-back, while the refusal is the latest error and the outer request
        // has not gone on yet.
        innerCode = facade.getErrCodeAndStr(innerText);
        return 0;
    });
    EXPECT_TRUE(facade.createRemoteSnaps(j));
    EXPECT_FALSE(inner);
    EXPECT_EQ(innerCode, 60437);
    EXPECT_EQ(innerText, "The snapshot handler is already serving a request.");
    // The outer create ends as an ordinary successful one does, with mount status 39.
    EXPECT_EQ(std::as_const(j).volumeListBegin()->getMountStatus(), 39);
}

} // namespace
