#pragma once

#include "KXPlatformInfo.h"
#include "KxSnapExport.h"

// The root of the platform-information objects: holds the settings reader
// that the later queries go through.
class KXSNAP_API KXPI_EventManager {
public:
    KXPI_EventManager();
    virtual ~KXPI_EventManager();

    // Hands the instance name to the settings reader; its result.
    int setFocus(const char* a_focus);

protected:
    KXPlatformInfo m_platformInfo;
};
