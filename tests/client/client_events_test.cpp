/*
 * Runs the client against fakes and checks which events it posts, with which arguments, and what
 * it hands to the job system as a pending reason. A test builds a job, passes it to initialize and
 * then calls postInfoEvent or setJPR. The client works on the caller's record, so changes made to
 * the job after initialize still reach it. Errors have to be set at that point, because initialize
 * clears the ones already there. The last test covers the log dump, which depends on a configured
 * level.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CaptureLog.h"
#include "ClientJobs.h"
#include "FakeAppManager.h"
#include "FakeJobSystem.h"
#include "FakeMMSnapService.h"
#include "KXSnapClientAPIInternal.h"
#include "MMS2BaseError.h"
#include "MemoryConfigStore.h"

namespace {

// Members are built in order and destroyed in reverse, so the fakes exist before the client and
// outlive it. They are not passed to the client; declaring them is enough for it to use them.
struct Events : ::testing::Test {
    FakeMMSnapService service;
    FakeAppManager apps;
    FakeEventService events;
    FakeJobService jobs;
    MemoryConfigStore config;
    CaptureLog log;
    KXSnapClientAPIInternal client;

    void SetUp() override
    {
        apps.clientNames[3] = "src";
        apps.clientNames[7] = "mnt";
    }
    std::vector<unsigned int> ids()
    {
        std::vector<unsigned int> out;
        for (const auto& posted : events.posted())
            out.push_back(posted.messageId);
        return out;
    }
    static std::string text(const FakeEventService::Posted& a_posted, size_t a_index)
    {
        return ArgumentInfo::textOf(a_posted.arguments.at(a_index));
    }
};

void fail(SMVolSnapInfo& a_job, int a_volumeId) { a_job.findVolume(a_volumeId)->setErrorCode(60408); }

} // namespace

// Three volumes give two events because they are grouped by subclient and array: volumes 1 and 2
// share ARRAY-A, volume 3 is on ARRAY-B. The error on volume 2 makes the first group post
// 0x200001F7 although 0x200001F8 was passed in; the second group keeps 0x200001F8.
TEST_F(Events, CreatePostsOncePerSubclientAndArrayAndAnyFailureCounts)
{
    SMVolSnapInfo job = validClientJob(3);
    SMControlHostInfo arrayB;
    arrayB.setControlHostId(2);
    arrayB.setSMArrayId("ARRAY-B");
    job.addControlHost(arrayB);
    job.findSnap(103)->setControlHostId(2);
    job.setSubClientNameStr(5, "sc5");
    client.initialize(99, "x", job);  // resets errors: fail afterwards
    fail(job, 2);                     // second volume of the pair on array A
    EXPECT_TRUE(client.postInfoEvent(SM_OP_CREATE, 0x200001F8));
    auto posted = events.posted();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].messageId, 0x200001F7u);
    EXPECT_EQ(posted[0].severity, EvSeverity::Major);
    EXPECT_EQ(text(posted[0], 0), "sc5");
    EXPECT_EQ(text(posted[0], 1), "ARRAY-A");
    EXPECT_EQ(ArgumentInfo::intOf(posted[0].arguments.at(2)), 500);
    EXPECT_EQ(text(posted[0], 3), "src");
    EXPECT_EQ(text(posted[0], 4), "Engine10");
    EXPECT_EQ(posted[1].messageId, 0x200001F8u);
    EXPECT_EQ(text(posted[1], 1), "ARRAY-B");
    EXPECT_EQ(posted[0].jobId, 500);
}

TEST_F(Events, CreateOnNativeWithoutArrayNameSaysNativeLocal)
{
    SMVolSnapInfo job = validClientJob(1);
    job.findControlHost(1)->setSMArrayId("");
    job.snapEngineListBegin()->setSnapEngineName("Native");
    apps.subclientNames[5] = "fromManager";
    client.initialize(99, "x", job);
    EXPECT_TRUE(client.postInfoEvent(SM_OP_CREATE, 0x200001F8));
    ASSERT_EQ(events.posted().size(), 1u);
    EXPECT_EQ(text(events.posted()[0], 0), "fromManager");
    EXPECT_EQ(text(events.posted()[0], 1), "Native local");
}

TEST_F(Events, PerVolumeEventsFollowTheIdAndOutcome)
{
    // The id passed in selects the pair and the volume's error selects the member. With volume 2
    // failed, a delete asked for 0x2000017F posts 0x2000017E, 0x2000017F, 0x2000017E, but asked
    // for 0x2000017E it posts that id three times. Mount and unmount post for the failed volumes
    // alone. The unknown id 0x12345 posts nothing, yet the call still returns true.
    struct Case {
        SnapShotOpType opType;
        int eventId;
        std::vector<int> failed;
        std::vector<unsigned int> want;
    } cases[] = {
        {SM_OP_MOUNT, 0x20000178, {1, 3}, {0x20000178, 0x20000178}},
        {SM_OP_MOUNT, 0x20000177, {1, 3}, {}},
        {SM_OP_UNMOUNT, 0x2000017B, {2}, {0x2000017B}},
        {SM_OP_DELETE, 0x2000017F, {2}, {0x2000017E, 0x2000017F, 0x2000017E}},
        {SM_OP_DELETE_REMOTE, 0x2000017F, {2}, {0x2000017E, 0x2000017F, 0x2000017E}},
        {SM_OP_DELETE, 0x2000017E, {2}, {0x2000017E, 0x2000017E, 0x2000017E}},
        {SM_OP_REVERT, 0x2000017D, {1}, {0x2000017D, 0x2000017C, 0x2000017C}},
        {SM_OP_REVERT, 0x200001A6, {3}, {0x200001A5, 0x200001A5, 0x200001A6}},
        {SM_OP_REVERT, 0x12345, {3}, {}},
        {SM_OP_RECON, 0x12345, {3}, {}},
    };
    for (const Case& c : cases) {
        // The newest event fake receives the posts, so this one stands in for the fixture's and
        // each case starts with an empty list.
        FakeEventService local;
        SMVolSnapInfo job = validClientJob(3);
        client.initialize(99, "x", job);
        for (int id : c.failed)
            fail(job, id);
        EXPECT_TRUE(client.postInfoEvent(c.opType, c.eventId)) << c.opType;
        std::vector<unsigned int> got;
        for (const auto& posted : local.posted())
            got.push_back(posted.messageId);
        EXPECT_EQ(got, c.want) << c.opType << " " << std::hex << c.eventId;
    }
}

TEST_F(Events, MountFailureArgumentsNameTheMountHost)
{
    SMVolSnapInfo job = validClientJob(1);
    client.initialize(99, "x", job);
    fail(job, 1);
    client.postInfoEvent(SM_OP_MOUNT, 0x20000178);
    ASSERT_EQ(events.posted().size(), 1u);
    EXPECT_EQ(text(events.posted()[0], 0), "/data1");
    EXPECT_EQ(text(events.posted()[0], 3), "mnt");
    EXPECT_EQ(events.posted()[0].arguments.size(), 8u);
}

TEST_F(Events, TypesWithoutEventsFailUnlessTheJobIsEmpty)
{
    // With volumes present these types make the call fail; with an empty job the same types
    // succeed, since there is nothing to report.
    for (SnapShotOpType opType : {SM_OP_PREPARE, SM_OP_PREPARE_REMOTE, SM_OP_DBUPDATE, SM_OP_GET}) {
        SMVolSnapInfo job = validClientJob(2);
        client.initialize(99, "x", job);
        EXPECT_FALSE(client.postInfoEvent(opType, 0x2000017E)) << opType;
        SMVolSnapInfo empty;
        client.initialize(99, "x", empty);
        EXPECT_TRUE(client.postInfoEvent(opType, 0x2000017E)) << opType;
    }
    EXPECT_TRUE(events.posted().empty());
}

TEST_F(Events, SetJPRWithTextPostsThePendingReasonEvent)
{
    config.set("Platform", "sRavonnerHostName", "cs1");
    SMVolSnapInfo job = validClientJob(1);
    client.initialize(99, "x", job);
    // The reason goes out twice under 0x20000188: to the job system, on a session opened with the
    // configured host and job 500, and as an ordinary event. Argument 0 is the event form of the
    // error code, argument 1 the custom text.
    EXPECT_TRUE(client.setJPR(60114, "boom"));
    ASSERT_EQ(jobs.sessions().size(), 1u);
    EXPECT_EQ(jobs.sessions()[0].host, "cs1");
    EXPECT_EQ(jobs.sessions()[0].jobId, 500);
    ASSERT_EQ(jobs.causes().size(), 1u);
    EXPECT_EQ(jobs.causes()[0].eventId, 0x20000188u);
    EXPECT_EQ(jobs.causes()[0].messageType, 300);
    EXPECT_EQ(ArgumentInfo::textOf(jobs.causes()[0].arguments.at(1)), "boom");
    ASSERT_EQ(ids(), (std::vector<unsigned int>{0x20000188}));
    EXPECT_EQ(ArgumentInfo::intOf(events.posted()[0].arguments.at(0)),
              static_cast<int>(MMS2BaseError::getEvEventErrorCodeID(60114)));
    EXPECT_TRUE(log.contains("JPR Set - Error [60114, boom] Custom Error [boom]"));
}

TEST_F(Events, SetJPRPicksItsCustomText)
{
    SMVolSnapInfo job = validClientJob(1);
    job.setErrorString("lost");
    job.snapListBegin()->setErrorString("x");
    job.volumeListBegin()->setErrorString("y");
    // initialize resets errors: make the record current without it.
    client.initialize(99, "x", job);
    job.setErrorString("lost");
    job.snapListBegin()->setErrorString("x");
    job.volumeListBegin()->setErrorString("y");
    // 60609 ignores the passed text and wraps the record's own error instead.
    client.setJPR(60609, "anything");
    EXPECT_EQ(ArgumentInfo::textOf(jobs.causes().back().arguments.at(1)),
              "Snap not present, possbily got deleted during reboot. Unpick snap and retry backup copy. Error{lost}");
    // With no text passed, the first snapshot's error is used before the volume's, so x wins over
    // y.
    client.setJPR(60100, "");
    EXPECT_EQ(ArgumentInfo::textOf(jobs.causes().back().arguments.at(1)), "x");
    // Now both are empty. The record still says lost, but for 60100 that is no fallback, so the
    // mapped code becomes the event itself, without arguments.
    job.snapListBegin()->setErrorString("");
    job.volumeListBegin()->setErrorString("");
    client.setJPR(60100, "");
    EXPECT_EQ(jobs.causes().back().eventId, MMS2BaseError::getEvEventErrorCodeID(60100));
    EXPECT_TRUE(jobs.causes().back().arguments.empty());
}

TEST_F(Events, SetJPRReturnsWhatTheJobSystemAnswered)
{
    SMVolSnapInfo job = validClientJob(1);
    client.initialize(99, "x", job);
    jobs.setPendingCauseOk = false;
    EXPECT_FALSE(client.setJPR(60100, std::string("t")));
    ArgumentInfo arguments;
    arguments.add("local");
    EXPECT_FALSE(client.setJPR(60154, &arguments));
    EXPECT_TRUE(log.contains("Failed to set JPR for Job Id [500] Err [60154]"));
    jobs.setPendingCauseOk = true;
    EXPECT_TRUE(client.setJPR(60154, &arguments));
    EXPECT_EQ(ArgumentInfo::textOf(jobs.causes().back().arguments.at(0)), "local");
    jobs.initializeOk = false;
    EXPECT_FALSE(client.setJPR(60100, std::string("t")));
}

TEST_F(Events, SetJPRNeedsAJob)
{
    SMVolSnapInfo job = validClientJob(1);
    job.setJobId(0);
    client.initialize(99, "x", job);
    EXPECT_FALSE(client.setJPR(60100, std::string("t")));
    // The cast names the overload that takes ready-made arguments. Both overloads give up on job
    // id 0 before opening a session.
    EXPECT_FALSE(client.setJPR(60100, static_cast<const ArgumentInfo*>(nullptr)));
    EXPECT_TRUE(jobs.sessions().empty());
}

TEST_F(Events, DumpFollowsTheDebugLevel)
{
    struct Case {
        const char* level;
        bool begin, end;
    } cases[] = {{"1", true, true}, {"2", true, false}, {"4", false, true}, {"3", false, false}, {"0", false, false}};
    SMVolSnapInfo job = validClientJob(1);
    for (const Case& c : cases) {
        // The level is read again for later dumps, since one client sees these values in turn. It
        // does not act as a bit mask: 1 gives both dumps, 2 the begin, 4 the end, and 3 neither.
        config.set("~EventManager/", "KXSnapClientAPI", c.level);
        log.clear();
        client.dumpVolSnapInfo(job, "T", KXSCA_LOG_BEGIN);
        client.dumpVolSnapInfo(job, "T", KXSCA_LOG_END);
        EXPECT_EQ(log.contains("################ BEGIN - T ################"), c.begin) << c.level;
        EXPECT_EQ(log.contains("################ END   - T ################"), c.end) << c.level;
    }
}
