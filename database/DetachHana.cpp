// SAP HANA clones: stop the instance, put back what the clone replaced and
// remove the clone's folders. Best-effort: the unmount always goes on.
#include "KXSnapCloneCleanup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "CRoPath.h"
#include "EvDebug.h"
#include "KxProcess.h"
#include "SMVolSnapInfo.h"
#include "database/CloneCleanupSupport.h"
#include "database/RestoreMarks.h"
#include "platform/identity/LocalAccount.h"
#include "platform/mounts/Unmount.h"
#include "platform/process/CommandRunner.h"
#include "platform/services/CloneMessages.h"
#include "platform/text/TextFormat.h"

using namespace clonecleanup;

namespace {

constexpr const char* kFunction = "bool detachHana(SMVolSnapInfo&)";
constexpr const char* kRenameFunction = "void renameGlobalIniFile(std::string, std::string, std::string, int)";
constexpr const char* kSaved = ".b4clone";

bool fileExists(const std::string& a_path) { return CRoPath::Exists(a_path.c_str()); }

// A system id or tenant name names one folder: no "/" and no "." or "..".
bool isFolderName(const std::string& a_name)
{
    return a_name.find('/') == std::string::npos && a_name != "." && a_name != ".." &&
           a_name.find('\0') == std::string::npos;
}

// Takes away what the walk reached at the data path for its saved copy, in
// the folder the walk holds and only while it is the object walked: a
// link, or an empty folder that is no mount point (rmdir refuses the rest).
// "" when it is gone or nothing was there, else why it stays.
std::string takenAway(const WalkedPath& a_data)
{
    if (!a_data.object)
        return std::string();
    const int folder = a_data.folder.get();
    const char* name = a_data.name.c_str();
    struct stat now;
    if (::fstatat(folder, name, &now, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? std::string() : errorText(errno);
    if (!sameObject(now, a_data.status))
        return errorText(ESTALE);
    if (S_ISLNK(now.st_mode))
        return ::unlinkat(folder, name, 0) == 0 ? "" : errorText(errno);
    if (!S_ISDIR(now.st_mode))
        return "not a folder";
    if (::unlinkat(folder, name, AT_REMOVEDIR) == 0)
        return std::string();
    if (errno == ENOTEMPTY || errno == EEXIST)
        return "not empty";
    return errno == EBUSY ? "a mount point" : errorText(errno);
}

// What puts the data path back once a restore kept its saved copy for
// a_cause: until then the data path is absent, since what stood there was
// taken away for the copy.
std::string whatPutsItBack(Unmarked a_cause)
{
    const std::string trusted = "the marks can be trusted (the product's home root's and writable by no one else, "
                                "or root:<group> 3770)";
    switch (a_cause) {
    case Unmarked::kNoCapability:
        return "a clean-up run with the host's CAP_SYS_ADMIN puts it back, or any run once " + trusted;
    case Unmarked::kNotWritten:
        return "once the mark can be written (room made, an immutable flag cleared), the next clean-up run puts it "
               "back";
    case Unmarked::kNoLock:
        // The library's own user may make no lock in a home of root's, shared
        // or not: nothing stands at the lock's name there to remove.
        return "the next clean-up run that can take the lock of the marks puts it back (no other restore holding "
               "it, and nothing but the lock at its name: what this line names there, a file, a link or a folder, "
               "removed as root; for a run of the library's own user in a home of root's, a run as root)";
    case Unmarked::kUnevenAttributes:
        return "only a clean-up run once " + trusted +
               " puts it back: its file system refuses the attribute yet answers a read of it";
    case Unmarked::kReadOnly:
        return "its file system is mounted read-only: the next clean-up run puts it back once that file system is "
               "read-write again, or as it is where that is the folder above a shared home (a run that finds that "
               "folder read-only takes the lock of the marks in the home)";
    case Unmarked::kOther:
        break;
    }
    return "the next clean-up run puts it back once the reason is put right";
}

// Puts the saved copy of a_data, the data path as the check walked it, in
// its place, both reached in the folder the walk holds: only when what is
// there can be taken away first (nothing, a symbolic link, or an empty
// folder that is no mount point); the copy is renamed into place, never
// into a folder. It is marked before it moves, so a run killed in between
// leaves the saved copy to the next one, which finds it. One whose marks
// would not keep it from every later clean-up, with CAP_SYS_ADMIN or
// without, whatever anyone but root and us does (markRestored), stays
// where it is: put back, such a clean-up (another job's running now too)
// could take it for a clone's folder and remove it. True when restored.
bool restoreSaved(const std::string& a_path, const WalkedPath& a_data, long long a_jobId, struct stat& a_restored)
{
    EvDebug log;
    const std::string saved = a_path + kSaved;
    if (!a_data.folder)
        return false;  // a folder above it is missing: so is the saved copy
    const std::string inUse = takenAway(a_data);
    if (!inUse.empty()) {
        log.DebugJob(0, kFunction, a_jobId, "Keeping [%s]: it is in use (%s), so [%s] is not restored over it",
                     a_path.c_str(), inUse.c_str(), saved.c_str());
        return false;
    }
    const int folder = a_data.folder.get();
    const std::string savedName = a_data.name + kSaved;
    // Open for reading, so that the folder can carry its attribute mark.
    WalkFd copy(::openat(folder, savedName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!copy)
        copy = WalkFd(::openat(folder, savedName.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    std::string notMarked, moved;
    Unmarked cause = Unmarked::kOther;
    bool marked = false;
    if (copy) {
        if (::fstat(copy.get(), &a_restored) != 0)
            notMarked = "[" + saved + "]: " + errorText(errno);
        else
            marked = markRestored(copy.get(), a_jobId, a_path, notMarked, moved, &cause);
    }
    if (!moved.empty())
        log.DebugJob(0, kFunction, a_jobId, "%s", moved.c_str());
    if (copy && !marked) {
        log.DebugJob(-1, kFunction, a_jobId,
                     "Failed to mark [%s] as restored data: %s; it is not put back to [%s], where a clean-up would "
                     "remove it unmarked, and [%s] is left absent: %s",
                     saved.c_str(), notMarked.c_str(), a_path.c_str(), a_path.c_str(),
                     whatPutsItBack(cause).c_str());
        return false;
    }
    if (!copy || ::renameat(folder, savedName.c_str(), folder, a_data.name.c_str()) != 0) {
        log.DebugJob(0, kFunction, a_jobId, "Failed to rename the file =[%s] to [%s] errno=%d", saved.c_str(),
                     a_path.c_str(), errno);
        return false;
    }
    log.DebugJob(0, kFunction, a_jobId, "Renamed the the file =[%s] to [%s] successfully", saved.c_str(),
                 a_path.c_str());
    return true;
}

// Why a folder stays, as the log says it of the folder itself and of a
// clean-up path that lies in it.
struct Why {
    std::string it;     // "Keeping the directory=[<folder>]: <it>"
    std::string which;  // "Keeping the directory=[<path>]: it lies in [<folder>], which <which>"
};

Why restoredBy(const std::string& a_job, const std::string& a_mark)
{
    return {"job " + a_job + " restored it from its saved copy (mark " + a_mark + ")",
            "job " + a_job + " restored from its saved copy (mark " + a_mark + ")"};
}

// The marks folder, read when first asked, once per clean-up; each folder
// judged is also looked up by its own mark as it is met. Folders are
// judged before the first removal, by their marks' paths as they led then,
// and again when the removal meets them, as they lead then: either keeps
// one, and one kept is not judged again. Before the first removal, a
// folder the clean-up paths' walks hold open that was found not restored
// is not judged again either (another path's check or look meets it too).
// What a found mark's path goes through stays, so that the next clean-up
// finds it too.
class Marks {
public:
    RestoreMarkIndex& index()
    {
        if (!m_index)
            m_index.reset(new RestoreMarkIndex());
        return *m_index;
    }

    // What the marks say of the folder a_folder holds (a_status), met at
    // a_path in the folder a_parent holds (-1: none). One kept because a
    // read its judgement needed failed is one not read (unread): what its
    // mark names it by is not known.
    RestoreMark judge(int a_folder, const struct stat& a_status, int a_parent, const std::string& a_path,
                      std::string& a_job, std::string& a_why)
    {
        const auto key = std::make_pair(a_status.st_dev, a_status.st_ino);
        const auto judged = m_judged.find(key);
        if (judged != m_judged.end()) {
            a_job = judged->second.job;
            a_why = judged->second.why;
            return judged->second.mark;
        }
        if (m_notRestored.count(key))
            return RestoreMark::None;
        std::vector<struct stat> way;
        bool failed = false;
        const RestoreMark mark = index().judge(a_folder, a_status, a_parent, a_job, a_why, &way, &failed);
        if (mark == RestoreMark::None) {
            if (m_held.count(key))
                m_notRestored.insert(key);
            return mark;
        }
        if (failed)
            unread(a_path, &a_status, "whether it was restored from its saved copy cannot be told: " + a_why);
        m_judged.emplace(key, Judged{mark, a_job, a_why});
        if (!way.empty())
            keepWay(way, "the path in the mark " + a_why + " of [" + a_path + "], which job " + a_job +
                             " restored from its saved copy, goes through it");
        return mark;
    }

    // The object of a clean-up path's walk and the folders it went
    // through, held open by a_walked until the clean-up ends: their device
    // and inode name no other object meanwhile.
    void holdsOpen(const WalkedPath& a_walked)
    {
        if (a_walked.object)
            m_held.emplace(a_walked.status.st_dev, a_walked.status.st_ino);
        for (const PathStep& step : a_walked.steps)
            if (step.kind == PathStep::Folder && step.held)
                m_held.emplace(step.status.st_dev, step.status.st_ino);
    }

    // A removal begins: what it takes away may change where a mark's path
    // leads, so a folder found not restored is judged again when met.
    void removing()
    {
        m_held.clear();
        m_notRestored.clear();
    }

    // The data path a_path this clean-up put back (a_status), whose mark
    // names it by that path: what it goes through stays.
    void keepWayTo(const std::string& a_path, const struct stat& a_status)
    {
        std::vector<struct stat> way;
        if (wayTo(a_path, a_status, way))
            keepWay(way, "the data path [" + a_path + "], which this clean-up restored from its saved copy, goes "
                         "through it");
    }

    // Why a_status stays as a step of the way a kept folder's mark names
    // it by; null where it is none.
    const std::string* onTheWay(const struct stat& a_status) const
    {
        const auto step = m_way.find(std::make_pair(a_status.st_dev, a_status.st_ino));
        return step == m_way.end() ? nullptr : &step->second;
    }

    // What a judge or a look could not read, met at a_path (a_status, null
    // where its status could not be read): before the first removal, it
    // decides that none is made. Each is counted once by what it is,
    // however many clean-up paths reach it (a bind mount of a folder in
    // another), and named by the path first met; one not known by what it
    // is, by its path.
    void unread(const std::string& a_path, const struct stat* a_status, const std::string& a_why)
    {
        bool met = m_unreadPathsOnly.count(a_path) > 0;
        if (a_status) {
            met = !m_unread.emplace(a_status->st_dev, a_status->st_ino).second || met;
            m_unreadPaths.insert(a_path);
        } else {
            met = met || m_unreadPaths.count(a_path) > 0;
            m_unreadPathsOnly.insert(a_path);
        }
        if (!met && ++m_unreadCount == 1)
            m_firstUnread = "[" + a_path + "] (" + a_why + ")";
    }

    // What was not read, to say why nothing is removed: the first folder
    // and why, and how many more; "" where all was read.
    std::string unreadToSay() const
    {
        std::string text = m_firstUnread;
        if (m_unreadCount > 1)
            text += " and " + std::to_string(m_unreadCount - 1) + " more";
        return text;
    }

private:
    void keepWay(const std::vector<struct stat>& a_way, const std::string& a_why)
    {
        for (const struct stat& step : a_way)
            m_way.emplace(std::make_pair(step.st_dev, step.st_ino), a_why);
    }

    struct Judged {
        RestoreMark mark;
        std::string job, why;
    };
    std::unique_ptr<RestoreMarkIndex> m_index;
    std::map<std::pair<dev_t, ino_t>, Judged> m_judged;
    std::map<std::pair<dev_t, ino_t>, std::string> m_way;
    std::set<std::pair<dev_t, ino_t>> m_held, m_notRestored;
    std::set<std::pair<dev_t, ino_t>> m_unread;
    std::set<std::string> m_unreadPaths, m_unreadPathsOnly;  // where met: known by what it is, or not
    size_t m_unreadCount = 0;
    std::string m_firstUnread;
};

// The data path put back from its saved copy, now or by an earlier run,
// and the saved copy not put back: they stay whichever clean-up path names
// them, holds them or lies in them.
struct KeptData {
    bool kept = false;
    struct stat status{};
    Why why;
};

// a_walked: the data path's walk, held open by the caller until the
// clean-up ends.
KeptData keptData(const std::string& a_dataDir, const struct stat* a_restored, Marks& a_marks, WalkedPath& a_walked)
{
    KeptData data;
    if (a_restored) {
        data.kept = true;
        data.status = *a_restored;
        a_marks.keepWayTo(a_dataDir, *a_restored);
        data.why = {"this clean-up restored it from its saved copy", "this clean-up restored from its saved copy"};
        return data;
    }
    if (a_dataDir.empty())
        return data;
    PathWalkOptions lastAsIs;
    lastAsIs.followLast = false;
    WalkedPath& walked = a_walked;
    std::string why, job;
    if (walkPath(a_dataDir, lastAsIs, walked, why) != 0 || !walked.object)
        return data;
    a_marks.holdsOpen(walked);
    data.status = walked.status;
    switch (a_marks.judge(walked.object.get(), walked.status, walked.folder.get(), walked.path, job, why)) {
    case RestoreMark::None:
        break;
    case RestoreMark::Found:
        data.kept = true;
        data.why = restoredBy(job, why);
        break;
    case RestoreMark::Unknown:
        data.kept = true;
        data.why = {"whether it was restored from its saved copy cannot be told: " + why,
                    "may have been restored from its saved copy (that cannot be told: " + why + ")"};
        break;
    }
    return data;
}

// The saved copy of a_dataDir left in place (not restored): it holds the
// data before the clone, so no clean-up path takes it.
KeptData savedCopy(const std::string& a_dataDir)
{
    KeptData saved;
    if (!a_dataDir.empty() && ::lstat((a_dataDir + kSaved).c_str(), &saved.status) == 0) {
        saved.kept = true;
        saved.why = {"it is the saved copy of [" + a_dataDir + "], which was not restored",
                     "is the saved copy of [" + a_dataDir + "], which was not restored"};
    }
    return saved;
}

// Where a_kept, a link at a_path (the data path, or its saved copy), leads:
// the data it stands for, kept with it. Nothing when a_kept is no link or
// the walk may not follow it.
KeptData whereItLeads(const std::string& a_path, const KeptData& a_kept)
{
    KeptData target;
    if (!a_kept.kept || !S_ISLNK(a_kept.status.st_mode))
        return target;
    WalkedPath walked;
    std::string why;
    if (walkPath(a_path, {}, walked, why) != 0 || !walked.object)
        return target;
    target.kept = true;
    target.status = walked.status;
    target.why = {"it is where [" + a_path + "] leads, which " + a_kept.why.which,
                  "is where [" + a_path + "] leads, which " + a_kept.why.which};
    return target;
}

std::string folderOf(const std::string& a_path)
{
    const size_t slash = a_path.find_last_of('/');
    return slash == 0 || slash == std::string::npos ? std::string("/") : a_path.substr(0, slash);
}

// What the clean-up paths' removals keep: the data kept and the saved copy
// not put back, any folder named as a saved copy (another system's too),
// every folder a mark says was restored or whose marks cannot be told,
// wherever met below a clean-up path, as one, or above one on its walk,
// and the folders and links the path of such a folder's mark goes through.
class KeepRestored : public TreeKeeper {
public:
    struct Kept {
        std::string path, why;
    };

    // a_kept: the data kept and the saved copy not put back, and where
    // they lead when they are links.
    KeepRestored(const std::vector<KeptData>& a_kept, Marks& a_marks) : m_keptData(a_kept), m_marks(a_marks) {}

    bool keepEntry(const std::string& a_path, const struct stat& a_status) override
    {
        if (const Why* why = keptAs(a_path, a_status))
            return kept(a_path, why->it);
        // A folder on the way is emptied of the rest (keepEmptied).
        const std::string* way = S_ISDIR(a_status.st_mode) ? nullptr : m_marks.onTheWay(a_status);
        return way && kept(a_path, *way);
    }

    bool keepFolder(const std::string& a_path, const struct stat& a_status, int a_folder, int a_parent) override
    {
        // Before the removal, every folder it would enter is judged, so that
        // the look enters what the removal would: none it would keep whole.
        // A clean-up path's folder another path's look entered (nested
        // paths) is not looked through again.
        if (m_looking)
            for (const Looked& looked : m_looked)
                if (looked.readWhole && sameObject(looked.status, a_status))
                    return true;
        Why why;
        bool distrusted = false;
        if (judge(a_folder, a_status, a_parent, a_path, why, distrusted) == RestoreMark::None)
            return false;
        m_distrusted = m_distrusted || (distrusted && !m_looking);
        return kept(a_path, why.it);
    }

    bool keepEmptied(const std::string& a_path, const struct stat& a_status) override
    {
        const std::string* way = m_marks.onTheWay(a_status);
        return way && kept(a_path, *way);
    }

    // What the look could not read, each folder once, as it met it.
    void unread(const std::string& a_path, const struct stat* a_status, const std::string& a_why) override
    {
        m_marks.unread(a_path, a_status, a_why);
    }

    // A clean-up path's folder the look has read whole is not looked
    // through again by another path's look (nested paths).
    void readWhole(const std::string&, const struct stat& a_status) override
    {
        for (Looked& looked : m_looked)
            if (sameObject(looked.status, a_status))
                looked.readWhole = true;
    }

    // a_checked, a clean-up path's walk, will be looked through: held open,
    // its object is the same folder wherever another path's look meets it.
    void willLook(const WalkedPath& a_checked)
    {
        if (a_checked.object)
            m_looked.push_back({a_checked.status, false});
    }

    // Judges what the removal of a_checked would meet, removing nothing,
    // before any clean-up path's removal begins.
    void look(const WalkedPath& a_checked)
    {
        // A marks folder not listed whole may hold a mark whose path the
        // removal could take away, under another device number. With no
        // mark listed, none can be found by such a path.
        if (!a_checked.object)
            return;
        RestoreMarkIndex& marks = m_marks.index();
        if (!marks.unlisted().empty())
            unread(marks.path(), nullptr, marks.unlisted());
        if (!marks.unlisted().empty() || !marks.listedAny())
            return;
        m_looking = true;
        lookThroughTree(a_checked.path, &a_checked.status, *this);
        m_looking = false;
    }

    // What the judges and looks could not read: see Marks::unreadToSay.
    std::string unreadToSay() const { return m_marks.unreadToSay(); }

    // What the removal set out to remove but left, with why: another object
    // at its name since (a restore put one back there meanwhile, as its
    // marks then say), where the check found nothing too, or something put
    // in a folder.
    void left(const std::string& a_path, int a_parent, const char* a_name, const struct stat* a_removed,
              int a_error) override
    {
        const std::string failure = " (" + errorText(a_error) + ")";
        WalkFd there(::openat(a_parent, a_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!there)
            there = WalkFd(::openat(a_parent, a_name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat now;
        if (!there || ::fstat(there.get(), &now) != 0) {
            m_kept.push_back({a_path, (a_removed ? "it changed while it was removed"
                                                 : "something was put there after the check found nothing") +
                                          failure});
            return;
        }
        if (a_removed && sameObject(now, *a_removed)) {
            m_kept.push_back({a_path, "something was put in it while it was removed" + failure});
            return;
        }
        Why why;
        bool distrusted = false;
        if (judge(there.get(), now, a_parent, a_path, why, distrusted) == RestoreMark::None) {
            m_kept.push_back({a_path, (a_removed ? "another object took its place while it was removed"
                                                 : "another object was put there after the check found nothing") +
                                          failure});
            return;
        }
        m_distrusted = m_distrusted || distrusted;
        const std::string how = !a_removed                  ? "it was put there after the check found nothing"
                                : S_ISDIR(a_removed->st_mode) ? "it took the place of the directory being removed"
                                : S_ISLNK(a_removed->st_mode) ? "it took the place of the link being removed"
                                                              : "it took the place of the file being removed";
        m_kept.push_back({a_path, why.it + "; " + how + failure});
    }

    // Why a_checked, a clean-up path's walk, stays whole: it is kept as
    // itself, or lies in a kept folder on that walk. "" when it does not.
    // a_distrusted: it stays because the marks cannot be trusted.
    std::string keptWhole(const WalkedPath& a_checked, bool& a_distrusted)
    {
        a_distrusted = false;
        if (!a_checked.object)
            return std::string();
        if (const Why* why = keptAs(a_checked.path, a_checked.status))
            return why->it;
        Why own;
        bool distrusted = false;
        const RestoreMark mark = S_ISDIR(a_checked.status.st_mode)
                                     ? judge(a_checked.object.get(), a_checked.status, a_checked.folder.get(),
                                             a_checked.path, own, distrusted)
                                     : RestoreMark::None;
        if (mark == RestoreMark::Found)
            return own.it;
        // The folders above it as the walk met them, nearest first: the
        // last step at each folder of its path is the one it went through.
        // One that cannot be judged keeps it too (a file or a link in
        // restored data is that data), where no folder is known to.
        std::string above = folderOf(a_checked.path);
        std::string unjudged;
        bool unjudgedDistrusted = false;
        for (auto step = a_checked.steps.rbegin(); step != a_checked.steps.rend(); ++step) {
            if (step->kind != PathStep::Folder || step->path != above)
                continue;
            Why judged;
            bool distrustedAbove = false;
            const Why* kept = keptAs(step->path, step->status);
            const RestoreMark marked =
                kept ? RestoreMark::Found
                     : judge(step->held.get(), step->status, heldBefore(a_checked, step, folderOf(above)),
                             step->path, judged, distrustedAbove);
            if (marked == RestoreMark::Found)
                return "it lies in [" + step->path + "], which " + (kept ? kept->which : judged.which);
            if (marked == RestoreMark::Unknown && unjudged.empty()) {
                unjudged = "it lies in [" + step->path + "], which " + judged.which;
                unjudgedDistrusted = distrustedAbove;
            }
            if (above == "/")
                break;
            above = folderOf(above);
        }
        if (mark == RestoreMark::Unknown) {
            a_distrusted = distrusted;
            return own.it;
        }
        a_distrusted = !unjudged.empty() && unjudgedDistrusted;
        return unjudged;
    }

    // A clean-up path stays whole because the marks cannot be trusted.
    void distrusted() { m_distrusted = true; }

    // What the last removal kept, taken.
    std::vector<Kept> taken()
    {
        std::vector<Kept> kept;
        kept.swap(m_kept);
        return kept;
    }
    // Why the marks cannot be trusted, once, when a folder was kept for
    // it; "" otherwise.
    std::string distrustToSay()
    {
        if (!m_distrusted || m_said)
            return std::string();
        m_said = true;
        return "the marks in [" + m_marks.index().path() + "] cannot be trusted: " + m_marks.index().distrust();
    }

private:
    bool kept(const std::string& a_path, const std::string& a_why)
    {
        if (!m_looking)
            m_kept.push_back({a_path, a_why});
        return true;
    }

    // The folder a_folder that holds the step a_step, held as the walk
    // a_checked went through it on the way there; -1 for "/", in none.
    static int heldBefore(const WalkedPath& a_checked, std::vector<PathStep>::const_reverse_iterator a_step,
                          const std::string& a_folder)
    {
        if (a_step->path == "/")
            return -1;
        for (auto step = a_step + 1; step != a_checked.steps.rend(); ++step)
            if (step->kind == PathStep::Folder && step->path == a_folder)
                return step->held.get();
        return -1;
    }

    // What a_status (met at a_path) is kept as, whatever it holds.
    const Why* keptAs(const std::string& a_path, const struct stat& a_status) const
    {
        static const Why kAnySavedCopy = {"it is a saved copy: its name ends in \".b4clone\"",
                                          "is a saved copy: its name ends in \".b4clone\""};
        for (const KeptData& kept : m_keptData)
            if (kept.kept && sameObject(a_status, kept.status))
                return &kept.why;
        // A saved copy may be a link (a data path that was one) or a file.
        const size_t length = std::strlen(kSaved);
        if (a_path.size() >= length && a_path.compare(a_path.size() - length, length, kSaved) == 0)
            return &kAnySavedCopy;
        return nullptr;
    }

    // What the marks say of the folder a_folder holds, met at a_path in
    // the folder a_parent holds (-1: none): it stays unless None;
    // a_distrusted when Unknown because the marks cannot be trusted.
    RestoreMark judge(int a_folder, const struct stat& a_status, int a_parent, const std::string& a_path, Why& a_why,
                      bool& a_distrusted)
    {
        RestoreMarkIndex& marks = m_marks.index();
        std::string job, why;
        const RestoreMark mark = m_marks.judge(a_folder, a_status, a_parent, a_path, job, why);
        if (mark == RestoreMark::Found) {
            a_why = restoredBy(job, why);
        } else if (mark == RestoreMark::Unknown) {
            a_distrusted = why == marks.distrust();
            const std::string cause =
                a_distrusted ? "the marks in [" + marks.path() + "] cannot be trusted" : "that cannot be told: " + why;
            a_why.it = "whether it was restored from its saved copy cannot be told" +
                       (a_distrusted ? " (" + cause + ")" : ": " + why);
            a_why.which = "may have been restored from its saved copy (" + cause + ")";
        }
        return mark;
    }

    struct Looked {
        struct stat status;
        bool readWhole;
    };
    const std::vector<KeptData>& m_keptData;
    Marks& m_marks;
    std::vector<Looked> m_looked;
    std::vector<Kept> m_kept;
    bool m_distrusted = false;
    bool m_said = false;
    bool m_looking = false;
};

void renameLogged(const std::string& a_from, const std::string& a_to, int a_jobId)
{
    EvDebug log;
    if (::rename(a_from.c_str(), a_to.c_str()) == 0)
        log.DebugJob(0, kRenameFunction, a_jobId, "Renamed the the file =[%s] to [%s] successfully", a_from.c_str(),
                     a_to.c_str());
    else
        log.DebugJob(0, kRenameFunction, a_jobId, "Failed to rename the file =[%s] to [%s] errno=%d", a_from.c_str(),
                     a_to.c_str(), errno);
}

} // namespace

void renameGlobalIniFile(std::string a_saved, std::string a_active, std::string a_previous, int a_jobId)
{
    if (!fileExists(a_saved))
        return;
    if (fileExists(a_previous) && ::unlink(a_previous.c_str()) != 0) {
        EvDebug().DebugJob(0, kRenameFunction, a_jobId, "Failed to remove the file =[%s] errno=%d", a_previous.c_str(),
                           errno);
        return;
    }
    renameLogged(a_active, a_previous, a_jobId);
    renameLogged(a_saved, a_active, a_jobId);
}

bool detachHana(SMVolSnapInfo& a_record)
{
    long long job = a_record.getJobId();
    EvDebug log;
    std::string text;
    if (!findAppInfo(a_record, kFunction, true, 0, text)) {
        log.DebugJob(-1, kFunction, job, "Unable to getMetaData of type SM_MDT_TEST_ENV_APP_INFO from VolSnapInfo");
        return true;
    }
    Vek::CloneCleanUpOptions options;
    decodeAppInfo(text, options, kFunction, job, 0);
    std::string binDir = options.get(options.kBinDir);
    std::string userName = options.get(options.kUserName);
    // One form of each path: no trailing or repeated "/", no "." part. The
    // saved copy's name and the mark are derived from it, and a link given
    // as "<link>/" or "<link>/." is the link, removed, not where it leads.
    std::string dataDir = plainPath(options.get(options.kDataDir));
    std::string hanaSid = options.get(options.kHanaSid);
    std::string tenantName = options.get(options.kTenantName);
    std::string cleanupPath1 = plainPath(options.get(options.kCleanupPath1));
    std::string cleanupPath2 = plainPath(options.get(options.kCleanupPath2));

    bool restored = false;
    struct stat restoredStatus{};
    if (!userName.empty()) {
        if (IsLocalAccount(userName)) {
            // Without a folder, HDB is found in the user's login PATH.
            const std::string tool = binDir.empty() ? "HDB" : toolFor(binDir, "HDB", userName, kFunction, job);
            std::string out, err;
            if (tool.empty())
                log.DebugJob(0, kFunction, job, "system failed out = %s err = %s", "",
                             ("refused to run " + binDir + "/HDB").c_str());
            else if (KxProcess::system(suCommand(userName, tool + " stop"), out, err, 0, false) != 0)
                log.DebugJob(0, kFunction, job, "system failed out = %s err = %s", out.c_str(), err.c_str());
        } else {
            log.DebugJob(-1, kFunction, job, "User [%s] is not a local account; HDB stop is skipped",
                         userName.c_str());
        }
        WalkedPath data;
        if (!dataDir.empty() && fileExists(dataDir + kSaved) &&
            checkClonePath(dataDir, a_record, PathUse::Remove, "the data path", kFunction, &data))
            restored = restoreSaved(dataDir, data, job, restoredStatus);
        // Unmounted and removed as the check's walk reached it: the path is
        // not resolved again.
        const std::string logDir = plainPath(options.get(options.kLogDir));
        WalkedPath logPath;
        if (!logDir.empty() && pathExists(logDir) &&
            checkClonePath(logDir, a_record, PathUse::Unmount, "the log path", kFunction, &logPath) &&
            logPath.object) {
            unmounter().unmount(logPath);
            ::unlinkat(logPath.folder.get(), logPath.name.c_str(), AT_REMOVEDIR);  // an empty folder only
        }
    }

    const std::string config = hanaInstallRoot() + "/" + hanaSid + "/SYS/global/hdb/custom/config/";
    if (!hanaSid.empty()) {
        if (isFolderName(hanaSid))
            renameGlobalIniFile(config + "global.ini.b4clone", config + "global.ini", config + "global.ini.prev",
                                static_cast<int>(job));
        else
            log.DebugJob(-1, kFunction, job, "Refusing the HANA system id [%s]", hanaSid.c_str());
    }
    if (!tenantName.empty()) {
        if (isFolderName(hanaSid) && isFolderName(tenantName)) {
            std::string tenant = config + "DB_" + tenantName + "/";
            renameGlobalIniFile(tenant + "global.ini.b4clone", tenant + "global.ini", tenant + "global.ini.prev",
                                static_cast<int>(job));
        } else {
            log.DebugJob(-1, kFunction, job, "Refusing the HANA tenant [%s] of system id [%s]", tenantName.c_str(),
                         hanaSid.c_str());
        }
    }

    Marks marks;
    WalkedPath dataWalked;
    const KeptData data = keptData(dataDir, restored ? &restoredStatus : nullptr, marks, dataWalked);
    const KeptData saved = restored ? KeptData() : savedCopy(dataDir);
    const std::vector<KeptData> kept{data, whereItLeads(dataDir, data), saved,
                                     whereItLeads(dataDir + kSaved, saved)};
    KeepRestored keeper(kept, marks);
    auto sayDistrust = [&] {
        const std::string distrust = keeper.distrustToSay();
        if (!distrust.empty())
            log.DebugJob(0, kFunction, job,
                         "Cannot tell which directories were restored from their saved copies, so they are kept: %s",
                         distrust.c_str());
    };
    // Every clean-up path is checked and judged before the first removal:
    // one path's removal may take away the way another's restored folder
    // is found by.
    struct Planned {
        const std::string* path;
        bool there = false;
        bool checked = false;
        WalkedPath walked;
        std::string whole;
        bool distrusted = false;
    };
    std::vector<Planned> plan;
    for (const std::string* path : {&cleanupPath1, &dataDir, &cleanupPath2}) {
        if (path->empty() || (path == &dataDir && restored))
            continue;
        Planned planned;
        planned.path = path;
        // Nothing there (a retry after the clone went): nothing to judge,
        // nothing removed, as rm -rf would say.
        planned.there = !isAbsentPath(*path);
        planned.checked = !planned.there ||
                          checkClonePath(*path, a_record, PathUse::Remove, "the path", kFunction, &planned.walked);
        if (planned.there && planned.checked) {
            marks.holdsOpen(planned.walked);
            planned.whole = keeper.keptWhole(planned.walked, planned.distrusted);
        }
        plan.push_back(std::move(planned));
    }
    for (const Planned& planned : plan)
        if (planned.there && planned.checked && planned.whole.empty())
            keeper.willLook(planned.walked);
    for (const Planned& planned : plan)
        if (planned.there && planned.checked && planned.whole.empty())
            keeper.look(planned.walked);
    // What a judge or a look could not read was not judged: a mark's way
    // may run from one clean-up path into another, so none is removed.
    const std::string unread = keeper.unreadToSay();
    marks.removing();
    for (const Planned& planned : plan) {
        if (!planned.checked)
            continue;
        const std::string* path = planned.path;
        const WalkedPath& checked = planned.walked;
        if (planned.distrusted)
            keeper.distrusted();
        if (!planned.whole.empty()) {
            sayDistrust();
            log.DebugJob(0, kFunction, job, "Keeping the directory=[%s]: %s", path->c_str(), planned.whole.c_str());
            continue;
        }
        if (planned.there && !unread.empty()) {
            log.DebugJob(-1, kFunction, job,
                         "Keeping the directory=[%s]: the look before the removal could not read %s, and what it "
                         "could not read cannot be judged, so no clean-up path of this run is removed",
                         path->c_str(), unread.c_str());
            continue;
        }
        const int rc = planned.there ? removeTree(checked, keeper) : 0;
        sayDistrust();
        // Named where it was found, below the clean-up path as given.
        for (const KeepRestored::Kept& kept : keeper.taken()) {
            if (kept.path.size() <= checked.path.size())
                log.DebugJob(0, kFunction, job, "Keeping the directory=[%s]: %s", path->c_str(), kept.why.c_str());
            else
                log.DebugJob(0, kFunction, job, "Keeping the directory=[%s] in the directory=[%s]: %s",
                             (*path + kept.path.substr(checked.path.size())).c_str(), path->c_str(),
                             kept.why.c_str());
        }
        log.DebugJob(0, kFunction, job, "Removed the directory contents for the directory=[%s] retCode=%d",
                     path->c_str(), rc);
    }
    return true;
}
