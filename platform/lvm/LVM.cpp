/*
 * Routes the volume manager calls of the program to one provider object: the one a
 * ScopedLVMProvider has installed, or else a default that serves LVM2 through its tool and turns
 * the GPFS and VxVM calls down. The forwarding functions look the provider up afresh on each call,
 * so a newly installed one takes effect at once and in every thread, without a change to the
 * callers.
 */
#include "LVM.h"

#include <atomic>

#include "EvDebug.h"
#include "KxException.h"
#include "platform/lvm/LVM2Module.h"
#include "platform/lvm/LVMProvider.h"

namespace {

constexpr const char* kNoGpfs = "GPFS is not supported by this build";
constexpr const char* kNoVxvm = "VxVM is not supported by this build";

// LVM2 through its tools; GPFS and VxVM are not in this build.
class HostVolumeManagers : public LVMProvider {
public:
    // The match is exact and case-sensitive; another vendor, GPFS and VXVM included, gives null. A
    // match gives a new object that nothing here keeps or frees.
    LVM* getByVendor(const std::string& a_vendor) override
    {
        return a_vendor == kLVM2Vendor ? newLVM2Module() : nullptr;
    }
    LVM* getByLVDevice(const std::string& a_device) override { return newLVM2ModuleForDevice(a_device); }
    std::list<LVM::DeviceVGInfo> getAllPVList() override { return lvm2PhysicalVolumes(); }
    bool gpfsMountFS(const std::string& a_device, const std::string&, int, bool) override
    {
        return refuse("LVM_gpfs::mountFS", a_device, kNoGpfs);
    }
    bool gpfsUnmountFS(const std::string& a_device, bool) override
    {
        return refuse("LVM_gpfs::unmountFS", a_device, kNoGpfs);
    }
    bool gpfsSuspendFS(const std::string& a_device) override { return refuse("LVM_gpfs::suspendFS", a_device, kNoGpfs); }
    bool gpfsResumeFS(const std::string& a_device) override { return refuse("LVM_gpfs::resumeFS", a_device, kNoGpfs); }
    bool vxvmRmDisks(const std::list<std::string>&, bool) override
    {
        return refuse("LVM_vxvm::rmDisks", "", kNoVxvm);
    }

private:
    static bool refuse(const char* a_function, const std::string& a_device, const char* a_why)
    {
        KxLogWrite(-1, a_function, __LINE__, 0, "%s [%s]", a_why, a_device.c_str());
        return false;
    }
};

HostVolumeManagers& hostVolumeManagers()
{
    // Allocated on first use and not destroyed, so static destructors can still call it at exit.
    static HostVolumeManagers* provider = new HostVolumeManagers;  // lives until the process ends
    return *provider;
}

// Null stands for the host default. The pointer is borrowed: an installed provider must outlive
// its scope.
std::atomic<LVMProvider*> g_current{nullptr};

} // namespace

LVMProvider& lvmProvider()
{
    // Loaded once, so the test and the dereference see the same pointer even if another thread
    // swaps it in between.
    LVMProvider* current = g_current.load();
    return current ? *current : hostVolumeManagers();
}

// Scopes must end in reverse order: with A installed and then B, the end of B puts A back and the
// end of A puts back null.
ScopedLVMProvider::ScopedLVMProvider(LVMProvider& a_provider) : m_previous(g_current.exchange(&a_provider)) {}

ScopedLVMProvider::~ScopedLVMProvider() { g_current.store(m_previous); }

LVM::~LVM() = default;

LVM* LVM::getByVendor(const std::string& a_vendor) { return lvmProvider().getByVendor(a_vendor); }

LVM* LVM::getByLVDevice(const std::string& a_device) { return lvmProvider().getByLVDevice(a_device); }

std::list<LVM::DeviceVGInfo> LVM::getAllPVList() { return lvmProvider().getAllPVList(); }

const std::string LVM_gpfs::vendor = "GPFS";
const std::string LVM_vxvm::vendor = "VXVM";

bool LVM_gpfs::mountFS(const std::string& a_device, const std::string& a_text, int a_phase, bool a_flag)
{
    return lvmProvider().gpfsMountFS(a_device, a_text, a_phase, a_flag);
}

bool LVM_gpfs::unmountFS(const std::string& a_device, bool a_flag)
{
    return lvmProvider().gpfsUnmountFS(a_device, a_flag);
}

bool LVM_gpfs::suspendFS(const std::string& a_device) { return lvmProvider().gpfsSuspendFS(a_device); }

bool LVM_gpfs::resumeFS(const std::string& a_device) { return lvmProvider().gpfsResumeFS(a_device); }

bool LVM_vxvm::rmDisks(const std::list<std::string>& a_devices, bool a_flag)
{
    return lvmProvider().vxvmRmDisks(a_devices, a_flag);
}
