#include "platform/ReplaceFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::atomic<FileReplaceIO*> g_current{nullptr};

// Replace the file a link points at, not the link itself, but only through
// links of our own user: one that another user planted in a shared folder
// must not send the save elsewhere (the rule of protected_symlinks).
bool resolveOwnLinks(const std::string& a_target, std::string& a_resolved)
{
    std::string path = a_target;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            a_resolved = path;
            return true;
        }
        if (st.st_uid != ::geteuid())
            return false;
        std::vector<char> target(PATH_MAX + 1);
        ssize_t length = ::readlink(path.c_str(), target.data(), PATH_MAX);
        if (length < 0)
            return false;
        std::string next(target.data(), static_cast<size_t>(length));
        size_t slash = path.rfind('/');
        if (!next.empty() && next[0] != '/' && slash != std::string::npos)
            next = path.substr(0, slash + 1) + next;
        path = next;
    }
    return false;
}

// The process's file-creation mask, read without changing it.
mode_t currentUmask()
{
    FILE* status = std::fopen("/proc/self/status", "re");
    unsigned int mask = 022;
    if (status) {
        char line[256];
        while (std::fgets(line, sizeof(line), status))
            if (std::sscanf(line, "Umask: %o", &mask) == 1)
                break;
        std::fclose(status);
    }
    return static_cast<mode_t>(mask & 0777);
}

const char kTempMark[] = ".kxsave-";
const size_t kTempRandom = 6;

std::string folderOf(const std::string& a_path)
{
    size_t slash = a_path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : a_path.substr(0, slash);
}

bool sameFile(const struct stat& a_one, const struct stat& a_other)
{
    return a_one.st_dev == a_other.st_dev && a_one.st_ino == a_other.st_ino;
}

// Removes the temporary files of saves of a_target whose writer is gone:
// a live writer holds a lock on its file from before the file has its name
// until the file is in place.
void removeLeftovers(const std::string& a_target)
{
    size_t slash = a_target.rfind('/');
    std::string prefix = (slash == std::string::npos ? a_target : a_target.substr(slash + 1)) + kTempMark;
    std::string folder = folderOf(a_target);
    DIR* listing = ::opendir(folder.c_str());
    if (!listing)
        return;
    while (struct dirent* entry = ::readdir(listing)) {
        std::string name = entry->d_name;
        if (name.size() != prefix.size() + kTempRandom || name.compare(0, prefix.size(), prefix) != 0)
            continue;
        std::string path = folder + "/" + name;
        int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        // Still under that name once locked: another clean-up may have
        // removed it meanwhile, and a new save taken the name.
        struct stat opened, named;
        if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_uid == ::geteuid() &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(path.c_str(), &named) == 0 && sameFile(opened, named))
            ::unlink(path.c_str());
        ::close(fd);
    }
    ::closedir(listing);
}

// The mode and owner a new version gets. Never wider than the umask allows,
// also when the old file was. A file for secrets keeps the 0600 it was made
// with (widened even for a moment, another user could open it and read what
// is written later) and stays the process's own: the old file may have been
// made by another user in a folder that user can write.
void giveModeAndOwner(int a_fd, const std::string& a_target, bool a_ownerOnly)
{
    if (a_ownerOnly) {
        (void)::fchmod(a_fd, 0600);
        return;
    }
    struct stat st;
    if (::stat(a_target.c_str(), &st) == 0) {
        (void)::fchmod(a_fd, st.st_mode & 07777 & ~currentUmask());
        (void)!::fchown(a_fd, st.st_uid, st.st_gid);  // only root can; others keep their own
    } else {
        (void)::fchmod(a_fd, 0666 & ~currentUmask());
    }
}

// Gives the unnamed file a_fd a free name of the temporary pattern of a_target.
bool linkUnnamed(int a_fd, const std::string& a_target, std::string& a_name)
{
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    const std::string self = "/proc/self/fd/" + std::to_string(a_fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char random[kTempRandom];
        if (::getrandom(random, sizeof(random), GRND_NONBLOCK) != static_cast<ssize_t>(sizeof(random)))
            return false;
        std::string name = a_target + kTempMark;
        for (unsigned char byte : random)
            name += kLetters[byte % (sizeof(kLetters) - 1)];
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            a_name = name;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

// A locked file that gets its name only once locked and set up, so no other
// save's clean-up ever sees it unlocked; -1 where the file system or a
// missing /proc cannot do that.
int createUnnamedFirst(const std::string& a_target, std::string& a_name, bool a_ownerOnly)
{
    int fd = ::open(folderOf(a_target).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    giveModeAndOwner(fd, a_target, a_ownerOnly);
    if (!linkUnnamed(fd, a_target, a_name)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Elsewhere the name comes first, and another save's clean-up may take the
// file before it is locked: once locked it must still hold its name, or it
// is made anew.
int createNamedFirst(const std::string& a_target, std::string& a_name, bool a_ownerOnly)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string pattern = a_target + kTempMark + std::string(kTempRandom, 'X');
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        int fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0)
            return -1;
        // A file system without locks leaves it unlocked: there no
        // clean-up can lock, so none removes anything.
        bool taken = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        struct stat made, named;
        if (!taken && ::fstat(fd, &made) == 0 && ::lstat(name.data(), &named) == 0 && sameFile(made, named)) {
            giveModeAndOwner(fd, a_target, a_ownerOnly);
            a_name = name.data();
            return fd;
        }
        ::close(fd);  // not ours to remove: the clean-up that took it does
    }
    errno = EAGAIN;
    return -1;
}

} // namespace

FILE* FileReplaceIO::createTemp(const std::string& a_target, std::string& a_tempPath, bool a_ownerOnly,
                                int& a_lock)
{
    a_lock = -1;
    std::string name;
    int fd = createUnnamedFirst(a_target, name, a_ownerOnly);
    if (fd < 0)
        fd = createNamedFirst(a_target, name, a_ownerOnly);
    if (fd < 0)
        return nullptr;
    // The lock lives with the open file, which the stream's descriptor and
    // a_lock share: it holds until both are closed.
    a_lock = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    FILE* stream = a_lock < 0 ? nullptr : ::fdopen(fd, "w");
    if (!stream) {
        int saved = errno;
        ::unlink(name.c_str());
        ::close(fd);
        if (a_lock >= 0)
            ::close(a_lock);
        a_lock = -1;
        errno = saved;
        return nullptr;
    }
    a_tempPath = name;
    return stream;
}

bool FileReplaceIO::finish(FILE* a_stream)
{
    bool ok = std::fflush(a_stream) == 0;
    int saved = errno;
    if (ok && ::fsync(::fileno(a_stream)) != 0) {
        ok = false;
        saved = errno;
    }
    if (std::fclose(a_stream) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    errno = saved;
    return ok;
}

bool FileReplaceIO::replace(const std::string& a_tempPath, const std::string& a_target)
{
    if (std::rename(a_tempPath.c_str(), a_target.c_str()) != 0)
        return false;
    // The new name lives in the folder: sync it too, or a crash may bring the
    // old file back. The file is in place either way, so this cannot fail the save.
    std::string folder = folderOf(a_target);
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        (void)::fsync(fd);
        ::close(fd);
    }
    return true;
}

FileReplaceIO& fileReplaceIO()
{
    static FileReplaceIO s_host;
    FileReplaceIO* current = g_current.load();
    return current ? *current : s_host;
}

ScopedFileReplaceIO::ScopedFileReplaceIO(FileReplaceIO& a_io) : m_previous(g_current.exchange(&a_io)) {}

ScopedFileReplaceIO::~ScopedFileReplaceIO() { g_current.store(m_previous); }

KxReplaceFile::KxReplaceFile(std::string a_target, bool a_ownerOnly) : m_ownerOnly(a_ownerOnly)
{
    m_refused = !resolveOwnLinks(a_target, m_target);
    if (m_refused)
        m_target = a_target;
}

KxReplaceFile::~KxReplaceFile() { discard(); }

bool KxReplaceFile::open()
{
    discard();
    if (m_refused) {
        errno = ELOOP;
        return false;
    }
    removeLeftovers(m_target);
    // Locked until the file is in place, so that no other save takes it for a leftover.
    m_stream = fileReplaceIO().createTemp(m_target, m_tempPath, m_ownerOnly, m_lockFd);
    if (!m_stream)
        return false;
    if (m_ownerOnly && (m_lockFd < 0 || ::fchmod(m_lockFd, 0600) != 0)) {
        int saved = errno;
        discard();
        errno = saved;
        return false;
    }
    return true;
}

bool KxReplaceFile::commit()
{
    if (!m_stream) {
        errno = EBADF;
        return false;
    }
    FILE* stream = m_stream;
    m_stream = nullptr;
    if (!fileReplaceIO().finish(stream) || !fileReplaceIO().replace(m_tempPath, m_target)) {
        int saved = errno;
        discard();
        errno = saved;
        return false;
    }
    m_tempPath.clear();
    discard();
    return true;
}

void KxReplaceFile::discard()
{
    int saved = errno;
    if (m_stream) {
        std::fclose(m_stream);
        m_stream = nullptr;
    }
    if (!m_tempPath.empty()) {
        ::unlink(m_tempPath.c_str());
        m_tempPath.clear();
    }
    if (m_lockFd >= 0) {
        ::close(m_lockFd);
        m_lockFd = -1;
    }
    errno = saved;
}
