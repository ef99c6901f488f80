#include "platform/ReplaceFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

namespace {

std::atomic<FileReplaceIO*> g_current{nullptr};

// Replace the file a link points at, not the link itself.
std::string resolveLinks(const std::string& a_target)
{
    char resolved[PATH_MAX];
    struct stat st;
    if (::lstat(a_target.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && ::realpath(a_target.c_str(), resolved))
        return resolved;
    return a_target;
}

} // namespace

FILE* FileReplaceIO::createTemp(const std::string& a_target, std::string& a_tempPath)
{
    std::string pattern = a_target + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (::stat(a_target.c_str(), &st) == 0) {
        (void)::fchmod(fd, st.st_mode & 07777);
        (void)!::fchown(fd, st.st_uid, st.st_gid);  // only root can; others keep their own
    } else {
        (void)::fchmod(fd, 0644);
    }
    FILE* stream = ::fdopen(fd, "w");
    if (!stream) {
        int saved = errno;
        ::close(fd);
        ::unlink(name.data());
        errno = saved;
        return nullptr;
    }
    a_tempPath = name.data();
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
    size_t slash = a_target.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : a_target.substr(0, slash);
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

KxReplaceFile::KxReplaceFile(std::string a_target) : m_target(resolveLinks(a_target)) {}

KxReplaceFile::~KxReplaceFile() { discard(); }

bool KxReplaceFile::open()
{
    discard();
    m_stream = fileReplaceIO().createTemp(m_target, m_tempPath);
    return m_stream != nullptr;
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
    errno = saved;
}
