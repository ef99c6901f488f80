#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "AclGrant.h"
#include "OtherUser.h"
#include "TempDir.h"
#include "Watchdog.h"
#include "platform/StateFile.h"

namespace {

struct Case {
    const char* name;
    // Makes what the row needs in a_dir (0755, ours); false when it cannot.
    std::function<bool(const TempDir& a_dir, const OtherUser& a_other)> setUp;
    const char* file;  // below the test's folder
    int flags;
    int error;
    const char* reason;  // part of the reason of a refusal
    bool theirs;         // needs another user
};

bool plain(const std::string& a_path, const std::string& a_text = "old")
{
    std::ofstream(a_path) << a_text;
    return true;
}

bool socketAt(const std::string& a_path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", a_path.c_str());
    const bool bound = ::bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return bound;
}

} // namespace

// Each row a state file and what opening it gives: the file, or the
// refusal and its reason. Nothing waits, and a refused file keeps its bytes.
TEST(StateFile, OnlyARegularFileOfOursInAFolderOthersCannotWriteIsOpened)
{
    const Case kCases[] = {
        {"a file of ours", [](const TempDir& d, const OtherUser&) { return plain(d.file("f")); }, "f", O_RDWR, 0,
         "", false},
        {"a missing file, made", [](const TempDir&, const OtherUser&) { return true; }, "f", O_RDWR | O_CREAT, 0, "",
         false},
        {"a missing file", [](const TempDir&, const OtherUser&) { return true; }, "f", O_RDONLY, ENOENT, "", false},
        {"a link of ours", [](const TempDir& d, const OtherUser&) {
             return plain(d.file("f")) && ::symlink("f", d.file("l").c_str()) == 0;
         }, "l", O_RDWR, 0, "", false},
        {"a FIFO", [](const TempDir& d, const OtherUser&) { return ::mkfifo(d.file("f").c_str(), 0600) == 0; }, "f",
         O_WRONLY | O_CREAT | O_TRUNC, EPERM, "not a regular file", false},
        {"a socket", [](const TempDir& d, const OtherUser&) { return socketAt(d.file("f")); }, "f", O_RDONLY, EPERM,
         "not a regular file", false},
        {"a folder", [](const TempDir& d, const OtherUser&) { return ::mkdir(d.file("f").c_str(), 0700) == 0; }, "f",
         O_RDONLY, EPERM, "not a regular file", false},
        {"a folder every user may write", [](const TempDir& d, const OtherUser&) {
             return ::mkdir(d.file("s").c_str(), 0777) == 0 && ::chmod(d.file("s").c_str(), 0777) == 0 &&
                    plain(d.file("s/f"));
         }, "s/f", O_RDWR | O_TRUNC, EPERM, "in a folder writable by every user", false},
        {"a folder its ACL lets another user write", [](const TempDir& d, const OtherUser&) {
             return ::mkdir(d.file("s").c_str(), 0750) == 0 && plain(d.file("s/f")) &&
                    grantByAcl(d.file("s"), anotherUserId(), 7);
         }, "s/f", O_RDWR | O_TRUNC, EPERM, "in a folder writable by a user or group its ACL names", false},
        {"a folder its ACL lets another user only read", [](const TempDir& d, const OtherUser&) {
             return ::mkdir(d.file("s").c_str(), 0750) == 0 && plain(d.file("s/f")) &&
                    grantByAcl(d.file("s"), anotherUserId(), 5);
         }, "s/f", O_RDWR, 0, "", false},
        {"a hard link in a folder its group may write", [](const TempDir& d, const OtherUser&) {
             return ::mkdir(d.file("s").c_str(), 0770) == 0 && plain(d.file("kept")) &&
                    ::link(d.file("kept").c_str(), d.file("s/f").c_str()) == 0;
         }, "s/f", O_WRONLY | O_CREAT | O_TRUNC, EPERM, "a file with more than one name", false},
        // Rows that need another user, or a sticky folder of root's.
        {"a hard link to a file of root's in a sticky folder of root's", [](const TempDir& d, const OtherUser&) {
             return ::mkdir(d.file("s").c_str(), 0755) == 0 && ::chmod(d.file("s").c_str(), 01777) == 0 &&
                    plain(d.file("kept")) && ::link(d.file("kept").c_str(), d.file("s/f").c_str()) == 0;
         }, "s/f", O_RDWR | O_CREAT | O_TRUNC, EPERM, "a file with more than one name", true},
        {"a sticky folder of root's", [](const TempDir& d, const OtherUser&) {
             return ::mkdir(d.file("s").c_str(), 0755) == 0 && ::chmod(d.file("s").c_str(), 01777) == 0 &&
                    plain(d.file("s/f"));
         }, "s/f", O_RDWR, 0, "", true},
        {"another user's file in a sticky folder of root's", [](const TempDir& d, const OtherUser& o) {
             return ::mkdir(d.file("s").c_str(), 0755) == 0 && ::chmod(d.file("s").c_str(), 01777) == 0 &&
                    o.plantFile(d.file("s/f"), 0666, "old");
         }, "s/f", O_RDWR | O_CREAT | O_TRUNC, EPERM, "owned by another user", true},
        {"another user's file in our folder", [](const TempDir& d, const OtherUser& o) {
             return plain(d.file("f")) && ::chown(d.file("f").c_str(), o.uid(), o.gid()) == 0;
         }, "f", O_RDWR | O_TRUNC, EPERM, "owned by another user", true},
        {"a folder of another user", [](const TempDir& d, const OtherUser& o) {
             return ::mkdir(d.file("s").c_str(), 0755) == 0 && o.own(d.file("s")) && o.plantFile(d.file("s/f"), 0644, "old");
         }, "s/f", O_RDWR | O_TRUNC, EPERM, "in a folder owned by another user", true},
        {"another user's link to our file", [](const TempDir& d, const OtherUser& o) {
             return plain(d.file("f")) && ::symlink(d.file("f").c_str(), d.file("l").c_str()) == 0 &&
                    ::lchown(d.file("l").c_str(), o.uid(), o.gid()) == 0;
         }, "l", O_RDWR | O_TRUNC, EACCES, "reached through a folder or link of another user", true},
    };
    OtherUser other;
    const bool root = ::geteuid() == 0 && other.skipReason().empty();
    int skipped = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        if (c.theirs && !root) {
            ++skipped;
            continue;
        }
        TempDir dir;
        ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
        if (!c.setUp(dir, other)) {
            if (std::string(c.name).find("ACL") != std::string::npos) {
                ++skipped;  // the file system takes no ACL
                continue;
            }
            FAIL() << "cannot set the row up";
        }
        const std::string path = dir.file(c.file);
        const int flags = c.flags & ~O_CREAT;  // the child makes nothing
        const int answer = runWithin(10, [&] {
            StateFile file;
            std::string why;
            return openStateFile(path, flags, 0600, file, why) == 0 ? 0 : 1;
        });
        ASSERT_NE(answer, kHung) << "the opening waited";
        StateFile file;
        std::string why;
        EXPECT_EQ(openStateFile(path, c.flags, 0600, file, why), c.error) << why;
        if (c.error == 0) {
            EXPECT_TRUE(file.fd);
            EXPECT_TRUE(file.folder);
            EXPECT_TRUE(S_ISREG(file.status.st_mode));
            EXPECT_EQ(file.made, (c.flags & O_CREAT) != 0);
        } else {
            EXPECT_FALSE(file.fd);
            EXPECT_NE(file.reason.find(c.reason), std::string::npos) << file.reason;
            EXPECT_EQ(file.reason.find(path), std::string::npos) << file.reason;
            EXPECT_EQ(why.rfind("[", 0), 0u) << why;
        }
        struct stat status;
        if (c.error != 0 && ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
            EXPECT_EQ(readFile(path), "old") << "a refused file was emptied";
        }
    }
    if (skipped)
        std::printf("%d rows skipped: %s\n", skipped, root ? "no ACL here" : "needs root and another user");
}

TEST(StateFile, FoldersAndFilesAreMadeWhereTheWalkLeads)
{
    TempDir dir;
    std::string why;
    ASSERT_EQ(makeFolders(dir.file("a/b/c"), 0750, why), 0) << why;
    struct stat status;
    ASSERT_EQ(::stat(dir.file("a/b/c").c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_EQ(makeFolders(dir.file("a/b/c"), 0750, why), 0) << why;

    std::ofstream(dir.file("plain")) << "";
    EXPECT_EQ(makeFolders(dir.file("plain/sub"), 0750, why), ENOTDIR);

    // A dangling link of ours leads the made file to where it points.
    ASSERT_EQ(::symlink("a/b/c/made", dir.file("link").c_str()), 0);
    StateFile file;
    ASSERT_EQ(openStateFile(dir.file("link"), O_WRONLY | O_CREAT | O_EXCL, 0600, file, why), 0) << why;
    EXPECT_TRUE(file.made);
    EXPECT_EQ(file.path, dir.file("a/b/c/made"));
    EXPECT_EQ(::lstat(dir.file("a/b/c/made").c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
}

