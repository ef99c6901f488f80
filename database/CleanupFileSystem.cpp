// File-system clones: the administrator's clean-up command. Best-effort: the
// unmount always goes on.
#include "KXSnapCloneCleanup.h"

#include "EvDebug.h"
#include "KxProcess.h"
#include "SMVolSnapInfo.h"
#include "database/CloneCleanupSupport.h"
#include "platform/process/CommandRunner.h"
#include "platform/services/CloneMessages.h"

// Finds the record's application text, decodes it into options and runs the command it names. The
// result is true on every path, so a failure shows only in the log, never in the return value.
bool cleanupAppForTestEnvFileSystem(SMVolSnapInfo& a_record)
{
    const char* function = "bool cleanupAppForTestEnvFileSystem(SMVolSnapInfo&)";
    long long job = a_record.getJobId();
    std::string text;
    if (!clonecleanup::findAppInfo(a_record, function, true, 5, text)) {
        KxLogWrite(-1, function, __LINE__, job, "Unable to getMetaData of type SM_MDT_TEST_ENV_APP_INFO from VolSnapInfo");
        return true;
    }
    TMMsg::FSCloneCleanupOptions options;
    int rc = clonecleanup::decodeAppInfo(text, options, function, job, 5);
    if (rc != 0) {
        // A text that did not decode has no masked form, so only its length is logged.
        KxLogWrite(-1, function, __LINE__, job, "Clone cleanup script failed to unserialize rc [%d] [%s].", rc,
                   CNMessageBase::lengthOnly(text).c_str());
        return true;
    }
    const CNFieldKey& key = options.kCleanupCommand;
    std::string command = options.getstring(key.index, key.id, key.typeHash, key.fieldHash);
    // A clone without a clean-up command is normal: nothing runs and nothing is logged.
    if (command.empty())
        return true;
    // The administrator's command, a shell line by contract; nothing is added to it.
    std::string out, err;
    // Both output streams are captured so that a non-zero status can be logged with what the
    // command printed.
    if (KxProcess::system(shellCommand(command), out, err, 0, false) != 0)
        KxLogWrite(-1, function, __LINE__, job, "Clone cleanup script failed cmd = %s out = %s err = %s",
                   command.c_str(), out.c_str(), err.c_str());
    return true;
}
