#include "platform/process/PrivateLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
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

// Whether the file a_fd holds carries an access ACL (or one that cannot be
// read): beyond its mode, an entry whose rights a later mask could widen.
bool carriesAcl(int a_fd)
{
    if (::fgetxattr(a_fd, "system.posix_acl_access", nullptr, 0) >= 0)
        return true;
    return errno != ENODATA && errno != ENOTSUP && errno != EOPNOTSUPP;
}

// The lock file a_name where it has more than one name (a hard link anyone
// may make where fs.protected_hardlinks=0): taken as it stands where it is
// ours, only its owner may open it and no ACL entry is on it, since then no
// other name lets anyone else open or hold it. Never narrowed: its other
// name may be a file the owner shares (a product lock file of root's a
// member linked here), which narrowing would shut the group out of.
int openManyNamed(int a_folder, const std::string& a_path, const std::string& a_name, WalkFd& a_out,
                  std::string& a_why)
{
    WalkFd fd(::openat(a_folder, a_name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat opened, named;
    if (!fd || ::fstat(fd.get(), &opened) != 0) {
        const int error = errno;
        a_why = "[" + a_path + "]: " + std::strerror(error);
        return error;
    }
    if (::fstatat(a_folder, a_name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !sameObject(opened, named)) {
        a_why = "[" + a_path + "]: changed while it was opened";
        return ESTALE;
    }
    const char* refusal = nullptr;
    if (!S_ISREG(opened.st_mode))
        refusal = "not a regular file";
    else if (opened.st_uid != ::geteuid())
        refusal = "not ours";
    else if (opened.st_mode & 077)
        refusal = "a file others may open";
    else if (carriesAcl(fd.get()))
        refusal = "a file with an ACL";
    if (refusal) {
        a_why = "[" + a_path + "] has more than one name and is " + refusal + ": it is neither taken nor narrowed";
        return EPERM;
    }
    a_out = std::move(fd);
    return 0;
}

// The lock file a_name, as a state file of root's or ours (never a link, a
// FIFO or another user's). One of ours that others could open is narrowed
// first, where it has one name and no one else may write the folder
// (a_shared false); one of root's that others could open, in a process that
// is not root, is refused: whoever holds it open holds the lock. So is one
// of ours in a folder others may write: whoever moved it there (a member
// renaming one of the product's lock files in) may hold it open already.
// Its mode's group bits are the ACL's mask, so a file no one but its owner
// may open by its mode is one no ACL entry opens either.
int openLockFile(int a_folder, const std::string& a_folderPath, const struct stat& a_folderStatus,
                 const std::string& a_name, bool a_shared, WalkFd& a_out, std::string& a_why)
{
    StateFile file;
    if (int error = openStateFileInJudgedFolder(a_folder, a_folderPath, a_folderStatus, a_name, O_RDONLY | O_CREAT,
                                                kLockMode, file, a_why)) {
        struct stat named;
        if (error == EPERM && ::fstatat(a_folder, a_name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(named.st_mode) && named.st_nlink > 1 && named.st_uid == ::geteuid())
            return openManyNamed(a_folder, (a_folderPath == "/" ? "" : a_folderPath) + "/" + a_name, a_name, a_out,
                                 a_why);
        return error;
    }
    struct stat& status = file.status;
    if ((status.st_mode & 077) && status.st_uid == ::geteuid() && !a_shared) {
        const mode_t was = status.st_mode & 07777;
        if (::fchmod(file.fd.get(), kLockMode) != 0 || ::fstat(file.fd.get(), &status) != 0) {
            const int error = errno;
            a_why = "[" + file.path + "] cannot be made private: " + std::strerror(error);
            return error;
        }
        // A second name made meanwhile: its mode goes back as it was.
        if (status.st_nlink != 1) {
            ::fchmod(file.fd.get(), was);
            a_why = "[" + file.path + "] has more than one name and is a file others may open: it is neither taken "
                    "nor narrowed";
            return EPERM;
        }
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
            if (int error = openLockFile(a_folder, a_folderPath, folder, a_name, !writers.empty(), file, a_why))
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
