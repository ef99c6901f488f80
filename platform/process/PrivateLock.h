#pragma once

#include <chrono>
#include <string>

#include "platform/paths/PathWalk.h"

// A host-wide lock that only root and this process's effective user can
// take: a file of root's or ours that only its owner may open (0600), made
// and opened by its name in a folder no one else may write, sticky bit or
// not, so that no one else can plant it, put a file of its own in its place
// or open it to hold it. Unlike the lock files of FXNamedMutex it is not
// shared with the folder's group. A file of ours with more than one name
// (a hard link, which anyone may make where fs.protected_hardlinks=0) is
// taken only as it stands, no one else able to open it by its mode or an
// ACL entry, and never narrowed; one that gains a second name while it is
// narrowed gets its mode back. Each take opens the file anew, and flock
// belongs to the open file: the threads of one process keep each other out
// as processes do. A take waits through the library's clock, up to a bound.
class PrivateLock {
public:
    PrivateLock() = default;
    ~PrivateLock() { unlock(); }
    PrivateLock(const PrivateLock&) = delete;
    PrivateLock& operator=(const PrivateLock&) = delete;

    // Takes the lock file a_name in the folder a_folder holds (any
    // descriptor; a_folderPath names it in texts), waiting at most a_wait
    // while another holds it. 0 once held; ETIMEDOUT when it was still held
    // after a_wait; EPERM when the folder or the file is refused; else the
    // system's error. a_why says why. a_sticky: a sticky folder others may
    // write is taken too (no one else can remove or rename a file of ours
    // there), and a file of another user's at the name is refused, as is
    // one of ours others could open, never narrowed there: whoever moved it
    // in may hold it open.
    int lock(int a_folder, const std::string& a_folderPath, const std::string& a_name,
             std::chrono::milliseconds a_wait, std::string& a_why, bool a_sticky = false);
    void unlock();

    // The lock file's path, once a take was tried.
    const std::string& path() const { return m_path; }

private:
    WalkFd m_file;
    std::string m_path;
};
