#include "platform/TrustedCode.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "EvDebug.h"
#include "platform/Acl.h"

namespace {

bool ownedByUs(const struct stat& a_status) { return a_status.st_uid == 0 || a_status.st_uid == ::geteuid(); }

// Writable by someone who is neither root nor us: others, or the members of
// a group that is not root's.
bool writableByOthers(const struct stat& a_status)
{
    return (a_status.st_mode & S_IWOTH) || ((a_status.st_mode & S_IWGRP) && a_status.st_gid != 0);
}

std::string whoMay(const struct stat& a_status)
{
    if (!ownedByUs(a_status))
        return "is owned by another user (uid " + std::to_string(a_status.st_uid) + ")";
    if (a_status.st_mode & S_IWOTH)
        return "is writable by every user";
    return "is writable by group " + std::to_string(a_status.st_gid);
}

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
    if (!ownedByUs(status) || writableByOthers(status)) {
        a_why = "[" + real + "] " + whoMay(status);
        return false;
    }
    if (aclLetsOthersWrite(real, status)) {
        a_why = "[" + real + "] is writable by a user or group its ACL names";
        return false;
    }
    // Every folder from the file's up to the root.
    for (size_t slash = real.rfind('/'); slash != std::string::npos; slash = real.rfind('/', slash - 1)) {
        const std::string folder = slash == 0 ? std::string("/") : real.substr(0, slash);
        if (::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
            a_why = "folder [" + folder + "] cannot be read";
            return false;
        }
        // In a sticky folder of root's, only root and we can rename or remove our entries.
        const bool stickyRoot = status.st_uid == 0 && (status.st_mode & S_ISVTX);
        if (!ownedByUs(status) || (writableByOthers(status) && !stickyRoot)) {
            a_why = "folder [" + folder + "] " + whoMay(status);
            return false;
        }
        if (!stickyRoot && aclLetsOthersWrite(folder, status)) {
            a_why = "folder [" + folder + "] is writable by a user or group its ACL names";
            return false;
        }
        if (slash == 0)
            break;
    }
    a_real = real;
    return true;
}

std::string trustedProgram(const std::string& a_path, const char* a_function, long long a_jobId)
{
    std::string why, real;
    if (isTrustedCodePath(a_path, why, real))
        return real;
    KxLogWrite(-1, a_function, __LINE__, a_jobId, "Refusing to run program [%s]: %s", a_path.c_str(), why.c_str());
    return "";
}
