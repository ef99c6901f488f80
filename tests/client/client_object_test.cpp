/*
 * Checks the client object's own behaviour: its error state, the platform type it works with, and
 * the methods that read or mark volumes. The object keeps an error code apart from the one on the
 * job record, and some tests look at both after a call to tell them apart. A job is handed over
 * with initialize and inspected directly afterwards, because results are written into the caller's
 * record. Where a method needs the server, a scripted fake answers and its calls are counted.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "CaptureLog.h"
#include "ClientJobs.h"
#include "FakeMMSnapService.h"
#include "KXSnapClientAPIInternal.h"
#include "MMS2BaseError.h"
#include "MemoryConfigStore.h"
#include "SMAppAwareSnapInfo.h"

namespace {

std::string catalogue(int a_code) { return MMS2BaseError::getText(a_code); }

// Volumes get the ids 1, 2, 3 and so on in list order; an empty list gives a job without volumes.
SMVolSnapInfo jobWithMountStatuses(const std::vector<int>& a_statuses)
{
    SMVolSnapInfo job;
    int id = 1;
    for (int status : a_statuses) {
        SMVolumeInfo volume;
        volume.setSMVolumeId(id++);
        volume.setMountStatus(status);
        job.addVolume(volume, false);
    }
    return job;
}

} // namespace

TEST(ClientObject, NewObjectReportsTheInitialCodeWithItsCatalogueText)
{
    KXSnapClientAPIInternal client;
    EXPECT_EQ(client.getErrCode(), 60100);
    std::string text;
    EXPECT_EQ(client.getErrCodeAndStr(text), 60100);
    EXPECT_EQ(text, catalogue(60100));
}

TEST(ClientObject, PlatformTypeFollowsTheMaskBits)
{
    // The lowest bit wins: mask 3 gives 1, while mask 2 gives 2. With neither of these bits set
    // the type is 4, so mask 0 ends there as well as mask 4.
    struct Case {
        const char* mask;
        int want;
    } cases[] = {{"1", 1}, {"3", 1}, {"2", 2}, {"4", 4}, {"0", 4}};
    for (const Case& c : cases) {
        MemoryConfigStore config;
        config.set("Platform", "nPlatformType", c.mask);
        FakeMMSnapService service;
        KXSnapClientAPIInternal client;
        // The platform type is what the media-management client was built with.
        client.updateArrayClientId(1, "A", 2);
        ASSERT_FALSE(service.calls().empty()) << c.mask;
        EXPECT_EQ(service.calls().back().platformKind, c.want) << c.mask;
    }
}

TEST(ClientObject, ErrorDetailIsAppendedAndDroppedByGetErrCodeAndStr)
{
    KXSnapClientAPIInternal client;
    client.setErrorCode(60100, "disk gone");
    std::string text;
    CaptureLog log;
    SMVolSnapInfo job = validClientJob(1);
    client.initialize(99, "x", job);  // no chain: keeps the object's error
    SMAppAwareSnapInfo request;
    // The empty request is rejected, and the rejection logs the object's current code, its text
    // and the detail. This has to come before getErrCodeAndStr, which goes back to the plain
    // catalogue text.
    client.processDetachVMDisk(request);
    EXPECT_TRUE(log.contains("Invalid Parameters. Err [60100:" + catalogue(60100) + " Error[disk gone]]."));
    EXPECT_EQ(client.getErrCodeAndStr(text), 60100);
    EXPECT_EQ(text, catalogue(60100));
}

TEST(ClientObject, StatusSettersWriteCatalogueTextOnRecordAndVolume)
{
    KXSnapClientAPIInternal client;
    SMVolSnapInfo job = validClientJob(1);
    client.initialize(99, "x", job);
    // Without a volume argument the current record is marked; with one, that volume is. Both
    // overloads look up the text for the code they store.
    client.setStatusAndErrorCode(-1, 60114);
    EXPECT_EQ(job.getStatus(), -1);
    EXPECT_EQ(job.getErrorCode(), 60114);
    EXPECT_EQ(job.getErrorString(), catalogue(60114));
    client.setStatusAndErrorCode(-2, 60125, *job.volumeListBegin());
    EXPECT_EQ(job.volumeListBegin()->getStatus(), -2);
    EXPECT_EQ(job.volumeListBegin()->getErrorString(), catalogue(60125));
    EXPECT_EQ(client.getErrCode(), 60100);  // the object is not touched
}

TEST(ClientObject, CheckIfUnmountRequiredReadsTheMountStatuses)
{
    // True means that no volume needs unmounting, the reverse of what the method's name suggests.
    // One volume is enough to turn the answer: 10, 40, 10 gives false. The tested statuses up to
    // 39 give true and 40, 59 and 78 give false, while 79 gives true again and 80 false. A job
    // without volumes gives false.
    struct Case {
        std::vector<int> statuses;
        bool noUnmountNeeded;
    } cases[] = {
        {{}, false},        {{39}, true},  {{79}, true},      {{-5}, true},   {{40}, false},
        {{80}, false},      {{59}, false}, {{10, 40, 10}, false}, {{0, 39, 79, 11}, true}, {{78}, false},
    };
    KXSnapClientAPIInternal client;
    for (const Case& c : cases) {
        SMVolSnapInfo job = jobWithMountStatuses(c.statuses);
        EXPECT_EQ(client.CheckIfUnmountRequired(job), c.noUnmountNeeded) << ::testing::PrintToString(c.statuses);
    }
}

TEST(ClientObject, UpdateMountStatusMarksEveryVolume)
{
    KXSnapClientAPIInternal client;
    SMVolSnapInfo job = validClientJob(3);
    client.initialize(99, "x", job);
    EXPECT_TRUE(client.updateMountStatus(30));
    for (auto it = job.volumeListBegin(); it != job.volumeListEnd(); ++it)
        EXPECT_EQ(it->getMountStatus(), 30);
    SMVolSnapInfo empty;
    client.initialize(99, "x", empty);
    EXPECT_TRUE(client.updateMountStatus(30));
}

// The metro map the record library gets, recorded by a record that keeps it.
TEST(ClientObject, MetroFilterReadsReserveTextsAndFetchesMissingOnesOnce)
{
    struct Case {
        const char* text;
        std::vector<int> want;
    } cases[] = {{"7|8|", {7, 8}}, {"7|8", {7}}, {"abc|", {0}}, {"5||9|", {5, 0, 9}}, {"x", {}}};
    for (const Case& c : cases) {
        FakeMMSnapService service;
        int fetched = 0;
        // Host 1 starts without a reserve text, so it is looked up. The answer is stored on the
        // record's control host, which is why the second call needs no look-up.
        service.onGetControlHostByControlHostId = [&](int a_id, SMControlHostInfo& a_host, MMSnapReply&) {
            ++fetched;
            a_host.setControlHostId(a_id);
            a_host.setReserveFieldStr(c.text);
            return true;
        };
        KXSnapClientAPIInternal client;
        SMVolSnapInfo job = validClientJob(1);
        SMControlHostInfo second;
        second.setControlHostId(2);
        second.setReserveFieldStr("1|");
        job.addControlHost(second);
        client.initialize(99, "x", job);
        EXPECT_EQ(client.filterSnapsForMetroConfig(true), 1) << c.text;
        EXPECT_EQ(fetched, 1) << c.text;  // host 2 had its text already
        EXPECT_EQ(job.findControlHost(1)->getReserveFieldStr(), c.text);
        // A second call finds the text filled in and asks nobody.
        EXPECT_EQ(client.filterSnapsForMetroConfig(true), 1);
        EXPECT_EQ(fetched, 1);
    }
}

TEST(ClientObject, MetroFilterFailsWhenTheServerLacksTheControlHost)
{
    FakeMMSnapService service;  // unscripted: the look-up fails
    CaptureLog log;
    KXSnapClientAPIInternal client;
    SMVolSnapInfo job = validClientJob(1);
    client.initialize(99, "x", job);
    // A failed look-up gives 0 instead of 1 and is written to the record as status -1 with code
    // 60100.
    EXPECT_EQ(client.filterSnapsForMetroConfig(false), 0);
    EXPECT_TRUE(log.contains("Failed to get ControlHostInfo for ControlHostId [1]"));
    EXPECT_EQ(job.getStatus(), -1);
    EXPECT_EQ(job.getErrorCode(), 60100);
    EXPECT_EQ(client.getErrCode(), 60100);
}

TEST(ClientObject, PartialMarkingAppliesOnlyToTheNamedCase)
{
    FakeMMSnapService service;
    service.onUpdateVolumeSnaps = [](SMVolSnapInfo&, MMSnapReply&) { return true; };
    KXSnapClientAPIInternal client;
    SMVolSnapInfo job = validClientJob(2);
    client.initialize(99, "x", job);
    EXPECT_TRUE(client.updateMountStatusPartiallyBasedOnSnapStatus(true, 1, 18, 19));
    EXPECT_FALSE(client.updateMountStatusPartiallyBasedOnSnapStatus(false, 1, 18, 19));  // status not 60501

    // The settings below make the job qualify for partial marking. A volume is then marked by its
    // own snapshot's status: snapshot 102 at 3 puts volume 2 at 18, the third argument, and
    // snapshot 101 at 1 puts volume 1 at 19, the fourth, with prune flag 1. The change is sent on
    // with updateVolumeSnaps.
    job.setStatus(60501);
    job.setSnapActionFlagsEx(0x400000000L);
    job.snapListBegin()->setSnapFlagsEx(0x80);
    job.setAppTypeId(106);
    job.setSnapShotEngineId(60);
    job.findSnap(101)->setSnapStatus(1);
    job.findSnap(102)->setSnapStatus(3);
    EXPECT_TRUE(client.updateMountStatusPartiallyBasedOnSnapStatus(false, 1, 18, 19));
    EXPECT_EQ(job.findVolume(1)->getPruneFlags(), 1);
    EXPECT_EQ(job.findVolume(1)->getMountStatus(), 19);
    EXPECT_EQ(job.findVolume(2)->getMountStatus(), 18);
    EXPECT_EQ(service.names(), (std::vector<std::string>{"updateVolumeSnaps"}));

    // The media side's engine-60 answer: success, with the job at 60501.
    job.findSnap(102)->setSnapStatus(1);
    job.findVolume(2)->setMountStatus(39);
    job.findSnap(101)->setSnapStatus(3);
    // Passing true does not skip the marking once the job qualifies: the volumes swap their marks
    // and a second update is sent.
    EXPECT_TRUE(client.updateMountStatusPartiallyBasedOnSnapStatus(true, 1, 18, 19));
    EXPECT_EQ(job.findVolume(1)->getMountStatus(), 18);
    EXPECT_EQ(job.findVolume(2)->getMountStatus(), 19);
    EXPECT_EQ(service.names().size(), 2u);

    // Now both snapshots are at 3, so there is no partial result to mark. Both calls return false,
    // even the one that is passed true.
    job.findSnap(102)->setSnapStatus(3);
    EXPECT_FALSE(client.updateMountStatusPartiallyBasedOnSnapStatus(false, 1, 18, 19));
    EXPECT_FALSE(client.updateMountStatusPartiallyBasedOnSnapStatus(true, 1, 18, 19));
}
