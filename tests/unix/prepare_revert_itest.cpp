#include <gtest/gtest.h>

#include <string>

#include "CaptureLog.h"
#include "KXSnapOSUtilUNIX.h"
#include "LoopHost.h"
#include "SMSnapInfo.h"
#include "SMVolSnapInfo.h"
#include "SMVolumeInfo.h"
#include "linux/KXSOUtilLinux.h"

namespace {

// Revert discovery on a plain ext4 file system of a loop device: the mount is
// found with its real device, the loop disk is the one device to revert, and
// the count check refuses two snapshots before anything is taken down (the
// whole revert below takes one).
TEST(PrepareRevertOnHost, PlainExt4LoopDeviceIsTheOneDiskToRevert)
{
    const std::string lacks = loopHostLacks({"mkfs.ext4"}, {"ext4"});
    if (!lacks.empty())
        GTEST_SKIP() << lacks;
    LoopHost host;
    std::string error;
    const std::string image = host.image("revert.img", 64);
    ASSERT_FALSE(image.empty());
    ASSERT_TRUE(host.run({"mkfs.ext4", "-q", "-F", image}, &error)) << error;
    const std::string device = host.attach(image, &error);
    ASSERT_FALSE(device.empty()) << error;
    const std::string dir = host.mountPoint("revert");
    ASSERT_TRUE(DoMount(device.c_str(), dir.c_str(), "rw", "ext4", 0));

    for (int snaps : {2}) {
        CaptureLog log;
        SMVolSnapInfo job;
        job.setJobId(41);
        SMVolumeInfo volume;
        volume.setSourcePath(dir);
        volume.setVolumeFlags(4);
        job.addVolume(volume, true);
        for (int i = 0; i < snaps; ++i)
            job.addSnap(SMSnapInfo(), true);
        KXSnapOSUtilUNIX util;
        EXPECT_FALSE(util.prepareRevert(job));
        EXPECT_TRUE(log.contains("> Path      : '" + dir + "'\n  device    : '" + device + "'")) << snaps;
        EXPECT_TRUE(log.contains("fsType    : 'ext4'"));
        EXPECT_TRUE(log.contains(" --- '" + device + "'"));
        EXPECT_EQ(job.getErrorCode(), 60654) << job.getErrorString();
        EXPECT_EQ(mountsBelow(dir), std::vector<std::string>{dir});
    }

    ASSERT_TRUE(host.release(&error)) << error;
    EXPECT_EQ(host.leftovers(), "");
}

} // namespace
