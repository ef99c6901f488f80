#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "KXSnapOSUtilUNIX.h"
#include "platform/devices/ScsiTransport.h"

// Sends a real standard INQUIRY through SG_IO to the first SCSI device of the
// host that this process may open.
TEST(ScsiOnHost, AStandardInquiryReachesARealDevice)
{
    std::string device;
    for (const char* candidate : {"/dev/sg0", "/dev/sg1", "/dev/sda", "/dev/sdb", "/dev/sr0"}) {
        if (scsiTransport().probe(candidate).kind == ScsiProbe::Scsi) {
            device = candidate;
            break;
        }
    }
    if (device.empty())
        GTEST_SKIP() << "no SCSI device this process may open (needs /dev/sg* or /dev/sd* access)";
    KXSnapOSUtilUNIX util;
    unsigned char response[255];
    char error[256] = "";
    ASSERT_EQ(util.doSCSIInquiry(device.c_str(), 0, 0, response, sizeof(response), error, sizeof(error)), 1) << error;
    // Byte 4 is the additional length of the standard data: at least the
    // 31 bytes that carry vendor and product.
    EXPECT_GE(response[4], 31) << device;
}

TEST(ScsiOnHost, ANodeThatIsNoSCSIDeviceIsToldApart)
{
    EXPECT_EQ(scsiTransport().probe("/dev/null").kind, ScsiProbe::NotScsi);
    EXPECT_EQ(scsiTransport().probe("/dev/no-such-device").kind, ScsiProbe::Missing);
}
