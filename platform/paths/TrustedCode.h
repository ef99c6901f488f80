#pragma once

#include <sys/stat.h>

#include <string>

#include "platform/paths/PathWalk.h"

// Whether the object a_status describes is owned by root or by this
// process's effective user: the owners the rules below take.
bool ownedByUs(const struct stat& a_status);

// Whether code may be loaded or run from a_path: an absolute path that the
// shared path walk (platform/paths/PathWalk.h) resolves, every folder it passes
// and every link it follows owned by root or by this process's effective
// user, and the regular file it reaches too; none of these folders nor the
// file writable by another user: not others, no group but root's, nor a user
// or group an ACL names. A root-owned folder with the sticky bit (as /tmp)
// is the one writable folder allowed, for a file with one name there. False with the reason in a_why
// otherwise. a_real gets the resolved path: the caller opens or runs that
// one, so a link swapped after the check changes nothing.
bool isTrustedCodePath(const std::string& a_path, std::string& a_why, std::string& a_real);

// The real path of the program a_path names when the rule above lets it run;
// "" otherwise, after a level -1 line naming the program and the reason.
// Asked before each run of a program a setting, a record or a product
// folder names.
std::string trustedProgram(const std::string& a_path, const char* a_function, long long a_jobId);

// Whether programs may be found by name in a_folder (a PATH entry handed to
// a program run as root): the folder, links resolved, owned by root or this
// process's effective user and writable by no one else, sticky or not,
// since what it holds is not judged file by file; the folders above it as
// the rule above judges a program's. a_real gets its real path.
bool isTrustedCodeFolder(const std::string& a_folder, std::string& a_why, std::string& a_real);

// Whether the library may make in a_folder what a program then reaches by
// path (an option file, a loop device's backing file): the folder itself
// judged as the rule above judges the folders on a program's way, so that
// no one else can rename or remove anything in it or above it; a root-owned
// sticky folder such as /tmp is allowed, where only root and we can move
// our entries. a_walked gets the walk: things are made and removed through
// its object (the folder's descriptor) and reached by its path.
bool isTrustedWorkFolder(const std::string& a_folder, WalkedPath& a_walked, std::string& a_why);

// The rule above on a folder a walk already reached (a_walked, with or
// without owners judged): why someone besides root and us could rename or
// remove something in it or above it, "" when no one can.
std::string workFolderFault(const WalkedPath& a_walked);

// The rule above on one folder held open (a_fd, any descriptor; a_status
// its status), the folders above it aside: ours or root's and writable by
// no one else, or root's and sticky. "" when it holds, else why not.
std::string folderRuleFault(int a_fd, const struct stat& a_status);

// Why someone besides root and us could make, rename or remove an entry in
// the folder a_fd holds (any descriptor; a_status its status), sticky bit
// or not: its owner, its mode or its ACL. "" when no one else can: no one
// else can then plant a name there or put an object of its own in the place
// of one of ours.
std::string othersMayWriteFolder(int a_fd, const struct stat& a_status);

// What openTrustedFile gave.
struct TrustedFile {
    WalkFd fd;             // open for reading, with O_NONBLOCK
    struct stat status{};  // the open file's
    std::string path;      // resolved
    bool refused = false;  // the path, a step on the way or what stands there is refused
    std::string reason;    // why it was refused or failed, without naming a_path
};

// Opens for reading the file a_path names only where the rule above would
// take it as code, and only with one name wherever it lies (what decides
// root's settings): judged on the walk that opens it (every folder and link
// passed) and on the opened descriptor's status and ACL, never by another
// look at the path. It is opened by its name in the folder the walk
// reached, with O_NONBLOCK, once the walk found a regular file there, so
// nothing waits; another file put there since (a save) is the one opened
// and judged. 0; EPERM (refused); ESTALE when a link took its place, or it
// was renamed over or removed as it was opened; else the walk's or the
// system's error (ENOENT when a name on the way is missing; EACCES with
// refused set for an unsafe step).
int openTrustedFile(const std::string& a_path, TrustedFile& a_out);

// Whether a_status, a file already opened by openTrustedFile, still passes
// its own part of that rule (owner, mode, one name, the ACL read on a_fd):
// "" when it does, else why not.
std::string trustedFileFault(int a_fd, const struct stat& a_status);
