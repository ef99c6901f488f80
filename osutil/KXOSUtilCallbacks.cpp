/*
 * Answers lookups of arrays, engines and configuration values, mostly as text in a caller's C
 * buffer. A lookup first fills a local record, the record is turned into text, and a deliver
 * helper copies it or reports the room it needs. For the calls that deliver text here, 0 means
 * success, kLookupFailed a failed lookup, and a positive number the capacity to retry with. The
 * lookups that do not test localMode go to the server client in either mode.
 */
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ArrayData.h"
#include "EvDebug.h"
#include "KXMMSnapAPI.h"
#include "KXOSUtil.h"
#include "SMControlHostInfo.h"
#include "SMSnapShotEngineInfo.h"
#include "SMVolSnapInfo.h"
#include "engineinfo/CallerBuffer.h"
#include "localconfig/LocalConfigSupport.h"
#include "osutil/ControlHostRecord.h"
#include "platform/services/MMSnapClient.h"

// The call-backs through which plug-ins read control-host, array and engine
// records and array configuration values. Every call asks afresh: the
// central server through a client of its own or, in local mode, the local
// store.
namespace {

// Negative, so a caller can tell it from a needed capacity, which is positive.
constexpr int kLookupFailed = -1;

// Only the variable's presence counts, not its value, and it is read again on each call.
bool localMode() { return std::getenv(kLocalModeVariable) != nullptr; }

std::string label(const char* a_operation) { return std::string("KXOSUtil::") + a_operation; }

void logRequestFailure(const char* a_operation, const char* a_request, KXMMSnapAPI& a_client)
{
    // The code and text are read from the client that made the request, so the caller must pass
    // that same client before using it for anything else.
    std::string text;
    int code = a_client.getErrCodeAndString(text);
    EvDebug().DebugLvl(label(a_operation).c_str(), -1, "%s failed: [%d:%s]", a_request, code, text.c_str());
}

// Needed capacities travel as shorts: a text too long for one asks for the
// most a short can say, which no buffer can meet, so it is never copied.
short needed(size_t a_textLength) { return CallerBuffer::neededLength<short>(a_textLength); }

// A record-call text into the caller's buffer: 0 when it fits with its
// zero; otherwise the capacity needed, also left in a_length.
int deliverRecord(const char* a_operation, const std::string& a_text, char* a_buffer, short& a_length)
{
    // The size passed excludes the terminating zero. A text of 10 characters needs 11 bytes, so
    // with a_length 8 both the return value and a_length become 11.
    if (!CallerBuffer::fits(a_buffer, a_length, a_text.size())) {
        short capacity = needed(a_text.size());
        EvDebug().DebugLvl(label(a_operation).c_str(), 2, "buffer is too small. needed %d, provided %d", capacity,
                           a_length);
        // Overwritten only after the log line, which shows the capacity the caller provided.
        a_length = capacity;
        return capacity;
    }
    // The extra byte copies the terminating zero that c_str() supplies.
    std::memcpy(a_buffer, a_text.c_str(), a_text.size() + 1);
    return 0;
}

// An engine text into the caller's buffer: 0 when it fits with its zero,
// otherwise the capacity needed; nothing logged.
int deliverEngineText(const std::string& a_text, char* a_buffer, short a_length)
{
    // a_length is a copy here, so the return value alone tells the caller how much room is needed.
    if (!CallerBuffer::fits(a_buffer, a_length, a_text.size()))
        return needed(a_text.size());
    std::memcpy(a_buffer, a_text.c_str(), a_text.size() + 1);
    return 0;
}

int writeRecord(const char* a_operation, const SMControlHostInfo& a_host, bool a_allowVServer, char* a_buffer,
                short& a_length)
{
    // The record contains the decoded password, so it is held in an SMSecretText and copied
    // straight from there to the caller's buffer.
    SMSecretText text;
    // A password that cannot be decoded gives the caller the same -1 as a failed lookup; the
    // reason is logged inside controlHostRecordText.
    if (!controlHostRecordText(a_host, a_allowVServer, text))
        return kLookupFailed;
    return deliverRecord(a_operation, text.str(), a_buffer, a_length);
}

} // namespace

int KXSO::KXOSUtil::getArrayList(const char* a_vendorName, char a_separator, short a_length, char* a_buffer,
                                 bool a_arrayIds)
{
    if (localMode())
        return ArrayData::getInstance().getArrayList(a_vendorName, a_separator, a_length, a_buffer, a_arrayIds);
    // An empty vendor name is turned into null, so both ask the server the same question. Local
    // mode receives the name as the caller gave it.
    const char* vendor = a_vendorName && *a_vendorName ? a_vendorName : nullptr;
    std::unique_ptr<KXMMSnapAPI> client = newMMSnapClient();
    // Emptied before the request, so a failed request, an empty list or a list that does not fit
    // leaves an empty string instead of old contents.
    if (a_buffer && a_length > 0)
        a_buffer[0] = '\0';
    std::vector<SMControlHostInfo> hosts;
    if (!client->getControlHostList(hosts, vendor)) {
        logRequestFailure("getArrayList", "getControlHostList", *client);
        return kLookupFailed;
    }
    std::string text;
    for (const SMControlHostInfo& host : hosts) {
        // Each entry is preceded by the separator, so no special case is needed for the first one.
        // The ids a1 and a2 with a comma give ",a1,a2".
        text += a_separator;
        text += a_arrayIds ? host.getSMArrayId() : host.getSMHostName();
    }
    // An empty text must leave here, because size() - 1 below would wrap around to a huge number.
    if (text.empty())
        return 0;
    // The text starts with a separator: its length is the capacity the
    // joined list needs.
    if (!CallerBuffer::fits(a_buffer, a_length, text.size() - 1)) {
        short capacity = needed(text.size() - 1);
        EvDebug().DebugLvl(label("getArrayList").c_str(), 2, "buffer is too small. needed %d, provided %d", capacity,
                           a_length);
        return capacity;
    }
    // Copying from the second character drops the leading separator. For ",a1,a2" the 6 bytes
    // copied are "a1,a2" and its terminating zero.
    std::memcpy(a_buffer, text.c_str() + 1, text.size());
    return 0;
}

int KXSO::KXOSUtil::getArrayInfo(const char* a_name, char* a_buffer, short& a_length)
{
    SMControlHostInfo host;
    if (localMode()) {
        // The last argument chooses the key: false looks up by name, true, as in getArrayInfoByID,
        // by array id.
        if (!ArrayData::getInstance().getControlHostInfoByNameLocal(a_name, host, false)) {
            EvDebug().DebugLvl(label("getArrayInfo").c_str(), -1,
                               "getControlHostInfo failed: [%s] not found in local database.", a_name ? a_name : "");
            return kLookupFailed;
        }
    } else {
        std::unique_ptr<KXMMSnapAPI> client = newMMSnapClient();
        if (!client->getControlHostInfoByHostName(a_name, host)) {
            logRequestFailure("getArrayInfo", "getControlHostInfo", *client);
            return kLookupFailed;
        }
    }
    // With true the vServer field stays whenever the record's rule adds it.
    return writeRecord("getArrayInfo", host, true, a_buffer, a_length);
}

int KXSO::KXOSUtil::getArrayInfoByID(const char* a_arrayId, char* a_buffer, short& a_length)
{
    SMControlHostInfo host;
    if (localMode()) {
        // The same local lookup as in getArrayInfo, here with true so that the text is matched as
        // an array id.
        if (!ArrayData::getInstance().getControlHostInfoByNameLocal(a_arrayId, host, true)) {
            EvDebug().DebugLvl(label("getArrayInfoByID").c_str(), -1,
                               "getControlHostInfoByArrayId failed: [%s] not found in local database.",
                               a_arrayId ? a_arrayId : "");
            return kLookupFailed;
        }
    } else {
        std::unique_ptr<KXMMSnapAPI> client = newMMSnapClient();
        if (!client->getControlHostInfoByArrayId(a_arrayId, host)) {
            logRequestFailure("getArrayInfoByID", "getControlHostInfoByArrayId", *client);
            return kLookupFailed;
        }
    }
    return writeRecord("getArrayInfoByID", host, true, a_buffer, a_length);
}

int KXSO::KXOSUtil::getControlHostInfoByID(int a_controlHostId, char* a_buffer, short& a_length)
{
    SMControlHostInfo host;
    if (localMode()) {
        if (!ArrayData::getInstance().getControlHostInfoById(a_controlHostId, host)) {
            EvDebug().DebugLvl(label("getControlHostInfoByID").c_str(), -1,
                               "getControlHostInfoById failed: ControlHostId [%d] not found in local database.",
                               a_controlHostId);
            return kLookupFailed;
        }
    } else {
        std::unique_ptr<KXMMSnapAPI> client = newMMSnapClient();
        // The id travels inside the record: the client reads it from host and fills the same
        // object with the answer, so it must be set before the call.
        host.setControlHostId(a_controlHostId);
        // The lookup type is fixed here; getArrayInfoExByHostId lets the caller choose it.
        if (!client->getControlHostInfo(1, host)) {
            logRequestFailure("getControlHostInfoByID", "getControlHostInfo", *client);
            return kLookupFailed;
        }
    }
    return writeRecord("getControlHostInfoByID", host, true, a_buffer, a_length);
}

int KXSO::KXOSUtil::getArrayInfoExByHostId(int a_controlHostId, int a_lookupType, char* a_buffer, short& a_length)
{
    SMControlHostInfo host;
    std::unique_ptr<KXMMSnapAPI> client = newMMSnapClient();
    host.setControlHostId(a_controlHostId);
    if (!client->getControlHostInfo(a_lookupType, host)) {
        logRequestFailure("getArrayInfoExByHostId", "getControlHostInfo", *client);
        return kLookupFailed;
    }
    // With false the vServer field is removed, so for one host this text can differ from that of
    // getControlHostInfoByID.
    return writeRecord("getArrayInfoExByHostId", host, false, a_buffer, a_length);
}

int KXSO::KXOSUtil::getArrayInfoByAddrType(int a_controlHostId, int a_lookupType, int a_addressType, char* a_buffer,
                                           short& a_length)
{
    std::unique_ptr<KXMMSnapAPI> client = newMMSnapClient();
    SMControlHostInfo host;
    host.setControlHostId(a_controlHostId);
    // The address type goes out in reserve field 1 and the address comes back in the reserve
    // string, so this call builds no host record and decodes no password.
    host.setReserveField1(a_addressType);
    if (!client->getControlHostInfo(a_lookupType, host)) {
        logRequestFailure("getArrayInfoByAddrType", "getControlHostInfo", *client);
        return kLookupFailed;
    }
    std::string address = host.getReserveFieldStr();
    // The text is cut at its first zero byte, so the fit is judged on the visible characters. A
    // 16-byte field holding 9 characters and then zeros needs a capacity of 10, not 17.
    return deliverRecord("getArrayInfoByAddrType", address.substr(0, std::strlen(address.c_str())), a_buffer,
                         a_length);
}

// Fetches the whole engine list and takes the first entry with the id. False covers both a failed
// request and an id that is not listed; only the first is logged as a failure, and a_engine is
// written only on a match.
bool KXSO::getEngineByEngineID(int a_engineId, SMSnapShotEngineInfo& a_engine)
{
    std::vector<SMSnapShotEngineInfo> engines;
    // Local entries are converted to SMSnapShotEngineInfo so that one search below serves both
    // sources.
    if (localMode()) {
        for (const MM_SMSnapShotEngineInfo& engine : ArrayData::getInstance().getEngineList())
            engines.emplace_back(engine);
    } else {
        std::unique_ptr<KXMMSnapAPI> client = newMMSnapClient();
        if (!client->getSnapShotEngineList(engines, 1)) {
            std::string text;
            int code = client->getErrCodeAndString(text);
            EvDebug().DebugLvl("KXSO::getEngineByEngineID", -1, "getSnapShotEngineList failed: [%d:%s]", code,
                               text.c_str());
            return false;
        }
    }
    for (const SMSnapShotEngineInfo& engine : engines) {
        EvDebug().DebugLvl("KXSO::getEngineByEngineID", 4, "SnapEngineId [%d] has Vendor name [%s]",
                           engine.getSnapShotEngineId(), engine.getSnapVendorName().c_str());
        if (engine.getSnapShotEngineId() == a_engineId) {
            a_engine = engine;
            return true;
        }
    }
    return false;
}

int KXSO::KXOSUtil::getEngineInfoByEngineID(int a_engineId, char* a_buffer, short a_length)
{
    SMSnapShotEngineInfo engine;
    if (!getEngineByEngineID(a_engineId, engine))
        return kLookupFailed;
    // The text opens with "{," and closes with ",}", so each field has a comma on both sides and a
    // key can be found as ",Version:" wherever it stands. Plug-ins read this layout, so the key
    // spellings, including the lower-case first letters, have to stay.
    std::string text = "{,SnapShotEngineId:" + std::to_string(engine.getSnapShotEngineId());
    text += ",SnapVendorName:" + engine.getSnapVendorName();
    text += ",snapEngineName:" + engine.getSnapEngineName();
    text += ",snapEngineDLL:" + engine.getSnapEngineDLL();
    text += ",Version:" + engine.getVersion();
    text += ",SnapEngineExePath:" + engine.getSnapEngineExePath();
    text += ",Capabilities:" + std::to_string(engine.getCapabilities());
    text += ",SnapShotEngineFlags:" + std::to_string(engine.getSnapShotEngineFlags());
    text += ",SnapEngineType:" + std::to_string(engine.getSnapEngineType());
    text += ",MountCacheExpiryInterval:" + std::to_string(engine.getMountCacheExpiryInterval());
    text += ",MountStatusUpdateExpiryInterval:" + std::to_string(engine.getMountStatusUpdateExpiryInterval());
    text += ",ReserveField1:" + std::to_string(engine.getReserveField1());
    text += ",ReserveField2:" + std::to_string(engine.getReserveField2());
    text += ",ReserveField3:" + std::to_string(engine.getReserveField3());
    text += ",ReserveField4:" + std::to_string(engine.getReserveField4());
    text += ",strReserveField:" + engine.getReserveFieldStr();
    text += ",}";
    return deliverEngineText(text, a_buffer, a_length);
}

int KXSO::KXOSUtil::getEngineVendorNameByEngineID(int a_engineId, char* a_buffer, short a_length)
{
    SMSnapShotEngineInfo engine;
    if (!getEngineByEngineID(a_engineId, engine))
        return kLookupFailed;
    return deliverEngineText(engine.getSnapVendorName(), a_buffer, a_length);
}

int KXSO::KXOSUtil::getEngineCapbltByEngineID(int a_engineId, int& a_capabilities)
{
    SMSnapShotEngineInfo engine;
    if (!getEngineByEngineID(a_engineId, engine))
        return kLookupFailed;
    // Written only after a match, so on failure the caller's variable keeps its value.
    a_capabilities = engine.getCapabilities();
    return 0;
}

int KXSO::KXOSUtil::getArrayConfigValueInt(int a_controlHostId, int, const char* a_key, int& a_value)
{
    std::unique_ptr<KXMMSnapAPI> client = newMMSnapClient();
    // The second int parameter is unnamed and has no effect. A null key is sent as an empty one.
    if (!client->getArrayConfigValueInt(a_controlHostId, a_key ? a_key : "", a_value)) {
        logRequestFailure("getArrayConfigValueInt", "getArrayConfigValueInt", *client);
        return kLookupFailed;
    }
    return 0;
}

int KXSO::KXOSUtil::getArrayConfigValueStr(int a_controlHostId, int, const char* a_key, char* a_buffer,
                                           short& a_length)
{
    // Cleared before the first request, so a failed lookup does not leave an earlier value in the
    // buffer.
    CallerBuffer::zero(a_buffer, a_length);
    std::unique_ptr<KXMMSnapAPI> client = newMMSnapClient();
    SMVolSnapInfo configs;
    // Two stages: the host's configuration values are fetched into a job record, then the key is
    // searched there. Each stage has its own log line, though the caller gets -1 from both.
    if (!client->getArrayConfigs(a_controlHostId, configs)) {
        logRequestFailure("getArrayConfigValueStr", "getArrayConfigs", *client);
        return kLookupFailed;
    }
    std::string value;
    if (!configs.getArrayConfigValueStr(0, a_key ? a_key : "", value, a_controlHostId)) {
        EvDebug().DebugLvl(label("getArrayConfigValueStr").c_str(), -1, "volSnapInfo: getArrayConfigValueStr failed");
        return kLookupFailed;
    }
    return deliverRecord("getArrayConfigValueStr", value, a_buffer, a_length);
}

bool KXSO::KXOSUtil::getActiveArrayControllers(int a_arrayNumber, std::vector<std::string>& a_clients,
                                               std::string& a_text, int a_flag)
{
    if (localMode()) {
        EvDebug().DebugLvl(label("getActiveArrayControllers").c_str(), 0,
                           "This method is not supported in LOCAL mode");
        return false;
    }
    std::unique_ptr<KXMMSnapAPI> client = newMMSnapClient();
    std::vector<SMArrayControllerInfo> controllers;
    // This client call reports success as 0, the opposite of the other client calls here, hence
    // the comparison.
    if (client->getArrayControllerList(a_arrayNumber, controllers, a_text, 0, 0, 0, a_flag) != 0) {
        logRequestFailure("getActiveArrayControllers", "getArrayControllerList", *client);
        return false;
    }
    // Names are appended to what a_clients already holds; a caller that reuses the vector has to
    // clear it first.
    for (const SMArrayControllerInfo& controller : controllers)
        a_clients.push_back(controller.getClientName());
    return true;
}

int KXSO::KXOSUtil::updateArrayConfigValueInt(int a_controlHostId, int, const char* a_key, const int& a_value,
                                              int a_flag)
{
    // An update has no local counterpart, so local mode is refused before a client is created.
    if (localMode()) {
        EvDebug().DebugLvl(label("updateArrayConfigValueInt").c_str(), 0,
                           "This method is not supported in LOCAL mode");
        return kLookupFailed;
    }
    std::unique_ptr<KXMMSnapAPI> client = newMMSnapClient();
    if (!client->updateArrayConfigValueInt(a_controlHostId, a_key, a_value, a_flag)) {
        EvDebug().DebugLvl(label("updateArrayConfigValueInt").c_str(), -1,
                           "volSnapInfo: updateArrayConfigValueInt failed");
        return kLookupFailed;
    }
    return 0;
}
