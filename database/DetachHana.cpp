// SAP HANA clones: stop the instance, put back what the clone replaced and
// remove the clone's folders. Best-effort: the unmount always goes on.
#include "KXSnapCloneCleanup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "CRoDirectory.h"
#include "CRoPath.h"
#include "EvDebug.h"
#include "KxProcess.h"
#include "SMVolSnapInfo.h"
#include "database/CloneCleanupSupport.h"
#include "database/RestoreMarks.h"
#include "platform/CloneMessages.h"
#include "platform/CommandRunner.h"
#include "platform/LocalAccount.h"
#include "platform/Unmount.h"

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

// Puts a_path's saved copy in its place: only when a_path can be taken away
// first (missing, a symbolic link, or an empty folder that is no mount point);
// the copy is renamed into place, never into a folder. It is marked before
// it moves, so a run killed in between leaves the saved copy to the next
// one, which finds it. True when restored.
bool restoreSaved(const std::string& a_path, long long a_jobId, struct stat& a_restored)
{
    EvDebug log;
    std::string saved = a_path + kSaved;
    struct stat status;
    if (::lstat(a_path.c_str(), &status) == 0) {
        bool removed = false;
        if (S_ISLNK(status.st_mode))
            removed = ::unlink(a_path.c_str()) == 0;
        else if (S_ISDIR(status.st_mode) && CRoDirectory::IsEmpty(a_path.c_str()) &&
                 !CRoPath::IsMountPoint(a_path.c_str()))
            removed = ::rmdir(a_path.c_str()) == 0;
        if (!removed) {
            log.DebugJob(0, kFunction, a_jobId, "Keeping [%s]: it is in use, so [%s] is not restored over it errno=%d",
                         a_path.c_str(), saved.c_str(), errno);
            return false;
        }
    }
    // Open for reading, so that the folder can carry its attribute mark.
    WalkFd copy(::open(saved.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!copy)
        copy = WalkFd(::open(saved.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    std::string notMarked;
    const bool marked = copy && ::fstat(copy.get(), &a_restored) == 0 &&
                        markRestored(copy.get(), a_jobId, a_path, notMarked);
    if (!copy || ::rename(saved.c_str(), a_path.c_str()) != 0) {
        log.DebugJob(0, kFunction, a_jobId, "Failed to rename the file =[%s] to [%s] errno=%d", saved.c_str(),
                     a_path.c_str(), errno);
        return false;
    }
    log.DebugJob(0, kFunction, a_jobId, "Renamed the the file =[%s] to [%s] successfully", saved.c_str(),
                 a_path.c_str());
    if (!marked)
        log.DebugJob(-1, kFunction, a_jobId,
                     "Failed to mark the restored directory=[%s] as kept: %s; it is kept now, but a later "
                     "clean-up that finds no saved copy would remove it",
                     a_path.c_str(), notMarked.c_str());
    return true;
}

// The data path put back from its saved copy, now or by an earlier run:
// it stays whichever clean-up path names it or holds it.
struct KeptData {
    bool kept = false;
    struct stat status{};
    std::string why;  // for the log: how it is known
};

KeptData keptData(const std::string& a_dataDir, const struct stat* a_restored)
{
    KeptData data;
    if (a_restored) {
        data.kept = true;
        data.status = *a_restored;
        data.why = "this clean-up restored it from its saved copy";
        return data;
    }
    if (a_dataDir.empty())
        return data;
    PathWalkOptions lastAsIs;
    lastAsIs.followLast = false;
    WalkedPath walked;
    std::string why, job;
    if (walkPath(a_dataDir, lastAsIs, walked, why) != 0 || !walked.object)
        return data;
    data.status = walked.status;
    switch (findRestoreMark(walked.object.get(), job, why)) {
    case RestoreMark::None:
        break;
    case RestoreMark::Found:
        data.kept = true;
        data.why = "job " + job + " restored it from its saved copy (mark " + why + ")";
        break;
    case RestoreMark::Unknown:
        data.kept = true;
        data.why = "whether it was restored from its saved copy cannot be told: " + why;
        break;
    }
    return data;
}

bool sameObject(const struct stat& a_one, const struct stat& a_other)
{
    return a_one.st_dev == a_other.st_dev && a_one.st_ino == a_other.st_ino;
}

// Restored data stays, whichever path names it: true, after saying why,
// when a_checked is the data path kept or carries a mark of its own.
bool keptAsRestored(const WalkedPath& a_checked, const std::string& a_path, const KeptData& a_data,
                    long long a_jobId)
{
    if (!a_checked.object)
        return false;
    std::string why;
    if (a_data.kept && sameObject(a_checked.status, a_data.status)) {
        why = a_data.why;
    } else {
        // Another restored folder is kept only when its mark says so.
        std::string job;
        if (findRestoreMark(a_checked.object.get(), job, why) != RestoreMark::Found)
            return false;
        why = "job " + job + " restored it from its saved copy (mark " + why + ")";
    }
    EvDebug().DebugJob(0, kFunction, a_jobId, "Keeping the directory=[%s]: %s", a_path.c_str(), why.c_str());
    return true;
}

// What a clean-up path's removal keeps: the data path's object kept,
// the saved copy that was not put back, and every folder a mark says was
// restored, wherever they are met below the path. The marks folder is read
// once, when the first folder is met.
class KeepRestored : public TreeKeeper {
public:
    struct Kept {
        std::string path, why;
    };

    KeepRestored(const KeptData& a_data, const KeptData& a_saved) : m_data(a_data), m_saved(a_saved) {}

    bool keepEntry(const std::string& a_path, const struct stat& a_status) override
    {
        for (const KeptData* kept : {&m_data, &m_saved})
            if (kept->kept && sameObject(a_status, kept->status)) {
                m_kept.push_back({a_path, kept->why});
                return true;
            }
        return false;
    }

    bool keepFolder(const std::string& a_path, const struct stat& a_status, int a_folder) override
    {
        if (!m_marks)
            m_marks.reset(new RestoreMarkIndex());
        std::string job, why;
        if (!m_marks->marked(a_folder, a_status, job, why))
            return false;
        m_kept.push_back({a_path, "job " + job + " restored it from its saved copy (mark " + why + ")"});
        return true;
    }

    // What the last removal kept, taken.
    std::vector<Kept> taken()
    {
        std::vector<Kept> kept;
        kept.swap(m_kept);
        return kept;
    }
    // Why the marks could not be read, once; "" when they were or were not needed.
    std::string marksUnread()
    {
        if (!m_marks || m_said)
            return std::string();
        m_said = true;
        return m_marks->unreadable();
    }

private:
    const KeptData& m_data;
    const KeptData& m_saved;
    std::unique_ptr<RestoreMarkIndex> m_marks;
    std::vector<Kept> m_kept;
    bool m_said = false;
};

// The saved copy of a_dataDir left in place (not restored): it holds the
// data before the clone, so no clean-up path takes it.
KeptData savedCopy(const std::string& a_dataDir)
{
    KeptData saved;
    if (!a_dataDir.empty() && ::lstat((a_dataDir + kSaved).c_str(), &saved.status) == 0) {
        saved.kept = true;
        saved.why = "it is the saved copy of [" + a_dataDir + "], which was not restored";
    }
    return saved;
}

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
    std::string dataDir = options.get(options.kDataDir);
    std::string hanaSid = options.get(options.kHanaSid);
    std::string tenantName = options.get(options.kTenantName);
    std::string cleanupPath1 = options.get(options.kCleanupPath1);
    std::string cleanupPath2 = options.get(options.kCleanupPath2);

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
        if (!dataDir.empty() && fileExists(dataDir + kSaved) &&
            checkClonePath(dataDir, a_record, PathUse::Remove, "the data path", kFunction))
            restored = restoreSaved(dataDir, job, restoredStatus);
        // Unmounted and removed as the check's walk reached it: the path is
        // not resolved again.
        std::string logDir = options.get(options.kLogDir);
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

    const KeptData data = keptData(dataDir, restored ? &restoredStatus : nullptr);
    const KeptData saved = restored ? KeptData() : savedCopy(dataDir);
    KeepRestored keeper(data, saved);
    for (const std::string* path : {&cleanupPath1, &dataDir, &cleanupPath2}) {
        if (path->empty() || (path == &dataDir && restored))
            continue;
        // Nothing there (a retry after the clone went): nothing to judge,
        // nothing removed, as rm -rf would say.
        const bool there = !isAbsentPath(*path);
        WalkedPath checked;
        if (there && (!checkClonePath(*path, a_record, PathUse::Remove, "the path", kFunction, &checked) ||
                      keptAsRestored(checked, *path, data, job)))
            continue;
        const int rc = there ? removeTree(checked, keeper) : 0;
        const std::string unread = keeper.marksUnread();
        if (!unread.empty())
            log.DebugJob(0, kFunction, job, "Cannot read the marks of restored directories: %s", unread.c_str());
        // Named where it was found, below the clean-up path as given.
        std::string given = *path;
        while (given.size() > 1 && given.back() == '/')
            given.pop_back();
        for (const KeepRestored::Kept& kept : keeper.taken()) {
            if (kept.path.size() <= checked.path.size())
                log.DebugJob(0, kFunction, job, "Keeping the directory=[%s]: %s", path->c_str(), kept.why.c_str());
            else
                log.DebugJob(0, kFunction, job, "Keeping the directory=[%s] in the directory=[%s]: %s",
                             (given + kept.path.substr(checked.path.size())).c_str(), path->c_str(),
                             kept.why.c_str());
        }
        log.DebugJob(0, kFunction, job, "Removed the directory contents for the directory=[%s] retCode=%d",
                     path->c_str(), rc);
    }
    return true;
}
