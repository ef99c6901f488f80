/*
 * Runs recursiveMkdir as root on the real file system, where another user owns a folder on the
 * way. In one test a forked child, running as that user, swaps a folder with a link while the
 * parent makes and removes the same path over and over and watches root's folders through
 * descriptors opened beforehand. The other has no race and compares modes, owners and the log for
 * three kinds of parent folder. Both run under umask 077 and 022.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CaptureLog.h"
#include "ForkedChild.h"
#include "OtherUser.h"
#include "ScopedUmask.h"
#include "TempDir.h"
#include "platform/paths/PathWalk.h"
#include "unix/KXSnapUNIXUtil.h"

namespace {

// A failed fstat gives -1, which equals no expected mode, so the loop that calls this stops and
// the check after it fails.
mode_t modeOf(int a_fd)
{
    struct stat status;
    return ::fstat(a_fd, &status) == 0 ? status.st_mode & 07777 : static_cast<mode_t>(-1);
}

// A counter a forked child and the test share.
class SharedCount {
public:
    // A shared mapping stays the same memory after fork, while an ordinary variable would become a
    // separate copy in the child; so this has to be made before the fork. If mmap fails, get()
    // returns null.
    SharedCount()
        : m_count(static_cast<std::atomic<unsigned long>*>(::mmap(nullptr, sizeof(std::atomic<unsigned long>),
                                                                    PROT_READ | PROT_WRITE,
                                                                    MAP_SHARED | MAP_ANONYMOUS, -1, 0)))
    {
        if (m_count == MAP_FAILED)
            m_count = nullptr;
        else
            new (m_count) std::atomic<unsigned long>(0);
    }
    ~SharedCount()
    {
        if (m_count)
            ::munmap(m_count, sizeof(*m_count));
    }
    SharedCount(const SharedCount&) = delete;
    SharedCount& operator=(const SharedCount&) = delete;
    std::atomic<unsigned long>* get() const { return m_count; }

private:
    std::atomic<unsigned long>* m_count;
};

} // namespace

// nobody owns base (0755, not sticky) and keeps exchanging its folder
// base/a with its link base/s -> ../victim while root makes base/a/b/mnt: a
// folder root made under a name nobody may rename could by then be root's
// victim/b. Neither victim/b (0711) nor victim/b/mnt (0700) may change mode.
TEST(RecursiveMkdirOnHost, NoFolderOfRootsChangesModeWhileAnotherUserSwapsTheWay)
{
    const OtherUser nobody;
    if (!nobody.skipReason().empty())
        GTEST_SKIP() << nobody.skipReason();
    constexpr int kTries = 2000;
    // Under 077 mkdir turns 0755 into 0700, so giving 0755 takes a later change of mode, which the
    // race could turn on victim; under 022 mkdir gives 0755 at once.
    for (const mode_t umask : {077, 022}) {
        SCOPED_TRACE(::testing::Message() << "umask " << std::oct << umask);
        TempDir dir;
        ASSERT_FALSE(dir.path().empty());
        const std::string base = dir.file("base");
        ASSERT_EQ(::mkdir(base.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(dir.file("base/a").c_str(), 0755), 0);
        ASSERT_EQ(::symlink("../victim", dir.file("base/s").c_str()), 0);
        // lchown changes the link itself; chown would follow it to ../victim, which does not exist
        // yet.
        ASSERT_EQ(::lchown(dir.file("base/s").c_str(), nobody.uid(), nobody.gid()), 0);
        ASSERT_TRUE(nobody.own(dir.file("base/a")));
        ASSERT_TRUE(nobody.own(base));
        ASSERT_EQ(::mkdir(dir.file("victim").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(dir.file("victim/b").c_str(), 0700), 0);
        ASSERT_EQ(::chmod(dir.file("victim/b").c_str(), 0711), 0);
        ASSERT_EQ(::mkdir(dir.file("victim/b/mnt").c_str(), 0700), 0);
        ASSERT_EQ(::chmod(dir.file("victim/b/mnt").c_str(), 0700), 0);
        // Held before the race: root's folders by their objects, and
        // nobody's folder, in which each try's folders are removed whatever
        // its name is by then.
        const WalkFd victimB(::open(dir.file("victim/b").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        const WalkFd victimMnt(::open(dir.file("victim/b/mnt").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        const WalkFd theirs(::open(dir.file("base/a").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        // The child inherits this over fork and renames relative to it, so as nobody it need not
        // walk the path down to base.
        const WalkFd baseFd(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(victimB && victimMnt && theirs && baseFd);
        const SharedCount exchanges;
        ASSERT_NE(exchanges.get(), nullptr);

        ScopedUmask mask(umask);
        ForkedChild racer;
        ASSERT_TRUE(racer.started());
        if (racer.inChild()) {
            // Groups and gid go before the uid: once the uid is nobody's, the process may no
            // longer change them.
            if (::setgroups(0, nullptr) != 0 || ::setgid(nobody.gid()) != 0 || ::setuid(nobody.uid()) != 0 ||
                !racer.diesWithTest())
                ::_exit(100);
            for (;;) {
                // The exchange is one step, so "a" exists at every moment, as nobody's folder or
                // as the link, and no try fails for want of it.
                if (::renameat2(baseFd.get(), "a", baseFd.get(), "s", RENAME_EXCHANGE) != 0)
                    ::_exit(101);
                exchanges.get()->fetch_add(1, std::memory_order_relaxed);
            }
        }
        // Waits for the first exchange, so that the tries do not run ahead of the race. A racer
        // that ended early is reaped here; the later waitpid then returns -1 and racing comes out
        // false.
        while (exchanges.get()->load() == 0 && ::waitpid(racer.pid(), nullptr, WNOHANG) == 0)
            ::sched_yield();

        const std::string target = base + "/a/b/mnt";
        int tries = 0, failed = 0, madeInTheirs = 0;
        mode_t bWas = 0711, mntWas = 0700;
        for (; tries < kTries && bWas == 0711 && mntWas == 0700; ++tries) {
            if (recursiveMkdir(target.c_str(), 0755) != 0)
                ++failed;
            bWas = modeOf(victimB.get());
            mntWas = modeOf(victimMnt.get());
            // mnt goes before b, as only an empty folder can be removed. It is found here if the
            // try made it in nobody's folder; a try led to victim met folders that exist already.
            if (::unlinkat(theirs.get(), "b/mnt", AT_REMOVEDIR) == 0)
                ++madeInTheirs;
            ::unlinkat(theirs.get(), "b", AT_REMOVEDIR);
        }
        const bool racing = ::waitpid(racer.pid(), nullptr, WNOHANG) == 0;
        racer.end();
        EXPECT_TRUE(racing) << "the racer stopped";
        EXPECT_EQ(bWas, 0711u) << "victim/b after " << tries << " tries";
        EXPECT_EQ(mntWas, 0700u) << "victim/b/mnt after " << tries << " tries";
        EXPECT_EQ(failed, 0);
        // Without a try that made its folders in nobody's, the unchanged modes would prove little.
        EXPECT_GT(madeInTheirs, 0) << "of " << tries << " tries, " << exchanges.get()->load() << " exchanges";
        EXPECT_GT(exchanges.get()->load(), 0u);
    }
}

// With no one racing: below root's folders, a sticky one among them, the
// folders made are 0755 whatever the umask; below a folder another user
// owns, each keeps the mode mkdir gave it and one line says why.
TEST(RecursiveMkdirOnHost, FoldersMadeGetTheModeOnlyWhereNoOtherUserMayRenameOnTheWay)
{
    const OtherUser nobody;
    if (!nobody.skipReason().empty())
        GTEST_SKIP() << nobody.skipReason();
    struct Case {
        const char* name;
        mode_t mode;     // of "top", root's
        bool theirs;     // top handed to nobody
        bool given;      // the folders made get 0755
    };
    const Case kCases[] = {
        {"root's sticky folder", 01777, false, true},
        {"root's folder", 0755, false, true},
        {"nobody's folder", 0755, true, false},
    };
    for (const mode_t umask : {077, 022}) {
        for (const Case& c : kCases) {
            SCOPED_TRACE(::testing::Message() << c.name << ", umask " << std::oct << umask);
            TempDir dir;
            ASSERT_FALSE(dir.path().empty());
            char real[PATH_MAX];
            // The logged paths are compared with this one, so links in the temp folder's own path
            // are resolved first.
            ASSERT_NE(::realpath(dir.path().c_str(), real), nullptr);
            const std::string top = std::string(real) + "/top";
            ASSERT_EQ(::mkdir(top.c_str(), 0700), 0);
            ASSERT_EQ(::chmod(top.c_str(), c.mode), 0);
            if (c.theirs) {
                ASSERT_TRUE(nobody.own(top));
            }
            ScopedUmask mask(umask);
            CaptureLog log;
            ASSERT_EQ(recursiveMkdir((top + "/a/b/mnt").c_str(), 0755, 7), 0);
            // Where the mode is not given, mkdir's stays: 0755 & ~077 is 0700, and 0755 & ~022 is
            // 0755. Under 022 the log line alone tells the rows apart.
            const mode_t want = c.given ? 0755 : 0755 & ~umask;
            for (const char* made : {"/a", "/a/b", "/a/b/mnt"}) {
                struct stat status;
                ASSERT_EQ(::stat((top + made).c_str(), &status), 0) << made;
                EXPECT_EQ(status.st_mode & 07777, want) << made;
                EXPECT_EQ(status.st_uid, 0u) << made;
            }
            char line[512];
            // One line speaks for all three folders: it names the first one made, /a, and covers
            // those below it.
            std::snprintf(line, sizeof(line),
                          "Not giving mode 0755 to the folder '%s/a' or any made below it; they keep the one mkdir "
                          "gave (%04o): folder [%s] is owned by another user (uid %u)",
                          top.c_str(), static_cast<unsigned>(want), top.c_str(), static_cast<unsigned>(nobody.uid()));
            EXPECT_EQ(log.wrote(0, line), !c.given);
            EXPECT_EQ(log.lines().size(), c.given ? 0u : 1u);
        }
    }
}
