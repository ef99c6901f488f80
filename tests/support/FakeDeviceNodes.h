#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/DeviceNodes.h"

// A device tree in memory, installed for the life of the object. Folders
// exist as soon as a node below them is added; entries list in name order.
class FakeDeviceNodes : public DeviceNodes {
public:
    FakeDeviceNodes() : m_use(*this) {}

    void addBlock(const std::string& a_path, unsigned long a_major, unsigned long a_minor)
    {
        add(a_path, DeviceNode::Block, a_major, a_minor);
    }
    void addChar(const std::string& a_path, unsigned long a_major, unsigned long a_minor)
    {
        add(a_path, DeviceNode::Character, a_major, a_minor);
    }
    void addFile(const std::string& a_path) { add(a_path, DeviceNode::Other, 0, 0); }

    bool stat(const std::string& a_path, DeviceNode& a_node) override
    {
        auto it = m_nodes.find(a_path);
        if (it == m_nodes.end())
            return false;
        a_node = it->second;
        return true;
    }

    std::vector<DeviceDirEntry> list(const std::string& a_folder) override
    {
        std::vector<DeviceDirEntry> entries;
        std::string prefix = a_folder + "/";
        for (const auto& [path, node] : m_nodes) {
            if (path.compare(0, prefix.size(), prefix) != 0 || path.find('/', prefix.size()) != std::string::npos)
                continue;
            entries.push_back({path.substr(prefix.size()), node.kind == DeviceNode::Directory});
        }
        return entries;
    }

private:
    void add(const std::string& a_path, DeviceNode::Kind a_kind, unsigned long a_major, unsigned long a_minor)
    {
        DeviceNode node;
        node.kind = a_kind;
        node.major = a_major;
        node.minor = a_minor;
        m_nodes[a_path] = node;
        for (size_t slash = a_path.rfind('/'); slash != std::string::npos && slash > 0;
             slash = a_path.rfind('/', slash - 1)) {
            DeviceNode folder;
            folder.kind = DeviceNode::Directory;
            m_nodes.emplace(a_path.substr(0, slash), folder);
        }
    }

    std::map<std::string, DeviceNode> m_nodes;
    ScopedDeviceNodes m_use;
};
