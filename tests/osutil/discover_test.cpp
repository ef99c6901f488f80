/*
 * Runs discoverVolumeDetails and removeDevices on jobs built in memory, with a RecordingOSUtil
 * giving scripted answers and noting the calls made to it. A test adds volumes to the job, scripts
 * answers under the ids it got back, runs the pass, and then reads snapshots, volume-to-snapshot
 * maps, metadata and errors out of the job. Answers are keyed by volume id or device name, so a
 * volume must be added before its answer can be scripted. Errors are checked in up to three
 * places: the volume, the job and the utility object.
 */
#include <gtest/gtest.h>

#include "CaptureLog.h"
#include "KxProcessCache.h"
#include "RecordingOSUtil.h"

using Ids = std::vector<int>;

namespace {

// The metadata type under which discovery files partition texts, for volumes and snapshots alike.
constexpr int kPartitions = 43;

// GoogleTest builds this fixture anew for each test, so ids start again at 1. Tests that loop over
// cases make their own job and recorder per row for the same reason.
class DiscoverTest : public testing::Test {
protected:
    DiscoverTest() { m_job.setJobId(91); }

    int volume(int a_flags = 0, const std::string& a_sourcePath = "/data")
    {
        SMVolumeInfo volume;
        volume.setVolumeFlags(a_flags);
        volume.setSourcePath(a_sourcePath);
        return m_job.addVolume(volume, true);
    }
    // The default state is the same for every volume, so volumes agree with each other unless a
    // test passes another state.
    void answer(int a_volume, std::vector<std::string> a_devices, MMSMRemoteOpStatus a_state = SM_ROS_BEGIN)
    {
        m_util.volumeAnswers[a_volume].devices = std::move(a_devices);
        m_util.volumeAnswers[a_volume].remoteState = a_state;
    }
    // The default-constructed error stands for a lookup that succeeded; a test that wants a
    // failure sets the error member itself.
    void partition(const std::string& a_device, const std::string& a_disk, const std::string& a_text)
    {
        m_util.partitionAnswers[a_device] = {a_disk, a_text, CRoError()};
    }
    // The text of the first metadata entry of that reference and type; "-" when none.
    std::string metaText(int a_refType, int a_refId, int a_type = kPartitions)
    {
        // In these tests reference type 1 goes with a volume id and type 2 with a snapshot id.
        std::string text;
        return m_job.getMetaData(a_refType, a_refId, a_type, text) ? text : "-";
    }
    // Pairs of volume id and snapshot id in list order, so a comparison checks the order too.
    std::vector<std::pair<int, int>> maps()
    {
        std::vector<std::pair<int, int>> out;
        for (auto it = m_job.volSnapMapListBegin(); it != m_job.volSnapMapListEnd(); ++it)
            out.emplace_back(it->getSMVolumeId(), it->getSMSnapId());
        return out;
    }
    // The error kept on the utility object, which is separate from those on the job and the
    // volume.
    std::pair<int, std::string> objectError()
    {
        std::string text;
        int code = m_util.getErrCodeAndStr(text);
        return {code, text};
    }

    SMVolSnapInfo m_job;
    RecordingOSUtil m_util;
};

} // namespace

TEST_F(DiscoverTest, TwoPartitionsOfOneDiskShareOneSnapshot)
{
    int a = volume();
    int b = volume();
    answer(a, {"/dev/sdb1"});
    answer(b, {"/dev/sdb2"});
    partition("/dev/sdb1", "/dev/sdb", "sdb1 start=2048");
    partition("/dev/sdb2", "/dev/sdb", "sdb2 start=4096");

    EXPECT_TRUE(m_util.discoverVolumeDetails(m_job));
    // An ASSERT, because the next line dereferences the first entry and needs one to exist.
    ASSERT_EQ(m_job.numOfSnap(), 1);
    const SMSnapInfo& snap = *m_job.snapListBegin();
    EXPECT_EQ(snap.getSnapSourceDevice(), "/dev/sdb");
    EXPECT_EQ(maps(), (std::vector<std::pair<int, int>>{{a, 1}, {b, 1}}));
    // Both partitions name /dev/sdb as their disk, so the second volume joins snapshot 1. The
    // snapshot's text gathers both lines in volume order, while each volume keeps only its own.
    EXPECT_EQ(metaText(2, 1), "sdb1 start=2048\nsdb2 start=4096");
    EXPECT_EQ(metaText(1, a), "sdb1 start=2048");
    EXPECT_EQ(metaText(1, b), "sdb2 start=4096");
    EXPECT_EQ(m_job.findVolume(a)->getStatus(), 11);
    EXPECT_EQ(m_job.getRemoteOpStatus(), SM_ROS_BEGIN);
}

TEST_F(DiscoverTest, APartitionMetTwiceIsKeptOnceOnTheSnapshotButAddedToTheVolumeEachTime)
{
    int a = volume();
    // Two device names that give the same disk and the same text: the snapshot drops the repeat,
    // the volume appends it again.
    answer(a, {"/dev/sdb1", "/dev/sdb1b"});
    partition("/dev/sdb1", "/dev/sdb", "p1");
    partition("/dev/sdb1b", "/dev/sdb", "p1");

    EXPECT_TRUE(m_util.discoverVolumeDetails(m_job));
    EXPECT_EQ(m_job.numOfSnap(), 1);
    EXPECT_EQ(metaText(2, 1), "p1");
    EXPECT_EQ(metaText(1, a), "p1\np1");
}

TEST_F(DiscoverTest, ASharePathIsSnapshottedWithoutPartitionLookup)
{
    int a = volume();
    // The path becomes the snapshot's source device as it stands, and with no lookup there is no
    // partition text to file.
    answer(a, {"filer:/vol/export"});
    EXPECT_TRUE(m_util.discoverVolumeDetails(m_job));
    EXPECT_TRUE(m_util.partitionCalls.empty());
    EXPECT_EQ(m_job.snapListBegin()->getSnapSourceDevice(), "filer:/vol/export");
    EXPECT_EQ(m_job.numOfMetaData(), 0);
}

TEST_F(DiscoverTest, TheFirstVolumeWhoseRemoteStateDiffersFails)
{
    int a = volume();
    int b = volume();
    int c = volume();
    // The first two volumes agree and so set the state that the third is compared with.
    answer(a, {"/dev/sda"}, SM_ROS_LOCAL);
    answer(b, {"/dev/sdb"}, SM_ROS_LOCAL);
    answer(c, {"/dev/sdc"}, SM_ROS_RETURN);

    EXPECT_FALSE(m_util.discoverVolumeDetails(m_job));
    // The states appear as numbers: 3 is what the third volume returned, 2 what the earlier ones
    // did. "volume 3" is its id.
    const std::string text = "the remoteOpStatus (3) returned for volume 3 is different with previous volume(s) (2)";
    const SMVolumeInfo& failed = *m_job.findVolume(c);
    EXPECT_EQ(failed.getErrorCode(), 60623);
    EXPECT_EQ(failed.getErrorString(), text);
    // The volume still reaches status 11, so that status alone does not mean success.
    EXPECT_EQ(failed.getStatus(), 11);
    EXPECT_EQ(m_job.getErrorCode(), 60623);
    EXPECT_EQ(m_job.getErrorString(), text);
    EXPECT_EQ(objectError(), std::make_pair(60623, text));
    EXPECT_EQ(m_job.numOfSnap(), 3);   // what was added for it stays
}

TEST_F(DiscoverTest, AVolumeWithoutDevicesFailsUnlessItRunsElsewhere)
{
    int remote = volume();
    int local = volume(0, "/srv/empty");
    // SM_ROS_REXEC excuses the first volume from having devices; SM_ROS_BEGIN does not excuse the
    // second.
    answer(remote, {}, SM_ROS_REXEC);
    answer(local, {}, SM_ROS_BEGIN);

    EXPECT_FALSE(m_util.discoverVolumeDetails(m_job));
    EXPECT_EQ(m_job.findVolume(remote)->getStatus(), 11);
    EXPECT_EQ(m_job.numOfSnap(), 0);
    // The two states differ as well, yet the code is 60901 and not 60623: the missing device is
    // what gets reported.
    EXPECT_EQ(m_job.getErrorCode(), 60901);
    EXPECT_EQ(m_job.getErrorString(), "No device found to snap for source path [/srv/empty]");
    EXPECT_EQ(objectError().first, 60901);
    // This failure is recorded on the job and the utility object but not on the volume, unlike a
    // differing remote state.
    EXPECT_EQ(m_job.findVolume(local)->getErrorCode(), 0);
}

TEST_F(DiscoverTest, APartitionLookupFailureReportsWithoutTouchingTheVolumeStatus)
{
    int a = volume();
    answer(a, {"/dev/sdb1"});
    m_util.partitionAnswers["/dev/sdb1"].error = RecordingOSUtil::failure(60100, "no partition table");

    EXPECT_FALSE(m_util.discoverVolumeDetails(m_job));
    const SMVolumeInfo& failed = *m_job.findVolume(a);
    // The lookup's own code 60100 gives way to 60624, while its text is kept unchanged.
    EXPECT_EQ(failed.getErrorCode(), 60624);
    EXPECT_EQ(failed.getErrorString(), "no partition table");
    // Status 0 rather than 11: the pass stops before the volume's status is set.
    EXPECT_EQ(failed.getStatus(), 0);
    EXPECT_EQ(m_job.getErrorCode(), 60624);
    EXPECT_EQ(objectError(), std::make_pair(60624, std::string("no partition table")));
}

TEST_F(DiscoverTest, AVolumeInfoFailureKeepsTheVariantsCode)
{
    int a = volume();
    m_util.volumeAnswers[a].error = RecordingOSUtil::failure(60120, "lvs failed");
    CaptureLog log;
    EXPECT_FALSE(m_util.discoverVolumeDetails(m_job));
    // Here the code 60120 passes through and the text gains a prefix, the reverse of a partition
    // lookup failure.
    EXPECT_EQ(m_job.getErrorCode(), 60120);
    EXPECT_EQ(m_job.getErrorString(), "getVolumeInfo failed: lvs failed");
    // The log line has no space after the colon, while the job's text has one.
    EXPECT_TRUE(log.contains("getVolumeInfo failed:lvs failed"));
}

TEST_F(DiscoverTest, NewMetadataIsAddedAndTheDesignatedEntryLinksTheMaps)
{
    int a = volume();
    SMMetaDataInfo group;
    group.setMetaDataType(2);
    group.setMetaData("vg0");
    SMMetaDataInfo lv;
    lv.setMetaDataType(3);
    lv.setMetaData("lv0");
    answer(a, {"/dev/sdc"});
    m_util.volumeAnswers[a].newMetaData = {lv, group};
    // An index into the new entries, so 1 picks the "vg0" one. That entry gets reference type 0
    // and its id goes into the map; the other is tied to the volume by type 1 and the volume's id.
    m_util.volumeAnswers[a].designate = 1;

    EXPECT_TRUE(m_util.discoverVolumeDetails(m_job));
    ASSERT_EQ(m_job.numOfMetaData(), 2);
    const SMMetaDataInfo& first = *m_job.metaDataListBegin();
    const SMMetaDataInfo& second = *(m_job.metaDataListBegin() + 1);
    EXPECT_EQ(first.getRefType(), 1);
    EXPECT_EQ(first.getRefId(), a);
    EXPECT_EQ(second.getRefType(), 0);
    EXPECT_EQ(m_job.volSnapMapListBegin()->getMetaDataId(), second.getMetaDataId());
}

TEST_F(DiscoverTest, HostInformationRunsTheMultiHostPreparation)
{
    int a = volume();
    int b = volume();
    SMMetaDataInfo host;
    // A type 10 entry that refers to a volume is what starts the preparation. Only b has one, so a
    // is never passed to it.
    host.setMetaDataType(10);
    host.setRefType(1);
    host.setRefId(b);
    m_job.addMetaData(host, true);
    answer(a, {"/dev/sda"});
    answer(b, {"/dev/sdb"});
    SMMetaDataInfo added;
    added.setMetaDataType(12);
    m_util.multiHostMetaData = {added};

    EXPECT_TRUE(m_util.discoverVolumeDetails(m_job));
    EXPECT_EQ(m_util.multiHostCalls, (Ids{b}));
    // The type 10 entry put in above and the type 12 entry the preparation returned.
    EXPECT_EQ(m_job.numOfMetaData(), 2);

    m_util.multiHostAnswers[b] = RecordingOSUtil::failure(60300, "remote host down");
    // The copy brings the type 10 entry along, so b is prepared again and now meets the scripted
    // failure.
    SMVolSnapInfo again = m_job;
    EXPECT_FALSE(m_util.discoverVolumeDetails(again));
    EXPECT_EQ(again.getErrorCode(), 60624);
    // The job's code is 60624; the original 60300 survives only inside this text.
    EXPECT_EQ(again.getErrorString(), "preapreVolumeForMultiHostSnap failed: 60300 :remote host down");
    EXPECT_EQ(again.findVolume(b)->getErrorCode(), 60624);
}

TEST_F(DiscoverTest, AReplicationVolumeMatchesBySourceIdentifier)
{
    struct Case {
        const char* sourcePath;
        const char* identifier;
        bool matches;
    };
    // One trailing backslash on either side makes no difference to the match, but "C:\" and "C:"
    // stay different, so the backslash of a bare drive root counts.
    const Case kCases[] = {
        {"E:\\data\\", "E:\\data", true},
        {"E:\\data", "E:\\data\\", true},
        {"C:\\", "C:", false},
        {"E:\\other", "E:\\data", false},
    };
    for (const Case& c : kCases) {
        SMVolSnapInfo job;
        SMSnapInfo existing;
        existing.setSourceIdentifier(c.identifier);
        existing.setSnapSourceDevice("/dev/sdz");
        job.addSnap(existing, true);
        SMVolumeInfo volume;
        volume.setVolumeFlags(0x1000 | 0x4);
        volume.setSourcePath(c.sourcePath);
        volume.setSourceGUID("guid");
        int id = job.addVolume(volume, true);
        RecordingOSUtil util;
        util.volumeAnswers[id].devices = {"/dev/sdz", "/dev/sdy"};

        EXPECT_TRUE(util.discoverVolumeDetails(job)) << c.sourcePath;
        // On a match both devices are mapped to the existing snapshot 1, so the count stays 1.
        // Otherwise each device gets a new snapshot, 1 + 2 = 3, even though /dev/sdz equals the
        // existing one's source device.
        EXPECT_EQ(job.numOfSnap(), c.matches ? 1 : 3) << c.sourcePath;
        EXPECT_EQ(job.numOfVolSnapMap(), 2) << c.sourcePath;
        if (c.matches) {
            EXPECT_EQ((job.volSnapMapListBegin() + 1)->getSMSnapId(), 1) << c.sourcePath;
        }
    }
}

TEST_F(DiscoverTest, NewSnapshotsGetTypeFlagsAndControlHost)
{
    struct Case {
        int flags;
        long flagsEx;
        int engine;
        int type;
        long snapFlags;
        int controlHost;
    };
    const long kHigh = 0x400000000L;
    // Each later row changes one input of the first row, so a different result can be traced to
    // that input. Three rows give control host -1, the others 0, although the job holds a snapshot
    // with -1 in all of them.
    const Case kCases[] = {
        {0, 0, 15, 1, 0, 0},
        {0x8 | 0x4, 0, 15, 2, 0x2, 0},
        {0x800000, 0, 15, 1, 0x20000000, 0},
        {0x4000000, 0, 15, 1, 0x80000000L, -1},
        {0, 0x400000000L, 15, 1, 0x20000000000L, -1},
        {0, 0x800000000L, 15, 1, 0x40000000000L, -1},
        {0, 0, 60, 1, 0x100000000L, 0},
    };
    for (const Case& c : kCases) {
        SMVolSnapInfo job;
        job.setSnapShotEngineId(c.engine);
        SMVolumeInfo volume;
        // The cast to unsigned keeps a flag in the top bit of the int from being sign-extended
        // over the upper half of the long.
        volume.setVolumeFlagsEx(c.flagsEx | static_cast<unsigned>(c.flags));
        int id = job.addVolume(volume, true);
        SMSnapInfo other;   // gives the job control host -1
        other.setControlHostId(-1);
        other.setSnapSourceDevice("/dev/other");
        job.addSnap(other, true);
        RecordingOSUtil util;
        util.volumeAnswers[id].devices = {"/dev/sdd"};

        EXPECT_TRUE(util.discoverVolumeDetails(job));
        // Entry 0 is the snapshot added by hand, so the discovered one comes second.
        const SMSnapInfo& snap = *(job.snapListBegin() + 1);
        EXPECT_EQ(snap.getSnapType(), c.type) << c.flags;
        EXPECT_EQ(snap.getSnapFlagsEx(), c.snapFlags) << c.flags;
        EXPECT_EQ(snap.getControlHostId(), c.controlHost) << c.flags;
        EXPECT_EQ(snap.getSnapShotEngineId(), c.engine);
        EXPECT_EQ(snap.getSnapStatus(), 0);
    }
    SMVolSnapInfo job;
    // The same bit as in the fifth row, but set on the job's action flags instead of the volume:
    // it gives 0x80, not 0x20000000000.
    job.setSnapActionFlagsEx(kHigh);
    int id = job.addVolume(SMVolumeInfo(), true);
    RecordingOSUtil util;
    util.volumeAnswers[id].devices = {"/dev/sdd"};
    EXPECT_TRUE(util.discoverVolumeDetails(job));
    EXPECT_EQ(job.snapListBegin()->getSnapFlagsEx(), 0x80);
}

TEST_F(DiscoverTest, AsmVolumesAreSkippedAndAnEmptyJobEndsComplete)
{
    volume(0x10000);
    EXPECT_TRUE(m_util.discoverVolumeDetails(m_job));
    // The volume is passed over before its information is asked for, not after.
    EXPECT_TRUE(m_util.volumeInfoCalls.empty());
    EXPECT_EQ(m_job.numOfSnap(), 0);
    EXPECT_EQ(m_job.getRemoteOpStatus(), SM_ROS_COMPLETE);
}

TEST_F(DiscoverTest, TheCommandCacheDefaultsHoldForThePassOnly)
{
    int a = volume();
    int b = volume();
    answer(a, {"/dev/sda"});
    // The second volume fails so that the pass ends early; the defaults have to be put back on
    // that path too.
    m_util.volumeAnswers[b].error = RecordingOSUtil::failure(60120, "lvs failed");

    EXPECT_FALSE(m_util.discoverVolumeDetails(m_job));
    // One entry for each of the two volumes, the failing one included.
    ASSERT_EQ(m_util.cacheDefaults.size(), 2u);
    EXPECT_EQ(m_util.cacheDefaults[0], std::make_pair(3600L, std::string("DISC_VOL_DETAILS")));
    EXPECT_EQ(KxProcessCache::getDefaultExpireSecs(), KxProcessCache::kDefaultExpireSecs);
    EXPECT_EQ(KxProcessCache::getDefaultMapTag(), KxProcessCache::kDefaultMapTag);
}

TEST(RemoveDevices, RemovesStatus16AndKeepsTheNameOfAFailedRemoval)
{
    SMVolSnapInfo job;
    for (int status : {12, 14, 16, 16}) {
        SMSnapInfo snap;
        snap.setSnapStatus(status);
        snap.setSnapDevice("/dev/snap" + std::to_string(status));
        job.addSnap(snap, true);
    }
    RecordingOSUtil util;
    util.removeAnswers[4] = RecordingOSUtil::failure(60140, "device busy");
    CaptureLog log;

    EXPECT_FALSE(util.removeDevices(job));
    // The snapshots get ids 1 to 4, and only 3 and 4 have status 16. Status 14 loses its device
    // name without a removal call, and status 12 keeps its name.
    EXPECT_EQ(util.removeCalls, (Ids{3, 4}));
    std::vector<std::string> devices;
    for (auto it = job.snapListBegin(); it != job.snapListEnd(); ++it)
        devices.push_back(it->getSnapDevice());
    EXPECT_EQ(devices, (std::vector<std::string>{"/dev/snap12", "", "", "/dev/snap16"}));
    EXPECT_TRUE(log.contains("failed remove device '/dev/snap16', error=device busy"));
    std::string text;
    EXPECT_EQ(util.getErrCodeAndStr(text), 60140);

    RecordingOSUtil clean;
    // With no failure scripted the same job succeeds, so the false above came from snapshot 4
    // alone.
    EXPECT_TRUE(clean.removeDevices(job));
}

TEST_F(DiscoverTest, APositionLeftOutsideTheListDesignatesNone)
{
    struct Case {
        size_t appended;
        // When true, the position handed in before the append is left as it was, and designate is
        // not used.
        bool keepPosition;
        // Index among the appended entries; -1 stands for the list's end.
        int designate;
        int designatedIndex;  // -1: none
    };
    const Case kCases[] = {
        {1, true, -1, 0},       // the old end is where the first new entry now sits
        {3, false, 2, 2},       // an entry inside the list
        {3, false, -1, -1},     // the list's end
        {500, true, -1, -1},    // appended past the reserved room: the old position lies in freed storage
        {500, false, 499, 499},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.appended);
        SMVolSnapInfo job;
        job.setJobId(91);
        SMVolumeInfo volume;
        volume.setSourcePath("/data");
        const int a = job.addVolume(volume, true);
        RecordingOSUtil util;
        util.volumeAnswers[a].devices = {"/dev/sdc"};
        SMMetaDataInfo entry;
        entry.setMetaDataType(2);
        util.volumeAnswers[a].newMetaData.assign(c.appended, entry);
        util.volumeAnswers[a].designate = c.designate;
        util.volumeAnswers[a].keepPosition = c.keepPosition;

        EXPECT_TRUE(util.discoverVolumeDetails(job));
        // An ASSERT, since the index arithmetic below relies on this size.
        ASSERT_EQ(job.numOfMetaData(), static_cast<int>(c.appended));
        int designated = -1;
        int index = 0;
        // The designated entry is recognised by reference type 0, and at most one may have it.
        for (auto it = job.metaDataListBegin(); it != job.metaDataListEnd(); ++it, ++index)
            if (it->getRefType() == 0) {
                EXPECT_EQ(designated, -1) << "a second designated entry at " << index;
                designated = index;
            }
        EXPECT_EQ(designated, c.designatedIndex);
        // With no designated entry the map's metadata id stays 0.
        const int linked = c.designatedIndex >= 0 ? (job.metaDataListBegin() + c.designatedIndex)->getMetaDataId() : 0;
        EXPECT_EQ(job.volSnapMapListBegin()->getMetaDataId(), linked);
    }
}
