#pragma once

#include <string>

// What the device-node volumes need of the file system: the status of a
// file and the calls that make, own and remove a device node. Each call
// answers 0 or the errno of the failure.
struct DeviceFileStatus {
    unsigned mode = 0;               // file type and permission bits
    unsigned long long device = 0;   // the node's device number (st_rdev)
};

class DeviceFiles {
public:
    virtual ~DeviceFiles() = default;
    // Follows symbolic links.
    virtual int stat(const std::string& a_path, DeviceFileStatus& a_status) = 0;
    virtual int mknod(const std::string& a_path, unsigned a_mode, unsigned long long a_device) = 0;
    virtual int chown(const std::string& a_path, int a_user, int a_group) = 0;
    // Sets the permission bits (mknod leaves out what the umask holds).
    virtual int chmod(const std::string& a_path, unsigned a_permissions) = 0;
    virtual int unlink(const std::string& a_path) = 0;
    // Anything is at the path (access F_OK).
    virtual bool exists(const std::string& a_path) = 0;
};

DeviceFiles& deviceFiles();

class ScopedDeviceFiles {
public:
    explicit ScopedDeviceFiles(DeviceFiles& a_files);
    ~ScopedDeviceFiles();
    ScopedDeviceFiles(const ScopedDeviceFiles&) = delete;
    ScopedDeviceFiles& operator=(const ScopedDeviceFiles&) = delete;

private:
    DeviceFiles* m_previous;
};

// The major and minor numbers of a device number, and the number of a pair.
int kx_fs_major(const unsigned long long& a_device);
int kx_fs_minor(const unsigned long long& a_device);
unsigned long long kx_fs_makedev(unsigned a_major, unsigned a_minor);
