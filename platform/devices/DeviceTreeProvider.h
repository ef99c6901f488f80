#pragma once

#include <list>
#include <string>
#include <vector>

#include "KxDeviceTree.h"

// What the library needs of the host's device tree and multipath layer;
// KxDeviceTree and KxMPIO answer through the process-wide one.
class DeviceTreeProvider {
public:
    virtual ~DeviceTreeProvider() = default;
    virtual SP<KxDevice> getDevice(const std::string& a_device, CRoError* a_error) = 0;
    virtual SP<KxDevice> getParentDevice(const std::string& a_device, CRoError* a_error) = 0;
    virtual std::list<SP<KxDevice>> getAllDevices(KxDevice::DEVICE_TYPE a_type, CRoError* a_error) = 0;
    virtual std::vector<SP<KxDevice>> addMultipathBlacklistExceptions(const std::list<std::string>& a_devices) = 0;
    virtual void delMultipathBlacklistExceptions(const std::list<std::string>& a_devices, CRoError* a_error) = 0;
    virtual MPIOVendor_Context* isMPIODevice(const std::string& a_device, CRoError* a_error) = 0;
    virtual std::list<std::string> getUnderlyingDevices(MPIOVendor_Context* a_context, const std::string& a_device,
                                                        CRoError* a_error) = 0;
    virtual int deleteMPIODevice(MPIOVendor_Context* a_context, const std::string& a_device, CRoError* a_error) = 0;
    virtual int refreshMPIO(MPIOVendor_Context* a_context, CRoError* a_error) = 0;
};

// The process-wide one: devices and their SCSI interface from the host;
// the rest of the tree and multipath fail, naming the operation, until
// this build has them; unless a test installed another.
DeviceTreeProvider& deviceTreeProvider();

class ScopedDeviceTreeProvider {
public:
    explicit ScopedDeviceTreeProvider(DeviceTreeProvider& a_provider);
    ~ScopedDeviceTreeProvider();
    ScopedDeviceTreeProvider(const ScopedDeviceTreeProvider&) = delete;
    ScopedDeviceTreeProvider& operator=(const ScopedDeviceTreeProvider&) = delete;

private:
    DeviceTreeProvider* m_previous;
};
