/*
 * Drives the snapshot client through prepare, create, mount, revert, replication, unmount and
 * delete against scripted fakes, then checks which requests left, what ran in process and which
 * codes and statuses stayed on the job. A test first sets settings and service callbacks, then
 * calls the client with a job from validClientJob. Calls that take no job work on the one given to
 * initialize, so initialize must come before them; results are read back from that same job
 * object. ScriptedArbiter supplies the next-step answers of the create loop, while FakeInProcess
 * stands for the steps run on this host.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "ClientRoad.h"
#include "KXSnapClientAPI.h"
#include "KXSnapClientAPIInternal.h"
#include "KXSnapOSUtil.h"
#include "RecordingOSUtil.h"
#include "osutil/KXSnapOSUtilFactory.h"

namespace {

using Names = std::vector<std::string>;

// The fakes are a base class, so they are constructed before the client and destroyed after it.
// Turning them into members declared below the client would reverse that order.
struct Road : ::testing::Test, ClientRoadFakes {
    KXSnapClientAPIInternal client;
};

// Tests compare this list as a whole, so an extra request or a changed order fails them as well as
// a missing one.
Names requests(FakeMMSnapService& a_service) { return centralRequests(a_service); }

} // namespace

// The server keeps answering 60207, so mountVolumes runs until its attempts are used up and then
// returns false. The number of requests gives the attempts and the fake clock records the waits,
// so no real time passes.
TEST_F(Road, MountRetriesWhileInProcessElsewhereAndSleepsOnlyBetweenAttempts)
{
    struct Case {
        const char* count;
        int attempts;
    };
    // A negative count falls back to the same 15 attempts as an unset one. Zero is taken
    // literally: no request is sent and the mount still fails.
    const Case kCases[] = {{"-3", 15}, {"0", 0}, {"3", 3}, {nullptr, 15}};
    for (const Case& c : kCases) {
        // A fresh set for each case hides the fixture's fakes, so the request and sleep counts
        // start at zero. The client below is built after it for the same reason.
        ClientRoadFakes fakes;
        if (c.count)
            fakes.config.set("~Pellam/", "nSnapMountingRetryCount", c.count);
        // The interval is read in minutes: 2 x 60 x 1000 gives the 120000 ms expected for each
        // sleep below.
        fakes.config.set("~Pellam/", "nSnapMountingRetryInterval", "2");
        fakes.service.onVolSnapRequest = [](const std::string&, SMVolSnapInfo& a_job, MMSnapReply& a_reply) {
            a_job.setErrorCode(60207);
            a_reply.code = 60207;
            return false;
        };
        KXSnapClientAPIInternal api;
        SMVolSnapInfo job = validClientJob(2);
        EXPECT_FALSE(api.mountVolumes(job)) << c.count;
        EXPECT_EQ(static_cast<int>(fakes.service.names().size()), c.attempts) << (c.count ? c.count : "unset");
        // There is no wait after the last attempt, so 3 attempts give 2 sleeps. The guard matters
        // for 0 attempts, where -1 cast to size_t would ask for an enormous vector.
        const int sleeps = c.attempts > 0 ? c.attempts - 1 : 0;
        EXPECT_EQ(fakes.clock.sleeps(),
                  std::vector<std::chrono::milliseconds>(static_cast<size_t>(sleeps), std::chrono::milliseconds(120000)))
            << (c.count ? c.count : "unset");
    }
}

// The job carries the 60207 that is retried elsewhere, but with job ID 0 the first failure is
// final: one request and no sleep.
TEST_F(Road, AMountOfAJobWithoutJobIdIsNotRetried)
{
    service.onVolSnapRequest = [](const std::string&, SMVolSnapInfo& a_job, MMSnapReply&) {
        a_job.setErrorCode(60207);
        return false;
    };
    SMVolSnapInfo job = validClientJob(1);
    client.initialize(SM_OP_MOUNT, "t", job);
    // The ID is cleared only after initialize, and the client must still see it, because it works
    // on the caller's job and not on a snapshot of its fields.
    job.setJobId(0);
    EXPECT_FALSE(client.mountVolumes());
    EXPECT_EQ(service.names().size(), 1u);
    EXPECT_TRUE(clock.sleeps().empty());
}

// With the setting at 2, prepare and delete go to the server under their remote names, while
// create runs in process. The request list grows over the whole test, so each comparison also
// covers the steps before it.
TEST_F(Road, RemoteReplicationSettingChoosesTheVariants)
{
    config.set("~Korrin", "bRemoteReplication", "2");
    ScriptedArbiter arbiter({NEXT_STEP_LOCAL_LAST});
    FakeInProcess local;
    // Host discovery is replaced by one that succeeds without touching the job, so the steps do
    // not depend on devices of the machine running the test.
    ScopedOSUtilMaker noHost([](const OSUtilChoice&) -> KXSnapOSUtil* {
        struct Discovered : RecordingOSUtil {
            bool discoverVolumeDetails(SMVolSnapInfo&) override { return true; }
        };
        return new Discovered();
    });

    SMVolSnapInfo prepare = validClientJob(2);
    EXPECT_TRUE(client.prepareVolumeSnaps(prepare));
    EXPECT_EQ(requests(service), Names{"prepareRemoteSnaps"});

    SMVolSnapInfo create = validClientJob(2);
    EXPECT_TRUE(client.createVolumeSnaps(create));
    EXPECT_EQ(create.getSnapOpType(), SM_OP_CREATE);
    EXPECT_EQ(local.calls, Names{"create"});
    // The list is unchanged since the prepare, which shows that create sent no central request of
    // its own.
    EXPECT_EQ(requests(service), Names{"prepareRemoteSnaps"});

    SMVolSnapInfo remove = validClientJob(2);
    EXPECT_TRUE(client.deleteVolumeSnaps(remove));
    // The outer parentheses keep the comma inside the braces from being read as a separator of
    // macro arguments.
    EXPECT_EQ(requests(service), (Names{"prepareRemoteSnaps", "deleteRemoteSnaps"}));
}

// The flag is looked at before validation and before the request is logged. That is why an empty
// job gives true, sends nothing and keeps status 0; moving validation ahead of the flag check
// would turn this into a failure.
TEST_F(Road, PreCreateWithoutItsSnapshotFlagDoesNothing)
{
    SMVolSnapInfo job;  // would fail every validation
    EXPECT_TRUE(client.preCreateVolumeSnaps(job));
    EXPECT_TRUE(service.names().empty());
    EXPECT_FALSE(log.contains("Request for preCreateVolumeSnaps"));
    EXPECT_FALSE(log.contains("BEGIN"));
    EXPECT_TRUE(log.contains("Skipping preCreateVolumeSnaps since snap flag is not set"));
    EXPECT_EQ(job.getStatus(), 0);
}

// Each arbiter answer picks the next move of the create loop: 3 runs the step in process, 2
// forwards it to the server and 1 ends the loop with success. For {2, 1} that means one
// processVolSnapOperation request, no local call and a true result.
TEST_F(Road, ArbiterAnswersDriveTheCreateLoop)
{
    struct Case {
        std::vector<int> answers;
        Names local;
        int forwards;
        bool ok;
        // Compared only in rows where ok is false. Passing rows are checked for mount status 39 on
        // the first volume instead, so their 0 is just a filler.
        int code;
    };
    // The 5 runs create in process and needs no further answer. The 0 and the 6 stop before
    // anything has run or been forwarded, and differ only in the code they leave, 60137 against
    // 60138.
    const Case kCases[] = {
        {{3, 1}, {"create"}, 0, true, 0},
        {{2, 1}, {}, 1, true, 0},
        {{5}, {"create"}, 0, true, 0},
        {{3, 3}, {"create"}, 0, false, 60138},  // a job that does not move on runs here once
        {{0}, {}, 0, false, 60137},
        {{6}, {}, 0, false, 60138},
        {{2}, {}, 1, false, 60138},  // the server answers "ask again" for ever
    };
    for (const Case& c : kCases) {
        ClientRoadFakes fakes;
        ScriptedArbiter arbiter(c.answers);
        FakeInProcess local;
        KXSnapClientAPIInternal api;
        SMVolSnapInfo job = validClientJob(2);
        api.initialize(SM_OP_CREATE, "t", job);
        EXPECT_EQ(api.createVolumeSnaps(), c.ok) << c.answers.front();
        EXPECT_EQ(local.calls, c.local) << c.answers.front();
        int forwards = 0;
        // Other requests may stand in the same list, so only this name is counted; the comparison
        // adds 1 for a match and 0 otherwise.
        for (const std::string& name : fakes.service.names())
            forwards += name == "processVolSnapOperation";
        EXPECT_EQ(forwards, c.forwards) << c.answers.front();
        if (!c.ok)
            EXPECT_EQ(api.getErrCode(), c.code) << c.answers.front();
        else
            EXPECT_EQ(job.volumeListBegin()->getMountStatus(), 39);
    }
}

// The forward itself succeeds, since the callback returns true; the failure travels only in the
// job's status and error code. The client has to look at the job after a successful call, or it
// would take this step as done.
TEST_F(Road, AForwardThatFailedOnTheServerFailsTheStep)
{
    ScriptedArbiter arbiter({2, 1});
    service.onProcessVolSnapOperation = [](SnapShotOpType, SMVolSnapInfo& a_job, MMSnapReply&) {
        a_job.setStatus(60408);
        a_job.setErrorCode(60408);
        a_job.setErrorString("failed there");
        return true;
    };
    SMVolSnapInfo job = validClientJob(1);
    client.initialize(SM_OP_CREATE, "t", job);
    EXPECT_FALSE(client.createVolumeSnaps());
    EXPECT_EQ(client.getErrCode(), 60408);
    // The scripted 1 would have ended the loop with success, so it must not be asked for once the
    // forwarded step has failed.
    EXPECT_EQ(arbiter.asked.size(), 1u);
}

// A create that fails for some volumes still returns true, with the outcome kept per volume:
// snapshot 101 with status 5 puts volume 1 at 39, and snapshot 102 with status 7 puts volume 2 at
// 38. The second half repeats it with a server that rejects the update, and there the call must
// fail.
TEST_F(Road, PartialCreateAccountsEachVolumeAndAFailedUpdateStillFails)
{
    ScriptedArbiter arbiter({3});
    FakeInProcess local;
    // The partial failure is given twice, as the in-process error here and on the job inside the
    // callback, so both places agree on 60501.
    local.errCode = 60501;
    local.answers["create"] = [](SMVolSnapInfo& a_job) {
        a_job.findSnap(101)->setSnapStatus(5);
        a_job.findSnap(102)->setSnapStatus(7);
        a_job.setErrorCode(60501);
        return false;
    };
    SMVolSnapInfo job = validClientJob(2);
    client.initialize(SM_OP_CREATE, "t", job);
    job.setAppTypeId(13);
    job.snapListBegin()->setSnapFlagsEx(0x80);
    EXPECT_TRUE(client.createVolumeSnaps());
    EXPECT_EQ(job.findVolume(1)->getMountStatus(), 39);
    EXPECT_EQ(job.findVolume(2)->getMountStatus(), 38);
    EXPECT_EQ(job.findVolume(1)->getPruneFlags(), 1);

    // Installed only now, so the first create above ran with the fake's default answer to updates.
    service.onUpdateVolumeSnaps = [](SMVolSnapInfo&, MMSnapReply& a_reply) {
        a_reply.code = 60100;
        return false;
    };
    SMVolSnapInfo again = validClientJob(2);
    // The same client is used again: a second initialize moves it to the new job, and the outcome
    // of the first must not leak into this one.
    client.initialize(SM_OP_CREATE, "t", again);
    again.setAppTypeId(13);
    again.snapListBegin()->setSnapFlagsEx(0x80);
    EXPECT_FALSE(client.createVolumeSnaps());  // the job's 60501 does not excuse the lost update
    EXPECT_EQ(client.getErrCode(), 60100);
}

// The in-process prepare returns false without writing to the job, so 60407 can reach getErrCode
// only from the in-process side's own error. The operation mode is already set to hardware when
// the step fails, and it stays so.
TEST_F(Road, EqualLogicPrepareReportsItsOwnFailure)
{
    ScriptedArbiter arbiter({5});
    FakeInProcess local;
    local.errCode = 60407;
    local.errText = "in-process prepare failed";
    local.answers["prepare"] = [](SMVolSnapInfo&) { return false; };
    SMVolSnapInfo job = validClientJob(1);
    client.initialize(SM_OP_PREPARE, "t", job);
    job.setSnapShotEngineId(9);
    EXPECT_FALSE(client.prepareVolumeSnaps());
    EXPECT_EQ(client.getErrCode(), 60407);
    EXPECT_EQ(job.getOpMode(), SM_OPMODE_HARDWARE);
}

// The script holds a lone 3 and no closing 1, yet create succeeds. The local call list proves that
// the step ran a single time and was not repeated while waiting for another answer.
TEST_F(Road, TheSimulatorRunsTheInProcessCreateOnce)
{
    config.set("~Pellam/", "nKXSnapSimulator", "1");
    ScriptedArbiter arbiter({3});
    FakeInProcess local;
    SMVolSnapInfo job = validClientJob(1);
    client.initialize(SM_OP_CREATE, "t", job);
    EXPECT_TRUE(client.createVolumeSnaps());
    EXPECT_EQ(local.calls, Names{"create"});
}

// Two volumes and two snapshots in one group must end with 2 x 2 = 4 links. The logged line for
// volume 1 and snapshot 102 shows that create added that link itself.
TEST_F(Road, TheLocalCreateLinksEveryVolumeOfAPersistentGroupToEverySnapshot)
{
    config.set("~Pellam/", "nKXSnapSimulator", "1");
    ScriptedArbiter arbiter({3});
    FakeInProcess local;
    SMVolSnapInfo job = validClientJob(2);
    SMMetaDataInfo group;
    group.setMetaDataId(5);
    group.setMetaDataType(2);
    job.addMetaData(group, false);
    // Pointing each map at metadata 5 is what ties the volumes to the group added above; the
    // number has to match the group's own ID.
    for (auto map = job.volSnapMapListBegin(); map != job.volSnapMapListEnd(); ++map)
        map->setMetaDataId(5);
    job.snapListBegin()->setSnapFlags(0x1);
    client.initialize(SM_OP_CREATE, "t", job);
    EXPECT_TRUE(client.createVolumeSnaps());
    // A set ignores order and folds duplicates together, so this checks which pairs exist and not
    // how many map entries hold them.
    std::set<std::pair<int, int>> links;
    for (auto map = job.volSnapMapListBegin(); map != job.volSnapMapListEnd(); ++map)
        links.emplace(map->getSMVolumeId(), map->getSMSnapId());
    EXPECT_EQ(links, (std::set<std::pair<int, int>>{{1, 101}, {1, 102}, {2, 101}, {2, 102}}));
    EXPECT_TRUE(log.contains("added additional map between volume 1 and snap 102"));
}

namespace {

// A host whose discovery succeeds or fails as told; the snapshots already
// carry the inquiry data a device would give.
struct DiscoveryHost : RecordingOSUtil {
    explicit DiscoveryHost(bool a_ok) : ok(a_ok) {}
    bool discoverVolumeDetails(SMVolSnapInfo&) override { return ok; }
    bool ok;
};

// The job gets one snapshot per vendor string, and the running index relies on that match to stay
// inside the vector. Vendor, product and device ID carry trailing blanks as fixed-width SCSI
// inquiry fields do, because selection compares the vendor with its padding.
SMVolSnapInfo autoEngineJob(const std::vector<std::string>& a_vendors)
{
    SMVolSnapInfo job = validClientJob(static_cast<int>(a_vendors.size()));
    job.setSnapShotEngineId(23);
    int i = 0;
    for (auto it = job.snapListBegin(); it != job.snapListEnd(); ++it, ++i) {
        it->setVendor(a_vendors[static_cast<size_t>(i)]);
        it->setProduct("ARRAY           ");
        it->setDevId("0001    ");
    }
    return job;
}

} // namespace

// Three snapshots of one vendor lead to a single entry in the engine query, and the engine ID in
// the answer is then written to all three snapshots. A second job with two distinct vendor strings
// takes the multi-engine way.
TEST_F(Road, AutomaticEngineSelectionOfOneVendorGivesASingleEngineJob)
{
    config.set("~Pellam/", "nEnableMultiStorageSnap", "1");
    ScriptedArbiter arbiter({5});
    FakeInProcess local;
    ScopedOSUtilMaker host([](const OSUtilChoice&) -> KXSnapOSUtil* { return new DiscoveryHost(true); });
    // Collects over every query the callback answers, so it is compared before the second
    // discovery adds its own names.
    std::vector<std::string> asked;
    service.onGetAutoSnapShotEngineList = [&](std::vector<SMSnapShotEngineInfo>& a_list, int a_type, MMSnapReply&) {
        EXPECT_EQ(a_type, 1);
        for (SMSnapShotEngineInfo& entry : a_list) {
            asked.push_back(entry.getSCSIVendorName());
            entry.setSnapShotEngineId(31);
            entry.setSnapEngineName("Engine31");
            entry.setCapabilitiesEx(0x200000000L);
        }
        return true;
    };
    SMVolSnapInfo job = autoEngineJob({"VENDOR1 ", "VENDOR1 ", "VENDOR1 "});
    // The multi-storage bit is set up front so that finding it cleared afterwards proves discovery
    // removed it.
    job.setSnapActionFlagsEx(0x80000000L);
    job.snapEngineListBegin()->setCapabilitiesEx(0x200000000L);
    client.initialize(SM_OP_PREPARE, "t", job);
    EXPECT_TRUE(client.discoverVolumeDetails());
    EXPECT_EQ(asked, Names{"VENDOR1 "});
    for (auto it = job.snapListBegin(); it != job.snapListEnd(); ++it)
        EXPECT_EQ(it->getSnapShotEngineId(), 31);
    EXPECT_EQ(job.getSnapActionFlagsEx() & 0x80000000L, 0);
    EXPECT_TRUE(log.contains("Auto Engine : Single Engine Single Array Job"));
    EXPECT_EQ(local.calls, Names{"processVPD"});

    // Vendors that differ only in padding are two: a multi-engine job.
    SMVolSnapInfo two = autoEngineJob({"VENDOR1 ", "VENDOR1"});
    two.snapEngineListBegin()->setCapabilitiesEx(0x200000000L);
    client.initialize(SM_OP_PREPARE, "t", two);
    EXPECT_TRUE(client.discoverVolumeDetails());
    // autoEngineJob never sets this bit, so here discovery itself must have turned it on.
    EXPECT_NE(two.getSnapActionFlagsEx() & 0x80000000L, 0);
}

// A failed device discovery ends the call before engine selection begins: the log has no start
// line for it, nothing is processed in process, and 60102 is reported and not replaced by a later
// selection error.
TEST_F(Road, AFailedDiscoveryOfAnAutomaticEngineStopsWithItsOwnCode)
{
    config.set("~Pellam/", "nEnableMultiStorageSnap", "1");
    ScriptedArbiter arbiter({5});
    FakeInProcess local;
    ScopedOSUtilMaker host([](const OSUtilChoice&) -> KXSnapOSUtil* { return new DiscoveryHost(false); });
    SMVolSnapInfo job = autoEngineJob({"VENDOR1 "});
    client.initialize(SM_OP_PREPARE, "t", job);
    EXPECT_FALSE(client.discoverVolumeDetails());
    EXPECT_EQ(client.getErrCode(), 60102);
    EXPECT_NE(job.getErrorCode(), 60156);
    EXPECT_FALSE(log.contains("Starting Auto Engine Discovery"));
    EXPECT_TRUE(local.calls.empty());
}

// Only the one bit goes: 0x80000000 | 0x20 must come out as 0x20, so the other action flags
// survive discovery.
TEST_F(Road, OtherEnginesClearTheMultiStorageBit)
{
    ScriptedArbiter arbiter({3, 1});
    ScopedOSUtilMaker host([](const OSUtilChoice&) -> KXSnapOSUtil* { return new DiscoveryHost(true); });
    SMVolSnapInfo job = validClientJob(1);
    client.initialize(SM_OP_PREPARE, "t", job);
    job.setSnapActionFlagsEx(0x80000000L | 0x20);
    EXPECT_TRUE(client.discoverVolumeDetails());
    EXPECT_EQ(job.getSnapActionFlagsEx(), 0x20);
}

// One volume has a usable ID and the other has -1. The delete stops before any request leaves,
// with 60411 as the job's status and 60310 as the error code on both job and client.
TEST_F(Road, DeleteRefusesMixedVolumeIdsThatPassedValidation)
{
    SMVolSnapInfo job = validClientJob(2);
    job.findVolume(2)->setSMVolumeId(-1);
    EXPECT_FALSE(client.deleteVolumeSnaps(job));
    EXPECT_EQ(job.getStatus(), 60411);
    EXPECT_EQ(job.getErrorCode(), 60310);
    EXPECT_EQ(client.getErrCode(), 60310);
    EXPECT_TRUE(requests(service).empty());
    // The delete's per-volume events and the pending reason, which carries
    // the code's catalogue text.
    EXPECT_EQ(events.posted().size(), 3u);
}

// The file list travels as one metadata entry of type 36, written as path::status|| for each file.
// The entry already on the job must be replaced and not joined by a second one, which is why the
// callback counts the entries it finds.
TEST_F(Road, FileRevertReplacesTheListItFindsAndReadsTheAnswerBack)
{
    SMVolSnapInfo job = validClientJob(1);
    SMMetaDataInfo old;
    old.setMetaDataType(36);
    old.setMetaData("/old::0||");
    job.addMetaData(old, true);
    service.onVolSnapRequest = [](const std::string& a_name, SMVolSnapInfo& a_job, MMSnapReply&) {
        // The checks in this callback run only if the request arrives. The status 1 expected at
        // the end can come only from the text written below, so it also proves that the callback
        // was called.
        EXPECT_EQ(a_name, "revertVolumeSnaps");
        int lists = 0;
        for (auto it = a_job.metaDataListBegin(); it != a_job.metaDataListEnd(); ++it)
            if (it->getMetaDataType() == 36) {
                ++lists;
                EXPECT_EQ(it->getMetaData(), "/a::0||/b::0||");
                // Changing /a from 0 to 1 stands for the server's answer, which revertFiles parses
                // back into the caller's list.
                it->setMetaData("/a::1||/b::0||");
            }
        EXPECT_EQ(lists, 1);
        EXPECT_EQ(a_job.getSnapActionFlagsEx(), 0x20000);
        return true;
    };
    std::list<FileInfo_t> files{{"/a", 0}, {"/b", 0}};
    EXPECT_TRUE(client.revertFiles(job, files));
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files.front().m_nStatus, 1);
}

// A copy parameter of 0 is refused before any request goes out. With a valid one the job is read,
// mounted, read again and prepared; the prepare fails here, and the unmount still follows so that
// no mount is left behind.
TEST_F(Road, OfflineReplicationChecksBeforeTheMountAndAlwaysUnmounts)
{
    apps.clientIdsByName["host1"] = FakeAppManager::Answer{0, 12, ""};
    config.set("Platform", "sClientName", "host1");
    {
        SMVolSnapInfo input = validClientJob(1);
        input.setCopyParam(0);
        EXPECT_FALSE(client.runOfflineReplication(input));
        EXPECT_TRUE(requests(service).empty());
    }
    ScriptedArbiter arbiter({5});
    service.onVolSnapRequest = [](const std::string& a_name, SMVolSnapInfo& a_job, MMSnapReply& a_reply) {
        if (a_name == "getVolumeSnaps") {
            a_job.snapEngineListBegin()->setCapabilitiesEx(0x10000000);
            return true;
        }
        // The volumes have to look mounted after this request, or the later steps would have
        // nothing to work on or to unmount.
        if (a_name == "mountVolumes")
            for (auto it = a_job.volumeListBegin(); it != a_job.volumeListEnd(); ++it)
                it->setMountStatus(59);
        if (a_name == "prepareRemoteSnaps") {
            a_reply.code = 60407;
            a_reply.text = "prepare failed";
            return false;
        }
        return true;
    };
    SMVolSnapInfo input = validClientJob(1);
    input.setCopyParam(4);
    EXPECT_FALSE(client.runOfflineReplication(input));
    EXPECT_EQ(requests(service),
              (Names{"getVolumeSnaps", "mountVolumes", "getVolumeSnaps", "prepareRemoteSnaps", "unmountVolumes"}));
    // The successful unmount at the end must not wipe the error of the failed prepare from the
    // caller's job.
    EXPECT_NE(input.getErrorCode(), 0);
}

// A C++ exception must not leave the C entry points. It becomes a false result, with status -1 on
// the job, and for the unmount code 60100 and the exception's text are checked too.
TEST_F(Road, ACEntryPointWhoseServiceThrowsReturnsFalseWithTheFailureOnTheRecord)
{
    // The return type has to be spelled out: a body that only throws would be deduced as void,
    // which does not fit a callback returning bool.
    service.onVolSnapRequest = [](const std::string&, SMVolSnapInfo&, MMSnapReply&) -> bool {
        throw std::runtime_error("service blew up");
    };
    SMVolSnapInfo job = validClientJob(1);
    job.findVolume(1)->setMountStatus(59);
    EXPECT_FALSE(KXSnapClientAPI_unmountVolumes(job));
    EXPECT_EQ(job.getStatus(), -1);
    EXPECT_EQ(job.getErrorCode(), 60100);
    EXPECT_NE(job.getErrorString().find("service blew up"), std::string::npos);

    SMVolSnapInfo other = validClientJob(1);
    EXPECT_FALSE(KXSnapClientAPI_DeleteVolumeSnaps(other));
    EXPECT_EQ(other.getStatus(), -1);
}

// In this mode unmount sends the record update and no unmount request. The volume still moves from
// 59 to 79 and loses its path and host ID.
TEST_F(Road, DatabaseUpdateOnlyClearsMountDetailsOfAnUnmount)
{
    SMVolSnapInfo job = validClientJob(2);
    job.setOpMode(SM_OPMODE_DBUPDATE);
    job.findVolume(1)->setMountStatus(59);
    job.findVolume(1)->setMountPath("/mnt/a");
    EXPECT_TRUE(client.unmountVolumes(job));
    // This reads the unfiltered list, so any other request, central or not, would show up here.
    EXPECT_EQ(service.names(), Names{"updateVolumeSnaps"});
    EXPECT_EQ(job.findVolume(1)->getMountStatus(), 79);
    EXPECT_EQ(job.findVolume(1)->getMountPath(), "");
    EXPECT_EQ(job.findVolume(1)->getMountHostId(), 0);
}

// One job object passes through all five steps, each starting from the state the last one left:
// 19, 39, 59, 79 and 99. A failed step makes the rest meaningless, hence the ASSERT on each call.
TEST_F(Road, AWholeJobRunsThroughTheFacadeInOrder)
{
    FakeInProcess local;
    local.answers["create"] = [](SMVolSnapInfo& a_job) {
        a_job.setRemoteOpStatus(SM_ROS_COMPLETE);  // the handler finished the step
        return true;
    };
    ScopedOSUtilMaker host([](const OSUtilChoice&) -> KXSnapOSUtil* { return new DiscoveryHost(true); });
    answerAsAMediaServer(service);
    KXSnapClientAPI api;
    SMVolSnapInfo job = validClientJob(3);
    // The job is captured by reference, so each call reads the statuses as they are at that
    // moment.
    auto statuses = [&job]() { return mountStatuses(job); };

    ASSERT_TRUE(api.prepareVolumeSnaps(job));
    EXPECT_EQ(statuses(), std::vector<int>(3, 19));
    ASSERT_TRUE(api.createVolumeSnaps(job));
    EXPECT_EQ(statuses(), std::vector<int>(3, 39));
    EXPECT_EQ(local.calls, Names{"create"});
    ASSERT_TRUE(api.mountVolumes(job));
    EXPECT_EQ(statuses(), std::vector<int>(3, 59));
    ASSERT_TRUE(api.unmountVolumes(job));
    EXPECT_EQ(statuses(), std::vector<int>(3, 79));
    ASSERT_TRUE(api.deleteVolumeSnaps(job));
    EXPECT_EQ(statuses(), std::vector<int>(3, 99));

    // Create is absent from the central requests because it ran in process, as the local call list
    // above shows.
    EXPECT_EQ(requests(service),
              (Names{"prepareVolumeSnaps", "mountVolumes", "unmountVolumes", "deleteVolumeSnaps"}));
    EXPECT_EQ(job.getStatus(), 0);
    for (const char* line : {"Request for prepareVolumeSnaps Succeeded.", "Request for createVolumeSnaps Succeeded.",
                             "Request for mountVolumes Succeeded.", "Request for unmountVolumes Succeeded.",
                             "Request for deleteVolumeSnaps Succeeded."})
        EXPECT_TRUE(log.contains(line)) << line;
}
