#pragma once

#include <string>
#include <vector>

#include "KxSnapExport.h"

// Registry-style settings by section and name. Names carry a type prefix:
// "n" integer, "b" boolean, "s" string, "d" directory. Every read goes to
// the settings as they are now; nothing is cached by this object.
class KXSNAP_API KXPlatformInfo {
public:
    KXPlatformInfo();
    ~KXPlatformInfo();

    // 1 and the value when found; 0 and the output untouched otherwise.
    int getNumber(const char* a_section, const char* a_name, unsigned int* a_value);
    int getNumber(const char* a_section, const char* a_name, int* a_value);
    // Non-zero when found; the text is cut to fit and always terminated.
    int getString(const char* a_section, const char* a_name, char* a_buffer, int a_length);
    bool getString(const char* a_section, const char* a_name, std::string& a_value);
    bool getRegInt(const char* a_section, const char* a_name, int* a_value);
    bool getBoolean(const char* a_section, const char* a_name, bool* a_value);

    // "~" + product, then "/" + sub-section when one is given.
    std::string getSectionName(const char* a_product, const char* a_subSection);

    // The instance later queries answer for; 0 on success.
    int setFocus(const char* a_focus);
    const std::string& getFocus() const { return m_focus; }

    // Bit 0x1 media server, 0x2 client; from "nPlatformType" of "Platform".
    int getKXPlatformType();

    // The ids of the product packages installed on this host: the
    // comma-separated "sInstalledPackages" of "Platform" (none when unset).
    void GetListOfInstalledPackages(std::vector<int>& a_packages);
    // The name of the physical machine: "sPhysicalMachineName" of
    // "Platform", else the host name.
    std::string getPhysicalMachine();
    // This host's client name at the central server: "sClientName" of
    // "Platform", else the physical machine's name; cut to fit and always
    // terminated. Non-zero when a name was written.
    int getRavonnerClientName(char* a_buffer, int a_length);

private:
    std::string m_focus;
};
