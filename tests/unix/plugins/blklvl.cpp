#include <cstdlib>
#include <cstring>
#include <string>

#include "CRoError.h"

#if defined(__clang__)
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif

// Every device can be backed up block by block; the one KXSNAP_TEST_VRBD
// names before its "=" is read through the device after it.
extern "C" __attribute__((visibility("default"))) CRoError GetUnderLyingDeviceIfVRBD(const std::string& a_device,
                                                                                    std::string& a_deviceToUse)
{
    const char* script = std::getenv("KXSNAP_TEST_VRBD");
    const char* equals = script ? std::strchr(script, '=') : nullptr;
    if (equals && a_device == std::string(script, equals))
        a_deviceToUse = equals + 1;
    return CRoError();
}
