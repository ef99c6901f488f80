#include "AnotherUsersNamespace.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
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
// both ways from our own namespace.
int openListed(ino_t a_inode)
{
    const int own = ::open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC);
    if (own < 0)
        return -1;
    int found = -1;
    for (bool previous : {false, true}) {
        for (int from = own; found < 0;) {
            MountSpaceInfo info{sizeof(MountSpaceInfo), 0, 0};
            const int next = ::ioctl(from, previous ? kPreviousMountSpace : kNextMountSpace, &info);
            if (from != own)
                ::close(from);
            if (next < 0)
                break;
            struct stat status;
            if (::fstat(next, &status) == 0 && status.st_ino == a_inode)
                found = next;
            else
                from = next;
        }
    }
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

} // namespace

bool isAnotherUsersEmptyNamespace(const std::string& a_name, uid_t& a_owner)
{
    const std::string head = "mnt:[";
    if (a_name.rfind(head, 0) != 0 || a_name.size() < head.size() + 2 || a_name.back() != ']')
        return false;
    const std::string digits = a_name.substr(head.size(), a_name.size() - head.size() - 1);
    if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 19)
        return false;
    const int fd = openListed(static_cast<ino_t>(std::stoull(digits)));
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
    return std::string(kAnotherUsersSkip) + name.substr(5) + " (uid " + std::to_string(owner) +
           ", no process in it) could not be read whole and refuses every revert on the host; to find what keeps "
           "it see docs/administration.md, \"A revert refused for another mount namespace\"";
}
