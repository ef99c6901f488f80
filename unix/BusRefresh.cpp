/*
 * Makes the host notice added and removed storage devices. refreshBus is the entry point: it takes
 * the physical-RDM road if active, removes the devices named for deletion, then rescans through a
 * site script or the built-in refreshOSBus, and finally refreshes multipathing. refreshOSBus
 * splits the targets into FC and iSCSI, sending the first to the sysfs rescans and the second to a
 * command chosen by distribution. The helpers return false on failure and add their text to one
 * shared string, which ends up in setError with a single error code. Deletion, rescan and
 * multipath refresh run under one lock.
 */
#include "unix/BusRefresh.h"

#include <limits.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CRoPath.h"
#include "EvDebug.h"
#include "KXSOConfig.h"
#include "KXSnapOSUtilUNIX.h"
#include "KxDeviceTree.h"
#include "KxException.h"
#include "KxProcess.h"
#include "SMVolSnapInfo.h"
#include "UXScsi.h"
#include "linux/KXSOUtilLinux.h"
#include "platform/Clock.h"
#include "platform/HostRoots.h"
#include "platform/devices/SysBlock.h"
#include "platform/paths/TrustedCode.h"
#include "records/PasswordMask.h"
#include "unix/KXSnapUNIXUtil.h"
#include "virt/KXSnapPRDMGuest.h"

namespace {

constexpr int kRefreshFailed = 60608;
constexpr int kMountOperation = 2;
constexpr int kLipDelaySeconds = 5;
constexpr const char* kDefaultMaxLun = "512";

// Joins failures with "; " and puts no separator before the first: "a" followed by "b" gives "a;
// b".
void addFailure(std::string& a_failure, const std::string& a_line)
{
    a_failure += (a_failure.empty() ? "" : "; ") + a_line;
}

void sleepSeconds(long a_seconds)
{
    // A delay of zero or below, as a setting may hold, means no wait.
    if (a_seconds > 0)
        platformClock().sleep(std::chrono::seconds(a_seconds));
}

// The cast to unsigned char matters because toupper is undefined for negative values other than
// EOF, which a plain char above 127 can become.
char _my_toupper(char a_c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(a_c))); }

bool isIscsiTarget(const std::string& a_target)
{
    std::string upper(a_target);
    for (char& c : upper)
        c = _my_toupper(c);
    // Finds the letters anywhere in the name and in any case, so "iqn.example:disk" is iSCSI.
    // Whatever lacks them, an empty string included, is treated as FC.
    return upper.find("IQN") != std::string::npos;
}

// Runs a_command once per argument, as [script, argument]; true when every
// run exited 0 (also with no argument). The script is checked before each
// run: a run the trust rule refuses fails. Arguments whose run failed are
// appended to a_failed.
bool callUserScript(EvDebug& a_log, long a_jobId, const std::string& a_script, const std::vector<std::string>& a_args,
                    std::vector<std::string>* a_failed)
{
    static const char* kFunction = "callUserScript";
    bool ok = true;
    for (const std::string& arg : a_args) {
        const std::string program = trustedProgram(a_script, kFunction, a_jobId);
        if (program.empty()) {
            ok = false;
            if (a_failed)
                a_failed->push_back(arg);
            continue;
        }
        const std::vector<std::string> command = {program, arg};
        std::string output, error;
        int status = KxProcess::system(command, output, error);
        if (status == 0)
            continue;
        a_log.DebugLvl(kFunction, -1, a_jobId, "%s Failed with error %d:%s", kxMaskedCommandText(command).c_str(),
                       status, error.c_str());
        ok = false;
        if (a_failed)
            a_failed->push_back(arg);
    }
    return ok;
}

// The script path a setting holds; "" when it is unset or empty.
std::string configuredScript(KXSnapOSUtilUNIX& a_util, const char* a_name)
{
    char buffer[2048] = {};
    if (!a_util.GetRegStr(nullptr, a_name, buffer, sizeof buffer))
        return "";
    return buffer;
}

// A site script counts only as an existing file the trust rule lets run; a
// refused one is treated as one that names no file.
bool usableScript(const std::string& a_script, const char* a_function, long a_jobId)
{
    return !a_script.empty() && CRoPath::IsFile(a_script.c_str()) &&
           !trustedProgram(a_script, a_function, a_jobId).empty();
}

// Copies up to the first null pointer, so a non-null array must end with one. A null array gives
// an empty list.
std::vector<std::string> textsOf(const char** a_array)
{
    std::vector<std::string> texts;
    for (const char** at = a_array; at && *at; ++at)
        texts.push_back(*at);
    return texts;
}

// "sMaxLunNumToScan" as a number; 512 when it is unset, empty or no number.
std::string maxLunToScan()
{
    char value[256] = {};
    if (!GetRegStr(nullptr, "sMaxLunNumToScan", value, sizeof value) || value[0] == '\0')
        return kDefaultMaxLun;
    char* end = nullptr;
    errno = 0;
    long number = std::strtol(value, &end, 10);
    // strtol reports overflow only through errno, hence the reset before the call. "256" is
    // accepted; "25x" stops at the x and gives 512, as do negative numbers and those above
    // INT_MAX.
    if (end == value || *end != '\0' || errno != 0 || number < 0 || number > INT_MAX) {
        EvDebug().DebugLvl("refreshSystemBusSUSENot10", -1, "sMaxLunNumToScan [%s] is no number; scanning up to %s",
                           value, kDefaultMaxLun);
        return kDefaultMaxLun;
    }
    // Written out again from the number, so a value such as " +064" reaches the command line as
    // "64".
    return std::to_string(number);
}

// Runs one discovery command; its failure text (a_prefix, the command and,
// after a_errorSeparator, the error output) is logged as built.
bool runDiscovery(const char* a_function, const std::vector<std::string>& a_command, const char* a_prefix,
                  const char* a_errorSeparator, bool a_announce, std::string& a_failure)
{
    EvDebug log;
    // The masked text is used for both the log and the failure string, so keep the raw command out
    // of either one.
    const std::string text = kxMaskedCommandText(a_command);
    if (a_announce)
        log.DebugLvl(a_function, 2, "Running device discovery %s", text.c_str());
    std::string output, error;
    if (KxProcess::system(a_command, output, error) == 0)
        return true;
    std::string line = a_prefix + text;
    // Without a separator the error output is left out of the failure text altogether.
    if (a_errorSeparator)
        line += a_errorSeparator + error;
    log.DebugLvl(a_function, -1, "%s", line.c_str());
    addFailure(a_failure, line);
    return false;
}

} // namespace

// "host12" gives "12". "host1a" gives "", since the part from the first digit on must be digits to
// its end.
std::string hostnum(const std::string& a_adapter)
{
    size_t at = a_adapter.find_first_of("0123456789");
    if (at == std::string::npos)
        return "";
    std::string digits = a_adapter.substr(at);
    for (char c : digits)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return "";
    return digits;
}

bool rescanHBA(const std::string& a_adapter, int a_delay, std::string& a_failure)
{
    static const char* kFunction = "rescanHBA";
    EvDebug log;
    log.DebugLvl(kFunction, 2, "Rescanning FC adapter %s", a_adapter.c_str());
    // The name is built into sysfs paths below, so it is checked before the first write; anything
    // but a single path component could point the write elsewhere.
    if (!SysBlock::isKernelName(a_adapter)) {
        const std::string line = "Adapter name [" + a_adapter + "] is not one path component; not rescanned";
        log.DebugLvl(kFunction, -1, "%s", line.c_str());
        addFailure(a_failure, line);
        return false;
    }
    char lip[256] = {};
    bool issueLip = false;
    if (GetRegStr(nullptr, "sIssueLIP", lip, sizeof lip)) {
        // Only the first character counts: "yes" turns the LIP on, "1" or "true" does not.
        issueLip = lip[0] == 'Y' || lip[0] == 'y';
        log.DebugLvl(kFunction, 2, "Registry key sIssueLIP set to %s, rc: %d", lip, issueLip ? 1 : 0);
    }
    const std::string& sys = hostRoots().sys;
    if (issueLip) {
        // writeAttribute gives 0 on success and an errno value otherwise, so entering this block
        // means the LIP failed. The failure is logged but not added to a_failure, and the scan
        // further down still runs.
        if (int error = SysBlock::writeAttribute(sys + "/class/fc_host/" + a_adapter + "/issue_lip", "1")) {
            log.DebugLvl(kFunction, -1, "Failed to issue FC LIP %d:%s", error, std::strerror(error));
            log.DebugLvl(kFunction, -1, "Trying Qlogic specific rescan logic ...");
            const std::string number = hostnum(a_adapter);
            // With no host number there is no qla2xxx path to write to, so EINVAL takes the place
            // of a write error for the log line.
            int qla = number.empty() ? EINVAL
                                     : SysBlock::writeAttribute(hostRoots().proc + "/scsi/qla2xxx/" + number,
                                                                "scsi-qlascan");
            if (qla != 0)
                log.DebugLvl(kFunction, -1, "Failed to perform QLA rescan %d:%s", qla, std::strerror(qla));
        }
        // Waits whether or not the LIP succeeded, and before the scan, so that the loop has time
        // to come back up.
        sleepSeconds(a_delay);
    }
    // The three dashes are wildcards for channel, target and LUN. Once the name is accepted, this
    // write alone decides the result.
    if (int error = SysBlock::writeAttribute(sys + "/class/scsi_host/" + a_adapter + "/scan", "- - -")) {
        log.DebugLvl(kFunction, -1, "Failed to rescan scsi host %d:%s", error, std::strerror(error));
        addFailure(a_failure, "Failed to rescan scsi host " + a_adapter + ": " + std::strerror(error));
        return false;
    }
    return true;
}

bool rescanFCBusLinux(const std::list<std::string>& a_wwpns, int a_delay, std::string& a_failure)
{
    static const char* kFunction = "rescanFCBusLinux";
    EvDebug log;
    bool ok = true;
    try {
        // The match pointer below refers into this list, so the list must stay unchanged while the
        // targets are processed.
        std::list<UXScsiFCInitiator> ports;
        UXScsi::getFCInitiators(ports);
        for (const std::string& target : a_wwpns) {
            const UXScsiFCInitiator* match = nullptr;
            for (const UXScsiFCInitiator& port : ports) {
                const std::string& wwpn = port.getWWPN();
                // An empty port name would begin every target.
                if (!wwpn.empty() && target.size() >= wwpn.size() &&
                    ::strncasecmp(wwpn.c_str(), target.c_str(), wwpn.size()) == 0) {
                    match = &port;
                    break;
                }
            }
            if (!match) {
                const std::string line = "Could not match wwpn : " + target + " to existing HBAs.";
                log.DebugLvl(kFunction, -1, "%s", line.c_str());
                addFailure(a_failure, line);
                ok = false;
                // One unmatched target does not stop the others; the result is false, but the
                // remaining adapters are still rescanned.
                continue;
            }
            if (!rescanHBA(match->getAdapter(), a_delay, a_failure))
                ok = false;
        }
    } catch (const KxException& e) {
        const std::string line = "Unable to obtain the HBA list. Exception : " + e.getMessage();
        log.DebugLvl(kFunction, -1, "%s", line.c_str());
        addFailure(a_failure, line);
        return false;
    }
    return ok;
}

bool refreshSystemBusRedHatNot5(std::string&, std::string& a_failure)
{
    const std::string tool = hostRoots().sbin + "/iscsi-rescan";
    // A host without the tool counts as success and adds no failure text.
    if (!CRoPath::Exists(tool.c_str()))
        return true;
    return runDiscovery("refreshSystemBusRedHatNot5", {tool}, "Failed to run device discovery :", nullptr, true,
                        a_failure);
}

bool refreshSystemBusSUSENot10(std::string&, std::string& a_failure)
{
    static const char* kFunction = "refreshSystemBusSUSENot10";
    const std::string script = hostRoots().etc + "/init.d/iscsi";
    if (!CRoPath::Exists(script.c_str()))
        return true;
    std::string warning;  // a failed reload does not fail the refresh
    // The reload's failure text goes into a local string that is dropped, while runDiscovery has
    // already logged it. The result of this function comes from the scan script alone.
    runDiscovery(kFunction, {script, "reload"}, "Warning failed to run device discovery :", ":", false, warning);
    sleepSeconds(2);
    return runDiscovery(kFunction,
                        {"/bin/rescan-scsi-bus.sh", "-r", "-L", maxLunToScan(), "-w", "-c", "--nooptscan"},
                        "Failed to run device discovery :", ":", true, a_failure);
}

bool refreshSystemBusRedHat5ORSUSE10(std::string&, std::string& a_failure)
{
    return runDiscovery("refreshSystemBusRedHat5ORSUSE10", {"iscsiadm", "-m", "session", "-R"},
                        "Failed to run device discovery :", ": ", true, a_failure);
}

bool KXSnapOSUtilUNIX::refreshOSBus(const char*, const char** a_targets)
{
    static const char* kFunction = "KXSnapOSUtilUNIX::refreshOSBus";
    std::list<std::string> fc, iscsi;
    // Each list keeps the caller's order, and one call may fill both, in which case the FC rescan
    // runs first.
    for (const std::string& target : textsOf(a_targets))
        (isIscsiTarget(target) ? iscsi : fc).push_back(target);

    bool noTargets = true;
    bool ok = true;
    std::string failure;
    if (!fc.empty()) {
        // The call stands to the left of && so that it runs whatever ok holds. Written the other
        // way round, a failed FC rescan would make the iSCSI lines below skip theirs.
        ok = rescanFCBusLinux(fc, kLipDelaySeconds, failure) && ok;
        waitForSettle(0);
        noTargets = false;
    }
    if (!iscsi.empty()) {
        detectOSType();
        const DetectedOS os = detectedOS();
        std::string first = iscsi.front();
        // Type 1 up to version 4 uses the iscsi-rescan tool and type 2 up to version 9 the init
        // script; everything else, such as type 1 version 8, uses iscsiadm.
        if (os.type == 1 && os.version <= 4) {
            ok = refreshSystemBusRedHatNot5(first, failure) && ok;
        } else if (os.type == 2 && os.version <= 9) {
            ok = refreshSystemBusSUSENot10(first, failure) && ok;
        } else {
            ok = refreshSystemBusRedHat5ORSUSE10(first, failure) && ok;
            waitForSettle(0);
        }
        noTargets = false;
    }
    try {
        // The flag is true only when neither list had an entry. A failure here is logged and
        // leaves the result to the rescans above.
        UXScsi::refreshDeviceList(0, noTargets);
    } catch (const KxException& e) {
        m_oDebug.DebugLvl(kFunction, -1, m_jobId, "%s Unable to refresh the device list [%s]", kFunction,
                          e.getMessage().c_str());
    }
    waitForSettle(0);
    if (!ok)
        setError(kRefreshFailed, failure);
    return ok;
}

bool KXSnapOSUtilUNIX::refreshBus(const char* a_arg, const char** a_targets, const char** a_deletions)
{
    static const char* kFunction = "KXSnapOSUtilUNIX::refreshBus";
    // Targets the physical-RDM road hands back; they live until the return.
    std::vector<std::string> localTargets;
    std::vector<const char*> localTargetArray;
    // The nested check keeps a refresh made from inside a PRDM operation out of this branch, so
    // that it does the ordinary work instead of starting another handler.
    if (m_bRDMActive && !IsNestedPRDMCall()) {
        std::list<std::string> first, second;
        bool ok = false;
        enterPRDMCntx();
        try {
            std::unique_ptr<KXSnapPRDMGuest> handler = newPRDMGuestHandler(this, m_pVolSnapInfo, false);
            ok = handler->refreshBusForPRDM(a_targets, a_deletions, first, second);
        } catch (...) {
            // The context is left on the exception path as well as the normal one; otherwise later
            // calls would still look nested.
            exitPRDMCntx();
            throw;
        }
        exitPRDMCntx();
        if (!ok) {
            m_oDebug.DebugLvl(kFunction, -1, m_jobId, "Failed to perform refresh Bus as part of pRDM operation..");
            setError(kRefreshFailed, "Failed to perform refresh Bus as part of pRDM operation..");
            return false;
        }
        // For a mount the handler's refresh is the whole job. Other operations carry on below with
        // the targets it returned in place of the caller's, but with the caller's own deletions.
        if (m_pVolSnapInfo && m_pVolSnapInfo->getSnapOpType() == kMountOperation)
            return true;
        localTargets.assign(first.begin(), first.end());
        // These pointers refer to the strings in localTargets, which must not be changed from here
        // on. The closing null is what textsOf stops at.
        for (const std::string& target : localTargets)
            localTargetArray.push_back(target.c_str());
        localTargetArray.push_back(nullptr);
        a_targets = localTargetArray.data();
    }

    // With this pause point set the call succeeds without deleting or rescanning anything, once
    // the wait is over.
    if (DebugPauseFileExists("refreshbus")) {
        DebugWaitFor("refreshbus", 0);
        m_oDebug.DebugLvl(kFunction, 0, m_jobId, "Bus refresh skipped: the pause point refreshbus is set.");
        return true;
    }
    DebugWaitFor("waitBeforeRefreshBus", 0);

    const std::vector<std::string> targets = textsOf(a_targets);
    const std::vector<std::string> deletions = textsOf(a_deletions);
    for (const std::string& target : targets)
        m_oDebug.DebugLvl(kFunction, 2, m_jobId, "for WWPN %s", target.c_str());
    for (const std::string& deletion : deletions)
        m_oDebug.DebugLvl(kFunction, 2, m_jobId, "delete device %s", deletion.c_str());

    std::list<std::string> deleteList;
    for (const std::string& deletion : deletions) {
        if (deletion.empty())
            continue;
        char block[PATH_MAX] = {};
        ConvertCharToBlockDevice(deletion.c_str(), block);
        // When the conversion leaves the buffer empty, the name is used as it was given.
        const std::string name = block[0] ? block : deletion;
        m_oDebug.DebugLvl(kFunction, 0, m_jobId, "adding device '%s' to delete list", name.c_str());
        deleteList.push_back(name);
    }

    // Held until the return, so deletion, rescan and multipath refresh are one unit to other
    // holders of this mutex. The PRDM road and the pauses above run without it.
    KxCriticalSectionLock lock(&recreateVGMutex);
    std::string deleteFailure;
    if (!deleteList.empty()) {
        const std::string script = configuredScript(*this, "DeleteDevice");
        // An unusable DeleteDevice script falls back to the built-in removal, whereas an unusable
        // RefreshBUS script below fails the refresh.
        if (usableScript(script, kFunction, m_jobId)) {
            std::vector<std::string> failed;
            callUserScript(m_oDebug, m_jobId, script, {deleteList.begin(), deleteList.end()}, &failed);
            // A device the script could not remove but that is gone anyway is
            // removed; a bare kernel name counts as the device it names, as
            // in the built-in removal.
            for (const std::string& device : failed)
                if (SysBlock::byPath(device) || SysBlock::byName(device))
                    addFailure(deleteFailure, "Failed delete device " + device);
        } else {
            CRoError error = deleteDevices(deleteList);
            // A removal failure is only kept here; the rescan still runs, and the failure is
            // reported at the end.
            if (error.IsError())
                deleteFailure = error.detail() ? error.detail()->m_text : error.AsString();
        }
        // This delay applies only when something was to be deleted, while nRefreshBusDelay below
        // applies to each refresh that gets this far.
        int delay = 0;
        if (GetRegInt(nullptr, "nPostDevCleanupDelay", &delay))
            sleepSeconds(delay);
    }
    waitForSettle(0);
    int delay = 0;
    if (GetRegInt(nullptr, "nRefreshBusDelay", &delay))
        sleepSeconds(delay);

    const std::string script = configuredScript(*this, "RefreshBUS");
    bool result = true;
    if (usableScript(script, kFunction, m_jobId)) {
        m_oDebug.DebugLvl(kFunction, 0, m_jobId, "Calling user script [%s]", script.c_str());
        // The script runs once per target, so with no targets it does not run at all and the
        // result stays true.
        result = callUserScript(m_oDebug, m_jobId, script, targets, nullptr);
        if (!result)
            setError(kRefreshFailed, "The script " + script + " failed for a target");
        try {
            UXScsi::refreshDeviceList(0, true);
        } catch (const KxException& e) {
            m_oDebug.DebugLvl(kFunction, -1, m_jobId, "%s Unable to refresh the device list [%s]", kFunction,
                              e.getMessage().c_str());
        }
    } else if (!script.empty()) {
        // Reached when a script is configured but is no file or is refused; the built-in rescan
        // does not take its place.
        const std::string line = "Cannot find the user's script [" + script + "]. Failing refresh.";
        m_oDebug.DebugLvl(kFunction, -1, m_jobId, "%s", line.c_str());
        setError(kRefreshFailed, line);
        return false;
    } else {
        result = refreshOSBus(a_arg, a_targets);
    }
    if (!result)
        m_oDebug.DebugLvl(kFunction, -1, m_jobId, "failed to refresh BUS");

    waitForSettle(0);
    KxMPIO mpio;
    // Runs after a failed rescan too, since some of the targets may still have brought in new
    // paths.
    mpio.refreshMPIO(nullptr, nullptr);
    waitForSettle(0);
    DebugWaitFor("waitAfterRefreshBus", 0);

    if (!deleteFailure.empty()) {
        // A deletion failure makes the refresh fail even if the rescan worked. If both failed, the
        // rescan's text, held in m_errString, is joined on: "Failed delete device sdb; Failed to
        // rescan scsi host host3: ...".
        setError(kRefreshFailed, result ? deleteFailure : deleteFailure + "; " + m_errString);
        return false;
    }
    return result;
}
