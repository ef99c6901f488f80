/*
 * Builds the text identifiers that name a snapshot's source, and takes them and related records
 * apart again. An identifier is a brace-enclosed list of key:value pairs; the builder refuses
 * separators inside paths and names because its readers split on them. One lookup serves both
 * these plain identifiers and escaped records, with a flag choosing the rules. Control hosts and
 * network names come through a lookup object that remembers each answer, so a caller that passes
 * the same object to several builds avoids repeated queries.
 */
#include <cstdint>
#include <string>

#include "EvDebug.h"
#include "KXClient.h"
#include "KXMMSnapAPI.h"
#include "SMControlHostInfo.h"
#include "engineinfo/DescriptorText.h"
#include "variants/NASSupport.h"

namespace {

constexpr int kNetApp = 3;
constexpr int kCelerra = 19;
constexpr int kIsilon = 27;
constexpr int kHuawei = 39;
constexpr int kUnity = 65;
constexpr int kHnas = 67;
constexpr int kClientPlatform = 2;

// The file-system part of a source path. Celerra, Unity and Huawei cut at
// the first "/" after the start; every other engine needs one there and
// cuts at the "/" after it. False when the format check fails.
bool fileSystemPart(const std::string& a_path, int a_engineId, std::string& a_part)
{
    // The search starts at 1 to skip a leading slash. For "/vol/vol1/qt" it finds 4: the first
    // group of engines keeps "/vol", the others go on to the slash at 9 and keep "/vol/vol1".
    const size_t first = a_path.find('/', 1);
    if (a_engineId == kCelerra || a_engineId == kUnity || a_engineId == kHuawei) {
        // Without a second slash, first is npos and the whole path is the part, so these engines
        // accept "/fs1".
        a_part = a_path.substr(0, first);
        return true;
    }
    if (first == std::string::npos)
        return false;
    // A path that ends after its second part is kept whole, since find then gives npos.
    a_part = a_path.substr(0, a_path.find('/', first + 1));
    return true;
}

// The identifier readers' lookup: "{" + key + ":" or else "," + key + ":".
std::string identifierValue(const std::string& a_identifier, const std::string& a_key)
{
    // The separator in front of the key keeps "path" from matching inside "fspath:" or
    // "exportpath:". The second lookup runs only if the key was not found at all, so a first match
    // with an empty value stands.
    std::string raw;
    bool found = false;
    nasRecordValue(a_identifier, "{" + a_key + ":", false, raw, &found);
    if (!found)
        nasRecordValue(a_identifier, "," + a_key + ":", false, raw);
    return deformatString(raw);
}

// Characters the identifier cannot carry: its readers cut values at ",",
// take keys after "{" or "," and drop backslashes.
bool holdsIdentifierSeparator(const std::string& a_path)
{
    // A path such as "/vol/a,b" would come back as "/vol/a", which names another folder, so it is
    // refused before an identifier is built.
    return a_path.find_first_of(",{}\\") != std::string::npos;
}

// a_network chooses between the network host name and the plain client name, and a_lookups, when
// given, supplies the network name from its memory. Success means a zero code only; the name can
// still be empty, so callers that need one have to check.
bool clientName(const char* a_function, int64_t a_jobId, uint32_t a_clientId, std::string& a_name, bool a_network,
                NASClientLookups* a_lookups = nullptr)
{
    EvDebug log;
    KXClient client(a_clientId);
    if (a_clientId == 0) {
        log.DebugLvl(a_function, -1, a_jobId, "Invalid arguments.");
        return false;
    }
    a_name.clear();
    int code = 0;
    if (!a_network)
        code = client.getName(a_name, nullptr);
    else if (a_lookups)
        code = a_lookups->networkHostname(a_clientId, a_name);
    else
        code = client.getNetworkHostname(a_name, nullptr);
    if (code == 0)
        return true;
    log.DebugLvl(a_function, -1, a_jobId, "Failed to get client name from id '%d' - %d", static_cast<int>(a_clientId),
                 code);
    return false;
}

// Where a key of an escaped record begins: only at a pair's start, right
// after the opening "{" or an unescaped ",", so that a value holding a key's
// text (a password holding ",hostPassword:" or "vServer:") is never taken
// for that key. A key written with its leading "," starts at that ",".
size_t escapedKeyAt(const std::string& a_text, const std::string& a_key)
{
    const bool bare = a_key.empty() || a_key[0] != ',';
    for (size_t at = 0; at < a_text.size(); ++at) {
        // A backslash and the character after it are passed over together, so an escaped comma
        // inside a value is never taken for the start of a pair.
        if (a_text[at] == '\\') {
            ++at;
            continue;
        }
        // The opening brace counts only at position 0; a later one belongs to a value.
        if (a_text[at] != ',' && !(at == 0 && a_text[at] == '{'))
            continue;
        // The position is at most the text's length, which compare accepts, so a separator at the
        // very end just fails to match.
        const size_t key = bare ? at + 1 : at;
        if (a_text.compare(key, a_key.size(), a_key) == 0)
            return key;
    }
    return std::string::npos;
}

} // namespace

// Returns false with an empty value both when the key is absent and when no end follows it;
// a_keyFound tells these apart. A key with an empty value returns true.
bool nasRecordValue(const std::string& a_text, const std::string& a_key, bool a_escaped, std::string& a_value,
                    bool* a_keyFound)
{
    a_value.clear();
    const size_t match = a_escaped ? escapedKeyAt(a_text, a_key) : a_text.find(a_key);
    if (a_keyFound)
        *a_keyFound = match != std::string::npos;
    if (match == std::string::npos)
        return false;
    const size_t start = match + a_key.size();
    size_t end = std::string::npos;
    if (!a_escaped) {
        // The search starts after the match's first character because the key may itself begin
        // with a comma. In "{filer:nas1,volume:/vol/v1}" the key ",volume:" matches at 11; no
        // comma follows, so the brace at 26 ends the value "/vol/v1", which starts at 19.
        end = a_text.find(',', match + 1);
        if (end == std::string::npos)
            end = a_text.find('}', match + 1);
    } else {
        // The first unescaped comma ends the value. A closing brace is only remembered and used
        // when no such comma follows, so "x}y," gives "x}y", while "p\,q}" gives the raw text
        // "p\,q" for the caller to unescape.
        size_t brace = std::string::npos;
        for (size_t at = start; at < a_text.size(); ++at) {
            if (a_text[at] == '\\') {
                ++at;
            } else if (a_text[at] == ',') {
                end = at;
                break;
            } else if (a_text[at] == '}' && brace == std::string::npos) {
                brace = at;
            }
        }
        if (end == std::string::npos)
            end = brace;
    }
    // The second test guards the length below: a plain search can stop inside a key that itself
    // holds a separator, and the unsigned subtraction would then wrap.
    if (end == std::string::npos || end < start)
        return false;
    a_value = a_text.substr(start, end - start);
    return true;
}

// The answer is stored with its outcome, so a failed lookup is remembered too and is not retried
// during the object's life. a_host is overwritten even when the result is false.
bool NASClientLookups::controlHost(int a_clientId, SMControlHostInfo& a_host)
{
    auto known = m_controlHosts.find(a_clientId);
    if (known == m_controlHosts.end()) {
        SMControlHostInfo host;
        KXMMSnapAPI api(kClientPlatform);
        const bool found = api.getControlHostByClientId(a_clientId, host);
        known = m_controlHosts.emplace(a_clientId, std::make_pair(found, host)).first;
    }
    a_host = known->second.second;
    return known->second.first;
}

// Follows the same scheme as controlHost, but stores the numeric code, where 0 means success.
// Failures are remembered as well.
int NASClientLookups::networkHostname(uint32_t a_clientId, std::string& a_name)
{
    auto known = m_hostNames.find(a_clientId);
    if (known == m_hostNames.end()) {
        std::string name;
        KXClient client(a_clientId);
        const int code = client.getNetworkHostname(name, nullptr);
        known = m_hostNames.emplace(a_clientId, std::make_pair(code, name)).first;
    }
    a_name = known->second.second;
    return known->second.first;
}

// The identifier is assigned only once every check has passed, so a false result leaves the
// caller's text unchanged. a_lookups may be null; answers are then remembered for this call only.
bool FormSnapSrcDeviceName(int64_t a_jobId, const std::string& a_sourcePath, uint32_t a_clientId,
                           std::string& a_identifier, int a_engineId, NASClientLookups* a_lookups)
{
    static const char* kFunction = "FormSnapSrcDeviceName";
    EvDebug log;
    if (a_sourcePath.empty()) {
        log.DebugLvl(kFunction, -1, a_jobId, "Empty source path.");
        return false;
    }
    if (holdsIdentifierSeparator(a_sourcePath)) {
        log.DebugLvl(kFunction, -1, a_jobId,
                     "Source path [%s] holds a character the snapshot identifier cannot carry (\",\", \"{\", \"}\" or "
                     "\"\\\").",
                     a_sourcePath.c_str());
        return false;
    }

    // Even a private object saves work: when the control host is missing and the engine also needs
    // the network name, that name is queried once and not twice.
    NASClientLookups ownLookups;
    NASClientLookups& lookups = a_lookups ? *a_lookups : ownLookups;
    const int clientId = static_cast<int>(a_clientId);
    std::string filer;
    SMControlHostInfo host;
    // A control host with id 0 is treated as missing even if the lookup succeeded, which leads to
    // the network name instead.
    if (!lookups.controlHost(clientId, host) || host.getControlHostId() == 0) {
        log.DebugLvl(kFunction, -1, a_jobId,
                     "Control host entry for client id:[%d] not found. Using the net host name in source device.",
                     clientId);
        if (!clientName("GetNetHostClientName", a_jobId, a_clientId, filer, true, &lookups) || filer.empty()) {
            log.DebugLvl(kFunction, -1, a_jobId, "Failed to get net host name for Client ID [%d].", clientId);
            return false;
        }
        log.DebugLvl(kFunction, -1, a_jobId, "Got Client host name[%s] for Client ID [%d].", filer.c_str(), clientId);
    } else {
        // The engines differ in what identifies the array: Isilon uses the host name from the
        // control host entry, the others its array id.
        filer = a_engineId == kIsilon ? host.getSMHostName() : host.getSMArrayId();
        log.DebugLvl(kFunction, 3, a_jobId, "Got Controlhost[%s] for Client ID [%d].", filer.c_str(), clientId);
    }

    std::string part;
    // This runs before the engine is checked, so an unsupported engine with a path like "/vol" is
    // reported as a format error.
    if (!fileSystemPart(a_sourcePath, a_engineId, part)) {
        log.DebugLvl(kFunction, -1, a_jobId, "Snap Source Device Name [%s] in incorrect format [%d].",
                     a_sourcePath.c_str(), a_engineId);
        return false;
    }

    // HNAS and Huawei name the client's network host instead.
    const bool namesFiler = a_engineId == kNetApp || a_engineId == kIsilon || a_engineId == kCelerra ||
                            a_engineId == kUnity;
    // The check applies only where filer goes into the identifier, so a separator in it does not
    // stop the engines that leave it out.
    if (namesFiler && holdsIdentifierSeparator(filer)) {
        log.DebugLvl(kFunction, -1, a_jobId,
                     "Filer name [%s] holds a character the snapshot identifier cannot carry (\",\", \"{\", \"}\" or "
                     "\"\\\").",
                     filer.c_str());
        return false;
    }

    const std::string& path = a_sourcePath;
    // The keys written here have to match those the parse functions ask for: filer, volume and
    // path for Netapp, targethostname and lunuuid for Isilon. With filer "nas1" and path
    // "/vol/vol1/qt", the Netapp case ends in "filer:nas1,volume:/vol/vol1,path:/vol/vol1/qt}".
    switch (a_engineId) {
    case kNetApp:
        a_identifier = "{vektype:native_netapp,type:native_netapp,filer:" + filer + ",volume:" + part + ",path:" +
                       path + "}";
        break;
    case kIsilon:
        a_identifier = "{vektype:native_isilon,type:native_isilon,vendor:Isilon,lunuuid:" + path +
                       ",targethostname:" + filer + "}";
        break;
    case kCelerra:
        a_identifier = "{vektype:native_celerra,type:native_celerra,vendor:Celerra,path:" + path +
                       ",targethostname:" + filer + ",volume:" + part + "}";
        break;
    case kUnity:
        a_identifier = "{vektype:native_unity,type:native_unity,vendor:unity,targethostname:" + filer + ",fspath:" +
                       part + ",path:" + path + "}";
        break;
    case kHnas:
    case kHuawei: {
        std::string network;
        lookups.networkHostname(a_clientId, network);  // only the name counts
        if (network.empty()) {
            log.DebugLvl(kFunction, -1, a_jobId, "Host Name is empty for: [%s]", filer.c_str());
            return false;
        }
        if (holdsIdentifierSeparator(network)) {
            log.DebugLvl(kFunction, -1, a_jobId,
                         "Host Name [%s] holds a character the snapshot identifier cannot carry (\",\", \"{\", \"}\" "
                         "or \"\\\").",
                         network.c_str());
            return false;
        }
        // The explicit std::string is needed because the conditional yields a character pointer,
        // and two pointers cannot be joined with "+".
        a_identifier = std::string("{type:") + (a_engineId == kHnas ? "native_hnas" : "native_huawei") +
                       ",targethostname:" + network + ",path:" + path + ",fspath:" + part + "}";
        break;
    }
    default:
        log.DebugLvl(kFunction, -1, a_jobId, "Snapshot engine id [%d] not supported for NAS snap backups.",
                     a_engineId);
        return false;
    }
    log.DebugLvl(kFunction, 3, a_jobId, "Snap Source Device Name is: [%s].", a_identifier.c_str());
    return true;
}

bool ParseDeviceIdentifierNetapp(uint64_t a_jobId, std::string a_identifier, std::string& a_filer,
                                 std::string& a_volume, std::string& a_path)
{
    static const char* kFunction = "ParseDeviceIdentifierNetapp";
    EvDebug log;
    const long long jobId = static_cast<long long>(a_jobId);
    if (a_identifier.empty()) {
        log.DebugLvl(kFunction, -1, jobId, "Input device identifier is empty, unable to go ahead;[Netapp]");
        return false;
    }
    a_filer = identifierValue(a_identifier, "filer");
    a_volume = identifierValue(a_identifier, "volume");
    a_path = identifierValue(a_identifier, "path");
    // Drops the first path part from the volume, so the "/vol/vol1" written by
    // FormSnapSrcDeviceName becomes "vol1". A volume without a slash past its first character
    // stays as it is.
    const size_t slash = a_volume.find('/', 1);
    if (slash != std::string::npos)
        a_volume = a_volume.substr(slash + 1);
    // The outputs are filled before this test, so after a false result they may hold some of the
    // values and must not be used.
    if (a_filer.empty() || a_volume.empty() || a_path.empty()) {
        log.DebugLvl(kFunction, -1, jobId,
                     "Unable to parse Filername or volume or path from device identifier:[%s]; [Netapp]",
                     a_identifier.c_str());
        return false;
    }
    log.DebugLvl(kFunction, 3, jobId, "Got device identifier:[%s], Filer:[%s], Volume:[%s], Path[%s]",
                 a_identifier.c_str(), a_filer.c_str(), a_volume.c_str(), a_path.c_str());
    return true;
}

bool ParseDeviceIdentifierIsilon(uint64_t a_jobId, std::string a_identifier, std::string& a_targetHostName,
                                 std::string& a_lunUuid)
{
    static const char* kFunction = "ParseDeviceIdentifierIsilon";
    EvDebug log;
    const long long jobId = static_cast<long long>(a_jobId);
    if (a_identifier.empty()) {
        log.DebugLvl(kFunction, -1, jobId, "Input device identifier is empty, unable to go ahead;[Isilon]");
        return false;
    }
    a_targetHostName = identifierValue(a_identifier, "targethostname");
    a_lunUuid = identifierValue(a_identifier, "lunuuid");
    // Both values are required, the host to reach the array and lunuuid because
    // FormSnapSrcDeviceName stores the full source path there.
    if (a_targetHostName.empty() || a_lunUuid.empty()) {
        log.DebugLvl(kFunction, -1, jobId,
                     "Unable to parse Filername or volume or path from device identifier:[%s]; [Isilon]",
                     a_identifier.c_str());
        return false;
    }
    log.DebugLvl(kFunction, 3, jobId, "Got device identifier:[%s], Filer:[%s], Path[%s]; [Isilon]",
                 a_identifier.c_str(), a_targetHostName.c_str(), a_lunUuid.c_str());
    return true;
}

bool ParseDeviceIdentifierGeneric(int64_t a_jobId, const std::string& a_identifier, std::string& a_targetHostName,
                                  std::string& a_path, std::string& a_exportPath)
{
    static const char* kFunction = "ParseDeviceIdentifierGeneric";
    EvDebug log;
    if (a_identifier.empty()) {
        log.DebugLvl(kFunction, -1, a_jobId, "Input device identifier is empty, unable to go ahead;");
        return false;
    }
    a_targetHostName = identifierValue(a_identifier, "targethostname");
    a_path = identifierValue(a_identifier, "path");
    a_exportPath = identifierValue(a_identifier, "exportpath");
    // The export path is read but not required, so callers have to allow for an empty one even
    // when the result is true.
    if (a_targetHostName.empty() || a_path.empty()) {
        log.DebugLvl(kFunction, -1, a_jobId,
                     "Unable to parse Filer name or Snap Mount Path from device identifier:[%s];",
                     a_identifier.c_str());
        return false;
    }
    log.DebugLvl(kFunction, 3, a_jobId, "Got device identifier:[%s], Filer:[%s], Snapshot Mount Path[%s], Export Path[%s]",
                 a_identifier.c_str(), a_targetHostName.c_str(), a_path.c_str(), a_exportPath.c_str());
    return true;
}

bool GetNetHostClientName(int64_t a_jobId, uint32_t a_clientId, std::string& a_name)
{
    // No lookup object is passed, so each call queries the client anew, unlike the builds that
    // share one.
    return clientName("GetNetHostClientName", a_jobId, a_clientId, a_name, true);
}

bool GetClientName(int64_t a_jobId, uint32_t a_clientId, std::string& a_name)
{
    return clientName("GetClientName", a_jobId, a_clientId, a_name, false);
}

// Expects three non-empty fields, each closed by a bar. "nas1|vol1|snap1|" has bars at 4, 9 and 15
// and succeeds, while "nas1|vol1|snap1" fails for want of the third; text after the third bar is
// ignored. The metadata must not be the same string as an output, because the outputs are cleared
// before it is read.
bool CrackOpenMetaData(int64_t a_jobId, const std::string& a_metaData, std::string& a_filer, std::string& a_volume,
                       std::string& a_snapName)
{
    static const char* kFunction = "CrackOpenMetaData";
    EvDebug log;
    if (a_metaData.empty()) {
        log.DebugLvl(kFunction, -1, a_jobId, "Empty MetaData!");
        return false;
    }
    a_filer.clear();
    a_volume.clear();
    a_snapName.clear();
    log.DebugLvl(kFunction, 3, a_jobId, "MetaData passed in is ==> [%s].", a_metaData.c_str());

    struct Field {
        std::string& out;
        const char* emptyLine;
        const char* label;
    };
    // The array's order is the order of the fields in the text. Its entries refer to the caller's
    // strings, so a failure halfway leaves the earlier outputs filled.
    Field fields[] = {{a_filer, "Invalid filer name", "Filer name"},
                      {a_volume, "Invalid volume name", "Volume name"},
                      {a_snapName, "Invalid snap name", "Snap name"}};
    size_t from = 0;
    for (Field& field : fields) {
        const size_t bar = a_metaData.find('|', from);
        if (bar == std::string::npos) {
            log.DebugLvl(kFunction, -1, a_jobId, "Invalid format.");
            return false;
        }
        field.out = a_metaData.substr(from, bar - from);
        if (field.out.empty()) {
            log.DebugLvl(kFunction, -1, a_jobId, "%s", field.emptyLine);
            return false;
        }
        log.DebugLvl(kFunction, 3, a_jobId, "%s [%s].", field.label, field.out.c_str());
        // Continues behind the bar; when the bar was the last character, from equals the length
        // and the next find reports npos.
        from = bar + 1;
    }
    return true;
}

std::string GetNormalizedSnapName(const std::string& a_snapName)
{
    // The cut to 20 characters comes first and the replacement keeps the length, so "nas
    // vol-a:snap/0001-extra" gives "nas_vol_a_snap_0001_". Different names can end up equal, so
    // the result does not identify a snapshot uniquely.
    std::string name = a_snapName.substr(0, 20);
    for (char& c : name)
        if (c == ':' || c == '\\' || c == '/' || c == ' ' || c == '-')
            c = '_';
    return name;
}
