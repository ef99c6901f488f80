/*
 * Reads device nodes and folders from the host's file system unless ScopedDeviceNodes has
 * installed a replacement. Callers reach either one through deviceNodes, which looks up the
 * current choice at each call.
 */
#include "platform/DeviceNodes.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <atomic>
#include <cstring>

namespace {

class HostDeviceNodes : public DeviceNodes {
public:
    bool stat(const std::string& a_path, DeviceNode& a_node) override
    {
        struct stat info;
        // On failure a_node keeps its former contents, so the result must be checked first.
        if (::stat(a_path.c_str(), &info) != 0)
            return false;
        if (S_ISBLK(info.st_mode))
            a_node.kind = DeviceNode::Block;
        else if (S_ISCHR(info.st_mode))
            a_node.kind = DeviceNode::Character;
        else if (S_ISDIR(info.st_mode))
            a_node.kind = DeviceNode::Directory;
        else
            a_node.kind = DeviceNode::Other;
        // st_rdev is the device the node stands for, not the one its file lies on; it means
        // something only for block and character nodes. A node for device 8:1 gives major 8 and
        // minor 1.
        a_node.major = major(info.st_rdev);
        a_node.minor = minor(info.st_rdev);
        return true;
    }

    std::vector<DeviceDirEntry> list(const std::string& a_folder) override
    {
        std::vector<DeviceDirEntry> entries;
        DIR* dir = ::opendir(a_folder.c_str());
        if (!dir)
            return entries;
        while (struct dirent* entry = ::readdir(dir)) {
            if (!std::strcmp(entry->d_name, ".") || !std::strcmp(entry->d_name, ".."))
                continue;
            DeviceDirEntry item;
            item.name = entry->d_name;
            struct stat info;
            std::string path = a_folder + "/" + item.name;
            // An entry that vanishes before lstat is still listed, as no folder.
            item.isDirectory = ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
            entries.push_back(item);
        }
        ::closedir(dir);
        return entries;
    }
};

std::atomic<DeviceNodes*> g_current{nullptr};

} // namespace

DeviceNodes& deviceNodes()
{
    static HostDeviceNodes host;
    DeviceNodes* current = g_current.load();
    return current ? *current : host;
}

ScopedDeviceNodes::ScopedDeviceNodes(DeviceNodes& a_nodes) : m_previous(g_current.exchange(&a_nodes)) {}

ScopedDeviceNodes::~ScopedDeviceNodes() { g_current.store(m_previous); }
