/*
 * Focuses a platform object on the current instance, then tests bit 0x1 first: 0x3 yields 1.
 */
#include "osutil/MMSnapClient.h"

#include "KXPI_Base.h"
#include "KXPI_Focus.h"

int mmSnapPlatformKind()
{
    KXPI_Base platform;
    platform.setFocus(KXPI_Focus::getFocus());
    unsigned long type = platform.getPlatformType();
    if (type & 0x1)
        return 1;
    if (type & 0x2)
        return 2;
    return 4;
}
