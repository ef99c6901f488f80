#include "AnotherUsersNamespace.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/mounts/MountCalls.h"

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

// The namespace the kernel lists with inode a_inode, opened; -1 where the
// kernel keeps no such list or lists no such namespace. The list is walked
// both ways from our own namespace; a_whole (where given) says whether both
// walks reached the list's end, so that -1 means the namespace is gone.
int openListed(ino_t a_inode, bool* a_whole = nullptr)
{
    if (a_whole)
        *a_whole = false;
    const int own = ::open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC);
    if (own < 0)
        return -1;
    int found = -1;
    int ends = 0;
    for (bool previous : {false, true}) {
        for (int from = own; found < 0;) {
            MountSpaceInfo info{sizeof(MountSpaceInfo), 0, 0};
            const int next = ::ioctl(from, previous ? kPreviousMountSpace : kNextMountSpace, &info);
            const int error = errno;
            if (from != own)
                ::close(from);
            if (next < 0) {
                ends += error == ENOENT;
                break;
            }
            struct stat status;
            if (::fstat(next, &status) == 0 && status.st_ino == a_inode)
                found = next;
            else
                from = next;
        }
    }
    ::close(own);
    if (a_whole)
        *a_whole = ends == 2;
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

// Whether /proc shows no process and no thread in the namespace a_space;
// false also where a link could not be looked at. A process of root's whose
// links even root may not read (a sandbox's init; the library passes over
// it too) is taken as outside another user's namespace.
bool noProcessIn(const struct stat& a_space)
{
    std::vector<std::string> pids;
    if (!numbered("/proc", pids) || pids.empty())
        return false;
    for (const std::string& pid : pids) {
        const std::string proc = "/proc/" + pid;
        std::vector<std::string> links = {proc + "/ns/mnt"};
        std::vector<std::string> tids;
        if (!numbered(proc + "/task", tids))
            return false;
        for (const std::string& tid : tids)
            links.push_back(proc + "/task/" + tid + "/ns/mnt");
        for (const std::string& link : links) {
            struct stat status;
            if (::stat(link.c_str(), &status) != 0) {
                // Ended meanwhile, or a zombie, which is in no namespace.
                if (errno == ENOENT || errno == ESRCH)
                    continue;
                struct stat process;
                if (errno == EACCES && ::stat(proc.c_str(), &process) == 0 && process.st_uid == 0)
                    continue;
                return false;
            }
            if (status.st_dev == a_space.st_dev && status.st_ino == a_space.st_ino)
                return false;
        }
    }
    return true;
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

// The inode of a_name ("mnt:[<inode>]"); 0 where it is not such a name.
ino_t inodeOf(const std::string& a_name)
{
    const std::string head = "mnt:[";
    if (a_name.rfind(head, 0) != 0 || a_name.size() < head.size() + 2 || a_name.back() != ']')
        return 0;
    const std::string digits = a_name.substr(head.size(), a_name.size() - head.size() - 1);
    if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 19)
        return 0;
    return static_cast<ino_t>(std::stoull(digits));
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

// Whether the mounts of the namespace a_fd change while this looks at it
// (for up to two seconds), or differ from a_last, the pass's last count of
// them (SIZE_MAX: none given); what it saw, in a_seen.
bool seenChanging(int a_fd, size_t a_last, std::string& a_seen)
{
    size_t first = 0;
    if (!countOf(a_fd, first))
        return false;
    if (a_last != SIZE_MAX && first != a_last) {
        a_seen = std::to_string(a_last) + " mounts counted by the pass, " + std::to_string(first) + " now";
        return true;
    }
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
    }
    return false;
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

} // namespace

std::string namespaceOf(pid_t a_pid)
{
    char text[64];
    const std::string link = a_pid == 0 ? "/proc/thread-self/ns/mnt" : "/proc/" + std::to_string(a_pid) + "/ns/mnt";
    const ssize_t size = ::readlink(link.c_str(), text, sizeof(text));
    return size > 0 ? std::string(text, static_cast<size_t>(size)) : "";
}

NamespaceDisturbance judgeDisturbance(const std::vector<std::string>& a_log, const std::vector<std::string>& a_ours)
{
    NamespaceDisturbance result;
    // Per namespace, in the order first named: its lines and the pass's last count.
    struct Named {
        std::string name, lines;
        size_t last = SIZE_MAX;
    };
    std::vector<Named> named;
    for (const std::string& line : a_log) {
        // A log file's line has the function's name before the text.
        size_t at = std::string::npos;
        const size_t unread = line.find("Mount namespace not read whole: mnt:[");
        const size_t again = line.find("Mount namespace mnt:[");
        if (unread != std::string::npos)
            at = line.find("mnt:[", unread);
        else if (again != std::string::npos && line.find("] read again after a pause: ", again) != std::string::npos)
            at = line.find("mnt:[", again);
        if (at == std::string::npos)
            continue;
        const size_t end = line.find(']', at);
        const std::string name = line.substr(at, end + 1 - at);
        auto found = std::find_if(named.begin(), named.end(), [&](const Named& a_one) { return a_one.name == name; });
        if (found == named.end()) {
            named.push_back({name, "", SIZE_MAX});
            found = named.end() - 1;
        }
        found->lines += "\n  " + line;
        const size_t last = lastCounted(line);
        if (last != SIZE_MAX)
            found->last = last;
    }
    std::string others;
    for (const Named& space : named) {
        result.named.push_back(space.name);
        const std::string why = notOursBecause(space.name, space.last, a_ours);
        if (why.empty())
            result.failure += "mount namespace " + space.name +
                              ", this test's own or one it cannot tell another's (not another user's with no "
                              "process in it, its mounts not seen changing, not ended):" +
                              space.lines + "\n";
        else
            others += (others.empty() ? "" : "; ") + why;
    }
    if (result.failure.empty() && !others.empty())
        result.skip = std::string(kNotOursSkip) + others +
                      " held up or refused the revert's pass over the host's mount namespaces; to find what keeps "
                      "one see docs/administration.md, \"A revert refused for another mount namespace\"";
    return result;
}

std::string notOursBecause(const std::string& a_name, size_t a_last, const std::vector<std::string>& a_ours)
{
    if (a_name == namespaceOf(0) || std::find(a_ours.begin(), a_ours.end(), a_name) != a_ours.end())
        return "";
    const ino_t inode = inodeOf(a_name);
    if (inode == 0 || !kernelLists())
        return "";
    bool whole = false;
    const int fd = openListed(inode, &whole);
    if (fd < 0)
        return whole ? a_name + ", which has ended since (not one of this test's, which it holds)" : "";
    std::string why, seen;
    uid_t owner = 0;
    if (isAnotherUsersEmptyNamespace(a_name, owner))
        why = "another user's " + a_name + " (uid " + std::to_string(owner) + ", no process in it)";
    else if (seenChanging(fd, a_last, seen))
        why = a_name + ", whose mounts changed while this test looked at it (" + seen + ")";
    ::close(fd);
    return why;
}

bool isAnotherUsersEmptyNamespace(const std::string& a_name, uid_t& a_owner)
{
    const ino_t inode = inodeOf(a_name);
    const int fd = inode != 0 ? openListed(inode) : -1;
    if (fd < 0)
        return false;
    struct stat space;
    uid_t owner = 0;
    const bool another = ::fstat(fd, &space) == 0 && ownerOf(fd, owner) && owner != 0 && owner != ::geteuid() &&
                         owner != ::getuid() && noProcessIn(space);
    ::close(fd);
    if (another)
        a_owner = owner;
    return another;
}

std::string skipForAnotherUsersNamespace(const std::string& a_refusal)
{
    const std::string named = " may be mounted in mount namespace ";
    const size_t at = a_refusal.find(named);
    if (at == std::string::npos)
        return "";
    const size_t begin = at + named.size(), end = a_refusal.find("] (", begin);
    if (end == std::string::npos)
        return "";
    const std::string name = a_refusal.substr(begin, end + 1 - begin);
    uid_t owner = 0;
    if (!isAnotherUsersEmptyNamespace(name, owner))
        return "";
    return std::string(kNotOursSkip) + "another user's " + name + " (uid " + std::to_string(owner) +
           ", no process in it) could not be read whole and refuses every revert on the host; to find what keeps "
           "it see docs/administration.md, \"A revert refused for another mount namespace\"";
}
