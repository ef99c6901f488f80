#include "platform/paths/TrustedCode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "EvDebug.h"
#include "platform/paths/Acl.h"
#include "platform/paths/PathWalk.h"
#include "platform/text/TextFormat.h"

bool ownedByUs(const struct stat& a_status) { return a_status.st_uid == 0 || a_status.st_uid == ::geteuid(); }

namespace {

// Writable by someone who is neither root nor us: others, or the members of
// a group that is not root's.
bool writableByOthers(const struct stat& a_status)
{
    return (a_status.st_mode & S_IWOTH) || ((a_status.st_mode & S_IWGRP) && a_status.st_gid != 0);
}

const char kAclWriter[] = "writable by a user or group its ACL names";

std::string otherOwner(const struct stat& a_status)
{
    return "owned by another user (uid " + std::to_string(a_status.st_uid) + ")";
}

// Who besides root and us could change an object, by its owner and mode
// (its ACL is the caller's to read): "" when no one.
std::string modeFault(const struct stat& a_status)
{
    if (!ownedByUs(a_status))
        return otherOwner(a_status);
    if (a_status.st_mode & S_IWOTH)
        return "writable by every user";
    if (writableByOthers(a_status))
        return "writable by group " + std::to_string(a_status.st_gid);
    return "";
}

// The folder rule: ours or root's, and writable by no one else but in a
// sticky folder of root's, where only root and we can rename or remove our
// entries. "" when it holds, else why not. The ACL is read on a_open when
// the folder is held open, else by its path.
std::string folderCause(const PathStep& a_folder, int a_open = -1)
{
    const struct stat& status = a_folder.status;
    if (status.st_uid == 0 && (status.st_mode & S_ISVTX))
        return "";
    std::string fault = modeFault(status);
    if (fault.empty() &&
        (a_open >= 0 ? aclLetsOthersWrite(a_open, status) : aclLetsOthersWrite(a_folder.path, status)))
        fault = kAclWriter;
    return fault;
}

// The folder rule on every folder a walk passed and every link it
// followed: "" when it holds, else why not. Each folder's ACL is read by its
// resolved path, which only the folders judged before it can steer.
std::string stepsFault(const WalkedPath& a_walked)
{
    for (const PathStep& step : a_walked.steps) {
        if (step.kind == PathStep::Link) {
            if (!ownedByUs(step.status))
                return "link [" + step.path + "] is " + otherOwner(step.status);
            continue;
        }
        const std::string cause = folderCause(step);
        if (!cause.empty())
            return "folder [" + step.path + "] is " + cause;
    }
    return "";
}

// Walks a_path as given: every folder passed and link followed on the way
// could steer it, not only where it ends.
bool walkTrusted(const std::string& a_path, WalkedPath& a_walked, std::string& a_why)
{
    if (walkPath(a_path, PathWalkOptions(), a_walked, a_why) != 0)
        return false;
    a_why = stepsFault(a_walked);
    return a_why.empty();
}

// The object a walk reached: ours or root's, and writable by no one else.
// "" when it is, else why not, after a_name.
std::string ownerFault(const std::string& a_name, const WalkedPath& a_walked)
{
    std::string fault = modeFault(a_walked.status);
    if (fault.empty() && aclLetsOthersWrite(a_walked.path, a_walked.status))
        fault = kAclWriter;
    return fault.empty() ? "" : a_name + " is " + fault;
}

std::string folderOf(const std::string& a_path)
{
    const size_t slash = a_path.find_last_of('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : a_path.substr(0, slash);
}

// The steps of a walk that reached a regular file by the folder rule: ""
// when they hold, else why not. The folder holding the file has its ACL
// read on the walk's descriptor; each folder above it by its resolved path,
// which only folders judged before it can steer.
std::string wayFault(const WalkedPath& a_walked)
{
    const std::string holder = folderOf(a_walked.path);
    for (const PathStep& step : a_walked.steps) {
        if (step.kind == PathStep::Link) {
            if (!ownedByUs(step.status))
                return "reached through link [" + step.path + "], " + otherOwner(step.status);
            continue;
        }
        const bool holding = step.path == holder;
        const std::string cause = folderCause(step, holding ? a_walked.folder.get() : -1);
        if (!cause.empty())
            return (holding ? "in a folder " : "reached through folder [" + step.path + "], ") + cause;
    }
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

std::string othersMayWriteFolder(int a_fd, const struct stat& a_status)
{
    if (!S_ISDIR(a_status.st_mode))
        return "not a folder";
    std::string fault = modeFault(a_status);
    if (fault.empty() && aclLetsOthersWrite(a_fd, a_status))
        fault = kAclWriter;
    return fault;
}

std::string folderRuleFault(int a_fd, const struct stat& a_status)
{
    if (!S_ISDIR(a_status.st_mode))
        return "not a folder";
    return folderCause(PathStep{PathStep::Folder, std::string(), a_status, WalkFd()}, a_fd);
}

std::string workFolderFault(const WalkedPath& a_walked)
{
    std::string why = stepsFault(a_walked);
    if (!why.empty())
        return why;
    if (!S_ISDIR(a_walked.status.st_mode))
        return "[" + a_walked.path + "] is not a folder";
    const std::string cause = folderRuleFault(a_walked.object.get(), a_walked.status);
    return cause.empty() ? "" : "folder [" + a_walked.path + "] is " + cause;
}

bool isTrustedWorkFolder(const std::string& a_folder, WalkedPath& a_walked, std::string& a_why)
{
    if (a_folder.empty() || a_folder[0] != '/') {
        a_walked = WalkedPath();
        a_why = "[" + a_folder + "] is not an absolute path";
        return false;
    }
    if (walkPath(a_folder, PathWalkOptions(), a_walked, a_why) == 0) {
        a_why = workFolderFault(a_walked);
        if (a_why.empty())
            return true;
    }
    a_walked = WalkedPath();
    return false;
}

std::string trustedFileFault(int a_fd, const struct stat& a_status)
{
    if (!S_ISREG(a_status.st_mode))
        return "not a regular file";
    std::string fault = modeFault(a_status);
    if (!fault.empty())
        return fault;
    if (aclLetsOthersWrite(a_fd, a_status))
        return kAclWriter;
    // Not even where only root and we may write: a second name is a way in
    // that this walk did not judge.
    if (a_status.st_nlink != 1)
        return "a file with more than one name";
    return "";
}

int openTrustedFile(const std::string& a_path, TrustedFile& a_out)
{
    a_out = TrustedFile();
    auto fail = [&](int a_error, bool a_refused, const std::string& a_reason) {
        a_out.fd = WalkFd();
        a_out.refused = a_refused;
        a_out.reason = a_reason;
        return a_error;
    };
    if (a_path.empty() || a_path[0] != '/')
        return fail(EPERM, true, "not an absolute path");
    PathWalkOptions options;
    options.readableFolders = true;  // the holding folder's ACL is read on it
    WalkedPath walked;
    std::string why;
    if (int error = walkPath(a_path, options, walked, why)) {
        // An unsafe step names the owners it judged; ELOOP is too many links.
        if (error == EACCES && why.find("owned by uid") != std::string::npos)
            return fail(error, true, "reached through a folder or link of another user");
        return fail(error, error == ELOOP, errorText(error));
    }
    // Judged before anything is opened: a FIFO or a device never is.
    if (!S_ISREG(walked.status.st_mode))
        return fail(EPERM, true, "not a regular file");
    std::string fault = modeFault(walked.status);
    if (fault.empty())
        fault = wayFault(walked);
    if (!fault.empty())
        return fail(EPERM, true, fault);
    // Opened by its name in the folder the walk judged, and judged again on
    // the descriptor: another file traded for it since the walk (a save)
    // is taken as it stands there, rather than walked again, which a
    // steady saver could make fail every time. A link there since the walk
    // leads elsewhere, and is walked.
    const int fd = ::openat(walked.folder.get(), walked.name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno == ELOOP ? ESTALE : errno;
        return fail(error, false, errorText(error));
    }
    a_out.fd = WalkFd(fd);
    if (::fstat(fd, &a_out.status) != 0) {
        const int error = errno;
        return fail(error, false, errorText(error));
    }
    if (a_out.status.st_nlink == 0)  // renamed over or removed since it was opened
        return fail(ESTALE, false, "changed while it was opened");
    fault = trustedFileFault(fd, a_out.status);
    if (!fault.empty())
        return fail(EPERM, true, fault);
    a_out.path = walked.path;
    return 0;
}
