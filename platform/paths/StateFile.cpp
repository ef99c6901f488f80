#include "platform/paths/StateFile.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/identity/LocalAccount.h"
#include "platform/paths/Acl.h"
#include "platform/text/LogText.h"
#include "platform/text/TextFormat.h"

namespace {

const char kMoreNames[] = "a file with more than one name";
const char kUnsafeStep[] = "reached through a folder or link of another user";

bool ours(uid_t a_uid) { return a_uid == 0 || a_uid == ::geteuid(); }

std::string otherOwner(const struct stat& a_status)
{
    return "owned by another user (uid " + std::to_string(a_status.st_uid) + ")";
}

std::string folderOf(const std::string& a_path)
{
    const size_t slash = a_path.find_last_of('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : a_path.substr(0, slash);
}

std::string below(const std::string& a_folder, const std::string& a_name)
{
    return a_folder.empty() || a_folder.back() == '/' ? a_folder + a_name : a_folder + "/" + a_name;
}

// A folder a member of its parent's group made there, as stateFolderRefusal
// takes it with StateSharing::kGroup.
bool membersFolder(int a_fd, const struct stat& a_status, const struct stat* a_parent)
{
    if (!(a_status.st_mode & S_ISGID) || (a_status.st_mode & S_IWOTH))
        return false;
    struct stat parent;
    if (!a_parent) {
        if (::fstatat(a_fd, "..", &parent, 0) != 0)
            return false;
        a_parent = &parent;
    }
    return S_ISDIR(a_parent->st_mode) && a_parent->st_gid == a_status.st_gid && !(a_parent->st_mode & S_IWOTH) &&
           !aclLetsOthersWrite(a_fd, a_status, a_status.st_gid) && isGroupMember(a_status.st_uid, a_status.st_gid);
}

// Opens a_name in a_folder as openStateFileAt says; a_walked is the status
// the walk found for it, which the opened file must still have. a_judged is
// the folder's status when the caller has judged it in this operation;
// without it the folder is judged here. With a_quietMissing a file that is
// not there (and not to be made) is ENOENT alone: no text is built.
int openIn(int a_folder, const std::string& a_folderPath, const std::string& a_name, int a_flags, mode_t a_mode,
           const struct stat* a_walked, const struct stat* a_judged, StateSharing a_sharing, StateFile& a_out,
           std::string& a_why, bool a_quietMissing = false)
{
    a_out = StateFile();
    auto fail = [&](int a_error, const std::string& a_reason,
                    StateFileRefusal a_refusal = StateFileRefusal::kNone) {
        a_out.fd = WalkFd();
        a_out.reason = a_reason;
        a_out.refusal = a_refusal;
        a_why = "[" + below(a_folderPath, a_name) + "]: " + a_reason;
        return a_error;
    };
    if (a_name.empty() || a_name == "." || a_name == ".." || a_name.find('/') != std::string::npos)
        return fail(EINVAL, "not a file name");
    struct stat folder;
    if (a_judged) {
        folder = *a_judged;
    } else {
        if (::fstat(a_folder, &folder) != 0)
            return fail(errno, "its folder cannot be read: " + errorText(errno));
        const std::string refusal = stateFolderRefusal(a_folder, folder, a_sharing);
        if (!refusal.empty())
            return fail(EPERM, "in a folder " + refusal,
                        ours(folder.st_uid) ? StateFileRefusal::kNone : StateFileRefusal::kOthersFolder);
    }

    const int flags = (a_flags & ~(O_CREAT | O_EXCL | O_TRUNC)) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    // A few tries: the file may come or go between the look and the opening.
    for (int attempt = 0; attempt < 3 && !a_out.fd; ++attempt) {
        struct stat named;
        if (::fstatat(a_folder, a_name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT && a_quietMissing && !(a_flags & O_CREAT))
                return ENOENT;
            if (errno != ENOENT || !(a_flags & O_CREAT))
                return fail(errno, errorText(errno));
            // Shared files start owner-only: until its group is the folder's,
            // the maker's own group must not reach it.
            const mode_t made = a_sharing == StateSharing::kGroup ? (a_mode & S_IRWXU) : a_mode;
            const int fd = ::openat(a_folder, a_name.c_str(), flags | O_CREAT | O_EXCL, made);
            if (fd < 0 && errno != EEXIST)
                return fail(errno, "cannot be made: " + errorText(errno));
            a_out.fd = WalkFd(fd);
            a_out.made = fd >= 0;
            if (a_out.fd && ::fstat(fd, &a_out.status) != 0)
                return fail(errno, errorText(errno));
            // Whoever of the group makes it first, the others open it too.
            if (a_out.made && a_sharing == StateSharing::kGroup)
                if (int error = shareWithFolderGroup(fd, a_out.status, folder.st_gid, a_mode))
                    return fail(error, "cannot be shared with its folder's group: " + errorText(error));
            continue;
        }
        a_out.status = named;
        // Another object of root's or ours in its place since the walk (a
        // file saved by renaming a link over it) is a change, not a refusal.
        if (a_walked && ours(named.st_uid) && !sameObject(named, *a_walked))
            return fail(ESTALE, "changed while it was opened");
        if (S_ISLNK(named.st_mode))
            return fail(ELOOP, "a link", StateFileRefusal::kNotAFile);
        if (!S_ISREG(named.st_mode))
            return fail(EPERM, "not a regular file", StateFileRefusal::kNotAFile);
        if (!stateFileOwnerAccepted(named, a_folder, a_sharing))
            return fail(EPERM, otherOwner(named), StateFileRefusal::kOthersFile);
        if (named.st_nlink == 0)  // renamed over or removed since it was looked up
            return fail(ESTALE, "changed while it was opened");
        if (named.st_nlink != 1)  // a hard link a group member planted to a file of root's
            return fail(EPERM, kMoreNames);
        const int fd = ::openat(a_folder, a_name.c_str(), flags);
        if (fd < 0 && errno == ELOOP)  // a link since it was looked at: look again
            continue;
        if (fd < 0 && !(errno == ENOENT && (a_flags & O_CREAT)))
            return fail(errno, errorText(errno));
        a_out.fd = WalkFd(fd);
        if (a_out.fd && (::fstat(a_out.fd.get(), &a_out.status) != 0 || !sameObject(a_out.status, named)))
            return fail(ESTALE, "changed while it was opened");
    }
    if (!a_out.fd)
        return fail(EAGAIN, "kept changing while it was opened");
    if (!S_ISREG(a_out.status.st_mode))
        return fail(EPERM, "not a regular file", StateFileRefusal::kNotAFile);
    if (!stateFileOwnerAccepted(a_out.status, a_folder, a_sharing))
        return fail(EPERM, otherOwner(a_out.status), StateFileRefusal::kOthersFile);
    if (a_out.status.st_nlink == 0)
        return fail(ESTALE, "changed while it was opened");
    // A member's file is shared only while no one else may write it, by
    // its ACL either.
    if (!ours(a_out.status.st_uid) && aclLetsOthersWrite(a_out.fd.get(), a_out.status, a_out.status.st_gid))
        return fail(EPERM, "writable by a user or group its ACL names");
    if (a_out.status.st_nlink != 1)
        return fail(EPERM, kMoreNames);
    if ((a_flags & O_TRUNC) && !a_out.made && ::ftruncate(a_out.fd.get(), 0) != 0)
        return fail(errno, "cannot be emptied: " + errorText(errno));
    a_out.path = below(a_folderPath, a_name);
    a_out.name = a_name;
    return 0;
}

} // namespace

std::string stateFolderRefusal(int a_fd, const struct stat& a_status, StateSharing a_sharing,
                               const struct stat* a_parent)
{
    if (!S_ISDIR(a_status.st_mode))
        return "that is not a folder";
    if (!ours(a_status.st_uid))
        return a_sharing == StateSharing::kGroup && membersFolder(a_fd, a_status, a_parent) ? ""
                                                                                             : otherOwner(a_status);
    if (a_status.st_uid == 0 && (a_status.st_mode & S_ISVTX))
        return "";
    if (a_status.st_mode & S_IWOTH)
        return "writable by every user";
    if (aclLetsOthersWrite(a_fd, a_status, a_status.st_gid))
        return "writable by a user or group its ACL names";
    return "";
}

bool stateFileOwnerAccepted(const struct stat& a_file, int a_folder, StateSharing a_sharing)
{
    if (ours(a_file.st_uid))
        return true;
    if (a_sharing != StateSharing::kGroup || (a_file.st_mode & S_IWOTH))
        return false;
    // The folder rule without its sticky exception: only the folder's owner
    // and group could have put the file there. A member's folder was judged
    // with its parent by whoever opened it.
    struct stat folder;
    if (::fstat(a_folder, &folder) != 0 || !S_ISDIR(folder.st_mode) ||
        !(ours(folder.st_uid) || (folder.st_mode & S_ISGID)) || folder.st_gid != a_file.st_gid ||
        (folder.st_mode & S_IWOTH) || aclLetsOthersWrite(a_folder, folder, folder.st_gid))
        return false;
    if (!ours(folder.st_uid) && !isGroupMember(folder.st_uid, folder.st_gid))
        return false;
    return isGroupMember(a_file.st_uid, a_file.st_gid);
}

int openStateFile(const std::string& a_path, int a_flags, mode_t a_mode, StateFile& a_out, std::string& a_why)
{
    a_out = StateFile();
    PathWalkOptions options;
    options.missingLastOk = (a_flags & O_CREAT) != 0;
    options.readableFolders = true;  // the folder's ACL is read on it
    WalkedPath walked;
    if (int error = walkPath(a_path, options, walked, a_why)) {
        // An unsafe step names the owners it judged; any other failure is the system's.
        const bool unsafe = error == EACCES && a_why.find("owned by uid") != std::string::npos;
        a_out.reason = unsafe ? kUnsafeStep : errorText(error);
        return error;
    }
    if (walked.name == "/") {
        a_out.reason = "not a regular file";
        a_why = "[" + a_path + "]: " + a_out.reason;
        return EPERM;
    }
    const int error = openIn(walked.folder.get(), folderOf(walked.path), walked.name, a_flags, a_mode,
                             walked.object ? &walked.status : nullptr, nullptr, StateSharing::kOwner, a_out, a_why);
    if (error == 0)
        a_out.folder = std::move(walked.folder);
    return error;
}

bool stateFileRefused(int a_error, const StateFile& a_file)
{
    // EINVAL: a relative path or no file name; ELOOP: a link where the file
    // belongs, or too many on the way; EACCES is the walk's only for an unsafe step.
    return a_error == EPERM || a_error == EINVAL || a_error == ELOOP ||
           (a_error == EACCES && a_file.reason == kUnsafeStep);
}

int openStateFileAt(int a_folder, const std::string& a_folderPath, const std::string& a_name, int a_flags,
                    mode_t a_mode, StateFile& a_out, std::string& a_why, StateSharing a_sharing)
{
    return openIn(a_folder, a_folderPath, a_name, a_flags, a_mode, nullptr, nullptr, a_sharing, a_out, a_why);
}

int openStateFileInJudgedFolder(int a_folder, const std::string& a_folderPath, const struct stat& a_folderStatus,
                                const std::string& a_name, int a_flags, mode_t a_mode, StateFile& a_out,
                                std::string& a_why, StateSharing a_sharing)
{
    return openIn(a_folder, a_folderPath, a_name, a_flags, a_mode, nullptr, &a_folderStatus, a_sharing, a_out,
                  a_why);
}

int openStateFileIfThere(int a_folder, const std::string& a_folderPath, const struct stat* a_folderStatus,
                         const std::string& a_name, int a_flags, StateFile& a_out, std::string& a_why)
{
    return openIn(a_folder, a_folderPath, a_name, a_flags & ~O_CREAT, 0, nullptr, a_folderStatus,
                  StateSharing::kOwner, a_out, a_why, true);
}

int makeFolders(const std::string& a_path, mode_t a_mode, std::string& a_why)
{
    PathWalkOptions options;
    options.missingLastOk = true;
    WalkedPath walked;
    int error = walkPath(a_path, options, walked, a_why);
    if (error == ENOENT) {
        std::string parent = a_path;
        while (parent.size() > 1 && parent.back() == '/')
            parent.pop_back();
        parent = folderOf(parent);
        if (parent.size() >= a_path.size())
            return error;
        if ((error = makeFolders(parent, a_mode, a_why)) != 0)
            return error;
        error = walkPath(a_path, options, walked, a_why);
    }
    if (error != 0)
        return error;
    if (walked.object) {
        if (S_ISDIR(walked.status.st_mode))
            return 0;
        a_why = "[" + walked.path + "] is not a folder";
        return ENOTDIR;
    }
    if (::mkdirat(walked.folder.get(), walked.name.c_str(), a_mode) != 0 && errno != EEXIST) {
        const int made = errno;
        a_why = "[" + walked.path + "] cannot be made: " + errorText(made);
        return made;
    }
    return 0;
}

int chmodFolder(int a_fd, mode_t a_mode)
{
    if (::fchmod(a_fd, a_mode) == 0)
        return 0;
    if (errno != EBADF)
        return errno;
    // An O_PATH descriptor: the folder is opened for the change.
    const int fd = ::openat(a_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int error = ::fchmod(fd, a_mode) == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

int shareWithFolderGroup(int a_fd, struct stat& a_status, gid_t a_folderGroup, mode_t a_mode)
{
    // Before the mode: a change of group may clear mode bits.
    if (a_status.st_gid != a_folderGroup && ::fchown(a_fd, static_cast<uid_t>(-1), a_folderGroup) == 0)
        a_status.st_gid = a_folderGroup;
    if ((a_status.st_mode & 07777) == a_mode)
        return 0;
    if (::fchmod(a_fd, a_mode) != 0)
        return errno;
    a_status.st_mode = (a_status.st_mode & S_IFMT) | a_mode;
    return 0;
}

// Standard error's own flags are left alone (other processes may share
// them): a socket takes the notice with MSG_DONTWAIT, anything else only
// when poll finds room for it now (a write of up to PIPE_BUF bytes into a
// pipe with room never waits).
void sayOnStandardError(const std::string& a_notice)
{
    if (a_notice.empty())
        return;
    struct stat target;
    if (::fstat(2, &target) != 0 || !(::isatty(2) || S_ISFIFO(target.st_mode) || S_ISSOCK(target.st_mode)))
        return;
    std::string text = noticeLine(a_notice);  // no line begins with the path's own text
    if (text.size() > PIPE_BUF)
        text.replace(PIPE_BUF - 1, std::string::npos, "\n");
    if (S_ISSOCK(target.st_mode)) {
        (void)!::send(2, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        return;
    }
    struct pollfd room = {2, POLLOUT, 0};
    if (::poll(&room, 1, 0) == 1 && room.revents == POLLOUT)  // no POLLERR: a pipe nobody reads raises SIGPIPE
        (void)!::write(2, text.data(), text.size());
}
