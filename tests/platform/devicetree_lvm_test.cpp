/*
 * Checks what device tree, multipath and volume manager calls answer when a device, a tool or a
 * whole product is absent. The tests set up fakes for sysfs, the SCSI transport and the command
 * runner but pass none of them on, so these must exist before the first call that relies on them.
 * Results come back as null or failure values, with the reason in a CRoError or in the captured
 * log.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "CaptureLog.h"
#include "FXErrorUtil.h"
#include "FakeCommandRunner.h"
#include "FakeScsiTransport.h"
#include "SysFixture.h"
#include "KxDeviceTree.h"
#include "KxException.h"
#include "LVM.h"

namespace {

// Devices the host does not describe in sysfs: the SCSI probe alone.
TEST(HostDeviceTree, GivesDevicesAndTheirScsiInterface)
{
    SysFixture sys;
    FakeScsiTransport host;
    host.devices["/dev/sg3"] = FakeScsiTransport::Device();
    host.devices["/dev/loop7"].kind = ScsiProbe::NotScsi;

    CRoError error;
    SP<KxDevice> scsi = KxDeviceTree::getDevice("/dev/sg3", &error);
    ASSERT_TRUE(scsi);
    EXPECT_EQ(scsi->getType(), KxDevice::DISK_SCSI);
    EXPECT_NE(scsi->getInterface<KxDeviceScsiIface>(), nullptr);
    // Lookup by name and by type must lead to the same interface object.
    EXPECT_EQ(scsi->getInterface(kKxDeviceScsiIface), scsi->getInterface<KxDeviceScsiIface>());
    EXPECT_EQ(scsi->getInterface<KxDevicePartIface>(), nullptr);
    EXPECT_EQ(scsi->getInterface(nullptr), nullptr);
    SP<KxDevice> plain = KxDeviceTree::getDevice("/dev/loop7", &error);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->getInterface<KxDeviceScsiIface>(), nullptr);
    // Neither the fixture nor the fake transport was given this path, so the result is null and
    // the error ENODEV.
    EXPECT_FALSE(KxDeviceTree::getDevice("/dev/none", &error));
    EXPECT_TRUE(FXErrorUtil::IsErrNo(error, ENODEV));
}

TEST(HostDeviceTree, WithoutTheDeviceOrTheMultipathToolsOperationsSaySo)
{
    SysFixture sys;
    FakeCommandRunner runner;  // no multipath tools: every program is missing
    struct Case {
        const char* operation;
        CRoError error;
        int errnum;
        const char* text;
    };
    // Only isMPIODevice has no error to show: that a device is not multipath is a valid answer,
    // told by null alone.
    Case cases[4] = {{"getParentDevice", {}, ENODEV, "no such device /dev/sdb1"},
                     {"isMPIODevice", {}, 0, ""},
                     {"deleteMPIODevice", {}, ENODEV, "/dev/dm-0 is no multipath device"},
                     {"refreshMPIO", {}, ENOTSUP, "multipath is not installed on this host"}};
    KxMPIO mpio;
    EXPECT_FALSE(KxDeviceTree::getParentDevice("/dev/sdb1", &cases[0].error));
    EXPECT_EQ(mpio.isMPIODevice("/dev/dm-0", &cases[1].error), nullptr);
    EXPECT_EQ(mpio.deleteMPIODevice(nullptr, "/dev/dm-0", &cases[2].error), -1);
    EXPECT_NE(mpio.refreshMPIO(nullptr, &cases[3].error), 0);
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.IsError(), c.errnum != 0) << c.operation;
        if (c.errnum != 0) {
            EXPECT_TRUE(FXErrorUtil::IsErrNo(c.error, c.errnum)) << c.operation;
            EXPECT_NE(c.error.AsString().find(c.text), std::string::npos) << c.error.AsString();
        }
    }
    CRoError none;
    // Finding no device is an empty list, not an error.
    EXPECT_TRUE(KxDeviceTree::getAllDevices(KxDevice::DISK_SCSI, &none).empty());
    EXPECT_FALSE(none.IsError());

    // Blacklist exceptions are not kept here: nothing is done, and said.
    CaptureLog log;
    std::vector<SP<KxDevice>> taken = KxDeviceTree::addMultipathBlacklistExceptions({"/dev/sdb", "/dev/sdc"});
    // One entry comes back for each name asked, null where nothing was done.
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_FALSE(taken[0]);
    EXPECT_FALSE(taken[1]);
    KxDeviceTree::delMultipathBlacklistExceptions({"/dev/sdb"}, &none);
    EXPECT_FALSE(none.IsError());
    // Three device names were passed in two calls, so the notice is not repeated for each device.
    EXPECT_EQ(log.texts().size(), 2u);
    EXPECT_TRUE(log.contains("multipath blacklist exceptions are not kept on this host"));
    // Only the refresh got as far as running a program; the other operations answered without one.
    EXPECT_EQ(runner.calls(), (Calls{{"multipath", "-r"}}));
}

TEST(HostVolumeManagers, GpfsAndVxvmAreNotBuiltIn)
{
    EXPECT_EQ(LVM::getByVendor("GPFS"), nullptr);
    CaptureLog log;
    EXPECT_FALSE(LVM_gpfs().mountFS("gpfs0", "", 1, true));
    EXPECT_FALSE(LVM_gpfs().unmountFS("gpfs0", true));
    EXPECT_FALSE(LVM_gpfs().suspendFS("gpfs0"));
    EXPECT_FALSE(LVM_gpfs().resumeFS("gpfs0"));
    EXPECT_FALSE(LVM_vxvm().rmDisks({"/dev/sdb"}, false));
    EXPECT_TRUE(log.contains("GPFS is not supported by this build [gpfs0]"));
    // The brackets stay empty because rmDisks has no file system to name.
    EXPECT_TRUE(log.contains("VxVM is not supported by this build []"));
    for (const auto& line : log.lines())
        EXPECT_EQ(line.level, -1) << line.text;
}

} // namespace
