#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "AclGrant.h"
#include "FXNamedMutex.h"
#include "FakeAccountDatabase.h"
#include "FakeClock.h"
#include "ForkedChild.h"
#include "KxCriticalSection.h"
#include "KxException.h"
#include "MemoryConfigStore.h"
#include "OtherUser.h"
#include "TempDir.h"
#include "Watchdog.h"
#include "auto_lock.h"
#include "platform/paths/PathWalk.h"
#include "platform/process/PrivateLock.h"

namespace {

// True when another thread cannot enter the section now.
bool heldElsewhere(KxCriticalSection& a_section)
{
    return std::async(std::launch::async, [&] {
               if (!a_section.enter(false))
                   return true;
               a_section.leave();
               return false;
           }).get();
}

bool takenElsewhere(FXNamedMutex& a_mutex)
{
    return std::async(std::launch::async, [&] {
               if (!a_mutex.TryLock())
                   return true;
               a_mutex.Unlock();
               return false;
           }).get();
}

// Lock files in a folder of the test's own.
class NamedMutexTest : public ::testing::Test {
protected:
    NamedMutexTest() { m_store.set("Platform", "dLockDirectory", m_dir.path()); }
    TempDir m_dir;
    MemoryConfigStore m_store;
};

// How long a test waits for a child's word or end.
constexpr std::chrono::milliseconds kChildWait(30000);

// Forks a child that runs a_body and reports its result as exit status;
// -1 where it did not end by itself within the bound.
int inChild(const std::function<int()>& a_body)
{
    ForkedChild child;
    if (child.inChild())
        ::_exit(a_body());
    int status = 0;
    return child.waitFor(kChildWait, status) && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

TEST(KxCriticalSection, ReentrantForItsHolderOnly)
{
    KxCriticalSection section;
    EXPECT_FALSE(heldElsewhere(section));
    section.enter(true);
    EXPECT_TRUE(section.enter(false));  // the holder enters again
    section.leave();
    EXPECT_TRUE(heldElsewhere(section));
    section.leave();
    EXPECT_FALSE(heldElsewhere(section));
}

TEST(KxCriticalSectionLock, ResetLetsGoAndTakesBack)
{
    KxCriticalSection section;
    {
        KxCriticalSectionLock none(nullptr);
        none.resetCriticalSection(nullptr);
    }
    {
        KxCriticalSectionLock lock(&section);
        EXPECT_TRUE(heldElsewhere(section));
        lock.resetCriticalSection(nullptr);
        EXPECT_FALSE(heldElsewhere(section));
        lock.resetCriticalSection(&section);
        EXPECT_TRUE(heldElsewhere(section));
        lock.resetCriticalSection(&section);  // leaves and enters again: still one level
    }
    EXPECT_FALSE(heldElsewhere(section));
}

namespace {

class CountingResource : public FXLockableResource {
public:
    bool TryLock() override { return false; }
    bool TryLock(CTimeInterval) override { return false; }
    void Lock() override { ++locks; }
    void Unlock() override { ++unlocks; }
    int locks = 0, unlocks = 0;
};

} // namespace

TEST(auto_lock, ReleasesOnlyWhatItLocked)
{
    CountingResource resource;
    {
        auto_lock holder(&resource, false);
        holder.Unlock();
        holder.Lock();
        holder.Lock();
        EXPECT_EQ(resource.locks, 1);
        holder.Unlock();
        EXPECT_EQ(resource.unlocks, 1);
        holder.Lock();
    }
    EXPECT_EQ(resource.locks, 2);
    EXPECT_EQ(resource.unlocks, 2);
    {
        auto_lock nothing(nullptr, true);
        nothing.Unlock();
    }
    EXPECT_THROW(
        {
            auto_lock holder(&resource, true);
            throw 1;
        },
        int);
    EXPECT_EQ(resource.unlocks, 3);
}

TEST(CTimeInterval, MillisecondsTruncateTowardZero)
{
    EXPECT_EQ(CTimeInterval(15000).AsMilliseconds(), 1);
    EXPECT_EQ(CTimeInterval(9999).AsMilliseconds(), 0);
    EXPECT_EQ(CTimeInterval(-15000).AsMilliseconds(), -1);
    EXPECT_EQ((CTimeInterval(30000) - CTimeInterval(10000)).AsMilliseconds(), 2);
}

TEST_F(NamedMutexTest, ExcludesAForkedChildUntilTheHolderIsKilled)
{
    FXNamedMutex mutex("Zozadi-ZURavuZovoziRu");
    mutex.Lock();
    EXPECT_EQ(inChild([] { return FXNamedMutex("Zozadi-ZURavuZovoziRu").TryLock() ? 1 : 0; }), 0);
    mutex.Unlock();
    EXPECT_EQ(inChild([] { return FXNamedMutex("Zozadi-ZURavuZovoziRu").TryLock() ? 1 : 0; }), 1);

    // A child takes it and dies without giving it back.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    ForkedChild child;
    ASSERT_TRUE(child.started());
    if (child.inChild()) {
        FXNamedMutex held("Zozadi-ZURavuZovoziRu");
        held.Lock();
        char one = 1;
        if (::write(ready[1], &one, 1) != 1)
            ::_exit(2);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char one = 0;
    const bool taken = readWithin(ready[0], &one, 1, kChildWait) == 1;
    ::close(ready[0]);
    ASSERT_TRUE(taken);
    EXPECT_FALSE(mutex.TryLock());
    child.end();
    EXPECT_TRUE(mutex.TryLock());
    mutex.Unlock();
}

TEST_F(NamedMutexTest, CountsLevelsAndExcludesOtherThreadsAndObjects)
{
    FXNamedMutex mutex("OSUTILASM_OPERATION");
    FXNamedMutex sameName("OSUTILASM_OPERATION");
    FXNamedMutex otherName("other/name");
    mutex.Lock();
    EXPECT_TRUE(mutex.TryLock());
    EXPECT_EQ(mutex.getLockCnt(), 2);
    EXPECT_NE(mutex.GetLockOwner(), 0u);
    EXPECT_TRUE(takenElsewhere(mutex));
    EXPECT_FALSE(sameName.TryLock());
    EXPECT_TRUE(otherName.TryLock());
    otherName.Unlock();

    mutex.Unlock();
    EXPECT_EQ(mutex.getLockCnt(), 1);
    EXPECT_NE(mutex.GetLockOwner(), 0u);
    EXPECT_FALSE(sameName.TryLock());
    mutex.Unlock();
    EXPECT_EQ(mutex.getLockCnt(), 0);
    EXPECT_EQ(mutex.GetLockOwner(), 0u);
    mutex.Unlock();  // nothing held: nothing happens
    EXPECT_EQ(mutex.getLockCnt(), 0);
    EXPECT_TRUE(sameName.TryLock());
    EXPECT_TRUE(takenElsewhere(sameName));
    sameName.Unlock();
    EXPECT_FALSE(takenElsewhere(mutex));
    EXPECT_NE(mutex.getPath(), otherName.getPath());
    EXPECT_EQ(mutex.getPath().rfind(m_dir.path() + "/", 0), 0u);
}

TEST_F(NamedMutexTest, TimedTryGivesUpAfterTheIntervalWithoutSleeping)
{
    FXNamedMutex holder("timed");
    FXNamedMutex waiter("timed");
    holder.Lock();
    FakeClock clock;
    EXPECT_FALSE(waiter.TryLock(CTimeInterval(5000LL * 10000)));  // five seconds
    EXPECT_GE(clock.now().time_since_epoch(), std::chrono::seconds(5));
    EXPECT_EQ(waiter.getErrorText(), "Timed out");
    holder.Unlock();
    EXPECT_TRUE(waiter.TryLock(CTimeInterval(5000LL * 10000)));
    waiter.Unlock();
}

TEST_F(NamedMutexTest, AMissingLockFolderIsMadeSoHoldersStillExclude)
{
    std::string folder = m_dir.file("locks/deeper");
    m_store.set("Platform", "dLockDirectory", folder);
    FXNamedMutex mutex("made-later");
    mutex.Lock();
    EXPECT_EQ(mutex.getLockCnt(), 1);
    EXPECT_EQ(inChild([] { return FXNamedMutex("made-later").TryLock() ? 1 : 0; }), 0);
    mutex.Unlock();
    EXPECT_EQ(inChild([] { return FXNamedMutex("made-later").TryLock() ? 1 : 0; }), 1);
}

TEST_F(NamedMutexTest, LockFilesAre0660WhateverTheUmask)
{
    for (mode_t mask : {mode_t(077), mode_t(0), mode_t(022)}) {
        mode_t previous = ::umask(mask);
        FXNamedMutex mutex("mode-" + std::to_string(mask));
        ::umask(previous);
        struct stat status;
        ASSERT_EQ(::stat(mutex.getPath().c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0660u) << mask;
    }
}

TEST_F(NamedMutexTest, AnOwnLockFileThatOthersCouldOpenIsNarrowed)
{
    std::string path = FXNamedMutex("narrowed").getPath();
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    FXNamedMutex mutex("narrowed");
    EXPECT_TRUE(mutex.TryLock());
    mutex.Unlock();
    struct stat status;
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0660u);
}

TEST(NamedMutexFolder, DefaultsToAPrivateFolderUnderTheHome)
{
    TempDir home;
    MemoryConfigStore store;
    store.set("Platform", "dHomeDirectory", home.path());
    FXNamedMutex mutex("at-home");
    EXPECT_EQ(mutex.getPath().rfind(home.path() + "/Locks/", 0), 0u);
    EXPECT_TRUE(mutex.TryLock());
    mutex.Unlock();
    struct stat status;
    ASSERT_EQ(::stat(home.file("Locks").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0770u);
}

// A lock that cannot be taken never lets its caller go on as if it held it.
TEST(NamedMutexFolder, AFolderThatOthersCanWriteIsRefused)
{
    struct Case {
        const char* name;
        std::function<std::string(const TempDir&)> folder;
        const char* reason;  // of the failed lock, after the folder's path
    };
    const Case cases[] = {
        {"world-writable", [](const TempDir& d) { ::chmod(d.path().c_str(), 0777); return d.path(); },
         "] is not a private folder of this product (writable by others or a link)"},
        {"sticky /tmp-like", [](const TempDir& d) { ::chmod(d.path().c_str(), 01777); return d.path(); },
         "] is not a private folder of this product (writable by others or a link)"},
        {"a link to the folder", [](const TempDir& d) {
             (void)::symlink(d.path().c_str(), d.file("link").c_str());
             return d.file("link");
         }, "] is not a private folder of this product (writable by others or a link)"},
        {"not a folder", [](const TempDir& d) { std::ofstream(d.file("plain")) << ""; return d.file("plain"); },
         "] is not a private folder of this product (writable by others or a link)"},
        {"a folder that cannot be made", [](const TempDir& d) {
             std::ofstream(d.file("plain")) << "";
             return d.file("plain/locks");
         }, "/kxsnap-refused.lock] cannot be opened: Not a directory"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        MemoryConfigStore store;
        const std::string folder = c.folder(dir);
        store.set("Platform", "dLockDirectory", folder);
        FXNamedMutex mutex("refused");
        EXPECT_FALSE(mutex.TryLock()) << c.name;
        EXPECT_NE(mutex.getErrorText().find(folder + c.reason), std::string::npos)
            << c.name << ": " << mutex.getErrorText();
        EXPECT_FALSE(mutex.TryLock(CTimeInterval(10LL * 10000))) << c.name;
        EXPECT_NE(mutex.getErrorText(), "Timed out") << c.name;
        EXPECT_THROW(mutex.Lock(), KxException) << c.name;
        EXPECT_EQ(mutex.getLockCnt(), 0) << c.name;
    }
}

TEST_F(NamedMutexTest, ALockFileOthersCanWriteIsRefusedWithItsReason)
{
    std::string path = FXNamedMutex("foreign").getPath();
    ASSERT_EQ(::chmod(path.c_str(), 0662), 0);
    if (::geteuid() != 0) {
        // Our own file is narrowed; only another user's stays writable by others.
        FXNamedMutex mutex("foreign");
        EXPECT_TRUE(mutex.TryLock());
        mutex.Unlock();
        GTEST_SKIP() << "needs a lock file of another user (root)";
    }
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    FXNamedMutex mutex("foreign");
    EXPECT_FALSE(mutex.TryLock());
    EXPECT_EQ(mutex.getErrorText(),
              "Lock file [" + path + "] is not a private file of this product (writable by others or a link)");
}

// A FIFO at a lock file never holds the lock's maker: the mutex is made and
// refused at once, whether the FIFO lies in a lock folder another user made
// beforehand or in one of ours. Each try runs under a watchdog.
TEST(NamedMutexFolder, AFifoAtTheLockFileIsRefusedWithoutWaiting)
{
    OtherUser other;
    struct Case {
        const char* name;
        bool theirs;     // the folder and the FIFO are another user's
        const char* reason;
    };
    const Case kCases[] = {
        {"our folder", false, "(not a regular file)"},
        {"a folder another user made", true, "(owned by another user (uid "},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        if (c.theirs && !other.skipReason().empty()) {
            std::printf("row skipped: %s\n", other.skipReason().c_str());
            continue;
        }
        TempDir dir;
        ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
        const std::string folder = dir.file("Locks");
        ASSERT_EQ(::mkdir(folder.c_str(), 0770), 0);
        MemoryConfigStore store;
        store.set("Platform", "dLockDirectory", folder);
        const std::string fifo = folder + "/kxsnap-planted.lock";
        if (c.theirs) {
            ASSERT_TRUE(other.own(folder));
            ASSERT_TRUE(other.plantFifo(fifo, 0666));
        } else {
            ASSERT_EQ(::mkfifo(fifo.c_str(), 0660), 0);
        }
        const std::string reason = c.reason;
        const int answer = runWithin(10, [&] {
            FXNamedMutex mutex("planted");
            if (mutex.TryLock())
                return 1;
            if (mutex.getErrorText().find(reason) == std::string::npos)
                return 2;
            try {
                mutex.Lock();
                return 3;
            } catch (const KxException&) {
                return 0;
            }
        });
        EXPECT_NE(answer, kHung) << "the lock waited on the FIFO";
        EXPECT_EQ(answer, 0);
    }
}

// A hard link at the lock file, which a member of the lock folder's group
// could plant to a file of root's, is refused and the file keeps its mode.
TEST(NamedMutexFolder, AHardLinkAtTheLockFileIsRefusedAndItsFileKeepsItsMode)
{
    TempDir dir;
    const std::string folder = dir.file("Locks");
    ASSERT_EQ(::mkdir(folder.c_str(), 0770), 0);
    const std::string kept = dir.file("passwd");
    std::ofstream(kept) << "root:x:0:0";
    ASSERT_EQ(::chmod(kept.c_str(), 0644), 0);
    ASSERT_EQ(::link(kept.c_str(), (folder + "/kxsnap-linked.lock").c_str()), 0);
    MemoryConfigStore store;
    store.set("Platform", "dLockDirectory", folder);

    FXNamedMutex mutex("linked");
    EXPECT_FALSE(mutex.TryLock());
    EXPECT_NE(mutex.getErrorText().find("(a file with more than one name)"), std::string::npos)
        << mutex.getErrorText();
    struct stat status;
    ASSERT_EQ(::stat(kept.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0644u);
}

// The lock spans the processes of the product's user and group: a lock
// file a member of the lock folder's group made first is root's lock too,
// in a root:group 2770 folder; a non-member's file there, or the member's
// in a folder every user may write, still fails the lock.
TEST(NamedMutexFolder, ALockFileAMemberOfTheFoldersGroupMadeFirstIsShared)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give lock files to other users and groups";
    // Spare ids; the test's account database makes 3900001 a member of 3900100.
    constexpr uid_t kMember = 3900001;
    constexpr uid_t kStranger = 3900002;
    constexpr gid_t kGroup = 3900100;
    struct Case {
        const char* name;
        mode_t folderMode;
        uid_t owner;
        bool locks;
        const char* reason;  // of the failed lock
    };
    const Case kCases[] = {
        {"a member's file in a root:group 2770 folder", 02770, kMember, true, ""},
        {"a non-member's file there", 02770, kStranger, false,
         "] is not a private file of this product (owned by another user (uid 3900002))"},
        {"a member's file in a 0777 folder", 0777, kMember, false,
         "] is not a private folder of this product (writable by others or a link)"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        FakeAccountDatabase accounts;
        accounts.members = {{kMember, kGroup}};
        TempDir dir;
        const std::string folder = dir.file("Locks");
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        ASSERT_EQ(::chown(folder.c_str(), 0, kGroup), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
        const std::string path = folder + "/kxsnap-shared.lock";
        std::ofstream(path).flush();
        ASSERT_EQ(::chown(path.c_str(), c.owner, kGroup), 0);
        ASSERT_EQ(::chmod(path.c_str(), 0660), 0);
        MemoryConfigStore store;
        store.set("Platform", "dLockDirectory", folder);

        FXNamedMutex mutex("shared");
        EXPECT_EQ(mutex.TryLock(), c.locks) << mutex.getErrorText();
        if (c.locks) {
            EXPECT_EQ(mutex.getLockCnt(), 1);
            mutex.Unlock();
            mutex.Lock();
            mutex.Unlock();
        } else {
            EXPECT_NE(mutex.getErrorText().find(c.reason), std::string::npos) << mutex.getErrorText();
            EXPECT_THROW(mutex.Lock(), KxException);
        }
        struct stat status;
        ASSERT_EQ(::stat(path.c_str(), &status), 0);
        EXPECT_EQ(status.st_uid, c.owner) << "the member's file was taken over";
        EXPECT_EQ(status.st_mode & 07777, 0660u);
    }
}

// The lock folder a walk reached is kept: a named mutex built after the
// first walks to no folder.
TEST_F(NamedMutexTest, ALockFolderReachedOnceIsNotWalkedToAgain)
{
    FXNamedMutex first("walked");
    ASSERT_TRUE(first.TryLock());
    first.Unlock();
    const unsigned long long walks = pathWalksBegun();
    for (int i = 0; i < 3; ++i) {
        FXNamedMutex mutex("walked");
        EXPECT_TRUE(mutex.TryLock());
        mutex.Unlock();
    }
    EXPECT_EQ(pathWalksBegun() - walks, 0u);
}

// The kept lock folder is judged again for every named mutex built, and is
// used only while the lock folder's path still names it: what a new walk
// would refuse is refused with the same reason, and a folder made anew at
// the path is the one whose lock file the mutex opens.
TEST(NamedMutexFolder, AKeptLockFolderIsJudgedAgainForEveryMutex)
{
    struct Case {
        const char* name;
        // Changes the folder a mutex has been built in; false when it cannot.
        std::function<bool(const TempDir& a_dir, const std::string& a_folder)> change;
        const char* reason;  // of the failed lock; "" when it locks
    };
    const Case kCases[] = {
        {"made writable by every user",
         [](const TempDir&, const std::string& f) { return ::chmod(f.c_str(), 0777) == 0; },
         "] is not a private folder of this product (writable by others or a link)"},
        {"its ACL lets another user write",
         [](const TempDir&, const std::string& f) { return grantByAcl(f, anotherUserId(), 7); },
         "] is not a private folder of this product (writable by a user or group its ACL names)"},
        {"swapped for a link to a folder of ours", [](const TempDir& d, const std::string& f) {
             return ::rename(f.c_str(), d.file("moved").c_str()) == 0 && ::symlink("moved", f.c_str()) == 0;
         }, "] is not a private folder of this product (writable by others or a link)"},
        {"moved away and made anew", [](const TempDir& d, const std::string& f) {
             return ::rename(f.c_str(), d.file("moved").c_str()) == 0 && ::mkdir(f.c_str(), 0770) == 0;
         }, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string folder = dir.file("Locks");
        ASSERT_EQ(::mkdir(folder.c_str(), 0770), 0);
        MemoryConfigStore store;
        store.set("Platform", "dLockDirectory", folder);
        FXNamedMutex first("kept");
        ASSERT_TRUE(first.TryLock());
        first.Unlock();
        if (!c.change(dir, folder)) {
            std::printf("row skipped: %s cannot be set up here\n", c.name);
            continue;
        }
        FXNamedMutex mutex("kept");
        if (*c.reason) {
            EXPECT_FALSE(mutex.TryLock());
            EXPECT_NE(mutex.getErrorText().find(folder + c.reason), std::string::npos) << mutex.getErrorText();
            continue;
        }
        ASSERT_TRUE(mutex.TryLock()) << mutex.getErrorText();
        EXPECT_EQ(::access((folder + "/kxsnap-kept.lock").c_str(), F_OK), 0);
        EXPECT_EQ(inChild([] { return FXNamedMutex("kept").TryLock() ? 1 : 0; }), 0);
        mutex.Unlock();
    }
}

// Threads building and taking named mutexes share the kept lock folder
// while it is moved away and made anew beneath them: every lock is taken.
TEST_F(NamedMutexTest, ThreadsShareTheKeptFolderWhileItIsMadeAnew)
{
    const std::string folder = m_dir.file("locks");
    m_store.set("Platform", "dLockDirectory", folder);
    ASSERT_EQ(::mkdir(folder.c_str(), 0770), 0);
    std::atomic<int> failures{0}, built{0}, moves{0};
    std::atomic<bool> stop{false};
    std::string firstFailure;  // written by the first failing thread only
    std::thread mover([&] {  // at most once in any few mutexes built
        for (int seen = 0; !stop; std::this_thread::yield()) {
            const std::string old = folder + ".old" + std::to_string(moves);
            if (built >= seen + 4 && ::rename(folder.c_str(), old.c_str()) == 0) {
                ::mkdir(folder.c_str(), 0770);
                seen = built;
                ++moves;
            }
        }
    });
    // The workers go on building until the folder has moved under them, so
    // the move is tested whatever turns the scheduler gives the mover.
    constexpr int kBuilds = 30, kMovesWanted = 2, kBound = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kBuilds || (moves < kMovesWanted && i < kBound); ++i) {
                FXNamedMutex mutex("threads");
                ++built;
                try {
                    mutex.Lock();
                    mutex.Unlock();
                } catch (const KxException& e) {
                    if (++failures == 1)
                        firstFailure = e.what();
                }
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    stop = true;
    mover.join();
    EXPECT_EQ(failures, 0) << "the first: " << firstFailure;
    EXPECT_GE(moves, kMovesWanted);
}

// Anyone holding a descriptor of a lock file can hold its lock. A lock file
// this process cannot narrow (another user's) is refused where others may
// open it, by its mode or an ACL entry, and others may search its folder,
// by its mode or an ACL entry; the same file where others cannot reach it,
// and one of ours (narrowed), are used.
TEST(NamedMutexFolder, AnotherUsersLockFileOthersMayOpenAndReachIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give lock files to other users and groups";
    constexpr uid_t kMember = 3900001;  // spare ids, a member by the test's account database
    constexpr gid_t kGroup = 3900100;
    struct Case {
        const char* name;
        mode_t folderMode;
        unsigned folderAcl;  // what the folder's ACL lets another user do, 0: no ACL
        uid_t owner;
        mode_t fileMode;
        unsigned fileAcl;  // what the file's ACL lets another user do, 0: no ACL
        bool locks;
    };
    const Case kCases[] = {
        {"a member's 0644 file in a 2775 folder", 02775, 0, kMember, 0644, 0, false},
        {"a member's 0660 file its ACL lets another user read", 02775, 0, kMember, 0660, 4, false},
        {"a member's 0644 file in a 2770 folder its ACL lets another user search", 02770, 1, kMember, 0644, 0, false},
        {"a member's 0640 file in a 2775 folder", 02775, 0, kMember, 0640, 0, true},
        {"a member's 0644 file in a 2770 folder", 02770, 0, kMember, 0644, 0, true},
        {"a member's 0660 file its ACL lets another user search", 02775, 0, kMember, 0660, 1, true},
        {"root's 0644 file in a 2775 folder, narrowed", 02775, 0, 0, 0644, 0, true},
    };
    int skipped = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        FakeAccountDatabase accounts;
        accounts.members = {{kMember, kGroup}};
        TempDir dir;
        const std::string folder = dir.file("Locks");
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        const std::string path = folder + "/kxsnap-shared.lock";
        std::ofstream(path).flush();
        ASSERT_EQ(::chown(path.c_str(), c.owner, kGroup), 0);
        ASSERT_EQ(::chmod(path.c_str(), c.fileMode), 0);
        ASSERT_EQ(::chown(folder.c_str(), 0, kGroup), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
        if ((c.fileAcl && !grantByAcl(path, anotherUserId(), c.fileAcl)) ||
            (c.folderAcl && !grantByAcl(folder, anotherUserId(), c.folderAcl))) {
            ++skipped;  // the file system takes no ACL
            continue;
        }
        MemoryConfigStore store;
        store.set("Platform", "dLockDirectory", folder);

        FXNamedMutex mutex("shared");
        EXPECT_EQ(mutex.TryLock(), c.locks) << mutex.getErrorText();
        if (c.locks) {
            mutex.Unlock();
        } else {
            EXPECT_EQ(mutex.getErrorText(), "Lock file [" + path +
                                                "] is not a private file of this product (another user's file "
                                                "that others may open, in a folder others may search)");
            EXPECT_THROW(mutex.Lock(), KxException);
        }
        struct stat status;
        ASSERT_EQ(::stat(path.c_str(), &status), 0);
        EXPECT_EQ(status.st_uid, c.owner);
        if (c.owner == 0) {
            EXPECT_EQ(status.st_mode & 07777, 0660u);
        }
    }
    if (skipped)
        std::printf("%d rows skipped: no ACL here\n", skipped);
}

// A process that is not root cannot narrow root's lock file: one others may
// open in a folder others may search is refused there.
TEST(NamedMutexFolder, RootsLockFileOthersMayOpenIsRefusedByAnotherUsersProcess)
{
    OtherUser other;
    if (!other.skipReason().empty())
        GTEST_SKIP() << other.skipReason();
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string folder = dir.file("Locks");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    ASSERT_TRUE(other.own(folder));
    const std::string path = folder + "/kxsnap-shared.lock";
    std::ofstream(path).flush();
    ASSERT_EQ(::chown(path.c_str(), 0, other.gid()), 0);
    MemoryConfigStore store;
    store.set("Platform", "dLockDirectory", folder);
    for (const mode_t mode : {mode_t(0644), mode_t(0640)}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        EXPECT_TRUE(other.run([&] {
            FXNamedMutex mutex("shared");
            const bool taken = mutex.TryLock();
            if (taken)
                mutex.Unlock();
            return taken == (mode == 0640) ? 0 : 1;
        }));
    }
}

// --- A lock no one else can take ----------------------------------------------

namespace {

// A folder of the test's own for private locks, writable by no one else.
class PrivateLockTest : public ::testing::Test {
protected:
    PrivateLockTest()
    {
        ::chmod(m_dir.path().c_str(), 0755);
        m_folder = ::open(m_dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    ~PrivateLockTest() override { ::close(m_folder); }

    // A take of the lock "x.lock" that waits at most a second.
    int take(PrivateLock& a_lock, std::string& a_why, bool a_sticky = false)
    {
        return a_lock.lock(m_folder, m_dir.path(), "x.lock", std::chrono::milliseconds(1000), a_why, a_sticky);
    }
    int take()
    {
        PrivateLock lock;
        std::string why;
        return take(lock, why);
    }

    TempDir m_dir;
    int m_folder = -1;
};

} // namespace

// A take waits while anyone else holds the lock: another take of this
// thread, another thread, another process; through the clock, up to its
// bound. The file is the process's own and 0600, whatever the umask.
TEST_F(PrivateLockTest, ATakeWaitsForAnyOtherHolderUpToItsBound)
{
    FakeClock clock;
    PrivateLock held;
    std::string why;
    const mode_t mask = ::umask(0);
    const int taken = take(held, why);
    ::umask(mask);
    ASSERT_EQ(taken, 0) << why;
    struct stat status;
    ASSERT_EQ(::lstat(m_dir.file("x.lock").c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(status.st_uid, ::geteuid());
    EXPECT_EQ(held.path(), m_dir.file("x.lock"));

    PrivateLock waiter;
    EXPECT_EQ(take(waiter, why), ETIMEDOUT);
    EXPECT_EQ(why, "[" + m_dir.file("x.lock") + "] was still held after 1000 ms");
    EXPECT_GE(clock.now().time_since_epoch(), std::chrono::milliseconds(1000));
    EXPECT_EQ(std::async(std::launch::async, [&] { return take(); }).get(), ETIMEDOUT);
    EXPECT_EQ(inChild([&] { return take(); }), ETIMEDOUT);
    EXPECT_GE(clock.now().time_since_epoch(), std::chrono::milliseconds(2000));
    held.unlock();
    EXPECT_EQ(take(), 0);
    EXPECT_EQ(inChild([&] { return take(); }), 0);
}

// Only a folder no one else may write holds the lock, sticky or not, and
// only a regular file of ours is taken: what else stands at its name is
// refused at once, without a wait, and left as it is; a file of ours others
// could open is narrowed first where it has one name. One with more names
// is taken only as it stands, no one else able to open it by its mode or an
// ACL entry, and never narrowed: its other name may be one of the product's
// lock files, which the group shares. In a sticky folder others may write,
// a file of ours others could open is not narrowed either: whoever moved it
// there may hold it open.
TEST_F(PrivateLockTest, OnlyAFileNoOneElseCanOpenPlantOrReplaceIsTaken)
{
    const std::string path = m_dir.file("x.lock");
    const gid_t other = ::geteuid() == 0 ? 3900100 : ::getegid();
    struct Row {
        const char* what;
        mode_t folder;
        std::function<int()> plant;  // 0 when done, -1 where this file system takes no ACL
        int want;
        bool sticky = false;  // taken as in a sticky folder others may write
    };
    auto file = [&](mode_t a_mode) {
        return [&, a_mode] {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, a_mode);
            return fd >= 0 && ::fchmod(fd, a_mode) == 0 && ::close(fd) == 0 ? 0 : errno;
        };
    };
    // A file of ours of mode a_mode and group a_group, with a second name.
    auto linked = [&](mode_t a_mode, gid_t a_group) {
        return [&, a_mode, a_group] {
            return file(a_mode)() == 0 && ::chown(path.c_str(), -1, a_group) == 0 &&
                           ::chmod(path.c_str(), a_mode) == 0 && ::link(path.c_str(), m_dir.file("f").c_str()) == 0
                       ? 0
                       : errno;
        };
    };
    const Row kRows[] = {
        {"a folder its group may write", 0775, nullptr, EPERM},
        {"a sticky folder every user may write", 01777, nullptr, EPERM},
        {"a link to a file of ours", 0755,
         [&] { return file(0600)() == 0 && ::rename(path.c_str(), m_dir.file("f").c_str()) == 0 &&
                              ::symlink(m_dir.file("f").c_str(), path.c_str()) == 0
                          ? 0
                          : errno; },
         ELOOP},
        {"a FIFO", 0755, [&] { return ::mkfifo(path.c_str(), 0600) == 0 ? 0 : errno; }, EPERM},
        {"a second name of a file of ours", 0755, linked(0600, ::getegid()), 0},
        {"a second name of a file of ours others may read", 0755, linked(0644, ::getegid()), EPERM},
        {"a second name of a file of ours its group shares (the product's lock files)", 0755, linked(0660, other),
         EPERM},
        {"a second name of a file of ours with an ACL entry", 0755,
         [&] {
             if (file(0600)() != 0)
                 return errno;
             if (!grantByAcl(path, anotherUserId(), 6))
                 return -1;
             return ::chmod(path.c_str(), 0600) == 0 && ::link(path.c_str(), m_dir.file("f").c_str()) == 0 ? 0
                                                                                                            : errno;
         },
         EPERM},
        {"a file of ours others may read", 0755, file(0644), 0},
        {"a sticky folder every user may write, taken as such", 01777, nullptr, 0, true},
        {"a file of ours no one else may open, in a sticky folder", 01777, file(0600), 0, true},
        {"a file of ours others may read, in a sticky folder", 01777, file(0644), EPERM, true},
        {"a file of ours its group shares, in a sticky folder", 01777, file(0660), EPERM, true},
    };
    FakeClock clock;
    for (const Row& r : kRows) {
        SCOPED_TRACE(r.what);
        for (const char* name : {"x.lock", "f"})
            ::unlink(m_dir.file(name).c_str());
        ASSERT_EQ(::chown(m_dir.path().c_str(), -1, other), 0);
        ASSERT_EQ(::chmod(m_dir.path().c_str(), r.folder), 0);
        if (r.plant) {
            const int planted = r.plant();
            if (planted == -1)
                continue;
            ASSERT_EQ(planted, 0);
        }
        struct stat before{};
        ::lstat(path.c_str(), &before);
        PrivateLock lock;
        std::string why;
        EXPECT_EQ(take(lock, why, r.sticky), r.want) << why;
        EXPECT_TRUE(clock.sleeps().empty());
        if (r.want != 0) {
            EXPECT_NE(why.find(path), std::string::npos) << why;
        }
        struct stat after{};
        EXPECT_EQ(::lstat(path.c_str(), &after), r.plant ? 0 : r.want == 0 ? 0 : -1);
        if (r.plant) {
            EXPECT_TRUE(sameObject(before, after));
            EXPECT_EQ(after.st_mode & 07777, r.want == 0 ? 0600u : before.st_mode & 07777);
        }
    }
    ASSERT_EQ(::chmod(m_dir.path().c_str(), 0755), 0);
}

// Root's lock: no other user opens it, plants one beside it or puts one in
// its place, so none can hold it.
TEST_F(PrivateLockTest, AnotherUserCanNeitherOpenNorPlantNorReplaceIt)
{
    OtherUser nobody;
    if (!nobody.skipReason().empty())
        GTEST_SKIP() << nobody.skipReason();
    PrivateLock held;
    std::string why;
    ASSERT_EQ(take(held, why), 0) << why;
    held.unlock();
    const std::string path = m_dir.file("x.lock");
    EXPECT_TRUE(nobody.run([&] {
        if (::open(path.c_str(), O_RDONLY | O_CLOEXEC) >= 0 || errno != EACCES)
            return 1;
        if (::open(m_dir.file("y").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600) >= 0 || errno != EACCES)
            return 2;
        return ::rename(path.c_str(), m_dir.file("y").c_str()) != 0 && errno == EACCES ? 0 : 3;
    }));
    EXPECT_EQ(take(), 0);
}
