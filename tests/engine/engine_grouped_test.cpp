/*
 * Runs whole-job engine operations through test plug-ins and checks how snapshots are split into
 * groups, which plug-in each group reaches, and how the answers fold into one error and job
 * status. The fixture tests describe their snapshots first and then build the parent engine with
 * its children. Results or handlers set on a plug-in's control decide what its calls answer, and
 * callsOf reads the recorded calls back. The last two tests load no plug-in: they check group keys
 * and the replica rule on a bare engine.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "CaptureLog.h"
#include "EngineJobSupport.h"
#include "OwnProductFolders.h"
#include "EngineTestSupport.h"
#include "FXErrorUtil.h"
#include "engine/KXEngCoHGroup.h"
#include "engine/KXSerialOSUtil.h"
#include "osutil/KXSnapOSUtilFactory.h"

namespace {

constexpr int kReplica = 0x01000000;
// A replica is held back from the plug-in in operation type 6 when its engine has both bits. With
// 0x10000 alone it is still passed on, as the last test shows.
constexpr long kBothCaps = 0x10000 | 0x400000;

// The snapshot ids of each call of one entry point, sorted by first id.
std::vector<std::vector<int>> callsOf(TestEngineControl& a_control, const std::string& a_entry)
{
    std::vector<std::vector<int>> out;
    for (const TestEngineCall& call : a_control.calls())
        if (call.entry == a_entry)
            out.push_back(call.snapIds);
    // The pool may run groups in any order, so the calls are sorted to make comparison stable. Ids
    // inside one call keep the order the plug-in received: {1, 3} also checks that 1 came first.
    std::sort(out.begin(), out.end());
    return out;
}

class GroupedTest : public MultiEngineTest {};

TEST_F(GroupedTest, EachEngineAndControlHostGroupGoesToItsEngine)
{
    int a = engine("libKxTestEngineA");
    int b = engine("libKxTestEngineB");
    // The last number of a row is the control host. Snapshots 1 and 3 share engine A and host 7,
    // so they travel in one call; snapshot 4 is on host 2 and gets a second call to A, and
    // snapshot 2 is B's only one.
    snaps({{1, a, 0, 0, 0, 0, 0, "", 7}, {2, b, 0, 0, 0, 0, 0, "", 1}, {3, a, 0, 0, 0, 0, 0, "", 7},
           {4, a, 0, 0, 0, 0, 0, "", 2}});
    EnginePtr engines = parent();
    ASSERT_NE(engines, nullptr);
    TestEngineControl& controlA = testEngineControl("libKxTestEngineA");
    TestEngineControl& controlB = testEngineControl("libKxTestEngineB");
    controlA.setHandler("mapSnaps", [](TestEngineCall& a_call) {
        // The groups share one OS utility that lets one call-back in at a time.
        EXPECT_NE(dynamic_cast<KXSerialOSUtil*>(a_call.osUtil), nullptr);
        return 0;
    });
    // The 99 shows that a successful run writes 0 to the status instead of leaving it alone.
    m_job.setStatus(99);
    CRoError error = engines->mapAllSnaps(m_job);
    EXPECT_FALSE(error.IsError()) << error.AsString();
    EXPECT_EQ(m_job.getStatus(), 0);
    EXPECT_EQ(callsOf(controlA, "mapSnaps"), (std::vector<std::vector<int>>{{1, 3}, {4}}));
    EXPECT_EQ(callsOf(controlB, "mapSnaps"), (std::vector<std::vector<int>>{{2}}));

    struct Case {
        int a, b, code;
    };
    // Both of A's groups answer a, B's single group answers b. Failures mixed with a success give
    // 60501, and 1 or 7 from every group gives 60500. The {2, 0} row needs no wait: a 2 gives
    // 60501 even from a lone group, as the snap phase test shows.
    for (const Case& c : {Case{0, 1, 60501}, Case{1, 1, 60500}, Case{2, 0, 60501}, Case{7, 7, 60500}}) {
        controlA.reset();
        controlB.reset();
        controlA.setResult("deleteSnaps", c.a);
        controlB.setResult("deleteSnaps", c.b);
        if (c.a == 0) {
            // A failure seen first skips the groups not yet begun, so B
            // answers once both of A's have been called: the outcome is then
            // partial whichever group the pool takes first.
            controlB.setHandler("deleteSnaps", [&controlA, c](TestEngineCall&) {
                // The deadline keeps a missing second call from hanging the run: B then answers
                // anyway after ten seconds.
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (callsOf(controlA, "deleteSnaps").size() < 2 && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                return c.b;
            });
        }
        error = engines->deleteAllSnaps(m_job);
        EXPECT_EQ(FXErrorUtil::GetMM(error), c.code) << c.a << "," << c.b;
        EXPECT_EQ(m_job.getStatus(), c.code) << c.a << "," << c.b;
    }
}

// With no OS utility to be had, the plug-ins get none rather than a wrapper
// whose every call-back would go through a null object.
TEST_F(GroupedTest, NoOSUtilityReachesThePlugInsAsNull)
{
    int a = engine("libKxTestEngineA");
    snaps({{1, a}});
    EnginePtr engines = parent();
    // Replaced after the parent is built, yet the plug-in still sees null: the utility is made for
    // the operation, not when the engines are loaded.
    ScopedOSUtilMaker failing([](const OSUtilChoice&) -> KXSnapOSUtil* { return nullptr; });
    TestEngineControl& control = testEngineControl("libKxTestEngineA");
    // A non-null start value, never dereferenced, so that null afterwards proves the handler ran
    // and was given null.
    KXSO::KXOSUtil* given = reinterpret_cast<KXSO::KXOSUtil*>(1);
    control.setHandler("mapSnaps", [&](TestEngineCall& a_call) {
        given = a_call.osUtil;
        return 0;
    });
    engines->mapAllSnaps(m_job);
    EXPECT_EQ(given, nullptr);
}

TEST_F(GroupedTest, MapHoldsTheOperationLockAroundTheGroups)
{
    int a = engine("libKxTestEngineA");
    snaps({{1, a}});
    EnginePtr engines = parent();
    CaptureLog log(3);
    EXPECT_FALSE(engines->mapAllSnaps(m_job).IsError());
    std::vector<std::string> texts = log.texts();
    // A text that is missing yields texts.size(). Once the unlock line is known to be below that,
    // the two comparisons after it also prove that the other lines were found.
    auto at = [&](const std::string& a_text) { return std::find(texts.begin(), texts.end(), a_text) - texts.begin(); };
    long trying = at("###>>> Thread trying to lock for mount(mapall)");
    long got = at("###>>> Thread got the lock mount(mapall)");
    long unlocked = at("###>>> Thread got unlocked for mount(mapall)");
    ASSERT_LT(unlocked, static_cast<long>(texts.size()));
    EXPECT_LT(trying, got);
    EXPECT_LT(got, unlocked);
}

TEST_F(GroupedTest, AChildWithoutTheEntryPointFailsBeforeAnyGroup)
{
    int a = engine("libKxTestEngineA");
    int bare = engine("libKxTestEngineBare");
    // Every loaded child must have the entry point, even one with nothing to do: the operation
    // stops before engine A is called for snapshot 1, which it could have served.
    snaps({{1, a}, {2, bare, 0, 0, 0, 0, 1}});  // the bare engine's only snapshot is retained
    EnginePtr engines = parent();
    CaptureLog log;
    CRoError error = engines->mapAllSnaps(m_job);
    EXPECT_EQ(FXErrorUtil::GetMM(error), 60424);
    EXPECT_EQ(error.AsString(eErrorOutputMessage), "Unable link to function kxso_'mapSnaps'. ");
    EXPECT_EQ(m_job.getStatus(), 60424);
    EXPECT_TRUE(log.contains("Function pointer kxso_'mapSnaps' is failed  to load for this engine"));
    EXPECT_TRUE(callsOf(testEngineControl("libKxTestEngineA"), "mapSnaps").empty());
}

TEST_F(GroupedTest, AGroupWhoseEngineHasNoChildFailsBeforeAnyCall)
{
    int a = engine("libKxTestEngineA");
    // With flag 0x200000 the child is loaded for the third number, the original engine, while the
    // group key uses the second. The key becomes 12_0, and no child answers to engine 12.
    snaps({{1, a}, {2, 12, a, 0x200000}});  // loaded by its original engine, grouped by its own
    EnginePtr engines = parent();
    CRoError error = engines->mapAllSnaps(m_job);
    EXPECT_EQ(FXErrorUtil::GetMM(error), 60424);
    EXPECT_EQ(error.AsString(eErrorOutputMessage), "No engine loaded for engine id [12] of group [12_0]");
    EXPECT_EQ(m_job.getStatus(), 60424);
    EXPECT_TRUE(callsOf(testEngineControl("libKxTestEngineA"), "mapSnaps").empty());
}

TEST_F(GroupedTest, AnOperationTypeOutsideOneToSevenCallsNothing)
{
    int a = engine("libKxTestEngineA");
    snaps({{1, a}});
    m_job.setSnapOpType(9);
    EnginePtr engines = parent();
    CRoError error = engines->reconcileAllSnaps(m_job);
    EXPECT_EQ(FXErrorUtil::GetMM(error), 60500);
    EXPECT_EQ(error.AsString(eErrorOutputMessage), "Operation type [9] cannot be run by engine groups");
    EXPECT_TRUE(callsOf(testEngineControl("libKxTestEngineA"), "reconcileSnaps").empty());
}

TEST_F(GroupedTest, NothingSelectedIsSuccessWithoutLockOrStatus)
{
    int a = engine("libKxTestEngineA");
    snaps({{1, a, 0, 0, 0, 0, 1}});
    EnginePtr engines = parent();
    m_job.setStatus(99);
    CaptureLog log(3);
    EXPECT_FALSE(engines->unmapAllSnaps(m_job).IsError());
    // Unlike a successful run, which writes 0, an empty selection leaves the earlier status
    // standing, so callers must go by the returned error.
    EXPECT_EQ(m_job.getStatus(), 99);
    EXPECT_FALSE(log.contains("###>>>"));
}

TEST_F(GroupedTest, SnapPhaseCarriesTheFoldedResultToReplicas)
{
    int a = engine("libKxTestEngineA", kBothCaps);
    snaps({{1, a}, {2, a, 0, kReplica}});
    m_job.setSnapOpType(6);
    EnginePtr engines = parent();
    testEngineControl("libKxTestEngineA").setResult("snapDevices", 2);
    CRoError error = engines->snapAllDevices(m_job);
    EXPECT_EQ(FXErrorUtil::GetMM(error), 60501);
    EXPECT_EQ(callsOf(testEngineControl("libKxTestEngineA"), "snapDevices"), (std::vector<std::vector<int>>{{1}}));
    // The replica never reached the plug-in; its status follows the folded result of the others,
    // -1 after a failure and 5 after success.
    EXPECT_EQ(m_job.findSnap(2)->getSnapStatus(), -1);

    // The same job runs again, so success must also overwrite the -1 left by the first run.
    testEngineControl("libKxTestEngineA").setResult("snapDevices", 0);
    EXPECT_FALSE(engines->snapAllDevices(m_job).IsError());
    EXPECT_EQ(m_job.findSnap(2)->getSnapStatus(), 5);
}

TEST_F(GroupedTest, ChildrenComeFromTheJobsEngineList)
{
    int a = engine("libKxTestEngineA");
    int b = engine("libKxTestEngineB");
    // Snapshot 1 loads its original engine b, snapshot 2 its own engine a. Snapshot 3 has the flag
    // but original id 0, so its own id 9 is looked up; that has no entry, and this one gap fails
    // the whole request.
    snaps({{1, 12, b, 0x200000}, {2, a, 0, 0}, {3, 9, 0, 0x200000}});
    CaptureLog log;
    CRoError error;
    EXPECT_EQ(KXSnapEngine::getAllSnapEngineInstance(1, m_job, EvEvent(1), &error), nullptr);
    EXPECT_TRUE(log.contains("Invalid EngineId [9] : no entry in engine list for this engine Id."));
    EXPECT_EQ(FXErrorUtil::GetMM(error), 60406);  // the caller learns why, not code 0
    EXPECT_TRUE(log.contains("Loading Original Engine ID from Snap List [" + std::to_string(b) + "]"));
    EXPECT_TRUE(log.contains("Loading Engine ID from  Snap List [" + std::to_string(a) + "]"));

    // A job without snapshots still yields an engine, owned by the caller, and mapping with it
    // succeeds.
    SMVolSnapInfo empty = makeJob(2, {});
    std::unique_ptr<KXSnapEngine> none(KXSnapEngine::getAllSnapEngineInstance(1, empty, EvEvent(1), &error));
    ASSERT_NE(none, nullptr);
    EXPECT_FALSE(none->mapAllSnaps(empty).IsError());
}

TEST(GroupKeys, EngineAndControlHostInByteOrder)
{
    OwnProductFolders folders;  // an engine opens the host-wide engine lock when built
    BareEngine engine(0);
    SMVolSnapInfo job = makeJob(2, {{1, 3, 0, 0, 0, 0, 0, "", 1}, {2, 12, 0, 0, 0, 0, 0, "", 7},
                                    {3, 3, 0, 0, 0, 0, 0, "", 1}, {4, 12, 0, 0, 0, 0, 0, "", -2}});
    CaptureLog log;
    KXEngCoHGroupMap groups;
    engine.prepareKXSOSnapInfoVector(job, groups);
    std::vector<std::string> keys;
    for (auto& entry : groups)
        keys.push_back(entry.first);
    // Keys compare as text, not numbers: "12" sorts before "3", and '-' before '7'. A negative
    // control host forms a group of its own.
    EXPECT_EQ(keys, (std::vector<std::string>{"12_-2", "12_7", "3_1"}));
    std::vector<KXSO::SnapInfo*>& three = groups["3_1"]->getKXSOSnapInfoArray();
    EXPECT_EQ(arrayIds(three.data(), static_cast<int>(three.size())), (std::vector<int>{1, 3}));
    EXPECT_TRUE(log.contains("new Group Created for engineId [3] and controlHostId [1].Added lunId [] to this group"));
    EXPECT_TRUE(log.contains("LunId [] is added to existing group.engineId [3], controlHostId [1] "));
    // Releasing empties the values but keeps the keys. The reference named three points into a
    // released group and must not be used from here on.
    KXSnapEngine::releaseAllArray(groups);
    // Checked before the lookup below, because operator[] adds a null entry for a missing key and
    // would make that check pass by itself.
    EXPECT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups["3_1"], nullptr);
    EXPECT_TRUE(KXSnapEngine::isPartialSnapRequest(13));
    EXPECT_FALSE(KXSnapEngine::isPartialSnapRequest(12));
}

TEST(PrepareAllArray, ReplicaRuleIsPerEngine)
{
    OwnProductFolders folders;  // an engine opens the host-wide engine lock when built
    BareEngine engine(0);
    // Snapshot 1 is a replica on engine 3, which has both bits, and drops out. Snapshot 2 is a
    // replica on engine 4, which has one bit, and stays. Snapshot 3 is no replica, so {2, 3}
    // remain.
    SMVolSnapInfo job = makeJob(6, {{1, 3, 0, kReplica}, {2, 4, 0, kReplica}, {3, 3}});
    addEngine(job, 3, kBothCaps);
    addEngine(job, 4, 0x10000);
    addEngine(job, 3, 0);  // a later record of engine 3 changes nothing
    int count = 0;
    KXSO::SnapInfo** array = engine.prepareAllArray(job, count);
    EXPECT_EQ(arrayIds(array, count), (std::vector<int>{2, 3}));
    KXSnapEngine::releaseArray(array, count);
    EXPECT_EQ(job.getSnapActionFlags(), 0);
}

} // namespace
