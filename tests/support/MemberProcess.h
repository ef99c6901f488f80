#pragma once

#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <vector>

#include "ForkedChild.h"

// Processes of a user of the product's group as the kernel sees them: the
// user a_user, primary group a_group, supplementary groups a_groups, made
// by fork and setgroups whatever the host's account database says (tests
// say who is a member through FakeAccountDatabase). Needs root.

// Runs a_body in such a child; its exit status, or -1 when it did not end
// by itself (100 when the ids could not be taken).
inline int runAsMember(uid_t a_user, gid_t a_group, const std::vector<gid_t>& a_groups,
                       const std::function<int()>& a_body)
{
    std::fflush(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        if (::setgroups(a_groups.size(), a_groups.data()) != 0 || ::setgid(a_group) != 0 || ::setuid(a_user) != 0 ||
            !diesWithParent(parent))
            ::_exit(100);
        ::_exit(a_body());
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Such a child kept alive to take turns with the test: turn(n) has it run
// a_turn(n) and gives back its answer. The child ends with the object.
class MemberProcess {
public:
    MemberProcess(uid_t a_user, gid_t a_group, const std::vector<gid_t>& a_groups, std::function<int(int)> a_turn)
    {
        int toChild[2], toParent[2];
        if (::pipe(toChild) != 0)
            return;
        if (::pipe(toParent) != 0) {
            ::close(toChild[0]);
            ::close(toChild[1]);
            return;
        }
        std::fflush(nullptr);
        const pid_t parent = ::getpid();
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(toChild[1]);
            ::close(toParent[0]);
            if (::setgroups(a_groups.size(), a_groups.data()) != 0 || ::setgid(a_group) != 0 ||
                ::setuid(a_user) != 0 || !diesWithParent(parent))
                ::_exit(100);
            int number = 0;
            while (::read(toChild[0], &number, sizeof(number)) == sizeof(number)) {
                const int answer = a_turn(number);
                if (::write(toParent[1], &answer, sizeof(answer)) != sizeof(answer))
                    break;
            }
            ::_exit(0);
        }
        ::close(toChild[0]);
        ::close(toParent[1]);
        m_to = toChild[1];
        m_from = toParent[0];
        if (m_pid < 0) {
            ::close(m_to);
            ::close(m_from);
            m_to = m_from = -1;
        }
    }
    ~MemberProcess()
    {
        if (m_to >= 0)
            ::close(m_to);
        if (m_from >= 0)
            ::close(m_from);
        if (m_pid > 0) {
            int status = 0;
            while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }
    MemberProcess(const MemberProcess&) = delete;
    MemberProcess& operator=(const MemberProcess&) = delete;

    bool started() const { return m_pid > 0; }

    // The child's answer to a_number, or kNoAnswer when it gave none
    // within a_seconds (it is then ended).
    static constexpr int kNoAnswer = -1000;
    int turn(int a_number, int a_seconds = 30)
    {
        if (m_to < 0 || ::write(m_to, &a_number, sizeof(a_number)) != sizeof(a_number))
            return kNoAnswer;
        struct pollfd ready = {m_from, POLLIN, 0};
        int answer = 0;
        int polled;
        while ((polled = ::poll(&ready, 1, a_seconds * 1000)) < 0 && errno == EINTR) {
        }
        if (polled == 1 && ::read(m_from, &answer, sizeof(answer)) == sizeof(answer))
            return answer;
        ::kill(m_pid, SIGKILL);
        return kNoAnswer;
    }

private:
    pid_t m_pid = -1;
    int m_to = -1;
    int m_from = -1;
};
