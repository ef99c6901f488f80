/*
 * Checks the look-up of the mount that holds a path on a fixed table, on the running host's table
 * and with a source that fails. KxMntTab::getAll fills the entries and KxMntTab::find searches
 * them, giving null where no mount matches.
 */
#include <gtest/gtest.h>

#include <vector>

#include <sys/stat.h>

#include "platform/mounts/KxMntTab.h"

TEST(KxMntTab, FindsTheDeepestMountHoldingAPathAndTheOneOnTop)
{
    const std::vector<KxMntEntry> entries = {
        {"/dev/sda1", "/", "ext4", "rw"},
        {"/dev/sdb1", "/mnt/a", "xfs", "rw"},
        {"/dev/sdc1", "/mnt/ab", "xfs", "rw"},
        {"/dev/sdd1", "/mnt/a", "xfs", "rw"},   // mounted over the first /mnt/a
    };
    struct Case {
        const char* path;
        const char* device;
    };
    // /mnt/abc begins with the letters of /mnt/a and /mnt/ab but lies below neither, so it falls
    // to "/". /mnt/a/x/y lies below "/" and both /mnt/a mounts: the deepest wins, then the later
    // entry, /dev/sdd1.
    const Case kCases[] = {
        {"/mnt/a", "/dev/sdd1"}, {"/mnt/a/x/y", "/dev/sdd1"}, {"/mnt/ab/x", "/dev/sdc1"},
        {"/mnt/abc", "/dev/sda1"}, {"/", "/dev/sda1"}, {"relative", nullptr},
    };
    for (const Case& c : kCases) {
        const KxMntEntry* found = KxMntTab::find(entries, c.path);
        if (!c.device) {
            EXPECT_EQ(found, nullptr) << c.path;
            continue;
        }
        ASSERT_NE(found, nullptr) << c.path;
        EXPECT_EQ(found->device, c.device) << c.path;
    }
}

namespace {
// Whether this process has the root of the host's first process; not in a
// chroot (whose "/" need not be a mount point), nor when that cannot be told.
bool hasTheHostRoot()
{
    struct stat own;
    struct stat host;
    // Both numbers are compared because an inode number is unique only within its file system.
    return ::stat("/", &own) == 0 && ::stat("/proc/1/root/", &host) == 0 && own.st_dev == host.st_dev &&
           own.st_ino == host.st_ino;
}
} // namespace

TEST(KxMntTab, TheHostTableHoldsTheRoot)
{
    std::vector<KxMntEntry> entries;
    if (KxMntTab::getAll(entries).IsError())
        GTEST_SKIP() << "this host has no readable /proc/mounts";
    const KxMntEntry* root = KxMntTab::find(entries, "/");
    // Only a missing entry and a root that is not shown to be the host's skip the test together;
    // with the host's root, a missing entry fails below.
    if (!root && !hasTheHostRoot())
        GTEST_SKIP() << "the mount table has no entry for \"/\" and this process may run in a chroot, whose root "
                        "need not be a mount point";
    ASSERT_NE(root, nullptr);
}

namespace {
class Unreadable : public MountTableSource {
public:
    bool read(std::vector<KxMntEntry>& a_entries) override
    {
        // An entry is added before the failure, so the test shows that getAll drops a partial
        // reading as well as the caller's old entries.
        a_entries.push_back({"x", "/x", "", ""});
        return false;
    }
};
} // namespace

TEST(KxMntTab, AnUnreadableTableIsAnErrorWithNoEntries)
{
    Unreadable source;
    ScopedMountTableSource use(source);
    std::vector<KxMntEntry> entries = {{"old", "/old", "", ""}};
    EXPECT_TRUE(KxMntTab::getAll(entries).IsError());
    EXPECT_TRUE(entries.empty());
}
