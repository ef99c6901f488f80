/*
 * Drives creation, removal and listing of test clones against scripted fakes. The client turns
 * creation into a mountVolumes request and removal into an unmountVolumes request, and records the
 * state in the job's action flags. Failed mounts and unmounts also leave an event and a pending
 * cause, which the fake event and job services collect. Tests that create and then remove use one
 * job record for both, so removal starts from the state that creation left.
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

struct TestClones : ::testing::Test {
    FakeMMSnapService service;
    FakeAppManager apps;
    FakeEventService events;
    FakeJobService jobs;
    MemoryConfigStore config;
    CaptureLog log;
    KXSnapClientAPIInternal client;

    // Names for client ids used by the jobs and requests below; the list requests, for instance,
    // have 3 as source and 8 as target.
    void SetUp() override
    {
        apps.clientNames[3] = "src";
        apps.clientNames[7] = "mnt";
        apps.clientNames[8] = "tgt";
    }
    // The central server answers every phase request with a_ok; a failure
    // comes back on every volume too.
    void answer(bool a_ok)
    {
        // The flag a_ok is captured by value because the handler is stored and runs after answer()
        // has returned.
        service.onVolSnapRequest = [a_ok](const std::string&, SMVolSnapInfo& a_record, MMSnapReply& a_reply) {
            if (!a_ok) {
                a_reply.code = 60409;
                a_reply.text = "mount failed there";
                for (auto it = a_record.volumeListBegin(); it != a_record.volumeListEnd(); ++it)
                    it->setErrorCode(60409);
            }
            return a_ok;
        };
    }
    // Keeps the order of posting, so a test can also check which failure came first.
    std::vector<unsigned int> eventIds()
    {
        std::vector<unsigned int> out;
        for (const auto& posted : events.posted())
            out.push_back(posted.messageId);
        return out;
    }
};

} // namespace

TEST_F(TestClones, CreationMarksTheJobAndRemovalKeepsOnlyTheMark)
{
    answer(true);
    SMVolSnapInfo job = validClientJob(2);
    job.setSnapActionFlags(0x80);
    ASSERT_TRUE(client.createTestCloneEnvs(job)) << log.contains("Failed");
    // 0x1880 is the caller's 0x80 plus 0x800 and 0x1000 added by creation. Removal below reduces
    // this to 0x800, dropping the caller's bit too.
    EXPECT_EQ(job.getSnapActionFlags(), 0x1880);
    for (auto it = job.volumeListBegin(); it != job.volumeListEnd(); ++it)
        EXPECT_EQ(it->getVolumeFlags() & 0x800, 0x800);
    EXPECT_EQ(job.getRemoteOpStatus(), SM_ROS_COMPLETE);
    // Compares the whole list, so an additional request to the server would fail the test as well.
    EXPECT_EQ(service.names(), (std::vector<std::string>{"mountVolumes"}));
    EXPECT_TRUE(events.posted().empty());  // mounts report only the volumes that failed
    EXPECT_TRUE(log.contains("Request for createTestCloneEnvs Succeeded. Status [0]."));

    ASSERT_TRUE(client.deleteTestCloneEnvs(job));
    EXPECT_EQ(job.getSnapActionFlags(), 0x800);
    EXPECT_EQ(service.names(), (std::vector<std::string>{"mountVolumes", "unmountVolumes"}));
    EXPECT_TRUE(log.contains("Request for deleteTestCloneEnvss Succeeded. Status [0]."));
    EXPECT_TRUE(jobs.causes().empty());
}

TEST_F(TestClones, ANamedMountHostReplacesTheVolumesHostIds)
{
    answer(true);
    apps.clientIdsByName["proxy1"] = {0, 8, ""};
    SMVolSnapInfo job = validClientJob(2);
    job.setMountHostName("proxy1");
    // Volume 2 already has a host id of its own. The id found for the name, 8, replaces it instead
    // of causing a mismatch error.
    job.findVolume(2)->setMountHostId(3);
    ASSERT_TRUE(client.createTestCloneEnvs(job));
    EXPECT_EQ(job.findVolume(1)->getMountHostId(), 8);
    EXPECT_EQ(job.findVolume(2)->getMountHostId(), 8);

    // No id is registered for this name, so the lookup fails. The request list still holds just
    // the first job's mount, and the failure leaves one pending cause.
    SMVolSnapInfo unknown = validClientJob(1);
    unknown.setMountHostName("nowhere");
    EXPECT_FALSE(client.createTestCloneEnvs(unknown));
    EXPECT_EQ(unknown.getErrorCode(), 60126);
    EXPECT_EQ(unknown.getSnapActionFlags() & 0x800, 0x800);  // marked before validation
    EXPECT_EQ(service.names(), (std::vector<std::string>{"mountVolumes"}));
    ASSERT_EQ(jobs.causes().size(), 1u);
    EXPECT_TRUE(log.contains("Request for createTestCloneEnvs Failed. Status [-1]."));
}

// With operation mode 2 the outcome goes out as a single updateVolumeSnaps request. The remote
// status does not become complete, unlike after a real mount.
TEST_F(TestClones, DatabaseOnlyCreationWritesTheOutcomeWithoutMounting)
{
    service.onUpdateVolumeSnaps = [](SMVolSnapInfo&, MMSnapReply&) { return true; };
    SMVolSnapInfo job = validClientJob(1);
    job.setOpMode(static_cast<SMOpMode>(2));
    EXPECT_TRUE(client.createTestCloneEnvs(job));
    EXPECT_EQ(service.names(), (std::vector<std::string>{"updateVolumeSnaps"}));
    EXPECT_TRUE(events.posted().empty());
    EXPECT_NE(job.getRemoteOpStatus(), SM_ROS_COMPLETE);
}

TEST_F(TestClones, AFailedMountOrUnmountPostsOneFailureEventAndAReason)
{
    answer(false);
    SMVolSnapInfo job = validClientJob(1);
    EXPECT_FALSE(client.createTestCloneEnvs(job));
    // Removal is tried on the job whose creation just failed; it fails in its own right and adds a
    // second event and a second cause.
    EXPECT_FALSE(client.deleteTestCloneEnvs(job));
    std::vector<unsigned int> ids;
    // Without this filter the events that accompany the two pending causes would mix with the
    // mount and unmount events and break the exact comparison.
    for (unsigned int id : eventIds())
        if (id != 0x20000188)  // the pending reasons' own event
            ids.push_back(id);
    EXPECT_EQ(ids, (std::vector<unsigned int>{0x20000178, 0x2000017B}));
    EXPECT_EQ(jobs.causes().size(), 2u);
    EXPECT_TRUE(log.contains("Request for createTestCloneEnvs Failed."));
    EXPECT_TRUE(log.contains("Request for deleteTestCloneEnvss Failed."));
}

TEST_F(TestClones, TheListAsksByRecoveryPointOrBackupSet)
{
    struct Case {
        int instance, appId;
        int recoveryPoint, backupSet, valid;
    };
    // An instance wins over an application id: with 5 and 9 the request carries recovery point 5
    // and backup set 0. With instance 0 it carries backup set 9 instead. The valid flags follow
    // the choice, with 0x40 for the recovery point and 0x20000 for the backup set.
    const Case cases[] = {
        {5, 9, 5, 0, 0x20 | 0x400 | 0x10000 | 0x40},
        {0, 9, 0, 9, 0x20 | 0x400 | 0x10000 | 0x20000},
    };
    for (const Case& c : cases) {
        SMVolSnapInfo sent;
        // Assigned anew on each pass because it captures that pass's sent by reference. The copy
        // holds the record as it was when the request was made, before the client finished the
        // list.
        service.onVolSnapRequest = [&](const std::string& a_name, SMVolSnapInfo& a_record, MMSnapReply&) {
            EXPECT_EQ(a_name, "getVolumeSnaps");
            sent = a_record;
            return true;
        };
        SMVolSnapInfo list;
        EXPECT_TRUE(client.getTestCloneEnvs(c.instance, c.appId, 3, 8, list)) << c.instance;
        EXPECT_EQ(sent.getSnapActionFlags(), 0x20000);
        EXPECT_EQ(sent.getSourceClientId(), 3);
        EXPECT_EQ(sent.getMountHostId(), 8);
        EXPECT_EQ(sent.getRecoveryPointId(), c.recoveryPoint);
        EXPECT_EQ(sent.getBackupSetId(), c.backupSet);
        EXPECT_EQ(sent.getRetrieveValidFlags(), c.valid);
        EXPECT_EQ(list.getRemoteOpStatus(), SM_ROS_COMPLETE);
    }
    EXPECT_TRUE(events.posted().empty());
}

// With both ids 0 there is nothing to search by. The error lands in the client and in the list
// record, but no request is sent and, unlike a failed mount, no event is posted.
TEST_F(TestClones, AListWithoutInstanceOrApplicationSaysItsArgumentsAreWrong)
{
    SMVolSnapInfo list;
    list.setJobId(44);
    EXPECT_FALSE(client.getTestCloneEnvs(0, 0, 3, 8, list));
    EXPECT_EQ(client.getErrCode(), MMS2BaseError::kInvalidRequestArguments);
    EXPECT_EQ(list.getStatus(), -1);
    EXPECT_EQ(list.getErrorCode(), MMS2BaseError::kInvalidRequestArguments);
    EXPECT_TRUE(service.calls().empty());
    EXPECT_TRUE(events.posted().empty());
    EXPECT_TRUE(log.contains("Invalid parameters. Instance[0] AppId[0] SourceClientId[3] TargetClientId[8]"));
    EXPECT_TRUE(log.contains("Request for getTestCloneEnvs Failed. Status[-1]"));
}
