/*
 * Finds the SCSI initiators of a host, FC port names or iSCSI node names, that are to be used with
 * an array, and hands them back with their protocol. Configured values win over detection, which
 * asks the SCSI library for FC ports and a configured script or the utility's own lookup for iSCSI
 * names. detectHBA settles on one initiator and keeps its choice in a process-wide cache, while
 * the two listing calls gather all of them afresh through listSettings and listInitiators. Results
 * for caller buffers carry 16-bit sizes, so each needed size passes fitsShortSize before it is
 * narrowed.
 */
#include <algorithm>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "CRoPath.h"
#include "KXSOUtil.h"
#include "KXSnapOSUtilUNIX.h"
#include "KxException.h"
#include "KxProcess.h"
#include "UXScsi.h"
#include "platform/paths/TrustedCode.h"
#include "records/PasswordMask.h"
#include "unix/DeviceQueries.h"
#include "virt/KXSnapPRDMGuest.h"

namespace {

// Both sizes are cast to short in readValue, so they must stay within its range. One byte goes to
// the terminator, leaving 1023 and 2047 characters for a value.
constexpr size_t kValueSize = 1024;
constexpr size_t kListValueSize = 2048;

// The initiators detectHBA chose, by "<host>::<array>", and the protocol
// reading they were chosen under. One lock guards all of it.
struct InitiatorCache {
    std::mutex lock;
    // hba_map and iscsi_map are filled and cleared together under the lock, so a key found in one
    // is also in the other.
    std::map<std::string, std::string> hba_map;
    std::map<std::string, bool> iscsi_map;
    // False until the first detectHBA call, so that call records its reading even when it equals
    // the default below.
    bool bProtocolStatusInited = false;
    bool bLastProtocolStatus = false;
};

// Built on first use, where the language makes concurrent first callers wait. It is never deleted,
// so a thread still running while statics are destroyed at exit does not meet a dead mutex.
InitiatorCache& initiatorCache()
{
    static InitiatorCache* cache = new InitiatorCache;  // lives until the process ends
    return *cache;
}

// Only the first character of a setting counts, so "Yes" and "true" both mean iSCSI and anything
// else means FC.
bool isIscsiLetter(char a_c) { return a_c == 'Y' || a_c == 'y' || a_c == 'T' || a_c == 't'; }

// An unset value and a failed read both come back as an empty string, which callers take as "not
// configured".
std::string readValue(KXSnapOSUtilUNIX& a_util, const std::string& a_name, size_t a_size)
{
    std::vector<char> buffer(a_size, '\0');
    if (!a_util.GetRegStr(nullptr, a_name.c_str(), buffer.data(), static_cast<short>(a_size)))
        return "";
    // Ends the text even if the read filled the whole buffer.
    buffer.back() = '\0';
    return buffer.data();
}

// The single-name caller-buffer rule: copied when the buffer holds the name
// and its terminator, else the needed size handed back.
bool copyName(EvDebug& a_log, long a_jobId, const char* a_function, const std::string& a_name, char* a_buffer,
              short& a_size, const char* a_tooSmall)
{
    const size_t needed = a_name.size() + 1;
    // The sign is tested before the cast, since -1 as size_t would pass for a huge buffer.
    // Example: a 16-character name needs 17 bytes, so a size of 16 fails and comes back as 17,
    // ready for a second call.
    if (a_buffer && a_size >= 0 && static_cast<size_t>(a_size) >= needed) {
        std::memcpy(a_buffer, a_name.c_str(), needed);
        return true;
    }
    // On this refusal a_size keeps the caller's value, because no short could state the real need.
    if (!fitsShortSize(a_log, a_jobId, a_function, needed))
        return false;
    a_size = static_cast<short>(needed);
    a_log.DebugLvl(a_function, 2, a_jobId, "%s", a_tooSmall);
    return false;
}

// The host's FC ports; none when the SCSI library fails.
std::list<UXScsiFCInitiator> fcInitiators(EvDebug& a_log, long a_jobId, const char* a_function, bool a_listing)
{
    std::list<UXScsiFCInitiator> ports;
    try {
        UXScsi::getFCInitiators(ports);
    } catch (const KxException& e) {
        a_log.DebugLvl(a_function, -1, a_jobId, "Unable to get FC HBAS. UXScsi exception caught :%s",
                       e.getMessage().c_str());
        // Drops ports added before the exception, so callers see the full list or none.
        ports.clear();
    }
    if (a_listing) {
        if (ports.empty())
            a_log.DebugLvl(a_function, 0, a_jobId, "No HBA adapters found on this machine.");
        else
            a_log.DebugLvl(a_function, 2, a_jobId, " Found [%llu] HBA adapters on this machine",
                           static_cast<unsigned long long>(ports.size()));
    }
    int number = 0;
    for (const UXScsiFCInitiator& port : ports)
        a_log.DebugLvl(a_function, 2, a_jobId, "Hba [%d][%s] WWPN [%s] WWN [%s]", ++number, port.getAdapter().c_str(),
                       port.getWWPN().c_str(), port.getWWN().c_str());
    return ports;
}

// What the list operations read: the initiators to use, and the protocol
// when one is fixed; per-array values win over the global ones.
struct InitiatorSettings {
    // Empty means nothing is configured and the initiators have to be detected.
    std::string initiators;
    bool protocolFixed = false;
    // Stays false when no protocol is fixed, so configured initiators then count as FC.
    bool iscsi = false;
};

// The two array values override independently: an array "A1" with only "A1_Iscsi" set takes its
// protocol from there and its initiators from the global list.
InitiatorSettings listSettings(KXSnapOSUtilUNIX& a_util, const std::string& a_array)
{
    InitiatorSettings settings;
    settings.initiators = readValue(a_util, "sSNAP_UseINITIATOR", kListValueSize);
    std::string protocol = readValue(a_util, "sSNAP_IsISCSI", kListValueSize);
    if (!a_array.empty()) {
        std::string initiators = readValue(a_util, a_array + "_Initiator", kListValueSize);
        if (!initiators.empty())
            settings.initiators = initiators;
        std::string arrayProtocol = readValue(a_util, a_array + "_Iscsi", kListValueSize);
        if (!arrayProtocol.empty())
            protocol = arrayProtocol;
    }
    settings.protocolFixed = !protocol.empty();
    settings.iscsi = settings.protocolFixed && isIscsiLetter(protocol[0]);
    return settings;
}

struct Initiator {
    std::string name;
    bool iscsi;
};

// The configured list split at commas, or the detected FC ports and iSCSI
// names (each kind unless the protocol is fixed to the other).
std::vector<Initiator> listInitiators(KXSnapOSUtilUNIX& a_util, EvDebug& a_log, long a_jobId, const char* a_function,
                                      const char* a_host, const InitiatorSettings& a_settings)
{
    std::vector<Initiator> out;
    // A configured list ends the search without detection, and every name in it gets the same
    // protocol flag.
    if (!a_settings.initiators.empty()) {
        std::vector<std::string> pieces;
        Tokenize(a_settings.initiators, pieces, ",");
        for (const std::string& piece : pieces)
            out.push_back({piece, a_settings.iscsi});
        return out;
    }
    // With no protocol fixed, both this and the iSCSI branch run, FC ports first. Fixed to "N"
    // only this one runs, fixed to "Y" only the other.
    if (!a_settings.protocolFixed || !a_settings.iscsi)
        for (const UXScsiFCInitiator& port : fcInitiators(a_log, a_jobId, a_function, true))
            out.push_back({port.getWWPN(), false});
    if (!a_settings.protocolFixed || a_settings.iscsi) {
        std::list<std::string> names;
        if (a_util.getiSCSIInitiatorNodes(a_host, names))
            for (const std::string& name : names)
                out.push_back({name, true});
    }
    return out;
}

} // namespace

// Runs the script without arguments and gives its output as lines. a_lines is replaced only after
// exit status 0; on failure it stays as it was, so the caller can turn to another source.
bool runListingScript(EvDebug& a_log, long a_jobId, const char* a_function, const std::string& a_path,
                      std::vector<std::string>& a_lines)
{
    const std::string program = trustedProgram(a_path, a_function, a_jobId);
    if (program.empty())
        return false;
    const std::vector<std::string> command = {program};
    std::string output, error;
    int status = KxProcess::system(command, output, error);
    if (status != 0) {
        a_log.DebugLvl(a_function, -1, a_jobId, "%s failing with error %d:\n%s", kxMaskedCommandText(command).c_str(),
                       status, error.c_str());
        return false;
    }
    a_lines.clear();
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        // A last line without a newline still counts, and blank lines are dropped. Example:
        // "a\n\nb" gives "a" and "b", and start then ends at 5, past the size of 4.
        if (end == std::string::npos)
            end = output.size();
        if (end > start)
            a_lines.push_back(output.substr(start, end - start));
        start = end + 1;
    }
    return true;
}

// Must come before any cast of a needed size to short: 40000, for instance, would wrap to -25536
// and reach the caller as a negative length.
bool fitsShortSize(EvDebug& a_log, long a_jobId, const char* a_function, size_t a_needed)
{
    if (a_needed <= kMaxShortSize)
        return true;
    a_log.DebugLvl(a_function, -1, a_jobId, "The result needs %zu bytes, more than a 16-bit size can hold; refused",
                   a_needed);
    return false;
}

bool KXSnapOSUtilUNIX::getiSCSIInitiatorNodeName(const char* a_host, char* a_nodeName, short& a_bufSize)
{
    static const char* kFunction = "KXSnapOSUtilUNIX::getiSCSIInitiatorNodeName";
    std::vector<std::string> names;
    const std::string script = readValue(*this, "GetIscsiInitiators", kListValueSize);
    // A script that succeeds but prints nothing still counts as the answer: names stays empty, the
    // lookup below is skipped and the call returns false. Only a missing or failing script leads
    // to the lookup.
    bool fromScript = !script.empty() && CRoPath::IsFile(script.c_str()) &&
                      runListingScript(m_oDebug, m_jobId, kFunction, script, names);
    if (!fromScript) {
        std::list<std::string> nodes;
        getiSCSIInitiatorNodes(a_host, nodes);
        names.assign(nodes.begin(), nodes.end());
    }
    int number = 0;
    for (const std::string& name : names)
        m_oDebug.DebugLvl(kFunction, 2, m_jobId, "IscsiNodeName [%d][%s] ", ++number, name.c_str());
    if (names.empty()) {
        m_oDebug.DebugLvl(kFunction, 0, m_jobId, "No ISCSI protocol device found on this machine.");
        return false;
    }
    m_oDebug.DebugLvl(kFunction, 2, m_jobId,
                      " Found [%llu] ISCSI protocol device on this machine, using the first nodename [%s].",
                      static_cast<unsigned long long>(names.size()), names.front().c_str());
    return copyName(m_oDebug, m_jobId, kFunction, names.front(), a_nodeName, a_bufSize,
                    "nodeName is NULL or bufSize is too small");
}

// Sources are tried in order: the array's own setting, the cache, the global setting, the first FC
// port, then the first iSCSI name. False means no name was copied, and if the buffer was too small
// a_sHBANameSize then holds the needed size.
bool KXSnapOSUtilUNIX::detectHBA(const char* a_host, const char* a_array, char* a_sHBAName, short& a_sHBANameSize,
                                 bool& a_isIscsi)
{
    static const char* kFunction = "KXSnapOSUtilUNIX::detectHBA";
    static const char* kTooSmall = "a_sHBAName is NULL or a_sHBANameSize is too small";
    a_isIscsi = false;
    if (a_sHBAName && a_sHBANameSize > 2)
        a_sHBAName[0] = '\0';
    const std::string key = std::string(a_host ? a_host : "NULL") + "::" + (a_array ? a_array : "NULL");
    const std::string protocol = readValue(*this, "sSNAP_IsISCSI", kValueSize);
    const bool reading = !protocol.empty() && isIscsiLetter(protocol[0]);

    InitiatorCache& cache = initiatorCache();
    {
        std::lock_guard<std::mutex> lock(cache.lock);
        // A changed protocol setting empties both maps, since the initiators in them were chosen
        // under the other protocol.
        if (!cache.bProtocolStatusInited || reading != cache.bLastProtocolStatus) {
            cache.hba_map.clear();
            cache.iscsi_map.clear();
            cache.bLastProtocolStatus = reading;
            cache.bProtocolStatusInited = true;
        }
    }
    // Kept only while the caches still belong to this call's protocol reading.
    auto remember = [&](const std::string& a_initiator, bool a_iscsi) {
        std::lock_guard<std::mutex> lock(cache.lock);
        // Another thread may have seen a new setting and emptied the maps since this call checked
        // them; storing now would put an outdated choice among the new ones.
        if (cache.bLastProtocolStatus != reading)
            return;
        cache.hba_map[key] = a_initiator;
        cache.iscsi_map[key] = a_iscsi;
    };
    auto answer = [&](const std::string& a_initiator, bool a_iscsi) {
        // Set even when the copy then fails for size, so the caller learns the protocol along with
        // the needed size.
        a_isIscsi = a_iscsi;
        return copyName(m_oDebug, m_jobId, kFunction, a_initiator, a_sHBAName, a_sHBANameSize, kTooSmall);
    };

    if (a_array && *a_array) {
        const std::string array(a_array);
        // Read ahead of the cache, so a new array setting takes effect at the next call. The
        // global initiator below is read only on a cache miss.
        const std::string initiator = readValue(*this, array + "_Initiator", kValueSize);
        if (!initiator.empty()) {
            const std::string arrayProtocol = readValue(*this, array + "_Iscsi", kValueSize);
            // An initiator whose name contains the array's name is taken as iSCSI unless the
            // array's protocol value starts with Y or N. Example: array "A1" with initiator "x:A1"
            // gives true, and "A1_Iscsi" set to "No" turns it to false.
            bool iscsi = initiator.find(array) != std::string::npos;
            if (!arrayProtocol.empty() && (arrayProtocol[0] == 'Y' || arrayProtocol[0] == 'y'))
                iscsi = true;
            else if (!arrayProtocol.empty() && (arrayProtocol[0] == 'N' || arrayProtocol[0] == 'n'))
                iscsi = false;
            remember(initiator, iscsi);
            return answer(initiator, iscsi);
        }
    }
    {
        std::unique_lock<std::mutex> lock(cache.lock);
        auto found = cache.hba_map.find(key);
        if (found != cache.hba_map.end()) {
            // Both values are copied before unlocking, because another thread may clear the maps
            // while answer copies and logs.
            const std::string initiator = found->second;
            const bool iscsi = cache.iscsi_map[key];
            lock.unlock();
            return answer(initiator, iscsi);
        }
    }
    a_isIscsi = reading;
    const std::string configured = readValue(*this, "sSNAP_UseINITIATOR", kValueSize);
    if (!configured.empty()) {
        remember(configured, reading);
        return answer(configured, reading);
    }
    // FC ports are skipped under an iSCSI reading. Under an FC reading with no port found, control
    // falls through to the iSCSI name, so a cached flag can be true although the reading is false.
    if (!reading) {
        std::list<UXScsiFCInitiator> ports = fcInitiators(m_oDebug, m_jobId, kFunction, false);
        if (!ports.empty()) {
            const std::string& wwpn = ports.front().getWWPN();
            m_oDebug.DebugLvl(kFunction, 2, m_jobId,
                              " Found [%llu] HBA adapters on this machine, using the first adapter WWPN [%s], [%s].",
                              static_cast<unsigned long long>(ports.size()), wwpn.c_str(), wwpn.c_str());
            remember(wwpn, false);
            return answer(wwpn, false);
        }
        m_oDebug.DebugLvl(kFunction, 0, m_jobId, "No HBA adapters found on this machine.");
    }
    if (!getiSCSIInitiatorNodeName(a_host, a_sHBAName, a_sHBANameSize))
        return false;
    // The call above returns true only after copying into a non-null buffer, so the name can be
    // read back from it here.
    remember(a_sHBAName, true);
    a_isIscsi = true;
    return true;
}

// On input a_hbaLength is the list buffer's size in bytes and a_wwnLength the number of flag
// slots; on success they return what is needed. True does not mean the list was copied: the caller
// must compare the returned sizes with its own.
bool KXSnapOSUtilUNIX::detectHBAlist(const char* a_host, const char* a_array, char* a_hbaList, short& a_hbaLength,
                                     char* a_wwnList, short& a_wwnLength, short& a_count)
{
    static const char* kFunction = "KXSnapOSUtilUNIX::detectHBAlist";
    std::vector<Initiator> initiators;
    if (m_bRDMActive && !IsNestedPRDMCall()) {
        std::vector<std::string> names;
        std::vector<bool> flags;
        bool ok = false;
        // Each enter is matched by one exit, which is why the catch below exits and rethrows.
        enterPRDMCntx();
        try {
            ok = newPRDMGuestHandler(this, m_pVolSnapInfo, false)
                     ->getHbaInfoFromESXForPRDM(a_hbaLength, a_wwnLength, a_count, names, flags);
        } catch (...) {
            exitPRDMCntx();
            throw;
        }
        exitPRDMCntx();
        if (!ok)
            return false;
        // The loop below indexes flags by the position in names, so unequal lengths would read
        // past the end or mislabel a name.
        if (flags.size() != names.size()) {
            m_oDebug.DebugLvl(kFunction, -1, m_jobId, "The proxy host gave %zu initiators and %zu protocol flags",
                              names.size(), flags.size());
            return false;
        }
        for (size_t i = 0; i < names.size(); ++i)
            initiators.push_back({names[i], flags[i]});
    } else {
        initiators = listInitiators(*this, m_oDebug, m_jobId, kFunction, a_host,
                                    listSettings(*this, a_array ? a_array : ""));
    }

    // The list joins the names with ",": a detected name holding one (the
    // initiator file, sysfs and the proxy are outside text) would read as
    // two initiators and shift every protocol flag after it.
    for (auto it = initiators.begin(); it != initiators.end();) {
        if (it->name.find(',') == std::string::npos) {
            ++it;
            continue;
        }
        m_oDebug.DebugLvl(kFunction, 0, m_jobId, "Initiator name [%s] holds ',', which the list cannot carry; skipped",
                          it->name.c_str());
        it = initiators.erase(it);
    }
    // The extra byte per name is the comma after it, or the terminator after the last. Example:
    // "aa" and "bbb" need 3 + 4 = 7 bytes, which is "aa,bbb" plus its terminator.
    size_t needed = 0;
    for (const Initiator& initiator : initiators)
        needed += initiator.name.size() + 1;
    if (!fitsShortSize(m_oDebug, m_jobId, kFunction, needed))
        return false;
    // The cast cannot overflow, since each initiator adds at least one byte to needed, which was
    // just checked.
    const short count = static_cast<short>(initiators.size());
    // A negative length counts as 0. List and flags are written together or not at all, so a short
    // flag buffer also holds back the names.
    if (a_hbaList && needed <= static_cast<size_t>(std::max<short>(a_hbaLength, 0)) && count <= a_wwnLength) {
        std::string joined;
        for (size_t i = 0; i < initiators.size(); ++i) {
            joined += (i ? "," : "") + initiators[i].name;
            if (a_wwnList)  // a caller without a flag buffer still gets the list
                a_wwnList[i] = initiators[i].iscsi ? 1 : 0;
        }
        // With no initiators needed is 0 and the test above passes even for a zero-length buffer,
        // which has no room for the terminator.
        if (a_hbaLength > 0)
            std::memcpy(a_hbaList, joined.c_str(), joined.size() + 1);
    }
    a_hbaLength = static_cast<short>(needed);
    a_wwnLength = count;
    a_count = count;
    return true;
}

// Uses the same settings and detection as detectHBAlist but without its proxy branch. Names are
// not joined, so one holding a comma is kept. Returns true even when both lists end up empty.
bool KXSnapOSUtilUNIX::getSCSIInterfaceListv2(const std::string& a_host, const std::string& a_array,
                                              std::vector<std::string>& a_fcNames,
                                              std::vector<std::string>& a_iscsiNames)
{
    static const char* kFunction = "KXSnapOSUtilUNIX::getSCSIInterfaceListv2";
    a_fcNames.clear();
    a_iscsiNames.clear();
    for (const Initiator& initiator :
         listInitiators(*this, m_oDebug, m_jobId, kFunction, a_host.c_str(), listSettings(*this, a_array)))
        (initiator.iscsi ? a_iscsiNames : a_fcNames).push_back(initiator.name);
    return true;
}

// The sizes and the count keep what the caller put in them, so a caller must zero them first to
// read the result as none.
bool KXSnapOSUtilUNIX::detectHBAlistForVMware(const char*, const char*, char*, short&, char*, short&, short&)
{
    return true;  // no VMware initiators on this platform; nothing written
}
