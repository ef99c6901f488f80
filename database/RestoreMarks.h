#pragma once

#include <sys/stat.h>

#include <chrono>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/paths/PathWalk.h"

struct StateFile;

// Marks of what a clean-up put back from a saved (".b4clone") copy, so that
// a later clean-up, which finds no saved copy, leaves it in place. Two of
// them, either enough:
// - a "trusted." extended attribute on the restored folder itself, where
//   its file system keeps them: only a process with CAP_SYS_ADMIN may set,
//   read or remove it, and it moves with the folder, whatever renames it
//   and whatever device number a remount gives it;
// - a state file (platform/paths/StateFile.h) in the product's home
//   ("<home>/RestoredData"), never beside the data: the data's folder is
//   the database user's, who could remove a mark there. One per restored
//   object, named by its device and inode ("<st_dev>-<st_ino>", decimal)
//   and holding "job=<job id>\nborn=<birth time>\npath=<path>\n" (no
//   "born" line where the file system keeps no birth time): a second
//   restore of the same object replaces its mark. An inode number goes to
//   a new object once its own is gone: a mark whose birth time is not the
//   object's is an earlier object's. A remount may give the object
//   another device number: a mark of its inode under another one is its
//   own only where the mark's path (the data path, in the one form the
//   clean-ups take it) still leads to it, through links of root's or of
//   the mark's writer only (another's could lead it to a clone's copy).
// A mark only ever keeps data.
// Clean-ups of different jobs run at once without a lock between them, and
// one may put data back inside a path another is removing. Both marks are
// written before the saved copy is renamed into place, so whoever meets
// the restored folder under its name can find its marks: a clean-up looks
// at a folder's own marks (the attribute, then the file of its device and
// inode) when it holds the folder open, never only in the marks it listed
// when it began, before it calls the folder never restored.
namespace clonecleanup {

// The attribute that marks a restored folder.
extern const char* const kRestoredAttribute;

// Why markRestored left no mark that keeps the object: each has its own
// remedy, which the caller names.
enum class Unmarked {
    kOther,             // a_why says what
    kNoCapability,      // only the attribute can keep it there, and this run may not set it
    kNotWritten,        // a mark could not be written (no room, an immutable folder or file)
    kNoLock,            // the marks' lock could not be taken: another restore held it too long, or it is refused
    kUnevenAttributes,  // its file system refuses the attribute, yet answers a read of it
    kReadOnly,          // the lock or the mark lies on a file system mounted read-only
};

// Leaves the marks of the object a_object holds (any descriptor, O_PATH
// too; the attribute only on a folder), which job a_jobId puts back at
// a_path, replacing any mark of the same object. True only where no later
// clean-up, with or without CAP_SYS_ADMIN, can call the object never
// restored, whatever anyone but root and us does: its mark file stands in
// a marks folder the trust rule takes (in a run not of root's, one that a
// clean-up run as root walks to, trusting root's folders and links alone:
// where that walk is refused, nothing is marked there and it is false); or
// no clean-up ever takes an absence in the marks folder (the trust rule
// fails at the home or above it, or others may write our marks folder) and
// a clean-up that reads attributes finds one (set, or this process has
// CAP_SYS_ADMIN and the object's file system keeps none: a read of the
// attribute there fails as its set did, so such a clean-up reads none
// either). False with a_why, and a_cause where given, otherwise: put back,
// the object could be taken for a clone's. In a home the trust rule's
// folder rule takes, the marks go only into a marks folder of ours (or one
// a link of ours there leads to that the rule takes): another user's, or
// anything else but a folder, standing there is moved aside under a new
// name in the home (never removed) first, and a_moved gets the line that
// says so ("" otherwise).
bool markRestored(int a_object, long long a_jobId, const std::string& a_path, std::string& a_why,
                  std::string& a_moved, Unmarked* a_cause = nullptr);

// The steps of marking a restore in a home the trust rule's folder rule
// takes, where tests run another restore, or do what another user would, in
// between. Restores mark there one at a time: each holds the marks' lock
// (platform/process/PrivateLock.h) from before it looks at the marks
// folder's name until its mark is written, and waits for it at most
// kMarkingWait (markRestored is false past that). The process-wide one only
// swaps names and reads mount flags; a test installs another for its scope
// (ScopedMarkingSteps).
extern const std::chrono::milliseconds kMarkingWait;

class MarkingSteps {
public:
    enum Step {
        kLooked,      // the lock held, what stands at the marks folder's name looked at
        kSwapped,     // what stood there swapped for a new folder of ours
        kMovedAside,  // what stood there moved aside by a rename (no swap): the name is empty
        kSettled,     // the marks folder held open, the mark not written yet
        kWritten,     // the mark written, the lock still held
    };
    virtual ~MarkingSteps() = default;
    virtual void reached(Step) {}
    // Swaps the entries a_one and a_other of the folder a_folder holds in
    // one step (RENAME_EXCHANGE): 0, or an error number (EINVAL where the
    // file system cannot).
    virtual int swapNames(int a_folder, const char* a_one, const char* a_other);
    // Whether the folder a_folder holds (any descriptor) lies on a mount
    // that is read-only (its flags, a read-only bind too): false where they
    // cannot be read.
    virtual bool readOnly(int a_folder);
};

MarkingSteps& markingSteps();

class ScopedMarkingSteps {
public:
    explicit ScopedMarkingSteps(MarkingSteps& a_steps);
    ~ScopedMarkingSteps();
    ScopedMarkingSteps(const ScopedMarkingSteps&) = delete;
    ScopedMarkingSteps& operator=(const ScopedMarkingSteps&) = delete;

private:
    MarkingSteps* m_previous;
};

enum class RestoreMark {
    None,     // the object was never restored
    Found,    // restored: a_job names the job that did, a_why the mark
    Unknown,  // the marks cannot be read or trusted: a_why says why
};

// Whether the object a_object holds carries a mark: its attribute, a mark
// file of its device and inode, or one of its inode under another device
// number (a remount, a reboot) whose path still leads to it (the walk of
// the mark's path, which only compares, whoever owns the folders on the
// way, following a link only where root or the mark's writer owns it,
// reaches this object; a birth time, where the mark and the file system
// both give one, is the object's). A mark of its inode whose path
// leads elsewhere is another file system's object's (a block copy, a
// clone's, has the inode numbers and birth times of the original). Where this
// process sees trusted attributes and the object has none on a file system
// that keeps them, a mark counts only where its writer could have made it:
// - a file of root's or ours in a marks folder the trust rule takes, as
//   where attributes are not seen (one with more names cannot be told);
// - one in a marks folder the rule does not take (another user's, one
//   others may write, or anything else at its name; not one of root's or
//   ours no one else may write, taken as above), only where no one
//   else may write it (mode and ACL), it has one name and its path leads
//   to the object, whatever its device number: a member may move there a
//   file of root's it may write, or give one another name;
// - another user's regular file (the library's own user of another run,
//   to root) whose text only that user could have written (no one else
//   may write the file, or it stands in a folder of that user's no one
//   else may write), only where that user may write the folder the
//   object was found in (its mode, groups and ACL; a sticky one only where
//   that user owns it or the object), as a restore of that user's put it
//   back there by a rename, and it names the object: under the object's
//   own device number, where that user alone gave the file its name (it
//   stands in a folder of that user's no one else may write), by a birth
//   time that is the object's, wherever the object was moved since; else
//   (no birth time, another device number, a name someone else may have
//   given) its path leads to the object, walked only to compare the two,
//   whoever owns the folders on the way (under another device number
//   following only links of root's or that user's). However many names
//   it has, and wherever it stands: "/", which lies in no folder, and the
//   folders above a clean-up path are out of such a user's reach;
// anything else (an entry that is no regular file, another user's out of
// that user's reach) is none, never "cannot be told".
// None only where the absence of a mark can be trusted: this process sees
// trusted attributes and the object's file system keeps them; or else the
// home and its marks folder pass the trust rule's folder rule, the marks
// folder writable by no one else, sticky or not (or, missing, could have
// been taken away by no one but root and us: the nearest folder above it
// that exists is the home, or is writable by no one else).
// The folder the object was found in is taken to be its "..", where it is
// a folder (none where that is the object itself: "/"); a file has none.
RestoreMark findRestoreMark(int a_object, std::string& a_job, std::string& a_why);

// The folders and links the walk of a_path (a link as its last part not
// followed, whoever owns the folders on the way) goes through, into a_way,
// where it reaches the object a_status names: what must stay for a mark of
// that path to find it. False where it leads elsewhere or nowhere.
bool wayTo(const std::string& a_path, const struct stat& a_status, std::vector<struct stat>& a_way);

// The marks folder read once, for a clean-up that meets many folders: per
// object one attribute read where this process sees trusted attributes,
// one look for the mark file of its own device and inode where its
// absence would call the object never restored (made since the listing or
// not: another clean-up may restore the object while this one runs), and a
// mark file read under another device number only where the listing holds
// one of its inode number. Where the listing found the marks folder
// missing, not a folder or not trusted, an object is judged on what stands
// at the marks folder's name when the object is judged: what stood there
// at the listing is held open (a link, a file or a FIFO too), so that no
// new object takes its device and inode, and another object there now is
// read again under the trust rule first.
// It judges as findRestoreMark does. One clean-up's, used on one thread.
class RestoreMarkIndex {
public:
    RestoreMarkIndex();
    // What findRestoreMark says of the object a_object holds (any
    // descriptor, read through as it is where it is a folder open for
    // reading; -1 when none is held: then no attribute nor birth time is
    // read), a_status its status, found in the folder a_parent holds (any
    // descriptor; -1, or the object itself, where it lies in none: "/").
    // A mark whose path cannot be walked for want of the system's means (no
    // descriptor or memory left, an I/O error) is one that cannot be told.
    // Where a mark file was found and a_way is given, the folders and links
    // its path goes through to the object go there (the object not), where
    // it leads there: what must stay for the next clean-up to find it so,
    // under the next device number too. a_failed, where given, says whether
    // an Unknown came of a read that failed (a mark's path that could not
    // be walked so, a mark that could not be opened for such a cause), where
    // another try may tell, not of what stands.
    RestoreMark judge(int a_object, const struct stat& a_status, int a_parent, std::string& a_job,
                      std::string& a_why, std::vector<struct stat>* a_way = nullptr, bool* a_failed = nullptr);
    // Whether the listing holds any mark.
    bool listedAny() const { return !m_devices.empty(); }
    // Why the marks folder could not be listed whole ("it cannot be
    // listed: Input/output error"), where a read failed; "" otherwise. A
    // mark under another device number was then not seen.
    const std::string& unlisted() const { return m_unlisted; }
    // The marks folder, and why an object without a mark cannot be called
    // never restored there ("" where it can).
    const std::string& path() const { return m_path; }
    const std::string& distrust() const { return m_distrust; }

private:
    // Lists the marks folder, or says why an absence proves nothing.
    void read();
    // Reads the marks folder again where another object stands at its
    // name than when it was listed.
    void lookAgain();
    // The mark file a_name: 0 and a_file, or an error number and a_why
    // (ENOENT alone, no text, where it is not there). a_fileAlone: the
    // folder is taken as it is, only the file judged.
    int openMark(const std::string& a_name, bool a_fileAlone, StateFile& a_file, std::string& a_why) const;

    std::unordered_map<unsigned long long, std::vector<unsigned long long>> m_devices;  // by inode number
    WalkedPath m_folder;
    // Where the listing did not trust the marks folder: the nearest folder
    // that held its name or a name on the way to it (its home, where that
    // is there), that name, and what stood at that name then, held (none
    // when nothing did).
    WalkedPath m_holder;
    std::string m_name;
    WalkFd m_stood;
    struct stat m_stoodStatus{};
    std::string m_path;
    std::string m_distrust;
    std::string m_unlisted;
    // The listing's marks folder passed the trust rule's folder rule (it
    // may be sticky, and others write it).
    bool m_taken = false;
    // It is a folder of root's or ours that no one else may write, which
    // the rule does not take for a folder above it (a 2770 home): only root
    // and we put names in it.
    bool m_ours = false;
    // The marks folder could not be looked at (no descriptor left, an I/O
    // error): its absence then proves nothing, attributes seen or not.
    bool m_unread = false;
    bool m_attributes = false;
};

} // namespace clonecleanup
