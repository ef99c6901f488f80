#include "platform/TrustedCode.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "EvDebug.h"
#include "platform/Acl.h"
#include "platform/PathWalk.h"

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

// The folder rule: ours or root's, and writable by no one else but in a
// sticky folder of root's, where only root and we can rename or remove our
// entries. "" when it holds, else why not.
std::string folderFault(const PathStep& a_folder)
{
    const struct stat& status = a_folder.status;
    const bool stickyRoot = status.st_uid == 0 && (status.st_mode & S_ISVTX);
    if (!ownedByUs(status) || (writableByOthers(status) && !stickyRoot))
        return "folder [" + a_folder.path + "] " + whoMay(status);
    if (!stickyRoot && aclLetsOthersWrite(a_folder.path, status))
        return "folder [" + a_folder.path + "] is writable by a user or group its ACL names";
    return "";
}

// Walks a_path as given: every folder passed and link followed on the way
// could steer it, not only where it ends.
bool walkTrusted(const std::string& a_path, WalkedPath& a_walked, std::string& a_why)
{
    if (walkPath(a_path, PathWalkOptions(), a_walked, a_why) != 0)
        return false;
    for (const PathStep& step : a_walked.steps) {
        if (step.kind == PathStep::Link) {
            if (!ownedByUs(step.status)) {
                a_why = "link [" + step.path + "] " + whoMay(step.status);
                return false;
            }
            continue;
        }
        a_why = folderFault(step);
        if (!a_why.empty())
            return false;
    }
    return true;
}

// The object a walk reached: ours or root's, and writable by no one else.
// "" when it is, else why not, after a_name.
std::string ownerFault(const std::string& a_name, const WalkedPath& a_walked)
{
    if (!ownedByUs(a_walked.status) || writableByOthers(a_walked.status))
        return a_name + " " + whoMay(a_walked.status);
    if (aclLetsOthersWrite(a_walked.path, a_walked.status))
        return a_name + " is writable by a user or group its ACL names";
    return "";
}

} // namespace

bool isTrustedCodePath(const std::string& a_path, std::string& a_why, std::string& a_real)
{
    a_real.clear();
    if (a_path.empty() || a_path[0] != '/') {
        a_why = "[" + a_path + "] is not an absolute path";
        return false;
    }
    WalkedPath walked;
    if (!walkTrusted(a_path, walked, a_why))
        return false;
    const std::string& real = walked.path;
    if (!S_ISREG(walked.status.st_mode)) {
        a_why = "[" + real + "] is not a regular file";
        return false;
    }
    a_why = ownerFault("[" + real + "]", walked);
    if (!a_why.empty())
        return false;
    // In a sticky folder any user may have given root's program this name
    // (a hard link, where protected_hardlinks is off).
    struct stat folder;
    if (walked.status.st_nlink != 1 && (::fstat(walked.folder.get(), &folder) != 0 || (folder.st_mode & S_ISVTX))) {
        a_why = "[" + real + "] has more than one name in a sticky folder";
        return false;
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

bool isTrustedCodeFolder(const std::string& a_folder, std::string& a_why, std::string& a_real)
{
    a_real.clear();
    if (a_folder.empty() || a_folder[0] != '/') {
        a_why = "[" + a_folder + "] is not an absolute path";
        return false;
    }
    WalkedPath walked;
    if (!walkTrusted(a_folder, walked, a_why))
        return false;
    const std::string& real = walked.path;
    if (!S_ISDIR(walked.status.st_mode)) {
        a_why = "folder [" + a_folder + "] cannot be read";
        return false;
    }
    // Its programs are found by name, unjudged: a sticky bit does not do.
    a_why = ownerFault("folder [" + real + "]", walked);
    if (!a_why.empty())
        return false;
    a_real = real;
    return true;
}

bool isTrustedWorkFolder(const std::string& a_folder, WalkedPath& a_walked, std::string& a_why)
{
    if (a_folder.empty() || a_folder[0] != '/') {
        a_walked = WalkedPath();
        a_why = "[" + a_folder + "] is not an absolute path";
        return false;
    }
    if (walkTrusted(a_folder, a_walked, a_why)) {
        if (!S_ISDIR(a_walked.status.st_mode))
            a_why = "[" + a_walked.path + "] is not a folder";
        else
            a_why = folderFault(PathStep{PathStep::Folder, a_walked.path, a_walked.status});
        if (a_why.empty())
            return true;
    }
    a_walked = WalkedPath();
    return false;
}
