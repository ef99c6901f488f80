#pragma once

#include <sys/types.h>

#include <string>

// Any local user who may make a user namespace can keep a mount namespace
// that no road reads whole (a cover over an older root, kept by a
// descriptor in flight in a socket): every revert on the host is then
// refused, rightly. A revert test skips for such a namespace only where it
// finds by its own look, not the library's, that the namespace is another
// user's: the kernel lists it, the user namespace that owns it was made by
// a uid that is neither root nor this process's, and no process or thread
// is in it (/proc/*/ns/mnt and /proc/*/task/*/ns/mnt). Every other refusal
// fails the test.

// Where a_name ("mnt:[<inode>]") is such a namespace: true, with the uid
// that made it.
bool isAnotherUsersEmptyNamespace(const std::string& a_name, uid_t& a_owner);

// The skip text for a revert refused by a_refusal (the job's error text,
// or a log holding it), where its first namespace not read whole ("may be
// mounted in mount namespace mnt:[<inode>] (") is such a namespace: it
// names the namespace and its user and where the docs show how to find
// what keeps it, and begins with kAnotherUsersSkip, which the skipped
// list of scripts/test counts. "" for every other refusal.
std::string skipForAnotherUsersNamespace(const std::string& a_refusal);

constexpr const char* kAnotherUsersSkip = "another user's mount namespace mnt:[";
