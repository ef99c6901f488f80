/*
 * Runs the administrator's shell command around a snapshot, on this host or through a proxy.
 * runPrePostSnapTask first asks the subclient's options where the command belongs; a proxy run is
 * handed to the MM snap API, while a local run takes its command from the environment or, failing
 * that, from the subclient along with its impersonation account. The local run and
 * runPrePostSnapTaskOnProxy both end in executeCommand, which keeps a command that could not be
 * run apart from one that exited non-zero. That split decides which event and pending reason the
 * job gets. Two small helpers for quoted text at the end are independent of the rest.
 */
#include "KXSnapClientAPIInternal.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "KXMMSnapAPI.h"
#include "KXPI_Focus.h"
#include "KXPassword.h"
#include "KXPlatformInfo.h"
#include "KxProcess.h"
#include "Subclient.h"
#include "client/ClientInternal.h"
#include "platform/process/CommandRunner.h"

namespace {

// Event codes and pending reasons go in pairs: kScriptNotRun with kScriptNotRunReason when the
// command never ran, kScriptFailed with kScriptFailedReason when it ran and exited non-zero.
constexpr unsigned int kScriptNotRun = 0x200001AC;
constexpr unsigned int kScriptFailed = 0x200001AD;
constexpr int kScriptNotRunReason = 60154;
constexpr int kScriptFailedReason = 60155;
// Size in bytes of both buffers in decryptPassword, terminator included, so at most 2047
// characters of text fit.
constexpr size_t kPasswordArea = 2048;

const char* phaseName(KXPrePostSnapCmdPhase a_phase) { return a_phase == KX_PRE_SNAP_CMD ? "Pre" : "Post"; }

// A value appended to the administrator's shell line: one word, whatever it holds.
std::string word(const std::string& a_value) { return shellQuote(a_value); }
// Numbers are quoted as well, so each value reaches the script in the same form.
std::string word(long long a_value) { return shellQuote(std::to_string(a_value)); }

// Overwrites the characters before dropping them, because clear() alone only resets the length and
// leaves the text in memory. OPENSSL_cleanse is used since a plain memset on a dying buffer may be
// optimized away.
void wipe(std::string& a_text)
{
    if (!a_text.empty())
        OPENSSL_cleanse(&a_text[0], a_text.size());
    a_text.clear();
}

// "nEnablePrePostSnapStdArgs": above 0 passes the standard arguments.
bool standardArgumentsOn(EvEvent& a_event, long long a_jobId, const char* a_function)
{
    // Starting from 0 means a missing key leaves the arguments off, and in that case nothing is
    // logged.
    int value = 0;
    KXPlatformInfo platform;
    if (platform.getRegInt("~Pellam/", "nEnablePrePostSnapStdArgs", &value)) {
        if (value > 0)
            EvDebug(a_event).DebugLvl(a_function, 1, a_jobId,
                                      "PrePostSnap StdArgs Reg Key[%d] enabled and hence passing std args to the "
                                      "script.",
                                      value);
        else
            EvDebug(a_event).DebugLvl(a_function, 1, a_jobId,
                                      "PrePostSnap StdArgs Reg Key[%d] NOT enabled and hence NOT passing std args to "
                                      "the script.",
                                      value);
    }
    // Zero and negative settings both count as off.
    return value > 0;
}

// " -cn <client> -vm <instance>": who runs the script, for the script.
std::string hostArguments()
{
    // Starts with a space so that it can be appended straight to a command or to an earlier
    // suffix.
    return " -cn " + word(EvDebug::getClientName()) + " -vm " + word(KXPI_Focus::getFocus());
}

} // namespace

// Returns 0 when the script ran and exited 0, or when no command is configured; every other
// outcome returns 1. The result starts at 1, so a branch has to reach a success explicitly. Events
// and pending reasons are raised only for a script that could not be run or that exited non-zero;
// a failure to read the configuration is just logged.
int KXSnapClientAPIInternal::runPrePostSnapTask(unsigned long a_subclientId, KXPrePostSnapCmdPhase a_phase,
                                                int a_snapStatus, KXBkpLevel a_backupLevel, int a_jobId)
{
    const char* function = "KXSnapClientAPIInternal::runPrePostSnapTask";
    // Stored before standardArgumentsOn is called, which logs under this job id.
    m_jobId = a_jobId;
    int result = 1;
    const char* phase = phaseName(a_phase);
    bool stdArgs = standardArgumentsOn(m_event, m_jobId, function);

    KXSCA_LOG(function, 0, "%s", a_phase == KX_PRE_SNAP_CMD ? "Running Pre-Snap Tasks." : "Running Post-Snap Tasks.");
    KXSCA_LOG(function, 0, "Params: SubClientId [%lu] PrePostSnap [%d] SnapStatus [%d] BackupLevel [%d].",
              a_subclientId, static_cast<int>(a_phase), a_snapStatus, static_cast<int>(a_backupLevel));

    // The command is still empty here. shouldSnapCmdBeRunOnProxy, the environment override or
    // getDetailsForSubclientId fills it later, and the lambdas below capture it by reference so
    // that they report the final value.
    std::string command, suffix;
    if (stdArgs) {
        // For a post-snap call with level 1, status 0 and job 42 the suffix becomes " -bkplevel 1
        // -status 0 -job 42 ", each value passed through word(). A pre-snap call has no -status,
        // as there is no snapshot result yet.
        suffix = " -bkplevel " + word(static_cast<long long>(a_backupLevel));
        if (a_phase == KX_POST_SNAP_CMD)
            suffix += " -status " + word(static_cast<long long>(a_snapStatus));
        suffix += " -job " + word(static_cast<long long>(a_jobId)) + " ";
    }
    KXSCA_LOG(function, 1, "Cmd[%s] Cmd Suffix[%s]", command.c_str(), suffix.c_str());

    // The events and pending reasons of a script that did not run or failed.
    long long eventJob = a_jobId < 0 ? 0 : a_jobId;
    // The phase goes ahead of the command here, while failed below puts the command first. Within
    // each lambda the event and the pending reason use the same order, so change both together.
    // The job id goes into the event only, unclamped in the text but raised to at least 0 for
    // MajorEvent.
    auto notRun = [&](const char* a_where, const std::string& a_error) {
        m_event << phase << command.c_str() << a_where << a_jobId << a_error.c_str();
        m_event.MajorEvent(kScriptNotRun, eventJob, 0);
        ArgumentInfo reason;
        reason.add(phase);
        reason.add(command.c_str());
        reason.add(a_where);
        reason.add(a_error.c_str());
        setJPR(kScriptNotRunReason, &reason);
    };
    auto failed = [&](const char* a_where, int a_exitCode) {
        m_event << command.c_str() << phase << a_where << a_jobId << a_exitCode;
        m_event.MajorEvent(kScriptFailed, eventJob, 0);
        ArgumentInfo reason;
        reason.add(command.c_str());
        reason.add(phase);
        reason.add(a_where);
        reason.add(a_exitCode);
        setJPR(kScriptFailedReason, &reason);
    };

    // Three ways on from here: the check failed and the result stays 1, the command belongs on the
    // proxy, or it runs on this host.
    bool onProxy = false;
    if (shouldSnapCmdBeRunOnProxy(a_subclientId, a_phase, command, onProxy) != 0) {
        KXSCA_LOG(function, -1, "Failed to check if pre/post script is to be executed on proxy host.");
    } else if (onProxy) {
        if (command.empty()) {
            KXSCA_LOG(function, -1, "Pre/post command not set.");
            result = 0;
        } else {
            KXSCA_LOG(function, 1, "Going to ask MM to execute script on proxy host.");
            if (!checkKXMMSnapAPIObject()) {
                KXSCA_LOG(function, -1, "Failed to send request to MM to execute pre/post command in proxy. Error [%d]",
                          1);
            } else {
                // One string serves both directions: it carries the suffix out and is read back as
                // the error text, hence the copy. The host arguments are not added here, since
                // they would name this client; runPrePostSnapTaskOnProxy adds its own.
                std::string text = suffix;
                int status = -1, exitCode = -1;
                int sent = m_pMMSnapAPI->executePrePostCommandOnProxy(a_subclientId, static_cast<int>(a_phase),
                                                                      a_jobId, status, exitCode, text);
                if (sent != 0) {
                    KXSCA_LOG(function, -1,
                              "Failed to send request to MM to execute pre/post command in proxy. Error [%d]", sent);
                } else {
                    KXSCA_LOG(function, 0,
                              "Got response for execute command on proxy host. Status [%d], exitCode [%d], errStr[%s]",
                              status, exitCode, text.c_str());
                    // Three results are checked in order: sent tells whether the request got
                    // through, status whether the script was run, and exitCode what the script
                    // returned. Each one matters only if the one before it is 0.
                    if (status != 0) {
                        KXSCA_LOG(function, -1, "Remote execution of pre/post command on proxy failed. Error [%s]",
                                  text.c_str());
                        notRun("proxy", text);
                    } else if (exitCode != 0) {
                        failed("proxy", exitCode);
                    } else {
                        KXSCA_LOG(function, 0, "Successfully executed pre/post command on proxy failed.");
                        result = 0;
                    }
                }
            }
        }
    } else {
        int level = 0;
        std::string user, password;
        // The override is tried only for a local run and wins over the subclient's command.
        // getDetailsForSubclientId is then skipped, so user stays empty and the override runs
        // without impersonation.
        getPrePostEnvOverride(a_phase, command);
        bool details = true;
        if (!command.empty()) {
            KXSCA_LOG(function, 0, "After ENV override Cmd[%s] Cmd Suffix[%s]", command.c_str(), suffix.c_str());
        } else if (getDetailsForSubclientId(a_subclientId, a_phase, command, level, user, password) != 0) {
            KXSCA_LOG(function, -1, "Failed to get Details from Subclient.");
            details = false;
        }
        // No command configured is a success, not an error. If the details could not be read,
        // neither branch is taken and the result stays 1.
        if (details && command.empty()) {
            result = 0;
        } else if (details) {
            if (stdArgs)
                suffix += hostArguments();
            // The command is the administrator's own shell text and is joined unquoted; only the
            // appended values are quoted. Quoting the whole line would turn a command with its own
            // arguments into a single word.
            std::string line = command + suffix;
            KXSCA_LOG(function, 0, "Cmd to exec[%s]", line.c_str());
            std::string output, error;
            int exitCode = -1;
            bool asUser = level == KX_USE_IMPERSONATION;
            int ran = executeCommand(line, output, exitCode, error, asUser ? user : std::string(), std::string(),
                                     asUser ? password : std::string());
            // A non-zero return means the command could not be run, and error holds the reason;
            // the exit code is meaningful only when the return is 0.
            if (ran != 0) {
                KXSCA_LOG(function, -1, "Failed to execute command RetVal[%d] CmdExitCode[%d].", ran, exitCode);
                notRun("local", error);
            } else {
                KXSCA_LOG(function, 0, "Successfully execute command. Exit code for Batch File - [%d]", exitCode);
                if (exitCode != 0)
                    failed("local", exitCode);
                else
                    result = 0;
            }
        }
        // Reached by every path through the local branch, so a new early return above would skip
        // the wipe.
        wipe(password);
    }

    KXSCA_LOG(function, 0, "Done Running Pre-Post Snap Tasks. Return Code - [%d]", result);
    return result;
}

// Runs a command given by the caller instead of looking one up. A return of 0 only says that the
// command ran; the script's own verdict is in a_exitCode, which the caller must check as well. No
// event or pending reason is raised here. The unnamed string parameter is ignored.
int KXSnapClientAPIInternal::runPrePostSnapTaskOnProxy(KXPrePostSnapCmdPhase a_phase, const std::string& a_command,
                                                       int& a_exitCode, std::string& a_errStr,
                                                       const std::string& a_user, const std::string&,
                                                       const std::string& a_password, int a_impersonationLevel)
{
    const char* function = "KXSnapClientAPIInternal::runPrePostSnapTaskOnProxy";
    bool stdArgs = standardArgumentsOn(m_event, m_jobId, function);
    KXSCA_LOG(function, 0, a_phase == KX_PRE_SNAP_CMD ? "Going to execute Pre Snap Cmd [%s]."
                                                      : "Going to execute Post Snap Cmd [%s].",
              a_command.c_str());

    // The override is read into its own string because getPrePostEnvOverride assigns even an empty
    // value, which would otherwise erase the caller's command.
    std::string command = a_command, override;
    getPrePostEnvOverride(a_phase, override);
    if (!override.empty()) {
        command = override;
        KXSCA_LOG(function, 0, "After ENV override Cmd[%s]", command.c_str());
    }
    // Only the host arguments are added here; backup level, status and job id are not known to
    // this function as arguments.
    std::string suffix = stdArgs ? hostArguments() + " " : std::string();
    std::string line = command + suffix;
    KXSCA_LOG(function, 1, "Cmd[%s] Cmd Suffix[%s]", command.c_str(), suffix.c_str());
    KXSCA_LOG(function, 0, "Cmd to exec[%s]", line.c_str());

    std::string output;
    bool asUser = a_impersonationLevel == KX_USE_IMPERSONATION;
    int ran = executeCommand(line, output, a_exitCode, a_errStr, asUser ? a_user : std::string(), std::string(),
                             asUser ? a_password : std::string());
    if (ran == 0)
        KXSCA_LOG(function, 0, "Successfully execute command. Exit code for Batch File - [%d]", a_exitCode);
    else
        KXSCA_LOG(function, -1, "Failed to execute command RetVal[%d] CmdExitCode[%d].", ran, a_exitCode);
    return ran != 0 ? 1 : 0;
}

// The return value says whether the question could be answered; the answer itself is in a_onProxy.
// a_command is fetched only when the proxy is chosen, so for a local run it comes back as it was
// passed in.
int KXSnapClientAPIInternal::shouldSnapCmdBeRunOnProxy(unsigned long a_subclientId, KXPrePostSnapCmdPhase a_phase,
                                                       std::string& a_command, bool& a_onProxy)
{
    const char* function = "KXSnapHandlerAPI::shouldSnapCmdBeRunOnProxy";
    a_onProxy = false;
    if (a_subclientId == 0) {
        KXSCA_LOG(function, -1, "Invalid SubClientId [%lu].", a_subclientId);
        return 1;
    }
    Subclient subclient(a_subclientId);
    uint64_t option = 0;
    int code = subclient.getPrePostOption(option);
    if (code != 0) {
        KXSCA_LOG(function, -1, "Failed to Retrieve Snap PrePost Option. Subclient Id : [%lu] Error Code : [%d]",
                  a_subclientId, code);
        return 1;
    }
    KXSCA_LOG(function, 1, "Snap PrePost Option - [%lu]", static_cast<unsigned long>(option));
    // Bit 0x4 sends the pre-snap command to the proxy and bit 0x8 the post-snap command,
    // independently. With option 0x8 a pre-snap call leaves a_onProxy false, while a post-snap
    // call sets it; 0xC sends both.
    if (a_phase == KX_PRE_SNAP_CMD && (option & 0x4)) {
        KXSCA_LOG(function, 0, "Pre Snap Command is configured to run on proxy for Subclient [%lu].", a_subclientId);
        a_onProxy = true;
        subclient.getPreCommand(KX_PRECOMMAND_SNAP, a_command);
    } else if (a_phase == KX_POST_SNAP_CMD && (option & 0x8)) {
        KXSCA_LOG(function, 0, "Post Snap Command is configured to run on proxy for Subclient [%lu].", a_subclientId);
        a_onProxy = true;
        subclient.getPostCommand(KX_POSTCOMMAND_SNAP, a_command);
    }
    return 0;
}

// Fills in the command and the account to run it under. An empty command also returns 0, with
// level, user and password untouched, so callers must test a_command before using the rest.
int KXSnapClientAPIInternal::getDetailsForSubclientId(unsigned long a_subclientId, KXPrePostSnapCmdPhase a_phase,
                                                      std::string& a_command, int& a_impersonationLevel,
                                                      std::string& a_user, std::string& a_password)
{
    const char* function = "KXSnapHandlerAPI::getDetailsForSubclientId";
    if (a_subclientId == 0) {
        KXSCA_LOG(function, -1, "Invalid SubClientId [%lu].", a_subclientId);
        return 1;
    }
    Subclient subclient(a_subclientId);
    bool pre = a_phase == KX_PRE_SNAP_CMD;
    int code = pre ? subclient.getPreCommand(KX_PRECOMMAND_SNAP, a_command)
                   : subclient.getPostCommand(KX_POSTCOMMAND_SNAP, a_command);
    // Only codes above 0 count as errors here, whereas the calls further down reject any non-zero
    // code. For other codes the empty check that follows decides.
    if (code > 0) {
        KXSCA_LOG(function, -1, "Failed to get Command. Error Code - [%d].", code);
        return 1;
    }
    if (a_command.empty()) {
        KXSCA_LOG(function, -1, "Empty Command Found.");
        return 0;
    }
    KXSCA_LOG(function, 0, pre ? "Command for Pre Snap Task - [%s]" : "Command for Post Snap Task - [%s]",
              a_command.c_str());
    code = subclient.getUsePrePostUser(a_impersonationLevel);
    if (code != 0) {
        KXSCA_LOG(function, -1, "Failed to get UserImpersonationLevel. Error Code - [%d].", code);
        return 1;
    }
    KXSCA_LOG(function, 0, "User Impersonation Level - [%d]", a_impersonationLevel);
    // Any level other than impersonation is folded into KX_USE_LOCAL_SYS_ADMIN, and the stored
    // credentials are not read at all.
    if (a_impersonationLevel != KX_USE_IMPERSONATION) {
        a_impersonationLevel = KX_USE_LOCAL_SYS_ADMIN;
        return 0;
    }
    code = subclient.getPrePostUserName(a_user);
    if (code != 0) {
        KXSCA_LOG(function, -1, "Failed to get UserName. Error Code - [%d].", code);
        return 1;
    }
    KXSCA_LOG(function, 0, "Impersonation User Name - [%s]", a_user.c_str());
    // Must stay an error: executeCommand takes an empty user as a request for no impersonation and
    // would run the script under this process's own account.
    if (a_user.empty()) {
        KXSCA_LOG(function, -1, "Impersonation User Name Not Set.");
        return 1;
    }
    std::string stored;
    code = subclient.getPrePostUserPassword(stored);
    if (code != 0) {
        KXSCA_LOG(function, -1, "Failed to get UserPassword. Error Code - [%d].", code);
        return 1;
    }
    int decrypted = decryptPassword(stored, a_password);
    // Wiped before the result is tested, so the stored form is cleared whether or not decryption
    // worked.
    wipe(stored);
    if (decrypted != 0) {
        KXSCA_LOG(function, -1, "Failed to decrypt UserPassword.");
        return 1;
    }
    return 0;
}

// Returns 0 on success and 1 if the cipher refuses. Empty input is a success that leaves a_plain
// unchanged, which covers an account with no stored password.
int KXSnapClientAPIInternal::decryptPassword(const std::string& a_encrypted, std::string& a_plain)
{
    if (a_encrypted.empty())
        return 0;
    char stored[kPasswordArea] = {};
    char plain[kPasswordArea] = {};
    // At most 2047 bytes are copied into the zero-filled buffer, so the last byte stays zero and
    // the text is always terminated.
    std::memcpy(stored, a_encrypted.data(), std::min(a_encrypted.size(), kPasswordArea - 1));
    unsigned long length = kPasswordArea;
    KXPassword cipher;
    bool ok = cipher.decrypt(stored, plain, &length);
    if (ok) {
        // The old contents are overwritten first, as assign may move to a new allocation. The
        // length comes from strnlen, not from the value the cipher leaves in length.
        wipe(a_plain);
        a_plain.assign(plain, strnlen(plain, kPasswordArea - 1));
    }
    // Both buffers are cleared on success and failure alike, which is why the result is kept in ok
    // and returned afterwards.
    OPENSSL_cleanse(stored, sizeof(stored));
    OPENSSL_cleanse(plain, sizeof(plain));
    return ok ? 0 : 1;
}

// An unset variable leaves a_command alone, while a variable set to nothing empties it. Callers
// therefore pass an empty string and treat an empty result as no override.
void KXSnapClientAPIInternal::getPrePostEnvOverride(KXPrePostSnapCmdPhase a_phase, std::string& a_command)
{
    const char* function = "KXSnapClientAPIInternal::getPrePostEnvOverride";
    bool pre = a_phase == KX_PRE_SNAP_CMD;
    const char* value = std::getenv(pre ? "PreSnapOverrideCommand" : "PostSnapOverrideCommand");
    if (!value)
        return;
    a_command = value;
    if (a_command.empty())
        KXSCA_LOG(function, 0, "%s",
                  pre ? "Pre Snap Cmd Override found with empty command. So override is ignored."
                      : "Post Snap Cmd Override found with empty command. So override is ignored.");
    else
        KXSCA_LOG(function, 0,
                  pre ? "Pre Snap Cmd Override Enabled. Cmd-[%s]." : "Post Snap Cmd Override Enabled. Cmd-[%s].",
                  a_command.c_str());
}

// Returns 0 when the command ran, with its exit code in a_exitCode, and -1 when it could not be
// run, with a_exitCode left as the caller set it. Callers initialize or ignore it accordingly. The
// unnamed string parameter is ignored.
int KXSnapClientAPIInternal::executeCommand(const std::string& a_command, std::string& a_output, int& a_exitCode,
                                            std::string& a_errStr, const std::string& a_user, const std::string&,
                                            const std::string& a_password)
{
    const char* function = "RIRISnapHandler::executeCommand";
    // Set first so that the logs and events built from it have some text even when no error text
    // comes back.
    a_errStr = "N/A";
    KXSCA_LOG(function, 0, "About to execute command [%s]", a_command.c_str());
    // The configured command is the administrator's own shell line.
    std::vector<std::string> argv = shellCommand(a_command);
    std::string error;
    int status;
    // The user name alone selects impersonation; a password without a user is ignored.
    if (!a_user.empty()) {
        KXSCA_LOG(function, 0, "Running command with User Impersonation");
        status = KxProcess::system(argv, &a_output, &error, 0, true, a_user, a_password);
    } else {
        status = KxProcess::system(argv, &a_output, &error, 0, true);
    }
    if (!error.empty())
        a_errStr = error;
    // Only -1 means that the command could not be run. Any other status, for example 3, is passed
    // on as the script's exit code with a return of 0.
    if (status != -1) {
        a_exitCode = status;
        KXSCA_LOG(function, -1, "Successfully executed command [%s] with exitCode [%d]", a_command.c_str(),
                  a_exitCode);
        return 0;
    }
    KXSCA_LOG(function, -1, "Failed to execute command [%s]. Error [%s]", a_command.c_str(), a_errStr.c_str());
    return -1;
}

// Removes every double quote in place, so "a b" c becomes a b c. The write position never passes
// the read position, so no second buffer is needed. A null pointer is ignored.
void KXSCRemoveDblQuotes(char* a_text)
{
    if (!a_text)
        return;
    char* out = a_text;
    for (const char* in = a_text; *in; ++in)
        if (*in != '"')
            *out++ = *in;
    *out = '\0';
}

// Finds the first delimiter outside double quotes, or returns null if there is none. In "a,b",c
// with a comma as delimiter, the comma at index 2 is skipped and the one at index 5 is returned. A
// backslash does not escape a quote.
char* KXSCFindFirstDelimiter(char* a_text, char a_delimiter)
{
    if (!a_text)
        return nullptr;
    bool quoted = false;
    for (char* p = a_text;; ++p) {
        // Tested first so that the scan stops at the terminator even inside an unclosed quote.
        // Asking for '\0' yields the end of the text.
        if (*p == '\0')
            return a_delimiter == '\0' ? p : nullptr;
        // Comes before the quote toggle, so a double quote can itself be the delimiter and the
        // first one is found.
        if (*p == a_delimiter && !quoted)
            return p;
        if (*p == '"')
            quoted = !quoted;
    }
}
