/*
 * Turns an NFS mount option string into a new comma-separated list, dropping options that match
 * the sSkipNfsOptions setting and rewriting two spellings on the way.
 */
#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "EvDebug.h"
#include "FXString.h"
#include "KXSOConfig.h"
#include "KXSOUtil.h"
#include "linux/KXSOUtilLinux.h"

void ParseNFSMountOptions(const char* a_options, std::vector<std::string>& a_pieces)
{
    a_pieces.clear();
    if (!a_options || !*a_options)
        return;
    // Options of any length: nothing is cut.
    a_pieces = FXString::Split(a_options, ",", 1);
}

std::string FilterNFSOptions(const char* a_options)
{
    std::vector<std::string> skip;
    char value[1024];
    if (GetRegStr(nullptr, "sSkipNfsOptions", value, sizeof(value)) && *value) {
        EvDebug log;
        log.DebugLvl("FilterNFSOptions", 0, "nfs skip options from reg. [%s]", value);
        Tokenize(value, skip, ", ");
    }
    std::vector<std::string> options;
    ParseNFSMountOptions(a_options, options);
    std::string result;
    for (const std::string& option : options) {
        bool skipped = false;
        for (const std::string& entry : skip) {
            // Matches by prefix and without case, so an entry "rsize" drops "rsize=8192".
            if (FXString::CompareLeftNoCase(option.c_str(), entry.c_str()) == 0) {
                skipped = true;
                break;
            }
        }
        if (skipped)
            continue;
        // Only the front is extended: "vers=3" becomes "nfsvers=3". The xattr test below needs the
        // whole option to match.
        if (FXString::CompareLeftNoCase(option.c_str(), "vers=") == 0)
            result += "nfs" + option;
        else if (::strcasecmp(option.c_str(), "xattr") == 0)
            result += "fscontext=xattr";
        else
            result += option;
        result += ',';
    }
    // Each kept option left a comma behind it. The check keeps pop_back off an empty string when
    // no option was kept.
    if (!result.empty())
        result.pop_back();
    return result;
}
