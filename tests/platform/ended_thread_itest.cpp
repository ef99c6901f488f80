// What the host's seam tells of a thread that has ended to root of a user
// namespace other than the host's, as in a container: the kernel refuses
// such a root the namespace link of a zombie of another uid (EACCES) where
// it tells the host's root that the zombie is in none (ENOENT).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "BoundedChild.h"
#include "ForkedChild.h"
#include "OwnUid.h"
#include "platform/mounts/MountNamespaces.h"

namespace {

bool writeAll(const std::string& a_path, const std::string& a_text)
{
    const int fd = ::open(a_path.c_str(), O_WRONLY | O_CLOEXEC);
    const bool written = fd >= 0 && ::write(fd, a_text.data(), a_text.size()) == static_cast<ssize_t>(a_text.size());
    if (fd >= 0)
        ::close(fd);
    return written;
}

// What the seam answered for the zombie, by each call that reads its link;
// first, why the zombie could not be had (0: it was).
struct Answers {
    int unmade = 0;
    int space = 0, threadSpace = 0, id = 0, open = 0;
};

// In a new user namespace that maps root to root and uid 1 to a_uid (made
// by a child, its maps written here): a zombie of uid 1's, and the seam's
// answers for it, read by that namespace's root.
ChildEnd::Kind answersInAUserNamespace(uid_t a_uid, Answers& a_answers, std::string& a_said)
{
    int ready[2], go[2], told[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(go, O_CLOEXEC) != 0 || ::pipe2(told, O_CLOEXEC) != 0) {
        a_said = std::string("no pipe: ") + std::strerror(errno);
        return ChildEnd::Failed;
    }
    const pid_t parent = ::getpid();
    const pid_t inner = ::fork();
    if (inner == 0) {
        Answers answers;
        char byte = 0;
        // Its root the namespace's own, out of a chroot, where the kernel
        // makes no user namespace.
        const int own = ::open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
        if (!diesWithParent(parent) || own < 0 || ::setns(own, CLONE_NEWNS) != 0 || ::unshare(CLONE_NEWUSER) != 0)
            answers.unmade = errno != 0 ? errno : ESRCH;
        if (answers.unmade == 0 &&
            (::write(ready[1], "r", 1) != 1 || readWithin(go[0], &byte, 1, std::chrono::seconds(20)) != 1))
            ::_exit(1);
        if (answers.unmade == 0) {
            const pid_t zombie = ::fork();
            if (zombie == 0)
                ::_exit(::syscall(SYS_setresgid, 1, 1, 1) == 0 && ::syscall(SYS_setresuid, 1, 1, 1) == 0 ? 0 : 1);
            siginfo_t ended{};
            if (zombie < 0 || ::waitid(P_PID, static_cast<id_t>(zombie), &ended, WEXITED | WNOWAIT) != 0)
                answers.unmade = errno != 0 ? errno : ECHILD;
            else if (ended.si_code != CLD_EXITED || ended.si_status != 0)
                answers.unmade = EPERM;
            if (answers.unmade == 0) {
                ProcessMounts& host = hostProcessMounts();
                std::string space;
                uint64_t id = 0;
                OpenSpace open;
                answers.space = host.mountNamespace(zombie, 0, space);
                answers.threadSpace = host.mountNamespace(zombie, zombie, space);
                answers.id = host.mountNamespaceId(zombie, 0, id);
                answers.open = host.openSpace(zombie, 0, open);
                if (answers.open == 0)
                    host.closeSpace(open);
                host.endPass();
            }
        }
        const bool written = ::write(told[1], &answers, sizeof(answers)) == static_cast<ssize_t>(sizeof(answers));
        ::_exit(written ? 0 : 1);
    }
    ::close(ready[1]);
    ::close(go[0]);
    ::close(told[1]);
    if (inner < 0) {
        a_said = std::string("no fork: ") + std::strerror(errno);
        return ChildEnd::Failed;
    }
    char byte = 0;
    const std::string map = "0 0 1\n1 " + std::to_string(a_uid) + " 1\n";
    const std::string proc = "/proc/" + std::to_string(inner);
    const bool mapped = readWithin(ready[0], &byte, 1, std::chrono::seconds(20)) == 1 &&
                        writeAll(proc + "/uid_map", map) && writeAll(proc + "/gid_map", map) &&
                        ::write(go[1], "g", 1) == 1;
    const bool read = readWithin(told[0], &a_answers, sizeof(a_answers), std::chrono::seconds(20)) ==
                      static_cast<ssize_t>(sizeof(a_answers));
    int status = 0;
    ::kill(inner, SIGKILL);
    ::waitpid(inner, &status, 0);
    if (read && a_answers.unmade != 0) {
        a_said = std::string("no user namespace here (") + std::strerror(a_answers.unmade) + ")";
        return ChildEnd::Skipped;
    }
    if (!mapped || !read) {
        a_said = std::string("the namespace's maps or its answers failed: ") + std::strerror(errno);
        return ChildEnd::Failed;
    }
    return ChildEnd::Passed;
}

bool endedAnswer(int a_error) { return a_error == ENOENT || a_error == ESRCH; }

} // namespace

// A look for a namespace's keeper takes a thread whose link answers that it
// is in none for one that ended, and looks again for those it may have
// handed its descriptors to; one refused is taken for one it may not read,
// and the look ends without the keeper. Each call that reads the link
// answers for a zombie that it ended, by its process and by its thread.
TEST(ProcessMountsOnTheHost, AThreadThatEndedIsInNoNamespaceToRootOfAUserNamespace)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to map ids into a user namespace";
    if (const std::string noUid = ownTestUidLacks(); !noUid.empty())
        GTEST_SKIP() << noUid;
    const uid_t uid = ownTestUid();
    const ChildEnd end = runBoundedChild(
        [&](std::string& a_said) {
            Answers answers;
            const ChildEnd::Kind kind = answersInAUserNamespace(uid, answers, a_said);
            if (kind != ChildEnd::Passed)
                return kind;
            a_said = std::string("by the process: ") + std::strerror(answers.space) +
                     "; by its thread: " + std::strerror(answers.threadSpace) +
                     "; its id: " + std::strerror(answers.id) + "; opened: " + std::strerror(answers.open);
            const bool ended = endedAnswer(answers.space) && endedAnswer(answers.threadSpace) &&
                               endedAnswer(answers.id) && endedAnswer(answers.open);
            return ended ? ChildEnd::Passed : ChildEnd::Failed;
        },
        std::chrono::seconds(60));
    if (end.kind == ChildEnd::Skipped)
        GTEST_SKIP() << end.said;
    EXPECT_EQ(end.kind, ChildEnd::Passed) << end.said;
}
