#include "LocalStatus.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "EvDebug.h"
#include "KXPlatformInfo.h"
#include "KxException.h"
#include "MMS2BaseError.h"
#include "osutil/LocalStatusKey.h"
#include "platform/ForkGuard.h"
#include "platform/paths/Acl.h"
#include "platform/paths/PathWalk.h"
#include "platform/paths/RemoveTree.h"
#include "platform/paths/StateFile.h"
#include "platform/process/KeptHostLock.h"

namespace {

constexpr const char* kSetInt = "bool KXSO::LocalStatus::set(KXSO::LocalStatus::Item_t, int, int)";
constexpr const char* kGetInt = "int KXSO::LocalStatus::get(KXSO::LocalStatus::Item_t, int)";
constexpr const char* kSetText = "bool KXSO::LocalStatus::set(KXSO::LocalStatus::Item_t, int, int, const char*)";
constexpr const char* kGetText = "int KXSO::LocalStatus::get(KXSO::LocalStatus::Item_t, int, int, int, char*)";

constexpr const char* kHomeSection = "Pellam/";
constexpr const char* kHomeKey = "dHOME";
// One host-wide lock for the whole store: its operations are a few file calls.
constexpr const char* kStoreLock = "KX_SnapStatus";
constexpr mode_t kFileMode = 0660;
constexpr mode_t kStoreFolderMode = 0770;
constexpr size_t kReadPiece = 1023;

std::string slotName(int a_slot) { return "V" + std::to_string(a_slot); }

[[noreturn]] void failErrno(const char* a_function, int a_error, const std::string& a_what)
{
    throw KxException(a_function, a_what + ": " + std::strerror(a_error), __FILE__, __LINE__, a_error);
}

// The store's host-wide lock, its file kept open for the process's life.
KeptHostLock& storeLock()
{
    static KeptHostLock* s_lock = new KeptHostLock(kStoreLock);
    return *s_lock;
}

// Holds the store's host-wide lock; a lock that cannot be taken fails the
// operation instead of letting it run beside another writer.
class StoreLock {
public:
    explicit StoreLock(const char* a_function)
    {
        std::string why;
        if (int error = storeLock().lock(why))
            throw KxException(a_function, why, __FILE__, __LINE__, error);
    }
    ~StoreLock() { storeLock().unlock(); }
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;
};

// The names of the entries of the folder a_folder holds open for reading
// whose names match a_pattern. Read straight from the folder's descriptor:
// a directory stream of its own would cost an opening and its checks.
std::vector<std::string> list(const char* a_function, int a_folder, const std::string& a_path, const char* a_pattern)
{
    if (::lseek(a_folder, 0, SEEK_SET) != 0)
        failErrno(a_function, errno, "Cannot list [" + a_path + "]");
    std::vector<std::string> names;
    alignas(struct dirent64) char buffer[8192];
    for (;;) {
        const ssize_t got = ::getdents64(a_folder, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            failErrno(a_function, errno, "Cannot list [" + a_path + "]");
        if (got == 0)
            return names;
        for (ssize_t at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
            at += entry->d_reclen;
            if (::fnmatch(a_pattern, entry->d_name, 0) == 0 && std::strcmp(entry->d_name, ".") != 0 &&
                std::strcmp(entry->d_name, "..") != 0)
                names.push_back(entry->d_name);
        }
    }
}

// Entries in a folder every user could write may be anyone's doing, a
// member's file brought in under a name someone else chose among them:
// once the folder is narrowed, what is neither root's nor ours goes, so it
// is never taken for a member's entry.
void removeOthersEntries(const char* a_function, int a_folder, const std::string& a_path)
{
    for (const std::string& name : list(a_function, a_folder, a_path, "*")) {
        struct stat st;
        if (::fstatat(a_folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode) &&
            st.st_uid != 0 && st.st_uid != ::geteuid() && ::unlinkat(a_folder, name.c_str(), 0) != 0 &&
            errno != ENOENT)
            failErrno(a_function, errno, "Cannot remove [" + a_path + "/" + name + "]");
    }
}

// One item's key folder, held open with the folder holding it.
struct KeyFolder {
    WalkFd parent;
    WalkFd folder;  // none when the item has none; open for reading
    struct stat status{};  // the folder's, as judged
    std::string name;
    std::string path;
};

// The store's home as a walk last reached it, kept open between operations
// so that each does not walk from "/" again. Read and changed only by the
// holder of the store's lock.
struct KeptHome {
    std::string setting;  // the path it was reached by
    std::string path;     // resolved
    int fd = -1;          // open for reading
};

// A child made by fork while a thread of its parent changed the kept home
// could find it half changed: the child leaves it alone and keeps a new one.
std::atomic<bool> s_homeForgotten{false};

void forgetKeptHome() { s_homeForgotten.store(true); }

const RenewedAfterFork g_keptHomeRenewed(ForkLock::kKeptStoreHome, &forgetKeptHome);

KeptHome& keptHome()
{
    static KeptHome* s_home = new KeptHome;
    if (s_homeForgotten.exchange(false))
        s_home = new KeptHome;
    return *s_home;
}

// The home a_homePath names, judged as a folder of state files: the kept
// one while it still passes from its own status and the path still names
// it, or else reached by a walk (made first with a_create) and kept. Its
// descriptor stays the kept home's; -1 when it is missing and not made.
int reachHome(const char* a_function, const std::string& a_homePath, bool a_create, struct stat& a_status,
              std::string& a_resolved)
{
    KeptHome& kept = keptHome();
    struct stat named;
    if (kept.fd >= 0 && kept.setting == a_homePath && ::fstat(kept.fd, &a_status) == 0 &&
        S_ISDIR(a_status.st_mode) && stateFolderRefusal(kept.fd, a_status).empty() &&
        ::stat(a_homePath.c_str(), &named) == 0 && named.st_dev == a_status.st_dev &&
        named.st_ino == a_status.st_ino) {
        a_resolved = kept.path;
        return kept.fd;
    }
    std::string why;
    PathWalkOptions options;
    options.readableFolders = true;
    WalkedPath walked;
    int error = walkPath(a_homePath, options, walked, why);
    if (error == ENOENT && a_create) {
        if (int made = makeFolders(a_homePath, 0755, why))
            failErrno(a_function, made, "Cannot create directory " + why);
        error = walkPath(a_homePath, options, walked, why);
    }
    if (error != 0) {
        if (error == ENOENT && !a_create)
            return -1;
        failErrno(a_function, error, "Cannot reach the store's home " + why);
    }
    if (!S_ISDIR(walked.status.st_mode))
        failErrno(a_function, ENOTDIR, "[" + walked.path + "] is not a directory");
    const std::string refusal = stateFolderRefusal(walked.object.get(), walked.status);
    if (!refusal.empty())
        failErrno(a_function, EPERM, "[" + walked.path + "] is " + refusal + "; not a home of the store");
    if (kept.fd >= 0)
        ::close(kept.fd);
    kept.fd = walked.object.release();
    kept.setting = a_homePath;
    kept.path = walked.path;
    a_status = walked.status;
    a_resolved = walked.path;
    return kept.fd;
}

// The key folder, made with a_create. The home is reached by the path walk;
// below it the store's folders are never reached through a link: one
// planted there would send writes anywhere. The home and every folder of
// the store must be able to hold state files (StateFile.h), for reads too:
// what a folder of another user, or one others may write, holds is never
// read; a folder a member of the store's group made is the group's, as its
// entries are. Ours that others may write are narrowed to the product's
// user and group, who share the store, and lose the entries of other
// users. Each folder is reached and judged once.
KeyFolder keyFolder(const char* a_function, const std::string& a_key, bool a_create)
{
    const size_t home = a_key.rfind("/KX_SnapStatus/");
    std::string homePath = a_key.substr(0, home);
    if (homePath.empty())
        homePath = "/";
    KeyFolder key;
    struct stat above;
    const int homeFd = reachHome(a_function, homePath, a_create, above, key.path);
    if (homeFd < 0)
        return KeyFolder();

    // Open for reading, so the ACL is read and the entries listed on it; a
    // link or anything but a folder is not opened.
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int at = homeFd;
    for (size_t start = home + 1; start < a_key.size();) {
        size_t slash = a_key.find('/', start);
        if (slash == std::string::npos)
            slash = a_key.size();
        const std::string name = a_key.substr(start, slash - start);
        start = slash + 1;
        const std::string folder = key.path + (key.path == "/" ? "" : "/") + name;
        WalkFd next(::openat(at, name.c_str(), flags));
        bool made = false;
        if (!next && errno == ENOENT) {
            if (!a_create)
                return KeyFolder();
            made = ::mkdirat(at, name.c_str(), kStoreFolderMode) == 0;
            if (!made && errno != EEXIST)
                failErrno(a_function, errno, "Cannot create directory [" + folder + "]");
            next = WalkFd(::openat(at, name.c_str(), flags));
        }
        if (!next && errno == ENOTDIR) {
            struct stat st;
            const bool link = ::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
            failErrno(a_function, link ? ELOOP : ENOTDIR, "[" + folder + "] is not a directory of the store");
        }
        if (!next)
            failErrno(a_function, errno, "Cannot examine [" + folder + "]");
        struct stat st;
        if (::fstat(next.get(), &st) != 0)
            failErrno(a_function, errno, "Cannot examine [" + folder + "]");
        // The product's processes share the store through its group; a
        // folder anyone may write would let anyone change a job's status.
        // The set-group-ID bit a new folder inherited stays, so what any
        // member makes in it is the group's.
        const bool everyUserWrote = !made && (st.st_mode & S_IWOTH);
        if ((made || everyUserWrote) && st.st_uid == ::geteuid() &&
            chmodFolder(next.get(), made ? kStoreFolderMode | (st.st_mode & S_ISGID) : st.st_mode & 07770) == 0) {
            (void)::fstat(next.get(), &st);
            if (everyUserWrote)
                removeOthersEntries(a_function, next.get(), folder);
        }
        const std::string refusal = stateFolderRefusal(next.get(), st, StateSharing::kGroup, &above);
        if (!refusal.empty())
            failErrno(a_function, EPERM, "[" + folder + "] is " + refusal + "; not a folder of the store");
        key.parent = std::move(key.folder);
        key.folder = std::move(next);
        at = key.folder.get();
        above = st;
        key.status = st;
        key.name = name;
        key.path = folder;
    }
    return key;
}

// An entry the store wrote: a regular file of root, ours or a member of the
// folder's group, who share the store.
bool isStoreFile(int a_folder, const std::string& a_name, struct stat& a_status)
{
    return ::fstatat(a_folder, a_name.c_str(), &a_status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(a_status.st_mode) &&
           stateFileOwnerAccepted(a_status, a_folder, StateSharing::kGroup);
}

// A value entry ("S<n>") the store takes, as a text entry is opened: with
// one name, and a member's only while its ACL lets no one else write it.
// Its value is its name, so nothing else of it is read.
bool isStoreValue(int a_folder, const std::string& a_name)
{
    struct stat st;
    if (!isStoreFile(a_folder, a_name, st) || st.st_nlink != 1)
        return false;
    if (st.st_uid == 0 || st.st_uid == ::geteuid())
        return true;
    // Never waits: a FIFO put there since is opened without a writer.
    WalkFd entry(::openat(a_folder, a_name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    if (!entry)
        entry = WalkFd(::openat(a_folder, a_name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat opened;
    return entry && ::fstat(entry.get(), &opened) == 0 && opened.st_dev == st.st_dev && opened.st_ino == st.st_ino &&
           opened.st_nlink == 1 && !aclLetsOthersWrite(entry.get(), opened, opened.st_gid);
}

// The number of an "S<n>" entry as "S%d" reads it; false for a name
// without one and, with a log line, for one whose number does not fit.
bool entryValue(const std::string& a_key, const std::string& a_name, int& a_value)
{
    const char* digits = a_name.c_str() + 1;
    char* end = nullptr;
    errno = 0;
    long long value = std::strtoll(digits, &end, 10);
    if (end == digits)
        return false;
    if (errno == ERANGE || value < INT_MIN || value > INT_MAX) {
        KxLogWrite(1, kGetInt, __LINE__, 0, "Ignoring status entry [%s%s]: its number does not fit",
                   a_key.c_str(), a_name.c_str());
        return false;
    }
    a_value = static_cast<int>(value);
    return true;
}

// Text writes go to a hidden file beside the slot and take its place by a
// rename, so a crash leaves the old text or the new one. Hidden names never
// match the store's own entries; ones left by a killed writer go with the
// next write, which holds the store's lock and so cannot meet a live one.
void writeText(const KeyFolder& a_key, const std::string& a_slot, const char* a_text)
{
    const int folder = a_key.folder.get();
    for (const std::string& name : list(kSetText, folder, a_key.path, ".V*"))
        ::unlinkat(folder, name.c_str(), 0);
    static std::atomic<unsigned> s_counter{0};
    std::string temp;
    int fd = -1;
    do {
        temp = "." + a_slot + "." + std::to_string(::getpid()) + "." + std::to_string(s_counter++);
        // Owner-only until it has the slot's group (below).
        fd = ::openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode & S_IRWXU);
    } while (fd < 0 && errno == EEXIST);
    if (fd < 0)
        failErrno(kSetText, errno, "Cannot create [" + a_key.path + "/" + temp + "]");
    size_t size = std::strlen(a_text);
    size_t done = 0;
    int error = 0;
    // Its mode and group are the slot's once renamed: every member may read it.
    struct stat made;
    error = ::fstat(fd, &made) != 0 ? errno : shareWithFolderGroup(fd, made, a_key.status.st_gid, kFileMode);
    while (done < size && error == 0) {
        ssize_t wrote = ::write(fd, a_text + done, size - done);
        if (wrote > 0)
            done += static_cast<size_t>(wrote);
        else if (wrote < 0 && errno != EINTR)
            error = errno;
    }
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::renameat(folder, temp.c_str(), folder, a_slot.c_str()) != 0)
        error = errno;
    if (error != 0) {
        ::unlinkat(folder, temp.c_str(), 0);
        failErrno(kSetText, error, "Cannot write [" + a_key.path + "/" + a_slot + "]");
    }
    (void)::fsync(folder);
}

} // namespace

std::string KXSO::getKey(LocalStatus::Item_t a_kind, int a_id, const char* a_function)
{
    KXPlatformInfo info;
    std::string home;
    // Without a home the tree would land at the root of the file system.
    if (!info.getString(kHomeSection, kHomeKey, home) || home.empty())
        throw KxException(a_function,
                          std::string("No home directory is configured (\"") + kHomeKey + "\" of section \"" +
                              kHomeSection + "\"): the local status store cannot be used",
                          __FILE__, __LINE__, MMS2BaseError::kServiceNotConfigured);
    return home + "/KX_SnapStatus/" + std::to_string(static_cast<int>(a_kind)) + "/" + std::to_string(a_id) + "/";
}

bool KXSO::LocalStatus::set(Item_t a_kind, int a_id, int a_value)
{
    std::string key = getKey(a_kind, a_id, kSetInt);
    StoreLock lock(kSetInt);
    if (a_value < 0) {
        KeyFolder folder = keyFolder(kSetInt, key, false);
        return !folder.folder || removeTreeAt(folder.parent.get(), folder.name) == 0;
    }
    KeyFolder folder = keyFolder(kSetInt, key, true);

    // The new value exists before the old ones go, so a crash in between
    // leaves a value rather than none.
    std::string wanted = "S" + std::to_string(a_value);
    StateFile created;
    std::string why;
    if (int error = openStateFileInJudgedFolder(folder.folder.get(), folder.path, folder.status, wanted,
                                                O_WRONLY | O_CREAT | O_TRUNC, kFileMode, created, why,
                                                StateSharing::kGroup))
        failErrno(kSetInt, error, "Cannot create " + why);
    created.fd = WalkFd();
    for (const std::string& name : list(kSetInt, folder.folder.get(), folder.path, "S*"))
        if (name != wanted)
            ::unlinkat(folder.folder.get(), name.c_str(), 0);
    return true;
}

int KXSO::LocalStatus::get(Item_t a_kind, int a_id)
{
    std::string key = getKey(a_kind, a_id, kGetInt);
    StoreLock lock(kGetInt);
    KeyFolder folder = keyFolder(kGetInt, key, false);
    if (!folder.folder)
        return 0;
    int result = 0;
    for (const std::string& name : list(kGetInt, folder.folder.get(), folder.path, "S*")) {
        int value = 0;
        if (isStoreValue(folder.folder.get(), name) && entryValue(key, name, value))
            result = value;
    }
    return result;
}

bool KXSO::LocalStatus::set(Item_t a_kind, int a_id, int a_slot, const char* a_text)
{
    std::string key = getKey(a_kind, a_id, kSetText);
    StoreLock lock(kSetText);
    KeyFolder folder = keyFolder(kSetText, key, true);
    if (!a_text || !*a_text) {
        ::unlinkat(folder.folder.get(), slotName(a_slot).c_str(), 0);
        return true;
    }
    writeText(folder, slotName(a_slot), a_text);
    return true;
}

int KXSO::LocalStatus::get(Item_t a_kind, int a_id, int a_slot, int a_bufferLength, char* a_buffer)
{
    if (!a_buffer || a_bufferLength <= 0)
        return 0;
    a_buffer[0] = '\0';
    std::string key = getKey(a_kind, a_id, kGetText);
    StoreLock lock(kGetText);
    KeyFolder folder = keyFolder(kGetText, key, false);
    const std::string slot = slotName(a_slot);
    struct stat found;
    if (!folder.folder || !isStoreFile(folder.folder.get(), slot, found))
        return 0;

    StateFile file;
    std::string why;
    if (int error = openStateFileInJudgedFolder(folder.folder.get(), folder.path, folder.status, slot, O_RDONLY, 0,
                                                file, why, StateSharing::kGroup))
        failErrno(kGetText, error, "Cannot open " + why);
    if (file.status.st_size >= INT_MAX)  // no int sizes a buffer for it
        failErrno(kGetText, EFBIG, "Cannot read [" + file.path + "]");
    if (file.status.st_size >= a_bufferLength)
        return static_cast<int>(file.status.st_size);

    // Never more than the buffer holds, even if the file grew meanwhile.
    size_t room = static_cast<size_t>(a_bufferLength) - 1;
    size_t used = 0;
    char piece[kReadPiece + 1];
    while (used < room) {
        ssize_t got = ::read(file.fd.get(), piece, kReadPiece);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            failErrno(kGetText, errno, "Cannot read [" + file.path + "]");
        if (got == 0)
            break;
        size_t take = std::min(static_cast<size_t>(got), room - used);
        std::memcpy(a_buffer + used, piece, take);
        used += take;
    }
    a_buffer[used] = '\0';
    return 0;
}
