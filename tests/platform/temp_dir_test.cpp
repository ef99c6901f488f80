// The tests' own temporary folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "OtherUser.h"
#include "TempDir.h"

namespace {

struct Made {
    const char* path;
    mode_t mode;
    bool folder;
};

struct Case {
    const char* name;
    std::vector<Made> made;  // in order; the modes set last, deepest first
};

const Case kCases[] = {
    {"a folder closed to all but entering",
     {{"mine", 0755, true}, {"mine/closed", 0311, true}, {"mine/sub", 0755, true}}},
    {"a closed folder holding more",
     {{"a", 0755, true}, {"a/b", 0000, true}, {"a/b/c", 0700, true}, {"a/b/c/f", 0600, false}}},
    {"a read-only folder holding a file", {{"r", 0500, true}, {"r/f", 0400, false}}},
    {"closed folders in a closed folder", {{"x", 0000, true}, {"x/y", 0000, true}, {"x/z", 0000, true}}},
};

// Makes each case in a TempDir of its own, and a closed folder outside
// them that a link in each leads to; the number of things left: a case's
// folder not removed with its TempDir, or the folder outside changed.
int leftBehind(std::string& a_what)
{
    TempDir outside;
    const std::string closed = outside.file("closed");
    if (::mkdir(closed.c_str(), 0700) != 0 || ::close(::open((closed + "/f").c_str(), O_WRONLY | O_CREAT, 0600)) != 0 ||
        ::chmod(closed.c_str(), 0) != 0) {
        a_what = "could not make " + closed;
        return 1;
    }
    int left = 0;
    for (const Case& c : kCases) {
        std::string path;
        {
            TempDir dir;
            path = dir.path();
            for (const Made& made : c.made) {
                const std::string at = dir.file(made.path);
                if (made.folder ? ::mkdir(at.c_str(), 0700) != 0
                                : ::close(::open(at.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600)) != 0) {
                    a_what += std::string(c.name) + ": could not make " + made.path + "\n";
                    ++left;
                }
            }
            if (::symlink(closed.c_str(), dir.file("link").c_str()) != 0)
                ++left;
            for (auto made = c.made.rbegin(); made != c.made.rend(); ++made)
                ::chmod(dir.file(made->path).c_str(), made->mode);
        }
        struct stat status;
        if (::lstat(path.c_str(), &status) == 0 || errno != ENOENT) {
            a_what += std::string(c.name) + ": " + path + " is left\n";
            ++left;
        }
    }
    struct stat status;
    if (::lstat(closed.c_str(), &status) != 0 || (status.st_mode & 07777) != 0) {
        a_what += "the folder a link led to was changed\n";
        ++left;
    }
    ::chmod(closed.c_str(), 0700);
    if (::access((closed + "/f").c_str(), F_OK) != 0) {
        a_what += "the folder a link led to was emptied\n";
        ++left;
    }
    return left;
}

} // namespace

// A test may close a folder of its own (0311, 0000, a read-only one):
// its TempDir still removes all of it as the user that made it, and
// follows no link out of it. As root, run as nobody in a folder of its.
TEST(TempDir, WhatATestClosedIsRemovedWithIt)
{
    if (::geteuid() != 0) {
        std::string what;
        EXPECT_EQ(leftBehind(what), 0) << what;
        return;
    }
    OtherUser nobody;
    if (!nobody.skipReason().empty())
        GTEST_SKIP() << nobody.skipReason();
    TempDir home;
    ASSERT_TRUE(nobody.own(home.path()));
    EXPECT_TRUE(nobody.run([&] {
        if (::setenv("TMPDIR", home.path().c_str(), 1) != 0)
            return 1;
        std::string what;
        const int left = leftBehind(what);
        std::fputs(what.c_str(), stderr);
        return left;
    })) << "as nobody (what was left is above)";
    // Nothing left in nobody's folder.
    EXPECT_TRUE(std::filesystem::is_empty(home.path()));
}

// A closed folder of the test's is given rwx for its owner on the way to its
// removal through the descriptor its look opened, never by name: a name
// swapped between the look and the change (another user may put there a
// second name of a file outside that it may read and write, which
// fs.protected_hardlinks allows) changes nothing outside.
TEST(TempDir, AModeIsGivenToWhatWasLookedAtNeverByName)
{
    TempDir outside;
    const std::string file = outside.file("file");
    ASSERT_EQ(::close(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600)), 0) << std::strerror(errno);
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    int swapped = 0;
    {
        TempDir dir;
        ASSERT_EQ(::mkdir(dir.file("closed").c_str(), 0700), 0);
        ASSERT_EQ(::chmod(dir.file("closed").c_str(), 0), 0);
        removeEverythingBelow(AT_FDCWD, dir.path(), [&](int a_at, const std::string& a_name) {
            if (a_name != "closed" || swapped++ != 0)
                return;
            EXPECT_EQ(::renameat(a_at, "closed", a_at, "moved"), 0) << std::strerror(errno);
            EXPECT_EQ(::linkat(AT_FDCWD, file.c_str(), a_at, "closed", 0), 0) << std::strerror(errno);
        });
        // What the swap left, removed as the TempDir goes.
    }
    EXPECT_EQ(swapped, 1);
    struct stat status;
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_EQ(status.st_nlink, 1u);
}
