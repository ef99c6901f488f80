#pragma once

#include <chrono>
#include <functional>
#include <string>

// How a child of the test ended: what its body said, or that it said
// nothing before its bound (or before it died, and how it died).
struct ChildEnd {
    enum Kind { Passed, Failed, Skipped, TimedOut, Died };
    Kind kind = Died;
    std::string said;
};

// Runs a_body in a ForkedChild of the test and hands back what it
// reported, waiting a_bound at most. The child's process group is killed
// whole once it has reported or its bound ran out, so what it started (a
// command's background process) goes with it. Call it from the test's own
// thread, as ForkedChild asks. a_body runs in a copy of a process that may
// have had other threads: it should keep to plain calls.
ChildEnd runBoundedChild(const std::function<ChildEnd::Kind(std::string&)>& a_body, std::chrono::seconds a_bound);
