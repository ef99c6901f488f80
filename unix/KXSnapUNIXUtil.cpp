#include "unix/KXSnapUNIXUtil.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ComparePath.h"
#include "EvDebug.h"
#include "KXPI_PlatformBase.h"
#include "KXSOConfig.h"
#include "KxProcess.h"
#include "platform/Clock.h"
#include "platform/paths/PathWalk.h"
#include "platform/paths/TrustedCode.h"
#include "platform/process/CommandRunner.h"
#include "records/PasswordMask.h"

void flushDeviceBuffers(int64_t a_jobId, const char* a_device)
{
    EvDebug log;
    // The device becomes an argument of a command: only a device path will do.
    if (!a_device || a_device[0] != '/') {
        log.DebugLvl("flushDeviceBuffers", -1, a_jobId, "Not flushing buffers of [%s]: not an absolute device path",
                     kxcast::s(a_device));
        return;
    }
    const std::vector<std::string> command{"/sbin/blockdev", "--flushbufs", a_device};
    std::string output;
    std::string error;
    if (KxProcess::system(command, output, error) != 0)
        log.DebugLvl("flushDeviceBuffers", 2, a_jobId, "'%s' failed:\n%s",
                     kxMaskPasswordValues(commandText(command)).c_str(), error.c_str());
}

void Split(const std::string& a_text, const std::string& a_separator, std::list<std::string>& a_out, bool a_collapse)
{
    a_out.clear();
    if (a_text.empty())
        return;
    if (a_separator.empty()) {
        a_out.push_back(a_text);
        return;
    }
    const size_t width = a_separator.size();
    size_t position = 0;
    for (;;) {
        const size_t found = a_text.find(a_separator, position);
        if (found == std::string::npos) {
            a_out.push_back(a_text.substr(position));
            return;
        }
        a_out.push_back(a_text.substr(position, found - position));
        position = found + width;
        while (a_collapse && position < a_text.size() && a_text.compare(position, width, a_separator) == 0)
            position += width;
    }
}

std::string trim_right(const std::string& a_text, const std::string& a_set)
{
    const size_t last = a_text.find_last_not_of(a_set);
    return last == std::string::npos ? std::string() : a_text.substr(0, last + 1);
}

std::string trim_left(const std::string& a_text, const std::string& a_set)
{
    const size_t first = a_text.find_first_not_of(a_set);
    return first == std::string::npos ? std::string() : a_text.substr(first);
}

std::string _my_trim(const std::string& a_text)
{
    static const std::string kBlanks = " \t\r\n";
    return trim_left(trim_right(a_text, kBlanks), kBlanks);
}

char _my_tolower(char a_c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(a_c))); }

namespace {

constexpr size_t kMkdirBufferSize = 1027;
constexpr int kPathTooLong = -777;

// A folder reached by a walk: its descriptor, its resolved path and why
// someone besides root and us could rename something in it or above it
// ("" when no one can).
struct Reached {
    WalkFd fd;
    std::string path;
    std::string fault;
};

// Walks a_path as the kernel resolves it (any owner's link followed, as
// mkdir or mount by that path would; a last one only with a_followLast)
// and, where a folder stands there, judges the way by the folder rule into
// a_out. 0 with what stands there in a_status, or the walk's error.
int reach(const std::string& a_path, Reached& a_out, struct stat& a_status, bool a_followLast = true)
{
    PathWalkOptions options;
    options.judgeOwners = false;
    options.followLast = a_followLast;
    WalkedPath walked;
    std::string why;
    if (int error = walkPath(a_path, options, walked, why))
        return error;
    a_status = walked.status;
    if (!S_ISDIR(walked.status.st_mode))
        return 0;
    a_out.fault = workFolderFault(walked);
    a_out.path = walked.path;
    a_out.fd = std::move(walked.object);
    return 0;
}

std::string pathOf(const std::vector<std::string>& a_parts, size_t a_count)
{
    std::string path;
    for (size_t i = 0; i < a_count; ++i)
        path += "/" + a_parts[i];
    return path.empty() ? "/" : path;
}

int failWith(int a_error)
{
    errno = a_error;
    return -1;
}

// Makes what is missing of a_path (absolute) from the deepest folder there,
// a part at a time through descriptors: the folder each part is made in is
// the one judged, whatever is renamed on the way meanwhile. Only a folder
// made here, in a folder no one else may rename anything in or above, gets
// a_mode: another user able to rename in a folder on the way could have put
// any folder of root's at the name by the time it is opened.
int makeFolders(const std::string& a_path, int a_mode, int64_t a_jobId)
{
    const std::vector<std::string> parts = pathParts(a_path);
    Reached at;
    struct stat status;
    size_t have = parts.size();
    for (;;) {
        // Anything at the last name is there, as mkdir's EEXIST says, a link
        // too wherever it leads.
        const int error = reach(pathOf(parts, have), at, status, have < parts.size());
        if (error == 0 && have == parts.size())
            return 0;
        if (error == 0) {
            if (!S_ISDIR(status.st_mode))
                return failWith(ENOTDIR);
            break;
        }
        if (error != ENOENT || have == 0)
            return failWith(error);
        --have;
    }
    const mode_t mode = static_cast<mode_t>(a_mode) & 07777;
    bool told = false;
    for (size_t i = have; i < parts.size(); ++i) {
        const char* name = parts[i].c_str();
        const bool last = i + 1 == parts.size();
        const bool made = ::mkdirat(at.fd.get(), name, mode) == 0;
        if (!made && errno != EEXIST)
            return -1;
        const bool give = made && at.fault.empty();
        WalkFd next(::openat(at.fd.get(), name, (give ? O_RDONLY : O_PATH) | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) {
            if (errno != ENOTDIR && errno != ELOOP)
                return -1;
            if (last)
                return 0;
            // A link, followed as the path would be, by a walk judged anew;
            // anything else fails as mkdir would.
            if (const int error = reach(pathOf(parts, i + 1), at, status))
                return failWith(error);
            if (!S_ISDIR(status.st_mode))
                return failWith(ENOTDIR);
            continue;
        }
        if (::fstat(next.get(), &status) != 0)
            return -1;
        const std::string path = at.path == "/" ? "/" + parts[i] : at.path + "/" + parts[i];
        if (made) {
            std::string kept = at.fault;
            if (kept.empty() && status.st_uid != ::geteuid())  // a root squashed by NFS
                kept = "it is owned by uid " + std::to_string(status.st_uid);
            const mode_t given = mode | (status.st_mode & S_ISGID);
            if (kept.empty() && (status.st_mode & 07777) != given) {
                if (::fchmod(next.get(), given) != 0)
                    return -1;
                status.st_mode = (status.st_mode & ~07777) | given;
            } else if (!kept.empty() && !told) {
                told = true;
                EvDebug().DebugLvl("recursiveMkdir", 0, a_jobId,
                                   "Not giving mode %04o to the folder '%s' or any made below it; they keep the one "
                                   "mkdir gave (%04o): %s",
                                   static_cast<unsigned>(given), path.c_str(),
                                   static_cast<unsigned>(status.st_mode & 07777), kept.c_str());
            }
        }
        if (at.fault.empty()) {
            const std::string cause = folderRuleFault(next.get(), status);
            if (!cause.empty())
                at.fault = "folder [" + path + "] is " + cause;
        }
        at.path = path;
        at.fd = std::move(next);
    }
    return 0;
}

} // namespace

int recursiveMkdir(const char* a_path, int a_mode, int64_t a_jobId)
{
    if (!a_path || std::strlen(a_path) >= kMkdirBufferSize)
        return failWith(kPathTooLong);
    std::string path(a_path);
    if (path.empty())
        return failWith(ENOENT);
    if (path[0] != '/') {
        char here[PATH_MAX];
        if (!::getcwd(here, sizeof(here)))
            return -1;
        path = std::string(here) + "/" + path;
    }
    return makeFolders(path, a_mode, a_jobId);
}

namespace {

std::string escapeOne(const std::string& a_text, char a_special)
{
    std::string out;
    out.reserve(a_text.size() + a_text.size() / 8);
    for (char c : a_text) {
        if (c == a_special)
            out += '\\';
        out += c;
    }
    return out;
}

} // namespace

std::string escapeString(const std::string& a_text, const char* a_set)
{
    if (!a_set)
        return a_text;
    std::string out = escapeOne(a_text, '\\');
    for (const char* special = a_set; *special; ++special)
        out = escapeOne(out, *special);
    return out;
}

std::string unEscapeString(const std::string& a_text)
{
    std::string out;
    out.reserve(a_text.size());
    for (size_t i = 0; i < a_text.size(); ++i) {
        if (a_text[i] == '\\') {
            if (++i == a_text.size())
                break;
        }
        out += a_text[i];
    }
    return out;
}

bool isPathChildOfAnyOf(const std::string& a_path, std::list<MountInfo>::const_iterator a_first,
                        std::list<MountInfo>::const_iterator a_last)
{
    return std::any_of(a_first, a_last, [&a_path](const MountInfo& a_mount) {
        return ComparePath::Check(a_mount.Path.c_str(), a_path.c_str()) == ComparePath::kBelow;
    });
}

bool recoveryPointMountPath(const std::string& a_source, const std::string& a_base, const std::string& a_mount,
                            std::string& a_path)
{
    const bool below = a_base.compare(0, a_source.size(), a_source) == 0 &&
                       (a_base.size() == a_source.size() || a_base[a_source.size()] == '/');
    if (!below)
        return false;
    a_path = a_mount + a_base.substr(a_source.size());
    return true;
}

namespace {

constexpr const char* kPauseFunction = "DebugWaitFor";
constexpr const char* kPauseFolder = "DebugPause";
constexpr int kDefaultMaxPauseSeconds = 3600;
constexpr int kPollSeconds = 5;
constexpr mode_t kResumeFileMode = 0660;

class Descriptor {
public:
    explicit Descriptor(int a_fd) : m_fd(a_fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

int maxPauseSeconds()
{
    int seconds = 0;
    if (GetRegInt(nullptr, "nDebugPauseMaxSeconds", &seconds) && seconds > 0)
        return seconds;
    return kDefaultMaxPauseSeconds;
}

// The first line of the pause file, trimmed; false when it cannot be read
// as a regular file of the folder.
bool readPauseLine(EvDebug& a_log, int a_folder, const std::string& a_name, const std::string& a_path,
                   std::string& a_line)
{
    Descriptor file(::openat(a_folder, a_name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) {
        if (errno == ELOOP)
            a_log.DebugLvl(kPauseFunction, -1, "Pause file [%s] is a link; ignoring it", a_path.c_str());
        return false;
    }
    struct stat st;
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        a_log.DebugLvl(kPauseFunction, -1, "Pause file [%s] is not a regular file; ignoring it", a_path.c_str());
        return false;
    }
    char buffer[256];
    const ssize_t length = ::read(file.get(), buffer, sizeof(buffer));
    if (length < 0)
        return false;
    std::string text(buffer, static_cast<size_t>(length));
    a_line = _my_trim(text.substr(0, text.find('\n')));
    return true;
}

// Waits while the resume file exists, at most a_maxSeconds.
void waitForResume(EvDebug& a_log, int a_folder, const std::string& a_resume, const std::string& a_path,
                   bool a_created, int a_maxSeconds)
{
    Clock& clock = platformClock();
    const auto start = clock.now();
    const auto bound = std::chrono::seconds(a_maxSeconds);
    struct stat st;
    for (long round = 0; ::fstatat(a_folder, a_resume.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0; ++round) {
        const auto waited = clock.now() - start;
        if (waited >= bound) {
            a_log.DebugLvl(kPauseFunction, 0, "Gave up waiting for '%s' after %d seconds.", a_path.c_str(),
                           a_maxSeconds);
            if (a_created)
                ::unlinkat(a_folder, a_resume.c_str(), 0);
            return;
        }
        if (round % 4 == 0)
            a_log.DebugLvl(kPauseFunction, 2, "waiting till file '%s' exists.", a_path.c_str());
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(bound - waited);
        clock.sleep(std::min<std::chrono::milliseconds>(std::chrono::seconds(kPollSeconds), left));
    }
}

// The pause folder, open, when pause points are on, a_name is a file name
// and the folder is the product's own (not a link, not writable by others:
// it decides who may pause or resume the library); -1 otherwise.
int openPauseFolder(EvDebug& a_log, const char* a_name, std::string& a_folder)
{
    if (!a_name || !*a_name)
        return -1;
    int enabled = 0;
    if (!GetRegInt(nullptr, "nDebugPausePoints", &enabled) || enabled == 0)
        return -1;
    const std::string name(a_name);
    if (name.find('/') != std::string::npos || name == "." || name == "..") {
        a_log.DebugLvl(kPauseFunction, -1, "Pause point name [%s] is not a file name; ignoring it", a_name);
        return -1;
    }
    KXPI_PlatformBase platform;
    a_folder = std::string(platform.getHomeDirectory()) + "/" + kPauseFolder;
    int fd = ::open(a_folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT)
            a_log.DebugLvl(kPauseFunction, -1,
                           "Pause folder [%s] is not a private folder of this product; ignoring it", a_folder.c_str());
        return -1;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || (st.st_mode & S_IWOTH)) {
        a_log.DebugLvl(kPauseFunction, -1, "Pause folder [%s] is not a private folder of this product; ignoring it",
                       a_folder.c_str());
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

bool DebugPauseFileExists(const char* a_name)
{
    EvDebug log;
    std::string folder;
    Descriptor dir(openPauseFolder(log, a_name, folder));
    struct stat st;
    return dir.get() >= 0 && ::fstatat(dir.get(), a_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

void DebugWaitFor(const char* a_name, int)
{
    EvDebug log;
    std::string folder;
    Descriptor dir(openPauseFolder(log, a_name, folder));
    if (dir.get() < 0)
        return;
    struct stat st;
    const std::string name(a_name);
    const std::string path = folder + "/" + name;
    std::string line;
    if (!readPauseLine(log, dir.get(), name, path, line))
        return;
    int seconds = -1;
    if (!line.empty() && std::sscanf(line.c_str(), "%d", &seconds) == 1 && seconds == 0)
        seconds = 1;
    const int maxSeconds = maxPauseSeconds();
    if (seconds > 0) {
        platformClock().sleep(std::chrono::seconds(std::min(seconds, maxSeconds)));
        return;
    }

    const std::string resume = name + ".resume";
    const std::string resumePath = path + ".resume";
    bool created = false;
    const int fd = ::openat(dir.get(), resume.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            kResumeFileMode);
    if (fd >= 0) {
        ::close(fd);
        created = true;
    } else if (errno != EEXIST) {
        log.DebugLvl(kPauseFunction, -1, "Cannot create resume file [%s]: %s", resumePath.c_str(),
                     std::strerror(errno));
        return;
    } else if (::fstatat(dir.get(), resume.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
               st.st_uid != ::geteuid()) {
        log.DebugLvl(kPauseFunction, -1, "Resume file [%s] is not a regular file of this user; not pausing",
                     resumePath.c_str());
        return;
    }
    waitForResume(log, dir.get(), resume, resumePath, created, maxSeconds);
}
