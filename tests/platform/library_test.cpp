/*
 * Loads real test plugins through CRoLibrary and calls the functions they export. The order is
 * Load, then GetAddress, then a cast to the entry's true signature, since the address comes back
 * as an untyped void pointer. Failures come back as CRoError values, which the tests turn into
 * text with AsString. Bare names are resolved through the dBaseHomeDirectory setting, so those
 * tests make a MemoryConfigStore before loading.
 */
#include <gtest/gtest.h>

#include "CRoLibrary.h"
#include "MemoryConfigStore.h"

namespace {

const std::string kPluginDir = KXSNAP_TEST_PLUGIN_DIR;

using Version = int (*)(short*, short*, short*);
using Add = int (*)(int, int);

} // namespace

TEST(CRoLibrary, LoadsAPluginByPathAndCallsItsEntryPoint)
{
    CRoLibrary library(true);
    CRoError error = library.Load((kPluginDir + "/libKxTestPlugin.so").c_str(), false);
    ASSERT_FALSE(error.IsError()) << error.AsString();

    void* address = nullptr;
    error = library.GetAddress("kxso_version", address);
    ASSERT_FALSE(error.IsError()) << error.AsString();
    short major = 0, minor = 0, build = 0;
    reinterpret_cast<Version>(address)(&major, &minor, &build);
    // One number checks all three parts: 1, 2 and 3 give 100 + 20 + 3 = 123, while swapped
    // arguments would not.
    EXPECT_EQ(major * 100 + minor * 10 + build, 123);

    ASSERT_FALSE(library.GetAddress("kxtest_add", address).IsError());
    EXPECT_EQ(reinterpret_cast<Add>(address)(40, 2), 42);
}

TEST(CRoLibrary, LoadsByNameFromTheBaseHomeDirectory)
{
    MemoryConfigStore store;
    store.set("Platform", "dBaseHomeDirectory", kPluginDir);
    CRoLibrary library(false);
    std::string name = CRoLibrary::GetLibraryNameForName("KxTestPlugin");
    EXPECT_EQ(name, "libKxTestPlugin.so");
    CRoError error = library.Load(name.c_str());
    ASSERT_FALSE(error.IsError()) << error.AsString();
    EXPECT_EQ(library.GetPath(), kPluginDir + "/libKxTestPlugin.so");
    void* address = nullptr;
    EXPECT_FALSE(library.GetAddress("kxtest_add", address).IsError());
    EXPECT_NE(address, nullptr);
}

TEST(CRoLibrary, FailuresAreErrors)
{
    MemoryConfigStore store;
    store.set("Platform", "dBaseHomeDirectory", kPluginDir);
    const char* kBad[] = {"libKxNoSuchPlugin.so", "/nonexistent/libKxTestPlugin.so", "", nullptr,
                          "libKxBrokenPlugin.so"};
    for (const char* name : kBad) {
        // A fresh loader for each name, so that IsLoaded tells of this Load alone.
        CRoLibrary library;
        CRoError error = library.Load(name);
        EXPECT_TRUE(error.IsError()) << (name ? name : "(null)");
        EXPECT_FALSE(error.AsString().empty());
        EXPECT_FALSE(library.IsLoaded());
    }

    CRoLibrary unloaded;
    // Starts non-null, so the null found afterwards proves that a failed GetAddress clears its
    // output.
    void* address = &store;
    EXPECT_TRUE(unloaded.GetAddress("kxtest_add", address).IsError());
    EXPECT_EQ(address, nullptr);

    CRoLibrary library;
    ASSERT_FALSE(library.Load("libKxTestPlugin.so").IsError());
    address = &store;
    CRoError error = library.GetAddress("kxso_noSuchEntry", address);
    EXPECT_TRUE(error.IsError());
    EXPECT_NE(error.AsString().find("kxso_noSuchEntry"), std::string::npos);
    EXPECT_EQ(address, nullptr);
}

TEST(CRoLibrary, EntryPointsOutliveTheLoader)
{
    void* address = nullptr;
    {
        // The loader is destroyed at the end of this block, so the call below works only while the
        // plugin stays mapped without it.
        CRoLibrary library(false);
        ASSERT_FALSE(library.Load((kPluginDir + "/libKxTestPlugin.so").c_str()).IsError());
        ASSERT_FALSE(library.GetAddress("kxtest_add", address).IsError());
    }
    EXPECT_EQ(reinterpret_cast<Add>(address)(1, 2), 3);
}

// A bare name with a base home that is the root or relative names no
// folder of the product: nothing is looked for.
TEST(CRoLibrary, ABareNameNeedsABaseHomeBelowTheRoot)
{
    for (const char* home : {"/", "//", "relative/home"}) {
        MemoryConfigStore store;
        store.set("Platform", "dBaseHomeDirectory", home);
        CRoLibrary library;
        CRoError error = library.Load("libKxTestPlugin.so");
        EXPECT_TRUE(error.IsError()) << home;
        EXPECT_FALSE(library.IsLoaded()) << home;
        // A plain failure is not enough: a plugin that was looked for and not found would fail
        // too, so the text must name the refused home.
        EXPECT_NE(error.AsString().find("not an absolute folder below the root"), std::string::npos)
            << home << ": " << error.AsString();
    }
}
