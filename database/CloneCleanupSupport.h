#pragma once

#include <string>
#include <vector>

#include "platform/paths/PathWalk.h"
#include "platform/paths/RemoveTree.h"
#include "platform/services/CNMessageBase.h"

class SMVolSnapInfo;

namespace clonecleanup {

// Metadata type of the application information of a test clone.
constexpr int kTestEnvAppInfo = 38;

// The text of the record's first type-38 metadata, or false when there is
// none. a_logTypes logs each type looked at, at a_level.
bool findAppInfo(const SMVolSnapInfo& a_record, const char* a_function, bool a_logTypes, int a_level,
                 std::string& a_text);

// Fills a_options from a_text and logs "MetaData Received: %s" at a_level
// with its masked form (the length of a text that does not decode).
// Returns unserialize's result.
int decodeAppInfo(const std::string& a_text, CNMessageBase& a_options, const char* a_function, long long a_jobId,
                  int a_level);

// The one form the clean-ups take a path the options give in: no repeated
// or trailing "/" and no "." part ("/" alone stays "/", "." parts alone
// "."), so "<link>/" and "<link>/." both name the link itself; ".." parts
// stay, for the check to refuse. A relative path stays relative. A name
// derived from the path (a saved copy's ".b4clone", a mark's path) is
// derived from this form.
std::string plainPath(const std::string& a_path);

// What a clean-up does to a path the clone's options name.
enum class PathUse {
    Remove,   // removes it with what it holds
    Unmount,  // unmounts what is mounted on it, then removes it when empty
};

// Why the clean-ups must leave a_path alone for the job of a_record; empty
// when the path is the clone's own and may be used as a_use says. A clone's
// folder is absolute, has no "." or ".." component and at least two
// components, lies in no system folder (nor in /var but for /var/tmp), is
// not and holds none of: an account's home, the product's own folders, a
// source path of the job's volumes; lies in none of the latter two either,
// but for a path in one of the job's own mounts that lies inside that
// folder; no other file system than the job's own mounts is mounted below
// it (nor on it, for a removal). The job's own mounts: the mount path of
// one of its volumes, as given or as the walk resolves it, while the mount
// table lists a file system there. Each rule holds for the path as given
// and for the form the path walk (platform/paths/PathWalk.h) gives it: the last
// part as given for a removal (a link there is removed, not followed, and
// where it leads is judged too), followed for an unmount; a step the walk
// refuses refuses the path, but for a step onto one of the job's own
// mounts.
// Decides only: reads the settings, the mount table (once) and the
// password database, and removes nothing. What the walk reached goes to a_checked
// when the path is accepted (its path alone when a folder above it does
// not exist), each folder step holding its folder (PathStep::held).
std::string whyNotTheClones(const std::string& a_path, const SMVolSnapInfo& a_record, PathUse a_use,
                            WalkedPath* a_checked = nullptr);
// True when a_path may be cleaned up; otherwise logs why not, at level 0.
// a_checked as for whyNotTheClones: what to hand removeTree or the unmount.
bool checkClonePath(const std::string& a_path, const SMVolSnapInfo& a_record, PathUse a_use, const char* a_what,
                    const char* a_function, WalkedPath* a_checked = nullptr);

// Whether anything is at the path (a dangling link included).
bool pathExists(const std::string& a_path);

// Whether the absolute path a_path names nothing (no object, or a folder
// above it missing or no folder). The clean-ups do not judge such a path
// (a retry after the clone's mount went): nothing is removed, and what
// appears there since was not walked, so removeTree refuses it. A path with
// a "." or ".." part is never absent: the check refuses it by name.
bool isAbsentPath(const std::string& a_path);

// Removes what checkClonePath accepted, with what it holds, by its walked
// form: without following links or crossing mounts, also on the way to it,
// so that a folder swapped for a link since the check fails the removal
// (ELOOP), and only while the walked object is still there (ESTALE; where
// the check found nothing, anything there since is ESTALE). With a_keep,
// that object and the folders that hold it stay (RemoveTree.h). 0 when all
// that was to go is gone (or was never there), else the error number.
int removeTree(const WalkedPath& a_checked, const struct stat* a_keep = nullptr, bool* a_kept = nullptr);
// The same, keeping what a_keeper keeps; where the check found nothing and
// something stands there now, a_keeper is told of it (TreeKeeper::left).
int removeTree(const WalkedPath& a_checked, TreeKeeper& a_keeper);

// The word that runs the tool a_name of a_binDir in a_user's login shell:
// when the user is root (uid 0), only a program the trust rule lets run, by
// its real path ("" after the rule's log line when it refuses). a_binDir
// is not empty.
std::string toolFor(const std::string& a_binDir, const char* a_name, const std::string& a_user,
                    const char* a_function, long long a_jobId);

// "su - <user> -c <line>": the line runs in the user's login shell. Values
// inside a_line are quoted by the caller with shellQuote.
std::vector<std::string> suCommand(const std::string& a_user, const std::string& a_line);

// A command that did not run at all: not started, not found, not
// executable, or the user switch failed.
bool couldNotRun(int a_status, const std::string& a_error);

// The SAP HANA installation root, "/usr/sap" unless a test replaced it.
std::string hanaInstallRoot();

} // namespace clonecleanup

// Replaces the SAP HANA installation root for its lifetime (tests).
class ScopedHanaInstallRoot {
public:
    explicit ScopedHanaInstallRoot(std::string a_root);
    ~ScopedHanaInstallRoot();
    ScopedHanaInstallRoot(const ScopedHanaInstallRoot&) = delete;
    ScopedHanaInstallRoot& operator=(const ScopedHanaInstallRoot&) = delete;

private:
    std::string m_previous;
};
