#pragma once

#include <dlfcn.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "../engine/EngineTestSupport.h"
#include "CaptureLog.h"
#include "SMVolSnapInfo.h"
#include "plugins/TestSnapHandlerControl.h"
#include "virt/KXSnapPRDMHandler.h"

inline std::string vsaLibraryFile(const char* a_name)
{
    return std::string(KXSNAP_TEST_PLUGIN_DIR) + "/vsa/" + a_name;
}

template <typename Fn>
Fn vsaEntry(const char* a_library, const char* a_entry)
{
    void* handle = ::dlopen(vsaLibraryFile(a_library).c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(handle, nullptr) << ::dlerror();
    return handle ? reinterpret_cast<Fn>(::dlsym(handle, a_entry)) : nullptr;
}

// The loaded test snap-handler library's control (the copy the utilities load).
inline TestSnapHandlerControl& vsaControl()
{
    return *vsaEntry<TestSnapHandlerControlFn>("libHestrova.so", kTestSnapHandlerControlEntry)();
}
inline TestVmIdentity& vmIdentity() { return *vsaEntry<TestVmIdentityFn>("libMosquel.so", kTestVmIdentityEntry)(); }

// A product home holding the test snap-handler and VM-identity libraries
// (and, when asked, test engines), with fresh scripts and a clean UUID cache.
class VsaGround {
public:
    explicit VsaGround(bool a_withLibraries = true)
    {
        home.store().set("Pellam/", "dHOME", home.home());
        if (a_withLibraries) {
            for (const char* name : {"libHestrova.so", "libMosquel.so"})
                std::filesystem::create_symlink(vsaLibraryFile(name), home.home() + "/" + name);
        }
        vsaControl().reset();
        {
            TestVmIdentity& identity = vmIdentity();
            std::lock_guard<std::mutex> lock(identity.mutex);
            identity.uuid = "4211-vm-uuid";
            identity.result = 1;
            identity.loads = 0;
        }
        KXSnapPRDMHandler::resetVmUUIDCacheForTest();
    }
    ~VsaGround() { KXSnapPRDMHandler::resetVmUUIDCacheForTest(); }

    TestSnapHandlerScript& script() { return vsaControl().script; }

    EngineHome home;
    CaptureLog log;
};

// A job of a_snaps snapshots (ids 1..n) with the physical-RDM state a_state.
inline SMVolSnapInfo prdmJob(int a_snaps, const std::string& a_state, int a_opType = 2)
{
    SMVolSnapInfo job;
    job.setJobId(77);
    job.setRequestId(78);
    job.setSnapOpType(a_opType);
    for (int i = 1; i <= a_snaps; ++i) {
        SMSnapInfo snap;
        snap.setSMSnapId(i);
        job.addSnap(snap, false);
    }
    SMMetaDataInfo state;
    state.setRefType(4);
    state.setRefId(0);
    state.setMetaDataType(132);
    state.setMetaData(a_state);
    job.addMetaData(state, true);
    return job;
}

inline void addMountRecord(SMVolSnapInfo& a_job, int a_snapId, const std::string& a_text)
{
    SMMetaDataInfo record;
    record.setRefType(2);
    record.setRefId(a_snapId);
    record.setMetaDataType(133);
    record.setMetaData(a_text);
    a_job.addMetaData(record, true);
}

// The mount record text of a snapshot; "(none)" when it has none.
inline std::string mountRecord(SMVolSnapInfo& a_job, int a_snapId)
{
    std::string text;
    return a_job.getMetaData(2, a_snapId, 133, text) ? text : "(none)";
}

inline std::string stateText(SMVolSnapInfo& a_job)
{
    std::string text;
    return a_job.getMetaData(4, 0, 132, text) ? text : "(none)";
}

inline std::string lunRecord(const std::string& a_lun, const std::string& a_disk = "")
{
    return "$1mdPath:dev:/vmfs/devices/disks/naa." + a_lun + ",lunuuid:" + a_lun + ",esx:esx1%%" +
           (a_disk.empty() ? "" : "$2mdName:" + a_disk + "%%");
}

// The state of a job set up for the road: vCenter login, proxies, a canary password.
constexpr const char* kCanary = "Zq7,Xw9#Kp";
inline std::string vcState(const std::string& a_more = "")
{
    return std::string("$1vcname:vc1%%$2user:admin%%$3pass:") + kCanary + "%%$4prxy:proxy1|proxy2%%" + a_more;
}
