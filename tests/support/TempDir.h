#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

// Gives the object a_fd holds (opened O_PATH) the mode a_mode through the
// descriptor, never by a name another may have swapped meanwhile. fchmod
// refuses an O_PATH descriptor: fchmodat2 with an empty path (Linux 6.6),
// else the descriptor's link in /proc.
inline bool giveModeThrough(int a_fd, mode_t a_mode)
{
#ifdef SYS_fchmodat2
    constexpr long kFchmodat2 = SYS_fchmodat2;
#else
    constexpr long kFchmodat2 = 452;  // one number on every architecture but alpha
#endif
    if (::syscall(kFchmodat2, a_fd, "", a_mode, AT_EMPTY_PATH) == 0)
        return true;
    // EPERM too: a seccomp filter may answer so for a call it does not know.
    if (errno != ENOSYS && errno != EINVAL && errno != EPERM)
        return false;
    return ::chmod(("/proc/self/fd/" + std::to_string(a_fd)).c_str(), a_mode) == 0;
}

// Removes a_name in the folder a_at and all below it that it can, going on
// past what it cannot (another user's folder, a mount point); a folder of
// our own gets rwx for its owner first, as a test may have closed it
// (0311, 0000), which would keep its entries and so itself. What stands at
// each name is opened (O_PATH) and looked at through that descriptor, and
// its mode given and its entries listed through it: another object put at
// the name meanwhile is never changed. Links are removed, never followed,
// and the walk enters no mount: what a test left mounted below (a bind of
// another folder) is left whole. a_looked, where given, is called with each
// name once what stands there was looked at, before its mode is given (a
// test swaps the name there).
inline void removeEverythingBelow(int a_at, const std::string& a_name,
                                  const std::function<void(int, const std::string&)>& a_looked = nullptr)
{
#ifndef STATX_ATTR_MOUNT_ROOT
    constexpr unsigned long long STATX_ATTR_MOUNT_ROOT = 0x2000;  // Linux 5.8
#endif
    const int held = ::openat(a_at, a_name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (held < 0)
        return;
    struct statx found;
    const bool looked = ::statx(held, "", AT_EMPTY_PATH | AT_NO_AUTOMOUNT, STATX_BASIC_STATS, &found) == 0;
    if (!looked || !S_ISDIR(found.stx_mode)) {
        ::close(held);
        if (looked)
            ::unlinkat(a_at, a_name.c_str(), 0);
        return;
    }
    if (found.stx_attributes & found.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) {
        ::close(held);
        return;
    }
    if (a_looked)
        a_looked(a_at, a_name);
    if (found.stx_uid == ::geteuid() && (found.stx_mode & S_IRWXU) != S_IRWXU)
        giveModeThrough(held, (found.stx_mode & 07777) | S_IRWXU);
    const int folder = ::openat(held, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(held);
    if (folder >= 0) {
        std::vector<std::string> names;
        const int listing = ::dup(folder);
        if (DIR* entries = listing >= 0 ? ::fdopendir(listing) : nullptr) {
            while (const dirent* entry = ::readdir(entries))
                if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
                    names.push_back(entry->d_name);
            ::closedir(entries);
        } else if (listing >= 0) {
            ::close(listing);
        }
        for (const std::string& name : names)
            removeEverythingBelow(folder, name, a_looked);
        ::close(folder);
    }
    ::unlinkat(a_at, a_name.c_str(), AT_REMOVEDIR);
}

// A fresh folder under the system's temporary folder, removed with the object.
class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kxsnap-test-XXXXXX").string();
        char* made = ::mkdtemp(pattern.data());
        m_path = made ? made : "";
    }
    ~TempDir()
    {
        if (!m_path.empty())
            removeEverythingBelow(AT_FDCWD, m_path);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    std::string file(const std::string& a_name) const { return m_path + "/" + a_name; }

private:
    std::string m_path;
};

// The whole text of a file; empty when it cannot be read.
inline std::string readFile(const std::string& a_path)
{
    std::ifstream in(a_path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}
