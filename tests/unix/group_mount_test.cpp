/*
 * Checks how KXSnapOSUtilUNIX::mountVolumes takes one group of volumes from snapshot checks
 * through the optional LVM group to the mounts, with fakes in place of the host. A test builds its
 * job with makeJob, adds a live source group where it needs one, mounts, and then reads the
 * returned error, the volumes, the recorded mounts and the log. Results are written back into the
 * lists and the group's text, so a second mount continues from the first. A utility also keeps its
 * first error, which is why many steps use a new one on the same job.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CaptureLog.h"
#include "FakeClock.h"
#include "FakeCommandRunner.h"
#include "FakeDeviceNodes.h"
#include "FakeDeviceTree.h"
#include "FakeLVM.h"
#include "FakeMountTable.h"
#include "FakeOCFS2Cluster.h"
#include "FXErrorUtil.h"
#include "KXSnapOSUtilUNIX.h"
#include "LocalStatus.h"
#include "MemoryConfigStore.h"
#include "SMVolSnapInfo.h"
#include "TempDir.h"
#include "unix/GroupMount.h"

namespace {

using namespace std::chrono_literals;

// The arguments of one successful DoMount call. The phase is left out, so tests compare only
// device, folder, options and type.
struct Mounted {
    std::string device, path, options, type;
    // Lets EXPECT_EQ compare whole vectors, which checks the order and the number of mounts along
    // with their arguments.
    bool operator==(const Mounted& a_other) const
    {
        return device == a_other.device && path == a_other.path && options == a_other.options &&
               type == a_other.type;
    }
};

// A UNIX utility whose mount and unmount only record what they would do; a
// device in `failing` fails its mount with 60614.
class RecordingUNIX : public KXSnapOSUtilUNIX {
public:
    std::vector<Mounted> mounted;
    std::set<std::string> failing;

    CRoError DoMount(const std::string& a_device, const std::string& a_path, const std::string& a_options,
                     const std::string& a_type, MountPhase) override
    {
        // The failure returns before anything is recorded, so `mounted` lists only mounts that
        // succeeded.
        if (failing.count(a_device))
            return FXErrorUtil::ErrorMM(FXCodeLocation("test", "DoMount", __LINE__), 60614, "OS mount failed");
        mounted.push_back({a_device, a_path, a_options, a_type});
        return CRoError();
    }
    std::vector<std::pair<std::string, std::string>> unmounted;  // device, folder
    CRoError DoUnMount(const std::string& a_device, const std::string& a_path) override
    {
        // Nothing here touches the fake mount table, and neither does DoMount. A test that needs a
        // mount to be visible later has to enter it in the table itself.
        unmounted.emplace_back(a_device, a_path);
        return CRoError();
    }
};

// The map pairs each source UUID with itself: three logical volumes, the physical volume P and the
// group VG. Tests insert further maps just before <vgmeta>, and the UUIDs match those of the group
// that addSource builds.
const char* kVgText =
    "<metatype>LVM</metatype><vendor>LVM2</vendor><vguuid>VG</vguuid><vgmap>[L1=L1][L2=L2][L3=L3][P=P][VG=VG]"
    "</vgmap><vgmeta>meta</vgmeta>\n";

// Holds one job with one metadata group and the fakes its mount runs against. A test may construct
// another fake of the same kind in an inner scope; that one then answers in place of the fixture's
// for as long as it lives.
class GroupMountTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The product's folders (the mount root among them) are the test's own.
        m_settings.set("Platform", "dInstallDirectory", m_home.path());
        m_settings.set("Pellam/", "dHOME", m_home.path());
        m_settings.set("Platform", "dLockDirectory", m_home.path());
        resetMPIOSetFailIfNoPathForTest();
        m_util.setJobID(77);
        // The utility keeps a pointer to m_job. Tests that start over assign a new value to m_job
        // rather than replace the object, so the pointer stays valid.
        m_util.setVolSnapInfo(&m_job);
    }

    // Volumes 1..n, each on its own snapshot 101..; metadata 5 of type 2.
    void makeJob(int a_count, const std::string& a_groupText)
    {
        // Appends to m_volumes, m_snaps and the job's map without clearing them. A test that
        // builds several jobs in a loop must empty all three first, or the earlier volumes stay in
        // the group.
        for (int i = 1; i <= a_count; ++i) {
            SMVolumeInfo volume;
            volume.setSMVolumeId(i);
            volume.setSourceGUID("L" + std::to_string(i));
            volume.setMountPath("/mnt/snap" + std::to_string(i));
            volume.setMountOptions("ext4:rw");
            // Volumes start at 40, and a successful mount moves them to 59. A volume still at 40
            // afterwards was not reached.
            volume.setMountStatus(40);
            m_volumes.push_back(volume);
            SMSnapInfo snap;
            snap.setSMSnapId(100 + i);
            snap.setSnapStatus(12);
            // The letter is 'a' plus the volume number, so volume 1 is on /dev/sdb with minor 16
            // and volume 2 on /dev/sdc with minor 32.
            snap.setSnapDevice("/dev/sd" + std::string(1, char('a' + i)));
            m_nodes.addBlock(snap.getSnapDevice(), 8, 16 * i);
            m_snaps.push_back(snap);
            // Ties volume i to snapshot 100 + i and to metadata 5, the same id that m_group gets
            // below.
            SMVolSnapMapInfo map;
            map.setSMVolumeId(i);
            map.setSMSnapId(100 + i);
            map.setMetaDataId(5);
            m_job.addVolSnapMap(map, true);
        }
        m_group.setMetaDataId(5);
        m_group.setMetaDataType(2);
        m_group.setMetaData(a_groupText);
    }

    // The live source group: three logical volumes on one physical volume.
    void addSource()
    {
        // UUIDs and old UUIDs are equal here because this is the original group. They are the same
        // ids that the map in kVgText uses.
        LVM::VG vg;
        vg.old_uuid = vg.uuid = "VG";
        vg.name = "vgsrc";
        vg.vendor = "LVM2";
        vg.metadata = "meta";
        vg.pv_map["P"].old_uuid = vg.pv_map["P"].uuid = "P";
        vg.pv_map["P"].device = "/dev/sdz";
        for (int i = 1; i <= 3; ++i) {
            const std::string id = "L" + std::to_string(i);
            vg.lv_map[id].old_uuid = vg.lv_map[id].uuid = id;
            vg.lv_map[id].device = "/dev/vgsrc/lv" + std::to_string(i);
        }
        m_lvm.addGroup(vg);
        // These nodes belong to the copy, not to the source. The fake LVM names the first copy of
        // vgsrc vgsrc_copy1, and the volumes are then mounted from that group's devices.
        for (int i = 1; i <= 3; ++i)
            m_nodes.addBlock("/dev/vgsrc_copy1/lv" + std::to_string(i), 253, i);
    }

    // Passes the fixture's own lists, so statuses, GUIDs, error codes and the updated group text
    // can be read from the members afterwards.
    CRoError mount() { return m_util.mountVolumes(m_group, m_volumes, m_snaps, m_meta); }
    // Reads the volume's entry in the local status, which is kept apart from the volume object.
    // The tests expect 9 after a mount and 11 after a failed one.
    int localStatus(int a_volume) { return KXSO::LocalStatus().get(KXSO::LocalStatus::ITEM_VOLUME, a_volume); }

    TempDir m_home;
    MemoryConfigStore m_settings;
    FakeCommandRunner m_host;
    FakeClock m_clock;
    FakeMountTable m_table;
    FakeDeviceNodes m_nodes;
    FakeDeviceTree m_tree;
    FakeLVM m_lvm;
    FakeOCFS2Cluster m_cluster;
    CaptureLog m_log;
    // Declared before m_util because the utility points to it. Members are destroyed in reverse
    // order, so the job outlives the utility.
    SMVolSnapInfo m_job;
    RecordingUNIX m_util;
    SMMetaDataInfo m_group;
    std::vector<SMVolumeInfo> m_volumes;
    std::vector<SMSnapInfo> m_snaps;
    // Stays empty in these tests and only fills the fourth argument of mountVolumes.
    std::vector<SMMetaDataInfo> m_meta;
};

TEST_F(GroupMountTest, EmptyListsSucceedTouchingNothing)
{
    // The group text describes an LVM group on purpose: with either list empty, the call has to
    // return before it logs or asks LVM for anything.
    makeJob(1, kVgText);
    std::vector<SMVolumeInfo> none;
    EXPECT_FALSE(m_util.mountVolumes(m_group, none, m_snaps, m_meta).IsError());
    std::vector<SMSnapInfo> noSnaps;
    EXPECT_FALSE(m_util.mountVolumes(m_group, m_volumes, noSnaps, m_meta).IsError());
    EXPECT_TRUE(m_log.lines().empty());
    EXPECT_TRUE(m_lvm.calls().empty());
}

TEST_F(GroupMountTest, ASnapshotNotReadyFailsTheGroupBeforeAnyMount)
{
    makeJob(1, "");
    // Readiness is decided by the snapshot status, which is 11 instead of the required 12. The
    // message then quotes the other status field, hence the 3 and not 11 in the expected text.
    m_snaps[0].setSnapStatus(11);
    m_snaps[0].setStatus(3);
    CRoError result = mount();
    EXPECT_EQ(result.GetProductCode(), 60609);
    EXPECT_EQ(result.AsString(eErrorOutputMessage), "Snap id 101 is not ready for mount. Expected status 12. Snap status is 3");
    // The error is stored on the snapshot as well as returned, while the volume keeps its starting
    // status.
    EXPECT_EQ(m_snaps[0].getErrorCode(), 60609);
    EXPECT_TRUE(m_util.mounted.empty());
    EXPECT_EQ(m_volumes[0].getMountStatus(), 40);
}

TEST_F(GroupMountTest, SnapshotDeviceWait)
{
    makeJob(1, "");
    // With the node gone, each look-up gives ENOENT, the one error here that is worth waiting on
    // because a device may appear late.
    m_nodes.remove("/dev/sdb");
    CRoError result = mount();
    EXPECT_EQ(result.GetProductCode(), 60609);
    // There is a pause after each of the eight attempts, the last included: 8 times 500 ms, or 4
    // seconds on the fake clock.
    EXPECT_EQ(m_clock.sleeps(), std::vector<std::chrono::milliseconds>(8, 500ms));
    for (int attempt = 1; attempt <= 8; ++attempt)
        EXPECT_TRUE(m_log.contains("stat for device name [/dev/sdb] failing with error code ENOENT (attempt " +
                                   std::to_string(attempt) + " of 8)"));
    // The returned message leaves out the attempt count that the log lines carry.
    EXPECT_EQ(result.AsString(eErrorOutputMessage),
              "syscall stat for device name [/dev/sdb] failing with error code ENOENT");

    // EACCES fails at once; a later group of the job returns the same error
    // after its own checks.
    m_nodes.addBlock("/dev/sdb", 8, 16);
    m_nodes.failStatus("/dev/sdb", {EACCES});
    // A new utility is needed because m_util still holds the 60609 from the missing device and
    // would return that again.
    RecordingUNIX util;
    util.setVolSnapInfo(&m_job);
    result = util.mountVolumes(m_group, m_volumes, m_snaps, m_meta);
    EXPECT_EQ(result.GetProductCode(), 60608);
    EXPECT_EQ(result.AsString(eErrorOutputMessage), "stat for device name [/dev/sdb] failed with error code 13");
    // The single queued EACCES was used up by the call before, so the device can be looked up
    // again. The 60608 seen here is the error that the utility kept.
    result = util.mountVolumes(m_group, m_volumes, m_snaps, m_meta);
    EXPECT_EQ(result.GetProductCode(), 60608);
    EXPECT_TRUE(util.mounted.empty());
}

TEST_F(GroupMountTest, AGroupAfterAFailedOneReturnsTheFirstError)
{
    makeJob(2, "");
    // Splits one job of two volumes into two groups of one, mounted one after the other by the
    // same utility.
    std::vector<SMVolumeInfo> firstVolumes{m_volumes[0]}, secondVolumes{m_volumes[1]};
    std::vector<SMSnapInfo> firstSnaps{m_snaps[0]}, secondSnaps{m_snaps[1]};
    firstSnaps[0].setSnapStatus(11);
    firstSnaps[0].setStatus(3);
    const CRoError first = m_util.mountVolumes(m_group, firstVolumes, firstSnaps, m_meta);
    ASSERT_EQ(first.GetProductCode(), 60609);

    // The second group is ready, yet it mounts nothing and reports the first.
    m_nodes.failStatus(secondSnaps[0].getSnapDevice(), {ENOENT});
    const CRoError second = m_util.mountVolumes(m_group, secondVolumes, secondSnaps, m_meta);
    EXPECT_EQ(second.GetProductCode(), 60609);
    EXPECT_EQ(second.AsString(eErrorOutputMessage), first.AsString(eErrorOutputMessage));
    // Its snapshots were still checked: the late device was waited for.
    EXPECT_EQ(m_clock.sleeps(), std::vector<std::chrono::milliseconds>{500ms});
    // The kept error is returned for the second group but not written to its snapshot, which
    // passed its own checks.
    EXPECT_EQ(secondSnaps[0].getErrorCode(), 0);
    EXPECT_TRUE(m_util.mounted.empty());
    EXPECT_EQ(secondVolumes[0].getMountStatus(), 40);
}

TEST_F(GroupMountTest, FirstMountRecreatesTheGroupUnderNewUUIDs)
{
    makeJob(2, kVgText);
    addSource();
    ASSERT_FALSE(mount().IsError()) << m_log.texts().back();
    // The live group still carries the UUID VG from the map, which marks it as the source. It is
    // refused, and a copy is created instead.
    EXPECT_TRUE(m_log.contains("Can't use source VG GUID 'VG'. VG is not mounted."));
    // Without a last map, the table handed to LVM comes straight from <vgmap>, so each id stands
    // for itself.
    EXPECT_EQ(m_lvm.lastTable(),
              (LVM::UUIDTable{{"L1", "L1"}, {"L2", "L2"}, {"L3", "L3"}, {"P", "P"}, {"VG", "VG"}}));
    const LVM::VG copy = m_lvm.group("VG-copy1");
    ASSERT_EQ(copy.name, "vgsrc_copy1");
    for (const SMVolumeInfo& volume : m_volumes) {
        // A mount GUID is the group's name and UUID joined by a colon. Both volumes get the same
        // one because they lie in the same recreated group.
        EXPECT_EQ(volume.getMountGUID(), "vgsrc_copy1:VG-copy1");
        EXPECT_EQ(volume.getMountStatus(), 59);
        EXPECT_EQ(localStatus(volume.getSMVolumeId()), 9);
    }
    EXPECT_EQ(m_util.mounted, (std::vector<Mounted>{{"/dev/vgsrc_copy1/lv1", "/mnt/snap1", "rw", "ext4"},
                                                     {"/dev/vgsrc_copy1/lv2", "/mnt/snap2", "rw", "ext4"}}));
    std::vector<SMSnapInfo> snaps;
    // Parses the group text again as the mount left it. The last map now leads from each source id
    // to the copy's id, for instance L1 to L1-copy1, and also holds the copy's name. The next
    // mount uses it to find the copy.
    UNIXLVInfo info(1, m_group.getMetaData(), snaps, m_job);
    EXPECT_EQ(info.vg_lastmap.at("vgname"), "vgsrc_copy1");
    EXPECT_EQ(info.vg_lastmap.at("VG"), "VG-copy1");
    EXPECT_EQ(info.vg_lastmap.at("L1"), "L1-copy1");
    EXPECT_EQ(info.vg_map.at("VG"), "VG");  // not persistent

    // A second mount finds the copy by the last mount's UUID.
    std::vector<SMVolumeInfo> again = m_volumes;
    // Only the status goes back to 40; the GUIDs and devices recorded by the first mount stay in
    // place.
    for (SMVolumeInfo& volume : again)
        volume.setMountStatus(40);
    // The recorded mounts never reached the fake table, so they are entered by hand. The second
    // mount then finds both devices already in their folders and has no mount left to make.
    m_table.mount("/dev/vgsrc_copy1/lv1", "/mnt/snap1");
    m_table.mount("/dev/vgsrc_copy1/lv2", "/mnt/snap2");
    RecordingUNIX util;
    util.setVolSnapInfo(&m_job);
    ASSERT_FALSE(util.mountVolumes(m_group, again, m_snaps, m_meta).IsError());
    EXPECT_TRUE(util.mounted.empty());
    EXPECT_EQ(again[0].getMountStatus(), 59);
    // The fake returns a group with an empty name for an unknown UUID, which shows that no second
    // copy was made.
    EXPECT_EQ(m_lvm.group("VG-copy2").name, "");
}

TEST_F(GroupMountTest, TheSourceGroupIsNeverTakenForItsCopy)
{
    // Each case is one way in which recorded data could lead back to the source. In all of them
    // the source must be refused with the given log line and a copy made.
    struct Case {
        const char* name;
        const char* maps;         // after <vgmap>...</vgmap>
        const char* mountDevice;  // recorded on the volume
        const char* line;
    };
    // The first two cases reach the source through the recorded device, the third through a last
    // map whose VG entry is the source's own UUID. In the fourth the last map and the revert map
    // both give R, so the group with UUID R counts as the source too.
    const Case kCases[] = {
        {"recorded device", "", "/dev/vgsrc/lv1",
         "Detected Source LVM 'vgsrc:VG' with device '/dev/vgsrc/lv1'. Can't use it."},
        {"revert map without vg_uuid", "<vgrevertmap>[X=Y]</vgrevertmap>", "/dev/vgsrc/lv1",
         "Detected Source LVM 'vgsrc:VG' with device '/dev/vgsrc/lv1'. Can't use it."},
        {"source UUID as a key", "<vglastmap>[VG=VG][L1=L1][vgname=vgsrc]</vglastmap>", "", "Can't use source VG GUID"},
        {"reverted source", "<vglastmap>[VG=R][vgname=vgsrc]</vglastmap><vgrevertmap>[VG=R]</vgrevertmap>", "",
         "Detected Source LVM 'vgrev:R'. Can't use it."},
    };
    for (const Case& c : kCases) {
        // A fresh fake for each case restarts the numbering of copies, so VG-copy1 can be expected
        // each time.
        FakeLVM lvm;
        CaptureLog log;
        std::string text = kVgText;
        // The extra maps go right behind </vgmap>, ahead of the metadata.
        text.insert(text.find("<vgmeta>"), c.maps);
        m_volumes.clear();
        m_snaps.clear();
        m_job = SMVolSnapInfo();
        makeJob(1, text);
        m_volumes[0].setMountDevice(c.mountDevice);
        m_volumes[0].setMountGUID("vgsrc:VG");
        LVM::VG source;
        source.old_uuid = source.uuid = "VG";
        source.name = "vgsrc";
        source.vendor = "LVM2";
        source.metadata = "meta";
        source.lv_map["L1"].old_uuid = source.lv_map["L1"].uuid = "L1";
        source.lv_map["L1"].device = "/dev/vgsrc/lv1";
        lvm.addGroup(source);
        // Starts as a duplicate of the source, then gets its own UUID, name and device. It is
        // present in all cases, but only the last one has maps that name R.
        LVM::VG reverted = source;
        reverted.uuid = "R";
        reverted.name = "vgrev";
        reverted.metadata = "other";
        reverted.lv_map["L1"].device = "/dev/vgrev/lv1";
        lvm.addGroup(reverted);
        m_nodes.addBlock("/dev/vgsrc_copy1/lv1", 253, 1);
        RecordingUNIX util;
        util.setVolSnapInfo(&m_job);
        ASSERT_FALSE(util.mountVolumes(m_group, m_volumes, m_snaps, m_meta).IsError()) << c.name;
        EXPECT_TRUE(log.contains(c.line)) << c.name;
        EXPECT_EQ(m_volumes[0].getMountGUID(), "vgsrc_copy1:VG-copy1") << c.name;
        ASSERT_EQ(util.mounted.size(), 1u) << c.name;
        // The device shows which group was really used; a mount from /dev/vgsrc or /dev/vgrev
        // would mean that a source had been taken.
        EXPECT_EQ(util.mounted[0].device, "/dev/vgsrc_copy1/lv1") << c.name;
    }
}

// A block-level ZFS volume after a volume whose recorded device lies in the
// source group: the group that look-up rejected is not kept, so nothing of
// the source is mounted or adopted, and the unmount that follows leaves the
// source's folder alone. A GPFS group mounted on another host than its
// source is still taken.
TEST_F(GroupMountTest, ABlockLevelZFSVolumeKeepsNoRejectedGroup)
{
    // Stands for the folder where the source is in use. It must not turn up as a mount path or
    // among the unmounted folders.
    const std::string production = m_home.path() + "/production";
    struct Case {
        const char* name;
        bool sourceMounted;  // at the production folder
        bool gpfs;           // GPFS, mounted on another host than its source
    };
    const Case kCases[] = {
        {"source not mounted", false, false},
        {"source mounted", true, false},
        {"GPFS on another host", false, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        FakeLVM lvm;
        FakeMountTable table;
        LVM::VG source;
        source.old_uuid = source.uuid = "VG";
        source.name = "vgsrc";
        source.vendor = c.gpfs ? LVM_gpfs::vendor : "LVM2";
        source.metadata = "meta";
        source.lv_map["L1"].old_uuid = source.lv_map["L1"].uuid = "L1";
        source.lv_map["L1"].device = "/dev/vgsrc/lv1";
        lvm.addGroup(source);
        m_nodes.addBlock("/dev/vgsrc/lv1", 253, 101);
        if (c.sourceMounted)
            table.mount("/dev/vgsrc/lv1", production);
        std::string text = kVgText;
        // The first "LVM2" in the text is the one inside <vendor>; the metatype before it reads
        // only "LVM". So this replaces the vendor alone, and text and group agree.
        if (c.gpfs)
            text.replace(text.find("LVM2"), 4, LVM_gpfs::vendor);
        m_volumes.clear();
        m_snaps.clear();
        m_job = SMVolSnapInfo();
        makeJob(2, text);
        m_volumes[0].setMountPath(m_home.path() + "/snap1");
        // Volume 1 already records the source's device and GUID. Its look-up finds the source
        // group and must drop it before volume 2 is handled.
        m_volumes[0].setMountDevice("/dev/vgsrc/lv1");
        m_volumes[0].setMountGUID("vgsrc:VG");
        if (c.gpfs) {
            // Client 1 and host 2 differ, which makes this a mount on another host than the
            // source. For GPFS that is what allows the group itself to be used.
            m_volumes[0].setSourceClientId(1);
            m_volumes[0].setMountHostId(2);
        }
        m_volumes[1].setMountPath(m_home.path() + "/snap2");
        m_volumes[1].setVolumeFlags(0x4000);
        m_volumes[1].setMountOptions("zfs:rw");
        RecordingUNIX util;
        util.setVolSnapInfo(&m_job);
        const CRoError result = util.mountVolumes(m_group, m_volumes, m_snaps, m_meta);
        if (c.gpfs) {
            EXPECT_FALSE(result.IsError()) << result.AsString();
            // Volume 1 is mounted straight from the source group's device, with no copy made. The
            // ZFS volume makes no DoMount call of its own.
            EXPECT_EQ(util.mounted,
                      (std::vector<Mounted>{{"/dev/vgsrc/lv1", m_home.path() + "/snap1", "rw", "ext4"}}));
            continue;
        }
        EXPECT_TRUE(result.IsError());
        EXPECT_TRUE(util.mounted.empty());
        EXPECT_EQ(m_volumes[0].getMountPath(), m_home.path() + "/snap1");
        EXPECT_NE(m_volumes[0].getMountStatus(), 59);
        // The GUID set above has to be gone: the unmount below would otherwise still be given the
        // source group's identity.
        EXPECT_EQ(m_volumes[0].getMountGUID(), "");

        // Clears the failure left by the mount, so that volume 1 does not enter the unmount marked
        // as failed.
        m_volumes[0].setStatus(0);
        m_volumes[0].setErrorCode(0);
        util.unmountVolumes(m_group, m_volumes, m_snaps, m_meta);
        for (const auto& unmounted : util.unmounted)
            EXPECT_NE(unmounted.second, production);
        EXPECT_TRUE(lvm.hasGroup("VG"));
    }
}

// A device name of 4,000 bytes reaches the mount whole.
TEST_F(GroupMountTest, ALongDeviceNameReachesTheMountWhole)
{
    // "filer:/" has 7 characters, and 7 + 3993 gives the 4,000 bytes. The name is compared whole,
    // so a shortened one would fail the last check.
    const std::string device = "filer:/" + std::string(3993, 'x');
    makeJob(1, "");
    m_snaps[0].setSnapDevice(device);
    m_volumes[0].setMountOptions("nfs:rw");
    m_volumes[0].setMountPath(m_home.path() + "/snap1");
    ASSERT_FALSE(mount().IsError()) << m_log.texts().back();
    ASSERT_EQ(m_util.mounted.size(), 1u);
    EXPECT_EQ(m_util.mounted[0].device, device);
}

TEST_F(GroupMountTest, AFailedRecreationReachesNoGUIDWithTheSource)
{
    makeJob(2, kVgText);
    addSource();
    // Volume 1 starts with the source recorded on it, so the test can tell a GUID that was cleared
    // from one that was never set.
    m_volumes[0].setMountDevice("/dev/vgsrc/lv1");
    m_volumes[0].setMountGUID("vgsrc:VG");
    // Makes the fake's recreateVG throw this text, which must come back inside the returned
    // message.
    m_lvm.throws["recreateVG"] = "no room";
    CRoError result = mount();
    EXPECT_EQ(result.GetProductCode(), 60610);
    // Only the start of the message is compared, because the text after "in [" is not fixed by the
    // test.
    EXPECT_NE(result.AsString(eErrorOutputMessage).find("Failure during recreate VG. Error [no room] in ["),
              std::string::npos);
    for (const SMVolumeInfo& volume : m_volumes) {
        // Recreation concerns the group as a whole, so both volumes carry the error, and the
        // snapshot checked below carries it too.
        EXPECT_EQ(volume.getErrorCode(), 60610);
        EXPECT_EQ(volume.getMountGUID(), "");
    }
    EXPECT_EQ(m_snaps[0].getErrorCode(), 60610);
}

TEST_F(GroupMountTest, AFailedSearchKeepsTheLastMountsUUIDs)
{
    makeJob(1, kVgText);
    addSource();
    ASSERT_FALSE(mount().IsError());
    // Taken after the first mount, so this text already holds the last map that leads to VG-copy1.
    const std::string recorded = m_group.getMetaData();

    // The folder is held by a device of no group: the search fails early.
    std::vector<SMVolumeInfo> again = m_volumes;
    again[0].setMountStatus(40);
    // This block device belongs to no volume group. Finding it in the volume's folder ends the
    // search with an error before any group is chosen.
    m_nodes.addBlock("/dev/sdq", 8, 250);
    {
        // This table replaces the fixture's only inside the scope. When it ends, m_table answers
        // again and the folder is free.
        FakeMountTable table;
        table.mount("/dev/sdq", "/mnt/snap1");
        RecordingUNIX util;
        util.setVolSnapInfo(&m_job);
        CRoError result = util.mountVolumes(m_group, again, m_snaps, m_meta);
        EXPECT_EQ(result.GetProductCode(), 60610);
        EXPECT_NE(result.AsString(eErrorOutputMessage).find("is not LV device."), std::string::npos);
    }
    std::vector<SMSnapInfo> snaps;
    UNIXLVInfo info(1, m_group.getMetaData(), snaps, m_job);
    EXPECT_EQ(info.vg_lastmap.at("VG"), "VG-copy1");
    EXPECT_EQ(info.vg_lastmap.at("vgname"), "vgsrc_copy1");
    // The whole text is compared: a failed search must not rewrite or drop the last map, or the
    // next mount would recreate the group instead of finding it.
    EXPECT_EQ(m_group.getMetaData(), recorded);

    // Once the folder is free, the copy is found again, not recreated.
    EXPECT_EQ(again[0].getMountGUID(), "");
    // The failed attempt left its status and error on the volume; they are cleared before the
    // volume is tried again.
    again[0].setStatus(0);
    again[0].setErrorCode(0);
    RecordingUNIX util;
    util.setVolSnapInfo(&m_job);
    ASSERT_FALSE(util.mountVolumes(m_group, again, m_snaps, m_meta).IsError());
    EXPECT_EQ(again[0].getMountGUID(), "vgsrc_copy1:VG-copy1");
    EXPECT_FALSE(m_lvm.hasGroup("VG-copy2"));
}

TEST_F(GroupMountTest, TheSecondOfThreeVolumesFailsInItsMount)
{
    makeJob(3, "");
    // /dev/sdc belongs to volume 2, as makeJob counts its letters from 'b'.
    m_util.failing.insert("/dev/sdc");
    CRoError result = mount();
    EXPECT_EQ(result.GetProductCode(), 60614);
    // Volumes are mounted in order, and the first failure ends the run. Volume 1 stays mounted,
    // volume 2 carries the error, and volume 3 keeps status 40 with no error because it was never
    // tried.
    EXPECT_EQ(m_volumes[0].getMountStatus(), 59);
    EXPECT_EQ(localStatus(1), 9);
    EXPECT_EQ(m_volumes[1].getStatus(), 47);
    EXPECT_EQ(localStatus(2), 11);
    EXPECT_EQ(m_volumes[1].getErrorString().rfind("Mount failed:", 0), 0u);
    EXPECT_EQ(m_volumes[2].getMountStatus(), 40);
    EXPECT_EQ(m_volumes[2].getStatus(), 0);
}

TEST_F(GroupMountTest, BadInputFailsEveryVolumeThroughTheOuterHandler)
{
    // The text names a vendor but has no UUID, map or metadata, so the group cannot be set up. No
    // single volume is at fault, and therefore all of them are marked failed.
    makeJob(2, "<metatype>LVM</metatype><vendor>LVM2</vendor>");
    CRoError result = mount();
    EXPECT_EQ(result.GetProductCode(), -1);
    for (const SMVolumeInfo& volume : m_volumes) {
        EXPECT_EQ(volume.getStatus(), 47);
        EXPECT_EQ(volume.getErrorCode(), -1);
    }
    EXPECT_TRUE(m_util.mounted.empty());
}

TEST_F(GroupMountTest, ConflictsOnDeviceOrFolder)
{
    // The device and folder describe a mount that already exists when volume 1, on /dev/sdb, is to
    // be mounted at /mnt/snap1.
    struct Case {
        const char* device;
        const char* folder;
        bool pathFlag;
        int code;
        // On a conflict the volume's mount status takes the error code itself, 60603, not one of
        // the small status numbers.
        int mountStatus;
    };
    // With the path flag set, the device must be at the requested folder, so finding it elsewhere
    // is a conflict. Without the flag, the existing mount is accepted where it is. Another device
    // in the requested folder is a conflict in itself.
    const Case kCases[] = {
        {"/dev/sdb", "/mnt/elsewhere", true, 60603, 60603},
        {"/dev/other", "/mnt/snap1", false, 60603, 60603},
        {"/dev/sdb", "/mnt/snap1", true, 0, 59},
        {"/dev/sdb", "/mnt/elsewhere", false, 0, 59},
    };
    for (const Case& c : kCases) {
        FakeMountTable table;
        table.mount(c.device, c.folder);
        m_nodes.addBlock("/dev/other", 8, 200);
        m_nodes.addDirectory("/mnt/elsewhere");
        m_nodes.addDirectory("/mnt/snap1");
        // Different identities keep the two folders from being taken for the same directory under
        // two names.
        m_nodes.setIdentity("/mnt/elsewhere", 1, 10);
        m_nodes.setIdentity("/mnt/snap1", 1, 11);
        m_volumes.clear();
        m_snaps.clear();
        m_job = SMVolSnapInfo();
        makeJob(1, "");
        m_volumes[0].setMountPathFlag(c.pathFlag);
        RecordingUNIX util;
        util.setVolSnapInfo(&m_job);
        CRoError result = util.mountVolumes(m_group, m_volumes, m_snaps, m_meta);
        EXPECT_EQ(result.GetProductCode(), c.code) << c.device << " " << c.folder;
        EXPECT_EQ(m_volumes[0].getMountStatus(), c.mountStatus) << c.device << " " << c.folder;
        EXPECT_TRUE(util.mounted.empty());
        if (c.code == 0) {
            // The accepted folder is written back, so in the last case the volume's path changes
            // from /mnt/snap1 to /mnt/elsewhere.
            EXPECT_EQ(m_volumes[0].getMountPath(), c.folder);
        }
    }
}

TEST_F(GroupMountTest, AFolderInUseIsSeenThroughALinkOrDotDot)
{
    // Real directories are needed here because links and ".." have to be resolved on a file
    // system.
    TempDir folders;
    const std::string real = folders.path() + "/data";
    std::filesystem::create_directories(real);
    // "sub" must exist, or the path "sub/../data" could not be resolved at all.
    std::filesystem::create_directories(folders.path() + "/sub");
    std::filesystem::create_symlink(real, folders.path() + "/link");
    for (const std::string& path : {folders.path() + "/link", folders.path() + "/sub/../data"}) {
        FakeMountTable table;
        // The table knows only the real path. Comparing the strings alone would miss both
        // spellings and mount over a folder that is in use.
        table.mount("/dev/production", real);
        m_nodes.addBlock("/dev/production", 8, 240);
        m_volumes.clear();
        m_snaps.clear();
        m_job = SMVolSnapInfo();
        makeJob(1, "");
        m_volumes[0].setMountPath(path);
        RecordingUNIX util;
        util.setVolSnapInfo(&m_job);
        CRoError result = util.mountVolumes(m_group, m_volumes, m_snaps, m_meta);
        EXPECT_EQ(result.GetProductCode(), 60603) << path;
        EXPECT_EQ(m_volumes[0].getMountStatus(), 60603) << path;
        EXPECT_TRUE(util.mounted.empty()) << path;
    }
}

TEST_F(GroupMountTest, LogDeviceOptions)
{
    // The text is the expected start of the message, not the whole of it.
    struct Case {
        const char* options;
        int code;
        const char* text;
    };
    // The first two lack the closing "]DIUU" and fail as badly formed. The third is complete, but
    // no device matches its identifier. In the second, the message has to break off after
    // "password=" so that the value is not shown.
    const Case kCases[] = {
        {"xfs:rw,log=UUID[abc", -1, "Mount option has log deive id, but format id not correct :rw,log=UUID[abc:"},
        {"cifs:password=s3cret,log=UUID[abc", -1, "Mount option has log deive id, but format id not correct :password="},
        {"xfs:rw,log=UUID[/dev/nomatch:sdq1 :1 2 3 4 5 6]DIUU", -1,
         "The log device of volume 1 with identifier [/dev/nomatch:sdq1 :1 2 3 4 5 6] cannot be resolved"},
    };
    for (const Case& c : kCases) {
        m_volumes.clear();
        m_snaps.clear();
        m_job = SMVolSnapInfo();
        makeJob(1, "");
        m_volumes[0].setMountOptions(c.options);
        RecordingUNIX util;
        util.setVolSnapInfo(&m_job);
        CRoError result = util.mountVolumes(m_group, m_volumes, m_snaps, m_meta);
        EXPECT_EQ(result.GetProductCode(), c.code) << c.options;
        EXPECT_EQ(result.AsString(eErrorOutputMessage).rfind(c.text, 0), 0u) << result.AsString();
        // The password must not appear in any place where the options could be repeated: the
        // result, the volume's error string or the log.
        EXPECT_EQ(result.AsString().find("s3cret"), std::string::npos);
        EXPECT_EQ(m_volumes[0].getErrorString().find("s3cret"), std::string::npos);
        EXPECT_FALSE(m_log.contains("s3cret"));
        EXPECT_TRUE(util.mounted.empty());
    }
}

TEST_F(GroupMountTest, RecoveryPointPathOnlyBelowTheSource)
{
    struct Case {
        const char* source;
        const char* base;
        const char* mount;
        const char* want;  // "" when left unset
    };
    // What remains of the base after the source path is appended to the mount path: "/data/repo1"
    // below "/data/" leaves "/repo1", giving "/mnt/snap1/repo1". The match is by whole path
    // components, so "/database/repo1" is not below "/data". A relative base is left out as well.
    const Case kCases[] = {
        {"/data/", "/data/repo1", "/mnt/snap1/", "/mnt/snap1/repo1"},
        {"/", "/data/repo1", "/mnt/snap1", "/mnt/snap1/data/repo1"},
        {"/data", "/data", "/mnt/snap1", "/mnt/snap1"},
        {"/data", "/database/repo1", "/mnt/snap1", ""},
        {"/data/long/source", "/data", "/mnt/snap1", ""},
        {"/", "repo1", "/mnt/snap1", ""},  // not "/mnt/snap1repo1"
    };
    for (const Case& c : kCases) {
        m_volumes.clear();
        m_snaps.clear();
        m_job = SMVolSnapInfo();
        makeJob(1, "");
        m_volumes[0].setSourcePath(c.source);
        m_volumes[0].setRepRelativePath(c.base);
        m_volumes[0].setMountPath(c.mount);
        RecordingUNIX util;
        util.setVolSnapInfo(&m_job);
        // A base outside the source only leaves the recovery point path unset; the volume is
        // mounted all the same.
        ASSERT_FALSE(util.mountVolumes(m_group, m_volumes, m_snaps, m_meta).IsError()) << c.source;
        EXPECT_EQ(m_volumes[0].getRPMountPath(), c.want) << c.source << " " << c.base;
        EXPECT_EQ(m_volumes[0].getMountStatus(), 59);
    }
    EXPECT_TRUE(m_log.contains("Repository base '/database/repo1' does not lie below source '/data'"));
}

TEST_F(GroupMountTest, TheMixedTableMarkerCountsOnlyWhenTrusted)
{
    TempDir folder;
    const std::string marker = folder.path() + "/marker";
    // Points the marker look-up at a file inside the test's folder for as long as this object
    // lives.
    ScopedMixedMapMarker use(marker);
    // The two maps disagree about L1: <vgmap> gives L1 and the last map gives M1. The table handed
    // to LVM therefore shows which of them was used.
    const std::string text = std::string(kVgText).insert(std::string(kVgText).find("<vgmeta>"),
                                                         "<vglastmap>[VG=VG][L1=M1][vgname=old]</vglastmap>");
    // Rebuilds the job from the same text each time, which discards the last map written by the
    // run before. The result of the mount is ignored, as only the table handed to LVM matters.
    auto run = [&]() {
        m_volumes.clear();
        m_snaps.clear();
        m_job = SMVolSnapInfo();
        makeJob(1, text);
        RecordingUNIX util;
        util.setVolSnapInfo(&m_job);
        util.mountVolumes(m_group, m_volumes, m_snaps, m_meta);
        return m_lvm.lastTable().at("L1");
    };
    addSource();
    EXPECT_EQ(run(), "L1");  // no marker
    { std::ofstream(marker) << ""; }
    ::chmod(marker.c_str(), 0644);
    // A regular file that only its owner can write counts, and the last map's entry is used.
    EXPECT_EQ(run(), "M1");
    ::chmod(marker.c_str(), 0666);
    // The same file, now writable by everyone, is passed over with a log line, and the table falls
    // back to L1.
    EXPECT_EQ(run(), "L1");
    EXPECT_TRUE(m_log.contains("Ignoring '" + marker + "'"));
    ::unlink(marker.c_str());
    ::symlink("/etc/hostname", marker.c_str());
    // A symbolic link is not accepted as the marker, whatever file it leads to.
    EXPECT_EQ(run(), "L1");
    // Giving a file to another user needs root, so the ownership check runs only then. The mode is
    // 0644 again, which leaves the owner as the only reason to refuse the marker.
    if (::geteuid() == 0) {
        ::unlink(marker.c_str());
        { std::ofstream(marker) << ""; }
        ::chmod(marker.c_str(), 0644);
        ASSERT_EQ(::chown(marker.c_str(), 65534, 65534), 0);
        EXPECT_EQ(run(), "L1");
    }
}

// Groups of several jobs mounted at once, each recreating its own volume
// group: the shared state (settings read once, the marker, the mutex) is
// exercised by the ThreadSanitizer step.
TEST_F(GroupMountTest, SeparateGroupsMountAtOnce)
{
    constexpr int kThreads = 4;
    constexpr int kVolumes = 3;
    // Everything that mountVolumes writes to is held per job, so the threads share only the fakes
    // and the product's own global state.
    struct Job {
        SMVolSnapInfo job;
        SMMetaDataInfo group;
        std::vector<SMVolumeInfo> volumes;
        std::vector<SMSnapInfo> snaps;
        std::vector<SMMetaDataInfo> meta;
        RecordingUNIX util;
        CRoError result;
    };
    // Each utility points to the SMVolSnapInfo next to it. Holding the jobs by pointer keeps those
    // addresses fixed while the vector grows.
    std::vector<std::unique_ptr<Job>> jobs;
    for (int t = 0; t < kThreads; ++t) {
        const std::string vg = "VG" + std::to_string(t), name = "vg" + std::to_string(t);
        LVM::VG source;
        source.old_uuid = source.uuid = vg;
        source.name = name;
        source.vendor = "LVM2";
        source.metadata = "meta" + std::to_string(t);
        std::string map;
        auto job = std::make_unique<Job>();
        for (int i = 1; i <= kVolumes; ++i) {
            // The group's name is part of each volume UUID, so no two jobs share one: thread 2,
            // volume 3 gives VG2L3 on /dev/vg2/lv3.
            const std::string lv = vg + "L" + std::to_string(i);
            source.lv_map[lv].old_uuid = source.lv_map[lv].uuid = lv;
            source.lv_map[lv].device = "/dev/" + name + "/lv" + std::to_string(i);
            map += "[" + lv + "=" + lv + "]";
            SMVolumeInfo volume;
            volume.setSMVolumeId(i);
            volume.setSourceGUID(lv);
            volume.setMountPath("/mnt/t" + std::to_string(t) + "_" + std::to_string(i));
            volume.setMountOptions("ext4:rw");
            volume.setMountStatus(40);
            job->volumes.push_back(volume);
            SMSnapInfo snap;
            snap.setSMSnapId(100 + i);
            snap.setSnapStatus(12);
            snap.setSnapDevice("/dev/t" + std::to_string(t) + "_" + std::to_string(i));
            // Minor numbers cannot collide, since there are fewer than 16 volumes per thread:
            // thread 1, volume 2 gets 18.
            m_nodes.addBlock(snap.getSnapDevice(), 9, 16 * t + i);
            job->snaps.push_back(snap);
            SMVolSnapMapInfo entry;
            entry.setSMVolumeId(i);
            entry.setSMSnapId(100 + i);
            entry.setMetaDataId(5);
            job->job.addVolSnapMap(entry, true);
        }
        m_lvm.addGroup(source);
        job->group.setMetaDataId(5);
        job->group.setMetaDataType(2);
        job->group.setMetaData("<metatype>LVM</metatype><vendor>LVM2</vendor><vguuid>" + vg + "</vguuid><vgmap>" + map +
                               "[" + vg + "=" + vg + "]</vgmap><vgmeta>" + source.metadata + "</vgmeta>\n");
        job->util.setJobID(100 + t);
        job->util.setVolSnapInfo(&job->job);
        jobs.push_back(std::move(job));
    }
    std::vector<std::thread> threads;
    for (auto& job : jobs)
        threads.emplace_back([&job]() {
            job->result = job->util.mountVolumes(job->group, job->volumes, job->snaps, job->meta);
        });
    // All threads are joined before any result is read, so the checks below need no lock.
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t) {
        const Job& job = *jobs[t];
        ASSERT_FALSE(job.result.IsError()) << t << ": " << job.result.AsString();
        ASSERT_EQ(job.util.mounted.size(), static_cast<size_t>(kVolumes)) << t;
        const std::string guid = job.volumes[0].getMountGUID();
        // Only the part up to "_copy" is compared; the number that follows is left open. The
        // prefix is enough to show that each job got a copy of its own group.
        EXPECT_EQ(guid.rfind("vg" + std::to_string(t) + "_copy", 0), 0u) << guid;
        for (const SMVolumeInfo& volume : job.volumes) {
            EXPECT_EQ(volume.getMountGUID(), guid);
            EXPECT_EQ(volume.getMountStatus(), 59);
        }
    }
}

} // namespace
