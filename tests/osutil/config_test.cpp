/*
 * Checks how named settings are read as integers and text, both by free functions and through the
 * plugin interface that KXSnapOSUtilUNIX implements. No reader is handed the MemoryConfigStore,
 * yet each finds its values, so a store must be alive while the reads run.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "KXSOConfig.h"
#include "KXSnapOSUtilUNIX.h"
#include "MemoryConfigStore.h"

TEST(GetRegInt, ReadsTheAgentSectionOrItsSubSection)
{
    MemoryConfigStore store;
    store.set("~Korrin", "nValue", "3");
    store.set("~Korrin/Snap", "nValue", "4");
    int value = 0;
    // A null sub-section reads "~Korrin" itself and "Snap" reads "~Korrin/Snap", so one name gives
    // 3 and then 4.
    EXPECT_TRUE(GetRegInt(nullptr, "nValue", &value));
    EXPECT_EQ(value, 3);
    EXPECT_TRUE(GetRegInt("Snap", "nValue", &value));
    EXPECT_EQ(value, 4);
}

TEST(GetRegInt, FreeReaderLeavesTheOutputAloneWhenMissing)
{
    MemoryConfigStore store;
    int value = 77;
    EXPECT_FALSE(GetRegInt(nullptr, "nMissing", &value));
    EXPECT_EQ(value, 77);
}

TEST(GetRegInt, PluginReaderStoresZeroWhenMissing)
{
    MemoryConfigStore store;
    store.set("~Korrin/Snap", "nValue", "-9");
    KXSnapOSUtilUNIX util;
    KXSO::KXOSUtil& plugin = util;
    // The marker 77 tells the two readers apart: on a miss the free one keeps it, this one
    // overwrites it with 0.
    int value = 77;
    EXPECT_FALSE(plugin.GetRegInt(nullptr, "nMissing", &value));
    EXPECT_EQ(value, 0);
    EXPECT_TRUE(plugin.GetRegInt("Snap", "nValue", &value));
    EXPECT_EQ(value, -9);
}

TEST(GetRegStr, MissingValueLeavesTheWholeBufferZero)
{
    MemoryConfigStore store;
    store.set("~Korrin/Snap", "sName", "lun7");
    KXSnapOSUtilUNIX util;
    KXSO::KXOSUtil& plugin = util;
    char buffer[16];
    const char zero[16] = {};

    // Comparing all 16 bytes after this fill shows that a miss clears the whole buffer, not just
    // its first byte.
    std::memset(buffer, 'x', sizeof(buffer));
    EXPECT_FALSE(GetRegStr("Snap", "sMissing", buffer, sizeof(buffer)));
    EXPECT_EQ(std::memcmp(buffer, zero, sizeof(buffer)), 0);

    std::memset(buffer, 'x', sizeof(buffer));
    EXPECT_FALSE(plugin.GetRegStr("Snap", "sMissing", buffer, sizeof(buffer)));
    EXPECT_EQ(std::memcmp(buffer, zero, sizeof(buffer)), 0);

    EXPECT_TRUE(plugin.GetRegStr("Snap", "sName", buffer, sizeof(buffer)));
    EXPECT_STREQ(buffer, "lun7");

    store.set("~Korrin", "sName", "top");
    EXPECT_TRUE(GetRegStr(nullptr, "sName", buffer, sizeof(buffer)));
    EXPECT_STREQ(buffer, "top");
}

TEST(GetMMKXSessionRecvTimeout, DefaultsTo7200AndTakesAnyConfiguredValue)
{
    MemoryConfigStore store;
    EXPECT_EQ(getMMKXSessionRecvTimeout(), 7200);
    // Zero and a negative number are handed back as they stand, with no return to 7200.
    for (const char* value : {"30", "0", "-5"}) {
        store.set("~EventManager/", "nMMKXSessRecvTimeout", value);
        EXPECT_EQ(getMMKXSessionRecvTimeout(), std::atoi(value)) << value;
    }
}
