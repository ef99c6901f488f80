#pragma once

#include <string>

#include "KxSnapExport.h"

// Questions about a path; symbolic links are followed.
class KXSNAP_API CRoPath {
public:
    static bool IsDirectory(const char* a_path);
    static bool IsFile(const char* a_path);  // a regular file
    // a_directory + "/" + a_name, with one "/" between them; a_name alone
    // when no directory is given.
    static std::string Append(const std::string& a_directory, const std::string& a_name);
    // Whether anything is at the path.
    static bool Exists(const char* a_path);
    // The path without its last component and the slashes before it; empty
    // for a path directly under the root, a bare name, or an empty path.
    static std::string GetParent(const char* a_path);
    // Something is mounted on the folder: it lies on another mount than its
    // parent (a bind mount of the same file system included).
    static bool IsMountPoint(const char* a_path);

    // One path's own questions.
    explicit CRoPath(const char* a_path) : m_path(a_path ? a_path : "") {}
    bool IsAbsolute() const { return !m_path.empty() && m_path[0] == '/'; }
    // The path is one of the host's system folders, or lies below /proc,
    // /sys or /dev.
    bool IsSystemPath() const;

private:
    std::string m_path;
};
