/*
 * Checks the handler's bookkeeping rather than its engine work: error code and text, status on
 * jobs and volumes, the record check, dumps, the database update and the platform type. The plain
 * tests build a handler of their own, while those on HandlerCoreTest first bind a job to m_handler
 * and then read the outcome from that job, the captured log or the fake server. The handler writes
 * straight into the bound job, so the job has to stay alive for the calls that follow. Expected
 * texts are mostly taken from the error catalogue, so rewording a message there leaves those tests
 * valid.
 */
#include <gtest/gtest.h>

#include "FakeMMSnapService.h"
#include "HandlerTestSupport.h"
#include "MMS2BaseError.h"
#include "MemoryConfigStore.h"
#include "RIRISnapHandler.h"
#include "SMVolSnapInfo2.h"

namespace {

// Turns a null text into an empty string, because constructing a std::string from a null pointer
// is undefined behaviour.
std::string catalogue(int a_code)
{
    const char* text = MMS2BaseError::getText(a_code);
    return text ? text : "";
}

// The handler's record services work on the record of the current request:
// the tests bind one through a pre-create initialisation (no request line,
// no OS utility) of a job whose engine is a test plug-in.
class HandlerCoreTest : public HandlerTest {
protected:
    // ASSERT_TRUE returns from this function alone, so after a failed initialisation the test is
    // marked as failed but its body still runs on.
    void bind(SMVolSnapInfo& a_job) { ASSERT_TRUE(m_handler->initialize(SM_OP_PRECREATE, "test", a_job)); }
};

TEST(HandlerFacade, BuiltAndDestroyedWithoutARequest)
{
    RIRISnapHandler handler;
    EXPECT_TRUE(handler.init());
    EXPECT_EQ(handler.getErrCode(), 0);
    // The non-empty start value shows that the text is overwritten even when there is no error to
    // report.
    std::string text = "x";
    EXPECT_EQ(handler.getErrCodeAndStr(text), 0);
    EXPECT_EQ(text, "");
}

TEST(HandlerFacade, EngineLookUpGoesToTheCentralServer)
{
    FakeMMSnapService server;
    server.onGetSnapShotEngineList = [](std::vector<SMSnapShotEngineInfo>& a_list, int, MMSnapReply&) {
        // Two records share id 9, so the answer "first" proves that the earliest match in the list
        // is taken; record 3 in front of them proves that other ids are skipped.
        a_list = {engineRecord(3, "a"), engineRecord(9, "first"), engineRecord(9, "second")};
        return true;
    };
    RIRISnapHandler handler;
    SMSnapShotEngineInfo engine;
    EXPECT_TRUE(handler.getEngineInfoByEngineID(9, engine));
    EXPECT_EQ(engine.getSnapEngineDLL(), "first");
    EXPECT_FALSE(handler.getEngineInfoByEngineID(4, engine));
    // Two look-ups give two server calls, so the list from the first one is not reused for the
    // second.
    EXPECT_EQ(server.names(), (std::vector<std::string>{"getSnapShotEngineList", "getSnapShotEngineList"}));
    EXPECT_EQ(server.calls()[0].args, std::vector<std::string>{"1"});
}

TEST(HandlerFacade, WithoutACentralServerTheEngineLookUpFails)
{
    // With no fake service set up, the look-up ends in the client's own error, and the handler
    // logs it and returns false.
    CaptureLog log;
    RIRISnapHandler handler;
    SMSnapShotEngineInfo engine;
    EXPECT_FALSE(handler.getEngineInfoByEngineID(9, engine));
    EXPECT_TRUE(log.contains("getSnapShotEngineList failed: [62999:No central server is configured on this host"));
}

TEST(HandlerErrors, TheDetailFollowsTheCatalogueTextUntilTheCodeIsAskedFor)
{
    RIRISnapHandlerInternal handler;
    struct Case {
        const char* detail;
        std::string want;
    };
    // A null detail adds nothing, while an empty one still adds " Error[]"; the two must not be
    // treated alike.
    const Case kCases[] = {
        {nullptr, catalogue(60409)},
        {"", catalogue(60409) + " Error[]"},
        {"x", catalogue(60409) + " Error[x]"},
    };
    for (const Case& c : kCases) {
        handler.setErrorCode(60409, c.detail);
        EXPECT_EQ(handler.getErrCode(), 60409);
        EXPECT_EQ(handler.errStr(), c.want);
    }
    std::string text;
    // Asking for code and text together hands out the bare catalogue text and also drops the
    // detail from the handler, so errStr() has to be read before this call if the detail matters.
    EXPECT_EQ(handler.getErrCodeAndStr(text), 60409);
    EXPECT_EQ(text, catalogue(60409));
    // Without this check, two empty strings would satisfy the comparison above.
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(handler.errStr(), catalogue(60409));
}

TEST(HandlerErrors, SetLoggerNullGoesBackToTheHandlersOwn)
{
    RIRISnapHandlerInternal handler;
    const EvEvent* own = handler.logger();
    EvEvent caller(77);
    handler.setLogger(&caller);
    EXPECT_EQ(handler.logger(), &caller);
    handler.setLogger(nullptr);
    EXPECT_EQ(handler.logger(), own);
}

TEST(HandlerErrors, StatusLandsNowhereWithoutARecord)
{
    RIRISnapHandlerInternal handler;
    handler.setStatusAndErrorCode(60407, 60402);  // nothing to write on, nothing breaks
    SMVolumeInfo volume;
    // This overload writes to the volume it is given, so it works without a bound job.
    handler.setStatusAndErrorCode(-1, 60410, volume);
    EXPECT_EQ(volume.getStatus(), -1);
    EXPECT_EQ(volume.getErrorCode(), 60410);
    EXPECT_EQ(volume.getErrorString(), catalogue(60410));
}

TEST_F(HandlerCoreTest, StatusAndErrorGoOnTheJobRecordWith60435KeepingTheHandlersText)
{
    SMVolSnapInfo job = jobOf(5, placeEngine());
    bind(job);
    m_handler->setStatusAndErrorCode(60407, 60402);
    EXPECT_EQ(job.getStatus(), 60407);
    EXPECT_EQ(job.getErrorCode(), 60402);
    EXPECT_EQ(job.getErrorString(), catalogue(60402));

    // For 60435 the job takes the handler's current text, detail included, instead of the
    // catalogue text. The error must therefore be set on the handler before the status is written.
    m_handler->setErrorCode(60435, "package missing");
    m_handler->setStatusAndErrorCode(60406, 60435);
    EXPECT_EQ(job.getErrorString(), m_handler->errStr());
    EXPECT_NE(job.getErrorString().find("package missing"), std::string::npos);

    // The detail alone is 3000 characters long, which forces the text on the record to be cut to
    // 2047.
    m_handler->setErrorCode(60435, std::string(3000, 'z').c_str());
    m_handler->setStatusAndErrorCode(60406, 60435);
    EXPECT_EQ(job.getErrorString().size(), 2047u);
}

TEST_F(HandlerCoreTest, MountStatusFor98FollowsTheFailedSnapshots)
{
    SMVolSnapInfo job = jobOf(5, placeEngine(), 3);
    // Snapshot 1 counts as failed through its error code and snapshot 3 through its status 21.
    // Volumes 1 and 3 therefore take the requested 98, while volume 2, whose snapshot shows
    // neither sign, gets 99.
    job.findSnap(1)->setErrorCode(5);
    job.findSnap(3)->setSnapStatus(21);
    bind(job);
    EXPECT_TRUE(m_handler->updateMountStatus(98));
    EXPECT_EQ(job.findVolume(1)->getMountStatus(), 98);
    EXPECT_EQ(job.findVolume(2)->getMountStatus(), 99);
    EXPECT_EQ(job.findVolume(3)->getMountStatus(), 98);
    // Status 59 is not split this way: the three volumes get it whatever their snapshots say.
    EXPECT_TRUE(m_handler->updateMountStatus(59));
    for (int id : {1, 2, 3})
        EXPECT_EQ(job.findVolume(id)->getMountStatus(), 59);
}

TEST_F(HandlerCoreTest, AnInconsistentRecordIsRefusedWithTheFailureAndDumpLines)
{
    SMVolSnapInfo job = jobOf(5, placeEngine());
    bind(job);
    // The mapping points at volume 44, which the job does not contain, and that makes the record
    // inconsistent.
    SMVolSnapMapInfo dangling;
    dangling.setSMVolSnapMapId(9);
    dangling.setSMVolumeId(44);
    dangling.setSMSnapId(1);
    job.addVolSnapMap(dangling, false);
    EXPECT_FALSE(m_handler->checkSMVolSnapInfoObjectForDB());
    EXPECT_EQ(m_handler->getErrCode(), -1);
    EXPECT_EQ(levelOf(m_log, "Inconsistent Data in SMVolSnapInfo object. Err [-1:"), -1);
    EXPECT_EQ(levelOf(m_log, "SMVolSnapInfo Dump - <<["), -1);
}

TEST_F(HandlerCoreTest, DumpsAreSwitchedOnPerTag)
{
    SMVolSnapInfo job = jobOf(5, placeEngine());
    bind(job);
    m_home.store().set("~EventManager/", "SM_DumpVolSnap_KXSH_PREPARE", "1");
    m_home.store().set("~EventManager/", "SM_DumpVolSnap_KXSH_CREATE", "0");
    // A null tag, an empty tag and a tag stored as "0" must each leave the dump off. The cast
    // gives the list one element type, which a bare nullptr beside string literals would prevent.
    for (const char* tag : {static_cast<const char*>(nullptr), "", "SM_DumpVolSnap_KXSH_CREATE"}) {
        m_log.clear();
        m_handler->dumpVolumeSnaps(tag);
        EXPECT_FALSE(m_log.contains("SMVolSnapInfo Dump")) << (tag ? tag : "null");
    }
    m_handler->dumpVolumeSnaps("SM_DumpVolSnap_KXSH_PREPARE");
    ASSERT_FALSE(m_log.lines().empty());
    EXPECT_EQ(m_log.lines().back().function, "SNAPMGR ");
    EXPECT_EQ(m_log.lines().back().level, 0);
}

TEST_F(HandlerCoreTest, DatabaseUpdate)
{
    FakeMMSnapService server;
    SMVolSnapInfo job = jobOf(5, placeEngine());
    bind(job);

    // In this mode the update counts as successful without the server being contacted.
    job.setOpMode(SM_OPMODE_HARDWARE);
    EXPECT_TRUE(m_handler->updateVolSnapInfo());
    EXPECT_TRUE(server.calls().empty());
    EXPECT_TRUE(m_log.contains("OpMode is set as HW Only. Skipping DB Update ..."));

    job.setOpMode(SM_OPMODE_HARDWARE_DBUPDATE);
    // The code and message of the server's reply become the handler's error as they stand.
    server.onUpdateVolumeSnaps = [](SMVolSnapInfo&, MMSnapReply& a_reply) {
        a_reply = {60199, "database refused"};
        return false;
    };
    EXPECT_FALSE(m_handler->updateVolSnapInfo());
    EXPECT_EQ(m_handler->getErrCode(), 60199);
    EXPECT_EQ(m_handler->errStr(), "database refused");
    EXPECT_TRUE(m_log.contains(
        "Failed to update Volume Snaps. Err [60199:database refused]. VolSnapInfo Status-[0] Err-[0:]."));

    server.onUpdateVolumeSnaps = [](SMVolSnapInfo&, MMSnapReply&) { return true; };
    EXPECT_TRUE(m_handler->updateVolSnapInfo());
    // One refused and one accepted update make two calls; the hardware-only update added none.
    ASSERT_EQ(server.calls().size(), 2u);
    EXPECT_EQ(server.calls()[1].platformKind, 4);

    // The metadata refers to id 99, which the job lacks, so the update fails before the server is
    // reached and the call count stays at 2.
    SMMetaDataInfo orphan;
    orphan.setMetaDataId(3);
    orphan.setRefType(1);
    orphan.setRefId(99);
    job.addMetaData(orphan, false);
    EXPECT_FALSE(m_handler->updateVolSnapInfo());
    EXPECT_EQ(server.calls().size(), 2u);
}

TEST(HandlerPlatform, PlatformTypeFromTheMask)
{
    MemoryConfigStore store;
    RIRISnapHandlerInternal handler;
    struct Case {
        const char* mask;
        int want;
    };
    // Mask 3 has the bits 1 and 2 set and gives 1, so bit 1 takes precedence; mask 0 has no bit
    // set and gives the same result as mask 4.
    const Case kCases[] = {{"1", 1}, {"3", 1}, {"2", 2}, {"4", 4}, {"0", 4}};
    for (const Case& c : kCases) {
        store.set("Platform", "nPlatformType", c.mask);
        EXPECT_EQ(handler.getPlatformType(), c.want) << c.mask;
    }
}

} // namespace
