/*
 * Runs the block and direct file-system utilities against real loop devices, and checks the
 * results in the host's own mount table or through stat. The usual path is to format an image,
 * attach it to a loop device, wrap that device as the snapshot of a one-volume job, mount, look,
 * unmount and look again. Each test first asks whether the host has the tools and file systems it
 * needs, and skips with the reason if not.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <string>
#include <vector>

#include "FakeClock.h"
#include "KXSnapOSUtilBlock.h"
#include "KXSnapOSUtilFSDirectUNIX.h"
#include "KxException.h"
#include "LoopHost.h"
#include "MemoryConfigStore.h"
#include "SMVolSnapInfo.h"
#include "unix/VRHSMMntTab.h"

namespace {

// Where the host's mount table shows a_device mounted; "" when nowhere.
std::string mountedAt(const std::string& a_device)
{
    std::string folder;
    // The loop does not stop at the first match, so for a device mounted in several places the
    // last entry in the table wins.
    for (const VRHSMMntTab::Entry& entry : VRHSMMntTab().getAll())
        if (entry.device == a_device)
            folder = entry.dir;
    return folder;
}

// A loop device holding a fresh file system of a_type, standing for a
// block snapshot; "" with the reason in a_error.
std::string snapshotDevice(LoopHost& a_host, const std::string& a_type, unsigned a_mib, std::string& a_error)
{
    const std::string image = a_host.image(a_type + ".img", a_mib);
    if (image.empty()) {
        a_error = "no image";
        return "";
    }
    // Any type other than xfs is formatted as ext4. The force options keep mkfs from stopping: -F
    // lets mkfs.ext4 work on a plain file, and -f lets mkfs.xfs overwrite what it finds there.
    const std::vector<std::string> mkfs = a_type == "xfs" ? std::vector<std::string>{"mkfs.xfs", "-q", "-f", image}
                                                          : std::vector<std::string>{"mkfs.ext4", "-q", "-F", image};
    if (!a_host.run(mkfs, &a_error))
        return "";
    // The image is formatted while it is still a plain file and attached only afterwards, so the
    // loop device shows a finished file system from the start.
    return a_host.attach(image, &a_error);
}

// A job of one volume whose snapshot (status 12) is a_device, to be
// mounted on a_mountPath with a_options.
SMVolSnapInfo oneVolumeJob(const std::string& a_device, const std::string& a_mountPath, const std::string& a_options)
{
    SMVolSnapInfo job;
    job.setJobId(4848);
    job.setSnapShotEngineId(53);
    SMVolumeInfo volume;
    volume.setSMVolumeId(1);
    volume.setSourcePath("/data/source");
    volume.setMountPath(a_mountPath);
    volume.setMountOptions(a_options);
    // A volume starts at 40; the tests expect 59 after a mount and 63 after an unmount.
    volume.setMountStatus(40);
    job.addVolume(volume, false);
    SMSnapInfo snap;
    snap.setSMSnapId(11);
    snap.setSnapStatus(12);
    snap.setSnapDevice(a_device);
    job.addSnap(snap, false);
    // The volume knows nothing of the device itself. The link runs from volume 1 through this map
    // to snapshot 11 and its device, so both ids must match the ones set above.
    SMVolSnapMapInfo map;
    map.setSMVolumeId(1);
    map.setSMSnapId(11);
    job.addVolSnapMap(map, true);
    return job;
}

// Points the product home and the lock directory at one folder of the loop host. The store is a
// member, so the settings last as long as this object, which must therefore outlive the utility's
// calls.
struct Settings {
    explicit Settings(LoopHost& a_host)
    {
        const std::string home = a_host.mountPoint("home");
        settings.set("Pellam/", "dHOME", home);
        settings.set("Platform", "dLockDirectory", home);
    }
    MemoryConfigStore settings;
};

} // namespace

namespace {

// A loop snapshot of a_type is mounted at 59 on its path, found by the
// fast-mount check, unmounted at 63 and gone from the mount table.
void mountAndUnmount(const std::string& a_type, unsigned a_mib)
{
    // The ASSERT checks leave only this helper, not the calling test, so callers should have
    // nothing after the call that depends on its success. The host is declared first and is thus
    // destroyed last.
    LoopHost host;
    Settings settings(host);
    std::string error;
    const std::string device = snapshotDevice(host, a_type, a_mib, error);
    ASSERT_FALSE(device.empty()) << error;
    const std::string mountPath = host.mountPoint("snap");
    // The options text has the file system type before the colon and the mount options after it.
    // Here the second part is empty, as in "ext4:", while another test passes "ext4:rw".
    SMVolSnapInfo job = oneVolumeJob(device, mountPath, a_type + ":");

    KXSnapOSUtilBlock block;
    ASSERT_TRUE(block.mountVolumes(job)) << job.getErrorString();
    EXPECT_EQ(job.volumeListBegin()->getMountStatus(), 59);
    EXPECT_EQ(mountedAt(device), mountPath);
    EXPECT_TRUE(block.IsPathMounted(job));

    ASSERT_TRUE(block.unmountVolumes(job)) << job.getErrorString();
    EXPECT_EQ(job.volumeListBegin()->getMountStatus(), 63);
    EXPECT_EQ(mountedAt(device), "");
    EXPECT_FALSE(block.IsPathMounted(job));
}

} // namespace

TEST(BlockOnHost, AnExt4SnapshotMountsAndUnmountsOnItsPath)
{
    // An empty answer means that the host has everything; otherwise the text is the reason shown
    // for the skip.
    const std::string lacks = loopHostLacks({"mkfs.ext4"}, {"ext4"});
    if (!lacks.empty())
        GTEST_SKIP() << lacks;
    mountAndUnmount("ext4", 64);
}

TEST(BlockOnHost, AnXfsSnapshotMountsAndUnmountsOnItsPath)
{
    const std::string lacks = loopHostLacks({"mkfs.xfs"}, {"xfs"});
    if (!lacks.empty())
        GTEST_SKIP() << lacks;
    mountAndUnmount("xfs", 320);  // mkfs.xfs refuses less than 300 MiB; the image stays sparse
}

// The mount must be refused when the device is already in use on another folder, and the existing
// mount must survive the refusal.
TEST(BlockOnHost, ADeviceMountedElsewhereStaysThere)
{
    const std::string lacks = loopHostLacks({"mkfs.ext4"}, {"ext4"});
    if (!lacks.empty())
        GTEST_SKIP() << lacks;
    LoopHost host;
    Settings settings(host);
    std::string error;
    const std::string device = snapshotDevice(host, "ext4", 64, error);
    ASSERT_FALSE(device.empty()) << error;
    const std::string elsewhere = host.mountPoint("elsewhere");
    // Mounted with the plain command, not through the utility, so the utility can learn of it only
    // from the host.
    ASSERT_TRUE(host.run({"mount", "-t", "ext4", device, elsewhere}, &error)) << error;

    SMVolSnapInfo job = oneVolumeJob(device, host.mountPoint("snap"), "ext4:");
    KXSnapOSUtilBlock block;
    EXPECT_FALSE(block.mountVolumes(job));
    EXPECT_EQ(job.getErrorCode(), 60606);
    // The message names the volume's source path, not the device or the folder it was found on.
    EXPECT_EQ(job.getErrorString(), "mount validation failed for Source mount path :/data/source");
    EXPECT_EQ(mountedAt(device), elsewhere);
}

TEST(BlockOnHost, AnAsmVolumeGetsANodeOfItsSnapshotDevice)
{
    // No tools or file systems are asked for, because the image is never formatted: the volume is
    // used as a raw device.
    const std::string lacks = loopHostLacks({});
    if (!lacks.empty())
        GTEST_SKIP() << lacks;
    LoopHost host;
    std::string error;
    const std::string image = host.image("asm.img", 16);
    ASSERT_FALSE(image.empty());
    const std::string device = host.attach(image, &error);
    ASSERT_FALSE(device.empty()) << error;
    struct stat deviceStatus {};
    ASSERT_EQ(::stat(device.c_str(), &deviceStatus), 0);

    const std::string folder = host.mountPoint("asm");
    SMVolSnapInfo job = oneVolumeJob(device, folder, "ASM:");
    job.volumeListBegin()->setAppTypeId(22);
    job.volumeListBegin()->setSourcePath("/dev/oracleasm/disks/DATA1");
    // The group calls work on these copies, so the new status and device are read from the vectors
    // and not from the job.
    std::vector<SMVolumeInfo> volumes(job.volumeListBegin(), job.volumeListEnd());
    std::vector<SMSnapInfo> snaps(job.snapListBegin(), job.snapListEnd());
    std::vector<SMMetaDataInfo> metaData;
    SMMetaDataInfo group;
    KXSnapOSUtilBlock block;
    block.setVolSnapInfo(&job);
    ASSERT_FALSE(block.mountVolumes(group, volumes, snaps, metaData).IsError());
    EXPECT_EQ(volumes[0].getMountDevice(), device);
    EXPECT_EQ(volumes[0].getMountStatus(), 59);
    // The node takes the last part of the source path as its name: /dev/oracleasm/disks/DATA1
    // gives DATA1 in the mount folder.
    const std::string node = folder + "/DATA1";
    struct stat nodeStatus {};
    ASSERT_EQ(::stat(node.c_str(), &nodeStatus), 0);
    EXPECT_TRUE(S_ISBLK(nodeStatus.st_mode));
    // Equal device numbers prove that the node leads to the loop device itself, whatever its name.
    EXPECT_EQ(nodeStatus.st_rdev, deviceStatus.st_rdev);

    ASSERT_FALSE(block.unmountVolumes(group, volumes, snaps, metaData).IsError());
    EXPECT_NE(::access(node.c_str(), F_OK), 0);
    EXPECT_EQ(volumes[0].getMountStatus(), 63);

    // The second round uses a path that does not exist. The status goes back to 40 so that the
    // volume again looks as it did before its first mount.
    snaps[0].setSnapDevice(host.folder() + "/no-such-device");
    volumes[0].setMountStatus(40);
    FakeClock clock;  // the wait for the device, without sleeping
    try {
        // A device that never appears is reported by an exception and not by the returned
        // CRoError, so callers of the group mount have to handle both.
        block.mountVolumes(group, volumes, snaps, metaData);
        ADD_FAILURE() << "no exception";
    } catch (const KxException& e) {
        EXPECT_EQ(e.getErrno(), 60606);  // the device never appeared
    }
}

TEST(DirectFileSystemOnHost, APlainExt4VolumeMountsAndUnmountsThroughTheUnixGroupRoad)
{
    const std::string lacks = loopHostLacks({"mkfs.ext4"}, {"ext4"});
    if (!lacks.empty())
        GTEST_SKIP() << lacks;
    LoopHost host;
    Settings settings(host);
    std::string error;
    const std::string device = snapshotDevice(host, "ext4", 64, error);
    ASSERT_FALSE(device.empty()) << error;
    const std::string mountPath = host.mountPoint("snap");
    SMVolSnapInfo job = oneVolumeJob(device, mountPath, "ext4:rw");
    // Replaces the engine 53 that the job helper sets, before the utility sees the job.
    job.setSnapShotEngineId(81);

    KXSnapOSUtilFSDirectUNIX direct;
    // The whole-job call is used here, so the utility must find the volume, snapshot and map in
    // the job, and the status is read back from the job.
    ASSERT_TRUE(direct.mountVolumes(job)) << job.getErrorString();
    EXPECT_EQ(job.volumeListBegin()->getMountStatus(), 59);
    EXPECT_EQ(mountedAt(device), mountPath);

    ASSERT_TRUE(direct.unmountVolumes(job)) << job.getErrorString();
    EXPECT_EQ(job.volumeListBegin()->getMountStatus(), 63);
    EXPECT_EQ(mountedAt(device), "");
}
