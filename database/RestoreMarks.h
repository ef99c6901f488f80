#pragma once

#include <sys/stat.h>

#include <string>
#include <unordered_set>
#include <utility>

#include "platform/PathWalk.h"

// Marks of what a clean-up put back from a saved (".b4clone") copy, so that
// a later clean-up, which finds no saved copy, leaves it in place. Two of
// them, either enough:
// - a "trusted." extended attribute on the restored folder itself, where
//   its file system keeps them: only a process with CAP_SYS_ADMIN may set,
//   read or remove it, and it moves with the folder, whatever renames it
//   and whatever device number a remount gives it;
// - a state file (platform/StateFile.h) in the product's home
//   ("<home>/RestoredData"), never beside the data: the data's folder is
//   the database user's, who could remove a mark there. One per restored
//   object, named by its device and inode ("<st_dev>-<st_ino>", decimal)
//   and holding "job=<job id>\nborn=<birth time>\npath=<path>\n" (no
//   "born" line where the file system keeps no birth time): a second
//   restore of the same object replaces its mark, and no lock is needed
//   between clean-ups of different jobs. An inode number goes to a new
//   object once its own is gone: a mark whose birth time is not the
//   object's is an earlier object's.
// A mark only ever keeps data.
namespace clonecleanup {

// The attribute that marks a restored folder.
extern const char* const kRestoredAttribute;

// Leaves the marks of the object a_object holds (any descriptor, O_PATH
// too; the attribute only on a folder), which job a_jobId puts back at
// a_path, replacing any mark of the same object. False with a_why when
// neither can be written.
bool markRestored(int a_object, long long a_jobId, const std::string& a_path, std::string& a_why);

enum class RestoreMark {
    None,     // the object was never restored
    Found,    // restored: a_job names the job that did, a_why the mark
    Unknown,  // the marks cannot be read or trusted: a_why says why
};

// Whether the object a_object holds carries a mark. None only where the
// absence of a mark can be trusted: this process sees trusted attributes,
// the object's file system keeps them and the folder has none (nor a mark
// file of its inode under another device number, left where the attribute
// could not be set); or else the home and its marks folder pass the trust
// rule's folder rule, so that no one but root and us can have taken a mark
// away, and hold no mark of the object's inode under any device number.
RestoreMark findRestoreMark(int a_object, std::string& a_job, std::string& a_why);

// The marks folder read once, for a clean-up that meets many folders: per
// folder one look-up in memory, a mark file read only where its name
// matches, and one attribute read where this process sees trusted
// attributes. It finds what findRestoreMark calls Found, but no mark under
// another device number (which findRestoreMark does not call Found either).
class RestoreMarkIndex {
public:
    RestoreMarkIndex();
    // Whether the folder a_folder holds open for reading (a_status its
    // fstat) carries a mark: a_job and a_why as findRestoreMark says them.
    bool marked(int a_folder, const struct stat& a_status, std::string& a_job, std::string& a_why) const;
    // Why the marks folder could not be read ("" when it was, or is not
    // there): then only the attribute finds a mark.
    const std::string& unreadable() const { return m_unreadable; }

private:
    struct Hash {
        size_t operator()(const std::pair<unsigned long long, unsigned long long>& a_key) const;
    };
    std::unordered_set<std::pair<unsigned long long, unsigned long long>, Hash> m_names;
    WalkedPath m_folder;
    std::string m_unreadable;
    bool m_attributes = false;
};

} // namespace clonecleanup
