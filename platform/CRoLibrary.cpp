/*
 * Loads a shared library by name at run time and finds entry points in it, reporting failures as
 * CRoError values. Load has to succeed before GetAddress, which searches the handle Load stored.
 */
#include "CRoLibrary.h"

#include <dlfcn.h>

#include <cerrno>

#include "FXErrorUtil.h"
#include "KXPI_PlatformBase.h"

namespace {

const char* kSource = "CRoLibrary";

std::string loaderError()
{
    // Reading dlerror also clears it, so this must be called once, straight after the failing
    // call.
    const char* text = ::dlerror();
    return text ? text : "unknown dynamic loader error";
}

} // namespace

CRoLibrary::CRoLibrary(bool) {}

CRoLibrary::~CRoLibrary() = default;

CRoError CRoLibrary::Load(const char* a_name, bool)
{
    FXCodeLocation where(kSource, "CRoError CRoLibrary::Load(const char*, bool)", __LINE__);
    if (!a_name || !*a_name)
        return FXErrorUtil::ErrorOS(where, EINVAL, "No library name given");
    std::string name = a_name;
    // RTLD_NOW makes unresolved functions fail here rather than at their first call; RTLD_LOCAL
    // keeps the library's symbols from serving libraries loaded later.
    void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    std::string path = name;
    if (!handle) {
        std::string failure = loaderError();
        // Only a bare name gets a second try, in the base home directory: "libx.so" becomes
        // "<home>/libx.so". A name with a slash is already a path to dlopen.
        if (name.find('/') == std::string::npos) {
            KXPI_PlatformBase platform;
            path = std::string(platform.getBaseHomeDirectory()) + "/" + name;
            handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (!handle)
                failure = loaderError();
        }
        if (!handle)
            return FXErrorUtil::ErrorOS(where, ELIBACC, "Cannot load library [" + name + "]: " + failure);
    }
    // Set only on success, so a failed Load leaves an earlier library usable.
    m_handle = handle;
    m_path = path;
    return CRoError::Success();
}

CRoError CRoLibrary::LoadThirdParty(const char* a_name, bool a_flag) { return Load(a_name, a_flag); }

CRoError CRoLibrary::GetAddress(const char* a_name, void*& a_address)
{
    FXCodeLocation where(kSource, "CRoError CRoLibrary::GetAddress(const char*, void*&)", __LINE__);
    // Cleared first, so every failure below leaves a null address.
    a_address = nullptr;
    if (!m_handle)
        return FXErrorUtil::ErrorOS(where, EBADF, std::string("No library loaded to find [") +
                                                      (a_name ? a_name : "") + "] in");
    if (!a_name || !*a_name)
        return FXErrorUtil::ErrorOS(where, EINVAL, "No entry point name given");
    ::dlerror();
    void* address = ::dlsym(m_handle, a_name);
    if (!address)
        return FXErrorUtil::ErrorOS(where, ENOENT, std::string("Entry point [") + a_name + "] not found in [" +
                                                       m_path + "]: " + loaderError());
    a_address = address;
    return CRoError::Success();
}

std::string CRoLibrary::GetLibraryNameForName(const char* a_name)
{
    // "x" gives "libx.so"; null gives "lib.so".
    return std::string("lib") + (a_name ? a_name : "") + ".so";
}
