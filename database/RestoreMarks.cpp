#include "database/RestoreMarks.h"

#include <fcntl.h>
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

std::string marksFolder()
{
    KXPI_PlatformBase platform;
    return std::string(platform.getHomeDirectory()) + "/" + kMarksFolder;
}

std::string markName(const struct stat& a_object)
{
    return std::to_string(static_cast<unsigned long long>(a_object.st_dev)) + "-" +
           std::to_string(static_cast<unsigned long long>(a_object.st_ino));
}

std::string failed(const std::string& a_path, int a_error)
{
    return "[" + a_path + "]: " + std::strerror(a_error);
}

} // namespace

bool markRestored(const struct stat& a_restored, long long a_jobId, const std::string& a_path, std::string& a_why)
{
    const std::string path = marksFolder() + "/" + markName(a_restored);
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
    const std::string text = kJobKey + std::to_string(a_jobId) + "\npath=" + a_path + "\n";
    if (std::fwrite(text.data(), 1, text.size(), file.stream()) != text.size() || !file.commit()) {
        a_why = failed(path, errno);
        return false;
    }
    return true;
}

RestoreMark findRestoreMark(const struct stat& a_object, std::string& a_job, std::string& a_why)
{
    // The folder is judged whether or not the mark is there: where others
    // may write, a missing mark may have been taken away.
    WalkedPath folder;
    int error = walkPath(marksFolder(), {}, folder, a_why);
    if (error == ENOENT)
        return RestoreMark::None;
    StateFile mark;
    if (error == 0)
        error = openStateFileAt(folder.object.get(), folder.path, markName(a_object), O_RDONLY, 0, mark, a_why);
    if (error == ENOENT)
        return RestoreMark::None;
    if (error != 0) {
        if (a_why.empty())
            a_why = failed(marksFolder(), error);
        return RestoreMark::Unknown;
    }
    // Only the job is read back: the path is there for whoever looks.
    char head[64] = {};
    const ssize_t got = ::read(mark.fd.get(), head, sizeof(head) - 1);
    const size_t key = std::strlen(kJobKey);
    const std::string text(head, got > 0 ? static_cast<size_t>(got) : 0);
    const size_t end = text.find('\n');
    a_job = text.compare(0, key, kJobKey) == 0 && end != std::string::npos ? text.substr(key, end - key) : "?";
    a_why = "[" + mark.path + "]";
    return RestoreMark::Found;
}

} // namespace clonecleanup
