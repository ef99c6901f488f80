#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

// What the host's /proc shows of a process another may have running, for
// a host test that must tell its own keepers from another's.

// "process 12 (sleep, uid 0)"; "process 12 (ended)" once it has.
std::string aboutProcess(pid_t a_pid);

// The real uid of a_pid, false where it has ended.
bool uidOf(pid_t a_pid, uid_t& a_uid);

// Where a_pid holds a descriptor of one of a_names ("mnt:[<inode>]" and
// the like) now, in its table or a thread's own: which and where
// ("mnt:[4026532830] at /proc/412/task/415/fd/7"); else "".
std::string holdsAnyOf(pid_t a_pid, const std::vector<std::string>& a_names);

// The processor time the calling thread has used: what a look costs
// whatever the host's load, which stretches only its wall time.
std::chrono::milliseconds threadTime();
