/*
 * Checks the cloud variant of the snapshot utility against a test handler library. A VsaGround
 * prepares the home folder and resets the library's shared control before the utility is built,
 * since it is the constructor that asks for a handler. The tests then cover the group mount and
 * its errors, the choice of handler, the job id, the way discovery is passed on, and the
 * operations with fixed answers.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KXSnapOSUtilVSACloud.h"
#include "LocalStatus.h"
#include "VirtTestSupport.h"

namespace {

// The id also forms the source path, so volume 2 has the source vol-2.
SMVolumeInfo volume(int a_id, long a_flagsEx = 0)
{
    SMVolumeInfo v;
    v.setSMVolumeId(a_id);
    v.setSourcePath("vol-" + std::to_string(a_id));
    v.setVolumeFlagsEx(a_flagsEx);
    return v;
}

// The id also forms the device, so snap(11, 12) is snapshot 11 with status 12 on device snap-11.
SMSnapInfo snap(int a_id, int a_status)
{
    SMSnapInfo s;
    s.setSMSnapId(a_id);
    s.setSnapStatus(a_status);
    s.setSnapDevice("snap-" + std::to_string(a_id));
    return s;
}

void map(SMVolSnapInfo& a_job, int a_volumeId, int a_snapId)
{
    SMVolSnapMapInfo m;
    m.setSMVolumeId(a_volumeId);
    m.setSMSnapId(a_snapId);
    a_job.addVolSnapMap(m, true);
}

} // namespace

TEST(CloudUtility, ASnapshotNotReadyFailsTheGroupBeforeAnyVolume)
{
    VsaGround ground;
    KXSnapOSUtilVSACloud util(60);
    SMVolSnapInfo job;
    util.setVolSnapInfo(&job);
    SMMetaDataInfo group;
    std::vector<SMVolumeInfo> volumes{volume(1)};
    volumes[0].setMountDevice("untouched");
    // Only status 12 is ready, so snapshots 1 and 3 both fail. The check does not stop at the
    // first: snapshot 1 keeps its own error, while the utility's text ends up naming snapshot 3,
    // the last one found.
    std::vector<SMSnapInfo> snaps{snap(1, 11), snap(2, 12), snap(3, 10)};
    std::vector<SMMetaDataInfo> meta;
    CRoError result = util.mountVolumes(group, volumes, snaps, meta);
    ASSERT_TRUE(result.IsError());
    EXPECT_EQ(result.GetErrorCode(), 60609);
    std::string text;
    EXPECT_EQ(util.getErrCodeAndStr(text), 60609);
    EXPECT_EQ(text, "SnapId 3 is not ready for mount. Expected status 12. Snap status is 10.");
    EXPECT_EQ(snaps[0].getErrorCode(), 60609);
    EXPECT_EQ(snaps[0].getErrorString(), "SnapId 1 is not ready for mount. Expected status 12. Snap status is 11.");
    // The volume's device is unchanged, so the snapshots were checked before any volume was
    // handled.
    EXPECT_EQ(volumes[0].getMountDevice(), "untouched");
}

TEST(CloudUtility, AVolumeWithoutAMapStopsTheGroupThere)
{
    VsaGround ground;
    KXSnapOSUtilVSACloud util(80);
    SMVolSnapInfo job;
    // Volumes 1 and 3 are mapped and volume 2 is not, which puts the failure in the middle of the
    // list.
    map(job, 1, 11);
    map(job, 3, 13);
    util.setVolSnapInfo(&job);
    SMMetaDataInfo group;
    std::vector<SMVolumeInfo> volumes{volume(1), volume(2), volume(3)};
    std::vector<SMSnapInfo> snaps{snap(11, 12), snap(13, 12)};
    std::vector<SMMetaDataInfo> meta;
    CRoError result = util.mountVolumes(group, volumes, snaps, meta);
    EXPECT_EQ(result.GetErrorCode(), 60614);
    // The volume handled before the failure stays mounted; the group is not rolled back.
    EXPECT_EQ(volumes[0].getMountStatus(), 59);
    // There is no folder to mount on: both the mount path and the mount device become the
    // snapshot's device name.
    EXPECT_EQ(volumes[0].getMountPath(), "snap-11");
    EXPECT_EQ(volumes[0].getMountDevice(), "snap-11");
    EXPECT_EQ(volumes[1].getErrorCode(), 60614);
    EXPECT_EQ(volumes[1].getErrorString(),
              "Could not find SnapShot ID that corresponds to volume with SMVolumeId [2]");
    EXPECT_EQ(KXSO::LocalStatus().get(KXSO::LocalStatus::ITEM_VOLUME, 2), 1);
    // Volume 3 has a valid map, but the loop has already ended at volume 2.
    EXPECT_NE(volumes[2].getMountStatus(), 59);
    EXPECT_TRUE(volumes[2].getMountPath().empty());
}

TEST(CloudUtility, HandlerKindsFollowEngineAndInstanceType)
{
    struct Case {
        int engine;
        VirtualServerInstanceType type;
        std::vector<int> kinds;   // what the library was asked for
        bool handler;
    };
    // The engine alone decides for 60, 80 and 82. Engine 58 gets a handler only with one of the
    // Azure instance types, and both of them ask for the same kind, 6.
    const Case kCases[] = {
        {60, VSINSTANCE_TYPE_NONE, {3}, true},
        {80, VSINSTANCE_TYPE_NONE, {4}, true},
        {82, VSINSTANCE_TYPE_NONE, {5}, true},
        {58, VSINSTANCE_TYPE_AZURE, {6}, true},
        {58, VSINSTANCE_TYPE_AZURE_V2, {6}, true},
        {58, VSINSTANCE_TYPE_NONE, {}, false},
        {61, VSINSTANCE_TYPE_NONE, {}, false},
    };
    for (const Case& c : kCases) {
        // A fresh ground for each case resets the library's record, so the list of created kinds
        // holds this case's request only.
        VsaGround ground;
        KXSnapOSUtilVSACloud util(c.engine, c.type, 9);
        EXPECT_EQ(vsaControl().created(), c.kinds) << c.engine << "/" << c.type;
        EXPECT_EQ(util.hasSnapHandler(), c.handler) << c.engine << "/" << c.type;
    }
}

TEST(CloudUtility, TheEngineOnlyConstructorHasNoJobIdUntilARevert)
{
    VsaGround ground;
    KXSnapOSUtilVSACloud util(60);
    // This value marks a job id that was never set. The revert call replaces it with the id of its
    // job, here 41.
    EXPECT_EQ(util.getJobID(), -123456);
    SMVolSnapInfo job;
    job.setJobId(41);
    job.setStatus(0);
    EXPECT_TRUE(util.prepareRevert(job));
    EXPECT_EQ(util.getJobID(), 41);
    EXPECT_EQ(job.getStatus(), 0);
}

TEST(CloudUtility, DiscoveryGoesToTheHandlerOnlyForVMCentricOrAzureJobs)
{
    VsaGround ground;
    KXSnapOSUtilVSACloud util(60);
    SMVolSnapInfo job;
    // The flag is bit 32 of the extended flags, which needs a 64-bit long. It is what makes the
    // job VM-centric in the log line below.
    job.addVolume(volume(1, 0x100000000L), false);
    ground.script().discoverResult = true;
    EXPECT_TRUE(util.discoverVolumeDetails(job));
    EXPECT_EQ(vsaControl().operations().back(), "discoverVolumeDetails");
    EXPECT_TRUE(ground.log.contains("isVMCentric [1] , isAzure [0]"));

    // This home has no libraries in it, so the utility built next has no handler. The same job now
    // fails with a logged error instead of reaching the library.
    VsaGround bare(false);
    KXSnapOSUtilVSACloud without(60);
    EXPECT_FALSE(without.discoverVolumeDetails(job));
    EXPECT_TRUE(bare.log.contains("ERROR: VSA SnapHandler object is NULL"));
}

TEST(CloudUtility, FixedAnswers)
{
    // The home is left without libraries, so none of these answers can come from a handler.
    VsaGround ground(false);
    KXSnapOSUtilVSACloud util(60);
    SMVolSnapInfo job;
    EXPECT_FALSE(util.isGroupingMetaDataType(short(5), job));
    EXPECT_TRUE(ground.log.contains("Operation not supported for Amazon"));
    EXPECT_TRUE(util.DoMount("a", "b", "c", "d", 1).IsError());
    EXPECT_TRUE(util.PrepareDiskForRemoval("a").IsError());
    EXPECT_EQ(util.getDeviceList("", "", '|', 0, nullptr), -1);
    EXPECT_FALSE(util.cleanupForMining(job));
    SMSnapInfo s = snap(1, 12);
    EXPECT_FALSE(util.removeDevice(s).IsError());
    EXPECT_TRUE(util.finishRevert(job));
    // The job was never set explicitly: one of the calls above kept the address of its argument.
    // It is the same object and not a copy, so it must live as long as the utility may use it.
    EXPECT_EQ(util.getVolSnapInfo(), &job);
}
