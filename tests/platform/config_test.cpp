#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "AclGrant.h"
#include "EvDebug.h"
#include "FakeClock.h"
#include "KXPlatformInfo.h"
#include "MemoryConfigStore.h"
#include "OtherUser.h"
#include "ScopedEnv.h"
#include "SettingsFile.h"
#include "StandardErrorTo.h"
#include "TempDir.h"
#include "Watchdog.h"
#include "platform/logging/LogSink.h"
#include "platform/paths/PathWalk.h"

TEST(KXPlatformInfo, ReadsTypedValues)
{
    MemoryConfigStore store;
    store.set("~Korrin", "nCount", "12");
    store.set("~Korrin", "nHex", "0x10");
    store.set("~Korrin", "nWord", "4294967295");
    store.set("~Korrin", "nBad", "12abc");
    store.set("~Korrin", "sName", "filer one");
    store.set("~Korrin", "bOn", "1");
    KXPlatformInfo info;

    int value = -5;
    EXPECT_TRUE(info.getRegInt("~Korrin", "nCount", &value));
    EXPECT_EQ(value, 12);
    EXPECT_TRUE(info.getRegInt("~Korrin", "nHex", &value));
    EXPECT_EQ(value, 16);
    EXPECT_TRUE(info.getRegInt("~Korrin", "nWord", &value));
    EXPECT_EQ(value, -1);
    value = -5;
    EXPECT_FALSE(info.getRegInt("~Korrin", "nBad", &value));
    EXPECT_FALSE(info.getRegInt("~Korrin", "nMissing", &value));
    EXPECT_EQ(value, -5);

    unsigned int number = 0;
    EXPECT_EQ(info.getNumber("~Korrin", "nCount", &number), 1);
    EXPECT_EQ(number, 12u);
    EXPECT_EQ(info.getNumber("~Korrin", "nMissing", &number), 0);

    char buffer[6];
    EXPECT_NE(info.getString("~Korrin", "sName", buffer, sizeof(buffer)), 0);
    EXPECT_STREQ(buffer, "filer");
    EXPECT_EQ(info.getString("~Korrin", "sMissing", buffer, sizeof(buffer)), 0);

    bool on = false;
    EXPECT_TRUE(info.getBoolean("~Korrin", "bOn", &on));
    EXPECT_TRUE(on);
}

TEST(KXPlatformInfo, InstalledPackagesAreTheIdsTheListNames)
{
    MemoryConfigStore store;
    KXPlatformInfo info;
    struct Case {
        const char* list;
        std::vector<int> ids;
    };
    const Case kCases[] = {
        {"1,1402", {1, 1402}},
        {" 7,x,,-2", {7, -2}},
        // Cut down to an int, 4294967297 would name package 1.
        {"1402,4294967297", {1402}},
        {"99999999999999999999999,5", {5}},
    };
    for (const Case& c : kCases) {
        store.set("Platform", "sInstalledPackages", c.list);
        std::vector<int> ids{42};
        info.GetListOfInstalledPackages(ids);
        EXPECT_EQ(ids, c.ids) << c.list;
    }
}

TEST(KXPlatformInfo, SectionNames)
{
    KXPlatformInfo info;
    EXPECT_EQ(info.getSectionName("Korrin", nullptr), "~Korrin");
    EXPECT_EQ(info.getSectionName("Korrin", "Snap"), "~Korrin/Snap");
}

TEST(KXPlatformInfo, SettingsFileChangeIsSeenByNextRead)
{
    TempDir dir;
    std::string path = dir.file("settings");
    ASSERT_TRUE(writeSettingsFile(path, "# product settings\n[~Korrin]\nnValue = 1\n[Pellam]\nsRoot=/mnt/a\n"));
    ScopedEnv settings{{kConfigFileVariable, path.c_str()}};

    KXPlatformInfo info;
    int value = 0;
    EXPECT_TRUE(info.getRegInt("~Korrin", "nValue", &value));
    EXPECT_EQ(value, 1);
    std::string root;
    EXPECT_TRUE(info.getString("Pellam", "sRoot", root));
    EXPECT_EQ(root, "/mnt/a");
    // A longer file: a change is seen even within the same second.
    ASSERT_TRUE(writeSettingsFile(path, "[~Korrin]\nnValue=22\n"));
    EXPECT_TRUE(info.getRegInt("~Korrin", "nValue", &value));
    EXPECT_EQ(value, 22);
    EXPECT_FALSE(info.getString("Pellam", "sRoot", root));
}

TEST(KXPlatformInfo, SameSizeRewriteWithinOneClockTickIsSeen)
{
    TempDir dir;
    std::string path = dir.file("settings");
    ScopedEnv settings{{kConfigFileVariable, path.c_str()}};

    // File systems stamp times in ticks of a few milliseconds: a rewrite of
    // the same size in the same tick keeps inode, size and time.
    KXPlatformInfo info;
    ASSERT_TRUE(writeSettingsFile(path, "[~Korrin]\nnValue=1\n"));
    struct stat first;
    ASSERT_EQ(::stat(path.c_str(), &first), 0);
    int value = 0;
    EXPECT_TRUE(info.getRegInt("~Korrin", "nValue", &value));
    EXPECT_EQ(value, 1);

    ASSERT_TRUE(writeSettingsFile(path, "[~Korrin]\nnValue=2\n"));
    struct timespec times[2] = {first.st_atim, first.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    EXPECT_TRUE(info.getRegInt("~Korrin", "nValue", &value));
    EXPECT_EQ(value, 2);
}

// Once the file's last change is older than a file-system clock tick its
// text is kept; a change of its size or identity is still seen at once.
TEST(KXPlatformInfo, ASettledFileIsReadAgainWhenItChanges)
{
    TempDir dir;
    std::string path = dir.file("settings");
    ScopedEnv settings{{kConfigFileVariable, path.c_str()}};
    FakeClock clock(::time(nullptr) + 3600);

    KXPlatformInfo info;
    int value = 0;
    ASSERT_TRUE(writeSettingsFile(path, "[~Korrin]\nnValue=1\n"));
    EXPECT_TRUE(info.getRegInt("~Korrin", "nValue", &value));
    EXPECT_EQ(value, 1);

    ASSERT_TRUE(writeSettingsFile(path, "[~Korrin]\nnValue=22\n"));
    EXPECT_TRUE(info.getRegInt("~Korrin", "nValue", &value));
    EXPECT_EQ(value, 22);

    // Renamed over it: another file of the same size.
    ASSERT_TRUE(writeSettingsFile(path + ".new", "[~Korrin]\nnValue=33\n"));
    ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
    EXPECT_TRUE(info.getRegInt("~Korrin", "nValue", &value));
    EXPECT_EQ(value, 33);

    ASSERT_EQ(std::remove(path.c_str()), 0);
    EXPECT_FALSE(info.getRegInt("~Korrin", "nValue", &value));
}

// A read that fails while the file stays as it is (the process is out of
// file descriptors for a moment) is not kept: the next look-up reads again.
TEST(KXPlatformInfo, AFailedReadOfASettledFileIsNotKept)
{
    TempDir dir;
    std::string path = dir.file("settings");
    ASSERT_TRUE(writeSettingsFile(path, "[~Korrin]\nnValue=7\n"));
    ScopedEnv settings{{kConfigFileVariable, path.c_str()}};
    FakeClock clock(::time(nullptr) + 3600);  // the file looks settled
    KXPlatformInfo info;
    int value = 0;
    ASSERT_TRUE(info.getRegInt("~Korrin", "nValue", &value));
    ASSERT_TRUE(writeSettingsFile(path, "[~Korrin]\nnValue=88\n"));  // another size: read again

    struct rlimit limit;
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    const struct rlimit saved = limit;
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_cur, 256);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    // The sanitizers check an object's type through a pipe, which needs two
    // descriptors: they learn the file stream's type before they run out.
    { std::ifstream(dir.file("missing")); }
    std::vector<int> taken;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        taken.push_back(fd);
    const bool foundWithoutDescriptors = info.getRegInt("~Korrin", "nValue", &value);
    for (int fd : taken)
        ::close(fd);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_FALSE(foundWithoutDescriptors);

    value = 0;
    EXPECT_TRUE(info.getRegInt("~Korrin", "nValue", &value));
    EXPECT_EQ(value, 88);
}

// The settings are read from many threads while the file is replaced: a read
// that starts after a replacement never answers an older value.
TEST(KXPlatformInfo, ThreadsNeverReadAValueOlderThanTheLastReplacement)
{
    TempDir dir;
    std::string path = dir.file("settings");
    std::vector<int> kept;
    auto replace = [&](int a_value) {
        char text[64];
        std::snprintf(text, sizeof(text), "[~Korrin]\nnValue=%d\n", 100000 + a_value);  // every version one size
        std::string next = dir.file("settings.next");
        ASSERT_TRUE(writeSettingsFile(next, text));
        // Each version is held open and so keeps its inode, and none comes
        // back under an earlier one's number (a second name would be refused).
        kept.push_back(::open(next.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_GE(kept.back(), 0);
        ASSERT_EQ(std::rename(next.c_str(), path.c_str()), 0);
    };
    replace(0);
    ScopedEnv settings{{kConfigFileVariable, path.c_str()}};
    FakeClock clock(::time(nullptr) + 3600);  // every version looks settled: only its stamp tells it apart

    constexpr int kVersions = 200;
    std::atomic<int> published{0};
    std::atomic<bool> done{false};
    std::atomic<int> stale{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&] {
            KXPlatformInfo info;
            while (!done.load()) {
                const int before = published.load();
                int value = -1;
                if (!info.getRegInt("~Korrin", "nValue", &value) || value < 100000 + before)
                    stale.fetch_add(1);
            }
        });
    for (int version = 1; version <= kVersions; ++version) {
        replace(version);
        published.store(version);
    }
    done.store(true);
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(stale.load(), 0);
    int value = -1;
    EXPECT_TRUE(KXPlatformInfo().getRegInt("~Korrin", "nValue", &value));
    EXPECT_EQ(value, 100000 + kVersions);
    for (int fd : kept)
        ::close(fd);
}

namespace {

struct SettingsCase {
    const char* name;
    // Makes the settings file a_text at a_dir's "kxsnap.conf", or what stands
    // there instead (a_dir is ours, 0755); false when it cannot.
    std::function<bool(const TempDir& a_dir, const OtherUser& a_other, const std::string& a_text)> setUp;
    const char* file;    // what KXSNAP_CONFIG_FILE names, below a_dir
    bool relative;       // named as is, from a_dir as the working folder
    const char* reason;  // why it is refused; null when it is read
    bool theirs;         // needs root and another user
};

bool write(const std::string& a_path, const std::string& a_text) { return writeSettingsFile(a_path, a_text); }

bool stickyFolder(const std::string& a_path)
{
    return ::mkdir(a_path.c_str(), 0755) == 0 && ::chmod(a_path.c_str(), 01777) == 0;
}

} // namespace

// The settings file is read only when it is a regular file of root's or
// ours, with one name, in a folder others cannot write, reached by an
// absolute path no other user's link or folder steers. Anything else counts
// as no settings file (the settings it names, the log's path among them,
// are not used) and is said once on standard error; nothing waits, the log
// (which reads the settings under its own lock) included.
TEST(KXPlatformInfo, OnlyASettingsFileOfRootsOrOursIsRead)
{
    const SettingsCase kCases[] = {
        {"a file of ours", [](const TempDir& d, const OtherUser&, const std::string& t) {
             return write(d.file("kxsnap.conf"), t);
         }, "kxsnap.conf", false, nullptr, false},
        {"our link to a file of ours in another folder", [](const TempDir& d, const OtherUser&, const std::string& t) {
             return ::mkdir(d.file("real").c_str(), 0755) == 0 && write(d.file("real/settings"), t) &&
                    ::symlink("real/settings", d.file("kxsnap.conf").c_str()) == 0;
         }, "kxsnap.conf", false, nullptr, false},
        {"a FIFO nobody writes", [](const TempDir& d, const OtherUser&, const std::string&) {
             return ::mkfifo(d.file("kxsnap.conf").c_str(), 0644) == 0;
         }, "kxsnap.conf", false, "not a regular file", false},
        {"a relative path", [](const TempDir& d, const OtherUser&, const std::string& t) {
             return write(d.file("kxsnap.conf"), t);
         }, "kxsnap.conf", true, "not an absolute path", false},
        {"a folder every user may write", [](const TempDir& d, const OtherUser&, const std::string& t) {
             return ::mkdir(d.file("w").c_str(), 0777) == 0 && ::chmod(d.file("w").c_str(), 0777) == 0 &&
                    write(d.file("w/kxsnap.conf"), t);
         }, "w/kxsnap.conf", false, "in a folder writable by every user", false},
        {"a file with more than one name", [](const TempDir& d, const OtherUser&, const std::string& t) {
             return write(d.file("kept"), t) && ::link(d.file("kept").c_str(), d.file("kxsnap.conf").c_str()) == 0;
         }, "kxsnap.conf", false, "a file with more than one name", false},
        // Another user's, at a name root's sticky folder left free.
        {"another user's file", [](const TempDir& d, const OtherUser& o, const std::string& t) {
             return stickyFolder(d.file("s")) && o.plantFile(d.file("s/kxsnap.conf"), 0644, t);
         }, "s/kxsnap.conf", false, "owned by another user", true},
        {"another user's link to a file of theirs", [](const TempDir& d, const OtherUser& o, const std::string& t) {
             return stickyFolder(d.file("s")) && o.plantFile(d.file("s/theirs"), 0644, t) &&
                    o.run([&] { return ::symlink("theirs", d.file("s/kxsnap.conf").c_str()) == 0 ? 0 : 1; });
         }, "s/kxsnap.conf", false, "owned by another user", true},
        {"another user's link to /dev/zero", [](const TempDir& d, const OtherUser& o, const std::string&) {
             return stickyFolder(d.file("s")) &&
                    o.run([&] { return ::symlink("/dev/zero", d.file("s/kxsnap.conf").c_str()) == 0 ? 0 : 1; });
         }, "s/kxsnap.conf", false, "reached through a folder or link of another user", true},
    };
    OtherUser other;
    int skipped = 0;
    for (const SettingsCase& c : kCases) {
        SCOPED_TRACE(c.name);
        if (c.theirs && !other.skipReason().empty()) {
            ++skipped;
            continue;
        }
        TempDir dir;
        ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
        const std::string log = dir.file("kxsnap.log");
        const std::string text =
            std::string("[") + kLogSection + "]\n" + kLogFileSetting + "=" + log + "\n[~Korrin]\nnValue=7\n";
        ASSERT_TRUE(c.setUp(dir, other, text));
        const std::string named = c.relative ? c.file : dir.file(c.file);
        ScopedEnv settings{{kConfigFileVariable, named.c_str()}};
        StandardErrorTo standardError(StandardErrorTo::kPipe, "");
        // The look-ups run in a child of its own, ended at its bound if it
        // waits (a read of /dev/zero would grow without end: the bound is short).
        const int answer = runWithin(5, [&] {
            if (c.relative && ::chdir(dir.path().c_str()) != 0)
                return 3;
            // The log looks at its settings at once; the wall clock stays
            // true, so the file is not yet settled and each look-up judges it.
            const std::chrono::hours ahead(1000);
            FakeClock clock(::time(nullptr) - std::chrono::duration_cast<std::chrono::seconds>(ahead).count());
            clock.advance(ahead);
            int found = 0;
            try {
                for (int i = 0; i < 3; ++i) {
                    KxLogWrite(0, "f", i, 1, "a line");
                    int value = 0;
                    if (KXPlatformInfo().getRegInt("~Korrin", "nValue", &value) && value == 7)
                        ++found;
                    clock.advance(std::chrono::seconds(6));
                }
            } catch (...) {
                return 4;
            }
            return found == 3 ? 0 : found == 0 ? 1 : 2;
        });
        const std::string said = standardError.text();
        if (answer == kHung) {
            ADD_FAILURE() << "a settings look-up waited";
            continue;
        }
        EXPECT_EQ(answer, c.reason ? 1 : 0);
        EXPECT_EQ(::access(log.c_str(), F_OK) == 0, !c.reason) << "the log path the settings name";
        if (c.reason) {
            EXPECT_EQ(count(said, "\n"), 1u) << said;
            EXPECT_EQ(count(said, named + ": " + c.reason), 1u) << said;
        } else {
            EXPECT_EQ(said, "");
        }
    }
    if (skipped)
        std::printf("%d rows skipped: %s\n", skipped, other.skipReason().c_str());
}

// A link of ours to the settings file: a change to the file behind it, or
// another file or link put in its place, is seen by the next look-up.
TEST(KXPlatformInfo, AChangeBehindOurOwnLinkIsSeen)
{
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.file("real").c_str(), 0755), 0);
    const std::string real = dir.file("real/settings");
    const std::string path = dir.file("kxsnap.conf");
    ASSERT_TRUE(writeSettingsFile(real, "[~Korrin]\nnValue=1\n"));
    ASSERT_EQ(::symlink(real.c_str(), path.c_str()), 0);
    ScopedEnv settings{{kConfigFileVariable, path.c_str()}};
    FakeClock clock(::time(nullptr) + 3600);  // settled: only the stamp tells a change

    KXPlatformInfo info;
    int value = 0;
    EXPECT_TRUE(info.getRegInt("~Korrin", "nValue", &value));
    EXPECT_EQ(value, 1);
    ASSERT_TRUE(writeSettingsFile(real, "[~Korrin]\nnValue=22\n"));
    EXPECT_TRUE(info.getRegInt("~Korrin", "nValue", &value));
    EXPECT_EQ(value, 22);
    ASSERT_TRUE(writeSettingsFile(real + ".new", "[~Korrin]\nnValue=33\n"));
    ASSERT_EQ(std::rename((real + ".new").c_str(), real.c_str()), 0);
    EXPECT_TRUE(info.getRegInt("~Korrin", "nValue", &value));
    EXPECT_EQ(value, 33);
    ASSERT_TRUE(writeSettingsFile(dir.file("real/other"), "[~Korrin]\nnValue=44\n"));
    ASSERT_EQ(::symlink("real/other", dir.file("link.new").c_str()), 0);
    ASSERT_EQ(std::rename(dir.file("link.new").c_str(), path.c_str()), 0);
    EXPECT_TRUE(info.getRegInt("~Korrin", "nValue", &value));
    EXPECT_EQ(value, 44);
}

// A refused settings file said on a standard error nobody reads (a full
// pipe): the notice is lost, and the look-up returns.
TEST(KXPlatformInfo, ANoticeNobodyReadsNeverHoldsALookUp)
{
    TempDir dir;
    ScopedEnv settings{{kConfigFileVariable, dir.path().c_str()}};  // a folder: refused
    StandardErrorTo standardError(StandardErrorTo::kFullPipe, "");
    const int answer = runWithin(5, [] {
        try {
            int value = 0;
            return KXPlatformInfo().getRegInt("~Korrin", "nValue", &value) ? 1 : 0;
        } catch (...) {
            return 2;
        }
    });
    standardError.text();
    EXPECT_EQ(answer, 0);
}

// The settings file saved by renaming a link of ours over it, and back,
// while threads look the settings up: each look-up finds the settings, and
// nothing is said on standard error (a file that changed while it was
// opened is not a refusal).
TEST(KXPlatformInfo, ALinkRenamedOverTheFileIsNoRefusal)
{
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string path = dir.file("kxsnap.conf");
    const std::string text = "[~Korrin]\nnValue=7\n";
    ASSERT_TRUE(write(dir.file("target"), text));
    ASSERT_TRUE(write(path, text));
    ScopedEnv settings{{kConfigFileVariable, path.c_str()}};
    FakeClock clock(::time(nullptr) + 3600);  // settled: each replacement is seen by its stamp
    StandardErrorTo standardError(StandardErrorTo::kPipe, "");

    std::atomic<bool> done{false};
    std::atomic<int> missed{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&] {
            KXPlatformInfo info;
            while (!done.load()) {
                int value = 0;
                if (!info.getRegInt("~Korrin", "nValue", &value) || value != 7)
                    missed.fetch_add(1);
            }
        });
    bool replaced = true;
    for (int i = 0; i < 600 && replaced; ++i) {
        const std::string next = dir.file("next");
        replaced = i % 2 ? write(next, text) : ::symlink("target", next.c_str()) == 0;
        replaced = replaced && std::rename(next.c_str(), path.c_str()) == 0;
    }
    done.store(true);
    for (std::thread& reader : readers)
        reader.join();
    const std::string said = standardError.text();
    ASSERT_TRUE(replaced);
    EXPECT_EQ(missed.load(), 0);
    EXPECT_EQ(said, "");
}

// The settings are looked up while other threads replace the file again and
// again, each trading another file for it in one step: every look-up finds
// the settings (none gives up and answers with no settings).
TEST(KXPlatformInfo, ALookUpWhileTheFileIsSavedAgainAndAgainFindsTheSettings)
{
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string path = dir.file("kxsnap.conf");
    const std::string text = "[~Korrin]\nnValue=7\n";
    ASSERT_TRUE(write(path, text));
    ScopedEnv settings{{kConfigFileVariable, path.c_str()}};
    FakeClock clock(::time(nullptr) + 3600);  // settled: each save is seen by its stamp
    ASSERT_TRUE(write(dir.file("other"), text));
    if (::renameat2(AT_FDCWD, dir.file("other").c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) != 0)
        GTEST_SKIP() << "the temporary folder cannot trade files in one step: " << std::strerror(errno);

    std::atomic<bool> done{false};
    std::atomic<int> saves{0};
    std::atomic<int> failedSaves{0};
    std::vector<std::thread> savers;
    for (int t = 0; t < 4; ++t)
        savers.emplace_back([&, t] {
            // Another file traded for it in one step, so it is never missing.
            const std::string other = dir.file("other." + std::to_string(t));
            if (!write(other, text))
                failedSaves.fetch_add(1);
            while (!done.load()) {
                if (::renameat2(AT_FDCWD, other.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) != 0)
                    failedSaves.fetch_add(1);
                saves.fetch_add(1);
            }
        });
    int missed = 0;
    int lookUps = 0;
    KXPlatformInfo info;
    for (; saves.load() < 100000; ++lookUps) {
        int value = 0;
        if (!info.getRegInt("~Korrin", "nValue", &value) || value != 7)
            ++missed;
    }
    done.store(true);
    for (std::thread& saver : savers)
        saver.join();
    EXPECT_EQ(failedSaves.load(), 0);
    EXPECT_EQ(missed, 0) << "of " << lookUps << " look-ups";
}

// Root's settings decide what root logs, locks and removes: they are used
// only where root or we alone can change them (the file, and every folder
// on the way, writable by no one else; a sticky folder of root's holds a
// file with one name). Anything else is refused as no settings, said once.
TEST(KXPlatformInfo, TheSettingsFileIsUsedOnlyWhereOnlyRootCanChangeIt)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make root's files of another group";
    const struct passwd* nobody = ::getpwnam("nobody");
    if (!nobody || nobody->pw_gid == 0)
        GTEST_SKIP() << "the host has no group but root's to give the files (nobody's)";
    const gid_t group = nobody->pw_gid;
    const std::string groupText = std::to_string(group);
    enum Acl { kNoAcl, kFileAcl, kFolderAcl };
    struct Case {
        const char* what;
        gid_t folderGroup;
        mode_t folderMode;
        gid_t fileGroup;
        mode_t fileMode;
        Acl acl;
        std::string reason;  // empty when it is used
    };
    const Case kCases[] = {
        {"root's file every user may write", 0, 0755, 0, 0666, kNoAcl, "writable by every user"},
        {"root's file a group not root's may write", 0, 0755, group, 0664, kNoAcl, "writable by group " + groupText},
        {"root's file in a root:G 2770 folder", group, 02770, 0, 0644, kNoAcl,
         "in a folder writable by group " + groupText},
        {"root's file in a root:G 0775 folder", group, 0775, 0, 0644, kNoAcl,
         "in a folder writable by group " + groupText},
        {"root's file an ACL lets another user write", 0, 0755, 0, 0644, kFileAcl,
         "writable by a user or group its ACL names"},
        {"root's file in a folder an ACL lets another user write", 0, 0755, 0, 0644, kFolderAcl,
         "in a folder writable by a user or group its ACL names"},
        {"root's file in a root 0755 folder", 0, 0755, 0, 0644, kNoAcl, ""},
        {"root's file of a group not root's, no one else may write", 0, 0755, group, 0640, kNoAcl, ""},
        {"root's 0600 file in a root 1777 folder", 0, 01777, 0, 0600, kNoAcl, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
        const std::string folder = dir.file("etc");
        const std::string path = folder + "/kxsnap.conf";
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        ASSERT_TRUE(writeSettingsFile(path, "[~Korrin]\nnValue=7\n"));
        ASSERT_EQ(::chown(path.c_str(), 0, c.fileGroup), 0);
        ASSERT_EQ(::chmod(path.c_str(), c.fileMode), 0);
        ASSERT_EQ(::chown(folder.c_str(), 0, c.folderGroup), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
        if (c.acl != kNoAcl && !grantByAcl(c.acl == kFileAcl ? path : folder, anotherUserId(), 7)) {
            std::printf("%s: skipped, the temporary folder's file system takes no ACL\n", c.what);
            continue;
        }
        ScopedEnv settings{{kConfigFileVariable, path.c_str()}};
        StandardErrorTo standardError(StandardErrorTo::kPipe, "");
        int found = 0;
        for (int i = 0; i < 3; ++i) {
            int value = 0;
            if (KXPlatformInfo().getRegInt("~Korrin", "nValue", &value) && value == 7)
                ++found;
        }
        const std::string said = standardError.text();
        EXPECT_EQ(found, c.reason.empty() ? 3 : 0);
        if (c.reason.empty()) {
            EXPECT_EQ(said, "");
        } else {
            EXPECT_EQ(said, "KxSnap: not reading settings from " + path + ": " + c.reason + "\n");
        }
    }
}

// A refused path is judged again at once when its stamp changes, else once
// a second of the platform clock, not at every look-up; a path refused,
// then read, then refused again is said again.
TEST(KXPlatformInfo, ARefusedPathIsJudgedAgainWhenItChangesOrASecondLater)
{
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string folder = dir.file("w");
    const std::string path = folder + "/kxsnap.conf";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    ASSERT_TRUE(writeSettingsFile(path, "[~Korrin]\nnValue=7\n"));
    ScopedEnv settings{{kConfigFileVariable, path.c_str()}};
    FakeClock clock(::time(nullptr) + 3600);
    StandardErrorTo standardError(StandardErrorTo::kPipe, "");
    KXPlatformInfo info;
    int value = 0;
    auto walksFor = [&](int a_lookUps, bool a_found) {
        const unsigned long long before = pathWalksBegun();
        for (int i = 0; i < a_lookUps; ++i)
            EXPECT_EQ(info.getRegInt("~Korrin", "nValue", &value), a_found) << "look-up " << i;
        return pathWalksBegun() - before;
    };

    EXPECT_EQ(walksFor(100, false), 1u);
    // Mended on the way, the file unchanged: seen a second later.
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    clock.advance(std::chrono::milliseconds(999));
    EXPECT_EQ(walksFor(100, false), 0u);
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(walksFor(1, true), 1u);
    // The file itself made writable by every user: its stamp changes, and
    // it is judged again at once.
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    EXPECT_EQ(walksFor(100, false), 1u);
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    EXPECT_EQ(walksFor(1, true), 1u);

    const std::string said = standardError.text();
    EXPECT_EQ(said, "KxSnap: not reading settings from " + path + ": in a folder writable by every user\n"
                    "KxSnap: not reading settings from " + path + ": writable by every user\n");
}

// A file saved as container configuration maps are: a new target written,
// a link to it renamed over the file's name, the old target removed. A
// name gone between the stamp and the opening is looked up again: every
// look-up gets one whole version, and nothing is said.
TEST(KXPlatformInfo, ASettingsFileSavedByFlippingALinkIsAlwaysRead)
{
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string path = dir.file("kxsnap.conf");
    auto text = [](int a_version) {
        const std::string version = std::to_string(a_version);
        return "[~Korrin]\nsVersion=" + version + "-" + std::string(200, 'x') + "-" + version + "\n";
    };
    auto target = [&](int a_version) { return "target." + std::to_string(a_version); };
    ASSERT_TRUE(writeSettingsFile(dir.file(target(0)), text(0)));
    ASSERT_EQ(::symlink(target(0).c_str(), path.c_str()), 0);
    ScopedEnv settings{{kConfigFileVariable, path.c_str()}};
    FakeClock clock(::time(nullptr) + 3600);  // settled: each save is seen by its stamp
    StandardErrorTo standardError(StandardErrorTo::kPipe, "");

    constexpr int kSaves = 20000;
    std::atomic<bool> done{false};
    std::atomic<int> failedSaves{0};
    std::thread writer([&] {
        const std::string next = dir.file("kxsnap.conf.next");
        for (int version = 1; version <= kSaves; ++version) {
            if (!writeSettingsFile(dir.file(target(version)), text(version)) ||
                ::symlink(target(version).c_str(), next.c_str()) != 0 ||
                std::rename(next.c_str(), path.c_str()) != 0 || ::unlink(dir.file(target(version - 1)).c_str()) != 0)
                failedSaves.fetch_add(1);
        }
        done.store(true);
    });
    int lookUps = 0;
    int torn = 0;
    int missed = 0;
    KXPlatformInfo info;
    while (!done.load()) {
        ++lookUps;
        std::string value;
        if (!info.getString("~Korrin", "sVersion", value)) {
            ++missed;
            continue;
        }
        const size_t dash = value.find('-');
        const std::string version = value.substr(0, dash);
        if (dash == std::string::npos || value != version + "-" + std::string(200, 'x') + "-" + version)
            ++torn;
    }
    writer.join();
    const std::string said = standardError.text();
    EXPECT_EQ(failedSaves.load(), 0);
    EXPECT_EQ(missed, 0) << "of " << lookUps << " look-ups";
    EXPECT_EQ(torn, 0) << "of " << lookUps << " look-ups";
    EXPECT_EQ(said, "");
}

// In the clock tick after a save every look-up reads the file again; while
// its name still names the file judged, that is through the descriptor kept
// from the judgement, without a walk. Another file put there is walked.
TEST(KXPlatformInfo, LookUpsJustAfterASaveWalkTheFileOnce)
{
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string path = dir.file("kxsnap.conf");
    ASSERT_TRUE(writeSettingsFile(path + ".new", "[~Korrin]\nnValue=1\n"));
    ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
    ScopedEnv settings{{kConfigFileVariable, path.c_str()}};
    // The wall clock: the file was changed within its tick.
    KXPlatformInfo info;
    int value = 0;
    const unsigned long long before = pathWalksBegun();
    for (int i = 0; i < 100; ++i) {
        value = 0;
        EXPECT_TRUE(info.getRegInt("~Korrin", "nValue", &value));
        EXPECT_EQ(value, 1);
    }
    EXPECT_EQ(pathWalksBegun() - before, 1u);
    // Rewritten in place (the same file, the same size): read through the
    // kept descriptor.
    ASSERT_TRUE(writeSettingsFile(path, "[~Korrin]\nnValue=2\n"));
    EXPECT_TRUE(info.getRegInt("~Korrin", "nValue", &value));
    EXPECT_EQ(value, 2);
    EXPECT_EQ(pathWalksBegun() - before, 1u);
    // Another file renamed over it: walked.
    ASSERT_TRUE(writeSettingsFile(path + ".new", "[~Korrin]\nnValue=3\n"));
    ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
    EXPECT_TRUE(info.getRegInt("~Korrin", "nValue", &value));
    EXPECT_EQ(value, 3);
    EXPECT_EQ(pathWalksBegun() - before, 2u);
}

// A link of ours to nothing names no settings file, and nothing is said;
// the file made there later is read.
TEST(KXPlatformInfo, ALinkToNothingIsNoSettingsFile)
{
    TempDir dir;
    const std::string path = dir.file("kxsnap.conf");
    ASSERT_EQ(::symlink("missing", path.c_str()), 0);
    ScopedEnv settings{{kConfigFileVariable, path.c_str()}};
    StandardErrorTo standardError(StandardErrorTo::kPipe, "");
    KXPlatformInfo info;
    int value = 0;
    for (int i = 0; i < 100; ++i)
        EXPECT_FALSE(info.getRegInt("~Korrin", "nValue", &value));
    ASSERT_TRUE(writeSettingsFile(dir.file("missing"), "[~Korrin]\nnValue=5\n"));
    EXPECT_TRUE(info.getRegInt("~Korrin", "nValue", &value));
    EXPECT_EQ(value, 5);
    EXPECT_EQ(standardError.text(), "");
}

// A path stat follows where the walk finds no name, as a pipe's in /proc
// that `KXSNAP_CONFIG_FILE=<(...)` hands over: no settings file, and not a
// link flip to look up again a thousand times at each look-up.
TEST(KXPlatformInfo, ANameOnlyStatFindsIsNotLookedUpAgainAndAgain)
{
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    const std::string path = "/proc/self/fd/" + std::to_string(ends[0]);
    ScopedEnv settings{{kConfigFileVariable, path.c_str()}};
    KXPlatformInfo info;
    int value = 0;
    const unsigned long long before = pathWalksBegun();
    for (int i = 0; i < 10; ++i)
        EXPECT_FALSE(info.getRegInt("~Korrin", "nValue", &value));
    EXPECT_LE(pathWalksBegun() - before, 10u);
    ::close(ends[0]);
    ::close(ends[1]);
}
