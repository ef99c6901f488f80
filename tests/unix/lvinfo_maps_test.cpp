/*
 * Checks how UNIXLVInfo ties the members of a volume group to the uuids kept in its maps. The maps
 * are read from metadata text; getMountDevice looks a volume up through them, update and
 * setRevertMap change them, and recallOldUUID reads vg_lastmap backwards, from new uuid to old.
 * Without metadata text the device comes from the snapshot list instead.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CaptureLog.h"
#include "FakeDeviceTree.h"
#include "KxException.h"
#include "SMSnapInfo.h"
#include "SMVolSnapInfo.h"
#include "SMVolumeInfo.h"
#include "unix/UNIXLVInfo.h"

namespace {

std::string lvmText(const std::string& a_maps)
{
    return "<metatype>LVM</metatype><vendor>LVM2</vendor><vguuid>VG</vguuid>" + a_maps + "<vgmeta>m</vgmeta>\n";
}

// getMountDevice matches on old_uuid; uuid is the new one, which update records as the value.
LVM::LV lv(const std::string& a_old, const std::string& a_uuid, const std::string& a_device)
{
    LVM::LV out;
    out.old_uuid = a_old;
    out.uuid = a_uuid;
    out.device = a_device;
    return out;
}

SMVolumeInfo volumeWithGUID(const std::string& a_guid)
{
    SMVolumeInfo volume;
    volume.setSMVolumeId(7);
    volume.setSourceGUID(a_guid);
    return volume;
}

// Gives 0 when nothing is thrown, and a_message then keeps its former text. Exceptions of other
// types pass through and fail the test.
int codeOf(const std::function<void()>& a_call, std::string& a_message)
{
    try {
        a_call();
    } catch (const KxException& e) {
        a_message = e.getMessage();
        return e.getErrno();
    }
    return 0;
}

class LVInfoMapsTest : public ::testing::Test {
protected:
    std::vector<SMSnapInfo> m_snaps;
    SMVolSnapInfo m_job;
    CaptureLog m_log;
};

// The GUID G is also a key of vglastmap, with the value L. The LVs are walked in key order and the
// first that fits either uuid wins: "a" fits L before "b" fits G.
TEST_F(LVInfoMapsTest, AnEarlierLVByLastMountUUIDBeatsALaterGUIDMatch)
{
    UNIXLVInfo info(1, lvmText("<vgmap>[VG=VG][G=G]</vgmap><vglastmap>[G=L]</vglastmap>"), m_snaps, m_job);
    LVM::VG vg;
    vg.lv_map["a"] = lv("L", "l2", "/dev/copy/first");
    vg.lv_map["b"] = lv("G", "g2", "/dev/copy/second");
    EXPECT_EQ(info.getMountDevice(volumeWithGUID("G"), vg), "/dev/copy/first");
    EXPECT_TRUE(m_log.contains("LV uuid [L] is match with last uuid (L) we have during mount"));

    // The index gives the walk's answers.
    m_log.setLevel(1);
    info.indexLVs(vg);
    EXPECT_EQ(info.getMountDevice(volumeWithGUID("G"), vg), "/dev/copy/first");
    vg.lv_map["c"] = lv("G", "g3", "/dev/copy/third");
    info.indexLVs(vg);
    vg.lv_map.erase("a");
    // The index has to be built again after lv_map changes, so that the erased "a" is no longer
    // found. Of "b" and "c", both with old uuid G, the earlier key is kept.
    info.indexLVs(vg);
    EXPECT_EQ(info.getMountDevice(volumeWithGUID("G"), vg), "/dev/copy/second");
    m_log.setLevel(100);
    EXPECT_EQ(info.getMountDevice(volumeWithGUID("G"), vg), "/dev/copy/second");
}

TEST_F(LVInfoMapsTest, WithoutALastMountItemOnlyTheGUIDMatches)
{
    UNIXLVInfo info(1, lvmText("<vgmap>[VG=VG]</vgmap>"), m_snaps, m_job);
    LVM::VG vg;
    vg.lv_map["a"] = lv("none", "x", "/dev/copy/none");
    std::string message;
    EXPECT_EQ(codeOf([&] { info.getMountDevice(volumeWithGUID("G"), vg); }, message), 60604);
    EXPECT_EQ(message, "The new VG does not have LV with uuid set to [G]");
    EXPECT_EQ(codeOf([&] { info.getMountDevice(volumeWithGUID("G"), LVM::VG()); }, message), 60604);
}

// With such text the answer would need a snapshot, so an empty list has to end in an error, not in
// a read of its first element.
TEST_F(LVInfoMapsTest, NothingIsReadFromAnEmptySnapshotList)
{
    for (const char* text : {"<metatype>PARTITION</metatype><partition>1</partition>", "plain"}) {
        UNIXLVInfo info(1, text, m_snaps, m_job);
        std::string message;
        EXPECT_EQ(codeOf([&] { info.getMountDevice(volumeWithGUID("G"), LVM::VG()); }, message), 60613) << text;
    }
}

TEST_F(LVInfoMapsTest, PlainAndNfsDevicesResolveWithoutMetadata)
{
    FakeDeviceTree tree;
    tree.addDevice("/dev/sdc");
    tree.addDevice("/dev/sdc1", KxDevice::PARTITION);
    tree.setParent("/dev/sdc1", "/dev/sdc");
    struct Case {
        const char* device;
        const char* want;
    };
    // A partition gives its parent disk; a device the tree does not know and an NFS name come back
    // unchanged.
    const Case kCases[] = {{"/dev/sdc1", "/dev/sdc"}, {"/dev/sdd", "/dev/sdd"}, {"filer:/vol/x", "filer:/vol/x"}};
    for (const Case& c : kCases) {
        std::vector<SMSnapInfo> snaps(1);
        snaps[0].setSnapDevice(c.device);
        UNIXLVInfo info(1, "", snaps, m_job);
        EXPECT_EQ(info.getMountDevice(volumeWithGUID("G"), LVM::VG()), c.want) << c.device;
    }
}

TEST_F(LVInfoMapsTest, UpdateRecordsACopyAndATable)
{
    UNIXLVInfo info(1, lvmText("<vgmap>[VG=VG][P=P][L=L]</vgmap>"), m_snaps, m_job);
    LVM::VG copy;
    copy.old_uuid = "VG";
    copy.uuid = "VG2";
    copy.name = "vg_copy";
    copy.vendor = "LVM2";
    copy.pv_map["p2"].old_uuid = "P";
    copy.pv_map["p2"].uuid = "P2";
    copy.lv_map["l2"] = lv("L", "L2", "/dev/vg_copy/l");
    // False writes vg_lastmap, from old uuid to new, plus the name under "vgname"; true writes
    // vg_map, without the name.
    info.update(copy, false);
    EXPECT_EQ(info.vg_map, (std::map<std::string, std::string>{{"VG", "VG"}, {"P", "P"}, {"L", "L"}}));
    EXPECT_EQ(info.vg_lastmap,
              (std::map<std::string, std::string>{{"VG", "VG2"}, {"P", "P2"}, {"L", "L2"}, {"vgname", "vg_copy"}}));
    info.update(copy, true);
    EXPECT_EQ(info.vg_map, (std::map<std::string, std::string>{{"VG", "VG2"}, {"P", "P2"}, {"L", "L2"}}));

    // A failed recreation: the table replaces vg_lastmap; persistent, it
    // changes only the values of keys vg_map has.
    info.update(std::map<std::string, std::string>{{"VG", "T1"}, {"X", "T2"}}, false);
    EXPECT_EQ(info.vg_lastmap, (std::map<std::string, std::string>{{"VG", "T1"}, {"X", "T2"}}));
    EXPECT_EQ(info.vg_map.at("VG"), "VG2");
    // Only VG has an entry in the table, so P and L keep P2 and L2, and the miss is logged.
    info.update(std::map<std::string, std::string>{{"VG", "T1"}}, true);
    EXPECT_EQ(info.vg_map, (std::map<std::string, std::string>{{"VG", "T1"}, {"P", "P2"}, {"L", "L2"}}));
    EXPECT_TRUE(m_log.contains("   old_uuid:P: uuid:P2: can't find replacement"));
    // An empty table still replaces vg_lastmap, so old pairs do not linger.
    info.update(std::map<std::string, std::string>(), false);
    EXPECT_TRUE(info.vg_lastmap.empty());
}

// Turned round, [A=C][B=C] leaves one place for C; keys go in order, so B overwrites A. An LV
// whose uuid is not among the values keeps the old_uuid it had.
TEST_F(LVInfoMapsTest, RecallTakesTheLaterKeyOfAValueUnderTwo)
{
    UNIXLVInfo info(1, lvmText("<vgmap>[VG=VG]</vgmap><vglastmap>[A=C][B=C][VG=N][vgname=x]</vglastmap>"), m_snaps,
                    m_job);
    LVM::VG vg;
    vg.uuid = "N";
    vg.pv_map["p"].uuid = "C";
    vg.pv_map["p"].old_uuid = "keep";
    vg.lv_map["l"] = lv("keep", "unknown", "/dev/x");
    info.recallOldUUID(vg);
    EXPECT_EQ(vg.old_uuid, "VG");
    EXPECT_EQ(vg.pv_map["p"].old_uuid, "B");
    EXPECT_EQ(vg.lv_map["l"].old_uuid, "keep");
    EXPECT_TRUE(m_log.contains("LV UUID unknown not found in reverse map"));
}

// Unlike update, which replaces vg_lastmap, this adds to what is there, so the pair Z stays.
TEST_F(LVInfoMapsTest, SetRevertMapAddsEveryPair)
{
    UNIXLVInfo info(1, lvmText("<vgmap>[VG=VG]</vgmap><vgrevertmap>[Z=z]</vgrevertmap>"), m_snaps, m_job);
    LVM::VG vg;
    vg.old_uuid = "VG";
    vg.uuid = "R";
    vg.pv_map["p"].old_uuid = "P";
    vg.pv_map["p"].uuid = "PR";
    vg.lv_map["l"] = lv("L", "LR", "/dev/x");
    info.setRevertMap(vg);
    EXPECT_EQ(info.vg_revertmap,
              (std::map<std::string, std::string>{{"Z", "z"}, {"VG", "R"}, {"P", "PR"}, {"L", "LR"}}));
}

} // namespace
