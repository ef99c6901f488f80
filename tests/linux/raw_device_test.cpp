/*
 * Checks how a snapshot's clone device is offered under the mount folder as a device node, and how
 * that node is taken away again. A character volume goes through a raw binding: the listing is
 * searched for the clone's numbers, a free raw number is bound if none matches, and the node is
 * made from the raw device. A block volume gets its node directly. The fixture holds fakes for
 * commands, time and device files, and where a test builds further fakes, those built last are the
 * ones in use.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include "CRoPath.h"
#include "CaptureLog.h"
#include "FakeClock.h"
#include "FakeCommandRunner.h"
#include "FakeDeviceFiles.h"
#include "KXSnapOSUtilUNIX.h"
#include "MemoryConfigStore.h"
#include "SMVolumeInfo.h"
#include "TempDir.h"
#include "linux/KXSOUtilUnix.h"

namespace {

using namespace std::chrono_literals;

// These flags choose the route: a character volume uses the raw command, a block volume runs no
// command.
constexpr int kCharacterVolume = 0x1;
constexpr int kBlockVolume = 0x2;
const Argv kList = {"raw", "-qa"};

std::string textOf(const CRoError& a_error) { return a_error.AsString(eErrorOutputMessage); }

// Writes what the raw query prints for the given numbers, with the raw number added to the minor:
// raw1 becomes 65:17 by default. The defaults never equal the clone's 8:32, so these bindings
// count as belonging to others.
std::string listing(const std::vector<int>& a_numbers, int a_major = 65, int a_minor = 16)
{
    std::string text;
    for (int n : a_numbers)
        text += "/dev/raw/raw" + std::to_string(n) + ":  bound to major " + std::to_string(a_major) + ", minor " +
                std::to_string(a_minor + n) + "\n";
    return text;
}

// Starts each test with a character volume whose source is raw3 and a clone /dev/sdx with numbers
// 8:32.
class RawDeviceTest : public ::testing::Test {
protected:
    RawDeviceTest()
    {
        m_volume.setSourcePath("/dev/raw/raw3");
        // This folder below the temporary one does not exist yet, so a mount has to create it.
        m_volume.setMountPath(m_mountDir.path() + "/data");
        m_volume.setVolumeFlags(kCharacterVolume);
        m_volume.setDevMode(S_IFCHR | 0640);
        m_volume.setUserId(12);
        m_volume.setGroupId(34);
        m_files.addBlock("/dev/sdx", 8, 32);
    }
    // Reads the mount path at the time of the call, so it follows a test that changes it. The last
    // name is fixed and fits only the source set in the constructor.
    std::string node() const { return m_volume.getMountPath() + "/raw3"; }

    MemoryConfigStore m_settings;
    FakeCommandRunner m_host;
    FakeClock m_clock;
    FakeDeviceFiles m_files;
    CaptureLog m_log;
    TempDir m_mountDir;
    SMVolumeInfo m_volume;
    KXSnapOSUtilUNIX m_util;
};

// The folder and name are joined with exactly one slash, whether the mount path ends in one, is
// empty or is the root. On an error the output keeps its old text.
TEST_F(RawDeviceTest, TheNodeLiesInTheMountFolderUnderTheSourcesLastName)
{
    struct Case {
        const char* source;
        const char* mountPath;
        const char* node;  // null: 60606
    };
    const Case kCases[] = {
        {"/dev/raw/raw3", "/snapmnt/data", "/snapmnt/data/raw3"},
        {"/dev/raw/raw3", "/snapmnt/data/", "/snapmnt/data/raw3"},
        {"/dev/raw/raw3", "", "/raw3"},
        {"/dev/sdb", "/", "/sdb"},
        {"raw3", "/snapmnt/data", nullptr},
    };
    for (const Case& c : kCases) {
        SMVolumeInfo volume;
        volume.setSourcePath(c.source);
        volume.setMountPath(c.mountPath);
        std::string node = "unchanged";
        CRoError result = getNodeName(volume, node);
        if (c.node) {
            EXPECT_FALSE(result.IsError()) << c.source;
            EXPECT_EQ(node, c.node);
        } else {
            EXPECT_EQ(result.GetProductCode(), 60606);
            EXPECT_EQ(textOf(result), std::string("Unable to get raw file name from [") + c.source + "]");
            EXPECT_EQ(node, "unchanged");
        }
    }
}

// The source name is checked before anything else, so neither a command, a node nor a folder is
// left behind.
TEST_F(RawDeviceTest, ASourcePathWithoutSlashChangesNothing)
{
    m_volume.setSourcePath("raw3");
    EXPECT_EQ(m_util.DoRawMount(m_volume, "/dev/sdx").GetProductCode(), 60606);
    EXPECT_EQ(m_util.DoRawUnMount(m_volume, "/dev/sdx").GetProductCode(), 60606);
    EXPECT_TRUE(m_host.calls().empty());
    EXPECT_TRUE(m_files.calls().empty());
    EXPECT_FALSE(CRoPath::Exists(m_volume.getMountPath().c_str()));
}

TEST_F(RawDeviceTest, ABlockVolumeGetsABlockNodeWithOnlyThePermissionBits)
{
    m_volume.setVolumeFlags(kBlockVolume);
    // The stored file type and set-user-ID bit must both vanish: the node type comes from the
    // volume flag, and only 0755 is passed on.
    m_volume.setDevMode(S_IFCHR | S_ISUID | 0755);
    EXPECT_FALSE(m_util.DoRawMount(m_volume, "/dev/sdx").IsError());
    // Octal 60755 is the block type 060000 plus 0755, and 8:32 comes from the clone. The chmod
    // after mknod is needed because the umask can take bits away from the mode given to mknod.
    EXPECT_EQ(m_files.calls(), (std::vector<std::string>{"mknod " + node() + " 60755 8:32", "chmod " + node() + " 755",
                                                         "chown " + node() + " 12:34"}));
    EXPECT_TRUE(m_host.calls().empty());
    EXPECT_TRUE(m_log.contains("Created node [" + node() + "] for clone [/dev/sdx]"));

    // Again: the node with the same number is accepted, owner set again.
    EXPECT_FALSE(m_util.DoRawMount(m_volume, "/dev/sdx").IsError());
    EXPECT_EQ(m_files.calls().back(), "chown " + node() + " 12:34");

    // A node of another number is not taken over.
    m_files.addBlock(node(), 8, 48);
    CRoError other = m_util.DoRawMount(m_volume, "/dev/sdx");
    EXPECT_EQ(other.GetProductCode(), 60608);
    EXPECT_EQ(textOf(other), "Failed while creating the device node " + node());

    CRoError missing = m_util.DoRawMount(m_volume, "/dev/sdy");
    EXPECT_EQ(missing.GetProductCode(), 60606);
    EXPECT_EQ(textOf(missing), "Device file [/dev/sdy] not found");

    // Unmounting it runs no raw command and removes the node only.
    m_files.addBlock(node(), 8, 32);
    EXPECT_FALSE(m_util.DoRawUnMount(m_volume, "/dev/sdx").IsError());
    EXPECT_FALSE(m_files.has(node()));
    // A node that is already gone counts as unmounted, so the call can be repeated.
    EXPECT_FALSE(m_util.DoRawUnMount(m_volume, "/dev/sdx").IsError());
    EXPECT_TRUE(m_host.calls().empty());
}

TEST_F(RawDeviceTest, ACharacterVolumeBindsTheLowestFreeRawNumber)
{
    // 1 to 4 and 9 are taken, so 5 is the lowest free number; the gap before 9 shows that the
    // search does not just go past the highest.
    m_host.answer(kList, {0, listing({1, 2, 3, 4, 9}), ""});
    m_host.answer({"raw", "/dev/raw/raw5", "8", "32"}, {0, "/dev/raw/raw5:  bound to major 8, minor 32\n", ""});
    // The mount waits for this device to appear after the bind command, so it has to be in place.
    m_files.addChar("/dev/raw/raw5", 162, 5);
    m_volume.setMountPath(m_mountDir.path() + "/new/data");

    EXPECT_FALSE(m_util.DoRawMount(m_volume, "/dev/sdx").IsError());
    // The listing is read twice when a new binding is made, and once when one is found, as the
    // next test shows.
    EXPECT_EQ(m_host.calls(), (Calls{kList, kList, {"raw", "/dev/raw/raw5", "8", "32"}}));
    EXPECT_TRUE(CRoPath::IsDirectory(m_volume.getMountPath().c_str()));
    EXPECT_EQ(m_files.status(node()).mode, static_cast<unsigned>(S_IFCHR | 0640));
    EXPECT_EQ(m_files.calls().back(), "chown " + node() + " 12:34");
    EXPECT_TRUE(m_log.contains("Executing command raw /dev/raw/raw5 8 32"));
    EXPECT_TRUE(m_log.contains("Successfully created the node " + node()));
}

TEST_F(RawDeviceTest, AnExistingBindingIsReusedAndTheOldNodeReplaced)
{
    // raw1 is bound to 65:17 and must be passed over; raw7 carries the clone's 8:32, so no bind
    // command follows.
    m_host.answer(kList, {0, listing({1}) + "/dev/raw/raw7:  bound to major 8, minor 32\n", ""});
    m_files.addChar("/dev/raw/raw7", 162, 7);
    m_files.addChar(node(), 162, 2);
    EXPECT_FALSE(m_util.DoRawMount(m_volume, "/dev/sdx").IsError());
    EXPECT_EQ(m_host.calls(), (Calls{kList}));
    // The earlier node pointed at raw2, so the number proves that it was really replaced.
    EXPECT_EQ(m_files.status(node()).device, kx_fs_makedev(162, 7));
}

// A regular file, a folder or a block node at the node's place may be someone's data, so the mount
// fails and leaves type and number as they were.
TEST_F(RawDeviceTest, OnlyAnEarlierCharacterNodeIsReplaced)
{
    m_host.answer(kList, {0, "/dev/raw/raw7:  bound to major 8, minor 32\n", ""});
    m_files.addChar("/dev/raw/raw7", 162, 7);
    struct Case {
        unsigned mode;
        unsigned long long device;
    };
    const Case kCases[] = {{S_IFREG | 0644, 0}, {S_IFDIR | 0755, 0}, {S_IFBLK | 0660, kx_fs_makedev(8, 0)}};
    for (const Case& c : kCases) {
        m_files.add(node(), c.mode, c.device);
        CRoError result = m_util.DoRawMount(m_volume, "/dev/sdx");
        EXPECT_EQ(result.GetProductCode(), 60608) << std::oct << c.mode;
        EXPECT_EQ(m_files.status(node()).mode, c.mode);
        EXPECT_EQ(m_files.status(node()).device, c.device);
    }
    // rfind with position 0 tests only the start of the text, so a path that contains the word
    // does not count.
    for (const std::string& call : m_files.calls())
        EXPECT_EQ(call.rfind("unlink", 0), std::string::npos) << call;
}

TEST_F(RawDeviceTest, BindingFailuresLeaveNoNode)
{
    std::vector<int> all;
    for (int n = 1; n <= 255; ++n)
        all.push_back(n);
    struct Case {
        CommandResult list;
        CommandResult bind;
        int code;
        const char* text;
        size_t checks;
    };
    // In the first row all 255 numbers are taken. In the second the listing fails too, which
    // counts as nothing bound, so raw1 is tried. In the third the bind succeeds but the device
    // never appears: 40 checks, each followed by 500 ms, make up the 20 seconds.
    const Case kCases[] = {
        {{0, listing(all), ""}, {0, "", ""}, 60608, "Failed to create raw device file [raw -qa] in 20 seconds", 0},
        {{1, "", "raw: not found"}, {1, "", "raw: not found"}, 60608,
         "Failed to create raw device file [raw /dev/raw/raw1 8 32] in 20 seconds", 0},
        {{0, "", ""}, {0, "", ""}, 60604, "Failed to create raw device file [/dev/raw/raw1] in 20 seconds", 40},
    };
    for (const Case& c : kCases) {
        // Fresh fakes keep the counts of calls, checks and sleeps separate for each row.
        FakeCommandRunner host;
        FakeClock clock;
        FakeDeviceFiles files;
        files.addBlock("/dev/sdx", 8, 32);
        host.answer(kList, c.list);
        host.answer({"raw", "/dev/raw/raw1", "8", "32"}, c.bind);
        CRoError result = m_util.DoRawMount(m_volume, "/dev/sdx");
        EXPECT_EQ(result.GetProductCode(), c.code) << c.text;
        EXPECT_EQ(textOf(result), c.text);
        EXPECT_EQ(files.existsChecks(), static_cast<int>(c.checks));
        EXPECT_EQ(clock.sleeps(), std::vector<std::chrono::milliseconds>(c.checks, 500ms));
        EXPECT_TRUE(files.calls().empty()) << c.text;
    }
}

TEST_F(RawDeviceTest, UnbindingIsRetriedFiveSecondsApartThenTheNodeStays)
{
    m_files.addChar(node(), 162, 5);
    m_host.answer(kList, {0, "/dev/raw/raw5:  bound to major 8, minor 32\n", ""});
    // Binding a raw device to 0 0 is how the raw command releases it.
    m_host.answer({"raw", "/dev/raw/raw5", "0", "0"}, {1, "out", "busy"});

    CRoError failed = m_util.DoRawUnMount(m_volume, "/dev/sdx");
    EXPECT_EQ(failed.GetProductCode(), 60608);
    EXPECT_EQ(textOf(failed), "Failed to delete raw device '/dev/raw/raw5' (out:busy)");
    // One listing and four attempts. The waits lie only between attempts, so there are three of
    // them and none after the last.
    EXPECT_EQ(m_host.calls(), (Calls{kList, {"raw", "/dev/raw/raw5", "0", "0"}, {"raw", "/dev/raw/raw5", "0", "0"},
                                     {"raw", "/dev/raw/raw5", "0", "0"}, {"raw", "/dev/raw/raw5", "0", "0"}}));
    EXPECT_EQ(m_clock.sleeps(), (std::vector<std::chrono::milliseconds>{5s, 5s, 5s}));
    EXPECT_TRUE(m_files.has(node()));
    EXPECT_TRUE(m_log.contains("retries=[4]"));

    m_settings.set("~Korrin", "nUnmountRetries", "0");
    m_host.clear();
    EXPECT_EQ(m_util.DoRawUnMount(m_volume, "/dev/sdx").GetProductCode(), 60608);
    // One listing and one attempt: a setting of 0 still tries once.
    EXPECT_EQ(m_host.calls().size(), 2u);

    // A later attempt that succeeds ends the loop; the node goes.
    m_settings.erase("~Korrin", "nUnmountRetries");
    m_host.answer({"raw", "/dev/raw/raw5", "0", "0"}, {0, "", ""});
    EXPECT_FALSE(m_util.DoRawUnMount(m_volume, "/dev/sdx").IsError());
    EXPECT_FALSE(m_files.has(node()));
    // Only the node is removed, not the folder above it.
    EXPECT_TRUE(CRoPath::IsDirectory(m_mountDir.path().c_str()));
}

TEST_F(RawDeviceTest, OnlyThisSnapshotsBindingIsReleased)
{
    // The raw number now binds another disk: the node goes, the binding stays.
    m_files.addChar(node(), 162, 5);
    // 8:48 is not the clone's 8:32, so releasing raw5 would cut off another disk.
    m_host.answer(kList, {0, "/dev/raw/raw5:  bound to major 8, minor 48\n", ""});
    EXPECT_FALSE(m_util.DoRawUnMount(m_volume, "/dev/sdx").IsError());
    EXPECT_EQ(m_host.calls(), (Calls{kList}));
    EXPECT_FALSE(m_files.has(node()));

    // Without the snapshot's device nothing shows whose binding it is.
    m_host.clear();
    m_files.addChar(node(), 162, 5);
    EXPECT_FALSE(m_util.DoRawUnMount(m_volume, "/dev/gone").IsError());
    EXPECT_TRUE(m_host.calls().empty());
    EXPECT_FALSE(m_files.has(node()));
    EXPECT_TRUE(m_log.contains("Device file [/dev/gone] not found."));
}

// The node may be gone while its binding lives on, so the listing is searched for the clone's
// numbers and the match is released.
TEST_F(RawDeviceTest, AMissingNodeIsFoundThroughTheBinding)
{
    m_host.answer(kList, {0, listing({1}) + "/dev/raw/raw6:  bound to major 8, minor 32\n", ""});
    m_host.answer({"raw", "/dev/raw/raw6", "0", "0"}, {0, "", ""});
    EXPECT_FALSE(m_util.DoRawUnMount(m_volume, "/dev/sdx").IsError());
    EXPECT_EQ(m_host.calls(), (Calls{kList, {"raw", "/dev/raw/raw6", "0", "0"}}));
    EXPECT_TRUE(m_log.contains("Found /dev/raw/raw6 using block device /dev/sdx. Will remove."));

    // Neither node nor binding: nothing to do.
    FakeCommandRunner host;
    host.answer(kList, {0, listing({1}), ""});
    EXPECT_FALSE(m_util.DoRawUnMount(m_volume, "/dev/sdx").IsError());
    EXPECT_EQ(host.calls(), (Calls{kList}));
    EXPECT_TRUE(m_log.contains("No file found in /dev/raw that using block device /dev/sdx."));

    // Neither node nor device: no command at all.
    host.clear();
    EXPECT_FALSE(m_util.DoRawUnMount(m_volume, "/dev/gone").IsError());
    EXPECT_TRUE(host.calls().empty());
}

TEST_F(RawDeviceTest, NodeFailuresAreReported)
{
    m_files.addChar(node(), 162, 5);
    // A node that cannot be examined is an error, unlike a missing node, which counts as already
    // removed.
    m_files.failures["stat " + node()] = EACCES;
    CRoError lookup = m_util.DoRawUnMount(m_volume, "/dev/sdx");
    EXPECT_TRUE(lookup.IsError());
    EXPECT_EQ(textOf(lookup).find("Stat call for device file [/dev/sdx] has failed."), 0u) << textOf(lookup);

    m_files.failures.clear();
    // The block route needs no raw command, so the unlink failure is the first thing to go wrong.
    m_volume.setVolumeFlags(kBlockVolume);
    m_files.failures["unlink " + node()] = EBUSY;
    CRoError unlinked = m_util.DoRawUnMount(m_volume, "/dev/sdx");
    EXPECT_EQ(unlinked.GetProductCode(), 60605);
    EXPECT_EQ(textOf(unlinked), "Failed to delete device file " + node() + ", errno=" + std::to_string(EBUSY));
}

} // namespace
