#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "OtherUser.h"
#include "TempDir.h"
#include "platform/paths/RemoveTree.h"
#include "platform/paths/TrustedCode.h"

// The product's temporary folder as a host may have it, built inside a
// test's own folder: where another local user (nobody) or a group could
// rename what the library makes there, and where no one else can. Making
// the other user's objects needs root.
enum class TempPlace {
    TheirFolder,        // nobody's 0755 folder
    TheirNameInSticky,  // a folder nobody made first under the name, in a root 1777 folder
    TheirLinkInSticky,  // a link nobody made first under the name, to root's 0755 folder
    GroupFolder,        // a root:nogroup 0770 folder
    RootFolder,         // root's 0755 folder
    RootSticky,         // a root 1777 folder
};

struct TempPlaceCase {
    TempPlace where;
    const char* what;
    bool usable;
};

inline const TempPlaceCase kTempPlaces[] = {
    {TempPlace::TheirFolder, "another user's folder", false},
    {TempPlace::TheirNameInSticky, "a folder another user made first in a root 1777 folder", false},
    {TempPlace::TheirLinkInSticky, "a link another user made first in a root 1777 folder", false},
    {TempPlace::GroupFolder, "a root:<group> 0770 folder a group member could change", false},
    {TempPlace::RootFolder, "root's 0755 folder", true},
    {TempPlace::RootSticky, "a root 1777 folder", true},
};

// Why the places cannot be built here; "" when they can.
inline std::string tempPlaceSkipReason(const OtherUser& a_other)
{
    if (!a_other.skipReason().empty())
        return a_other.skipReason();
    if (a_other.gid() == 0)
        return "the user nobody's group is root's";
    // Root's folders must be able to pass the rule inside the test's own one.
    TempDir probe;
    const std::string file = probe.file("probe");
    std::ofstream(file) << "";
    std::string why, real;
    if (!isTrustedCodePath(file, why, real))
        return "the test's own temporary folder fails the trust rule: " + why;
    return "";
}

// a_where built under a_root: the path to set as the temporary folder.
// a_reason gets a part of the reason a refusal names.
inline std::string placeTempFolder(const TempDir& a_root, const OtherUser& a_other, TempPlace a_where,
                                   std::string& a_reason)
{
    auto folder = [](const std::string& a_path, uid_t a_owner, gid_t a_group, mode_t a_mode) {
        ::mkdir(a_path.c_str(), 0700);
        (void)::chown(a_path.c_str(), a_owner, a_group);
        (void)::chmod(a_path.c_str(), a_mode);
        return a_path;
    };
    (void)::chmod(a_root.path().c_str(), 0755);  // the other user reaches its own objects
    const std::string theirs = "uid " + std::to_string(a_other.uid());
    switch (a_where) {
    case TempPlace::TheirFolder:
        a_reason = theirs;
        return folder(a_root.file("theirs"), a_other.uid(), a_other.gid(), 0755);
    case TempPlace::TheirNameInSticky: {
        const std::string path = folder(a_root.file("shared"), 0, 0, 01777) + "/kxtmp";
        a_other.run([&] { return ::mkdir(path.c_str(), 0777) == 0 && ::chmod(path.c_str(), 0777) == 0 ? 0 : 1; });
        a_reason = theirs;
        return path;
    }
    case TempPlace::TheirLinkInSticky: {
        const std::string target = folder(a_root.file("roots"), 0, 0, 0755);
        const std::string path = folder(a_root.file("shared"), 0, 0, 01777) + "/kxtmp";
        a_other.run([&] { return ::symlink(target.c_str(), path.c_str()) == 0 ? 0 : 1; });
        a_reason = theirs;
        return path;
    }
    case TempPlace::GroupFolder:
        a_reason = "is writable by group " + std::to_string(a_other.gid());
        return folder(a_root.file("group"), 0, a_other.gid(), 0770);
    case TempPlace::RootFolder:
        a_reason.clear();
        return folder(a_root.file("roots"), 0, 0, 0755);
    case TempPlace::RootSticky:
        a_reason.clear();
        return folder(a_root.file("shared"), 0, 0, 01777);
    }
    return "";
}

// Whether anything whose name begins with a_prefix lies under a_root.
inline bool anythingNamed(const std::string& a_root, const std::string& a_prefix)
{
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(a_root, error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error))
        if (it->path().filename().string().rfind(a_prefix, 0) == 0)
            return true;
    return false;
}

// A folder of root's (or ours) so deep in a_root that its path is at least
// a_length characters long: with a_length near PATH_MAX, what is made in
// it lies out of reach of a program handed its path. Made and removed
// through descriptors, as that path cannot be used.
class DeepFolder {
public:
    DeepFolder(const std::string& a_root, size_t a_length)
        : m_root(::open(a_root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)), m_path(a_root)
    {
        int folder = m_root < 0 ? -1 : ::fcntl(m_root, F_DUPFD_CLOEXEC, 0);
        while (folder >= 0 && m_path.size() < a_length) {
            const size_t room = a_length - m_path.size();
            const std::string name(std::clamp<size_t>(room - 1, 1, 200), 'd');
            if (m_first.empty())
                m_first = name;
            const int next = ::mkdirat(folder, name.c_str(), 0755) == 0
                                 ? ::openat(folder, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                                 : -1;
            ::close(folder);
            folder = next;
            m_path += "/" + name;
        }
        if (folder < 0)
            m_path.clear();
        else
            ::close(folder);
    }
    ~DeepFolder()
    {
        if (!m_first.empty())
            removeTreeAt(m_root, m_first);
        if (m_root >= 0)
            ::close(m_root);
    }
    DeepFolder(const DeepFolder&) = delete;
    DeepFolder& operator=(const DeepFolder&) = delete;

    const std::string& path() const { return m_path; }  // "" when it could not be made

private:
    int m_root;
    std::string m_path;
    std::string m_first;
};
