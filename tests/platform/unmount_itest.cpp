// The unmount through a walked folder's descriptor, on tmpfs mounts of the
// test's own in a LoopHost folder, which unmounts what is left on every way
// out.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "LoopHost.h"
#include "Watchdog.h"
#include "platform/mounts/Unmount.h"
#include "platform/paths/PathWalk.h"

namespace {

// Why a tmpfs cannot be mounted on a_point here; "" once it is.
std::string mountTmpfs(const std::string& a_point)
{
    if (::geteuid() != 0)
        return "needs root to mount a tmpfs";
    if (a_point.empty())
        return "no temporary folder";
    if (::mount("kxsnap-test", a_point.c_str(), "tmpfs", 0, "size=1m") != 0)
        return std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
    return "";
}

bool mounted(const std::string& a_point)
{
    for (const std::string& dir : mountsBelow(a_point))
        if (dir == a_point)
            return true;
    return false;
}

} // namespace

// The walk's own descriptor of the mount would keep it busy: it is closed
// first, and the mount the walk reached goes.
TEST(UnmountOnHost, UnmountsTheMountTheWalkReached)
{
    LoopHost host;
    const std::string point = host.mountPoint("mnt");
    const std::string why = mountTmpfs(point);
    if (!why.empty())
        GTEST_SKIP() << why;
    WalkedPath walked;
    std::string refused;
    ASSERT_EQ(walkPath(point, {}, walked, refused), 0) << refused;
    ASSERT_TRUE(walked.object);
    EXPECT_EQ(unmounter().unmount(walked), 0);
    EXPECT_FALSE(walked.object);
    EXPECT_FALSE(mounted(point));
}

// The walked folder swapped for a link to a mount after the walk: the link
// is not followed, the mount stays.
TEST(UnmountOnHost, ALinkSwappedInAfterTheWalkUnmountsNothing)
{
    LoopHost host;
    const std::string point = host.mountPoint("mnt");
    const std::string plain = host.mountPoint("plain");
    const std::string why = mountTmpfs(point);
    if (!why.empty())
        GTEST_SKIP() << why;
    WalkedPath walked;
    std::string refused;
    ASSERT_EQ(walkPath(plain, {}, walked, refused), 0) << refused;
    ASSERT_EQ(::rmdir(plain.c_str()), 0);
    ASSERT_EQ(::symlink(point.c_str(), plain.c_str()), 0);
    EXPECT_NE(unmounter().unmount(walked), 0);
    EXPECT_TRUE(mounted(point));
}

// Only a block device is opened, and only while nothing holds it: a mounted
// file system does. A FIFO is not waited on.
TEST(ExclusiveOpenOnHost, OnlyABlockDeviceNothingHoldsOpens)
{
    const std::string lacks = loopHostLacks({"mkfs.ext4"}, {"ext4"});
    if (!lacks.empty())
        GTEST_SKIP() << lacks;
    LoopHost host;
    std::string error;
    const std::string image = host.image("a.img", 16);
    ASSERT_TRUE(host.run({"mkfs.ext4", "-q", "-F", image}, &error)) << error;
    const std::string device = host.attach(image, &error);
    ASSERT_FALSE(device.empty()) << error;
    const std::string link = host.folder() + "/link", fifo = host.folder() + "/fifo";
    ASSERT_EQ(::symlink(device.c_str(), link.c_str()), 0);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string dir = host.mountPoint("m");

    struct Case {
        std::string path;
        int want;
    };
    const Case cases[] = {{device, 0}, {link, 0}, {image, ENOTBLK}, {fifo, ENOTBLK},
                         {host.folder() + "/missing", ENOENT}, {"relative", EINVAL}};
    for (const Case& c : cases)
        EXPECT_EQ(runWithin(10, [&] { return exclusiveOpener().openExclusive(c.path); }), c.want) << c.path;

    ASSERT_EQ(::mount(device.c_str(), dir.c_str(), "ext4", MS_RDONLY, nullptr), 0) << std::strerror(errno);
    EXPECT_EQ(exclusiveOpener().openExclusive(device), EBUSY);
    EXPECT_EQ(exclusiveOpener().openExclusive(link), EBUSY);
    ASSERT_EQ(::umount2(dir.c_str(), 0), 0);
    EXPECT_EQ(exclusiveOpener().openExclusive(device), 0);

    EXPECT_TRUE(host.release(&error)) << error;
    EXPECT_EQ(host.leftovers(), "");
}
