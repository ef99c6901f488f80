/*
 * Exercises the client calls around the main snap jobs, from settings and server requests to
 * reservations, detach, ASM conversion and live mount. A test fills a record, calls the client,
 * then compares what comes back through the return value, the client's error code, the record
 * itself and the captured log. The fake service plays the central server: a handler assigned to
 * one of its on... members scripts the answer, and its call list shows which requests went out. An
 * empty call list therefore proves that a request was refused before it reached the server.
 */
#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include "CaptureLog.h"
#include "ClientJobs.h"
#include "FakeMMSnapService.h"
#include "KXSnapClientAPIInternal.h"
#include "MMS2BaseError.h"
#include "MemoryConfigStore.h"
#include "QLTestCloneInfo.h"
#include "QLVolMountRsrvInfo.h"
#include "SMAppAwareSnapInfo.h"
#include "SMSnapShotInfo.h"
#include "TempDir.h"

namespace {

// The client is declared last, so it is constructed after the fakes and destroyed before them.
// Nothing is passed to it, so the fakes take effect just by existing.
struct Services : ::testing::Test {
    FakeMMSnapService service;
    MemoryConfigStore config;
    CaptureLog log;
    KXSnapClientAPIInternal client;
};

// Builds a job with consecutively numbered engines and an added control host with id 2; a_engines
// 2 and a_firstEngine 10 give engines 10 and 11. The engine already in the job is renumbered
// rather than replaced, so a count of 0 still leaves an engine behind.
SMVolSnapInfo multiStorageJob(int a_engines, int a_firstEngine)
{
    SMVolSnapInfo job = validClientJob(2);
    job.snapEngineListBegin()->setSnapShotEngineId(a_firstEngine);
    for (int i = 1; i < a_engines; ++i) {
        SMSnapShotEngineInfo engine;
        engine.setSnapShotEngineId(a_firstEngine + i);
        job.addSnapShotEngine(engine);
    }
    SMControlHostInfo second;
    second.setControlHostId(2);
    job.addControlHost(second);
    return job;
}

} // namespace

// One client object sees three different answers, so the mode cannot be kept from an earlier
// query. A missing setting and text that is not a number both read as 0.
TEST_F(Services, SimulatorModeIsReadAtEachQuery)
{
    EXPECT_EQ(client.getSnapSimMode(), 0);
    config.set("~Pellam/", "nKXSnapSimulator", "2");
    EXPECT_EQ(client.getSnapSimMode(), 2);
    config.set("~Pellam/", "nKXSnapSimulator", "junk");
    EXPECT_EQ(client.getSnapSimMode(), 0);
    EXPECT_FALSE(client.discoverVolumeDetailsStub());
}

// The flag is set only in the rows where the engines support multi-storage and the setting is "1".
// Without that, a single engine is still accepted, while two engines are refused unless they are
// VPLEX or the operation is a create.
TEST_F(Services, MultiStorageRule)
{
    struct Case {
        const char* name;
        int opType;
        int engines, firstEngine;
        const char* setting;  // null: absent
        bool support;
        bool accepted;
        bool flag;
        const char* line;
    } cases[] = {
        {"create never checks", 6, 2, 10, "0", false, true, false, nullptr},
        {"one engine, setting 2", 2, 1, 10, "2", true, true, false, "Multi-Array Job :  Engine does not have"},
        {"one engine, supported", 2, 1, 10, "1", true, true, true,
         "Multi-Array Job :  Engine has Multi-Storage support - Setting Flag"},
        {"VPLEX", 3, 2, 46, "0", false, true, false, "Multi-Engine Job :  VPLEX - Bypassing"},
        {"two engines refused", 1, 2, 10, "0", false, false, false,
         "Multi-Engine Job :  Engine does not have Multi-Storage support or MultiStorage is Disabled- Failing"},
        {"two engines supported", 4, 2, 10, "1", true, true, true,
         "Multi-Engine Job :  Engine has Multi-Storage support - Setting Flag"},
        {"no engines", 1, 0, 10, "1", false, true, false, "No Information about Engines, Bypassing Multi-Storage Check"},
    };
    for (const Case& c : cases) {
        SMVolSnapInfo job = multiStorageJob(c.engines == 0 ? 1 : c.engines, c.firstEngine);
        // The helper cannot make a job without engines, so this case swaps in a bare record that
        // has two control hosts and nothing else.
        if (c.engines == 0)
            job = [&] {
                SMVolSnapInfo bare;
                SMControlHostInfo h1, h2;
                h1.setControlHostId(1);
                h2.setControlHostId(2);
                bare.addControlHost(h1);
                bare.addControlHost(h2);
                return bare;
            }();
        // All engines of a case get the same capability, bit 33 or nothing, so no row mixes
        // engines with and without support. For the bare job the loop does nothing.
        for (auto it = job.snapEngineListBegin(); it != job.snapEngineListEnd(); ++it)
            it->setCapabilitiesEx(c.support ? (1L << 33) : 0);
        // The store lives through the whole table, so the key is written or removed on each pass;
        // otherwise the previous row's value would decide this one.
        if (c.setting)
            config.set("~Pellam/", "nEnableMultiStorageSnap", c.setting);
        else
            config.erase("~Pellam/", "nEnableMultiStorageSnap");
        // checkMultiStorage receives just the operation type, so initialize has to bind the job
        // first. The client keeps working on this same object, which is why the results can be
        // read from job below.
        client.initialize(99, "x", job);
        // Planted after initialize, so that a status of 0 later on must come from
        // checkMultiStorage itself.
        job.setStatus(5);
        // Drops lines from earlier rows and from initialize, which could otherwise satisfy the
        // text checks.
        log.clear();
        EXPECT_EQ(client.checkMultiStorage(c.opType), c.accepted) << c.name;
        EXPECT_EQ((job.getSnapActionFlagsEx() & 0x80000000L) != 0, c.flag) << c.name;
        if (c.line) {
            EXPECT_TRUE(log.contains(c.line)) << c.name;
        }
        // The fragment is part of the refusal text, so its absence shows that a create passed
        // without reaching that branch, even with two engines and the setting at "0".
        if (c.opType == 6) {
            EXPECT_FALSE(log.contains("MultiStorage is")) << c.name;
        }
        if (c.accepted) {
            EXPECT_EQ(job.getStatus(), 0) << c.name;  // reset first
        } else {
            EXPECT_EQ(job.getStatus(), -1) << c.name;
            EXPECT_EQ(job.getErrorCode(), 60159) << c.name;
            EXPECT_EQ(client.getErrCode(), 60159) << c.name;
        }
    }
}

// No server answer is scripted, yet the upgrade calls return true, and the job still has its one
// volume afterwards.
TEST_F(Services, UpgradeEntriesChangeNothing)
{
    SMVolSnapInfo job = validClientJob(1);
    std::vector<SMSnapShotInfo> snaps(2);
    EXPECT_TRUE(client.upgradeNative80(job, snaps));
    EXPECT_TRUE(client.upgradeHDS80(job, snaps));
    EXPECT_TRUE(client.upgradeNetApp80(job, snaps));
    EXPECT_TRUE(client.upgradeSymmetrix80(job, snaps));
    EXPECT_TRUE(client.upgradeClariion80(job, snaps));
    EXPECT_TRUE(client.upgradeEquallogic80(job, snaps));
    EXPECT_TRUE(client.upgradeXIV80(job, snaps));
    EXPECT_EQ(job.numOfVolume(), 1);
}

TEST_F(Services, ServerRequestsTakeTheServiceErrorOnFailure)
{
    // The handler appends and does not clear, so the "stale" entry can vanish only if the client
    // itself discards the old list contents.
    service.onGetMetaDataUsingSnapJobCopy = [](int64_t, int, int, int, std::list<std::string>& a_texts,
                                                MMSnapReply&) {
        a_texts.push_back("m1");
        return true;
    };
    std::list<std::string> texts{"stale"};
    EXPECT_TRUE(client.getMetaDataUsingSnapJobCopy(77, 4, 2, 1, texts));
    EXPECT_EQ(texts, (std::list<std::string>{"m1"}));
    EXPECT_TRUE(log.contains("Request for fetching metadata for JobId[77] CopyId[4] MetaDataType[2] RefType[1]"));
    EXPECT_TRUE(log.contains("Request for fetching metadata Succeeded."));

    // The code and text put into the reply must come back twice: as the client's error code and
    // inside the log line as [60777:no clone].
    service.onConvertTestCloneToPermanentClone = [](int64_t, MMSnapReply& a_reply) {
        a_reply.code = 60777;
        a_reply.text = "no clone";
        return false;
    };
    EXPECT_FALSE(client.convertTestCloneToPermanentClone(12));
    std::string text;
    EXPECT_EQ(client.getErrCode(), 60777);
    EXPECT_TRUE(log.contains("Failed to convert test clone to permanent clone. Err [60777:no clone]."));
    EXPECT_TRUE(log.contains("Request for converting test clone to permanent clone Failed."));

    std::vector<QLTestCloneInfo> none;
    EXPECT_FALSE(client.addTestCloneDetails(none, 0));
    EXPECT_TRUE(log.contains("Test Clone List to add is empty. Cannot add Test Clone details."));
    // Two names after three calls: the empty test clone list was turned down locally and never
    // became a request.
    EXPECT_EQ(service.names(), (std::vector<std::string>{"getMetaDataUsingSnapJobCopy",
                                                         "convertTestCloneToPermanentClone"}));
}

// Uses no fixture, because a fake service in scope would answer the request. The failure has its
// own error code, and the log line names the request that could not be sent.
TEST(ClientServicesDefault, WithoutACentralServerRequestsFailClearly)
{
    CaptureLog log;
    KXSnapClientAPIInternal client;
    EXPECT_FALSE(client.convertTestCloneToPermanentClone(12));
    EXPECT_EQ(client.getErrCode(), MMS2BaseError::kServiceNotConfigured);
    EXPECT_TRUE(log.contains("No central server is configured on this host: convertTestCloneToPermanentClone"));
}

TEST_F(Services, ExtendReservationBuildsOneEntryPerVolume)
{
    std::vector<QLVolMountRsrvInfo> sent;
    int sentFlags = 0;
    // Copies the list and flags out, since the references belong to the call and the checks run
    // after it has returned.
    service.onExtendSnapVolumeMountList = [&](std::vector<QLVolMountRsrvInfo>& a_list, int a_flags, MMSnapReply&) {
        sent = a_list;
        sentFlags = a_flags;
        return true;
    };
    SMVolSnapInfo job = validClientJob(2);
    // Gives volume 2 a mount volume id that differs from its volume id, so the 40 expected below
    // cannot be the volume id passed on by mistake.
    job.findVolume(2)->setMountVolumeId(40);
    EXPECT_TRUE(client.extendSnapVolumeMount(job, -3, 0));
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].getVolumeId(), 1);
    EXPECT_EQ(sent[0].getMountVolumeId(), 1);
    EXPECT_EQ(sent[1].getMountVolumeId(), 40);
    EXPECT_EQ(sent[1].getMountJobId(), 500);
    EXPECT_EQ(sentFlags, -3);
    // 4294967295 is 2^32 - 1, the largest value an unsigned 32-bit interval can hold. The second
    // request overwrites sent, so the check below reads the new entry.
    EXPECT_TRUE(client.extendSnapVolumeMount(job, 0, 4294967295LL));
    EXPECT_EQ(sent[0].getExpiryInterval(), 4294967295u);
}

TEST_F(Services, ExtendReservationRefusesValuesThatDoNotFit)
{
    SMVolSnapInfo job = validClientJob(1);
    EXPECT_FALSE(client.extendSnapVolumeMount(job, 0, -1));
    EXPECT_FALSE(client.extendSnapVolumeMount(job, 0, 4294967296LL));
    // The service takes the flags as an int. Cut down to 32 bits, 0x100000000 would turn into 0
    // and the flags would be lost without notice, so the call has to fail instead.
    EXPECT_FALSE(client.extendSnapVolumeMount(job, 0x100000000LL, 10));
    EXPECT_TRUE(service.calls().empty());
    EXPECT_TRUE(log.contains("Invalid expiry interval[-1]. Cannot extend volume mount reservation."));

    // A job without volumes has its own message, followed by the general failure line.
    SMVolSnapInfo empty;
    EXPECT_FALSE(client.extendSnapVolumeMount(empty, 0, 10));
    EXPECT_TRUE(log.contains("No Volumes to Extend. Failed to extend reservation."));
    EXPECT_TRUE(log.contains("Snap Mount extend failed."));
}

// Each refused request has one wrong parameter: first the GUID is missing while the index id is 3,
// then the GUID is set and the index id is 0. Neither may reach the service.
TEST_F(Services, DetachVMDiskChecksItsParameters)
{
    SMAppAwareSnapInfo request;
    request.setParetIndexAFId(3);
    EXPECT_FALSE(client.processDetachVMDisk(request));
    EXPECT_TRUE(log.contains("Invalid Proxy VM GUID"));
    EXPECT_TRUE(log.contains("Request for processDetachVMDisk Failed."));
    request.setMountVMGuid("vm-1");
    request.setParetIndexAFId(0);
    EXPECT_FALSE(client.processDetachVMDisk(request));
    EXPECT_TRUE(log.contains("Invalid ParetIndexAFId"));
    EXPECT_TRUE(service.calls().empty());
    request.setParetIndexAFId(3);
    request.setFlags(6);
    service.onProcessDetachVMDisk = [](SMAppAwareSnapInfo&, MMSnapReply&) { return true; };
    EXPECT_TRUE(client.processDetachVMDisk(request));
    EXPECT_TRUE(log.contains("SMAppAwareSnapInfo.flags[6]."));
}

// Application type 22 alone is not enough; a volume must also carry flag 0x10000. The log shows
// how far the second attempt got: the type was read, but no instance creation was started.
TEST_F(Services, AsmConversionsNeedAnAsmJob)
{
    SMVolSnapInfo asmJob = validClientJob(1);
    SMVolSnapInfo disk;
    EXPECT_FALSE(client.GetDiskVolSnapForASMVolSnap(asmJob, disk));  // application type 29
    asmJob.volumeListBegin()->setAppTypeId(22);
    EXPECT_FALSE(client.GetDiskVolSnapForASMVolSnap(asmJob, disk));  // no volume flagged 0x10000
    EXPECT_TRUE(log.contains("APP TYPE ID:[22]"));
    EXPECT_FALSE(log.contains("CREATING ASM INSTANCE"));
    EXPECT_FALSE(client.CloneASMVolSnapForBlockEngine(asmJob, disk));
}

TEST_F(Services, LiveMountReportsTheTestCloneResult)
{
    SMVolSnapInfo job = validClientJob(1);
    EXPECT_FALSE(client.doVSALiveMount(job));  // the central server is not scripted
    EXPECT_TRUE(log.contains("Request for doVSALiveMount Failed. Status ["));
    // The 0x800 mark is present even though the mount failed, so it cannot be taken as proof of a
    // live mount.
    EXPECT_EQ(job.getSnapActionFlags() & 0x800, 0x800);
    EXPECT_FALSE(client.doVSALiveUnmount(job));
    EXPECT_TRUE(log.contains("Request for doVSALiveUnmount Failed. Status ["));

    // One handler serves both mount and unmount, because it ignores the request name. The job is
    // the one that just failed, so Status [0] in the log also shows that the old error does not
    // stick.
    service.onVolSnapRequest = [](const std::string&, SMVolSnapInfo&, MMSnapReply&) { return true; };
    EXPECT_TRUE(client.doVSALiveMount(job));
    EXPECT_TRUE(log.contains("Request for doVSALiveMount Succeeded. Status [0]."));
    EXPECT_TRUE(client.doVSALiveUnmount(job));
    EXPECT_TRUE(log.contains("Request for doVSALiveUnmount Succeeded. Status [0]."));
}

TEST_F(Services, SnapMountPathIsRegistered)
{
    TempDir production;
    // Points the mount root at a temporary directory. Only the presence of the folder name in the
    // result is checked, not the full path.
    config.set("Platform", "dProductionMountDirectory", production.path());
    std::string folder;
    EXPECT_TRUE(client.getSnapMountPath(folder));
    EXPECT_NE(folder.find("SnapVolumeMounts"), std::string::npos);
}
