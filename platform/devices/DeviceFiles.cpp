/*
 * Carries out operations on device nodes with the system call of the same name and reports the
 * outcome as 0 or an errno value. Callers go through deviceFiles(), which gives the host version
 * while the shared atomic pointer is null, else the one a ScopedDeviceFiles put there. The kx_fs
 * functions only convert device numbers and touch no file.
 */
#include "platform/devices/DeviceFiles.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {

// Callers clear errno before the system call, or a stale value could pass for the reason. A
// failure that sets none becomes EIO, so it never reads as 0.
int errnoOf(int a_result) { return a_result == 0 ? 0 : (errno != 0 ? errno : EIO); }

class HostDeviceFiles : public DeviceFiles {
public:
    int stat(const std::string& a_path, DeviceFileStatus& a_status) override
    {
        struct stat info;
        errno = 0;
        if (::stat(a_path.c_str(), &info) != 0)
            return errno != 0 ? errno : ENOENT;  // a failure without a reason counts as missing
        // Reached only on success: after a failure a_status keeps what it held.
        a_status.mode = info.st_mode;
        a_status.device = info.st_rdev;
        return 0;
    }
    int mknod(const std::string& a_path, unsigned a_mode, unsigned long long a_device) override
    {
        errno = 0;
        return errnoOf(::mknod(a_path.c_str(), static_cast<mode_t>(a_mode), static_cast<dev_t>(a_device)));
    }
    int chown(const std::string& a_path, int a_user, int a_group) override
    {
        errno = 0;
        // An id of -1 converts to the value chown takes as "leave this one unchanged".
        return errnoOf(::chown(a_path.c_str(), static_cast<uid_t>(a_user), static_cast<gid_t>(a_group)));
    }
    int chmod(const std::string& a_path, unsigned a_permissions) override
    {
        errno = 0;
        return errnoOf(::chmod(a_path.c_str(), static_cast<mode_t>(a_permissions)));
    }
    int unlink(const std::string& a_path) override
    {
        errno = 0;
        return errnoOf(::unlink(a_path.c_str()));
    }
    bool exists(const std::string& a_path) override { return ::access(a_path.c_str(), F_OK) == 0; }
};

std::atomic<DeviceFiles*> g_current{nullptr};

} // namespace

DeviceFiles& deviceFiles()
{
    static HostDeviceFiles host;
    DeviceFiles* current = g_current.load();
    return current ? *current : host;
}

ScopedDeviceFiles::ScopedDeviceFiles(DeviceFiles& a_files) : m_previous(g_current.exchange(&a_files)) {}

ScopedDeviceFiles::~ScopedDeviceFiles() { g_current.store(m_previous); }

int kx_fs_major(const unsigned long long& a_device) { return static_cast<int>(major(static_cast<dev_t>(a_device))); }

int kx_fs_minor(const unsigned long long& a_device) { return static_cast<int>(minor(static_cast<dev_t>(a_device))); }

// Major 8 and minor 1 give 2049 (8 * 256 + 1) on Linux, which the two functions above split again.
unsigned long long kx_fs_makedev(unsigned a_major, unsigned a_minor) { return makedev(a_major, a_minor); }
