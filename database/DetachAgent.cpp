// Oracle and DB2 clones: the database's agent library stops the database.
#include "KXSnapCloneCleanup.h"

#include "CRoLibrary.h"
#include "EvDebug.h"
#include "SMVolSnapInfo.h"
#include "database/CloneCleanupSupport.h"
#include "platform/services/CNMessageBase.h"

namespace {

// The agent's entry point: the job record and the application information.
using ShutDownEntry = int (*)(SMVolSnapInfo&, const char*);

// What differs between the two databases; the steps are shared. callingLine is used as a format
// string with entry as its one argument, so it must hold exactly one %s.
struct Agent {
    const char* function;
    const char* library;
    const char* entry;
    const char* callingLine;
};

const Agent kOracle{"bool detachOracleDB(SMVolSnapInfo&)", "libDunmere.so", "shutDownOracleDatabase",
                    "calling Dunmere function %s to cleanup.."};
const Agent kDb2{"bool detachDb2DB(SMVolSnapInfo&)", "libQuasten.so", "shutDownDb2Database",
                 "calling Quasten function %s to cleanup.."};

// Loads the agent's library, looks up its entry point by name and calls it with the record and the
// undecoded application text. Each step needs the one before it, so the first failure is logged
// and returns false; true means the agent itself reported success.
bool detachThroughAgent(SMVolSnapInfo& a_record, const Agent& a_agent)
{
    EvDebug log;
    long long job = a_record.getJobId();
    std::string info;
    if (!clonecleanup::findAppInfo(a_record, a_agent.function, false, 0, info)) {
        log.DebugJob(-1, a_agent.function, job, "Unable to get MetaData of type SM_MDT_TEST_ENV_APP_INFO from VolSnapInfo");
        return false;
    }
    // The agent's text is not decoded here, so nothing of it is known to be safe to show.
    log.DebugJob(0, a_agent.function, job, "MetaData Received: %s", CNMessageBase::lengthOnly(info).c_str());

    // Declared at function level so that it stays in scope until the agent's call has returned.
    CRoLibrary library(true);
    CRoError result = library.Load(a_agent.library, false);
    if (result.IsError()) {
        log.DebugJob(-1, a_agent.function, job, "Unable to load the library %s | Error=%s", a_agent.library,
                     result.AsString().c_str());
        return false;
    }
    void* address = nullptr;
    result = library.GetAddress(a_agent.entry, address);
    if (result.IsError()) {
        log.DebugJob(-1, a_agent.function, job, "GetAddress failed to get %s from library %s | Error=%s",
                     a_agent.entry, a_agent.library, result.AsString().c_str());
        return false;
    }
    // Checked apart from the lookup's result, since calling through a null address would crash.
    if (!address) {
        log.DebugJob(-1, a_agent.function, job, "Unable to get address for %s", a_agent.entry);
        return false;
    }
    log.DebugJob(0, a_agent.function, job, a_agent.callingLine, a_agent.entry);
    // The cast is unchecked: the library's function must match ShutDownEntry exactly. The text
    // pointer belongs to info and ends with this function, so the agent must not keep it.
    int returned = reinterpret_cast<ShutDownEntry>(address)(a_record, info.c_str());
    // Zero is the agent's only success value; positive and negative results both count as failure.
    if (returned != 0) {
        log.DebugJob(-1, a_agent.function, job, "cleanupProcedure %s  returned %d", a_agent.entry, returned);
        return false;
    }
    log.DebugJob(0, a_agent.function, job, "cleanupProcedure %s returned success", a_agent.entry);
    return true;
}

} // namespace

bool detachOracleDB(SMVolSnapInfo& a_record) { return detachThroughAgent(a_record, kOracle); }

bool detachDb2DB(SMVolSnapInfo& a_record) { return detachThroughAgent(a_record, kDb2); }
