#pragma once

#include <cstddef>
#include <string>

// A private one-node OCFS2 cluster on the mount host, so that snapshots of
// OCFS2 volumes can be mounted here. Static operations only; they change
// host-wide state (the cluster configuration, the cluster stack, loop
// devices) and take no lock of their own: the UNIX mount calls them holding
// its volume-group recreation mutex.
class KXOCFS2Helper {
public:
    KXOCFS2Helper() = delete;

    // True when a cluster is online; clears a_ownCluster when that cluster
    // is not ours, and leaves it as it is otherwise.
    static bool IsClusterActive(bool& a_ownCluster);
    // Backs up and empties the configuration, then adds the cluster; the
    // result is that of the add.
    static bool CreateCluster(const std::string& a_name);
    static bool StartCluster(const std::string& a_name);
    static bool StopCluster();
    // Formats the device as the cluster's global heartbeat region.
    static bool AddHeartBeatToCluster(const char* a_device, const std::string& a_name);
    // Adds this host, by its short name; null address, port or number are left to o2cb.
    static bool AddNodeToCluster(const std::string& a_name, const char* a_ip, const char* a_port,
                                 const char* a_number);
    // Attaches a new backing file to a free loop device; a_device (at least
    // kOCFS2DeviceBuffer characters) receives its path. The loop attach's
    // exit status, 0 on success.
    static int CreateLoopDevice(char* a_device);
    // The configured heartbeat device, else a new loop device.
    static bool GetDeviceForHeartBeat(char* a_device);
};

// The private cluster's name.
constexpr const char* kOCFS2OwnCluster = "kxocfs2cluster";
// The size of the heartbeat device buffers.
constexpr size_t kOCFS2DeviceBuffer = 1024;

// The folder of the OCFS2 configuration, "/etc/ocfs2" unless a test replaced it.
std::string ocfs2ConfigFolder();

// Tests: another configuration folder, or a fixed random draw for the loop
// backing file's name (a number >= 0, or < 0 when none can be had), for
// the object's lifetime.
class ScopedOCFS2ConfigFolder {
public:
    explicit ScopedOCFS2ConfigFolder(std::string a_folder);
    ~ScopedOCFS2ConfigFolder();
    ScopedOCFS2ConfigFolder(const ScopedOCFS2ConfigFolder&) = delete;
    ScopedOCFS2ConfigFolder& operator=(const ScopedOCFS2ConfigFolder&) = delete;

private:
    std::string m_previous;
};

class ScopedOCFS2RandomDraw {
public:
    using Draw = int (*)();
    explicit ScopedOCFS2RandomDraw(Draw a_draw);
    ~ScopedOCFS2RandomDraw();
    ScopedOCFS2RandomDraw(const ScopedOCFS2RandomDraw&) = delete;
    ScopedOCFS2RandomDraw& operator=(const ScopedOCFS2RandomDraw&) = delete;

private:
    Draw m_previous;
};
