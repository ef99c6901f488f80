#include <gtest/gtest.h>

#include <vector>

#include "platform/KxMntTab.h"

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

TEST(KxMntTab, TheHostTableHoldsTheRoot)
{
    std::vector<KxMntEntry> entries;
    if (KxMntTab::getAll(entries).IsError())
        GTEST_SKIP() << "this host has no readable /proc/mounts";
    ASSERT_NE(KxMntTab::find(entries, "/"), nullptr);
}

namespace {
class Unreadable : public MountTableSource {
public:
    bool read(std::vector<KxMntEntry>& a_entries) override
    {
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
