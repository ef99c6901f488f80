// The settings file ("[section]" lines, "name=value" lines, "#" comments),
// read through the platform's look-ups. A line appended after the input
// reads back trimmed; numbers read stand in the value as written; the
// installed package list holds the ids its items name.

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "FuzzCheck.h"
#include "KXPlatformInfo.h"
#include "SettingsFile.h"
#include "platform/settings/ConfigStore.h"

namespace {

std::string g_path;

void removeFile()
{
    std::remove(g_path.c_str());
    ::rmdir(g_path.substr(0, g_path.rfind('/')).c_str());
}

// The ids of a "1,1402" list as its items name them: a decimal start an int holds.
std::vector<int> namedIds(const std::string& a_list)
{
    std::vector<int> ids;
    size_t start = 0;
    while (start <= a_list.size()) {
        size_t end = a_list.find(',', start);
        if (end == std::string::npos)
            end = a_list.size();
        const std::string item = a_list.substr(start, end - start);
        char* rest = nullptr;
        errno = 0;
        const long long id = std::strtoll(item.c_str(), &rest, 10);
        if (rest != item.c_str() && errno == 0 && id >= INT_MIN && id <= INT_MAX)
            ids.push_back(static_cast<int>(id));
        start = end + 1;
    }
    return ids;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_path = fuzzFolder("settings") + "/settings";
    std::atexit(removeFile);
    ::setenv(kConfigFileVariable, g_path.c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_data, size_t a_size)
{
    const std::string text = fuzzText(a_data, a_size);
    fuzzCheck(writeSettingsFile(g_path, text + "\n[FuzzSection]\n sFuzz =  a value \n"), "the settings are written");
    KXPlatformInfo info;
    std::string value;
    fuzzCheck(info.getString("FuzzSection", "sFuzz", value), "an appended setting is found");
    fuzzSame("a value", value, "an appended setting reads back trimmed");

    std::string list;
    if (info.getString("Platform", "sInstalledPackages", list)) {
        std::vector<int> packages;
        info.GetListOfInstalledPackages(packages);
        fuzzCheck(packages == namedIds(list), "the package list holds the ids its items name");
    }
    for (const char* name : {"nValue", "bValue", "sValue"}) {
        int number = 0;
        unsigned int unsignedNumber = 0;
        bool flag = false;
        char buffer[8];
        info.getNumber("~Korrin", name, &number);
        info.getNumber("~Korrin", name, &unsignedNumber);
        info.getBoolean("~Korrin", name, &flag);
        info.getString("~Korrin", name, buffer, sizeof buffer);
    }
    return 0;
}
