/*
 * Mounts and unmounts by running the system's own commands as argument vectors. DoMount tries the
 * mount, accepts a device that the mount table already shows on the folder, and otherwise goes on
 * to an ext4 retry and one repair before a last attempt. Every command passes through run, which
 * logs it with passwords masked and returns status and output together. The two text helpers at
 * the end trim command output and cut out words.
 */
#include <regex.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "EvDebug.h"
#include "FXString.h"
#include "KxProcess.h"
#include "linux/KXSOUtilLinux.h"
#include "platform/mounts/KxMntTab.h"
#include "platform/paths/FXPath.h"
#include "records/PasswordMask.h"

namespace {

using Argv = std::vector<std::string>;

constexpr const char* kDoMount = "DoMount";
constexpr const char* kUnMount = "unMount";

// Building a std::string from a null pointer is undefined, so null becomes an empty string here.
std::string text(const char* a_text) { return a_text ? a_text : ""; }

// A name that begins with "-" would reach mount, umount or a checker as an
// option of its own, not as the device or folder it stands for.
bool readsAsOption(const std::string& a_name, const char* a_function)
{
    if (a_name.empty() || a_name[0] != '-')
        return false;
    EvDebug log;
    log.DebugLvl(a_function, -1, "Refusing [%s]: a device or folder name cannot begin with '-'", a_name.c_str());
    return true;
}

struct Run {
    int status = -1;
    std::string out, err;
};

Run run(const Argv& a_argv, const char* a_function)
{
    EvDebug log;
    log.DebugLvl(a_function, 3, "Running [%s]", kxMaskedCommandText(a_argv).c_str());
    Run result;
    result.status = KxProcess::system(a_argv, result.out, result.err);
    return result;
}

Argv mountCommand(const std::string& a_type, const std::string& a_options, const std::string& a_device,
                  const std::string& a_dir)
{
    Argv argv = {"/bin/mount"};
    // An empty type or option text leaves out its flag as well; a bare "-t" would swallow the next
    // argument as its value. Type ext4 with options ro gives: /bin/mount -t ext4 -o ro <device>
    // <folder>.
    if (!a_type.empty())
        argv.insert(argv.end(), {"-t", a_type});
    if (!a_options.empty())
        argv.insert(argv.end(), {"-o", a_options});
    argv.insert(argv.end(), {a_device, a_dir});
    return argv;
}

// Whether the mount table shows a_device mounted on a_dir.
bool mountedThere(const std::string& a_device, const std::string& a_dir)
{
    EvDebug log;
    std::vector<KxMntEntry> entries;
    KxMntTab::getAll(entries);  // an unreadable table leaves no entry: not mounted
    for (const KxMntEntry& entry : entries) {
        log.DebugLvl(kDoMount, 7, "device [%s] dir [%s] fstype [%s]", entry.device.c_str(), entry.dir.c_str(),
                     entry.type.c_str());
        // A device can be mounted on several folders, so a match with another folder does not end
        // the search.
        if (!FXPath::IsSamePathAs(entry.device, a_device))
            continue;
        log.DebugLvl(kDoMount, 5, "FOUND device [%s] dir [%s] fstype [%s]", entry.device.c_str(),
                     entry.dir.c_str(), entry.type.c_str());
        if (FXPath::IsSamePathAs(entry.dir, a_dir)) {
            log.DebugLvl(kDoMount, 0, "FOUND matching path - device already mounted to this path, SUCCESS!");
            return true;
        }
    }
    return false;
}

// The options without the first "norecovery", commas trimmed at the seam
// and at both ends.
std::string withoutNoRecovery(const std::string& a_options, size_t a_at)
{
    // For "ro,norecovery,noatime" and position 3, "ro," is trimmed to "ro" and joined with
    // ",noatime", giving "ro,noatime". For "norecovery,ro" nothing precedes the word, and the
    // final trim removes the leading comma.
    std::string before = a_options.substr(0, a_at);
    if (!before.empty())
        FXString::Trim(before, ",");
    std::string options = before + a_options.substr(a_at + std::string("norecovery").size());
    if (!options.empty())
        FXString::Trim(options, ",");
    return options;
}

// The first group of a POSIX extended expression in a_text; "" without a match.
std::string firstGroup(const char* a_pattern, const std::string& a_text)
{
    regex_t expression;
    if (::regcomp(&expression, a_pattern, REG_EXTENDED) != 0)
        return "";
    // Entry 0 is the whole match and entry 1 the first group, whose start is -1 when the group
    // took no part. The expression is freed only after a successful regcomp.
    regmatch_t match[2];
    std::string group;
    if (::regexec(&expression, a_text.c_str(), 2, match, 0) == 0 && match[1].rm_so >= 0)
        group = a_text.substr(static_cast<size_t>(match[1].rm_so),
                              static_cast<size_t>(match[1].rm_eo - match[1].rm_so));
    ::regfree(&expression);
    return group;
}

// How a file system of one type is repaired: checkers tried in order, the
// words between checker and device, the exit statuses that count as done.
struct RepairPlan {
    // The pointers refer to string literals, so copying a plan does not leave them dangling.
    std::vector<const char*> checkers;
    Argv words;
    std::vector<int> accepted = {0};
};

RepairPlan repairPlan(const std::string& a_type, const std::string& a_options)
{
    RepairPlan plan;
    if (a_type == "xfs") {
        plan.checkers = {"xfs_repair"};
        // The log device counts only when a comma follows its value.
        std::string logDevice = firstGroup("logdev=([^,]*),", a_options);
        // The comma is optional here, so a value at the end of the options counts too:
        // "logdev=/dev/sdc1,rtdev=/dev/sdd1" gives -l /dev/sdc1 -r /dev/sdd1.
        std::string rtDevice = firstGroup("rtdev=([^,]*),*", a_options);
        if (!logDevice.empty())
            plan.words.insert(plan.words.end(), {"-l", logDevice});
        if (!rtDevice.empty())
            plan.words.insert(plan.words.end(), {"-r", rtDevice});
    } else if (a_type == "ocfs2") {
        plan.checkers = {"/sbin/fsck.ocfs2", "fsck.ocfs2"};
        plan.words = {"-F", "-y"};
        // By the usual fsck convention, status 1 means that errors were found and corrected.
        plan.accepted = {0, 1};
    } else {
        plan.checkers = {"/sbin/fsck", "/usr/sbin/fsck", "fsck"};
        if (!a_type.empty())
            plan.words = {"-t", a_type};
        // These flags let the checker repair without asking; a question would have nobody to
        // answer it.
        plan.words.push_back(a_type == "vxfs" ? "-y" : "-a");
    }
    return plan;
}

// Runs the checkers of the plan in turn until one is accepted.
bool repair(const std::string& a_type, const std::string& a_options, const std::string& a_device)
{
    EvDebug log;
    const RepairPlan plan = repairPlan(a_type, a_options);
    log.DebugLvl(kDoMount, 2, "Running fsck on the device %s and retrying the mount", a_device.c_str());
    // Any status that is not accepted moves on to the next name, whether the program is missing or
    // the check itself failed.
    for (const char* checker : plan.checkers) {
        Argv argv = {checker};
        argv.insert(argv.end(), plan.words.begin(), plan.words.end());
        argv.push_back(a_device);
        Run result = run(argv, kDoMount);
        for (int accepted : plan.accepted) {
            if (result.status == accepted) {
                log.DebugLvl(kDoMount, 2, "%s: successfully ran fsck on device=%s", kDoMount, a_device.c_str());
                return true;
            }
        }
        log.DebugLvl(kDoMount, -1, "Unable to run fsck on device=%s, system returned : %d, stderr : %s",
                     a_device.c_str(), result.status, result.err.c_str());
    }
    log.DebugLvl(kDoMount, -1, "fsck fail on device %s", a_device.c_str());
    return false;
}

} // namespace

bool DoMount(const char* a_device, const char* a_mountPath, const std::string& a_options,
             const std::string& a_fsType, int a_noRepair)
{
    EvDebug log;
    const std::string device = text(a_device), dir = text(a_mountPath);
    if (readsAsOption(device, kDoMount) || readsAsOption(dir, kDoMount))
        return false;
    std::string type = a_fsType, options = a_options;
    if (type.empty()) {
        // "<options> -t <type>": the type gets its own "-t" arguments.
        size_t at = options.rfind(" -t ");
        if (at != std::string::npos) {
            // Four is the length of " -t ". "ro,noatime -t ext4" gives the type "ext4" and the
            // options "ro,noatime"; the type has to be copied before the erase cuts it off.
            type = options.substr(at + 4);
            options.erase(at);
            FXString::TrimWhiteSpace(type);
            FXString::TrimWhiteSpace(options);
        }
    }
    // Built once, so the attempt after a repair uses the caller's options again, "norecovery"
    // included.
    const Argv mount = mountCommand(type, options, device, dir);
    bool repaired = false;
    // Runs at most twice: the second pass happens only after a successful repair, and the repaired
    // flag then ends it.
    for (;;) {
        Run last = run(mount, kDoMount);
        if (last.status == 0) {
            log.DebugLvl(kDoMount, 2, "%s: successfully mounted =%s to path=%s", kDoMount, device.c_str(), dir.c_str());
            return true;
        }
        // mount also fails when the device is already mounted on the folder. This check has to
        // come before the repair, because a checker must not work on a mounted file system.
        if (mountedThere(device, dir))
            return true;
        size_t noRecovery = options.find("norecovery");
        // "norecovery" keeps ext4 from replaying its journal. Dropping it lets the kernel replay
        // the journal, which may be enough to mount without running a checker.
        if (!a_noRepair && type == "ext4" && noRecovery != std::string::npos) {
            log.DebugLvl(kDoMount, 2, "%s :** System returned  =  %d, stderr = %s **", kDoMount, last.status,
                         last.err.c_str());
            const std::string retryOptions = withoutNoRecovery(options, noRecovery);
            log.DebugLvl(kDoMount, 2, "Retrying mount after removing norecovery option. newMountOptions[%s]",
                         kxMaskOptionPasswords(retryOptions).c_str());
            // Overwrites the first result, so the messages below report the status and error text
            // of the retry.
            last = run(mountCommand("ext4", retryOptions, device, dir), kDoMount);
            if (last.status == 0) {
                log.DebugLvl(kDoMount, 2, "%s: successfully mounted =%s to path=%s", kDoMount, device.c_str(),
                             dir.c_str());
                return true;
            }
        }
        if (!a_noRepair)
            log.DebugLvl(kDoMount, -1,
                         "%s :** System returned  =  %d, stderr = %s  **, running fsck on the device and retrying mount ",
                         kDoMount, last.status, last.err.c_str());
        log.DebugLvl(kDoMount, -1, "%s: FAILED to mount =%s to mntpath=%s ", kDoMount, device.c_str(), dir.c_str());
        // The order of the tests matters: repair is called only when no repair has run yet and the
        // caller allows one.
        if (repaired || a_noRepair || !repair(type, options, device))
            return false;
        repaired = true;
    }
}

int unMount(const char* a_mountPath)
{
    EvDebug log;
    const std::string dir = text(a_mountPath);
    if (readsAsOption(dir, kUnMount))
        return -1;
    const Argv argv = {"umount", dir};
    log.DebugLvl(kUnMount, 2, "Unmounting %s", dir.c_str());
    Run result = run(argv, kUnMount);
    if (result.status == 0)
        return 0;
    log.DebugLvl(kUnMount, -1, "%s", ("Failed to unmount directory " + dir + ": " + result.err).c_str());
    // The exit status does not tell a busy folder from other failures, so the error text decides:
    // "target is busy" gives 16.
    return result.err.find(" busy") != std::string::npos ? 16 : -1;
}

std::string skipToSpace(const char* a_text)
{
    std::string word;
    // The cast is needed because std::isspace is undefined for negative char values. A text that
    // begins with white space gives an empty word.
    for (const char* p = a_text; p && *p && !std::isspace(static_cast<unsigned char>(*p)); ++p)
        word += *p;
    return word;
}

void stripAfterNewLine(std::string& a_text)
{
    // Without a line feed find returns npos, which erase would reject with an exception; the
    // minimum turns that case into an erase at the end, which removes nothing.
    a_text.erase(std::min(a_text.find('\n'), a_text.size()));
    a_text.erase(std::min(a_text.find('\r'), a_text.size()));
}
