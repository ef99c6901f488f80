/*
 * Exercises the mapping between whole disks, their partitions, raw character devices and
 * device-mapper names, and the conversion between block and character device names. Most tests
 * first build a Host, which fills a fake sysfs, fake device nodes and scripted command answers.
 * The functions under test take no handle to these fakes, so the fakes must exist before the first
 * call. Devices the host describes are answered from its data, while unknown names fall back to
 * rules on their text. The tests check results, log lines and the commands that were run.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "CaptureLog.h"
#include "FakeCommandRunner.h"
#include "FakeDeviceNodes.h"
#include "SysFixture.h"
#include "linux/KXSOUtilLinux.h"
#include "linux/KXSOUtilUnix.h"
#include "linux/LinuxDevices.h"
#include "platform/devices/SysBlock.h"

namespace {

// A host with a SCSI disk and partitions, NVMe, loop, mmcblk and
// device-mapper devices, as sysfs shows them.
struct Host {
    SysFixture sys;
    FakeDeviceNodes dev;
    FakeCommandRunner runner;

    // Sysfs is filled before the loop because the loop reads the numbers back through
    // SysBlock::byName and dereferences the result unchecked. A name added to the loop therefore
    // needs its sysfs entry above.
    Host()
    {
        sys.addDisk("sdb", 8, 16, SysFixture::Scsi);
        // Partition minors count up from the disk's own: sdb has 16, so sdb1 is 17 and sdb2 is 18.
        // The raw device tests bind to these numbers.
        sys.addPartition("sdb", "sdb1", 1, 8, 17);
        sys.addPartition("sdb", "sdb2", 2, 8, 18);
        sys.addDisk("nvme0n1", 259, 0);
        sys.addPartition("nvme0n1", "nvme0n1p1", 1, 259, 1);
        sys.addPartition("nvme0n1", "nvme0n1p2", 2, 259, 2);
        sys.addDisk("loop1", 7, 1);
        // loop3 really exists here, so swapping the digit of loop5 for partition 3 would hit
        // another live device instead of failing.
        sys.addDisk("loop3", 7, 3);
        sys.addDisk("loop5", 7, 5);
        sys.addDisk("mmcblk0", 179, 0);
        sys.addPartition("mmcblk0", "mmcblk0p1", 1, 179, 1);
        sys.addDm("dm-0", "vg-lv", "LVM-abc", 0);
        for (const char* name : {"sdb", "sdb1", "sdb2", "nvme0n1", "nvme0n1p1", "nvme0n1p2", "loop1", "loop3", "loop5",
                                 "mmcblk0", "mmcblk0p1", "dm-0"}) {
            BlockDevice block = *SysBlock::byName(name);
            dev.addBlock(std::string("/dev/") + name, block.major, block.minor);
        }
        // A mapper name is not a kernel name, so the loop cannot look it up and its numbers are
        // given directly.
        dev.addBlock("/dev/mapper/vg-lv", 253, 0);
        // A command without a scripted answer fails with status 1, so an unplanned query cannot
        // pass for a success.
        runner.otherwise({1, "", "Device does not exist."});
    }
};

// A true result means the question was answered, not that the device is a partition: whole disks
// return true with an empty partition.
TEST(PartitionLookup, PartitionNumbersComeFromSysfs)
{
    Host host;
    struct Case {
        const char* device;
        bool numbers;
        const char* partition;
    };
    // The name rule takes the trailing digits, so sdq12 gives 12. A name made of digits alone
    // keeps its first character as the name, which is why "12" gives 2.
    const Case kCases[] = {
        {"/dev/sdb1", true, "1"},      {"/dev/sdb1", false, "1"},    {"/dev/sdb", true, ""},
        {"/dev/nvme0n1p2", true, "2"}, {"/dev/nvme0n1p2", false, "2"}, {"/dev/nvme0n1", true, ""},
        {"/dev/nvme0n1", false, ""},   {"/dev/loop1", true, ""},     {"/dev/loop1", false, ""},
        {"/dev/mmcblk0p1", false, "1"}, {"/dev/mmcblk0", false, ""},
        // Names the host does not know: the name rule.
        {"/dev/sdq12", false, "12"},   {"/dev/sdq", false, ""},      {"12", false, "2"},
    };
    for (const Case& c : kCases) {
        // The old text proves that the output is overwritten even when the answer is empty.
        std::string partition = "stale";
        EXPECT_TRUE(getPartitionInfo(c.device, partition, c.numbers)) << c.device;
        EXPECT_EQ(partition, c.partition) << c.device << " " << c.numbers;
    }
}

// A SCSI disk owns 16 minors, so the remainder of minor / 16 is the partition: 163 leaves 3, and
// 160 leaves 0, the whole disk.
TEST(PartitionLookup, ScsiNumbersSysfsDoesNotDescribeFollowTheSixteenMinorRule)
{
    Host host;
    host.dev.addBlock("/dev/sdx", 8, 160);
    host.dev.addBlock("/dev/sdx3", 8, 163);
    host.dev.addBlock("/dev/odd7", 300, 7);
    host.sys.addProcLine("8 161 1024 sdx1");
    std::string partition;
    EXPECT_TRUE(getPartitionInfo("/dev/sdx3", partition, true));
    EXPECT_EQ(partition, "3");
    EXPECT_TRUE(getPartitionInfo("/dev/sdx", partition, true));
    EXPECT_EQ(partition, "");
    EXPECT_TRUE(getPartitionInfo("/dev/odd7", partition, true));  // no SCSI major: the name rule
    EXPECT_EQ(partition, "7");

    // Minor 163 goes back to the disk's 160, and adding partition 1 gives 161, whose listed name
    // is the result.
    EXPECT_EQ(setPartitionInfo("/dev/sdx3", "1", true), "/dev/sdx1");  // 8:161 in /proc/partitions
    EXPECT_EQ(setPartitionInfo("/dev/sdx", "2", true), "/dev/sdx2");   // not listed: the name rule
    // 160 + 17 = 177 would fall among the next disk's minors, 176 to 191, so the numbers cannot be
    // used.
    EXPECT_EQ(setPartitionInfo("/dev/sdx", "17", true), "/dev/sdx17"); // beyond the disk's minors
}

// setPartitionInfo first goes from a partition to its disk and then to the wanted partition, so
// sdb2 with "1" gives sdb1. An empty partition asks for the disk itself.
TEST(PartitionLookup, PartitionDevicesOfADisk)
{
    Host host;
    struct Case {
        const char* device;
        const char* partition;
        bool numbers;
        const char* result;
    };
    const Case kCases[] = {
        {"/dev/sdb", "1", true, "/dev/sdb1"},
        {"/dev/sdb2", "", true, "/dev/sdb"},
        {"/dev/sdb2", "1", false, "/dev/sdb1"},
        {"/dev/nvme0n1", "1", false, "/dev/nvme0n1p1"},
        {"/dev/nvme0n1", "1", true, "/dev/nvme0n1p1"},
        {"/dev/nvme0n1p2", "", true, "/dev/nvme0n1"},
        {"/dev/nvme0n1", "5", true, "/dev/nvme0n1p5"},  // not there yet: named as the kernel would
        {"/dev/loop5", "3", true, "/dev/loop5p3"},      // never loop3
        {"/dev/loop5", "", true, "/dev/loop5"},
        {"/dev/mmcblk0", "1", false, "/dev/mmcblk0p1"},
        // Names the host does not know.
        {"/dev/sdq", "1", false, "/dev/sdq1"},
        {"/dev/sdq3", "", false, "/dev/sdq"},
        {"/dev/nvme9n1p2", "", false, "/dev/nvme9n1"},
        {"/dev/nvme9n1p2", "1", false, "/dev/nvme9n1p1"},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(setPartitionInfo(c.device, c.partition, c.numbers), c.result)
            << c.device << " " << c.partition << " " << c.numbers;
}

// An empty result is a refusal. The trailing 9 of the unknown loop9 may belong to the disk or be a
// partition, so even a request for the whole disk is refused, while loop9p1 is clear because of
// its "p".
TEST(PartitionLookup, ANameNeverGuessesAnotherDevice)
{
    Host host;
    struct Case {
        const char* device;
        const char* partition;
        bool numbers;
        const char* result;
    };
    // The partition text must be digits only. This holds for the known disks sdb and loop5 too, so
    // a sign, a blank or a path piece does not end up in a device name.
    const Case kCases[] = {
        // Whole disks whose names end in a digit: which digits are the disk's?
        {"/dev/loop9", "3", false, ""},
        {"/dev/loop9", "3", true, ""},
        {"/dev/loop9", "", false, ""},
        {"/dev/nvme9n1", "1", false, ""},
        {"/dev/md0", "1", true, ""},
        {"/dev/mmcblk9", "1", false, ""},
        {"/dev/foo", "1", false, ""},
        // The "p<n>" form tells its disk.
        {"/dev/md0p1", "2", false, "/dev/md0p2"},
        {"/dev/mmcblk9p1", "", false, "/dev/mmcblk9"},
        {"/dev/nvme9n1p2", "3", true, "/dev/nvme9n1p3"},
        {"/dev/loop9p1", "3", false, "/dev/loop9p3"},
        // sd, hd, vd and xvd disks and their partitions.
        {"/dev/sdq", "2", false, "/dev/sdq2"},
        {"/dev/sdaa12", "3", false, "/dev/sdaa3"},
        {"/dev/hda1", "2", false, "/dev/hda2"},
        {"/dev/vdb3", "", false, "/dev/vdb"},
        {"/dev/xvda", "4", true, "/dev/xvda4"},
        // Only a number is a partition.
        {"/dev/sdq", "../../x", false, ""},
        {"/dev/sdq", "-1", false, ""},
        {"/dev/sdb", "../../x", true, ""},
        {"/dev/sdb", "-1", true, ""},
        {"/dev/loop5", "1a", true, ""},
        {"/dev/sdq", " 1", false, ""},
    };
    for (const Case& c : kCases) {
        // A new capture for each row keeps an earlier refusal of the same device from satisfying
        // the check.
        CaptureLog log;
        const std::string got = setPartitionInfo(c.device, c.partition, c.numbers);
        EXPECT_EQ(got, c.result) << c.device << " [" << c.partition << "] " << c.numbers;
        if (got.empty()) {
            EXPECT_TRUE(log.contains(c.device)) << c.device << " [" << c.partition << "]: the refusal is logged";
        }
    }
}

// The empty name and names starting with "-" are turned down before a process is started, since
// dmsetup would read them as options.
TEST(PartitionLookup, ANameLikeAnOptionIsNeverAskedOfDmsetup)
{
    Host host;
    host.runner.otherwise({0, "", ""});  // dmsetup would answer yes to "--help"
    for (const char* name : {"", "-", "--help", "-x"})
        EXPECT_FALSE(isMPDeviceName(name)) << name;
    EXPECT_TRUE(host.runner.calls().empty());
}

// A device-mapper name counts as whole: its partition is empty, and setPartitionInfo returns the
// name unchanged whatever partition is asked for.
TEST(PartitionLookup, DeviceMapperDevicesAreNeverSplit)
{
    Host host;
    CaptureLog log;
    EXPECT_TRUE(isMPDeviceName("/dev/dm-0"));
    EXPECT_TRUE(isMPDeviceName("/dev/mapper/vg-lv"));
    EXPECT_FALSE(isMPDeviceName("/dev/sdb1"));
    std::string partition = "stale";
    EXPECT_TRUE(getPartitionInfo("/dev/mapper/vg-lv", partition, true));
    EXPECT_EQ(partition, "");
    EXPECT_EQ(setPartitionInfo("/dev/mapper/vg-lv", "1", true), "/dev/mapper/vg-lv");
    EXPECT_TRUE(log.contains("Multi-path device '/dev/mapper/vg-lv'."));
    // sysfs knew every name: no process was started.
    EXPECT_TRUE(host.runner.calls().empty());

    // Only a name sysfs does not know is asked of dmsetup.
    host.runner.answer({"dmsetup", "info", "mpathz"}, {0, "Name: mpathz\n", ""});
    EXPECT_TRUE(isMPDeviceName("mpathz"));
    // No answer is scripted for this name, so the host's default failure makes it no multipath
    // device.
    EXPECT_FALSE(isMPDeviceName("/dev/gone"));
    EXPECT_EQ(host.runner.calls(), (Calls{{"dmsetup", "info", "mpathz"}, {"dmsetup", "info", "/dev/gone"}}));
}

// The raw command's answer supplies the block numbers, and the lookup goes on from those: raw1 is
// bound to 8:17, which is sdb1, so partition 2 of it is sdb2.
TEST(PartitionLookup, RawDevicesAreLookedUpThroughTheirBinding)
{
    Host host;
    host.dev.addChar("/dev/raw/raw1", 162, 1);
    host.dev.addChar("/dev/raw/raw2", 162, 2);
    host.runner.answer({"raw", "-q", "/dev/raw/raw1"}, {0, "/dev/raw/raw1:\tbound to major 8, minor 17\n", ""});
    host.runner.answer({"raw", "-q", "/dev/raw/raw2"}, {1, "", "Cannot locate raw device"});
    host.dev.addChar("/dev/raw/raw3", 162, 3);
    // Two spaces follow the colon here where raw1 has a tab; both forms must parse.
    host.runner.answer({"raw", "-q", "/dev/raw/raw3"}, {0, "/dev/raw/raw3:  bound to major 8, minor 18\n", ""});
    std::string partition;
    EXPECT_TRUE(getPartitionInfo("/dev/raw/raw3", partition, true));
    EXPECT_EQ(partition, "2");
    EXPECT_TRUE(getPartitionInfo("/dev/raw/raw1", partition, true));
    EXPECT_EQ(partition, "1");
    EXPECT_EQ(setPartitionInfo("/dev/raw/raw1", "2", true), "/dev/sdb2");
    // Without a binding there is no device to judge, so the call returns false, unlike a whole
    // disk, which returns true with an empty partition.
    EXPECT_FALSE(getPartitionInfo("/dev/raw/raw2", partition, true));
    EXPECT_EQ(setPartitionInfo("/dev/raw/raw2", "1", true), "");
}

TEST(PartitionLookup, BadNamesNeverEnterASysfsPath)
{
    Host host;
    // Each would name a sysfs file if it were glued into a path.
    for (const char* name : {"/dev/../sdb", "/dev/sdb/../sdb1", "/dev/sdb1/partition", "/dev/sd b1", "/dev/sdb1\n",
                             "/dev/.", "/dev/", "/dev/..", "/dev/\x01sdb"}) {
        EXPECT_FALSE(SysBlock::kernelNameOf(name)) << name;
        std::string partition;
        // The name rule works on the text alone and still answers, although no kernel name could
        // be taken from it.
        EXPECT_TRUE(getPartitionInfo(name, partition, false)) << name;
    }
    // byName takes kernel names without "/dev/", so it has to refuse path pieces by itself and not
    // rely on kernelNameOf.
    EXPECT_FALSE(SysBlock::byName("../block/sdb"));
    EXPECT_FALSE(SysBlock::byName(".."));
}

TEST(PartitionLookup, LongProcPartitionFieldsSkipTheLine)
{
    Host host;
    host.dev.addBlock("/dev/sdy", 8, 176);
    // Both lines carry 8:177, partition 1 of the disk at minor 176. The 40-character name is
    // skipped with its line, and the search goes on to the next one.
    host.sys.addProcLine("8 177 1024 " + std::string(40, 'x'));
    host.sys.addProcLine("8 177 1024 sdy1");
    CaptureLog log;
    EXPECT_EQ(setPartitionInfo("/dev/sdy", "1", true), "/dev/sdy1");
    EXPECT_TRUE(log.contains("field over 31 bytes"));
    std::string name;
    EXPECT_FALSE(SysBlock::procPartitionName(8, 999, name));
    host.sys.removeProcPartitions();
    // Starts as true so that the false below must come from the call. The flag tells an unreadable
    // list from a number that is not listed.
    bool opened = true;
    EXPECT_FALSE(SysBlock::procPartitionName(8, 177, name, &opened));
    EXPECT_FALSE(opened);
}

// The result of one conversion, with the buffer copied into a string so that later calls cannot
// change it.
struct Converted {
    bool ok;
    std::string out;
};

// Runs the char-buffer form, which is given no buffer size, so the caller must provide room for a
// whole path. The preset text shows whether the buffer was written at all.
Converted toBlock(const char* a_name)
{
    static char out[PATH_MAX + 64];
    std::strcpy(out, "untouched");
    bool ok = ConvertCharToBlockDevice(a_name, out);
    return {ok, out};
}

// The same for the other direction, with a buffer of its own.
Converted toChar(const char* a_name)
{
    static char out[PATH_MAX + 64];
    std::strcpy(out, "untouched");
    bool ok = ConvertBlockToCharDevice(a_name, out);
    return {ok, out};
}

TEST(DeviceNodeConversion, RawDevicesConvertThroughTheirBindingAndProcPartitions)
{
    Host host;
    host.dev.addChar("/dev/raw/raw1", 162, 1);
    host.dev.addChar("/dev/raw/raw3", 162, 3);
    host.runner.answer({"raw", "-q", "/dev/raw/raw1"}, {0, "/dev/raw/raw1:\tbound to major 8, minor 16\n", ""});
    // Minor 99 is not a device of this host, so the conversion fails but still hands back the name
    // it was given.
    host.runner.answer({"raw", "-q", "/dev/raw/raw3"}, {0, "/dev/raw/raw3:\tbound to major 8, minor 99\n", ""});
    CaptureLog log;
    Converted raw1 = toBlock("/dev/raw/raw1");
    EXPECT_TRUE(raw1.ok);
    EXPECT_EQ(raw1.out, "/dev/sdb");
    EXPECT_TRUE(log.contains("block device corresponded to character device '/dev/raw/raw1' is 'sdb'"));
    // Bound to a disk /proc/partitions does not list, no block twin under /dev.
    Converted raw3 = toBlock("/dev/raw/raw3");
    EXPECT_FALSE(raw3.ok);
    EXPECT_EQ(raw3.out, "/dev/raw/raw3");

    std::string out;
    EXPECT_TRUE(ConvertCharToBlockDevice(std::string("/dev/raw/raw1"), out));
    EXPECT_EQ(out, "/dev/sdb");
}

TEST(DeviceNodeConversion, BlockDevicesConvertToThemselvesBothWays)
{
    Host host;
    struct Case {
        Converted got;
        bool ok;
        const char* out;
    };
    // The conversions run while this table is built, so the host must come first. A missing device
    // fails with its own name as output; an empty or null name fails without touching the output.
    const Case kCases[] = {
        {toBlock("/dev/sdb1"), true, "/dev/sdb1"},
        {toChar("/dev/sdb1"), true, "/dev/sdb1"},
        {toChar("/dev/missing"), false, "/dev/missing"},
        {toBlock("/dev/missing"), false, "/dev/missing"},
        {toChar(""), false, "untouched"},
        {toChar(nullptr), false, "untouched"},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(c.got.ok, c.ok) << c.out;
        EXPECT_EQ(c.got.out, c.out);
    }
    std::string out = "kept";
    EXPECT_FALSE(ConvertBlockToCharDevice(std::string(), out));
    EXPECT_EQ(out, "kept");
    EXPECT_TRUE(ConvertBlockToCharDevice(std::string("/dev/nvme0n1"), out));
    EXPECT_EQ(out, "/dev/nvme0n1");
}

TEST(DeviceNodeConversion, NamesAndResultsLongerThanAPathAreRefused)
{
    Host host;
    // Five characters longer than PATH_MAX, yet within the helpers' extra 64 bytes, so a mistaken
    // copy would show as changed text and not overrun the buffer.
    const std::string tooLong = "/dev/" + std::string(PATH_MAX, 'a');
    EXPECT_FALSE(toBlock(tooLong.c_str()).ok);
    EXPECT_EQ(toBlock(tooLong.c_str()).out, "untouched");
    EXPECT_FALSE(toChar(tooLong.c_str()).ok);
    EXPECT_EQ(toChar(tooLong.c_str()).out, "untouched");
}

} // namespace

// The name the revert's finish mounts as "/dev/mapper/<name>": only an
// answer that names one map gives one.
TEST(DmsetupMapName, OnlyAnAnswerNamingOneMapGivesAName)
{
    const std::string device = "/dev/vg1/lv9";
    // The runner matches the whole argument list, so a changed option or order would miss the
    // scripted answer.
    const Argv query = {"dmsetup", "info", "--noheadings", "-c", "-o", "Name", device};
    struct Case {
        std::string answer;
        std::string name;  // empty: no name read
    };
    // Blanks around a single name are trimmed, but a carriage return, a slash, a NUL or a second
    // line refuses it. 127 characters pass and 128 do not. "control" is refused because
    // device-mapper keeps its own control node under that name in /dev/mapper.
    const Case kCases[] = {
        {" vg1-lv9 \n", "vg1-lv9"},
        {"vg1-lv9\t\n\n", "vg1-lv9"},
        {std::string(127, 'n'), std::string(127, 'n')},
        {"", ""},  // found by the fuzz target: "/dev/mapper/" names no map
        {" \n", ""},
        {"vg1-lv9\nvg1-lv8\n", ""},
        {"../../sda", ""},
        {"vg1/lv9", ""},
        {".", ""},
        {"..", ""},
        {"control", ""},
        {"vg1-lv9\r\n", ""},
        {std::string("vg1\0lv9", 7), ""},
        {std::string(128, 'n'), ""},
    };
    for (const Case& c : kCases) {
        FakeCommandRunner runner;
        runner.answer(query, {0, c.answer, ""});
        DmsetupName read;
        EXPECT_EQ(dmsetupMapName(device, read), !c.name.empty()) << c.answer;
        EXPECT_EQ(read.name, c.name) << c.answer;
        // The raw answer is kept even when no name was read from it, so a caller can still report
        // it.
        EXPECT_EQ(read.output, c.answer);
        EXPECT_EQ(runner.calls(), Calls{query});
    }
    FakeCommandRunner runner;
    // When the command itself fails, the caller gets its error text.
    runner.answer(query, {1, "", "Device does not exist."});
    DmsetupName read;
    EXPECT_FALSE(dmsetupMapName(device, read));
    EXPECT_EQ(read.error, "Device does not exist.");
}
