#pragma once

#include <dirent.h>

#include <string>

#include "CRoError.h"
#include "KxSnapExport.h"
#include "SRoDirEntry.h"

// Directory services, and one listing of a directory.
class KXSNAP_API CRoDirectory {
public:
    CRoDirectory() = default;
    ~CRoDirectory();
    CRoDirectory(const CRoDirectory&) = delete;
    CRoDirectory& operator=(const CRoDirectory&) = delete;

    // Creates the directory and its missing parents (mode 0755 before the
    // umask); an existing directory is a success.
    static CRoError Create(const char* a_path);
    // The same; a_parents false creates only the last folder, and an
    // existing one is then the error EEXIST.
    static CRoError Create(const char* a_path, bool a_parents);
    // Removes the directory with everything in it. Symbolic links are
    // removed, never followed, and nothing on another mount (a bind mount
    // of the same file system too) is
    // touched: a directory with a mount below it is not removed.
    static CRoError Remove(const char* a_path);
    // a_recursive false removes only an empty folder: the error carries the
    // errno (ENOENT, ENOTEMPTY, EBUSY, ...). a_force changes nothing here.
    static CRoError Remove(const char* a_path, bool a_recursive, bool a_force);
    // The folder can be read and has no entries.
    static bool IsEmpty(const char* a_path);

    // Lists the entries whose names match the shell pattern (all when null
    // or empty); "." and ".." are never listed.
    CRoError Open(const char* a_path, const char* a_pattern = nullptr);
    // The next entry; a_done is true (and the entry untouched) at the end.
    CRoError Read(SRoDirEntry& a_entry, bool& a_done);
    void Close();

private:
    DIR* m_dir = nullptr;
    std::string m_path;
    std::string m_pattern;
};
