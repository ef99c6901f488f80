#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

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

// Every skip for a mount namespace that is not the test's begins with this;
// the skipped list of scripts/test counts them apart.
constexpr const char* kNotOursSkip = "not this test's mount namespace: ";

// What a test makes of the namespaces a pass over the host's mount
// namespaces left unread or read again after a pause, as the revert's log
// names each one (level 2: "Mount namespace not read whole: mnt:[<inode>]
// (...", "Mount namespace mnt:[<inode>] read again after a pause: ..."),
// judged each by the test's own look. Not the test's: another user's as
// isAnotherUsersEmptyNamespace says; one whose mounts the test sees change
// while it looks at it (the kernel's count, for up to two seconds, against
// the pass's and its own earlier ones); one that has ended since (every
// namespace of the test's own is still held when it is judged). The test's
// own: this thread's and a_ours (names, "mnt:[<inode>]").
struct NamespaceDisturbance {
    std::vector<std::string> named;  // each namespace the lines name, once
    // Where every one is another's: what to skip with, beginning with
    // kNotOursSkip and naming each one; else "".
    std::string skip;
    // Where one is the test's own or could not be told another's: the
    // lines that name it; else "".
    std::string failure;
};
NamespaceDisturbance judgeDisturbance(const std::vector<std::string>& a_log, const std::vector<std::string>& a_ours);

// Of one namespace a_name that a pass left unread or waited for, a_last
// the pass's last count of its mounts (SIZE_MAX: none): why it is not the
// test's, as judgeDisturbance tells; "" where it is one of a_ours or this
// thread's, or cannot be told another's.
std::string notOursBecause(const std::string& a_name, size_t a_last, const std::vector<std::string>& a_ours);

// The namespace a process is in, "mnt:[<inode>]" ("" where it has ended).
std::string namespaceOf(pid_t a_pid);

// The skip text for a revert refused by a_refusal (the job's error text,
// or a log holding it), where its first namespace not read whole ("may be
// mounted in mount namespace mnt:[<inode>] (") is such a namespace: it
// names the namespace and its user and where the docs show how to find
// what keeps it, and begins with kNotOursSkip. "" for every other refusal.
std::string skipForAnotherUsersNamespace(const std::string& a_refusal);
