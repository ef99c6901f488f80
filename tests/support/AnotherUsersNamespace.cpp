#include "AnotherUsersNamespace.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "OwnUid.h"
#include "platform/mounts/MountCalls.h"
#include "platform/mounts/MountNamespaces.h"

namespace {

// The numbered entries of a folder of /proc; false where it could not be
// listed, except where it has gone (a process that ended meanwhile).
bool numbered(const std::string& a_folder, std::vector<std::string>& a_names)
{
    std::error_code error;
    std::filesystem::directory_iterator entries(a_folder, error);
    if (error)
        return error == std::errc::no_such_file_or_directory || error == std::errc::no_such_process;
    for (auto end = std::filesystem::directory_iterator(); entries != end; entries.increment(error)) {
        if (error)
            return false;
        const std::string name = entries->path().filename().string();
        if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos)
            a_names.push_back(name);
    }
    return !error;
}

// "mnt:[<inode>]" of the namespace a_fd holds.
std::string nameOf(int a_fd)
{
    struct stat status;
    return ::fstat(a_fd, &status) == 0 ? "mnt:[" + std::to_string(status.st_ino) + "]" : "";
}

// Walks the kernel's list of mount namespaces both ways from a_own (each
// step gives the next one's descriptor and information) and hands each to
// a_visit, which returns true to keep that descriptor and stop the walk.
// Whether both walks reached the list's end.
bool walkListed(int a_own, const std::function<bool(int, const MountSpaceInfo&)>& a_visit)
{
    int ends = 0;
    bool kept = false;
    for (bool previous : {false, true}) {
        for (int from = a_own; !kept;) {
            MountSpaceInfo info{sizeof(MountSpaceInfo), 0, 0};
            const int next = ::ioctl(from, previous ? kPreviousMountSpace : kNextMountSpace, &info);
            const int error = errno;
            if (from != a_own)
                ::close(from);
            if (next < 0) {
                ends += error == ENOENT;
                break;
            }
            kept = a_visit(next, info);
            from = next;
        }
    }
    return !kept && ends == 2;
}

// The namespace the kernel lists with the id a_id, opened; -1 where the
// kernel keeps no such list or lists no such namespace. a_whole says
// whether the walk over the list reached both its ends, so that -1 then
// means the namespace has ended.
int openListed(uint64_t a_id, bool& a_whole)
{
    a_whole = false;
    const int own = ::open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC);
    if (own < 0)
        return -1;
    if (mountSpaceId(own) == a_id)
        return own;
    int found = -1;
    a_whole = walkListed(own, [&](int a_fd, const MountSpaceInfo& a_info) {
        if (a_info.mnt_ns_id != a_id)
            return false;
        found = a_fd;
        return true;
    });
    ::close(own);
    return found;
}

// Who made the user namespace that owns the namespace a_fd; false where
// the kernel does not say.
bool ownerOf(int a_fd, uid_t& a_uid)
{
    const int users = ::ioctl(a_fd, kGetUserSpace);
    if (users < 0)
        return false;
    uid_t uid = 0;
    const bool told = ::ioctl(users, kGetOwnerUid, &uid) == 0;
    ::close(users);
    if (told)
        a_uid = uid;
    return told;
}

// A process's real uid and its parent, from its status; false where it
// could not be read (ended meanwhile).
bool userAndParent(pid_t a_pid, uid_t& a_uid, pid_t& a_parent)
{
    std::ifstream status("/proc/" + std::to_string(a_pid) + "/status");
    bool uid = false, parent = false;
    for (std::string line; std::getline(status, line) && !(uid && parent);) {
        if (line.compare(0, 4, "Uid:") == 0) {
            a_uid = static_cast<uid_t>(std::strtoul(line.c_str() + 4, nullptr, 10));
            uid = true;
        } else if (line.compare(0, 5, "PPid:") == 0) {
            a_parent = static_cast<pid_t>(std::strtol(line.c_str() + 5, nullptr, 10));
            parent = true;
        }
    }
    return uid && parent;
}

// Who /proc shows in the namespace a_fd (held, so its inode is its own).
struct InSpace {
    // The first process in it by its first thread, else by another (as the
    // revert's look names one: a pass of another program joins a namespace
    // with a thread of its own, which /proc may list first); 0 where none
    // is; -1 where none was seen and a link could not be looked at.
    pid_t first = 0;
    // Whether one in it may be this test's (thisTestsProcess), or a link
    // could not be looked at.
    bool ours = false;
};

// A process of root's whose links even root may not read (a sandbox's
// init; the library passes over it too) is taken as outside.
InSpace processesIn(int a_fd)
{
    InSpace in;
    struct stat space;
    std::vector<std::string> pids;
    if (::fstat(a_fd, &space) != 0 || !numbered("/proc", pids) || pids.empty()) {
        in.first = -1;
        in.ours = true;
        return in;
    }
    bool untold = false;
    auto inIt = [&](const std::string& a_link, const std::string& a_proc) {
        struct stat status;
        if (::stat(a_link.c_str(), &status) != 0) {
            // Ended meanwhile, or a zombie, which is in no namespace.
            struct stat process;
            if (errno != ENOENT && errno != ESRCH &&
                !(errno == EACCES && ::stat(a_proc.c_str(), &process) == 0 && process.st_uid == 0))
                untold = true;
            return false;
        }
        return status.st_dev == space.st_dev && status.st_ino == space.st_ino;
    };
    pid_t byThread = 0;
    for (const std::string& name : pids) {
        const std::string proc = "/proc/" + name;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        bool found = inIt(proc + "/ns/mnt", proc);
        if (found && in.first == 0)
            in.first = pid;
        std::vector<std::string> tids;
        if (!numbered(proc + "/task", tids))
            untold = true;
        for (size_t i = 0; i < tids.size() && !found; ++i) {
            found = inIt(proc + "/task/" + tids[i] + "/ns/mnt", proc);
            if (found && byThread == 0)
                byThread = pid;
        }
        if (found && thisTestsProcess(pid))
            in.ours = true;
    }
    if (in.first == 0)
        in.first = byThread != 0 ? byThread : untold ? -1 : 0;
    in.ours = in.ours || untold;
    return in;
}

// Whether this kernel lists the mount namespaces and counts their mounts.
bool kernelLists()
{
    const int own = ::open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC);
    MountSpaceInfo info{sizeof(MountSpaceInfo), 0, 0};
    const bool lists = own >= 0 && ::ioctl(own, kMountSpaceInfo, &info) == 0;
    if (own >= 0)
        ::close(own);
    return lists;
}

// The kernel's count of the mounts of the namespace a_fd; false where it
// gives none.
bool countOf(int a_fd, size_t& a_count)
{
    MountSpaceInfo info{sizeof(MountSpaceInfo), 0, 0};
    if (::ioctl(a_fd, kMountSpaceInfo, &info) != 0)
        return false;
    a_count = info.nr_mounts;
    return true;
}

// The newest mount of the namespace the kernel knows by a_id, by the mount
// calls (listmount in reverse, Linux 6.14); 0 where they give none.
uint64_t newestMount(uint64_t a_id)
{
    MountIdRequest request{sizeof(MountIdRequest), 0, kListFromRoot, 0, a_id};
    uint64_t newest = 0;
    return ::syscall(kListMountCall, &request, &newest, 1, kListReverse) == 1 ? newest : 0;
}

// Whether the mounts of the namespace a_fd (its id a_id) change while this
// looks at it (for up to two seconds: their count and the newest of them),
// or differ from a_last, the pass's last count of them (SIZE_MAX: none
// given); what it saw, in a_seen.
bool seenChanging(int a_fd, uint64_t a_id, size_t a_last, std::string& a_seen)
{
    size_t first = 0;
    if (!countOf(a_fd, first)) {
        a_seen = "the kernel gives no count of its mounts";
        return false;
    }
    if (a_last != SIZE_MAX && first != a_last) {
        a_seen = std::to_string(a_last) + " mounts counted by the pass, " + std::to_string(first) + " now";
        return true;
    }
    const uint64_t newest = newestMount(a_id);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        size_t now = 0;
        if (!countOf(a_fd, now))
            return false;
        if (now != first) {
            a_seen = std::to_string(first) + " then " + std::to_string(now) + " mounts";
            return true;
        }
        const uint64_t newer = newestMount(a_id);
        if (newest != 0 && newer != newest) {
            a_seen = std::to_string(now) + " mounts, the newest " + std::to_string(newest) + " then " +
                     std::to_string(newer);
            return true;
        }
    }
    a_seen = std::to_string(first) + " mounts, steady for two seconds" +
             (a_last != SIZE_MAX ? " (the pass counted as many)" : "");
    return false;
}

// The mounts of the namespace a_fd that a thread of this test sees once it
// has joined it (its mountinfo, less the namespace's own root mount, which
// the kernel's count leaves out), as a pass's join reads it: from the top of
// its "/", so a cover there hides what lies below. SIZE_MAX where it could
// not be joined or read, or its table is larger than the pass's bound
// (a_tooLarge then).
size_t joinedCount(int a_fd, bool& a_tooLarge)
{
    a_tooLarge = false;
    size_t count = SIZE_MAX;
    // Opened here: once joined, the thread's root is the namespace's.
    const int proc = ::open("/proc", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (proc < 0)
        return count;
    std::thread reader([&] {
        if (::unshare(CLONE_FS) != 0 || ::setns(a_fd, CLONE_NEWNS) != 0)
            return;
        const int table = ::openat(proc, "thread-self/mountinfo", O_RDONLY | O_CLOEXEC);
        if (table < 0)
            return;
        std::string text;
        char buffer[65536];
        ssize_t got = 0;
        while ((got = ::read(table, buffer, sizeof(buffer))) != 0) {
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                break;
            text.append(buffer, static_cast<size_t>(got));
            if (text.size() > kMountTableBound) {
                a_tooLarge = true;
                break;
            }
        }
        ::close(table);
        if (got != 0)
            return;
        size_t mounts = 0;
        for (const MountInfoEntry& entry : parseMountInfo(text))
            mounts += entry.id != entry.parent;
        count = mounts;
    });
    reader.join();
    ::close(proc);
    return count;
}

// The mounts of the namespace the kernel knows by a_id below a_below (0:
// its "/", as the kernel chooses it), by the mount calls; false where they
// give none.
bool listedBelow(uint64_t a_id, uint64_t a_below, std::vector<uint64_t>& a_ids)
{
    MountIdRequest request{sizeof(MountIdRequest), 0, a_below != 0 ? a_below : kListFromRoot, 0, a_id};
    std::vector<uint64_t> chunk(1024);
    for (;;) {
        const long got = ::syscall(kListMountCall, &request, chunk.data(), chunk.size(), 0);
        if (got < 0)
            return false;
        a_ids.insert(a_ids.end(), chunk.begin(), chunk.begin() + got);
        if (static_cast<size_t>(got) < chunk.size())
            return true;
        request.param = chunk[static_cast<size_t>(got) - 1];
    }
}

// The mount a_mount of that namespace sits on; false where not told.
bool parentOf(uint64_t a_id, uint64_t a_mount, uint64_t& a_parent)
{
    MountIdRequest request{sizeof(MountIdRequest), 0, a_mount, kMountBasic, a_id};
    uint64_t buffer[sizeof(StatMountHead) / 8 + 8];
    if (::syscall(kStatMountCall, &request, buffer, sizeof(buffer), 0) != 0)
        return false;
    const auto* head = reinterpret_cast<const StatMountHead*>(buffer);
    a_parent = head->mnt_parent_id;
    return (head->mask & kMountBasic) != 0;
}

// The mounts of that namespace the mount calls list: from its "/", and
// where that shows fewer than a_counted, from its own root mount, below
// which lies every other; SIZE_MAX where they list none.
size_t calledCount(uint64_t a_id, size_t a_counted)
{
    std::vector<uint64_t> ids;
    if (!listedBelow(a_id, 0, ids))
        return SIZE_MAX;
    if (ids.size() < a_counted && !ids.empty()) {
        uint64_t mount = ids.front(), parent = 0;
        for (int depth = 0; depth < 64 && parentOf(a_id, mount, parent) && parent != mount; ++depth)
            mount = parent;
        std::vector<uint64_t> all;
        if (parent == mount && listedBelow(a_id, mount, all) && all.size() > ids.size())
            ids = std::move(all);
    }
    return ids.size();
}

// Whether this test reads the namespace a_fd (its id a_id) whole by either
// road a pass takes, the kernel's count the same before and after: what
// each road showed, in a_read.
bool readWhole(int a_fd, uint64_t a_id, std::string& a_read)
{
    size_t before = 0, after = 0;
    if (!countOf(a_fd, before)) {
        a_read = "the kernel gives no count of its mounts";
        return false;
    }
    bool tooLarge = false;
    const size_t joined = joinedCount(a_fd, tooLarge);
    const size_t called = calledCount(a_id, before);
    const bool counted = countOf(a_fd, after);
    auto shown = [](size_t a_count) { return a_count == SIZE_MAX ? std::string("none") : std::to_string(a_count); };
    a_read = "the join showed " + (tooLarge ? "a table larger than the pass's bound" : shown(joined)) +
             " and the mount calls " + shown(called) + " of the " + std::to_string(before) + " mounts the kernel counts" +
             (counted && after != before ? ", " + std::to_string(after) + " after" : "");
    return counted && after == before && !tooLarge && (joined == before || called == before);
}

// The last count of a namespace's mounts a line of the pass gives ("counted
// A before and B after": B; "N of M mounts seen": M); SIZE_MAX where none.
size_t lastCounted(const std::string& a_line)
{
    const std::string why = "which could not be read whole: ";
    const size_t at = a_line.find(why);
    if (at == std::string::npos)
        return SIZE_MAX;
    const std::string tail = a_line.substr(at + why.size());
    size_t number = SIZE_MAX;
    const size_t before = tail.find(" before and "), of = tail.find(" of ");
    if (before != std::string::npos && tail.find(" after)") != std::string::npos)
        number = std::strtoull(tail.c_str() + before + 12, nullptr, 10);
    else if (of != std::string::npos && tail.find(" mounts seen") != std::string::npos)
        number = std::strtoull(tail.c_str() + of + 4, nullptr, 10);
    return number;
}

// The namespace a line of the pass names, with the id it gives beside it
// ("mnt:[<inode>] (id <id>"); an empty name where the line names none.
NamedSpace namedIn(const std::string& a_line)
{
    // A log file's line has the function's name before the text.
    size_t at = std::string::npos;
    const size_t unread = a_line.find("Mount namespace not read whole: mnt:[");
    const size_t again = a_line.find("Mount namespace mnt:[");
    if (unread != std::string::npos)
        at = a_line.find("mnt:[", unread);
    else if (again != std::string::npos && a_line.find(" read again after a pause: ", again) != std::string::npos)
        at = a_line.find("mnt:[", again);
    const size_t end = at == std::string::npos ? at : a_line.find(']', at);
    if (end == std::string::npos)
        return {};
    NamedSpace space{a_line.substr(at, end + 1 - at), 0};
    const std::string id = " (id ";
    if (a_line.compare(end + 1, id.size(), id) == 0)
        space.id = std::strtoull(a_line.c_str() + end + 1 + id.size(), nullptr, 10);
    return space;
}

bool same(const NamedSpace& a_one, const NamedSpace& a_other)
{
    return a_one.id != 0 && a_other.id != 0 ? a_one.id == a_other.id : a_one.name == a_other.name;
}

} // namespace

bool thisTestsProcess(pid_t a_pid)
{
    // Up the parents: one this test started may have started the process.
    pid_t pid = a_pid;
    for (int step = 0; step < 64 && pid > 1; ++step) {
        if (pid == ::getpid())
            return true;
        uid_t uid = 0;
        pid_t parent = 0;
        if (!userAndParent(pid, uid, parent))
            return true;  // not told: it may be
        if (uid == ownTestUid())
            return true;
        pid = parent;
    }
    return pid > 1;
}

std::string NamedSpace::text() const { return name + (id != 0 ? " (id " + std::to_string(id) + ")" : ""); }

NamedSpace namedSpaceOf(pid_t a_pid)
{
    const std::string link = "/proc/" + std::to_string(a_pid) + "/ns/mnt";
    const int fd = ::open(link.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    NamedSpace space{nameOf(fd), mountSpaceId(fd)};
    ::close(fd);
    return space;
}

OwnNamespaces::OwnNamespaces() { hold(0, false); }

OwnNamespaces::OwnNamespaces(std::initializer_list<pid_t> a_pids) : OwnNamespaces()
{
    for (pid_t pid : a_pids)
        add(pid);
}

OwnNamespaces::~OwnNamespaces()
{
    for (const Held& held : m_held)
        ::close(held.fd);
}

bool OwnNamespaces::add(pid_t a_pid) { return hold(a_pid, false); }

bool OwnNamespaces::addUnread(pid_t a_pid) { return hold(a_pid, true); }

bool OwnNamespaces::hold(pid_t a_pid, bool a_unread)
{
    const std::string link = a_pid == 0 ? "/proc/thread-self/ns/mnt" : "/proc/" + std::to_string(a_pid) + "/ns/mnt";
    const int fd = ::open(link.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        m_missed += (m_missed.empty() ? "" : "; ") + link + ": " + std::strerror(errno);
        return false;
    }
    m_held.push_back({fd, {nameOf(fd), mountSpaceId(fd)}, a_unread});
    return true;
}

// By the number as much as by the id: one held has its number alone while
// the test holds it, so a line that gives its number with another id (or
// its id with another number) misnames it and is not another's.
const OwnNamespaces::Held* OwnNamespaces::find(const NamedSpace& a_space) const
{
    for (const Held& held : m_held)
        if (held.space.name == a_space.name || (held.space.id != 0 && held.space.id == a_space.id))
            return &held;
    return nullptr;
}

bool OwnNamespaces::holds(const NamedSpace& a_space) const { return find(a_space) != nullptr; }

bool OwnNamespaces::sameHeld(const NamedSpace& a_one, const NamedSpace& a_other) const
{
    const Held* one = find(a_one);
    return one && one == find(a_other);
}

bool OwnNamespaces::meantUnread(const NamedSpace& a_space) const
{
    const Held* held = find(a_space);
    return held && held->unread && misnamed(a_space).empty();
}

std::string OwnNamespaces::misnamed(const NamedSpace& a_space) const
{
    const Held* held = find(a_space);
    if (!held || (held->space.name == a_space.name &&
                  (held->space.id == 0 || a_space.id == 0 || held->space.id == a_space.id)))
        return "";
    return "one of this test's own, which it holds as " + held->space.text() + ", named with " +
           (held->space.name == a_space.name ? "its number and another id" : "its id and another number");
}

MountsSeen::MountsSeen()
{
    const int own = ::open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC);
    if (own < 0)
        return;
    auto note = [this](const MountSpaceInfo& a_info) {
        m_seen[a_info.mnt_ns_id] = {a_info.nr_mounts, newestMount(a_info.mnt_ns_id)};
    };
    MountSpaceInfo info{sizeof(MountSpaceInfo), 0, 0};
    if (::ioctl(own, kMountSpaceInfo, &info) == 0) {
        note(info);
        // A walk cut short would take every namespace past the cut for one
        // made since: only a whole list is evidence.
        m_taken = walkListed(own, [&](int, const MountSpaceInfo& a_next) {
            note(a_next);
            return false;
        });
    }
    ::close(own);
    if (!m_taken)
        m_seen.clear();
}

std::string MountsSeen::changedSince(int a_fd, uint64_t a_id) const
{
    if (!m_taken)
        return "";
    const auto seen = m_seen.find(a_id);
    if (seen == m_seen.end())
        return "made since this test looked at the host's namespaces before the pass";
    size_t count = 0;
    if (countOf(a_fd, count) && count != seen->second.count)
        return std::to_string(seen->second.count) + " mounts before the pass, " + std::to_string(count) + " now";
    const uint64_t newest = newestMount(a_id);
    if (seen->second.newest != 0 && newest != 0 && newest != seen->second.newest)
        return "its newest mount " + std::to_string(seen->second.newest) + " before the pass, " +
               std::to_string(newest) + " now";
    return "";
}

SpaceLook lookAtNamespace(const NamedSpace& a_space, size_t a_last, const OwnNamespaces& a_ours,
                          const MountsSeen* a_before)
{
    SpaceLook look;
    const std::string named = a_space.text();
    if (a_ours.holds(a_space)) {
        const std::string misnamed = a_ours.misnamed(a_space);
        look.found = misnamed.empty() ? "one of this test's own, which it holds" : misnamed;
        return look;
    }
    if (!a_ours.missed().empty()) {
        look.found = "this test could not hold every namespace of its own (" + a_ours.missed() + ")";
        return look;
    }
    if (!kernelLists()) {
        look.found = "the kernel does not list the mount namespaces (Linux 6.12)";
        return look;
    }
    if (a_space.id == 0) {
        look.found = "the log gives no id, and its number may be another namespace's now";
        return look;
    }
    bool whole = false;
    const int fd = openListed(a_space.id, whole);
    if (fd < 0) {
        if (whole)
            look.notOurs = named + ", which has ended since (not one of this test's, which it holds)";
        else
            look.found = "not in the kernel's list as far as it could be walked";
        return look;
    }
    uid_t owner = 0;
    const bool ownerTold = ownerOf(fd, owner);
    const InSpace processes = processesIn(fd);
    const pid_t process = processes.first;
    const std::string in = process > 0    ? "process " + std::to_string(process) + " in it"
                           : process == 0 ? "no process in it"
                                          : "whether a process is in it not seen";
    const std::string made = ownerTold ? "uid " + std::to_string(owner) : "its user namespace's maker not told";
    // The test's own uid makes no other process's namespaces.
    const bool ownUid = ownerTold && owner == ownTestUid();
    std::string seen = a_before ? a_before->changedSince(fd, a_space.id) : "";
    std::string read;
    if (ownerTold && owner != 0 && owner != ::geteuid() && owner != ::getuid() && !ownUid)
        look.notOurs = "another user's " + a_space.name + " (id " + std::to_string(a_space.id) + ", uid " +
                       std::to_string(owner) + ", " + in + ")";
    else if (ownUid)
        look.found = "made by this test's own uid " + std::to_string(owner) + ", " + in;
    // The test's look before the pass, where it took one, stands in for the
    // pass's own count: a pass that miscounts is no proof of a change.
    else if (!seen.empty() || seenChanging(fd, a_space.id, a_before ? SIZE_MAX : a_last, seen))
        look.notOurs = named + ", whose mounts changed while this test looked at it (" + seen + ")";
    // Root's too may be another program's (another run of the suite, whose
    // tests mount in namespaces of their own, a service's), but only where
    // the test cannot read it whole either.
    else if (process > 0 && !processes.ours && !readWhole(fd, a_space.id, read))
        look.notOurs = "another program's " + named + " (" + made + ", " + in +
                       ", neither this test's process nor one it started), which this test could not read whole "
                       "either (" + read + ")";
    else if (process > 0 && !processes.ours)
        look.found = "another program's (" + made + ", " + in + "), but " + seen + ", and read whole by this test (" +
                     read + ")";
    else
        look.found = "listed by the kernel, " + made + ", " + in + ", " + seen;
    ::close(fd);
    return look;
}

NamespaceDisturbance judgeDisturbance(const std::vector<std::string>& a_log, const OwnNamespaces& a_ours,
                                      const MountsSeen* a_before)
{
    static const char* const kNotTold = ", this test's own or one it cannot tell another's (not another user's, its "
                                        "mounts not seen changing, not ended): ";
    NamespaceDisturbance result;
    // Per namespace, in the order first named: its lines and the pass's last count.
    struct Named {
        NamedSpace space;
        std::string lines;
        size_t last = SIZE_MAX;
        bool paused = false;  // named as read again after a pause
    };
    std::vector<Named> named;
    for (const std::string& line : a_log) {
        const NamedSpace space = namedIn(line);
        if (space.name.empty())
            continue;
        // Each line that misnames one the test holds fails, wherever it
        // comes among the lines of that namespace.
        const std::string misnamed = a_ours.misnamed(space);
        if (!misnamed.empty()) {
            result.named.push_back(space);
            result.failure += "mount namespace " + space.text() + kNotTold + misnamed + ":\n  " + line + "\n";
            continue;
        }
        // One the test holds is known by what it holds, not by what a line
        // of another's gives.
        auto found = std::find_if(named.begin(), named.end(), [&](const Named& a_one) {
            return a_ours.holds(space) || a_ours.holds(a_one.space) ? a_ours.sameHeld(a_one.space, space)
                                                                     : same(a_one.space, space);
        });
        if (found == named.end()) {
            named.push_back({space, "", SIZE_MAX, false});
            found = named.end() - 1;
        }
        found->lines += "\n  " + line;
        found->paused = found->paused || line.find(" read again after a pause: ") != std::string::npos;
        const size_t last = lastCounted(line);
        if (last != SIZE_MAX)
            found->last = last;
    }
    std::string others;
    for (const Named& one : named) {
        result.named.push_back(one.space);
        if (a_ours.meantUnread(one.space)) {
            result.meant.push_back(one.space);
            // Made to be left unread, not to change: no pass waits for it.
            if (one.paused)
                result.failure += "mount namespace " + one.space.text() +
                                  ", one of this test's own, meant to be left unread, whose mounts do not change, "
                                  "read again after a pause:" +
                                  one.lines + "\n";
            continue;
        }
        const SpaceLook look = lookAtNamespace(one.space, one.last, a_ours, a_before);
        if (look.notOurs.empty())
            result.failure += "mount namespace " + one.space.text() + kNotTold + look.found + ":" + one.lines + "\n";
        else
            others += (others.empty() ? "" : "; ") + look.notOurs;
    }
    if (result.failure.empty() && !others.empty())
        result.skip = std::string(kNotOursSkip) + others +
                      " held up or refused the revert's pass over the host's mount namespaces; to find what keeps "
                      "one see docs/administration.md, \"A revert refused for another mount namespace\"";
    return result;
}
