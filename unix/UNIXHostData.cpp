/*
 * Keeps a volume's host information as key/value pairs, held in a map and written as tagged text
 * into a metadata record, and turns NFS source names into device-name text and back. Constructing
 * the view parses the record into the map; after that each setter passes through one store step,
 * which changes the map and rewrites the record's text from it. The NFS conversions hold no state
 * and work on their argument alone.
 */
#include "unix/UNIXHostData.h"

#include <vector>

#include "EvDebug.h"
#include "FXErrorUtil.h"
#include "KXClient.h"
#include "KXSOUtil.h"
#include "SMMetaDataInfo.h"
#include "records/PasswordMask.h"

namespace {

// Loading demands this exact prefix and saving writes it, so a changed header would make records
// already saved unreadable.
const std::string kHostInfoHeader = "<metatype>HOSTINFO</metatype>";
constexpr int kHostInfoMetaData = 10;
constexpr int kHostDataFailed = 60622;

} // namespace

// A record without the header leaves the map empty, and the first set then replaces its text.
UNIXHostData::UNIXHostData(SMMetaDataInfo& a_record) : m_metaData(&a_record) { loadData(); }

void UNIXHostData::store(const char* a_key, std::string a_value)
{
    // A null key is filed under the empty name; get() maps null the same way, so the two agree.
    m_values[a_key ? a_key : ""] = std::move(a_value);
    saveData();
}

void UNIXHostData::set(const char* a_key, int a_value) { store(a_key, std::to_string(a_value)); }

void UNIXHostData::set(const char* a_key, unsigned int a_value) { store(a_key, std::to_string(a_value)); }

void UNIXHostData::set(const char* a_key, long a_value) { store(a_key, std::to_string(a_value)); }

void UNIXHostData::set(const char* a_key, unsigned long a_value) { store(a_key, std::to_string(a_value)); }

void UNIXHostData::set(const char* a_key, const char* a_value) { store(a_key, a_value ? a_value : ""); }

// A key stored with an empty value and an absent key give the same answer.
std::string UNIXHostData::get(const char* a_key) const
{
    auto it = m_values.find(a_key ? a_key : "");
    return it == m_values.end() ? std::string() : it->second;
}

// Both failures return before the set, so an earlier "hostid" stays and the record is not
// rewritten.
CRoError UNIXHostData::setHostIdByAppId(int a_clientId)
{
    KXClient client(static_cast<unsigned long>(a_clientId));
    ClientProperties* properties = client.getClientProperties(nullptr);
    if (!properties)
        return FXErrorUtil::ErrorMM(FXCodeLocation(__FILE__, __PRETTY_FUNCTION__, __LINE__), kHostDataFailed,
                                    "FAILED to obtain client (id=%d) properties %s", a_clientId,
                                    client.getErrorString());
    unsigned long hostId = 0;
    if (properties->getVMHostId(hostId, nullptr) != 0)
        return FXErrorUtil::ErrorMM(FXCodeLocation(__FILE__, __PRETTY_FUNCTION__, __LINE__), kHostDataFailed,
                                    "FAILED to obtain client (id:%d) properties %s", a_clientId,
                                    properties->getErrorString(0));
    set("hostid", hostId);
    return CRoError();
}

void UNIXHostData::saveData()
{
    // The text is built anew from the map in key order: hostid=12 alone gives the header, then
    // <hostid>12</hostid> and a newline.
    std::string text = kHostInfoHeader;
    for (const auto& item : m_values)
        text += "<" + item.first + ">" + item.second + "</" + item.first + ">";
    text += '\n';
    // The type is set on each save, so a record that was blank becomes a host-data record with its
    // first value.
    m_metaData->setMetaDataType(kHostInfoMetaData);
    m_metaData->setMetaData(text);
    // Masking copies the text, so it is done only when the line will be written.
    if (KxLogEnabled(2))
        KxLogWrite(2, "UNIXHostData::saveData", __LINE__, 0, "set host info:%s", kxMaskPasswordValues(text).c_str());
}

// Pairs are added over what the map already holds; nothing is cleared first, and a repeated key
// takes its last value.
void UNIXHostData::loadData()
{
    const std::string text = m_metaData->getMetaData();
    if (text.compare(0, kHostInfoHeader.size(), kHostInfoHeader) != 0) {
        KxLogWrite(-1, "UNIXHostData::loadData", __LINE__, 0, "unexpected meta data info '%s'",
                   kxMaskPasswordValues(text).c_str());
        return;
    }
    size_t position = kHostInfoHeader.size();
    while (position < text.size() && text[position] == '<') {
        const size_t keyEnd = text.find('>', position + 1);
        // A cut-off tag ends the parse quietly; the pairs read before it stay in the map.
        if (keyEnd == std::string::npos)
            return;
        const std::string key = text.substr(position + 1, keyEnd - position - 1);
        const std::string close = "</" + key + ">";
        const size_t valueEnd = text.find(close, keyEnd + 1);
        if (valueEnd == std::string::npos)
            return;
        m_values[key] = text.substr(keyEnd + 1, valueEnd - keyEnd - 1);
        // Skips to the next tag. After the last pair only the newline is left, find gives npos,
        // and the loop's size test ends it.
        position = text.find('<', valueEnd + close.size());
    }
}

bool NFSConvert::isNFSName(const std::string& a_name) { return a_name.find(":/") != std::string::npos; }

std::string NFSConvert::getDeviceName(const std::string& a_name)
{
    std::string host;
    std::string path;
    const size_t bracket = a_name.find(']');
    // A bracketed host may hold colons itself, so it is split at "]:" instead: "[fe80::1]:/vol"
    // gives host "[fe80::1]" and path "/vol". The size test demands at least one character of
    // path.
    if (!a_name.empty() && a_name[0] == '[' && bracket != std::string::npos && bracket + 2 < a_name.size() &&
        a_name[bracket + 1] == ':') {
        host = a_name.substr(0, bracket + 1);
        path = a_name.substr(bracket + 2);
    } else {
        const size_t colon = a_name.find(":/");
        if (colon != std::string::npos) {
            host = a_name.substr(0, colon);
            // Only the colon is dropped and the path keeps its slash: "srv:/a" gives "srv" and
            // "/a".
            path = a_name.substr(colon + 1);
        }
    }
    if (host.empty() || path.empty()) {
        KxLogWrite(-1, "NFSConvert::getDeviceName", __LINE__, 0, "No NFS host and path in [%s]", a_name.c_str());
        return std::string();
    }
    // The text separates its items with "," and ends at "}": a name holding
    // either would read back as another export.
    if (path.find_first_of(",}") != std::string::npos || host.find_first_of(",}") != std::string::npos) {
        KxLogWrite(-1, "NFSConvert::getDeviceName", __LINE__, 0,
                   "NFS path [%s] on host [%s] holds ',' or '}', which the device name cannot carry", path.c_str(),
                   host.c_str());
        return std::string();
    }
    return "{vektype:,type:nfs,lunuuid:" + path + ",targethostname:" + host + "}";
}

std::string NFSConvert::getMountDeviceName(const std::string& a_name)
{
    if (a_name.empty() || a_name[0] != '{')
        return a_name;
    const size_t close = a_name.find('}');
    if (close == std::string::npos)
        return std::string();
    std::vector<std::string> pieces;
    // The substring leaves out both braces, so no piece carries one.
    Tokenize(a_name.substr(1, close - 1), pieces, ",");
    static const std::string kPath = "lunuuid:";
    static const std::string kHost = "targethostname:";
    std::string path;
    std::string host;
    for (const std::string& piece : pieces) {
        // Pieces are known by their prefix, so their order is free and others are ignored. Only
        // the prefix is cut, which keeps the colons of a bracketed host.
        if (piece.compare(0, kPath.size(), kPath) == 0)
            path = piece.substr(kPath.size());
        else if (piece.compare(0, kHost.size(), kHost) == 0)
            host = piece.substr(kHost.size());
    }
    if (path.empty() || host.empty())
        return std::string();
    return host + ":" + path;
}
