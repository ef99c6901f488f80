/*
 * Answers queries about device nodes, folder listings, device sizes and free space from tables
 * that a test fills. Nodes, queued errnos, sizes and space are separate maps keyed by path, so
 * setting one does not create or change the others. Both forms of status query share one route,
 * which uses up queued errnos before it looks at the nodes. A mutex guards all the tables, and it
 * is taken once per public call.
 */
#pragma once

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/devices/DeviceNodes.h"

// A device tree in memory, installed for the life of the object. Folders
// exist as soon as a node below them is added; entries list in name order.
// A path can be given a queue of errnos its next status queries answer
// ("missing twice, then present"); sizes and space are set per path.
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
    void addDirectory(const std::string& a_path) { add(a_path, DeviceNode::Directory, 0, 0); }
    // Takes out this one path only. Nodes below it, the folders above it, and any size, space or
    // queued errnos for the path stay.
    void remove(const std::string& a_path)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_nodes.erase(a_path);
    }
    // The device and node numbers of a node added before.
    void setIdentity(const std::string& a_path, uint64_t a_dev, uint64_t a_ino)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_nodes[a_path].dev = a_dev;
        m_nodes[a_path].ino = a_ino;
    }
    // Owner, group and permission bits of a node added before.
    void setOwner(const std::string& a_path, unsigned int a_uid, unsigned int a_gid, unsigned int a_permissions)
    {
        // Throws std::out_of_range when the path was not added.
        std::lock_guard<std::mutex> lock(m_mutex);
        DeviceNode& node = m_nodes.at(a_path);
        node.uid = a_uid;
        node.gid = a_gid;
        // Keeps the file type bits and replaces the rest: a block node of 060660 given 0600
        // becomes 060600.
        node.mode = (node.mode & S_IFMT) | a_permissions;
    }
    // The next status queries of the path fail with these errnos, one each.
    void failStatus(const std::string& a_path, std::vector<int> a_errnos)
    {
        // New errnos go behind those still waiting for the path, so repeated calls build one
        // longer sequence.
        std::lock_guard<std::mutex> lock(m_mutex);
        for (int e : a_errnos)
            m_failures[a_path].push_back(e);
    }
    void setSize(const std::string& a_path, uint64_t a_bytes)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sizes[a_path] = a_bytes;
    }
    void setSpace(const std::string& a_path, uint64_t a_total, uint64_t a_free)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_space[a_path] = {a_total, a_free};
    }
    // Status queries made so far (stat and status alike).
    size_t statusCalls()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_statusCalls;
    }

    // Counts as a query and uses up a queued errno just as status() does, since it goes through
    // it.
    bool stat(const std::string& a_path, DeviceNode& a_node) override { return status(a_path, a_node) == 0; }

    int status(const std::string& a_path, DeviceNode& a_node) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Counted before anything can fail, so the total includes queries answered with an errno.
        ++m_statusCalls;
        auto failure = m_failures.find(a_path);
        // Queued errnos win over the node, whether or not it exists. With ENOENT queued twice for
        // a present node, two queries report it missing and the third finds it.
        if (failure != m_failures.end() && !failure->second.empty()) {
            const int e = failure->second.front();
            failure->second.pop_front();
            return e;
        }
        auto it = m_nodes.find(a_path);
        if (it == m_nodes.end())
            return ENOENT;
        a_node = it->second;
        return 0;
    }

    std::vector<DeviceDirEntry> list(const std::string& a_folder) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<DeviceDirEntry> entries;
        // The closing slash keeps "/dev" from matching "/device/a". Pass the folder without a
        // slash at its end.
        std::string prefix = a_folder + "/";
        for (const auto& [path, node] : m_nodes) {
            // Keeps direct children only. For "/dev", "/dev/sda" is listed as "sda", while
            // "/dev/mapper/a" is skipped because another slash follows the prefix; its folder
            // "/dev/mapper" is listed in its own right. An unknown folder gives an empty list.
            if (path.compare(0, prefix.size(), prefix) != 0 || path.find('/', prefix.size()) != std::string::npos)
                continue;
            entries.push_back({path.substr(prefix.size()), node.kind == DeviceNode::Directory});
        }
        return entries;
    }

    int deviceSize(const std::string& a_path, uint64_t& a_bytes) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_sizes.find(a_path);
        // Without a size set, a known node answers ENOTTY, as something that is not a disk would,
        // and an unknown path ENOENT.
        if (it == m_sizes.end())
            return m_nodes.count(a_path) ? ENOTTY : ENOENT;
        a_bytes = it->second;
        return 0;
    }

    int spaceUsage(const std::string& a_path, DeviceSpace& a_space) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_space.find(a_path);
        // Having a node at the path is not enough: space must have been set for it.
        if (it == m_space.end())
            return ENOENT;
        a_space = it->second;
        return 0;
    }

private:
    void add(const std::string& a_path, DeviceNode::Kind a_kind, unsigned long a_major, unsigned long a_minor)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Indexed by the node kind, so the entries must stand in the order of that enum's values.
        static const unsigned int kTypeBits[] = {S_IFBLK, S_IFCHR, S_IFDIR, S_IFREG};
        DeviceNode node;
        node.kind = a_kind;
        node.major = a_major;
        node.minor = a_minor;
        node.rdev = makedev(a_major, a_minor);
        node.mode = kTypeBits[a_kind] | 0660;
        // Adding a path again resets its identity and owner to the defaults, so call setIdentity
        // and setOwner afterwards.
        m_nodes[a_path] = node;
        // Walks up the path one slash at a time. "/dev/mapper/a" adds "/dev/mapper", then "/dev",
        // and stops at the leading slash, so the root gets no node.
        for (size_t slash = a_path.rfind('/'); slash != std::string::npos && slash > 0;
             slash = a_path.rfind('/', slash - 1)) {
            DeviceNode folder;
            folder.kind = DeviceNode::Directory;
            folder.mode = S_IFDIR | 0755;
            // emplace leaves an existing entry alone, so a folder that was set up earlier keeps
            // its owner and mode.
            m_nodes.emplace(a_path.substr(0, slash), folder);
        }
    }

    std::mutex m_mutex;
    std::map<std::string, DeviceNode> m_nodes;
    std::map<std::string, std::deque<int>> m_failures;
    std::map<std::string, uint64_t> m_sizes;
    std::map<std::string, DeviceSpace> m_space;
    size_t m_statusCalls = 0;
    // Must stay last: the tables have to be ready before queries can arrive and must still be
    // there until the object is uninstalled.
    ScopedDeviceNodes m_use;
};
