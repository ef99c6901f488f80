#pragma once

#include "KXPI_PlatformBase.h"
#include "KxSnapExport.h"

class KXSNAP_API KXPI_Base : public KXPI_PlatformBase {
public:
    KXPI_Base();
    ~KXPI_Base() override;

    // Bit 0x1 media server, 0x2 client ("nPlatformType" of "Platform").
    unsigned long getPlatformType();
};
