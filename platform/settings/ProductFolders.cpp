/*
 * Collects the product's folders from the settings and their defaults into one list. Paths are
 * gathered in a fixed order first, and empty ones are dropped at the end, so the steps between
 * need not check each result. Duplicates stay: without a production setting, the home folder and
 * its mount folder appear twice.
 */
#include "platform/settings/ProductFolders.h"

#include "KXPI_Orbrin.h"
#include "KXPI_PlatformBase.h"
#include "KXPlatformInfo.h"
#include "platform/logging/LogSink.h"

namespace {

// The snapshot mounts' folder inside a production mount folder.
constexpr const char* kSnapMountFolder = "SnapVolumeMounts";
// The status store's home setting and the store's folder in it.
constexpr const char* kStatusSection = "Pellam/";
constexpr const char* kStatusHome = "dHOME";
constexpr const char* kStatusFolder = "KX_SnapStatus";

std::string setting(KXPlatformInfo& a_info, const char* a_section, const char* a_name)
{
    std::string value;
    return a_info.getString(a_section, a_name, value) ? value : std::string();
}

} // namespace

std::vector<std::string> productFolders()
{
    KXPI_PlatformBase platform;
    KXPlatformInfo info;
    std::vector<std::string> folders = {platform.getMerovanDirectory(), platform.getBaseHomeDirectory()};
    // Copied into a string because the getter's pointer refers to storage inside platform.
    const std::string home = platform.getHomeDirectory();
    folders.push_back(home);
    folders.push_back(home + "/" + kSnapMountFolder);  // the mount root when the production folder cannot be made
    std::string production = setting(info, kPlatformSection, "dProductionMountDirectory");
    // The same fallback RegisterProductionDataMount() uses for its root, so the two must change
    // together.
    if (production.empty())
        production = home;
    folders.push_back(production);
    folders.push_back(production + "/" + kSnapMountFolder);
    folders.push_back(lockDirectory());
    const std::string log = setting(info, kLogSection, kLogFileSetting);
    const size_t slash = log.find_last_of('/');
    // "/var/log/snap.log" gives "/var/log". A bare file name has no folder to add, and a file
    // directly under the root would give an empty one.
    if (slash != std::string::npos && slash > 0)
        folders.push_back(log.substr(0, slash));
    const std::string status = setting(info, kStatusSection, kStatusHome);
    if (!status.empty()) {
        folders.push_back(status);
        folders.push_back(status + "/" + kStatusFolder);
    }
    folders.push_back(KXPI_Orbrin::getJobResultsDirectory(std::string()));
    std::vector<std::string> given;
    // Moving the strings out is fine because folders is not used again.
    for (std::string& folder : folders)
        if (!folder.empty())
            given.push_back(std::move(folder));
    return given;
}
