/*
 * Loads a separately built probe library and hands it a utility object, so that the library's
 * calls back through the virtual interface can be compared with known answers. ProbeVariant fixes
 * the host-dependent answers, the in-memory store supplies the settings, and the probe writes its
 * findings into one text buffer that is compared as a whole.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "CRoLibrary.h"
#include "KXSnapOSUtilUNIX.h"
#include "MemoryConfigStore.h"

namespace {

// A variant with known answers in the host slots the probe calls.
class ProbeVariant : public KXSnapOSUtilUNIX {
public:
    KXSO::DeviceInfo getDeviceInfo(const char*, const char* a_device) override
    {
        KXSO::DeviceInfo info;
        // Clearing the struct first leaves a terminator after each strncpy, which copies at most
        // size minus one bytes and adds none when the source fills them.
        std::memset(&info, 0, sizeof(info));
        std::strncpy(info.blockDevice, a_device, sizeof(info.blockDevice) - 1);
        std::strncpy(info.charDevice, "/dev/sg4", sizeof(info.charDevice) - 1);
        std::strncpy(info.childDevices[1], "/dev/sdq2", sizeof(info.childDevices[1]) - 1);
        return info;
    }
    bool refreshBus(const char*, const char** a_scanned, const char**) override
    {
        *a_scanned = "host3";
        return true;
    }
    int CheckDiskStatus(const char*) override { return 9; }
};

using Probe = int (*)(KXSO::KXOSUtil*, char*, int);

} // namespace

TEST(OSUtilPluginInterface, APluginBuiltApartCallsBackThroughEverySlotItUses)
{
    MemoryConfigStore store;
    store.set("~Korrin/Snap", "nProbe", "31");
    store.set("~Korrin/Snap", "sProbe", "fast");
    store.set("Platform", "dTempDirectory", "/var/kx/tmp");

    CRoLibrary library;
    ASSERT_FALSE(library.Load(KXSNAP_TEST_PLUGIN_DIR "/libKxOSUtilProbe.so").IsError());
    void* address = nullptr;
    ASSERT_FALSE(library.GetAddress("kxso_probeOSUtil", address).IsError());
    ASSERT_NE(address, nullptr);
    // The lookup yields an untyped pointer, so Probe must match the exported function by hand; the
    // compiler cannot check it.
    auto probe = reinterpret_cast<Probe>(address);

    ProbeVariant util;
    util.setJobID(4711);
    util.setEngineID(53);
    util.setAppID(22);
    char out[1024];
    ASSERT_EQ(probe(&util, out, sizeof(out)), 0);
    EXPECT_EQ(std::string(out),
              "job=4711;engine=53;app=22;regInt=31;regIntMissing=0;regStr=fast;tmp=/var/kx/tmp;"
              "block=/dev/sdq;char=/dev/sg4;child1=/dev/sdq2;refresh=1;scanned=host3;disk=9;prdm=-1;page=0;"
              "toBlock=0;esx=0;");  // the UNIX utility converts for real: no /dev/raw1 here
}
