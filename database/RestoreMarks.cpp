#include "database/RestoreMarks.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

// What tells one object from another: its mark's name, its inode and its
// birth time ("" where its file system keeps none).
struct Identity {
    std::string name;
    std::string inode;
    std::string born;
};

int identify(int a_object, Identity& a_out)
{
    struct stat status;
    if (::fstat(a_object, &status) != 0)
        return errno;
    a_out.inode = std::to_string(static_cast<unsigned long long>(status.st_ino));
    a_out.name = std::to_string(static_cast<unsigned long long>(status.st_dev)) + "-" + a_out.inode;
#ifdef STATX_BTIME
    struct statx birth;
    if (::statx(a_object, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_BTIME, &birth) == 0 &&
        (birth.stx_mask & STATX_BTIME))
        a_out.born = std::to_string(birth.stx_btime.tv_sec) + "." + std::to_string(birth.stx_btime.tv_nsec);
#endif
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

// The lines of a mark before its path: the path is there for whoever looks.
std::string headOf(const StateFile& a_mark)
{
    char head[128] = {};
    const ssize_t got = ::pread(a_mark.fd.get(), head, sizeof(head) - 1, 0);
    std::string text(head, got > 0 ? static_cast<size_t>(got) : 0);
    const size_t path = text.find("\npath=");
    if (path != std::string::npos)
        text.resize(path + 1);
    return text;
}

// Whether the mark a_head (a mark's head) may be a_object's: an earlier
// object of the same inode number has another birth time.
bool mayBeOf(const std::string& a_head, const Identity& a_object)
{
    std::string born;
    return !valueOf(a_head, kBornKey, born) || a_object.born.empty() || born == a_object.born;
}

// Whether a_name names a mark of inode a_inode under some device number.
bool marksInode(const std::string& a_name, const std::string& a_inode)
{
    const std::string tail = "-" + a_inode;
    if (a_name.size() <= tail.size() || a_name.compare(a_name.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    for (size_t i = 0; i + tail.size() < a_name.size(); ++i)
        if (a_name[i] < '0' || a_name[i] > '9')
            return false;
    return true;
}

// A mark in the folder a_folder walked to that may be a_object's under the
// device number it had before (a remount, a reboot): its path, or "".
std::string markOnAnotherDevice(const WalkedPath& a_folder, const Identity& a_object)
{
    WalkFd listed(::openat(a_folder.object.get(), ".", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    DIR* dir = listed ? ::fdopendir(listed.get()) : nullptr;
    if (!dir)
        return listed ? a_folder.path : std::string();
    listed.release();
    std::string found;
    while (struct dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == a_object.name || !marksInode(name, a_object.inode))
            continue;
        StateFile mark;
        std::string why;
        if (openStateFileAt(a_folder.object.get(), a_folder.path, name, O_RDONLY, 0, mark, why) != 0 ||
            mayBeOf(headOf(mark), a_object)) {
            found = a_folder.path + "/" + name;
            break;
        }
    }
    ::closedir(dir);
    return found;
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

// What the marks folder says of a_object; a_elsewhere when what keeps it
// from None is a mark that may be its own under an earlier device number.
RestoreMark inMarksFolder(const Identity& a_object, std::string& a_job, std::string& a_why, bool& a_elsewhere)
{
    a_elsewhere = false;
    const std::string path = marksFolder();
    WalkedPath folder;
    std::string distrust;
    const bool trusted = isTrustedWorkFolder(path, folder, distrust);
    if (!trusted) {
        const int error = walkPath(path, {}, folder, a_why);
        if (error == ENOENT)
            return goneOnlyByUs(path, a_why) ? RestoreMark::None : RestoreMark::Unknown;
        if (error != 0)
            return RestoreMark::Unknown;
    }
    StateFile mark;
    std::string why;
    const int error = openStateFileAt(folder.object.get(), folder.path, a_object.name, O_RDONLY, 0, mark, why);
    if (error == 0) {
        const std::string head = headOf(mark);
        if (mayBeOf(head, a_object)) {
            if (!valueOf(head, kJobKey, a_job))
                a_job = "?";
            a_why = "[" + mark.path + "]";
            return RestoreMark::Found;
        }
    } else if (error != ENOENT) {
        a_why = why.empty() ? failed(path, error) : why;
        return RestoreMark::Unknown;
    }
    const std::string other = markOnAnotherDevice(folder, a_object);
    if (!other.empty()) {
        a_elsewhere = true;
        a_why = "[" + other + "] may be its mark under the device number it had before";
        return RestoreMark::Unknown;
    }
    if (!trusted) {
        a_why = distrust;
        return RestoreMark::Unknown;
    }
    return RestoreMark::None;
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
    Identity object;
    if (int error = identify(a_object, object)) {
        a_why = std::string("its status cannot be read: ") + std::strerror(error);
        return RestoreMark::Unknown;
    }
    // Without CAP_SYS_ADMIN every trusted attribute reads as missing.
    bool noAttribute = false;
    ExtendedAttributes& attributes = extendedAttributes();
    if (const WalkFd handle = attributeHandle(a_object)) {
        std::string value;
        const int error = attributes.get(handle.get(), kRestoredAttribute, value);
        if (error == 0) {
            value += "\n";
            if (!valueOf(value, kJobKey, a_job))
                a_job = "?";
            a_why = std::string("[") + kRestoredAttribute + "]";
            return RestoreMark::Found;
        }
        noAttribute = error == ENODATA && attributes.seesTrusted();
    }
    std::string job, why;
    bool elsewhere = false;
    const RestoreMark inFolder = inMarksFolder(object, job, why, elsewhere);
    if (inFolder == RestoreMark::Found) {
        a_job = job;
        a_why = why;
        return inFolder;
    }
    // A folder marked where its attribute could not be set (an earlier
    // release, a run without the capability) has only its file, which a
    // remount may have left under another device number.
    if (noAttribute && !elsewhere)
        return RestoreMark::None;
    a_why = why;
    return inFolder;
}

namespace {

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

size_t RestoreMarkIndex::Hash::operator()(const std::pair<unsigned long long, unsigned long long>& a_key) const
{
    return std::hash<unsigned long long>()(a_key.first * 0x9E3779B97F4A7C15ULL ^ a_key.second);
}

RestoreMarkIndex::RestoreMarkIndex() : m_attributes(extendedAttributes().seesTrusted())
{
    const std::string path = marksFolder();
    std::string why;
    const int error = walkPath(path, {}, m_folder, why);
    if (error == ENOENT)
        return;
    if (error != 0) {
        m_unreadable = why.empty() ? failed(path, error) : why;
        return;
    }
    WalkFd listed(::openat(m_folder.object.get(), ".", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    DIR* dir = listed ? ::fdopendir(listed.get()) : nullptr;
    if (!dir) {
        m_unreadable = failed(path, errno);
        return;
    }
    listed.release();
    std::pair<unsigned long long, unsigned long long> key;
    errno = 0;
    while (struct dirent* entry = ::readdir(dir)) {
        if (keyOf(entry->d_name, key))
            m_names.insert(key);
        errno = 0;
    }
    if (errno != 0)
        m_unreadable = failed(path, errno);
    ::closedir(dir);
}

bool RestoreMarkIndex::marked(int a_folder, const struct stat& a_status, std::string& a_job, std::string& a_why) const
{
    if (m_names.count({static_cast<unsigned long long>(a_status.st_dev),
                       static_cast<unsigned long long>(a_status.st_ino)})) {
        Identity object;
        StateFile mark;
        std::string why;
        if (identify(a_folder, object) == 0 &&
            openStateFileAt(m_folder.object.get(), m_folder.path, object.name, O_RDONLY, 0, mark, why) == 0) {
            const std::string head = headOf(mark);
            if (mayBeOf(head, object)) {
                if (!valueOf(head, kJobKey, a_job))
                    a_job = "?";
                a_why = "[" + mark.path + "]";
                return true;
            }
        }
    }
    std::string value;
    if (m_attributes && extendedAttributes().get(a_folder, kRestoredAttribute, value) == 0) {
        value += "\n";
        if (!valueOf(value, kJobKey, a_job))
            a_job = "?";
        a_why = std::string("[") + kRestoredAttribute + "]";
        return true;
    }
    return false;
}

} // namespace clonecleanup
