/*
 * Tests the LVM and device tree fakes themselves, so that a failure in a test built on them can be
 * traced to the code under test. A fake is constructed first, after which the tests go through the
 * ordinary static lookups of LVM and KxDeviceTree and see the fake's contents. What was scripted
 * on the fake, such as results, exceptions and errno values, then has to come back through those
 * interfaces, and the LVM calls must appear in its log in order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "FXErrorUtil.h"
#include "FakeDeviceTree.h"
#include "FakeLVM.h"
#include "KxException.h"

namespace {

// One LV spread over two PVs, so a recreated copy has to translate a PV list with more than one
// entry. Old and current UUIDs are equal, as in a group that was never copied.
LVM::VG sourceGroup()
{
    LVM::VG vg;
    vg.uuid = vg.old_uuid = "vg-u";
    vg.name = "datavg";
    vg.vendor = "LVM2";
    vg.metadata = "datavg { ... }";
    LVM::PV pv1;
    pv1.uuid = pv1.old_uuid = "pv-1";
    pv1.device = "/dev/sdb";
    // Starts as a copy of pv1, so both the UUIDs and the device must be overwritten below.
    LVM::PV pv2 = pv1;
    pv2.uuid = pv2.old_uuid = "pv-2";
    pv2.device = "/dev/sdc";
    vg.pv_map = {{"pv-1", pv1}, {"pv-2", pv2}};
    LVM::LV lv;
    lv.uuid = lv.old_uuid = "lv-1";
    lv.device = "/dev/datavg/lv1";
    lv.pv_list = {"pv-1", "pv-2"};
    lv.status = 1;
    vg.lv_map = {{"lv-1", lv}};
    return vg;
}

TEST(FakeLVM, RecreateGivesTheCopyNewUuidsAndAName)
{
    FakeLVM lvm;
    lvm.addGroup(sourceGroup());
    std::unique_ptr<LVM> module(LVM::getByVendor("LVM2"));
    ASSERT_TRUE(module);
    // The group and a PV map to themselves, the LV to a UUID of the last mount.
    const LVM::UUIDTable table{{"vg-u", "vg-u"}, {"pv-1", "pv-1"}, {"lv-1", "lv-last"}};
    // The table asks for lv-last in place of lv-1. It maps pv-1 to itself and omits pv-2; neither
    // may keep its UUID, or the copy would clash with its source.
    LVM::VG copy = module->recreateVG({"/dev/sdx", "/dev/sdy"}, "datavg { ... }", table);
    EXPECT_EQ(copy.old_uuid, "vg-u");
    EXPECT_NE(copy.uuid, "vg-u");
    EXPECT_NE(copy.name, "datavg");
    ASSERT_EQ(copy.lv_map.size(), 1u);
    const LVM::LV& lv = copy.lv_map.begin()->second;
    EXPECT_EQ(lv.uuid, "lv-last");
    EXPECT_EQ(lv.old_uuid, "lv-1");
    // The path is made of the copy's new group name and the last part of the source LV's path,
    // lv1.
    EXPECT_EQ(lv.device, "/dev/" + copy.name + "/lv1");
    ASSERT_EQ(copy.pv_map.size(), 2u);
    for (const auto& item : copy.pv_map) {
        EXPECT_NE(item.second.uuid, item.second.old_uuid);  // identity items and absent ones alike
        // The map is keyed by the new UUIDs, so the LV's pv_list has to be translated too; the
        // lookups below fail if it still holds pv-1.
        EXPECT_EQ(item.first, item.second.uuid);
    }
    EXPECT_EQ(lv.pv_list.size(), 2u);
    EXPECT_TRUE(copy.pv_map.count(lv.pv_list.front()));
    // Disks are matched by position: the first PV gets the first device passed in.
    EXPECT_EQ(copy.pv_map.at(lv.pv_list.front()).device, "/dev/sdx");
    EXPECT_TRUE(lvm.hasGroup(copy.uuid));  // the copy is a group of the host now
    EXPECT_EQ(module->getVGByUUID(copy.uuid).name, copy.name);

    // Groups are destroyed by name but looked up by UUID. The second attempt finds no such name
    // and must throw.
    module->destroyVG(copy.name);
    EXPECT_FALSE(lvm.hasGroup(copy.uuid));
    EXPECT_THROW(module->destroyVG(copy.name), KxException);
}

TEST(FakeLVM, FindsGroupsScriptsResultsAndLogsCalls)
{
    FakeLVM lvm;
    lvm.addGroup(sourceGroup());
    // An unknown vendor gives a null pointer, whereas a known one gives an object that the caller
    // owns, hence the unique_ptr below.
    EXPECT_EQ(LVM::getByVendor("VXVM"), nullptr);
    std::unique_ptr<LVM> module(LVM::getByLVDevice("/dev/datavg/lv1"));
    ASSERT_TRUE(module);
    EXPECT_EQ(module->getVendor(), "LVM2");
    EXPECT_EQ(module->getVG("/dev/datavg/lv1").uuid, "vg-u");
    // A failed search is reported by a group with an empty UUID and not by an exception, so
    // callers test the UUID.
    EXPECT_TRUE(module->getVG("/dev/sda1").uuid.empty());
    EXPECT_TRUE(module->getVGByUUID("other").uuid.empty());
    EXPECT_EQ(module->getVGByName("datavg").uuid, "vg-u");
    EXPECT_EQ(module->getVGFromMetadata("datavg { ... }").name, "datavg");

    // Results are scripted by method name. prepRevertLV has no entry and still answers true.
    lvm.results["canRevert"] = false;
    EXPECT_FALSE(module->canRevert(sourceGroup(), "", {"/dev/sdb"}));
    EXPECT_TRUE(module->prepRevertLV(sourceGroup(), "", {"/dev/sdb"}));
    // From here on the named method throws with this text as its message.
    lvm.throws["prepRevertLV"] = "volume group is busy";
    try {
        module->prepRevertLV(sourceGroup(), "", {});
        ADD_FAILURE() << "no exception";
    } catch (const KxException& e) {
        EXPECT_EQ(e.getMessage(), "volume group is busy");
    }
    EXPECT_TRUE(LVM_gpfs().unmountFS("gpfs0", false));
    // The log keeps order and arguments. The call that threw is listed too, with a trailing blank
    // because its device list was empty, and the unmount through LVM_gpfs lands in the same log
    // with false written as 0.
    EXPECT_EQ(lvm.calls(), (std::vector<std::string>{
                               "getByVendor VXVM", "getByLVDevice /dev/datavg/lv1", "getVG /dev/datavg/lv1",
                               "getVG /dev/sda1", "getVGByUUID other", "getVGByName datavg",
                               "getVGFromMetadata datavg { ... }", "canRevert datavg /dev/sdb",
                               "prepRevertLV datavg /dev/sdb", "prepRevertLV datavg ", "unmountFS gpfs0 0"}));
}

KxPartInfo part(const char* a_name, uint32_t a_number)
{
    // The braces zero the structure, so copying at most one byte less than the array leaves the
    // name terminated.
    KxPartInfo info;
    std::strncpy(info.dev_name, a_name, sizeof(info.dev_name) - 1);
    info.part_number = a_number;
    // The start grows with the number: partition 1 begins at 2048 and partition 2 at 4096.
    info.layout1 = 2048 * a_number;
    info.layout2 = 4096;
    return info;
}

TEST(FakeDeviceTree, AListingBusyOnceSucceedsAfterwards)
{
    FakeDeviceTree tree;
    tree.addDevice("/dev/sdb");
    tree.addPartitions("/dev/sdb", {part("/dev/sdb1", 1), part("/dev/sdb2", 2)});
    // The list holds one errno, so it covers one listing; the next call succeeds.
    tree.failListing("/dev/sdb", {EBUSY});

    CRoError error;
    SP<KxDevice> disk = KxDeviceTree::getDevice("/dev/sdb", &error);
    ASSERT_TRUE(disk);
    KxDevicePartIface* parts = disk->getInterface<KxDevicePartIface>();
    ASSERT_NE(parts, nullptr);
    std::list<KxPartInfo> list;
    EXPECT_LT(parts->getPartitions(list, &error, false), 0);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(error, EBUSY));
    EXPECT_TRUE(list.empty());
    // Cleared so that the IsError check below judges the second call and not the EBUSY left by the
    // first.
    error = CRoError();
    // Success returns the number of partitions, failure a negative value.
    EXPECT_EQ(parts->getPartitions(list, &error, false), 2);
    EXPECT_FALSE(error.IsError());
    ASSERT_EQ(list.size(), 2u);
    EXPECT_STREQ(list.back().dev_name, "/dev/sdb2");

    // A partition has no list of its own and names its disk.
    SP<KxDevice> first = KxDeviceTree::getDevice("/dev/sdb1", &error);
    ASSERT_TRUE(first);
    std::list<KxPartInfo> none;
    EXPECT_LT(first->getInterface<KxDevicePartIface>()->getPartitions(none, &error, true), 0);
    EXPECT_STREQ(first->getInterface<KxDevicePartIface>()->getParentDevice(&error)->getName(), "/dev/sdb");
    EXPECT_STREQ(KxDeviceTree::getParentDevice("/dev/sdb1", &error)->getName(), "/dev/sdb");
    // A whole disk has no parent, which is reported as an empty pointer.
    EXPECT_FALSE(KxDeviceTree::getParentDevice("/dev/sdb", &error));
}

TEST(FakeDeviceTree, MultipathAndDiskInformation)
{
    FakeDeviceTree tree;
    tree.addDevice("/dev/sdb");
    tree.addDevice("/dev/sdc");
    tree.addMultipath("/dev/dm-3", {"/dev/sdb", "/dev/sdc"}, 1);
    tree.addMpio("/dev/dm-3", EIO);
    // Only /dev/sdc is tied to the multipath device here, although both disks are its paths.
    tree.setMultipathFor("/dev/sdc", "/dev/dm-3");
    tree.setArrayInitiatorId("/dev/sdb", "ARRAY-7");

    CRoError error;
    std::vector<SP<KxDevice>> taken = KxDeviceTree::addMultipathBlacklistExceptions({"/dev/sdb", "/dev/sdc"});
    // The answer has one slot per requested disk, in the same order; the slot of /dev/sdb is
    // present but empty.
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_FALSE(taken[0]);
    EXPECT_STREQ(taken[1]->getName(), "/dev/dm-3");
    // The EIO given to addMpio surfaces in this call.
    EXPECT_LT(taken[1]->getInterface<KxDeviceMpioIface>()->setFailIfNoPath(&error), 0);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(error, EIO));
    EXPECT_EQ(taken[1]->getChildren().size(), 2u);
    EXPECT_EQ(KxDeviceTree::getAllDevices(KxDevice::DISK_MPIO, &error).size(), 1u);
    EXPECT_EQ(KxDeviceTree::getAllDevices(KxDevice::DISK_SCSI, &error).size(), 2u);

    KxMPIO mpio;
    MPIOVendor_Context* context = mpio.isMPIODevice("/dev/dm-3", &error);
    ASSERT_NE(context, nullptr);
    // A plain path is no multipath device, so no context is returned for it.
    EXPECT_EQ(mpio.isMPIODevice("/dev/sdb", &error), nullptr);
    EXPECT_EQ(mpio.getUnderlyingDevices(context, "/dev/dm-3", &error),
              (std::list<std::string>{"/dev/sdb", "/dev/sdc"}));
    EXPECT_EQ(mpio.deleteMPIODevice(context, "/dev/dm-3", &error), 1);

    std::string id;
    SP<KxDevice> disk = KxDeviceTree::getDevice("/dev/sdb", &error);
    EXPECT_FALSE(disk->getInterface<KxDeviceDiskInfoIface>()->getArrayInitiatorId("/dev/sdb", id, 0).IsError());
    EXPECT_EQ(id, "ARRAY-7");
    // No array id was set for /dev/sdc, so the interface itself is missing; callers must check the
    // pointer before using it.
    EXPECT_EQ(KxDeviceTree::getDevice("/dev/sdc", &error)->getInterface<KxDeviceDiskInfoIface>(), nullptr);
}

} // namespace
