#pragma once

#include <string>

#include "KXPI_EventManager.h"
#include "KxSnapExport.h"

// The product's directories, read from the "Platform" settings at each call:
//   dInstallDirectory   installation directory (default /opt/kxsnap)
//   dBaseHomeDirectory  base home (default <installation>/Base)
//   dHomeDirectory      home (default the base home)
//   dTempDirectory      temporary directory (default /tmp)
// A returned text stays valid until the next call of the same getter on
// the same object.
class KXSNAP_API KXPI_PlatformBase : public KXPI_EventManager {
public:
    KXPI_PlatformBase();
    ~KXPI_PlatformBase() override;

    const char* getMerovanDirectory();
    const char* getBaseHomeDirectory();
    const char* getHomeDirectory();
    const char* getMerovanTempDirectory();

private:
    std::string m_installDirectory;
    std::string m_baseHomeDirectory;
    std::string m_homeDirectory;
    std::string m_tempDirectory;
};

// The "Platform" settings section of the platform-information objects.
constexpr const char* kPlatformSection = "Platform";
