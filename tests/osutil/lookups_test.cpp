/*
 * Checks the look-ups of KXSnapOSUtil: host ids, temporary directory name, VM id and default mount
 * path. The fakes are never passed to the code under test, which finds a FakeAppManager or
 * MemoryConfigStore because one is alive, so each must exist before the call and stay in scope
 * through it. Failed host look-ups throw a CRoError, which thrownBy turns into a value so that its
 * code and text can be compared.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "CaptureLog.h"
#include "FakeAppManager.h"
#include "KXSnapOSUtil.h"
#include "KXSnapOSUtilUNIX.h"
#include "MMS2BaseError.h"
#include "MemoryConfigStore.h"
#include "SMVolumeInfo.h"
#include "TempDir.h"

namespace {

// The error a look-up threw, or a success when it threw none.
template <typename Lookup>
CRoError thrownBy(Lookup a_lookup)
{
    // Only a CRoError becomes a value; another exception leaves thrownBy and fails the test. A
    // look-up that throws nothing yields Success, which the product code checks then reject.
    try {
        a_lookup();
    } catch (const CRoError& error) {
        return error;
    }
    return CRoError::Success();
}

} // namespace

TEST(GetVMHostID, AnswersTheHostOfTheClientsMachine)
{
    FakeAppManager apps;
    apps.clientProperties[12] = {};
    // An entry holds an error code, the answer and an error text, so this one succeeds with host
    // 345.
    apps.vmHosts[12] = {0, 345, ""};
    EXPECT_EQ(KXSnapOSUtil::getVMHostID(12), 345ul);
}

TEST(GetVMHostID, FailuresCarryTheClientAndTheReason)
{
    FakeAppManager apps;
    apps.clientProperties[12] = {5, 0, "client unknown"};
    CRoError error = thrownBy([] { KXSnapOSUtil::getVMHostID(12); });
    EXPECT_TRUE(error.IsError());
    EXPECT_EQ(error.GetProductCode(), 60622);
    // The two literals join into one string, so the reason follows with no separator. The VM host
    // step below fails with the same prefix, and only the reason tells the two apart.
    EXPECT_EQ(error.AsString(), "FAILED to obtain client (id:12) properties" "client unknown");

    apps.clientProperties[12] = {};
    apps.vmHosts[12] = {7, 0, "no VM host"};
    error = thrownBy([] { KXSnapOSUtil::getVMHostID(12); });
    EXPECT_EQ(error.GetProductCode(), 60622);
    EXPECT_EQ(error.AsString(), "FAILED to obtain client (id:12) properties" "no VM host");
}

TEST(GetVMHostID, WithoutAnApplicationManagerFailsClearly)
{
    CRoError error = thrownBy([] { KXSnapOSUtil::getVMHostID(3); });
    EXPECT_EQ(error.GetProductCode(), 60622);
    EXPECT_NE(error.AsString().find("No application manager is configured"), std::string::npos) << error.AsString();
}

TEST(GetDDRHostID, FollowsTheReplicationSetAndLogsBothIds)
{
    FakeAppManager apps;
    apps.repSets[40] = {0, 41, ""};
    apps.destinationHosts[41] = {0, 900, ""};
    CaptureLog log;
    EXPECT_EQ(KXSnapOSUtil::getDDRHostID(40), 900ul);
    EXPECT_EQ(log.texts(), (std::vector<std::string>{"rep set id is 41", "destination host id 900"}));
    EXPECT_EQ(log.lines()[0].level, 2);
    // Set 41 is the answer of the first call and the key of the second: 40 leads to 41, and 41 to
    // 900.
    EXPECT_EQ(apps.calls(), (std::vector<std::string>{"getDDRRepSetId 40", "getDestinationHostId 41"}));
}

TEST(GetDDRHostID, EachFailureCarriesItsOwnText)
{
    FakeAppManager apps;
    apps.repSets[40] = {3, 0, "subclient has no replication"};
    CRoError error = thrownBy([] { KXSnapOSUtil::getDDRHostID(40); });
    EXPECT_EQ(error.GetProductCode(), 60622);
    EXPECT_EQ(error.AsString(), "FAILED to get repset id for client (id:40):subclient has no replication");

    apps.repSets[40] = {0, 41, ""};
    apps.destinationHosts[41] = {9, 0, "set has no destination"};
    error = thrownBy([] { KXSnapOSUtil::getDDRHostID(40); });
    EXPECT_EQ(error.AsString(), "FAILED to get destination host id for rep set (id:41):set has no destination");
}

TEST(GetTemporaryDirectoryName, CopiesOnlyWhenTheTextAndItsNulFit)
{
    MemoryConfigStore store;
    store.set("Platform", "dTempDirectory", "/var/kx/tmp");  // 11 characters
    KXSnapOSUtilUNIX util;
    char buffer[32];

    std::memset(buffer, 'x', sizeof(buffer));
    short length = 11;
    // The text needs 11 + 1 = 12 bytes, so 11 is one short: the needed size comes back, and
    // neither buffer nor length changes. With 12 the result is 0.
    EXPECT_EQ(util.getTemporaryDirectoryName(buffer, length), 12);
    EXPECT_EQ(length, 11);
    EXPECT_EQ(buffer[0], 'x');

    length = 12;
    EXPECT_EQ(util.getTemporaryDirectoryName(buffer, length), 0);
    EXPECT_STREQ(buffer, "/var/kx/tmp");
}

TEST(GetVMID, IsEmpty) { EXPECT_EQ(KXSnapOSUtil::getVMID(), ""); }

TEST(GetDefaultMountPath, PatternUnderTheRegisteredRootWithoutTheIdsSign)
{
    TempDir root;
    MemoryConfigStore store;
    store.set("Platform", "dProductionMountDirectory", root.path());
    SMVolumeInfo volume;
    volume.setSMVolumeId(-7);
    volume.setTesselId(2);
    volume.setArchFileId(3);
    volume.setCopyId(4);
    EXPECT_EQ(KXSnapOSUtil::getDefaultMountPath(volume), root.path() + "/SnapVolumeMounts/SnapMnt_1_2_3_4_7");

    // The positive form, 2147483648, does not fit an int, so negating the id as an int would
    // overflow.
    volume.setSMVolumeId(INT_MIN);
    EXPECT_EQ(KXSnapOSUtil::getDefaultMountPath(volume),
              root.path() + "/SnapVolumeMounts/SnapMnt_1_2_3_4_2147483648");
}

TEST(GetDefaultMountPath, KeepsALongRootWhole)
{
    TempDir root;
    // Five folders of 200 characters with their slashes make 1005, and the 35 of the mount folder
    // bring 1040 before the root is counted.
    std::string deep = root.path() + "/" + std::string(200, 'd') + "/" + std::string(200, 'e') + "/" +
                       std::string(200, 'f') + "/" + std::string(200, 'g') + "/" + std::string(200, 'h');
    MemoryConfigStore store;
    store.set("Platform", "dProductionMountDirectory", deep);
    SMVolumeInfo volume;
    volume.setSMVolumeId(1);
    std::string path = KXSnapOSUtil::getDefaultMountPath(volume);
    EXPECT_GT(path.size(), 1024u);
    EXPECT_EQ(path, deep + "/SnapVolumeMounts/SnapMnt_1_0_0_0_1");
}

// The callers mount there without asking: a failed registration must not
// put the snapshot's folder straight under "/".
TEST(GetDefaultMountPath, FallsBackUnderTheHomeWhenTheRootCannotBeRegistered)
{
    TempDir home;
    // The temporary stream closes the file at the end of this statement. A regular file cannot
    // hold subfolders, which makes the mount root below unusable.
    std::ofstream(home.file("file")) << "not a folder";
    MemoryConfigStore store;
    store.set("Platform", "dHomeDirectory", home.path());
    store.set("Platform", "dProductionMountDirectory", home.file("file"));
    CaptureLog log;
    SMVolumeInfo volume;
    volume.setSMVolumeId(5);
    EXPECT_EQ(KXSnapOSUtil::getDefaultMountPath(volume), home.path() + "/SnapVolumeMounts/SnapMnt_1_0_0_0_5");
    EXPECT_TRUE(log.contains("using mount root [" + home.path() + "/SnapVolumeMounts]"));
}
