#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/Clock.h"
#include "platform/mounts/MountNamespaces.h"

// Who a refusal names for a mount namespace that holds a copy: a process in
// it, or where none is, what keeps it as far as /proc shows.

// The time one pass gives its lookups, all together: they only name, and
// reading all of /proc costs what the host holds (any user's processes and
// their descriptors, 5 to 10 us each). Under a second, so that a refusal,
// its own readings included, costs at most a second more than a pass not
// refused.
constexpr std::chrono::milliseconds kNamingTime(950);

// Whether a read of /proc answered that the process or its descriptor is
// gone: what /proc showed is no holder then. Any other error (EPERM,
// EMFILE) leaves unknown whether it held one of the namespaces read for.
bool goneMeanwhile(int a_error);

// Why a read of /proc that failed (other than for a process that ended)
// leaves something unknown: "the library ran out of descriptors reading
// /proc (Too many open files)" and the like.
std::string unreadProc(int a_error);

// What keeps a namespace no process is in, as far as /proc shows.
struct Keeper {
    pid_t pid = 0;
    uid_t uid = 0;
    std::string at;  // where its file is mounted; "": a descriptor of it
    // Where its file is mounted in a namespace whose table was read through
    // a thread of pid other than its first (that one ended, or is in
    // another namespace): that thread.
    pid_t thread = 0;
    // Where none was found: a descriptor of its number whose id could not
    // be had, or a read of /proc that failed, and why ("" : none such).
    std::string untold;
};

// A namespace to name, as the pass read it: its link's name, the kernel's
// id (0: none given) and the user that made its user namespace. Its name
// tells it only while it lasts: once it has ended the kernel gives its
// number to the next namespace made, so where the id is given a process or
// a descriptor is taken for it only where /proc gives that id too.
struct SoughtSpace {
    std::string name;
    uint64_t id = 0;
    uid_t owner = 0;
};

// The lookups of one pass, for a_spaces: kNamingTime from its making for
// them all, through the library's clock. Each walk looks at the processes
// of their users first, then at the others, in the order /proc lists them.
// Where it leaves some not found and a process or thread it read had ended
// meanwhile (its successor, a child that inherited a descriptor or a thread
// that replaced itself, was not listed), it lists /proc again and reads the
// processes not listed before, in the same order, and the threads not read
// before of a process one of whose threads ended; again while something
// ended in the last round and time remains. A table one of whose sought
// descriptors has left its number by the time it is read alone is walked
// again. Not seen: a holder that hands its descriptor to a new process or
// thread and keeps running but closes its own, one that moves it to
// another number of its own table as the walk passes (dup, then close), a
// descriptor in flight, one handed to a process read before (pidfd_getfd,
// a Unix socket) whose giver then closes its own, a process whose id a
// successor takes again within the look.
// What each finds is given per namespace, in the order of a_spaces.
class HolderLookup {
public:
    explicit HolderLookup(ProcessMounts& a_proc);
    HolderLookup(const HolderLookup&) = delete;
    HolderLookup& operator=(const HolderLookup&) = delete;

    // The first process in each of a_names, main threads first, then the
    // others; one still there once its user was read. A link per thread:
    // ended by the time alone, as a walk that a stop cut short would name a
    // namespace a process is in as one no process is in (only a host of
    // hundreds of thousands of threads spends the time here, and then a
    // namespace it did not reach is named so).
    // A namespace none was found in has pid 0, and untold where a process
    // in one of its number could not be told from one in it, or where a
    // read of /proc failed (out of descriptors) that could have shown one:
    // the listing, a link, a process's threads, its owner where it was seen
    // in it. A process that ended meanwhile (ENOENT, ESRCH) is passed over.
    std::vector<MountHolder> processesIn(const std::vector<SoughtSpace>& a_spaces);
    // What keeps each of a_spaces (namespaces no process is in): among the
    // users' processes, then among the others, the first that holds a
    // descriptor of it (in its first thread's table), else the first whose
    // table shows its file mounted (each namespace's table read once, as its
    // first process shows it), else, in the same order, the first with
    // another thread that holds one (in a table of its own, or in the one
    // the threads share once the first thread has ended) or whose namespace,
    // one no first thread showed, has its file mounted (the keeper's thread
    // then named: the first ended, or is in another namespace). A quiet
    // host, whose keepers the first threads show, reads no other thread.
    // Ended by the time and by a signal this thread handles (a stop asked
    // for), as the pass's waits are, also between the reads of one table
    // (the kernel may be slow to give one: a table cut short counts as not
    // read). Not seen: a descriptor in flight in a socket or registered
    // with io_uring, a process of another PID namespace, a mount outside
    // every process's root. A process is named only where it still shows
    // what it was seen with once its owner was read: one that ended
    // meanwhile, its id taken again, is not. A mount of a namespace's file
    // is known by its name alone (the mount is another namespace's, and
    // nothing of it is followed). None found: pid 0, and untold where a
    // descriptor of its number could not be told from one of it, or where a
    // read of /proc failed that could have shown a keeper (a thread's
    // descriptors, a process's threads, a table no process of its namespace
    // gave, its owner).
    std::vector<Keeper> keepersOf(const std::vector<SoughtSpace>& a_spaces);

    // Whether a walk ended before it had read all /proc shows.
    bool cut() const { return m_ranOut || m_stopped; }
    // What it did not reach and why, for the log.
    std::string cutShort() const;
    // Why it was cut and how far it came, for a namespace's line ("the
    // time given ran out after 412 of 3,050 processes"); "" where not cut.
    std::string cutAfter() const;

private:
    bool inTime();
    const char* cutWhy() const { return m_stopped ? "a signal ended the lookup" : "the time given ran out"; }
    bool goOn();
    // Where a walk was cut: what it read (a_what) of how many processes.
    void reached(const char* a_what, size_t a_at, size_t a_of);
    // Lists /proc (at the first call, else again): the processes not listed
    // before, added to those listed. 0 or why not.
    int list();
    // The processes listed from the a_from-th on, the a_first of the users
    // of a_spaces first.
    std::vector<pid_t> ordered(const std::vector<SoughtSpace>& a_spaces, size_t a_from, size_t& a_first);

    // What a round of a walk found ended as it read it (ENOENT, ESRCH; a
    // table's EINVAL): a process, whose successor a listing of /proc may
    // show, or a thread of a process, whose threads are then listed again.
    struct Ended {
        bool any = false;
        std::set<pid_t> threadsOf;
        void gone(pid_t a_pid, pid_t a_tid)
        {
            any = true;
            if (a_tid != 0 && a_tid != a_pid)
                threadsOf.insert(a_pid);
        }
    };

    ProcessMounts& m_proc;
    SignalWatch m_watch;
    std::chrono::steady_clock::time_point m_start;
    std::chrono::steady_clock::time_point m_deadline;
    bool m_listed = false;
    int m_listError = 0;  // why /proc could not be listed at first
    std::vector<pid_t> m_pids;  // every process listed, in the order listed
    std::unordered_set<pid_t> m_known;  // the same
    std::vector<uid_t> m_users;  // of m_pids, where looked at
    std::vector<bool> m_userKnown;
    bool m_ranOut = false;
    bool m_stopped = false;
    std::chrono::milliseconds m_took{0};
    // The walk under way when it was cut: what it read, and of how many
    // processes of all.
    const char* m_cutIn = nullptr;
    size_t m_reached = 0;
    size_t m_of = 0;
};
