/*
 * Reads what the system knows of nodes, folders and mounted file systems into plain structs, and
 * changes nothing on disk. Every query takes a path and keeps nothing between calls. The only
 * shared state is the atomic pointer that deviceNodes() consults, which a ScopedDeviceNodes sets
 * and later puts back.
 */
#include "platform/devices/DeviceNodes.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace {

class HostDeviceNodes : public DeviceNodes {
public:
    // Drops the reason of a failure; callers that need the errno use status directly.
    bool stat(const std::string& a_path, DeviceNode& a_node) override { return status(a_path, a_node) == 0; }

    int status(const std::string& a_path, DeviceNode& a_node) override
    {
        struct stat info;
        if (::stat(a_path.c_str(), &info) != 0)
            return errno;
        if (S_ISBLK(info.st_mode))
            a_node.kind = DeviceNode::Block;
        else if (S_ISCHR(info.st_mode))
            a_node.kind = DeviceNode::Character;
        else if (S_ISDIR(info.st_mode))
            a_node.kind = DeviceNode::Directory;
        else
            a_node.kind = DeviceNode::Other;
        // st_rdev means something only for block and character nodes. Both parts come from the
        // number kept whole in rdev: 2049 gives 8 and 1.
        a_node.major = major(info.st_rdev);
        a_node.minor = minor(info.st_rdev);
        a_node.rdev = info.st_rdev;
        a_node.dev = info.st_dev;
        a_node.ino = info.st_ino;
        a_node.uid = info.st_uid;
        a_node.gid = info.st_gid;
        a_node.mode = info.st_mode;
        return 0;
    }

    int deviceSize(const std::string& a_path, uint64_t& a_bytes) override
    {
        // O_NONBLOCK keeps the open from waiting, as it would on a FIFO without a writer.
        int fd = ::open(a_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            return errno;
        uint64_t bytes = 0;
        // errno is saved here because close may overwrite it. Anything but a block device fails in
        // the ioctl, and a_bytes stays as it was.
        int error = ::ioctl(fd, BLKGETSIZE64, &bytes) == 0 ? 0 : errno;
        ::close(fd);
        if (error == 0)
            a_bytes = bytes;
        return error;
    }

    int spaceUsage(const std::string& a_path, DeviceSpace& a_space) override
    {
        struct statvfs info;
        if (::statvfs(a_path.c_str(), &info) != 0)
            return errno;
        // Blocks are counted in units of f_frsize, and widened before the product can overflow:
        // 1000 blocks of 4096 bytes give 4096000. f_bfree includes blocks reserved for root, so an
        // ordinary user may get less than free says.
        a_space.total = static_cast<uint64_t>(info.f_blocks) * info.f_frsize;
        a_space.free = static_cast<uint64_t>(info.f_bfree) * info.f_frsize;
        return 0;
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
            // An entry that vanished since readdir, or cannot be examined, stays in the list as no
            // folder.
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
