#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

// What the host's /proc shows of a process another may have running, for
// a host test that must tell its own keepers from another's.

// The numbered entries of a folder of /proc (its processes, a process's
// threads or descriptors); none where it cannot be listed, as once its
// process has ended.
std::vector<std::string> numberedNames(const std::string& a_folder);

// "process 12 (sleep, uid 0)"; "process 12 (ended)" once it has.
std::string aboutProcess(pid_t a_pid);

// The real uid of a_pid, false where it has ended.
bool uidOf(pid_t a_pid, uid_t& a_uid);

// The process group of a_pid, false where it has ended.
bool groupOf(pid_t a_pid, pid_t& a_group);

// Where a_pid holds a descriptor of one of a_names ("mnt:[<inode>]" and
// the like) now, in its table or a thread's own: which and where
// ("mnt:[4026532830] at /proc/412/task/415/fd/7"); else "".
std::string holdsAnyOf(pid_t a_pid, const std::vector<std::string>& a_names);

// Whether the thread a_tid of a_pid (0: its first) shows a_name mounted at
// a_at in its mount table now: a look that named it for that mount is
// borne out.
bool showsMounted(pid_t a_pid, pid_t a_tid, const std::string& a_name, const std::string& a_at);

// Whether a_pid is the calling process or one of its threads: a look that
// names it as a keeper of what it never held is wrong, whoever else runs.
bool ofOurs(pid_t a_pid);

// The processor time the calling thread has used: what a look costs
// whatever the host's load, which stretches only its wall time.
std::chrono::milliseconds threadTime();

// The processor time (ms) the calling thread takes to read the host's
// processes' first threads as a look for keepers reads them: the user of
// each of the first a_listed that /proc lists (with a_inToo, as a look for
// the processes in a namespace reads them first, also the mount namespace
// links of each and of its threads); then, of the first a_read of those,
// a_uid's first, the links of its descriptors and of its mount namespace,
// and the mount table of each namespace once. What the host holds costs
// that much whoever reads it.
long long firstThreadsCost(uid_t a_uid, size_t a_listed, size_t a_read, bool a_inToo = false);

// The times of a look the calling thread makes, from the object's making
// to stop(): by the clock, on a processor, and waiting for one while
// runnable (the kernel's schedstat; -1 where not told).
class LookTimes {
public:
    LookTimes();
    void stop();

    long long took() const { return m_took; }  // ms
    long long busy() const { return m_busy; }
    long long queued() const { return m_queued; }
    // Held up by the host: off a processor for most of the look, and
    // waiting for one for most of that time. A look that ran on a
    // processor all along, or slept, was not.
    bool heldUp() const;
    // "412 ms, 12 ms of it on a processor and 300 ms waiting for one".
    std::string text() const;

private:
    std::chrono::steady_clock::time_point m_start;
    std::chrono::milliseconds m_busyAtStart;
    long long m_queuedAtStart;
    long long m_took = 0, m_busy = 0, m_queued = -1;
};
