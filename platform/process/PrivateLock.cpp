#include "platform/process/PrivateLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/Clock.h"
#include "platform/paths/StateFile.h"
#include "platform/paths/TrustedCode.h"

namespace {

constexpr mode_t kLockMode = 0600;
// How often a take looks at a lock another holder keeps.
constexpr std::chrono::milliseconds kPoll(10);

// The lock file a_name, as a state file of root's or ours (never a link, a
// FIFO or another user's). One of ours that others could open is narrowed
// first; one of root's that others could open, in a process that is not
// root, is refused: whoever holds it open holds the lock. Its mode's group
// bits are the ACL's mask, so a file no one but its owner may open by its
// mode is one no ACL entry opens either.
int openLockFile(int a_folder, const std::string& a_folderPath, const struct stat& a_folderStatus,
                 const std::string& a_name, WalkFd& a_out, std::string& a_why)
{
    StateFile file;
    if (int error = openStateFileInJudgedFolder(a_folder, a_folderPath, a_folderStatus, a_name, O_RDONLY | O_CREAT,
                                                kLockMode, file, a_why))
        return error;
    struct stat& status = file.status;
    if ((status.st_mode & 077) && status.st_uid == ::geteuid() &&
        (::fchmod(file.fd.get(), kLockMode) != 0 || ::fstat(file.fd.get(), &status) != 0)) {
        const int error = errno;
        a_why = "[" + file.path + "] cannot be made private: " + std::strerror(error);
        return error;
    }
    if (status.st_mode & 077) {
        a_why = "[" + file.path + "] is a lock file others may open";
        return EPERM;
    }
    a_out = std::move(file.fd);
    return 0;
}

} // namespace

int PrivateLock::lock(int a_folder, const std::string& a_folderPath, const std::string& a_name,
                      std::chrono::milliseconds a_wait, std::string& a_why, bool a_sticky)
{
    unlock();
    m_path = (a_folderPath == "/" ? "" : a_folderPath) + "/" + a_name;
    struct stat folder;
    if (::fstat(a_folder, &folder) != 0) {
        const int error = errno;
        a_why = "[" + a_folderPath + "]: " + std::strerror(error);
        return error;
    }
    const std::string writers = othersMayWriteFolder(a_folder, folder);
    if (!writers.empty() && !(a_sticky && S_ISDIR(folder.st_mode) && (folder.st_mode & S_ISVTX))) {
        a_why = "the folder of lock file [" + m_path + "] is " + writers +
                ": another user could put a file of its own in its place";
        return EPERM;
    }
    Clock& clock = platformClock();
    const auto deadline = deadlineAfter(clock.now(), a_wait);
    WalkFd file;
    for (;;) {
        if (!file)
            if (int error = openLockFile(a_folder, a_folderPath, folder, a_name, file, a_why))
                return error;
        if (::flock(file.get(), LOCK_EX | LOCK_NB) == 0) {
            // Only root or we could have moved it, but a lock on a file that
            // no longer has the name keeps no one out.
            struct stat held, named;
            if (::fstat(file.get(), &held) == 0 &&
                ::fstatat(a_folder, a_name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && sameObject(held, named)) {
                m_file = std::move(file);
                return 0;
            }
            file = WalkFd();
        } else if (errno == EINTR) {
            continue;
        } else if (errno != EWOULDBLOCK) {
            const int error = errno;
            a_why = "[" + m_path + "] cannot be locked: " + std::strerror(error);
            return error;
        }
        if (clock.now() >= deadline) {
            a_why = "[" + m_path + "] was still held after " + std::to_string(a_wait.count()) + " ms";
            return ETIMEDOUT;
        }
        clock.sleep(kPoll);
    }
}

void PrivateLock::unlock()
{
    // Let go of explicitly: a child forked meanwhile may hold the open file too.
    if (m_file)
        ::flock(m_file.get(), LOCK_UN);
    m_file = WalkFd();
}
