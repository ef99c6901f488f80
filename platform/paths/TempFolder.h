#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/paths/PathWalk.h"

// What the library makes in the product's temporary folder for a program
// to reach by path (mysqladmin's option file, a loop device's backing
// file). A program is handed a path, so what keeps it on our file is that
// no one else can change any folder on the way: the temporary folder passes
// the trust rule's folder rule (isTrustedWorkFolder, TrustedCode.h) before
// anything is made there, and everything is made, and removed, through the
// descriptors the walk handed back.

// The temporary folder, walked once and judged.
class TempFolder {
public:
    // Walks and judges a_path; false with a_why naming the folder and the
    // reason when it may not be used (the rule refuses it, or it is missing).
    bool open(const std::string& a_path, std::string& a_why);

    const std::string& path() const { return m_walked.path; }  // resolved: hand this one on
    int fd() const { return m_walked.object.get(); }           // O_PATH descriptor
    std::string pathOf(const std::string& a_name) const;       // of an entry

    // Makes the new file a_name here (O_EXCL, no link followed, a_mode
    // whatever the umask), open for writing: its descriptor, or -1 with
    // errno (EEXIST when the name is taken, ENAMETOOLONG when its path is
    // too long for a program to open).
    int makeFile(const std::string& a_name, mode_t a_mode) const;

private:
    WalkedPath m_walked;
};

// A folder of our own made new (0700, a_prefix and six random characters)
// in a temporary folder, with the files made in it; removed through the
// descriptors when it goes, never by path.
class PrivateTempFolder {
public:
    PrivateTempFolder() = default;
    ~PrivateTempFolder() { remove(); }
    PrivateTempFolder(const PrivateTempFolder&) = delete;
    PrivateTempFolder& operator=(const PrivateTempFolder&) = delete;

    // 0, or an error number with a_why.
    int make(const TempFolder& a_in, const std::string& a_prefix, std::string& a_why);
    // Makes the new file a_name in it, as TempFolder::makeFile does: its
    // descriptor, or -1 with a_why.
    int makeFile(const std::string& a_name, mode_t a_mode, std::string& a_why);

    const std::string& path() const { return m_path; }  // "" until made
    int fd() const { return m_folder.get(); }           // O_PATH descriptor; -1 until made
    // Removes the files made and the folder, when it is still the one made.
    void remove();

private:
    WalkFd m_holder;  // the temporary folder
    std::string m_name;
    struct stat m_status{};
    WalkFd m_folder;
    std::string m_path;
    std::vector<std::string> m_files;
};
