/*
 * Checks the numbered keys through which KXSOSnapInfo hands out values of a job, its volume and
 * its snapshot, as int, long or text. Each test builds its own job with valueJob, wraps one
 * snapshot of it and reads keys. Some values need only the job, while others go from the snapshot
 * through the volume map to a volume, so a missing link makes them fail. Key 18 also asks the
 * application manager, and keys 22 and 30 use meta data. The tests add the missing pieces one at a
 * time and expect the failure to move on.
 */
#include <gtest/gtest.h>

#include <string>

#include "CaptureLog.h"
#include "FakeTesselDirectory.h"
#include "KXSOSnapInfo.h"
#include "SnapJob.h"

namespace {

// Most numbers equal the key that reads them, for example mount job id 23 for key 23, so a key
// wired to the wrong field shows up as a wrong number. The job from SnapJob::basic must already
// hold volume 10 and snapshot 7, since both are used here unchecked.
SMVolSnapInfo valueJob()
{
    SMVolSnapInfo job = SnapJob::basic();
    job.setSourceClientId(2);
    job.setMountHostId(4);
    job.setOpSource(7);
    // A bit above the lower 32 tells the two readers apart: the int reader returns 0x24, the long
    // reader the whole value. The volume flags below work the same way with 0x14.
    job.setSnapActionFlagsEx(0x1000000024L);
    job.setCopyType(25);
    job.setMountJobId(23);
    job.setMountHostName("mounter");
    job.setSCSIServerMountHostId(28);
    job.setIsSourceCopyPrimarySnap(31);
    job.setSourceCopyType(32);
    job.setArrayReplGroupInfo("repl-group");
    job.setArrayReplPairInfo("repl-pair");
    job.setESXServerCredentials(10, "esx-login");
    SMVolumeInfo& volume = *job.findVolume(10);
    volume.setAppId(1);
    volume.setMountProxyId(3);
    volume.setMountPathFlag(1);
    volume.setJobId(13);
    volume.setVolumeFlagsEx(0x200000014L);
    volume.setAppTypeId(15);
    volume.setCopyId(16);
    volume.setCreationTime(17);
    volume.setArchFileId(29);
    volume.setMountPath("/mnt/v");
    volume.setSourceDevice("/dev/sda");
    volume.setSourceGUID("guid-1");
    SnapJob::snapOf(job, 7).setCreationTime(6);
    return job;
}

} // namespace

TEST(SnapInfoValues, IntegerKeys)
{
    CaptureLog log;
    SMVolSnapInfo job = valueJob();
    KXSOSnapInfo info(job, 7, EvEvent(812));
    struct Case {
        short key;
        int value;
    };
    const Case kCases[] = {
        {1, 1}, {2, 2}, {3, 3}, {4, 4}, {6, 6}, {7, 7}, {8, 1}, {11, 5}, {12, 812}, {13, 13},
        {14, 0x14}, {15, 15}, {16, 16}, {17, 17}, {23, 23}, {24, 0x24}, {25, 25}, {28, 28}, {29, 29}, {31, 31},
        {32, 32}, {33, 7},
    };
    for (const auto& c : kCases) {
        // A start value that no key returns, so a reader that reports success without writing is
        // caught.
        int value = -12345;
        EXPECT_EQ(info.getValueInt(c.key, value), 0) << c.key;
        EXPECT_EQ(value, c.value) << c.key;
    }
    EXPECT_TRUE(log.lines().empty());
}

TEST(SnapInfoValues, RefusedKeys)
{
    CaptureLog log;
    SMVolSnapInfo job = valueJob();
    KXSOSnapInfo info(job, 7, EvEvent(812));
    // Keys 5, 9, 10, 19, 20, 21, 26, 27 and 30 have text values, so the int reader refuses them
    // just like numbers outside the table. A refusal must leave the caller's value as it was.
    for (short key : {0, 5, 9, 10, 19, 20, 21, 26, 27, 30, -1, 34, 1000}) {
        int value = 99;
        EXPECT_EQ(info.getValueInt(key, value), 1) << key;
        EXPECT_EQ(value, 99);
        EXPECT_TRUE(log.contains("Incorrect key [" + std::to_string(key) + "] passed.")) << key;
    }
    long wide = 99;
    EXPECT_EQ(info.getValueExInt(-3, wide), 1);
    // Key 12 is valid for the int reader but not for the long one, so being known to one reader
    // does not open a key to the other.
    EXPECT_EQ(info.getValueExInt(12, wide), 1);
    EXPECT_EQ(wide, 99);
    std::string out;
    EXPECT_FALSE(info.getValueStringv2(-3, out));
    char buffer[8];
    short len = sizeof(buffer);
    EXPECT_EQ(info.getValueString(30, buffer, len), 1);
    EXPECT_EQ(info.getValueString(-3, buffer, len), 1);
}

TEST(SnapInfoValues, WideKeysKeepTheHighBits)
{
    SMVolSnapInfo job = valueJob();
    KXSOSnapInfo info(job, 7, EvEvent(812));
    long value = 0;
    EXPECT_EQ(info.getValueExInt(14, value), 0);
    EXPECT_EQ(value, 0x200000014L);
    EXPECT_EQ(info.getValueExInt(24, value), 0);
    EXPECT_EQ(value, 0x1000000024L);
}

TEST(SnapInfoValues, TextKeys)
{
    SMVolSnapInfo job = valueJob();
    KXSOSnapInfo info(job, 7, EvEvent(812));
    struct Case {
        short key;
        const char* value;
    };
    const Case kCases[] = {{5, "mounter"}, {9, "/mnt/v"}, {10, "//filer1:/vol"}, {19, "/dev/sda"}, {20, "guid-1"},
                            {21, "esx-login"}, {26, "repl-group"}, {27, "repl-pair"}};
    for (const auto& c : kCases) {
        std::string out;
        EXPECT_TRUE(info.getValueStringv2(c.key, out)) << c.key;
        EXPECT_EQ(out, c.value);
        char buffer[32];
        // Set afresh for each key, so one call cannot affect the size given to the next. The
        // longest value, "//filer1:/vol", has 13 characters and fits with its null.
        short len = sizeof(buffer);
        EXPECT_EQ(info.getValueString(c.key, buffer, len), 0) << c.key;
        EXPECT_STREQ(buffer, c.value);
    }
}

TEST(SnapInfoValues, VolumeKeysNeedTheSnapshotsVolume)
{
    CaptureLog log;
    SMVolSnapInfo job = valueJob();
    // Snapshot 8 is in the job but linked to no volume. Key 23 fails for it even though valueJob
    // sets that value on the job itself: the volume is looked up first.
    KXSOSnapInfo unmapped(job, 8, EvEvent(812));
    int value = 0;
    EXPECT_EQ(unmapped.getValueInt(12, value), 0);  // a job value needs no volume
    EXPECT_EQ(unmapped.getValueInt(23, value), 1);
    EXPECT_TRUE(log.contains("Unable to find snap in the volSnapMap list."));

    // The link now exists but names volume 99, which the job does not have, so the lookup gets one
    // step further and fails with another message.
    job.addVolSnapMap(SnapJob::map(101, 99, 8), false);
    log.clear();
    EXPECT_EQ(unmapped.getValueInt(23, value), 1);
    EXPECT_EQ(log.texts(), std::vector<std::string>{"Unable to find volume in the Volume list."});
    EXPECT_EQ(log.lines()[0].function, "KXSOSnapInfo::getValueInt");

    // A snapshot that is not in the job can still be wrapped; the reads fail instead, even for key
    // 12, which needs no volume.
    KXSOSnapInfo missing(job, 99, EvEvent(812));
    EXPECT_EQ(missing.getValueInt(12, value), 1);
    EXPECT_TRUE(log.contains("Snap element not initialized."));
}

TEST(SnapInfoValues, HypervisorTypeOfAVmMountComesFromTransientMetaData)
{
    CaptureLog log;
    SMVolSnapInfo job = valueJob();
    // With this operation type and engine, key 22 is answered without a volume, which is why the
    // unlinked snapshot 8 will do. The entry is stored under 4 and 0, not under 1 and the volume's
    // id as in the last test.
    job.setSnapOpType(7);
    job.setSnapShotEngineId(58);
    KXSOSnapInfo unmapped(job, 8, EvEvent(812));
    int value = 0;
    EXPECT_EQ(unmapped.getValueInt(22, value), 1);
    EXPECT_TRUE(log.contains("Unable to find hypervisor type transient metadata."));
    job.addMetaData(SnapJob::metaData(1, 4, 0, 92, "3"), false);
    EXPECT_EQ(unmapped.getValueInt(22, value), 0);
    EXPECT_EQ(value, 3);
}

TEST(SnapInfoValues, TesselNumberThroughTheApplicationManager)
{
    CaptureLog log;
    SMVolSnapInfo job = valueJob();
    KXSOSnapInfo info(job, 7, EvEvent(812));
    int value = -1;
    {
        // The directory answers only while it exists. After the block the same read fails, which
        // also shows that the 1005 found earlier is not remembered.
        FakeTesselDirectory tessels;
        tessels.add(5, 1005);
        EXPECT_EQ(info.getValueInt(18, value), 0);
        EXPECT_EQ(value, 1005);
        EXPECT_EQ(tessels.asked(), std::vector<int>{5});
    }
    EXPECT_EQ(info.getValueInt(18, value), 1);  // no application manager here
    EXPECT_TRUE(log.contains("Unable to get Tessel number for TesselId[5]."));
}

TEST(SnapInfoValues, TextOfTheOtherSnapshotOfTheVolume)
{
    CaptureLog log;
    SMVolSnapInfo job = valueJob();
    KXSOSnapInfo info(job, 7, EvEvent(812));
    std::string out;
    EXPECT_FALSE(info.getValueStringv2(30, out));
    EXPECT_TRUE(log.contains("Unable to find snap in the volSnapMap list."));

    job.addSnap(SnapJob::snap(9), false);
    // Key 30 must pass over links back to snapshot 7 itself. The link to snapshot 9 on the same
    // volume 10 is the one that counts, so the failure changes from a missing snapshot to missing
    // meta data, until snapshot 9 gets its text.
    job.addVolSnapMap(SnapJob::map(102, 10, 7), false);  // a second link of our own snapshot
    job.addVolSnapMap(SnapJob::map(103, 10, 9), false);
    EXPECT_FALSE(info.getValueStringv2(30, out));
    EXPECT_TRUE(log.contains("Unable to find meta data in the list."));

    job.addMetaData(SnapJob::metaData(1, 2, 9, 6, "other snap"), false);
    EXPECT_TRUE(info.getValueStringv2(30, out));
    EXPECT_EQ(out, "other snap");
}

TEST(SnapInfoValues, HypervisorTypeOfTheVolume)
{
    SMVolSnapInfo job = valueJob();
    KXSOSnapInfo info(job, 7, EvEvent(812));
    // Without meta data the read succeeds and writes 0, unlike the VM mount above, where a missing
    // entry is an error. Starting at -1 proves the 0 was written; the stored text "601" then comes
    // back as a number.
    int value = -1;
    EXPECT_EQ(info.getValueInt(22, value), 0);
    EXPECT_EQ(value, 0);
    job.addMetaData(SnapJob::metaData(1, 1, 10, 92, "601"), false);
    EXPECT_EQ(info.getValueInt(22, value), 0);
    EXPECT_EQ(value, 601);
}
