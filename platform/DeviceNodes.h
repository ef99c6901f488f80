#pragma once

#include <string>
#include <vector>

// What the device-name conversions need of the file system: the kind and
// device number of a node, and the entries of a folder.
struct DeviceNode {
    enum Kind { Block, Character, Directory, Other };
    Kind kind = Other;
    unsigned long major = 0;
    unsigned long minor = 0;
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
