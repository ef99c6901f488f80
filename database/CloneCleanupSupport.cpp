#include "database/CloneCleanupSupport.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <unordered_set>

#include "CRoPath.h"
#include "ComparePath.h"
#include "EvDebug.h"
#include "SMVolSnapInfo.h"
#include "platform/identity/LocalAccount.h"
#include "platform/mounts/KxMntTab.h"
#include "platform/paths/FXPath.h"
#include "platform/paths/PathWalk.h"
#include "platform/paths/RemoveTree.h"
#include "platform/paths/TrustedCode.h"
#include "platform/process/CommandRunner.h"
#include "platform/settings/ProductFolders.h"

namespace clonecleanup {

namespace {

std::mutex g_rootMutex;
std::string g_hanaRoot = "/usr/sap";

} // namespace

std::string plainPath(const std::string& a_path)
{
    const bool absolute = !a_path.empty() && a_path[0] == '/';
    std::string out;
    out.reserve(a_path.size());
    for (size_t start = 0; start < a_path.size();) {
        size_t end = a_path.find('/', start);
        if (end == std::string::npos)
            end = a_path.size();
        if (end > start && a_path.compare(start, end - start, ".") != 0) {
            if (absolute || !out.empty())
                out += '/';
            out.append(a_path, start, end - start);
        }
        start = end + 1;
    }
    if (out.empty() && !a_path.empty())
        return absolute ? "/" : ".";
    return out;
}

bool findAppInfo(const SMVolSnapInfo& a_record, const char* a_function, bool a_logTypes, int a_level,
                 std::string& a_text)
{
    EvDebug log;
    for (auto it = a_record.metaDataListBegin(); it != a_record.metaDataListEnd(); ++it) {
        if (a_logTypes)
            log.DebugJob(a_level, a_function, a_record.getJobId(), " Meta data type [%d] ", it->getMetaDataType());
        if (it->getMetaDataType() == kTestEnvAppInfo) {
            a_text = it->getMetaData();
            return true;
        }
    }
    return false;
}

int decodeAppInfo(const std::string& a_text, CNMessageBase& a_options, const char* a_function, long long a_jobId,
                  int a_level)
{
    int rc = a_options.unserialize(a_text);
    if (KxLogEnabled(a_level)) {
        std::string shown = rc == 0 ? a_options.logText() : CNMessageBase::lengthOnly(a_text);
        EvDebug().DebugJob(a_level, a_function, a_jobId, "MetaData Received: %s", shown.c_str());
    }
    return rc;
}

namespace {

// System folders: nothing in them is a clone's.
const char* const kSystemFolders[] = {"/bin", "/boot", "/dev",  "/etc", "/lib", "/lib32", "/lib64",
                                      "/libx32", "/proc", "/root", "/run", "/sbin", "/sys", "/usr"};

// a_path is a_folder or lies below it.
bool holds(const std::string& a_folder, const std::string& a_path)
{
    int relation = ComparePath::Check(a_folder.c_str(), a_path.c_str());
    return relation == ComparePath::kSame || relation == ComparePath::kBelow;
}

// An absolute path as given and, when that differs, with the links of its
// existing part resolved.
std::vector<std::string> formsOf(const std::string& a_path)
{
    std::vector<std::string> forms{plainPath(a_path)};
    std::string resolved = FXPath::ResolveExisting(a_path);
    if (resolved != forms.front())
        forms.push_back(std::move(resolved));
    return forms;
}

// The form the walk gives a_plain: the object it reaches, or, when a
// folder above is missing (nothing there to act on), the part that exists
// walked and the rest as given. Empty, or the walk's refusal.
std::string walkOf(const std::string& a_plain, bool a_followLast, const std::unordered_set<std::string>& a_own,
                   WalkedPath& a_out, bool a_holdFolders = false)
{
    PathWalkOptions options;
    options.followLast = a_followLast;
    options.holdFolders = a_holdFolders;
    options.missingLastOk = true;
    options.unjudged = &a_own;
    std::string why;
    int error = walkPath(a_plain, options, a_out, why);
    std::string head = a_plain, rest;
    while (error == ENOENT && head != "/") {
        const size_t slash = head.find_last_of('/');
        rest = head.substr(slash) + rest;
        head = slash == 0 ? std::string("/") : head.substr(0, slash);
        options.followLast = true;
        error = walkPath(head, options, a_out, why);
    }
    if (error != 0)
        return why;
    if (!rest.empty()) {
        WalkedPath missing;
        missing.path = (a_out.path == "/" ? std::string() : a_out.path) + rest;
        a_out = std::move(missing);
    }
    return std::string();
}

// The rules a path's text alone decides.
std::string whyNotByText(const std::string& a_form)
{
    if (pathParts(a_form).size() < 2)
        return "it has fewer than two components";
    for (const char* system : kSystemFolders)
        if (holds(system, a_form))
            return std::string("it lies in the system folder [") + system + "]";
    if (holds("/var", a_form) && ComparePath::Check("/var/tmp", a_form.c_str()) != ComparePath::kBelow)
        return "it lies in the system folder [/var] outside [/var/tmp]";
    return std::string();
}

// Folders that are someone else's, with what they are for the log. A
// clone's path holds none of them, and lies in none that is not a home.
struct Kept {
    std::string path;
    std::string what;
    bool home;
    std::vector<std::string> forms;  // formsOf(path), once per check
};

std::vector<Kept> keptFolders(const SMVolSnapInfo& a_record)
{
    std::vector<Kept> kept;
    for (const std::string& folder : productFolders())
        kept.push_back({folder, "the product's folder [" + folder + "]", false, {}});
    for (auto volume = a_record.volumeListBegin(); volume != a_record.volumeListEnd(); ++volume)
        for (const std::string& source : {volume->getSourcePath(), volume->getOriginSourcePath()})
            if (!source.empty())
                kept.push_back({source,
                                "the source path [" + source + "] of volume " +
                                    std::to_string(volume->getSMVolumeId()) + " of the job",
                                false,
                                {}});
    return kept;
}

// The mount paths of the job's volumes at which a_mounted lists a file
// system, as given and as the walk resolves them (a link another user put
// there or above leads to none); never "/", which would hold every path.
// With nothing mounted there a record's mount path is a mere folder, which
// may be the product's own.
std::unordered_set<std::string> ownMounts(const SMVolSnapInfo& a_record,
                                          const std::unordered_set<std::string>& a_mounted)
{
    std::unordered_set<std::string> own, seen;
    for (auto volume = a_record.volumeListBegin(); volume != a_record.volumeListEnd(); ++volume) {
        const std::string mountPath = volume->getMountPath();
        if (mountPath.empty() || mountPath[0] != '/')
            continue;
        std::string given = plainPath(mountPath);
        if (given == "/" || !seen.insert(given).second)
            continue;
        // The table names mounts by their real path: no link on the way to
        // be resolved, nothing to walk.
        if (a_mounted.count(given)) {
            own.insert(std::move(given));
            continue;
        }
        const std::unordered_set<std::string> self{given};
        PathWalkOptions options;
        options.unjudged = &self;
        WalkedPath walked;
        std::string why;
        if (walkPath(given, options, walked, why) == 0 && walked.path != "/" && a_mounted.count(walked.path)) {
            own.insert(std::move(given));
            own.insert(std::move(walked.path));
        }
    }
    return own;
}

} // namespace

std::string whyNotTheClones(const std::string& a_path, const SMVolSnapInfo& a_record, PathUse a_use,
                            WalkedPath* a_checked)
{
    if (!CRoPath(a_path.c_str()).IsAbsolute() || a_path.find('\0') != std::string::npos)
        return "it is not an absolute path";
    for (const std::string& part : pathParts(a_path))
        if (part == "." || part == "..")
            return "it holds a \".\" or \"..\" component";
    std::vector<std::string> forms{plainPath(a_path)};
    std::string why = whyNotByText(forms.front());
    if (!why.empty())
        return why;
    // The mount table, read once: the job's own mounts are those there now.
    std::vector<KxMntEntry> table;
    if (KxMntTab::getAll(table).IsError())
        return "the mount table cannot be read";
    std::vector<std::string> dirs(table.size());  // each entry's folder, plain; empty when relative
    for (size_t i = 0; i < table.size(); ++i)
        if (!table[i].dir.empty() && table[i].dir[0] == '/')
            dirs[i] = plainPath(table[i].dir);
    const std::unordered_set<std::string> own =
        ownMounts(a_record, std::unordered_set<std::string>(dirs.begin(), dirs.end()));
    WalkedPath walked;
    why = walkOf(forms.front(), a_use == PathUse::Unmount, own, walked, a_checked != nullptr);
    if (!why.empty())
        return why;
    if (walked.path != forms.front())
        forms.push_back(walked.path);
    // A link as the last part is removed, not followed; where it leads must
    // pass the rules too.
    if (walked.object && S_ISLNK(walked.status.st_mode)) {
        WalkedPath target;
        why = walkOf(forms.front(), true, own, target);
        if (!why.empty())
            return why;
        if (std::find(forms.begin(), forms.end(), target.path) == forms.end())
            forms.push_back(target.path);
    }
    auto because = [&](const std::string& a_form, const std::string& a_why) {
        return a_form == forms.front() ? a_why : "its links lead to [" + a_form + "] and " + a_why;
    };
    for (size_t i = 1; i < forms.size(); ++i) {
        why = whyNotByText(forms[i]);
        if (!why.empty())
            return because(forms[i], why);
    }

    // What the path must not hold: the product's and the job's sources'
    // folders, the accounts' homes; nor lie in the first two, but for the
    // job's own mounts (a clone mounted below the product's mount root).
    std::vector<Kept> kept = keptFolders(a_record);
    std::vector<std::string> homes;
    if (!accountDatabase().homes(homes))
        return "the password database cannot be read";
    for (const std::string& home : homes)
        kept.push_back({home, "the home folder [" + home + "] of an account", true, {}});
    for (Kept& folder : kept)
        if (!folder.path.empty() && folder.path[0] == '/')
            folder.forms = formsOf(folder.path);
    // Only a mount inside the kept folder: one at or above it would exempt
    // all of it. a_form (plain, and below a_kept) and the folders above it
    // up to a_kept are the mounts that may hold it.
    auto inOwnMount = [&](std::string a_form, const std::string& a_kept) {
        for (; ComparePath::Check(a_kept.c_str(), a_form.c_str()) == ComparePath::kBelow;
             a_form.erase(a_form.find_last_of('/')))
            if (own.count(a_form))
                return true;
        return false;
    };
    for (const bool below : {false, true})
        for (const Kept& folder : kept) {
            if (below && folder.home)
                continue;
            for (const std::string& keptForm : folder.forms)
                for (const std::string& form : forms) {
                    if (!below && holds(form, keptForm))
                        return because(form, "it holds " + folder.what);
                    if (below && holds(keptForm, form) && !inOwnMount(form, keptForm))
                        return because(form, "it lies in " + folder.what);
                }
        }

    // No other file system below it: its removal would stop there half-way,
    // or, on the path itself, empty that file system.
    for (size_t i = 0; i < table.size(); ++i) {
        const std::string& dir = dirs[i];
        if (dir.empty() || own.count(dir))
            continue;
        for (const std::string& form : forms) {
            int relation = ComparePath::Check(form.c_str(), dir.c_str());
            if (relation == ComparePath::kBelow)
                return because(form, "a file system is mounted on [" + table[i].dir + "] below it");
            if (relation == ComparePath::kSame && a_use == PathUse::Remove)
                return because(form, "a file system is mounted on it");
        }
    }
    if (a_checked)
        *a_checked = std::move(walked);
    return std::string();
}

bool checkClonePath(const std::string& a_path, const SMVolSnapInfo& a_record, PathUse a_use, const char* a_what,
                    const char* a_function, WalkedPath* a_checked)
{
    const std::string why = whyNotTheClones(a_path, a_record, a_use, a_checked);
    if (why.empty())
        return true;
    EvDebug().DebugJob(0, a_function, a_record.getJobId(), "Refusing to clean up %s [%s]: %s", a_what,
                       a_path.c_str(), why.c_str());
    return false;
}

bool pathExists(const std::string& a_path)
{
    struct stat status;
    return !a_path.empty() && ::lstat(a_path.c_str(), &status) == 0;
}

bool isAbsentPath(const std::string& a_path)
{
    // A "." or ".." part is refused by the check, there or not.
    for (const std::string& part : pathParts(a_path))
        if (part == "." || part == "..")
            return false;
    struct stat status;
    return !a_path.empty() && a_path[0] == '/' && ::lstat(a_path.c_str(), &status) != 0 &&
           (errno == ENOENT || errno == ENOTDIR);
}

int removeTree(const WalkedPath& a_checked, const struct stat* a_keep, bool* a_kept)
{
    if (a_kept)
        *a_kept = false;
    // Nothing was there to judge: what is there now was not judged.
    struct stat now;
    if (!a_checked.object)
        return ::lstat(a_checked.path.c_str(), &now) == 0 ? ESTALE : 0;
    return removeTreeThroughFolders(a_checked.path, &a_checked.status, a_keep, a_kept);
}

int removeTree(const WalkedPath& a_checked, TreeKeeper& a_keeper)
{
    if (a_checked.object)
        return removeTreeThroughFolders(a_checked.path, &a_checked.status, a_keeper);
    struct stat now;
    if (::lstat(a_checked.path.c_str(), &now) != 0)
        return 0;
    // What was put there since the check (a restore's data, say) is left,
    // and the keeper told what it is, as the walk reaches it.
    PathWalkOptions lastAsIs;
    lastAsIs.followLast = false;
    WalkedPath there;
    std::string why;
    const bool reached = walkPath(a_checked.path, lastAsIs, there, why) == 0 && there.object;
    a_keeper.left(a_checked.path, reached ? there.folder.get() : -1, reached ? there.name.c_str() : "", nullptr,
                  ESTALE);
    return ESTALE;
}

std::string toolFor(const std::string& a_binDir, const char* a_name, const std::string& a_user,
                    const char* a_function, long long a_jobId)
{
    if (!IsRootAccount(a_user))
        return shellQuote(a_binDir) + "/" + a_name;
    const std::string program = trustedProgram(a_binDir + "/" + a_name, a_function, a_jobId);
    return program.empty() ? program : shellQuote(program);
}

std::vector<std::string> suCommand(const std::string& a_user, const std::string& a_line)
{
    return {"su", "-", a_user, "-c", a_line};
}

bool couldNotRun(int a_status, const std::string& a_error)
{
    if (a_status == -1 || a_status == 126 || a_status == 127)
        return true;
    // su reports its own failures (authentication, session) under its name.
    return a_status != 0 && a_error.compare(0, 4, "su: ") == 0;
}

std::string hanaInstallRoot()
{
    std::lock_guard<std::mutex> lock(g_rootMutex);
    return g_hanaRoot;
}

} // namespace clonecleanup

ScopedHanaInstallRoot::ScopedHanaInstallRoot(std::string a_root)
{
    std::lock_guard<std::mutex> lock(clonecleanup::g_rootMutex);
    m_previous = std::move(clonecleanup::g_hanaRoot);
    clonecleanup::g_hanaRoot = std::move(a_root);
}

ScopedHanaInstallRoot::~ScopedHanaInstallRoot()
{
    std::lock_guard<std::mutex> lock(clonecleanup::g_rootMutex);
    clonecleanup::g_hanaRoot = std::move(m_previous);
}
