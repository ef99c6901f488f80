#pragma once

#include <chrono>
#include <functional>
#include <string>

// How a child of the test ended: what its body said, or that it said
// nothing before its bound (or before it died).
struct ChildEnd {
    enum Kind { Passed, Failed, Skipped, TimedOut, Died };
    Kind kind = Died;
    std::string said;
};

// Runs a_body in a forked child of the test and hands back what it
// reported, waiting a_bound at most. The child dies with the test
// (PR_SET_PDEATHSIG, checked against the pid taken before the fork) and
// leads a process group of its own, killed whole once it has reported or
// its bound ran out, so what it started (a command's background process)
// goes with it. Fork from the test's own thread: the parent-death signal
// follows the thread. a_body runs in a copy of a process that may have had
// other threads: it should keep to plain calls.
ChildEnd runBoundedChild(const std::function<ChildEnd::Kind(std::string&)>& a_body, std::chrono::seconds a_bound);

// Refuses the system call a_number to the calling thread and to every
// process it starts from then on, answering a_errno, by a seccomp filter
// (classic BPF checking the architecture the program was built for).
// Meant for a child of the test: a filter is never lifted. False, with the
// reason, where it cannot be set (an architecture the filter does not know,
// a kernel without seccomp filters).
bool refuseSystemCall(long a_number, int a_errno, std::string& a_why);
