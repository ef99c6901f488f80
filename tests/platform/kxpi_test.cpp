/*
 * Checks how settings of the "Platform" section become paths, numbers and names. Each test makes a
 * MemoryConfigStore first and hands it to no object under test, so its values reach them through
 * shared state. They are looked up on each call: the same KXPI_Base or KXPI_Production gives a new
 * answer right after set().
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "KXPI_Base.h"
#include "KXPI_Focus.h"
#include "KXPI_Production.h"
#include "MemoryConfigStore.h"
#include "TempDir.h"

TEST(KXPI_PlatformBase, DirectoriesFromSettingsWithDefaults)
{
    MemoryConfigStore store;
    KXPI_Base base;
    EXPECT_STREQ(base.getMerovanDirectory(), "/opt/kxsnap");
    EXPECT_STREQ(base.getBaseHomeDirectory(), "/opt/kxsnap/Base");
    EXPECT_STREQ(base.getHomeDirectory(), "/opt/kxsnap/Base");
    EXPECT_STREQ(base.getMerovanTempDirectory(), "/tmp");

    store.set("Platform", "dInstallDirectory", "/srv/kx");
    EXPECT_STREQ(base.getBaseHomeDirectory(), "/srv/kx/Base");
    // This setting is the whole home path: the answer is "/srv/home", with no "/Base" added as in
    // "/srv/kx" + "/Base".
    store.set("Platform", "dHomeDirectory", "/srv/home");
    store.set("Platform", "dTempDirectory", "/srv/tmp");
    EXPECT_STREQ(base.getHomeDirectory(), "/srv/home");
    EXPECT_STREQ(base.getMerovanTempDirectory(), "/srv/tmp");
}

TEST(KXPI_Base, PlatformTypeAndFocus)
{
    MemoryConfigStore store;
    KXPI_Base base;
    EXPECT_EQ(base.getPlatformType(), 0ul);
    store.set("Platform", "nPlatformType", "3");
    EXPECT_EQ(base.getPlatformType(), 3ul);

    EXPECT_STREQ(KXPI_Focus::getFocus(), "Instance001");
    store.set("Platform", "sInstanceName", "Instance002");
    EXPECT_STREQ(KXPI_Focus::getFocus(), "Instance002");
    EXPECT_EQ(base.setFocus(KXPI_Focus::getFocus()), 0);
}

TEST(KXPI_Production, RegistersAFolderUnderTheConfiguredRoot)
{
    MemoryConfigStore store;
    TempDir dir;
    store.set("Platform", "dHomeDirectory", dir.file("home"));
    KXPI_Production production;
    std::string path = production.RegisterProductionDataMount("SnapVolumeMounts", "libKXSnapHandler.so",
                                                              "CleanupSnapMounts");
    EXPECT_EQ(path, dir.file("home/SnapVolumeMounts"));
    EXPECT_TRUE(std::filesystem::is_directory(path));
    EXPECT_EQ(production.RegisterProductionDataMount("SnapVolumeMounts", "lib", "entry"), path);

    // The mount root wins over the home directory, which is still set.
    store.set("Platform", "dProductionMountDirectory", dir.file("mounts"));
    EXPECT_EQ(production.RegisterProductionDataMount("SnapVolumeMounts", "lib", "entry"),
              dir.file("mounts/SnapVolumeMounts"));

    // These names would give the root itself, its parent or a nested path rather than one folder
    // directly under the root.
    for (const char* name : {"", "..", "a/b"})
        EXPECT_EQ(production.RegisterProductionDataMount(name, "lib", "entry"), "") << name;
    { std::ofstream(dir.file("file")) << "x"; }
    // A regular file as root can hold no folder, and the failure shows as an empty path.
    store.set("Platform", "dProductionMountDirectory", dir.file("file"));
    EXPECT_EQ(production.RegisterProductionDataMount("SnapVolumeMounts", "lib", "entry"), "");
}
