#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

// Any local user who may make a user namespace can keep a mount namespace
// that no road reads whole (a cover over an older root, kept by a
// descriptor in flight in a socket, or with the user's process in it):
// every revert on the host is then refused, rightly. A revert test skips
// for such a namespace only where it finds by its own look, not the
// library's, that the namespace is not its own. A namespace is known by
// the kernel's id, which it never gives again: its number (the inode of
// "mnt:[<inode>]") goes to the next namespace made once it has ended. One
// the test holds open keeps its number to itself while held, so a line
// that gives that number names it, whatever id the line gives.

// A mount namespace as the revert's log names it: "mnt:[<inode>]", and the
// kernel's id where the line gives one (0: none).
struct NamedSpace {
    std::string name;
    uint64_t id = 0;
    // "mnt:[<inode>] (id <id>)", as the log names it.
    std::string text() const;
};

// The namespace a process is in now (an empty name where it has ended).
NamedSpace namedSpaceOf(pid_t a_pid);

// Whether a_pid may be this test's: this process, one of its uid
// (ownTestUid), one whose parents lead to this process, or one that could
// not be read. Another program's where false.
bool thisTestsProcess(pid_t a_pid);

// The test's own mount namespaces: this thread's, and those of the
// processes it adds, each held open from then on (so that none ends, nor
// its number goes to another, while the test judges) and known by the
// kernel's id.
class OwnNamespaces {
public:
    OwnNamespaces();
    OwnNamespaces(std::initializer_list<pid_t> a_pids);
    ~OwnNamespaces();
    OwnNamespaces(const OwnNamespaces&) = delete;
    OwnNamespaces& operator=(const OwnNamespaces&) = delete;

    // The namespace a_pid is in now; false where it cannot be held.
    bool add(pid_t a_pid);
    // One the test makes so that no road reads it whole: where the log
    // names it, it is neither a failure nor a skip (NamespaceDisturbance::meant).
    bool addUnread(pid_t a_pid);
    // Whether a_space is one of them: by the name (each is held, so no other
    // has it now), or by the id where both give one.
    bool holds(const NamedSpace& a_space) const;
    // Not where a_space misnames it.
    bool meantUnread(const NamedSpace& a_space) const;
    // Where a_space is one of them with its number and another id, or its
    // id and another number: which one and how it is held, for a failure
    // (the log's id for it is wrong); else "".
    // Whether a_one and a_other both name one namespace this test holds.
    bool sameHeld(const NamedSpace& a_one, const NamedSpace& a_other) const;
    std::string misnamed(const NamedSpace& a_space) const;
    // What could not be held ("" : every one): a judge then cannot tell the
    // test's own from another's.
    const std::string& missed() const { return m_missed; }

private:
    struct Held {
        int fd = -1;
        NamedSpace space;
        bool unread = false;
    };
    bool hold(pid_t a_pid, bool a_unread);
    const Held* find(const NamedSpace& a_space) const;

    std::vector<Held> m_held;
    std::string m_missed;
};

// Every skip for a mount namespace that is not the test's begins with this;
// the skipped list of scripts/test counts them apart.
constexpr const char* kNotOursSkip = "not this test's mount namespace: ";

// What the kernel's list shows of the host's mount namespaces at one
// moment: each one's count of mounts and its newest mount (the kernel's
// mount ids only grow, so a mount made since is newer than every one seen).
// Taken before a pass, it shows the test's look after the pass the
// namespaces whose mounts changed meanwhile, also where they were quiet
// again by the time it looked.
class MountsSeen {
public:
    // Taken now; nothing where the kernel keeps no list, or the walk over it
    // was cut short.
    MountsSeen();
    // What changed in the namespace a_fd (the kernel's id a_id) since it was
    // taken: another count or a newer mount now, or made since; "" where
    // nothing did, or nothing was taken.
    std::string changedSince(int a_fd, uint64_t a_id) const;

private:
    struct Seen {
        size_t count = 0;
        uint64_t newest = 0;  // 0: the mount calls gave none
    };
    std::map<uint64_t, Seen> m_seen;
    bool m_taken = false;
};

// What the test's own look found of one namespace a pass left unread or
// waited for.
struct SpaceLook {
    // Why it is not the test's, each shown by the test's own look: another
    // user's (the user namespace that owns it made by a uid that is neither
    // root, nor the test's, nor the test's own uid for what it makes,
    // whether or not a process is in it), one whose mounts changed while the
    // test looked at it (against a_before, taken before the pass, where
    // given, else against a_last, the pass's last count of them, SIZE_MAX:
    // none; then the kernel's count and newest mount for up to two seconds),
    // another program's that the test could not read whole either, by
    // joining it or by the mount calls (processes in it, none of them the
    // test's as thisTestsProcess tells: a cover it cannot read past, or a
    // table larger than the pass's bound), or one that has ended since (not
    // in the kernel's whole list). "" where it is one of the test's own
    // (also one a_space misnames: a_ours holds its number or its id), or
    // cannot be told another's: a quiet namespace that the test reads whole
    // is nobody's excuse, whoever is in it.
    std::string notOurs;
    // What the look found, said where notOurs is "".
    std::string found;
};
SpaceLook lookAtNamespace(const NamedSpace& a_space, size_t a_last, const OwnNamespaces& a_ours,
                          const MountsSeen* a_before = nullptr);

// What a test makes of the namespaces a pass over the host's mount
// namespaces left unread or read again after a pause, as the revert's log
// names each one (level 2: "Mount namespace not read whole: mnt:[<inode>]
// (id <id>, ...", "Mount namespace mnt:[<inode>] (id <id>) read again
// after a pause: ..."), each judged by lookAtNamespace.
struct NamespaceDisturbance {
    std::vector<NamedSpace> named;  // each namespace the lines name, once
    // Those of a_ours the test meant to be left unread, where named (and
    // not misnamed).
    std::vector<NamedSpace> meant;
    // Where every other one is not the test's: what to skip with, beginning
    // with kNotOursSkip and naming each one; else "".
    std::string skip;
    // Where one is the test's own (not meant unread, or meant unread and
    // read again after a pause: it never changes) or could not be told
    // another's: what the look found and the lines that name it; else "".
    std::string failure;
};
// a_before: what the host showed before the pass, where the test took it.
NamespaceDisturbance judgeDisturbance(const std::vector<std::string>& a_log, const OwnNamespaces& a_ours,
                                      const MountsSeen* a_before = nullptr);
