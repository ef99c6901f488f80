// The clean-up of a cloned test-environment application before its
// snapshot volumes are unmounted.

#include <atomic>

#include "EvDebug.h"
#include "KXSnapCloneCleanup.h"
#include "KXSnapOSUtilUNIX.h"
#include "SMVolSnapInfo.h"
#include "unix/CloneDetach.h"

namespace {

// Forwards each operation to the free function of the same name. The leading "::" is essential:
// without it the name would resolve to the member itself and recurse without end.
class DatabaseCloneDetach : public CloneDetach {
public:
    bool detachOracleDB(SMVolSnapInfo& a_record) override { return ::detachOracleDB(a_record); }
    bool detachDb2DB(SMVolSnapInfo& a_record) override { return ::detachDb2DB(a_record); }
    bool detachMySql(SMVolSnapInfo& a_record) override { return ::detachMySql(a_record); }
    bool detachPg(SMVolSnapInfo& a_record) override { return ::detachPg(a_record); }
    bool detachHana(SMVolSnapInfo& a_record) override { return ::detachHana(a_record); }
    bool cleanupAppForTestEnvFileSystem(SMVolSnapInfo& a_record) override
    {
        return ::cleanupAppForTestEnvFileSystem(a_record);
    }
};

// Built on first use, and only once even when several threads arrive together.
CloneDetach& databaseCloneDetach()
{
    static DatabaseCloneDetach* detach = new DatabaseCloneDetach;  // lives until the process ends
    return *detach;
}

// Null stands for the built-in object. The pointer owns nothing.
std::atomic<CloneDetach*> g_current{nullptr};

// The UNIX file-system agent's application type.
constexpr int kUnixFileSystemAppTypes[] = {29};

// The operation is a pointer to a virtual member, so a call through it runs the override of
// whichever object is current.
struct Dispatch {
    int appTypeId;
    const char* line;
    bool (CloneDetach::*operation)(SMVolSnapInfo&);
};

// Types can share an operation, as 22 and 80 do. The file-system type is not listed; it is tried
// after this table.
const Dispatch kDispatch[] = {
    {22, "calling detachOracleDB", &CloneDetach::detachOracleDB},
    {80, "calling detachOracleDB", &CloneDetach::detachOracleDB},
    {104, "calling detachMySql", &CloneDetach::detachMySql},
    {125, "calling detachPg", &CloneDetach::detachPg},
    {135, "calling HDB stop", &CloneDetach::detachHana},
    {37, "Calling detachDb2DB", &CloneDetach::detachDb2DB},
    {62, "Calling detachDb2DB", &CloneDetach::detachDb2DB},
};

} // namespace

CloneDetach& cloneDetach()
{
    CloneDetach* current = g_current.load();
    return current ? *current : databaseCloneDetach();
}

// Reads the old pointer and sets the new one in a single step. a_detach is only referenced and
// must outlive this object.
ScopedCloneDetach::ScopedCloneDetach(CloneDetach& a_detach) : m_previous(g_current.exchange(&a_detach)) {}

// Puts back what was current before, so nested objects must end in reverse order of their
// creation.
ScopedCloneDetach::~ScopedCloneDetach() { g_current.store(m_previous); }

bool isUnixFileSystemAppType(int a_appTypeId)
{
    for (int type : kUnixFileSystemAppTypes)
        if (type == a_appTypeId)
            return true;
    return false;
}

bool KXSnapOSUtilUNIX::cleanupAppForTestEnv(SMVolSnapInfo& a_job)
{
    static const char* kFunction = "virtual bool KXSnapOSUtilUNIX::cleanupAppForTestEnv(SMVolSnapInfo&)";
    m_oDebug.DebugLvl(kFunction, 2, m_jobId, "Enter");
    // Must precede the next read, since the begin of an empty list cannot be dereferenced.
    if (a_job.volumeListBegin() == a_job.volumeListEnd()) {
        m_oDebug.DebugLvl(kFunction, -1, m_jobId, "The job holds no volume: no application type to clean up");
        return false;
    }
    // The first volume's type decides for the whole job.
    const int appTypeId = a_job.volumeListBegin()->getAppTypeId();
    CloneDetach& detach = cloneDetach();
    for (const Dispatch& entry : kDispatch) {
        if (entry.appTypeId == appTypeId) {
            m_oDebug.DebugLvl(kFunction, 1, m_jobId, "%s", entry.line);
            // The first matching row ends the search, and its result is returned unchanged.
            return (detach.*entry.operation)(a_job);
        }
    }
    if (isUnixFileSystemAppType(appTypeId)) {
        m_oDebug.DebugLvl(kFunction, 1, m_jobId, "Calling cleanupAppForTestEnvFileSystem");
        return detach.cleanupAppForTestEnvFileSystem(a_job);
    }
    m_oDebug.DebugLvl(kFunction, -1, m_jobId, "Unknown AppTypeId: %d", appTypeId);
    return false;
}
