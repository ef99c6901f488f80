#include "platform/paths/ReplaceFile.h"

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
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/paths/StateFile.h"

namespace {

std::atomic<FileReplaceIO*> g_current{nullptr};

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

std::string nameOf(const std::string& a_path) { return a_path.substr(a_path.rfind('/') + 1); }

std::string below(const std::string& a_folder, const std::string& a_name)
{
    return a_folder == "/" ? "/" + a_name : a_folder + "/" + a_name;
}

// A descriptor of the folder for listing or syncing it; -1 and errno.
int readableFolder(int a_folder) { return ::openat(a_folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

// Removes the temporary files of saves of a_target whose writer is gone:
// a live writer holds a lock on its file from before the file has its name
// until the file is in place.
void removeLeftovers(const ReplaceTarget& a_target)
{
    const std::string prefix = a_target.name + kTempMark;
    const int fd = readableFolder(a_target.folder);
    DIR* listing = fd < 0 ? nullptr : ::fdopendir(fd);
    if (!listing) {
        if (fd >= 0)
            ::close(fd);
        return;
    }
    while (struct dirent* entry = ::readdir(listing)) {
        std::string name = entry->d_name;
        if (name.size() != prefix.size() + kTempRandom || name.compare(0, prefix.size(), prefix) != 0)
            continue;
        int file = ::openat(a_target.folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (file < 0)
            continue;
        // Still under that name once locked: another clean-up may have
        // removed it meanwhile, and a new save taken the name.
        struct stat opened, named;
        if (::fstat(file, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_uid == ::geteuid() &&
            ::flock(file, LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(a_target.folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && sameObject(opened, named))
            ::unlinkat(a_target.folder, name.c_str(), 0);
        ::close(file);
    }
    ::closedir(listing);
}

// The mode and owner a new version gets. Never wider than the umask allows,
// also when the old file was. A file for secrets keeps the 0600 it was made
// with (widened even for a moment, another user could open it and read what
// is written later) and stays the process's own: the old file may have been
// made by another user in a folder that user can write. So does a file made
// with the mode its caller asked for: widened, or given to the old file's
// owner, it could be opened for writing by someone that mode leaves out,
// whose descriptor would outlive any later chmod.
void giveModeAndOwner(int a_fd, const ReplaceTarget& a_target, bool a_ownerOnly)
{
    if (a_ownerOnly) {
        (void)::fchmod(a_fd, 0600);
        return;
    }
    if (a_target.mode != 0)
        return;
    struct stat st;
    if (::fstatat(a_target.folder, a_target.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        (void)::fchmod(a_fd, st.st_mode & 07777 & ~currentUmask());
        (void)!::fchown(a_fd, st.st_uid, st.st_gid);  // only root can; others keep their own
    } else {
        (void)::fchmod(a_fd, 0666 & ~currentUmask());
    }
}

// The mode a new file is made with: the one its caller asked for (within
// the umask), else 0600 until it is set up.
mode_t madeWith(const ReplaceTarget& a_target, bool a_ownerOnly)
{
    return a_target.mode != 0 && !a_ownerOnly ? a_target.mode : 0600;
}

// A free name of the temporary pattern of a_target; false when no random
// bytes came.
bool tempName(const ReplaceTarget& a_target, std::string& a_name)
{
    std::string part;
    if (!randomNamePart(kTempRandom, part))
        return false;
    a_name = a_target.name + kTempMark + part;
    return true;
}

// Gives the unnamed file a_fd a free name of the temporary pattern of a_target.
bool linkUnnamed(int a_fd, const ReplaceTarget& a_target, std::string& a_name)
{
    const std::string self = "/proc/self/fd/" + std::to_string(a_fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name;
        if (!tempName(a_target, name))
            return false;
        if (::linkat(AT_FDCWD, self.c_str(), a_target.folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            a_name = name;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

// Locks the unnamed file a_fd and gives it its name only once locked and
// set up, so no other save's clean-up ever sees it unlocked; -1 (a_fd
// closed) where the file system or a missing /proc cannot do that.
int nameUnnamed(int a_fd, const ReplaceTarget& a_target, std::string& a_name, bool a_ownerOnly)
{
    if (::flock(a_fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(a_fd);
        return -1;
    }
    giveModeAndOwner(a_fd, a_target, a_ownerOnly);
    if (!linkUnnamed(a_fd, a_target, a_name)) {
        ::close(a_fd);
        return -1;
    }
    return a_fd;
}

// Elsewhere the name comes first, and another save's clean-up may take the
// file before it is locked: once locked it must still hold its name, or it
// is made anew.
int createNamedFirst(const ReplaceTarget& a_target, std::string& a_name, bool a_ownerOnly)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name;
        if (!tempName(a_target, name))
            return -1;
        int fd = ::openat(a_target.folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          madeWith(a_target, a_ownerOnly));
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0)
            return -1;
        // A file system without locks leaves it unlocked: there no
        // clean-up can lock, so none removes anything.
        bool taken = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        struct stat made, named;
        if (!taken && ::fstat(fd, &made) == 0 &&
            ::fstatat(a_target.folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && sameObject(made, named)) {
            giveModeAndOwner(fd, a_target, a_ownerOnly);
            a_name = name;
            return fd;
        }
        ::close(fd);  // not ours to remove: the clean-up that took it does
    }
    errno = EAGAIN;
    return -1;
}

} // namespace

bool randomNamePart(size_t a_count, std::string& a_out)
{
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::vector<unsigned char> random(a_count);
    if (::getrandom(random.data(), random.size(), GRND_NONBLOCK) != static_cast<ssize_t>(random.size()))
        return false;
    a_out.clear();
    for (unsigned char byte : random)
        a_out += kLetters[byte % (sizeof(kLetters) - 1)];
    return true;
}

FILE* FileReplaceIO::createTemp(const ReplaceTarget& a_target, std::string& a_tempPath, bool a_ownerOnly,
                                int& a_lock)
{
    a_lock = -1;
    std::string name;
    int fd = createUnnamed(a_target.folder, madeWith(a_target, a_ownerOnly));
    if (fd >= 0)
        fd = nameUnnamed(fd, a_target, name, a_ownerOnly);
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
        ::unlinkat(a_target.folder, name.c_str(), 0);
        ::close(fd);
        if (a_lock >= 0)
            ::close(a_lock);
        a_lock = -1;
        errno = saved;
        return nullptr;
    }
    a_tempPath = below(folderOf(a_target.path), name);
    return stream;
}

int FileReplaceIO::createUnnamed(int a_folder, mode_t a_mode)
{
    return ::openat(a_folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, a_mode);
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

bool FileReplaceIO::replace(const ReplaceTarget& a_target, const std::string& a_tempPath)
{
    if (::renameat(a_target.folder, nameOf(a_tempPath).c_str(), a_target.folder, a_target.name.c_str()) != 0)
        return false;
    // The new name lives in the folder: sync it too, or a crash may bring the
    // old file back. The file is in place either way, so this cannot fail the save.
    int fd = readableFolder(a_target.folder);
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

KxReplaceFile::KxReplaceFile(std::string a_target, bool a_ownerOnly, bool a_stateFile, mode_t a_mode)
    : m_target(std::move(a_target)), m_ownerOnly(a_ownerOnly), m_stateFile(a_stateFile), m_mode(a_mode)
{
}

KxReplaceFile::KxReplaceFile(int a_folder, const std::string& a_folderPath, std::string a_name, bool a_ownerOnly,
                             bool a_stateFile, mode_t a_mode)
    : m_target(std::move(a_name)), m_folderGiven(true), m_given(::fcntl(a_folder, F_DUPFD_CLOEXEC, 0)),
      m_givenPath(a_folderPath), m_ownerOnly(a_ownerOnly), m_stateFile(a_stateFile), m_mode(a_mode)
{
}

KxReplaceFile::~KxReplaceFile() { discard(); }

// For a state file, whether its folder a_folder may hold one and what
// stands at its path a_path (a_object, none when nothing) may be replaced:
// 0, or EPERM with m_why.
int KxReplaceFile::judge(int a_folder, const std::string& a_path, const struct stat* a_object)
{
    if (!m_stateFile)
        return 0;
    struct stat folder;
    std::string refusal =
        ::fstat(a_folder, &folder) != 0 ? std::string("unreadable") : stateFolderRefusal(a_folder, folder);
    if (!refusal.empty())
        m_why = "[" + a_path + "]: in a folder " + refusal;
    else if (a_object && !S_ISREG(a_object->st_mode))
        m_why = "[" + a_path + "]: not a regular file";
    else if (a_object && a_object->st_uid != 0 && a_object->st_uid != ::geteuid())
        m_why = "[" + a_path + "]: owned by another user (uid " + std::to_string(a_object->st_uid) + ")";
    return m_why.empty() ? 0 : EPERM;
}

// Walks to the target's folder, or takes the one given; 0 or an error
// number, with m_why.
int KxReplaceFile::place()
{
    m_why.clear();
    m_folder = WalkFd();
    m_place = ReplaceTarget();
    if (m_folderGiven) {
        if (!m_given)
            return EBADF;
        const std::string path = below(m_givenPath, m_target);
        struct stat object;
        const bool there = ::fstatat(m_given.get(), m_target.c_str(), &object, AT_SYMLINK_NOFOLLOW) == 0;
        if (!there && errno != ENOENT) {
            const int error = errno;
            m_why = "[" + path + "]: " + std::strerror(error);
            return error;
        }
        if (int error = judge(m_given.get(), path, there ? &object : nullptr))
            return error;
        m_folder = WalkFd(::fcntl(m_given.get(), F_DUPFD_CLOEXEC, 0));
        if (!m_folder)
            return errno;
        m_place.folder = m_folder.get();
        m_place.name = m_target;
        m_place.path = path;
        return 0;
    }
    PathWalkOptions options;
    options.followLast = false;
    options.missingLastOk = true;
    WalkedPath walked;
    int error = walkPath(m_target, options, walked, m_why);
    if (error == 0 && walked.object && S_ISLNK(walked.status.st_mode)) {
        // A link planted by another user in a shared folder must not send
        // the save elsewhere (the rule of protected_symlinks).
        if (walked.status.st_uid != ::geteuid()) {
            m_why = "[" + m_target + "]: a link of another user";
            return ELOOP;
        }
        options.followLast = true;
        error = walkPath(m_target, options, walked, m_why);
    }
    if (error != 0)
        return error;
    if ((error = judge(walked.folder.get(), walked.path, walked.object ? &walked.status : nullptr)) != 0)
        return error;
    m_folder = std::move(walked.folder);
    m_place.folder = m_folder.get();
    m_place.name = walked.name;
    m_place.path = walked.path;
    return 0;
}

bool KxReplaceFile::open()
{
    discard();
    if (int error = place()) {
        errno = error;
        return false;
    }
    removeLeftovers(m_place);
    m_place.mode = m_mode;
    // Locked until the file is in place, so that no other save takes it for a leftover.
    m_stream = fileReplaceIO().createTemp(m_place, m_tempPath, m_ownerOnly, m_lockFd);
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
    if (!fileReplaceIO().finish(stream) || !fileReplaceIO().replace(m_place, m_tempPath)) {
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
        ::unlinkat(m_place.folder, nameOf(m_tempPath).c_str(), 0);
        m_tempPath.clear();
    }
    if (m_lockFd >= 0) {
        ::close(m_lockFd);
        m_lockFd = -1;
    }
    errno = saved;
}
