/*
 * Turns the platform's type bits into a new client's kind.
 */
#include "platform/services/MMSnapClient.h"

#include "KXPI_Base.h"
#include "KXPI_Focus.h"

std::unique_ptr<KXMMSnapAPI> newMMSnapClient()
{
    KXPI_Base platform;
    platform.setFocus(KXPI_Focus::getFocus());
    unsigned long type = platform.getPlatformType();
    // The low bit wins: 3 gives 1, 0 gives 4.
    int kind = (type & 0x1) ? 1 : (type & 0x2) ? 2 : 4;
    return std::make_unique<KXMMSnapAPI>(kind);
}
