/*
 * Mounts real block devices through KXSnapOSUtilUNIX, on loop devices that LoopHost attaches to
 * image files. One test mounts an ext4 image and reads the outcome back from /proc/mounts; the
 * other has a device node made for a raw volume and taken away again. Both are skipped when
 * loopHostLacks reports something the host does not offer. Both end with release and then
 * leftovers, so an unmount that did not work shows up there as well.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <string>
#include <vector>

#include "CRoPath.h"
#include "KXSnapOSUtilUNIX.h"
#include "LoopHost.h"
#include "MemoryConfigStore.h"
#include "SMVolumeInfo.h"
#include "platform/mounts/KxMntTab.h"

namespace {

// The entries /proc/mounts shows on the folder.
std::vector<KxMntEntry> mountsOn(const std::string& a_dir)
{
    std::vector<KxMntEntry> entries, on;
    std::ifstream in("/proc/mounts");
    parseMountTable(in, entries);
    for (const KxMntEntry& entry : entries)
        if (entry.dir == a_dir)
            on.push_back(entry);
    return on;
}

} // namespace

TEST(MountPrimitivesOnHost, AnExt4ImageMountsWithFilteredOptionsAndUnmounts)
{
    const std::string lacks = loopHostLacks({"mkfs.ext4"}, {"ext4"});
    if (!lacks.empty())
        GTEST_SKIP() << lacks;
    MemoryConfigStore settings;
    // The request below asks for ro,noatime; this setting takes noatime out, so the mounted folder
    // must show ro without it.
    settings.set("~Korrin", "sSkipMountOptions", "noatime");
    LoopHost host;
    std::string error;
    const std::string image = host.image("prim.img", 64);
    ASSERT_FALSE(image.empty());
    ASSERT_TRUE(host.run({"mkfs.ext4", "-q", "-F", image}, &error)) << error;
    const std::string device = host.attach(image, &error);
    ASSERT_FALSE(device.empty()) << error;
    const std::string dir = host.mountPoint("snap");

    KXSnapOSUtilUNIX util;
    CRoError mounted = util.DoMount(device, dir, "ro,noatime", "ext4", kMountPhaseSnapshot);
    ASSERT_FALSE(mounted.IsError()) << mounted.AsString();
    std::vector<KxMntEntry> on = mountsOn(dir);
    ASSERT_EQ(on.size(), 1u);
    EXPECT_EQ(on[0].type, "ext4");
    EXPECT_EQ(on[0].options.find("noatime"), std::string::npos) << on[0].options;
    // The kernel lists ro or rw first. Comparing the start avoids a false match inside an option
    // such as errors=remount-ro.
    EXPECT_EQ(on[0].options.compare(0, 3, "ro,"), 0) << on[0].options;

    EXPECT_FALSE(util.DoUnMount(device, dir).IsError());
    EXPECT_TRUE(mountsOn(dir).empty());
    // Nothing is mounted there any more, so the second unmount gets the general failure code and
    // not the busy one.
    EXPECT_EQ(util.DoUnMount(device, dir).GetProductCode(), 60616);

    ASSERT_TRUE(host.release(&error)) << error;
    EXPECT_EQ(host.leftovers(), "");
}

TEST(MountPrimitivesOnHost, ABlockVolumeOnALoopDeviceGetsItsNodeAndLosesIt)
{
    const std::string lacks = loopHostLacks({});
    if (!lacks.empty())
        GTEST_SKIP() << lacks;
    LoopHost host;
    std::string error;
    const std::string image = host.image("raw.img", 8);
    ASSERT_FALSE(image.empty());
    const std::string device = host.attach(image, &error);
    ASSERT_FALSE(device.empty()) << error;
    struct stat loop;
    ASSERT_EQ(::stat(device.c_str(), &loop), 0);
    const std::string dir = host.mountPoint("rawmnt");

    SMVolumeInfo volume;
    // The node takes its name from the last part of this path, dbvol, but its device number from
    // the loop device.
    volume.setSourcePath("/dev/mapper/dbvol");
    volume.setMountPath(dir);
    volume.setVolumeFlags(0x2);
    volume.setDevMode(S_IFBLK | 0660);
    volume.setUserId(65534);
    volume.setGroupId(65533);

    KXSnapOSUtilUNIX util;
    // The node gets the record's bits whatever the process's umask.
    const mode_t previous = ::umask(027);
    // A mask of 027 would cut a mode of 0660 down to 0640, which the mode check below would catch.
    CRoError mounted = util.DoRawMount(volume, device);
    ::umask(previous);
    ASSERT_FALSE(mounted.IsError()) << mounted.AsString();
    const std::string node = dir + "/dbvol";
    struct stat made;
    // lstat does not follow links, so a symbolic link to the device would fail the S_ISBLK check.
    ASSERT_EQ(::lstat(node.c_str(), &made), 0);
    EXPECT_TRUE(S_ISBLK(made.st_mode));
    EXPECT_EQ(made.st_rdev, loop.st_rdev);
    EXPECT_EQ(made.st_mode & 07777, 0660u);
    EXPECT_EQ(made.st_uid, 65534u);
    EXPECT_EQ(made.st_gid, 65533u);

    CRoError unmounted = util.DoRawUnMount(volume, device);
    EXPECT_FALSE(unmounted.IsError()) << unmounted.AsString();
    EXPECT_FALSE(CRoPath::Exists(node.c_str()));
    // Unmounting takes away the node but must leave the folder that held it.
    EXPECT_TRUE(CRoPath::IsDirectory(dir.c_str()));

    ASSERT_TRUE(host.release(&error)) << error;
    EXPECT_EQ(host.leftovers(), "");
}
