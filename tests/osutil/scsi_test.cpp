/*
 * Checks how SCSI commands are built and sent, how inquiry data is read, and how devices are
 * grouped by vendor and product. A fake transport answers by device name and keeps what it was
 * sent, so the tests can compare command bytes without hardware. The tests climb from sendScsiCDB
 * through doSCSIInquiry to the calls that inquire whole lists. A device given as a VMware
 * descriptor takes another path: its inquiry data is decoded from hex text inside the descriptor
 * and nothing is sent.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "CaptureLog.h"
#include "FakeDeviceNodes.h"
#include "FakeScsiTransport.h"
#include "KXSnapOSUtilUNIX.h"
#include "SMVolSnapInfo.h"

namespace {

typedef std::vector<unsigned char> Bytes;

// A UNIX utility whose device list is scripted per vendor and whose
// pass-through records what reached it.
class ScsiUtil : public KXSnapOSUtilUNIX {
public:
    std::map<std::string, std::string> deviceLists;
    // Returned even though the buffer has been filled, so a test can pair a failure code with a
    // list that looks usable.
    int listResult = 0;
    std::vector<std::string> listedVendors;
    // While false, commands go on to the real UNIX implementation; while true, only the timeout is
    // noted and success is returned.
    bool spySend = false;
    int sentTimeout = 0;

    int getDeviceList(const char*, const char* a_vendor, char, int a_length, char* a_buffer) override
    {
        listedVendors.push_back(a_vendor);
        std::string list = deviceLists[a_vendor];
        std::strncpy(a_buffer, list.c_str(), static_cast<size_t>(a_length));
        return listResult;
    }
    int _sendScsiCDB(const char* a_device, void* a_cdb, int a_cdbLength, void* a_data, int a_dataLength, bool a_write,
                     bool a_read, void* a_sense, int a_senseLength, int a_timeout) override
    {
        if (!spySend)
            return KXSnapOSUtilUNIX::_sendScsiCDB(a_device, a_cdb, a_cdbLength, a_data, a_dataLength, a_write,
                                                  a_read, a_sense, a_senseLength, a_timeout);
        sentTimeout = a_timeout;
        return 0;
    }
};

// Writes two lowercase digits for each byte, so the letter A, 0x41, becomes 41. The loop variable
// is unsigned because a negative char would index before the digit table.
std::string hexOf(const std::string& a_text)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : a_text) {
        hex += kDigits[c >> 4];
        hex += kDigits[c & 0xF];
    }
    return hex;
}

// A VMware descriptor whose standard inquiry carries the given vendor and product.
std::string vmwareDevice(const std::string& a_name, const std::string& a_vendor, const std::string& a_product)
{
    // Eight zero bytes come first, so the vendor fills bytes 8 to 15 and the product bytes 16 to
    // 31, both padded with spaces. Names longer than 8 and 16 characters must not be passed, as
    // the subtraction would wrap around.
    std::string data(8, '\0');
    data += a_vendor + std::string(8 - a_vendor.size(), ' ');
    data += a_product + std::string(16 - a_product.size(), ' ');
    return "{idatype:vmware,name:" + a_name + ",standardinqury:" + hexOf(data) + "}";
}

} // namespace

TEST(SendScsiCDB, RefusesUnusableArgumentsWithoutTouchingTheDevice)
{
    FakeScsiTransport scsi;
    FakeDeviceNodes nodes;  // the UNIX pass-through looks the node up first
    nodes.addBlock("/dev/sdb", 8, 16);
    // Naming the entry creates it, which makes the device known with its default result.
    scsi.devices["/dev/sdb"];
    KXSnapOSUtilUNIX util;
    // Large enough for the 262 case below. Cut to one byte, 262 becomes 6, which is a length that
    // would be accepted.
    unsigned char cdb[300] = {0x12};
    unsigned char data[16];
    struct Case {
        const char* device;
        int cdbLength;
        void* data;
        int dataLength;
    };
    const Case kCases[] = {
        {nullptr, 6, data, 16}, {"a", 6, data, 16}, {"/dev/sdb", 5, data, 16},
        {"/dev/sdb", 6, data, 0}, {"/dev/sdb", 6, nullptr, 16},
        // a length the one-byte CDB length would wrap, a negative data length
        {"/dev/sdb", 262, data, 16}, {"/dev/sdb", 6, data, -1},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(util.sendScsiCDB(c.device, cdb, c.cdbLength, c.data, c.dataLength, false, true, nullptr, 0, 5),
                  -22)
            << (c.device ? c.device : "(null)") << " " << c.cdbLength << " " << c.dataLength;
    EXPECT_TRUE(scsi.sent().empty());

    // The same device and buffers with valid lengths do succeed, so the refusals above come from
    // the arguments and not from the set-up.
    EXPECT_EQ(util.sendScsiCDB("/dev/sdb", cdb, 6, data, 16, false, true, nullptr, 0, 5), 0);
    ASSERT_EQ(scsi.sent().size(), 1u);
}

TEST(SendScsiCDB, ATimeoutOfZeroBecomesTenAndTheCallersTimeoutReachesTheDevice)
{
    FakeScsiTransport scsi;
    FakeDeviceNodes nodes;  // the UNIX pass-through looks the node up first
    nodes.addBlock("/dev/sdb", 8, 16);
    scsi.devices["/dev/sdb"];
    ScsiUtil util;
    unsigned char cdb[6] = {0x12};
    unsigned char data[16];
    util.spySend = true;
    // Passes a timeout of 0 with the spy on, which shows the value after sendScsiCDB has replaced
    // it.
    util.sendScsiCDB("/dev/sdb", cdb, 6, data, 16, false, true, nullptr, 0, 0);
    EXPECT_EQ(util.sentTimeout, 10);

    // Back to the real path, to see that 42, the direction flags and the sense length arrive
    // unchanged.
    util.spySend = false;
    unsigned char sense[32];
    EXPECT_EQ(util.sendScsiCDB("/dev/sdb", cdb, 6, data, 16, true, false, sense, 32, 42), 0);
    ASSERT_EQ(scsi.sent().size(), 1u);
    EXPECT_EQ(scsi.sent()[0].timeout, 42);
    EXPECT_TRUE(scsi.sent()[0].write);
    EXPECT_FALSE(scsi.sent()[0].read);
    EXPECT_EQ(scsi.sent()[0].senseLength, 32);
}

TEST(SendScsiCDB, ASendFailureReturnsTheSendsError)
{
    FakeScsiTransport scsi;
    FakeDeviceNodes nodes;  // the UNIX pass-through looks the node up first
    nodes.addBlock("/dev/sdb", 8, 16);
    scsi.devices["/dev/sdb"].result = -5;
    scsi.devices["/dev/sdb"].error = "SCSI status 0x2";
    KXSnapOSUtilUNIX util;
    unsigned char cdb[6] = {0x12};
    unsigned char data[16];
    EXPECT_EQ(util.sendScsiCDB("/dev/sdb", cdb, 6, data, 16, false, true, nullptr, 0, 5), -5);
    // This node was never added, so the lookup fails before anything is sent and gives a code of
    // its own.
    EXPECT_EQ(util.sendScsiCDB("/dev/none", cdb, 6, data, 16, false, true, nullptr, 0, 5), -2);
}

// The expected bytes are the INQUIRY operation code 0x12, the flag that asks for a vital product
// data page, the page number, two bytes of length and a control byte. A length of 255 shows up as
// 0x00, 0xFF.
TEST(DoSCSIInquiry, SendsTheInquiryCdbForAVitalProductDataPage)
{
    FakeScsiTransport scsi;
    scsi.devices["/dev/sdc"].response = {0x00, 0x83, 0x00, 0x04};
    KXSnapOSUtilUNIX util;
    unsigned char response[255];
    char error[64] = "";
    ASSERT_EQ(util.doSCSIInquiry("/dev/sdc", 0x83, 1, response, 255, error, sizeof(error)), 1);
    ASSERT_EQ(scsi.sent().size(), 1u);
    // Copied rather than referenced, since the later inquiries add to the list it comes from.
    const FakeScsiTransport::Sent sent = scsi.sent()[0];
    EXPECT_EQ(sent.cdb, (Bytes{0x12, 0x01, 0x83, 0x00, 0xFF, 0x00}));
    EXPECT_EQ(sent.dataLength, 255);
    EXPECT_FALSE(sent.write);
    EXPECT_TRUE(sent.read);
    EXPECT_FALSE(sent.sense);
    EXPECT_EQ(sent.timeout, 10);
    EXPECT_EQ(response[1], 0x83);

    util.doSCSIInquiry("/dev/sdc", 0, 2, response, 255, error, sizeof(error));
    EXPECT_EQ(scsi.sent()[1].cdb, (Bytes{0x12, 0x00, 0x00, 0x00, 0xFF, 0x00}));

    // A larger buffer still asks for 255 bytes, not its length cut to a byte.
    unsigned char large[512];
    // The length 512 is 0x200, whose low byte is 0: cut to a byte, it would ask the device for no
    // data at all.
    ASSERT_EQ(util.doSCSIInquiry("/dev/sdc", 0x83, 1, large, 512, error, sizeof(error)), 1);
    EXPECT_EQ(scsi.sent()[2].cdb, (Bytes{0x12, 0x01, 0x83, 0x00, 0xFF, 0x00}));
}

TEST(DoSCSIInquiry, FailuresLeaveTheirReasonInTheErrorText)
{
    FakeScsiTransport scsi;
    scsi.devices["/dev/tape"].kind = ScsiProbe::NotScsi;
    scsi.devices["/dev/bad"].result = -5;
    scsi.devices["/dev/bad"].error = "check condition";
    KXSnapOSUtilUNIX util;
    unsigned char response[255];
    struct Case {
        const char* device;
        int length;
        const char* error;
    };
    // The rows follow the order of the checks: name, buffer, buffer size, device lookup, device
    // kind, sending. The device /dev/sdc is unknown to the transport, yet its rows report the
    // buffer, so the size is checked before the lookup.
    const Case kCases[] = {
        {"", 255, "Device name is empty."},
        {"/dev/sdc", 0, "SCSI Inquiry Response Buffer is empty"},
        {"/dev/sdc", 254, "SCSI Inquiry Response Buffer(size-254) is not sufficient. Required size-255"},
        {"/dev/none", 255, "Failed to get KxDevice for device[/dev/none]. Error:[No such file or directory]"},
        {"/dev/tape", 255, "/dev/tape is not SCSI device"},
        {"/dev/bad", 255, "Failed to send SCSI Inquiry for device[/dev/bad], caught exception:[check condition]"},
    };
    for (const Case& c : kCases) {
        char error[256] = "";
        std::memset(response, 0xAA, sizeof(response));
        EXPECT_EQ(util.doSCSIInquiry(c.device, 0, 0, response, c.length, error, sizeof(error)), 0) << c.device;
        EXPECT_STREQ(error, c.error);
    }
    // The short buffer was zeroed before it was refused.
    char error[256] = "";
    // Filled with another value first, so that zeros found afterwards can only come from the call.
    std::memset(response, 0xAA, sizeof(response));
    util.doSCSIInquiry("/dev/sdc", 0, 0, response, 254, error, sizeof(error));
    EXPECT_EQ(std::count(response, response + 254, 0), 254);
}

TEST(DoSCSIInquiry, TheErrorTextIsCutToTheGivenLength)
{
    KXSnapOSUtilUNIX util;
    unsigned char response[255];
    char error[16];
    std::memset(error, 'x', sizeof(error));
    // A limit of 10 leaves room for nine characters and the terminator, which gives "Device na";
    // the byte at index 10 must keep its x.
    EXPECT_EQ(util.doSCSIInquiry(nullptr, 0, 0, response, 255, error, 10), 0);
    EXPECT_STREQ(error, "Device na");
    EXPECT_EQ(error[10], 'x');
    // A null error buffer or a length of 0 is allowed: the call still fails with 0 and simply has
    // nowhere to put the text.
    EXPECT_EQ(util.doSCSIInquiry(nullptr, 0, 0, response, 255, nullptr, 10), 0);
    EXPECT_EQ(util.doSCSIInquiry(nullptr, 0, 0, response, 255, error, 0), 0);
}

TEST(DoSCSIInquiry, AVmwareDeviceIsDecodedFromItsDescriptor)
{
    FakeScsiTransport scsi;
    KXSnapOSUtilUNIX util;
    unsigned char response[255];
    char error[64] = "";
    ASSERT_EQ(util.doSCSIInquiry("{idatype:vmware,standardinqury:00010a}", 0, 0, response, 255, error, 64), 1);
    EXPECT_EQ(response[0], 0x00);
    EXPECT_EQ(response[1], 0x01);
    EXPECT_EQ(response[2], 0x0a);
    // The descriptor carries standard inquiry data only. Asking it for page 0x83 still succeeds,
    // but the response is all zeros.
    EXPECT_EQ(util.doSCSIInquiry("{idatype:vmware,standardinqury:00010a}", 0x83, 1, response, 255, error, 64), 1);
    EXPECT_EQ(std::count(response, response + 255, 0), 255);
    EXPECT_TRUE(scsi.sent().empty());
}

TEST(GetStdInqDetailsForVmWare, DecodesHexPairsAndAFinalLoneDigit)
{
    KXSnapOSUtilUNIX util;
    struct Case {
        const char* descriptor;
        int length;
        int result;
        Bytes bytes;
    };
    // Six digits make three bytes. Five also make three, the lone 2 becoming 0x02, so a buffer of
    // two bytes is too short for either. A pair that is not hex gives 0x00 and decoding goes on; a
    // descriptor without the field succeeds with a zeroed buffer.
    const Case kCases[] = {
        {"{idatype:vmware,standardinqury:0a1B2c}", 3, 1, {0x0a, 0x1b, 0x2c}},
        {"{idatype:vmware,standardinqury:0a1B2}", 3, 1, {0x0a, 0x1b, 0x02}},
        {"{idatype:vmware,standardinqury:0a1B2c}", 2, 0, {}},
        {"{idatype:vmware,standardinqury:0a1B2}", 2, 0, {}},
        {"{idatype:vmware,standardinqury:zz01}", 2, 1, {0x00, 0x01}},
        {"{idatype:vmware}", 4, 1, {0, 0, 0, 0}},
    };
    for (const Case& c : kCases) {
        Bytes buffer(static_cast<size_t>(c.length), 0xEE);
        EXPECT_EQ(util.getStdInqDetailsForVmWare(c.descriptor, buffer.data(), c.length), c.result) << c.descriptor;
        // After a refusal the content of the buffer is left open and not checked.
        if (c.result) {
            EXPECT_EQ(buffer, c.bytes) << c.descriptor;
        }
    }
}

TEST(IsDeviceVmWare, OnlyTheExactMarkCounts)
{
    KXSnapOSUtilUNIX util;
    // The comparison is case-sensitive, and the mark must be the value of a key named idatype, not
    // text inside the value of another key.
    const std::pair<const char*, bool> kCases[] = {
        {"{idatype:vmware,x:1}", true}, {"{idatype:VMware,x:1}", false}, {"/dev/sda", false},
        {"{name:idatype:vmware}", false},
    };
    for (const auto& c : kCases) {
        // Starts as the opposite of the expected answer, so a call that never writes the flag is
        // caught. The return value is true either way and says nothing about the device.
        bool flag = !c.second;
        EXPECT_TRUE(util.isDeviceVmWare(c.first, flag));
        EXPECT_EQ(flag, c.second) << c.first;
    }
}

TEST(InquireSCSIList, ModeZeroStoresStandardDataAndTheIdentityFields)
{
    FakeScsiTransport scsi;
    scsi.devices["/dev/sdb"].response = FakeScsiTransport::standardInquiry("VENDOR1", "PRODUCT-ONE", "DEVID-01");
    scsi.devices["/dev/sdc"].response = FakeScsiTransport::standardInquiry("VENDOR2", "PRODUCT-TWO");
    KXSnapOSUtilUNIX util;
    SMVolSnapInfo job;
    for (const char* device : {"/dev/sdb", "/dev/sdc"}) {
        SMSnapInfo snap;
        snap.setSnapSourceDevice(device);
        job.addSnap(snap, true);
    }
    ASSERT_TRUE(util.inquireSCSIList(job, 0));
    SMSnapInfo& first = *job.snapListBegin();
    // The field keeps its full width of 8 bytes with the trailing zero. The explicit length is
    // needed, as a string built from the literal alone would stop at that zero.
    EXPECT_EQ(first.getVendor(), std::string("VENDOR1\0", 8));
    EXPECT_EQ(first.getProduct(), std::string("PRODUCT-ONE\0\0\0\0\0", 16));
    EXPECT_EQ(first.getDevId(), "DEVID-01");
    ASSERT_NE(first.getResponse(0), nullptr);
    EXPECT_EQ(std::memcmp(first.getResponse(0) + 8, "VENDOR1", 7), 0);
    for (const auto& sent : scsi.sent())
        EXPECT_EQ(sent.cdb, (Bytes{0x12, 0x00, 0x00, 0x00, 0xFF, 0x00}));
}

TEST(InquireSCSIList, StopsAtTheFirstFailedInquiry)
{
    FakeScsiTransport scsi;
    scsi.devices["/dev/sdb"].response = FakeScsiTransport::standardInquiry("VENDOR1", "P");
    KXSnapOSUtilUNIX util;
    SMVolSnapInfo job;
    // The third snapshot names the same device as the first and would answer, so its empty vendor
    // shows that the loop stopped at the missing one.
    for (const char* device : {"/dev/sdb", "/dev/missing", "/dev/sdb"}) {
        SMSnapInfo snap;
        snap.setSnapSourceDevice(device);
        job.addSnap(snap, true);
    }
    EXPECT_FALSE(util.inquireSCSIList(job, 0));
    EXPECT_EQ(job.snapListBegin()->getVendor().substr(0, 7), "VENDOR1");
    EXPECT_EQ((job.snapListBegin() + 2)->getVendor(), "");
}

// In mode 1 the pages to ask for are those registered on the snapshot. Of 0x80, 0x83 and 0, page
// 0x83 already has data and is skipped, which leaves two commands.
TEST(InquireSCSIList, OtherModesAskTheListedPagesNotYetPresent)
{
    FakeScsiTransport scsi;
    scsi.devices["/dev/sdb"].response = {0x00, 0x80};
    KXSnapOSUtilUNIX util;
    SMVolSnapInfo job;
    SMSnapInfo snap;
    snap.setSnapSourceDevice("/dev/sdb");
    snap.newInquiry(0x80);
    snap.newInquiry(0x83);
    snap.newInquiry(0);
    unsigned char present[2] = {1, 2};
    snap.setInquiry(0x83, present, 2);
    job.addSnap(snap, true);

    ASSERT_TRUE(util.inquireSCSIList(job, 1));
    ASSERT_EQ(scsi.sent().size(), 2u);
    EXPECT_EQ(scsi.sent()[0].cdb, (Bytes{0x12, 0x01, 0x80, 0x00, 0xFF, 0x00}));
    // Page 0 goes out as a standard inquiry, without the page flag.
    EXPECT_EQ(scsi.sent()[1].cdb, (Bytes{0x12, 0x00, 0x00, 0x00, 0xFF, 0x00}));
    SMSnapInfo& stored = *job.snapListBegin();
    EXPECT_EQ(stored.getResponse(0x80)[1], 0x80);
    // Still the 2 stored beforehand, so data already present is not overwritten.
    EXPECT_EQ(stored.getResponse(0x83)[1], 2);
    // Unlike mode 0, this mode does not fill the identity fields, even though page 0 was asked
    // for.
    EXPECT_EQ(stored.getVendor(), "");
}

// The vendor's own list is not taken at its word: /dev/sdc is in the list for ACME but answers as
// OTHER, so it is left out. An empty product accepts any product of the vendor, which puts
// /dev/sdb in both groups.
TEST(GetDeviceListForVendorProductName, GroupsDevicesByInquiryVendorAndProduct)
{
    FakeScsiTransport scsi;
    scsi.devices["/dev/sda"].response = FakeScsiTransport::standardInquiry("ACME    ", "BOX-A           ");
    scsi.devices["/dev/sdb"].response = FakeScsiTransport::standardInquiry("ACME    ", "BOX-B           ");
    scsi.devices["/dev/sdc"].response = FakeScsiTransport::standardInquiry("OTHER   ", "BOX-A           ");
    ScsiUtil util;
    util.deviceLists["ACME    "] = "/dev/sda|/dev/sdb|/dev/sdc|";
    std::map<std::string, std::vector<std::string>> groups;
    // An entry the caller already had, which must survive the call.
    groups["keep"] = {"x"};
    std::set<std::pair<std::string, std::string>> pairs = {{"ACME    ", ""}, {"ACME    ", "BOX-B           "}};
    EXPECT_TRUE(util.getDeviceListForVendorProductName("host", pairs, groups));
    EXPECT_EQ(groups["ACME    |::|"], (std::vector<std::string>{"/dev/sda", "/dev/sdb"}));
    EXPECT_EQ(groups["ACME    |::|BOX-B           "], (std::vector<std::string>{"/dev/sdb"}));
    EXPECT_EQ(groups["keep"], (std::vector<std::string>{"x"}));
    // The caller's entry and one group for each pair; a group for OTHER would make it four.
    EXPECT_EQ(groups.size(), 3u);
}

TEST(GetDeviceListForVendorProductName, SplitsAtEverySeparatorButTheLast)
{
    FakeScsiTransport scsi;
    ScsiUtil util;
    // No device answers: every name reports an empty vendor, so the
    // empty vendor collects them all.
    util.deviceLists[""] = "a||b|";
    std::map<std::string, std::vector<std::string>> groups;
    util.getDeviceListForVendorProductName("host", {{"", ""}}, groups);
    // The doubled separator gives an empty name between a and b, but the one at the end adds
    // nothing after b.
    EXPECT_EQ(groups["|::|"], (std::vector<std::string>{"a", "", "b"}));
}

TEST(GetDeviceListForVendorProductName, AVmwareListKeepsEachDescriptorWhole)
{
    FakeScsiTransport scsi;
    scsi.devices["/dev/sdz"].response = FakeScsiTransport::standardInquiry("OTHER   ", "X");
    ScsiUtil util;
    std::string one = vmwareDevice("d1", "ACME", "BOX-A");
    std::string two = vmwareDevice("d2", "ACME", "BOX-B");
    // The two descriptors are joined by the usual separator, and each must come back complete, as
    // a name that can be inquired again.
    util.deviceLists["ACME    "] = one + "|" + two;
    util.deviceLists["OTHER   "] = "/dev/sdz";
    std::map<std::string, std::vector<std::string>> groups;
    // The pairs are held in sorted order, so the VMware list is handled before the plain one; this
    // shows that its special treatment does not carry over.
    util.getDeviceListForVendorProductName("host", {{"ACME    ", ""}, {"OTHER   ", ""}}, groups);
    EXPECT_EQ(groups["ACME    |::|"], (std::vector<std::string>{one, two}));
    // A later pair's list is split and inquired on its own.
    ASSERT_EQ(scsi.sent().size(), 1u);
    EXPECT_EQ(scsi.sent()[0].device, "/dev/sdz");
    EXPECT_EQ(groups["OTHER   |::|"], (std::vector<std::string>{"/dev/sdz"}));
}

TEST(GetDeviceListForVendorProductName, AFailedDeviceListAddsNothing)
{
    FakeScsiTransport scsi;
    scsi.devices["/dev/sda"].response = FakeScsiTransport::standardInquiry("ACME    ", "BOX-A");
    ScsiUtil util;
    util.deviceLists["ACME    "] = "/dev/sda";
    // The buffer still receives a device that would match, so the empty result shows that the list
    // is ignored once the listing fails. The overall call returns true all the same.
    util.listResult = -1;
    std::map<std::string, std::vector<std::string>> groups;
    CaptureLog log;
    EXPECT_TRUE(util.getDeviceListForVendorProductName("host", {{"ACME    ", ""}}, groups));
    EXPECT_TRUE(groups.empty());
    EXPECT_TRUE(scsi.sent().empty());
}
