/*
 * Builds a path under the installation's Base folder, requires the file to exist and to pass the
 * path check, then loads the resolved file; the step that fails supplies the reason.
 */
#include "variants/NASLibrary.h"

#include <dlfcn.h>
#include <unistd.h>

#include "KXPI_PlatformBase.h"
#include "platform/paths/TrustedCode.h"

void* openNasLibrary(const char* a_file, std::string* a_why)
{
    KXPI_PlatformBase platform;
    const char* install = platform.getMerovanDirectory();
    const std::string path = std::string(install ? install : "") + "/Base/" + a_file;
    std::string why, real;
    if (::access(path.c_str(), F_OK) != 0) {
        why = "no file [" + path + "]";
    } else if (isTrustedCodePath(path, why, real)) {
        // The file that was checked, not a link that may point elsewhere by now.
        if (void* handle = ::dlopen(real.c_str(), RTLD_LAZY | RTLD_LOCAL))
            return handle;
        // Kept in a variable because dlerror clears its message once read and may return null.
        const char* error = ::dlerror();
        why = error ? error : "the dynamic loader refused [" + path + "]";
    }
    if (a_why)
        *a_why = why;
    return nullptr;
}
