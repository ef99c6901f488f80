/*
 * Asks the running system, through real loop devices, whether a path is a whole disk or a
 * partition and which disk it belongs to. Each test skips with a reason if the host lacks what it
 * needs, then attaches an 8 MiB image and puts the resulting path to SysBlock, the device tree and
 * the partition name functions. One image is blank, the other gets a partition table before it is
 * attached.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <list>
#include <optional>
#include <string>

#include "KXSnapOSUtilUNIX.h"
#include "KxDeviceTree.h"
#include "LoopHost.h"
#include "linux/KXSOUtilLinux.h"
#include "linux/KXSOUtilUnix.h"
#include "platform/devices/SysBlock.h"

namespace {

// Without a slash rfind gives npos, and npos + 1 wraps to 0, so a bare name comes back whole.
std::string kernelName(const std::string& a_device) { return a_device.substr(a_device.rfind('/') + 1); }

bool sysfsHas(const std::string& a_name, const std::string& a_file)
{
    return std::ifstream("/sys/class/block/" + a_name + "/" + a_file).good();
}

// A one-entry MBR: a Linux partition from sector 2048 to the end of 8 MiB.
bool writeMbr(const std::string& a_image)
{
    // Opening for both reading and writing keeps the image's content and size; writing alone would
    // cut it to nothing.
    std::fstream image(a_image, std::ios::in | std::ios::out | std::ios::binary);
    const unsigned char entry[16] = {0x00, 0x20, 0x21, 0x00, 0x83, 0x00, 0x00, 0x00,
                                     0x00, 0x08, 0x00, 0x00, 0x00, 0x38, 0x00, 0x00};  // LBA 2048, 14336 sectors
    const unsigned char signature[2] = {0x55, 0xAA};
    // The first of four 16-byte entries starts at 446, and 446 + 4 * 16 = 510 is where the
    // signature follows.
    image.seekp(446);
    image.write(reinterpret_cast<const char*>(entry), sizeof entry);
    image.seekp(510);
    image.write(reinterpret_cast<const char*>(signature), sizeof signature);
    return image.good();
}

} // namespace

TEST(DeviceIdentityOnHost, ALoopDeviceIsAWholeDiskThatDeletionLeavesToItsOwner)
{
    const std::string lacks = loopHostLacks({"blockdev"});
    if (!lacks.empty())
        GTEST_SKIP() << lacks;
    LoopHost host;
    std::string error;
    const std::string image = host.image("whole.img", 8);
    const std::string device = host.attach(image, &error);
    ASSERT_FALSE(device.empty()) << error;
    const std::string name = kernelName(device);

    std::optional<BlockDevice> block = SysBlock::byPath(device);
    ASSERT_TRUE(block);
    EXPECT_EQ(block->major, 7u);
    EXPECT_EQ(block->partition, 0);
    EXPECT_FALSE(sysfsHas(name, "partition"));
    EXPECT_FALSE(block->scsiDelete);
    CRoError parentError;
    EXPECT_FALSE(KxDeviceTree::getParentDevice(device.c_str(), &parentError));
    // A leftover value shows that the function clears its output for a whole disk.
    std::string partition = "stale";
    EXPECT_TRUE(getPartitionInfo(device, partition, true));
    EXPECT_EQ(partition, "");
    // The disk's name ends in a digit, so a p keeps the number apart: loop0 and 3 give loop0p3.
    EXPECT_EQ(setPartitionInfo(device, "3", true), device + "p3");

    std::string converted;
    EXPECT_TRUE(ConvertCharToBlockDevice(device, converted));
    EXPECT_EQ(converted, device);

    KXSnapOSUtilUNIX util;
    EXPECT_FALSE(util.deleteDevice(device).IsError());
    EXPECT_TRUE(SysBlock::byPath(device)) << "the loop device stays attached";
    EXPECT_EQ(std::ifstream("/sys/block/" + name + "/loop/backing_file").good(), true);
}

TEST(DeviceIdentityOnHost, APartitionOfALoopDeviceIsFoundThroughSysfs)
{
    const std::string lacks = loopHostLacks({"partx"});
    if (!lacks.empty())
        GTEST_SKIP() << lacks;
    LoopHost host;
    std::string error;
    const std::string image = host.image("parted.img", 8);
    ASSERT_TRUE(writeMbr(image));
    // The table has to be in the image by now, because the kernel may scan for partitions while
    // attaching.
    const std::string device = host.attach(image, &error, true);
    ASSERT_FALSE(device.empty()) << error;
    const std::string part = device + "p1";
    if (!SysBlock::byPath(part))
        host.addPartitions(device, &error);  // the kernel did not read the table itself
    std::optional<BlockDevice> block = SysBlock::byPath(part);
    ASSERT_TRUE(block) << "no " << part << " after partx -a: " << error;
    EXPECT_EQ(block->major, 259u);
    EXPECT_EQ(block->partition, 1);
    EXPECT_EQ(block->disk, kernelName(device));
    EXPECT_EQ(block->start, 2048u);
    // 2048 + 14336 = 16384 sectors of 512 bytes, exactly the 8 MiB image; another image size needs
    // another table.
    EXPECT_EQ(block->size, 14336u);

    CRoError treeError;
    SP<KxDevice> parent = KxDeviceTree::getParentDevice(part.c_str(), &treeError);
    ASSERT_TRUE(parent) << treeError.AsString();
    EXPECT_EQ(std::string(parent->getName()), device);
    std::string partition;
    EXPECT_TRUE(getPartitionInfo(part, partition, false));
    EXPECT_EQ(partition, "1");
    EXPECT_EQ(setPartitionInfo(device, "1", false), part);
    // An empty number takes the suffix off again and undoes the line before.
    EXPECT_EQ(setPartitionInfo(part, "", false), device);
}
