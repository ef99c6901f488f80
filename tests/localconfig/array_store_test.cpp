/*
 * Checks a store of text records, each written as key:value fields between braces, first through
 * the field reader GetJsonVal and then through the look-ups built on such records. Tests that need
 * data load it through a fixture into a store of their own, while one test looks at the
 * process-wide instance. Look-ups go by name, array id or control host id, and results come back
 * in caller buffers, strings or filled structures. The last two tests run readers against a store
 * that is being changed, and their stop flag has to be set before the threads are joined.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "CaptureLog.h"
#include "LocalConfigTestSupport.h"
#include "SMControlHostInfo.h"

namespace {

// Holds the fields the control host test reads back. Look-ups return the stored text character for
// character, so the constant also serves as the expected result.
const char kCtl1[] =
    "{hostid:3,hostName:ctl1,vendorName:NetApp,arrayId:A1,hostUserName:admin,hostPassword:9c1f00aa,"
    "deviceGroupName:dg1,deviceGroupOnly:yes}";

// Gives each test a fresh store. Members are built in declaration order, so the environment is set
// before the store is constructed and restored only after it is destroyed.
class ArrayStore : public ::testing::Test {
protected:
    ScopedEnv m_env = noLocalFiles();
    TestStore m_store;

    void addAll(std::initializer_list<const char*> a_lines)
    {
        // A failed ASSERT leaves only this helper, not the calling test, which carries on with the
        // records added so far.
        for (const char* line : a_lines)
            ASSERT_EQ(m_store.AddToArrayDB(line, false), 0) << line;
    }
    // Two engines share one vendor, so a test can tell that the first one added is chosen (11, not
    // 12). The third gives a second vendor to match.
    void addEngines()
    {
        m_store.AddToEngineDB("{11,NetApp,NetApp ONTAP,libnetapp.so,1.0,,0,0,0,0,0,0,0,0,0,,101}");
        m_store.AddToEngineDB("{12,NetApp,NetApp Second,libnetapp2.so,2.0,,0,0,0,0,0,0,0,0,0,,102}");
        m_store.AddToEngineDB("{21,Unity,Unity Engine,libunity.so,3.1,,0,0,0,0,0,0,0,0,0,,201}");
    }
};

} // namespace

TEST(GetJsonVal, ReadsTheValueOfAFieldKey)
{
    struct Case {
        const char* data;
        const char* key;
        // When this is false the value column is not used, and the output must keep its old text.
        bool found;
        const char* value;
    };
    // Spaces around a key are ignored, but spaces inside a value are kept. A field with nothing
    // after the colon is found with an empty value, whereas a last field without its closing brace
    // is not found. Backslashes stay in the returned value: nothing is unescaped.
    const Case kCases[] = {
        {"{hostid:3,hostName:ctl1,vendorName:NetApp,arrayId:A1}", "arrayId", true, "A1"},
        {"{hostid:3,hostName:ctl1}", "hostid", true, "3"},
        {"{hostid:3}", "hostid", true, "3"},
        {"{hostid:3", "hostid", false, ""},
        {"{hostName: a b ,x:1}", "hostName", true, " a b "},
        {"{a:1, hostName :x}", "hostName", true, "x"},
        {"{hostName:,x:1}", "hostName", true, ""},
        // a key's characters inside an earlier value or a longer key do not count
        {"{hostName:x-arrayId,vendorName:NetApp,arrayId:A1}", "arrayId", true, "A1"},
        {"{hostName:x-arrayId,vendorName:NetApp}", "arrayId", false, ""},
        {"{hostidX:9,hostid:4}", "hostid", true, "4"},
        {"{hostName:ctl1}", "hostid", false, ""},
        {"{hostName:ctl1}", "", false, ""},
        // only a separator after an even run of backslashes ends a value or starts a key
        {"{hostPassword:pw\\,CNRYz7\\}x:y,hostid:1}", "hostPassword", true, "pw\\,CNRYz7\\}x:y"},
        {"{hostName:a\\,hostid:9,hostid:4}", "hostid", true, "4"},
        {"{hostName:a\\{hostid:9}", "hostid", false, ""},
        // only the text's first "{" starts a field
        {"{hostName:a{hostid:9,hostid:4}", "hostid", true, "4"},
        {"{hostPassword:pw\\\\,hostid:1}", "hostPassword", true, "pw\\\\"},
        {"{hostPassword:pw\\\\,hostid:1}", "hostid", true, "1"},
    };
    for (const Case& c : kCases) {
        // The preset text shows that a failed look-up does not clear the caller's string.
        std::string value = "untouched";
        EXPECT_EQ(GetJsonVal(c.data, c.key, value), c.found) << c.data << " " << c.key;
        EXPECT_EQ(value, c.found ? c.value : "untouched") << c.data << " " << c.key;
    }
}

// Naming a record file is not enough: with the local mode variable unset, the shared store loads
// nothing. An empty store still answers list requests with 0 and an empty string, while single
// look-ups fail and leave the output value alone.
TEST(ArrayStoreEnv, WithoutLocalModeTheProcessStoreIsEmpty)
{
    ScopedEnv env{{"TRELVO_LOCAL_MODE", nullptr}, {"KXSNAP_ARRAY_DBFILE", fixturePath("arrays.txt").c_str()}};
    ArrayData& store = ArrayData::getInstance();
    EXPECT_EQ(&store, &ArrayData::getInstance());
    std::string list = "x";
    EXPECT_EQ(store.getArrayList(std::string(), ',', false, list), 0);
    EXPECT_EQ(list, "");
    EXPECT_TRUE(store.getEngineList().empty());
    std::string data;
    EXPECT_EQ(store.getArrayInfo("ctl1", data), -1);
    int value = 5;
    EXPECT_FALSE(store.getArrayConfigValueInt(3, "SMCONFIG_NAME_USE_TUNNELING", value));
    EXPECT_EQ(value, 5);
}

// The length is both input and output, and it counts the terminating null. A 40-character record
// therefore needs 41: given 41 or more, the call returns 0 and leaves the length as it was. Given
// 40, zero or a negative length, it returns 41, stores 41 in the length and does not write to the
// buffer.
TEST_F(ArrayStore, CallerBufferRule)
{
    const std::string record = "{hostid:1,hostName:n1,vendorName:V,a:12}";  // 40 characters
    ASSERT_EQ(record.size(), 40u);
    addAll({record.c_str()});
    char buffer[64];
    struct Case {
        short given;
        short result;
        short lengthAfter;
    };
    const Case kCases[] = {{41, 0, 41}, {64, 0, 64}, {40, 41, 41}, {0, 41, 41}, {-5, 41, 41}};
    for (const Case& c : kCases) {
        // Refilled for each case, so that a copy left by an earlier success cannot hide a write
        // made by a failing call.
        std::memset(buffer, 'z', sizeof(buffer));
        short len = c.given;
        EXPECT_EQ(m_store.getArrayInfo("n1", buffer, len), c.result) << c.given;
        EXPECT_EQ(len, c.lengthAfter) << c.given;
        if (c.result == 0)
            EXPECT_STREQ(buffer, record.c_str());
        else
            EXPECT_EQ(buffer[0], 'z');
    }
    short len = 64;
    // A null buffer is answered with the needed size even though the given length would be enough,
    // so callers can ask for the size first.
    EXPECT_EQ(m_store.getArrayInfo("n1", nullptr, len), 41);
    len = 64;
    std::memset(buffer, 'z', sizeof(buffer));
    // An unknown key gives -1, which differs from the positive size of a short buffer, and neither
    // the length nor the buffer is changed.
    EXPECT_EQ(m_store.getArrayInfo("nope", buffer, len), -1);
    EXPECT_EQ(m_store.getArrayInfoById("nope", buffer, len), -1);
    EXPECT_EQ(m_store.getArrayInfoByControlHostId(99, buffer, len), -1);
    EXPECT_EQ(len, 64);
    EXPECT_EQ(buffer[0], 'z');
}

// The full id is tried first, and the bar matters only when that fails. "A1|y" is not stored, so
// "A1" answers; "A1|x" is stored and wins over "A1"; for "A2|x" neither form exists, so the result
// is -1.
TEST_F(ArrayStore, LookUpByIdFallsBackToThePartBeforeABar)
{
    addAll({kCtl1, "{hostid:8,hostName:h8,vendorName:V,arrayId:A1|x}"});
    std::string data;
    EXPECT_EQ(m_store.getArrayInfoById("A1|y", data), 0);
    EXPECT_EQ(data, kCtl1);
    EXPECT_EQ(m_store.getArrayInfoById("A1|x", data), 0);
    EXPECT_NE(data.find("hostid:8"), std::string::npos);
    EXPECT_EQ(m_store.getArrayInfoById("A2|x", data), -1);
}

// Two records share host id 7, and the winner depends on which key the look-up walks. By name,
// "alpha" comes before "zeta". By id, the keys are "B2" and "alpha", and upper case sorts before
// lower case. Host id 0 is looked up like any other number.
TEST_F(ArrayStore, HostIdLookUpsTakeTheFirstRecordInKeyOrder)
{
    addAll({"{hostid:7,hostName:zeta,vendorName:V,arrayId:B2}", "{hostid:7,hostName:alpha,vendorName:V}",
            "{hostid:0,hostName:zero,vendorName:V,arrayId:Z0}"});
    char buffer[128];
    short len = sizeof(buffer);
    ASSERT_EQ(m_store.getArrayInfoByControlHostId(7, buffer, len), 0);
    EXPECT_NE(std::strstr(buffer, "alpha"), nullptr);  // first by name

    std::string id;
    ASSERT_TRUE(m_store.getArrayIdFromHostId(7, id));  // first by id: alpha is filed under its name
    EXPECT_EQ(id, "B2");  // "B2" < "alpha"
    ASSERT_TRUE(m_store.getArrayIdFromHostId(0, id));
    EXPECT_EQ(id, "Z0");

    std::string name;
    bool isArrayId = true;
    ASSERT_TRUE(m_store.getChNameFromHostId(7, name, isArrayId));
    EXPECT_EQ(name, "alpha");
    EXPECT_FALSE(isArrayId);
    EXPECT_FALSE(m_store.getChNameFromHostId(8, name, isArrayId));
}

// A record lacking one of its two keys is still stored. Without an array id, the id look-up and
// the full host record both fail. Without a host name, the name look-up succeeds, hands back the
// array id instead and reports that through the flag.
TEST_F(ArrayStore, HostIdLookUpsFailOnARecordWithoutTheField)
{
    CaptureLog log;
    addAll({"{hostid:4,hostName:h4,vendorName:V}", "{hostid:6,vendorName:V,arrayId:A6}"});
    std::string id;
    EXPECT_FALSE(m_store.getArrayIdFromHostId(4, id));
    EXPECT_TRUE(log.contains("Failed to find ArrayId for hostid = [4]."));
    SMControlHostInfo info;
    EXPECT_FALSE(m_store.getControlHostInfoById(4, info));

    std::string name;
    bool isArrayId = false;
    ASSERT_TRUE(m_store.getChNameFromHostId(6, name, isArrayId));
    EXPECT_EQ(name, "A6");
    EXPECT_TRUE(isArrayId);
}

TEST_F(ArrayStore, ControlHostRecordFromTheLine)
{
    addEngines();
    addAll({kCtl1, "{hostid:5,hostName:ctl3,vendorName:Unity,arrayId:U1,deviceGroupOnly:no}",
            "{hostid:9,hostName:ctl9,vendorName:Other,arrayId:O9,deviceGroupOnly:Y}"});
    MM_SMControlHostInfo transfer;
    // The last argument says that the key is an array id and not a host name.
    ASSERT_TRUE(m_store.FillMMCtrlHostInfo("A1", transfer, true));
    EXPECT_EQ(transfer.ControlHostId, 3);
    EXPECT_STREQ(transfer.SMHostName, "ctl1");
    EXPECT_STREQ(transfer.SnapVendorName, "NetApp");
    EXPECT_STREQ(transfer.SMArrayId, "A1");
    EXPECT_STREQ(transfer.SMHostUserName, "admin");
    EXPECT_STREQ(transfer.SMHostPassword, "9c1f00aa");
    EXPECT_STREQ(transfer.DeviceGroupName, "dg1");
    EXPECT_EQ(transfer.SMHostOption, 1);
    EXPECT_EQ(transfer.SnapShotEngineId, 11);  // the first NetApp engine
    EXPECT_STREQ(transfer.SnapShotEngineName, "NetApp ONTAP");
    // The record has no port or address field, so these members stay zero and null.
    EXPECT_EQ(transfer.SMHostPortNumber, 0);
    EXPECT_EQ(transfer.SMHostIP, nullptr);
    // The filled strings belong to the caller and are released with free, so they must come from
    // the malloc family.
    std::free(transfer.SMHostName);
    std::free(transfer.SnapVendorName);
    std::free(transfer.SMArrayId);
    std::free(transfer.SMHostUserName);
    std::free(transfer.SMHostPassword);
    std::free(transfer.DeviceGroupName);
    std::free(transfer.SnapShotEngineName);

    struct Case {
        const char* key;
        bool isArrayId;
        int hostId;
        int engineId;
        const char* engineName;
        int option;
    };
    // The option is 1 for "yes" and "Y" and 0 for "no". The last record's vendor has no engine,
    // which is no error: the look-up succeeds with engine id 0 and an empty engine name.
    const Case kCases[] = {
        {"ctl1", false, 3, 11, "NetApp ONTAP", 1},
        {"U1", true, 5, 21, "Unity Engine", 0},
        {"ctl9", false, 9, 0, "", 1},
    };
    for (const Case& c : kCases) {
        SMControlHostInfo info;
        ASSERT_TRUE(m_store.getControlHostInfoByNameLocal(c.key, info, c.isArrayId)) << c.key;
        EXPECT_EQ(info.getControlHostId(), c.hostId) << c.key;
        EXPECT_EQ(info.getSnapShotEngineId(), c.engineId) << c.key;
        EXPECT_EQ(info.getSnapShotEngineName(), c.engineName) << c.key;
        EXPECT_EQ(info.getSMHostOption(), c.option) << c.key;
    }

    SMControlHostInfo byId;
    ASSERT_TRUE(m_store.getControlHostInfoById(3, byId));
    EXPECT_EQ(byId.getSMHostName(), "ctl1");
    EXPECT_EQ(byId.getSMArrayId(), "A1");

    // A failed look-up must leave a structure the caller has already filled as it was.
    SMControlHostInfo untouched;
    untouched.setSMHostName("keep");
    EXPECT_FALSE(m_store.getControlHostInfoByNameLocal("A1", untouched, false));  // A1 is no name
    EXPECT_FALSE(m_store.getControlHostInfoById(42, untouched));
    EXPECT_EQ(untouched.getSMHostName(), "keep");
}

TEST_F(ArrayStore, ArrayListsPerVendor)
{
    addAll({"{hostid:1,hostName:b,vendorName:V2,arrayId:B}", "{hostid:2,hostName:a,vendorName:V1,arrayId:A}",
            "{hostid:3,hostName:c,vendorName:V2,arrayId:C}"});
    struct Case {
        const char* vendor;
        bool ids;
        const char* want;
    };
    // Each entry is followed by the separator, the last one included. A null or empty vendor
    // selects all records, and an unknown vendor gives an empty list with result 0, not an error.
    const Case kCases[] = {
        {"V2", false, "b,c,"}, {"V2", true, "B,C,"}, {nullptr, false, "a,b,c,"}, {"", true, "A,B,C,"}, {"V9", false, ""},
    };
    for (const Case& c : kCases) {
        char buffer[32];
        EXPECT_EQ(m_store.getArrayList(c.vendor, ',', sizeof(buffer), buffer, c.ids), 0);
        EXPECT_STREQ(buffer, c.want);
        std::string text = "x";
        EXPECT_EQ(m_store.getArrayList(c.vendor ? c.vendor : "", ',', c.ids, text), 0);
        EXPECT_EQ(text, c.want);
    }
    // The size again includes the terminator: an empty list needs 1, and "b,c," needs 4 + 1 = 5,
    // so a size of 4 is refused and 5 is enough.
    char buffer[8];
    EXPECT_EQ(m_store.getArrayList("V9", ',', 0, buffer, false), 1);
    EXPECT_EQ(m_store.getArrayList("V2", ',', 4, buffer, false), 5);
    EXPECT_EQ(m_store.getArrayList("V2", ',', 5, buffer, false), 0);
}

// Lengths are passed as short, which ends at 32767 on common platforms. A record of over 40000
// characters could not report its size, so it is refused when added and cannot be found later.
TEST_F(ArrayStore, RecordsTooLongForTheLengthsAreRefused)
{
    CaptureLog log;
    std::string line = "{hostid:1,hostName:big,vendorName:V,pad:" + std::string(40000, 'p') + "}";
    EXPECT_EQ(m_store.AddToArrayDB(line, false), -1);
    std::string data;
    EXPECT_EQ(m_store.getArrayInfo("big", data), -1);
    EXPECT_TRUE(log.contains("is too long"));
}

// The readers check no values, since what they see depends on timing. The test shows that look-ups
// and changes can overlap and still finish, and it tells most under a thread checker.
TEST_F(ArrayStore, ReadersRunWhileRecordsChange)
{
    addEngines();
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([this, &stop] {
            while (!stop) {
                std::string text;
                m_store.getArrayList(std::string(), ',', true, text);
                char buffer[256];
                short len = sizeof(buffer);
                m_store.getArrayInfoByControlHostId(1, buffer, len);
                SMControlHostInfo info;
                m_store.getControlHostInfoById(1, info);
                int value = 0;
                m_store.getArrayConfigValueInt(1, "K", value);
            }
        });
    }
    for (int i = 0; i < 300; ++i) {
        // Only seven ids are used, so records are replaced as well as added, and every third round
        // deletes one. All carry host id 1, the one the readers ask for.
        std::string id = "A" + std::to_string(i % 7);
        m_store.AddToArrayDB("{hostid:1,hostName:h" + std::to_string(i) + ",vendorName:NetApp,arrayId:" + id + "}",
                             false);
        SMConfigs row;
        row.AssocId = 1;
        row.KeyName = "K";
        m_store.AddSMConfig(row);
        if (i % 3 == 0) {
            m_store.DeleteArrayFromDB(id);
            m_store.DeleteSMConfig(row);
        }
    }
    stop = true;
    for (std::thread& reader : readers)
        reader.join();
}

// Readers walk the list they were given without a lock while the main thread adds engines. An
// entry with a null or empty vendor name would mean a half-written element was visible.
TEST_F(ArrayStore, EngineListStaysWholeWhileEnginesAreAdded)
{
    addEngines();
    std::atomic<bool> stop{false};
    std::atomic<bool> torn{false};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([this, &stop, &torn] {
            while (!stop) {
                const std::vector<MM_SMSnapShotEngineInfo>& engines = m_store.getEngineList();
                for (const MM_SMSnapShotEngineInfo& engine : engines)
                    if (!engine.SnapVendorName || engine.SnapVendorName[0] == '\0')
                        torn = true;
            }
        });
    }
    for (int i = 0; i < 400; ++i)
        m_store.AddToEngineDB("{" + std::to_string(100 + i) + ",V" + std::to_string(i) + ",E,lib.so,1,,0,0,0,0,0,0,0,0,0,,1}");
    stop = true;
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_FALSE(torn);
    // 3 engines from the fixture plus 400 make 403, in the order added: the last id is 100 + 399 =
    // 499.
    ASSERT_EQ(m_store.getEngineList().size(), 403u);
    EXPECT_EQ(m_store.getEngineList()[0].SnapShotEngineId, 11);
    EXPECT_EQ(m_store.getEngineList()[402].SnapShotEngineId, 499);
}
