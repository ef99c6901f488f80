// The LVM metadata daemon check made before snapshot devices reach the host.

#include <cctype>
#include <string>
#include <vector>

#include "EvDebug.h"
#include "FXErrorUtil.h"
#include "KXSnapOSUtilUNIX.h"
#include "KxProcess.h"
#include "platform/process/ProcessTable.h"

namespace {

constexpr const char* kSource = "KXSnapOSUtilUNIX";
constexpr int kLvmetadRunning = 60632;
const std::string kDaemon = "lvmetad";

bool isSpace(char a_c) { return a_c == ' ' || a_c == '\t' || a_c == '\r' || a_c == '\n'; }

std::string trimmed(const std::string& a_text)
{
    // first and last bound a half-open range, so text made of blanks alone ends with both equal
    // and gives an empty string. checkLvmetad needs the line end gone: "active" plus a line feed
    // has seven characters, and countsAsActive would refuse it by length.
    size_t first = 0, last = a_text.size();
    while (first < last && isSpace(a_text[first]))
        ++first;
    while (last > first && isSpace(a_text[last - 1]))
        --last;
    return a_text.substr(first, last - first);
}

// The service counts as active when its state, ignoring case, begins
// "active"; an empty answer counts too, leaving the process test to decide.
bool countsAsActive(const std::string& a_state)
{
    static const std::string kActive = "active";
    // The state has to be a leading part of "active", so a longer one fails here: "inactive" (8
    // characters) and "activating" (10) do not reach the loop, while "Active" or "act" passes it.
    if (a_state.size() > kActive.size())
        return false;
    for (size_t i = 0; i < a_state.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a_state[i])) != kActive[i])
            return false;
    return true;
}

std::string pidsText(const std::vector<int>& a_pids)
{
    std::string text;
    for (int pid : a_pids)
        text += (text.empty() ? "" : " ") + std::to_string(pid);
    return text;
}

struct ServiceCommand {
    std::vector<std::string> argv;
    // A printf-style format that must take error text, output and status in that order, as
    // disableLvmetad passes them.
    const char* failure;
};

// Run from top to bottom. The socket unit is handled as well as the service, since systemd would
// start the daemon again on a connection to a socket left listening; masking also keeps other
// units from starting it.
const ServiceCommand kDisable[] = {
    {{"service", "lvm2-lvmetad", "stop"}, "disable lvmetad service stop err '%s' out '%s' ret '%d'"},
    {{"systemctl", "stop", "lvm2-lvmetad"}, "lvmetad systemctl stop err '%s' out '%s' ret '%d'"},
    {{"systemctl", "stop", "lvm2-lvmetad.socket"}, "lvmetad systemctl stop socket err '%s' out '%s' ret '%d'"},
    {{"systemctl", "disable", "lvm2-lvmetad.service"},
     "lvmetad systemctl disable service err '%s' out '%s' ret '%d'"},
    {{"systemctl", "disable", "lvm2-lvmetad.socket"}, "lvmetad systemctl disable socket err '%s' out '%s' ret '%d'"},
    {{"systemctl", "mask", "lvm2-lvmetad.service"}, "lvmetad systemctl mask service err '%s' out '%s' ret '%d'"},
    {{"systemctl", "mask", "lvm2-lvmetad.socket"}, "lvmetad systemctl mask socket err '%s' out '%s' ret '%d'"},
};

} // namespace

CRoError KXSnapOSUtilUNIX::checkLvmetad()
{
    static const char* kFunction = "virtual CRoError KXSnapOSUtilUNIX::checkLvmetad()";
    // A process named so, not any command line that mentions the word.
    const std::vector<int> pids = processesNamed(kDaemon);
    const int psStatus = pids.empty() ? 1 : 0;
    m_oDebug.DebugLvl(kFunction, 6, m_jobId, "lvmetad ps err '%s' out '%s' ret '%d'", "", pidsText(pids).c_str(),
                      psStatus);

    std::string output, error;
    const int status = KxProcess::system({"systemctl", "is-active", "lvm2-lvmetad"}, output, error, 0, false);
    m_oDebug.DebugLvl(kFunction, 6, m_jobId, "lvmetad systemctl err '%s' out '%s' ret '%d'", error.c_str(),
                      output.c_str(), status);
    // Both signs are needed: a running process whose unit reports "inactive" is let through, and
    // so is an active unit without a process. The exit status of systemctl is only logged.
    if (psStatus == 0 && countsAsActive(trimmed(output))) {
        m_oDebug.DebugLvl(kFunction, -1, m_jobId,
                          "lvmetad service is enabled and running, it must be disabled and stopped");
        return FXErrorUtil::ErrorMM(FXCodeLocation(kSource, kFunction, __LINE__), kLvmetadRunning);
    }
    return CRoError();
}

CRoError KXSnapOSUtilUNIX::disableLvmetad()
{
    static const char* kFunction = "virtual CRoError KXSnapOSUtilUNIX::disableLvmetad()";
    // A failing command does not end the loop, and a later success does not clear the failure. If
    // only the first returns 1, all seven still run and the method reports kLvmetadRunning.
    int failed = 0;
    for (const ServiceCommand& command : kDisable) {
        std::string output, error;
        const int status = KxProcess::system(command.argv, output, error, 0, false);
        if (status != 0) {
            m_oDebug.DebugLvl(kFunction, -1, m_jobId, command.failure, error.c_str(), output.c_str(), status);
            failed = status;
        }
    }
    if (failed == 0)
        return CRoError();
    return FXErrorUtil::ErrorMM(FXCodeLocation(kSource, kFunction, __LINE__), kLvmetadRunning);
}

CRoError KXSnapOSUtilUNIX::preMapSnapsOSLVMCheck(bool a_check)
{
    static const char* kFunction = "virtual CRoError KXSnapOSUtilUNIX::preMapSnapsOSLVMCheck(bool)";
    CRoError result = checkLvmetad();
    // With a_check false a running daemon is only reported; nothing on the host is stopped.
    if (a_check && FXErrorUtil::IsMM(result, kLvmetadRunning)) {
        if (disableLvmetad().IsError())
            m_oDebug.DebugLvl(kFunction, 5, m_jobId,
                              "Warning: disableLvmetad failure, possibly due to OS version, continuing...");
        // This second check, not the outcome of disableLvmetad, decides the result: a failed
        // command is forgiven once the daemon is gone or its unit no longer counts as active.
        result = checkLvmetad();
    }
    if (!result.IsError())
        return CRoError();
    return result.Push(FXCodeLocation(kSource, kFunction, __LINE__));
}
