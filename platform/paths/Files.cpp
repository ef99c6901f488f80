#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CRoDirectory.h"
#include "CRoFile.h"
#include "CRoPath.h"
#include "CRoUTFOSAPI.h"
#include "ComparePath.h"
#include "FXErrorUtil.h"
#include "FXFile.h"
#include "platform/paths/PathWalk.h"
#include "platform/paths/RemoveTree.h"

namespace {

const char* kSource = "Files";

std::string text(const char* a_path) { return a_path ? a_path : ""; }

CRoError failure(const char* a_function, int a_line, int a_errno, const std::string& a_what,
                 const std::string& a_path)
{
    char buffer[256];
    std::string reason = ::strerror_r(a_errno, buffer, sizeof(buffer));
    return FXErrorUtil::ErrorOS(FXCodeLocation(kSource, a_function, a_line), a_errno,
                                a_what + " [" + a_path + "] failed: " + reason);
}

bool empty(const char* a_path) { return !a_path || !*a_path; }

std::string withoutTrailingSlashes(std::string a_path)
{
    while (a_path.size() > 1 && a_path.back() == '/')
        a_path.pop_back();
    return a_path;
}

std::atomic<MountIdReader*> g_mountIds{nullptr};
std::atomic<ListingOrder*> g_listingOrder{nullptr};
std::atomic<ListingFailure*> g_listingFailure{nullptr};

// The mount an entry lies on, as the kernel tells it; -1 where it cannot.
// statx gives it on every file system (Linux 5.8 on); a file handle, where
// the file system has them, carries the same number on older kernels.
int kernelMountId(int a_parent, const char* a_name)
{
#ifdef STATX_MNT_ID
    struct statx status;
    if (::statx(a_parent, a_name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_MNT_ID, &status) == 0 &&
        (status.stx_mask & STATX_MNT_ID))
        return static_cast<int>(status.stx_mnt_id);
#endif
    struct {
        struct file_handle head;
        unsigned char bytes[MAX_HANDLE_SZ];
    } handle;
    handle.head.handle_bytes = MAX_HANDLE_SZ;
    int id = -1;
    return ::name_to_handle_at(a_parent, a_name, &handle.head, &id, 0) == 0 ? id : -1;
}

// The mount an entry lies on; -1 where it cannot be told. A bind mount of
// the same file system keeps the device number: only this differs.
int mountIdOf(int a_parent, const char* a_name)
{
    MountIdReader* reader = g_mountIds.load();
    return reader ? reader->mountId(a_parent, a_name) : kernelMountId(a_parent, a_name);
}

// Keeps the one object a_keep names, wherever it is met.
class KeepOne : public TreeKeeper {
public:
    explicit KeepOne(const struct stat& a_keep) : m_keep(a_keep) {}
    bool keepEntry(const std::string&, const struct stat& a_status) override { return sameObject(a_status, m_keep); }
    bool keepFolder(const std::string&, const struct stat&, int, int) override { return false; }

private:
    const struct stat& m_keep;
};

// What a look could not read, told to its keeper (a removal only answers
// the error): a_what of the entry at a_path (a_status, null where it could
// not be read), with the error a_error where one was given (0: none).
// a_error, else a_otherwise.
int unreadBy(TreeKeeper* a_keeper, bool a_remove, const std::string& a_path, const struct stat* a_status,
             const char* a_what, int a_error, int a_otherwise = EIO)
{
    if (a_keeper && !a_remove) {
        std::string why = a_what;
        if (a_error) {
            char buffer[256];
            why += std::string(": ") + ::strerror_r(a_error, buffer, sizeof(buffer));
        }
        a_keeper->unread(a_path, a_status, why);
    }
    return a_error ? a_error : a_otherwise;
}

// Removes one entry below a_parent; a directory with all it holds, unless
// it or something in it lies on another mount; only the object a_expected
// names, when given. What a_keeper keeps stays, and so do the folders that
// hold it (a_kept then true); a_path is where the entry is, for a_keeper
// (not built without one). With a_remove false, only meets what it would
// remove and asks a_keeper of it, telling it of all it could not read: 0
// where it read all (a folder on another mount set aside), else the first
// error. 0 or an errno.
int removeEntry(int a_parent, const char* a_name, const std::string& a_path, dev_t a_device, int a_mountId,
                const struct stat* a_expected, TreeKeeper* a_keeper, bool& a_kept, bool a_remove = true)
{
    struct stat status;
    if (::fstatat(a_parent, a_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        const int error = errno;
        return error == ENOENT ? 0 : unreadBy(a_keeper, a_remove, a_path, nullptr, "its status cannot be read", error);
    }
    if (a_expected && !sameObject(status, *a_expected)) {
        if (a_keeper && a_remove)
            a_keeper->left(a_path, a_parent, a_name, a_expected, ESTALE);
        // Not what was checked: the removal leaves whatever stands there.
        return a_remove ? ESTALE : 0;
    }
    if (a_keeper && a_keeper->keepEntry(a_path, status)) {
        a_kept = true;
        return 0;
    }
    if (!S_ISDIR(status.st_mode) && !a_remove)
        return 0;
    if (!S_ISDIR(status.st_mode)) {
        if (::unlinkat(a_parent, a_name, 0) == 0 || errno == ENOENT)
            return 0;
        const int error = errno;
        if (a_keeper && error == EISDIR)  // a folder put in its place
            a_keeper->left(a_path, a_parent, a_name, &status, error);
        return error;
    }
    // A folder whose mount cannot be told may be another mount: not entered,
    // and a look has not read it. One gone since it was looked at has no
    // mount to tell.
    errno = 0;
    const int mountId = mountIdOf(a_parent, a_name);
    const int mountError = errno;
    struct stat now;
    if (mountId < 0 && ::fstatat(a_parent, a_name, &now, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
        return 0;
    if (status.st_dev != a_device)
        return a_remove ? EXDEV : 0;
    if (mountId < 0 || a_mountId < 0)
        return a_remove ? EXDEV
                        : unreadBy(a_keeper, a_remove, a_path, &status, "which mount it lies on cannot be told",
                                   mountId < 0 ? mountError : 0, EXDEV);
    if (mountId != a_mountId)
        return a_remove ? EXDEV : 0;
    int fd = ::openat(a_parent, a_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOTDIR) {
        // A file or a link put in its place since it was looked at, which a
        // look does not read.
        if (a_keeper && a_remove)
            a_keeper->left(a_path, a_parent, a_name, &status, ESTALE);
        return a_remove ? ESTALE : 0;
    }
    if (fd < 0) {
        const int error = errno;  // ENOENT: gone meanwhile
        return error == ENOENT ? 0 : unreadBy(a_keeper, a_remove, a_path, &status, "it cannot be opened", error);
    }
    // Only the folder whose mount was read: not one swapped in since.
    struct stat opened;
    const bool known = ::fstat(fd, &opened) == 0;
    if (!known || opened.st_dev != status.st_dev || opened.st_ino != status.st_ino) {
        ::close(fd);
        if (a_keeper && a_remove)
            a_keeper->left(a_path, a_parent, a_name, &status, ESTALE);
        // What the look did not read is the folder that stands there now.
        return unreadBy(a_keeper, a_remove, a_path, known ? &opened : nullptr,
                        "another folder took its place while it was looked at", 0, ESTALE);
    }
    if (a_keeper && a_keeper->keepFolder(a_path, opened, fd, a_parent)) {
        ::close(fd);
        a_kept = true;
        return 0;
    }
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        int error = errno;
        ::close(fd);
        return unreadBy(a_keeper, a_remove, a_path, &opened, "it cannot be listed", error);
    }
    std::vector<std::string> names;
    int result = listingFailure(fd);
    errno = 0;
    while (struct dirent* entry = result ? nullptr : ::readdir(dir)) {
        // A look enters folders alone: what the listing tells is none is passed over.
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0 &&
            (a_remove || entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN))
            names.push_back(entry->d_name);
    }
    if (!result)
        result = errno;
    if (result)
        unreadBy(a_keeper, a_remove, a_path, &opened, "it cannot be listed", result);
    if (ListingOrder* order = g_listingOrder.load())
        order->order(names);
    bool kept = false;
    std::string path;
    for (const std::string& name : names) {
        if (a_keeper)
            path = a_path + "/" + name;
        int error =
            removeEntry(::dirfd(dir), name.c_str(), path, a_device, a_mountId, nullptr, a_keeper, kept, a_remove);
        if (error && !result)
            result = error;
    }
    ::closedir(dir);
    if (!a_remove) {
        if (!result && a_keeper)
            a_keeper->readWhole(a_path, opened);
        return result;
    }
    if (result)
        return result;
    if (kept || (a_keeper && a_keeper->keepEmptied(a_path, opened))) {
        a_kept = true;
        return 0;
    }
    // Emptied, it may have been taken away meanwhile (a restore takes an
    // empty folder away before it puts its saved copy in its place).
    if (::unlinkat(a_parent, a_name, AT_REMOVEDIR) == 0 || errno == ENOENT)
        return 0;
    const int error = errno;
    if (a_keeper && (error == ENOTEMPTY || error == EEXIST || error == ENOTDIR))  // ENOTDIR: a file or link put there
        a_keeper->left(a_path, a_parent, a_name, &opened, error);
    return error;
}

// The parts of a path without empty and "." parts.
std::vector<std::string> partsOf(const std::string& a_path)
{
    std::vector<std::string> parts = pathParts(a_path);
    parts.erase(std::remove(parts.begin(), parts.end(), "."), parts.end());
    return parts;
}

} // namespace

namespace {

// removeTreeAt with the path a_parent and a_name make, for a_keeper.
int removeNamed(int a_parent, const std::string& a_name, const std::string& a_path, const struct stat* a_expected,
                TreeKeeper* a_keeper, bool& a_kept, bool a_remove = true)
{
    a_kept = false;
    if (a_name.empty() || a_name == "." || a_name == ".." || a_name.find('/') != std::string::npos)
        return unreadBy(a_keeper, a_remove, a_path, nullptr, "it is no name of an entry", EINVAL);
    struct stat status;
    if (::fstatat(a_parent, a_name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        const int error = errno;
        return error == ENOENT ? 0 : unreadBy(a_keeper, a_remove, a_path, nullptr, "its status cannot be read", error);
    }
    return removeEntry(a_parent, a_name.c_str(), a_path, status.st_dev, mountIdOf(a_parent, a_name.c_str()),
                       a_expected, a_keeper, a_kept, a_remove);
}

// removeTreeThroughFolders with a_keeper (or none); a_remove as removeEntry.
int removeThroughFolders(const std::string& a_path, const struct stat* a_expected, TreeKeeper* a_keeper,
                         bool& a_kept, bool a_remove = true)
{
    a_kept = false;
    const std::vector<std::string> parts = partsOf(a_path);
    bool plain = !a_path.empty() && a_path[0] == '/' && !parts.empty();
    for (const std::string& part : parts)
        plain = plain && part != "..";
    if (!plain)
        return unreadBy(a_keeper, a_remove, a_path, nullptr, "it is no absolute path without \"..\" parts", EINVAL);
    int folder = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        const int error = errno;
        return unreadBy(a_keeper, a_remove, "/", nullptr, "it cannot be opened", error);
    }
    std::string path;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        const int next = ::openat(folder, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int error = errno;
        ::close(folder);
        path += "/" + parts[i];
        if (next < 0)
            return error == ENOENT ? 0 : unreadBy(a_keeper, a_remove, path, nullptr, "it cannot be opened", error);
        folder = next;
    }
    path += "/" + parts.back();
    const int error = removeNamed(folder, parts.back(), path, a_expected, a_keeper, a_kept, a_remove);
    ::close(folder);
    return error;
}

} // namespace

int removeTreeAt(int a_parent, const std::string& a_name, const struct stat* a_expected, const struct stat* a_keep,
                 bool* a_kept)
{
    bool kept = false;
    int error;
    if (a_keep) {
        KeepOne keeper(*a_keep);
        error = removeNamed(a_parent, a_name, a_name, a_expected, &keeper, kept);
    } else {
        error = removeNamed(a_parent, a_name, std::string(), a_expected, nullptr, kept);
    }
    if (a_kept)
        *a_kept = kept;
    return error;
}

int removeTreeThroughFolders(const std::string& a_path, const struct stat* a_expected, const struct stat* a_keep,
                             bool* a_kept)
{
    bool kept = false;
    int error;
    if (a_keep) {
        KeepOne keeper(*a_keep);
        error = removeThroughFolders(a_path, a_expected, &keeper, kept);
    } else {
        error = removeThroughFolders(a_path, a_expected, nullptr, kept);
    }
    if (a_kept)
        *a_kept = kept;
    return error;
}

int removeTreeThroughFolders(const std::string& a_path, const struct stat* a_expected, TreeKeeper& a_keeper)
{
    bool kept = false;
    return removeThroughFolders(a_path, a_expected, &a_keeper, kept);
}

int lookThroughTree(const std::string& a_path, const struct stat* a_expected, TreeKeeper& a_keeper)
{
    bool kept = false;
    return removeThroughFolders(a_path, a_expected, &a_keeper, kept, false);
}

ScopedMountIdReader::ScopedMountIdReader(MountIdReader& a_reader) : m_previous(g_mountIds.exchange(&a_reader)) {}

ScopedMountIdReader::~ScopedMountIdReader() { g_mountIds.store(m_previous); }

ScopedListingOrder::ScopedListingOrder(ListingOrder& a_order) : m_previous(g_listingOrder.exchange(&a_order)) {}

ScopedListingOrder::~ScopedListingOrder() { g_listingOrder.store(m_previous); }

ScopedListingFailure::ScopedListingFailure(ListingFailure& a_failure)
    : m_previous(g_listingFailure.exchange(&a_failure))
{
}

ScopedListingFailure::~ScopedListingFailure() { g_listingFailure.store(m_previous); }

int listingFailure(int a_folder)
{
    ListingFailure* failure = g_listingFailure.load();
    return failure ? failure->failure(a_folder) : 0;
}


// --- CRoPath and stat_utf ---------------------------------------------------

std::string CRoPath::Append(const std::string& a_directory, const std::string& a_name)
{
    if (a_directory.empty())
        return a_name;
    if (a_directory.back() == '/')
        return a_directory + a_name;
    return a_directory + "/" + a_name;
}

bool CRoPath::IsDirectory(const char* a_path)
{
    struct stat status;
    return !empty(a_path) && ::stat(a_path, &status) == 0 && S_ISDIR(status.st_mode);
}

bool CRoPath::IsFile(const char* a_path)
{
    struct stat status;
    return !empty(a_path) && ::stat(a_path, &status) == 0 && S_ISREG(status.st_mode);
}

bool CRoPath::Exists(const char* a_path)
{
    struct stat status;
    return !empty(a_path) && ::lstat(a_path, &status) == 0;
}

std::string CRoPath::GetParent(const char* a_path)
{
    std::string path = withoutTrailingSlashes(text(a_path));
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return std::string();
    while (slash > 0 && path[slash - 1] == '/')
        --slash;
    return path.substr(0, slash);
}

bool CRoPath::IsMountPoint(const char* a_path)
{
    std::string path = withoutTrailingSlashes(text(a_path));
    struct stat own;
    struct stat parent;
    if (path.empty() || ::stat(path.c_str(), &own) != 0 || !S_ISDIR(own.st_mode))
        return false;
    std::string above = path + "/..";
    if (::stat(above.c_str(), &parent) != 0)
        return false;
    if (own.st_dev != parent.st_dev || own.st_ino == parent.st_ino)
        return true;
    int ownId = mountIdOf(AT_FDCWD, path.c_str());
    int parentId = mountIdOf(AT_FDCWD, above.c_str());
    return ownId != -1 && parentId != -1 && ownId != parentId;
}

namespace {

bool systemPathText(const std::string& a_path)
{
    static const char* const kSystem[] = {"/", "/bin", "/boot", "/dev", "/etc", "/lib", "/lib32", "/lib64",
                                          "/proc", "/root", "/run", "/sbin", "/sys", "/usr", "/var"};
    static const char* const kBelow[] = {"/proc", "/sys", "/dev"};
    const std::string path = withoutTrailingSlashes(a_path);
    for (const char* system : kSystem)
        if (path == system)
            return true;
    for (const char* below : kBelow)
        if (ComparePath::Check(below, path.c_str()) == ComparePath::kBelow)
            return true;
    return false;
}

// An absolute path with its "." and ".." parts applied as the text says.
std::string lexicallyNormal(const std::string& a_path)
{
    std::vector<std::string> kept;
    for (const std::string& part : partsOf(a_path)) {
        if (part != "..")
            kept.push_back(part);
        else if (!kept.empty())
            kept.pop_back();
    }
    std::string out;
    for (const std::string& part : kept)
        out += "/" + part;
    return out.empty() ? "/" : out;
}

} // namespace

bool CRoPath::IsSystemPath() const
{
    const std::string path = withoutTrailingSlashes(m_path);
    if (systemPathText(path))
        return true;
    if (path.empty() || path[0] != '/')
        return false;
    // A link or ".." may lead into a system folder: the deepest part of the
    // path that exists, resolved, followed by the rest.
    std::string head = path, rest;
    for (;;) {
        char real[PATH_MAX];
        if (::realpath(head.c_str(), real))
            return systemPathText(lexicallyNormal(real + rest));
        const size_t slash = head.find_last_of('/');
        if (slash == std::string::npos || slash == 0)
            return systemPathText(lexicallyNormal(path));
        rest = head.substr(slash) + rest;
        head.erase(slash);
    }
}

int stat_utf(const char* a_path, struct stat* a_status)
{
    if (empty(a_path) || !a_status) {
        errno = empty(a_path) ? ENOENT : EINVAL;
        return -1;
    }
    return ::stat(a_path, a_status) == 0 ? 0 : -1;
}

// --- ComparePath ------------------------------------------------------------

int ComparePath::Check(const char* a_first, const char* a_second)
{
    if (empty(a_first) || empty(a_second))
        return kDifferent;
    // A relative path never names the same place as an absolute one.
    if ((a_first[0] == '/') != (a_second[0] == '/'))
        return kDifferent;
    std::vector<std::string> first = partsOf(a_first);
    std::vector<std::string> second = partsOf(a_second);
    if (second.size() < first.size())
        return kDifferent;
    for (size_t i = 0; i < first.size(); ++i)
        if (first[i] != second[i])
            return kDifferent;
    return second.size() == first.size() ? kSame : kBelow;
}

std::string ComparePath::Key(const std::string& a_path)
{
    if (a_path.empty())
        return std::string();
    // "/" or "." for the root, then "/" and each part: cutting at the last
    // "/" gives the parent's key.
    std::string key = a_path[0] == '/' ? "/" : ".";
    for (const std::string& part : partsOf(a_path))
        key += "/" + part;
    return key;
}

// --- CRoDirectory -----------------------------------------------------------

CRoDirectory::~CRoDirectory() { Close(); }

CRoError CRoDirectory::Create(const char* a_path)
{
    const char* function = "CRoError CRoDirectory::Create(const char*)";
    if (empty(a_path))
        return failure(function, __LINE__, EINVAL, "Create directory", text(a_path));
    // The parents mostly exist: one mkdir then.
    if (::mkdir(a_path, 0755) == 0)
        return CRoError::Success();
    std::string path = a_path;
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        std::string part = path.substr(0, slash);
        if (!part.empty() && part.back() != '/' && ::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
            return failure(function, __LINE__, errno, "Create directory", part);
        if (slash == std::string::npos)
            break;
    }
    if (!CRoPath::IsDirectory(a_path))
        return failure(function, __LINE__, ENOTDIR, "Create directory", path);
    return CRoError::Success();
}

CRoError CRoDirectory::Create(const char* a_path, bool a_parents)
{
    if (a_parents)
        return Create(a_path);
    if (empty(a_path) || ::mkdir(a_path, 0755) != 0)
        return failure("CRoError CRoDirectory::Create(const char*, bool)", __LINE__, empty(a_path) ? EINVAL : errno,
                       "Create directory", text(a_path));
    return CRoError::Success();
}

CRoError CRoDirectory::Remove(const char* a_path, bool a_recursive, bool)
{
    if (a_recursive)
        return Remove(a_path);
    if (empty(a_path) || ::rmdir(a_path) != 0)
        return failure("CRoError CRoDirectory::Remove(const char*, bool, bool)", __LINE__,
                       empty(a_path) ? ENOENT : errno, "Remove directory", text(a_path));
    return CRoError::Success();
}

bool CRoDirectory::IsEmpty(const char* a_path)
{
    DIR* dir = empty(a_path) ? nullptr : ::opendir(a_path);
    if (!dir)
        return false;
    bool none = true;
    while (struct dirent* entry = ::readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            none = false;
            break;
        }
    ::closedir(dir);
    return none;
}

CRoError CRoDirectory::Remove(const char* a_path)
{
    const char* function = "CRoError CRoDirectory::Remove(const char*)";
    std::string path = withoutTrailingSlashes(text(a_path));
    if (path.empty() || path == "/")
        return failure(function, __LINE__, EINVAL, "Remove directory", path);
    struct stat status;
    if (::lstat(path.c_str(), &status) != 0)
        return failure(function, __LINE__, errno, "Remove directory", path);
    bool kept = false;
    int error = removeEntry(AT_FDCWD, path.c_str(), std::string(), status.st_dev, mountIdOf(AT_FDCWD, path.c_str()),
                            nullptr, nullptr, kept);
    if (error)
        return failure(function, __LINE__, error, "Remove directory", path);
    return CRoError::Success();
}

CRoError CRoDirectory::Open(const char* a_path, const char* a_pattern)
{
    Close();
    m_path = text(a_path);
    m_pattern = text(a_pattern);
    m_dir = empty(a_path) ? nullptr : ::opendir(a_path);
    if (!m_dir)
        return failure("CRoError CRoDirectory::Open(const char*, const char*)", __LINE__,
                       empty(a_path) ? ENOENT : errno, "List directory", m_path);
    return CRoError::Success();
}

CRoError CRoDirectory::Read(SRoDirEntry& a_entry, bool& a_done)
{
    const char* function = "CRoError CRoDirectory::Read(SRoDirEntry&, bool&)";
    a_done = true;
    if (!m_dir)
        return failure(function, __LINE__, EBADF, "Read directory", m_path);
    for (;;) {
        errno = 0;
        struct dirent* entry = ::readdir(m_dir);
        if (!entry) {
            if (errno != 0)
                return failure(function, __LINE__, errno, "Read directory", m_path);
            return CRoError::Success();
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        if (!m_pattern.empty() && ::fnmatch(m_pattern.c_str(), entry->d_name, 0) != 0)
            continue;
        a_entry.m_name = entry->d_name;
        a_done = false;
        return CRoError::Success();
    }
}

void CRoDirectory::Close()
{
    if (m_dir)
        ::closedir(m_dir);
    m_dir = nullptr;
}

// --- CRoFile ----------------------------------------------------------------

CRoFile::~CRoFile() { Close(); }

CRoError CRoFile::Open(const char* a_path, int a_flags, mode_t a_mode)
{
    Close();
    m_path = text(a_path);
    m_fd = empty(a_path) ? -1 : ::open(a_path, a_flags | O_CLOEXEC, a_mode);
    if (m_fd < 0)
        return failure("CRoError CRoFile::Open(const char*, int, mode_t)", __LINE__, empty(a_path) ? ENOENT : errno,
                       "Open file", m_path);
    return CRoError::Success();
}

CRoError CRoFile::Copy(const char* a_source, const char* a_destination, bool a_exclusive)
{
    CRoFile source;
    CRoError result = source.Open(a_source, O_RDONLY | O_NOFOLLOW);
    if (result.IsError())
        return result;
    struct stat status;
    result = source.Stat(status);
    if (result.IsError())
        return result;
    int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | (a_exclusive ? O_EXCL : O_TRUNC);
    CRoFile destination;
    result = destination.Open(a_destination, flags, status.st_mode & 07777);
    if (result.IsError())
        return result;
    char buffer[65536];
    for (;;) {
        size_t got = 0;
        result = source.Read(buffer, sizeof(buffer), got);
        if (result.IsError() || got == 0)
            break;
        result = destination.Write(buffer, got);
        if (result.IsError())
            break;
    }
    if (!result.IsError())
        result = destination.Close();
    if (result.IsError() && a_exclusive)
        ::unlink(a_destination);  // a copy made here, left half written
    return result;
}

CRoError CRoFile::Read(void* a_buffer, size_t a_size, size_t& a_read)
{
    a_read = 0;
    ssize_t got;
    do
        got = ::read(m_fd, a_buffer, a_size);
    while (got < 0 && errno == EINTR);
    if (got < 0)
        return failure("CRoError CRoFile::Read(void*, size_t, size_t&)", __LINE__, errno, "Read file", m_path);
    a_read = static_cast<size_t>(got);
    return CRoError::Success();
}

CRoError CRoFile::Write(const void* a_data, size_t a_size)
{
    const char* bytes = static_cast<const char*>(a_data);
    while (a_size > 0) {
        ssize_t put = ::write(m_fd, bytes, a_size);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return failure("CRoError CRoFile::Write(const void*, size_t)", __LINE__, put < 0 ? errno : EIO,
                           "Write file", m_path);
        bytes += put;
        a_size -= static_cast<size_t>(put);
    }
    return CRoError::Success();
}

CRoError CRoFile::Close()
{
    if (m_fd < 0)
        return CRoError::Success();
    int rc = ::close(m_fd);
    m_fd = -1;
    if (rc != 0 && errno != EINTR)
        return failure("CRoError CRoFile::Close()", __LINE__, errno, "Close file", m_path);
    return CRoError::Success();
}

CRoError CRoFile::Stat(struct stat& a_status)
{
    if (::fstat(m_fd, &a_status) != 0)
        return failure("CRoError CRoFile::Stat(struct stat&)", __LINE__, errno, "Status of file", m_path);
    return CRoError::Success();
}

CRoError CRoFile::Stat(const char* a_path, struct stat& a_status)
{
    if (stat_utf(a_path, &a_status) != 0)
        return failure("CRoError CRoFile::Stat(const char*, struct stat&)", __LINE__, errno, "Status of file",
                       text(a_path));
    return CRoError::Success();
}

// --- CRoUTFOSAPI and FXFile -------------------------------------------------

CRoError CRoUTFOSAPI::creat(const char* a_path, mode_t a_mode)
{
    CRoFile file;
    CRoError error = file.Open(a_path, O_WRONLY | O_CREAT | O_TRUNC, a_mode);
    if (error.IsError())
        return error;
    return file.Close();
}

void CRoUTFOSAPI::sync() { ::sync(); }

CRoError CRoUTFOSAPI::unlink(const char* a_path)
{
    if (empty(a_path) || ::unlink(a_path) != 0)
        return failure("CRoError CRoUTFOSAPI::unlink(const char*)", __LINE__, empty(a_path) ? ENOENT : errno,
                       "Delete file", text(a_path));
    return CRoError::Success();
}

CRoError FXFile::RemoveFolder(const char* a_path, unsigned int)
{
    if (empty(a_path) || ::rmdir(a_path) != 0)
        return failure("CRoError FXFile::RemoveFolder(const char*, unsigned int)", __LINE__,
                       empty(a_path) ? ENOENT : errno, "Remove folder", text(a_path));
    return CRoError::Success();
}
