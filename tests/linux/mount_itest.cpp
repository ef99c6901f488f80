/*
 * Mounts real ext4 and xfs images through DoMount and unMount and reads the outcome back from
 * /proc/mounts. Each test first asks loopHostLacks what the machine is missing and skips if there
 * is anything. A LoopHost then makes the image, runs mkfs on it and attaches it, in that order,
 * because the device must already carry a filesystem when DoMount gets it. Each test ends with
 * release, after which leftovers must be empty.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "CaptureLog.h"
#include "LoopHost.h"
#include "linux/KXSOUtilLinux.h"
#include "platform/mounts/KxMntTab.h"

namespace {

// Zeroes the first block of the journal of an ext4 image of 1 KiB blocks,
// which makes the kernel refuse it, read-only too.
bool zeroJournalSuperblock(LoopHost& a_host, const std::string& a_image, std::string& a_error)
{
    std::string out;
    // Inode 8 holds the ext4 journal, and bmap prints the image block where the journal's block 0
    // lies. If it prints 8200, the write below starts at byte 8200 * 1024 = 8396800.
    if (!a_host.run({"debugfs", "-R", "bmap <8> 0", a_image}, &a_error, &out))
        return false;
    long block = std::strtol(out.c_str(), nullptr, 10);
    // strtol gives 0 for text without a leading number, so this also catches a message printed in
    // place of a block. Going on with 0 would zero the start of the image and leave the journal
    // whole.
    if (block <= 0) {
        a_error = "debugfs gave no journal block: " + out;
        return false;
    }
    int fd = ::open(a_image.c_str(), O_WRONLY | O_CLOEXEC);
    const std::string zeros(1024, '\0');
    // A short write counts as a failure too. A failed open leaves written false, so both cases
    // share the one message below.
    bool written = fd >= 0 && ::pwrite(fd, zeros.data(), zeros.size(), static_cast<off_t>(block) * 1024) == 1024;
    if (fd >= 0)
        ::close(fd);
    if (!written)
        a_error = "cannot write " + a_image;
    return written;
}

// How many mounts /proc/mounts shows on the folder.
size_t mountsOn(const std::string& a_dir)
{
    std::vector<KxMntEntry> entries;
    std::ifstream in("/proc/mounts");
    parseMountTable(in, entries);
    size_t count = 0;
    // Counts instead of stopping at the first match, so a second mount stacked on the same folder
    // would show as 2.
    for (const KxMntEntry& entry : entries)
        count += entry.dir == a_dir;
    return count;
}

} // namespace

TEST(MountOnHost, Ext4AndXfsImagesMountReadOnlyAndUnmount)
{
    struct Case {
        const char* type;
        unsigned mib;
        std::vector<std::string> mkfs;
    };
    const Case kCases[] = {
        {"ext4", 64, {"mkfs.ext4", "-q", "-F"}},
        {"xfs", 320, {"mkfs.xfs", "-q", "-f"}},   // mkfs.xfs refuses less than 300 MiB
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.type);
        // The skip leaves the whole test, not just this case: without the ext4 tools xfs is not
        // tried either.
        const std::string lacks = loopHostLacks({c.mkfs[0]}, {c.type});
        if (!lacks.empty())
            GTEST_SKIP() << lacks;
        LoopHost host;
        std::string error;
        const std::string image = host.image(std::string(c.type) + ".img", c.mib);
        ASSERT_FALSE(image.empty());
        std::vector<std::string> mkfs = c.mkfs;
        mkfs.push_back(image);
        ASSERT_TRUE(host.run(mkfs, &error)) << error;
        const std::string device = host.attach(image, &error);
        ASSERT_FALSE(device.empty()) << error;
        const std::string dir = host.mountPoint("snap");

        ASSERT_TRUE(DoMount(device.c_str(), dir.c_str(), "ro", c.type, 0));
        EXPECT_EQ(mountsOn(dir), 1u);
        {
            // Mounted already: the mount command fails and the table says so.
            CaptureLog log;
            EXPECT_TRUE(DoMount(device.c_str(), dir.c_str(), "ro", c.type, 0));
            EXPECT_TRUE(log.contains("FOUND matching path - device already mounted to this path, SUCCESS!"));
            // Still one mount: the second DoMount succeeded from the table and stacked nothing on
            // the folder.
            EXPECT_EQ(mountsOn(dir), 1u);
        }
        EXPECT_EQ(unMount(dir.c_str()), 0);
        EXPECT_EQ(mountsOn(dir), 0u);
        EXPECT_EQ(unMount(dir.c_str()), -1);   // not mounted any more

        ASSERT_TRUE(host.release(&error)) << error;
        EXPECT_EQ(host.leftovers(), "");
    }
}

TEST(MountOnHost, AnExt4ImageWithABrokenJournalIsRepairedAndMountedInTheSecondPass)
{
    const std::string lacks = loopHostLacks({"mkfs.ext4", "debugfs", "fsck", "fsck.ext4"}, {"ext4"});
    if (!lacks.empty())
        GTEST_SKIP() << lacks;
    LoopHost host;
    std::string error;
    const std::string image = host.image("broken.img", 64);
    ASSERT_FALSE(image.empty());
    // The block size is forced because zeroJournalSuperblock multiplies by 1024; with a size
    // chosen by mkfs the zeros could land elsewhere.
    ASSERT_TRUE(host.run({"mkfs.ext4", "-q", "-F", "-b", "1024", image}, &error)) << error;
    ASSERT_TRUE(zeroJournalSuperblock(host, image, error)) << error;
    const std::string device = host.attach(image, &error);
    ASSERT_FALSE(device.empty()) << error;
    const std::string dir = host.mountPoint("snap");

    CaptureLog log;
    // With "ro" alone there is no norecovery to drop, so the failed first mount leads straight to
    // fsck.
    EXPECT_TRUE(DoMount(device.c_str(), dir.c_str(), "ro", "ext4", 0));
    EXPECT_TRUE(log.contains("Running fsck on the device " + device + " and retrying the mount"));
    EXPECT_TRUE(log.contains("DoMount: successfully ran fsck on device=" + device));
    EXPECT_EQ(mountsOn(dir), 1u);

    ASSERT_TRUE(host.release(&error)) << error;
    EXPECT_EQ(host.leftovers(), "");
}

TEST(MountOnHost, AFolderAChildHoldsOpenIsBusy)
{
    const std::string lacks = loopHostLacks({"mkfs.ext4"}, {"ext4"});
    if (!lacks.empty())
        GTEST_SKIP() << lacks;
    LoopHost host;
    std::string error;
    const std::string image = host.image("busy.img", 64);
    ASSERT_TRUE(host.run({"mkfs.ext4", "-q", "-F", image}, &error)) << error;
    const std::string device = host.attach(image, &error);
    ASSERT_FALSE(device.empty()) << error;
    const std::string dir = host.mountPoint("snap");
    ASSERT_TRUE(DoMount(device.c_str(), dir.c_str(), "ro", "ext4", 0));

    pid_t child = host.holdOpen(dir);
    ASSERT_GT(child, 0);
    // 16 means busy and other failures give -1, so this also shows that the message of the real
    // umount is recognised.
    EXPECT_EQ(unMount(dir.c_str()), 16);
    // The child's hold on the folder is what keeps it busy, so the child must end before the same
    // call can give 0.
    host.endChild(child);
    EXPECT_EQ(unMount(dir.c_str()), 0);

    // A child still running at the end is ended before the release unmounts.
    ASSERT_TRUE(DoMount(device.c_str(), dir.c_str(), "ro", "ext4", 0));
    ASSERT_GT(host.holdOpen(dir), 0);
    ASSERT_TRUE(host.release(&error)) << error;
    EXPECT_EQ(host.leftovers(), "");
}
