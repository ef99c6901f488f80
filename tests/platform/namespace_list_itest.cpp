// The kernel's list of mount namespaces on the real host, as a run of the
// library in a PID namespace of its own (a container, systemd's
// PrivatePIDs=) meets it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "ForkedChild.h"
#include "platform/mounts/MountNamespaces.h"

namespace {

// What the host's seam tells in a child of a new PID namespace: "1" where
// it takes the kernel's list, else "0", then why not. "" where the child
// could not be made.
std::string toldInANewPidNamespace()
{
    int said[2];
    if (::pipe2(said, O_CLOEXEC) != 0)
        return "";
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
        // Its own children are in the new PID namespace, not itself: they
        // end with it, their namespace's first.
        if (!diesWithParent(parent) || ::unshare(CLONE_NEWPID) != 0)
            ::_exit(1);
        const pid_t inner = ::fork();
        if (inner == 0) {
            ProcessMounts& host = hostProcessMounts();
            const std::string text = std::string(host.listsSpaces() ? "1" : "0") + host.unlistedBecause();
            ::_exit(::write(said[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 1);
        }
        int status = 0;
        while (inner > 0 && ::waitpid(inner, &status, 0) < 0 && errno == EINTR) {
        }
        ::_exit(inner > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : 1);
    }
    ::close(said[1]);
    std::string text;
    char buffer[512];
    for (ssize_t got; child > 0 && (got = ::read(said[0], buffer, sizeof(buffer))) != 0;) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            break;
        text.append(buffer, static_cast<size_t>(got));
    }
    ::close(said[0]);
    while (child > 0 && ::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    return text;
}

// The kernel lists the mount namespaces only to a process of the host's
// PID namespace (EPERM elsewhere, whatever its capabilities): a run in a PID
// namespace of its own is told the list is not taken, and why, which the
// level-2 line of its pass through /proc says.
TEST(NamespaceListOnTheHost, ARunInAPidNamespaceOfItsOwnIsToldWhyTheListIsNotTaken)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to make a PID namespace";
    ProcessMounts& host = hostProcessMounts();
    if (!host.listsSpaces())
        GTEST_SKIP() << "the kernel does not list the mount namespaces to this test (" << host.unlistedBecause()
                     << ")";
    const std::string told = toldInANewPidNamespace();
    ASSERT_FALSE(told.empty()) << "no child in a new PID namespace could be made";
    EXPECT_EQ(told.substr(0, 1), "0") << told;
    EXPECT_NE(told.find("runs in a PID namespace of its own"), std::string::npos) << told;
    EXPECT_EQ(host.unlistedBecause(), "");
}

} // namespace
