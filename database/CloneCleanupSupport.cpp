#include "database/CloneCleanupSupport.h"

#include <sys/stat.h>

#include <cerrno>
#include <mutex>

#include "CRoDirectory.h"
#include "CRoPath.h"
#include "EvDebug.h"
#include "SMVolSnapInfo.h"

namespace clonecleanup {

namespace {

std::mutex g_rootMutex;
std::string g_hanaRoot = "/usr/sap";

} // namespace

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

bool isSafeClonePath(const std::string& a_path)
{
    if (!CRoPath(a_path.c_str()).IsAbsolute() || a_path.find('\0') != std::string::npos)
        return false;
    size_t start = 1;
    while (start <= a_path.size()) {
        size_t end = a_path.find('/', start);
        if (end == std::string::npos)
            end = a_path.size();
        std::string component = a_path.substr(start, end - start);
        if (component == "." || component == "..")
            return false;
        start = end + 1;
    }
    return !CRoPath(a_path.c_str()).IsSystemPath();
}

bool checkClonePath(const std::string& a_path, const char* a_what, const char* a_function, long long a_jobId)
{
    if (isSafeClonePath(a_path))
        return true;
    EvDebug().DebugJob(-1, a_function, a_jobId,
                       "Refusing to clean up %s [%s]: not an absolute path below a non-system folder", a_what,
                       a_path.c_str());
    return false;
}

bool pathExists(const std::string& a_path)
{
    struct stat status;
    return !a_path.empty() && ::lstat(a_path.c_str(), &status) == 0;
}

int removeTree(const std::string& a_path)
{
    if (!pathExists(a_path))
        return 0;
    CRoError result = CRoDirectory::Remove(a_path.c_str());
    if (!result.IsError())
        return 0;
    int code = -result.GetErrorCode();
    return code > 0 ? code : EIO;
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
