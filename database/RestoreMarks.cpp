#include "database/RestoreMarks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "KXPI_PlatformBase.h"
#include "platform/ReplaceFile.h"
#include "platform/StateFile.h"

namespace clonecleanup {

namespace {

constexpr const char* kMarksFolder = "RestoredData";
constexpr const char* kJobKey = "job=";
constexpr const char* kBornKey = "born=";

std::string marksFolder()
{
    KXPI_PlatformBase platform;
    return std::string(platform.getHomeDirectory()) + "/" + kMarksFolder;
}

// What tells one object from another: its mark's name, and its birth time
// ("" where its file system keeps none).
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
#ifdef STATX_BTIME
    struct statx birth;
    if (::statx(a_object, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_BTIME, &birth) == 0 &&
        (birth.stx_mask & STATX_BTIME))
        a_out.born = std::to_string(birth.stx_btime.tv_sec) + "." + std::to_string(birth.stx_btime.tv_nsec);
#endif
    return 0;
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

} // namespace

bool markRestored(int a_object, long long a_jobId, const std::string& a_path, std::string& a_why)
{
    Identity restored;
    if (int error = identify(a_object, restored)) {
        a_why = failed(a_path, error);
        return false;
    }
    const std::string path = marksFolder() + "/" + restored.name;
    if (int error = makeFolders(marksFolder(), 0755, a_why)) {
        if (a_why.empty())
            a_why = failed(marksFolder(), error);
        return false;
    }
    KxReplaceFile file(path, false, true);
    if (!file.open()) {
        a_why = file.why().empty() ? failed(path, errno) : file.why();
        return false;
    }
    std::string text = kJobKey + std::to_string(a_jobId) + "\n";
    if (!restored.born.empty())
        text += kBornKey + restored.born + "\n";
    text += "path=" + a_path + "\n";
    if (std::fwrite(text.data(), 1, text.size(), file.stream()) != text.size() || !file.commit()) {
        a_why = failed(path, errno);
        return false;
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
    // The folder is judged whether or not the mark is there: where others
    // may write, a missing mark may have been taken away.
    WalkedPath folder;
    int error = walkPath(marksFolder(), {}, folder, a_why);
    if (error == ENOENT)
        return RestoreMark::None;
    StateFile mark;
    if (error == 0)
        error = openStateFileAt(folder.object.get(), folder.path, object.name, O_RDONLY, 0, mark, a_why);
    if (error == ENOENT)
        return RestoreMark::None;
    if (error != 0) {
        if (a_why.empty())
            a_why = failed(marksFolder(), error);
        return RestoreMark::Unknown;
    }
    // Only the lines before the path are read back: it is there for
    // whoever looks.
    char head[128] = {};
    const ssize_t got = ::read(mark.fd.get(), head, sizeof(head) - 1);
    std::string text(head, got > 0 ? static_cast<size_t>(got) : 0);
    const size_t path = text.find("\npath=");
    if (path != std::string::npos)
        text.resize(path + 1);
    std::string born;
    if (valueOf(text, kBornKey, born) && !object.born.empty() && born != object.born)
        return RestoreMark::None;  // an earlier object's, gone since
    if (!valueOf(text, kJobKey, a_job))
        a_job = "?";
    a_why = "[" + mark.path + "]";
    return RestoreMark::Found;
}

} // namespace clonecleanup
