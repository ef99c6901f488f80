/*
 * Checks the text record that describes a storage array to a plug-in, from the writing side and
 * the reading side. KXSOSnapInfo builds it from the control host in the job, KXSOSnapInfov2 from
 * the array information a fake server returns, and ArrayRecordText does the formatting for either
 * source. Values are escaped when written, so reading takes two steps: parseJSONString finds the
 * raw value and deformatString removes the escapes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ArrayKeys.h"
#include "CaptureLog.h"
#include "FakeMMSnapService.h"
#include "KXSnapOSUtil.h"
#include "KXSOSnapInfo.h"
#include "KXSOSnapInfov2.h"
#include "ScopedEnv.h"
#include "SnapJob.h"
#include "SnapMsgXformer.h"
#include "engineinfo/ArrayRecordText.h"
#include "engineinfo/DescriptorText.h"

namespace {

// Field order and empty fields are part of the format: a value that is not set still leaves its
// name and colon, as in "hostPassword:,".
const char* kExample =
    "{hostid:7,engineId:12,portNumber:443,hostFlags:8,hostStatus:0,hostOption:0,sourceId:0,vendorName:NetApp,"
    "arrayId:array01,hostIp:192.0.2.10,hostName:filer1,hostUserName:admin,hostPassword:,engineName:naseng,"
    "deviceGroupName:,reserve1:0,reserve2:0,reserve3:,vServer:192.0.2.10}";

// Differs from the first example only by uniqueId, between deviceGroupName and reserve1.
const char* kExampleV2 =
    "{hostid:7,engineId:12,portNumber:443,hostFlags:8,hostStatus:0,hostOption:0,sourceId:0,vendorName:NetApp,"
    "arrayId:array01,hostIp:192.0.2.10,hostName:filer1,hostUserName:admin,hostPassword:,engineName:naseng,"
    "deviceGroupName:,uniqueId:u-01,reserve1:0,reserve2:0,reserve3:,vServer:192.0.2.10}";

// Snapshot 7 on engine 12 bound to array number 7.
SMVolSnapInfo exampleJob()
{
    // The basic job already holds snapshot 7, which snapOf needs; the setters then change it
    // inside the job.
    SMVolSnapInfo job = SnapJob::basic();
    SnapJob::snapOf(job, 7).setSnapShotEngineId(12);
    SnapJob::snapOf(job, 7).setControlHostId(7);
    return job;
}

class ArrayRecordTextTest : public ::testing::Test {
protected:
    ScopedEnv env{{"TRELVO_LOCAL_MODE", nullptr}};
    ArrayKeys keys;
    CaptureLog log;
    FakeMMSnapService server;
};

TEST_F(ArrayRecordTextTest, FirstObjectWritesTheExampleByteForByte)
{
    SMVolSnapInfo job = exampleJob();
    // The host is placed in the job itself, so the record can be made without asking the server;
    // the empty call list at the end proves that.
    job.addControlHost(SnapJob::netAppHost());
    job.addMetaData(SnapJob::metaData(0, 5, 7, 45, "configs"), true);
    KXSOSnapInfo info(job, 7, EvEvent(812));
    char buffer[1024];
    short len = sizeof(buffer);
    ASSERT_EQ(info.getArrayInfo(buffer, len), 0);
    EXPECT_STREQ(buffer, kExample);
    EXPECT_TRUE(server.calls().empty());
}

TEST_F(ArrayRecordTextTest, DefaultObjectWritesTheExampleWithItsUniqueId)
{
    // This job carries no control host, so the data has to come from this handler, which must be
    // installed before the record is requested. It converts the same example host, so only the
    // unique id sets the two records apart.
    server.onGetArrayInfo = [](const std::string&, QLArrayInfo& a, MMSnapReply&) {
        SnapMsgXformer::arraySM2QL(SnapJob::netAppHost(), a);
        a.setUniqueIdentifier("u-01");
        return true;
    };
    SMVolSnapInfo job = exampleJob();
    KXSOSnapInfov2 info(job, 7, EvEvent(812));
    std::string text;
    ASSERT_EQ(info.getArrayInfoByArrayNum(text), 0);
    EXPECT_EQ(text, kExampleV2);
}

TEST_F(ArrayRecordTextTest, VServerOnlyForNetAppWithFlag8Or32)
{
    struct Case { const char* vendor; int flags; bool vServer; };
    // The flags are tested as bits: 40 is 32 + 8 and counts, 16 has neither bit and does not. The
    // vendor name is compared with case, so "netapp" with flag 8 gets no vServer.
    const Case cases[] = {{"NetApp", 8, true},  {"NetApp", 32, true}, {"NetApp", 40, true},
                          {"NetApp", 16, false}, {"netapp", 8, false}, {"NETAPP", 32, false}};
    for (const Case& c : cases) {
        SMControlHostInfo host = SnapJob::netAppHost();
        host.setSnapVendorName(c.vendor);
        host.setSMHostFlags(c.flags);
        std::string text = ArrayRecordText::fromControlHost(host, 12, "");
        // The closing brace in the searched text also requires vServer to be the last field.
        EXPECT_EQ(text.find(",vServer:192.0.2.10}") != std::string::npos, c.vServer) << c.vendor << c.flags;

        QLArrayInfo array;
        array.setVendorName(c.vendor);
        array.setHostFlags(static_cast<unsigned>(c.flags));
        array.setHostIP("192.0.2.10");
        text = ArrayRecordText::fromArrayInfo(array, 12, "");
        EXPECT_EQ(text.find(",vServer:192.0.2.10}") != std::string::npos, c.vServer) << c.vendor << c.flags;
        // The unique id depends on the vendor alone: NetApp with flags 16 has the field though it
        // has no vServer. No id was set on this array, so the field is written even when it has no
        // value.
        EXPECT_EQ(text.find(",uniqueId:") != std::string::npos, std::strcmp(c.vendor, "NetApp") == 0);
    }
}

TEST_F(ArrayRecordTextTest, TextValuesReadBackThroughTheReverseEscaping)
{
    SMControlHostInfo host = SnapJob::netAppHost();
    // Mixes the characters that get a backslash, namely comma, closing brace, slash, backslash,
    // quote and tab, with a colon and an opening brace, which are written unchanged.
    host.setSMHostName("a,b:{c}/d\\e\"f\tg");
    host.setReserveField1(-4);
    std::string text = ArrayRecordText::fromControlHost(host, 12, "p/w,x}y");
    // "," and "}" in a value get a backslash too, so a reader that ends
    // values at an unescaped separator reads them whole.
    EXPECT_NE(text.find(",hostName:a\\,b:{c\\}\\/d\\\\e\\\"f\\tg,hostUserName:"), std::string::npos) << text;
    EXPECT_NE(text.find(",hostPassword:p\\/w\\,x\\}y,"), std::string::npos) << text;
    EXPECT_NE(text.find(",reserve1:-4,"), std::string::npos);
    EXPECT_EQ(deformatString("a\\,b:{c\\}\\/d\\\\e\\\"f\\tg"), "a,b:{c}/d\\e\"f\tg");
    EXPECT_EQ(deformatString("p\\/w\\,x\\}y"), "p/w,x}y");
}

// A plug-in reads the record with parseJSONString and takes the escapes away
// with deformatString: a password holding "," and "}" arrives whole.
TEST_F(ArrayRecordTextTest, APasswordWithSeparatorsReadsBackWhole)
{
    const std::string password = "pw,CNRYz7}x:y";
    SMVolSnapInfo job = exampleJob();
    SMControlHostInfo host = SnapJob::netAppHost();
    {
        // The host record holds the password encrypted, while the plug-in's record shows it in
        // clear. This short-lived object only produces the stored form, before the host is added
        // to the job.
        KXSOSnapInfo sealer(job, 7, EvEvent(812));
        std::string stored;
        ASSERT_TRUE(sealer.encrypt(password, stored));
        host.setSMHostPassword(stored);
    }
    job.addControlHost(host);
    job.addMetaData(SnapJob::metaData(0, 5, 7, 45, "configs"), true);
    KXSOSnapInfo info(job, 7, EvEvent(812));
    char buffer[1024];
    short len = sizeof(buffer);
    ASSERT_EQ(info.getArrayInfo(buffer, len), 0);
    EXPECT_NE(std::string(buffer).find(",hostPassword:pw\\,CNRYz7\\}x:y,engineName:"), std::string::npos) << buffer;
    std::string value;
    // The value comes back still escaped, as pw\,CNRYz7\}x:y, so deformatString must follow the
    // search and not precede it: unescaping the whole record first would bring back the
    // separators.
    ASSERT_TRUE(parseJSONString(buffer, "hostPassword", value));
    EXPECT_EQ(deformatString(value), password);
    // Reading the next field as well shows that the separators inside the password did not shift
    // where later fields begin.
    ASSERT_TRUE(parseJSONString(buffer, "engineName", value));
    EXPECT_EQ(value, "naseng");
}

// A "{" in a value is written as it is: it opens no field for the reader.
TEST_F(ArrayRecordTextTest, ABraceInAValueStartsNoField)
{
    SMControlHostInfo host = SnapJob::netAppHost();
    // The vendor name precedes the real hostIp field and looks like its start, so a reader that
    // accepted any opening brace as a field start would return the wrong address.
    host.setSnapVendorName("{hostIp:,");  // found by the fuzz target
    host.setSMHostUserName("admin{hostPassword:x");
    const std::string text = ArrayRecordText::fromControlHost(host, 12, "pw");
    std::string value;
    ASSERT_TRUE(parseJSONString(text, "hostIp", value));
    EXPECT_EQ(value, "192.0.2.10");
    // The user name likewise imitates a hostPassword field just before the real one; the expected
    // value is the password passed to fromControlHost.
    ASSERT_TRUE(parseJSONString(text, "hostPassword", value));
    EXPECT_EQ(value, "pw");
    ASSERT_TRUE(parseJSONString(text, "vendorName", value));
    EXPECT_EQ(deformatString(value), "{hostIp:,");
}

} // namespace
