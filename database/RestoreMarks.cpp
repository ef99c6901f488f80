#include "database/RestoreMarks.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "KXPI_PlatformBase.h"
#include "platform/paths/Acl.h"
#include "platform/paths/ExtendedAttributes.h"
#include "platform/paths/RemoveTree.h"
#include "platform/paths/ReplaceFile.h"
#include "platform/paths/StateFile.h"
#include "platform/paths/TrustedCode.h"
#include "platform/process/PrivateLock.h"

namespace clonecleanup {

const char* const kRestoredAttribute = "trusted.kxsnap.restored";

// Marking takes a few system calls and a sync: another restore waits for
// many at once.
const std::chrono::milliseconds kMarkingWait(10000);

namespace {

std::atomic<MarkingSteps*> g_steps{nullptr};

constexpr const char* kMarksFolder = "RestoredData";
constexpr const char* kJobKey = "job=";
constexpr const char* kBornKey = "born=";

std::string homeFolder()
{
    KXPI_PlatformBase platform;
    return platform.getHomeDirectory();
}

std::string marksFolder() { return homeFolder() + "/" + kMarksFolder; }

// The birth time of the object a_object holds; "" where its file system
// keeps none.
std::string birthOf(int a_object)
{
#ifdef STATX_BTIME
    struct statx birth;
    if (::statx(a_object, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_BTIME, &birth) == 0 &&
        (birth.stx_mask & STATX_BTIME))
        return std::to_string(birth.stx_btime.tv_sec) + "." + std::to_string(birth.stx_btime.tv_nsec);
#endif
    return std::string();
}

// What tells one object from another: its mark's name ("<st_dev>-<st_ino>")
// and its birth time ("" where its file system keeps none).
struct Identity {
    std::string name;
    std::string born;
};

int identify(int a_object, struct stat& a_status, Identity& a_out)
{
    if (::fstat(a_object, &a_status) != 0)
        return errno;
    a_out.name = std::to_string(static_cast<unsigned long long>(a_status.st_dev)) + "-" +
                 std::to_string(static_cast<unsigned long long>(a_status.st_ino));
    a_out.born = birthOf(a_object);
    return 0;
}

// a_call on the folder a_folder holds: on that descriptor itself where it
// is open for reading (the removal's, the restore's copy), else (EBADF: an
// O_PATH one, which attribute calls refuse) on one opened again as the
// same folder.
template <typename Call>
int onFolder(int a_folder, const Call& a_call)
{
    const int error = a_call(a_folder);
    if (error != EBADF)
        return error;
    const WalkFd again(::openat(a_folder, ".", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return again ? a_call(again.get()) : errno;
}

// The value of the line a_key begins in a_text; false when there is none.
bool valueOf(const std::string& a_text, const std::string& a_key, std::string& a_value)
{
    for (size_t at = 0; at < a_text.size();) {
        const size_t end = a_text.find('\n', at);
        if (end == std::string::npos)
            return false;
        if (a_text.compare(at, a_key.size(), a_key) == 0) {
            a_value = a_text.substr(at + a_key.size(), end - at - a_key.size());
            return true;
        }
        at = end + 1;
    }
    return false;
}

std::string failed(const std::string& a_path, int a_error)
{
    return "[" + a_path + "]: " + std::strerror(a_error);
}

// What a mark file says: its lines before the path, and the path, which
// is last and may hold any byte.
struct MarkText {
    std::string job = "?";
    std::string born;  // "" where it gives none
    std::string path;
};

MarkText readMark(int a_mark)
{
    std::string text(2 * PATH_MAX, '\0');
    size_t got = 0;
    while (got < text.size()) {
        const ssize_t part = ::pread(a_mark, &text[got], text.size() - got, static_cast<off_t>(got));
        if (part <= 0)
            break;
        got += static_cast<size_t>(part);
    }
    text.resize(got);
    MarkText mark;
    const size_t path = text.find("\npath=");
    if (path != std::string::npos) {
        mark.path = text.substr(path + 6);
        if (!mark.path.empty() && mark.path.back() == '\n')
            mark.path.pop_back();
        text.resize(path + 1);
    }
    valueOf(text, kJobKey, mark.job);
    valueOf(text, kBornKey, mark.born);
    return mark;
}

// Where the walk of a_path (a link as its last part not followed, as the
// data path was restored) leads: to the object a_status names, elsewhere
// (what stands on its way: nothing, no folder, a link refused), or nowhere
// that can be told (no descriptor or memory left, an I/O error: a_why).
// With a_judgeOwners false, whoever owns the folders on the way (the walk
// only compares), following a link only where root or a_linkOwner owns it
// (kAnyLinkOwner: any link). Where it leads here and a_way is given, the
// folders and links it went through go there.
bool sawWhatStands(int a_error);

enum class Lead { kHere, kElsewhere, kUntold };

Lead leadsTo(const std::string& a_path, const struct stat& a_status, bool a_judgeOwners, uid_t a_linkOwner,
             std::vector<struct stat>* a_way, std::string& a_why)
{
    if (a_path.empty())
        return Lead::kElsewhere;
    PathWalkOptions lastAsIs;
    lastAsIs.followLast = false;
    lastAsIs.judgeOwners = a_judgeOwners;
    lastAsIs.linkOwner = a_linkOwner;
    WalkedPath walked;
    std::string why;
    const int error = walkPath(a_path, lastAsIs, walked, why);
    if (error != 0 && error != ENOENT && !sawWhatStands(error)) {
        a_why = why + " (" + std::strerror(error) + ")";
        return Lead::kUntold;
    }
    if (error != 0 || !walked.object || !sameObject(walked.status, a_status))
        return Lead::kElsewhere;
    if (a_way)
        for (const PathStep& step : walked.steps)
            a_way->push_back(step.status);
    return Lead::kHere;
}

// Whether the user a_user could have put the object a_status names in the
// folder a_parent holds (-1, or the object itself: none), as a restore puts
// its saved copy back, by a rename there: that user may write the folder
// (its mode, groups and ACL), its sticky bit not keeping that user out.
bool couldPutBack(uid_t a_user, int a_parent, const struct stat& a_status)
{
    struct stat folder;
    if (a_parent < 0 || ::fstat(a_parent, &folder) != 0 || !S_ISDIR(folder.st_mode) || sameObject(folder, a_status))
        return false;
    return aclLetsUser(a_parent, folder, a_user, 02) &&
           (!(folder.st_mode & S_ISVTX) || folder.st_uid == a_user || a_status.st_uid == a_user);
}

constexpr mode_t kOthersWrite = S_IWGRP | S_IWOTH;

// Whether another user's file (a_file its status) has its name in the
// folder a_folder from that user alone: it stands in a folder of that
// user's no one else may write. Elsewhere (a member's marks folder, a
// sticky one) a member may have renamed it, or moved it in under another
// name. The group's write bits bound every ACL entry.
bool ownersName(const struct stat& a_file, const struct stat& a_folder)
{
    return S_ISDIR(a_folder.st_mode) && a_folder.st_uid == a_file.st_uid && !(a_folder.st_mode & kOthersWrite);
}

// Whether the text of another user's file is that user's alone: no one
// else may write the file, or only that user gave it its name (ownersName).
// One a member may write (a lock file of the group's, one with an ACL
// entry) is the member's.
bool ownersText(const struct stat& a_file, const struct stat& a_folder)
{
    return !(a_file.st_mode & kOthersWrite) || ownersName(a_file, a_folder);
}

// Whether opening a mark failed for want of the system's means (no
// descriptor left, no memory, an I/O error), not for what stands there.
bool wantedMeans(int a_error)
{
    return a_error == EMFILE || a_error == ENFILE || a_error == ENOMEM || a_error == EIO;
}

// Who besides root and us may write the folder a_walked reached, one of
// ours: its mode and ACL, a sticky bit not excepted (there another user may
// remove an entry of their own). "" when no one.
std::string othersWrite(const WalkedPath& a_walked)
{
    return othersMayWriteFolder(a_walked.object.get(), a_walked.status);
}

// The nearest folder above a_path that is there, walked into a_holder (its
// path as given in a_holderPath), and the name below it on the way to
// a_path (a_name): how many steps above a_path it lies (1: the folder that
// holds a_path), 0 where none can be walked.
int holderOf(const std::string& a_path, WalkedPath& a_holder, std::string& a_holderPath, std::string& a_name)
{
    std::string why;
    a_holderPath = a_path;
    int error = ENOENT;
    int above = 0;
    while (error == ENOENT && a_holderPath != "/") {
        const size_t slash = a_holderPath.find_last_of('/');
        a_name = a_holderPath.substr(slash + 1);
        a_holderPath = slash == 0 ? std::string("/") : a_holderPath.substr(0, slash);
        error = walkPath(a_holderPath, {}, a_holder, why);
        ++above;
    }
    return error == 0 ? above : 0;
}

// Whether the marks folder a_path, which does not exist, could have been
// taken away by no one but root and us: the nearest folder above it that
// exists (a_holderPath, a_above steps up) passes the trust rule's folder
// rule (and so do those above that), and no one else may write it, where a
// folder of another user's could have stood on the way and gone with the
// marks. The home may be a sticky folder others write: a mark is only ever
// made in a marks folder of ours there (ownMarksFolder), which no one else
// can take away.
bool goneOnlyByUs(const std::string& a_path, const std::string& a_holderPath, int a_above, std::string& a_why)
{
    WalkedPath nearest;
    if (a_above == 0) {
        a_why = "[" + a_path + "] is missing and no folder above it can be walked";
        return false;
    }
    if (!isTrustedWorkFolder(a_holderPath, nearest, a_why))
        return false;
    const std::string writers = a_above == 1 ? std::string() : othersWrite(nearest);
    if (writers.empty())
        return true;
    a_why = "[" + a_path + "] is missing and folder [" + nearest.path + "] is " + writers +
            ": another user's folder there may have held it";
    return false;
}

// Whether a walk that failed with a_error saw what stands on the way: not
// a folder, a link too many, another user's step. One that ran out of
// descriptors or memory, or met an I/O error, saw nothing.
bool sawWhatStands(int a_error)
{
    return a_error == ENOTDIR || a_error == ELOOP || a_error == EACCES || a_error == EINVAL ||
           a_error == ENAMETOOLONG;
}

// A new name in the marks folder's home for a folder moved aside, or for
// ours before it is swapped in: no one else can tell it beforehand.
bool asideName(std::string& a_name)
{
    std::string part;
    if (!randomNamePart(8, part))
        return false;
    a_name = std::string(kMarksFolder) + ".moved-" + part;
    return true;
}

// The marks' lock: a file of this name in the home, or in the folder that
// holds it (markingLock).
constexpr const char* kMarksLock = "RestoredData.lock";

// Takes the marks' lock (a_lock) for the home a_home reached (a folder the
// trust rule's folder rule takes): its file lies in the home where no one
// else may write it, else in the folder that holds the home where no one
// else may write that and this process may make files there, on a mount
// that is not read-only (a sticky home shared with a group: a member could
// plant a file of its name in the home before root's first restore), else
// in the sticky home itself, where a file of another user's at its name is
// refused. A shared home of root's has none for the library's own user.
// Each user's restores take the lock in one place: which one depends on
// modes, owners and mount flags only root and us may change. 0, or an
// error number with a_why.
int markingLock(const WalkedPath& a_home, PrivateLock& a_lock, std::string& a_why)
{
    struct stat status;
    const std::string homeWriters = ::fstat(a_home.object.get(), &status) == 0
                                        ? othersMayWriteFolder(a_home.object.get(), status)
                                        : std::string(std::strerror(errno));
    int folder = a_home.object.get();
    std::string folderPath = a_home.path;
    bool sticky = false;
    if (!homeWriters.empty()) {
        const size_t slash = a_home.path.find_last_of('/');
        struct stat above;
        const std::string aboveWriters = ::fstat(a_home.folder.get(), &above) == 0
                                             ? othersMayWriteFolder(a_home.folder.get(), above)
                                             : std::string(std::strerror(errno));
        const uid_t us = ::geteuid();
        if (status.st_uid != us) {
            // The library's own user in a shared home of root's: a restore
            // of root's would take our marks folder for another user's and
            // move it aside, marks and all.
            a_why = "the marks in [" + marksFolder() + "] have no lock: folder [" + a_home.path + "] is " +
                    homeWriters + " and root's, whose restores would move a marks folder of ours aside";
            return EPERM;
        }
        // No lock file can be made on a read-only mount (a home with a file
        // system of its own in a folder of a read-only root): while it stays
        // so, every restore takes the lock in the home.
        const bool readOnly = aboveWriters.empty() && markingSteps().readOnly(a_home.folder.get());
        if (aboveWriters.empty() && (us == 0 || above.st_uid == us) && !readOnly) {
            folder = a_home.folder.get();
            folderPath = slash == 0 ? std::string("/") : a_home.path.substr(0, slash);
        } else if (S_ISDIR(status.st_mode) && (status.st_mode & S_ISVTX)) {
            sticky = true;
        } else {
            a_why = "the marks in [" + marksFolder() + "] have no lock: folder [" + a_home.path + "] is " +
                    homeWriters + ", and folder [" + (slash == 0 ? std::string("/") : a_home.path.substr(0, slash)) +
                    "] is " +
                    (!aboveWriters.empty() ? aboveWriters
                                           : readOnly ? std::string("on a read-only mount") : std::string("not ours"));
            return EPERM;
        }
    }
    const int error = a_lock.lock(folder, folderPath, kMarksLock, kMarkingWait, a_why, sticky);
    if (error == ETIMEDOUT)
        a_why = "the marks in [" + marksFolder() + "] could not be written in time: another restore held [" +
                a_lock.path() + "] for more than " +
                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kMarkingWait).count()) + " s";
    return error;
}

// Under the marks' lock, makes sure the marks folder of the home a_home
// reached (a folder the trust rule's folder rule takes) is a folder of
// ours, and hands it back in a_marks, held open: the mark is written in
// that folder, whatever stands at the name by then. Another user's, or
// anything but a folder, standing there is moved aside under a new name in
// the home, never removed, and a new one of ours takes its place, in one
// step where the file system can swap two names: in a sticky home no one
// else can then take a mark away. A link of ours that leads to a folder the
// trust rule takes (marks moved elsewhere) stays, and a_marks is the folder
// it leads to: the clean-ups read the marks there, those listed before now
// too. A marks folder of ours is never moved aside: with the lock held, no
// other restore puts one there meanwhile. 0, or an error number with a_why;
// a_moved tells what was moved where ("" when nothing was).
int ownMarksFolder(const WalkedPath& a_home, WalkedPath& a_marks, std::string& a_why, std::string& a_moved)
{
    const int home = a_home.object.get();
    const std::string path = a_home.path + "/" + kMarksFolder;
    auto movedTo = [&](const std::string& a_aside, const struct stat& a_was) {
        a_moved = "Moved [" + path + "] aside to [" + a_home.path + "/" + a_aside + "]: it was " +
                  (S_ISDIR(a_was.st_mode) ? "owned by another user (uid " + std::to_string(a_was.st_uid) + ")"
                                          : std::string("not a folder")) +
                  ", and the marks of restored directories are kept only in a folder of our own";
    };
    // What came out under the name a_aside, or else what was looked at.
    auto aside = [&](const std::string& a_aside, const struct stat& a_looked) {
        struct stat was;
        return ::fstatat(home, a_aside.c_str(), &was, AT_SYMLINK_NOFOLLOW) == 0 ? was : a_looked;
    };
    std::string fresh;  // an empty folder of ours, swapped in for what stands there
    int error = EAGAIN;
    for (int attempt = 0; attempt < 8 && error == EAGAIN; ++attempt) {
        struct stat status;
        const bool there = ::fstatat(home, kMarksFolder, &status, AT_SYMLINK_NOFOLLOW) == 0;
        const int looked = errno;
        markingSteps().reached(MarkingSteps::kLooked);
        if (!there) {
            // Made now, and opened as a folder of ours in the next turn.
            if (looked != ENOENT)
                error = looked;
            else if (::mkdirat(home, kMarksFolder, 0755) != 0 && errno != EEXIST)
                error = errno;
            continue;
        }
        if (S_ISDIR(status.st_mode) && ownedByUs(status)) {
            WalkFd folder(::openat(home, kMarksFolder, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            struct stat opened;
            if (folder && ::fstat(folder.get(), &opened) == 0 && sameObject(opened, status)) {
                a_marks = WalkedPath();
                a_marks.path = path;
                a_marks.object = std::move(folder);
                a_marks.status = opened;
                error = 0;
            } else if (!folder && errno != ENOENT && errno != ENOTDIR && errno != ELOOP) {
                error = errno;
            }
            continue;
        }
        WalkedPath reached;
        std::string untrusted;
        if (S_ISLNK(status.st_mode) && ownedByUs(status) && isTrustedWorkFolder(path, reached, untrusted)) {
            a_marks = std::move(reached);
            error = 0;
            continue;
        }
        if (fresh.empty()) {
            if (!asideName(fresh))
                break;
            if (::mkdirat(home, fresh.c_str(), 0755) != 0) {
                error = errno;
                fresh.clear();
                continue;
            }
        }
        const int swapped = markingSteps().swapNames(home, fresh.c_str(), kMarksFolder);
        if (swapped == 0) {
            movedTo(fresh, aside(fresh, status));
            fresh.clear();
            markingSteps().reached(MarkingSteps::kSwapped);
        } else if (swapped == EINVAL || swapped == ENOSYS || swapped == EOPNOTSUPP) {
            // No swap on this file system: it goes under a name no one has
            // seen, and ours is made in the next turn.
            ::unlinkat(home, fresh.c_str(), AT_REMOVEDIR);
            fresh.clear();
            std::string moved;
            if (!asideName(moved))
                break;
            if (::renameat(home, kMarksFolder, home, moved.c_str()) == 0) {
                movedTo(moved, aside(moved, status));
                markingSteps().reached(MarkingSteps::kMovedAside);
            } else if (errno != ENOENT) {
                error = errno;
            }
        } else if (swapped != ENOENT) {
            error = swapped;
        }
    }
    if (!fresh.empty())
        ::unlinkat(home, fresh.c_str(), AT_REMOVEDIR);
    if (error != 0)
        a_why = error == EAGAIN ? "[" + path + "] kept changing while it was made" : failed(path, error);
    return error;
}

// The device and inode a mark's name a_name gives; false for another name.
bool keyOf(const char* a_name, std::pair<unsigned long long, unsigned long long>& a_key)
{
    const char* dash = std::strchr(a_name, '-');
    if (!dash || dash == a_name || !dash[1])
        return false;
    for (const char* at = a_name; *at; ++at)
        if (at != dash && (*at < '0' || *at > '9'))
            return false;
    errno = 0;
    a_key.first = std::strtoull(a_name, nullptr, 10);
    a_key.second = std::strtoull(dash + 1, nullptr, 10);
    return errno == 0;
}

// What puts right a mark not written for a_error (a_lock: in taking the
// marks' lock): room, a read-write mount, or else the lock itself (another
// restore held it too long, something at its name refused).
Unmarked unwrittenFor(int a_error, bool a_lock)
{
    if (a_error == EROFS)
        return Unmarked::kReadOnly;
    return a_lock && a_error != ENOSPC && a_error != EDQUOT ? Unmarked::kNoLock : Unmarked::kNotWritten;
}

// Whether a clean-up run as root reaches the marks folder a_marks settled
// when it walks to it: its walk trusts root's folders and links alone, so
// a step from one of ours to root's (a root 1777 folder in our home, our
// absolute link, which it judges from "/") is refused, and a clean-up of
// root's that reads attributes then reads no mark of ours and calls the
// folder never restored. The owners on the way and the link texts decide,
// and only root and we can change them. Else a_why says which step.
bool rootWalksTo(const WalkedPath& a_marks, std::string& a_why)
{
    PathWalkOptions asRoot;
    asRoot.rootAlone = true;
    WalkedPath walked;
    std::string refused;
    int error = walkPath(marksFolder(), asRoot, walked, refused);
    if (error == 0 && !sameObject(walked.status, a_marks.status)) {
        error = ESTALE;
        refused = failed(marksFolder(), error);
    }
    if (error != 0)
        a_why = "a clean-up run as root would read no mark in [" + marksFolder() +
                "]: its walk there, which trusts root's folders and links alone, is refused (" + refused +
                "); root's walk reads a folder of ours there only where the way from \"/\" passes root's folders "
                "and links first and ours alone after them";
    return error == 0;
}

// Writes the mark file of the object a_restored names, which job a_jobId
// puts back at a_path, into the marks folder: in a home the trust rule's
// folder rule takes (a_home), only into a marks folder of ours, settled and
// written by one restore at a time, and, for a run not of root's, one a
// clean-up run as root reaches (else nothing is written and a_unreadByRoot
// is set): so too without a_home where the marks folder, once made, is one
// the rule takes. True when it is written; else a_why, and a_cause what
// puts it right.
bool writeMark(const WalkedPath* a_home, const Identity& a_restored, long long a_jobId, const std::string& a_path,
               std::string& a_why, std::string& a_moved, Unmarked& a_cause, bool& a_unreadByRoot)
{
    // Where the marks can be trusted, only in a marks folder of our own;
    // elsewhere they are made as they can be (and trusted by no one).
    PrivateLock lock;
    WalkedPath marks;
    int error = 0;
    bool locking = false;
    if (a_home) {
        error = markingLock(*a_home, lock, a_why);
        locking = error != 0;
        if (error == 0)
            error = ownMarksFolder(*a_home, marks, a_why, a_moved);
    } else {
        error = makeFolders(marksFolder(), 0755, a_why);
    }
    if (error != 0) {
        a_cause = unwrittenFor(error, locking);
        if (a_why.empty())
            a_why = failed(marksFolder(), error);
        return false;
    }
    markingSteps().reached(MarkingSteps::kSettled);
    // Without a_home too (the first restore, which made the home just now),
    // once the rule takes the marks folder: a mark root's walk never reads
    // is not left there either.
    std::string untrusted;
    if (::geteuid() != 0 && (a_home || isTrustedWorkFolder(marksFolder(), marks, untrusted)) &&
        !rootWalksTo(marks, a_why)) {
        a_cause = Unmarked::kOther;
        a_unreadByRoot = true;
        return false;
    }
    const std::string path = marksFolder() + "/" + a_restored.name;
    // Only its writer may change it, whatever the umask (002 in a folder of
    // the group's) and whatever mode an old mark at its name had: a member
    // that rewrote its birth time would have its folder removed. So it is
    // made so before it has any name (a descriptor opened while it was
    // wider would outlive a chmod); the mode it is made with bounds the
    // mask of any ACL the folder passes on. In the folder settled, held
    // open; elsewhere by its path.
    constexpr mode_t kMarkMode = 0644;
    KxReplaceFile file = a_home
                             ? KxReplaceFile(marks.object.get(), marks.path, a_restored.name, false, true, kMarkMode)
                             : KxReplaceFile(path, false, true, kMarkMode);
    if (!file.open()) {
        const int error = errno;
        a_cause = unwrittenFor(error, false);
        a_why = file.why().empty() ? failed(path, error) : file.why();
        return false;
    }
    std::string text = kJobKey + std::to_string(a_jobId) + "\n";
    if (!a_restored.born.empty())
        text += kBornKey + a_restored.born + "\n";
    text += "path=" + a_path + "\n";
    if (std::fwrite(text.data(), 1, text.size(), file.stream()) != text.size() || !file.commit()) {
        const int error = errno;
        a_cause = unwrittenFor(error, false);
        a_why = failed(path, error);
        return false;
    }
    markingSteps().reached(MarkingSteps::kWritten);
    return true;
}

// Whether no clean-up will ever take the absence of a mark in the marks
// folder for a proof, whatever anyone but root and us does: others may
// write in the marks folder the trust rule takes (a_marks, a_marksTaken), or
// the rule fails at the home or above it, or on our own marks folder by its
// mode or ACL (a_distrust, why the rule did not take it). The first step
// the rule fails at has steps above it no one else can change, and no one
// else can change what fails it; where its owner takes it away, the
// nearest folder left above the marks folder is one others may write,
// which the clean-ups take for no proof either. a_why says why.
bool trustedByNoCleanUp(bool a_marksTaken, const WalkedPath& a_marks, const std::string& a_distrust,
                        std::string& a_why)
{
    if (a_marksTaken) {
        const std::string writers = othersWrite(a_marks);
        if (!writers.empty())
            a_why = "folder [" + a_marks.path + "] is " + writers;
        return !writers.empty();
    }
    WalkedPath home;
    std::string why;
    if (walkPath(homeFolder(), {}, home, why) != 0 || !S_ISDIR(home.status.st_mode))
        return false;
    if (!isTrustedWorkFolder(homeFolder(), home, a_why))
        return true;
    struct stat named;
    if (::fstatat(home.object.get(), kMarksFolder, &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(named.st_mode) ||
        !ownedByUs(named))
        return false;
    a_why = a_distrust;
    return true;
}

} // namespace

int MarkingSteps::swapNames(int a_folder, const char* a_one, const char* a_other)
{
    return ::renameat2(a_folder, a_one, a_folder, a_other, RENAME_EXCHANGE) == 0 ? 0 : errno;
}

bool MarkingSteps::readOnly(int a_folder)
{
    struct statvfs mount;
    return ::fstatvfs(a_folder, &mount) == 0 && (mount.f_flag & ST_RDONLY);
}

MarkingSteps& markingSteps()
{
    static MarkingSteps s_host;
    MarkingSteps* current = g_steps.load();
    return current ? *current : s_host;
}

ScopedMarkingSteps::ScopedMarkingSteps(MarkingSteps& a_steps) : m_previous(g_steps.exchange(&a_steps)) {}

ScopedMarkingSteps::~ScopedMarkingSteps() { g_steps.store(m_previous); }

bool markRestored(int a_object, long long a_jobId, const std::string& a_path, std::string& a_why,
                  std::string& a_moved, Unmarked* a_cause)
{
    a_moved.clear();
    auto unmarked = [&](Unmarked a_kind, const std::string& a_text) {
        a_why = a_text;
        if (a_cause)
            *a_cause = a_kind;
        return false;
    };
    Identity restored;
    struct stat status;
    if (int error = identify(a_object, status, restored))
        return unmarked(Unmarked::kOther, failed(a_path, error));
    // -1: not a folder, on which no clean-up reads an attribute.
    const std::string value = kJobKey + std::to_string(a_jobId) + "\n";
    const int attribute = S_ISDIR(status.st_mode) ? onFolder(a_object, [&](int a_folder) {
        return extendedAttributes().set(a_folder, kRestoredAttribute, value);
    })
                                                  : -1;
    WalkedPath home;
    std::string untrusted, notWritten;
    const bool homeTaken = isTrustedWorkFolder(homeFolder(), home, untrusted);
    Unmarked unwritten = Unmarked::kNotWritten;
    bool unreadByRoot = false;
    const bool written = writeMark(homeTaken ? &home : nullptr, restored, a_jobId, a_path, notWritten, a_moved,
                                   unwritten, unreadByRoot);
    if (unreadByRoot)
        return unmarked(unwritten, notWritten);
    // What the clean-ups will take the marks folder for, once it is marked.
    WalkedPath marks;
    std::string distrust, noProof, unreadWhy;
    const bool marksTaken = isTrustedWorkFolder(marksFolder(), marks, distrust);
    // Written without the home (one made only now, by this restore): root's
    // walk was asked before the mark only where the rule took the marks
    // folder then, and one through a folder or link of ours to root's is
    // refused all the same.
    const bool readByRoot =
        !written || !marksTaken || homeTaken || ::geteuid() == 0 || rootWalksTo(marks, unreadWhy);
    if (written && marksTaken && readByRoot)
        return true;
    if (trustedByNoCleanUp(marksTaken, marks, distrust, noProof)) {
        // Then a clean-up that reads no attribute keeps what it cannot
        // judge; one that reads them must find one, or none at all.
        const bool sees = extendedAttributes().seesTrusted();
        if (attribute == 0 || attribute == -1)
            return true;
        // A file system that refuses the set may still answer a read with
        // "no such attribute", which a clean-up takes for a proof.
        int read = 0;
        if (attribute == ENOTSUP && sees) {
            std::string was;
            read = onFolder(a_object, [&](int a_folder) {
                return extendedAttributes().get(a_folder, kRestoredAttribute, was);
            });
            if (read == ENOTSUP)
                return true;
        }
        const std::string mayGo = ", and a mark file in [" + marksFolder() + "] may be taken away: " + noProof;
        const std::string notSet = std::string("its attribute [") + kRestoredAttribute + "] cannot be set: ";
        if (!sees)
            return unmarked(Unmarked::kNoCapability, std::string("without CAP_SYS_ADMIN it cannot carry the "
                                                                 "attribute [") +
                                                         kRestoredAttribute + "]" + mayGo);
        if (attribute == ENOTSUP)
            return unmarked(Unmarked::kUnevenAttributes,
                            notSet + std::strerror(attribute) + ", yet its file system answers a read of it (" +
                                (read == 0 ? std::string("a value") : std::string(std::strerror(read))) + ")" +
                                mayGo);
        return unmarked(Unmarked::kNotWritten, notSet + std::strerror(attribute) + mayGo);
    }
    if (!written)
        return unmarked(unwritten, notWritten);
    if (!readByRoot)
        return unmarked(Unmarked::kOther, unreadWhy);
    return unmarked(Unmarked::kOther, "the marks in [" + marksFolder() + "] cannot be trusted: " + distrust);
}

bool wayTo(const std::string& a_path, const struct stat& a_status, std::vector<struct stat>& a_way)
{
    std::string why;
    return leadsTo(a_path, a_status, false, PathWalkOptions::kAnyLinkOwner, &a_way, why) == Lead::kHere;
}

RestoreMark findRestoreMark(int a_object, std::string& a_job, std::string& a_why)
{
    struct stat status;
    if (::fstat(a_object, &status) != 0) {
        a_why = std::string("its status cannot be read: ") + std::strerror(errno);
        return RestoreMark::Unknown;
    }
    // A folder's own ".." is the folder it lies in ("/" is its own).
    const WalkFd parent(S_ISDIR(status.st_mode) ? ::openat(a_object, "..", O_PATH | O_DIRECTORY | O_CLOEXEC) : -1);
    return RestoreMarkIndex().judge(a_object, status, parent.get(), a_job, a_why);
}

RestoreMarkIndex::RestoreMarkIndex() : m_path(marksFolder()), m_attributes(extendedAttributes().seesTrusted())
{
    read();
}

void RestoreMarkIndex::read()
{
    m_devices.clear();
    m_folder = WalkedPath();
    m_holder = WalkedPath();
    m_name.clear();
    m_stood = WalkFd();
    m_distrust.clear();
    m_unlisted.clear();
    m_unread = false;
    m_ours = false;
    std::string distrust;
    m_taken = isTrustedWorkFolder(m_path, m_folder, distrust);
    if (m_taken) {
        // Sticky: another user's file at a mark's name keeps ours out.
        if (!(distrust = othersWrite(m_folder)).empty())
            m_distrust = "folder [" + m_folder.path + "] is " + distrust;
    } else {
        // Missing, not a folder or not trusted: what stands at its name is
        // held before it is read (its inode number then goes to no new
        // object), to be compared with what stands there when a folder is
        // judged.
        std::string why, holderPath;
        const int above = holderOf(m_path, m_holder, holderPath, m_name);
        if (above > 0) {
            m_stood = WalkFd(::openat(m_holder.object.get(), m_name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
            if (m_stood && ::fstat(m_stood.get(), &m_stoodStatus) != 0)
                m_stood = WalkFd();
        }
        const int error = walkPath(m_path, {}, m_folder, why);
        if (error == ENOENT) {
            if (!goneOnlyByUs(m_path, holderPath, above, why))
                m_distrust = why;
            return;
        }
        m_distrust = error != 0 ? why : distrust;
        m_unread = error != 0 && !sawWhatStands(error);
        if (error != 0)
            return;
        m_ours = S_ISDIR(m_folder.status.st_mode) && ownedByUs(m_folder.status) && othersWrite(m_folder).empty();
    }
    // A mark under another device number is found by the listing alone.
    auto unlisted = [&](const char* a_what, int a_error) {
        if (m_distrust.empty())
            m_distrust = failed(m_path, a_error);
        if (!sawWhatStands(a_error))
            m_unlisted = std::string(a_what) + ": " + std::strerror(a_error);
    };
    WalkFd listed(::openat(m_folder.object.get(), ".", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!listed) {
        unlisted("it cannot be opened", errno);
        return;
    }
    DIR* dir = ::fdopendir(listed.get());
    if (!dir) {
        unlisted("it cannot be listed", errno);
        return;
    }
    listed.release();
    std::pair<unsigned long long, unsigned long long> key;
    const int refused = listingFailure(::dirfd(dir));
    errno = refused;
    while (struct dirent* entry = refused ? nullptr : ::readdir(dir)) {
        if (keyOf(entry->d_name, key))
            m_devices[key.second].push_back(key.first);
        errno = 0;
    }
    if (errno != 0)
        unlisted("it cannot be listed", errno);
    ::closedir(dir);
}

void RestoreMarkIndex::lookAgain()
{
    if (!m_holder.object)
        return;
    struct stat now;
    const bool there = ::fstatat(m_holder.object.get(), m_name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0;
    if (there != static_cast<bool>(m_stood) || (there && !sameObject(now, m_stoodStatus)))
        read();
}

int RestoreMarkIndex::openMark(const std::string& a_name, bool a_fileAlone, StateFile& a_file,
                               std::string& a_why) const
{
    // A folder the trust rule took when it was listed is not judged again
    // for every mark looked for.
    return openStateFileIfThere(m_folder.object.get(), m_folder.path,
                                m_distrust.empty() || a_fileAlone ? &m_folder.status : nullptr, a_name, O_RDONLY,
                                a_file, a_why);
}

RestoreMark RestoreMarkIndex::judge(int a_object, const struct stat& a_status, int a_parent, std::string& a_job,
                                    std::string& a_why, std::vector<struct stat>* a_way, bool* a_failed)
{
    if (a_way)
        a_way->clear();
    if (a_failed)
        *a_failed = false;
    // Without CAP_SYS_ADMIN every trusted attribute reads as missing.
    bool noAttribute = false;
    if (m_attributes && a_object >= 0 && S_ISDIR(a_status.st_mode)) {
        std::string value;
        const int error = onFolder(a_object, [&](int a_folder) {
            return extendedAttributes().get(a_folder, kRestoredAttribute, value);
        });
        if (error == 0) {
            value += "\n";
            if (!valueOf(value, kJobKey, a_job))
                a_job = "?";
            a_why = std::string("[") + kRestoredAttribute + "]";
            return RestoreMark::Found;
        }
        noAttribute = error == ENODATA;
    }
    // The marks folder standing at its name now, where the listing did not
    // take it: a restore since may have made it, or moved another user's aside.
    lookAgain();
    if (!m_folder.object) {
        if (!m_unread && (noAttribute || m_distrust.empty()))
            return RestoreMark::None;
        a_why = m_distrust;
        return RestoreMark::Unknown;
    }
    const unsigned long long own = static_cast<unsigned long long>(a_status.st_dev);
    // "<device>-<inode>", made in place: asked for every folder met.
    auto nameOf = [&](unsigned long long a_device) {
        char text[48];  // a 64-bit number has at most 20 digits
        char* end = std::to_chars(text, text + 20, a_device).ptr;
        *end++ = '-';
        end = std::to_chars(end, text + sizeof(text), static_cast<unsigned long long>(a_status.st_ino)).ptr;
        return std::string(text, end);
    };
    std::string unread, born;
    bool bornRead = false, failedRead = false;
    // Whether the text of the mark a_mark (open) names this object: an
    // earlier object of the inode number has another birth time. Where
    // a_byBirth (its writer named it for the object's own device and inode)
    // and the mark and the object both give a birth time, they match: the
    // object's, wherever it was moved since. Otherwise, where a_pathAsked (a
    // mark under another device number, whose objects may be copies of
    // another file system's with their inode numbers and birth times, or one
    // whose writer is not known to have named this object), it is the
    // object's only where its path leads here, through links of root's or
    // a_links's only (kAnyLinkOwner: any). A walk that cannot be made
    // for want of the system's means leaves the mark (a_named) untold.
    auto namesThis = [&](int a_mark, const std::string& a_named, bool a_byBirth, bool a_pathAsked,
                         bool a_judgeOwners, uid_t a_links, std::string& a_markJob) {
        const MarkText mark = readMark(a_mark);
        if (!bornRead) {
            born = a_object >= 0 ? birthOf(a_object) : std::string();
            bornRead = true;
        }
        const bool bothBorn = !born.empty() && !mark.born.empty();
        if (bothBorn && mark.born != born)
            return false;
        if (!(a_byBirth && bothBorn) && a_pathAsked) {
            std::vector<struct stat> way;
            std::string why;
            switch (leadsTo(mark.path, a_status, a_judgeOwners, a_links, a_way ? &way : nullptr, why)) {
            case Lead::kElsewhere:
                return false;
            case Lead::kUntold:
                if (unread.empty())
                    unread = "the path in [" + a_named + "] cannot be walked: " + why;
                failedRead = true;
                return false;
            case Lead::kHere:
                if (a_way)
                    *a_way = std::move(way);
                break;
            }
        } else if (a_way) {
            // Told without its path, which a judge under the next device
            // number walks: its way is kept all the same.
            std::string why;
            leadsTo(mark.path, a_status, false, a_links, a_way, why);
        }
        a_markJob = mark.job;
        return true;
    };
    // Another user's file a_name (a_found: its status as it was looked
    // at), the library's own user of another run's to root, listed under
    // a_device: it keeps what that user could have put back where the
    // object was found, and what its text, where only that user could have
    // written it, says that user did put back, however many names it has; a
    // name planted for a folder out of that user's reach ("/", the folders
    // above a clean-up path) keeps nothing. Under the object's own device
    // number, where that user alone gave it its name, a birth time names
    // the object whatever renamed it or a folder on its way; else its path
    // is walked, only to be compared: the restored folder may be a third
    // user's (the database's) in a folder of that user's.
    // Under another device number the path follows only links of root's or
    // of the mark's writer: another's could lead it to a clone's copy of the
    // object (so can a member's rename of a folder on the way: more kept).
    auto links = [&](unsigned long long a_device, uid_t a_writer) {
        return a_device == own ? PathWalkOptions::kAnyLinkOwner : a_writer;
    };
    auto othersMark = [&](const std::string& a_name, unsigned long long a_device, const struct stat& a_found) {
        if (!couldPutBack(a_found.st_uid, a_parent, a_status))
            return false;
        const WalkFd file(
            ::openat(m_folder.object.get(), a_name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat opened;
        std::string job;
        if (!file || ::fstat(file.get(), &opened) != 0 || !sameObject(opened, a_found) ||
            !S_ISREG(opened.st_mode) || opened.st_uid != a_found.st_uid || !ownersText(opened, m_folder.status) ||
            !namesThis(file.get(), m_folder.path + "/" + a_name, a_device == own && ownersName(opened, m_folder.status),
                       true, false, links(a_device, opened.st_uid), job))
            return false;
        a_job = job;
        a_why = "[" + m_folder.path + "/" + a_name + "]";
        return true;
    };
    // Whether the mark of a_device is this object's. Where the folder has
    // no attribute on a file system that keeps them, only a mark its
    // writer could have made counts (findRestoreMark): another user's name
    // planted for every folder of an inode number, or a file of root's a
    // member moved into a marks folder of its own, would keep them all.
    auto marks = [&](unsigned long long a_device) {
        StateFile file;
        std::string why;
        const std::string name = nameOf(a_device);
        // A marks folder the trust rule does not take is taken as it is,
        // and only the file is judged; nothing in another object at its
        // name is a mark. One of root's or ours that no one else may
        // write, refused for a folder above it, holds only names root and
        // we gave: its marks are read as in one the rule takes.
        const bool alone = noAttribute && !m_taken && !m_ours;
        const int error = !alone                             ? openMark(name, false, file, why)
                          : S_ISDIR(m_folder.status.st_mode) ? openMark(name, true, file, why)
                                                             : ENOENT;
        if (error != 0 && noAttribute && file.refusal == StateFileRefusal::kOthersFile)
            return othersMark(name, a_device, file.status);
        if (error == ENOENT || (error != 0 && noAttribute && file.refusal == StateFileRefusal::kNotAFile) ||
            (error != 0 && alone && !wantedMeans(error)))
            return false;
        if (error != 0) {
            unread = why.empty() ? failed(m_folder.path + "/" + name, error) : why;
            // A refusal (EPERM) or what stands at its name is no failed read.
            failedRead = failedRead || (error != EPERM && !sawWhatStands(error));
            return false;
        }
        // There, only a file no one else may write or give a name: its
        // path is asked under its own device number too, as the walk judges
        // it. Under another device number the path only tells which object
        // the mark is for.
        std::string job;
        if ((alone && !trustedFileFault(file.fd.get(), file.status).empty()) ||
            !namesThis(file.fd.get(), file.path, false, a_device != own || alone, a_device == own,
                       links(a_device, file.status.st_uid), job))
            return false;
        a_job = job;
        a_why = "[" + file.path + "]";
        return true;
    };
    // The object's own mark first, whether or not it was listed, where its
    // absence calls the object never restored: in a marks folder that can
    // be trusted, and, where attributes are seen and it has none, in any
    // (a restore without CAP_SYS_ADMIN marks by the file alone), as its
    // mark would have been read had it been listed. Then its inode
    // number's marks as listed.
    bool ownFirst = m_distrust.empty();
    struct stat there;
    if (!ownFirst && noAttribute)
        ownFirst = ::fstatat(m_folder.object.get(), nameOf(own).c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 ||
                   errno != ENOENT;
    if (ownFirst && marks(own))
        return RestoreMark::Found;
    const auto listed = m_devices.find(static_cast<unsigned long long>(a_status.st_ino));
    if (listed != m_devices.end())
        for (const unsigned long long device : listed->second)
            if ((device != own || !ownFirst) && marks(device))
                return RestoreMark::Found;
    if (!unread.empty()) {
        a_why = unread;
        if (a_failed)
            *a_failed = failedRead;
        return RestoreMark::Unknown;
    }
    if (noAttribute || m_distrust.empty())
        return RestoreMark::None;
    a_why = m_distrust;
    return RestoreMark::Unknown;
}

} // namespace clonecleanup
