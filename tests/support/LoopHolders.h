#pragma once

#include <cstddef>
#include <string>
#include <vector>

// What keeps a loop device attached once it was asked to detach at its last
// close, for a test's failure message: a process with the device (or a
// partition of it) open, or a file of its file system, or its working or
// root folder there, a line each; a mount of it in any mount namespace, with
// the processes in that namespace and those that keep it by a descriptor, a
// line each; the devices stacked on it (its holders/ in sysfs). A few lines
// in all, as holdersText puts them. Asks no file system anything. Mount namespaces are
// found through every thread in /proc and, where the kernel lists them
// itself (Linux 6.12), through that list, which also holds a namespace no
// process is in. A namespace the mount calls cannot list (the kernel lacks
// them, or its root is a mount older than it) is read as its processes show
// it, below their own root folders only: a mount outside them goes unnamed.
// Another namespace, and a process's table, name their mounts from their own
// root: a mount point below our root folder there is named as we name it
// (in a chroot, without the chroot's folder), another is said to lie
// outside it, as is a file a process holds on a mount our table does not
// show. The processes in a namespace, and those that keep it, are named
// those in or keeping the fewest namespaces first: a pass over the host's
// namespaces, which holds and joins them all, comes after the process that
// keeps this one alone. "" when nothing is found.
std::string loopHolders(const std::string& a_device);

// What holds a device, a line each, by kind: the namespaces whose mounts
// the kernel does not show may hold it, the others surely do.
struct HolderLines {
    std::vector<std::string> processes;
    std::vector<std::string> mounting;  // mount namespaces that mount it
    std::vector<std::string> unshown;   // mount namespaces no process is in, read by no road
    std::vector<std::string> stacked;   // devices stacked on it
};

// At most this many lines, however many hold it.
constexpr size_t kHolderLines = 10;

// The lines, kind by kind in the order above, the first few of each kind
// and "and N more <kind>" for those left out; "" for none.
std::string holdersText(const HolderLines& a_lines);
