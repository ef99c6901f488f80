/*
 * Checks how a KXSOSnapInfo reads and writes one snapshot's record inside a job, and how it
 * reports errors and log messages. Many tests write through the object and read the record
 * directly, so a value that is translated on the way in and back on the way out is checked at both
 * ends. The object reaches its record through the job by snapshot id: objects with the same id
 * share one record, and an id the job does not hold makes the calls fail.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "CaptureLog.h"
#include "FakeDeviceNodes.h"
#include "KXSOSnapInfo.h"
#include "SnapJob.h"

namespace {

// job comes before info because info refers to it for its whole life. snap() looks the record up
// on each call, giving tests direct access behind the object's back.
class SnapInfoAttributes : public ::testing::Test {
protected:
    SMVolSnapInfo job = SnapJob::basic();
    KXSOSnapInfo info{job, 7, EvEvent(812)};
    SMSnapInfo& snap() { return SnapJob::snapOf(job, 7); }
    FakeDeviceNodes dev;
    CaptureLog log;
};

} // namespace

// Setting and getting both swap 1 and 2, so the plug-in reads back what it wrote while the record
// holds the other number: 1 is stored as 2 and read as 1. Other values pass unchanged.
TEST_F(SnapInfoAttributes, TypesOneAndTwoAreSwappedInTheRecord)
{
    struct Case {
        short plugin;
        int record;
    };
    const Case kCases[] = {{1, 2}, {2, 1}, {0, 0}, {3, 3}, {-1, -1}};
    for (const auto& c : kCases) {
        EXPECT_EQ(info.setSnapType(c.plugin), 0);
        EXPECT_EQ(snap().getSnapType(), c.record) << c.plugin;
        EXPECT_EQ(info.getSnapType(), c.plugin);
    }
}

// Only the stored number differs: 24 goes in, the record holds 97 and getStatus turns it back into
// 24. Status 12 is stored as it is.
TEST_F(SnapInfoAttributes, StatusTwentyFourIsStoredAsNinetySeven)
{
    EXPECT_EQ(info.setStatus(static_cast<KXSO::SnapStatus>(24)), 0);
    EXPECT_EQ(snap().getSnapStatus(), 97);
    EXPECT_EQ(info.getStatus(), 24);
    info.setStatus(static_cast<KXSO::SnapStatus>(12));
    EXPECT_EQ(snap().getSnapStatus(), 12);
    EXPECT_EQ(info.getStatus(), 12);
}

TEST_F(SnapInfoAttributes, ReservedFlagBitsAreRefused)
{
    // Bit 0x2 is set beforehand so that the refused clearFlagEx can be seen to leave it alone. It
    // also has to outlast the accepted calls: adding 0x400 gives 0x402, and clearing that returns
    // to 0x2.
    snap().setSnapFlagsEx(0x2);
    EXPECT_EQ(info.setFlag(0x4), 2);
    EXPECT_EQ(info.clearFlag(0x200), 2);
    EXPECT_EQ(info.setFlagEx(0x2), 2);
    EXPECT_EQ(info.clearFlagEx(0x2), 2);
    EXPECT_EQ(info.setFlagEx(0x100000004L), 2);  // only the low word is checked, and it has 0x4
    EXPECT_EQ(snap().getSnapFlagsEx(), 0x2);

    EXPECT_EQ(info.setFlag(0x400), 0);
    EXPECT_EQ(info.setFlag(0x400), 0);
    EXPECT_TRUE(info.isFlagSet(0x400));
    EXPECT_EQ(snap().getSnapFlagsEx(), 0x402);
    EXPECT_EQ(info.clearFlag(0x800), 0);  // not set: nothing to do
    EXPECT_EQ(info.clearFlag(0x400), 0);
    EXPECT_EQ(snap().getSnapFlagsEx(), 0x2);
}

// As an int, 0x80000000 is negative, and plain widening to a 64-bit long would also set the upper
// 32 bits. The record must hold just bit 31.
TEST_F(SnapInfoAttributes, SetFlagDoesNotSignExtend)
{
    EXPECT_EQ(info.setFlag(static_cast<int>(0x80000000u)), 0);
    EXPECT_EQ(static_cast<unsigned long>(snap().getSnapFlagsEx()), 0x80000000ul);
    EXPECT_EQ(info.getFlag(), static_cast<int>(0x80000000u));
    EXPECT_FALSE(info.isFlagSetEx(0x100000000L));

    EXPECT_EQ(info.setFlagEx(0x800000000L), 0);
    EXPECT_TRUE(info.isFlagSetEx(0x800000000L | 0x80000000L));
    // Bit 35 is set as well at this point. A sign-extended mask would clear it together with bit
    // 31.
    EXPECT_EQ(info.clearFlag(static_cast<int>(0x80000000u)), 0);
    EXPECT_EQ(info.getFlagEx(), 0x800000000L);
    EXPECT_EQ(info.clearFlagEx(0x800000000L), 0);
    EXPECT_EQ(info.getFlagEx(), 0);
}

// Text in braces is returned with each slash escaped by a backslash, while a plain path such as
// /dev/sda is not changed. The native_netapp exception holds for the source device only: the same
// text as snapshot device is escaped.
TEST_F(SnapInfoAttributes, DescriptorsAreEscapedExceptNativeNetappSources)
{
    const std::string netapp = "{native_netapp/a}";
    snap().setSnapSourceDevice(netapp);
    snap().setSnapDevice(netapp);
    std::string out;
    EXPECT_TRUE(info.getSourceDevicev2(out));
    EXPECT_EQ(out, netapp);
    EXPECT_TRUE(info.getSnapDevicev2(out));
    EXPECT_EQ(out, "{native_netapp\\/a}");

    snap().setSnapSourceDevice("{vol/1}");
    char buffer[64];
    short len = sizeof(buffer);
    EXPECT_EQ(info.getSourceDevice(buffer, len), 0);
    EXPECT_STREQ(buffer, "{vol\\/1}");

    snap().setSnapSourceDevice("/dev/sda");
    EXPECT_TRUE(info.getSourceDevicev2(out));
    EXPECT_EQ(out, "/dev/sda");
}

TEST_F(SnapInfoAttributes, SetDevicesUnescapeConvertAndMarkTheSourceChange)
{
    // Both nodes have the numbers 8, 16, which is how the raw character device is matched to the
    // block device /dev/sdb.
    dev.addChar("/dev/raw/raw1", 8, 16);
    dev.addBlock("/dev/sdb", 8, 16);

    EXPECT_EQ(info.setSnapDevice("/dev/raw/raw1"), 0);
    EXPECT_EQ(snap().getSnapDevice(), "/dev/sdb");
    // The escape is removed first. The result is no device name that can be converted, so it is
    // stored as it stands and logged.
    EXPECT_EQ(info.setSnapDevice("{a\\/b}"), 0);
    EXPECT_EQ(snap().getSnapDevice(), "{a/b}");
    EXPECT_TRUE(log.contains("can't convert device name '{a/b}'. using as-is"));
    EXPECT_EQ(snap().getSnapFlags() & 0x4, 0);

    EXPECT_EQ(info.setSourceDevice("/dev/sdb"), 0);
    EXPECT_EQ(snap().getSnapSourceDevice(), "/dev/sdb");
    // Bit 0x4 marks a changed source device; the two setSnapDevice calls above left it clear.
    EXPECT_EQ(snap().getSnapFlags() & 0x4, 0x4);

    // The same device again changes nothing, not even a cleared bit.
    snap().setSnapFlags(0);
    // raw1 converts to /dev/sdb, the name already stored. The comparison therefore has to use the
    // converted name, or this would count as a change.
    EXPECT_EQ(info.setSourceDevice("/dev/raw/raw1"), 0);
    EXPECT_EQ(snap().getSnapFlags(), 0);
}

// The error goes to both the snapshot and its job, and null text becomes the word NULL. Status 21
// is set for a nonzero code under operation type 1; code 0, or operation type 2, leaves the status
// alone.
TEST_F(SnapInfoAttributes, SetErrorStoresOnSnapshotAndJob)
{
    job.setSnapOpType(1);
    info.setError(5, nullptr);
    EXPECT_EQ(snap().getErrorCode(), 5);
    EXPECT_EQ(snap().getErrorString(), "NULL");
    EXPECT_EQ(snap().getSnapStatus(), 21);
    EXPECT_EQ(job.getErrorCode(), 5);
    EXPECT_EQ(job.getErrorString(), "NULL");
    EXPECT_TRUE(log.contains("ERROR:5:NULL"));

    snap().setSnapStatus(3);
    info.setError(0, "fine");
    EXPECT_EQ(snap().getSnapStatus(), 3);
    EXPECT_EQ(job.getErrorString(), "fine");

    job.setSnapOpType(2);
    info.setError(9, "bad");
    EXPECT_EQ(snap().getSnapStatus(), 3);
}

TEST_F(SnapInfoAttributes, GetErrorCutsToTheGivenLength)
{
    info.setError(7, "abcdef");
    int code = 0;
    char buffer[8];
    std::memset(buffer, 'x', sizeof(buffer));
    // The length counts the terminator, so 4 leaves room for three characters, and the byte at
    // index 4 must stay untouched.
    info.getError(code, buffer, 4);
    EXPECT_EQ(code, 7);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(buffer[4], 'x');
    info.getError(code, buffer, 8);
    EXPECT_STREQ(buffer, "abcdef");
}

// A shorter text after a longer one leaves no bytes of the longer behind.
TEST_F(SnapInfoAttributes, GetErrorLeavesNoStaleBytes)
{
    char buffer[8];
    std::memset(buffer, 'x', sizeof(buffer));
    int code = 0;
    info.setError(1, "ab");
    info.getError(code, buffer, sizeof(buffer));
    // Compares all eight bytes: two letters, then six zeros. The explicit length is needed because
    // a string built from the literal alone would stop at its first zero.
    EXPECT_EQ(std::string(buffer, sizeof(buffer)), std::string("ab\0\0\0\0\0\0", 8));
}

TEST_F(SnapInfoAttributes, SetEngineIdKeepsTheOldOne)
{
    snap().setSnapShotEngineId(3);
    info.setEngineId(9);
    EXPECT_EQ(info.getEngineId(), 9);
    EXPECT_EQ(snap().getOriginalSnapEngineId(), 3);
    ASSERT_FALSE(log.lines().empty());
    // Takes the last captured line, so the message has to be the newest one when this runs.
    const LogLine line = log.lines().back();
    EXPECT_EQ(line.text, "Setting engine type for snap [7] to [9] (old engine id [3])");
    EXPECT_EQ(line.level, 2);
    EXPECT_EQ(line.function, "KXSOSnapInfo::setEngineId");
}

TEST_F(SnapInfoAttributes, ConnectionTypeRefusesNegatives)
{
    EXPECT_EQ(info.setConnectionType(4), 0);
    EXPECT_EQ(info.setConnectionType(-1), 1);
    EXPECT_EQ(info.getConnectionType(), 4);
}

// Each object sees a flag set on the other's snapshot: 0x01000000 on snapshot 7 answers for 8, and
// 0x02000000 on 8 answers for 7.
TEST_F(SnapInfoAttributes, ReplicationIsAJobWideAnswer)
{
    KXSOSnapInfo other(job, 8, EvEvent(812));
    EXPECT_FALSE(other.isReplicationEnabled());
    snap().setSnapFlags(0x01000000);
    EXPECT_TRUE(other.isReplicationEnabled());
    EXPECT_FALSE(other.isReplicationAsync());
    SnapJob::snapOf(job, 8).setSnapFlags(0x02000000);
    EXPECT_TRUE(info.isReplicationAsync());
}

TEST(SnapInfoHostIdentifier, FromTheVolumeSourcePath)
{
    CaptureLog log;
    struct Case {
        const char* sourcePath;
        int result;
        const char* id;
    };
    // The identifier is the text between the leading double slash and the next colon or slash. It
    // must not be empty and one of those must follow it, so //filer1 alone fails.
    const Case kCases[] = {
        {"//filer1:/vol", 0, "filer1"},
        {"//filer1/vol", 0, "filer1"},
        {"//f:/", 0, "f"},
        {"//filer1", 1, ""},
        {"///vol", 1, ""},
        {"/local/path", 1, ""},
        {"", 1, ""},
    };
    for (const auto& c : kCases) {
        // Each row builds its own job in which a map links snapshot 7 to volume 10; the identifier
        // is found by following that link.
        SMVolSnapInfo job;
        job.addVolume(SnapJob::volume(10, c.sourcePath), false);
        job.addSnap(SnapJob::snap(7), false);
        job.addVolSnapMap(SnapJob::map(1, 10, 7), false);
        KXSOSnapInfo info(job, 7, EvEvent(1));
        char buffer[32];
        short len = sizeof(buffer);
        EXPECT_EQ(info.getHostIdentifier(buffer, len), c.result) << c.sourcePath;
        EXPECT_STREQ(buffer, c.id) << c.sourcePath;
        if (c.result == 1) {
            EXPECT_EQ(len, 0) << c.sourcePath;
        }
        std::string out = "stale";
        // The string form returns true for every row, including those where the buffer form
        // returns 1, so its result alone does not show that an identifier was found.
        EXPECT_TRUE(info.getHostIdentifierv2(out));
        EXPECT_EQ(out, c.id);
    }
    EXPECT_TRUE(log.contains("Host identifier is empty."));
}

TEST(SnapInfoHostIdentifier, MountPathForThatApplicationAndMissingLinks)
{
    CaptureLog log;
    SMVolSnapInfo job = SnapJob::basic();
    job.findVolume(10)->setMountPath("/mnt/x");
    // With application type 106 and operation type 3 the volume's mount path is returned in place
    // of the host from its source path.
    job.setAppTypeId(106);
    job.setSnapOpType(3);
    KXSOSnapInfo info(job, 7, EvEvent(1));
    std::string out;
    EXPECT_TRUE(info.getHostIdentifierv2(out));
    EXPECT_EQ(out, "/mnt/x");

    KXSOSnapInfo unmapped(job, 8, EvEvent(1));
    char buffer[16];
    short len = sizeof(buffer);
    EXPECT_EQ(unmapped.getHostIdentifier(buffer, len), 1);
    EXPECT_FALSE(unmapped.getHostIdentifierv2(out));
    EXPECT_TRUE(log.contains("Unable to find snap in the volSnapMap list."));

    // The link now exists but points to volume 99, which the job lacks, so the search gets one
    // step further and fails with a different message.
    job.addVolSnapMap(SnapJob::map(101, 99, 8), false);
    EXPECT_EQ(unmapped.getHostIdentifier(buffer, len), 1);
    EXPECT_TRUE(log.contains("Unable to find volume in the Volume list."));
}

TEST(SnapInfoHostIdentifier, TooSmallBufferIsLogged)
{
    CaptureLog log;
    SMVolSnapInfo job = SnapJob::basic();
    KXSOSnapInfo info(job, 7, EvEvent(1));
    char buffer[6];
    short len = sizeof(buffer);
    EXPECT_EQ(info.getHostIdentifier(buffer, len), 2);
    // The identifier has 6 characters and needs 7 bytes with its terminator, one more than the
    // buffer has.
    EXPECT_EQ(len, 7);
    EXPECT_TRUE(log.contains("Buffer is too small. Needed 7, Provided 6"));
}

TEST(SnapInfoObject, SnapshotNotInTheJobFailsInsteadOfReadingPastTheList)
{
    CaptureLog log;
    SMVolSnapInfo job = SnapJob::basic();
    KXSOSnapInfo info(job, 99, EvEvent(1));
    char buffer[16];
    short len = sizeof(buffer);
    std::string out;
    EXPECT_EQ(info.getSnapDevice(buffer, len), 1);
    EXPECT_EQ(info.getSourceDevice(buffer, len), 1);
    EXPECT_EQ(info.setSnapDevice("/dev/x"), 1);
    EXPECT_EQ(info.setStatus(static_cast<KXSO::SnapStatus>(5)), 1);
    EXPECT_EQ(info.setFlag(0x400), 1);
    EXPECT_EQ(info.getSnapUUID(buffer, len), 1);
    EXPECT_EQ(info.getMetaData(60, buffer, len), 1);
    int value = 0;
    EXPECT_EQ(info.getValueInt(12, value), 1);
    EXPECT_FALSE(info.getSnapDevicev2(out));
    EXPECT_FALSE(info.getSnapUUIDv2(out));
    EXPECT_FALSE(info.getMetaDatav2(60, out));
    EXPECT_FALSE(info.getSCSILun(out));
    // The object still returns the id it was built with, and the failed setters must not have
    // added a record for it.
    EXPECT_EQ(info.getSnapNumber(), 99);
    EXPECT_EQ(job.numOfSnap(), 2);
}

TEST(SnapInfoObject, ObjectsOverOneRecordSeeEachOthersChanges)
{
    SMVolSnapInfo job = SnapJob::basic();
    KXSOSnapInfo first(job, 7, EvEvent(1));
    KXSOSnapInfo second(job, 7, EvEvent(1));
    first.setShadowCopyId("s1");
    std::string out;
    EXPECT_TRUE(second.getShadowCopyIdv2(out));
    EXPECT_EQ(out, "s1");
}

// Growing the list can move its records, so a pointer kept since construction could dangle. The
// object has to find snapshot 7 again by id.
TEST(SnapInfoObject, FollowsItsSnapshotWhenTheListChanges)
{
    SMVolSnapInfo job;
    job.addSnap(SnapJob::snap(7), false);
    KXSOSnapInfo info(job, 7, EvEvent(1));
    for (int id = 20; id < 60; ++id)  // grows the list past its first allocation
        job.addSnap(SnapJob::snap(id), false);
    info.setShadowCopyId("still 7");
    EXPECT_EQ(SnapJob::snapOf(job, 7).getShadowCopyId(), "still 7");
    EXPECT_TRUE(info.refreshSnap());
}

TEST(SnapInfoLogging, PluginLevelsAreMapped)
{
    CaptureLog log;
    SMVolSnapInfo job = SnapJob::basic();
    KXSOSnapInfo info(job, 7, EvEvent(812));
    struct Case {
        int plugin;
        int level;
    };
    // Plug-in levels 2 and 3 both become -1, and the values outside 0 to 3 tried here, 7 and -1,
    // fall back to 0 just as level 1 does.
    const Case kCases[] = {{0, 2}, {1, 0}, {2, -1}, {3, -1}, {7, 0}, {-1, 0}};
    for (const auto& c : kCases) {
        log.clear();
        info.logMessage(static_cast<KXSO::LogLevel>(c.plugin), "text");
        info.logMessage(c.plugin, "Plugin::fn", "v=%d", 3);
        auto lines = log.lines();
        // Stops the test on a wrong count, since the checks below index both lines.
        ASSERT_EQ(lines.size(), 2u) << c.plugin;
        EXPECT_EQ(lines[0].level, c.level) << c.plugin;
        EXPECT_EQ(lines[0].text, "text");
        EXPECT_EQ(lines[0].function, "");
        // The job id in the log line comes from the EvEvent given to the constructor.
        EXPECT_EQ(lines[0].jobId, 812);
        EXPECT_EQ(lines[1].level, c.level) << c.plugin;
        EXPECT_EQ(lines[1].text, "v=3");
        EXPECT_EQ(lines[1].function, "Plugin::fn");
    }
    log.clear();
    info.logMessage(KXSO::LogError, nullptr);
    EXPECT_EQ(log.texts(), std::vector<std::string>{"NULL"});
}
