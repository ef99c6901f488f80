// A library another user could plant where the product loads plug-ins: its
// constructor leaves a marker file (named by KXSNAP_PLANTED_MARKER) as soon
// as it is loaded, so a test sees whether any of its code ran.
#include <cstdio>
#include <cstdlib>

__attribute__((constructor)) static void kxtest_planted_runs()
{
    if (const char* marker = std::getenv("KXSNAP_PLANTED_MARKER"))
        if (std::FILE* file = std::fopen(marker, "w"))
            std::fclose(file);
}
