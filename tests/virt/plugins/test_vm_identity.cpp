// The test VM-identity library: answers a scripted BIOS UUID and counts
// how often it was loaded and asked.
#include <mutex>
#include <string>

#include "TestSnapHandlerControl.h"

namespace {
TestVmIdentity g_identity;
}

extern "C" __attribute__((visibility("default"))) int GetLocalVMUUID(std::string&, std::string&, std::string& a_uuid,
                                                                      std::string&)
{
    std::lock_guard<std::mutex> lock(g_identity.mutex);
    ++g_identity.loads;
    if (g_identity.result)
        a_uuid = g_identity.uuid;
    return g_identity.result;
}

extern "C" __attribute__((visibility("default"))) TestVmIdentity* kxsotest_vm_identity() { return &g_identity; }
