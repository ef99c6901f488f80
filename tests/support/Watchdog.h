#pragma once

#include <sys/wait.h>

#include <chrono>
#include <functional>

#include "ForkedChild.h"

// Runs a_body in a ForkedChild ended after a_seconds, so a call that would
// wait for ever fails the test instead of hanging it. The child's exit
// status, or kHung when the bound (or anything else) ended it. From the
// test's own thread, as ForkedChild asks.
constexpr int kHung = -1;

inline int runWithin(unsigned a_seconds, const std::function<int()>& a_body)
{
    ForkedChild child;
    if (child.inChild())
        ::_exit(a_body());
    int status = 0;
    if (!child.waitFor(std::chrono::seconds(a_seconds), status))
        return kHung;
    return WIFEXITED(status) ? WEXITSTATUS(status) : kHung;
}
