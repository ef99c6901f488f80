#pragma once

#include <sys/types.h>

#include <map>
#include <set>
#include <string>
#include <vector>

// What /proc shows of the host's processes and the mount tables they see.
class ProcessMounts {
public:
    virtual ~ProcessMounts() = default;
    // The ids /proc lists; false when it cannot be listed.
    virtual bool processes(std::vector<pid_t>& a_pids) = 0;
    // What /proc/<pid>/ns/mnt links to (a_pid 0: this process). 0, or an
    // error number: a process that has ended, and a zombie, which the kernel
    // shows in no namespace, answer ENOENT or ESRCH.
    virtual int mountNamespace(pid_t a_pid, std::string& a_namespace) = 0;
    // The whole of /proc/<pid>/mountinfo (a_pid 0: this process). 0 or an
    // error number.
    virtual int mountInfo(pid_t a_pid, std::string& a_text) = 0;
    // The real user id /proc/<pid>/status gives. 0 or an error number.
    virtual int owner(pid_t a_pid, uid_t& a_uid) = 0;
};

// The process-wide one: the host's /proc, unless a test installed another.
ProcessMounts& processMounts();

class ScopedProcessMounts {
public:
    explicit ScopedProcessMounts(ProcessMounts& a_mounts);
    ~ScopedProcessMounts();
    ScopedProcessMounts(const ScopedProcessMounts&) = delete;
    ScopedProcessMounts& operator=(const ScopedProcessMounts&) = delete;

private:
    ProcessMounts* m_previous;
};

// One line of a mountinfo table.
struct MountInfoEntry {
    int id = 0;
    int parent = 0;          // the id of the mount it sits on
    unsigned major = 0;
    unsigned minor = 0;
    std::string root;        // the folder of the file system mounted
    std::string mountPoint;  // escapes (\040 and the like) read back
    // The peer groups of the optional fields, 0 where a field is absent.
    int shared = 0;
    int master = 0;
    int propagateFrom = 0;
};

// False for a line that is not one of mountinfo's.
bool parseMountInfoLine(const std::string& a_line, MountInfoEntry& a_entry);
// The lines of a table that parse, in its order.
std::vector<MountInfoEntry> parseMountInfo(const std::string& a_text);

// A process whose mount namespace holds a copy of a mount.
struct MountHolder {
    pid_t pid = 0;
    uid_t uid = 0;
};

// A mount our unmounts take down, by its mount point as our mountinfo shows
// it: its peer group and that of the mount it sits on (0: not shared).
struct TakenMount {
    int group = 0;
    int parentGroup = 0;
};

// One pass over /proc for the mounts about to be taken down here. a_judged
// holds the file systems that must not stay mounted anywhere, by their
// device number as mountinfo shows it (btrfs: 0:N). A copy of one in another
// namespace goes with our unmount only where the kernel takes it down: at
// the mount point of one of a_taken, a peer or slave of that mount's group,
// on a peer or slave of its parent's group, with nothing below it that
// stays (a mount on its root moves down instead). Any other copy keeps the
// file system alive. a_held gets, per device with such a copy, the first
// process found in that namespace.
// Each process's namespace link is read once, and one table per namespace
// other than ours, whose process must still be in that namespace once the
// table is read; processes that end or move meanwhile are passed over.
// False, with the reason, when /proc cannot tell.
bool mountsHeldElsewhere(const std::set<dev_t>& a_judged, const std::map<std::string, TakenMount>& a_taken,
                         std::map<dev_t, MountHolder>& a_held, std::string& a_why);
