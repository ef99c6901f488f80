#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What the host code needs of the file system: the kind, device number,
// owner and mode of a node, the entries of a folder, the size of a block
// device and the space of a mounted file system.
struct DeviceNode {
    enum Kind { Block, Character, Directory, Other };
    Kind kind = Other;
    unsigned long major = 0;
    unsigned long minor = 0;
    uint64_t rdev = 0;   // the device number a device node stands for
    uint64_t dev = 0;    // the device that holds the node
    uint64_t ino = 0;    // the node's number on that device
    unsigned int uid = 0;
    unsigned int gid = 0;
    unsigned int mode = 0;  // type and permission bits, as stat reports them
};

struct DeviceSpace {
    uint64_t total = 0;  // bytes
    uint64_t free = 0;   // bytes
};

struct DeviceDirEntry {
    std::string name;
    bool isDirectory = false;  // a symbolic link never counts as a folder
};

class DeviceNodes {
public:
    virtual ~DeviceNodes() = default;
    // Follows symbolic links; false when the path cannot be examined.
    virtual bool stat(const std::string& a_path, DeviceNode& a_node) = 0;
    // The entries of a folder without "." and ".."; empty when it cannot be read.
    virtual std::vector<DeviceDirEntry> list(const std::string& a_folder) = 0;
    // stat of the path (links followed): 0, or the errno of the failure.
    virtual int status(const std::string& a_path, DeviceNode& a_node) = 0;
    // The size in bytes of a block device: 0, or an errno.
    virtual int deviceSize(const std::string& a_path, uint64_t& a_bytes) = 0;
    // Total and free space of the file system mounted at or holding the
    // path: 0, or an errno.
    virtual int spaceUsage(const std::string& a_path, DeviceSpace& a_space) = 0;
};

DeviceNodes& deviceNodes();

class ScopedDeviceNodes {
public:
    explicit ScopedDeviceNodes(DeviceNodes& a_nodes);
    ~ScopedDeviceNodes();
    ScopedDeviceNodes(const ScopedDeviceNodes&) = delete;
    ScopedDeviceNodes& operator=(const ScopedDeviceNodes&) = delete;

private:
    DeviceNodes* m_previous;
};
