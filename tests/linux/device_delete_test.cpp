/*
 * Checks device deletion in KXSnapOSUtilUNIX from two sides. Some tests replace the per-path step
 * deleteOSDevice with a recorder and describe the devices in a fake tree, to see which names are
 * handed on and in which order. Others run the real step over a made-up sysfs and read back the
 * commands and the text written to a disk's delete file. The fakes are not passed to the utility,
 * so each has to be constructed before the call it serves and stay alive through it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <list>
#include <string>
#include <vector>

#include "CaptureLog.h"
#include "FakeClock.h"
#include "FakeCommandRunner.h"
#include "FakeDeviceNodes.h"
#include "FakeDeviceTree.h"
#include "KXSnapOSUtilUNIX.h"
#include "KxException.h"
#include "MemoryConfigStore.h"
#include "PlantedProgram.h"
#include "SysFixture.h"
#include "TempDir.h"

namespace {

// The utility with the per-path removal recorded instead of done.
class RecordingDelete : public KXSnapOSUtilUNIX {
public:
    bool deleteOSDevice(const char* a_device) override
    {
        // Recorded before the answer is given, so a removal that is refused shows up in the list
        // too.
        removed.push_back(a_device);
        return answer;
    }
    std::vector<std::string> removed;
    // Set to false to see whether a failed removal reaches the caller of deleteDevice.
    bool answer = true;
};

// Level and text must meet in one and the same line; the right text at another level does not
// count.
bool loggedAt(CaptureLog& a_log, int a_level, const std::string& a_text)
{
    for (const LogLine& line : a_log.lines())
        if (line.level == a_level && line.text.find(a_text) != std::string::npos)
            return true;
    return false;
}

// Call lists are compared as whole argument vectors, so the device has to be spelled as the
// utility passes it on: the bare name sdc is expected here as /dev/sdc.
const Argv flush(const std::string& a_device) { return {"/sbin/blockdev", "--flushbufs", a_device}; }

// A host of SCSI disks sdc (with sdc1), sdd and sde, a loop device and a
// multipath device over sdd and sde, with the real device tree over it.
struct Host {
    SysFixture sys;
    FakeDeviceNodes dev;
    FakeCommandRunner runner;
    FakeClock clock;
    MemoryConfigStore config;

    Host()
    {
        sys.addDisk("sdc", 8, 32, SysFixture::Scsi);
        sys.addPartition("sdc", "sdc1", 1, 8, 33);
        sys.addDisk("sdd", 8, 48, SysFixture::Scsi);
        sys.addDisk("sde", 8, 64, SysFixture::Scsi);
        sys.addDisk("loop0", 7, 0);
        sys.addDm("dm-1", "mpatha", "mpath-3600a0b80", 1, {"sdd", "sde"});
        // The multipath device is addressed by its /dev/mapper name, not as dm-1, so that path
        // needs a block node of its own.
        dev.addBlock("/dev/mapper/mpatha", 253, 1);
        // Commands without an answer of their own succeed silently; a test can still make a single
        // one fail, as the multipath -f case does.
        runner.otherwise({0, "", ""});
    }
};

TEST(DeleteDevice, AFailedMultipathRemovalLeavesItToThePathsThenItself)
{
    FakeDeviceTree tree;
    tree.addDevice("/dev/sdc");
    tree.addDevice("/dev/sdd");
    // The last argument is the outcome of the multipath removal: 1 fails and 0 succeeds. After the
    // failure the device itself is still there, so its own name follows its paths in the expected
    // list.
    tree.addMultipath("/dev/mapper/mpatha", {"/dev/sdc", "/dev/sdd"}, 1);
    FakeCommandRunner runner;
    FakeClock clock;
    RecordingDelete util;
    EXPECT_FALSE(util.deleteDevice("/dev/mapper/mpatha").IsError());
    EXPECT_EQ(util.removed, (std::vector<std::string>{"/dev/sdc", "/dev/sdd", "/dev/mapper/mpatha"}));

    // Removed by multipath: only the paths are left to remove.
    FakeDeviceTree removable;
    // This tree takes over from the first one while that still exists, so its recorded calls
    // belong to the second deletion alone.
    removable.addMultipath("/dev/mapper/mpathb", {"/dev/sdf", "/dev/sdg"}, 0);
    RecordingDelete second;
    second.answer = false;
    // Both paths refuse to go, yet no error comes back, because the multipath device itself was
    // removed.
    EXPECT_FALSE(second.deleteDevice("/dev/mapper/mpathb").IsError());
    EXPECT_EQ(second.removed, (std::vector<std::string>{"/dev/sdf", "/dev/sdg"}));
    // The paths are collected before the multipath device is deleted, since a map that is gone has
    // none left to report.
    EXPECT_EQ(removable.calls(),
              (std::vector<std::string>{"getParentDevice /dev/mapper/mpathb", "isMPIODevice /dev/mapper/mpathb",
                                        "getUnderlyingDevices /dev/mapper/mpathb",
                                        "deleteMPIODevice /dev/mapper/mpathb"}));
}

TEST(DeleteDevice, TheSiteScriptTakesThePlaceOfTheBuiltInRemoval)
{
    TempDir dir;
    const std::string script = dir.file("delete-device");
    // The setting counts only if a program is really there, so a real file is needed even though
    // the fake runner does not execute it.
    std::filesystem::copy_file("/bin/true", script);
    FakeDeviceTree tree;
    tree.addMultipath("/dev/mapper/mpatha", {"/dev/sdc", "/dev/sdd"}, 1);
    MemoryConfigStore config;
    config.set("~Korrin", "DeleteDevice", script);
    FakeCommandRunner runner;
    runner.answer({script, "/dev/mapper/mpatha"}, {0, "", ""});
    runner.answer({script, "/dev/sdc"}, {0, "", ""});
    // Exit code 3 for this one path sends just this path to the built-in removal; the other two
    // names are finished by the script.
    runner.answer({script, "/dev/sdd"}, {3, "", "busy"});
    FakeClock clock;
    CaptureLog log;
    RecordingDelete util;
    EXPECT_FALSE(util.deleteDevice("/dev/mapper/mpatha").IsError());
    // The tree would fail the multipath removal with its 1, but the script answers 0 for mpatha,
    // so that name goes no further.
    EXPECT_EQ(runner.calls(), (Calls{{script, "/dev/mapper/mpatha"}, {script, "/dev/sdc"}, {script, "/dev/sdd"}}));
    EXPECT_EQ(util.removed, std::vector<std::string>{"/dev/sdd"});  // the script failed for it
    EXPECT_TRUE(loggedAt(log, -1, script + " /dev/sdd failed with error 3:\nbusy"));

    // A script that does not exist counts as none.
    config.set("~Korrin", "DeleteDevice", dir.file("missing"));
    // Forgets the calls made so far, so the empty list below speaks for the missing script alone.
    runner.clear();
    RecordingDelete plain;
    EXPECT_FALSE(plain.deleteDevice("/dev/mapper/mpatha").IsError());
    EXPECT_TRUE(runner.calls().empty());
    EXPECT_EQ(plain.removed, (std::vector<std::string>{"/dev/sdc", "/dev/sdd", "/dev/mapper/mpatha"}));
}

// The script runs as root: one another user could have changed counts as
// none, and the built-in removal runs.
TEST(DeleteDevice, OnlyASiteScriptTheTrustRuleLetsRunIsRun)
{
    const std::string skip = placementSkipReason();
    if (!skip.empty())
        GTEST_SKIP() << skip;
    for (const PlacementCase& c : kPlacements) {
        // The cases share their assertions, so a failure needs the placement's description to be
        // told apart.
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string script = placeProgram(dir, c.where, "delete-device");
        FakeDeviceTree tree;
        tree.addMultipath("/dev/mapper/mpatha", {"/dev/sdc", "/dev/sdd"}, 1);
        MemoryConfigStore config;
        config.set("~Korrin", "DeleteDevice", script);
        FakeCommandRunner runner;
        // With every command succeeding, a script that may run deals with all three names and
        // leaves nothing for the built-in removal.
        runner.otherwise({0, "", ""});
        FakeClock clock;
        CaptureLog log;
        RecordingDelete util;
        EXPECT_FALSE(util.deleteDevice("/dev/mapper/mpatha").IsError());
        if (c.runs) {
            EXPECT_EQ(runner.calls(), (Calls{{script, "/dev/mapper/mpatha"}, {script, "/dev/sdc"}, {script, "/dev/sdd"}}));
            EXPECT_TRUE(util.removed.empty());
        } else {
            EXPECT_TRUE(runner.calls().empty());
            EXPECT_EQ(util.removed, (std::vector<std::string>{"/dev/sdc", "/dev/sdd", "/dev/mapper/mpatha"}));
            // The refusal is logged, but the deletion as a whole still reports success through the
            // built-in removal.
            EXPECT_TRUE(loggedAt(log, -1, "Refusing to run program [" + script + "]: "));
        }
    }
}

class ThrowingTree : public FakeDeviceTree {
public:
    MPIOVendor_Context* isMPIODevice(const std::string&, CRoError*) override
    {
        // Thrown in the middle of deleteDevice, which has to catch and log it and go on with the
        // name it was given.
        throw KxException("isMPIODevice", "multipathd is not answering", __FILE__, __LINE__, -1);
    }
};

TEST(DeleteDevice, AMultipathExceptionLeavesThePlainRemoval)
{
    ThrowingTree tree;
    FakeCommandRunner runner;
    FakeClock clock;
    CaptureLog log;
    RecordingDelete util;
    EXPECT_FALSE(util.deleteDevice("/dev/sdq").IsError());
    EXPECT_EQ(util.removed, std::vector<std::string>{"/dev/sdq"});
    EXPECT_TRUE(loggedAt(log, -1, "MPIO exception on dev /dev/sdq. Error "));
    EXPECT_TRUE(log.contains("multipathd is not answering"));

    // A plain device has no multipath removal to fall back on, so here the refusal does become an
    // error.
    util.answer = false;
    CRoError error = util.deleteDevice("/dev/sdq");
    EXPECT_EQ(error.GetProductCode(), 60608);
    EXPECT_EQ(error.AsString(), "Failed delete device /dev/sdq");
}

TEST(DeleteDevice, ScsiDisksAreFlushedAndRemovedThroughSysfs)
{
    Host host;
    KXSnapOSUtilUNIX util;
    EXPECT_FALSE(util.deleteDevice("/dev/sdc").IsError());
    EXPECT_EQ(host.runner.calls(), Calls{flush("/dev/sdc")});
    // Writing 1 to this file is how the kernel is told to drop a SCSI disk. A flush has to come
    // earlier, as there is no device left to flush afterwards.
    EXPECT_EQ(host.sys.deleteWrites("sdc"), "1");
}

TEST(DeleteDevice, APartitionRemovesItsDisk)
{
    Host host;
    CaptureLog log;
    KXSnapOSUtilUNIX util;
    EXPECT_FALSE(util.deleteDevice("/dev/sdc1").IsError());
    EXPECT_TRUE(log.contains("will be using device '/dev/sdc' instead of '/dev/sdc1'"));
    // The partition was swapped for its disk before the flush, so sdc1 appears in no command.
    EXPECT_EQ(host.runner.calls(), Calls{flush("/dev/sdc")});
    EXPECT_EQ(host.sys.deleteWrites("sdc"), "1");

    // Given directly, the partition's whole disk goes.
    std::filesystem::resize_file(host.sys.sys("block/sdc/device/delete"), 0);
    host.runner.clear();
    EXPECT_TRUE(util.deleteOSDevice("/dev/sdc1"));
    // deleteOSDevice does no swap of its own accord: it flushes the name as given, and only the
    // delete file is that of the whole disk.
    EXPECT_EQ(host.runner.calls(), Calls{flush("/dev/sdc1")});
    EXPECT_EQ(host.sys.deleteWrites("sdc"), "1");
}

TEST(DeleteDevice, AMultipathDeviceOfTheHostGoesThroughMultipathThenItsPaths)
{
    Host host;
    // Overrides the general success for this command only, so the map stays and its own name is
    // tried after both paths.
    host.runner.answer({"multipath", "-f", "mpatha"}, {1, "", "map in use"});
    KXSnapOSUtilUNIX util;
    EXPECT_FALSE(util.deleteDevice("/dev/mapper/mpatha").IsError());
    EXPECT_EQ(host.runner.calls(), (Calls{{"multipath", "-f", "mpatha"}, flush("/dev/sdd"), flush("/dev/sde"),
                                          flush("/dev/mapper/mpatha")}));
    EXPECT_EQ(host.sys.deleteWrites("sdd"), "1");
    EXPECT_EQ(host.sys.deleteWrites("sde"), "1");
    // The multipath device itself has no SCSI delete file: not removed.
    EXPECT_FALSE(util.deleteOSDevice("/dev/mapper/mpatha"));
}

TEST(DeleteDevice, ListsTryEveryNameAndNameTheFailures)
{
    Host host;
    // A delete file that cannot be written.
    const std::string deleteFile = host.sys.sys("block/sdd/device/delete");
    std::filesystem::remove(deleteFile);
    // A directory in the file's place makes the write fail even for root, whom file permissions
    // would not stop.
    std::filesystem::create_directory(deleteFile);
    CaptureLog log;
    KXSnapOSUtilUNIX util;
    // The failing disk stands in the middle, so the write for sde proves that the loop carries on
    // after an error.
    CRoError error = util.deleteDevices({"/dev/sdc", "/dev/sdd", "/dev/sde"});
    EXPECT_EQ(error.GetProductCode(), 60608);
    EXPECT_EQ(error.AsString(), "failed delete devices:  /dev/sdd");
    EXPECT_EQ(host.sys.deleteWrites("sdc"), "1");
    EXPECT_EQ(host.sys.deleteWrites("sde"), "1");
    EXPECT_TRUE(log.contains("Failed to delete device :"));
    // An empty list has nothing that could fail and counts as success.
    EXPECT_FALSE(util.deleteDevices({}).IsError());
}

TEST(DeleteDevice, DevicesWithNothingToRemoveSucceedAndUnknownNamesFail)
{
    Host host;
    CaptureLog log;
    KXSnapOSUtilUNIX util;
    struct Case {
        const char* device;
        bool fails;
        Calls commands;
        const char* logged;
        int level;
    };
    // A /dev path that is gone succeeds, as there is nothing left to do, while a bare name or
    // relative path matching no device fails. An empty command list means that not even a flush
    // was run.
    const Case kCases[] = {
        {"", false, {}, "Device name is empty.", 0},
        {"/dev/loop0", false, {flush("/dev/loop0")}, "Device loop0 has no SCSI delete file; left to its owner", 1},
        {"filer:/vol/snap", false, {}, "NFS device 'filer:/vol/snap'", 1},
        {"{lunuuid:/vol/snap,targethostname:filer}", false, {}, "NFS device", 1},
        {"/dev/sdz", false, {}, "Device /dev/sdz no longer exists; nothing to delete", 1},
        {"sdc", false, {flush("/dev/sdc")}, "Flushing device sdc", 2},
        {"nosuch", true, {}, "'nosuch' names no device of this host", 0},
        {"../block/sdc", true, {}, "'../block/sdc' names no device of this host", 0},
    };
    for (const Case& c : kCases) {
        // Calls and log are emptied for each case, so that a line left by an earlier one cannot
        // satisfy a later check.
        host.runner.clear();
        log.clear();
        CRoError error = util.deleteDevice(c.device);
        EXPECT_EQ(error.IsError(), c.fails) << c.device;
        if (c.fails) {
            EXPECT_EQ(error.GetProductCode(), 60608);
            EXPECT_EQ(error.AsString(), std::string("Failed delete device ") + c.device);
        }
        EXPECT_EQ(host.runner.calls(), c.commands) << c.device;
        EXPECT_TRUE(loggedAt(log, c.level, c.logged)) << c.device;
    }
    EXPECT_EQ(host.sys.deleteWrites("sdc"), "1");
    EXPECT_TRUE(util.deleteOSDevice("filer:/vol/snap"));
    EXPECT_FALSE(util.deleteOSDevice("nosuch"));
}

TEST(DeleteDevice, SettlesAfterwards)
{
    Host host;
    // Only with this tool present does a settle command follow; the call lists of the other tests
    // have none.
    host.sys.addTool("udevadm");
    KXSnapOSUtilUNIX util;
    EXPECT_FALSE(util.deleteDevice("/dev/loop0").IsError());
    EXPECT_EQ(host.runner.calls(), (Calls{flush("/dev/loop0"), {"udevadm", "settle"}}));
    // Waiting is left to udevadm, so the clock sees no sleep.
    EXPECT_TRUE(host.clock.sleeps().empty());
}

} // namespace
