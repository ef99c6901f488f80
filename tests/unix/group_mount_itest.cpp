/*
 * Mounts a copy of a real ext4 volume through the job-level mountVolumes and reads a file back
 * from it. LoopHost supplies the folders and has the last word: its release must succeed and leave
 * nothing behind. A host without the needed tools or file system skips the test.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "FrozenCopy.h"
#include "KXSnapOSUtilUNIX.h"
#include "LocalStatus.h"
#include "LoopHost.h"
#include "MemoryConfigStore.h"
#include "SMVolSnapInfo.h"

TEST(GroupMountOnHost, ACopyOfAnExt4VolumeMountsThroughTheJobLevelMount)
{
    const std::string lacks = loopHostLacks({"mkfs.ext4", "cp"}, {"ext4"});
    if (!lacks.empty())
        GTEST_SKIP() << lacks;
    LoopHost host;
    std::string error;
    const FrozenExt4Copy snapshot(host);
    ASSERT_TRUE(snapshot.made()) << snapshot.error;
    const std::string& copy = snapshot.copy;

    MemoryConfigStore settings;
    const std::string home = host.mountPoint("home");
    // Both settings name a folder obtained from LoopHost, so the utility's home and lock
    // directories belong to the test.
    settings.set("Pellam/", "dHOME", home);
    settings.set("Platform", "dLockDirectory", home);

    SMVolSnapInfo job = copyMountJob(snapshot, host.mountPoint("snap"), 4242);

    KXSnapOSUtilUNIX util;
    util.setVolSnapInfo(&job);
    EXPECT_TRUE(util.mountVolumes(job)) << job.getErrorString();
    const SMVolumeInfo* mounted = job.findVolume(1);
    ASSERT_NE(mounted, nullptr);
    EXPECT_EQ(mounted->getMountStatus(), 59);
    EXPECT_EQ(mounted->getMountDevice(), copy);
    EXPECT_EQ(KXSO::LocalStatus().get(KXSO::LocalStatus::ITEM_VOLUME, 1), 9);
    {
        // This scope closes the file before the release below, since an open file keeps its file
        // system busy.
        std::ifstream in(mounted->getMountPath() + "/before.txt");
        std::string line;
        EXPECT_TRUE(std::getline(in, line));
        EXPECT_EQ(line, "written before the snapshot");
    }

    ASSERT_TRUE(host.release(&error)) << error;
    EXPECT_EQ(host.leftovers(), "");
}
