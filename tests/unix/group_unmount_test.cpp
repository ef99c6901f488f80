/*
 * Drives the group unmount against fakes for the mount table, device nodes, volume manager, clock
 * and log. The fixture builds volumes, snapshots and a group record that agree with each other,
 * then a test bends one detail and calls unmount(). Volumes are unmounted first and the copy's
 * volume group is removed after them, so the tests check both the per-volume outcome and whether
 * the group step ran. The fakes are not passed to the utility, apart from the mount table its
 * overridden unmount edits. Statuses and lists carry over between calls, so a test that unmounts
 * again resets what it needs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CaptureLog.h"
#include "FXErrorUtil.h"
#include "FakeClock.h"
#include "FakeDeviceNodes.h"
#include "FakeDeviceTree.h"
#include "FakeLVM.h"
#include "FakeMountTable.h"
#include "KXSnapOSUtilUNIX.h"
#include "LocalStatus.h"
#include "MemoryConfigStore.h"
#include "SMVolSnapInfo.h"
#include "TempDir.h"
#include "platform/paths/FXPath.h"
#include "unix/GroupUnmount.h"

namespace {

// The comparison lets a whole list of recorded unmounts be checked at once, order included.
struct Unmounted {
    std::string device, path;
    bool operator==(const Unmounted& a_other) const { return device == a_other.device && path == a_other.path; }
};

// A UNIX utility whose unmount takes the last matching entry off the fake
// table (unless `sticky`), and fails for a folder in `failing`.
class UnmountingUNIX : public KXSnapOSUtilUNIX {
public:
    explicit UnmountingUNIX(FakeMountTable& a_table) : m_table(a_table) {}

    std::vector<Unmounted> unmounted;
    std::vector<std::string> rawUnmounted;
    // Filled by the request overload, which then forwards to the plain one, so such an unmount
    // appears in both lists.
    std::vector<std::string> gpfsUnmounted;
    std::set<std::string> failing;
    bool sticky = false;
    std::mutex* tableLock = nullptr;  // held while the table changes, where threads share it

    CRoError DoUnMount(const std::string& a_device, const std::string& a_path) override
    {
        // Starts out owning nothing, so without a tableLock the function runs unlocked. When
        // taken, the lock is held until return and covers the search and the erase together.
        std::unique_lock<std::mutex> lock;
        if (tableLock)
            lock = std::unique_lock<std::mutex>(*tableLock);
        // Recorded before the failure check, so refused attempts count too.
        unmounted.push_back({a_device, a_path});
        if (failing.count(a_path))
            return FXErrorUtil::ErrorMM(FXCodeLocation("test", "DoUnMount", __LINE__), 60615, "mount point is busy");
        if (!sticky) {
            auto& entries = m_table.entries;
            // Searched from the back because the newest entry is the topmost mount, and that is
            // the one a real unmount of the folder takes.
            for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
                if (it->dir == a_path) {
                    // erase() needs a forward iterator, and base() of a reverse iterator points
                    // one element further on. With entries A, B, C and it at B, it.base() is C,
                    // while std::next(it).base() is B.
                    entries.erase(std::next(it).base());
                    break;
                }
            }
        }
        return CRoError();
    }
    // Leaves the output string untouched and goes through the plain overload, so failing, sticky
    // and tableLock apply here as well.
    CRoError DoUnMount(const UnMountOpt& a_request, std::string&) override
    {
        gpfsUnmounted.push_back(a_request.device);
        return DoUnMount(a_request.device, a_request.mountPath);
    }
    // Only records the device; a raw volume has no entry in the mount table to take off.
    CRoError DoRawUnMount(SMVolumeInfo&, const std::string& a_device) override
    {
        rawUnmounted.push_back(a_device);
        return CRoError();
    }

private:
    FakeMountTable& m_table;
};

// Source group "VG" (name vgsrc) and its copy "VG-copy1" (name vgsrc_copy1).
const char* kVgText =
    "<metatype>LVM</metatype><vendor>LVM2</vendor><vguuid>VG</vguuid><vgmap>[L1=L1][P=P][VG=VG]"
    "</vgmap><vglastmap>[L1=L1-copy1][P=P-copy1][VG=VG-copy1]</vglastmap><vgmeta>meta</vgmeta>\n";

// Holds the fakes and one group's worth of input. The group text names VG as the source and maps
// it to VG-copy1 in vglastmap, and both groups exist in the fake volume manager, so a test can
// tell removing the copy from removing the source.
class GroupUnmountTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The product's folders (the status lock among them) are the test's own.
        m_settings.set("Platform", "dInstallDirectory", m_home.path());
        // The mount root returned by getDefaultMountRoot() follows dProductionMountDirectory, so
        // it too lies in the temporary folder.
        m_settings.set("Pellam/", "dHOME", m_home.path());
        m_settings.set("Platform", "dProductionMountDirectory", m_home.path());
        m_util.setJobID(77);
        m_util.setVolSnapInfo(&m_job);
        addGroup("VG", "vgsrc");
        addGroup("VG-copy1", "vgsrc_copy1");
    }

    void addGroup(const std::string& a_uuid, const std::string& a_name)
    {
        LVM::VG vg;
        vg.uuid = a_uuid;
        vg.name = a_name;
        vg.vendor = "LVM2";
        m_lvm.addGroup(vg);
    }

    // Volumes 1..n on snapshots 101.., each mounted from /dev/vgsrc_copy1/lvN
    // on /mnt/snapN; group record 5 of type 2.
    void makeJob(int a_count, const std::string& a_text = kVgText)
    {
        // Appends to the lists and the mount table but overwrites the group record. A test that
        // calls makeJob() again must clear m_volumes and m_snaps first, or it gets duplicate
        // volume ids.
        for (int i = 1; i <= a_count; ++i) {
            const std::string n = std::to_string(i);
            SMVolumeInfo volume;
            volume.setSMVolumeId(i);
            volume.setMountPath("/mnt/snap" + n);
            volume.setMountDevice("/dev/vgsrc_copy1/lv" + n);
            // The form is name:UUID, and both halves match the copy that SetUp() added.
            volume.setMountGUID("vgsrc_copy1:VG-copy1");
            volume.setRPMountPath("/mnt/snap" + n + "/rp");
            // The status a volume has before its unmount in these tests; tests that reuse a volume
            // mostly put it back to 59.
            volume.setMountStatus(59);
            m_volumes.push_back(volume);
            // Registers the device under number 253:i, because the table look-up can match by
            // device number as well as by name.
            m_nodes.addBlock(volume.getMountDevice(), 253, i);
            m_table.mount(volume.getMountDevice(), volume.getMountPath(), "ext4");
            SMSnapInfo snap;
            snap.setSMSnapId(100 + i);
            // Volume 1 gets /dev/sdb and volume 2 /dev/sdc. The letters run out after i = 25.
            snap.setSnapDevice("/dev/sd" + std::string(1, char('a' + i)));
            m_snaps.push_back(snap);
        }
        m_group.setMetaDataId(5);
        m_group.setMetaDataType(2);
        m_group.setMetaData(a_text);
    }

    CRoError unmount() { return m_util.unmountVolumes(m_group, m_volumes, m_snaps, m_meta); }
    // Each call uses a new LocalStatus object, so the value comes from storage the objects share
    // and not from the utility's memory.
    int localStatus(int a_volume) { return KXSO::LocalStatus().get(KXSO::LocalStatus::ITEM_VOLUME, a_volume); }
    std::vector<int> mountStatuses() const
    {
        std::vector<int> out;
        for (const SMVolumeInfo& volume : m_volumes)
            out.push_back(volume.getMountStatus());
        return out;
    }
    // Looks for a call that starts with the nine letters of "destroyVG", whatever group follows.
    // The cast is there because calls() is not const.
    bool destroyed() const
    {
        for (const std::string& call : const_cast<FakeLVM&>(m_lvm).calls())
            if (call.compare(0, 9, "destroyVG") == 0)
                return true;
        return false;
    }
    bool mounted(const std::string& a_dir) const
    {
        for (const KxMntEntry& entry : m_table.entries)
            if (entry.dir == a_dir)
                return true;
        return false;
    }

    // Declared first and so destroyed last, after the members that may still use paths inside the
    // folder.
    TempDir m_home;
    MemoryConfigStore m_settings;
    FakeClock m_clock;
    FakeMountTable m_table;
    FakeDeviceNodes m_nodes;
    FakeDeviceTree m_tree;
    FakeLVM m_lvm;
    CaptureLog m_log;
    SMVolSnapInfo m_job;
    // Holds a reference to m_table, which therefore has to be declared above it.
    UnmountingUNIX m_util{m_table};
    SMMetaDataInfo m_group;
    std::vector<SMVolumeInfo> m_volumes;
    std::vector<SMSnapInfo> m_snaps;
    std::vector<SMMetaDataInfo> m_meta;
};

// An empty volume list and an empty snapshot list each end the call before anything is logged, so
// the status stays at 59.
TEST_F(GroupUnmountTest, EmptyListsSucceedChangingNothing)
{
    makeJob(1);
    std::vector<SMVolumeInfo> none;
    EXPECT_FALSE(m_util.unmountVolumes(m_group, none, m_snaps, m_meta).IsError());
    std::vector<SMSnapInfo> noSnaps;
    EXPECT_FALSE(m_util.unmountVolumes(m_group, m_volumes, noSnaps, m_meta).IsError());
    EXPECT_TRUE(m_log.lines().empty());
    EXPECT_TRUE(m_util.unmounted.empty());
    EXPECT_EQ(m_volumes[0].getMountStatus(), 59);
}

// A device name of 4,000 bytes reaches the unmount whole.
TEST_F(GroupUnmountTest, ALongDeviceNameReachesTheUnmountWhole)
{
    // "filer:/" is 7 characters, and 7 + 3993 = 4000.
    const std::string device = "filer:/" + std::string(3993, 'x');
    const std::string folder = m_home.path() + "/snap1";
    makeJob(1);
    m_table.entries.clear();
    m_volumes[0].setMountDevice(device);
    m_volumes[0].setMountPath(folder);
    m_table.mount(device, folder, "nfs");
    ASSERT_FALSE(unmount().IsError()) << m_log.texts().back();
    EXPECT_EQ(m_util.unmounted, (std::vector<Unmounted>{{device, folder}}));
}

// The plain successful case that the other tests vary: each volume is unmounted once, then only
// the group named by the GUID goes.
TEST_F(GroupUnmountTest, UnmountsEveryVolumeAndRemovesTheRecordedCopy)
{
    makeJob(2);
    ASSERT_FALSE(unmount().IsError()) << m_log.texts().back();
    EXPECT_EQ(m_util.unmounted, (std::vector<Unmounted>{{"/dev/vgsrc_copy1/lv1", "/mnt/snap1"},
                                                       {"/dev/vgsrc_copy1/lv2", "/mnt/snap2"}}));
    // 79 is reached only once the group step is done too; a volume that was merely unmounted stays
    // at 63, as the volume-only test shows.
    EXPECT_EQ(mountStatuses(), (std::vector<int>{79, 79}));
    EXPECT_FALSE(m_lvm.hasGroup("VG-copy1"));
    EXPECT_TRUE(m_lvm.hasGroup("VG"));
    EXPECT_TRUE(m_log.contains("Successfully unmounted (/dev/vgsrc_copy1/lv1 -> /mnt/snap1)"));
    EXPECT_EQ(localStatus(1), 12);
    // Paths stay as recorded; the recovery-point paths go with the group.
    EXPECT_EQ(m_volumes[0].getMountPath(), "/mnt/snap1");
    EXPECT_EQ(m_volumes[0].getMountDevice(), "/dev/vgsrc_copy1/lv1");
    EXPECT_EQ(m_volumes[0].getRPMountPath(), "");
    // One call lists the snapshot devices of the whole group, joined by commas, rather than one
    // call per volume.
    EXPECT_EQ(m_tree.calls(), (std::vector<std::string>{"delMultipathBlacklistExceptions /dev/sdb,/dev/sdc"}));
}

// Mode 0x20 leaves the mount alone yet still sets 63 and blanks the recorded path and device. The
// multipath clean-up runs all the same, while the volume manager is not called at all.
TEST_F(GroupUnmountTest, NoOpModeSkipsTheVolumeAndKeepsTheGroup)
{
    makeJob(1);
    m_volumes[0].setUnmountMode(0x20);
    ASSERT_FALSE(unmount().IsError());
    EXPECT_TRUE(m_util.unmounted.empty());
    EXPECT_EQ(m_volumes[0].getMountStatus(), 63);
    EXPECT_EQ(m_volumes[0].getMountPath(), "");
    EXPECT_EQ(m_volumes[0].getMountDevice(), "");
    EXPECT_TRUE(m_lvm.calls().empty());
    EXPECT_TRUE(m_lvm.hasGroup("VG-copy1"));
    EXPECT_EQ(m_tree.calls(), (std::vector<std::string>{"delMultipathBlacklistExceptions /dev/sdb"}));
    EXPECT_TRUE(m_log.contains("Skip OS unmount for Volume 1 due to unmount mode NO_OP"));
}

// Unlike 0x20, mode 0x01 does perform the unmount; it only stops the group from being removed.
TEST_F(GroupUnmountTest, VolumeOnlyModeUnmountsAndKeepsTheGroup)
{
    makeJob(1);
    m_volumes[0].setUnmountMode(0x01);
    ASSERT_FALSE(unmount().IsError());
    EXPECT_EQ(m_util.unmounted.size(), 1u);
    EXPECT_EQ(m_volumes[0].getMountStatus(), 63);
    EXPECT_TRUE(m_lvm.hasGroup("VG-copy1"));
}

// Two table entries for the same device and folder need two unmounts, since each takes off only
// the top one.
TEST_F(GroupUnmountTest, ADeviceMountedTwiceOnItsFolderIsUnmountedTwice)
{
    makeJob(1);
    m_table.mount("/dev/vgsrc_copy1/lv1", "/mnt/snap1", "ext4");
    ASSERT_FALSE(unmount().IsError());
    EXPECT_EQ(m_util.unmounted, (std::vector<Unmounted>{{"/dev/vgsrc_copy1/lv1", "/mnt/snap1"},
                                                       {"/dev/vgsrc_copy1/lv1", "/mnt/snap1"}}));
    EXPECT_FALSE(mounted("/mnt/snap1"));
}

// Three ways a volume ends at 63 without an unmount call. They differ in whether the path is
// blanked and in the local status they leave: 12 for the native snapshot and the device already
// gone, 0 for a volume never mounted.
TEST_F(GroupUnmountTest, VolumeRoadsWithoutAnUnmount)
{
    struct Case {
        const char* what;
        const char* mountDevice;
        const char* mountPath;
        int status;
        const char* pathAfter;
        int local;
        const char* line;
    };
    const Case kCases[] = {
        {"native snapshot", "/snaps/a", "/snaps/a", 63, "", 12, "Path '/snaps/a' is unmounted (native snap)"},
        {"never mounted", "", "/mnt/x", 63, "", 0, "Volume 1 was not mounted"},
        {"device no longer mounted", "/dev/vgsrc_copy1/lv9", "/mnt/x", 63, "/mnt/x", 12,
         "Successfully unmounted (/dev/vgsrc_copy1/lv9 -> /mnt/x)"},
    };
    for (const Case& c : kCases) {
        // makeJob() appends, so the previous row's volume and snapshot must go first.
        m_volumes.clear();
        m_snaps.clear();
        m_table.entries.clear();
        makeJob(1);
        // makeJob() mounts the volume it creates; the entry is taken off again so that no row
        // finds its device mounted.
        m_table.entries.clear();
        // Set to a value no row expects, so a match proves that this row's unmount wrote the
        // status and that it is not left over from the row before.
        KXSO::LocalStatus().set(KXSO::LocalStatus::ITEM_VOLUME, 1, -1);
        m_volumes[0].setMountDevice(c.mountDevice);
        m_volumes[0].setMountPath(c.mountPath);
        m_volumes[0].setUnmountMode(0x01);  // the group stays, so the volume's own status shows
        ASSERT_FALSE(unmount().IsError()) << c.what;
        EXPECT_EQ(m_volumes[0].getMountStatus(), c.status) << c.what;
        EXPECT_EQ(m_volumes[0].getMountPath(), c.pathAfter) << c.what;
        EXPECT_EQ(localStatus(1), c.local) << c.what;
        EXPECT_TRUE(m_log.contains(c.line)) << c.what;
        EXPECT_TRUE(m_util.unmounted.empty()) << c.what;
    }
}

// With no GUID there is no group to look up. That counts as success, so the volumes still advance
// to 79.
TEST_F(GroupUnmountTest, EmptyMountGUIDRemovesNothingAndEndsTheGroup)
{
    makeJob(2);
    for (SMVolumeInfo& volume : m_volumes)
        volume.setMountGUID("");
    ASSERT_FALSE(unmount().IsError());
    EXPECT_TRUE(m_log.contains("VG name not set for this Snap. Assume VG never created."));
    EXPECT_EQ(mountStatuses(), (std::vector<int>{79, 79}));
    EXPECT_FALSE(destroyed());
}

// One failure does not stop the loop over the volumes, but it does prevent the group step, as the
// second volume's device still belongs to a group in use.
TEST_F(GroupUnmountTest, AFailedVolumeLetsTheOthersUnmountAndKeepsTheGroup)
{
    makeJob(2);
    m_util.failing.insert("/mnt/snap1");
    CRoError result = unmount();
    ASSERT_TRUE(result.IsError());
    // The call returns the product code of the failing unmount, 60615, while the volume itself
    // records 60616.
    EXPECT_EQ(result.GetProductCode(), 60615);
    EXPECT_EQ(result.AsString(eErrorOutputMessage), "UnMount failed, error=mount point is busy");
    // Only the last entry is checked, which leaves open how often the busy folder was tried before
    // volume 2 had its turn.
    ASSERT_FALSE(m_util.unmounted.empty());
    EXPECT_EQ(m_util.unmounted.back(), (Unmounted{"/dev/vgsrc_copy1/lv2", "/mnt/snap2"}));
    // The second volume was unmounted but stays at 63, not 79, because the group was kept.
    EXPECT_EQ(mountStatuses(), (std::vector<int>{64, 63}));
    EXPECT_EQ(m_volumes[0].getErrorCode(), 60616);
    EXPECT_EQ(localStatus(1), 11);
    EXPECT_EQ(localStatus(2), 12);
    EXPECT_TRUE(m_lvm.calls().empty());
    EXPECT_TRUE(m_tree.calls().empty());
    std::string text;
    EXPECT_EQ(m_util.getErrCodeAndStr(text), 60615);
}

// The outcomes fall into three kinds. A GUID that matches the copy removes it; one that names no
// existing group, or lacks a name or UUID, removes nothing and still ends at 79; one that names an
// existing group which is the source or has another UUID is an error and gives 66.
TEST_F(GroupUnmountTest, TheRemovalChecksTheGroupItRemoves)
{
    struct Case {
        const char* what;
        const char* guid;
        bool error;
        int status;
        bool removed;
        const char* line;
    };
    // The GUID is split at its first ':', so "vgsrc_copy1:VG-copy1:x" is the name vgsrc_copy1 with
    // the UUID VG-copy1:x, which does not match VG-copy1. Names are not trimmed either:
    // "vgsrc_copy1 " with its blank finds no group.
    const Case kCases[] = {
        {"the recorded copy", "vgsrc_copy1:VG-copy1", false, 79, true, "OS unMount complete."},
        {"the source group", "vgsrc:VG", true, 66, false, "is the source VG of the snapshots; it is not removed."},
        {"a name with another UUID", "vgsrc_copy1:OTHER", true, 66, false,
         "VG 'vgsrc_copy1' has UUID 'VG-copy1', not the UUID 'OTHER' of the copy the mount recorded"},
        {"a name no group has", "gone:VG-copy9", false, 79, false, "No VG named 'gone' on this host; nothing to remove."},
        {"a GUID without UUID", "vgsrc", false, 79, false, "Mount GUID 'vgsrc' has no VG UUID"},
        {"a GUID with an empty UUID", "vgsrc_copy1:", false, 79, false, "Mount GUID 'vgsrc_copy1:' has no VG UUID"},
        {"a GUID with an empty name", ":VG-copy1", false, 79, false, "VG name not set for this Snap."},
        {"a UUID part with a further ':'", "vgsrc_copy1:VG-copy1:x", true, 66, false,
         "not the UUID 'VG-copy1:x' of the copy the mount recorded"},
        {"a name with a blank", "vgsrc_copy1 :VG-copy1", false, 79, false, "No VG named 'vgsrc_copy1 ' on this host"},
    };
    for (const Case& c : kCases) {
        // Created anew for each row because the first row removes the copy. The checks below read
        // this fake instead of m_lvm, so it is the one the unmount has to act on.
        FakeLVM lvm;
        LVM::VG source;
        source.uuid = "VG";
        source.name = "vgsrc";
        source.vendor = "LVM2";
        lvm.addGroup(source);
        LVM::VG copy = source;
        copy.uuid = "VG-copy1";
        copy.name = "vgsrc_copy1";
        lvm.addGroup(copy);
        m_volumes.clear();
        m_snaps.clear();
        makeJob(2);
        for (SMVolumeInfo& volume : m_volumes)
            volume.setMountGUID(c.guid);
        CRoError result = unmount();
        EXPECT_EQ(result.IsError(), c.error) << c.what;
        if (c.error) {
            EXPECT_EQ(result.GetErrorCode(), -1) << c.what;
            EXPECT_NE(result.AsString(eErrorOutputMessage).find(c.line), std::string::npos) << c.what;
        }
        // The group's outcome is written to both volumes, not just to the first.
        EXPECT_EQ(mountStatuses(), (std::vector<int>{c.status, c.status})) << c.what;
        EXPECT_EQ(lvm.hasGroup("VG-copy1"), !c.removed) << c.what;
        EXPECT_TRUE(lvm.hasGroup("VG")) << c.what;
        EXPECT_TRUE(m_log.contains(c.line)) << c.what;
    }
}

// After a revert the source carries the UUID the revert map records for it:
// a GUID naming it is refused like the source itself.
TEST_F(GroupUnmountTest, TheRevertedSourceIsNotRemoved)
{
    // The group has to exist under this name. Otherwise the look-up would find nothing and the
    // unmount would succeed without ever reaching the check against the revert map.
    addGroup("VG-reverted", "vgrev");
    makeJob(1, "<metatype>LVM</metatype><vendor>LVM2</vendor><vguuid>VG</vguuid><vgmap>[VG=VG]</vgmap>"
               "<vglastmap>[VG=VG-copy1]</vglastmap><vgrevertmap>[VG=VG-reverted]</vgrevertmap>"
               "<vgmeta>meta</vgmeta>\n");
    m_volumes[0].setMountGUID("vgrev:VG-reverted");
    CRoError result = unmount();
    ASSERT_TRUE(result.IsError());
    EXPECT_EQ(result.GetErrorCode(), -1);
    EXPECT_NE(result.AsString(eErrorOutputMessage).find("is the source VG of the snapshots"), std::string::npos);
    EXPECT_EQ(m_volumes[0].getMountStatus(), 66);
    EXPECT_FALSE(destroyed());
}

TEST_F(GroupUnmountTest, AGpfsGroupMountedAwayFromItsSourceIsNotRemoved)
{
    makeJob(1, "<metatype>LVM</metatype><vendor>GPFS</vendor><vguuid>VG</vguuid><vgmap>[VG=VG]</vgmap>"
               "<vgmeta>meta</vgmeta>\n");
    // Source client 3 and mount host 4 differ, which is what makes the unmount leave the group
    // alone.
    m_volumes[0].setSourceClientId(3);
    m_volumes[0].setMountHostId(4);
    ASSERT_FALSE(unmount().IsError());
    // For the GPFS vendor the unmount goes through the request overload, which the plain list
    // alone would not show.
    EXPECT_EQ(m_util.gpfsUnmounted, (std::vector<std::string>{"/dev/vgsrc_copy1/lv1"}));
    EXPECT_EQ(m_volumes[0].getMountStatus(), 79);
    EXPECT_FALSE(destroyed());
    EXPECT_TRUE(m_log.contains("was mounted on another host than its source"));
}

// Without a GUID an LVM2 group would have nothing to remove; for VXVM the snapshot disks are taken
// out regardless, because that step works from the device list.
TEST_F(GroupUnmountTest, AVxVMGroupsDisksAreRemovedAfterItsVolumes)
{
    makeJob(2, "<metatype>LVM</metatype><vendor>VXVM</vendor><vguuid>VG</vguuid><vgmap>[VG=VG]</vgmap>"
               "<vgmeta>meta</vgmeta>\n");
    for (SMVolumeInfo& volume : m_volumes)
        volume.setMountGUID("");
    ASSERT_FALSE(unmount().IsError());
    // Each device in the logged text has a blank in front of it, hence the one after the quote.
    EXPECT_TRUE(m_log.contains("calling vxvm->rmDisks(' /dev/sdb /dev/sdc',false)"));
    // Being the last recorded call shows that no further volume manager work follows the disk
    // removal.
    EXPECT_EQ(m_lvm.calls().back(), "rmDisks /dev/sdb,/dev/sdc");
    // The three-second wait goes through the fake clock, so the test checks its length without
    // spending it.
    EXPECT_EQ(m_clock.sleeps(), std::vector<std::chrono::milliseconds>{std::chrono::seconds(3)});
    EXPECT_EQ(mountStatuses(), (std::vector<int>{79, 79}));
}

// Whichever step of the removal fails, the volume ends at 66 and the caller gets an error that
// starts with the failing step's own message.
TEST_F(GroupUnmountTest, RemovalFailures)
{
    struct Case {
        const char* what;
        const char* text;
        const char* throws;  // the fake's call that raises
        int code;
        const char* message;
    };
    const Case kCases[] = {
        {"no module for the vendor",
         "<metatype>LVM</metatype><vendor>HPUX</vendor><vguuid>VG</vguuid><vgmap>[VG=VG]</vgmap><vgmeta>m</vgmeta>\n",
         "", 60616, "Unable create instance of [HPUX] LVM."},
        {"the removal raising code 0 still fails the group", kVgText, "destroyVG", 60616, "refused"},
        {"a look-up that cannot tell one group by the name", kVgText, "getVGByName", 60616, "2 volume groups"},
    };
    for (const Case& c : kCases) {
        m_volumes.clear();
        m_snaps.clear();
        makeJob(1, c.text);
        // Drops the previous row's failure, or the look-up row would still have destroyVG raising
        // as well.
        m_lvm.throws.clear();
        if (*c.throws) {
            m_lvm.throws[c.throws] = c.message;
            // An exception with code 0 could pass for success if its code were returned as it is;
            // the rows expect 60616 instead.
            m_lvm.throwCodes[c.throws] = 0;
        }
        CRoError result = unmount();
        ASSERT_TRUE(result.IsError()) << c.what;
        EXPECT_EQ(result.GetErrorCode(), c.code) << c.what;
        // Position 0, so the message must open the text and not merely occur in it.
        EXPECT_EQ(result.AsString(eErrorOutputMessage).find(c.message), 0u) << c.what;
        EXPECT_EQ(m_volumes[0].getMountStatus(), 66) << c.what;
        EXPECT_TRUE(m_log.contains(std::string("VG destroy fail:") + c.message + ". Will ignore it.")) << c.what;
    }
}

// The same device is mounted in three places. The recorded folder and the one below the mount root
// are unmounted; /data is neither, so it stays, the volume fails with 64 and the group is kept.
TEST_F(GroupUnmountTest, OnlyTheRecordedFolderOrTheMountRootIsUnmounted)
{
    makeJob(1);
    // The copy also shows at the source's folder, and under the mount root.
    const std::string root = KXSnapOSUtil::getDefaultMountRoot();
    m_table.mount("/dev/vgsrc_copy1/lv1", "/data", "ext4");
    m_table.mount("/dev/vgsrc_copy1/lv1", root + "/SnapMnt_1_2_3_4_1", "ext4");
    CRoError result = unmount();
    ASSERT_TRUE(result.IsError());
    EXPECT_EQ(result.GetProductCode(), 60616);
    EXPECT_NE(result.AsString(eErrorOutputMessage).find("'/data'"), std::string::npos) << result.AsString();
    // The allowed folders are both unmounted even though /data, which lies between them in the
    // table, is refused.
    EXPECT_EQ(m_util.unmounted, (std::vector<Unmounted>{{"/dev/vgsrc_copy1/lv1", "/mnt/snap1"},
                                                       {"/dev/vgsrc_copy1/lv1", root + "/SnapMnt_1_2_3_4_1"}}));
    EXPECT_TRUE(mounted("/data"));
    EXPECT_EQ(m_volumes[0].getMountStatus(), 64);
    EXPECT_EQ(m_volumes[0].getErrorCode(), 60616);
    EXPECT_FALSE(destroyed());
}

// The table holds folders as the kernel resolved them: a recorded path or a
// mount root reached through a link is still the copy's own folder.
TEST_F(GroupUnmountTest, FoldersReachedThroughLinksAreUnmounted)
{
    // Lays out real/snap1 with link pointing to real. The volume records link/snap1 while the
    // table lists real/snap1, so only resolving the link shows they are one folder.
    TempDir place;
    std::filesystem::create_directories(place.file("real/snap1"));
    std::filesystem::create_directory_symlink(place.file("real"), place.file("link"));
    makeJob(1);
    m_table.entries.clear();
    m_volumes[0].setMountPath(place.file("link/snap1"));
    m_table.mount("/dev/vgsrc_copy1/lv1", place.file("real/snap1"), "ext4");
    ASSERT_FALSE(unmount().IsError());
    // The unmount receives the folder as the table has it, not the recorded spelling.
    EXPECT_EQ(m_util.unmounted, (std::vector<Unmounted>{{"/dev/vgsrc_copy1/lv1", place.file("real/snap1")}}));
    EXPECT_EQ(m_volumes[0].getMountStatus(), 79);

    // The mount root itself lies behind a link.
    std::filesystem::create_directories(place.file("realroot"));
    std::filesystem::create_directory_symlink(place.file("realroot"), place.file("rootlink"));
    m_settings.set("Platform", "dProductionMountDirectory", place.file("rootlink"));
    const std::string root = KXSnapOSUtil::getDefaultMountRoot();
    std::string real;
    ASSERT_TRUE(FXPath::Resolve(root, real));
    // Guards the set-up: if the root resolved to itself, the following checks would pass without a
    // link being involved.
    ASSERT_NE(real, root);
    m_util.unmounted.clear();
    // The volume is put back as if mounted. Its group was already removed by the first unmount, so
    // this call finds none by that name, which is no error.
    m_volumes[0].setMountStatus(59);
    m_volumes[0].setMountPath("/mnt/snap1");
    m_volumes[0].setMountDevice("/dev/vgsrc_copy1/lv1");
    m_table.mount("/dev/vgsrc_copy1/lv1", real + "/SnapMnt_1", "ext4");
    ASSERT_FALSE(unmount().IsError());
    EXPECT_EQ(m_util.unmounted, (std::vector<Unmounted>{{"/dev/vgsrc_copy1/lv1", real + "/SnapMnt_1"}}));

    // A link elsewhere is no licence: the source folder stays mounted.
    std::filesystem::create_directories(place.file("data"));
    m_util.unmounted.clear();
    m_volumes[0].setMountStatus(59);
    // The recorded path again resolves to real/snap1, but the device is mounted at data, which is
    // neither that folder nor below the mount root.
    m_volumes[0].setMountPath(place.file("link/snap1"));
    m_table.mount("/dev/vgsrc_copy1/lv1", place.file("data"), "ext4");
    EXPECT_EQ(unmount().GetProductCode(), 60616);
    EXPECT_TRUE(m_util.unmounted.empty());
    EXPECT_TRUE(mounted(place.file("data")));

    // A relative recorded path never resolves against the working folder.
    const std::filesystem::path cwd = std::filesystem::current_path();
    // From here "data" would resolve to exactly the folder where the device is mounted, so the
    // test would notice if the working folder were used.
    std::filesystem::current_path(place.path());
    m_util.unmounted.clear();
    m_volumes[0].setMountStatus(59);
    m_volumes[0].setMountPath("data");
    const int code = unmount().GetProductCode();
    // The working folder belongs to the whole process, and place is deleted at the end of the
    // test, so it is put back before the checks.
    std::filesystem::current_path(cwd);
    EXPECT_EQ(code, 60616);
    EXPECT_TRUE(m_util.unmounted.empty());
}

// Unmounting a folder takes its topmost mount: where another file system
// covers the copy at its folder, unmounting there would take that one.
TEST_F(GroupUnmountTest, ACopyCoveredByAnotherMountIsLeftMounted)
{
    makeJob(1);
    // Number 8:99 differs from the copy's 253:1, so neither name nor number can take this device
    // for the copy.
    m_nodes.addBlock("/dev/sdz", 8, 99);
    // Mounted later than the copy and therefore on top of it, since the table lists mounts in
    // order.
    m_table.mount("/dev/sdz", "/mnt/snap1", "xfs");
    CRoError result = unmount();
    ASSERT_TRUE(result.IsError());
    EXPECT_EQ(result.GetProductCode(), 60616);
    EXPECT_NE(result.AsString(eErrorOutputMessage).find("'/mnt/snap1'"), std::string::npos) << result.AsString();
    EXPECT_TRUE(m_util.unmounted.empty());
    // Both entries remain: the covering file system was not taken off, and neither was the copy
    // beneath it.
    EXPECT_EQ(m_table.entries.size(), 2u);
    EXPECT_EQ(m_volumes[0].getMountStatus(), 64);
    EXPECT_FALSE(destroyed());

    // The copy on top of itself is still unmounted twice.
    m_table.entries.pop_back();
    m_table.mount("/dev/vgsrc_copy1/lv1", "/mnt/snap1", "ext4");
    m_volumes[0].setMountStatus(59);
    ASSERT_FALSE(unmount().IsError());
    EXPECT_EQ(m_util.unmounted.size(), 2u);
}

// Guards against looping forever. With sticky set, each unmount reports success but the entry
// stays, so the passes have to be limited.
TEST_F(GroupUnmountTest, ATableThatKeepsTheDeviceFailsAtTheTenthPass)
{
    makeJob(1);
    m_util.sticky = true;
    CRoError result = unmount();
    ASSERT_TRUE(result.IsError());
    EXPECT_EQ(result.GetProductCode(), 60616);
    // Each pass before the last makes one unmount; the last finds the device still listed and
    // fails instead of trying again.
    EXPECT_EQ(m_util.unmounted.size(), static_cast<size_t>(UNIXGroupUnmount::kMaxPasses - 1));
    EXPECT_EQ(m_volumes[0].getMountStatus(), 64);
}

// Three look-ups in a row on one volume. Mode 0x01 keeps the group step out, so the results come
// from the volume alone.
TEST_F(GroupUnmountTest, DeviceLookups)
{
    makeJob(1);
    // Found by device number under another name.
    m_table.entries.clear();
    // Has the same number, 253:1, as /dev/vgsrc_copy1/lv1. The table lists only dm-7, yet the
    // unmount is called with the recorded name.
    m_nodes.addBlock("/dev/dm-7", 253, 1);
    m_table.mount("/dev/dm-7", "/mnt/snap1", "ext4");
    m_volumes[0].setUnmountMode(0x01);
    ASSERT_FALSE(unmount().IsError());
    EXPECT_EQ(m_util.unmounted, (std::vector<Unmounted>{{"/dev/vgsrc_copy1/lv1", "/mnt/snap1"}}));

    // An NFS name with a bracketed IPv6 host matches by name only.
    m_util.unmounted.clear();
    // The table shows the address without brackets while the volume records it with them; the
    // brackets are dropped for the comparison only, and the unmount still gets the recorded form.
    m_table.mount("fd00::1:/export", "/mnt/snap1", "nfs");
    m_volumes[0].setMountDevice("[fd00::1]:/export");
    ASSERT_FALSE(unmount().IsError());
    EXPECT_EQ(m_util.unmounted, (std::vector<Unmounted>{{"[fd00::1]:/export", "/mnt/snap1"}}));
    EXPECT_TRUE(m_log.contains("Adjusted mntDevice for IPv6 comparison to be 'fd00::1:/export'"));

    // A stat failure other than ENOENT fails the volume with the errno (the
    // device conversion looks first).
    m_nodes.failStatus("/dev/vgsrc_copy1/lv1", {EACCES, EACCES});
    m_volumes[0].setMountDevice("/dev/vgsrc_copy1/lv1");
    CRoError result = unmount();
    EXPECT_EQ(result.GetProductCode(), EACCES);
    EXPECT_EQ(m_volumes[0].getMountStatus(), 64);
}

// Flag 0x2 sends the volume to DoRawUnMount instead of DoUnMount, and this road needs the source
// path to name a device.
TEST_F(GroupUnmountTest, RawVolumes)
{
    makeJob(1);
    m_volumes[0].setVolumeFlags(0x2);
    m_volumes[0].setSourcePath("/dev/sdq");
    ASSERT_FALSE(unmount().IsError());
    EXPECT_EQ(m_util.rawUnmounted, (std::vector<std::string>{"/dev/vgsrc_copy1/lv1"}));
    EXPECT_TRUE(m_util.unmounted.empty());

    // Without a leading folder the path does not count as a device name, so the volume fails with
    // 103 before any raw unmount.
    m_volumes[0].setSourcePath("sdq");
    m_volumes[0].setMountStatus(59);
    CRoError result = unmount();
    EXPECT_EQ(result.GetProductCode(), 103);
    EXPECT_EQ(result.AsString(eErrorOutputMessage), "Source mount path :sdq: does not have device name.");
}

// The vgmap entry "[VG" has neither a value nor a closing bracket. The text is read before any
// volume is handled, so nothing is unmounted and both volumes get the error.
TEST_F(GroupUnmountTest, AMalformedGroupTextFailsEveryVolume)
{
    makeJob(2, "<metatype>LVM</metatype><vendor>LVM2</vendor><vguuid>VG</vguuid><vgmap>[VG</vgmap>\n");
    CRoError result = unmount();
    ASSERT_TRUE(result.IsError());
    for (const SMVolumeInfo& volume : m_volumes) {
        // This is getStatus(), a field apart from the mount status that the other tests read.
        EXPECT_EQ(volume.getStatus(), 47);
        EXPECT_EQ(volume.getErrorCode(), -1);
    }
    EXPECT_TRUE(m_util.unmounted.empty());
    EXPECT_TRUE(m_lvm.calls().empty());
}

// A table that the unmounts of several threads read and change.
class SharedMountTable : public FakeMountTable {
public:
    // Takes the same mutex that each utility gets as tableLock, so a read never sees the list
    // while an unmount is erasing from it.
    bool read(std::vector<KxMntEntry>& a_entries) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        return FakeMountTable::read(a_entries);
    }
    // Public so the test can hand its address to the utilities. It is not recursive: a thread must
    // not read the table while holding it.
    std::mutex mutex;
};

// Groups of several jobs unmounted at once, each removing its own copy: the
// shared state (the mount root read from the settings, the local status,
// the volume-manager module) is exercised by the ThreadSanitizer step.
TEST_F(GroupUnmountTest, SeparateGroupsUnmountAtOnce)
{
    constexpr int kThreads = 4;
    constexpr int kVolumes = 3;
    SharedMountTable table;
    const std::string root = KXSnapOSUtil::getDefaultMountRoot();
    // Everything one thread writes to on its own: lists, utility and result. Only the fakes,
    // settings and local status are common to the threads.
    struct Job {
        explicit Job(FakeMountTable& a_table) : util(a_table) {}
        SMVolSnapInfo job;
        SMMetaDataInfo group;
        std::vector<SMVolumeInfo> volumes;
        std::vector<SMSnapInfo> snaps;
        std::vector<SMMetaDataInfo> meta;
        UnmountingUNIX util;
        CRoError result;
    };
    // Held by pointer so that growing the vector moves no Job; the utilities keep the address of
    // their own job member.
    std::vector<std::unique_ptr<Job>> jobs;
    for (int t = 0; t < kThreads; ++t) {
        const std::string vg = "VG" + std::to_string(t), copy = "vg" + std::to_string(t) + "_copy";
        addGroup(vg, "vg" + std::to_string(t));
        addGroup(vg + "-copy", copy);
        auto job = std::make_unique<Job>(table);
        for (int i = 1; i <= kVolumes; ++i) {
            const std::string n = std::to_string(t) + "_" + std::to_string(i);
            SMVolumeInfo volume;
            volume.setSMVolumeId(i);
            volume.setMountPath("/mnt/t" + n);
            volume.setMountDevice("/dev/" + copy + "/lv" + std::to_string(i));
            volume.setMountGUID(copy + ":" + vg + "-copy");
            volume.setMountStatus(59);
            job->volumes.push_back(volume);
            // Sixteen numbers per thread keep the devices apart as long as kVolumes stays below
            // 16: thread 1 gets 17 to 19, thread 2 gets 33 to 35. Equal numbers would let one
            // job's look-up match another's device.
            m_nodes.addBlock(volume.getMountDevice(), 253, 16 * t + i);
            // Half at the recorded folder, half under the mount root.
            table.mount(volume.getMountDevice(), i % 2 ? volume.getMountPath() : root + "/SnapMnt_" + n, "ext4");
            SMSnapInfo snap;
            snap.setSMSnapId(100 + i);
            snap.setSnapDevice("/dev/t" + n);
            job->snaps.push_back(snap);
        }
        job->group.setMetaDataId(5);
        job->group.setMetaDataType(2);
        job->group.setMetaData("<metatype>LVM</metatype><vendor>LVM2</vendor><vguuid>" + vg + "</vguuid><vgmap>[" +
                               vg + "=" + vg + "]</vgmap><vglastmap>[" + vg + "=" + vg +
                               "-copy]</vglastmap><vgmeta>meta</vgmeta>\n");
        job->util.setJobID(100 + t);
        job->util.setVolSnapInfo(&job->job);
        // Has to be the table's own mutex; a separate one would not keep the erase apart from
        // read().
        job->util.tableLock = &table.mutex;
        jobs.push_back(std::move(job));
    }
    std::vector<std::thread> threads;
    // The lambda captures a reference to the vector's element, so jobs must not grow or shrink
    // until the threads are joined.
    for (auto& job : jobs)
        threads.emplace_back([&job]() {
            // Each thread writes only its own result, which is read after the join and therefore
            // needs no lock.
            job->result = job->util.unmountVolumes(job->group, job->volumes, job->snaps, job->meta);
        });
    for (std::thread& thread : threads)
        thread.join();
    // Read without the mutex, which is fine only because the joins above have ended every thread.
    EXPECT_TRUE(table.entries.empty());
    const std::vector<std::string> calls = m_lvm.calls();
    for (int t = 0; t < kThreads; ++t) {
        const Job& job = *jobs[t];
        ASSERT_FALSE(job.result.IsError()) << t << ": " << job.result.AsString();
        EXPECT_EQ(job.util.unmounted.size(), static_cast<size_t>(kVolumes)) << t;
        for (const SMVolumeInfo& volume : job.volumes)
            EXPECT_EQ(volume.getMountStatus(), 79) << t;
        const std::string destroyed = "destroyVG vg" + std::to_string(t) + "_copy";
        // Exactly one removal for each copy: none would mean a job lost its group step, two that a
        // job acted on another's group.
        EXPECT_EQ(std::count(calls.begin(), calls.end(), destroyed), 1) << destroyed;
    }
    // The total adds what the per-copy counts cannot show, namely that no other group, such as a
    // source, was destroyed.
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const std::string& a_call) { return a_call.rfind("destroyVG", 0) == 0; }),
              kThreads);
}

} // namespace
