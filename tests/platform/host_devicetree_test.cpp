/*
 * Runs device lookup, listing, partition records and multipath handling against a made-up host
 * instead of the real one. Each test first builds a Host, whose fakes supply sysfs entries, device
 * nodes, SCSI probe answers and command results. The KxDeviceTree and KxMPIO calls are not handed
 * that object, yet their answers come from it, so it has to be in place before the first call and
 * stay until the test ends.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <list>
#include <string>
#include <vector>

#include "FXErrorUtil.h"
#include "FakeCommandRunner.h"
#include "FakeDeviceNodes.h"
#include "FakeScsiTransport.h"
#include "KxDeviceTree.h"
#include "SysFixture.h"

namespace {

// SCSI disks sdc (two partitions), sdd and sde; an NVMe namespace with one
// partition; a multipath device over sdd and sde; an LVM volume.
struct Host {
    SysFixture sys;
    FakeDeviceNodes dev;
    FakeScsiTransport scsi;
    FakeCommandRunner runner;

    Host()
    {
        sys.addDisk("sdc", 8, 32, SysFixture::Scsi);
        // Added before sdc1 on purpose of order: the tests expect sdc1 first all the same. The
        // numbers fit together, as sdc1 starts at 2048 with length 409600 and so ends where sdc2
        // starts, at 411648.
        sys.addPartition("sdc", "sdc2", 2, 8, 34, 411648, 1024);
        sys.addPartition("sdc", "sdc1", 1, 8, 33, 2048, 409600);
        sys.addDisk("sdd", 8, 48, SysFixture::Scsi);
        sys.addDisk("sde", 8, 64, SysFixture::Scsi);
        sys.addDisk("nvme0n1", 259, 0);
        sys.addPartition("nvme0n1", "nvme0n1p1", 1, 259, 3, 2048, 100);
        sys.addDm("dm-1", "mpatha", "mpath-3600a0b80", 1, {"sdd", "sde"});
        sys.addDm("dm-2", "vg-lv", "LVM-xyz", 2);
        // Minor 1 is the one given to dm-1 above, so the mapper name and /dev/dm-1 stand for the
        // same device.
        dev.addBlock("/dev/mapper/mpatha", 253, 1);
        for (const char* name : {"/dev/sdc", "/dev/sdc1", "/dev/mapper/mpatha", "/dev/nvme0n1"})
            scsi.devices[name].kind = ScsiProbe::NotScsi;
        // Has to follow the loop, which marks sdc as not SCSI along with the others.
        scsi.devices["/dev/sdc"].kind = ScsiProbe::Scsi;
        // Commands without an answer of their own succeed with no output.
        runner.otherwise({0, "", ""});
    }
};

// Keeps the order of the list, so comparing the result checks the order of the devices too.
std::vector<std::string> namesOf(const std::list<SP<KxDevice>>& a_devices)
{
    std::vector<std::string> names;
    for (const SP<KxDevice>& device : a_devices)
        names.push_back(device->getName());
    return names;
}

TEST(HostDeviceTree, APartitionNamesItsDiskAndAWholeDiskHasNoParent)
{
    Host host;
    struct Case {
        const char* device;
        const char* parent;  // nullptr: none
    };
    // A digit at the end does not make a partition: nvme0n1 is a whole disk, nvme0n1p1 its
    // partition. A whole disk and a device that does not exist both give ENODEV, so the error
    // alone does not tell them apart.
    const Case kCases[] = {
        {"/dev/sdc1", "/dev/sdc"}, {"/dev/nvme0n1p1", "/dev/nvme0n1"}, {"/dev/sdc", nullptr},
        {"/dev/nvme0n1", nullptr}, {"/dev/mapper/mpatha", nullptr},    {"/dev/gone1", nullptr},
    };
    for (const Case& c : kCases) {
        CRoError error;
        SP<KxDevice> parent = KxDeviceTree::getParentDevice(c.device, &error);
        if (c.parent) {
            ASSERT_TRUE(parent) << c.device;
            EXPECT_EQ(std::string(parent->getName()), c.parent);
            EXPECT_FALSE(error.IsError());
        } else {
            EXPECT_FALSE(parent) << c.device;
            EXPECT_TRUE(FXErrorUtil::IsErrNo(error, ENODEV)) << c.device;
        }
    }
    CRoError error;
    SP<KxDevice> disk = KxDeviceTree::getParentDevice("/dev/sdc1", &error);
    EXPECT_EQ(disk->getType(), KxDevice::DISK_SCSI);
    EXPECT_NE(disk->getInterface<KxDeviceScsiIface>(), nullptr);
}

TEST(HostDeviceTree, ListsDevicesByType)
{
    Host host;
    CRoError error;
    // sdd and sde are listed here even though they are also paths of mpatha.
    EXPECT_EQ(namesOf(KxDeviceTree::getAllDevices(KxDevice::DISK_SCSI, &error)),
              (std::vector<std::string>{"/dev/sdc", "/dev/sdd", "/dev/sde"}));
    EXPECT_EQ(namesOf(KxDeviceTree::getAllDevices(KxDevice::PARTITION, &error)),
              (std::vector<std::string>{"/dev/nvme0n1p1", "/dev/sdc1", "/dev/sdc2"}));
    // The LVM volume is a device-mapper device too, but does not count as multipath.
    std::list<SP<KxDevice>> multipath = KxDeviceTree::getAllDevices(KxDevice::DISK_MPIO, &error);
    ASSERT_EQ(namesOf(multipath), std::vector<std::string>{"/dev/mapper/mpatha"});
    std::vector<std::string> paths;
    for (const SP<KxDevice>& path : multipath.front()->getChildren())
        paths.push_back(path->getName());
    EXPECT_EQ(paths, (std::vector<std::string>{"/dev/sdd", "/dev/sde"}));
    EXPECT_FALSE(error.IsError());
}

TEST(HostDeviceTree, PartitionRecordsComeFromSysfs)
{
    Host host;
    CRoError error;
    SP<KxDevice> disk = KxDeviceTree::getDevice("/dev/sdc", &error);
    ASSERT_TRUE(disk);
    EXPECT_EQ(disk->getType(), KxDevice::DISK_SCSI);
    KxDevicePartIface* parts = disk->getInterface<KxDevicePartIface>();
    ASSERT_NE(parts, nullptr);
    std::list<KxPartInfo> list;
    // The return value is the number of partitions; layout1 holds the start and layout2 the
    // length, as given to the fixture.
    ASSERT_EQ(parts->getPartitions(list, &error, false), 2);
    ASSERT_EQ(list.size(), 2u);
    const KxPartInfo& first = list.front();
    EXPECT_STREQ(first.dev_name, "/dev/sdc1");
    EXPECT_EQ(first.part_number, 1u);
    EXPECT_EQ(first.layout1, 2048u);
    EXPECT_EQ(first.layout2, 409600u);
    EXPECT_EQ(first.layout3, 0u);
    EXPECT_EQ(first.major, 8u);
    EXPECT_EQ(first.minor, 33u);
    EXPECT_STREQ(list.back().dev_name, "/dev/sdc2");

    SP<KxDevice> partition = KxDeviceTree::getDevice("/dev/sdc1", &error);
    ASSERT_TRUE(partition);
    EXPECT_EQ(partition->getType(), KxDevice::PARTITION);
    KxDevicePartIface* own = partition->getInterface<KxDevicePartIface>();
    ASSERT_NE(own, nullptr);
    std::list<KxPartInfo> none;
    // A partition offers the same interface as its disk, but asking it for partitions fails with a
    // negative result and leaves the list empty; it serves to reach the parent.
    EXPECT_LT(own->getPartitions(none, &error, false), 0);
    EXPECT_TRUE(none.empty());
    SP<KxDevice> parent = own->getParentDevice(&error);
    ASSERT_TRUE(parent);
    EXPECT_STREQ(parent->getName(), "/dev/sdc");
    EXPECT_EQ(disk->getInterface<KxDeviceDiskInfoIface>(), nullptr);  // no array initiator id on this host
}

TEST(HostDeviceTree, MultipathThroughSysfsAndTheMultipathTools)
{
    Host host;
    KxMPIO mpio;
    CRoError error;
    // A path below a multipath device is not one itself. The null result is an ordinary answer,
    // not a failure: error is still clear further down.
    EXPECT_EQ(mpio.isMPIODevice("/dev/sdd", &error), nullptr);
    EXPECT_EQ(mpio.isMPIODevice("/dev/dm-2", &error), nullptr);  // device-mapper, not multipath
    MPIOVendor_Context* context = mpio.isMPIODevice("/dev/mapper/mpatha", &error);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(mpio.isMPIODevice("/dev/dm-1", &error), context);
    EXPECT_EQ(mpio.getUnderlyingDevices(context, "/dev/mapper/mpatha", &error),
              (std::list<std::string>{"/dev/sdd", "/dev/sde"}));
    EXPECT_EQ(mpio.deleteMPIODevice(context, "/dev/mapper/mpatha", &error), 0);
    EXPECT_EQ(mpio.refreshMPIO(context, &error), 0);
    EXPECT_FALSE(error.IsError());

    SP<KxDevice> device = KxDeviceTree::getDevice("/dev/mapper/mpatha", &error);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->getType(), KxDevice::DISK_MPIO);
    KxDeviceMpioIface* settings = device->getInterface<KxDeviceMpioIface>();
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->setFailIfNoPath(&error), 0);
    // The exact list also shows that the lookups above ran no command. The tools get the bare map
    // name, "mpatha", without /dev/mapper/.
    EXPECT_EQ(host.runner.calls(), (Calls{{"multipath", "-f", "mpatha"},
                                          {"multipath", "-r"},
                                          {"dmsetup", "message", "mpatha", "0", "fail_if_no_path"}}));

    // Replaces the default success for this one command; its error text has to reach the caller
    // within the EIO error.
    host.runner.answer({"multipath", "-f", "mpatha"}, {1, "", "map in use"});
    EXPECT_EQ(mpio.deleteMPIODevice(context, "/dev/mapper/mpatha", &error), 1);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(error, EIO));
    EXPECT_NE(error.AsString().find("map in use"), std::string::npos) << error.AsString();
}

} // namespace
