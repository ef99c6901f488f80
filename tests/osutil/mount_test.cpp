/*
 * Drives mountVolumes and unmountVolumes against a job built in memory and checks how volumes are
 * split into calls, and how the outcome flows back. The fixture fills m_job with volumes,
 * snapshots, metadata and the maps that tie them together; m_util then records the lists each
 * group call receives and answers through onMount or onUnmount when a test sets them. Results are
 * read from three places: the job, the error kept by the util object, and the status files under
 * the temporary home. Configuration comes first, because the status store has to land in that
 * home.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "CaptureLog.h"
#include "LocalStatus.h"
#include "MMS2BaseError.h"
#include "MemoryConfigStore.h"
#include "RecordingOSUtil.h"
#include "TempDir.h"

namespace fs = std::filesystem;
using KXSO::LocalStatus;
using Ids = std::vector<int>;

namespace {

// Metadata of this type forms a group only while a test lists the type in groupingTypes; otherwise
// it is an ordinary record.
constexpr int kVolumeGroup = 2;

// A job under a status store of its own.
class MountTest : public testing::Test {
protected:
    MountTest()
    {
        // Both settings point into the temporary home, so each test starts with no status files or
        // locks from another one.
        m_config.set("Pellam/", "dHOME", m_home.path());
        m_config.set("Platform", "dLockDirectory", m_home.path());
        m_job.setJobId(77);
    }

    // The defaults describe a volume that can be mounted: 40 is the status mountVolumes picks up,
    // and the path must not be empty. The returned id is the one the job assigned, starting at 1.
    int volume(int a_mountStatus = 40, const std::string& a_mountPath = "/mnt/snap")
    {
        SMVolumeInfo volume;
        volume.setMountStatus(a_mountStatus);
        volume.setMountPath(a_mountPath);
        return m_job.addVolume(volume, true);
    }
    // Status 12 lets a mount go ahead, while 13 is refused as not ready. Snapshots are numbered
    // apart from volumes, so the two ids of a mapped pair can differ.
    int snap(int a_status = 12)
    {
        SMSnapInfo snap;
        snap.setSnapStatus(a_status);
        return m_job.addSnap(snap, true);
    }
    // a_refType says what a_refId names: 1 a volume, 2 a snapshot, 3 a map.
    int meta(int a_type, int a_refType, int a_refId, const std::string& a_text = "")
    {
        SMMetaDataInfo record;
        record.setMetaDataType(a_type);
        record.setRefType(a_refType);
        record.setRefId(a_refId);
        record.setMetaData(a_text);
        return m_job.addMetaData(record, true);
    }
    // The map is the only link between a volume, its snapshot and a group; a_metaData is the id of
    // the group's record, and 0 leaves the pair ungrouped.
    int map(int a_volume, int a_snap, int a_metaData = 0)
    {
        SMVolSnapMapInfo map;
        map.setSMVolumeId(a_volume);
        map.setSMSnapId(a_snap);
        map.setMetaDataId(a_metaData);
        return m_job.addVolSnapMap(map, true);
    }
    // A volume with its own snapshot, linked through a_group (0: none).
    int mappedVolume(int a_group = 0, int a_mountStatus = 40)
    {
        int id = volume(a_mountStatus);
        map(id, snap(), a_group);
        return id;
    }

    const SMVolumeInfo& vol(int a_id) { return *m_job.findVolume(a_id); }
    // Looks at the disk, not at a LocalStatus object, so it sees what any instance wrote or
    // removed.
    bool stored(LocalStatus::Item_t a_kind, int a_id) const
    {
        return fs::exists(m_home.path() + "/KX_SnapStatus/" + std::to_string(a_kind) + "/" + std::to_string(a_id));
    }
    // Reads the error kept by m_util, which is separate from the one stored in the job.
    std::pair<int, std::string> objectError()
    {
        std::string text;
        int code = m_util.getErrCodeAndStr(text);
        return {code, text};
    }

    TempDir m_home;
    MemoryConfigStore m_config;
    // Declared before m_util, which keeps a pointer to the job after a call, so the job is
    // destroyed after it.
    SMVolSnapInfo m_job;
    RecordingOSUtil m_util;
};

} // namespace

TEST_F(MountTest, WithoutGroupingTypesOneCallMountsEveryWaitingVolume)
{
    int a = mappedVolume();
    int b = mappedVolume();
    int mounted = mappedVolume(0, 59);
    int group = meta(kVolumeGroup, 0, 0);
    map(b, snap(), group);

    EXPECT_TRUE(m_util.mountVolumes(m_job));
    ASSERT_EQ(m_util.mounts.size(), 1u);
    EXPECT_EQ(m_util.mounts[0].group.getMetaDataId(), 0);
    EXPECT_EQ(m_util.mounts[0].volumeIds, (Ids{a, b}));
    // Snapshot 3 belongs to the volume already at 59 and is left out with it. Snapshot 4 is the
    // second one of b, whose group link has no effect while groupingTypes is empty.
    EXPECT_EQ(m_util.mounts[0].snapIds, (Ids{1, 2, 4}));
    EXPECT_EQ(m_job.getStatus(), 0);
    EXPECT_EQ(vol(a).getMountStatus(), 59);
    EXPECT_EQ(vol(b).getMountStatus(), 59);
    // A volume found already at 59 gets a status file, while one mounted by this very call does
    // not.
    EXPECT_TRUE(stored(LocalStatus::ITEM_VOLUME, mounted));
    EXPECT_FALSE(stored(LocalStatus::ITEM_VOLUME, a));
    EXPECT_EQ(m_util.getVolSnapInfo(), &m_job);
    EXPECT_EQ(m_util.getJobID(), 77);
}

TEST_F(MountTest, GroupCallsGetTheirVolumesSnapshotsAndMetadataOnceInOrder)
{
    m_util.groupingTypes = {kVolumeGroup};
    int group = meta(kVolumeGroup, 0, 0, "vg0");
    int a = volume();
    int b = volume();
    int s = snap();
    int mapA = map(a, s, group);
    int mapB = map(b, s, group);
    int snapMeta = meta(43, 2, s);
    int volMeta = meta(43, 1, b);
    int mapMeta = meta(50, 3, mapA);
    meta(50, 3, mapB + 10);   // names no map of the group

    EXPECT_TRUE(m_util.mountVolumes(m_job));
    ASSERT_EQ(m_util.mounts.size(), 1u);
    const RecordingOSUtil::GroupCall& call = m_util.mounts[0];
    EXPECT_EQ(call.group.getMetaDataId(), group);
    EXPECT_EQ(call.volumeIds, (Ids{a, b}));
    EXPECT_EQ(call.snapIds, (Ids{s}));
    // Snapshot s is reached through both maps but listed once, and so is its metadata. The order
    // is not that of creation: volMeta was added before mapMeta and comes after it. The group's
    // own record travels as the separate argument and is not in this list.
    EXPECT_EQ(call.metaDataIds, (Ids{snapMeta, mapMeta, volMeta}));
}

TEST_F(MountTest, InconsistentVolumesEachCarryTheirErrorAndNothingIsMounted)
{
    int noPath = volume(40, "");
    int badStatus = volume(12);
    int good = volume();

    // The check goes through the volumes before the first mount call and does not stop at the
    // first bad one, so both get their own error, and the good volume stays unmounted with no
    // error of its own.
    EXPECT_FALSE(m_util.mountVolumes(m_job));
    EXPECT_TRUE(m_util.mounts.empty());
    EXPECT_EQ(vol(noPath).getErrorCode(), 60606);
    EXPECT_EQ(vol(noPath).getErrorString(), "Mouth path not provided");
    EXPECT_EQ(vol(badStatus).getErrorCode(), 60606);
    EXPECT_EQ(vol(badStatus).getErrorString(), "Unexpected volume status");
    EXPECT_EQ(vol(good).getErrorCode(), 0);
    EXPECT_EQ(m_job.getStatus(), -1);
    EXPECT_EQ(m_job.getErrorCode(), 60606);
    EXPECT_EQ(m_job.getErrorString(), "Volume information is inconsistent.");
    EXPECT_EQ(objectError(), std::make_pair(60606, std::string("Volume information is inconsistent.")));
}

TEST_F(MountTest, AFailedGroupFailsTheJobAndItsVolumesAreNotMountedAlone)
{
    m_util.groupingTypes = {kVolumeGroup};
    int bad = meta(kVolumeGroup, 0, 0);
    int good = meta(kVolumeGroup, 0, 0);
    int a = mappedVolume(bad);
    int b = mappedVolume(good);
    m_util.onMount = [](int a_call, SMMetaDataInfo&, std::vector<SMVolumeInfo>& a_volumes, std::vector<SMSnapInfo>&,
                        std::vector<SMMetaDataInfo>&) {
        // a_call counts from 0, so the first group fails and the second still gets its call.
        if (a_call == 0)
            return RecordingOSUtil::failure(60650, "vgimport failed");
        for (SMVolumeInfo& volume : a_volumes)
            volume.setMountStatus(59);
        return CRoError::Success();
    };
    CaptureLog log;

    EXPECT_FALSE(m_util.mountVolumes(m_job));
    ASSERT_EQ(m_util.mounts.size(), 2u);   // no ungrouped call for the failed group's volume
    // The failed call turns its volume from 40 into 47, but the reason is kept in the job and not
    // in the volume, whose error code stays 0.
    EXPECT_EQ(vol(a).getMountStatus(), 47);
    EXPECT_EQ(vol(a).getErrorCode(), 0);
    EXPECT_EQ(vol(b).getMountStatus(), 59);
    EXPECT_EQ(m_job.getStatus(), -1);
    EXPECT_EQ(m_job.getErrorCode(), 60650);
    EXPECT_EQ(m_job.getErrorString(), "vgimport failed");
    EXPECT_EQ(objectError().first, 60650);
    EXPECT_TRUE(log.contains("Volume (1) mount status is 47 RemOp:0-0"));
    EXPECT_TRUE(log.contains("Volume (2) mount status is 59 RemOp:0-0"));
}

TEST_F(MountTest, AFailureWithoutProductCodeStillFailsTheJob)
{
    int a = mappedVolume();
    m_util.onMount = [](int, SMMetaDataInfo&, std::vector<SMVolumeInfo>&, std::vector<SMSnapInfo>&,
                        std::vector<SMMetaDataInfo>&) {
        // An OS error carries no product code. The job must still end with a nonzero code, or the
        // failure would read as success, hence the check for a negative one.
        return FXErrorUtil::ErrorOS(FXCodeLocation("test", "answer", 0), 5, "I/O error");
    };
    EXPECT_FALSE(m_util.mountVolumes(m_job));
    EXPECT_EQ(vol(a).getMountStatus(), 47);
    EXPECT_EQ(m_job.getStatus(), -1);
    EXPECT_LT(m_job.getErrorCode(), 0);
    EXPECT_NE(m_job.getErrorString().find("I/O error"), std::string::npos);
}

TEST_F(MountTest, VolumesLeftNeitherMountedNorFailedAreNamed)
{
    struct Case {
        int leftAlone;   // volumes the variant leaves at 40
        int status;
    };
    // With both volumes left at 40 the job status is -1 and the text names both; with only the
    // first set to 59 it is -2 and names just the second. Reporting success from the hook is
    // therefore not enough.
    for (Case c : {Case{2, -1}, Case{1, -2}}) {
        SMVolSnapInfo job;
        // An empty job replaces the one of the previous round, so its volumes cannot show up in
        // the names checked below.
        m_job = job;
        int a = mappedVolume();
        int b = mappedVolume();
        RecordingOSUtil util;
        util.onMount = [&](int, SMMetaDataInfo&, std::vector<SMVolumeInfo>& a_volumes, std::vector<SMSnapInfo>&,
                           std::vector<SMMetaDataInfo>&) {
            if (c.leftAlone == 1)
                a_volumes[0].setMountStatus(59);
            return CRoError::Success();
        };
        EXPECT_FALSE(util.mountVolumes(m_job));
        EXPECT_EQ(m_job.getStatus(), c.status);
        EXPECT_EQ(m_job.getErrorCode(), MMS2BaseError::kVolumesNotMounted);
        const std::string names = c.leftAlone == 2 ? std::to_string(a) + ", " + std::to_string(b) : std::to_string(b);
        EXPECT_EQ(m_job.getErrorString(), "Volumes were neither mounted nor reported as failed: " + names);
        std::string text;
        EXPECT_EQ(util.getErrCodeAndStr(text), MMS2BaseError::kVolumesNotMounted);
        EXPECT_NE(MMS2BaseError::getText(MMS2BaseError::kVolumesNotMounted), nullptr);
    }
}

TEST_F(MountTest, AVolumeWaitingInALocalZoneCountsAsDone)
{
    int a = mappedVolume();
    m_util.onMount = [](int, SMMetaDataInfo&, std::vector<SMVolumeInfo>& a_volumes, std::vector<SMSnapInfo>&,
                        std::vector<SMMetaDataInfo>&) {
        // The mount status is left at 40 on purpose: the remote operation alone keeps the volume
        // from being reported as not mounted.
        a_volumes[0].setRemoteOp(smzroMntFSMountZone);
        return CRoError::Success();
    };
    EXPECT_TRUE(m_util.mountVolumes(m_job));
    EXPECT_EQ(vol(a).getRemoteOp(), smzroMntFSMountZone);
}

TEST_F(MountTest, ASnapshotNotReadyEndsTheMountAfterTheGroupsBeforeIt)
{
    m_util.groupingTypes = {kVolumeGroup};
    int first = meta(kVolumeGroup, 0, 0);
    int second = meta(kVolumeGroup, 0, 0);
    int a = mappedVolume(first);
    int b = volume();
    // Readiness is checked group by group, right before the call. The first group is therefore
    // mounted and stays so, while b keeps 40 instead of turning into 47, since its call was never
    // made.
    map(b, snap(13), second);

    EXPECT_FALSE(m_util.mountVolumes(m_job));
    EXPECT_EQ(m_util.mounts.size(), 1u);
    EXPECT_EQ(vol(a).getMountStatus(), 59);
    EXPECT_EQ(vol(b).getMountStatus(), 40);
    EXPECT_EQ(m_job.getStatus(), -1);
    EXPECT_EQ(m_job.getErrorCode(), 60604);
    EXPECT_EQ(m_job.getErrorString(), "Snap (2) required for mount is not ready. Snap status is 13");
    EXPECT_EQ(objectError().first, 60604);
}

TEST_F(MountTest, TheUngroupedCallPassesOverSnapshotsOfEngine55WithBit44)
{
    int a = volume();
    SMSnapInfo special;
    // This status is not the 12 that snap() gives, yet the mount succeeds, because the snapshot is
    // passed over and not judged by its status.
    special.setSnapStatus(3);
    special.setSnapShotEngineId(55);
    special.setSnapFlagsEx(1L << 44);
    int skipped = m_job.addSnap(special, true);
    int ready = snap();
    map(a, skipped);
    map(a, ready);

    EXPECT_TRUE(m_util.mountVolumes(m_job));
    ASSERT_EQ(m_util.mounts.size(), 1u);
    EXPECT_EQ(m_util.mounts[0].snapIds, (Ids{ready}));
}

TEST_F(MountTest, WhatTheVariantChangesOrAddsReachesTheJob)
{
    m_util.groupingTypes = {kVolumeGroup};
    int group = meta(kVolumeGroup, 0, 0, "vg0");
    int lonely = meta(kVolumeGroup, 0, 0, "unused");
    int a = mappedVolume(group);
    int volMeta = meta(43, 1, a, "old");
    // The hook gets references, and what it changes in them is carried back into the job by id
    // after the call. Setting 59 is part of its task here, as a hook replaces the recorder's
    // default answer.
    m_util.onMount = [&](int a_call, SMMetaDataInfo& a_group, std::vector<SMVolumeInfo>& a_volumes,
                         std::vector<SMSnapInfo>& a_snaps, std::vector<SMMetaDataInfo>& a_metaData) {
        a_group.setMetaData(a_group.getMetaData() + "-seen");
        if (a_call == 0) {
            a_volumes[0].setMountStatus(59);
            a_volumes[0].setMountDevice("/dev/vg0/lv0");
            a_snaps[0].setSnapDevice("/dev/sdq");
            a_metaData[0].setMetaData("new");
            SMMetaDataInfo extra;
            extra.setMetaDataType(99);
            extra.setMetaData("appended");
            a_metaData.push_back(extra);
        } else {
            // The second call is for the group no map points to: it is still made, with three
            // empty lists, so its record can be changed too.
            EXPECT_TRUE(a_volumes.empty() && a_snaps.empty() && a_metaData.empty());
        }
        return CRoError::Success();
    };

    EXPECT_TRUE(m_util.mountVolumes(m_job));
    ASSERT_EQ(m_util.mounts.size(), 2u);
    EXPECT_EQ(vol(a).getMountDevice(), "/dev/vg0/lv0");
    EXPECT_EQ(m_job.findSnap(1)->getSnapDevice(), "/dev/sdq");
    EXPECT_EQ(m_job.findMetaData(volMeta)->getMetaData(), "new");
    EXPECT_EQ(m_job.findMetaData(group)->getMetaData(), "vg0-seen");
    EXPECT_EQ(m_job.findMetaData(lonely)->getMetaData(), "unused-seen");
    // Two groups, the volume's record and the appended one make 4; new records go to the end of
    // the list.
    ASSERT_EQ(m_job.numOfMetaData(), 4);
    EXPECT_EQ((m_job.metaDataListEnd() - 1)->getMetaData(), "appended");
}

TEST_F(MountTest, AGroupVolumeTheJobDoesNotHoldIsReported)
{
    mappedVolume();
    m_util.onMount = [](int, SMMetaDataInfo&, std::vector<SMVolumeInfo>& a_volumes, std::vector<SMSnapInfo>&,
                        std::vector<SMMetaDataInfo>&) {
        // Results are matched to the job by volume id, so an id the job lacks cannot be written
        // back.
        a_volumes[0].setSMVolumeId(42);
        return CRoError::Success();
    };
    EXPECT_FALSE(m_util.mountVolumes(m_job));
    EXPECT_EQ(m_job.getErrorCode(), 60607);
    EXPECT_EQ(m_job.getErrorString(), "Volume (42)in the list that is not corresponded to our snap");
}

TEST_F(MountTest, AnyOtherExceptionIsCaught)
{
    mappedVolume();
    m_util.onMount = [](int, SMMetaDataInfo&, std::vector<SMVolumeInfo>&, std::vector<SMSnapInfo>&,
                        std::vector<SMMetaDataInfo>&) -> CRoError { throw std::runtime_error("boom"); };
    CaptureLog log;
    EXPECT_FALSE(m_util.mountVolumes(m_job));
    EXPECT_EQ(m_job.getStatus(), -1);
    EXPECT_EQ(m_job.getErrorCode(), -1);
    EXPECT_EQ(m_job.getErrorString(), "Unhandled exception!!!");
    EXPECT_EQ(objectError(), std::make_pair(-1, std::string("Unhandled exception!!!")));
    EXPECT_TRUE(log.contains("Unhandled exception"));
}

TEST_F(MountTest, AJobWithoutVolumesKeepsItsStatus)
{
    m_job.setStatus(5);
    // Nothing to mount counts as false and leaves the status alone, whereas unmounting a job
    // without volumes returns true.
    EXPECT_FALSE(m_util.mountVolumes(m_job));
    EXPECT_TRUE(m_util.mounts.empty());
    EXPECT_EQ(m_job.getStatus(), 5);
}

TEST_F(MountTest, UnmountSuccessMarksEveryVolumeAndClearsTheStore)
{
    m_util.groupingTypes = {kVolumeGroup};
    int group = meta(kVolumeGroup, 0, 0);
    int a = mappedVolume(group);
    int b = mappedVolume();
    LocalStatus store;
    // The value 9 does not matter, as only the presence of the file is checked. Snapshot 2 is the
    // one of b.
    store.set(LocalStatus::ITEM_VOLUME, a, 9);
    store.set(LocalStatus::ITEM_SNAP, 2, 9);
    m_util.onUnmount = [](int, SMMetaDataInfo&, std::vector<SMVolumeInfo>& a_volumes, std::vector<SMSnapInfo>&,
                          std::vector<SMMetaDataInfo>&) {
        for (SMVolumeInfo& volume : a_volumes)
            volume.setMountStatus(11);
        return CRoError::Success();
    };

    EXPECT_TRUE(m_util.unmountVolumes(m_job));
    ASSERT_EQ(m_util.unmounts.size(), 2u);
    EXPECT_EQ(m_util.unmounts[0].volumeIds, (Ids{a}));
    // Unlike in a mount call, the group's own record is part of the metadata list here.
    EXPECT_EQ(m_util.unmounts[0].metaDataIds, (Ids{group}));
    EXPECT_EQ(m_util.unmounts[1].volumeIds, (Ids{b}));
    EXPECT_EQ(vol(a).getMountStatus(), 63);
    EXPECT_EQ(vol(b).getMountStatus(), 63);
    EXPECT_FALSE(stored(LocalStatus::ITEM_VOLUME, a));
    EXPECT_FALSE(stored(LocalStatus::ITEM_SNAP, 2));
}

TEST_F(MountTest, UnmountFailureMarksItsVolumesAndKeepsTheStore)
{
    m_util.groupingTypes = {kVolumeGroup};
    int bad = meta(kVolumeGroup, 0, 0);
    int good = meta(kVolumeGroup, 0, 0);
    int a = mappedVolume(bad);
    int b = mappedVolume(good);
    LocalStatus store;
    store.set(LocalStatus::ITEM_VOLUME, b, 9);
    m_util.onUnmount = [](int a_call, SMMetaDataInfo&, std::vector<SMVolumeInfo>&, std::vector<SMSnapInfo>&,
                          std::vector<SMMetaDataInfo>&) {
        return a_call == 0 ? RecordingOSUtil::failure(60651, "umount: target is busy") : CRoError::Success();
    };

    EXPECT_FALSE(m_util.unmountVolumes(m_job));
    EXPECT_EQ(vol(a).getMountStatus(), 64);
    EXPECT_EQ(vol(b).getMountStatus(), 63);
    EXPECT_EQ(m_job.getStatus(), -1);
    EXPECT_EQ(m_job.getErrorCode(), 60651);
    EXPECT_EQ(m_job.getErrorString(), "umount: target is busy");
    // Volume b was unmounted, yet its file stays: the store is cleared only when the whole job
    // succeeds.
    EXPECT_TRUE(stored(LocalStatus::ITEM_VOLUME, b));
}

TEST_F(MountTest, WithoutGroupingTypesEveryVolumeIsUnmounted)
{
    int plain = mappedVolume();
    int designated = meta(88, 1, 0);
    int linked = mappedVolume(designated);
    // This volume has no map at all, so it can be found only by going through the job's volumes,
    // not through its maps.
    int bare = volume();

    EXPECT_TRUE(m_util.unmountVolumes(m_job));
    ASSERT_EQ(m_util.unmounts.size(), 1u);
    EXPECT_EQ(m_util.unmounts[0].volumeIds, (Ids{plain, linked, bare}));
    EXPECT_EQ(vol(linked).getMountStatus(), 63);
}

TEST_F(MountTest, AVolumeReachingAGroupThroughALaterMapIsUnmountedWithIt)
{
    m_util.groupingTypes = {kVolumeGroup};
    int group = meta(kVolumeGroup, 0, 0);
    int a = volume();
    int firstSnap = snap();
    map(a, firstSnap);
    map(a, snap(), group);
    int other = mappedVolume();

    EXPECT_TRUE(m_util.unmountVolumes(m_job));
    ASSERT_EQ(m_util.unmounts.size(), 2u);
    EXPECT_EQ(m_util.unmounts[0].volumeIds, (Ids{a}));
    EXPECT_EQ(m_util.unmounts[1].volumeIds, (Ids{other}));
    // Volume a goes with the group because of its second map, and is not unmounted again here. Its
    // first map has no group, so that map's snapshot 1 is still listed in the ungrouped call, next
    // to snapshot 3 of the other volume.
    EXPECT_EQ(m_util.unmounts[1].snapIds, (Ids{firstSnap, 3}));
}

TEST_F(MountTest, AJobWithoutVolumesStillClearsItsSnapshotsFromTheStore)
{
    int s = snap();
    LocalStatus().set(LocalStatus::ITEM_SNAP, s, 9);
    // No call is made without volumes, but the store is cleared all the same.
    EXPECT_TRUE(m_util.unmountVolumes(m_job));
    EXPECT_TRUE(m_util.unmounts.empty());
    EXPECT_FALSE(stored(LocalStatus::ITEM_SNAP, s));
}

TEST_F(MountTest, ALaterGroupSeesWhatAnEarlierCallAddedToTheJob)
{
    m_util.groupingTypes = {kVolumeGroup};
    int first = meta(kVolumeGroup, 0, 0);
    int second = meta(kVolumeGroup, 0, 0);
    mappedVolume(first);
    int b = mappedVolume(second);
    int added = 0;
    m_util.onMount = [&](int a_call, SMMetaDataInfo&, std::vector<SMVolumeInfo>& a_volumes, std::vector<SMSnapInfo>&,
                         std::vector<SMMetaDataInfo>&) {
        if (a_call == 0) {
            SMMetaDataInfo record;
            record.setRefType(1);
            record.setRefId(b);
            // The record is added to the job itself, not to the call's list, and refers to the
            // volume of the second group. It can reach that group's call only if the lists are
            // gathered right before each call and not once at the start.
            added = m_util.getVolSnapInfo()->addMetaData(record, true);
        }
        for (SMVolumeInfo& volume : a_volumes)
            volume.setMountStatus(59);
        return CRoError::Success();
    };

    EXPECT_TRUE(m_util.mountVolumes(m_job));
    ASSERT_EQ(m_util.mounts.size(), 2u);
    EXPECT_EQ(m_util.mounts[1].metaDataIds, (Ids{added}));
}
