/*
 * Drives prepareRevert over fakes of the host: mounts, device nodes, LVM groups, commands and the
 * snapshot service. The fixture's tests fill the fake tables, build a job of volumes, snapshots
 * and metadata with the helpers, call run(), and read the outcome from the job's status and error
 * and from the captured log. No fake is handed to the util, so they have to exist before run().
 * Several refusals turn on the number of disks to revert against the number of snapshots. The last
 * test sorts mounts by path length.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <string>

#include "CaptureLog.h"
#include "FakeCommandRunner.h"
#include "FakeDeviceNodes.h"
#include "FakeDeviceTree.h"
#include "FakeExclusiveOpener.h"
#include "FakeLVM.h"
#include "FakeMMSnapService.h"
#include "FakeMountTable.h"
#include "KXSOUtil.h"
#include "KXSnapOSUtilUNIX.h"
#include "KxProcessCache.h"
#include "SMMetaDataInfo.h"
#include "SMSnapInfo.h"
#include "SMVolSnapInfo.h"
#include "SMVolSnapMapInfo.h"
#include "SMVolumeInfo.h"
#include "TempDir.h"

namespace {

// Each id in the vgmap is mapped to itself, so the recorded group matches the one addGroup() sets
// up; the ids in both places have to change together.
const std::string kLvmText = "<metatype>LVM</metatype><vendor>LVM2</vendor><vguuid>vg1</vguuid>"
                             "<vgmap>[lv1=lv1][pv1=pv1][vg1=vg1]</vgmap><vgmeta>vg {}</vgmeta>";

// m_job keeps what the helpers add between calls of run(), so a test can add to the job and run it
// again.
class PrepareRevertTest : public ::testing::Test {
protected:
    PrepareRevertTest()
    {
        // Every command succeeds and every save is taken, unless a test says otherwise.
        m_runner.otherwise({0, "", ""});
        m_service.onUpdateVolumeSnaps = [this](SMVolSnapInfo&, MMSnapReply&) {
            m_events.push_back("save after " + std::to_string(m_runner.calls().size()) + " commands");
            return true;
        };
    }
    int addVolume(const std::string& a_path, int a_flags = 0, const std::string& a_options = "")
    {
        SMVolumeInfo volume;
        volume.setSourcePath(a_path);
        volume.setVolumeFlags(a_flags);
        volume.setMountOptions(a_options);
        volume.setSourceDevice("/dev/src-" + std::to_string(m_job.numOfVolume() + 1));
        return m_job.addVolume(volume, true);
    }
    // Adds a snapshot as well as the map, so each call raises by one the number of snapshots that
    // the count check compares with the devices.
    void mapVolume(int a_volumeId, int a_metaDataId)
    {
        SMSnapInfo snap;
        const int snapId = m_job.addSnap(snap, true);
        SMVolSnapMapInfo map;
        map.setSMVolumeId(a_volumeId);
        map.setSMSnapId(snapId);
        map.setMetaDataId(a_metaDataId);
        m_job.addVolSnapMap(map, true);
    }
    int addLvmMetaData()
    {
        SMMetaDataInfo meta;
        meta.setMetaDataType(2);
        meta.setMetaData(kLvmText);
        return m_job.addMetaData(meta, true);
    }
    // Enters the disk in both the tree and the nodes. The major is 8 for all, so two disks of one
    // test need different minors.
    void addDisk(const std::string& a_disk, int a_minor)
    {
        m_tree.addDevice(a_disk);
        m_nodes.addBlock(a_disk, 8, a_minor);
    }
    // One logical volume on one physical volume: /dev/vg/lv1 leads through pv1 to /dev/sdz. The
    // disk itself is not entered here; tests that need it call addDisk() too.
    void addGroup()
    {
        LVM::VG vg;
        vg.uuid = "vg1";
        vg.name = "vg";
        vg.vendor = "LVM2";
        LVM::LV lv;
        lv.uuid = "lv1";
        lv.device = "/dev/vg/lv1";
        lv.pv_list = {"pv1"};
        vg.lv_map["lv1"] = lv;
        LVM::PV pv;
        pv.uuid = "pv1";
        pv.device = "/dev/sdz";
        vg.pv_map["pv1"] = pv;
        m_lvm.addGroup(vg);
    }
    bool run() { return m_util.prepareRevert(m_job); }
    std::string errorOf() { return m_job.getErrorString(); }

    CaptureLog m_log;
    FakeCommandRunner m_runner;
    FakeMMSnapService m_service;
    std::vector<std::string> m_events;
    FakeDeviceTree m_tree;
    FakeDeviceNodes m_nodes;
    FakeMountTable m_table;
    FakeLVM m_lvm;
    FakeExclusiveOpener m_opener;
    TempDir m_dir;
    SMVolSnapInfo m_job;
    KXSnapOSUtilUNIX m_util;
};

// Neither folder is mounted, so the device stays empty and the record's options count:
// "xfs:rw,noatime" splits at the colon into type xfs and options rw,noatime, while "rw" has no
// colon and leaves the type empty. Volume flag 1 turns remount from 1 to 0.
TEST_F(PrepareRevertTest, UnmountedVolumesTakeTypeAndOptionsFromTheRecord)
{
    addVolume("/no/such/kxsnap/a", 0, "xfs:rw,noatime");
    addVolume("/no/such/kxsnap/b", 1, "rw");
    EXPECT_FALSE(run());
    EXPECT_TRUE(m_log.contains("> Path      : '/no/such/kxsnap/a'\n  device    : ''\n  srcDevice : '/dev/src-1'"));
    EXPECT_TRUE(m_log.contains("  options   : 'rw,noatime'\n  fsType    : 'xfs'"));
    EXPECT_TRUE(m_log.contains("lv_uuid   : ''\n  remount   : 1\n"));
    EXPECT_TRUE(m_log.contains("  options   : 'rw'\n  fsType    : ''\n  vg_uuid   : ''\n  lv_uuid   : ''\n"
                               "  remount   : 0\n"));
}

// The later mount hides the earlier one on the same folder, so xfs and ro are in force. The second
// volume differs just by a trailing slash and has to count as the same path.
TEST_F(PrepareRevertTest, StackedFolderGivesTheLaterEntryAndRepeatsAreLogged)
{
    m_table.mount("/dev/old", m_dir.path(), "ext4", "rw");
    m_table.mount("/dev/new", m_dir.path(), "xfs", "ro");
    addVolume(m_dir.path());
    addVolume(m_dir.path() + "/");
    EXPECT_FALSE(run());
    EXPECT_TRUE(m_log.contains("  options   : 'ro'\n  fsType    : 'xfs'"));
    EXPECT_FALSE(m_log.contains("fsType    : 'ext4'"));
    EXPECT_TRUE(m_log.contains("Mount path '" + m_dir.path() + "' was already added to the mount list"));
}

TEST_F(PrepareRevertTest, SnapshotsWithoutDevicesFailTheCountAndLoseTheResetFlag)
{
    m_job.addSnap(SMSnapInfo(), true);
    SMSnapInfo reset;
    // 0x5 is bits 0x1 and 0x4; the refused run has to clear 0x4, which is checked below.
    reset.setSnapFlags(0x5);
    m_job.addSnap(reset, true);
    EXPECT_FALSE(run());
    EXPECT_EQ(m_job.getStatus(), -1);
    EXPECT_EQ(m_job.getErrorCode(), 60654);
    EXPECT_EQ(errorOf(), "Number of devices need for revert (0) is not matching to number of snaps provided for "
                         "revert (2). excludedVolumes:0");
    for (auto snap = m_job.snapListBegin(); snap != m_job.snapListEnd(); ++snap)
        EXPECT_EQ(snap->getSnapFlags() & 0x4, 0);
    for (auto meta = m_job.metaDataListBegin(); meta != m_job.metaDataListEnd(); ++meta)
        ADD_FAILURE() << "metadata saved";
}

// The count agrees here: /dev/vg/lv1 lies on pv1, which is /dev/sdz, so one disk stands against
// the one snapshot that mapVolume() adds.
TEST_F(PrepareRevertTest, MountedLogicalVolumeIsMatchedToItsGroup)
{
    addGroup();
    addDisk("/dev/sdz", 250);
    m_table.mount("/dev/vg/lv1", m_dir.path(), "ext4", "rw");
    const int volumeId = addVolume(m_dir.path());
    mapVolume(volumeId, addLvmMetaData());
    EXPECT_TRUE(run()) << errorOf();
    EXPECT_EQ(errorOf(), "");
    EXPECT_EQ(m_job.getStatus(), 0);
    EXPECT_TRUE(m_log.contains(" --- '/dev/sdz'"));
    EXPECT_TRUE(m_log.contains("Added mount path " + m_dir.path() +
                               " to re-mount after revert with device name '/dev/vg/lv1' and lvdevice '/dev/vg/lv1'"));
    EXPECT_TRUE(m_log.contains("Current VG    : old_uuid:vg1: uuid:vg1"));
    EXPECT_TRUE(m_log.contains("Current VG LVs: old_uuid:lv1: uuid:lv1"));
}

// Without a map entry the volume leads to no metadata, which the message shows as id 0, though LVM
// knows the group.
TEST_F(PrepareRevertTest, MountedLogicalVolumeWithoutMapMetaDataIsRefused)
{
    addGroup();
    m_table.mount("/dev/vg/lv1", m_dir.path(), "ext4", "rw");
    addVolume(m_dir.path());
    EXPECT_FALSE(run());
    EXPECT_EQ(errorOf(), "Missing VG meta data (id:0) for '" + m_dir.path() + "'.");
    EXPECT_EQ(m_job.getErrorCode(), 60652);
    EXPECT_EQ(m_job.getStatus(), -1);
}

// lv2 shares pv1 with lv1, so the log of the foreign xfs lies on /dev/sdz, the disk to be
// overwritten. One disk and one snapshot agree, so the count is not what refuses this run.
TEST_F(PrepareRevertTest, ForeignFileSystemLoggingToAnLVOnTheRevertingDiskIsRefused)
{
    addGroup();
    LVM::VG vg = m_lvm.group("vg1");
    vg.lv_map["lv2"].uuid = "lv2";
    vg.lv_map["lv2"].device = "/dev/vg/lv2";
    vg.lv_map["lv2"].pv_list = {"pv1"};
    m_lvm.addGroup(vg);
    addDisk("/dev/sdz", 250);
    m_table.mount("/dev/vg/lv1", m_dir.path(), "ext4", "rw");
    m_table.mount("/dev/other", "/srv/foreign", "xfs", "rw,log=/dev/vg/lv2");
    mapVolume(addVolume(m_dir.path()), addLvmMetaData());
    EXPECT_FALSE(run());
    EXPECT_EQ(m_job.getErrorCode(), 60655);
    EXPECT_EQ(errorOf(), "Mounted file system(s) uses log device located on reverting disk. The revert will fail "
                         "while this file system is mounted.");
}

// /dev/sdz holds the data and /dev/sdw, through pv2, just the log. Of the two snapshots
// mapVolume() adds the data's and logSnap is the log's; the run has to give the latter unmap mode
// 1 and report one excluded volume.
TEST_F(PrepareRevertTest, LogOnlyDiskIsExcludedFromTheCount)
{
    addGroup();
    LVM::VG vg = m_lvm.group("vg1");
    vg.lv_map["lvlog"].uuid = "lvlog";
    vg.lv_map["lvlog"].device = "/dev/vg/log";
    vg.lv_map["lvlog"].pv_list = {"pv2"};
    vg.pv_map["pv2"].uuid = "pv2";
    vg.pv_map["pv2"].device = "/dev/sdw";
    m_lvm.addGroup(vg);
    addDisk("/dev/sdz", 250);
    addDisk("/dev/sdw", 220);
    m_table.mount("/dev/vg/lv1", m_dir.path(), "xfs", "rw,log=/dev/vg/log");
    const int volumeId = addVolume(m_dir.path());
    mapVolume(volumeId, addLvmMetaData());
    // The log is recorded twice with the same type and text: reference type 1 goes with the
    // volume's id, 2 with the snapshot's.
    SMMetaDataInfo volumeLog;
    volumeLog.setRefType(1);
    volumeLog.setRefId(volumeId);
    volumeLog.setMetaDataType(23);
    volumeLog.setMetaData("log partition");
    m_job.addMetaData(volumeLog, true);
    const int logSnap = m_job.addSnap(SMSnapInfo(), true);
    SMMetaDataInfo snapLog = volumeLog;
    snapLog.setRefType(2);
    snapLog.setRefId(logSnap);
    m_job.addMetaData(snapLog, true);
    EXPECT_TRUE(run()) << errorOf();
    EXPECT_EQ(m_job.findSnap(logSnap)->getUnmapMode(), 1);
    EXPECT_TRUE(m_log.contains("found 1 excludedVolumes"));
    EXPECT_TRUE(m_log.contains("These pvDevices we collect so far for VG volumes:"));
}

// Code 60653 also stands for a mount device without a logical volume, as in the next test, so the
// text tells which lookup failed.
TEST_F(PrepareRevertTest, LogDeviceOutsideTheGroupIsRefused)
{
    addGroup();
    addDisk("/dev/sdz", 250);
    m_table.mount("/dev/vg/lv1", m_dir.path(), "xfs", "rw,log=/dev/vg/nolv");
    mapVolume(addVolume(m_dir.path()), addLvmMetaData());
    EXPECT_FALSE(run());
    EXPECT_EQ(m_job.getErrorCode(), 60653);
    EXPECT_EQ(errorOf(), "Failed to find LV corresponded to log device [/dev/vg/nolv].");
}

TEST_F(PrepareRevertTest, MountedDeviceMatchingNoLogicalVolumeIsRefused)
{
    // The manager owns the device by number, but none of the group's logical
    // volumes is that device.
    addGroup();
    m_lvm.owners["/dev/dm-7"] = "vg1";
    m_table.mount("/dev/dm-7", m_dir.path(), "ext4", "rw");
    mapVolume(addVolume(m_dir.path()), addLvmMetaData());
    EXPECT_FALSE(run());
    EXPECT_EQ(m_job.getErrorCode(), 60653);
    EXPECT_EQ(errorOf(), "Failed to find LV corresponded to mount device [/dev/dm-7].");
    EXPECT_EQ(m_job.getStatus(), -1);
}

// A plain volume whose disk also carries a PV of a group outside the job with
// a mounted logical volume: that mount joins the list and its device the
// device set, so the count refuses; with volume flag 4 the scan is skipped.
TEST_F(PrepareRevertTest, DiskSharedWithAForeignGroupFailsTheCount)
{
    for (int flags : {0, 4}) {
        SCOPED_TRACE(flags);
        // These fakes end with their round, so the second round does not meet the first one's
        // groups and mounts. m_job is the fixture's and is emptied by assignment.
        FakeLVM lvm;
        FakeMountTable table;
        SMVolSnapInfo job;
        m_job = job;
        LVM::VG vg;
        vg.uuid = "vg2";
        vg.name = "other";
        vg.vendor = "LVM2";
        vg.lv_map["lvo"].uuid = "lvo";
        vg.lv_map["lvo"].device = "/dev/other/lv";
        vg.lv_map["lvo"].pv_list = {"pv9"};
        vg.pv_map["pv9"].uuid = "pv9";
        vg.pv_map["pv9"].device = "/dev/sdy";
        lvm.addGroup(vg);
        lvm.pvs = {{"/dev/sdy", "other", "vg2"}};
        addDisk("/dev/sdy", 240);
        table.mount("/dev/sdy", m_dir.path(), "ext4", "rw");
        table.mount("/dev/other/lv", "/srv/other", "xfs", "rw");
        addVolume(m_dir.path(), flags);
        // One snapshot matches the one disk /dev/sdy. With flags 0 the foreign /dev/other/lv makes
        // it 2 devices against 1; with flag 4 it stays 1 against 1.
        m_job.addSnap(SMSnapInfo(), true);
        // Otherwise the line logged in the first round would make "added" true in the second.
        m_log.clear();
        EXPECT_FALSE(run());
        const bool added = m_log.contains("Adding mount path /srv/other to re-mount after revert with device name "
                                          "'/dev/other/lv'");
        if (flags == 0) {
            EXPECT_TRUE(m_log.contains("Found VG 'other' that uses device '/dev/sdy' and not part of the revert"));
            EXPECT_TRUE(added);
            EXPECT_EQ(m_job.getErrorCode(), 60654);
            EXPECT_EQ(errorOf(), "Number of devices need for revert (2) is not matching to number of snaps provided "
                                 "for revert (1). excludedVolumes:0");
        } else {
            EXPECT_FALSE(added);
            EXPECT_NE(m_job.getErrorCode(), 60654) << errorOf();
        }
    }
}

// The first run has one disk for mapVolume()'s one snapshot and passes. The second, with one
// snapshot more in the same job, has 1 against 2.
TEST_F(PrepareRevertTest, PlainVolumeDiskCountsOnce)
{
    addDisk("/dev/sdy", 240);
    m_table.mount("/dev/sdy", m_dir.path(), "ext4", "rw");
    mapVolume(addVolume(m_dir.path(), 4), 0);
    EXPECT_TRUE(run()) << errorOf();
    m_job.addSnap(SMSnapInfo(), true);
    EXPECT_FALSE(run());
    EXPECT_EQ(m_job.getErrorCode(), 60654);
}

// The defaults belong to the whole process: a run that changed them and returned early without
// putting them back would alter the caching of whatever runs next.
TEST_F(PrepareRevertTest, CacheDefaultsSurviveARefusalInTheGroupStep)
{
    addGroup();
    m_table.mount("/dev/vg/lv1", m_dir.path(), "ext4", "rw");
    addVolume(m_dir.path());
    const long before = KxProcessCache::getDefaultExpireSecs();
    const std::string tag = KxProcessCache::getDefaultMapTag();
    EXPECT_FALSE(run());
    EXPECT_EQ(m_job.getErrorCode(), 60652);
    EXPECT_EQ(KxProcessCache::getDefaultExpireSecs(), before);
    EXPECT_EQ(KxProcessCache::getDefaultMapTag(), tag);
}

// std::list::sort keeps the order of elements the comparator holds equal, so /a, /x and /y, all 2
// long, stay in that order both ways. Longest first puts a mount ahead of the one it lies below,
// the order unmounting needs.
TEST(CmpPathByLengthMounts, SortsByPathLengthStably)
{
    auto paths = [](std::list<MountInfo> a_mounts) {
        std::vector<std::string> out;
        for (const MountInfo& mount : a_mounts)
            out.push_back(mount.Path);
        return out;
    };
    auto make = [](std::initializer_list<const char*> a_paths) {
        std::list<MountInfo> mounts;
        for (const char* path : a_paths) {
            MountInfo mount;
            mount.Path = path;
            mounts.push_back(mount);
        }
        return mounts;
    };
    std::list<MountInfo> mounts = make({"/a/b/c", "/a", "/x", "/y", "/a/b"});
    mounts.sort(CmpPathByLength(CmpPathByLength::SORT_LONGEST_FIRST));
    EXPECT_EQ(paths(mounts), (std::vector<std::string>{"/a/b/c", "/a/b", "/a", "/x", "/y"}));
    mounts.sort(CmpPathByLength(CmpPathByLength::SORT_SHORTEST_FIRST));
    EXPECT_EQ(paths(mounts), (std::vector<std::string>{"/a", "/x", "/y", "/a/b", "/a/b/c"}));
}

} // namespace
