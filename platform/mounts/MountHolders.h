#pragma once

#include <sys/types.h>

#include <set>
#include <string>
#include <unordered_map>

#include "platform/mounts/MountNamespaces.h"

// Who a refusal names for a mount namespace that holds a copy: a process in
// it, or where none is, what keeps it as far as /proc shows.

// The first process /proc lists in each of a_names, its main threads first,
// then the others; one still there once its user was read.
std::unordered_map<std::string, MountHolder> processesIn(ProcessMounts& a_proc, std::set<std::string> a_names);

// What keeps a namespace no process is in, as far as /proc shows.
struct Keeper {
    pid_t pid = 0;
    uid_t uid = 0;
    std::string at;  // where its file is mounted; "": a descriptor of it
};

// What keeps each of a_names (namespaces no process is in): the first
// process /proc lists that holds a descriptor of it, else the first whose
// table shows its file mounted (each namespace's table read once, as its
// first process shows it). Looked up only for a refusal: it reads every
// process's descriptors. Not seen: a descriptor in flight in a socket or
// registered with io_uring, a process of another PID namespace, a thread
// with a descriptor table of its own, a mount outside every process's root.
// A process is named only where it still shows what it was seen with once
// its owner was read: one that ended meanwhile, its id taken again, is not.
std::unordered_map<std::string, Keeper> keepersOf(ProcessMounts& a_proc, std::set<std::string> a_names);
