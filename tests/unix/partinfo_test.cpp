/*
 * Follows partition records from text to matching devices. KxPartInfo turns a record into one line
 * and back, partInfoList reads such lines, and deviceNameForPartInfo finds the partitions of
 * another disk that fit the recorded ones. In the other direction, getDevPartitionInfo and
 * partInfoForDeviceName lead from a partition to its disk and record. FakeDeviceTree supplies the
 * partitions and parent disks, and FakeDeviceNodes supplies the nodes with their major and minor
 * numbers.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "CaptureLog.h"
#include "FakeCommandRunner.h"
#include "FakeDeviceNodes.h"
#include "FakeDeviceTree.h"
#include "KXSnapOSUtilUNIX.h"
#include "KxException.h"
#include "linux/KXSOUtilLinux.h"
#include "unix/UNIXLVInfo.h"

namespace {

// A name that setName refuses marks the test as failed, but the record is still returned. Major
// and minor stay 0 where a test does not need them.
KxPartInfo part(const std::string& a_name, uint32_t a_number, uint64_t a_l1, uint64_t a_l2, uint64_t a_l3,
                uint32_t a_major = 0, uint32_t a_minor = 0)
{
    KxPartInfo info;
    EXPECT_TRUE(info.setName(a_name));
    info.part_number = a_number;
    info.layout1 = a_l1;
    info.layout2 = a_l2;
    info.layout3 = a_l3;
    info.major = a_major;
    info.minor = a_minor;
    return info;
}

// Going through c_str drops the zero byte that serialize puts at the end, so the result compares
// with plain text.
std::string text(const KxPartInfo& a_info) { return a_info.serialize().c_str(); }

TEST(KxPartInfo, TextRoundTripAndItsRefusals)
{
    KxPartInfo info = part("/dev/sdb1", 1, 2048, 204800, 83, 8, 17);
    const std::string written = info.serialize();
    // The order is the name, the partition number, the three layouts, major and minor. The closing
    // zero byte is part of the string and has to be added to the expected text.
    EXPECT_EQ(written, std::string("/dev/sdb1 :1 2048 204800 83 8 17") + '\0');
    KxPartInfo back = KxPartInfo::deserialize(written.c_str());
    EXPECT_STREQ(back.dev_name, "/dev/sdb1");
    EXPECT_EQ(text(back), text(info));
    // Leading blanks are skipped, tabs and line breaks separate values as blanks do, and what
    // follows the sixth number is ignored.
    EXPECT_EQ(text(KxPartInfo::deserialize("  /dev/sdc2 :2\t1\n2 3 4 5 trailing")), "/dev/sdc2 :2 1 2 3 4 5");

    EXPECT_EQ(KxPartInfo().serialize(), std::string(" :0 0 0 0 0 0") + '\0');
    const std::string kBad[] = {
        KxPartInfo().serialize().c_str(),  // the colon becomes the name
        "/dev/sdb1:1 2 3 4 5 6",           // no blank before the colon
        "/dev/sdb1 :1 2 3 4 5",            // six values
        "   ",
        "",
        std::string(2000, 'a') + " :1 2 3 4 5 6",  // a name dev_name cannot hold
        std::string(1024, 'a') + " :1 2 3 4 5 6",
    };
    for (const std::string& bad : kBad) {
        try {
            KxPartInfo::deserialize(bad.c_str());
            ADD_FAILURE() << bad;
        } catch (const KxException& e) {
            // The message repeats the whole rejected text, even when it is empty or 2000
            // characters long.
            EXPECT_EQ(e.getMessage(), "Parse failed " + bad);
            EXPECT_EQ(e.getFunction(), "deserialize");
            EXPECT_EQ(e.getErrno(), -1);
        }
    }
    // With its closing zero byte, a name of 1023 characters needs 1024 bytes and still fits; one
    // of 1024 is among the refusals above.
    EXPECT_STREQ(KxPartInfo::deserialize((std::string(1023, 'b') + " :1 2 3 4 5 6").c_str()).dev_name,
                 std::string(1023, 'b').c_str());

    EXPECT_FALSE(KxPartInfo().isSet());
    // A record counts as set through its numbers: a minor alone is enough, while a name alone is
    // not.
    KxPartInfo onlyMinor;
    onlyMinor.minor = 1;
    EXPECT_TRUE(onlyMinor.isSet());
    KxPartInfo onlyName = part("/dev/sdb1", 0, 0, 0, 0);
    EXPECT_FALSE(onlyName.isSet());
}

TEST(PartInfoList, ReadsOneRecordPerLineAndStopsAtAMalformedOne)
{
    // Empty lines before, between and after the records are skipped.
    std::list<KxPartInfo> records = UNIXLVInfo::partInfoList("\n/dev/sdb1 :1 1 2 3 8 17\n\n/dev/sdb2 :2 4 5 6 8 18\n");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_STREQ(records.back().dev_name, "/dev/sdb2");
    EXPECT_TRUE(UNIXLVInfo::partInfoList("").empty());
    // A line of blanks is not empty, so it is parsed and raises. The good record before it is lost
    // with the call.
    EXPECT_THROW(UNIXLVInfo::partInfoList("/dev/sdb1 :1 1 2 3 8 17\n   \n"), KxException);
}

TEST(IsMissingIn, ComparesNameAndFirstTwoLayoutsOnly)
{
    std::list<KxPartInfo> held = {part("/dev/sdb1", 1, 10, 20, 30, 8, 17)};
    isMissingIn missing(held);
    // The number, the third layout, major and minor all differ here, yet the partition counts as
    // present.
    EXPECT_FALSE(missing(part("/dev/sdb1", 7, 10, 20, 99, 1, 2)));
    EXPECT_TRUE(missing(part("/dev/sdb2", 1, 10, 20, 30, 8, 17)));
    EXPECT_TRUE(missing(part("/dev/sdb1", 1, 11, 20, 30, 8, 17)));
    std::list<KxPartInfo> none;
    // Against an empty list a partition is missing.
    EXPECT_TRUE(isMissingIn(none)(part("/dev/sdb1", 1, 10, 20, 30)));
}

// A disk with two partitions, as the device tree and the nodes show them.
struct Disk {
    FakeDeviceTree tree;
    FakeDeviceNodes nodes;
    // The tree and the nodes carry the same numbers, such as 8 and 17 for sdb1, because a
    // partition is recognised by comparing them.
    Disk()
    {
        tree.addDevice("/dev/sdb");
        tree.addPartitions("/dev/sdb", {part("/dev/sdb1", 1, 2048, 1000, 131, 8, 17),
                                        part("/dev/sdb2", 2, 4096, 1000, 131, 8, 18)});
        nodes.addBlock("/dev/sdb", 8, 16);
        nodes.addBlock("/dev/sdb1", 8, 17);
        nodes.addBlock("/dev/sdb2", 8, 18);
    }
};

TEST(GetDevPartitionInfo, APartitionGivesItsDiskAndRecordAWholeDiskNothing)
{
    Disk disk;
    KXSnapOSUtilUNIX util;
    CaptureLog log;
    std::string base, partition;
    ASSERT_FALSE(util.getDevPartitionInfo("/dev/sdb2", base, partition).IsError());
    EXPECT_EQ(base, "/dev/sdb");
    EXPECT_EQ(partition, "/dev/sdb2 :2 4096 1000 131 8 18");

    // The string still holds the record of sdb2 from the call before, so the empty result shows
    // that it is cleared for a whole disk.
    ASSERT_FALSE(util.getDevPartitionInfo("/dev/sdb", base, partition).IsError());
    EXPECT_EQ(base, "/dev/sdb");
    EXPECT_EQ(partition, "");
    EXPECT_TRUE(log.contains("'/dev/sdb' is not partition"));

    // A name that is no local device comes back as its own base, without an error.
    ASSERT_FALSE(util.getDevPartitionInfo("filer:/export/a", base, partition).IsError());
    EXPECT_EQ(base, "filer:/export/a");
    EXPECT_EQ(partition, "");

    CRoError error = util.getDevPartitionInfo("/dev/sdz", base, partition);
    ASSERT_TRUE(error.IsError());
    EXPECT_NE(error.AsString().find("Failed to get partition data for devive '/dev/sdz'"), std::string::npos);
}

TEST(PartInfoForDeviceName, RefusesWhatItCannotTrust)
{
    Disk disk;
    KxPartInfo record;
    std::string base;
    // A partition whose node is gone cannot be matched by its numbers.
    disk.nodes.remove("/dev/sdb2");
    CRoError error = UNIXLVInfo::partInfoForDeviceName(1, "/dev/sdb2", record, base);
    ASSERT_TRUE(error.IsError());
    EXPECT_EQ(error.GetProductCode(), 60608);
    EXPECT_EQ(error.AsString(), "Failed to stat mount path [/dev/sdb2]. Error 2:No such file or directory");
    EXPECT_FALSE(record.isSet());
    // The base is set to the name asked for even though the call failed, while the record stays
    // empty.
    EXPECT_EQ(base, "/dev/sdb2");

    // A device without a partition interface is no partition, and no failure.
    disk.tree.addDevice("/dev/sdc");
    disk.nodes.addBlock("/dev/sdc", 8, 32);
    EXPECT_FALSE(UNIXLVInfo::partInfoForDeviceName(1, "/dev/sdc", record, base).IsError());
    EXPECT_EQ(base, "/dev/sdc");
}

TEST(DeviceNameForPartInfo, MatchesByNumberAndLayoutThenByLayoutAlone)
{
    FakeDeviceTree tree;
    tree.addDevice("/dev/sdx");
    tree.addPartitions("/dev/sdx", {part("/dev/sdx1", 1, 2048, 1000, 131), part("/dev/sdx5", 5, 4096, 1000, 131),
                                    part("/dev/sdx6", 6, 8192, 1000, 131)});
    // The disk is its own parent, which makes it a whole disk.
    tree.setParent("/dev/sdx", "/dev/sdx");
    // The records come from sdb and the partitions from sdx, so names cannot match; number 5 and
    // the layouts do. The record stands twice in the list and so yields its device twice.
    const std::list<KxPartInfo> recorded = {part("/dev/sdb5", 5, 4096, 1000, 131),
                                            part("/dev/sdb5", 5, 4096, 1000, 131)};
    EXPECT_EQ(UNIXLVInfo::deviceNameForPartInfo(1, "/dev/sdx", recorded, false),
              (std::list<std::string>{"/dev/sdx5", "/dev/sdx5"}));

    // Numbered otherwise on the copy, laid out the same: the second pass.
    const std::list<KxPartInfo> renumbered = {part("/dev/sdb2", 2, 8192, 1000, 131)};
    // No partition of sdx has number 2, but the layouts 8192, 1000 and 131 are those of sdx6.
    EXPECT_EQ(UNIXLVInfo::deviceNameForPartInfo(1, "/dev/sdx", renumbered, true),
              (std::list<std::string>{"/dev/sdx6"}));

    // Neither the number nor the layouts fit a partition of sdx, so both passes find nothing and
    // the call raises.
    const std::list<KxPartInfo> unknown = {part("/dev/sdb3", 3, 1, 1, 1)};
    try {
        UNIXLVInfo::deviceNameForPartInfo(1, "/dev/sdx", unknown, false);
        ADD_FAILURE();
    } catch (const KxException& e) {
        EXPECT_EQ(e.getMessage(), "Partition is not found matching required part info");
        EXPECT_EQ(e.getErrno(), -1);
    }
}

TEST(DeviceNameForPartInfo, TellsWhichRecordsMatchedInThePassItReturns)
{
    FakeDeviceTree tree;
    tree.addDevice("/dev/sdx");
    tree.addPartitions("/dev/sdx", {part("/dev/sdx1", 1, 2048, 1000, 131), part("/dev/sdx3", 3, 4096, 1000, 131)});
    tree.setParent("/dev/sdx", "/dev/sdx");
    const KxPartInfo first = part("/dev/sdb1", 1, 2048, 1000, 131);
    const KxPartInfo renumbered = part("/dev/sdb2", 2, 4096, 1000, 131);  // sdx3's layout
    const KxPartInfo unknown = part("/dev/sdb9", 9, 1, 1, 1);
    struct Case {
        const char* name;
        std::list<KxPartInfo> records;
        std::list<std::string> names;
        std::vector<std::string> matched;
    };
    // In the first case the exact match of sdb1 rules out the pass by layout, so sdb2 stays
    // unmatched although sdx3 has its layout. In the second nothing matches exactly, so the
    // layouts decide.
    const Case kCases[] = {
        // The layouts alone are compared only when nothing matched exactly.
        {"exact, then by layout", {first, renumbered}, {"/dev/sdx1"}, {"/dev/sdx1", ""}},
        {"by layout", {renumbered, unknown}, {"/dev/sdx3"}, {"/dev/sdx3", ""}},
        {"twice", {first, unknown, first}, {"/dev/sdx1", "/dev/sdx1"}, {"/dev/sdx1", "", "/dev/sdx1"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The four old values must be gone afterwards: the vector gets one place per record, in
        // their order, with an empty text for a record that found no device.
        std::vector<std::string> matched = {"x", "x", "x", "x"};
        EXPECT_EQ(UNIXLVInfo::deviceNameForPartInfo(1, "/dev/sdx", c.records, true, matched), c.names);
        EXPECT_EQ(matched, c.matched);
    }
}

TEST(DeviceNameForPartInfo, ABusyDiskIsListedOnceMoreAfresh)
{
    FakeDeviceTree tree;
    tree.addDevice("/dev/sdx");
    tree.addPartitions("/dev/sdx", {part("/dev/sdx1", 1, 2048, 1000, 131)});
    tree.setParent("/dev/sdx", "/dev/sdx");
    // The busy listing had appended its records already: none is counted twice.
    tree.failListing("/dev/sdx", {EBUSY}, true);
    const std::list<KxPartInfo> recorded = {part("/dev/sdb1", 1, 2048, 1000, 131)};
    EXPECT_EQ(UNIXLVInfo::deviceNameForPartInfo(1, "/dev/sdx", recorded, true),
              (std::list<std::string>{"/dev/sdx1"}));
    // The second listing passes 0 where the first passed 1, and the parent is not asked for again.
    EXPECT_EQ(tree.calls(), (std::vector<std::string>{"getParentDevice /dev/sdx", "getPartitions /dev/sdx 1",
                                                      "getPartitions /dev/sdx 0"}));

    // Being busy twice in a row is final; there is no third listing.
    tree.failListing("/dev/sdx", {EBUSY, EBUSY});
    EXPECT_THROW(UNIXLVInfo::deviceNameForPartInfo(1, "/dev/sdx", recorded, false), KxException);
    // Another error is not tried again: a second listing would have succeeded, so the exception
    // shows that there was none.
    tree.failListing("/dev/sdx", {EIO});
    try {
        UNIXLVInfo::deviceNameForPartInfo(1, "/dev/sdx", recorded, false);
        ADD_FAILURE();
    } catch (const KxException& e) {
        EXPECT_EQ(e.getErrno(), 60608);
        // Searching backwards from position 0 tests whether the message starts with this text; the
        // system's own wording after it is left open.
        EXPECT_EQ(e.getMessage().rfind("The partition information not found for device [/dev/sdx]. Error:", 0), 0u);
    }
}

TEST(DeviceNameForPartInfo, WithoutRealRecordsNineAreMadeUp)
{
    FakeDeviceTree tree;
    CaptureLog log;
    FakeCommandRunner commands;  // no map of the host's is asked about
    commands.otherwise({1, "", "Device does not exist.\nCommand failed.\n"});
    EXPECT_TRUE(UNIXLVInfo::deviceNameForPartInfo(1, "/dev/sdkx4", {}, false).empty());
    // Gives the disk name on which the made-up partition names are built.
    const std::string base = setPartitionInfo("/dev/sdkx4", "", false);
    for (int i = 0; i < 9; ++i) {
        // Made-up partition i has number i and the layouts i, 1 and 999, so number 3 carries 3, 1
        // and 999.
        KxPartInfo synthetic = part(setPartitionInfo(base, std::to_string(i), false), i, i, 1, 999);
        EXPECT_TRUE(log.contains("  synthetic device for part#" + std::to_string(i) + " [" + text(synthetic) + "]"))
            << i;
    }
    // Synthetic records match the made-up ones of the copy.
    const std::list<KxPartInfo> recorded = {part("/dev/sdb3", 3, 3, 1, 999)};
    // The record has exactly the values of made-up partition 3, so it matches by number and layout
    // and gives that name on the copy.
    EXPECT_EQ(UNIXLVInfo::deviceNameForPartInfo(1, "/dev/sdkx4", recorded, false),
              (std::list<std::string>{setPartitionInfo(base, "3", false)}));
    // A disk name the record cannot hold is refused, nothing written past it.
    EXPECT_THROW(UNIXLVInfo::deviceNameForPartInfo(1, "/dev/sd" + std::string(1100, 'q'), {}, false), KxException);
    // A disk whose partition names its name does not tell gets none made up.
    EXPECT_THROW(UNIXLVInfo::deviceNameForPartInfo(1, "/dev/kxtestdisk4", {}, false), KxException);
}

} // namespace
