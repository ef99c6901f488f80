/*
 * Turns an engine record into a ready engine object backed by a plug-in library. On the first
 * request for an engine id it works out the file name, checks the home folder, loads the library
 * from one of two folders, checks its version and caches a prototype; later requests for that id
 * skip all this and copy the prototype. If loading fails and the Quillet package is absent, an
 * install is tried and the load repeated once. The cache and the two lock flags are shared state,
 * set up and used under one lock held for the whole of getInstance. A failed attempt caches
 * nothing, so the next request starts over.
 */
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <vector>

#include "CRoLibrary.h"
#include "CRoPath.h"
#include "EvDebug.h"
#include "FXErrorUtil.h"
#include "KXPI_PlatformBase.h"
#include "KXPlatformInfo.h"
#include "KXPullInstallClient.h"
#include "KXSnapEngine.h"
#include "KxException.h"
#include "SMSnapShotEngineInfo.h"
#include "engine/KXSOEntryPoints.h"

namespace {

const char* kSource = "KXSnapEngine";
// The full signature goes into error locations and the lock mode lines, the short form below into
// the debug log.
const char* kGetInstance = "static KXSnapEngine* KXSnapEngine::getInstance(int, const SMSnapShotEngineInfo&, EvEvent, CRoError*)";
const char* kGetInstanceLog = "KXSnapEngine::getInstance";
const char* kPellam = "Pellam";
constexpr int kQuilletPackage = 1402;

// A lock switch: absent keeps the flag, else 1 when the value starts with y/Y.
void readLockSwitch(const char* a_key, int& a_flag)
{
    KXPlatformInfo info;
    // One byte longer than the length passed below and zeroed, so the text stays terminated even
    // when the value fills all 1024 characters.
    char value[1025] = {};
    // A nonzero return means the setting exists. "yes" gives 1, "no" gives 0, and a present but
    // empty value also gives 0 because its first character is the terminator. The cast matters
    // since toupper is undefined for negative char values.
    if (info.getString(kPellam, a_key, value, 1024) != 0)
        a_flag = std::toupper(static_cast<unsigned char>(value[0])) == 'Y' ? 1 : 0;
}

// The format must hold exactly two %s, map first and revert second. A flag of 0 inserts "a",
// turning "synchronously" into "asynchronously".
void logLockModes(int a_level, const char* a_format, int a_jobId)
{
    if (KxLogEnabled(a_level))
        KxLogWrite(a_level, kGetInstance, __LINE__, a_jobId, a_format, lockMap ? "" : "a", lockRevert ? "" : "a");
}

// Engines whose plug-in name a setting may override, else the record's name
// with a suffix; each logs its own lines when the setting is present.
struct NameOverride {
    int engineId;
    // Name of the setting that replaces the whole plug-in name.
    const char* key;
    // Appended to the record's name when the setting is absent; not added to a name taken from the
    // setting. Its case counts, as it becomes part of a file name.
    const char* suffix;
    const char* emptyLine;     // the setting is empty: (name, value), or (value, name) when valueFirst
    bool valueFirst;
    const char* overrideLine;  // (old name, value)
};
// A new row needs two %s in each line, and valueFirst has to agree with the order in which
// emptyLine names them; overrideLine takes the old name first in every row.
const NameOverride kNameOverrides[] = {
    {55, "sSnapEngNameNutanix", "v2",
     "NOT Overriding Nutanix Snap Engine Name [%s] via Reg Key as empty value[%s] found in reg key", false,
     "Overriding Nutanix Snap Engine Name [%s] to [%s] via Reg Key"},
    {42, "sSnapEngNameINFINIDAT", "V2",
     "NOT Overriding INFINIDAT Snap Engine Name [%s] via Reg Key as empty value[%s] found in reg key", false,
     "Overriding INFINIDAT Snap Engine Name [%s] to [%s] via Reg Key"},
    {44, "sSnapEngNameNimbleSnapRepl", "v2",
     "HPE Nimble Storage Snap is NOT overridden via reg key [sSnapEngNameNimbleSnapRepl] as empty value[%s] found "
     "in reg key, using default [%s]",
     true,
     "Overriding HPE Nimble Storage Snap Engine from default [%s] to [%s] found via reg key "
     "[sSnapEngNameNimbleSnapRepl]"},
};

} // namespace

// Settles the name in a fixed order: the record, the fixed name for id 48, the override table,
// then the default for an empty name. The result is checked and wrapped last, so the check covers
// whichever source won. On false a_error is set and a_fileName is untouched.
bool KXSnapEngine::getLibraryFileName(int a_jobId, const SMSnapShotEngineInfo& a_engine, EvEvent a_event,
                                      std::string& a_fileName, CRoError& a_error)
{
    EvDebug log(a_event);
    int engineId = a_engine.getSnapShotEngineId();
    std::string name = a_engine.getSnapEngineDLL();
    if (engineId == 48)
        name = "KxSnapNative";
    for (const NameOverride& rule : kNameOverrides) {
        if (rule.engineId != engineId)
            continue;
        KXPlatformInfo info;
        char value[128] = {};
        // Three outcomes: setting absent, the suffix is added; setting present but empty, the
        // record's name stays without a suffix; setting filled, its value replaces the name. With
        // record name "Abc" and suffix "v2" these give "Abcv2", "Abc" and the value itself.
        if (info.getString(kPellam, rule.key, value, 127) == 0) {
            name += rule.suffix;
        } else {
            if (!*value) {
                log.DebugLvl(kGetInstanceLog, 0, a_jobId, rule.emptyLine, rule.valueFirst ? value : name.c_str(),
                             rule.valueFirst ? name.c_str() : value);
            } else {
                // Logged before the assignment below, while name still holds the old name.
                log.DebugLvl(kGetInstanceLog, 0, a_jobId, rule.overrideLine, name.c_str(), value);
                name = value;
            }
        }
    }
    if (name.empty()) {
        name = "KxSnapNetApp";
        log.DebugLvl(kGetInstanceLog, -1, a_jobId, "No DLL name found. Default to NetApp '%s'", name.c_str());
    }
    // A name from a record or a setting must not lead the loader out of the
    // product's library folder.
    if (name.find('/') != std::string::npos) {
        log.DebugLvl(kGetInstanceLog, -1, a_jobId, "Engine library name [%s] is not a plain file name", name.c_str());
        a_error = FXErrorUtil::ErrorMM(FXCodeLocation(kSource, kGetInstance, __LINE__), 60422,
                                       "Failed to load library %s", name.c_str());
        return false;
    }
    // For example, the default "KxSnapNetApp" becomes "libKxSnapNetApp.so". Names in records and
    // settings therefore carry neither prefix nor extension.
    a_fileName = "lib" + name + "." + "so";
    return true;
}

// Gives two candidates for one file: the sibling folder whose name ends in 64, and the plain home
// folder.
void KXSnapEngine::getLibraryPaths(const std::string& a_fileName, std::string& a_path64, std::string& a_plainPath)
{
    KXPI_PlatformBase platform;
    const char* answer = platform.getBaseHomeDirectory();
    // A null answer becomes an empty string, as building a std::string from null is undefined.
    std::string home = answer ? answer : "";
    std::string home64 = home;
    // Without this, "/opt/base/" would become "/opt/base/64", a subfolder, instead of the sibling
    // "/opt/base64". A home of "/" would shrink to nothing and yield the relative "64";
    // getInstance turns such a home away before calling here.
    while (!home64.empty() && home64.back() == '/')
        home64.pop_back();
    home64 += "64";
    a_path64 = CRoPath::Append(home64, a_fileName);
    a_plainPath = CRoPath::Append(home, a_fileName);
}

// Returns a new object that the caller owns, or null with the error set. a_error may be null, in
// which case the error is dropped.
KXSnapEngine* KXSnapEngine::getInstance(int a_jobId, const SMSnapShotEngineInfo& a_engine, EvEvent a_event,
                                        CRoError* a_error)
{
    // Held until return, including during a load or an install attempt, so two threads cannot load
    // the same engine twice, and requests for other engines wait meanwhile.
    KxCriticalSectionLock hold(&m_oCS);
    CRoError unused;
    CRoError& error = a_error ? *a_error : unused;

    // The missing cache doubles as the first-call mark: the lock switches are read once per
    // process, and later changes to them have no effect here.
    if (!m_engineCache) {
        m_engineCache = new std::map<int, KXSnapEngine*>;  // kept for the life of the process
        readLockSwitch("sENGINE_MAPLOCKS", lockMap);
        readLockSwitch("sENGINE_REVERTLOCKS", lockRevert);
        logLockModes(0, "SETTING: Map operations will run %ssynchronously. Revert operations will run %ssynchronously",
                     a_jobId);
    }
    logLockModes(3, "Map operations will run %ssynchronously. Revert operations will run %ssynchronously", a_jobId);

    int engineId = a_engine.getSnapShotEngineId();
    auto cached = m_engineCache->find(engineId);
    // A hit returns before any name setting is read, so changing an override does not affect an
    // engine id that is already loaded.
    if (cached != m_engineCache->end()) {
        // The caller gets its own copy bound to its own event; the prototype stays in the cache
        // and must not be handed out or deleted.
        KXSnapEngine* copy = new KXSnapEngine(*cached->second, a_event);
        copy->m_nEngineId = engineId;
        error = CRoError::Success();
        return copy;
    }

    std::string fileName;
    if (!getLibraryFileName(a_jobId, a_engine, a_event, fileName, error))
        return nullptr;
    // Plug-ins come only from the product's own folders: a base home that is
    // not an absolute folder other than the root would name folders relative
    // to wherever the process runs.
    {
        KXPI_PlatformBase platform;
        const char* answer = platform.getBaseHomeDirectory();
        const std::string home = answer ? answer : "";
        // Refuses an empty home, a relative one such as "base/lib", and one made of slashes alone
        // such as "/" or "///".
        if (home.empty() || home[0] != '/' || home.find_first_not_of('/') == std::string::npos) {
            EvDebug(a_event).DebugLvl(kGetInstanceLog, -1, a_jobId,
                                      "Base home folder [%s] is not an absolute folder below the root; engine library "
                                      "[%s] is not loaded",
                                      home.c_str(), fileName.c_str());
            error = FXErrorUtil::ErrorMM(FXCodeLocation(kSource, kGetInstance, __LINE__), 60422,
                                         "Failed to load library %s", fileName.c_str());
            return nullptr;
        }
    }
    std::string path, plainPath;
    getLibraryPaths(fileName, path, plainPath);
    // Tests existence alone. If the 64 folder lacks the file, both paths become equal and
    // LoadSnapEngine tries once; if the file is there but does not load, the plain path is still
    // tried.
    if (::access(path.c_str(), F_OK) != 0)
        path = plainPath;

    EvDebug log(a_event);
    // Owned here until the prototype takes it over, so each early return below destroys the
    // library object.
    std::unique_ptr<CRoLibrary> library(new CRoLibrary(true));
    CRoError loaded = LoadSnapEngine(a_jobId, a_engine, a_event, path, plainPath, library.get());
    if (loaded.IsError()) {
        // With the package already present an install cannot help, so the load error is reported
        // as it is.
        if (isQuilletInstalled()) {
            error = loaded;
            return nullptr;
        }
        log.DebugLvl(kGetInstanceLog, -1, a_jobId, "Quillet package not found, Going to install it");
        CRoError install = CRoError::Success();
        if (!CheckAndInstallQuillet(a_jobId, a_event, install)) {
            error = install;
            return nullptr;
        }
        // Uses the same paths as the first attempt; they are not worked out again after the
        // install step. A second failure is final for this request.
        loaded = LoadSnapEngine(a_jobId, a_engine, a_event, path, plainPath, library.get());
        if (loaded.IsError()) {
            error = loaded;
            return nullptr;
        }
    }

    void* address = nullptr;
    CRoError lookup = library->GetAddress("kxso_version", address);
    // The address is tested as well as the error, because it is called as a function next.
    if (lookup.IsError() || !address) {
        log.DebugLvl(kGetInstanceLog, -1, a_jobId, "error=%s", lookup.AsString().c_str());
        error = FXErrorUtil::ErrorMM(FXCodeLocation(kSource, kGetInstance, __LINE__), 60424,
                                     "Unable load engine library '%s'", path.c_str());
        return nullptr;
    }
    short major = 0, minor = 0, build = 0;
    entryPointAs<KXSO_VersionFn>(address)(&major, &minor, &build);
    // Just the major number decides: 1.0.0 and 1.9.3 both pass, 2.0.0 does not. Minor and build
    // serve the messages.
    if (major != 1) {
        log.DebugLvl(kGetInstanceLog, -1, a_jobId,
                     "Unsupported version of Engine DLL '%s'. Expected version 1.x.x. DLL version %d.%d.%d",
                     path.c_str(), major, minor, build);
        error = FXErrorUtil::ErrorMM(FXCodeLocation(kSource, kGetInstance, __LINE__), 60423,
                                     "Unsupported version of Engine DLL '%s'. Expected version 1.x.x. DLL version %d.%d.%d",
                                     path.c_str(), major, minor, build);
        return nullptr;
    }

    KXSnapEngine* prototype = nullptr;
    try {
        // Built while the unique_ptr still owns the library, so an exception here leaves no
        // library object behind. Only KxException is turned into an error; other exceptions pass
        // to the caller.
        prototype = new KXSnapEngine(a_event);
    } catch (const KxException& e) {
        log.DebugLvl(kGetInstanceLog, -1, a_jobId, "Unable load engine library '%s'. %s", path.c_str(),
                     e.formatError().c_str());
        error = FXErrorUtil::ErrorMM(FXCodeLocation(kSource, kGetInstance, __LINE__), 60424,
                                     "Unable load engine library '%s'", path.c_str());
        return nullptr;
    }
    prototype->m_pLibrary = library.release();  // loaded for the life of the process
    (*m_engineCache)[engineId] = prototype;
    // The first caller also gets a copy, just as on a cache hit, so deleting the returned object
    // leaves the cached prototype alone.
    KXSnapEngine* copy = new KXSnapEngine(*prototype, a_event);
    copy->m_nEngineId = engineId;
    error = CRoError::Success();
    return copy;
}

// Tries the given path and then, if it differs, the alternate one. Each failure is logged with the
// loader's own error, while the caller gets a uniform 60422 error.
CRoError KXSnapEngine::LoadSnapEngine(int a_jobId, const SMSnapShotEngineInfo& a_engine, EvEvent a_event,
                                      const std::string& a_path, const std::string& a_alternatePath,
                                      CRoLibrary* a_library)
{
    const char* function = "KXSnapEngine::LoadSnapEngine";
    EvDebug log(a_event);
    int engineId = a_engine.getSnapShotEngineId();
    // These three engine ids go through LoadThirdParty instead of Load; the choice applies to both
    // paths, since both use the lambda below.
    bool thirdParty = engineId == 35 || engineId == 36 || engineId == 22;
    auto load = [&](const std::string& a_file) {
        return thirdParty ? a_library->LoadThirdParty(a_file.c_str(), false) : a_library->Load(a_file.c_str(), false);
    };

    CRoError error = load(a_path);
    if (!error.IsError())
        return CRoError::Success();
    log.DebugLvl(function, -1, a_jobId, "failed to load library '%s', error=%s", a_path.c_str(),
                 error.AsString().c_str());
    // Created once and shared by both error returns, so they report the same line.
    FXCodeLocation where(kSource,
                         "static CRoError KXSnapEngine::LoadSnapEngine(int, const SMSnapShotEngineInfo&, EvEvent, "
                         "const std::string&, const std::string&, CRoLibrary*)",
                         __LINE__);
    // Equal paths mean that getInstance already fell back to the plain folder, and a second try
    // would just repeat the failure.
    if (a_alternatePath == a_path)
        return FXErrorUtil::ErrorMM(where, 60422, "Failed to load library %s", a_path.c_str());
    log.DebugLvl(function, -1, a_jobId, "Loading from alternate path");
    error = load(a_alternatePath);
    if (!error.IsError())
        return CRoError::Success();
    log.DebugLvl(function, -1, a_jobId, "failed to load library '%s', error=%s", a_alternatePath.c_str(),
                 error.AsString().c_str());
    // Names the first path even though the alternate failed too; the alternate appears in the log
    // line above.
    return FXErrorUtil::ErrorMM(where, 60422, "Failed to load library %s", a_path.c_str());
}

// Looks for the package number in the list of installed packages; an empty list counts as not
// installed.
bool KXSnapEngine::isQuilletInstalled()
{
    KXPlatformInfo info;
    std::vector<int> packages;
    info.GetListOfInstalledPackages(packages);
    return std::find(packages.begin(), packages.end(), kQuilletPackage) != packages.end();
}

// True means the caller should try the load again now. False means the job has to stop, with
// a_error telling the user what to do before retrying.
bool KXSnapEngine::CheckAndInstallQuillet(int a_jobId, EvEvent a_event, CRoError& a_error)
{
    const char* function = "KXSnapEngine::CheckAndInstallQuillet";
    FXCodeLocation where(kSource, "static bool KXSnapEngine::CheckAndInstallQuillet(int, EvEvent, CRoError&)",
                         __LINE__);
    EvDebug log(a_event);
    KXPlatformInfo info;
    std::string machine = info.getPhysicalMachine();
    std::vector<int> packages{kQuilletPackage};
    int status = 1;
    KXPullInstallClient installer;
    // Doubles as the stop flag: it stays empty unless one of the three branches below finds that
    // the job cannot go on.
    std::string message;
    // When the call itself fails, status is not looked at. A started install job also stops this
    // one, because the code does not wait for that job to finish.
    if (!installer.CheckAndInstallPackages(machine, packages, status))
        message = " Failed to start auto install job for it.Please manually install Quillet on [" + machine +
                  "] and retry the job once the installation is successful.";
    else if (status == KXPullInstallClient::kInstallJobStarted)
        message = " Please track the automatic install software job that was automatically started to install "
                  "Quillet on [" +
                  machine +
                  "] and retry the job once it's finished. Please make sure that the Quillet install is successful "
                  "before retrying.";
    else if (status == KXPullInstallClient::kRebootRequired)
        message = " It is required to reboot the machine [" + machine +
                  "] for auto install, Please reboot the machine manually and retry the job.";
    if (!message.empty()) {
        log.DebugLvl(function, -1, a_jobId, "%s", message.c_str());
        // The text goes through "%s" and not as the format itself, so a percent sign in the
        // machine name is not read as a conversion.
        a_error = FXErrorUtil::ErrorMM(where, 60435, "%s", message.c_str());
        return false;
    }
    if (status == KXPullInstallClient::kAlreadyInstalled)
        log.DebugLvl(function, 0, a_jobId, "Quillet is already installed on [%s], continuing with job.",
                     machine.c_str());
    else  // an answer the installer is not known to give: say so, then try the load again
        log.DebugLvl(function, -1, a_jobId, "Unexpected install status [%d] for Quillet on [%s], trying to load again.",
                     status, machine.c_str());
    a_error = CRoError::Success();
    return true;
}
