/*
 * Checks how configuration rows and array rows get their ids, how rows are found, selected and
 * deleted, and how they are saved as XML. Rows go in with an id chosen by the caller or with 0,
 * which asks the store for the next one, and the store writes the result back into the row. Later
 * ids depend on earlier adds and deletes, so the order of calls within a test matters. The last
 * test writes the rows to a temporary file and parses them again to compare the values.
 */
#include <gtest/gtest.h>

#include <climits>

#include "LocalConfigTestSupport.h"
#include "SMConfigsHandler.h"
#include "TempDir.h"

namespace {

// With the default arguments, a row built from an id alone is enough both to add a row and to
// delete one.
SMConfigs configRow(int a_id, int a_assocId = 0, const char* a_key = "", int a_arrayId = 0)
{
    SMConfigs row;
    row.ConfigId = a_id;
    row.AssocId = a_assocId;
    row.KeyName = a_key;
    row.ArrayID = a_arrayId;
    return row;
}

class ConfigRows : public ::testing::Test {
protected:
    ScopedEnv m_env = noLocalFiles();
    TestStore m_store;

    // Returns the id the row ended up with, or -1 when the store refused it. An explicit id of -1
    // could not be told apart from a refusal.
    int add(int a_id, int a_assocId = 0, const char* a_key = "", int a_arrayId = 0)
    {
        SMConfigs row = configRow(a_id, a_assocId, a_key, a_arrayId);
        return m_store.AddSMConfig(row) ? row.ConfigId : -1;
    }
};

} // namespace

TEST_F(ConfigRows, AutomaticIdsFollowTheLargest)
{
    EXPECT_EQ(add(3), 3);
    EXPECT_EQ(add(7), 7);
    EXPECT_EQ(add(0), 8);
    m_store.DeleteSMConfig(configRow(8));
    EXPECT_EQ(add(0), 8);  // the largest went back to 7
    EXPECT_EQ(add(20), 20);
    EXPECT_EQ(add(0), 21);  // never under an explicit id
    EXPECT_EQ(add(20), -1);  // taken: refused, the stored row stays
    // A negative id is stored as given and does not affect the numbering: the largest is still 21,
    // so the next automatic id is 22.
    EXPECT_EQ(add(-4), -4);
    EXPECT_EQ(add(0), 22);
}

// The rows get ids 1, 2 and 3, and the bulk delete removes 2 and 3. The next id is still 4, not 2:
// unlike deleting a single row, this delete does not lower the largest id.
TEST_F(ConfigRows, DeletingByArrayKeepsTheLargest)
{
    add(0, 0, "", 5);
    add(0, 0, "", 9);
    add(0, 0, "", 9);
    m_store.DeleteSMConfigByArrayId(9);
    std::map<int, SMConfigs> rows;
    m_store.GetSMConfigsByArrayId(9, rows);
    EXPECT_TRUE(rows.empty());
    EXPECT_EQ(add(0), 4);
}

TEST_F(ConfigRows, EmptyStoreStartsAtOne)
{
    // An empty map has 0 as its largest id, which makes the first automatic id 1.
    EXPECT_EQ(ArrayData::GetMaxConfigId({}), 0);
    EXPECT_EQ(ArrayData::GetMaxHostId({}), 0);
    EXPECT_EQ(add(0), 1);
    ArrayConfig array;
    EXPECT_TRUE(m_store.AddArrayConfig(array));
    EXPECT_EQ(array.hostid, 1);
    ArrayConfig explicitId;
    explicitId.hostid = 40;
    EXPECT_TRUE(m_store.AddArrayConfig(explicitId));
    ArrayConfig next;
    EXPECT_TRUE(m_store.AddArrayConfig(next));
    EXPECT_EQ(next.hostid, 41);
    // Id 40 is already taken, so the second add is refused. Deleting 41 then brings the largest
    // back to 40, and 41 is handed out again.
    EXPECT_FALSE(m_store.AddArrayConfig(explicitId));
    m_store.DeleteArrayConfig(next);
    ArrayConfig again;
    EXPECT_TRUE(m_store.AddArrayConfig(again));
    EXPECT_EQ(again.hostid, 41);
}

// One past INT_MAX would overflow, so the add is refused instead of wrapping to a negative id.
TEST_F(ConfigRows, NoIdIsHandedOutPastTheLargestInt)
{
    EXPECT_EQ(add(INT_MAX), INT_MAX);
    EXPECT_EQ(add(0), -1);
}

TEST_F(ConfigRows, ValueLookUpsMatchControlHostAndKey)
{
    // Rows 9 and 12 both match, and 9 answers although it is added second, because the lowest id
    // wins. Row 4 is lower still, but its host is 77. The 64-bit value is 2 to the power of 33, so
    // any cut to 32 bits would show.
    SMConfigs first = configRow(9, 3, "SMCONFIG_NAME_USE_TUNNELING", 77);
    first.ValueInt = 1;
    first.ValueLL = 8589934592LL;
    first.ValueStr = "yes";
    SMConfigs later = configRow(12, 3, "SMCONFIG_NAME_USE_TUNNELING");
    later.ValueInt = 2;
    SMConfigs other = configRow(4, 77, "SMCONFIG_NAME_USE_TUNNELING");  // matches the array id, not the host
    other.ValueInt = 3;
    ASSERT_TRUE(m_store.AddSMConfig(later));
    ASSERT_TRUE(m_store.AddSMConfig(first));
    ASSERT_TRUE(m_store.AddSMConfig(other));

    int value = 0;
    EXPECT_TRUE(m_store.getArrayConfigValueInt(3, "SMCONFIG_NAME_USE_TUNNELING", value));
    EXPECT_EQ(value, 1);
    int64_t big = 0;
    EXPECT_TRUE(m_store.getArrayConfigValueLL(3, "SMCONFIG_NAME_USE_TUNNELING", big));
    EXPECT_EQ(big, 8589934592LL);
    std::string text;
    EXPECT_TRUE(m_store.getArrayConfigValueStr(3, "SMCONFIG_NAME_USE_TUNNELING", text));
    EXPECT_EQ(text, "yes");

    value = 42;
    // Keys are compared with case, and a miss leaves the caller's value at 42.
    EXPECT_FALSE(m_store.getArrayConfigValueInt(3, "smconfig_name_use_tunneling", value));
    EXPECT_FALSE(m_store.getArrayConfigValueInt(5, "SMCONFIG_NAME_USE_TUNNELING", value));
    EXPECT_EQ(value, 42);

    m_store.DeleteSMConfig(first);
    EXPECT_TRUE(m_store.getArrayConfigValueInt(3, "SMCONFIG_NAME_USE_TUNNELING", value));
    EXPECT_EQ(value, 2);
    // Row 12 has array id 0, so this delete removes it and no row for host 3 is left.
    m_store.DeleteSMConfigByArrayId(0);
    EXPECT_FALSE(m_store.getArrayConfigValueInt(3, "SMCONFIG_NAME_USE_TUNNELING", value));
}

// Selected rows are merged into the caller's map. Rows 1 and 3 belong to array 5, but the map
// already holds a 3, which is kept with its 99. With the unrelated 50 that makes three entries.
TEST_F(ConfigRows, SelectionsKeepWhatTheCallerHeld)
{
    add(1, 0, "", 5);
    add(2, 0, "", 6);
    add(3, 0, "", 5);
    std::map<int, SMConfigs> rows;
    rows[3] = configRow(3, 99);
    rows[50] = configRow(50);
    m_store.GetSMConfigsByArrayId(5, rows);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows.at(3).AssocId, 99);
    EXPECT_EQ(rows.count(1), 1u);
    EXPECT_EQ(m_store.GetVendorIdFromVendorName("NoSuch"), -1);
    SMMasterConfigs master;
    master.Name = "keep";
    EXPECT_FALSE(m_store.GetSMMasterConfigsByConfigId(1, master));
    EXPECT_EQ(master.Name, "keep");
}

TEST_F(ConfigRows, SavedConfigFile)
{
    TempDir dir;
    const std::string file = dir.file("configs.xml");
    ScopedEnv files{{"KXSNAP_ARRAY_DBFILE", "a"},
                    {"KXSNAP_ENGINE_DBFILE", "e"},
                    {"KXSNAP_SM_MASTER_CONFIGS_FILE", "m"},
                    {"KXSNAP_SM_CONFIGS_FILE", file.c_str()}};
    // Takes the file paths from the environment, so it has to run after the variables are set and
    // before the first save.
    m_store.GetDBFile();
    ASSERT_EQ(m_store.SaveSMConfigs(), 0);
    EXPECT_EQ(readFile(file), "<SMConfigs>\n</SMConfigs>\n");

    SMConfigs row = configRow(6, 3, "K<&>", 2);
    row.ShowInGUI = 1;
    row.ValueLL = -8589934592LL;
    row.Created = 4102444800123LL;
    row.ValueStr = "a & <b> > c";
    ASSERT_TRUE(m_store.AddSMConfig(row));
    SMConfigs empty = configRow(2);
    ASSERT_TRUE(m_store.AddSMConfig(empty));
    ASSERT_EQ(m_store.SaveSMConfigs(), 0);
    const std::string text = readFile(file);
    // Rows are written in id order: 2 comes first although 6 was added before it.
    EXPECT_EQ(text.rfind("<SMConfigs>\n\t<row>\n\t\t<ConfigId>2</ConfigId>\n", 0), 0u) << text;
    EXPECT_NE(text.find("\t\t<ValueStr></ValueStr>\n"), std::string::npos);
    EXPECT_NE(text.find("\t\t<ValueStr>a &amp; &lt;b&gt; &gt; c</ValueStr>\n"), std::string::npos);
    EXPECT_NE(text.find("\t\t<ReserveFieldStr></ReserveFieldStr>\n\t</row>\n</SMConfigs>\n"), std::string::npos);
    // The root element takes 2 lines, and each row takes 22: its two row tags and 20 fields. Empty
    // fields are written too, so the count does not depend on the values.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2 + 2 * 22);

    SMConfigsHandler handler;
    std::string error;
    ASSERT_TRUE(handler.ParseXML(file, error)) << error;
    std::map<int, SMConfigs> rows;
    handler.GetSMConfigsMap(rows);
    ASSERT_EQ(rows.size(), 2u);
    // Reading back must undo the escaping and keep the negative and 64-bit numbers whole.
    EXPECT_EQ(rows.at(6).ValueStr, row.ValueStr);
    EXPECT_EQ(rows.at(6).KeyName, row.KeyName);
    EXPECT_EQ(rows.at(6).ValueLL, row.ValueLL);
    EXPECT_EQ(rows.at(6).Created, row.Created);
    EXPECT_EQ(rows.at(6).ShowInGUI, 1);
}
