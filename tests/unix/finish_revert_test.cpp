/*
 * Runs finishRevert on a job built in memory and checks what it leaves behind: the job's status,
 * error code and text, the calls made to LVM and the mount commands. A test adds snapshots,
 * attaches the mount list and, where wanted, the volume group with prepared(), then calls run().
 * Fakes record what the run did, and the checks read those records afterwards. The error code
 * already in the job steers the run: with zero the group is reverted and file systems are mounted,
 * with 60400 the group is cancelled. Tests that loop over cases reuse the fixture, so they renew
 * the state that would carry over.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "CaptureLog.h"
#include "FakeClock.h"
#include "FakeCommandRunner.h"
#include "FakeDeviceNodes.h"
#include "FakeDeviceTree.h"
#include "FakeLVM.h"
#include "FakeMountTable.h"
#include "KXSnapOSUtilUNIX.h"
#include "SMMetaDataInfo.h"
#include "SMSnapInfo.h"
#include "SMVolSnapInfo.h"
#include "SMVolSnapMapInfo.h"
#include "SMVolumeInfo.h"
#include "ScopedUmask.h"
#include "TempDir.h"
#include "platform/HostRoots.h"
#include "unix/RevertMetaData.h"

namespace {

// Carries the same UUID, vendor, map and metadata text as m_group in the fixture. The type-2
// record made from it and the group written by prepared() describe one and the same group, so
// change them together.
const std::string kGroupText = "<metatype>LVM</metatype><vendor>LVM2</vendor><vguuid>vg1</vguuid>"
                               "<vgmap>[lv1=lv1][pv-b=pv-b][pv-c=pv-c][vg1=vg1]</vgmap><vgmeta>vg1 {}</vgmeta>";

// Holds one group, vg1, with the logical volume lv1 and the physical volumes /dev/sdb and
// /dev/sdc, and a job with one volume whose path lies in the temporary folder. A snapshot source
// other than the two PV devices plays a copy that came back under a new name.
class FinishRevertTest : public ::testing::Test {
protected:
    FinishRevertTest()
    {
        // A command without an answer of its own exits with 0 and prints nothing, so a test
        // scripts just the tool that has to fail or to print something.
        m_runner.otherwise({0, "", ""});
        m_roots.sbin = m_dir.path() + "/no-udev";
        LVM::VG vg;
        vg.uuid = vg.old_uuid = "vg1";
        vg.name = "vg1";
        vg.vendor = "LVM2";
        vg.metadata = "vg1 {}";
        vg.lv_map["lv1"].uuid = "lv1";
        vg.lv_map["lv1"].device = "/dev/vg1/lv1";
        vg.pv_map["pv-b"].uuid = "pv-b";
        vg.pv_map["pv-b"].device = "/dev/sdb";
        vg.pv_map["pv-c"].uuid = "pv-c";
        vg.pv_map["pv-c"].device = "/dev/sdc";
        m_lvm.addGroup(vg);
        m_group.vg = vg;
        // Emptied after the copy was taken: the fake LVM still knows lv1, while the saved side of
        // the group lists no logical volume. lvmMount() therefore names lv1 by its UUID and device
        // itself.
        m_group.vg.lv_map.clear();
        m_group.metadata = "vg1 {}";
        // The same pairs as the vgmap part of kGroupText, each UUID mapped to itself.
        m_group.VG_map = {{"lv1", "lv1"}, {"pv-b", "pv-b"}, {"pv-c", "pv-c"}, {"vg1", "vg1"}};
        // The order written here does not show in the result: the saved PVs are expected in the
        // LVM call as /dev/sdb,/dev/sdc.
        m_group.PV_list = {"pv-c", "pv-b"};
        SMMetaDataInfo meta;
        meta.setMetaDataType(2);
        meta.setMetaData(kGroupText);
        // The id is known only once the job has taken the record. It has to be stored before
        // snap(), lvmMount() or prepared() run, since they link to the group through it.
        m_groupMetaData = m_job.addMetaData(meta, true);
        m_group.metadata_id = m_groupMetaData;
        SMVolumeInfo volume;
        volume.setSourcePath(path("/data"));
        m_volumeId = m_job.addVolume(volume, true);
    }
    std::string path(const std::string& a_name) const { return m_dir.path() + a_name; }
    // Adds a snapshot and the map that ties it to a volume and to a metadata record. The map needs
    // the id that addSnap returns, so the snapshot goes in first. A negative a_volumeId stands for
    // the fixture's volume; tests leave a_metaDataId at 0 for a snapshot that is not linked to the
    // group.
    int snap(const std::string& a_source, int a_flags = 0, int a_metaDataId = 0, int a_volumeId = -1)
    {
        SMSnapInfo snap;
        snap.setSnapSourceDevice(a_source);
        snap.setSnapFlags(a_flags);
        const int id = m_job.addSnap(snap, true);
        SMVolSnapMapInfo map;
        map.setSMVolumeId(a_volumeId < 0 ? m_volumeId : a_volumeId);
        map.setSMSnapId(id);
        map.setMetaDataId(a_metaDataId);
        m_job.addVolSnapMap(map, true);
        return id;
    }
    // Describes a mount of lv1 with the UUIDs of the group. The metadata and volume ids are read
    // at the time of the call, so a mount built before freshJob() would carry the ids of the old
    // job.
    MountInfo lvmMount(const std::string& a_path)
    {
        MountInfo mount;
        mount.Path = a_path;
        mount.device = "/dev/vg1/lv1";
        mount.fsType = "ext4";
        mount.options = "rw";
        mount.remount = true;
        mount.lv_uuid = "lv1";
        mount.vg_uuid = "vg1";
        mount.MetaDataId = m_groupMetaData;
        mount.volumeId = m_volumeId;
        return mount;
    }
    // Sets no UUIDs, no metadata id and no volume id, so the mount belongs to no group. A test
    // that wants it tied to a snapshot's device sets volumeId itself, as DashLedDevicesReachNoTool
    // does.
    MountInfo plainMount(const std::string& a_path, const std::string& a_device)
    {
        MountInfo mount;
        mount.Path = a_path;
        mount.device = a_device;
        mount.fsType = "xfs";
        mount.options = "rw";
        mount.remount = true;
        return mount;
    }
    // The preparation's records, with the group prepared.
    void prepared(const std::list<MountInfo>& a_mounts, bool a_withGroup = true)
    {
        // Stays empty when a_withGroup is false; the type-7 record then holds mounts alone and no
        // type-107 list is attached.
        std::map<std::string, VGRevert> vgs;
        if (a_withGroup)
            vgs["vg1"] = m_group;
        attachMetaDataToVolumes(m_job, writeRevertMetaData(a_mounts, vgs), 7);
        // The list of groups that were prepared. It matters when a group cannot be handled: a
        // listed one makes the run fail, an unlisted one is skipped with a log line, as
        // AGroupOfAVendorWithoutModule shows.
        if (a_withGroup)
            attachMetaDataToVolumes(m_job, writePreparedVGList({"vg1"}), 107);
    }
    // An empty job holding the group's metadata and one volume.
    void freshJob()
    {
        m_job = SMVolSnapInfo();
        SMMetaDataInfo meta;
        meta.setMetaDataType(2);
        meta.setMetaData(kGroupText);
        m_groupMetaData = m_job.addMetaData(meta, true);
        // m_group outlives the old job, so its link has to follow the new record. Otherwise
        // prepared() would write an id taken from the job that was just replaced.
        m_group.metadata_id = m_groupMetaData;
        SMVolumeInfo volume;
        volume.setSourcePath(path("/data"));
        m_volumeId = m_job.addVolume(volume, true);
    }
    // A type-43 text of the snapshot.
    void partitionText(int a_snapId, const std::string& a_text)
    {
        SMMetaDataInfo partition;
        partition.setMetaDataType(43);
        // Reference type 2 goes with a snapshot id here, while BrokenGroupText uses reference type
        // 1 with a volume id. Type and id have to be set as a pair.
        partition.setRefType(2);
        partition.setRefId(a_snapId);
        partition.setMetaData(a_text);
        m_job.addMetaData(partition, true);
    }
    bool run() { return m_util.finishRevert(m_job); }
    // Picks the calls that begin with the given name. The blank added to the name keeps a longer
    // name with the same beginning out of the result, and the calls stay in the order they were
    // made.
    std::vector<std::string> lvmCalls(const std::string& a_call)
    {
        std::vector<std::string> out;
        for (const std::string& call : m_lvm.calls())
            if (call.rfind(a_call + " ", 0) == 0)
                out.push_back(call);
        return out;
    }
    // Takes the last argument of each /bin/mount command, which is the mount path, in the order
    // the commands ran. Tests can so check both which paths were mounted and in what sequence.
    std::vector<std::string> mounted()
    {
        std::vector<std::string> out;
        for (const Argv& argv : m_runner.calls())
            if (!argv.empty() && argv[0] == "/bin/mount")
                out.push_back(argv.back());
        return out;
    }

    TempDir m_dir;
    CaptureLog m_log;
    FakeCommandRunner m_runner;
    FakeDeviceTree m_tree;
    FakeDeviceNodes m_nodes;
    FakeMountTable m_table;
    FakeLVM m_lvm;
    FakeClock m_clock;
    HostRoots m_roots = hostRoots();
    // Has to stay below m_roots: members are initialised in the order of their declaration, and
    // this one is built from m_roots.
    ScopedHostRoots m_useRoots{m_roots};
    VGRevert m_group;
    // This id and m_volumeId are valid for the present m_job only; freshJob() renews both along
    // with the job.
    int m_groupMetaData = 0;
    int m_volumeId = 0;
    SMVolSnapInfo m_job;
    KXSnapOSUtilUNIX m_util;
};

// The way without errors: one revertLVs call for the whole group, one mount, and two waits of five
// seconds that the fake clock records.
TEST_F(FinishRevertTest, CleanRunLeavesTheWarningPrefixAlone)
{
    snap("/dev/sdb", 0, m_groupMetaData);
    prepared({lvmMount(path("/data"))});
    // A text left by the step before, with the error code still 0. The run replaces it, and with
    // nothing to report the string ends as the bare prefix "WARNING:".
    m_job.setErrorString("array step done");
    EXPECT_TRUE(run()) << m_job.getErrorString();
    EXPECT_EQ(m_job.getStatus(), 0);
    EXPECT_EQ(m_job.getErrorCode(), 0);
    EXPECT_EQ(m_job.getErrorString(), "WARNING:");
    // The single snapshot names /dev/sdb and carries no flag, yet both PVs are passed: without a
    // flagged snapshot the list comes from the saved group.
    EXPECT_EQ(lvmCalls("revertLVs"), std::vector<std::string>{"revertLVs /dev/sdb,/dev/sdc"});
    EXPECT_EQ(mounted(), std::vector<std::string>{path("/data")});
    EXPECT_EQ(m_clock.sleeps(), (std::vector<std::chrono::milliseconds>{std::chrono::seconds(5),
                                                                         std::chrono::seconds(5)}));
    // The group's record now maps its UUIDs to the reverted group's.
    EXPECT_NE(m_job.findMetaData(m_groupMetaData)->getMetaData().find("<vgrevertmap>"), std::string::npos);
}

// With an error code already in the job, the group is cancelled instead of reverted. run() returns
// true because the cancelling itself worked, while status -1 and the array step's own code and
// text stay in the job for the caller.
TEST_F(FinishRevertTest, AfterAFailedArrayStepTheGroupIsCancelled)
{
    snap("/dev/sdb", 0, m_groupMetaData);
    prepared({lvmMount(path("/data"))});
    m_job.setErrorCode(60400);
    m_job.setErrorString("array revert failed");
    EXPECT_TRUE(run());
    EXPECT_EQ(m_job.getStatus(), -1);
    EXPECT_EQ(m_job.getErrorCode(), 60400);
    EXPECT_EQ(m_job.getErrorString(), "array revert failed");
    EXPECT_EQ(lvmCalls("cancelRevertLV"), std::vector<std::string>{"cancelRevertLV /dev/sdb,/dev/sdc"});
    EXPECT_EQ(lvmCalls("revertLVs"), std::vector<std::string>{});

    // Second round on the same job, now with a cancel that fails. The return value turns false,
    // but the code remains 60400, both in the job and as read back through getErrCodeAndStr().
    m_lvm.results["cancelRevertLV"] = false;
    m_job.setErrorCode(60400);
    EXPECT_FALSE(run());
    EXPECT_EQ(m_job.getErrorCode(), 60400);
    std::string text;
    EXPECT_EQ(m_util.getErrCodeAndStr(text), 60400);
    EXPECT_TRUE(m_log.contains("could not cancel revert changes to vg vg1"));
}

// The failing cancel on a new job, without a successful round before it. No file system may be
// mounted after it, and the log message has to follow directly on a closing bracket.
TEST_F(FinishRevertTest, FailingCancelEndsWithItsCode)
{
    snap("/dev/sdb", 0, m_groupMetaData);
    prepared({lvmMount(path("/data"))});
    m_lvm.results["cancelRevertLV"] = false;
    m_job.setErrorCode(60400);
    m_job.setErrorString("array revert failed");
    EXPECT_FALSE(run());
    EXPECT_TRUE(m_log.contains("] could not cancel revert changes to vg vg1"));
    EXPECT_EQ(mounted(), std::vector<std::string>{});
}

TEST_F(FinishRevertTest, BrokenGroupTextFailsBeforeAnyGroup)
{
    snap("/dev/sdb", 0, m_groupMetaData);
    prepared({lvmMount(path("/data"))});
    // A second type-2 record beside the valid one, tied to the volume. It lacks the vendor, the
    // map and the metadata text that kGroupText has.
    SMMetaDataInfo broken;
    broken.setMetaDataType(2);
    broken.setRefType(1);
    broken.setRefId(m_volumeId);
    broken.setMetaData("<metatype>LVM</metatype><vguuid>x</vguuid>");
    m_job.addMetaData(broken, true);
    EXPECT_FALSE(run());
    EXPECT_EQ(m_job.getErrorCode(), -1);
    EXPECT_EQ(m_job.getErrorString().rfind("Invalud format for VG", 0), 0u) << m_job.getErrorString();
    // The valid group must not have been touched either: the texts are all read before the first
    // call to LVM, so one bad record stops the run while nothing has been changed.
    EXPECT_EQ(m_lvm.calls(), std::vector<std::string>{});
}

// Checks which devices are handed to revertLVs. Without a flagged snapshot they are the saved PVs;
// once one snapshot has flag 4 they are worked out from the snapshot devices and the partition
// records, and a PV left without a device fails the run with 60664.
TEST_F(FinishRevertTest, DeviceListOfTheGroup)
{
    KxPartInfo part;
    part.setName("/dev/sdn1");
    part.part_number = 1;
    part.layout1 = 2048;
    part.layout2 = 1000;
    part.layout3 = 131;
    m_tree.addDevice("/dev/sdn");
    m_tree.addPartitions("/dev/sdn", {part});
    m_tree.setParent("/dev/sdn", "/dev/sdn");
    // Same number and layout as /dev/sdn1 under the name the partition had on the source disk.
    // This is what lets /dev/sdb1 be recognised as /dev/sdn1 on the copy.
    KxPartInfo recorded = part;
    recorded.setName("/dev/sdb1");
    // Matches /dev/sdn1 just as well, but it names /dev/sdx1, which is no PV of the group, so the
    // match covers nothing.
    KxPartInfo foreign = part;
    foreign.setName("/dev/sdx1");
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> snaps;  // source device, type-43 text
        // Index into snaps of the one that gets flag 4; -1 matches no index and leaves them all
        // without it.
        int flaggedSnap;
        std::string want;  // the revertLVs call, "" for none
        int code;
        std::string missing;  // the PVs the refusal names
        // Rows that leave this out keep /dev/sdb. The row "engine devices" sets /dev/sdb1, so that
        // the recorded partition is itself the PV.
        std::string pvB = "/dev/sdb";  // the device of PV pv-b
    };
    // In "engine devices" the record /dev/sdb1 is found as /dev/sdn1 and /dev/sdc is named by its
    // snapshot, which gives /dev/sdn1,/dev/sdc. In "undetectable" the device tree has no /dev/sdq,
    // so the record finds nothing and /dev/sdb is reported. In the last row /dev/sdm could stand
    // for one PV, but two have no device, so both are named.
    const Case kCases[] = {
        {"saved PVs", {{"/dev/sdm", ""}}, -1, "revertLVs /dev/sdb,/dev/sdc", 0, ""},
        {"engine devices", {{"/dev/sdc", ""}, {"/dev/sdn", recorded.serialize().c_str()}}, 0,
         "revertLVs /dev/sdn1,/dev/sdc", 0, "", "/dev/sdb1"},
        {"undetectable", {{"/dev/sdc", ""}, {"/dev/sdq", recorded.serialize().c_str()}}, 0, "", 60664, "/dev/sdb"},
        {"no device for the PVs", {{"/dev/sdn", foreign.serialize().c_str()}}, 0, "", 60664, "/dev/sdb /dev/sdc"},
        {"a disk and a text for no PV", {{"/dev/sdm", ""}, {"/dev/sdn", foreign.serialize().c_str()}}, 0, "", 60664,
         "/dev/sdb /dev/sdc"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        freshJob();
        // Set anew for each case, because freshJob() does not touch the PV map of m_group.
        m_group.vg.pv_map["pv-b"].device = c.pvB;
        for (size_t i = 0; i < c.snaps.size(); ++i) {
            const int id = snap(c.snaps[i].first, static_cast<int>(i) == c.flaggedSnap ? 4 : 0, m_groupMetaData);
            if (!c.snaps[i].second.empty())
                partitionText(id, c.snaps[i].second);
        }
        prepared({lvmMount(path("/data"))});
        // A new fake for each case takes the LVM calls of this run, so the list read below starts
        // empty. It needs its own copy of the group, taken from the fixture's fake.
        FakeLVM lvm;
        lvm.addGroup(m_lvm.group("vg1"));
        m_runner.clear();
        EXPECT_EQ(run(), c.code == 0) << m_job.getErrorString();
        EXPECT_EQ(m_job.getErrorCode(), c.code);
        std::vector<std::string> calls;
        for (const std::string& call : lvm.calls())
            if (call.rfind("revertLVs ", 0) == 0)
                calls.push_back(call);
        EXPECT_EQ(calls, c.want.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.want});
        if (c.code) {
            EXPECT_EQ(m_job.getErrorString(),
                      "recreate VG failed for vg1: device(s) not found on the host: " + c.missing);
            EXPECT_EQ(mounted(), std::vector<std::string>{});
        }
    }
}

// On the engine devices' road a saved PV is covered by an engine device that
// names it, or by a partition record of its name that matched a partition of
// the copy in the listing whose names went into the list; an engine device
// naming no saved PV stands for one PV nothing else covers.
TEST_F(FinishRevertTest, ASavedPVIsCoveredByWhatWasFoundForIt)
{
    auto record = [](const char* a_name, uint32_t a_number, uint64_t a_start) {
        KxPartInfo info;
        info.setName(a_name);
        info.part_number = a_number;
        info.layout1 = a_start;
        info.layout2 = 1000;
        info.layout3 = 131;
        return info;
    };
    // Joins the serialized records with a line break between them and none at the end, which is
    // how one type-43 text holds several partitions.
    auto text = [](std::initializer_list<KxPartInfo> a_records) {
        std::string out;
        for (const KxPartInfo& info : a_records)
            out += (out.empty() ? "" : "\n") + std::string(info.serialize().c_str());
        return out;
    };
    const KxPartInfo b1 = record("/dev/sdb1", 1, 2048), b2 = record("/dev/sdb2", 2, 4096);
    // ba1 begins with the characters of /dev/sdb but lies on another disk, so a plain prefix
    // comparison would wrongly take it for a partition of that PV. x1 has the number and layout of
    // b1 and names a disk that is no PV in these cases.
    const KxPartInfo ba1 = record("/dev/sdba1", 1, 2048), x1 = record("/dev/sdx1", 1, 2048);
    const KxPartInfo c1 = record("/dev/sdc1", 1, 2048);  // b1's number and layout on another disk
    const KxPartInfo n1 = record("/dev/sdn1", 1, 2048), n2 = record("/dev/sdn2", 2, 4096);
    const KxPartInfo n3 = record("/dev/sdn3", 3, 4096);  // b2's layout under another number
    // The character after "/dev/sdn" decides the order: '1' (0x31) sorts before ':' (0x3A) and 'p'
    // (0x70) after it. /dev/sdn1 and /dev/sdnp1 thus fall on different sides, and the cases using
    // them expect different PVs to be reported.
    const KxPartInfo np1 = record("/dev/sdnp1", 1, 2048);  // a partition name after "/dev/sdn:" in order
    const KxPartInfo b1Spelled = record("/dev//sdb1", 1, 2048);
    // An id for which the job has no snapshot. The expected text in noSnap spells the number out,
    // so both have to change together.
    constexpr int kMissingSnap = 9999;
    const std::string notFound = "recreate VG failed for vg1: device(s) not found on the host: ";
    const std::string noSnap = "recreate VG failed for vg1: can't find snap record(s) of the group with ID=9999";
    struct Snap {
        const char* source;  // none: a map whose snapshot record is missing
        std::string text;    // type 43
        bool reset;
    };
    struct Case {
        const char* name;
        std::vector<std::string> pvs;   // the saved set
        // These enter the group as not usable. A leg without a snapshot does not fail the run, but
        // a renamed disk that may be its copy is still passed on.
        std::vector<std::string> legs;  // PVs of the group left out of it
        std::vector<Snap> snaps;
        std::list<KxPartInfo> copy;  // the partitions /dev/sdn shows
        std::string want;            // the revertLVs call, "" for none
        std::string error;           // "" when reverted
    };
    // Found partitions precede devices taken by name: the first row adds /dev/sdc first and still
    // expects it last. A device counts once. With PVs /dev/sdb1 and /dev/sdb2 and just /dev/sdn1
    // on the copy, the snapshot /dev/sdn1 is already used for /dev/sdb1 and cannot stand for
    // /dev/sdb2. Likewise /dev/sdm and /dev//sdm are one disk for two PVs, so both PVs are
    // reported, as nothing tells which of them the disk belongs to. A missing snapshot record is
    // reported ahead of PVs without a device.
    const Case kCases[] = {
        {"partitions found, a disk by name", {"/dev/sdb1", "/dev/sdb2", "/dev/sdc"}, {},
         {{"/dev/sdc", "", false}, {"/dev/sdn", text({b1, b2}), true}}, {n1, n2},
         "revertLVs /dev/sdn1,/dev/sdn2,/dev/sdc", ""},
        {"partitions partly found", {"/dev/sdb1", "/dev/sdb2"}, {}, {{"/dev/sdn", text({b1, b2}), true}}, {n1}, "",
         notFound + "/dev/sdb2"},
        {"one exact match, the other by layout alone", {"/dev/sdb1", "/dev/sdb2", "/dev/sdc"}, {},
         {{"/dev/sdc", "", false}, {"/dev/sdn", text({b1, b2}), true}}, {n1, n3}, "", notFound + "/dev/sdb2"},
        {"a longer name beginning with the PV's", {"/dev/sdb"}, {}, {{"/dev/sdn", text({ba1}), true}}, {n1}, "",
         notFound + "/dev/sdb"},
        {"a whole disk renamed", {"/dev/sdb"}, {}, {{"/dev/sdm", "", true}}, {}, "revertLVs /dev/sdm", ""},
        {"a mirror leg without snapshot", {"/dev/sdb"}, {"/dev/sdc"}, {{"/dev/sdm", "", true}}, {},
         "revertLVs /dev/sdm", ""},
        {"a mirror leg with a renamed snapshot", {"/dev/sdb"}, {"/dev/sdc"},
         {{"/dev/sdm", "", true}, {"/dev/sdo", "", true}}, {}, "revertLVs /dev/sdm,/dev/sdo", ""},
        {"a missing snapshot", {"/dev/sdb"}, {}, {{"/dev/sdb", "", true}, {nullptr, "", false}}, {}, "", noSnap},
        {"a missing snapshot and a renamed mirror leg", {"/dev/sdb", "/dev/sdc"}, {"/dev/sdd"},
         {{"/dev/sdb", "", true}, {nullptr, "", false}, {"/dev/sdo", "", true}}, {}, "", noSnap},
        {"fewer renamed disks than PVs without a device", {"/dev/sdb", "/dev/sdc"}, {},
         {{"/dev/sdm", "", true}, {"/dev/sdn", text({x1}), false}}, {n1}, "", notFound + "/dev/sdb /dev/sdc"},
        // One device is the copy of one disk: found for a record, it stands for no other PV.
        {"a renamed disk that is a partition found on a copy", {"/dev/sdb1", "/dev/sdb2"}, {},
         {{"/dev/sdn", text({b1, b2}), true}, {"/dev/sdn1", "", true}}, {n1}, "", notFound + "/dev/sdb2"},
        {"a renamed disk whose partitions were listed", {"/dev/sdb1", "/dev/sdc"}, {},
         {{"/dev/sdn", text({b1}), true}, {"/dev/sdn", "", true}}, {n1}, "", notFound + "/dev/sdc"},
        {"another renamed disk beside the partitions found", {"/dev/sdb1", "/dev/sdc"}, {},
         {{"/dev/sdn", text({b1}), true}, {"/dev/sdm", "", true}}, {n1}, "revertLVs /dev/sdn1,/dev/sdm", ""},
        // Spelled twice, a device is still one: in the count and in the list.
        {"one renamed disk under two spellings", {"/dev/sdb", "/dev/sdc"}, {},
         {{"/dev/sdm", "", true}, {"/dev//sdm", "", true}}, {}, "", notFound + "/dev/sdb /dev/sdc"},
        {"a saved PV under two spellings", {"/dev/sdb"}, {}, {{"/dev/sdb", "", true}, {"/dev//sdb/", "", true}}, {},
         "revertLVs /dev/sdb", ""},
        {"a partition found on a copy and named by the engine too", {"/dev/sdb1"}, {},
         {{"/dev/sdn", text({b1}), true}, {"/dev/sdn1", "", true}}, {n1}, "revertLVs /dev/sdn1", ""},
        {"one partition of a copy found for two PVs' records", {"/dev/sdb1", "/dev/sdc1"}, {},
         {{"/dev/sdn", text({b1}), true}, {"/dev/sdn", text({c1}), true}}, {n1}, "", notFound + "/dev/sdc1"},
        {"a PV's record spelled otherwise in the copy's text", {"/dev/sdb1"}, {},
         {{"/dev/sdn", text({b1Spelled}), true}}, {n1}, "revertLVs /dev/sdn1", ""},
        {"a saved PV spelled otherwise than its record", {"/dev//sdb1"}, {}, {{"/dev/sdn", text({b1}), true}}, {n1},
         "revertLVs /dev/sdn1", ""},
        {"a PV named by the engine and found for another PV's record", {"/dev/sdn1", "/dev/sdc1"}, {},
         {{"/dev/sdn1", "", false}, {"/dev/sdn", text({c1}), true}}, {n1}, "", notFound + "/dev/sdc1"},
        {"a partition found for a PV's record and named by the engine as another PV", {"/dev/sdnp1", "/dev/sdc1"},
         {}, {{"/dev/sdnp1", "", false}, {"/dev/sdn", text({c1}), true}}, {np1}, "", notFound + "/dev/sdnp1"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        freshJob();
        m_group.vg.pv_map.clear();
        m_group.PV_list.clear();
        // Both sets go into the map and into PV_list; the state alone tells them apart. The
        // comparison is between addresses, so it holds for exactly the pass over c.pvs.
        for (const auto* set : {&c.pvs, &c.legs})
            for (const std::string& device : *set) {
                // Drops the five characters of "/dev/": /dev/sdb1 becomes pv-sdb1, and the
                // spelling /dev//sdb1 becomes pv-/sdb1.
                const std::string uuid = "pv-" + device.substr(5);
                m_group.vg.pv_map[uuid].uuid = uuid;
                m_group.vg.pv_map[uuid].device = device;
                m_group.vg.pv_map[uuid].pv_state = set == &c.pvs ? LVM::PV_GOOD : LVM::PV_NOT_USABLE;
                m_group.PV_list.insert(uuid);
            }
        for (const Snap& s : c.snaps) {
            if (!s.source) {
                // The map is added without its snapshot, so the group refers to a record the job
                // cannot find.
                SMVolSnapMapInfo map;
                map.setSMVolumeId(m_volumeId);
                map.setSMSnapId(kMissingSnap);
                map.setMetaDataId(m_groupMetaData);
                m_job.addVolSnapMap(map, true);
                continue;
            }
            const int id = snap(s.source, s.reset ? 4 : 0, m_groupMetaData);
            if (!s.text.empty())
                partitionText(id, s.text);
        }
        prepared({lvmMount(path("/data"))});
        FakeDeviceTree tree;
        // Cases with an empty copy leave the tree without /dev/sdn, so no partition can be found
        // there.
        if (!c.copy.empty()) {
            tree.addDevice("/dev/sdn");
            tree.addPartitions("/dev/sdn", c.copy);
            tree.setParent("/dev/sdn", "/dev/sdn");
        }
        FakeLVM lvm;
        lvm.addGroup(m_lvm.group("vg1"));
        m_runner.clear();
        EXPECT_EQ(run(), c.error.empty()) << m_job.getErrorString();
        // Both kinds of refusal, a PV without a device and a missing snapshot record, share the
        // code 60664; the text checked below tells them apart.
        EXPECT_EQ(m_job.getErrorCode(), c.error.empty() ? 0 : 60664);
        std::vector<std::string> calls;
        for (const std::string& call : lvm.calls())
            if (call.rfind("revertLVs ", 0) == 0)
                calls.push_back(call);
        EXPECT_EQ(calls, c.want.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.want});
        if (!c.error.empty()) {
            EXPECT_EQ(m_job.getErrorString(), c.error);
            EXPECT_EQ(mounted(), std::vector<std::string>{});
        }
    }
}

// The folders made are 0755 whatever the umask (a hardened root's 077 here):
// the users of the file systems mounted there reach them.
TEST_F(FinishRevertTest, RemountShorterPathsFirstAndCreatesMissingFolders)
{
    ScopedUmask mask(077);
    snap("/dev/sdb");
    const std::string logs = path("/data/logs/deep");
    // The deeper path is listed first, yet /data has to be mounted first: mounted later, it would
    // hide the folder where the deeper file system sits.
    prepared({plainMount(logs, "/dev/sdx"), plainMount(path("/data"), "/dev/sdw")}, false);
    EXPECT_TRUE(run()) << m_job.getErrorString();
    EXPECT_EQ(mounted(), (std::vector<std::string>{path("/data"), logs}));
    // /data/logs is no mount point, just a folder made on the way to the deeper one, and it needs
    // the same mode. Under umask 077 a plain mkdir with 0755 would leave 0700.
    for (const std::string& folder : {path("/data"), path("/data/logs"), logs}) {
        struct stat status;
        ASSERT_EQ(::stat(folder.c_str(), &status), 0) << folder;
        EXPECT_EQ(status.st_mode & 07777, 0755u) << folder;
    }
}

// A device name of 4,000 bytes, given or found by the conversion, is
// converted and mounted whole. Its components are short, so the remount's
// stat of it finds nothing rather than a component too long.
TEST_F(FinishRevertTest, LongDeviceNamesAreConvertedWhole)
{
    // Appends pieces of ten bytes until 4,000 is reached, then cuts. The second name starts with
    // 23 bytes, grows to 4,003 and ends in "/compon". A cut right after a slash would leave a
    // trailing separator, so that slash becomes a letter.
    auto longName = [](std::string a_name) {
        while (a_name.size() < 4000)
            a_name += "/component";
        a_name.resize(4000);
        if (a_name.back() == '/')
            a_name.back() = 'x';
        return a_name;
    };
    struct Case {
        std::string character, block;
    };
    const Case kCases[] = {
        {longName(path("/chars/raw")), "/dev/kxsnap-test-block"},
        {path("/chars/raw0"), longName("/dev/kxsnap-test-blocks")},
    };
    snap("/dev/sdb");
    for (const Case& c : kCases) {
        FakeDeviceNodes nodes;
        // The character and the block node share the numbers 162 and 1, and it is by them that the
        // conversion gets from one to the other.
        nodes.addChar(c.character, 162, 1);
        nodes.addBlock(c.block, 162, 1);
        prepared({plainMount(path("/data"), c.character)}, false);
        m_runner.clear();
        EXPECT_TRUE(run()) << m_job.getErrorString();
        std::vector<std::string> devices;
        // The device is the last argument but one, just before the mount path.
        for (const Argv& argv : m_runner.calls())
            if (argv.size() > 2 && argv[0] == "/bin/mount" && argv.back() == path("/data"))
                devices.push_back(argv[argv.size() - 2]);
        EXPECT_EQ(devices, std::vector<std::string>{c.block}) << c.block.size();
    }
}

// Several mounts with one trouble each go through a single run. A failure is noted and the next
// mount still gets its turn, and the run ends with 60209 and one line for each failure.
TEST_F(FinishRevertTest, RemountFailuresAreReportedOneByOne)
{
    snap("/dev/sdb", 0, m_groupMetaData);
    std::filesystem::create_directories(path("/raw"));
    std::ofstream(path("/raw/node")) << "";
    SMVolumeInfo rawVolume;
    rawVolume.setSourcePath(path("/raw/node"));
    rawVolume.setVolumeFlags(1);
    const int rawId = m_job.addVolume(rawVolume, true);
    snap("/dev/sdr", 0, 0, rawId);
    MountInfo withLog = lvmMount(path("/data"));
    // Names a log device by a UUID that the group has no logical volume for, so the file system
    // stays unmounted.
    withLog.options = "rw,log=UUID[lvlog]DIUU,noatime";
    MountInfo raw;
    raw.Path = path("/raw/node");
    raw.device = "/dev/sdr";
    raw.volumeId = rawId;
    // Copied from raw, so that just the path and the unknown volume id differ.
    MountInfo noVolume = raw;
    noVolume.Path = path("/raw/gone");
    noVolume.volumeId = 777;
    MountInfo noRecord = lvmMount(path("/data2"));
    noRecord.MetaDataId = 999;
    // Listed in the mount table with this same device and path, so it counts as done: no second
    // mount and no message.
    MountInfo already = plainMount(path("/there"), "/dev/sdt");
    m_table.mount("/dev/sdt", path("/there"), "xfs", "rw");
    MountInfo mapper = plainMount(path("/mapped"), "/dev/mapper/vg1-lv9");
    m_runner.answer({"raw", "/dev/raw/raw0", "/dev/sdr"}, {1, "", "Cannot open master raw device"});
    m_runner.answer({"dmsetup", "info", "--noheadings", "-c", "-o", "Name", "/dev/mapper/vg1-lv9"},
                    {1, "", "Device does not exist"});
    prepared({withLog, raw, noVolume, noRecord, already, mapper});
    EXPECT_FALSE(run());
    EXPECT_EQ(m_job.getErrorCode(), 60209);
    const std::string text = m_job.getErrorString();
    EXPECT_EQ(text.rfind("WARNING:\n", 0), 0u) << text;
    for (const std::string& line :
         std::vector<std::string>{
          "\nLog Device (uuid:lvlog) for file system '/dev/vg1/lv1' not found in recreated VG. Not mounted.",
          "\nMount failed for device '/dev/sdr' mount path '" + path("/raw/node") + "': unable map to raw device",
          "\nCan't find volume with id=777 in revert data for mount path '" + path("/raw/gone") + "'",
          "\nFail to find metadata with id:999 of mount path '" + path("/data2") +
              "'; its volume group mapping is not updated"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\nin\n" << text;
    // Each message starts with a line break, so four breaks mean four messages. The mount already
    // in place and the failing dmsetup add none; the latter goes to the log and its device is
    // mounted under the saved name.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4) << text;
    EXPECT_TRUE(m_log.contains("Failed execute dmsetup for device '/dev/mapper/vg1-lv9'."));
    const std::vector<std::string> done = mounted();
    EXPECT_EQ(std::count(done.begin(), done.end(), path("/there")), 0);
    EXPECT_EQ(std::count(done.begin(), done.end(), path("/data")), 0);
    EXPECT_EQ(std::count(done.begin(), done.end(), path("/mapped")), 1);
}

TEST_F(FinishRevertTest, AGroupOfAVendorWithoutModule)
{
    snap("/dev/sdb", 0, m_groupMetaData);
    // Changes the vendor in the group that prepared() writes; the type-2 record still says LVM2.
    m_group.vg.vendor = "NOVENDOR";
    for (bool wasPrepared : {true, false}) {
        SCOPED_TRACE(wasPrepared);
        // Blanks the type-107 lists already in the job, so that the group counts as prepared only
        // by what this round attaches.
        for (auto meta = m_job.metaDataListBegin(); meta != m_job.metaDataListEnd(); ++meta)
            if (meta->getMetaDataType() == 107)
                meta->setMetaData("");
        prepared({lvmMount(path("/data"))}, true);
        if (!wasPrepared)
            attachMetaDataToVolumes(m_job, "", 107);
        // The first round leaves 60664 in the job. Carried over, it would look like a failed
        // earlier step and the second round would not take the normal way.
        m_job.setErrorCode(0);
        m_runner.clear();
        if (wasPrepared) {
            EXPECT_FALSE(run());
            EXPECT_EQ(m_job.getErrorCode(), 60664);
            EXPECT_EQ(m_job.getErrorString(), "recreate VG failed for vg1: no volume manager for vendor 'NOVENDOR'");
            EXPECT_EQ(mounted(), std::vector<std::string>{});
        } else {
            EXPECT_TRUE(run()) << m_job.getErrorString();
            EXPECT_TRUE(m_log.contains("No volume manager for vendor 'NOVENDOR' of VG 'vg1'; skipped."));
            EXPECT_EQ(mounted(), std::vector<std::string>{path("/data")});
        }
    }
}

// The counterpart of a mount already in place: here the device is in use at another path, so the
// mount is refused and the message names that path.
TEST_F(FinishRevertTest, DeviceMountedElsewhereIsAFailure)
{
    snap("/dev/sdb");
    m_table.mount("/dev/sdt", path("/elsewhere"), "xfs", "rw");
    prepared({plainMount(path("/there"), "/dev/sdt")}, false);
    EXPECT_FALSE(run());
    EXPECT_EQ(m_job.getErrorString(), "WARNING:\nMount failed for device '/dev/sdt' mount path '" + path("/there") +
                                          "': the device is mounted to path '" + path("/elsewhere") + "'");
    EXPECT_EQ(mounted(), std::vector<std::string>{});
}

// Device texts from the engine reach "raw" and "dmsetup" as arguments: one
// beginning with '-' is never run as an option.
TEST_F(FinishRevertTest, DashLedDevicesReachNoTool)
{
    std::filesystem::create_directories(path("/raw"));
    std::ofstream(path("/raw/node")) << "";
    SMVolumeInfo rawVolume;
    rawVolume.setSourcePath(path("/raw/node"));
    rawVolume.setVolumeFlags(1);
    const int rawId = m_job.addVolume(rawVolume, true);
    // Tied to the raw volume, so "-a" takes the place of the saved /dev/sdr; the message checked
    // at the end names '-a'.
    snap("-a", 0, 0, rawId);
    snap("--table");
    MountInfo raw;
    raw.Path = path("/raw/node");
    raw.device = "/dev/sdr";
    raw.volumeId = rawId;
    MountInfo mapper = plainMount(path("/mapped"), "/dev/mapper/vg1-lv9");
    // Links the mapper mount to the snapshot "--table", which snap() tied to the fixture's volume.
    mapper.volumeId = m_volumeId;
    prepared({raw, mapper}, false);
    EXPECT_FALSE(run());
    for (const Argv& argv : m_runner.calls())
        EXPECT_TRUE(argv.empty() || (argv[0] != "raw" && argv[0] != "dmsetup")) << argv[0];
    EXPECT_NE(m_job.getErrorString().find("\nMount failed for device '-a' mount path '" + path("/raw/node") +
                                          "': unable map to raw device"),
              std::string::npos)
        << m_job.getErrorString();
}

// A mapper mount takes the name dmsetup gives only when the answer names one
// map; an empty answer (found by the fuzz target) keeps the saved device.
TEST_F(FinishRevertTest, AMapperMountKeepsItsDeviceUnlessDmsetupNamesOneMap)
{
    struct Case {
        const char* answer;
        const char* device;
    };
    // The first answer is a plain map name and replaces the saved one once its line break is gone.
    // "../../sda" contains slashes and would lead out of /dev/mapper, so it is not taken.
    const Case kCases[] = {{"vg1-lv9new\n", "/dev/mapper/vg1-lv9new"},
                           {"", "/dev/mapper/vg1-lv9"},
                           {"../../sda\n", "/dev/mapper/vg1-lv9"}};
    snap("/dev/sdb");
    for (const Case& c : kCases) {
        FakeCommandRunner runner;
        runner.otherwise({0, "", ""});
        runner.answer({"dmsetup", "info", "--noheadings", "-c", "-o", "Name", "/dev/mapper/vg1-lv9"},
                      {0, c.answer, ""});
        prepared({plainMount(path("/mapped"), "/dev/mapper/vg1-lv9")}, false);
        // The result is left unchecked on purpose of scope: this test looks just at the device
        // argument of the mount command.
        run();
        std::vector<std::string> devices;
        for (const Argv& argv : runner.calls())
            if (argv.size() > 2 && argv[0] == "/bin/mount")
                devices.push_back(argv[argv.size() - 2]);
        EXPECT_EQ(devices, std::vector<std::string>{c.device}) << c.answer;
    }
}

} // namespace
