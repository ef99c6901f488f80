#pragma once

// Host fakes the UNIX benchmarks share: device nodes and a device tree
// that answer at once, and a host of a benchmark's own settings, mount
// table and volume groups around them.

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/devices/DeviceNodes.h"
#include "platform/devices/DeviceTreeProvider.h"
#include "platform/lvm/LVMProvider.h"
#include "platform/mounts/KxMntTab.h"
#include "platform/settings/ConfigStore.h"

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

// The fakes installed for the object's lifetime, with a home folder of
// their own (in memory where /dev/shm is writable) that Settings is built on.
template <class Settings, class Table, class Groups>
struct BenchHost {
    BenchHost()
        : home(makeHome()), settings(home), useSettings(settings), useTable(table), useNodes(nodes),
          useTree(tree), useGroups(groups)
    {
    }
    ~BenchHost() { std::filesystem::remove_all(home); }
    static std::string makeHome()
    {
        const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string pattern = std::string(base) + "/kxsnap-bench-XXXXXX";
        return ::mkdtemp(pattern.data()) ? pattern : std::string();
    }

    std::string home;
    Settings settings;
    ScopedConfigStore useSettings;
    Table table;
    ScopedMountTableSource useTable;
    BenchNodes nodes;
    ScopedDeviceNodes useNodes;
    BenchTree tree;
    ScopedDeviceTreeProvider useTree;
    Groups groups;
    ScopedLVMProvider useGroups;
};
