/*
 * Checks the lowest layer between an engine and its plug-in: finding an entry point by its enum
 * value, calling it with an array of snapshots, and turning its integer answer into an error. The
 * fixture loads a fresh engine for each test and captures the log. Calling and mapping are
 * separate steps: callSnapEntryPoint fails only when the function cannot be reached and otherwise
 * passes the raw answer on, which the map functions then translate.
 */
#include <gtest/gtest.h>

#include "CaptureLog.h"
#include "EngineTestSupport.h"
#include "FXErrorUtil.h"
#include "KXSOSnapInfo.h"
#include "KXSnapOSUtil.h"
#include "SMVolSnapInfo.h"
#include "engine/EngineSnapInfo.h"

namespace {

const EvEvent kEvent(88);

class EntryPointTest : public ::testing::Test {
protected:
    EnginePtr load(const std::string& a_variant) { return loadTestEngine(m_home, a_variant, kEvent); }

    EngineHome m_home;
    CaptureLog m_log;
};

// Walks the enum by number, so its values must run from 0 to kKXSOEntryCount - 1 without gaps. The
// second lookup must give the same address as the first.
TEST_F(EntryPointTest, EveryEntryPointResolvesOnceAndIsKept)
{
    EnginePtr engine = load("libKxTestEngine");
    for (int i = 0; i < kKXSOEntryCount; ++i) {
        KXSOEntry entry = static_cast<KXSOEntry>(i);
        void* first = nullptr;
        void* again = nullptr;
        EXPECT_FALSE(engine->getEntryPoint(entry, first, "test").IsError()) << KXSnapEngine::entryPointOperation(entry);
        EXPECT_NE(first, nullptr);
        EXPECT_FALSE(engine->getEntryPoint(entry, again, "test").IsError());
        EXPECT_EQ(first, again);
    }
    EXPECT_STREQ(KXSnapEngine::entryPointOperation(KXSOEntry::MapSnaps), "mapSnaps");
    EXPECT_STREQ(KXSnapEngine::entryPointOperation(KXSOEntry::PruneStorageServices), "pruneStorageServices");
}

TEST_F(EntryPointTest, AMissingEntryPointFailsWith60424AndNoPluginCall)
{
    EnginePtr engine = load("libKxTestEngineBare");
    // A value the test can recognise: it must still be there afterwards, because nothing was
    // called that could answer.
    int result = -1;
    CRoError error = engine->callSnapEntryPoint(KXSOEntry::MapSnaps, nullptr, 0, nullptr, result, "mapSnaps");
    EXPECT_EQ(FXErrorUtil::GetMM(error), 60424);
    EXPECT_EQ(error.AsString(eErrorOutputMessage), "Unable link to function kxso_'mapSnaps'. ");
    EXPECT_EQ(result, -1);
    ASSERT_FALSE(m_log.lines().empty());
    // Loading may log too, so only the last line is looked at.
    EXPECT_EQ(m_log.lines().back().level, -1);
    EXPECT_EQ(m_log.lines().back().text, "Function pointer kxso_'mapSnaps' is failed  to load for this engine");

    void* address = nullptr;
    error = engine->getEntryPoint(KXSOEntry::RevertSnaps, address, "revertSnaps");
    EXPECT_EQ(error.AsString(eErrorOutputMessage), "Unable link to function kxso_'revertSnaps'. ");
    // loadTestEngine resets the control before loading, so the one recorded call is the version
    // query made by the load. The failed lookups add none.
    EXPECT_EQ(testEngineControl("libKxTestEngineBare").entries(), std::vector<std::string>{"version"});
}

// Calls two functions with the same array but different counts, to show that the count, not the
// size of the array, limits what the plug-in sees.
TEST_F(EntryPointTest, ThePluginSeesTheSnapshotsCountAndOSUtilityAndItsAnswerComesBack)
{
    EnginePtr engine = load("libKxTestEngine");
    TestEngineControl& control = testEngineControl("libKxTestEngine");
    SMVolSnapInfo job;
    job.setJobId(88);
    for (int id : {11, 12}) {
        SMSnapInfo snap;
        snap.setSMSnapId(id);
        job.addSnap(snap, false);
    }
    KXSO::SnapInfo* snaps[] = {newEngineSnapInfo(job, 11, kEvent), newEngineSnapInfo(job, 12, kEvent)};
    KXSnapOSUtil* osUtil = engine->getOSUtilObject(job);
    control.setResult("mapSnaps", 2);
    // Writes into the first snapshot from the plug-in's side. Reading it back through snaps[0]
    // below shows that the plug-in works on the caller's objects and not on copies.
    control.setHandler("snapDevices", [](TestEngineCall& a_call) {
        a_call.snaps[0]->setShadowCopyId("shadow-from-plugin");
        return 1;
    });

    int result = -1;
    // An answer of 2 is no error at this level; it only comes back in result.
    ASSERT_FALSE(engine->callSnapEntryPoint(KXSOEntry::MapSnaps, snaps, 2, osUtil, result, "f").IsError());
    EXPECT_EQ(result, 2);
    ASSERT_FALSE(engine->callSnapEntryPoint(KXSOEntry::SnapDevices, snaps, 1, osUtil, result, "f").IsError());
    EXPECT_EQ(result, 1);

    std::vector<TestEngineCall> calls = control.calls();
    ASSERT_EQ(calls.size(), 3u);  // version at load, then the two
    EXPECT_EQ(calls[1].entry, "mapSnaps");
    EXPECT_EQ(calls[1].count, 2);
    EXPECT_EQ(calls[1].snapIds, (std::vector<int>{11, 12}));
    // Converted to the base class first, since the plug-in received a base pointer and the two
    // addresses may differ.
    EXPECT_EQ(calls[1].osUtil, static_cast<KXSO::KXOSUtil*>(osUtil));
    EXPECT_EQ(calls[2].snapIds, std::vector<int>{11});
    char shadow[64] = {};
    short length = sizeof(shadow);
    snaps[0]->getShadowCopyId(shadow, length);
    EXPECT_STREQ(shadow, "shadow-from-plugin");
    for (KXSO::SnapInfo* snap : snaps)
        delete snap;
}

// The same answer means different things to the three mappings. Answer 2 becomes 60501 for a
// single call, 60500 in a series and -50 for isSupported.
TEST(EngineResult, MapsToProductCodes)
{
    struct Case {
        int result, single, series, supported;
    };
    // Only 1 and 2 count as failures. Unknown answers such as 3 and -1 map to 0 just like success,
    // so a new failure value would need its own case in all three functions.
    const Case cases[] = {{0, 0, 0, 0}, {1, 60500, 60500, -774}, {2, 60501, 60500, -50}, {3, 0, 0, 0}, {-1, 0, 0, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(KXSnapEngine::mapEngineResult(c.result, "f", 1).GetErrorCode(), c.single) << c.result;
        EXPECT_EQ(KXSnapEngine::mapSeriesResult(c.result, "f", 1).GetErrorCode(), c.series) << c.result;
        EXPECT_EQ(KXSnapEngine::mapIsSupportedResult(c.result, "busy", "f", 1).GetErrorCode(), c.supported)
            << c.result;
    }
    // Without a text from the plug-in, answer 2 falls back to a readable message, while answer 1
    // shows "(null)".
    EXPECT_EQ(KXSnapEngine::mapIsSupportedResult(2, nullptr, "f", 1).AsString(eErrorOutputMessage), "Not supported");
    EXPECT_EQ(KXSnapEngine::mapIsSupportedResult(1, "busy", "f", 1).AsString(eErrorOutputMessage), "busy");
    EXPECT_EQ(KXSnapEngine::mapIsSupportedResult(1, nullptr, "f", 1).AsString(eErrorOutputMessage), "(null)");
}

} // namespace
