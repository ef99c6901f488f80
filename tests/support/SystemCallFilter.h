#pragma once

#include <string>

// Refuses the system call a_number to the calling thread and to every
// process it starts from then on, answering a_errno, by a seccomp filter
// (classic BPF checking the architecture the program was built for).
// Meant for a child of the test: a filter is never lifted. False, with the
// reason, where it cannot be set (an architecture the filter does not know,
// a kernel without seccomp filters).
bool refuseSystemCall(long a_number, int a_errno, std::string& a_why);
