#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "platform/paths/PathWalk.h"

// The library's own files at a path a setting, an environment variable or
// a product folder names (the log, lock files, the status store, the local
// store's files) are state files: each is a regular file of root or of this
// process's effective user, with one name, in a folder that may hold state
// files. Lock files and the status store are shared by the product's user
// and group, so there a file of a member of the folder's group counts too
// (StateSharing). The folders above that one are the path walk's to judge.

// Who besides root and us may own a state file, or a folder of them.
enum class StateSharing {
    kOwner,  // no one (the log, the local store's files)
    kGroup,  // a member of the folder's group (lock files, the status store)
};

// Why a folder may not hold state files, "" when it may: it must be owned
// by root or us, and no one outside its owner and its group may write it
// (ACLs naming another user or group count as others), unless it is a
// sticky folder of root's, where each file's own owner is what counts.
// a_fd is any descriptor of the folder (O_PATH too, which costs an opening
// more when the ACL must be read), a_status its status.
// With kGroup, a folder a member of its parent's group made there is taken
// too: of that group (isGroupMember), set-group-ID, so what is made in it
// stays the group's, with no one outside its owner and group allowed to
// write it, ACL included, in a parent of the same group that not every
// user may write. The parent is a_parent (its status) or else the folder's
// own "..": the caller judges the parent itself.
std::string stateFolderRefusal(int a_fd, const struct stat& a_status,
                               StateSharing a_sharing = StateSharing::kOwner,
                               const struct stat* a_parent = nullptr);

// Whether a_file (a state file's status) has an owner a_sharing accepts in
// the folder a_folder holds (any descriptor). Root and us always; with
// kGroup also a member of the folder's group (its primary group or not,
// isGroupMember in LocalAccount.h) when the file is of that group and not
// writable by every user, and the folder is root's or ours, or a member's
// set-group-ID folder of that group (the caller has judged it), and no one
// but its owner and group may write it: a sticky folder of root's that
// every user may write is shared by no group. Membership is asked only for
// a file or folder owned by neither root nor us.
bool stateFileOwnerAccepted(const struct stat& a_file, int a_folder, StateSharing a_sharing);

// What a refusal was about, where a caller weighs another user's object,
// or something that cannot be a state file at all, otherwise than a file
// it could not open.
enum class StateFileRefusal {
    kNone,          // not refused for one of these
    kOthersFolder,  // its folder (or what stands in its place) is another user's
    kOthersFile,    // the file is another user's
    kNotAFile,      // a link, a folder or anything else but a regular file
};

// What opening a state file gave.
struct StateFile {
    WalkFd fd;             // the file, open with the caller's flags and O_NONBLOCK
    WalkFd folder;         // the folder holding it (openStateFile only; openStateFileAt's caller holds it)
    std::string path;      // resolved
    std::string name;      // its name in that folder
    struct stat status{};  // the open file's; when refused, the object's as found, if any
    bool made = false;     // made by this opening
    std::string reason;    // when refused: why, without naming the path
    StateFileRefusal refusal = StateFileRefusal::kNone;
};

// Opens the state file a_path names: walked from "/" (PathWalk.h), then
// opened in the folder the walk reached with a_flags and
// O_NONBLOCK|O_NOFOLLOW|O_CLOEXEC, only once it is known to be a regular
// file of root or us, so nothing waits and no device is ever opened. With
// O_CREAT a missing file is made there (O_EXCL, a_mode before the umask);
// O_TRUNC empties the file only once it is accepted. 0, or an error number
// with a_why naming the path and the reason: the walk's (EACCES for an
// unsafe step), EPERM for a refused file or folder, ELOOP for a link where
// the file belongs, ESTALE for a file swapped while it was opened, or the
// system's.
int openStateFile(const std::string& a_path, int a_flags, mode_t a_mode, StateFile& a_out, std::string& a_why);

// Whether openStateFile's answer a_error is a refusal of the path, of a
// step on the way or of what stands there, rather than a failure of the
// system (no descriptor left, an I/O error, a file that kept changing).
bool stateFileRefused(int a_error, const StateFile& a_file);

// The same for the entry a_name of a folder the caller holds open (a_folder,
// any descriptor; a_folderPath names it in texts). No link is followed; the
// file's owner is judged by stateFileOwnerAccepted with a_sharing, and a
// shared file of another user whose ACL lets someone else write it is
// refused too. With kGroup a file made here is given a_mode whatever the
// umask and the folder's group, so every member may open it.
int openStateFileAt(int a_folder, const std::string& a_folderPath, const std::string& a_name, int a_flags,
                    mode_t a_mode, StateFile& a_out, std::string& a_why,
                    StateSharing a_sharing = StateSharing::kOwner);

// openStateFileAt in a folder the caller has judged in this operation
// (stateFolderRefusal gave "" for a_folderStatus, its status): the folder is
// not judged again.
int openStateFileInJudgedFolder(int a_folder, const std::string& a_folderPath, const struct stat& a_folderStatus,
                                const std::string& a_name, int a_flags, mode_t a_mode, StateFile& a_out,
                                std::string& a_why, StateSharing a_sharing = StateSharing::kOwner);

// openStateFileAt (a_folderStatus null) or openStateFileInJudgedFolder
// (a_folderStatus the judged folder's status), of root's or our own files
// only and never making one, for a file that is as often missing as there
// (a mark looked up by its name): a missing one gives ENOENT alone, no text
// built, a_why left as it was.
int openStateFileIfThere(int a_folder, const std::string& a_folderPath, const struct stat* a_folderStatus,
                         const std::string& a_name, int a_flags, StateFile& a_out, std::string& a_why);

// Makes the folder a_path names and any missing folder above it, each in
// the folder the walk reached, with a_mode before the umask. 0 when it is
// there (made or not), or an error number with a_why.
int makeFolders(const std::string& a_path, mode_t a_mode, std::string& a_why);

// Gives the folder a_fd holds (any descriptor) the mode a_mode; 0 or errno.
int chmodFolder(int a_fd, mode_t a_mode);

// Gives a file this process has just made (a_fd, open; a_status its status,
// kept up to date) the group of its folder (a_folderGroup) and a_mode,
// whatever the umask and whatever group the process runs as; a group this
// process may not give is left as it is. 0, or errno of the mode's change.
int shareWithFolderGroup(int a_fd, struct stat& a_status, gid_t a_folderGroup, mode_t a_mode);

// Says a_notice (a line about a refused path) on standard error, only where
// someone may be watching: a terminal, a pipe or a socket; never into a
// regular file, which may be anything. It never waits and takes no lock:
// where nobody reads, it is lost rather than holding the thread that asked.
void sayOnStandardError(const std::string& a_notice);
