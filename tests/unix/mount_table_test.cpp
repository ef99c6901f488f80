#include <gtest/gtest.h>

#include <string>

#include "CaptureLog.h"
#include "FakeMountTable.h"
#include "KxException.h"
#include "unix/VRHSMMntTab.h"

namespace {

// The message of the KxException that a call raises; "" when none.
template <typename Call>
std::string raised(Call a_call)
{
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
    const Case kCases[] = {{"/mnt/x", "/mnt"}, {"/mnt", "/mnt"}, {"/mnt2/x", "/"}, {"/", "/"}, {"/etc/fstab", "/"}};
    for (const Case& c : kCases)
        EXPECT_EQ(tab.find(c.name).dir, c.dir) << c.name;
    EXPECT_EQ(raised([&] { tab.find("x"); }), "Failed to find mount point containing file x");
    EXPECT_EQ(raised([&] { tab.find(nullptr); }), "Internal error: fname==NULL");
    EXPECT_EQ(raised([&] { tab.find(""); }), "Internal error: fname==NULL");
}

TEST(VRHSMMntTab, ReadsTheFixtureWithItsEscapesAndTheLaterOfAStackedPairWins)
{
    FakeMountTable table;
    table.loadFixture();
    VRHSMMntTab tab;
    ASSERT_EQ(tab.getAll().size(), 8u);
    EXPECT_EQ(tab.getAll().front().dir, "/");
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
    EXPECT_EQ(tab.find(nullptr, "xfs"), nullptr);
    EXPECT_EQ(tab.find("/mnt/nfs", "nfs4")->device, "filer:/vol/x");
}

TEST(VRHSMMntTab, AnUnreadableTableRaisesWithTheReadersText)
{
    FakeMountTable table;
    table.unreadable = true;
    try {
        VRHSMMntTab tab;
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
    EXPECT_EQ(tab.find("/mnt/x").dir, "/");
    EXPECT_EQ(tab.getAll().size(), 1u);
}

TEST(GetOSMountDevice, TheDefaultComesBackUnchangedWhenNothingIsMountedThere)
{
    FakeMountTable table;
    table.mount(" /dev/sdb1\n", "/mnt/data\t", "ext4");
    EXPECT_EQ(getOSMountDevice("/mnt/data", "x"), "/dev/sdb1");   // both trimmed
    EXPECT_EQ(getOSMountDevice("/mnt/data/", "x"), "/dev/sdb1");
    EXPECT_EQ(getOSMountDevice("/mnt/other", " dflt "), " dflt ");

    CaptureLog log;
    table.unreadable = true;
    EXPECT_EQ(getOSMountDevice("/mnt/data", "dflt"), "dflt");
    EXPECT_TRUE(log.contains("Failed to open file /proc/mounts for reading: "));
}
