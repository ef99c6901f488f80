#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "CaptureLog.h"
#include "FXErrorUtil.h"
#include "FakeScsiTransport.h"
#include "KxDeviceTree.h"
#include "KxException.h"
#include "LVM.h"

namespace {

// What this build answers for the host's device tree.
TEST(HostDeviceTree, GivesDevicesAndTheirScsiInterfaceOnly)
{
    FakeScsiTransport host;
    host.devices["/dev/sg3"] = FakeScsiTransport::Device();
    host.devices["/dev/loop7"].kind = ScsiProbe::NotScsi;

    CRoError error;
    SP<KxDevice> scsi = KxDeviceTree::getDevice("/dev/sg3", &error);
    ASSERT_TRUE(scsi);
    EXPECT_EQ(scsi->getType(), KxDevice::DISK_SCSI);
    EXPECT_NE(scsi->getInterface<KxDeviceScsiIface>(), nullptr);
    EXPECT_EQ(scsi->getInterface(kKxDeviceScsiIface), scsi->getInterface<KxDeviceScsiIface>());
    EXPECT_EQ(scsi->getInterface<KxDevicePartIface>(), nullptr);
    EXPECT_EQ(scsi->getInterface(nullptr), nullptr);
    SP<KxDevice> plain = KxDeviceTree::getDevice("/dev/loop7", &error);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->getInterface<KxDeviceScsiIface>(), nullptr);
    EXPECT_FALSE(KxDeviceTree::getDevice("/dev/none", &error));
    EXPECT_TRUE(FXErrorUtil::IsErrNo(error, ENODEV));

    struct Case {
        const char* operation;
        CRoError error;
    };
    Case cases[6] = {{"KxDeviceTree::getParentDevice", {}}, {"KxDeviceTree::getAllDevices", {}},
                     {"KxDeviceTree::delMultipathBlacklistExceptions", {}}, {"KxMPIO::isMPIODevice", {}},
                     {"KxMPIO::deleteMPIODevice", {}}, {"KxMPIO::refreshMPIO", {}}};
    KxMPIO mpio;
    EXPECT_FALSE(KxDeviceTree::getParentDevice("/dev/sdb1", &cases[0].error));
    EXPECT_TRUE(KxDeviceTree::getAllDevices(KxDevice::DISK_SCSI, &cases[1].error).empty());
    KxDeviceTree::delMultipathBlacklistExceptions({"/dev/sdb"}, &cases[2].error);
    EXPECT_EQ(mpio.isMPIODevice("/dev/dm-0", &cases[3].error), nullptr);
    EXPECT_EQ(mpio.deleteMPIODevice(nullptr, "/dev/dm-0", &cases[4].error), -1);
    EXPECT_EQ(mpio.refreshMPIO(nullptr, &cases[5].error), -1);
    for (const Case& c : cases) {
        EXPECT_TRUE(FXErrorUtil::IsErrNo(c.error, ENOTSUP)) << c.operation;
        EXPECT_NE(c.error.AsString().find(std::string(c.operation) + " is not in this build"), std::string::npos)
            << c.error.AsString();
    }
    CaptureLog log;
    std::vector<SP<KxDevice>> taken = KxDeviceTree::addMultipathBlacklistExceptions({"/dev/sdb", "/dev/sdc"});
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_FALSE(taken[0]);
    EXPECT_FALSE(taken[1]);
    EXPECT_TRUE(log.contains("KxDeviceTree::addMultipathBlacklistExceptions is not in this build"));
}

TEST(HostVolumeManagers, NoneIsBuiltIn)
{
    EXPECT_EQ(LVM::getByVendor("LVM2"), nullptr);
    EXPECT_EQ(LVM::getByLVDevice("/dev/vg0/lv0"), nullptr);
    EXPECT_THROW(LVM::getAllPVList(), KxException);
    CaptureLog log;
    EXPECT_FALSE(LVM_gpfs().mountFS("gpfs0", "", 1, true));
    EXPECT_FALSE(LVM_gpfs().unmountFS("gpfs0", true));
    EXPECT_FALSE(LVM_gpfs().suspendFS("gpfs0"));
    EXPECT_FALSE(LVM_gpfs().resumeFS("gpfs0"));
    EXPECT_FALSE(LVM_vxvm().rmDisks({"/dev/sdb"}, false));
    EXPECT_TRUE(log.contains("GPFS is not supported by this build [gpfs0]"));
    EXPECT_TRUE(log.contains("No volume manager is available in this build []"));
    for (const auto& line : log.lines())
        EXPECT_EQ(line.level, -1) << line.text;
}

} // namespace
