#pragma once

#include <string>

#include "KXPI_PlatformBase.h"
#include "KxSnapExport.h"

// Production-data mount folders: where snapshots of production data are
// mounted, each registered under a name for the library and entry point
// that clean it up.
class KXSNAP_API KXPI_Production : public KXPI_PlatformBase {
public:
    KXPI_Production();
    ~KXPI_Production() override;

    // The folder a_name under the "dProductionMountDirectory" setting of
    // "Platform" (default the home directory), created when missing; empty
    // when it cannot be created.
    std::string RegisterProductionDataMount(const std::string& a_name, const std::string& a_library,
                                            const std::string& a_cleanupEntry);
};
