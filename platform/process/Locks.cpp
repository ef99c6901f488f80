#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <new>

#include "EvDebug.h"
#include "FXLockableResource.h"
#include "FXNamedMutex.h"
#include "KXPI_PlatformBase.h"
#include "KxCriticalSection.h"
#include "KxException.h"
#include "platform/Clock.h"
#include "platform/ForkGuard.h"
#include "platform/paths/Acl.h"
#include "platform/paths/PathWalk.h"
#include "platform/paths/StateFile.h"
#include "platform/process/KeptHostLock.h"
#include "platform/settings/ProductFolders.h"

KxCriticalSection::KxCriticalSection()
{
    try {
        m_section = new std::recursive_mutex;
    } catch (const std::bad_alloc&) {
        throw "Not enough memory to initialize KxCriticalSection";
    }
}

KxCriticalSection::~KxCriticalSection()
{
    delete m_section;
    m_section = nullptr;
}

bool KxCriticalSection::enter(bool a_wait)
{
    if (!a_wait)
        return m_section->try_lock();
    m_section->lock();
    return true;
}

void KxCriticalSection::leave() { m_section->unlock(); }

KxCriticalSectionLock::KxCriticalSectionLock(KxCriticalSection* a_section) : m_section(a_section)
{
    if (m_section)
        m_section->enter(true);
}

KxCriticalSectionLock::~KxCriticalSectionLock()
{
    if (m_section)
        m_section->leave();
}

void KxCriticalSectionLock::resetCriticalSection(KxCriticalSection* a_section)
{
    if (m_section)
        m_section->leave();
    m_section = a_section;
    if (m_section)
        m_section->enter(true);
}

FXLockableResource::~FXLockableResource() = default;

void FXLockableResource::SetLockOwner()
{
    m_ownerThreadId = static_cast<uint32_t>(pthread_self());
}

namespace {

// Lock-file names keep letters, digits, '.', '-' and '_'; every other byte
// becomes '%' and two hex digits, so distinct names stay distinct.
std::string fileNameFor(const std::string& a_name)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out = "kxsnap-";
    for (unsigned char c : a_name) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.')
            out += static_cast<char>(c);
        else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out + ".lock";
}

} // namespace

// The default lives under the product's home: lock files must sit in a
// folder that only the product's user and group can write.
std::string lockDirectory()
{
    KXPI_PlatformBase platform;
    KXPlatformInfo info;
    std::string directory;
    if (info.getString(kPlatformSection, "dLockDirectory", directory) && !directory.empty())
        return directory;
    return std::string(platform.getHomeDirectory()) + "/Locks";
}

namespace {

constexpr mode_t kLockFileMode = 0660;
constexpr mode_t kLockFolderMode = 0770;

// Logs the refusal and gives it as the reason of the failed lock.
std::string refuse(const char* a_what, const std::string& a_path,
                   const std::string& a_why = "(writable by others or a link)")
{
    const std::string reason =
        std::string("Lock ") + a_what + " [" + a_path + "] is not a private " + a_what + " of this product " + a_why;
    KxLogWrite(-1, "FXNamedMutex::FXNamedMutex", __LINE__, 0, "%s; refusing it", reason.c_str());
    return reason;
}

std::string notOpened(const std::string& a_path, int a_error)
{
    return "Lock file [" + a_path + "] cannot be opened: " + std::strerror(a_error);
}

std::string notTaken(const std::string& a_path, int a_error)
{
    return "Cannot take the host-wide lock [" + a_path + "]: " + std::strerror(a_error);
}

// The folder, reached by the path walk, is made when missing and a_make.
// One that others could write (where they could swap the lock file), that
// is a link, or that may not hold state files (StateFile.h) is refused.
// Its descriptor (open for reading, so its ACL is read with one call) and
// a_status, or none with a_reason and errno; a missing folder not made
// gives none with no reason.
WalkFd usableFolder(const std::string& a_folder, const std::string& a_path, bool a_make, struct stat& a_status,
                    std::string& a_reason)
{
    PathWalkOptions options;
    options.followLast = false;
    options.readableFolders = true;
    WalkedPath walked;
    std::string why;
    int error = walkPath(a_folder, options, walked, why);
    const bool missing = error == ENOENT;
    if ((missing || error == ENOTDIR) && !a_make) {
        errno = error;
        return WalkFd();
    }
    // A folder moved away again between its making and the walk after it
    // (by another process, or another of our threads making it too) is made
    // again, a few times.
    for (int tries = 0; missing && error == ENOENT && tries < 3; ++tries)
        if ((error = makeFolders(a_folder, 0755, why)) == 0)
            error = walkPath(a_folder, options, walked, why);
    // The set-group-ID bit it inherited stays: what the group's members
    // make in it is the group's.
    if (error == 0 && missing && S_ISDIR(walked.status.st_mode) && walked.status.st_uid == ::geteuid() &&
        chmodFolder(walked.object.get(), kLockFolderMode | (walked.status.st_mode & S_ISGID)) == 0 &&
        ::fstat(walked.object.get(), &walked.status) != 0)
        error = errno;
    if (error != 0) {
        a_reason = notOpened(a_path, error);
        if (error == EACCES)  // the walk's refusal says which step
            KxLogWrite(-1, "FXNamedMutex::FXNamedMutex", __LINE__, 0, "%s", why.c_str());
        errno = error;
        return WalkFd();
    }
    const struct stat& status = walked.status;
    std::string refusal;
    if (!S_ISDIR(status.st_mode) || (status.st_mode & S_IWOTH))
        a_reason = refuse("folder", a_folder);
    else if (!(refusal = stateFolderRefusal(walked.object.get(), status, StateSharing::kGroup)).empty())
        a_reason = refuse("folder", a_folder, "(" + refusal + ")");
    if (!a_reason.empty()) {
        errno = EPERM;
        return WalkFd();
    }
    a_status = status;
    return std::move(walked.object);
}

// Holds a pthread mutex for its scope.
class Held {
public:
    explicit Held(pthread_mutex_t& a_mutex) : m_mutex(a_mutex) { ::pthread_mutex_lock(&m_mutex); }
    ~Held() { ::pthread_mutex_unlock(&m_mutex); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

private:
    pthread_mutex_t& m_mutex;
};

// The lock folder a walk last reached, kept open for the process's life, so
// that every named mutex built does not walk to it again: at each use the
// kept folder is judged again from its own status, as usableFolder judges
// it, and must still be the folder the lock folder's path names. Only what
// the walk judged is ever used; the path is looked up only to compare.
class KeptFolder {
public:
    // A descriptor of the kept folder with a_status, when it is a_folder's
    // and still passes; none otherwise.
    WalkFd take(const std::string& a_folder, struct stat& a_status)
    {
        Held held(m_mutex);
        struct stat named;
        if (m_fd < 0 || m_path != a_folder || ::fstat(m_fd, &a_status) != 0 || !S_ISDIR(a_status.st_mode) ||
            (a_status.st_mode & S_IWOTH) || !stateFolderRefusal(m_fd, a_status, StateSharing::kGroup).empty() ||
            ::fstatat(AT_FDCWD, a_folder.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            named.st_dev != a_status.st_dev || named.st_ino != a_status.st_ino)
            return WalkFd();
        return WalkFd(::fcntl(m_fd, F_DUPFD_CLOEXEC, 0));
    }
    // Keeps a copy of a_fd, a_folder's descriptor as usableFolder gave it.
    void keep(const std::string& a_folder, int a_fd)
    {
        Held held(m_mutex);
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = ::fcntl(a_fd, F_DUPFD_CLOEXEC, 0);
        m_path = a_folder;
    }

    // A holder that is gone in a child made by fork would keep the mutex.
    static void afterFork();

private:
    pthread_mutex_t m_mutex = PTHREAD_MUTEX_INITIALIZER;
    std::string m_path;
    int m_fd = -1;
};

// Set once the kept folder is made: a child made by fork renews only one
// that is there, since making it there would allocate, and another thread
// may have held the allocator's locks at the fork.
std::atomic<KeptFolder*> g_keptFolder{nullptr};

KeptFolder& keptFolder()
{
    static KeptFolder* s_kept = [] {
        KeptFolder* kept = new KeptFolder;
        g_keptFolder.store(kept);
        return kept;
    }();
    return *s_kept;
}

void KeptFolder::afterFork()
{
    if (KeptFolder* kept = g_keptFolder.load())
        ::pthread_mutex_init(&kept->m_mutex, nullptr);
}

// Anyone with a descriptor of a lock file can hold its lock and keep every
// holder out. One this process cannot narrow (another user's) is refused
// where others may open it, by its mode or by an ACL entry naming another
// user or group, and reach it, others being able to search its folder.
std::string othersMayHoldLock(int a_file, const struct stat& a_fileStatus, int a_folder,
                              const struct stat& a_folderStatus)
{
    if (a_fileStatus.st_uid == ::geteuid())
        return "";
    if (!(a_folderStatus.st_mode & S_IXOTH) && !aclLetsOthers(a_folder, a_folderStatus, a_folderStatus.st_gid, 01))
        return "";
    if (!(a_fileStatus.st_mode & (S_IROTH | S_IWOTH)) &&
        !aclLetsOthers(a_file, a_fileStatus, a_fileStatus.st_gid, 06))
        return "";
    return "another user's file that others may open, in a folder others may search";
}

const RenewedAfterFork g_keptFolderRenewed(ForkLock::kKeptLockFolder, &KeptFolder::afterFork);

// Read-only is enough for flock. A lock file is a state file (StateFile.h),
// shared with the folder's group: anything but a regular file of root, ours
// or a member's is refused unopened, so a FIFO planted there never holds
// the lock's maker. A new file is 0660 whatever the umask, so every process
// of the product's user and group shares it and no one else can open it; an
// older file of ours that others can open is narrowed. a_reason says why no
// file came back; a missing folder that a_make does not make is no failure
// (no reason). With a_folderOut, the folder's descriptor is handed back too.
int openLockFile(const std::string& a_folder, const std::string& a_path, bool a_make, std::string& a_reason,
                 WalkFd* a_folderOut = nullptr)
{
    struct stat folderStatus;
    WalkFd folder = keptFolder().take(a_folder, folderStatus);
    if (!folder) {
        folder = usableFolder(a_folder, a_path, a_make, folderStatus, a_reason);
        if (!folder)
            return -1;
        keptFolder().keep(a_folder, folder.get());
    }
    StateFile file;
    std::string why;
    const int error = openStateFileInJudgedFolder(folder.get(), a_folder, folderStatus,
                                                  a_path.substr(a_path.rfind('/') + 1), O_RDONLY | O_CREAT,
                                                  kLockFileMode, file, why, StateSharing::kGroup);
    if (error == EPERM || error == ELOOP) {
        const bool othersWrite = S_ISLNK(file.status.st_mode) || (file.status.st_mode & S_IWOTH);
        a_reason = othersWrite ? refuse("file", a_path) : refuse("file", a_path, "(" + file.reason + ")");
        errno = EPERM;
        return -1;
    }
    if (error != 0) {
        a_reason = notOpened(a_path, error);
        errno = error;
        return -1;
    }
    const int fd = file.fd.get();
    struct stat& st = file.status;
    if ((st.st_mode & 07) && st.st_uid == ::geteuid()) {
        (void)::fchmod(fd, kLockFileMode);
        if (::fstat(fd, &st) != 0)
            st.st_mode |= S_IWOTH;  // unknown: refused below
    }
    if (st.st_mode & S_IWOTH) {
        a_reason = refuse("file", a_path);
        errno = EPERM;
        return -1;
    }
    const std::string held = othersMayHoldLock(fd, st, folder.get(), folderStatus);
    if (!held.empty()) {
        a_reason = refuse("file", a_path, "(" + held + ")");
        errno = EPERM;
        return -1;
    }
    if (a_folderOut)
        *a_folderOut = std::move(folder);
    return file.fd.release();
}

// openLockFile with the failure logged as the named mutex logs it.
int openLogged(const std::string& a_folder, const std::string& a_path, bool a_make, std::string& a_reason,
               WalkFd* a_folderOut = nullptr)
{
    const int fd = openLockFile(a_folder, a_path, a_make, a_reason, a_folderOut);
    if (fd < 0 && !a_reason.empty()) {
        const int error = errno;
        KxLogWrite(-1, "FXNamedMutex::FXNamedMutex", __LINE__, 0, "Cannot open lock file [%s] errno [%d]",
                   a_path.c_str(), error);
        errno = error;
    }
    return fd;
}

// How often a timed try looks at a lock that another process holds.
constexpr long long kPollMilliseconds = 10;
constexpr const char* kTimedOut = "Timed out";

} // namespace

FXNamedMutex::FXNamedMutex(const std::string& a_name) : m_folder(lockDirectory())
{
    m_path = m_folder + "/" + fileNameFor(a_name);
    // A missing folder is made at the first lock, not by every object built.
    std::string reason;
    m_fd = openLogged(m_folder, m_path, false, reason);
    if (m_fd < 0 && !reason.empty())
        setErrorText(std::move(reason));
}

bool FXNamedMutex::openFile()
{
    if (m_fd < 0) {
        std::string reason;
        m_fd = openLogged(m_folder, m_path, true, reason);
        if (m_fd < 0) {
            int error = errno;
            setErrorText(std::move(reason));
            errno = error;
        }
    }
    return m_fd >= 0;
}

std::string FXNamedMutex::getErrorText() const
{
    std::lock_guard<std::mutex> lock(m_errorMutex);
    return m_errorText;
}

void FXNamedMutex::setErrorText(std::string a_text)
{
    std::lock_guard<std::mutex> lock(m_errorMutex);
    m_errorText = std::move(a_text);
}

FXNamedMutex::~FXNamedMutex()
{
    if (m_fd >= 0)
        ::close(m_fd);  // also drops a lock still held
}

bool FXNamedMutex::lockFile(bool a_wait)
{
    if (!openFile())
        return false;
    int rc;
    do
        rc = ::flock(m_fd, LOCK_EX | (a_wait ? 0 : LOCK_NB));
    while (rc != 0 && errno == EINTR);
    if (rc != 0 && errno != EWOULDBLOCK) {
        int error = errno;
        setErrorText("Lock file [" + m_path + "] cannot be locked: " + std::strerror(error));
        errno = error;
    }
    return rc == 0;
}

void FXNamedMutex::Lock()
{
    m_threads.lock();
    if (m_lockCount == 0 && !lockFile(true)) {
        // Going on unlocked would let the guarded work run beside another holder.
        int error = errno;
        m_threads.unlock();
        KxLogWrite(-1, "FXNamedMutex::Lock", __LINE__, 0, "Cannot lock [%s] errno [%d]", m_path.c_str(), error);
        throw KxException("void FXNamedMutex::Lock()", notTaken(m_path, error), __FILE__, __LINE__, error);
    }
    ++m_lockCount;
    SetLockOwner();
}

bool FXNamedMutex::TryLock() { return lockFor(1); }

bool FXNamedMutex::TryLock(CTimeInterval a_wait) { return lockFor(a_wait.AsMilliseconds()); }

bool FXNamedMutex::lockFor(long long a_milliseconds)
{
    Clock& clock = platformClock();
    const auto wait = std::chrono::milliseconds(a_milliseconds > 0 ? a_milliseconds : 0);
    const auto deadline = deadlineAfter(clock.now(), wait);
    while (!m_threads.try_lock()) {
        if (clock.now() >= deadline) {
            setErrorText(kTimedOut);
            return false;
        }
        clock.sleep(std::chrono::milliseconds(1));
    }
    if (m_lockCount == 0) {
        while (!lockFile(false)) {
            const bool held = m_fd >= 0 && errno == EWOULDBLOCK;  // by another holder
            if (!held || clock.now() >= deadline) {
                if (held)
                    setErrorText(kTimedOut);
                m_threads.unlock();
                return false;
            }
            clock.sleep(std::chrono::milliseconds(kPollMilliseconds));
        }
    }
    ++m_lockCount;
    SetLockOwner();
    return true;
}

void FXNamedMutex::Unlock()
{
    // Only the holder may give a level back; anyone else has nothing to unlock.
    if (!m_threads.try_lock())
        return;
    if (m_lockCount == 0) {
        m_threads.unlock();
        return;
    }
    if (m_lockCount == 1) {
        ClearLockOwner();
        ::flock(m_fd, LOCK_UN);
    }
    --m_lockCount;
    m_threads.unlock();  // the level just given back
    m_threads.unlock();  // the try_lock above
}

namespace {

std::atomic<KeptHostLock*> s_keptLocks{nullptr};
const RenewedAfterFork s_keptLocksRenewed(ForkLock::kKeptHostLocks, &KeptHostLock::forgetAfterFork);

} // namespace

KeptHostLock::KeptHostLock(const std::string& a_name) : m_name(a_name)
{
    m_next = s_keptLocks.load();
    while (!s_keptLocks.compare_exchange_weak(m_next, this)) {
    }
}

// The child has only the thread that forked: a holder that is gone there
// would keep m_threads forever, and the parent's open file would let the
// child pass the parent's flock. So the child starts afresh.
void KeptHostLock::forgetAfterFork()
{
    for (KeptHostLock* kept = s_keptLocks.load(); kept; kept = kept->m_next) {
        kept->drop();
        ::pthread_mutex_init(&kept->m_threads, nullptr);
    }
}

void KeptHostLock::drop()
{
    for (int* fd : {&m_fd, &m_folderFd}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

// Whether the held file is still the lock: linked at the lock path, and one
// the opener would take as it stands, its owner judged as the opener judges
// it (a file of ours that others can open it narrows first, so that is
// opened anew too).
bool KeptHostLock::stillTheLock() const
{
    // Its folder first, judged as the opener judges it and still the one
    // the lock folder's path names: in one others could write, the lock
    // path could name another file by now.
    struct stat folder, atPath, own, named;
    if (::fstat(m_folderFd, &folder) != 0 || !S_ISDIR(folder.st_mode) || (folder.st_mode & S_IWOTH) ||
        !stateFolderRefusal(m_folderFd, folder, StateSharing::kGroup).empty() ||
        ::fstatat(AT_FDCWD, m_folder.c_str(), &atPath, AT_SYMLINK_NOFOLLOW) != 0 ||
        atPath.st_dev != folder.st_dev || atPath.st_ino != folder.st_ino)
        return false;
    if (::fstat(m_fd, &own) != 0 || !S_ISREG(own.st_mode) || own.st_nlink != 1 || (own.st_mode & S_IWOTH) ||
        !stateFileOwnerAccepted(own, m_folderFd, StateSharing::kGroup) ||
        ((own.st_mode & 07) && own.st_uid == ::geteuid()) || !othersMayHoldLock(m_fd, own, m_folderFd, folder).empty())
        return false;
    const std::string name = m_path.substr(m_path.rfind('/') + 1);
    return ::fstatat(m_folderFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == own.st_dev &&
           named.st_ino == own.st_ino;
}

int KeptHostLock::lock(std::string& a_why)
{
    const std::string folder = lockDirectory();
    ::pthread_mutex_lock(&m_threads);
    if (folder != m_folder || m_path.empty()) {
        drop();
        m_folder = folder;
        m_path = folder + "/" + fileNameFor(m_name);
    }
    int error = EAGAIN;
    // Judged once locked: a file swapped in before that is seen, and the
    // lock is taken again on the file the path names.
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::string reason;
        if (m_fd < 0) {
            WalkFd folder;
            if ((m_fd = openLogged(m_folder, m_path, true, reason, &folder)) < 0) {
                error = errno;
                if (error == ESTALE)
                    continue;  // removed or replaced while it was opened: open what stands there now
                break;
            }
            m_folderFd = folder.release();
        }
        int rc;
        do
            rc = ::flock(m_fd, LOCK_EX);
        while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            error = errno;
            drop();
            break;
        }
        if (stillTheLock())
            return 0;  // m_threads stays held until unlock()
        drop();  // also lets go of the lock on the old file
    }
    KxLogWrite(-1, "FXNamedMutex::Lock", __LINE__, 0, "Cannot lock [%s] errno [%d]", m_path.c_str(), error);
    a_why = notTaken(m_path, error);
    ::pthread_mutex_unlock(&m_threads);
    return error;
}

void KeptHostLock::unlock()
{
    ::flock(m_fd, LOCK_UN);
    ::pthread_mutex_unlock(&m_threads);
}
