/*
 * Reads configuration values through a KXPlatformInfo made for each call. Integers are looked up
 * under a path built by agentSection, strings under the section name that getSectionName returns
 * for the agent product. The free functions and the KXOSUtil call-backs share these helpers but
 * differ in what the caller finds after a miss.
 */
#include "KXSOConfig.h"

#include <cstring>
#include <string>

#include "KXOSUtil.h"
#include "KXPlatformInfo.h"

namespace {

constexpr const char* kAgentProduct = "Korrin";
constexpr const char* kAgentSection = "~Korrin";
constexpr const char* kEventManagerSection = "~EventManager/";
constexpr const char* kRecvTimeoutKey = "nMMKXSessRecvTimeout";
constexpr int kDefaultRecvTimeout = 7200;

std::string agentSection(const char* a_section)
{
    // A null section gives the agent's root section alone; a section "A" gives the root followed
    // by "/A".
    std::string name = kAgentSection;
    if (a_section)
        name += std::string("/") + a_section;
    return name;
}

bool readString(const char* a_section, const char* a_key, char* a_buffer, int a_length)
{
    // Zeroing the whole buffer first means a failed read does not leave old contents behind. A
    // null buffer or a length of 0 or less skips it.
    if (a_buffer && a_length > 0)
        std::memset(a_buffer, 0, static_cast<size_t>(a_length));
    KXPlatformInfo info;
    std::string section = info.getSectionName(kAgentProduct, a_section);
    return info.getString(section.c_str(), a_key, a_buffer, a_length) != 0;
}

} // namespace

bool GetRegInt(const char* a_section, const char* a_key, int* a_value)
{
    KXPlatformInfo info;
    return info.getRegInt(agentSection(a_section).c_str(), a_key, a_value);
}

bool GetRegStr(const char* a_section, const char* a_key, char* a_buffer, int a_length)
{
    return readString(a_section, a_key, a_buffer, a_length);
}

bool GetRegStr(const char* a_section, const char* a_key, std::string& a_value)
{
    a_value.clear();
    KXPlatformInfo info;
    std::string section = info.getSectionName(kAgentProduct, a_section);
    return info.getString(section.c_str(), a_key, a_value);
}

int getMMKXSessionRecvTimeout()
{
    KXPlatformInfo info;
    int seconds = 0;
    // The default of 7200 seconds, two hours, applies only when the read fails; a stored 0 is
    // returned as 0.
    if (!info.getRegInt(kEventManagerSection, kRecvTimeoutKey, &seconds))
        return kDefaultRecvTimeout;
    return seconds;
}

bool KXSO::KXOSUtil::GetRegStr(const char* a_section, const char* a_key, char* a_buffer, short a_length)
{
    return readString(a_section, a_key, a_buffer, a_length);
}

bool KXSO::KXOSUtil::GetRegInt(const char* a_section, const char* a_key, int* a_value)
{
    // A plug-in asking for a missing value gets 0, never what its variable held.
    int value = 0;
    KXPlatformInfo info;
    bool found = info.getRegInt(agentSection(a_section).c_str(), a_key, &value);
    // Copied whether or not the key was found, which is how the 0 reaches the caller. A null
    // pointer is accepted, so a plug-in can just test for the key.
    if (a_value)
        *a_value = value;
    return found;
}
