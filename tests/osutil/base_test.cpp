/*
 * Checks the answers the snapshot utility classes give when no real host work is involved, along
 * with the metadata, snapshot and path helpers used beside them. The NAS and UNIX variants show
 * the default answers and where they differ, and a local variant shows host operations being
 * refused. The tests share no objects: each builds its own utility, job or records, so they can
 * run in any order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "CaptureLog.h"
#include "KXSOUtil.h"
#include "KXSnapOSUtilNAS.h"
#include "KXSnapOSUtilUNIX.h"
#include "SMVolSnapInfo.h"
#include "osutil/KXSnapOSUtilShell.h"

TEST(KXSnapOSUtil, ANewObjectHasNoJobNoErrorAndNoRDM)
{
    KXSnapOSUtilNAS util;
    EXPECT_EQ(util.getJobID(), -1);
    EXPECT_FALSE(util.IsNestedPRDMCall());
    EXPECT_FALSE(util.isRDMActive());
    EXPECT_EQ(util.getVolSnapInfo(), nullptr);
    // The text starts filled so that the check below proves it is cleared when there is no error.
    std::string text = "old";
    EXPECT_EQ(util.getErrCodeAndStr(text), 0);
    EXPECT_EQ(text, "");
}

TEST(KXSnapOSUtil, IdsAreKeptAsShortsSignIncluded)
{
    KXSnapOSUtilUNIX util;
    // A negative id must come back as -1, not as 65535, which an unsigned short would give. The
    // job id used below does not fit in 32 bits, so it survives only if it is kept as a 64-bit
    // value throughout.
    util.setEngineID(-1);
    util.setAppID(106);
    util.setJobID(123456789012L);
    EXPECT_EQ(util.getEngineID(), -1);
    EXPECT_EQ(util.getAppID(), 106);
    EXPECT_EQ(util.getJobID(), 123456789012L);
    util.enterPRDMCntx();
    EXPECT_TRUE(util.IsNestedPRDMCall());
    util.exitPRDMCntx();
    EXPECT_FALSE(util.IsNestedPRDMCall());
}

TEST(KXSnapOSUtil, DefaultsAnswerAsDocumented)
{
    KXSnapOSUtilNAS util;
    // Calls through this reference use the interface a plugin sees, while calls on util reach the
    // wider class.
    KXSO::KXOSUtil& plugin = util;
    SMVolSnapInfo job;
    std::vector<std::string> list;
    std::string name;
    char out[8] = "keep";

    EXPECT_EQ(plugin.GetPageInforForVMwareDevice(nullptr, nullptr, nullptr, 0, 0, 0, 0, 0, nullptr), 0);
    // Unlike the plain variant above, which answers 0, the PRDM one answers -1, so callers cannot
    // treat the two results alike.
    EXPECT_EQ(plugin.GetPageInfoForVMwareDevicePRDM(nullptr, nullptr, nullptr, 0, 0, 0, 0, 0, nullptr), -1);
    // Both conversions report success yet leave the buffer alone, which is why it still holds
    // "keep" afterwards.
    EXPECT_TRUE(plugin.ConvertCharToBlockDevice("/dev/raw/raw1", out));
    EXPECT_TRUE(plugin.ConvertBlockToCharDevice("/dev/sda", out));
    EXPECT_STREQ(out, "keep");
    EXPECT_FALSE(plugin.getSCSIInterfaceListv2("a", "b", list, list));
    EXPECT_FALSE(plugin.getDeviceListv2("a", "b", list));
    EXPECT_FALSE(plugin.getCloneVMNameForVMCentricSnap("vm", 1, 2, name));
    EXPECT_FALSE(plugin.getESXHostIPAddresses("esx", list));
    short length = 0, count = 0;
    EXPECT_TRUE(plugin.detectHBAlistForVMware(nullptr, nullptr, nullptr, length, nullptr, length, count));

    EXPECT_TRUE(util.prepareRevert(job));
    // The utility keeps the address of the caller's job, not a copy, so the job must stay alive
    // for as long as getVolSnapInfo is used.
    EXPECT_EQ(util.getVolSnapInfo(), &job);
    EXPECT_TRUE(util.prepareDelete(job));
    EXPECT_TRUE(util.finishDelete(job));
    EXPECT_TRUE(util.CheckMountPath(job));
    EXPECT_TRUE(util.cleanupForMining(job));
    EXPECT_TRUE(util.cleanupAppForTestEnv(job));
    EXPECT_TRUE(util.scanASMDisks(job));
    EXPECT_FALSE(util.preMapSnapsOSLVMCheck(true).IsError());
    SMVolumeInfo volume;
    SMMetaDataInfo group;
    std::vector<SMMetaDataInfo> metaData;
    EXPECT_FALSE(util.preapreVolumeForMultiHostSnap(volume, group, metaData).IsError());
    SMVolSnapInfo other;
    // A second job makes it visible that finishRevert replaces the remembered pointer.
    EXPECT_TRUE(util.finishRevert(other));
    EXPECT_EQ(util.getVolSnapInfo(), &other);
    EXPECT_FALSE(util.IsPathMounted(job));
    EXPECT_FALSE(util.refreshBusForRDM(0));
    EXPECT_FALSE(util.isGroupingMetaDataType(2, job));

    // The partition starts filled to show that it is emptied: the default returns the whole path
    // as the disk and splits nothing off.
    std::string disk, partition = "p1";
    EXPECT_FALSE(util.getDevPartitionInfo("/dev/sdc", disk, partition).IsError());
    EXPECT_EQ(disk, "/dev/sdc");
    EXPECT_EQ(partition, "");

    KXSO::DeviceInfo info = plugin.getDeviceInfo(nullptr, "/dev/sdc");
    const KXSO::DeviceInfo zero{};
    // Comparing the raw bytes catches a stray value in any field without naming the fields.
    EXPECT_EQ(std::memcmp(&info, &zero, sizeof(info)), 0);
}

TEST(KXSnapOSUtil, UnixGroupsByVolumeGroupRecords)
{
    KXSnapOSUtilUNIX util;
    SMVolSnapInfo job;
    // The NAS utility answers false for the same type 2 in the test above.
    EXPECT_TRUE(util.isGroupingMetaDataType(2, job));
    EXPECT_FALSE(util.isGroupingMetaDataType(3, job));
}

TEST(KXSnapOSUtil, SuspendAndResumeLogEnterAtLevel3)
{
    KXSnapOSUtilNAS util;
    util.setJobID(44);
    SMVolSnapInfo job;
    // Level 2 is one below the level of the message, so suspendWrites leaves no line. The single
    // line found after raising the level to 3 therefore belongs to resumeWrites.
    CaptureLog log(2);
    EXPECT_FALSE(util.suspendWrites(job).IsError());
    EXPECT_TRUE(log.lines().empty());
    log.setLevel(3);
    EXPECT_FALSE(util.resumeWrites(job).IsError());
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].text, "Enter");
    EXPECT_EQ(log.lines()[0].level, 3);
    EXPECT_EQ(log.lines()[0].jobId, 44);
    // The text is the compiler's full signature, so changing the return type, parameters or class
    // name breaks this check. It names KXSnapOSUtil although the object is the NAS variant,
    // because the inherited body does the logging.
    EXPECT_EQ(log.lines()[0].function, "virtual CRoError KXSnapOSUtil::resumeWrites(SMVolSnapInfo&)");
}

namespace {

// A variant that performs no host work of its own.
class RefusingOSUtil : public KXSnapOSUtil {
public:
    bool refreshBus(const char*, const char**, const char**) override;
    int getDeviceList(const char*, const char*, char, int, char*) override;
    KXSO::DeviceInfo getDeviceInfo(const char*, const char*) override;
    bool detectHBAlist(const char*, const char*, char*, short&, char*, short&, short&) override;
    bool detectHBA(const char*, const char*, char*, short&, bool&) override;
    bool getiSCSIInitiatorNodeName(const char*, char*, short&) override;
    int CheckDiskStatus(const char*) override;
    CRoError getVolumeInfo(SMVolumeInfo&, std::list<std::string>&, std::vector<SMMetaDataInfo>&,
                           std::vector<SMMetaDataInfo>::iterator&) override;
    CRoError removeDevice(SMSnapInfo&) override;
    using KXSnapOSUtil::mountVolumes;
    using KXSnapOSUtil::unmountVolumes;
    // Declaring this override alone would hide the base class's other mountVolumes overloads; the
    // using lines keep them callable.
    CRoError mountVolumes(SMMetaDataInfo&, std::vector<SMVolumeInfo>&, std::vector<SMSnapInfo>&,
                          std::vector<SMMetaDataInfo>&) override;
    CRoError unmountVolumes(SMMetaDataInfo&, std::vector<SMVolumeInfo>&, std::vector<SMSnapInfo>&,
                            std::vector<SMMetaDataInfo>&) override;
};

// The macro supplies the bodies for the overrides declared above, so the declarations and the
// macro must stay in step.
KXSNAP_UNSUPPORTED_HOST_OPERATIONS(RefusingOSUtil)

} // namespace

TEST(KXSnapOSUtil, HostWorkAVariantCannotDoFailsInsteadOfPassing)
{
    RefusingOSUtil util;
    SMMetaDataInfo group;
    std::vector<SMVolumeInfo> volumes;
    std::vector<SMSnapInfo> snaps;
    std::vector<SMMetaDataInfo> metaData;
    // The lists are empty, yet the call must fail: the refusal does not depend on there being
    // anything to mount.
    EXPECT_TRUE(util.mountVolumes(group, volumes, snaps, metaData).IsError());
    EXPECT_TRUE(util.unmountVolumes(group, volumes, snaps, metaData).IsError());
    SMSnapInfo snap;
    EXPECT_TRUE(util.removeDevice(snap).IsError());
    EXPECT_FALSE(util.refreshBus(nullptr, nullptr, nullptr));
}

TEST(Predicates, MatchMetadataSnapshotsAndLinks)
{
    SMMetaDataInfo meta;
    // The four values all differ, so swapped arguments show up. For example, isMetaMatch takes the
    // reference id first, and (1, 5) fails where (5, 1) matches.
    meta.setMetaDataId(8);
    meta.setRefType(1);
    meta.setRefId(5);
    meta.setMetaDataType(2);
    EXPECT_TRUE(isMetaMatch(5, 1)(meta));
    EXPECT_FALSE(isMetaMatch(5, 2)(meta));
    EXPECT_FALSE(isMetaMatch(1, 5)(meta));
    EXPECT_TRUE(isMetaVolumeType(5, 2)(meta));
    EXPECT_FALSE(isMetaVolumeType(5, 3)(meta));
    EXPECT_FALSE(isMetaSnapType(5, 2)(meta));
    // Only the reference type changes, from 1 to 2. That alone turns the record from a volume's
    // into a snapshot's, so isMetaSnapType(5, 2) now matches where it failed before.
    meta.setRefType(2);
    EXPECT_TRUE(isMetaSnapType(5, 2)(meta));
    EXPECT_TRUE(isMetaDataId(8)(meta));
    EXPECT_FALSE(isMetaDataId(9)(meta));

    SMSnapInfo snap;
    snap.setSMSnapId(31);
    EXPECT_TRUE(isSnapId(31)(snap));
    EXPECT_FALSE(isSnapId(32)(snap));
    SMVolSnapMapInfo link;
    link.setSMSnapId(31);
    // The same predicate accepts a link record as well as a snapshot, comparing the snapshot id in
    // both.
    EXPECT_TRUE(isSnapId(31)(link));
}

TEST(CmpPathByLength, SortsVolumesLongestFirst)
{
    std::vector<SMVolumeInfo> volumes(3);
    // The lengths 2, 6 and 4 are in neither order to begin with, so both sorts have to move
    // elements: the first gives 6, 4, 2 and the second puts 2 in front.
    volumes[0].setSourcePath("/a");
    volumes[1].setSourcePath("/a/b/c");
    volumes[2].setSourcePath("/a/b");
    std::sort(volumes.begin(), volumes.end(), CmpPathByLength(CmpPathByLength::SORT_LONGEST_FIRST));
    EXPECT_EQ(volumes[0].getSourcePath(), "/a/b/c");
    EXPECT_EQ(volumes[2].getSourcePath(), "/a");
    std::sort(volumes.begin(), volumes.end(), CmpPathByLength(CmpPathByLength::SORT_SHORTEST_FIRST));
    EXPECT_EQ(volumes[0].getSourcePath(), "/a");
}

TEST(SMVolSnapInfo, HypervisorTypeOfAVolumeFallsBackToTheJobs)
{
    SMVolSnapInfo job;
    EXPECT_EQ(job.getHypervisorType(5), 0);
    // This record belongs to no particular volume, so volume 5 falls back to it and its text is
    // read as the number 601. Without any record the answer was 0.
    job.setMetaData(4, 92, "601");
    EXPECT_EQ(job.getHypervisorType(5), 601);
    SMMetaDataInfo own;
    own.setRefType(1);
    own.setRefId(5);
    own.setMetaDataType(92);
    own.setMetaData("402");
    // A record with reference type 1 and id 5 takes precedence for volume 5 only, so volume 6
    // still gets 601.
    job.addMetaData(own, true);
    EXPECT_EQ(job.getHypervisorType(5), 402);
    EXPECT_EQ(job.getHypervisorType(6), 601);
}
