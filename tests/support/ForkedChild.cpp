#include "ForkedChild.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <thread>

namespace {

// What a child whose guardian could not be put in place ends with.
constexpr int kUnguarded = 125;

// Ends a_group when the test's process a_parent ends. A signal the
// guardian waits for stands for the parent's death: SIGKILL, the child's,
// could not be waited for. It keeps nothing of the test's open (a pipe
// whose end a test waits for, the output CTest reads) but a_armed, which it
// closes once armed.
[[noreturn]] void guard(pid_t a_parent, pid_t a_group, int a_armed)
{
    sigset_t death;
    ::sigemptyset(&death);
    ::sigaddset(&death, SIGUSR1);
    const bool armed = ::sigprocmask(SIG_BLOCK, &death, nullptr) == 0 && ::setpgid(0, a_group) == 0 &&
                       ::prctl(PR_SET_PDEATHSIG, SIGUSR1) == 0 && ::getppid() == a_parent;
    if (!armed) {
        ::kill(-a_group, SIGKILL);
        ::_exit(1);
    }
    if (a_armed > 0)
        ::close_range(0, static_cast<unsigned>(a_armed) - 1, 0);
    ::close_range(static_cast<unsigned>(a_armed) + 1, ~0U, 0);
    const char one = 1;
    if (::write(a_armed, &one, 1) != 1)
        ::_exit(1);
    ::close(a_armed);
    // A SIGUSR1 another process sends while the test lives is no death:
    // the kernel gives the guardian its new parent before the signal.
    while (::sigwaitinfo(&death, nullptr) != SIGUSR1 || ::getppid() == a_parent) {
    }
    ::kill(-a_group, SIGKILL);
    ::_exit(0);
}

} // namespace

bool diesWithParent(pid_t a_parent)
{
    return ::prctl(PR_SET_PDEATHSIG, SIGKILL) == 0 && ::getppid() == a_parent;
}

ssize_t readWithin(int a_fd, void* a_buffer, size_t a_size, std::chrono::milliseconds a_bound)
{
    const auto until = std::chrono::steady_clock::now() + a_bound;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        struct pollfd ready = {a_fd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
        if (polled > 0) {
            ssize_t got;
            while ((got = ::read(a_fd, a_buffer, a_size)) < 0 && errno == EINTR) {
            }
            return got;
        }
        if (polled == 0) {
            errno = ETIMEDOUT;
            return -1;
        }
        if (errno != EINTR)
            return -1;
    }
}

ForkedChild::ForkedChild() : m_parent(::getpid())
{
    // The test's own thread is the process's first one.
    if (::syscall(SYS_gettid) != m_parent)
        return;
    int armed[2];
    if (::pipe2(armed, O_CLOEXEC) != 0)
        return;
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // It goes on once the guardian is in place, which ends it with the
        // test from then on; an end of file says the guardian failed.
        ::close(armed[1]);
        char one = 0;
        ssize_t got = -1;
        if (::setpgid(0, 0) == 0 && diesWithParent(m_parent))
            while ((got = ::read(armed[0], &one, 1)) < 0 && errno == EINTR) {
            }
        if (got != 1)
            ::_exit(kUnguarded);
        ::close(armed[0]);
        m_pid = 0;
        return;
    }
    if (pid > 0) {
        // The child's own call may come later: the group is there for the guardian.
        ::setpgid(pid, pid);
        m_pid = pid;
        m_guardian = ::fork();
        if (m_guardian == 0)
            guard(m_parent, pid, armed[1]);
    }
    ::close(armed[0]);
    ::close(armed[1]);
    if (m_guardian < 0)
        end();
}

void ForkedChild::endGroup()
{
    ::kill(-m_pid, SIGKILL);
    if (m_guardian > 0) {
        ::kill(m_guardian, SIGKILL);
        while (::waitpid(m_guardian, nullptr, 0) < 0 && errno == EINTR) {
        }
        m_guardian = -1;
    }
}

void ForkedChild::end()
{
    if (m_pid <= 0)
        return;
    // It may have left its group. Killed while the guardian, in the group of
    // the same id, still keeps that id from another process even where the
    // child was reaped behind our back.
    ::kill(m_pid, SIGKILL);
    endGroup();
    while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
}

bool ForkedChild::waitFor(std::chrono::milliseconds a_bound, int& a_status)
{
    if (m_pid <= 0)
        return false;
    const auto until = std::chrono::steady_clock::now() + a_bound;
    for (;;) {
        // Not reaped yet: the group's id stays the child's until the group is ended.
        siginfo_t info = {};
        const int waited = ::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT);
        if (waited == 0 && info.si_pid == m_pid)
            break;
        if ((waited < 0 && errno != EINTR) || std::chrono::steady_clock::now() >= until) {
            end();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    endGroup();
    while (::waitpid(m_pid, &a_status, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
    return true;
}
