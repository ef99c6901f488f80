#include <gtest/gtest.h>

#include <string>

#include "platform/mounts/MountNamespaces.h"

namespace {

// The fields a revert judges a copy by, from the kernel's lines (a blank in
// a folder written \040); lines of another form are passed over.
TEST(MountInfoLine, GivesTheDeviceThePathsAndThePeerGroups)
{
    struct Case {
        const char* line;
        bool parsed;
        unsigned major, minor;
        const char* root;
        const char* mountPoint;
        int shared, master, propagateFrom;
    };
    const Case cases[] = {
        {"36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw,errors=continue", true, 98, 0, "/mnt1",
         "/mnt2", 0, 1, 0},
        {"21 1 8:32 / /data/my\\040job rw,relatime shared:7 - ext4 /dev/sdc rw", true, 8, 32, "/", "/data/my job", 7,
         0, 0},
        {"40 3 0:45 /@snap /srv rw shared:4 master:12 propagate_from:7 - btrfs /dev/sdd rw", true, 0, 45, "/@snap",
         "/srv", 4, 12, 7},
        {"41 3 7:3 / /a\\134b\\011c rw unbindable - ext4 /dev/loop3 rw", true, 7, 3, "/", "/a\\b\tc", 0, 0, 0},
        {"41 3 7:3 / /a rw - ext4 /dev/loop3 rw", true, 7, 3, "/", "/a", 0, 0, 0},
        {"41 3 7:3 / /a rw", false, 0, 0, "", "", 0, 0, 0},           // no separator
        {"41 3 7 / /a rw - ext4 x rw", false, 0, 0, "", "", 0, 0, 0},  // no minor
        {"41 3 7:x / /a rw - ext4 x rw", false, 0, 0, "", "", 0, 0, 0},
        {"", false, 0, 0, "", "", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        MountInfoEntry entry;
        ASSERT_EQ(parseMountInfoLine(c.line, entry), c.parsed);
        if (!c.parsed)
            continue;
        EXPECT_EQ(entry.major, c.major);
        EXPECT_EQ(entry.minor, c.minor);
        EXPECT_EQ(entry.root, c.root);
        EXPECT_EQ(entry.mountPoint, c.mountPoint);
        EXPECT_EQ(entry.shared, c.shared);
        EXPECT_EQ(entry.master, c.master);
        EXPECT_EQ(entry.propagateFrom, c.propagateFrom);
    }
}

// The head alone, for the many lines a pass looks at only for their device:
// what follows the device is not read.
TEST(MountInfoLine, TheHeadGivesTheIdsAndTheDevice)
{
    struct Case {
        const char* line;
        bool parsed;
        int id, parent;
        unsigned major, minor;
    };
    const Case cases[] = {
        {"36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw", true, 36, 35, 98, 0},
        {"41 3 7:3 / /a rw", true, 41, 3, 7, 3},  // no separator: not read
        {"41 3 7", false, 0, 0, 0, 0},
        {"41 3 7:x / /a rw - ext4 x rw", false, 0, 0, 0, 0},
        {"41 x 7:3 / /a rw - ext4 x rw", false, 0, 0, 0, 0},
        {"", false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        int id = 0, parent = 0;
        unsigned major = 0, minor = 0;
        ASSERT_EQ(parseMountInfoHead(c.line, id, parent, major, minor), c.parsed);
        if (!c.parsed)
            continue;
        EXPECT_EQ(id, c.id);
        EXPECT_EQ(parent, c.parent);
        EXPECT_EQ(major, c.major);
        EXPECT_EQ(minor, c.minor);
    }
}

TEST(MountInfoLine, ATableKeepsItsOrderAndSkipsWhatIsNoLine)
{
    const auto entries = parseMountInfo("1 0 8:1 / / rw shared:1 - ext4 /dev/sda rw\n"
                                        "garbage\n"
                                        "2 1 8:2 / /b rw - ext4 /dev/sdb rw\n");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].mountPoint, "/");
    EXPECT_EQ(entries[1].mountPoint, "/b");
}

// Where a mount sits within its parent's file system, whatever root folder
// the table was read from: a table read below /srv/root and one read whole
// give the same place for the same mount.
TEST(MountInfoLine, APlaceIsWithinTheParentsFileSystem)
{
    struct Case {
        const char* mountPoint;
        const char* parentRoot;
        const char* parentMountPoint;
        const char* place;
    };
    const Case cases[] = {
        {"/data", "/", "/", "/data"},
        {"/srv/root/data", "/", "/", "/srv/root/data"},
        {"/data", "/srv/root", "/", "/srv/root/data"},          // below a root folder bound onto itself
        {"/mnt/job", "/", "/mnt", "/job"},                       // a file system of its own at /mnt
        {"/srv/jail/job", "/jobs", "/srv/jail", "/jobs/job"},    // a folder of it bound at /srv/jail
        {"/mnt", "/jobs", "/mnt", "/jobs"},                      // on its parent's root
        {"/", "/", "/", "/"},
        {"/mntx", "/", "/mnt", ""},                              // not below its parent
        {"data", "/", "/", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(placeInParent(c.mountPoint, c.parentRoot, c.parentMountPoint), c.place) << c.mountPoint;
}

} // namespace
