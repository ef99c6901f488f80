/*
 * Checks three services of an engine: reading the process's lock switches, finding an engine
 * record by id, and handing out OS utility objects. Each case builds an EngineHome first, whose
 * store holds the settings the engine reads, and then an engine and mostly a job record. A lookup
 * searches the job before the server and adds what the server supplied to the job. Utility objects
 * stay with the engine: the tests never delete them, and a later call may replace the one handed
 * out before.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "CaptureLog.h"
#include "EngineTestSupport.h"
#include "FakeMMSnapService.h"
#include "KXSnapOSUtil.h"
#include "SMVolSnapInfo.h"
#include "osutil/KXSnapOSUtilFactory.h"

namespace {

const EvEvent kEvent(99);

// The lock switches are read once per process: each case runs in a new one.
TEST(EngineLockSwitches, AreReadOnceFromTheFirstGetInstance)
{
    // The threadsafe style runs the test binary again for each exit check, so the child starts
    // with switches that nobody has read yet. The fast style only forks, and the child would
    // inherit whatever this process had already read.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* mapValue;     // null: key absent
        const char* revertValue;
        int map, revert;
        const char* setting;
    };
    // The child reports its switches as exit code 10 + map * 2 + revert. "N" with "YES" gives 10 +
    // 0 * 2 + 1 = 11, and two absent keys give 13, so both switches are on by default. A null
    // setting skips the check of the full text.
    const Case cases[] = {
        {nullptr, nullptr, 1, 1, "SETTING: Map operations will run synchronously. Revert operations will run synchronously"},
        {"Yes", "y", 1, 1, nullptr},
        {"no", "", 0, 0, "SETTING: Map operations will run asynchronously. Revert operations will run asynchronously"},
        {"N", "YES", 0, 1, "SETTING: Map operations will run asynchronously. Revert operations will run synchronously"},
    };
    for (const Case& c : cases) {
        // The child exits with 1 when the second getInstance changed a switch or an awaited log
        // line is absent; the wanted codes run from 10 to 13, so the two cannot be confused. The
        // engines are made only for the reading that getInstance does, and delete accepts a null
        // result.
        EXPECT_EXIT(
            {
                int code = 1;
                {  // gone before the exit, which runs no destructors of this scope
                    EngineHome home;
                    if (c.mapValue)
                        home.store().set("Pellam", "sENGINE_MAPLOCKS", c.mapValue);
                    if (c.revertValue)
                        home.store().set("Pellam", "sENGINE_REVERTLOCKS", c.revertValue);
                    CaptureLog log;
                    delete KXSnapEngine::getInstance(1, engineRecord(1, "Absent"), kEvent, nullptr);
                    int flags = lockMap * 2 + lockRevert;
                    bool lines = !c.setting || log.contains(c.setting);
                    // Later changes wait for the next process.
                    home.store().set("Pellam", "sENGINE_MAPLOCKS", lockMap ? "no" : "yes");
                    delete KXSnapEngine::getInstance(1, engineRecord(1, "Absent"), kEvent, nullptr);
                    lines = lines && log.contains("Map operations will run");
                    code = lockMap * 2 + lockRevert == flags && lines ? 10 + flags : 1;
                }
                std::exit(code);
            },
            ::testing::ExitedWithCode(10 + c.map * 2 + c.revert), "")
            << (c.mapValue ? c.mapValue : "(absent)");
    }
}

TEST(EngineInfoById, ComesFromTheJobFirstThenFromTheCentralServer)
{
    EngineHome home;
    home.store().set("Platform", "nPlatformType", "2");
    CaptureLog log;
    FakeMMSnapService server;
    // Two records share id 4, so the lookup also shows which duplicate wins: the first one in the
    // server's order.
    server.onGetSnapShotEngineList = [](std::vector<SMSnapShotEngineInfo>& a_list, int, MMSnapReply&) {
        a_list = {engineRecord(3, "A"), engineRecord(4, "B"), engineRecord(4, "second")};
        return true;
    };
    KXSnapEngine engine{EvEvent(99)};
    SMVolSnapInfo job;
    job.addSnapShotEngine(engineRecord(9, "InJob"));

    SMSnapShotEngineInfo found;
    EXPECT_TRUE(engine.getSnapEngineInfoById(job, 9, found));
    EXPECT_EQ(found.getSnapEngineDLL(), "InJob");
    EXPECT_TRUE(server.calls().empty());

    EXPECT_TRUE(engine.getSnapEngineInfoById(job, 4, found));
    EXPECT_EQ(found.getSnapEngineDLL(), "B");
    // The record found on the server was added to the job's own list, which grows from one entry
    // to two.
    EXPECT_EQ(job.numOfSnapShotEngine(), 2);
    EXPECT_EQ(server.calls(), (std::vector<FakeMMSnapService::Call>{{"getSnapShotEngineList", 2, {"1"}}}));
    EXPECT_TRUE(log.contains("Adding SnapEngineId [4, vendor4, engine4] to VolSnapInfo engine list"));

    // Id 5 is neither in the job nor in the server's answer. The log names the candidates that
    // were compared on the way, such as id 3.
    EXPECT_FALSE(engine.getSnapEngineInfoById(job, 5, found));
    EXPECT_TRUE(log.contains("Checking SnapEngineId [3] Vendor name [vendor3] Engine Name [engine3]"));
}

TEST(EngineInfoById, AFailedServerCallIsLoggedAndAnswersFalse)
{
    EngineHome home;
    CaptureLog log;
    FakeMMSnapService server;
    server.onGetSnapShotEngineList = [](std::vector<SMSnapShotEngineInfo>&, int, MMSnapReply& a_reply) {
        a_reply = {62001, "server down"};
        return false;
    };
    KXSnapEngine engine{EvEvent(99)};
    SMVolSnapInfo job;
    SMSnapShotEngineInfo found;
    // A failed call does not throw: the reply's code and text go to the log, and the caller sees
    // the same false as for an unknown id.
    EXPECT_FALSE(engine.getSnapEngineInfoById(job, 4, found));
    EXPECT_TRUE(log.contains("getSnapShotEngineList failed with error [62001: server down]"));
    EXPECT_EQ(server.calls().at(0).platformKind, 4);  // neither media server nor client
}

TEST(EngineOSUtil, IsMadeAfreshForEveryCallExceptForAppTypeMinusOne)
{
    EngineHome home;
    KXSnapEngine engine{EvEvent(99)};
    SMVolSnapInfo job;
    job.setJobId(4321);
    job.setAppTypeId(29);
    KXSnapOSUtil* first = engine.getOSUtilObject(job);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->getJobID(), 4321);
    // This call frees the object behind first, so only second may be used from here on.
    KXSnapOSUtil* second = engine.getOSUtilObject(job);
    EXPECT_NE(second, nullptr);  // the first is gone (the sanitizer would see a leak or reuse)
    EXPECT_EQ(second->getVolSnapInfo(), &job);

    // With app type -1 the engine keeps its object, and a repeated call for the same record
    // returns the same pointer.
    job.setAppTypeId(-1);
    KXSnapOSUtil* kept = engine.getOSUtilObject(job);
    EXPECT_EQ(engine.getOSUtilObject(job), kept);
}

// An engine copy kept for a later job (the handler keeps it when the engine
// is unchanged) must not hand the plug-in a utility still bound to the
// earlier job's record, which its caller may have freed.
TEST(EngineOSUtil, AppTypeMinusOneOfAnotherJobGetsAUtilityForItsOwnRecord)
{
    EngineHome home;
    KXSnapEngine engine{EvEvent(99)};
    auto first = std::make_unique<SMVolSnapInfo>();
    first->setJobId(11);
    first->setAppTypeId(-1);
    ASSERT_NE(engine.getOSUtilObject(*first), nullptr);
    // Frees the record that the kept utility is bound to. Handing that utility out for the next
    // job would leave it pointing at freed memory.
    first.reset();

    SMVolSnapInfo second;
    second.setJobId(22);
    second.setAppTypeId(-1);
    KXSnapOSUtil* util = engine.getOSUtilObject(second);
    ASSERT_NE(util, nullptr);
    EXPECT_EQ(util->getVolSnapInfo(), &second);
    EXPECT_EQ(util->getJobID(), 22);
}

TEST(EngineOSUtil, MarksRDMForMapAndUnmapWithPhysicalRDMEnabled)
{
    EngineHome home;
    struct Case {
        int op;
        bool prdm;
        bool active;
    };
    // The operation and the PRDM setting must both fit: operation 4 with the setting on stays
    // inactive, and so does operation 2 with it off.
    const Case cases[] = {{2, true, true}, {3, true, true}, {4, true, false}, {2, false, false}};
    for (const Case& c : cases) {
        KXSnapEngine engine{EvEvent(99)};
        SMVolSnapInfo job;
        job.setAppTypeId(29);
        job.setSnapOpType(c.op);
        job.setPRDMEnabledForOperation(c.prdm);
        EXPECT_EQ(engine.getOSUtilObject(job)->isRDMActive(), c.active) << c.op << c.prdm;
    }
}

TEST(EngineOSUtil, RequestsGetTheNASFamilyWithTheirJobId)
{
    EngineHome home;
    KXSnapEngine engine{EvEvent(99)};
    // A request brings only a job id and no job record, so the app id checked below cannot come
    // from a record's app type.
    KXSnapOSUtil* util = engine.getOSUtilObjectForRequest(555);
    ASSERT_NE(util, nullptr);
    EXPECT_EQ(util->getJobID(), 555);
    EXPECT_EQ(util->getAppID(), 13);
    // Every request gets an object of its own, carrying its own job id.
    EXPECT_EQ(engine.getOSUtilObjectForRequest(556)->getJobID(), 556);
}

// The factory answers null when the chosen variant cannot be built: the
// engine then has no object to hand over, and must not crash.
TEST(EngineOSUtil, AVariantThatCannotBeBuiltGivesNull)
{
    EngineHome home;
    ScopedOSUtilMaker failing([](const OSUtilChoice&) -> KXSnapOSUtil* { return nullptr; });
    KXSnapEngine engine{EvEvent(99)};
    SMVolSnapInfo job;
    job.setAppTypeId(29);
    job.setSnapOpType(2);
    // With this setting a map marks its utility as RDM active, so the engine has to notice the
    // null before it touches the object.
    job.setPRDMEnabledForOperation(true);
    EXPECT_EQ(engine.getOSUtilObject(job), nullptr);
    job.setAppTypeId(-1);
    EXPECT_EQ(engine.getOSUtilObject(job), nullptr);
    // Asked twice, because a request that follows a failed one must cope with having no earlier
    // object.
    EXPECT_EQ(engine.getOSUtilObjectForRequest(7), nullptr);
    EXPECT_EQ(engine.getOSUtilObjectForRequest(7), nullptr);
}

} // namespace
