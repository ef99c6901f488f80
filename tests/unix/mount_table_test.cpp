/*
 * Looks up mounts in a table supplied by FakeMountTable, through two readers with different
 * habits. VRHSMMntTab copies the table when it is constructed, answers from that copy, and raises
 * KxException when the table cannot be read. getOSMountDevice reads the table when called and
 * falls back on the caller's default, both when nothing matches and when reading fails. The fake
 * must therefore be filled before a VRHSMMntTab is made.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "CaptureLog.h"
#include "FakeMountTable.h"
#include "KxException.h"
#include "TempDir.h"
#include "platform/paths/FXPath.h"
#include "unix/VRHSMMntTab.h"

namespace {

// The message of the KxException that a call raises; "" when none.
template <typename Call>
std::string raised(Call a_call)
{
    // Another type of exception is not caught here and fails the test.
    try {
        a_call();
    } catch (const KxException& e) {
        return e.getMessage();
    }
    return "";
}

} // namespace

TEST(VRHSMMntTab, FindsTheClosestFolderHoldingAName)
{
    FakeMountTable table;
    table.mount("/dev/sda1", "/", "ext4");
    table.mount("/dev/sdb1", "/mnt", "ext4");
    VRHSMMntTab tab;
    struct Case {
        const char* name;
        const char* dir;
    };
    // A folder holds a name only up to a slash, so /mnt2/x belongs to the root although it begins
    // with /mnt. A folder also holds itself.
    const Case kCases[] = {{"/mnt/x", "/mnt"}, {"/mnt", "/mnt"}, {"/mnt2/x", "/"}, {"/", "/"}, {"/etc/fstab", "/"}};
    for (const Case& c : kCases)
        EXPECT_EQ(tab.find(c.name).dir, c.dir) << c.name;
    // A relative name lies in no folder of the table, not even in the root.
    EXPECT_EQ(raised([&] { tab.find("x"); }), "Failed to find mount point containing file x");
    EXPECT_EQ(raised([&] { tab.find(nullptr); }), "Internal error: fname==NULL");
    EXPECT_EQ(raised([&] { tab.find(""); }), "Internal error: fname==NULL");
}

TEST(VRHSMMntTab, ReadsTheFixtureWithItsEscapesAndTheLaterOfAStackedPairWins)
{
    FakeMountTable table;
    table.loadFixture();
    VRHSMMntTab tab;
    // Both entries of the stacked pair are kept and counted; the lookups choose between them.
    ASSERT_EQ(tab.getAll().size(), 8u);
    EXPECT_EQ(tab.getAll().front().dir, "/");
    // The kernel writes a blank in a folder name as an escape, so this name matches only once the
    // table has been decoded.
    EXPECT_EQ(tab.find("/mnt/with blank/f").device, "/dev/sde1");
    EXPECT_EQ(tab.find("/mnt/with blank/f").options, "rw,relatime");

    // /mnt/snap holds sdc1 under sdd1: the one on top answers everywhere.
    EXPECT_EQ(tab.find("/mnt/snap/a/b").device, "/dev/sdd1");
    const VRHSMMntTab::Entry* exact = tab.find("/mnt/snap", "xfs");
    ASSERT_NE(exact, nullptr);
    EXPECT_EQ(exact->device, "/dev/sdd1");
    EXPECT_EQ(exact->options, "rw,relatime");
    EXPECT_EQ(getOSMountDevice("/mnt/snap", "dflt"), "/dev/sdd1");

    EXPECT_EQ(tab.find("/mnt/snap", "ext4"), nullptr);   // mounted, but with another type
    EXPECT_EQ(tab.find("/mnt/snap/", "xfs"), nullptr);   // exact text only
    // The lookup with a type answers null for a null name, where the one without a type raises.
    EXPECT_EQ(tab.find(nullptr, "xfs"), nullptr);
    EXPECT_EQ(tab.find("/mnt/nfs", "nfs4")->device, "filer:/vol/x");
}

TEST(VRHSMMntTab, AnUnreadableTableRaisesWithTheReadersText)
{
    FakeMountTable table;
    table.unreadable = true;
    try {
        VRHSMMntTab tab;
        // Reached only when the constructor did not raise.
        FAIL() << "no exception";
    } catch (const KxException& e) {
        EXPECT_EQ(e.getFunction(), "VRHSMMntTab");
        EXPECT_EQ(e.getErrno(), -1);
        EXPECT_NE(e.getMessage().find("The mount table cannot be read."), std::string::npos) << e.getMessage();
    }
}

TEST(VRHSMMntTab, TheTableIsACopyTakenAtConstruction)
{
    FakeMountTable table;
    table.mount("/dev/sda1", "/", "ext4");
    VRHSMMntTab tab;
    table.mount("/dev/sdb1", "/mnt", "ext4");
    // The entry for /mnt was added after the copy was taken, so the root still answers.
    EXPECT_EQ(tab.find("/mnt/x").dir, "/");
    EXPECT_EQ(tab.getAll().size(), 1u);
}

TEST(GetOSMountDevice, TheDefaultComesBackUnchangedWhenNothingIsMountedThere)
{
    FakeMountTable table;
    table.mount(" /dev/sdb1\n", "/mnt/data\t", "ext4");
    EXPECT_EQ(getOSMountDevice("/mnt/data", "x"), "/dev/sdb1");   // both trimmed
    EXPECT_EQ(getOSMountDevice("/mnt/data/", "x"), "/dev/sdb1");
    // The default is handed back with its blanks, unlike the device, which is trimmed.
    EXPECT_EQ(getOSMountDevice("/mnt/other", " dflt "), " dflt ");

    CaptureLog log;
    table.unreadable = true;
    EXPECT_EQ(getOSMountDevice("/mnt/data", "dflt"), "dflt");
    EXPECT_TRUE(log.contains("Failed to open file /proc/mounts for reading: "));
}

TEST(GetOSMountDevice, OnlyTheAskedPathIsResolvedAndTheLastMatchWins)
{
    TempDir dir;
    std::string root;
    // The temporary folder may itself lie behind a link. Starting from its resolved path makes the
    // folders below comparable as text.
    ASSERT_TRUE(FXPath::Resolve(dir.path(), root));
    const std::string real = root + "/real", link = root + "/link";
    ASSERT_EQ(::mkdir(real.c_str(), 0700), 0);
    ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);

    struct Mount {
        const char* device;
        std::string dir;
    };
    struct Case {
        std::vector<Mount> table;
        std::string path;
        const char* want;
    };
    // A folder of the table is taken as written, never resolved: the link
    // entry names the real folder only for a path asked through the link.
    const Case kCases[] = {
        {{{"/dev/first", real}, {"/dev/second", real + "/"}, {"/dev/viaLink", link}}, real, "/dev/second"},
        {{{"/dev/first", real}, {"/dev/second", real + "/"}, {"/dev/viaLink", link}}, link, "/dev/viaLink"},
        {{{"/dev/viaLink", link}, {"/dev/first", real}, {"/dev/second", real + "/."}}, link + "/", "/dev/second"},
        {{{"/dev/first", root + "/gone"}, {"/dev/second", root + "//gone/"}}, root + "/gone", "/dev/second"},
        {{{"/dev/first", real}}, root + "/gone", "dflt"},
    };
    // Asked through the link, a path matches entries under either name, and the last one wins:
    // viaLink in the second case, second in the third. Asked by its real name it never matches the
    // link entry. A path that does not exist cannot be resolved, but it is still compared once
    // extra slashes are taken out.
    for (const Case& c : kCases) {
        FakeMountTable table;
        for (const Mount& mount : c.table)
            table.mount(mount.device, mount.dir, "ext4");
        EXPECT_EQ(getOSMountDevice(c.path, "dflt"), c.want) << c.path;
    }
}
