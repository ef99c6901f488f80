/*
 * Checks the host record text held in an SMMetaDataInfo, and the turning of NFS names into device
 * name text and back. A UNIXHostData reads its record's text when it is built and writes the text
 * anew on set, so the record has to outlive it, and the tests look at the record as well as at
 * get.
 */
#include <gtest/gtest.h>

#include <string>

#include "CaptureLog.h"
#include "FXErrorUtil.h"
#include "FakeAppManager.h"
#include "SMMetaDataInfo.h"
#include "unix/UNIXHostData.h"

namespace {

const std::string kHeader = "<metatype>HOSTINFO</metatype>";

SMMetaDataInfo recordOf(const std::string& a_text)
{
    SMMetaDataInfo record;
    record.setMetaDataType(10);
    record.setMetaData(a_text);
    return record;
}

// Keys come out sorted whatever the order of the calls, b is replaced and not doubled, and the one
// newline stays at the end.
TEST(UnixHostData, SetRewritesTheRecordInKeyOrder)
{
    SMMetaDataInfo record = recordOf(kHeader + "<b>1</b>\n");
    UNIXHostData data(record);
    EXPECT_EQ(data.get("b"), "1");
    EXPECT_EQ(data.get("missing"), "");
    data.set("st_uid", 0u);
    data.set("a", -3);
    data.set("b", "two");
    data.set("c", 9000000000L);
    // This is above the signed 64-bit maximum of 9223372036854775807, so it would come out
    // negative if it were written as signed.
    data.set("hostid", 18000000000000000000ul);
    EXPECT_EQ(record.getMetaData(), kHeader + "<a>-3</a><b>two</b><c>9000000000</c>"
                                              "<hostid>18000000000000000000</hostid><st_uid>0</st_uid>\n");
    EXPECT_EQ(record.getMetaDataType(), 10);
    UNIXHostData again(record);
    EXPECT_EQ(again.get("b"), "two");
}

TEST(UnixHostData, ReadsWhatItCanAndStopsQuietly)
{
    struct Case {
        std::string text;
        const char* key;
        const char* want;
    };
    // A value runs to the closing tag of its own key, so "/a<b>c" is read whole. For a repeated
    // key the later value wins, and text without the host header gives no keys.
    const Case kCases[] = {
        {kHeader + "<SourcePath>/a<b>c</SourcePath>\n", "SourcePath", "/a<b>c"},
        {kHeader + "\n<k>v</k>", "k", ""},                   // a newline first: no keys
        {kHeader + "<k>v</k>junk<j>w</j>", "j", "w"},        // skips to the next "<"
        {kHeader + "<k>v</k><j>w", "k", "v"},                // a damaged entry keeps what came before
        {kHeader + "<k>1</k><k>2</k>", "k", "2"},
        {"<metatype>OTHER</metatype><k>v</k>", "k", ""},
    };
    for (const Case& c : kCases) {
        SMMetaDataInfo record = recordOf(c.text);
        EXPECT_EQ(UNIXHostData(record).get(c.key), c.want) << c.text;
    }
    CaptureLog log;
    SMMetaDataInfo other = recordOf("something else");
    UNIXHostData data(other);
    EXPECT_TRUE(log.contains("unexpected meta data info 'something else'"));
}

TEST(UnixHostData, TheHostIdComesFromTheClientsProperties)
{
    FakeAppManager manager;
    manager.clientProperties[5] = {};
    manager.vmHosts[5] = {0, 77, ""};
    manager.clientProperties[6] = {};
    manager.vmHosts[6] = {3, 0, "no VM host"};
    manager.clientProperties[8] = {2, 0, "client gone"};

    SMMetaDataInfo record = recordOf(kHeader + "\n");
    UNIXHostData data(record);
    EXPECT_FALSE(data.setHostIdByAppId(5).IsError());
    EXPECT_EQ(data.get("hostid"), "77");

    SMMetaDataInfo untouched = recordOf(kHeader + "<k>v</k>\n");
    UNIXHostData other(untouched);
    // 6 fails at its VM host, 8 at its properties, and 9 has no entry in either table; each must
    // end in the same error and leave the record's text as it was.
    for (int client : {6, 8, 9}) {
        CRoError result = other.setHostIdByAppId(client);
        EXPECT_TRUE(FXErrorUtil::IsMM(result, 60622)) << client;
        EXPECT_NE(result.AsString().find("FAILED to obtain client (id"), std::string::npos) << result.AsString();
        EXPECT_EQ(untouched.getMetaData(), kHeader + "<k>v</k>\n");
    }
}

TEST(UnixNfsNames, RoundTripThroughTheDeviceNameText)
{
    struct Case {
        const char* name;
        const char* device;
    };
    // The cut is at the colon before the slash, not at the first colon: "fe80::1:/vol" has the
    // host "fe80::1", and "host:/a:b" keeps the second colon in its path.
    const Case kCases[] = {
        {"nfs1:/export/vol1", "{vektype:,type:nfs,lunuuid:/export/vol1,targethostname:nfs1}"},
        {"[fe80::1]:/vol", "{vektype:,type:nfs,lunuuid:/vol,targethostname:[fe80::1]}"},
        {"host:/a:b", "{vektype:,type:nfs,lunuuid:/a:b,targethostname:host}"},
        {"fe80::1:/vol", "{vektype:,type:nfs,lunuuid:/vol,targethostname:fe80::1}"},
        {"10.0.0.2:/", "{vektype:,type:nfs,lunuuid:/,targethostname:10.0.0.2}"},
    };
    for (const Case& c : kCases) {
        EXPECT_TRUE(NFSConvert::isNFSName(c.name)) << c.name;
        EXPECT_EQ(NFSConvert::getDeviceName(c.name), c.device) << c.name;
        EXPECT_EQ(NFSConvert::getMountDeviceName(c.device), c.name) << c.name;
    }
}

// A comma or closing brace ends a piece of the device name text, so a path holding one could not
// be read back.
TEST(UnixNfsNames, NamesTheTextCannotCarryGiveNothing)
{
    CaptureLog log;
    for (const char* name : {"host:/a,b", "host:/a}b", ":/vol", "host:", "plain"}) {
        log.clear();
        EXPECT_EQ(NFSConvert::getDeviceName(name), "") << name;
        ASSERT_FALSE(log.lines().empty()) << name;
        EXPECT_EQ(log.lines().back().level, -1);
    }
    // Called again because the loop cleared the log before each later name.
    EXPECT_TRUE(NFSConvert::getDeviceName("host:/a,b").empty());
    EXPECT_TRUE(log.contains("NFS path [/a,b] on host [host] holds ',' or '}'"));
}

TEST(UnixNfsNames, ReadingADeviceNameText)
{
    struct Case {
        const char* device;
        const char* name;
    };
    // Text without an opening brace comes back as it is; within braces both path and host are
    // needed, in either order.
    const Case kCases[] = {
        {"/dev/sdb", "/dev/sdb"},
        {"{lunuuid:/a,targethostname:h,lunuuid:/b}", "h:/b"},  // a later piece wins
        {"{vektype:,type:nfs,targethostname:h}", ""},
        {"{vektype:,type:nfs,lunuuid:/a", ""},                  // no closing brace
        {"{,,lunuuid:/a,,targethostname:h,}", "h:/a"},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(NFSConvert::getMountDeviceName(c.device), c.name) << c.device;
}

} // namespace
