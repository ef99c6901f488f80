#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ForkedChild.h"

// Mount namespaces that no process is in, which a user's process keeps by
// descriptors alone: each made in a user namespace of its own, as any user
// of a stock host may. For the tests and benchmarks of what names such a
// namespace's keeper. The keeper and every process it starts (a chain of
// successors among them) die with the test however it ends, and with the
// object. Made from the test's own thread, as root.
class KeptNamespaces {
public:
    // Where the keeper holds the descriptors.
    enum class Held {
        ByAProcess,  // its first thread's table
        ByAThread,   // a second thread's own table (made without CLONE_FILES), the first's copies closed
        // Handed on every a_every: each process forks its successor, which
        // inherits them, and exits.
        ByAChainOfProcesses,
        // Handed on every a_every: the thread with a table of its own makes
        // a new one, which copies it, and ends.
        ByAChainOfThreads,
    };
    struct Space {
        std::string name;  // "mnt:[<inode>]"
        uint64_t id = 0;   // the kernel's, 0 where it gives none
    };

    // A keeper of a_uid's (of group a_uid, no others) holding a_spaces
    // namespaces after a_others other descriptors (a pipe's, duplicated),
    // as a_held says.
    KeptNamespaces(uid_t a_uid, int a_spaces, int a_others, Held a_held,
                   std::chrono::microseconds a_every = std::chrono::microseconds(2000));
    KeptNamespaces(const KeptNamespaces&) = delete;
    KeptNamespaces& operator=(const KeptNamespaces&) = delete;

    // Why the keeper is not there, "" once it is (the user may not make a
    // user namespace here, or it could not be started).
    const std::string& lacks() const { return m_lacks; }
    const std::vector<Space>& spaces() const { return m_spaces; }
    // The keeper: the process (a chain's first), and where a second thread
    // holds the descriptors, that thread (else 0).
    pid_t pid() const { return m_child ? m_child->pid() : -1; }
    pid_t thread() const { return m_thread; }
    // Ends the keeper and all it started.
    void end()
    {
        if (m_child)
            m_child->end();
    }

private:
    std::optional<ForkedChild> m_child;  // forked once all it needs is made
    std::string m_lacks;
    std::vector<Space> m_spaces;
    pid_t m_thread = 0;
};

// Idle processes of a user's (of group a_uid, no others), each running
// sleep, beside a test: a busy host that a look through /proc reads before
// it reaches what it seeks. They die with the test however it ends, and with
// the object. Made from the test's own thread, as root. Not made where the
// host already runs more than half its pid_max less a_count; the user's
// processes are capped at an eighth of pid_max (tests beside this one make
// theirs too), for which they wait up to a minute, else are not made.
class IdleProcesses {
public:
    IdleProcesses(uid_t a_uid, int a_count);
    IdleProcesses(const IdleProcesses&) = delete;
    IdleProcesses& operator=(const IdleProcesses&) = delete;

    // Why they are not there, "" once they are.
    const std::string& lacks() const { return m_lacks; }

private:
    std::optional<ForkedChild> m_child;  // the first of them, leading their group
    std::string m_lacks;
};
