#pragma once

// Host fakes the UNIX benchmarks share: device nodes and a device tree
// that answer at once.

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "platform/DeviceNodes.h"
#include "platform/DeviceTreeProvider.h"

// Every path is a block device with a number of its own.
class BenchNodes : public DeviceNodes {
public:
    std::atomic<uint64_t> statuses{0};
    bool stat(const std::string& a_path, DeviceNode& a_node) override { return status(a_path, a_node) == 0; }
    std::vector<DeviceDirEntry> list(const std::string&) override { return {}; }
    int status(const std::string& a_path, DeviceNode& a_node) override
    {
        statuses.fetch_add(1, std::memory_order_relaxed);
        a_node.kind = DeviceNode::Block;
        a_node.rdev = std::hash<std::string>()(a_path) | 1;
        return 0;
    }
    int deviceSize(const std::string&, uint64_t&) override { return ENOTTY; }
    int spaceUsage(const std::string&, DeviceSpace&) override { return ENOENT; }
};

// No device is known; multipath takes nothing.
class BenchTree : public DeviceTreeProvider {
public:
    SP<KxDevice> getDevice(const std::string&, CRoError*) override { return SP<KxDevice>(); }
    SP<KxDevice> getParentDevice(const std::string&, CRoError*) override { return SP<KxDevice>(); }
    std::list<SP<KxDevice>> getAllDevices(KxDevice::DEVICE_TYPE, CRoError*) override { return {}; }
    std::vector<SP<KxDevice>> addMultipathBlacklistExceptions(const std::list<std::string>& a_devices) override
    {
        return std::vector<SP<KxDevice>>(a_devices.size());
    }
    void delMultipathBlacklistExceptions(const std::list<std::string>&, CRoError*) override {}
    MPIOVendor_Context* isMPIODevice(const std::string&, CRoError*) override { return nullptr; }
    std::list<std::string> getUnderlyingDevices(MPIOVendor_Context*, const std::string&, CRoError*) override
    {
        return {};
    }
    int deleteMPIODevice(MPIOVendor_Context*, const std::string&, CRoError*) override { return 0; }
    int refreshMPIO(MPIOVendor_Context*, CRoError*) override { return 0; }
};
