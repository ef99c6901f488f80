#pragma once

#include <list>
#include <string>

#include "LVM.h"

// What the library needs of the host's volume managers: modules by vendor
// or by logical-volume device, the host's physical volumes, and the GPFS
// and VxVM calls. Modules are new objects the caller deletes.
class LVMProvider {
public:
    virtual ~LVMProvider() = default;
    virtual LVM* getByVendor(const std::string& a_vendor) = 0;
    virtual LVM* getByLVDevice(const std::string& a_device) = 0;
    virtual std::list<LVM::DeviceVGInfo> getAllPVList() = 0;

    virtual bool gpfsMountFS(const std::string& a_device, const std::string& a_text, int a_phase, bool a_flag) = 0;
    virtual bool gpfsUnmountFS(const std::string& a_device, bool a_flag) = 0;
    virtual bool gpfsSuspendFS(const std::string& a_device) = 0;
    virtual bool gpfsResumeFS(const std::string& a_device) = 0;
    virtual bool vxvmRmDisks(const std::list<std::string>& a_devices, bool a_flag) = 0;
};

// The process-wide one: LVM2 through its tools (vendor "LVM2"); GPFS and
// VxVM calls fail; unless a test installed another.
LVMProvider& lvmProvider();

class ScopedLVMProvider {
public:
    explicit ScopedLVMProvider(LVMProvider& a_provider);
    ~ScopedLVMProvider();
    ScopedLVMProvider(const ScopedLVMProvider&) = delete;
    ScopedLVMProvider& operator=(const ScopedLVMProvider&) = delete;

private:
    LVMProvider* m_previous;
};
