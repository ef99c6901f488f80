#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "AclGrant.h"
#include "CRoLibrary.h"
#include "CaptureLog.h"
#include "FakeAccountDatabase.h"
#include "MemberProcess.h"
#include "OtherUser.h"
#include "PlantedProgram.h"
#include "SettingsFile.h"
#include "TempDir.h"
#include "platform/paths/Acl.h"
#include "platform/paths/TrustedCode.h"

namespace {

const std::string kPluginDir = KXSNAP_TEST_PLUGIN_DIR;

} // namespace

// A group other than root's that may write the file or a folder above it is
// another user who may write it: the rule refuses it. Root's group, and a
// sticky folder of root's (a root:<group> 3770 one too), stay allowed.
TEST(TrustedCode, WritableByAGroupNotRootsIsWritableByAnotherUser)
{
    const std::string skip = placementSkipReason();
    if (!skip.empty())
        GTEST_SKIP() << skip;
    const gid_t other = ::getpwnam("nobody")->pw_gid;
    struct Case {
        const char* what;
        gid_t folderGroup;
        mode_t folderMode;
        gid_t fileGroup;
        mode_t fileMode;
        bool trusted;
        const char* why;
    };
    const Case kCases[] = {
        {"file and folder of a group, both writable", other, 0775, other, 0775, false, "is writable by group"},
        {"a file its group may write", 0, 0755, other, 0775, false, "is writable by group"},
        {"a folder its group may write", other, 0775, 0, 0755, false, "is writable by group"},
        {"a set-group-id folder of a product group", other, 02775, 0, 0755, false, "is writable by group"},
        {"a group that may only read", other, 0755, other, 0755, true, ""},
        {"root's group may write", 0, 0775, 0, 0775, true, ""},
        {"a sticky folder of root's its group may write", other, 01775, 0, 0755, true, ""},
        {"a root:<group> 3770 folder, set-group-ID and sticky", other, 03770, 0, 0755, true, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string folder = dir.file("tools");
        std::filesystem::create_directory(folder);
        ASSERT_EQ(::chown(folder.c_str(), 0, c.folderGroup), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
        const std::string file = folder + "/tool";
        std::ofstream(file) << "#!/bin/sh\n";
        ASSERT_EQ(::chown(file.c_str(), 0, c.fileGroup), 0);
        ASSERT_EQ(::chmod(file.c_str(), c.fileMode), 0);
        std::string why, real;
        EXPECT_EQ(isTrustedCodePath(file, why, real), c.trusted) << why;
        EXPECT_EQ(real, c.trusted ? file : "");
        if (!c.trusted) {
            EXPECT_NE(why.find(c.why), std::string::npos) << why;
        }
    }
}

// The loader keeps the same rule: a plug-in in a folder a product group may
// write is not loaded; in root's own folder it is.
TEST(TrustedCode, ThePluginLoaderRefusesAFolderAGroupMayWrite)
{
    const std::string skip = placementSkipReason();
    if (!skip.empty())
        GTEST_SKIP() << skip;
    TempDir dir;
    CaptureLog log;
    for (const PlacementCase& c : kPlacements) {
        if (c.where != Placement::GroupWritable && c.where != Placement::Trusted)
            continue;
        SCOPED_TRACE(c.what);
        const std::string path =
            placeProgram(dir, c.where, "libKxTestPlugin.so", readFile(kPluginDir + "/libKxTestPlugin.so"));
        CRoLibrary library(true);
        CRoError error = library.Load(path.c_str(), false);
        EXPECT_EQ(error.IsError(), !c.runs) << error.AsString();
        EXPECT_EQ(log.contains("Refusing to load library [" + path + "]"), !c.runs);
    }
}

// An ACL that lets another user write the file or a folder above it makes
// it writable by that user, whatever owner and group the mode bits show; an
// ACL that lets that user only read does not.
TEST(TrustedCode, AnAclGrantingAnotherUserWriteIsWritableByAnotherUser)
{
    const std::string skip = placementSkipReason();
    if (!skip.empty())
        GTEST_SKIP() << skip;
    const uid_t other = ::getpwnam("nobody")->pw_uid;
    struct Case {
        const char* what;
        bool onFolder;
        unsigned perm;
        bool trusted;
    };
    const Case kCases[] = {
        {"a folder another user may write", true, 7, false},
        {"a file another user may write", false, 7, false},
        {"a folder another user may only read", true, 5, true},
        {"a file another user may only read", false, 5, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string folder = dir.file("tools");
        std::filesystem::create_directory(folder);
        ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
        const std::string file = folder + "/tool";
        std::ofstream(file) << "#!/bin/sh\n";
        ASSERT_EQ(::chmod(file.c_str(), 0755), 0);
        if (!grantByAcl(c.onFolder ? folder : file, other, c.perm))
            GTEST_SKIP() << "the temporary folder's file system takes no ACL";
        std::string why, real;
        EXPECT_EQ(isTrustedCodePath(file, why, real), c.trusted) << why;
        if (!c.trusted) {
            EXPECT_NE(why.find("ACL"), std::string::npos) << why;
        }
    }
}

// Whether a given user (not the owner) may write a folder, as the kernel
// weighs it: its mode for the owning group (as the account database says)
// and others; where the mask (the mode's group bits) grants anything, its
// ACL's entry naming that user first, bounded by the mask, then any of its
// groups' entries, where one that matches but grants no write keeps
// others' bits out. Where the mask is empty the kernel reads no ACL: the
// mode alone decides, and a named user or group gets others' bits. Where
// the test runs as root, a process of that user with those groups asks the
// kernel too. Whether an entry naming another user or group lets it write
// (aclLetsOthers, the owning group aside) is judged on the same mask.
TEST(Acl, AUserMayWriteWhatTheKernelLetsItWrite)
{
    constexpr uid_t kUser = 3900002;
    constexpr gid_t kOwning = 3900100, kNamed = 3900101;
    enum { None = 0, R = 5, W = 7 };
    struct Case {
        const char* what;
        mode_t mode;
        int named, owning, group, mask;  // ACL entries (-1: none, and no ACL at all where all are)
        bool inOwning, inNamed;
        bool writes;
        bool entryWrites;  // an entry naming the user or the other group lets it write
    };
    const Case kCases[] = {
        {"not a member, others read", 0775, -1, -1, -1, -1, false, false, false, false},
        {"a member of a group that writes", 0775, -1, -1, -1, -1, true, false, true, false},
        {"a member of a group that reads, others write", 0757, -1, -1, -1, -1, true, false, false, false},
        {"not a member, others write", 0757, -1, -1, -1, -1, false, false, true, false},
        {"named with write", 0750, W, R, -1, W, false, false, true, true},
        {"named with write, the mask reads", 0750, W, R, -1, R, false, false, false, false},
        {"named to read, a member of a group that writes", 0757, R, W, -1, W, true, false, false, false},
        {"a member of a named group that writes", 0750, -1, R, W, W, false, true, true, true},
        {"a member of the owning group that reads and a named one that writes", 0750, -1, R, W, W, true, true, true,
         true},
        {"a member of groups that read, others write", 0757, -1, R, R, W, true, true, false, false},
        {"a member of a group that writes, the mask reads", 0750, -1, W, -1, R, true, false, false, false},
        {"named with write, the mask empty, others write", 0707, W, R, -1, None, false, false, true, false},
        {"named with nothing, the mask empty, others write", 0707, None, R, -1, None, false, false, true, false},
        {"a member of a named group that writes, the mask empty, others write", 0707, -1, R, W, None, false, true,
         true, false},
        {"a member of the owning group whose entry writes, the mask empty, others write", 0707, -1, W, -1, None, true,
         false, false, false},
        {"named with write, the mask empty, others read", 0705, W, R, -1, None, false, false, false, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
        const std::string folder = dir.file("f");
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        if (::geteuid() == 0) {
            ASSERT_EQ(::chown(folder.c_str(), -1, kOwning), 0);
        }
        ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
        if (c.named >= 0 || c.owning >= 0 || c.group >= 0 || c.mask >= 0) {
            std::string acl;
            auto put = [&](unsigned a_value, int a_bytes) {
                for (int i = 0; i < a_bytes; ++i)
                    acl += static_cast<char>((a_value >> (8 * i)) & 0xff);
            };
            auto entry = [&](unsigned a_tag, int a_perm, unsigned a_id) {
                if (a_perm < 0)
                    return;
                put(a_tag, 2);
                put(static_cast<unsigned>(a_perm), 2);
                put(a_id, 4);
            };
            put(2, 4);
            entry(0x01, 7, 0xffffffff);
            entry(0x02, c.named, kUser);
            entry(0x04, c.owning, 0xffffffff);
            entry(0x08, c.group, kNamed);
            entry(0x10, c.mask, 0xffffffff);
            entry(0x20, static_cast<int>(c.mode & 07), 0xffffffff);
            if (::setxattr(folder.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
                GTEST_SKIP() << "the temporary folder's file system takes no ACL";
        }
        struct stat status;
        ASSERT_EQ(::stat(folder.c_str(), &status), 0);
        FakeAccountDatabase accounts;
        if (c.inOwning)
            accounts.members.insert({kUser, status.st_gid});
        if (c.inNamed)
            accounts.members.insert({kUser, kNamed});
        const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(aclLetsUser(fd, status, kUser, 02), c.writes);
        EXPECT_EQ(aclLetsOthers(fd, status, status.st_gid, 02), c.entryWrites);
        ::close(fd);
        if (::geteuid() == 0) {
            std::vector<gid_t> groups{kUser};
            if (c.inOwning)
                groups.push_back(kOwning);
            if (c.inNamed)
                groups.push_back(kNamed);
            EXPECT_EQ(runAsMember(kUser, kUser, groups, [&] { return ::access(folder.c_str(), W_OK) == 0 ? 0 : 1; }),
                      c.writes ? 0 : 1);
        }
    }
}

// Where the account database cannot tell whether the user is in a group,
// the user may write what either answer lets it write: by the group's bits
// or entries, or by others', which a group entry that grants nothing would
// keep out of a member.
TEST(Acl, AMembershipThatCannotBeToldLetsWhatEitherAnswerLets)
{
    constexpr uid_t kUser = 3900002;
    struct Case {
        const char* what;
        mode_t mode;
        int owning;  // the owning group's ACL entry (-1: no ACL)
        bool writes;
    };
    const Case kCases[] = {
        {"the group writes, others read", 0775, -1, true},
        {"the group reads, others write", 0757, -1, true},
        {"neither writes", 0755, -1, false},
        {"the group's entry writes, others read", 0775, 7, true},
        {"the group's entry reads, others write", 0757, 5, true},
        {"neither's entry writes", 0755, 5, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string folder = dir.file("f");
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
        if (c.owning >= 0) {
            std::string acl;
            auto put = [&](unsigned a_value, int a_bytes) {
                for (int i = 0; i < a_bytes; ++i)
                    acl += static_cast<char>((a_value >> (8 * i)) & 0xff);
            };
            auto entry = [&](unsigned a_tag, unsigned a_perm, unsigned a_id) {
                put(a_tag, 2);
                put(a_perm, 2);
                put(a_id, 4);
            };
            put(2, 4);
            entry(0x01, 7, 0xffffffff);
            entry(0x04, static_cast<unsigned>(c.owning), 0xffffffff);
            entry(0x10, 7, 0xffffffff);
            entry(0x20, c.mode & 07, 0xffffffff);
            if (::setxattr(folder.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
                GTEST_SKIP() << "the temporary folder's file system takes no ACL";
        }
        struct stat status;
        ASSERT_EQ(::stat(folder.c_str(), &status), 0);
        FakeAccountDatabase accounts;
        accounts.unknown.insert({kUser, status.st_gid});
        const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(aclLetsUser(fd, status, kUser, 02), c.writes);
        ::close(fd);
    }
}

// The path as given is judged, not only where it ends: a link another user
// made is refused wherever it lies, even when it names root's program in
// root's folders; root's own links lead to their target, which is what runs.
// The walk reads links itself, so the kernel's protected_symlinks plays no
// part in the sticky folder's rows.
TEST(TrustedCode, EveryLinkAndFolderOnTheWayIsJudged)
{
    const OtherUser other;
    if (!other.skipReason().empty())
        GTEST_SKIP() << other.skipReason();
    const std::string skip = placementSkipReason();
    if (!skip.empty())
        GTEST_SKIP() << skip;
    enum Target { Program, ProgramsFolder, TheirCopy };
    struct Case {
        const char* what;
        bool theirFolder;  // the link's folder is the other user's (else root's)
        gid_t folderGroup;
        mode_t folderMode;
        bool theirLink;
        Target target;
        bool trusted;
    };
    const gid_t group = other.gid();
    const Case kCases[] = {
        {"another user's link in that user's folder", true, group, 0755, true, Program, false},
        {"another user's link in a root:group 2775 folder", false, group, 02775, true, Program, false},
        {"another user's link in a root 1777 folder", false, 0, 01777, true, Program, false},
        {"another user's link to root's folder on the way", false, 0, 0755, true, ProgramsFolder, false},
        {"another user's link to that user's copy", false, 0, 0755, true, TheirCopy, false},
        {"root's link in a root 1777 folder", false, 0, 01777, false, Program, true},
        {"root's link in a root 0755 folder", false, 0, 0755, false, Program, true},
        {"root's link to root's folder on the way", false, 0, 0755, false, ProgramsFolder, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string program = placeProgram(dir, Placement::Trusted, "GetIscsiInitiators.sh");
        const std::string folder = dir.file("links");
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        ASSERT_EQ(::chown(folder.c_str(), c.theirFolder ? other.uid() : 0, c.folderGroup), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
        std::string link = folder + "/GetIscsiInitiators.sh";
        std::string path = link;
        std::string target = program;
        if (c.target == ProgramsFolder) {
            link = folder + "/bin";
            path = link + "/GetIscsiInitiators.sh";
            target = dir.file("trusted");
        } else if (c.target == TheirCopy) {
            const std::string copy = folder + "/copy.sh";
            std::ofstream(copy) << "#!/bin/sh\n";
            ASSERT_EQ(::chown(copy.c_str(), other.uid(), other.gid()), 0);
            ASSERT_EQ(::chmod(copy.c_str(), 0755), 0);
            target = "copy.sh";
        }
        ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
        if (c.theirLink) {
            ASSERT_EQ(::lchown(link.c_str(), other.uid(), other.gid()), 0);
        }
        std::string why, real;
        EXPECT_EQ(isTrustedCodePath(path, why, real), c.trusted) << why;
        EXPECT_EQ(real, c.trusted ? program : "");
        if (!c.trusted) {
            EXPECT_NE(why.find(link), std::string::npos) << why;
            EXPECT_NE(why.find("uid " + std::to_string(other.uid())), std::string::npos) << why;
        }
    }
}

// In a sticky folder of root's any user may give root's program a second
// name (a hard link, where protected_hardlinks is off): a file with more
// than one name there is refused, one with a single name is run.
TEST(TrustedCode, AHardLinkInARootStickyFolderIsRefused)
{
    const std::string skip = placementSkipReason();
    if (!skip.empty())
        GTEST_SKIP() << skip;
    TempDir dir;
    const std::string program = placeProgram(dir, Placement::Trusted, "reboot");
    const std::string folder = dir.file("shared");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
    const std::string linked = folder + "/GetIscsiInitiators.sh";
    ASSERT_EQ(::link(program.c_str(), linked.c_str()), 0);
    std::string why, real;
    EXPECT_FALSE(isTrustedCodePath(linked, why, real));
    EXPECT_NE(why.find("more than one name"), std::string::npos) << why;
    EXPECT_EQ(real, "");

    ASSERT_EQ(::unlink(program.c_str()), 0);
    EXPECT_TRUE(isTrustedCodePath(linked, why, real)) << why;
    EXPECT_EQ(real, linked);
}

// A save that trades another file for the one at the name in one step
// leaves a whole file there at every moment. An opening that meets a trade
// between its walk and its opening takes the file it opened, judged on its
// descriptor, rather than answering "changed" and walking again: against
// steady savers, each new walk would meet another trade.
TEST(TrustedCode, AFileTradedInOneStepWhileItIsOpenedIsOpened)
{
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string path = dir.file("kxsnap.conf");
    constexpr int kSavers = 4;
    std::set<ino_t> files;
    for (int t = 0; t <= kSavers; ++t) {
        const std::string name = t == kSavers ? path : dir.file("other." + std::to_string(t));
        struct stat status;
        ASSERT_TRUE(writeSettingsFile(name, "[~Korrin]\nnValue=7\n"));
        ASSERT_EQ(::stat(name.c_str(), &status), 0);
        files.insert(status.st_ino);
    }
    const std::string first = dir.file("other.0");
    if (::renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) != 0)
        GTEST_SKIP() << "the temporary folder cannot trade files in one step: " << std::strerror(errno);

    std::atomic<bool> done{false};
    std::atomic<int> saves{0};
    std::atomic<int> failedSaves{0};
    std::vector<std::thread> savers;
    for (int t = 0; t < kSavers; ++t)
        savers.emplace_back([&, t] {
            const std::string other = dir.file("other." + std::to_string(t));
            while (!done.load()) {
                if (::renameat2(AT_FDCWD, other.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) != 0)
                    failedSaves.fetch_add(1);
                saves.fetch_add(1);
            }
        });
    while (saves.load() < 100)
        std::this_thread::yield();
    int failed = 0;
    int strangers = 0;
    std::string firstFailure;
    for (int i = 0; i < 2000; ++i) {
        TrustedFile file;
        const int error = openTrustedFile(path, file);
        struct stat status;
        if (error != 0) {
            if (++failed == 1)
                firstFailure = file.reason;
        } else if (::fstat(file.fd.get(), &status) != 0 || status.st_ino != file.status.st_ino ||
                   files.count(status.st_ino) == 0 || file.path != path) {
            ++strangers;
        }
    }
    done.store(true);
    for (std::thread& saver : savers)
        saver.join();
    EXPECT_EQ(failedSaves.load(), 0);
    EXPECT_EQ(failed, 0) << "of 2000 openings, the first: " << firstFailure << " (" << saves.load() << " saves)";
    EXPECT_EQ(strangers, 0);
}
