#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>

#include "ForkedChild.h"

// Runs a_body in a forked child that an alarm ends after a_seconds, so a
// call that would wait for ever fails the test instead of hanging it. The
// child's exit status, or kHung when the alarm (or anything else) ended it.
constexpr int kHung = -1;

inline int runWithin(unsigned a_seconds, const std::function<int()>& a_body)
{
    std::fflush(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0)
        return kHung;
    if (pid == 0) {
        if (!diesWithParent(parent))
            ::_exit(127);
        ::alarm(a_seconds);
        ::_exit(a_body());
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : kHung;
}
