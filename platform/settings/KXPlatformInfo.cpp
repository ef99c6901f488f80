/*
 * Reads typed settings from the process-wide store and derives a few platform facts from them.
 * Each typed getter fetches the text through lookUp(), converts it and reports whether that
 * worked; on failure the caller's value is left as it was, which lets callers preset a default.
 * The later methods, such as those for the host name and the package list, are built on these
 * getters and add their own fallbacks.
 */
#include "KXPlatformInfo.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <unistd.h>

#include "platform/settings/ConfigStore.h"

namespace {

// A null name finds nothing, while a null section is looked up as the empty section.
std::optional<std::string> lookUp(const char* a_section, const char* a_name)
{
    if (!a_name)
        return std::nullopt;
    return configStore().get(a_section ? a_section : "", a_name);
}

// Decimal, or hexadecimal with "0x"; the whole text must be a number.
std::optional<long long> toNumber(const std::string& a_text)
{
    if (a_text.empty())
        return std::nullopt;
    // strtoll sets errno on overflow but does not clear it, so an old error would otherwise reject
    // a good number.
    errno = 0;
    char* end = nullptr;
    // Base 0 lets the prefix choose the base: "0x1F" gives 31, and a leading zero means octal, so
    // "010" gives 8.
    long long value = std::strtoll(a_text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0')
        return std::nullopt;
    return value;
}

} // namespace

KXPlatformInfo::KXPlatformInfo() = default;
KXPlatformInfo::~KXPlatformInfo() = default;

// Accepts INT_MIN to UINT_MAX, and a negative number wraps: "-1" is stored as 4294967295. A null
// a_value makes the call a test for a valid number.
int KXPlatformInfo::getNumber(const char* a_section, const char* a_name, unsigned int* a_value)
{
    auto text = lookUp(a_section, a_name);
    auto number = text ? toNumber(*text) : std::nullopt;
    if (!number || *number < INT_MIN || *number > UINT_MAX)
        return 0;
    if (a_value)
        *a_value = static_cast<unsigned int>(*number);
    return 1;
}

int KXPlatformInfo::getNumber(const char* a_section, const char* a_name, int* a_value)
{
    int value = 0;
    if (!getRegInt(a_section, a_name, &value))
        return 0;
    if (a_value)
        *a_value = value;
    return 1;
}

// Returns 1 even when the text is cut to fit: "Instance001" with a length of 5 leaves "Inst" and
// the terminator. A null buffer or a length of 0 only tests that the setting exists.
int KXPlatformInfo::getString(const char* a_section, const char* a_name, char* a_buffer, int a_length)
{
    auto text = lookUp(a_section, a_name);
    if (!text)
        return 0;
    if (a_buffer && a_length > 0) {
        size_t n = std::min(text->size(), static_cast<size_t>(a_length) - 1);
        std::memcpy(a_buffer, text->data(), n);
        a_buffer[n] = '\0';
    }
    return 1;
}

// An empty setting still returns true, so callers that want a default for it must test for empty
// text themselves.
bool KXPlatformInfo::getString(const char* a_section, const char* a_name, std::string& a_value)
{
    auto text = lookUp(a_section, a_name);
    if (!text)
        return false;
    a_value = *text;
    return true;
}

bool KXPlatformInfo::getRegInt(const char* a_section, const char* a_name, int* a_value)
{
    auto text = lookUp(a_section, a_name);
    auto number = text ? toNumber(*text) : std::nullopt;
    // Values written as unsigned 32-bit words keep their bits.
    if (!number || *number < INT_MIN || *number > static_cast<long long>(UINT_MAX))
        return false;
    // The step through unsigned int maps the upper half of the range to negative numbers:
    // "0xFFFFFFFF" becomes -1.
    if (a_value)
        *a_value = static_cast<int>(static_cast<unsigned int>(*number));
    return true;
}

// The words match only in the spellings listed; "True" or "on" is neither a word nor a number and
// returns false with *a_value untouched. The return value tells whether the setting was readable,
// not what it says.
bool KXPlatformInfo::getBoolean(const char* a_section, const char* a_name, bool* a_value)
{
    auto text = lookUp(a_section, a_name);
    if (!text)
        return false;
    bool value;
    if (*text == "true" || *text == "TRUE" || *text == "yes")
        value = true;
    else if (*text == "false" || *text == "FALSE" || *text == "no")
        value = false;
    else if (auto number = toNumber(*text))
        value = *number != 0;
    else
        return false;
    if (a_value)
        *a_value = value;
    return true;
}

// Gives "~product" or "~product/sub"; an empty but non-null subsection still adds the slash.
std::string KXPlatformInfo::getSectionName(const char* a_product, const char* a_subSection)
{
    std::string name = std::string("~") + (a_product ? a_product : "");
    if (a_subSection)
        name += std::string("/") + a_subSection;
    return name;
}

int KXPlatformInfo::setFocus(const char* a_focus)
{
    m_focus = a_focus ? a_focus : "";
    return 0;
}

// Returns 0 when found and 1 when not, the reverse of getString(). The buffer is emptied first
// because getString() leaves it alone when the setting is missing.
int KXPlatformInfo::findRavonnerHostName(char* a_buffer, int a_length)
{
    if (a_buffer && a_length > 0)
        a_buffer[0] = '\0';
    return getString("Platform", "sRavonnerHostName", a_buffer, a_length) ? 0 : 1;
}

// A missing or unreadable setting gives 0, since getRegInt() then leaves type unchanged.
int KXPlatformInfo::getKXPlatformType()
{
    int type = 0;
    getRegInt("Platform", "nPlatformType", &type);
    return type;
}

// Items without a leading number are skipped and text after the digits is ignored: "7, 12x,,abc"
// gives 7 and 12. A missing setting leaves the list empty.
void KXPlatformInfo::GetListOfInstalledPackages(std::vector<int>& a_packages)
{
    a_packages.clear();
    std::string list;
    if (!getString("Platform", "sInstalledPackages", list))
        return;
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(',', start);
        if (end == std::string::npos)
            end = list.size();
        std::string item = list.substr(start, end - start);
        char* rest = nullptr;
        // Cleared for each item, or one overflowing id would make the later ones fail too.
        errno = 0;
        const long long id = std::strtoll(item.c_str(), &rest, 10);
        // An id no int holds names no package (cut down it would name another).
        if (rest != item.c_str() && errno == 0 && id >= INT_MIN && id <= INT_MAX)
            a_packages.push_back(static_cast<int>(id));
        start = end + 1;
    }
}

std::string KXPlatformInfo::getPhysicalMachine()
{
    std::string name;
    if (getString("Platform", "sPhysicalMachineName", name) && !name.empty())
        return name;
    // Zero-filled and passed one byte short, so the name is terminated even if gethostname cuts
    // it.
    char host[256] = {};
    if (::gethostname(host, sizeof(host) - 1) != 0)
        return std::string();
    return host;
}

// Tries the client name setting, then the physical machine setting, then the host name. A name too
// long for the buffer is cut and still returns 1; if no name is found the buffer holds an empty
// string.
int KXPlatformInfo::getRavonnerClientName(char* a_buffer, int a_length)
{
    if (!a_buffer || a_length <= 0)
        return 0;
    std::string name;
    if (!getString("Platform", "sClientName", name) || name.empty())
        name = getPhysicalMachine();
    std::snprintf(a_buffer, static_cast<size_t>(a_length), "%s", name.c_str());
    return name.empty() ? 0 : 1;
}
