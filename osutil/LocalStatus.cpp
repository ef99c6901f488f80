#include "LocalStatus.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "CRoDirectory.h"
#include "CRoFile.h"
#include "CRoPath.h"
#include "CRoUTFOSAPI.h"
#include "EvDebug.h"
#include "FXNamedMutex.h"
#include "KXPlatformInfo.h"
#include "KxException.h"
#include "MMS2BaseError.h"
#include "SRoDirEntry.h"
#include "osutil/LocalStatusKey.h"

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

[[noreturn]] void fail(const char* a_function, const CRoError& a_error)
{
    throw KxException(a_function, a_error.AsString(), __FILE__, __LINE__, a_error.GetErrorCode());
}

void check(const char* a_function, const CRoError& a_error)
{
    if (a_error.IsError())
        fail(a_function, a_error);
}

// The names of the entries of a_directory that match a_pattern.
std::vector<std::string> list(const char* a_function, const std::string& a_directory, const char* a_pattern)
{
    CRoDirectory directory;
    check(a_function, directory.Open(a_directory.c_str(), a_pattern));
    std::vector<std::string> names;
    for (;;) {
        SRoDirEntry entry;
        bool done = false;
        check(a_function, directory.Read(entry, done));
        if (done)
            break;
        names.push_back(entry.m_name.str());
    }
    return names;
}

std::string slotName(int a_slot) { return "V" + std::to_string(a_slot); }

[[noreturn]] void failErrno(const char* a_function, int a_error, const std::string& a_what)
{
    throw KxException(a_function, a_what + ": " + std::strerror(a_error), __FILE__, __LINE__, a_error);
}

// Holds the store's host-wide lock; a lock that cannot be taken fails the
// operation instead of letting it run beside another writer.
class StoreLock {
public:
    explicit StoreLock(const char* a_function) : m_mutex(kStoreLock)
    {
        try {
            m_mutex.Lock();
        } catch (const KxException& exc) {
            throw KxException(a_function, exc.getMessage(), __FILE__, __LINE__, exc.getErrno());
        }
    }
    ~StoreLock() { m_mutex.Unlock(); }
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;

private:
    FXNamedMutex m_mutex;
};

// Whether the key folder exists, made with a_create. The folders of the
// store below the home are never reached through a symbolic link: one
// planted there would send writes anywhere.
bool keyFolder(const char* a_function, const std::string& a_key, bool a_create)
{
    size_t home = a_key.rfind("/KX_SnapStatus/");
    std::string homePath = a_key.substr(0, home);
    if (a_create && !homePath.empty() && !CRoPath::IsDirectory(homePath.c_str()))
        check(a_function, CRoDirectory::Create(homePath.c_str()));
    for (size_t slash = a_key.find('/', home + 1); slash != std::string::npos; slash = a_key.find('/', slash + 1)) {
        std::string folder = a_key.substr(0, slash);
        struct stat st;
        if (::lstat(folder.c_str(), &st) != 0) {
            if (errno != ENOENT)
                failErrno(a_function, errno, "Cannot examine [" + folder + "]");
            if (!a_create)
                return false;
            if (::mkdir(folder.c_str(), kStoreFolderMode) == 0)
                (void)::chmod(folder.c_str(), kStoreFolderMode);  // whatever the umask took away
            else if (errno != EEXIST)
                failErrno(a_function, errno, "Cannot create directory [" + folder + "]");
            if (::lstat(folder.c_str(), &st) != 0)
                failErrno(a_function, errno, "Cannot examine [" + folder + "]");
        }
        if (!S_ISDIR(st.st_mode))
            failErrno(a_function, S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR,
                      "[" + folder + "] is not a directory of the store");
        // The product's processes share the store through its group; a
        // folder anyone may write would let anyone change a job's status.
        if (st.st_mode & S_IWOTH) {
            if (st.st_uid != ::geteuid() || ::chmod(folder.c_str(), st.st_mode & 07770) != 0)
                failErrno(a_function, EPERM, "[" + folder + "] is writable by others; not a folder of the store");
        }
    }
    return true;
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
void writeText(const std::string& a_key, const std::string& a_slot, const char* a_text)
{
    for (const std::string& name : list(kSetText, a_key, ".V*"))
        ::unlink((a_key + name).c_str());
    static std::atomic<unsigned> s_counter{0};
    std::string temp;
    int fd = -1;
    do {
        temp = a_key + "." + a_slot + "." + std::to_string(::getpid()) + "." + std::to_string(s_counter++);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode);
    } while (fd < 0 && errno == EEXIST);
    if (fd < 0)
        failErrno(kSetText, errno, "Cannot create [" + temp + "]");
    size_t size = std::strlen(a_text);
    size_t done = 0;
    int error = 0;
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
    if (error == 0 && ::rename(temp.c_str(), (a_key + a_slot).c_str()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(temp.c_str());
        failErrno(kSetText, error, "Cannot write [" + a_key + a_slot + "]");
    }
    int folder = ::open(a_key.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        (void)::fsync(folder);
        ::close(folder);
    }
}

bool isRegularFile(const std::string& a_path)
{
    struct stat st;
    return ::lstat(a_path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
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
        if (!keyFolder(kSetInt, key, false))
            return true;
        return !CRoDirectory::Remove(key.c_str()).IsError();
    }
    keyFolder(kSetInt, key, true);

    // The new value exists before the old ones go, so a crash in between
    // leaves a value rather than none.
    std::string wanted = "S" + std::to_string(a_value);
    CRoFile created;
    check(kSetInt, created.Open((key + wanted).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, kFileMode));
    created.Close();
    for (const std::string& name : list(kSetInt, key, "S*"))
        if (name != wanted)
            CRoUTFOSAPI::unlink((key + name).c_str());
    return true;
}

int KXSO::LocalStatus::get(Item_t a_kind, int a_id)
{
    std::string key = getKey(a_kind, a_id, kGetInt);
    StoreLock lock(kGetInt);
    if (!keyFolder(kGetInt, key, false))
        return 0;
    int result = 0;
    for (const std::string& name : list(kGetInt, key, "S*")) {
        int value = 0;
        if (entryValue(key, name, value))
            result = value;
    }
    return result;
}

bool KXSO::LocalStatus::set(Item_t a_kind, int a_id, int a_slot, const char* a_text)
{
    std::string key = getKey(a_kind, a_id, kSetText);
    StoreLock lock(kSetText);
    keyFolder(kSetText, key, true);
    std::string path = key + slotName(a_slot);
    if (!a_text || !*a_text) {
        CRoUTFOSAPI::unlink(path.c_str());
        return true;
    }
    writeText(key, slotName(a_slot), a_text);
    return true;
}

int KXSO::LocalStatus::get(Item_t a_kind, int a_id, int a_slot, int a_bufferLength, char* a_buffer)
{
    if (!a_buffer || a_bufferLength <= 0)
        return 0;
    a_buffer[0] = '\0';
    std::string key = getKey(a_kind, a_id, kGetText);
    StoreLock lock(kGetText);
    std::string path = key + slotName(a_slot);
    if (!keyFolder(kGetText, key, false) || !isRegularFile(path))
        return 0;

    CRoFile file;
    check(kGetText, file.Open(path.c_str(), O_RDONLY | O_NOFOLLOW));
    struct stat status;
    check(kGetText, file.Stat(status));
    if (status.st_size >= a_bufferLength)
        return static_cast<int>(status.st_size);

    // Never more than the buffer holds, even if the file grew meanwhile.
    size_t room = static_cast<size_t>(a_bufferLength) - 1;
    size_t used = 0;
    char piece[kReadPiece + 1];
    for (;;) {
        size_t got = 0;
        check(kGetText, file.Read(piece, kReadPiece, got));
        if (got == 0)
            break;
        size_t take = std::min(got, room - used);
        std::memcpy(a_buffer + used, piece, take);
        used += take;
        if (used == room)
            break;
    }
    a_buffer[used] = '\0';
    file.Close();
    return 0;
}
