/*
 * Checks IsPathMounted, which decides whether the volumes of a job are already mounted from the
 * group copy that an earlier mount made, so that the mount need not be repeated. The fixture turns
 * the setting on and gives the fake host the copy; makeJob then fills the job, the device nodes
 * and the mount table so that the answer would be true. The tests mostly break one condition and
 * check both the answer and the log line that explains it. Paths found on the host may be written
 * into the job, but only with a true answer. Tests that loop over cases reset the job, while the
 * captured log keeps growing.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CaptureLog.h"
#include "FakeDeviceNodes.h"
#include "FakeLVM.h"
#include "FakeMountTable.h"
#include "KXSnapOSUtilUNIX.h"
#include "KxException.h"
#include "MemoryConfigStore.h"
#include "SMVolSnapInfo.h"

namespace {

// Source group VG; an earlier mount made the copy VG-copy1 (vgsrc_copy1).
const char* kCopied =
    "<metatype>LVM</metatype><vendor>LVM2</vendor><vguuid>VG</vguuid><vgmap>[L1=L1][L2=L2][P=P][VG=VG]</vgmap>"
    "<vglastmap>[L1=L1-copy1][L2=L2-copy1][P=P-copy1][VG=VG-copy1]</vglastmap><vgmeta>meta</vgmeta>\n";

class FastMountTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without this value the check answers false before it looks at anything.
        m_settings.set("~Korrin", "nEnableFastMount", "1");
        m_util.setJobID(12);
        LVM::VG copy;
        copy.uuid = "VG-copy1";
        copy.name = "vgsrc_copy1";
        copy.vendor = "LVM2";
        for (int i = 1; i <= 2; ++i) {
            const std::string n = std::to_string(i);
            // The subscript creates the entry, and the reference fills it in place. The keys match
            // the right-hand sides of vglastmap in kCopied, such as L1-copy1.
            LVM::LV& lv = copy.lv_map["L" + n + "-copy1"];
            lv.uuid = "L" + n + "-copy1";
            lv.device = "/dev/vgsrc_copy1/lv" + n;
        }
        m_lvm.addGroup(copy);
    }

    // Volumes 1..n of group 5, each mounted from the copy's lvN on /mnt/snapN.
    void makeJob(int a_count, const std::string& a_text = kCopied)
    {
        // For i = 1 the source GUID L1 leads through vglastmap to L1-copy1, whose device is
        // /dev/vgsrc_copy1/lv1. The job, the node table and the mount table must agree on that
        // name.
        for (int i = 1; i <= a_count; ++i) {
            const std::string n = std::to_string(i);
            SMVolumeInfo volume;
            volume.setSMVolumeId(i);
            volume.setSourceGUID("L" + n);
            volume.setMountPath("/mnt/snap" + n);
            volume.setMountDevice("/dev/vgsrc_copy1/lv" + n);
            // The check expects 59 for a mounted volume and refuses 40; likewise a snap passes
            // with status 12 and is refused with 11.
            volume.setMountStatus(59);
            m_job.addVolume(volume, false);
            m_nodes.addBlock(volume.getMountDevice(), 253, i);
            m_table.mount(volume.getMountDevice(), volume.getMountPath(), "ext4");
            SMSnapInfo snap;
            snap.setSMSnapId(100 + i);
            snap.setSnapStatus(12);
            snap.setSnapShotEngineId(1);
            // Snap 101 gets /dev/sdb and snap 102 gets /dev/sdc.
            snap.setSnapDevice("/dev/sd" + std::string(1, char('a' + i)));
            m_nodes.addBlock(snap.getSnapDevice(), 8, 16 * i);
            m_job.addSnap(snap, false);
            SMVolSnapMapInfo map;
            map.setSMVolumeId(i);
            map.setSMSnapId(100 + i);
            // Ties volume and snap to the group record added after the loop; the id must equal the
            // one set there, or the volume belongs to no group.
            map.setMetaDataId(5);
            m_job.addVolSnapMap(map, true);
        }
        SMMetaDataInfo group;
        group.setMetaDataId(5);
        group.setMetaDataType(2);
        group.setMetaData(a_text);
        m_job.addMetaData(group, false);
    }

    SMVolumeInfo& volume(int a_id) { return *m_job.findVolume(a_id); }
    bool check() { return m_util.IsPathMounted(m_job); }

    MemoryConfigStore m_settings;
    FakeMountTable m_table;
    FakeDeviceNodes m_nodes;
    FakeLVM m_lvm;
    CaptureLog m_log;
    SMVolSnapInfo m_job;
    KXSnapOSUtilUNIX m_util;
};

TEST_F(FastMountTest, EveryVolumeMountedFromTheCopy)
{
    makeJob(2);
    EXPECT_TRUE(check());
    EXPECT_TRUE(m_log.contains("VG with UUID [VG-copy1] found. Will use it to verify."));
    EXPECT_TRUE(m_log.contains("VOlume 2 mounted to '/mnt/snap2'"));
    EXPECT_EQ(m_log.lines().back().text, "All mounted");
}

TEST_F(FastMountTest, OffUnlessSet)
{
    makeJob(1);
    m_table.unreadable = true;  // a read would raise
    {
        // While this store exists it has no value for the setting, so a missing value is tested
        // apart from the value 0 below.
        MemoryConfigStore absent;
        EXPECT_FALSE(check());
    }
    m_settings.set("~Korrin", "nEnableFastMount", "0");
    EXPECT_FALSE(check());
    // A disabled check must leave no trace: no log line and no LVM call.
    EXPECT_TRUE(m_log.lines().empty());
    EXPECT_TRUE(m_lvm.calls().empty());
}

TEST_F(FastMountTest, ARaisingLookUpAnswersFalse)
{
    makeJob(1);
    // The exception must be turned into a false answer, so that the ordinary mount can go ahead.
    m_lvm.throws["getVGByUUID"] = "lvm tool crashed";
    EXPECT_FALSE(check());
    // Asserted before the loop, which would pass unnoticed if no line matched.
    ASSERT_TRUE(m_log.contains("Can't find VG. "));
    for (const LogLine& line : m_log.lines()) {
        if (line.text.find("Can't find VG. ") == 0) {
            EXPECT_EQ(line.level, -1);
        }
    }
}

TEST_F(FastMountTest, ADeviceUnderAnotherNameMatchesByNumber)
{
    makeJob(1);
    m_table.entries.clear();
    // Same numbers, 253 and 1, as makeJob gave to lv1, so the names differ while the device is the
    // same.
    m_nodes.addBlock("/dev/dm-3", 253, 1);
    m_table.mount("/dev/dm-3", "/mnt/snap1", "ext4");
    EXPECT_TRUE(check());
    EXPECT_TRUE(m_log.contains("Found same device name '/dev/vgsrc_copy1/lv1' == '/dev/dm-3'"));
}

// A device name of 4,000 bytes is compared whole.
TEST_F(FastMountTest, ALongDeviceNameIsComparedWhole)
{
    makeJob(1);
    // The prefix has 17 characters, and 17 + 3983 = 4000.
    const std::string device = "/dev/vgsrc_copy1/" + std::string(3983, 'l');
    LVM::VG copy = m_lvm.group("VG-copy1");
    copy.lv_map["L1-copy1"].device = device;
    // Added again under the same UUID, so the copy that is looked up now carries the long device
    // name.
    m_lvm.addGroup(copy);
    m_nodes.addBlock(device, 253, 7);
    m_table.entries.clear();
    m_table.mount(device, "/mnt/snap1", "ext4");
    EXPECT_TRUE(check());
    EXPECT_TRUE(m_log.contains("Found same device name '" + device + "' == '" + device + "'"));
}

TEST_F(FastMountTest, ADeviceMountedElsewhere)
{
    struct Case {
        const char* what;
        bool pathFlag;
        const char* rep;
        bool answer;
        const char* line;
    };
    const Case kCases[] = {
        {"the path must match", true, "", false, "Mount path must match."},
        {"a replication mount", false, "/data/x", false, "REP Mount with different mount path not allowed."},
        {"adopted", false, "", true, "All mounted"},
    };
    for (const Case& c : kCases) {
        m_job = SMVolSnapInfo();
        m_table.entries.clear();
        makeJob(1);
        // makeJob has just mounted lv1 on /mnt/snap1; that entry must go, so the device is found
        // only on /mnt/other.
        m_table.entries.clear();
        m_table.mount("/dev/vgsrc_copy1/lv1", "/mnt/other", "ext4");
        volume(1).setMountPathFlag(c.pathFlag);
        volume(1).setRepRelativePath(c.rep);
        EXPECT_EQ(check(), c.answer) << c.what;
        EXPECT_TRUE(m_log.contains(c.line)) << c.what;
        // The path found on the host is taken over only when the answer is true; a refusal keeps
        // the requested one.
        EXPECT_EQ(volume(1).getMountPath(), c.answer ? "/mnt/other" : "/mnt/snap1") << c.what;
    }
}

TEST_F(FastMountTest, AFalseAnswerLeavesTheRecordAsItWas)
{
    makeJob(2);
    m_table.entries.clear();
    // Volume 1 alone would be accepted with this path, but volume 2 is mounted nowhere and makes
    // the whole answer false. The change to volume 1 must then not show in the job.
    m_table.mount("/dev/vgsrc_copy1/lv1", "/mnt/other", "ext4");  // would be adopted
    EXPECT_FALSE(check());
    EXPECT_TRUE(m_log.contains("Volume (2) is not mounted."));
    EXPECT_EQ(volume(1).getMountPath(), "/mnt/snap1");
    EXPECT_EQ(volume(1).getMountDevice(), "/dev/vgsrc_copy1/lv1");
}

TEST_F(FastMountTest, TheSourceIsNeverTakenForTheCopy)
{
    struct Case {
        const char* what;
        const char* text;
        const char* line;
    };
    // In the first case vgrevertmap says that the source itself now bears the UUID VG-copy1. The
    // fake host has a group of that UUID, so a lookup alone would wrongly succeed. In the second
    // the last map leads VG to itself, so there is no copy to look for.
    const Case kCases[] = {
        {"a reverted source carrying the copy's UUID",
         "<metatype>LVM</metatype><vendor>LVM2</vendor><vguuid>VG</vguuid><vgmap>[L1=L1][VG=VG]</vgmap>"
         "<vglastmap>[L1=L1-copy1][VG=VG-copy1]</vglastmap><vgrevertmap>[VG=VG-copy1]</vgrevertmap>"
         "<vgmeta>meta</vgmeta>\n",
         "is the reverted source VG"},
        {"no copy made yet", "<metatype>LVM</metatype><vendor>LVM2</vendor><vguuid>VG</vguuid><vgmap>[VG=VG]</vgmap>"
                             "<vglastmap>[VG=VG]</vglastmap><vgmeta>meta</vgmeta>\n",
         "Can't use source VG GUID 'VG'. VG is not mounted."},
        {"partition metadata", "<metatype>PARTITION</metatype><partition>1</partition>\n",
         "Copy of VG was not created yet"},
    };
    for (const Case& c : kCases) {
        m_job = SMVolSnapInfo();
        makeJob(1, c.text);
        EXPECT_FALSE(check()) << c.what;
        EXPECT_TRUE(m_log.contains(c.line)) << c.what;
    }
}

TEST_F(FastMountTest, OnlyVolumesVerifiedOnTheHostCount)
{
    // A requested, mounted volume that no group reaches: never looked at.
    makeJob(1);
    // Its status says mounted, but no map row joins it to a group. Volume 1 passes, so only this
    // one can cause the refusal.
    SMVolumeInfo loose;
    loose.setSMVolumeId(9);
    loose.setMountStatus(59);
    m_job.addVolume(loose, false);
    EXPECT_FALSE(check());
    EXPECT_TRUE(m_log.contains("Volume (9) is not in any verified volume group. Will continue with mount"));

    // Nothing requested at all: nothing to mount.
    SMVolSnapInfo none;
    SMVolumeInfo skipped;
    skipped.setSMVolumeId(4);
    // Flag 0x20 takes the volume out of the request, which leaves nothing that could be unmounted.
    skipped.setVolumeFlags(0x20);
    none.addVolume(skipped, false);
    EXPECT_TRUE(m_util.IsPathMounted(none));
    EXPECT_TRUE(m_log.contains("Volume id=4 is not requested for mount."));
}

TEST_F(FastMountTest, JobWideRefusals)
{
    struct Case {
        const char* what;
        void (*change)(SMVolSnapInfo&);
        const char* line;
    };
    // The lambdas capture nothing and so convert to the plain function pointer. They change the
    // first row only. In the last case snap 101 sets the expected persistence, and it is snap 102,
    // left as it was, that is reported.
    const Case kCases[] = {
        {"a map without metadata",
         [](SMVolSnapInfo& a_job) { a_job.volSnapMapListBegin()->setMetaDataId(0); },
         "Fast mount is not supported on non-LVM volumes (1)"},
        {"a volume not mounted", [](SMVolSnapInfo& a_job) { a_job.volumeListBegin()->setMountStatus(40); },
         "Volume (1) is not mounted. Will continue with mount"},
        {"a snapshot not ready", [](SMVolSnapInfo& a_job) { a_job.snapListBegin()->setSnapStatus(11); },
         "Snap (101) required for mount is not ready. Snap status is 11"},
        {"mixed persistence", [](SMVolSnapInfo& a_job) { a_job.snapListBegin()->setSnapFlags(1); },
         "Snap id 102 has NON-PRESISTENT flag. Expected PERSISTENT.."},
    };
    for (const Case& c : kCases) {
        m_job = SMVolSnapInfo();
        // Two volumes, because the persistence case needs a second snap to differ from the first.
        makeJob(2);
        c.change(m_job);
        EXPECT_FALSE(check()) << c.what;
        EXPECT_TRUE(m_log.contains(c.line)) << c.what;
    }
}

TEST_F(FastMountTest, RawVolumes)
{
    makeJob(1);
    volume(1).setVolumeFlags(0x2);
    volume(1).setSourcePath("/dev/sdq");
    // For a raw volume the node examined is the mount path plus the last part of the source path,
    // sdq. Its numbers 253 and 1 are those of lv1, so it counts as the same device.
    m_nodes.addBlock("/mnt/snap1/sdq", 253, 1);
    EXPECT_TRUE(check());

    volume(1).setVolumeFlags(0x1);
    EXPECT_FALSE(check());
    EXPECT_TRUE(m_log.contains("Linux cdev."));

    volume(1).setVolumeFlags(0x2);
    // Registers the same path with major 8 instead of 253; the name still fits but the device does
    // not.
    m_nodes.addBlock("/mnt/snap1/sdq", 8, 1);
    EXPECT_FALSE(check());
    EXPECT_TRUE(m_log.contains("The mount path (/mnt/snap1/sdq)(rdev:"));
}

TEST_F(FastMountTest, NativeDirectorySnapshotsUseTheirRecordedFolder)
{
    makeJob(1);
    // Type 3 makes the check take the folder recorded for the snap in place of the volume's mount
    // path.
    m_job.snapListBegin()->setSnapType(3);
    SMMetaDataInfo folder;
    folder.setMetaDataId(9);
    folder.setMetaDataType(9);
    folder.setRefType(2);
    // Reference type 2 with id 101 attaches the folder to the snap of volume 1.
    folder.setRefId(101);
    folder.setMetaData("/mnt/snap/");
    m_job.addMetaData(folder, false);
    m_nodes.addDirectory("/mnt/snap/");
    volume(1).setSourcePath("/data/");
    volume(1).setRepRelativePath("/data/projects/a");
    EXPECT_TRUE(check());
    EXPECT_EQ(volume(1).getMountPath(), "/mnt/snap/");
    // The source /data/ is cut from /data/projects/a, and the remaining projects/a is appended to
    // the folder.
    EXPECT_EQ(volume(1).getRPMountPath(), "/mnt/snap/projects/a");

    // Index 1 is the folder record, since makeJob added the group record first. With the reference
    // moved to 999 the snap has no folder, which raises instead of answering false.
    m_job.metaDataListBegin()[1].setRefId(999);
    EXPECT_THROW(check(), KxException);
}

// The recovery-point path of a native folder follows the mount's rule: the
// base must lie below the source as whole path components.
TEST_F(FastMountTest, NativeRecoveryPointPathOnlyBelowTheSource)
{
    struct Case {
        const char* source;
        const char* base;
        const char* folder;
        const char* want;  // "" when left unset
    };
    // With source "/" the whole base is appended, giving /mnt/snap1/data/repo1, and a base equal
    // to the source gives the folder itself. /database begins with the letters of /data but is
    // another component, so the path stays unset, as it does for a base above the source or one
    // that is not absolute.
    const Case kCases[] = {
        {"/data/", "/data/repo1", "/mnt/snap1/", "/mnt/snap1/repo1"},
        {"/", "/data/repo1", "/mnt/snap1", "/mnt/snap1/data/repo1"},
        {"/data", "/data", "/mnt/snap1", "/mnt/snap1"},
        {"/data", "/database/repo1", "/mnt/snap1", ""},
        {"/data/long/source", "/data", "/mnt/snap1", ""},
        {"/", "repo1", "/mnt/snap1", ""},
    };
    for (const Case& c : kCases) {
        m_job = SMVolSnapInfo();
        m_table.entries.clear();
        makeJob(1);
        m_job.snapListBegin()->setSnapType(3);
        SMMetaDataInfo folder;
        folder.setMetaDataId(9);
        folder.setMetaDataType(9);
        folder.setRefType(2);
        folder.setRefId(101);
        folder.setMetaData(c.folder);
        m_job.addMetaData(folder, false);
        m_nodes.addDirectory(c.folder);
        volume(1).setSourcePath(c.source);
        volume(1).setRepRelativePath(c.base);
        // A base outside the source only leaves the recovery-point path empty; the volume still
        // counts as mounted.
        EXPECT_TRUE(check()) << c.source << " " << c.base;
        EXPECT_EQ(volume(1).getRPMountPath(), c.want) << c.source << " " << c.base;
    }
    EXPECT_TRUE(m_log.contains("Repository base '/database/repo1' does not lie below source '/data'"));
}

} // namespace
