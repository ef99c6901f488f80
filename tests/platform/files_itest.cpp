#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "CRoDirectory.h"
#include "TempDir.h"

// A bind mount of the same file system has the same device number as the
// folder it lies in: only the mount tells it apart.
TEST(CRoDirectoryOnHost, LeavesABindMountOfTheSameFileSystemAlone)
{
    TempDir dir;
    std::string source = dir.file("source");
    std::string tree = dir.file("tree");
    std::string mountPoint = tree + "/mnt";
    std::filesystem::create_directories(source);
    std::filesystem::create_directories(mountPoint);
    std::ofstream(source + "/keep") << "data";
    if (::geteuid() != 0 || ::mount(source.c_str(), mountPoint.c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "needs root and bind mounts";

    EXPECT_TRUE(CRoDirectory::Remove(tree.c_str()).IsError());
    EXPECT_TRUE(std::filesystem::exists(source + "/keep"));
    ::umount2(mountPoint.c_str(), MNT_DETACH);
}
