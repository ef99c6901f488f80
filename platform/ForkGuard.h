#pragma once

#include <mutex>

// A child made by fork has only the thread that forked: a lock another
// thread of the parent held at that moment stays held in the child for
// ever. So each library-wide lock a child may take is either taken by the
// forking thread just before the fork (pthread_atfork) and let go in parent
// and child, or made new in the child.
//
// The locks taken are taken in the order of ForkLock, which is the order in
// which any thread may nest them (a lock comes before every lock taken while
// it is held), and none of them is held while its holder forks or waits for
// another process: so the fork waits only for short holds and cannot
// deadlock. They are let go in the reverse order.
//
// Locks held across long waits are never taken around a fork, which would
// hold every fork (the command runner's too) for that wait; each is made new
// in the child, where its holder is gone: the kept host locks (held while
// waiting for another process's flock), the kept lock folder's, the process
// cache's pass lock (held for a whole pass of commands; kept when the
// forking thread itself holds it), the status store's kept home (read
// and changed under the store's kept lock), and the lock of a pass over the
// host's mount namespaces (held while it reads every namespace).
//
// Every registration is made at namespace scope, before main: a handler
// registered while another thread forks does not run in that child, and a
// lock taken meanwhile would stay held there.
enum class ForkLock {
    kLog,                 // the log file's sink; it reads the settings under it
    kSettings,            // the settings file's store
    kMemberships,         // the group-membership cache
    kAccountWalk,         // the walk of the password database
    kHostName,            // a host name a test fixed
    kOSUtilMaker,         // the OS-utility factory's maker
    kProcessCacheValues,  // the process cache's defaults
    kProcessCachePasses,  // made new in the child, as are the following
    kKeptHostLocks,
    kKeptLockFolder,
    kKeptStoreHome,       // the status store's kept home
    kNamespacePass,       // a pass over the host's mount namespaces
    kCount
};

// Makes a_mutex()'s lock one that is taken around every fork at a_rank. A
// function rather than the mutex, so that a lock made at its first use is
// made before a fork, never halfway through one. Define one at namespace
// scope beside the lock: the handlers are then in place before main.
class KeptAcrossFork {
public:
    KeptAcrossFork(ForkLock a_rank, std::mutex& (*a_mutex)());
};

// Makes a_renew run in the child after every fork, for the lock at a_rank.
class RenewedAfterFork {
public:
    RenewedAfterFork(ForkLock a_rank, void (*a_renew)());
};
