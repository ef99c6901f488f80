#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "CRoDirectory.h"
#include "LoopHost.h"
#include "TempDir.h"
#include "platform/paths/RemoveTree.h"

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

// ramfs has no file handles, so only statx tells its mounts apart: a bind
// mount of one of its folders below the removed one is not crossed, and a
// tree of plain folders on it is still removed.
TEST(RemoveTreeOnHost, ABindMountOnRamfsIsNotCrossed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a ramfs";
    LoopHost host;  // unmounts what is mounted below its folder on every way out
    const std::string ram = host.mountPoint("ram");
    ASSERT_FALSE(ram.empty());
    if (::mount("kxsnap-ramfs", ram.c_str(), "ramfs", 0, "mode=0700") != 0)
        GTEST_SKIP() << "mounting a ramfs is not allowed here: " << std::strerror(errno);
    const std::string source = ram + "/source", clone = ram + "/clone", mnt = clone + "/logs/mnt";
    std::filesystem::create_directories(source);
    std::filesystem::create_directories(mnt);
    std::filesystem::create_directories(ram + "/plain/a/b");
    std::ofstream(source + "/keep") << "data";
    std::ofstream(clone + "/logs/clone.log") << "log";
    std::ofstream(ram + "/plain/a/b/file") << "x";

    EXPECT_EQ(removeTreeThroughFolders(ram + "/plain"), 0);
    EXPECT_FALSE(std::filesystem::exists(ram + "/plain"));

    if (::mount(source.c_str(), mnt.c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "bind mounts are not allowed here: " << std::strerror(errno);
    EXPECT_EQ(removeTreeThroughFolders(clone), EXDEV);
    EXPECT_EQ(readFile(source + "/keep"), "data");
    std::string problems;
    EXPECT_TRUE(host.release(&problems)) << problems;
}
