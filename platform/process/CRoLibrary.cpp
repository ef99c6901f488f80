/*
 * Loads a shared library with dlopen once the trust rule accepts its file, and looks up entry
 * points in it. Load turns the name into one or two candidate paths and keeps the handle of the
 * first that exists, passes the rule and opens. GetAddress needs that handle, so it fails until a
 * Load has succeeded. Failures come back as a CRoError built from an errno value and a text.
 */
#include "CRoLibrary.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>

#include <vector>

#include "EvDebug.h"
#include "FXErrorUtil.h"
#include "KXPI_PlatformBase.h"
#include "platform/paths/TrustedCode.h"

namespace {

const char* kSource = "CRoLibrary";

std::string loaderError()
{
    // dlerror clears the message it returns, so it is read once, straight after the call that
    // failed.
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
    const std::string name = a_name;
    // Never the dynamic loader's search path: a bare name is looked for in
    // the product's own folders only.
    std::vector<std::string> candidates;
    // A name with a slash is the only candidate; a relative one such as "lib/x.so" is then refused
    // by isTrustedCodePath if it exists.
    if (name.find('/') != std::string::npos) {
        candidates.push_back(name);
    } else {
        KXPI_PlatformBase platform;
        const char* answer = platform.getBaseHomeDirectory();
        std::string home = answer ? answer : "";
        std::string home64 = home;
        // Trailing slashes go so that "64" joins the folder's own name: "/opt/app/" becomes
        // "/opt/app64/", not "/opt/app/64/".
        while (!home64.empty() && home64.back() == '/')
            home64.pop_back();
        // An empty base home or the root would name the root folder itself.
        if (home.empty() || home[0] != '/' || home64.empty()) {
            KxLogWrite(-1, "CRoLibrary::Load", __LINE__, 0,
                       "Base home folder [%s] is not an absolute folder below the root; library [%s] is not loaded",
                       home.c_str(), name.c_str());
            return FXErrorUtil::ErrorOS(where, EPERM,
                                        "Base home folder [" + home + "] is not an absolute folder below the root");
        }
        // For home "/opt/app" and "x.so", "/opt/app64/x.so" is tried before "/opt/app/x.so".
        candidates.push_back(home64 + "64/" + name);
        candidates.push_back(home + "/" + name);
    }
    // Holds the reason of the last candidate that failed, for the final error.
    std::string failure;
    for (const std::string& path : candidates) {
        if (::access(path.c_str(), F_OK) != 0) {
            failure = "no file [" + path + "]";
            continue;
        }
        std::string why, real;
        // A refused file ends the search, whereas a missing one or one dlopen cannot load gives
        // the next candidate its turn.
        if (!isTrustedCodePath(path, why, real)) {
            KxLogWrite(-1, "CRoLibrary::Load", __LINE__, 0, "Refusing to load library [%s]: %s", path.c_str(),
                       why.c_str());
            return FXErrorUtil::ErrorOS(where, EPERM, "Refusing to load library [" + path + "]: " + why);
        }
        // The file that was checked, not a link that may point elsewhere by now.
        void* handle = ::dlopen(real.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            failure = loaderError();
            continue;
        }
        m_handle = handle;
        // The path as it was looked for, not the resolved one; GetAddress names it in its errors.
        m_path = path;
        return CRoError::Success();
    }
    return FXErrorUtil::ErrorOS(where, ELIBACC, "Cannot load library [" + name + "]: " + failure);
}

CRoError CRoLibrary::LoadThirdParty(const char* a_name, bool a_flag) { return Load(a_name, a_flag); }

CRoError CRoLibrary::GetAddress(const char* a_name, void*& a_address)
{
    FXCodeLocation where(kSource, "CRoError CRoLibrary::GetAddress(const char*, void*&)", __LINE__);
    // Cleared before any check, so a failed call never leaves the caller an old address.
    a_address = nullptr;
    if (!m_handle)
        return FXErrorUtil::ErrorOS(where, EBADF, std::string("No library loaded to find [") +
                                                      (a_name ? a_name : "") + "] in");
    if (!a_name || !*a_name)
        return FXErrorUtil::ErrorOS(where, EINVAL, "No entry point name given");
    ::dlerror();
    // A null address counts as not found. As dlerror was just cleared, loaderError cannot report
    // an older failure here.
    void* address = ::dlsym(m_handle, a_name);
    if (!address)
        return FXErrorUtil::ErrorOS(where, ENOENT, std::string("Entry point [") + a_name + "] not found in [" +
                                                       m_path + "]: " + loaderError());
    a_address = address;
    return CRoError::Success();
}

std::string CRoLibrary::GetLibraryNameForName(const char* a_name)
{
    // "abc" gives "libabc.so"; a null name gives "lib.so".
    return std::string("lib") + (a_name ? a_name : "") + ".so";
}
