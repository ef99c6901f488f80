#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <list>
#include <string>
#include <vector>

#include "CaptureLog.h"
#include "FXErrorUtil.h"
#include "FakeDeviceNodes.h"
#include "IsOsUtilAsm.h"
#include "KXSnapOSUtilUNIX.h"
#include "SMVolSnapInfo.h"

namespace {

TEST(UnixUtility, StaticStateIsBuiltAtLoad)
{
    EXPECT_EQ(KXSnapOSUtilUNIX::LOGDEVICE, "log=");
    EXPECT_EQ(KXSnapOSUtilUNIX::LOGDEVICE_INLINE, "log=inline");
    EXPECT_TRUE(defaultRevertMountOptionFilter.empty());
    EXPECT_TRUE(KXSnapOSUtilUNIX::recreateVGMutex.enter(false));
    KXSnapOSUtilUNIX::recreateVGMutex.leave();
}

TEST(UnixUtility, VirtualHostAndLoopBackHooksDoNothing)
{
    KXSnapOSUtilUNIX util;
    SMVolumeInfo volume;
    std::vector<SMMetaDataInfo> meta;
    std::list<MountInfo> mounts;

    // The hooks have nothing to do on UNIX, and a virtual host always mounts.
    EXPECT_TRUE(util.checkMountVirtualHost(volume, meta));
    EXPECT_FALSE(util.remountVirtualHost(volume, meta).IsError());
    EXPECT_FALSE(util.umountVirtualHost(volume, meta).IsError());
    EXPECT_FALSE(util.prepareLoopBackMountsForRevert(mounts).IsError());
    EXPECT_FALSE(util.remountLoopBackMountsAfterRevert(mounts).IsError());
}

// Without a central server the revert cannot store what its finish needs,
// so it stops before anything is taken down; the finish finds nothing.
TEST(UnixUtility, RevertOfAnEmptyJobStopsAtTheSaveAndTheFinishFindsNoMetadata)
{
    KXSnapOSUtilUNIX util;
    SMVolSnapInfo job;
    EXPECT_FALSE(util.prepareRevert(job));
    EXPECT_EQ(job.getStatus(), -1);
    EXPECT_EQ(job.getErrorString().rfind("Failed update RV database with revert data:", 0), 0u)
        << job.getErrorString();
    job.setErrorCode(0);
    EXPECT_FALSE(util.finishRevert(job));
    EXPECT_EQ(job.getErrorCode(), 60662);
    EXPECT_EQ(job.getErrorString(), "Revert metadata is missing.");
}

TEST(UnixUtility, DeviceConversionsForward)
{
    FakeDeviceNodes dev;
    dev.addBlock("/dev/sdb", 8, 16);
    dev.addChar("/dev/raw/raw1", 162, 1);
    KXSnapOSUtilUNIX util;
    char out[4096];
    std::strcpy(out, "untouched");
    EXPECT_TRUE(util.ConvertCharToBlockDevice("/dev/sdb", out));
    EXPECT_STREQ(out, "/dev/sdb");
    EXPECT_FALSE(util.ConvertCharToBlockDevice("/dev/missing", out));
    EXPECT_STREQ(out, "/dev/missing");

    // On Linux a block device is its own character twin.
    std::strcpy(out, "untouched");
    EXPECT_TRUE(util.ConvertBlockToCharDevice("/dev/sdb", out));
    EXPECT_STREQ(out, "/dev/sdb");
}

TEST(UnixUtility, AJobWithoutVolumesIsNoAsmJob)
{
    SMVolSnapInfo job;
    EXPECT_FALSE(IsOsUtilAsm()(job));
}

} // namespace
