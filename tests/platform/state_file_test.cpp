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
#include "FakeAccountDatabase.h"
#include "MemberProcess.h"
#include "OtherUser.h"
#include "TempDir.h"
#include "Watchdog.h"
#include "platform/paths/StateFile.h"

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
    // What the refusal was about, where a caller weighs it.
    StateFileRefusal refusal = StateFileRefusal::kNone;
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
         O_WRONLY | O_CREAT | O_TRUNC, EPERM, "not a regular file", false, StateFileRefusal::kNotAFile},
        {"a socket", [](const TempDir& d, const OtherUser&) { return socketAt(d.file("f")); }, "f", O_RDONLY, EPERM,
         "not a regular file", false, StateFileRefusal::kNotAFile},
        {"a folder", [](const TempDir& d, const OtherUser&) { return ::mkdir(d.file("f").c_str(), 0700) == 0; }, "f",
         O_RDONLY, EPERM, "not a regular file", false, StateFileRefusal::kNotAFile},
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
         }, "s/f", O_RDWR | O_CREAT | O_TRUNC, EPERM, "owned by another user", true, StateFileRefusal::kOthersFile},
        {"another user's file in our folder", [](const TempDir& d, const OtherUser& o) {
             return plain(d.file("f")) && ::chown(d.file("f").c_str(), o.uid(), o.gid()) == 0;
         }, "f", O_RDWR | O_TRUNC, EPERM, "owned by another user", true, StateFileRefusal::kOthersFile},
        {"a folder of another user", [](const TempDir& d, const OtherUser& o) {
             return ::mkdir(d.file("s").c_str(), 0755) == 0 && o.own(d.file("s")) && o.plantFile(d.file("s/f"), 0644, "old");
         }, "s/f", O_RDWR | O_TRUNC, EPERM, "in a folder owned by another user", true,
         StateFileRefusal::kOthersFolder},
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
        EXPECT_EQ(file.refusal, c.refusal) << file.reason;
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

namespace {

// Spare ids no account of the host is expected to use; the test's account
// database says who belongs to which group.
constexpr uid_t kMember = 3900001;    // a member of kGroup
constexpr uid_t kStranger = 3900002;  // a member of no group
constexpr gid_t kGroup = 3900100;
constexpr gid_t kOtherGroup = 3900101;

// Makes a_path as a_user:a_group with a_mode: a file (a_kind 'f'), a FIFO
// ('p'), a hard link to a second name ('h') or a link to a file of root's
// ('l').
bool plantAs(const std::string& a_path, char a_kind, uid_t a_user, gid_t a_group, mode_t a_mode)
{
    bool made = false;
    switch (a_kind) {
    case 'f':
        made = plain(a_path);
        break;
    case 'p':
        made = ::mkfifo(a_path.c_str(), 0600) == 0;
        break;
    case 'h':
        made = plain(a_path) && ::link(a_path.c_str(), (a_path + ".second").c_str()) == 0;
        break;
    case 'l':
        made = plain(a_path + ".root") && ::symlink((a_path + ".root").c_str(), a_path.c_str()) == 0;
        break;
    }
    return made && ::lchown(a_path.c_str(), a_user, a_group) == 0 &&
           (a_kind == 'l' || ::chmod(a_path.c_str(), a_mode) == 0);
}

} // namespace

// Lock files and the status store are shared by the product's user and
// group: opened with StateSharing::kGroup, a file of a member of the
// folder's group is used, in a folder of root's or ours that no one but its
// owner and group may write, when the file is of that group and no one else
// may write it; every other file of another user, and every FIFO, hard
// link or link, stays refused, and without kGroup (the log, the local
// store's files) the owner rule stays whole.
TEST(StateFile, AFileOfAMemberOfItsFoldersGroupIsSharedWhereOnlyThatGroupMayWrite)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give files to other users and groups";
    struct Case {
        const char* name;
        uid_t folderOwner;
        mode_t folderMode;
        bool folderAcl;  // the folder's ACL lets another user write
        char kind;
        uid_t owner;
        gid_t group;
        mode_t mode;
        StateSharing sharing;
        int error;
        const char* reason;
    };
    const StateSharing G = StateSharing::kGroup;
    const Case kCases[] = {
        {"a member's file in a root:group 2770 folder", 0, 02770, false, 'f', kMember, kGroup, 0660, G, 0, ""},
        {"the same in a root:group 3770 folder", 0, 03770, false, 'f', kMember, kGroup, 0660, G, 0, ""},
        {"root's file there", 0, 02770, false, 'f', 0, kGroup, 0660, G, 0, ""},
        {"a member's file where only the owner may share", 0, 02770, false, 'f', kMember, kGroup, 0660,
         StateSharing::kOwner, EPERM, "owned by another user (uid 3900001)"},
        {"a non-member's file", 0, 02770, false, 'f', kStranger, kGroup, 0660, G, EPERM,
         "owned by another user (uid 3900002)"},
        {"a member's file of another group", 0, 02770, false, 'f', kMember, kOtherGroup, 0660, G, EPERM,
         "owned by another user"},
        {"a member's file every user may write", 0, 02770, false, 'f', kMember, kGroup, 0666, G, EPERM,
         "owned by another user"},
        {"a member's file in a 0777 folder", 0, 0777, false, 'f', kMember, kGroup, 0660, G, EPERM,
         "in a folder writable by every user"},
        {"a member's file in a sticky folder of root's every user may write", 0, 01777, false, 'f', kMember, kGroup,
         0660, G, EPERM, "owned by another user"},
        {"a member's file in a sticky folder of root's its ACL lets another user write", 0, 01770, true, 'f',
         kMember, kGroup, 0660, G, EPERM, "owned by another user"},
        {"a member's file in a member's folder", kMember, 02770, false, 'f', kMember, kGroup, 0660, G, EPERM,
         "in a folder owned by another user"},
        {"a member's FIFO", 0, 02770, false, 'p', kMember, kGroup, 0660, G, EPERM, "not a regular file"},
        {"a member's hard link", 0, 02770, false, 'h', kMember, kGroup, 0660, G, EPERM,
         "a file with more than one name"},
        {"a member's link", 0, 02770, false, 'l', kMember, kGroup, 0660, G, ELOOP, "a link"},
    };
    int skipped = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        FakeAccountDatabase accounts;
        accounts.members = {{kMember, kGroup}, {kMember, kOtherGroup}};
        TempDir dir;
        const std::string folder = dir.file("s");
        const std::string path = folder + "/f";
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        ASSERT_TRUE(plantAs(path, c.kind, c.owner, c.group, c.mode));
        ASSERT_EQ(::chown(folder.c_str(), c.folderOwner, kGroup), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
        if (c.folderAcl && !grantByAcl(folder, anotherUserId(), 7)) {
            ++skipped;  // the file system takes no ACL
            continue;
        }
        const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        StateFile file;
        std::string why;
        const int flags = c.kind == 'p' ? O_WRONLY : O_RDWR;
        const int error = runWithin(10, [&] { return openStateFileAt(fd, folder, "f", flags, 0, file, why, c.sharing); });
        ASSERT_NE(error, kHung) << "the opening waited";
        EXPECT_EQ(openStateFileAt(fd, folder, "f", flags, 0, file, why, c.sharing), c.error) << why;
        ::close(fd);
        if (c.error == 0) {
            EXPECT_TRUE(file.fd);
        } else {
            EXPECT_FALSE(file.fd);
            EXPECT_NE(file.reason.find(c.reason), std::string::npos) << file.reason;
        }
        if (c.owner == 0 || c.sharing == StateSharing::kOwner) {
            EXPECT_EQ(accounts.membershipQuestions, 0) << "asked about a file the owner rule decides";
        }
    }
    if (skipped)
        std::printf("%d rows skipped: no ACL here\n", skipped);
}

// An ACL entry naming another user counts as others for a member's file as
// for a folder: one that lets that user write is not shared, one that lets
// that user only read is.
TEST(StateFile, AMembersFileItsAclLetsAnotherUserWriteIsNotShared)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give files to other users and groups";
    FakeAccountDatabase accounts;
    accounts.members = {{kMember, kGroup}};
    for (const unsigned perm : {6u, 4u}) {
        SCOPED_TRACE(perm);
        TempDir dir;
        const std::string folder = dir.file("s");
        const std::string path = folder + "/f";
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        ASSERT_TRUE(plantAs(path, 'f', kMember, kGroup, 0660));
        ASSERT_EQ(::chown(folder.c_str(), 0, kGroup), 0);
        ASSERT_EQ(::chmod(folder.c_str(), 02770), 0);
        if (!grantByAcl(path, kStranger, perm))
            GTEST_SKIP() << "the file system takes no ACL";
        const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        StateFile file;
        std::string why;
        const int error = openStateFileAt(fd, folder, "f", O_RDONLY, 0, file, why, StateSharing::kGroup);
        ::close(fd);
        if (perm == 6) {
            EXPECT_EQ(error, EPERM) << why;
            EXPECT_FALSE(file.fd);
        } else {
            EXPECT_EQ(error, 0) << why;
            EXPECT_TRUE(file.fd);
        }
    }
}

// A folder of lock files or status entries that a member of its parent's
// group made there is the group's as the member's files are: of that
// group, set-group-ID, writable by no one outside its owner and group, in a
// parent of that group others cannot write. Never for the owner rule's
// files. A file a member's process makes there gets the mode asked for and
// the folder's group, whatever the umask and the process's own group.
TEST(StateFile, AFolderAMemberOfItsParentsGroupMadeHoldsSharedFiles)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give folders to other users and groups";
    struct Case {
        const char* name;
        mode_t parentMode;
        uid_t owner;
        gid_t group;
        mode_t mode;
        bool acl;  // the folder's ACL lets another user write
        StateSharing sharing;
        int error;
    };
    const StateSharing G = StateSharing::kGroup;
    const Case kCases[] = {
        {"a member's 2770 folder in a root:group 2770 one", 02770, kMember, kGroup, 02770, false, G, 0},
        {"the same in a root:group 0750 one", 0750, kMember, kGroup, 02750, false, G, 0},
        {"root's 0770 folder of the group, no set-group-ID bit", 02770, 0, kGroup, 0770, false, G, 0},
        {"the same where only the owner may share", 02770, kMember, kGroup, 02770, false, StateSharing::kOwner,
         EPERM},
        {"a member's folder without the set-group-ID bit", 02770, kMember, kGroup, 0770, false, G, EPERM},
        {"a member's folder of another of its groups", 02770, kMember, kOtherGroup, 02770, false, G, EPERM},
        {"a non-member's folder", 02770, kStranger, kGroup, 02770, false, G, EPERM},
        {"a member's folder every user may write", 02770, kMember, kGroup, 02777, false, G, EPERM},
        {"a member's folder its ACL lets another user write", 02770, kMember, kGroup, 02770, true, G, EPERM},
        {"a member's folder in a parent every user may write", 03777, kMember, kGroup, 02770, false, G, EPERM},
    };
    int skipped = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        FakeAccountDatabase accounts;
        accounts.members = {{kMember, kGroup}, {kMember, kOtherGroup}};
        TempDir dir;
        const std::string parent = dir.file("p");
        const std::string folder = parent + "/s";
        ASSERT_EQ(::mkdir(parent.c_str(), 0700), 0);
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        ASSERT_TRUE(plantAs(folder + "/f", 'f', kMember, c.group, 0660));
        ASSERT_EQ(::chown(folder.c_str(), c.owner, c.group), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
        ASSERT_EQ(::chown(parent.c_str(), 0, kGroup), 0);
        ASSERT_EQ(::chmod(parent.c_str(), c.parentMode), 0);
        if (c.acl && !grantByAcl(folder, anotherUserId(), 7)) {
            ++skipped;  // the file system takes no ACL
            continue;
        }
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        struct stat status;
        ASSERT_EQ(::fstat(fd, &status), 0);
        EXPECT_EQ(stateFolderRefusal(fd, status, c.sharing).empty(), c.error == 0);
        StateFile file;
        std::string why;
        EXPECT_EQ(openStateFileAt(fd, folder, "f", O_RDONLY, 0, file, why, c.sharing), c.error) << why;
        if (c.error != 0) {
            EXPECT_NE(file.reason.find("in a folder owned by another user"), std::string::npos) << file.reason;
            ::close(fd);
            continue;
        }
        // What the member's process makes there is the group's, 0660.
        const int made = runAsMember(kMember, kOtherGroup, {kGroup, kOtherGroup}, [&] {
            ::umask(077);
            StateFile made;
            std::string why;
            return openStateFileAt(fd, folder, "g", O_RDONLY | O_CREAT, 0660, made, why, StateSharing::kGroup);
        });
        ::close(fd);
        EXPECT_EQ(made, 0);
        ASSERT_EQ(::stat((folder + "/g").c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0660u);
        EXPECT_EQ(status.st_gid, c.group);
    }
    if (skipped)
        std::printf("%d rows skipped: no ACL here\n", skipped);
}
