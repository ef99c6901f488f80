#include "database/RestoreMarks.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "KXPI_PlatformBase.h"
#include "platform/ExtendedAttributes.h"
#include "platform/ReplaceFile.h"
#include "platform/StateFile.h"
#include "platform/TrustedCode.h"

namespace clonecleanup {

const char* const kRestoredAttribute = "trusted.kxsnap.restored";

namespace {

constexpr const char* kMarksFolder = "RestoredData";
constexpr const char* kJobKey = "job=";
constexpr const char* kBornKey = "born=";

std::string marksFolder()
{
    KXPI_PlatformBase platform;
    return std::string(platform.getHomeDirectory()) + "/" + kMarksFolder;
}

// The birth time of the object a_object holds; "" where its file system
// keeps none.
std::string birthOf(int a_object)
{
#ifdef STATX_BTIME
    struct statx birth;
    if (::statx(a_object, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_BTIME, &birth) == 0 &&
        (birth.stx_mask & STATX_BTIME))
        return std::to_string(birth.stx_btime.tv_sec) + "." + std::to_string(birth.stx_btime.tv_nsec);
#endif
    return std::string();
}

// What tells one object from another: its mark's name ("<st_dev>-<st_ino>")
// and its birth time ("" where its file system keeps none).
struct Identity {
    std::string name;
    std::string born;
};

int identify(int a_object, Identity& a_out)
{
    struct stat status;
    if (::fstat(a_object, &status) != 0)
        return errno;
    a_out.name = std::to_string(static_cast<unsigned long long>(status.st_dev)) + "-" +
                 std::to_string(static_cast<unsigned long long>(status.st_ino));
    a_out.born = birthOf(a_object);
    return 0;
}

// A descriptor attribute calls take for the folder a_object holds (an
// O_PATH one is opened again, as the same folder); none for anything but a
// folder.
WalkFd attributeHandle(int a_object)
{
    const int flags = ::fcntl(a_object, F_GETFL);
    if (flags < 0)
        return WalkFd();
    if (!(flags & O_PATH)) {
        struct stat status;
        if (::fstat(a_object, &status) != 0 || !S_ISDIR(status.st_mode))
            return WalkFd();
        return WalkFd(::fcntl(a_object, F_DUPFD_CLOEXEC, 0));
    }
    return WalkFd(::openat(a_object, ".", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The value of the line a_key begins in a_text; false when there is none.
bool valueOf(const std::string& a_text, const std::string& a_key, std::string& a_value)
{
    for (size_t at = 0; at < a_text.size();) {
        const size_t end = a_text.find('\n', at);
        if (end == std::string::npos)
            return false;
        if (a_text.compare(at, a_key.size(), a_key) == 0) {
            a_value = a_text.substr(at + a_key.size(), end - at - a_key.size());
            return true;
        }
        at = end + 1;
    }
    return false;
}

std::string failed(const std::string& a_path, int a_error)
{
    return "[" + a_path + "]: " + std::strerror(a_error);
}

// What a mark file says: its lines before the path, and the path, which
// is last and may hold any byte.
struct MarkText {
    std::string job = "?";
    std::string born;  // "" where it gives none
    std::string path;
};

MarkText readMark(const StateFile& a_mark)
{
    std::string text(2 * PATH_MAX, '\0');
    size_t got = 0;
    while (got < text.size()) {
        const ssize_t part = ::pread(a_mark.fd.get(), &text[got], text.size() - got, static_cast<off_t>(got));
        if (part <= 0)
            break;
        got += static_cast<size_t>(part);
    }
    text.resize(got);
    MarkText mark;
    const size_t path = text.find("\npath=");
    if (path != std::string::npos) {
        mark.path = text.substr(path + 6);
        if (!mark.path.empty() && mark.path.back() == '\n')
            mark.path.pop_back();
        text.resize(path + 1);
    }
    valueOf(text, kJobKey, mark.job);
    valueOf(text, kBornKey, mark.born);
    return mark;
}

// Whether the walk of a_path (a link as its last part not followed, as the
// data path was restored) reaches the object a_status names.
bool leadsTo(const std::string& a_path, const struct stat& a_status)
{
    PathWalkOptions lastAsIs;
    lastAsIs.followLast = false;
    WalkedPath walked;
    std::string why;
    return !a_path.empty() && walkPath(a_path, lastAsIs, walked, why) == 0 && walked.object &&
           walked.status.st_dev == a_status.st_dev && walked.status.st_ino == a_status.st_ino;
}

// Whether a_path, which does not exist, could have been taken away by no
// one but root and us: the nearest folder above it that exists passes the
// trust rule's folder rule (and so do those above that).
bool goneOnlyByUs(std::string a_path, std::string& a_why)
{
    WalkedPath walked;
    int error = ENOENT;
    while (error == ENOENT && a_path != "/") {
        const size_t slash = a_path.find_last_of('/');
        a_path = slash == 0 ? std::string("/") : a_path.substr(0, slash);
        error = walkPath(a_path, {}, walked, a_why);
    }
    return error == 0 && isTrustedWorkFolder(a_path, walked, a_why);
}

// The device and inode a mark's name a_name gives; false for another name.
bool keyOf(const char* a_name, std::pair<unsigned long long, unsigned long long>& a_key)
{
    const char* dash = std::strchr(a_name, '-');
    if (!dash || dash == a_name || !dash[1])
        return false;
    for (const char* at = a_name; *at; ++at)
        if (at != dash && (*at < '0' || *at > '9'))
            return false;
    errno = 0;
    a_key.first = std::strtoull(a_name, nullptr, 10);
    a_key.second = std::strtoull(dash + 1, nullptr, 10);
    return errno == 0;
}

} // namespace

bool markRestored(int a_object, long long a_jobId, const std::string& a_path, std::string& a_why)
{
    Identity restored;
    if (int error = identify(a_object, restored)) {
        a_why = failed(a_path, error);
        return false;
    }
    bool attributed = false;
    if (const WalkFd handle = attributeHandle(a_object))
        attributed = extendedAttributes().set(handle.get(), kRestoredAttribute,
                                              kJobKey + std::to_string(a_jobId) + "\n") == 0;
    const std::string path = marksFolder() + "/" + restored.name;
    if (int error = makeFolders(marksFolder(), 0755, a_why)) {
        if (a_why.empty())
            a_why = failed(marksFolder(), error);
        return attributed;
    }
    KxReplaceFile file(path, false, true);
    if (!file.open()) {
        a_why = file.why().empty() ? failed(path, errno) : file.why();
        return attributed;
    }
    std::string text = kJobKey + std::to_string(a_jobId) + "\n";
    if (!restored.born.empty())
        text += kBornKey + restored.born + "\n";
    text += "path=" + a_path + "\n";
    if (std::fwrite(text.data(), 1, text.size(), file.stream()) != text.size() || !file.commit()) {
        a_why = failed(path, errno);
        return attributed;
    }
    return true;
}

RestoreMark findRestoreMark(int a_object, std::string& a_job, std::string& a_why)
{
    struct stat status;
    if (::fstat(a_object, &status) != 0) {
        a_why = std::string("its status cannot be read: ") + std::strerror(errno);
        return RestoreMark::Unknown;
    }
    return RestoreMarkIndex().judge(a_object, status, a_job, a_why);
}

RestoreMarkIndex::RestoreMarkIndex() : m_path(marksFolder()), m_attributes(extendedAttributes().seesTrusted())
{
    std::string distrust;
    if (!isTrustedWorkFolder(m_path, m_folder, distrust)) {
        std::string why;
        const int error = walkPath(m_path, {}, m_folder, why);
        if (error == ENOENT) {
            if (!goneOnlyByUs(m_path, why))
                m_distrust = why;
            return;
        }
        m_distrust = error != 0 ? why : distrust;
        if (error != 0)
            return;
    }
    WalkFd listed(::openat(m_folder.object.get(), ".", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    DIR* dir = listed ? ::fdopendir(listed.get()) : nullptr;
    if (!dir) {
        if (m_distrust.empty())
            m_distrust = failed(m_path, errno);
        return;
    }
    listed.release();
    std::pair<unsigned long long, unsigned long long> key;
    errno = 0;
    while (struct dirent* entry = ::readdir(dir)) {
        if (keyOf(entry->d_name, key))
            m_devices[key.second].push_back(key.first);
        errno = 0;
    }
    if (errno != 0 && m_distrust.empty())
        m_distrust = failed(m_path, errno);
    ::closedir(dir);
}

RestoreMark RestoreMarkIndex::judge(int a_object, const struct stat& a_status, std::string& a_job,
                                    std::string& a_why) const
{
    // Without CAP_SYS_ADMIN every trusted attribute reads as missing.
    bool noAttribute = false;
    if (m_attributes && a_object >= 0) {
        if (const WalkFd handle = attributeHandle(a_object)) {
            std::string value;
            const int error = extendedAttributes().get(handle.get(), kRestoredAttribute, value);
            if (error == 0) {
                value += "\n";
                if (!valueOf(value, kJobKey, a_job))
                    a_job = "?";
                a_why = std::string("[") + kRestoredAttribute + "]";
                return RestoreMark::Found;
            }
            noAttribute = error == ENODATA;
        }
    }
    std::string unread;
    const auto devices = m_devices.find(static_cast<unsigned long long>(a_status.st_ino));
    if (devices != m_devices.end()) {
        const std::string born = a_object >= 0 ? birthOf(a_object) : std::string();
        const std::string inode = "-" + std::to_string(devices->first);
        for (const unsigned long long device : devices->second) {
            StateFile file;
            std::string why;
            const std::string name = std::to_string(device) + inode;
            const int error = openStateFileAt(m_folder.object.get(), m_folder.path, name, O_RDONLY, 0, file, why);
            if (error == ENOENT)
                continue;
            if (error != 0) {
                unread = why.empty() ? failed(m_folder.path + "/" + name, error) : why;
                continue;
            }
            const MarkText mark = readMark(file);
            // An earlier object of the inode number has another birth time;
            // under another device number, the mark is this object's only
            // where its path still leads here.
            if ((!born.empty() && !mark.born.empty() && mark.born != born) ||
                (device != static_cast<unsigned long long>(a_status.st_dev) && !leadsTo(mark.path, a_status)))
                continue;
            a_job = mark.job;
            a_why = "[" + file.path + "]";
            return RestoreMark::Found;
        }
    }
    if (!unread.empty()) {
        a_why = unread;
        return RestoreMark::Unknown;
    }
    if (noAttribute || m_distrust.empty())
        return RestoreMark::None;
    a_why = m_distrust;
    return RestoreMark::Unknown;
}

} // namespace clonecleanup
