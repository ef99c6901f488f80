#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

// A uid of this test process's own for processes and namespaces it makes
// on the host, its number its gid too. A look that reads a user's
// processes first then meets only the test's, whatever the host's other
// users (nobody among them: many services and containers run as it) have
// running, and another run of the suite picks another.
//
// Picked from the ids this process's user namespace maps as uids and as
// gids both (a container's root may switch to no other), none in an
// /etc/subuid or /etc/subgid range, named by no account or group, held by
// no process as /proc shows them (a real, effective, saved or file-system
// uid or gid, or a group, of any thread), and claimed by no other test
// process in this network namespace (an abstract socket named by the id,
// which goes with the process that holds it). Far above the ids accounts
// are given from where the namespace maps such ids; spread at random, so
// runs side by side seldom meet. Picked when first asked for, never at
// start: it fails nothing.
//
// The same uid until ownTestUidLacks() finds it taken. Where none is free,
// one this namespace does not map, which no process shows and none can
// switch to. Needs no root to pick, root to use.
uid_t ownTestUid();

// Why a test cannot make processes as ownTestUid(), "" where it can. Looks
// at the uid again, as another program may have come to run as it or an
// account to name it since, and picks another where it is taken. A test
// calls it before it makes anything as the uid and skips with what it
// says; the uid then stays the test's for the test's life.
std::string ownTestUidLacks();

// The pick itself, on what was read of the host: for its own tests.
struct IdRange {
    uint64_t first = 0;
    uint64_t count = 0;
    uint64_t outside = 0;  // a map's: where the range starts in the parent namespace
};
struct IdsSeen {
    std::vector<IdRange> uids, gids;  // mapped here (/proc/self/uid_map and gid_map)
    std::vector<IdRange> subordinate; // /etc/subuid's and /etc/subgid's ranges
    std::set<uint64_t> held;          // a process's uid, gid or group
    std::set<uint64_t> aside;         // never picked: root, nobody, the overflow ids
};

// An id of a_seen that is free, and that a_whyNot has nothing against ("",
// else what takes it: an account's name, another's claim), tried in order
// of preference, each preference's ids from a_spread on. Else false, and in
// a_why how many of the ids mapped were taken by what.
bool pickFreeId(const IdsSeen& a_seen, uint64_t a_spread, const std::function<std::string(uid_t)>& a_whyNot,
                uid_t& a_id, std::string& a_why);
