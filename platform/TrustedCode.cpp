#include "platform/TrustedCode.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>

namespace {

bool ownedByUs(const struct stat& a_status) { return a_status.st_uid == 0 || a_status.st_uid == ::geteuid(); }

} // namespace

bool isTrustedCodePath(const std::string& a_path, std::string& a_why, std::string& a_real)
{
    a_real.clear();
    if (a_path.empty() || a_path[0] != '/') {
        a_why = "[" + a_path + "] is not an absolute path";
        return false;
    }
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(a_path.c_str(), nullptr), &std::free);
    if (!resolved) {
        a_why = "[" + a_path + "] cannot be resolved";
        return false;
    }
    std::string real = resolved.get();
    struct stat status;
    if (::stat(real.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        a_why = "[" + real + "] is not a regular file";
        return false;
    }
    if (!ownedByUs(status) || (status.st_mode & S_IWOTH)) {
        a_why = "[" + real + "] is owned or writable by another user";
        return false;
    }
    // Every folder from the file's up to the root.
    for (size_t slash = real.rfind('/'); slash != std::string::npos; slash = real.rfind('/', slash - 1)) {
        const std::string folder = slash == 0 ? std::string("/") : real.substr(0, slash);
        if (::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
            a_why = "folder [" + folder + "] cannot be read";
            return false;
        }
        const bool stickyRoot = status.st_uid == 0 && (status.st_mode & S_ISVTX);
        if (!ownedByUs(status) || ((status.st_mode & S_IWOTH) && !stickyRoot)) {
            a_why = "folder [" + folder + "] is owned or writable by another user";
            return false;
        }
        if (slash == 0)
            break;
    }
    a_real = real;
    return true;
}
