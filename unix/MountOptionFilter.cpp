/*
 * Decides which mount options survive for a snapshot mount or a remount after a revert. A skip
 * list is put together from the agent's settings and the built-in tables, and options that begin
 * with one of its entries are dropped. What is left goes to an optional external program, whose
 * output replaces it. UpdateMountOptions chains the two steps, and the phase runs through both: it
 * picks the built-in table and is the program's first argument. No state is kept between calls;
 * the settings are read again each time.
 */
#include "unix/MountOptionFilter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>

#include "EvDebug.h"
#include "FXString.h"
#include "KXSOConfig.h"
#include "KXSnapOSUtilUNIX.h"
#include "KxProcess.h"
#include "linux/KXSOUtilLinux.h"
#include "platform/paths/TrustedCode.h"
#include "records/PasswordMask.h"

namespace {

constexpr const char* kSkipMountOptions = "sSkipMountOptions";

// Any phase other than the revert one gets the snapshot table.
const std::map<std::string, std::string>& defaultsFor(MountPhase a_phase)
{
    return a_phase == kMountPhaseRevert ? defaultRevertMountOptionFilter : defaultSnapMountOptionFilter;
}

std::string defaultFor(const std::map<std::string, std::string>& a_table, const std::string& a_name)
{
    auto found = a_table.find(a_name);
    return found == a_table.end() ? "" : found->second;
}

// The snapshot table's one entry counts also when its users emptied the
// exported table; the filter never writes it back.
std::string commonDefault(MountPhase a_phase)
{
    // Applies only when the whole snapshot table is empty; a table with other entries but no
    // common one yields "" below.
    if (a_phase != kMountPhaseRevert && defaultSnapMountOptionFilter.empty())
        return "cio";
    return defaultFor(defaultsFor(a_phase), kSkipMountOptions);
}

// A setting of the agent's section, whole (a skip list cut short would end in
// a prefix that drops options it never named); "" when not set.
std::string setting(const std::string& a_name)
{
    std::string value;
    GetRegStr(nullptr, a_name.c_str(), value);
    return value;
}

// Returns the number of pieces as split. Blanks are trimmed and empty entries removed only at the
// end of GetMountOptionsFilter, so the logged counts can exceed the entries that finally apply.
size_t appendPieces(std::vector<std::string>& a_skip, const std::string& a_list)
{
    std::vector<std::string> pieces = FXString::Split(a_list, ",", 1);
    a_skip.insert(a_skip.end(), pieces.begin(), pieces.end());
    return pieces.size();
}

bool startsNoCase(const std::string& a_text, const char* a_prefix)
{
    return FXString::CompareLeftNoCase(a_text.c_str(), a_prefix) == 0;
}

// stat follows links, so a link to a regular file passes, while a directory fails on S_ISREG
// although it usually has its execute bit set.
bool isExecutableFile(const std::string& a_path)
{
    struct stat info;
    return ::stat(a_path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(a_path.c_str(), X_OK) == 0;
}

} // namespace

void GetMountOptionsFilter(std::vector<std::string>& a_skip, const std::string&, const std::string& a_fsType,
                           MountPhase a_phase)
{
    constexpr const char* kFunction = "GetMountOptionsFilter";
    EvDebug log;
    a_skip.clear();
    const std::map<std::string, std::string>& defaults = defaultsFor(a_phase);

    // A configured list replaces the built-in one, it does not add to it. The per-type list below
    // follows the same rule, while the NFS and OCFS entries have no built-in table and are simply
    // added.
    std::string common = setting(kSkipMountOptions);
    if (!common.empty()) {
        size_t count = appendPieces(a_skip, common);
        log.DebugLvl(kFunction, 0, "common skip options from reg. [%s] (%d)", common.c_str(), static_cast<int>(count));
    } else if (!(common = commonDefault(a_phase)).empty()) {
        size_t count = appendPieces(a_skip, common);
        log.DebugLvl(kFunction, 0, "default common skip options [%s] (%d)", common.c_str(), static_cast<int>(count));
    }

    // A prefix test, so "nfs4" takes the NFS list too, and then also its own per-type list.
    if (startsNoCase(a_fsType, "nfs")) {
        std::string nfs = setting("sSkipNfsOptions");
        if (!nfs.empty()) {
            size_t count = appendPieces(a_skip, nfs);
            log.DebugLvl(kFunction, 0, "nfs skip options from reg. [%s] (%d)", nfs.c_str(), static_cast<int>(count));
        }
    }

    if (startsNoCase(a_fsType, "ocfs"))
        a_skip.push_back("heartbeat");

    // The type's name in capitals completes the setting name: "ext4" reads
    // "sSkipMountOptionsEXT4". With an empty type the name is that of the common list, which is
    // then appended twice; the duplicates change nothing.
    std::string upper = a_fsType;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The same name serves as the key into the built-in table, so that table's keys must carry the
    // type in capitals as well.
    const std::string perTypeName = kSkipMountOptions + upper;
    std::string perType = setting(perTypeName);
    if (!perType.empty()) {
        size_t count = appendPieces(a_skip, perType);
        log.DebugLvl(kFunction, 0, "%s skip options from reg. [%s] (%d)", upper.c_str(), perType.c_str(),
                     static_cast<int>(count));
    } else if (!(perType = defaultFor(defaults, perTypeName)).empty()) {
        size_t count = appendPieces(a_skip, perType);
        log.DebugLvl(kFunction, 0, "default %s skip options [%s] (%d)", upper.c_str(), perType.c_str(),
                     static_cast<int>(count));
    }

    // An entry of blanks only would be a prefix of every option: it names none.
    for (std::string& entry : a_skip)
        FXString::TrimWhiteSpace(entry);
    // Must come after the trimming, because an entry of blanks becomes empty only then.
    a_skip.erase(std::remove(a_skip.begin(), a_skip.end(), std::string()), a_skip.end());
    if (KxLogEnabled(2)) {
        std::string shown;
        for (const std::string& entry : a_skip)
            shown += (shown.empty() ? "" : ",") + entry;
        log.DebugLvl(kFunction, 2, "Will skip options: %s", shown.c_str());
    }
}

std::string FilterMountOptions(const std::string& a_mountPath, const std::string& a_options,
                               const std::string& a_fsType, MountPhase a_phase)
{
    constexpr const char* kFunction = "FilterMountOptions";
    EvDebug log;
    std::vector<std::string> skip;
    GetMountOptionsFilter(skip, a_mountPath, a_fsType, a_phase);
    std::vector<std::string> options;
    ParseNFSMountOptions(a_options.c_str(), options);
    log.DebugLvl(kFunction, 2, " have %zu mount options, %zu skip options", options.size(), skip.size());

    // Asked once: the per-option lines cost more than the filtering.
    const bool showOptions = KxLogEnabled(2), showMisses = KxLogEnabled(3);
    // A quoted password value the split cut into pieces is hidden in each.
    const std::vector<std::string> shown = showOptions ? kxMaskOptionPieces(options) : std::vector<std::string>();
    // Entries are prefixes, not whole names: with the entry "ro", an option "rootcontext=x" goes
    // as well as "ro". From the options rw, cio and noatime, the entry "cio" leaves "rw,noatime".
    std::string result;
    for (size_t at = 0; at < options.size(); ++at) {
        const std::string& option = options[at];
        // The masked list is filled only when showOptions is set, so its index is valid only under
        // this test.
        if (showOptions)
            log.DebugLvl(kFunction, 2, "   mount option:%s", shown[at].c_str());
        bool skipped = false;
        for (const std::string& entry : skip) {
            if (FXString::CompareLeftNoCase(option.c_str(), entry.c_str()) != 0) {
                if (showMisses)
                    log.DebugLvl(kFunction, 3, "     skip option:%s", entry.c_str());
                continue;
            }
            if (showOptions)
                log.DebugLvl(kFunction, 2, "   option:%s: skipped", entry.c_str());
            skipped = true;
            break;
        }
        if (!skipped)
            result += option + ",";
    }
    // Takes off the comma after the last kept option. When all options were dropped there is none,
    // and pop_back on an empty string would be undefined.
    if (!result.empty())
        result.pop_back();
    return result;
}

std::string EditMountOptions(const std::string& a_mountPath, const std::string& a_options,
                             const std::string& a_fsType, MountPhase a_phase)
{
    constexpr const char* kFunction = "EditMountOptions";
    // Every way out before the program has succeeded returns a_options as it came, so a wrong
    // setting costs the edit but not the mount options.
    const std::string script = setting("sEditMountOptions");
    if (script.empty())
        return a_options;
    EvDebug log;
    // The value names a program; it is never a shell line.
    if (!isExecutableFile(script)) {
        log.DebugLvl(kFunction, -1, "Mount option edit script [%s] is not an executable file; options not edited",
                     script.c_str());
        return a_options;
    }
    // Run as the file the check resolved, so a link swapped afterwards changes nothing.
    const std::string program = trustedProgram(script, kFunction, 0);
    if (program.empty()) {
        log.DebugLvl(kFunction, -1,
                     "Mount option edit script [%s] can be changed by other users; not running it, options not edited",
                     script.c_str());
        return a_options;
    }
    // Each value is one argument of its own, so blanks or shell characters in the options or the
    // path reach the program unsplit. Only the logged form is masked; the program gets the real
    // options.
    const std::vector<std::string> argv = {program, std::to_string(a_phase), a_fsType, a_mountPath, a_options};
    log.DebugLvl(kFunction, 3, "Running [%s]", kxMaskedCommandText(argv).c_str());
    std::string out, err;
    // Output counts only with exit status 0; whatever a failing program printed is dropped.
    if (KxProcess::system(argv, out, err) != 0)
        return a_options;
    // The second call removes the line feed that a program's output usually ends in, which would
    // otherwise become part of the last option.
    FXString::TrimWhiteSpace(out);
    FXString::Trim(out, "\n");
    log.DebugLvl(kFunction, 0, "Mount options edited [%s]", kxMaskOptionPasswords(out).c_str());
    // Taken over even when empty: a program that prints nothing and exits with 0 leaves the mount
    // without options.
    return out;
}

// Filtering comes first, so the program sees only the remaining options, and an option it adds is
// kept even if the skip list names it.
std::string KXSnapOSUtilUNIX::UpdateMountOptions(const std::string& a_mountPath, const std::string& a_options,
                                                 const std::string& a_fsType, MountPhase a_phase)
{
    return EditMountOptions(a_mountPath, FilterMountOptions(a_mountPath, a_options, a_fsType, a_phase), a_fsType,
                            a_phase);
}
