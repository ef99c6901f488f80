#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// Removes a_name in the folder a_at and all below it that it can, going on
// past what it cannot (another user's folder, a mount point); a folder of
// our own gets rwx for its owner first, as a test may have closed it
// (0311, 0000), which would keep its entries and so itself. Links are
// removed, never followed, and the walk enters no mount: what a test left
// mounted below (a bind of another folder) is left whole.
inline void removeEverythingBelow(int a_at, const std::string& a_name)
{
#ifndef STATX_ATTR_MOUNT_ROOT
    constexpr unsigned long long STATX_ATTR_MOUNT_ROOT = 0x2000;  // Linux 5.8
#endif
    struct statx found;
    if (::statx(a_at, a_name.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_BASIC_STATS, &found) != 0)
        return;
    if (!S_ISDIR(found.stx_mode)) {
        ::unlinkat(a_at, a_name.c_str(), 0);
        return;
    }
    if (found.stx_attributes & found.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT)
        return;
    if (found.stx_uid == ::geteuid() && (found.stx_mode & S_IRWXU) != S_IRWXU)
        ::fchmodat(a_at, a_name.c_str(), (found.stx_mode & 07777) | S_IRWXU, AT_SYMLINK_NOFOLLOW);
    const int folder = ::openat(a_at, a_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder >= 0) {
        struct stat opened;
        std::vector<std::string> names;
        const int listing = ::fstat(folder, &opened) == 0 && major(opened.st_dev) == found.stx_dev_major &&
                                    minor(opened.st_dev) == found.stx_dev_minor && opened.st_ino == found.stx_ino
                                ? ::dup(folder)
                                : -1;
        if (DIR* entries = listing >= 0 ? ::fdopendir(listing) : nullptr) {
            while (const dirent* entry = ::readdir(entries))
                if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
                    names.push_back(entry->d_name);
            ::closedir(entries);
        } else if (listing >= 0) {
            ::close(listing);
        }
        for (const std::string& name : names)
            removeEverythingBelow(folder, name);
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
