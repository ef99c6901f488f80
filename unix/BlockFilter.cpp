/*
 * Resolves a VRBD device to its underlying device by loading libKxBlkLvl.so from the base home
 * directory and calling its exported function. Each stage runs only if the one before succeeded,
 * and an error goes back with this code location pushed on it.
 */
#include "CRoLibrary.h"
#include "CRoPath.h"
#include "FXErrorUtil.h"
#include "KXPI_PlatformBase.h"
#include "unix/UNIXDiscovery.h"

namespace {
constexpr const char* kSource = "BlockFilter";
constexpr const char* kFunction = "ValidateAndProcessVRBDDevice";
using GetUnderLyingDeviceIfVRBD = CRoError (*)(const std::string&, std::string&);
} // namespace

CRoError ValidateAndProcessVRBDDevice(const std::string& a_device, std::string& a_deviceToUse)
{
    KXPI_PlatformBase platform;
    const char* base = platform.getBaseHomeDirectory();
    const std::string path = CRoPath::Append(base ? base : "", "libKxBlkLvl.so");
    CRoLibrary library;
    CRoError error = library.Load(path.c_str());
    if (error.IsError())
        return error.Push(FXCodeLocation(kSource, kFunction, __LINE__));
    void* address = nullptr;
    error = library.GetAddress("GetUnderLyingDeviceIfVRBD", address);
    // A lookup can report success and still give a null address; turning that into ENOENT keeps
    // the call below from jumping to null.
    if (!error.IsError() && !address)
        error = FXErrorUtil::ErrorOS(FXCodeLocation(kSource, kFunction, __LINE__), ENOENT,
                                     "GetUnderLyingDeviceIfVRBD not found in " + path);
    if (error.IsError())
        return error.Push(FXCodeLocation(kSource, kFunction, __LINE__));
    error = reinterpret_cast<GetUnderLyingDeviceIfVRBD>(address)(a_device, a_deviceToUse);
    if (error.IsError())
        return error.Push(FXCodeLocation(kSource, kFunction, __LINE__));
    return CRoError();
}
