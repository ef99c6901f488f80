/*
 * Supplies the job-results folder and the client name, each from a setting with a fallback.
 */
#include <string>

#include "KXPI_Focus.h"
#include "KXPI_Orbrin.h"
#include "KXPI_PlatformBase.h"
#include "KXPlatformInfo.h"

// The argument has no effect on the result; an empty setting falls back to the installation
// folder.
std::string KXPI_Orbrin::getJobResultsDirectory(const std::string&)
{
    KXPlatformInfo info;
    std::string folder;
    if (info.getString(kPlatformSection, "dJobResultsDirectory", folder) && !folder.empty())
        return folder;
    KXPI_PlatformBase platform;
    return std::string(platform.getMerovanDirectory()) + "/JobResults";
}

const char* KXPI_Focus::getFocusClientName(bool)
{
    // Each thread has its own buffer, overwritten by its next call; names are cut to 255
    // characters.
    thread_local char name[256];
    name[0] = '\0';
    KXPlatformInfo info;
    info.getRavonnerClientName(name, static_cast<int>(sizeof(name)));
    return name;
}
