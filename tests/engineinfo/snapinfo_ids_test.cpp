/*
 * Checks how a snapshot gets its unique identifier and how that identifier is found again.
 * getSnapUUID and getSnapUUIDv2 build a default from job and snapshot numbers, while getSnapUUIDv3
 * builds one from metadata, a separator and option bits. Both ways store the result in the
 * snapshot, and a stored identifier wins over anything a later call would build. The last test
 * looks up the identifier of another snapshot of the same source device by its flags.
 */
#include <gtest/gtest.h>

#include <bitset>
#include <string>

#include "FakeClock.h"
#include "KXSOSnapInfo.h"
#include "SnapJob.h"

TEST(SnapInfoIds, DefaultIdentifierIsMadeOnceAndKept)
{
    SMVolSnapInfo job = SnapJob::basic();
    KXSOSnapInfo info(job, 7, EvEvent(812));
    std::string out;
    EXPECT_TRUE(info.getSnapUUIDv2(out));
    EXPECT_EQ(out, "SP_5_812_7");
    EXPECT_EQ(SnapJob::snapOf(job, 7).getUniqueIdentifier(), "SP_5_812_7");

    // With no volume in the job the first number is the 2 from setTesselId; 812 is the job id and
    // 7 the snapshot id.
    SMVolSnapInfo bare;
    bare.setJobId(812);
    bare.setTesselId(2);
    bare.addSnap(SnapJob::snap(7), false);
    KXSOSnapInfo noVolumes(bare, 7, EvEvent(812));
    EXPECT_TRUE(noVolumes.getSnapUUIDv2(out));
    EXPECT_EQ(out, "SP_2_812_7");
}

TEST(SnapInfoIds, TooSmallBufferStillStoresTheDefault)
{
    SMVolSnapInfo job = SnapJob::basic();
    KXSOSnapInfo info(job, 7, EvEvent(812));
    char buffer[10];
    short len = sizeof(buffer);  // "SP_5_812_7" has ten characters
    EXPECT_EQ(info.getSnapUUID(buffer, len), 2);
    EXPECT_EQ(len, 11);
    // Ten characters fit but their terminating null does not, so the buffer is zeroed rather than
    // filled with a cut-off text.
    EXPECT_EQ(std::string(buffer, sizeof(buffer)), std::string(sizeof(buffer), '\0'));
    EXPECT_EQ(SnapJob::snapOf(job, 7).getUniqueIdentifier(), "SP_5_812_7");

    char name[] = "plugin-id";
    // An identifier set explicitly replaces the default that the failed read above has already
    // stored.
    EXPECT_EQ(info.setSnapUUID(name), 0);
    char roomy[16];
    len = sizeof(roomy);
    EXPECT_EQ(info.getSnapUUID(roomy, len), 0);
    EXPECT_STREQ(roomy, "plugin-id");
}

TEST(SnapInfoIds, VersionThreeIdentifiers)
{
    // Bit 0x2 appends the current time in seconds, so the clock has to stand still for the
    // expected texts to match.
    FakeClock clock(1700000000);
    struct Case {
        // Bit 0x1 writes the prefix in lower case, 0x2 appends the time and 0x4 leaves out the
        // snapshot id, so 0x7 turns KX-abc-12-3 into kx-abc-12-1700000000.
        unsigned long bits;
        const char* want;
    };
    const Case kCases[] = {
        {0x0, "KX-abc-12-3"},
        {0x1, "kx-abc-12-3"},
        {0x4, "KX-abc-12"},
        {0x2, "KX-abc-12-3-1700000000"},
        {0x7, "kx-abc-12-1700000000"},
        {0x8, "KX-abc-12-3"},  // other bits are ignored
    };
    for (const auto& c : kCases) {
        SMVolSnapInfo job;
        job.setJobId(12);
        job.addSnap(SnapJob::snap(3), false);
        // The "abc" in the identifiers is the text of this type 153 entry.
        job.addMetaData(SnapJob::metaData(1, 4, 0, 153, "abc"), false);
        KXSOSnapInfo info(job, 3, EvEvent(12));
        std::string out;
        EXPECT_TRUE(info.getSnapUUIDv3("-", std::bitset<64>(c.bits), out)) << c.bits;
        EXPECT_EQ(out, c.want);
        EXPECT_EQ(SnapJob::snapOf(job, 3).getUniqueIdentifier(), c.want);
        // Once stored, the options no longer matter.
        EXPECT_TRUE(info.getSnapUUIDv3("+", std::bitset<64>(0x1), out));
        EXPECT_EQ(out, c.want);
    }
}

TEST(SnapInfoIds, VersionThreeWithoutItsMetaData)
{
    SMVolSnapInfo job;
    job.setJobId(12);
    job.addSnap(SnapJob::snap(3), false);
    KXSOSnapInfo info(job, 3, EvEvent(12));
    std::string out = "stale";
    EXPECT_FALSE(info.getSnapUUIDv3("_", std::bitset<64>(), out));
    EXPECT_EQ(out, "");
    EXPECT_EQ(SnapJob::snapOf(job, 3).getUniqueIdentifier(), "");

    // With operation source 4 the missing entry is no failure: "ffffff" stands where its text
    // would go.
    job.setOpSource(4);
    EXPECT_TRUE(info.getSnapUUIDv3("_", std::bitset<64>(), out));
    EXPECT_EQ(out, "KX_ffffff_12_3");

    SnapJob::snapOf(job, 3).setUniqueIdentifier("SP_5_812_7");
    EXPECT_TRUE(info.getSnapUUIDv3("_", std::bitset<64>(0x7), out));
    EXPECT_EQ(out, "SP_5_812_7");
}

TEST(SnapInfoIds, PrimarySnapshotOfTheSameSourceDevice)
{
    // Both bits must be set. Snapshot 1 has them but another source device, and snapshot 2 has
    // just one of them. Snapshots 3 and 4 qualify, and 3 is returned although the object was made
    // for 4.
    const long kPrimary = 0x400000000L | 0x800000000L;
    SMVolSnapInfo job;
    for (int id : {1, 2, 3, 4}) {
        SMSnapInfo snap = SnapJob::snap(id);
        snap.setSnapSourceDevice(id == 1 ? "/dev/other" : "/dev/src");
        snap.setUniqueIdentifier("uuid-" + std::to_string(id));
        job.addSnap(snap, false);
    }
    job.findSnap(1)->setSnapFlagsEx(kPrimary);
    job.findSnap(2)->setSnapFlagsEx(0x400000000L);
    job.findSnap(3)->setSnapFlagsEx(kPrimary);
    job.findSnap(4)->setSnapFlagsEx(kPrimary);
    KXSOSnapInfo info(job, 4, EvEvent(1));
    std::string out;
    EXPECT_TRUE(info.getPrimarySnapUUID(out));
    EXPECT_EQ(out, "uuid-3");

    job.findSnap(3)->setSnapFlagsEx(0);
    job.findSnap(4)->setSnapFlagsEx(0);
    EXPECT_FALSE(info.getPrimarySnapUUID(out));
}
