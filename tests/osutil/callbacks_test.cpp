/*
 * Runs the query callbacks of KXSnapOSUtilUNIX against a scripted fake service, and once against a
 * local store read from two text files. The fixtures' handlers copy the members hosts, engines and
 * record at the time of each call, so a test sets up its case by changing a member, or sets a
 * handler to null to make that call fail. Most checks concern one convention: 0 for success, -1
 * for a failed lookup, otherwise the size in bytes that the caller's buffer needs, ending zero
 * included. The recorded server calls show which requests left the process and with which
 * arguments.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "ArrayData.h"
#include "CaptureLog.h"
#include "FakeMMSnapService.h"
#include "KXSnapOSUtilUNIX.h"
#include "MemoryConfigStore.h"
#include "SMArrayControllerInfo.h"
#include "SMControlHostInfo.h"
#include "SMSnapShotEngineInfo.h"
#include "SMVolSnapInfo.h"
#include "ScopedEnv.h"
#include "TempDir.h"

namespace {

SMControlHostInfo controlHost(const char* a_name, const char* a_arrayId)
{
    SMControlHostInfo host;
    host.setSMHostName(a_name);
    host.setSMArrayId(a_arrayId);
    return host;
}

SMSnapShotEngineInfo engine(int a_id, const char* a_vendor, int a_capabilities)
{
    SMSnapShotEngineInfo info;
    info.setSnapShotEngineId(a_id);
    info.setSnapVendorName(a_vendor);
    info.setCapabilitiesEx(a_capabilities);
    return info;
}

// The handlers capture this and read the members only when called, so tests may change hosts and
// engines after construction. Members are destroyed in reverse order, so the environment is
// restored last, after the utility and the fake are gone.
struct CallbackFixture : ::testing::Test {
    CallbackFixture()
    {
        server.onGetControlHostList = [this](std::vector<SMControlHostInfo>& a_list, const char*, MMSnapReply&) {
            a_list = hosts;
            return true;
        };
        server.onGetSnapShotEngineList = [this](std::vector<SMSnapShotEngineInfo>& a_list, int, MMSnapReply&) {
            a_list = engines;
            return true;
        };
    }

    // Null takes the variable out of the environment, so a setting in the developer's shell cannot
    // send these tests to the local store. Tests that want local mode nest a second ScopedEnv,
    // which ends with their own scope.
    ScopedEnv env{{"TRELVO_LOCAL_MODE", nullptr}};
    MemoryConfigStore config;
    FakeMMSnapService server;
    CaptureLog log;
    KXSnapOSUtilUNIX util;
    std::vector<SMControlHostInfo> hosts{controlHost("a", "A1"), controlHost("b", "B1"), controlHost("c", "C1")};
    std::vector<SMSnapShotEngineInfo> engines;
};

} // namespace

// A buffer that is too short and a missing buffer give the same answer: the size needed. "a,b,c"
// has 5 characters, so with its ending zero it needs 6.
TEST_F(CallbackFixture, TheServerListFollowsTheCallerBufferRule)
{
    struct Case {
        short length;
        bool buffer;
        int result;
        const char* text;
    };
    // Length 6 is the exact fit, 7 has one byte to spare, and 5 is one short and returns 6. The
    // last row offers a sufficient length but no buffer, and still returns 6.
    const Case kCases[] = {
        {6, true, 0, "a,b,c"}, {7, true, 0, "a,b,c"}, {5, true, 6, ""}, {6, false, 6, ""},
    };
    for (const Case& c : kCases) {
        // The filling makes a write visible: in the row with length 5 the buffer must come back as
        // an empty text, not with its z characters.
        char buffer[8] = "zzzzzzz";
        // Without this, a message logged by an earlier row could satisfy the check of a later one.
        log.clear();
        EXPECT_EQ(util.getArrayList("NetApp", ',', c.length, c.buffer ? buffer : nullptr), c.result) << c.length;
        if (c.buffer) {
            EXPECT_STREQ(buffer, c.text) << c.length;
        }
        if (c.result) {
            EXPECT_TRUE(log.contains("buffer is too small. needed 6, provided " + std::to_string(c.length)));
        }
    }
    // One handler serves both calls, so the different texts come from the field each call takes
    // from the hosts: the array id or the host name.
    char ids[16];
    EXPECT_EQ(util.getArrayListByID("NetApp", '|', sizeof(ids), ids), 0);
    EXPECT_STREQ(ids, "A1|B1|C1");
    EXPECT_EQ(util.getArrayListByName("NetApp", '|', sizeof(ids), ids), 0);
    EXPECT_STREQ(ids, "a|b|c");
}

// With no hosts to list, even a null buffer of length 0 counts as success, whereas the same null
// buffer is answered with a size once there are names to deliver.
TEST_F(CallbackFixture, AnEmptyServerListGivesAnEmptyText)
{
    hosts.clear();
    char buffer[4] = "zzz";
    EXPECT_EQ(util.getArrayList("", ',', 4, buffer), 0);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(util.getArrayList("", ',', 0, nullptr), 0);
    ASSERT_EQ(server.calls().size(), 2u);
    EXPECT_EQ(server.calls()[0].args, std::vector<std::string>{"(null)"});
}

// With its handler set to null, the fake answers with code -999, which ends up in the log while
// the caller sees only -1. The buffer is emptied on this failure, unlike in the record calls,
// which leave it as it was.
TEST_F(CallbackFixture, AFailedListLeavesAnEmptyText)
{
    server.onGetControlHostList = nullptr;
    char buffer[4] = "zzz";
    EXPECT_EQ(util.getArrayList("NetApp", ',', 4, buffer), -1);
    EXPECT_STREQ(buffer, "");
    EXPECT_TRUE(log.contains("getControlHostList failed: [-999:not scripted in the fake]"));
}

TEST_F(CallbackFixture, TheAddressLookupIsAskedOfTheServerEvenInLocalMode)
{
    ScopedEnv local{{"TRELVO_LOCAL_MODE", "1"}};
    // The host passed in carries the request as well as the answer: the control host id 7 and the
    // address type 2 travel in its fields, while the 3 arrives as the separate integer that the
    // fake records.
    server.onGetControlHostInfo = [](int, SMControlHostInfo& a_host, MMSnapReply&) {
        EXPECT_EQ(a_host.getControlHostId(), 7);
        EXPECT_EQ(a_host.getReserveField1(), 2);
        // The length 14 is 9 address characters, a zero byte and the 4 of "tail". Only the part
        // before the zero byte may reach the caller, so 10 bytes are enough.
        a_host.setReserveFieldStr(std::string("192.0.2.1\0tail", 14));
        return true;
    };
    char buffer[16];
    short length = 10;
    EXPECT_EQ(util.getArrayInfoByAddrType(7, 3, 2, buffer, length), 0);
    EXPECT_STREQ(buffer, "192.0.2.1");
    // One byte less than the address needs. The size comes back twice, as the result and in the
    // length variable, so a caller can allocate and call again.
    length = 9;
    EXPECT_EQ(util.getArrayInfoByAddrType(7, 3, 2, buffer, length), 10);
    EXPECT_EQ(length, 10);
    ASSERT_EQ(server.calls().size(), 2u);
    EXPECT_EQ(server.calls()[0].args, std::vector<std::string>{"3"});
}

// Covers the lookup itself and the two callbacks that deliver one engine field each, including
// what they leave in the caller's variables when they fail.
TEST_F(CallbackFixture, EnginesAreFoundByIdFirstInListOrder)
{
    // Id 12 appears twice on purpose: the first entry, Pure1, must win over the later one.
    engines = {engine(11, "NetApp", 64), engine(12, "Pure1", 5), engine(12, "Other", 6)};
    SMSnapShotEngineInfo found;
    // This free function is not handed a service, yet its request shows up in the calls of the
    // fixture's fake.
    ASSERT_TRUE(KXSO::getEngineByEngineID(12, found));
    EXPECT_EQ(found.getSnapVendorName(), "Pure1");
    EXPECT_EQ(server.calls()[0].args, std::vector<std::string>{"1"});
    int capabilities = 0;
    EXPECT_EQ(util.getEngineCapbltByEngineID(11, capabilities), 0);
    EXPECT_EQ(capabilities, 64);
    // The 9 is a marker: an unknown engine id must leave the caller's variable alone, so callers
    // have to check the result before using the value.
    capabilities = 9;
    EXPECT_EQ(util.getEngineCapbltByEngineID(99, capabilities), -1);
    EXPECT_EQ(capabilities, 9);
    char buffer[8] = "zzzzzzz";
    // "Pure1" needs 6 bytes, so 5 is one short. Here the buffer keeps its old content, whereas
    // getArrayList empties it in the same situation.
    EXPECT_EQ(util.getEngineVendorNameByEngineID(12, buffer, 5), 6);
    EXPECT_STREQ(buffer, "zzzzzzz");
    EXPECT_EQ(util.getEngineVendorNameByEngineID(12, nullptr, 6), 6);
    EXPECT_EQ(util.getEngineVendorNameByEngineID(12, buffer, 6), 0);
    EXPECT_STREQ(buffer, "Pure1");
    EXPECT_EQ(util.getEngineVendorNameByEngineID(99, buffer, 8), -1);
    // A failed request gives the same -1 as an unknown id just before; only the log tells the two
    // apart.
    server.onGetSnapShotEngineList = nullptr;
    EXPECT_EQ(util.getEngineVendorNameByEngineID(12, buffer, 8), -1);
    EXPECT_TRUE(log.contains("getSnapShotEngineList failed: [-999:not scripted in the fake]"));
}

// The text is a fixed sequence of label and value pairs, opened by "{," and closed by ",}".
// Changing a label, its order or these commas changes what callers receive.
TEST_F(CallbackFixture, TheEngineTextHasEveryLabelAndRawValues)
{
    // The vendor name contains both separators, a comma and a colon, and is written without
    // escaping. A reader of this text therefore cannot simply split it at commas.
    SMSnapShotEngineInfo full = engine(11, "Net,App:x", 64);
    full.setSnapEngineName("eng");
    full.setSnapEngineDLL("lib.so");
    full.setVersion("1.0");
    // A negative value shows that the flags are printed as a signed number.
    full.setSnapShotEngineFlags(-2);
    full.setReserveFieldStr("r");
    engines = {full, engine(12, "", 0)};
    char buffer[512];
    ASSERT_EQ(util.getEngineInfoByEngineID(11, buffer, sizeof(buffer)), 0);
    EXPECT_STREQ(buffer,
                 "{,SnapShotEngineId:11,SnapVendorName:Net,App:x,snapEngineName:eng,snapEngineDLL:lib.so,Version:1.0,"
                 "SnapEngineExePath:,Capabilities:64,SnapShotEngineFlags:-2,SnapEngineType:0,"
                 "MountCacheExpiryInterval:0,MountStatusUpdateExpiryInterval:0,ReserveField1:0,ReserveField2:0,"
                 "ReserveField3:0,ReserveField4:0,strReserveField:r,}");
    // An engine without a vendor name keeps the label with nothing after it, so the sequence of
    // labels does not depend on the data.
    ASSERT_EQ(util.getEngineInfoByEngineID(12, buffer, sizeof(buffer)), 0);
    std::string text = buffer;
    EXPECT_NE(text.find("SnapVendorName:,snapEngineName:"), std::string::npos);
    // The length covers the characters but not the ending zero, so the call must ask for exactly
    // one byte more.
    short length = static_cast<short>(text.size());
    EXPECT_EQ(util.getEngineInfoByEngineID(12, buffer, length), length + 1);
}

// The process's local store is loaded once, on first use: everything local
// is tested in this one test.
TEST(CallbackLocalStore, ArraysAndEnginesComeFromTheLocalStore)
{
    TempDir dir;
    std::string arrays = dir.path() + "/arrays.txt";
    std::string engines = dir.path() + "/engines.txt";
    // The host records stand between a start and an end marker, one per line, as labelled fields.
    // They carry just four fields; the rest of the record text checked below has to come from
    // defaults.
    std::ofstream(arrays) << "[[FILERS_START]]\n{hostid:3,hostName:a,vendorName:V,arrayId:A1}\n"
                             "{hostid:4,hostName:b,vendorName:V,arrayId:B1}\n"
                             "{hostid:5,hostName:c,vendorName:V,arrayId:C1}\n[[FILERS_END]]\n";
    // Engine records have no labels, so position decides the meaning: the first value is the id
    // and the fourth is the DLL name checked below.
    std::ofstream(engines) << "[[ENGINES_START]]\n{11,NetApp,NetApp ONTAP,libnetapp.so,1.0,/opt/bin,64,2,1,30,60,1,2,3,4,"
                              "spare,101}\n[[ENGINES_END]]\n";
    // The variables must be set before the first getInstance call, because the store reads the
    // files only once.
    ScopedEnv env{{"TRELVO_LOCAL_MODE", "1"},
                  {"KXSNAP_ARRAY_DBFILE", arrays.c_str()},
                  {"KXSNAP_ENGINE_DBFILE", engines.c_str()}};
    // If another test in this process has already triggered the loading, the files above are never
    // read and the checks below would fail for a reason unrelated to the code, hence the skip.
    if (ArrayData::getInstance().getEngineList().empty())
        GTEST_SKIP() << "this process built its local store before; run the test on its own";
    FakeMMSnapService server;
    KXSnapOSUtilUNIX util;

    // The local list ends with a separator, unlike the server's. "a,b,c," has 6 characters and
    // needs 7 bytes, so a length of 6 is refused here although it suffices for the server's list.
    char buffer[8] = "zzzzzzz";
    EXPECT_EQ(util.getArrayList("V", ',', 7, buffer), 0);
    EXPECT_STREQ(buffer, "a,b,c,");
    EXPECT_EQ(util.getArrayList("V", ',', 6, buffer), 7);

    SMSnapShotEngineInfo found;
    ASSERT_TRUE(KXSO::getEngineByEngineID(11, found));
    EXPECT_EQ(found.getSnapEngineDLL(), "libnetapp.so");

    // A host known only to the local store: no address, port or flags.
    char record[512];
    short length = sizeof(record);
    // Fields that the file does not give are written as 0 or left empty, but their labels stay.
    // The three lookups, by name, array id and host id, must produce the identical text.
    const char kLocalRecord[] =
        "{hostid:4,engineId:0,portNumber:0,hostFlags:0,hostStatus:0,hostOption:0,sourceId:0,vendorName:V,"
        "arrayId:B1,hostIp:,hostName:b,hostUserName:,hostPassword:,engineName:,deviceGroupName:,reserve1:0,"
        "reserve2:0,reserve3:}";
    ASSERT_EQ(util.getArrayInfo("b", record, length), 0);
    EXPECT_STREQ(record, kLocalRecord);
    ASSERT_EQ(util.getArrayInfoByID("B1", record, length), 0);
    EXPECT_STREQ(record, kLocalRecord);
    ASSERT_EQ(util.getControlHostInfoByID(4, record, length), 0);
    EXPECT_STREQ(record, kLocalRecord);
    // Created only now, so the captured lines belong to the three failing lookups that follow.
    CaptureLog log;
    EXPECT_EQ(util.getArrayInfo("zz", record, length), -1);
    EXPECT_EQ(util.getArrayInfoByID("ZZ", record, length), -1);
    EXPECT_EQ(util.getControlHostInfoByID(99, record, length), -1);
    EXPECT_TRUE(log.contains("getControlHostInfo failed: [zz] not found in local database."));
    EXPECT_TRUE(log.contains("getControlHostInfoByArrayId failed: [ZZ] not found in local database."));
    EXPECT_TRUE(log.contains("getControlHostInfoById failed: ControlHostId [99] not found in local database."));
    // Everything up to here, failures included, was answered without asking the server; a local
    // miss does not fall back to it.
    EXPECT_TRUE(server.calls().empty());

    // The lookup with a lookup type of its own asks the server in local mode too.
    util.getArrayInfoExByHostId(4, 3, record, length);
    // The result of the call above is ignored because no handler is scripted for it. What counts
    // is that the number of recorded calls went from 0 to 1.
    ASSERT_EQ(server.calls().size(), 1u);
    EXPECT_EQ(server.calls()[0].name, "getControlHostInfo");
}

TEST_F(CallbackFixture, ConfigurationValuesAreAlwaysAskedOfTheServer)
{
    ScopedEnv local{{"TRELVO_LOCAL_MODE", "1"}};
    // Answering 4 for one key and 0 for others proves that the key reaches the server unchanged.
    server.onGetArrayConfigValueInt = [](int, const std::string& a_key, int& a_value, MMSnapReply&) {
        a_value = a_key == "nRetries" ? 4 : 0;
        return true;
    };
    // String values take another route than integers: the server fills a job object with
    // configurations, and the callback then looks the key up in it. A missing key is therefore a
    // failed lookup after a successful request.
    server.onGetArrayConfigsForJob = [](int a_id, SMVolSnapInfo& a_configs, MMSnapReply&) {
        a_configs.updateArrayConfigValueStr(0, "sNine", "123456789", 0, a_id);
        a_configs.updateArrayConfigValueStr(0, "sTen", "1234567890", 0, a_id);
        return true;
    };
    int value = 0;
    EXPECT_EQ(util.getArrayConfigValueInt(7, 1, "nRetries", value), 0);
    EXPECT_EQ(value, 4);
    // The second argument changes from 1 to 99 and the answer stays the same. The comparison of
    // the first two recorded calls confirms that this argument is not sent.
    EXPECT_EQ(util.getArrayConfigValueInt(7, 99, "nRetries", value), 0);

    // Two bytes larger than the length announced to the calls.
    char buffer[12];
    short length = 10;
    EXPECT_EQ(util.getArrayConfigValueStr(7, 0, "sNine", buffer, length), 0);
    EXPECT_STREQ(buffer, "123456789");
    EXPECT_EQ(length, 10);
    // Filled so that zeroing can be seen: "1234567890" needs 11 bytes, and the call with length 10
    // has to clear those 10 bytes while reporting 11.
    std::memset(buffer, 'x', sizeof(buffer));
    EXPECT_EQ(util.getArrayConfigValueStr(7, 0, "sTen", buffer, length), 11);
    EXPECT_EQ(length, 11);
    EXPECT_EQ(std::count(buffer, buffer + 10, 0), 10);
    // The refused call raised the variable to 11, so it is set back before it is used again.
    length = 10;
    EXPECT_EQ(util.getArrayConfigValueStr(7, 0, "sMissing", buffer, length), -1);
    EXPECT_TRUE(log.contains("volSnapInfo: getArrayConfigValueStr failed"));
    EXPECT_EQ(server.calls()[0].args, (std::vector<std::string>{"7", "nRetries"}));
    EXPECT_EQ(server.calls()[1], server.calls()[0]);
}

TEST_F(CallbackFixture, ControllersAreAppendedAndUpdatesSent)
{
    server.onGetArrayControllerList = [](int, std::vector<SMArrayControllerInfo>& a_list, std::string&,
                                         MMSnapReply&) {
        for (const char* name : {"ma1", "ma2", "ma3"}) {
            SMArrayControllerInfo controller;
            controller.setClientName(name);
            a_list.push_back(controller);
        }
        return true;
    };
    server.onUpdateArrayConfigValueInt = [](int, const char*, int, int, MMSnapReply&) { return true; };
    // The names already present must survive, since controllers are added behind them.
    std::vector<std::string> clients{"x", "y"};
    std::string text = "filter";
    EXPECT_TRUE(util.getActiveArrayControllers(7, clients, text, 5));
    EXPECT_EQ(clients, (std::vector<std::string>{"x", "y", "ma1", "ma2", "ma3"}));
    EXPECT_EQ(server.calls()[0].args, (std::vector<std::string>{"7", "filter", "0", "0", "0", "5"}));
    // The 42 is missing from the arguments the fake records next: only the id, key, value and last
    // argument are sent.
    EXPECT_EQ(util.updateArrayConfigValueInt(7, 42, "nRetries", 3, 1), 0);
    EXPECT_EQ(server.calls()[1].args, (std::vector<std::string>{"7", "nRetries", "3", "1"}));

    server.onUpdateArrayConfigValueInt = nullptr;
    EXPECT_EQ(util.updateArrayConfigValueInt(7, 42, "nRetries", 3, 1), -1);
    EXPECT_TRUE(log.contains("volSnapInfo: updateArrayConfigValueInt failed"));
}

// Both calls are refused before any request is made, one with false and the other with -1, as
// their result types demand.
TEST_F(CallbackFixture, LocalModeRefusesUpdatesAndControllerLists)
{
    ScopedEnv local{{"TRELVO_LOCAL_MODE", ""}};
    std::vector<std::string> clients;
    std::string text;
    EXPECT_FALSE(util.getActiveArrayControllers(7, clients, text, 0));
    EXPECT_EQ(util.updateArrayConfigValueInt(7, 0, "nRetries", 3, 1), -1);
    EXPECT_TRUE(server.calls().empty());
    EXPECT_TRUE(log.contains("This method is not supported in LOCAL mode"));
}

namespace {

// The source of kNetAppText below: a value changed here has to change there too. No password is
// set, so the record can be written without decoding one.
SMControlHostInfo netAppHost()
{
    SMControlHostInfo host;
    host.setControlHostId(7);
    host.setSnapShotEngineId(12);
    host.setSMHostPortNumber(443);
    host.setSMHostFlags(32);
    host.setSnapVendorName("NetApp");
    host.setSMArrayId("array01");
    host.setSMHostIP("192.0.2.10");
    host.setSMHostName("filer1");
    host.setSMHostUserName("admin");
    host.setSnapShotEngineName("naseng");
    host.setReserveFieldStr("r3");
    return host;
}

// The three lookups return the same record whatever key is asked for, so whether the right key was
// sent can be seen only in the recorded calls.
struct RecordFixture : CallbackFixture {
    RecordFixture()
    {
        server.onGetControlHostInfoByHostName = [this](const char*, SMControlHostInfo& a_host, MMSnapReply&) {
            a_host = record;
            return true;
        };
        // This copies the handler, so setting one of the two to null later does not affect the
        // other.
        server.onGetControlHostInfoByArrayId = server.onGetControlHostInfoByHostName;
        server.onGetControlHostInfo = [this](int, SMControlHostInfo& a_host, MMSnapReply&) {
            a_host = record;
            return true;
        };
    }
    SMControlHostInfo record = netAppHost();
};

// The closing brace is left off because the calls end the record in two ways: with a vServer
// field, or directly with the brace.
const char kNetAppText[] =
    "{hostid:7,engineId:12,portNumber:443,hostFlags:32,hostStatus:0,hostOption:0,sourceId:0,vendorName:NetApp,"
    "arrayId:array01,hostIp:192.0.2.10,hostName:filer1,hostUserName:admin,hostPassword:,engineName:naseng,"
    "deviceGroupName:,reserve1:0,reserve2:0,reserve3:r3";

} // namespace

TEST_F(RecordFixture, TheRecordCallsWriteTheControlHostsOwnRecord)
{
    char buffer[512];
    short length = sizeof(buffer);
    const std::string withVServer = std::string(kNetAppText) + ",vServer:192.0.2.10}";
    ASSERT_EQ(util.getArrayInfo("filer1", buffer, length), 0);
    // Comparing with a std::string compares the characters, not the pointer.
    EXPECT_EQ(buffer, withVServer);
    ASSERT_EQ(util.getArrayInfoByID("array01", buffer, length), 0);
    EXPECT_EQ(buffer, withVServer);
    ASSERT_EQ(util.getControlHostInfoByID(7, buffer, length), 0);
    EXPECT_EQ(buffer, withVServer);
    // The lookup with a type of its own leaves out the vServer field and passes the caller's 3 on,
    // where getControlHostInfoByID sends 1.
    ASSERT_EQ(util.getArrayInfoExByHostId(7, 3, buffer, length), 0);
    EXPECT_EQ(buffer, std::string(kNetAppText) + "}");
    // A successful call does not turn the length into the size used.
    EXPECT_EQ(length, static_cast<short>(sizeof(buffer)));

    std::vector<FakeMMSnapService::Call> calls = server.calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].args, std::vector<std::string>{"filer1"});
    EXPECT_EQ(calls[2].args, std::vector<std::string>{"1"});
    EXPECT_EQ(calls[3].args, std::vector<std::string>{"3"});
}

TEST_F(RecordFixture, TheRecordFollowsTheCallerBufferRule)
{
    char buffer[512];
    short length = sizeof(buffer);
    ASSERT_EQ(util.getArrayInfo("filer1", buffer, length), 0);
    // The size is measured from a successful call, so the cases stay right when the record text
    // changes.
    short needed = static_cast<short>(std::strlen(buffer) + 1);
    struct Case {
        short length;
        bool buffer;
        int result;
    };
    const Case kCases[] = {{needed, true, 0}, {static_cast<short>(needed - 1), true, needed}, {needed, false, needed}};
    for (const Case& c : kCases) {
        std::memset(buffer, 'x', sizeof(buffer));
        // Set anew for each case, because a refused call overwrites it with the size needed.
        length = c.length;
        EXPECT_EQ(util.getArrayInfo("filer1", c.buffer ? buffer : nullptr, length), c.result) << c.length;
        EXPECT_EQ(length, c.result ? needed : c.length);
        // A refused record call must not write even the first byte.
        if (c.result && c.buffer) {
            EXPECT_EQ(buffer[0], 'x');
        }
    }
}

// Each failure leaves both the -1 and the caller's old text, so nobody mistakes a half-written
// record for an answer.
TEST_F(RecordFixture, LookupFailuresAreLoggedAndGiveMinusOne)
{
    server.onGetControlHostInfoByHostName = nullptr;
    server.onGetControlHostInfoByArrayId = nullptr;
    server.onGetControlHostInfo = nullptr;
    char buffer[16] = "keep";
    short length = sizeof(buffer);
    EXPECT_EQ(util.getArrayInfo("filer1", buffer, length), -1);
    EXPECT_EQ(util.getArrayInfoByID("array01", buffer, length), -1);
    EXPECT_EQ(util.getControlHostInfoByID(7, buffer, length), -1);
    EXPECT_STREQ(buffer, "keep");
    EXPECT_TRUE(log.contains("getControlHostInfo failed: [-999:not scripted in the fake]"));
    EXPECT_TRUE(log.contains("getControlHostInfoByArrayId failed: [-999:not scripted in the fake]"));
}

// One field that cannot be decoded withholds the whole record instead of delivering it with a gap.
// The log names the host so the entry can be found, but must not repeat the stored password.
TEST_F(RecordFixture, AnUndecodablePasswordDeliversNoText)
{
    record.setSMHostPassword("not-a-cipher-text");
    char buffer[512] = "keep";
    short length = sizeof(buffer);
    EXPECT_EQ(util.getArrayInfo("filer1", buffer, length), -1);
    EXPECT_STREQ(buffer, "keep");
    EXPECT_TRUE(log.contains("Unable to decrypt encrypted password"));
    EXPECT_TRUE(log.contains("[filer1]"));
    for (const std::string& line : log.texts())
        EXPECT_EQ(line.find("not-a-cipher-text"), std::string::npos) << line;
}
