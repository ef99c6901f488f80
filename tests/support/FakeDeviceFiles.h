/*
 * Simulates creating, changing and removing device nodes without touching the file system. A test
 * seeds nodes and errnos, runs the code that works on devices, then compares the log and the nodes
 * that are left. Seeding writes straight to the shared map and leaves no trace in the log, while
 * the overridden calls go through the scripted errnos first, except for the existence check. One
 * mutex guards the map, the log and the counter.
 */
#pragma once

#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "platform/devices/DeviceFiles.h"

// Device files in memory, installed for its lifetime: what mknod makes
// stat finds and unlink removes. Every change is recorded as
// "<call> <path> ..." (mknod with its mode in octal and major:minor);
// `failures` makes a call on a path answer that errno.
class FakeDeviceFiles : public DeviceFiles {
public:
    FakeDeviceFiles() : m_use(*this) {}

    // An entry is not used up: the call keeps failing on that path until the test removes the
    // entry or sets it to 0. The map is filled without the mutex, so change it only while no other
    // thread is making calls.
    std::map<std::string, int> failures;  // "<call> <path>" -> errno

    void addBlock(const std::string& a_path, unsigned a_major, unsigned a_minor, unsigned a_permissions = 0660)
    {
        add(a_path, S_IFBLK | a_permissions, kx_fs_makedev(a_major, a_minor));
    }
    void addChar(const std::string& a_path, unsigned a_major, unsigned a_minor, unsigned a_permissions = 0660)
    {
        add(a_path, S_IFCHR | a_permissions, kx_fs_makedev(a_major, a_minor));
    }
    // Replaces a node already at the path, where mknod would answer EEXIST. The mode must carry
    // the file type bits as well as the permissions.
    void add(const std::string& a_path, unsigned a_mode, unsigned long long a_device)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_files[a_path] = {a_mode, a_device};
    }
    // A look for the test itself: unlike exists(), it does not raise the count of existence
    // checks.
    bool has(const std::string& a_path)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_files.count(a_path) != 0;
    }
    DeviceFileStatus status(const std::string& a_path)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_files[a_path];
    }
    std::vector<std::string> calls()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    int existsChecks()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_existsChecks;
    }

    // Queries are left out of the log, which holds changes only. On an error a_status stays as the
    // caller passed it.
    int stat(const std::string& a_path, DeviceFileStatus& a_status) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (int error = failure("stat", a_path))
            return error;
        auto it = m_files.find(a_path);
        if (it == m_files.end())
            return ENOENT;
        a_status = it->second;
        return 0;
    }
    int mknod(const std::string& a_path, unsigned a_mode, unsigned long long a_device) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        char mode[16];
        std::snprintf(mode, sizeof mode, "%o", a_mode);
        // Logged before the outcome is known, so refused attempts appear too. The mode includes
        // the type bits: a block device with 0660 reads "60660" on Linux.
        m_calls.push_back("mknod " + a_path + " " + mode + " " + std::to_string(kx_fs_major(a_device)) + ":" +
                          std::to_string(kx_fs_minor(a_device)));
        if (int error = failure("mknod", a_path))
            return error;
        if (m_files.count(a_path))
            return EEXIST;
        m_files[a_path] = {a_mode, a_device};
        return 0;
    }
    // Owner and group go into the log only; the stored node has no change to show for them.
    int chown(const std::string& a_path, int a_user, int a_group) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back("chown " + a_path + " " + std::to_string(a_user) + ":" + std::to_string(a_group));
        if (int error = failure("chown", a_path))
            return error;
        return m_files.count(a_path) ? 0 : ENOENT;
    }
    int chmod(const std::string& a_path, unsigned a_permissions) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        char mode[16];
        std::snprintf(mode, sizeof mode, "%o", a_permissions);
        m_calls.push_back("chmod " + a_path + " " + mode);
        if (int error = failure("chmod", a_path))
            return error;
        auto it = m_files.find(a_path);
        if (it == m_files.end())
            return ENOENT;
        // Swaps the low twelve permission bits and keeps the file type: 060660 changed with 0640
        // becomes 060640.
        it->second.mode = (it->second.mode & ~07777u) | (a_permissions & 07777u);
        return 0;
    }
    int unlink(const std::string& a_path) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back("unlink " + a_path);
        if (int error = failure("unlink", a_path))
            return error;
        return m_files.erase(a_path) ? 0 : ENOENT;
    }
    // Only counted, neither logged nor open to a scripted errno.
    bool exists(const std::string& a_path) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_existsChecks;
        return m_files.count(a_path) != 0;
    }

private:
    // Gives 0 when nothing is scripted. Takes no lock itself, as the calling methods already hold
    // the mutex.
    int failure(const char* a_call, const std::string& a_path) const
    {
        auto it = failures.find(std::string(a_call) + " " + a_path);
        return it == failures.end() ? 0 : it->second;
    }

    std::mutex m_mutex;
    std::map<std::string, DeviceFileStatus> m_files;
    std::vector<std::string> m_calls;
    int m_existsChecks = 0;
    // Last member, so the object is installed once the rest is built and taken out before the rest
    // is destroyed.
    ScopedDeviceFiles m_use;
};
