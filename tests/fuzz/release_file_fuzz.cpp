// Release files of the distribution detection: the first byte picks the
// file under a private etc folder, the rest is its text. A distribution that
// is detected has a type and a positive major version.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "FuzzCheck.h"
#include "linux/KXSOUtilLinux.h"
#include "platform/HostRoots.h"

namespace {

const char* const kFiles[] = {"/redhat-release", "/enterprise-release", "/SuSE-release", "/lsb-release",
                              "/os-release"};

std::string g_etc;

void removeEtc()
{
    for (const char* file : kFiles)
        std::remove((g_etc + file).c_str());
    ::rmdir(g_etc.c_str());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_etc = fuzzFolder("etc");
    std::atexit(removeEtc);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_data, size_t a_size)
{
    if (a_size == 0)
        return 0;
    const std::string path = g_etc + kFiles[a_data[0] % (sizeof kFiles / sizeof kFiles[0])];
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(a_data + 1), static_cast<std::streamsize>(a_size - 1));
    }
    HostRoots roots;
    roots.etc = g_etc;
    ScopedHostRoots scoped(roots);
    forgetDetectedOSType();
    if (detectOSType()) {
        const DetectedOS os = detectedOS();
        fuzzCheck(os.type >= 1 && os.type <= 3, "a detected distribution has a known type");
        fuzzCheck(os.version > 0, "a detected distribution has a positive major version");
        OsTypeToStr(os.type);
    }
    forgetDetectedOSType();
    std::remove(path.c_str());
    return 0;
}
