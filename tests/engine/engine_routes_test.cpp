/*
 * Tests how an engine passes an operation on to the plug-ins of other engines. The VPLEX route
 * splits the job into groups, runs them in key order and gives each group whole to the engine of
 * its first snapshot; the SCSI-server route gives the whole job to a single engine. The tests
 * register engines and snapshots in the fixture's job, set handlers that note which engine ran
 * with which snapshot ids, then run the route on a bare engine and check that record, the error
 * and the job's status.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "CaptureLog.h"
#include "EngineJobSupport.h"
#include "EngineTestSupport.h"
#include "FXErrorUtil.h"
#include "KXSnapOSUtil.h"

namespace {

constexpr long kMetro = 0x400000000L;
// Contains the kMetro bit. In the delete test a snapshot with both bits gets the key 12_0, one
// with kMetro alone 7_1.
constexpr long kPrimary = 0x400000000L | 0x800000000L;

// Plug-in calls of several engines in the order they ran.
struct Sequence {
    // Handlers of several engines write to the same vector; the tests read it unlocked once the
    // route has returned.
    std::mutex mutex;
    std::vector<std::pair<std::string, std::vector<int>>> calls;
    // The handler copies the name and answer but keeps a pointer to this object, so the Sequence
    // must live as long as a route can call it.
    TestEngineControl::Handler record(const std::string& a_engine, int a_answer)
    {
        return [this, a_engine, a_answer](TestEngineCall& a_call) {
            std::lock_guard<std::mutex> lock(mutex);
            calls.emplace_back(a_engine, a_call.snapIds);
            return a_answer;
        };
    }
};

class RouteTest : public MultiEngineTest {
protected:
    RouteTest() : MultiEngineTest(5) {}
    // Call it with 0x20 for the SCSI-server route; with 0 that route succeeds without doing
    // anything.
    void volume(int a_flags)
    {
        SMVolumeInfo volume;
        volume.setSMVolumeId(1);
        volume.setVolumeFlags(a_flags);
        m_job.addVolume(volume, false);
    }

    Sequence m_sequence;
};

TEST_F(RouteTest, VplexPrepareSendsEachBackendGroupWholeToItsFirstSnapshotsEngine)
{
    int a = engine("libKxTestEngineA");
    int b = engine("libKxTestEngineB");
    // Group A holds 2 and 3, and 4 joins it although it has neither flag nor group name, as it
    // follows 3. A runs before B although B comes first in the job, and engine a gets snapshots 3
    // and 4 of engine b.
    snaps({{1, a, 45, 0, kPrimary, 0, 0, "B"}, {2, a, 45, 0, kPrimary, 0, 0, "A"}, {3, b, 45, 0, kPrimary, 0, 0, "A"},
           {4, b, 45}});
    testEngineControl("libKxTestEngineA").setHandler("prepareDevices", m_sequence.record("a", 0));
    testEngineControl("libKxTestEngineB").setHandler("prepareDevices", m_sequence.record("b", 0));
    BareEngine vplex(45);
    CaptureLog log(4);
    CRoError error = vplex.runVplexOperation(m_job, SM_OP_PREPARE);
    EXPECT_FALSE(error.IsError()) << error.AsString();
    using Calls = std::vector<std::pair<std::string, std::vector<int>>>;
    EXPECT_EQ(m_sequence.calls, (Calls{{"a", {2, 3, 4}}, {"a", {1}}}));
    std::vector<std::string> texts = log.texts();
    // Engine a serves two groups but must be loaded only once.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Loaded Engine ID [" + std::to_string(a) + "]"), 1);
    EXPECT_EQ(m_job.getStatus(), 0);
}

TEST_F(RouteTest, VplexPrepareStopsAtTheFirstGroupThatDidNotFullySucceed)
{
    int a = engine("libKxTestEngineA");
    snaps({{1, a, 45, 0, kPrimary, 0, 0, "A"}, {2, a, 45, 0, kPrimary, 0, 0, "B"}});
    testEngineControl("libKxTestEngineA").setHandler("prepareDevices", m_sequence.record("a", 2));
    BareEngine vplex(46);
    CRoError error = vplex.runVplexOperation(m_job, SM_OP_PREPARE);
    EXPECT_EQ(FXErrorUtil::GetMM(error), 60501);
    EXPECT_EQ(m_job.getStatus(), 60501);
    EXPECT_EQ(m_sequence.calls.size(), 1u);
}

TEST_F(RouteTest, VplexDeleteVisitsEveryGroupByControlHostAndKeepsTheLastOutcome)
{
    int a = engine("libKxTestEngineA");
    int b = engine("libKxTestEngineB");
    m_job.setSnapOpType(1);
    // The keys sort as text, so 12_0 comes before 3_1 and 7_1. Engine b fails first and a succeeds
    // last, which makes the whole delete a success with status 0.
    snaps({{1, a, 45, 0, kMetro, 0, 0, "", 7},
           {2, b, 45, 0, kPrimary, 0, 0, "", 12},
           {3, a, 45, 0, kMetro, 0, 1, "", 3}});  // alone in its group and retained
    testEngineControl("libKxTestEngineA").setHandler("deleteSnaps", m_sequence.record("a", 0));
    testEngineControl("libKxTestEngineB").setHandler("deleteSnaps", m_sequence.record("b", 1));
    BareEngine vplex(45);
    CRoError error = vplex.runVplexOperation(m_job, SM_OP_DELETE);
    EXPECT_FALSE(error.IsError()) << error.AsString();
    EXPECT_EQ(m_job.getStatus(), 0);
    using Calls = std::vector<std::pair<std::string, std::vector<int>>>;
    EXPECT_EQ(m_sequence.calls, (Calls{{"b", {2}}, {"a", {1}}}));  // 12_0, (3_1 skipped), 7_1
}

TEST_F(RouteTest, VplexSnapshotsBeforeAnyMetroMemberFormTheDummyGroup)
{
    int a = engine("libKxTestEngineA");
    int b = engine("libKxTestEngineB");
    // Snapshots 1 and 2 precede the first metro member and form a group of their own, unlike
    // snapshot 4 in the prepare test. Job order therefore matters.
    snaps({{1, b, 45}, {2, a, 45}, {3, a, 45, 0, kMetro, 0, 0, "", 5}});
    testEngineControl("libKxTestEngineA").setHandler("deleteSnaps", m_sequence.record("a", 0));
    testEngineControl("libKxTestEngineB").setHandler("deleteSnaps", m_sequence.record("b", 0));
    BareEngine vplex(45);
    EXPECT_FALSE(vplex.runVplexOperation(m_job, SM_OP_DELETE).IsError());
    using Calls = std::vector<std::pair<std::string, std::vector<int>>>;
    EXPECT_EQ(m_sequence.calls, (Calls{{"a", {3}}, {"b", {1, 2}}}));  // 5_1, then DUMMYKEY whole to b
}

TEST_F(RouteTest, VplexFailures)
{
    BareEngine vplex(45);
    CRoError error = vplex.runVplexOperation(m_job, SM_OP_DELETE);
    EXPECT_EQ(error.AsString(eErrorOutputMessage), "No snapshot in the job for the VPLEX route");

    int bare = engine("libKxTestEngineBare");
    snaps({{1, bare, 45}});
    error = vplex.runVplexOperation(m_job, SM_OP_DELETE);
    EXPECT_EQ(error.AsString(eErrorOutputMessage), "Unable link to function kxso_'deleteSnaps'. ");
    EXPECT_EQ(m_job.getStatus(), 60424);

    int a = engine("libKxTestEngineA");
    m_job = makeJob(3, {{1, a, 45}});
    addEngine(m_job, a, 0, "libKxTestEngineA_" + std::to_string(a));
    error = vplex.runVplexOperation(m_job, SM_OP_UNMOUNT);  // no entry point for this operation
    EXPECT_EQ(FXErrorUtil::GetMM(error), 60500);
    // The plug-in was loaded, as the version call shows, but nothing else was called.
    EXPECT_TRUE(testEngineControl("libKxTestEngineA").entries() == std::vector<std::string>{"version"});
}

TEST_F(RouteTest, ScsiServerRunsTheOwningEnginesPluginOverTheWholeJob)
{
    int a = engine("libKxTestEngineA");
    int b = engine("libKxTestEngineB");
    volume(0x20);
    // The first snapshot makes a the owner, which also gets snapshot 2 of engine b; snapshot 3 has
    // its seventh field set and is left out.
    snaps({{1, a}, {2, b}, {3, b, 0, 0, 0, 0, 1}});
    m_job.setSnapOpType(2);
    BareEngine server(70);
    TestEngineControl& owner = testEngineControl("libKxTestEngineA");
    struct Case {
        SnapShotOpType op;
        const char* entry;
    };
    for (const Case& c : {Case{SM_OP_MOUNT, "mapSnaps"}, Case{SM_OP_UNMOUNT, "unmapSnaps"},
                          Case{SM_OP_EXECUTE, "execSnapEngineOp"}}) {
        // Keeps the three operations apart; a version call from a load may still appear and is
        // filtered out below.
        owner.reset();
        owner.setHandler(c.entry, [](TestEngineCall& a_call) {
            EXPECT_EQ(a_call.osUtil->getEngineID(), 70);  // the calling engine's OS utility
            return 1;
        });
        CRoError error = server.runSCSIServerOperation(m_job, c.op);
        EXPECT_EQ(FXErrorUtil::GetMM(error), 60500) << c.entry;
        std::vector<TestEngineCall> calls = owner.calls();
        calls.erase(std::remove_if(calls.begin(), calls.end(),
                                   [](const TestEngineCall& a_call) { return a_call.entry == "version"; }),
                    calls.end());
        ASSERT_EQ(calls.size(), 1u) << c.entry;
        EXPECT_EQ(calls[0].entry, c.entry);
        EXPECT_EQ(calls[0].snapIds, (std::vector<int>{1, 2}));
    }
    EXPECT_TRUE(testEngineControl("libKxTestEngineB").calls().size() <= 1u);  // its load's version call at most
}

TEST_F(RouteTest, ScsiServerOnlyForVolumeFlag0x20AndFailsClearly)
{
    BareEngine server(70);
    CRoError error = server.runSCSIServerOperation(m_job, SM_OP_MOUNT);
    EXPECT_EQ(error.AsString(eErrorOutputMessage), "No volume in the job for the SCSI-server route");
    // Flag 0 ends the route with success before it looks for snapshots; an equally empty job with
    // 0x20 fails.
    volume(0);
    EXPECT_FALSE(server.runSCSIServerOperation(m_job, SM_OP_MOUNT).IsError());
    // Starts anew because the old job still holds the volume with flags 0.
    m_job = makeJob(2, {});
    volume(0x20);
    error = server.runSCSIServerOperation(m_job, SM_OP_MOUNT);
    EXPECT_EQ(error.AsString(eErrorOutputMessage), "No snapshot in the job for the SCSI-server route");

    int bare = engine("libKxTestEngineBare");
    snaps({{1, bare}});
    error = server.runSCSIServerOperation(m_job, SM_OP_MOUNT);
    EXPECT_EQ(FXErrorUtil::GetMM(error), 60424);
    EXPECT_EQ(m_job.getStatus(), 60424);

    m_job = makeJob(2, {{1, 31}});
    volume(0x20);
    CaptureLog log;
    error = server.runSCSIServerOperation(m_job, SM_OP_MOUNT);  // engine 31 is nowhere to be found
    EXPECT_EQ(FXErrorUtil::GetMM(error), 60500);
}

} // namespace
