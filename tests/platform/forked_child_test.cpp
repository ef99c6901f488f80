// A test's forked child dies with the test however the test ends: killed
// (SIGKILL) between the fork and its own kill of the child, or leaving its
// scope by an exception. What the child started (a script's background
// child) goes with it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "BoundedChild.h"
#include "ForkedChild.h"
#include "OtherUser.h"

namespace {

constexpr std::chrono::milliseconds kBound(10000);

// A byte of a_fd within the bound: 1, 0 at its end, -1 when the bound ran out.
int byteWithin(int a_fd)
{
    char byte = 0;
    return static_cast<int>(readWithin(a_fd, &byte, 1, kBound));
}

// The bodies of the child, run with a_life (the write end of a pipe that
// only it, and what it starts, holds) at descriptor 3: one byte once it
// and what it starts are running. Only async-signal-safe calls.
struct Body {
    const char* kind;
    const char* script;  // run by /bin/sh, else it waits for its kill itself
    bool asAnotherUser;
};

[[noreturn]] void run(const Body& a_body, int a_life, const ForkedChild& a_child, uid_t a_uid, gid_t a_gid)
{
    // Kept at 3 across exec, as the script names it.
    if (a_life == 3 ? ::fcntl(3, F_SETFD, 0) != 0 : ::dup2(a_life, 3) != 3)
        ::_exit(1);
    if (a_body.asAnotherUser &&
        (::syscall(SYS_setgroups, 0, nullptr) != 0 || ::syscall(SYS_setresgid, a_gid, a_gid, a_gid) != 0 ||
         ::syscall(SYS_setresuid, a_uid, a_uid, a_uid) != 0 || !a_child.diesWithTest()))
        ::_exit(100);
    if (a_body.script) {
        const char* argv[] = {"sh", "-c", a_body.script, nullptr};
        ::execv("/bin/sh", const_cast<char**>(argv));
        ::_exit(127);
    }
    if (::write(3, "x", 1) != 1)
        ::_exit(1);
    for (;;)
        ::pause();
}

const Body kBodies[] = {
    {"waits for its kill", nullptr, false},
    {"waits for its kill as another user", nullptr, true},
    {"runs a script whose background child holds on", "sleep 600 & printf x >&3; wait", false},
};

// Orphans of the test's process killed come to this one while it lives.
struct Subreaper {
    Subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
    ~Subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
};

// Reaps every child that ended, within the bound: true once none is left.
bool reapedAll()
{
    const auto until = std::chrono::steady_clock::now() + kBound;
    for (;;) {
        const pid_t reaped = ::waitpid(-1, nullptr, WNOHANG);
        if (reaped < 0 && errno == ECHILD)
            return true;
        if (reaped == 0 && std::chrono::steady_clock::now() >= until)
            return false;
        if (reaped == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Kills what a failed row left alive.
struct Leftover {
    pid_t group = 0;
    ~Leftover()
    {
        if (group > 0)
            ::kill(-group, SIGKILL);
    }
};

} // namespace

// The test's process stands in a child of this test's: killed between its
// fork of the child and its own kill, it leaves nothing of the child's
// behind, by the end of a pipe that only the child and what it starts hold,
// and by their pids, which come to this process to be reaped.
TEST(ForkedChild, EndsWithTheTestKilledBeforeItsOwnKill)
{
    const OtherUser other;
    const Subreaper reaper;
    std::string skipped;
    for (const Body& body : kBodies) {
        SCOPED_TRACE(body.kind);
        if (body.asAnotherUser && !other.skipReason().empty()) {
            skipped += std::string(body.kind) + ": " + other.skipReason() + "; ";
            continue;
        }
        int life[2], said[2];
        ASSERT_EQ(::pipe2(life, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(said, O_CLOEXEC), 0);
        ForkedChild test;
        ASSERT_TRUE(test.started());
        if (test.inChild()) {
            ForkedChild child;
            if (child.inChild())
                run(body, life[1], child, other.uid(), other.gid());
            const pid_t pid = child.pid();
            ::close(life[1]);
            if (::write(said[1], &pid, sizeof(pid)) != sizeof(pid) || pid <= 0)
                ::_exit(1);
            for (;;)
                ::pause();
        }
        ::close(life[1]);
        ::close(said[1]);
        Leftover leftover;
        ASSERT_EQ(::read(said[0], &leftover.group, sizeof(leftover.group)), static_cast<ssize_t>(sizeof(pid_t)));
        ::close(said[0]);
        ASSERT_EQ(byteWithin(life[0]), 1) << "the child did not start";

        ASSERT_EQ(::kill(test.pid(), SIGKILL), 0);
        int status = 0;
        ASSERT_TRUE(test.waitFor(kBound, status));
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        const int end = byteWithin(life[0]);
        ::close(life[0]);
        EXPECT_EQ(end, 0) << "the child, or what it started, outlived the test";
        EXPECT_TRUE(end == 0 && reapedAll()) << "a process of the child's lives on";
        if (end == 0)
            leftover.group = 0;
    }
    if (!skipped.empty())
        GTEST_SKIP() << skipped;
}

// Leaving the scope by an exception ends the child and its group.
TEST(ForkedChild, EndsWithItsScope)
{
    int life[2];
    ASSERT_EQ(::pipe2(life, O_CLOEXEC), 0);
    try {
        ForkedChild child;
        ASSERT_TRUE(child.started());
        if (child.inChild())
            run(kBodies[2], life[1], child, 0, 0);
        ::close(life[1]);
        ASSERT_EQ(byteWithin(life[0]), 1) << "the child did not start";
        throw 1;
    } catch (int) {
    }
    EXPECT_EQ(byteWithin(life[0]), 0) << "the child, or what it started, outlived its scope";
    ::close(life[0]);
}

// A child's parent-death signal comes when the thread that forked it ends:
// a fork from another thread is refused.
TEST(ForkedChild, IsNotForkedFromAnotherThread)
{
    EXPECT_FALSE(std::async(std::launch::async, [] { return ForkedChild().started(); }).get());
}

// A child that ends by itself is reaped with its status; one that does not
// is ended at the bound.
TEST(ForkedChild, WaitsForItsEndWithinABound)
{
    int status = -1;
    {
        ForkedChild child;
        ASSERT_TRUE(child.started());
        if (child.inChild())
            ::_exit(7);
        ASSERT_TRUE(child.waitFor(kBound, status));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << status;
        EXPECT_FALSE(child.started());
    }
    ForkedChild child;
    ASSERT_TRUE(child.started());
    if (child.inChild())
        for (;;)
            ::pause();
    const pid_t pid = child.pid();
    EXPECT_FALSE(child.waitFor(std::chrono::milliseconds(50), status));
    EXPECT_EQ(::kill(pid, 0), -1);
}

// The guardian's signal sent by another while the test lives (here the
// child, to its own group) is no death of the test's: the child lives on.
TEST(ForkedChild, LivesOnThoughItsGroupIsSentTheGuardiansSignal)
{
    int life[2];
    ASSERT_EQ(::pipe2(life, O_CLOEXEC), 0);
    ForkedChild child;
    ASSERT_TRUE(child.started());
    if (child.inChild()) {
        ::signal(SIGUSR1, SIG_IGN);
        if (::kill(0, SIGUSR1) != 0 || ::write(life[1], "x", 1) != 1)
            ::_exit(1);
        for (;;)
            ::pause();
    }
    ::close(life[1]);
    ASSERT_EQ(byteWithin(life[0]), 1) << "the child did not signal its group";
    ::close(life[0]);
    int status = 0;
    EXPECT_FALSE(child.waitFor(std::chrono::milliseconds(500), status)) << "the child ended: " << status;
}

// A bounded child hands back what its body said, or how it died; one whose
// body hangs is ended at the bound. Either way what it started (a script's
// background child, holding the write end of a pipe) goes with it.
TEST(BoundedChild, ReportsItsBodyAndEndsWithWhatItStarted)
{
    struct Case {
        const char* script;  // run by /bin/sh before the body answers
        bool dies;           // the body kills itself instead of answering
        ChildEnd::Kind want;
        const char* said;
    };
    const Case cases[] = {
        {"sleep 600 & printf x >&3", false, ChildEnd::Passed, "done"},
        {"sleep 600 & printf x >&3; wait", false, ChildEnd::TimedOut, ""},
        {"sleep 600 & printf x >&3", true, ChildEnd::Died, "killed by signal 9"},
    };
    for (const Case& c : cases) {
        int life[2];
        ASSERT_EQ(::pipe2(life, O_CLOEXEC), 0);
        ChildEnd end = runBoundedChild(
            [&](std::string& a_said) {
                const pid_t sh = ::fork();
                if (sh == 0) {
                    // Kept at 3 across exec, as the script names it.
                    if (life[1] == 3 ? ::fcntl(3, F_SETFD, 0) != 0 : ::dup2(life[1], 3) != 3)
                        ::_exit(1);
                    ::execl("/bin/sh", "sh", "-c", c.script, static_cast<char*>(nullptr));
                    ::_exit(127);
                }
                while (sh > 0 && ::waitpid(sh, nullptr, 0) < 0 && errno == EINTR) {
                }
                if (c.dies)
                    ::raise(SIGKILL);
                a_said = "done";
                return ChildEnd::Passed;
            },
            std::chrono::seconds(1));
        ::close(life[1]);
        EXPECT_EQ(end.kind, c.want) << c.script << ": " << end.said;
        EXPECT_EQ(end.said, c.said) << c.script;
        EXPECT_EQ(byteWithin(life[0]), 1) << c.script << ": the script did not start";
        EXPECT_EQ(byteWithin(life[0]), 0) << c.script << ": what the child started outlived it";
        ::close(life[0]);
    }
}
