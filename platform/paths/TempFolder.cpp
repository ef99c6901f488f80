/*
 * Makes new files and private folders below a folder that isTrustedWorkFolder accepted, working on
 * descriptors and keeping path text for callers and messages. TempFolder::open has to succeed
 * first, since its walk supplies the descriptor and resolved path the rest uses.
 * PrivateTempFolder::make then creates a subfolder and keeps its own hold on the parent, makeFile
 * records what it creates there, and remove uses both to undo the work.
 */
#include "platform/paths/TempFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/paths/ReplaceFile.h"
#include "platform/paths/StateFile.h"
#include "platform/paths/TrustedCode.h"
#include "platform/text/TextFormat.h"

namespace {

constexpr int kNameTries = 100;

std::string below(const std::string& a_folder, const std::string& a_name)
{
    // The root already ends in a slash: "/" and "a" give "/a", while "/tmp" and "a" give "/tmp/a".
    return a_folder == "/" ? "/" + a_name : a_folder + "/" + a_name;
}

bool plainName(const std::string& a_name)
{
    // openat and unlinkat accept relative paths, so a slash or ".." would reach outside the folder
    // held.
    return !a_name.empty() && a_name != "." && a_name != ".." && a_name.find('/') == std::string::npos;
}

// The file is made for a program that is handed its path: a path too long
// for the program to open is never made (it would find nothing there).
int makeFileIn(int a_folder, const std::string& a_folderPath, const std::string& a_name, mode_t a_mode)
{
    if (a_folder < 0 || !plainName(a_name)) {
        errno = a_folder < 0 ? EBADF : EINVAL;
        return -1;
    }
    // PATH_MAX counts the terminating null, so a path of exactly that many characters is already
    // too long.
    if (below(a_folderPath, a_name).size() >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return -1;
    }
    const int fd = ::openat(a_folder, a_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, a_mode);
    // openat lets the umask take bits away (0666 under 022 becomes 0644); fchmod puts the asked
    // mode back.
    if (fd >= 0 && ::fchmod(fd, a_mode) != 0) {
        const int error = errno;
        ::close(fd);
        ::unlinkat(a_folder, a_name.c_str(), 0);
        errno = error;
        return -1;
    }
    return fd;
}

} // namespace

bool TempFolder::open(const std::string& a_path, std::string& a_why)
{
    return isTrustedWorkFolder(a_path, m_walked, a_why);
}

std::string TempFolder::pathOf(const std::string& a_name) const { return below(path(), a_name); }

int TempFolder::makeFile(const std::string& a_name, mode_t a_mode) const
{
    return makeFileIn(fd(), path(), a_name, a_mode);
}

int PrivateTempFolder::make(const TempFolder& a_in, const std::string& a_prefix, std::string& a_why)
{
    // The members describe one folder only, so one from an earlier call goes first.
    remove();
    auto fail = [&](int a_error, const std::string& a_what) {
        a_why = a_what + ": " + errorText(a_error);
        return a_error;
    };
    const std::string pattern = a_in.pathOf(a_prefix + "XXXXXX");
    if (a_in.fd() < 0)
        return fail(EBADF, "[" + pattern + "] cannot be made");
    std::string name;
    // Starting from EEXIST enters the loop; afterwards only a taken name draws another, and any
    // other error ends it.
    int error = EEXIST;
    for (int attempt = 0; attempt < kNameTries && error == EEXIST; ++attempt) {
        std::string part;
        if (!randomNamePart(6, part))
            return fail(errno, "[" + pattern + "] cannot be named");
        name = a_prefix + part;
        error = ::mkdirat(a_in.fd(), name.c_str(), 0700) == 0 ? 0 : errno;
    }
    if (error != 0)
        return fail(error, "[" + pattern + "] cannot be made");
    const std::string path = a_in.pathOf(name);
    WalkFd folder(::openat(a_in.fd(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status;
    // A duplicate of the parent's descriptor, so that remove still works after a_in is gone.
    WalkFd holder;
    if (!folder)
        error = errno;
    else if ((error = chmodFolder(folder.get(), 0700)) == 0 && ::fstat(folder.get(), &status) != 0)
        error = errno;
    else if (error == 0 && status.st_uid != ::geteuid())
        error = EPERM;
    else if (error == 0 && !(holder = WalkFd(::fcntl(a_in.fd(), F_DUPFD_CLOEXEC, 0))))
        error = errno;
    if (error != 0) {
        ::unlinkat(a_in.fd(), name.c_str(), AT_REMOVEDIR);
        return fail(error, "[" + path + "] cannot be made private");
    }
    // Members are set only once every step has succeeded; after a failure m_folder stays empty and
    // remove does nothing.
    m_holder = std::move(holder);
    m_name = name;
    m_status = status;
    m_folder = std::move(folder);
    m_path = path;
    return 0;
}

int PrivateTempFolder::makeFile(const std::string& a_name, mode_t a_mode, std::string& a_why)
{
    const int fd = makeFileIn(m_folder.get(), m_path, a_name, a_mode);
    if (fd < 0) {
        // Building the message may change errno, which the caller reads.
        const int error = errno;
        a_why = "[" + below(m_path, a_name) + "] cannot be made: " + errorText(error);
        errno = error;
        return -1;
    }
    m_files.push_back(a_name);
    return fd;
}

void PrivateTempFolder::remove()
{
    if (!m_folder)
        return;
    // The files go first, as AT_REMOVEDIR takes only an empty folder.
    for (const std::string& file : m_files)
        ::unlinkat(m_folder.get(), file.c_str(), 0);
    struct stat now;
    // Device and inode must match what make recorded; anything else now under that name is left
    // alone.
    if (::fstatat(m_holder.get(), m_name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == m_status.st_dev &&
        now.st_ino == m_status.st_ino)
        ::unlinkat(m_holder.get(), m_name.c_str(), AT_REMOVEDIR);
    m_files.clear();
    // With m_folder empty, a later call, such as the destructor's, returns at once.
    m_folder = WalkFd();
    m_holder = WalkFd();
    m_name.clear();
    m_path.clear();
}
