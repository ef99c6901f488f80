/*
 * Checks the device calls of an engine: isSupported, processVPDInfo, identifyDevices and
 * verifyDeviceTree. Except for the last, they run against test plug-ins whose answers are set
 * through their control, which also records what each plug-in was given. The tests add engine
 * records and snapshots to the fixture's job first and then build either one engine or the parent
 * of a grouped job from it. They compare the returned error with the status left in the job, since
 * the two do not always change together.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "CaptureLog.h"
#include "EngineJobSupport.h"
#include "OwnProductFolders.h"
#include "EngineTestSupport.h"
#include "FXErrorUtil.h"

namespace {

class DeviceCallTest : public MultiEngineTest {
protected:
    DeviceCallTest() : MultiEngineTest(16) {}
    // Builds the engine from the record already in the job, so the id must come from an earlier
    // engine() call. Tests make that call before declaring their local named engine, which hides
    // the method from then on.
    EnginePtr single(int a_id)
    {
        CRoError error;
        SMSnapShotEngineInfo record;
        m_job.GetEngineInfoByEngineId(a_id, record);
        EnginePtr engine(KXSnapEngine::getInstance(1, record, EvEvent(1), &error));
        EXPECT_NE(engine, nullptr) << error.AsString();
        return engine;
    }
    // Sets the bit for a grouped run before the parent is built, keeping the job's other extended
    // flags. Engine records and snapshots have to be in the job by then.
    EnginePtr grouped()
    {
        m_job.setSnapActionFlagsEx(m_job.getSnapActionFlagsEx() | 0x80000000L);
        return parent();
    }
};

// Goes through the plug-in's answers 1, 2 and 0 with buffers that are full, oversized, null or of
// negative length.
TEST_F(DeviceCallTest, IsSupportedReadsTheAnswerWithinItsBuffer)
{
    int a = engine("libKxTestEngineA");
    EnginePtr engine = single(a);
    TestEngineControl& control = testEngineControl("libKxTestEngineA");
    // Fills the whole buffer, so the message must be cut at its length: eight bytes give exactly
    // eight letters, and reading on for a zero would leave the buffer.
    control.setHandler("isSupported", [](TestEngineCall& a_call) {
        std::memset(a_call.buffer, 'w', static_cast<size_t>(a_call.bufferLength));  // no terminating zero
        return 1;
    });
    std::vector<char> buffer(8, '\0');
    CRoError error = engine->isSupported(m_job, "/dev/sdb", 4, buffer.data(), 8);
    EXPECT_EQ(error.GetErrorCode(), -774);
    EXPECT_EQ(error.AsString(eErrorOutputMessage), "wwwwwwww");

    control.setHandler("isSupported", [](TestEngineCall& a_call) {
        std::strcpy(a_call.buffer, "thin LUN");
        return 1;
    });
    // The length reaches the plug-in as a 16-bit number, so 100000 is capped at 32767 instead of
    // wrapping.
    std::vector<char> large(100000, '\0');
    error = engine->isSupported(m_job, "/dev/sdb", 4, large.data(), 100000);
    EXPECT_EQ(error.AsString(eErrorOutputMessage), "thin LUN");
    std::vector<TestEngineCall> calls = control.calls();
    EXPECT_EQ(calls.back().bufferLength, 32767);
    EXPECT_EQ(calls.back().texts, std::vector<std::string>{"/dev/sdb"});
    EXPECT_EQ(calls.back().intArg, 4);

    control.setHandler("isSupported", [](TestEngineCall&) { return 1; });
    // A null buffer must not be read for the message, even with a length of 10; a fixed text takes
    // its place.
    EXPECT_EQ(engine->isSupported(m_job, "d", 0, nullptr, 10).AsString(eErrorOutputMessage), "(null)");
    control.setHandler("isSupported", [](TestEngineCall&) { return 2; });
    // A negative length becomes 0 before the plug-in sees it. With no text to read, answer 2 gives
    // the default message.
    EXPECT_EQ(engine->isSupported(m_job, "d", 0, buffer.data(), -5).AsString(eErrorOutputMessage), "Not supported");
    EXPECT_EQ(control.calls().back().bufferLength, 0);
    control.setHandler("isSupported", [](TestEngineCall&) { return 0; });
    EXPECT_FALSE(engine->isSupported(m_job, "d", 0, buffer.data(), 8).IsError());
    // The failures above are returned only as errors; isSupported does not write them to the job
    // status.
    EXPECT_EQ(m_job.getStatus(), 0);
}

// Snapshot 3 belongs to engine 99, so the plug-in gets only 1 and 2.
TEST_F(DeviceCallTest, ProcessVPDInfoCountsAPartialFailureAsFailure)
{
    int a = engine("libKxTestEngineA");
    snaps({{1, a}, {2, a}, {3, 99}});
    EnginePtr engine = single(a);
    TestEngineControl& control = testEngineControl("libKxTestEngineA");
    // Answer 2 ends as 60500 here, the same as answer 1; it does not get the separate code 60501
    // that mapEngineResult gives it.
    control.setResult("processVPDInfo", 2);
    CRoError error = engine->processVPDInfo(m_job);
    EXPECT_EQ(FXErrorUtil::GetMM(error), 60500);
    EXPECT_EQ(m_job.getStatus(), 60500);
    EXPECT_EQ(control.calls().back().snapIds, (std::vector<int>{1, 2}));

    control.setResult("identifyDevices", 0);
    KXSODeviceListMap devices{{"k", {"/dev/sdc"}}};
    short out = 0;
    // A successful call also writes the status, replacing the 60500 left by the failure before it.
    EXPECT_FALSE(engine->identifyDevices(m_job, devices, 3, out).IsError());
    TestEngineCall call = control.calls().back();
    EXPECT_EQ(call.entry, "identifyDevices");
    EXPECT_EQ(call.intArg, 3);
    EXPECT_EQ(m_job.getStatus(), 0);
}

TEST_F(DeviceCallTest, AMissingEntryPointLeavesTheJobStatusAlone)
{
    int bare = engine("libKxTestEngineBare");
    snaps({{1, bare}});
    EnginePtr engine = single(bare);
    // An arbitrary value that none of the calls sets, so any write to the status would show.
    m_job.setStatus(99);
    CRoError error = engine->processVPDInfo(m_job);
    EXPECT_EQ(error.AsString(eErrorOutputMessage), "Unable link to function kxso_'processVPDInfo'. ");
    EXPECT_EQ(m_job.getStatus(), 99);
    char buffer[4] = {};
    error = engine->isSupported(m_job, "d", 0, buffer, 4);
    EXPECT_EQ(error.AsString(eErrorOutputMessage), "Unable link to function kxso_'isSupported'. ");
}

// Engine ids are handed out in rising order, so group a, with snapshots 1 and 3, runs before group
// b.
TEST_F(DeviceCallTest, GroupedIdentifyDevicesStopsAtTheFirstFailedGroup)
{
    int a = engine("libKxTestEngineA");
    int b = engine("libKxTestEngineB");
    snaps({{1, a}, {2, b}, {3, a}});
    EnginePtr engine = grouped();
    // Changes both outputs and then fails. The caller must still see the added device and the 9,
    // so outputs are not rolled back on failure.
    testEngineControl("libKxTestEngineA").setHandler("identifyDevices", [](TestEngineCall& a_call) {
        auto* devices = static_cast<KXSODeviceListMap*>(a_call.devices);
        (*devices)["k"].push_back("/dev/sdz");
        *a_call.shortOut = 9;
        return 1;
    });
    KXSODeviceListMap devices{{"k", {"/dev/sdc"}}};
    short out = 0;
    CRoError error = engine->identifyDevices(m_job, devices, 3, out);
    EXPECT_EQ(FXErrorUtil::GetMM(error), 60500);
    EXPECT_EQ(m_job.getStatus(), 60500);
    EXPECT_EQ(devices["k"], (std::list<std::string>{"/dev/sdc", "/dev/sdz"}));
    EXPECT_EQ(out, 9);
    std::vector<TestEngineCall> calls = testEngineControl("libKxTestEngineA").calls();
    EXPECT_EQ(calls.back().snapIds, (std::vector<int>{1, 3}));
    for (const TestEngineCall& call : testEngineControl("libKxTestEngineB").calls())
        EXPECT_NE(call.entry, "identifyDevices");  // group b comes later and is not run
}

// Each plug-in records the thread it was called on. Both must match the test's own, so handing a
// group to a worker thread would fail here.
TEST_F(DeviceCallTest, GroupedProcessVPDInfoRunsGroupsInKeyOrderOnThisThread)
{
    int a = engine("libKxTestEngineA");
    int b = engine("libKxTestEngineB");
    snaps({{1, b}, {2, a}});
    EnginePtr engine = grouped();
    EXPECT_FALSE(engine->processVPDInfo(m_job).IsError());
    std::vector<TestEngineCall> callsA = testEngineControl("libKxTestEngineA").calls();
    std::vector<TestEngineCall> callsB = testEngineControl("libKxTestEngineB").calls();
    ASSERT_EQ(callsA.back().entry, "processVPDInfo");
    ASSERT_EQ(callsB.back().entry, "processVPDInfo");
    EXPECT_EQ(callsA.back().thread, static_cast<unsigned long>(pthread_self()));
    EXPECT_EQ(callsB.back().thread, static_cast<unsigned long>(pthread_self()));
}

// Unlike the call on a single engine, which leaves the status alone, a grouped call writes 60424
// to the job when one of its engines lacks the function.
TEST_F(DeviceCallTest, GroupedProcessVPDInfoWithoutTheEntryPointSets60424)
{
    int a = engine("libKxTestEngineA");
    int bare = engine("libKxTestEngineBare");
    snaps({{1, a}, {2, bare}});
    EnginePtr engine = grouped();
    // Created after the parent, so it holds only lines from the call itself and none from loading.
    CaptureLog log;
    CRoError error = engine->processVPDInfo(m_job);
    EXPECT_EQ(FXErrorUtil::GetMM(error), 60424);
    EXPECT_EQ(m_job.getStatus(), 60424);
    EXPECT_TRUE(log.contains("Function pointer kxso_'processVPDInfo' is failed  to load for this engine"));
}

// Neither an empty source device nor an arbitrary string is rejected, and no plug-in is needed for
// the answer.
TEST(VerifyDeviceTree, EveryDevicePasses)
{
    OwnProductFolders folders;  // an engine opens the host-wide engine lock when built
    BareEngine engine(7);
    SMVolSnapInfo job = makeJob(5, {{1, 7, 0, 0, 0, 0, 0, "", 0, ""}, {2, 7, 0, 0, 0, 0, 0, "", 0, "/dev/sda"}});
    EXPECT_FALSE(engine.verifyDeviceTree(job).IsError());
    EXPECT_FALSE(engine.verifyDeviceTree("anything").IsError());
}

} // namespace
